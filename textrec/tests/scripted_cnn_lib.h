// A scripted stand-in for the first engine's CNN_LIB_ calls, for the GPU
// build's pass on the host: record checks (faults collected), scripted
// memory needs and planted outputs.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "libcnn/interface/cnn_lib.h"

namespace textrec_test {

struct CnnEntry {
  uint32_t size;
  uint32_t kind;  // CNN_MEM_LOC_*
};

struct CnnScript {
  std::vector<CnnEntry> model_entries{{2048, CNN_MEM_LOC_HOST}, {512, CNN_MEM_LOC_DEVICE}};
  std::vector<CnnEntry> instance_entries{{4096, CNN_MEM_LOC_HOST}, {1000, CNN_MEM_LOC_DEVICE}};
  std::vector<float> output;
  int32_t shape[4] = {1, 1, 1, 1};
  int32_t process_status = 1;

  int32_t model_creates = 0, creates = 0, processes = 0;
  // Output selectors of the last size query and of the last create.
  std::vector<std::pair<int32_t, int32_t>> query_outputs, create_outputs;
  std::vector<std::vector<float>> inputs;  // 24576 floats per process call
  std::vector<std::string> faults;
};

CnnScript& cnn_script();
void cnn_reset();

}  // namespace textrec_test
