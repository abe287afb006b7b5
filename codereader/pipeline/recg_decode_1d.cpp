// 1-D road of the decode stage: the candidate's angle and module size, its
// refined corners, the strip box and the 512 x 32 reading strip.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "codereader/code2d/code2d_status.h"
#include "codereader/oned/code1d_reading_strip.h"
#include "codereader/pipeline/recg_decode.h"

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Rounds up to a multiple of 32: 33 gives 64, and 64 stays 64.
int32_t round32(int32_t v) { return (v + 31) & ~31; }

}  // namespace

int32_t recg_decode_layout_1d(int32_t max_width, int32_t max_height, uint32_t mask,
                              void* const models[kRecgModelCount],
                              void* const contexts[kRecgModelCount], RecgBlocks* b,
                              CodeRecgDecodeStage* s, int64_t* work_bytes) {
  *work_bytes = 0;
  // Without a 1-D type no block is taken, the work need is 0 and the stage's 1-D handles stay
  // null.
  if ((mask & kRecgMask1d) == 0) return 0;
  int64_t bytes = 0;
  int32_t st = code1d_width_mem_size({round32(max_width), round32(max_height)}, &bytes);
  if (st != 0) return st;
  void* handle = recg_take(b, kRecgHost0, (uint64_t)code1d_width_get_handle_size());
  // The reading nets always run on the full 512 x 32 strip.
  const int64_t reader_bytes = code1d_reader_get_handle_size() + code1d_reader_work_size();
  void* reader_block = recg_take(b, kRecgHost0, (uint64_t)reader_bytes);
  auto* record =
      static_cast<CodeRecg1DRecord*>(recg_take(b, kRecgHost0, sizeof(CodeRecg1DRecord)));
  void* const nets[kCode1dNets] = {models[5], models[6], models[7], models[8], models[9]};
  void* const ctx[kCode1dNets] = {contexts[5], contexts[6], contexts[7], contexts[8],
                                  contexts[9]};
  int64_t host = 0, device = 0;
  // Strip size, mask and nets must match those of the create call below, since the two areas are
  // sized from this answer.
  st = code1d_reader_mem_size(kCode1dMaxColumns, 32, (int32_t)(mask & kRecgMask1d), nets, &host,
                              &device);
  if (st != 0) return st;
  auto* host_area = static_cast<uint8_t*>(recg_take(b, kRecgHost0, (uint64_t)host));
  auto* device_area = static_cast<uint8_t*>(recg_take(b, kRecgDevice0, (uint64_t)device));
  // The carved pointers are used only past this test; the width stage's work need is reported to
  // the caller, which takes the shared area itself.
  if (b->carve && b->overflow) return CR_ERR_OVERFLOW;
  *work_bytes = bytes;
  if (s == nullptr || !b->carve) return 0;
  s->width_stage = handle;
  s->record_1d = record;
  Code1dReader* reader = nullptr;
  st = code1d_reader_layout(reader_block, reader_bytes, &reader);
  if (st != 0) return st;
  st = code1d_reader_create(kCode1dMaxColumns, 32, reader, (int32_t)(mask & kRecgMask1d), nets,
                            ctx, host_area, host, device_area, device);
  if (st != 0) {
    // The stage does not hold this reader yet, so recg_decode_release could not reach it; it has
    // to be let go here.
    code1d_reader_release(reader);
    return st;
  }
  s->reader_1d = reader;
  return 0;
}

int32_t recg_decode_bind_1d(CodeRecgDecodeStage* s) {
  // A null handle means the mask had no 1-D type, which is no error. Otherwise the sizes are
  // rounded as in the layout, so the work area matches the measured need.
  if (s->width_stage == nullptr) return 0;
  return code1d_width_layout({round32(s->max_width), round32(s->max_height)}, s->width_stage,
                             s->work, s->work_bytes);
}

int32_t code1d_prepare_candidate(const RecgPlane* image, CodeRecgCandidate* c,
                                 CodeRecgDecodeStage* s, CodeRecgTraceWord* trace) {
  if (image == nullptr || image->pixels == nullptr || c == nullptr || s == nullptr ||
      s->width_stage == nullptr || s->setup == nullptr)
    return CR_ERR_NULL;
  if (image->stride < image->width) return CR_ERR_STRIDE;
  code2d_trace(trace, 40);
  const Code2dPoint* p = c->corner;
  const Code2dPoint centre = {(p[0].x + p[1].x + p[2].x + p[3].x) >> 2,
                              (p[0].y + p[1].y + p[2].y + p[3].y) >> 2};
  float a = c->angle;
  const float b = c->angle2;
  // Directions half a turn apart are the same line, so the angle is first folded into -90..90 and
  // then moved by 180 to lie near angle2. For 100 against 85: 100 becomes -80, the difference of
  // -165 adds 180, and the result is 100 again.
  if (a > 90.0f) a -= 180.0f;
  if (a <= -90.0f) a += 180.0f;
  if (a - b > 90.0f) a -= 180.0f;
  if (a - b < -90.0f) a += 180.0f;
  // The angle may differ from angle2 by at most 63 degrees: 80 against 0 becomes 63.
  c->angle = b + std::min(std::max(a - b, -63.0f), 63.0f);
  const Code2dImage im = {image->pixels, image->stride, image->width, image->height};
  const Code2dSize size = {image->width, image->height};
  // When the box or the measurement fails, or the width comes out as 0, the candidate keeps the
  // module size it came with.
  if (c->background == 1) {
    Code1dScanBox box{b, c->angle, {}};
    if (code1d_scan_box(centre, c->angle, 1000, 60, size, box.p) == 0) {
      int32_t width = 0;
      // The width replaces the net's estimate, in the candidate's tenths.
      if (code1d_measure_with_handle(&im, &box, (int32_t)s->setup->mask_union, &width,
                                     s->width_stage, trace) == 0 &&
          width != 0)
        c->module_1d = width * 10;
    }
  }
  // Copied first so that refined is valid on each path below, including narrow elements and a
  // region net that finds nothing.
  memcpy(c->refined, c->corner, sizeof(c->refined));
  // Wide elements: the 1-D region net re-locates the code; without a box the
  // detection corners stay.
  if (c->module_1d > 20) {
    // The region stage is needed only for wide elements; narrower ones are read without it.
    if (s->region == nullptr) return CR_ERR_NULL;
    RegionInput in{image->pixels, image->stride, image->width, image->height, {}, c->module_1d / 10};
    memcpy(in.corner, c->corner, sizeof(in.corner));
    int32_t params[2] = {20, 1};
    RegionResult found{};
    const int32_t st = recg_run_region_net(0, &in, params, &found, s->region, s->debug);
    if (st != 0) return st;
    if (found.found) memcpy(c->refined, found.corner, sizeof(c->refined));
    c->region_boxes = found.found;
    c->region_word[0] = params[0];
    c->region_word[1] = params[1];
  }
  code2d_trace(trace, 41);
  const double ar = (double)c->angle * kDeg;
  // Size of the upright frame that holds the whole turned image. 640 x 480 at 30 degrees gives
  // 554.3 + 240 = 794 wide and 320 + 415.7 = 735 high, fractions dropped.
  const Code2dSize upright = {
      (int32_t)(fabs(size.width * cos(ar)) + fabs(size.height * sin(ar))),
      (int32_t)(fabs(size.width * sin(ar)) + fabs(size.height * cos(ar)))};
  Code2dPoint frame[4];
  // The box is mapped into the upright frame and back with the opposite angle. The strip is cut
  // from this rotated box, not from the refined corners, which go into the result.
  code1d_map_box(size, upright, c->refined, c->angle, frame, 1);
  code1d_map_box(upright, size, frame, -c->angle, c->rotated, 0);
  Code1dStripCandidate strip{};
  strip.code_angle = c->angle;
  strip.edge_angle = c->angle2;
  // Whole pixels from tenths, the fraction dropped: 25 gives 2.
  strip.element_width = c->module_1d / 10;
  memcpy(strip.box, c->rotated, sizeof(strip.box));
  Code2dSize strip_size{0, 0};
  const int32_t st = code1d_cut_reading_strip(&im, &strip, s->strip, &strip_size, s->width_stage,
                                              trace);
  if (st != 0) return st;
  // code1d_read_candidate takes the strip and its size from the stage, so it must run before
  // another candidate is prepared.
  s->strip_width = strip_size.width;
  s->strip_height = strip_size.height;
  c->work_width = strip_size.width;
  c->work_height = strip_size.height;
  code2d_trace(trace, 42);
  return 0;
}
