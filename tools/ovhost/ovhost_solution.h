#pragma once
// A module's part of a solution as a file: the kind of module that saved
// it, the parameter list and the data blocks of SAVE_MODULE_DATA_PARAM.
//
//   "OVSOL2\n", u32 kind length, kind, u32 parameter count, per parameter
//   u32 name length, name, u32 value length, value; u32 block count, per
//   block u32 name length, name, u32 data length, data; u32 CRC-32 of every
//   byte before it. Integers little-endian.
//
// Files of the first form ("OVSOL1\n", no kind, no checksum) stay readable.
#include <string>
#include <vector>

#include "vendor/ovmodule/ov_module_frame.h"

// The kind a module library saves as: its module name (the file name less
// "lib" and ".so"), the CPU build's closing "C" of "ModuC" dropped, so that
// either build of a module takes the other's solutions.
std::string OvHostModuleKind(const std::string& library_path);

bool OvHostWriteSolution(const std::string& path, const SAVE_MODULE_DATA_PARAM& record,
                         const std::string& kind, std::string* error);
// Fills record (parameters, blocks) from the file's bytes; the block data
// live in storage, *kind gets the saving kind (empty for a first-form
// file). Counts and lengths are checked against the record's fields; false
// and *why for a file that does not fit or whose checksum differs.
bool OvHostParseSolution(const std::string& bytes, SAVE_MODULE_DATA_PARAM* record,
                         std::vector<std::vector<char>>* storage, std::string* kind = nullptr,
                         std::string* why = nullptr);
