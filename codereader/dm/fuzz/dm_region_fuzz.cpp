// Random small images, regions and configurations through the Data Matrix
// branch entry: a known status, nothing read or written outside the buffers.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "codereader/dm/dm_region.h"

namespace {

// Consumes the fuzz input from the front; once it is empty, next yields zeros, so the setup below
// never reads past the end.
struct Bytes {
  const uint8_t* p;
  size_t n;
  uint32_t next() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // Runs from -4 to limit + 3, so values fall just outside the image on both sides: limit 40 gives
  // -4 to 43. One byte feeds it, so large limits stop at 251.
  int32_t coord(int32_t limit) { return (int32_t)(next() % (uint32_t)(limit + 8)) - 4; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The setup takes at most 27 bytes, which leaves at least 13 for the image pattern.
  if (size < 40) return 0;
  Bytes b{data, size};
  const int32_t w = 40 + (int32_t)(b.next() % 120), h = 40 + (int32_t)(b.next() % 120);
  const int32_t stride = w + (int32_t)(b.next() % 3);
  Code2dRegion r{};
  r.left = b.coord(w), r.top = b.coord(h), r.right = b.coord(w), r.bottom = b.coord(h);
  r.centre_x = b.coord(w), r.centre_y = b.coord(h);
  for (Code2dPoint& p : r.corner) p = {b.coord(2 * w) - w / 2, b.coord(2 * h) - h / 2};
  DmBranchConfig c{};
  // Several ranges reach one step past the valid values, such as 3 here and 31 for the preset
  // size, to exercise the parameter check.
  c.app_mode = b.next() % 4;
  c.mirror_mode = b.next() % 4;
  c.discrete = b.next() % 3;
  c.max_code_size = (b.next() & 1) ? 1000 : b.next() * 5;
  c.polarity = b.next() % 4;
  c.rectangle = b.next() % 3;
  c.corner_order = b.next() & 1;
  c.preset_size = (b.next() & 3) == 0 ? b.next() % 32 : 0;
  // The image: the rest of the input, repeated.
  std::vector<uint8_t> image((size_t)stride * h);
  for (size_t i = 0; i < image.size(); ++i) image[i] = b.n > 0 ? b.p[i % b.n] : (uint8_t)i;
  const Code2dSize isize{w, h};
  // The edges are inclusive, hence the + 1; a reversed box becomes size 0 instead of a negative
  // one.
  const Code2dSize box{r.right - r.left + 1 > 0 ? r.right - r.left + 1 : 0,
                       r.bottom - r.top + 1 > 0 ? r.bottom - r.top + 1 : 0};
  int64_t bytes = 0;
  if (dm_get_mem_size(&box, &bytes) != 0) return 0;
  // Kept between runs and only ever grown; 64-bit elements give it 8-byte alignment.
  static std::vector<uint64_t> work;
  if (work.size() * 8 < (size_t)bytes) work.resize((size_t)bytes / 8 + 1);
  CodeRecgResult2D result;
  memset(&result, 0, sizeof(result));
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  const int32_t st = dm_decode_region(image.data(), stride, &isize, &r, &result, &c,
                                      reinterpret_cast<uint8_t*>(work.data()), &trace);
  if (st != 0 && st != -21 && st != -22 && st != -26 && st != -27 && st != -28) __builtin_trap();
  if (st == 0 && (result.length < -5 || result.length > 3116)) __builtin_trap();
  return 0;
}
