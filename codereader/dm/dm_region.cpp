#include "codereader/dm/dm_region.h"

#include <math.h>

#include <algorithm>

#include "codereader/code2d/code2d_image_buf.h"
#include "codereader/dm/dm_candidate.h"
#include "codereader/dm/dm_size_locator.h"
#include "codereader/dm/dm_symbol.h"

namespace {

constexpr int64_t kGap = 8;
constexpr int64_t kInner[4] = {27008, 53888, 27008, 27008};  // A, B, C, D
constexpr int64_t kBlockG = 6400;

bool a128(int64_t v, int64_t* out) {
  if (v < 0 || v > INT64_MAX - 127) return false;
  *out = (v + 127) & ~(int64_t)127;
  return true;
}
bool add(int64_t a, int64_t b, int64_t* out) { return !__builtin_add_overflow(a, b, out); }
bool mul(int64_t a, int64_t b, int64_t* out) { return !__builtin_mul_overflow(a, b, out); }

}  // namespace

int32_t dm_layout_work(const Code2dSize* size, DmWorkPlan* plan, int64_t* bytes, uint8_t* work) {
  if (size == nullptr || bytes == nullptr) return -21;
  if (size->width < 0 || size->height < 0) return -27;
  const int64_t w = size->width, h = size->height;
  int64_t ww = 0, hh = 0, n = 0;
  if (!mul(w, w, &ww) || !mul(h, h, &hh) || !add(ww, hh, &n)) return -22;
  const int64_t s = std::min<int64_t>(2 * ((int64_t)sqrt((double)n) + 1), 750);
  const Code2dSize sq{(int32_t)s, (int32_t)s};
  int64_t locator = 0, decoder = 0, image_buf = 0;
  int32_t st = dm_locate_get_mem_size(&sq, &locator);
  if (st == 0) st = dm_symbol_get_mem_size(sq, &decoder);
  if (st == 0) st = code2d_image_buf_size(&sq, &image_buf);
  if (st != 0) return st;
  int64_t an = 0, a4n = 0, n4 = 0, inner = 0, shared = 0, total = 0;
  bool ok = a128(n, &an) && mul(n, 4, &n4) && a128(n4, &a4n);
  // A..G with their gaps, and at least one gap's worth for H.
  ok = ok && add(141376, 2 * an, &inner) && an <= INT64_MAX / 8;
  ok = ok && a128(std::max({locator, decoder, image_buf, inner}), &shared);
  int64_t five = 0, two = 0;
  ok = ok && mul(an, 5, &five) && mul(a4n, 2, &two) && add(shared, five, &total) &&
       add(total, two, &total) && add(total, 48, &total);
  if (!ok) return -22;
  *bytes = total;
  if (plan == nullptr || work == nullptr) return 0;
  DmWorkPlan p{};
  uint8_t* at = work;
  auto block = [&](int32_t gap, int64_t len) {
    p.gap[gap] = at;
    uint8_t* b = at + kGap;
    at = b + len;
    return b;
  };
  p.shared = block(0, shared);
  p.locator = p.decoder = p.image_buf = p.prepass = p.shared;
  uint8_t* u = p.shared;
  uint8_t** inner_blocks[4] = {&p.a, &p.b, &p.c, &p.d};
  for (int32_t k = 0; k < 4; ++k) {
    *inner_blocks[k] = u;
    u += kInner[k] + kGap;
  }
  p.e = u;
  u += an + kGap;
  p.f = u;
  u += an + kGap;
  p.g = u;
  u += kBlockG + kGap;
  p.h = u;
  p.i = block(1, an);
  p.j = block(2, 4 * an);
  p.k = block(3, a4n);
  p.l = p.k + a4n;
  p.shared_bytes = shared;
  p.n = n;
  *plan = p;
  return 0;
}

int32_t dm_get_mem_size(const Code2dSize* size, int64_t* bytes) {
  return dm_layout_work(size, nullptr, bytes, nullptr);
}

int32_t dm_check_params(const uint8_t* image, int32_t stride, const Code2dSize* size,
                        const Code2dRegion* region, const CodeRecgResult2D* result,
                        const DmBranchConfig* config, const uint8_t* work,
                        const CodeRecgTraceWord* trace) {
  if (trace == nullptr || trace->word == nullptr || image == nullptr || region == nullptr ||
      size == nullptr || work == nullptr || config == nullptr || result == nullptr)
    return -21;
  if (stride < size->width) return -28;
  if (size->width < 0 || size->height < 0) return -27;
  const Code2dRegion& r = *region;
  if (r.left < 0 || r.bottom >= size->height || r.right >= size->width || r.top < 0 ||
      r.left > r.right || r.top > r.bottom)
    return -26;
  if (r.centre_x < r.left || r.centre_x > r.right || r.centre_y < r.top || r.centre_y > r.bottom)
    return -26;
  const DmBranchConfig& c = *config;
  if (c.mirror_mode > 2 || c.app_mode > 2 || c.discrete > 2 || c.max_code_size > 1000 ||
      c.option5 > 4 || c.option6 > 128 || c.rectangle > 2 || c.polarity > 2)
    return -26;
  if (c.app_mode == 2 && (c.discrete > 1 || c.rectangle > 1 || c.polarity > 1)) return -26;
  return 0;
}

int32_t dm_decode_region(const uint8_t* image, int32_t stride, const Code2dSize* size,
                         const Code2dRegion* region, CodeRecgResult2D* result,
                         DmBranchConfig* config, uint8_t* work, CodeRecgTraceWord* trace) {
  int32_t st = dm_check_params(image, stride, size, region, result, config, work, trace);
  if (st != 0) return st;
  code2d_trace(trace, 101001);
  if (size->width < 64 || size->height < 64) {
    result->length = kCode2dResultNothing;
    return 0;
  }
  const Code2dSize box{(region->right - region->left + 1) & ~1,
                       (region->bottom - region->top + 1) & ~1};
  const uint8_t* origin = image + (int64_t)region->top * stride + region->left;
  DmWorkPlan plan{};
  int64_t bytes = 0;
  st = dm_layout_work(&box, &plan, &bytes, work);
  if (st != 0) return st;
  code2d_trace(trace, 101002);
  return dm_decode_candidate(origin, stride, box, region, result, config, &plan, trace);
}
