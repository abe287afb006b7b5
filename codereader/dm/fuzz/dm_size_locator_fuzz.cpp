// Random boxes and corner sets (any 32-bit values) through the size locator,
// the print-growth measurement and the clock contrast: statuses only, no
// access outside the exactly sized buffers.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "codereader/code2d/code2d_intmath.h"
#include "codereader/dm/dm_locate_contrast.h"
#include "codereader/dm/dm_prepare.h"
#include "codereader/dm/dm_size_locator.h"
#include "codereader/dm/dm_sizes.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint32_t u32() {
    uint32_t v = 0;
    const size_t k = n < 4 ? n : 4;
    memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
  uint8_t u8() { return (uint8_t)u32(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  const int32_t w = 30 + r.u8() % 170, h = 30 + r.u8() % 170, stride = w + r.u8() % 5;
  const int32_t rect = r.u8() % 3, opt_a = (int8_t)r.u8() % 8, opt_b = r.u8() % 5;
  Code2dPoint q[4];
  for (auto& p : q) {
    const uint32_t mode = r.u8() % 4;
    // Mostly near the box, sometimes anywhere in 32 bits.
    p.x = mode == 0 ? (int32_t)r.u32() : (int32_t)(r.u32() % (uint32_t)(2 * w)) - w / 2;
    p.y = mode == 0 ? (int32_t)r.u32() : (int32_t)(r.u32() % (uint32_t)(2 * h)) - h / 2;
  }
  const int32_t index = 1 + r.u8() % 30;
  std::vector<uint8_t> img((size_t)stride * h);
  for (size_t i = 0; i < img.size(); ++i) img[i] = r.n ? r.u8() : (uint8_t)(i * 37);

  std::vector<uint8_t> work((size_t)kDmLocateWorkBytes);
  const DmLocateRequest req{img.data(), stride, w, h, rect};
  uint32_t word = 0;
  CodeRecgTraceWord tr{&word};
  int32_t si = -9, flag = -9;
  const int32_t st = dm_locate_l_pattern(&req, q, opt_a, opt_b, &si, &flag, work.data(), &tr);
  if (st != 0 || si < -9 || si > 30) __builtin_trap();

  // The warp shifts its source origin left as a signed value: corners here
  // stay at or right of / below the origin, at most 2^20 away.
  Code2dPoint qr[4];
  for (int k = 0; k < 4; ++k)
    qr[k] = Code2dPoint{q[k].x < 0 ? 0 : q[k].x & 0xFFFFF, q[k].y < 0 ? 0 : q[k].y & 0xFFFFF};
  std::vector<uint8_t> rw((size_t)dm_refine_corners_work_bytes());
  int32_t ratios[2];
  if (dm_refine_corners(img.data(), stride, {w, h}, qr, dm_symbol_size(index), rw.data(), ratios,
                        &tr) != 0)
    __builtin_trap();

  std::vector<uint32_t> sums((size_t)stride * h);
  code2d_integral_image(img.data(), stride, {w, h}, sums.data());
  const DmIntegral integral{sums.data(), stride, w, h};
  int64_t c = -1;
  dm_clock_contrast(&integral, q, r.u8() & 1, 8 + r.u8() % 40, &c, &tr);
  return 0;
}
