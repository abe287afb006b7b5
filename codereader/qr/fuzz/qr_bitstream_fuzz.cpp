// Fuzz target: the input is a version byte followed by data codewords. The decode must give
// 0 or -1, a successful text must stay below the limit, and nothing may be written outside a
// buffer of exactly the limit less one byte (the guard page catches any overrun).
#include <stdint.h>
#include <stdlib.h>

#include "codereader/qr/qr_bitstream.h"
#include "testkit/guard_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  const int32_t version = 1 + data[0] % 40;
  zrk_test::GuardBuffer bytes(size - 1);
  for (size_t i = 1; i < size; ++i) bytes.data()[i - 1] = data[i];
  zrk_test::GuardBuffer text(kQrTextLimit - 1);
  QrDecodedText out{text.data(), 0};
  const int32_t r =
      qr_decode_bitstream(bytes.data(), static_cast<int32_t>(size - 1), version, &out);
  if (r != 0 && r != -1) abort();
  if (r == 0 && (out.length < 0 || out.length >= kQrTextLimit)) abort();
  return 0;
}
