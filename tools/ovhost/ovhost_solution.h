#pragma once
// A module's part of a solution as a file: the parameter list and the data
// blocks of SAVE_MODULE_DATA_PARAM.
//
//   "OVSOL1\n", u32 parameter count, per parameter u32 name length, name,
//   u32 value length, value; u32 block count, per block u32 name length,
//   name, u32 data length, data. Integers little-endian.
#include <string>
#include <vector>

#include "vendor/ovmodule/ov_module_frame.h"

bool OvHostWriteSolution(const std::string& path, const SAVE_MODULE_DATA_PARAM& record,
                         std::string* error);
// Fills record (parameters, blocks) from the file; the block data live in
// storage. Counts and lengths are checked against the record's fields.
bool OvHostReadSolution(const std::string& path, SAVE_MODULE_DATA_PARAM* record,
                        std::vector<std::vector<char>>* storage, std::string* error);
// The same from the file's bytes.
bool OvHostParseSolution(const std::string& bytes, SAVE_MODULE_DATA_PARAM* record,
                         std::vector<std::vector<char>>* storage);
