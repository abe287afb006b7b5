// Random data codewords (up to 4095): a status, and no byte outside the text buffer.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "codereader/dm/dm_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4095) size = 4095;
  // Exactly sized so the sanitizer sees any write past the capacity.
  std::vector<uint8_t> cw(data, data + size);
  std::vector<uint8_t> text(kDmMaxText);
  DmTextOut out{0, text.data(), kDmMaxText};
  int32_t st = 7;
  const int32_t r = dm_decode_data(cw.data(), (int32_t)cw.size(), &out, &st);
  if (r != st || (st != 0 && st != -1) || out.length < 0 || out.length > kDmMaxText)
    __builtin_trap();
  return 0;
}
