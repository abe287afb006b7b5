#pragma once
// Recording stand-in of the symbol-grading library: keeps every call's
// arguments and answers Process with results that name the call.
#include <stdint.h>

#include <string>
#include <vector>

#include "modules/heavy/codereader/symbol_verify.h"

struct SymbolVerifyCall {
  std::string function;
  int32_t key = 0;
  int32_t size = 0;
  std::vector<uint8_t> data;  // config list or process record, as given
  std::vector<uint8_t> input;  // 2-D 4168 or 1-D 608 bytes of the grade input
  void* tab_base[ZRK_MEM_TAB_COUNT] = {};
  uint32_t tab_space[ZRK_MEM_TAB_COUNT] = {};
};

struct SymbolVerifyStandin {
  std::vector<SymbolVerifyCall> calls;
  uint64_t block_size[3] = {4096, 8192, 1024};
  int32_t fail_status[4] = {};  // GetMemSize, Create, Config, Process: returned when non-zero
  int32_t fail_on_call = 0;     // with fail_status[3]: only the nth Process call fails (1-based)
};

SymbolVerifyStandin& symbol_verify_standin();
void symbol_verify_standin_reset();
