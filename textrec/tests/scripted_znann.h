// A scripted stand-in for the outside CPU engine's ZNANN_ calls: it checks
// every record the library hands it (faults are collected, not fatal),
// reports the memory the script asks for and returns planted outputs.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "libcnn/interface/znann_lib_interface.h"

namespace textrec_test {

struct ScriptEntry {
  uint64_t size;
  uint32_t location;  // ZNANN_SPACE_*
};

struct ZnannScript {
  std::vector<ScriptEntry> model_entries{{4096, ZNANN_SPACE_HOST}, {640, ZNANN_SPACE_HOST}};
  std::vector<ScriptEntry> instance_entries{{8192, ZNANN_SPACE_HOST}, {300, ZNANN_SPACE_HOST}};
  // Output blob 0 of every process call.
  std::vector<float> output;
  std::vector<int32_t> dims;  // ndims = dims.size()
  int32_t data_type = ZNANN_TYPE_F32;
  int32_t mem_kind = ZNANN_MEM_HOST;
  int32_t process_status = 1;
  int32_t create_model_status = 1;

  // What the engine saw.
  int32_t model_creates = 0, model_releases = 0, creates = 0, releases = 0, processes = 0;
  std::vector<uint32_t> model_sizes;           // ZNANN_MODEL_PARAM::size per create
  std::vector<std::vector<uint8_t>> images;    // 24576 input bytes per process call
  std::vector<std::string> faults;
};

// The one script of the process; reset() restores the defaults.
ZnannScript& znann_script();
void znann_reset();

// A CTC output of T steps of C floats (dims T, 1, C, 1): step t has best
// class best[t] with probability 0.9 and the next classes falling behind.
void znann_plant_ctc(const std::vector<int32_t>& best, int32_t classes = 97);

}  // namespace textrec_test
