// Memory plan of a runtime: the stage work need, the device need and the
// three planners that size host part A, host part B and the device work
// memory and, when asked, carve them into the context's buffers.
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/regions/flaw_step.h"
#include "zrkcnn/flaw/regions/flaw_strip_ops.h"
#include "zrkcnn/flaw/runtime/flaw_runtime.h"
#include "zrkcnn/flaw/runtime/runtime_internal.h"
#include "zrkcnn/flaw/stages/flaw_stages.h"

using namespace zrkcnn_flaw;

namespace {

// A running total of rounded parts that refuses to pass 2^63 - 1.
struct area_sum {
  // Only rounded parts are added, so the total and each offset handed out are multiples of 128.
  uint64_t total = 0;
  // Once set it stays set, and later offsets no longer mean anything. Callers add all their parts
  // first and test this once at the end.
  bool over = false;
  uint64_t add(uint64_t part) {  // returns the part's offset
    const uint64_t at = total;
    // An oversized part becomes UINT64_MAX and is caught by the first test below, before INT64_MAX
    // - r could wrap. From empty, adding 100 returns offset 0 and makes the total 128; adding 200
    // then returns 128 and makes it 384.
    const uint64_t r = part > (uint64_t)INT64_MAX - 127 ? UINT64_MAX : rt_round(part);
    if (r == UINT64_MAX || total > (uint64_t)INT64_MAX - r)
      over = true;
    else
      total += r;
    return at;
  }
};

// A sizing run has no base; the result is then null instead of a bare offset posing as a pointer.
uint8_t* at_offset(const ZRKCNN_FLAW_MEM_TAB* area, uint64_t offset) {
  return area->base ? (uint8_t*)area->base + offset : nullptr;
}

// Sizes that are zero or negative need no bytes. The division tests for overflow before
// multiplying, since signed overflow is undefined, and UINT64_MAX then travels on until area_sum
// flags it.
uint64_t mul(int64_t a, int64_t b) {
  if (a <= 0 || b <= 0) return 0;
  if (a > INT64_MAX / b) return UINT64_MAX;
  return (uint64_t)(a * b);
}

uint64_t mul3(int64_t a, int64_t b, int64_t c) {
  const uint64_t ab = mul(a, b);
  // Apart from the saturated value, the first product is at most INT64_MAX, so the cast keeps it.
  return ab == UINT64_MAX ? ab : mul((int64_t)ab, c);
}

ZRKCNN_FLAW_DIMS strip_dims(const ZRKCNN_FLAW_RUNTIME* rt) {
  return {rt->work_width, rt->work_height, rt->work_width, 3};
}

}  // namespace

namespace zrkcnn_flaw {

uint64_t rt_round(uint64_t v) {
  // Values in the last 127 before the maximum saturate, because adding 127 would wrap them round
  // to a tiny size. Otherwise 1 gives 128, 128 stays and 129 gives 256.
  return v > UINT64_MAX - 127 ? UINT64_MAX : (v + 127) & ~(uint64_t)127;
}

int32_t** rt_cell(const ZRKCNN_FLAW_TRACE* trace) {
  return trace && trace->scratch ? (int32_t**)trace->scratch : nullptr;
}

uint64_t rt_bank_bytes(const ZRKCNN_FLAW_RUNTIME* rt, uint64_t host_c) {
  // Description values are at most 2^31 each; long double keeps the product exact enough
  // to detect what does not fit.
  const long double e = (long double)rt->desc.gn * rt->desc.strip_count;
  // Four bytes per float: fc 128, gn 2, 2 strips and a 10 by 20 grid need 409600 bytes, and a
  // stored bank multiplies that by cln. The bank's fh and fw must be set before this is called.
  long double b = 4.0L * rt->desc.fc * e * rt->bank.fh * rt->bank.fw;
  if (rt->desc.gtype == 1)
    b *= rt->cln;
  else if (rt->desc.gtype != 0)
    return host_c;
  if (b < 0) return 0;
  return b > (long double)INT64_MAX ? UINT64_MAX : (uint64_t)b;
}

}  // namespace zrkcnn_flaw

extern "C" {

int32_t ZRKCNN_FLAW_StageWorkSize(ZRKCNN_FLAW_RUNTIME* rt, uint64_t* work, uint64_t host[4],
                                  const ZRKCNN_FLAW_TRACE* trace) {
  step(trace, 120);
  if (!rt || !work || !host) return FLAW_NULL;
  const ZRKCNN_FLAW_DIMS strip = strip_dims(rt);
  ZRKCNN_FLAW_STAGE_PARAM p;
  ZRKCNN_FLAW_StageParamOf(rt, &p);
  p.border = rt->ps;
  step(trace, 121);
  // PlanHostArea later adds entries 0, 1 and 3 for every kind, so the ones a stage does not fill
  // must read zero.
  for (int i = 0; i < 4; ++i) host[i] = 0;
  uint64_t need = 0;
  if (rt->tm == 2) {
    const ZRKCNN_FLAW_TILING tiling = {rt->ps, rt->overlap};
    uint64_t grid = 0, patch = 0, merge = 0;
    int32_t r =
        ZRKCNN_FLAW_TileLayout(nullptr, &strip, &tiling, &grid, nullptr, nullptr, rt_cell(trace));
    if (r != 0) return r;
    step(trace, 122);
    r = ZRKCNN_FLAW_PatchStageSize(&strip, &p, &patch, host, trace);
    if (r != 0) return r;
    step(trace, 123);
    const ZRKCNN_FLAW_DIMS tile = {rt->ps, rt->ps, rt->ps, 1};
    const ZRKCNN_FLAW_MERGE m = {strip.width, strip.height, rt->overlap};
    r = ZRKCNN_FLAW_MergeLayout(nullptr, &tile, &m, &merge, nullptr, rt_cell(trace));
    if (r != 0) return r;
    // The largest need is taken, not the sum, so the three uses have to take turns in one block.
    need = std::max(grid, std::max(patch, merge));
  } else {
    uint64_t border = 0;
    int32_t r = ZRKCNN_FLAW_BorderSize(nullptr, &border);
    if (r != 0) return r;
    step(trace, 122);
    r = ZRKCNN_FLAW_StripStageSize(&strip, &p, &need, host, trace);
    if (r != 0) return r;
    need = std::max(need, border);
  }
  *work = need;
  return 0;
}

int32_t ZRKCNN_FLAW_DeviceSize(ZRKCNN_FLAW_RUNTIME* rt, uint64_t* need,
                               const ZRKCNN_FLAW_TRACE* trace) {
  step(trace, 140);
  if (!rt || !need) return FLAW_NULL;
  const ZRKCNN_FLAW_DIMS strip = strip_dims(rt);
  ZRKCNN_FLAW_STAGE_PARAM p;
  ZRKCNN_FLAW_StageParamOf(rt, &p);
  p.border = rt->ps;
  step(trace, 141);
  const int32_t r = rt->tm == 2 ? ZRKCNN_FLAW_PatchDeviceSize(&strip, &p, need, trace)
                                : ZRKCNN_FLAW_StripDeviceSize(&strip, &p, need, trace);
  if (r != 0) return r;
  step(trace, 143);
  return 0;
}

// Lays out the stage block first, then the image, the strip and, for kind 2, a second strip. It
// also fills host, which PlanHostArea takes as input, so it has to run before that one. The
// buffers follow the current work_height, which callers set to the full height.
int32_t ZRKCNN_FLAW_PlanWorkArea(ZRKCNN_FLAW_RUNTIME* rt, const ZRKCNN_FLAW_MEM_TAB* area,
                                 uint64_t* total, uint64_t host[4], int32_t assign,
                                 const ZRKCNN_FLAW_TRACE* trace) {
  if (!trace || !trace->scratch || !rt || !area || !total || !host) return FLAW_NULL;
  step(trace, 81);
  uint64_t need = 0;
  const int32_t r = ZRKCNN_FLAW_StageWorkSize(rt, &need, host, trace);
  if (r != 0) return r;
  step(trace, 82);
  area_sum s;
  s.add(need);
  rt->stage_work_size = s.total;
  if (assign) rt->stage_work = (uint8_t*)area->base;
  const int64_t W = rt->work_width, H = rt->work_height;
  const uint64_t image_at = s.add(mul3(W, H, 3));
  step(trace, 83);
  uint64_t strip_at = 0, strip2_at = 0;
  bool second = false;
  if (rt->tm == 0 || rt->tm == 1 || rt->tm == 4) {
    strip_at = s.add(mul3(W, 3, H));
  } else if (rt->tm == 3) {
    // A strip padded to multiples of padszie may outgrow the description's own padding.
    const int64_t p = rt->padszie;
    strip_at = s.add(mul3(rt->desc.gh + std::max<int64_t>(rt->desc.pad_h, p),
                          rt->desc.gw + std::max<int64_t>(rt->desc.pad_w, p), 3));
  } else if (rt->tm == 2) {
    const int64_t T = rt->ps, ov = rt->overlap, t = T - ov;
    // Tile counts are rounded up over the size plus one overlap. With ps 256 and overlap 32 the
    // step is 224, so a 1024 by 512 image needs 5 by 3 tiles, 983040 bytes per buffer. An overlap
    // that leaves no step gives zero tiles instead of a division by zero.
    const int64_t nx = t > 0 ? (W + ov + t - 1) / t : 0, ny = t > 0 ? (H + ov + t - 1) / t : 0;
    const uint64_t grid = mul3(T * T, nx, ny);
    strip_at = s.add(grid);
    strip2_at = s.add(grid);
    second = true;
  }
  step(trace, 88);
  if (s.over) return zrkcnn_flaw::FLAW_OVERFLOW;
  if (area->base) {
    rt->image_buf = at_offset(area, image_at);
    rt->strip_buf = at_offset(area, strip_at);
    rt->strip_buf2 = second ? at_offset(area, strip2_at) : nullptr;
  }
  step(trace, 89);
  *total = s.total;
  // The total is stored before this test, so a caller that gets FLAW_MEM_SMALL still learns how
  // much was needed.
  if (s.total > area->size) return FLAW_MEM_SMALL;
  step(trace, 90);
  return 0;
}

// The strip search calls this repeatedly with changing work heights, and each call overwrites
// device_size. The last call must therefore be made at the chosen strip height.
int32_t ZRKCNN_FLAW_PlanDeviceArea(ZRKCNN_FLAW_RUNTIME* rt, const ZRKCNN_FLAW_MEM_TAB* area,
                                   uint64_t* total, int32_t assign,
                                   const ZRKCNN_FLAW_TRACE* trace) {
  step(trace, 101);
  if (!rt || !area || !total) return FLAW_NULL;
  uint64_t need = 0;
  const int32_t r = ZRKCNN_FLAW_DeviceSize(rt, &need, trace);
  if (r != 0) return r;
  step(trace, 102);
  const uint64_t t = rt_round(need);
  rt->device_size = t;
  if (assign) rt->device_work = (uint8_t*)area->base;
  step(trace, 103);
  if (t > (uint64_t)INT64_MAX - 1) return zrkcnn_flaw::FLAW_OVERFLOW;
  step(trace, 104);
  *total = t;
  if (t > area->size) return FLAW_MEM_SMALL;
  step(trace, 106);
  return 0;
}

// Call this once per runtime, with the full work_height and the strip search done, because it
// scales the bank counters in place.
int32_t ZRKCNN_FLAW_PlanHostArea(ZRKCNN_FLAW_RUNTIME* rt, const ZRKCNN_FLAW_MEM_TAB* area,
                                 uint64_t* total, const uint64_t host[4],
                                 const ZRKCNN_FLAW_TRACE* trace) {
  step(trace, 61);
  if (!rt || !area || !total || !host) return FLAW_NULL;
  area_sum s;
  // The runtime structure itself sits at the start of this area, so its bytes are reserved first
  // to keep the other blocks off it.
  s.add(ZRKCNN_FLAW_RUNTIME_BYTES);
  const uint64_t a_at = s.add(host[0]);
  const uint64_t b_at = s.add(host[1]);
  step(trace, 86);
  uint64_t c_at = 0, bank_at = 0;
  if (rt->tm == 3) {
    c_at = s.add(host[2]);
    step(trace, 87);
    const int32_t ds = rt->desc.ds > 0 ? rt->desc.ds : 1;
    const int32_t n = rt->desc.strip_count;
    // Each strip has entries of its own: 4 entries over 2 strips become 8.
    rt->bank.entries *= n;
    rt->bank.remaining *= n;
    // The grid height is rounded up and given one spare row: a strip of 640 with ds 8 gets 81
    // rows. This has to precede rt_bank_bytes, which reads it.
    rt->bank.fh = (rt->strip_height + ds - 1) / ds + 1;
    rt->bank.fw = rt->desc.fw;
    rt->bank.strips = n;
    step(trace, 88);
    bank_at = s.add(rt_bank_bytes(rt, host[2]));
    step(trace, 89);
    step(trace, 90);
  }
  const uint64_t d_at = s.add(host[3]);
  step(trace, 100);
  // With cln 1 the product is zero, so both result blocks are empty and share one offset.
  const uint64_t plane = mul3((int64_t)rt->cln - 1, rt->work_width, rt->work_height);
  const uint64_t strip_at = s.add(plane);
  const uint64_t image_at = s.add(plane);
  step(trace, 62);
  // In a memory query the area has no base, and the runtime's pointers are left alone.
  if (area->base) {
    rt->host_a = at_offset(area, a_at);
    rt->host_b = at_offset(area, b_at);
    rt->host_c = rt->tm == 3 ? at_offset(area, c_at) : nullptr;
    rt->host_d = at_offset(area, d_at);
    rt->strip_result = at_offset(area, strip_at);
    rt->image_result = at_offset(area, image_at);
    if (rt->tm == 3) {
      rt->bank_data = (float*)at_offset(area, bank_at);
      rt->bank.data = rt->bank_data;
      rt->desc_images = rt->desc.ref_images;
    }
  }
  step(trace, 63);
  if (s.over) return zrkcnn_flaw::FLAW_OVERFLOW;
  step(trace, 64);
  *total = s.total;
  if (s.total > area->size) return FLAW_MEM_SMALL;
  step(trace, 65);
  return 0;
}

}  // extern "C"
