// The solution-file reader on arbitrary bytes.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/ovhost/ovhost_solution.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The record outlives the call, so each parse starts with whatever the input before it left
  // there.
  static std::unique_ptr<SAVE_MODULE_DATA_PARAM> record(new SAVE_MODULE_DATA_PARAM());
  std::vector<std::vector<char>> storage;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (OvHostParseSolution(bytes, record.get(), &storage)) {
    // After a successful parse each block's length must match its stored bytes; a mismatch traps,
    // which the fuzzer reports.
    for (int32_t i = 0; i < record->nDataNum; ++i)
      if (record->stData[i].nDataLen != storage[i].size()) __builtin_trap();
  }
  return 0;
}
