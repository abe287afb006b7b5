// Random module matrices of every size: a status, nothing read or written outside the buffers.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "codereader/dm/dm_data.h"
#include "codereader/dm/dm_module_matrix.h"
#include "codereader/dm/dm_sizes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte picks the size (some outside 1..30), second whether to keep raw bytes.
  const int32_t index = data[0] % 32;
  const bool raw = data[1] & 1;
  const DmSymbolSize* s = dm_symbol_size(index);
  const size_t n = s != nullptr ? (size_t)(s->rows - 2) * (s->cols - 2) : 1;
  std::vector<uint8_t> m(n, 0);
  for (size_t i = 0; i < n && i + 2 < size; ++i) m[i] = raw ? data[i + 2] : (data[i + 2] & 1);
  std::vector<uint8_t> work(kDmModuleMatrixWork), text(kDmMaxText);
  int32_t st = 9, o = 0, e = 0, r = 0, len = 0;
  if (dm_decode_module_matrix(m.data(), index, &st, &o, &e, &r, &len, text.data(), work.data(),
                              nullptr) != 0)
    __builtin_trap();
  if (st < -1 || st > 1 || (st == -1) != (s == nullptr)) __builtin_trap();
  if (st == 1 && (len < 0 || len > kDmMaxText || (o != 1 && o != 2))) __builtin_trap();
  return 0;
}
