// Random class sequences, confidences and position rows through the 1-D
// decoders: statuses only, texts always inside the record.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "codereader/oned/code1d_code128.h"
#include "codereader/oned/code1d_symbology.h"

// The first three bytes choose count, mode and class base, the next n bytes the classes, and the
// remainder fills the position rows. Mode 0 is included to reach the rejection of invalid modes.
// One spare entry per vector keeps the pointers valid for a count of 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int32_t n = data[0] == 255 ? 256 : data[0];
  const int32_t mode = data[1] % 5;
  // Classes near the symbology ranges: a base per sequence plus a byte.
  const uint32_t base = (uint32_t)(data[2] % 8) * 100;
  data += 3;
  size -= 3;
  std::vector<uint32_t> classes((size_t)n + 1, 0);
  std::vector<uint8_t> conf((size_t)n + 1, 0), rows((size_t)(n + 1) * 64, 0);
  std::vector<int32_t> positions((size_t)n + 1, 0);
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t b = i < (int32_t)size ? data[i] : 0;
    classes[i] = base + b;
    // Derived from the class byte and cut to 8 bits: 10 gives 370 - 256 = 114.
    conf[i] = (uint8_t)(b * 37);
  }
  if (size > (size_t)n) memcpy(rows.data(), data + n, size - n < rows.size() ? size - n : rows.size());
  CodeRecg1DRecord rec;
  // The non-zero fill makes a missing text terminator visible to the checks below.
  memset(&rec, 0xCD, sizeof rec);
  int32_t status = 0;
  const int32_t r = code1d_decode_classes(classes.data(), conf.data(), n, rows.data(), 64, mode,
                                          &rec, &status, positions.data());
  if (r == 0 && (rec.text_length > 255 || (status == 1 && rec.text[rec.text_length] != 0)))
    __builtin_trap();
  memset(&rec, 0xCD, sizeof rec);
  // Reuses the same classes on a freshly filled record, so nothing from the first decoder can hide
  // an omission.
  const int32_t r2 = code1d_code128_decode(classes.data(), conf.data(), n, rows.data(), 64,
                                           mode == 1 ? 1 : 2, &rec, &status);
  if (r2 == 0 && status == 1 && (rec.text_length > 255 || rec.text[rec.text_length] != 0))
    __builtin_trap();
  return 0;
}
