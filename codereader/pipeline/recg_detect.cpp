/*
 * Turns one image plane into a short list of scored quadrilaterals, with 1-D ones ahead of 2-D
 * ones. recg_detect_process shrinks the plane if needed, runs the net and stores the rows that
 * pass in the stage's raw list; recg_detect_select then thins that list into the caller's array.
 * The stage's buffers lie in blocks laid out by recg_detect_create, which must succeed first.
 * recg_detect_mem_size runs the same function on measuring cursors, so the reported sizes follow
 * the layout. A run overwrites these buffers, so a stage serves one call at a time.
 */
#include "codereader/pipeline/recg_detect.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "codereader/code2d/code2d_status.h"
#include "codereader/pipeline/recg_geometry.h"

namespace {

// Rounds up to a multiple of 32: 33 gives 64, while 64 stays 64.
int32_t round32(int32_t v) { return (v + 31) & ~31; }

int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// trunc(v) limited to 0..hi; NaN gives 0.
int32_t coord(double v, int32_t hi) {
  // The negated comparison also catches NaN, which compares false with everything.
  if (!(v > 0.0)) return 0;
  // The limit is tested before the cast, because converting a double beyond the int32_t range is
  // undefined.
  return v >= (double)hi ? hi : (int32_t)v;
}

// Expects corners already clamped to the image. The box is inclusive, with a margin of at least 30
// pixels: a 1-D candidate over x 100..199 is 100 wide and grows by 50 to 50..249, while a 2-D one
// would grow by only 20, so it takes 30 and gets 70..229. The image border then cuts the box.
void finish_candidate(CodeRecgCandidate* c, int32_t width, int32_t height) {
  int32_t l = c->corner[0].x, r = l, t = c->corner[0].y, btm = t;
  int32_t sx = 0, sy = 0;
  for (int k = 0; k < 4; ++k) {
    l = std::min(l, c->corner[k].x);
    r = std::max(r, c->corner[k].x);
    t = std::min(t, c->corner[k].y);
    btm = std::max(btm, c->corner[k].y);
    sx += c->corner[k].x;
    sy += c->corner[k].y;
  }
  c->centre_x = sx >> 2;
  c->centre_y = sy >> 2;
  const float share = c->kind == 0 ? 0.5f : 0.2f;
  const int32_t mx = (int32_t)std::max(30.0f, share * (float)(r - l + 1));
  const int32_t my = (int32_t)std::max(30.0f, share * (float)(btm - t + 1));
  c->box[0] = std::max(l - mx, 0);
  c->box[1] = std::max(t - my, 0);
  c->box[2] = std::min(r + mx, width - 1);
  c->box[3] = std::min(btm + my, height - 1);
}

}  // namespace

void recg_detect_caps(uint32_t mask, int32_t bar_num, int32_t loc_num, int32_t* l1, int32_t* l2) {
  int32_t a = (mask & kRecgMask1d) ? std::min(bar_num + 6, 200) : 0;
  int32_t b = (mask & kRecgMask2d) ? std::min(loc_num + 6, 200) : 0;
  // When both kinds are on, their caps must share 200 places. The loop takes from the kind with
  // more room above its own count, and from 2-D on a tie: counts of 100 and 150 start at 106 and
  // 156 and end at 75 and 125.
  if (a != 0 && b != 0) {
    while (a + b > 200) {
      if (a - bar_num > b - loc_num) --a;
      else --b;
    }
  }
  *l1 = a;
  *l2 = b;
}

void recg_detect_input_size(int32_t width, int32_t height, int32_t mode, int32_t* f,
                            int32_t* in_width, int32_t* in_height) {
  int32_t s = mode;
  // Large images double the factor: 4096 x 2048 in mode 2 exceeds the width limit, so the factor
  // is 4 and the net input 1024 x 512. The product is taken in 64 bits to rule out overflow.
  if ((int64_t)width * height > 12000000 || width > 4000 || height > 3000) s *= 2;
  *f = s;
  // Shrunk sizes are rounded down to multiples of 32 but never below 32; with factor 1 the size
  // passes through unrounded.
  if (s > 1) {
    *in_width = std::max((width / s) & ~31, 32);
    *in_height = std::max((height / s) & ~31, 32);
  } else {
    *in_width = width;
    *in_height = height;
  }
}

int32_t recg_detect_mem_size(int32_t max_width, int32_t max_height, uint32_t mask, void* model,
                             void* context, CodeRecgMemTab* tab) {
  if (tab == nullptr) return CR_ERR_NULL;
  RecgBlocks b;
  recg_blocks_measure(&b);
  return recg_blocks_measure_stage(
      &b, recg_detect_create(max_width, max_height, mask, model, context, &b, nullptr), tab);
}

int32_t recg_detect_create(int32_t max_width, int32_t max_height, uint32_t mask, void* model,
                           void* context, RecgBlocks* b, CodeRecgDetectStage** stage) {
  if (max_width < 1 || max_width > 8000 || max_height < 1 || max_height > 6000 || mask < 1 ||
      mask > 255)
    return CR_ERR_RANGE;
  // The stages see the padded image: its sizes bound the net input and the copy.
  const int32_t pw = round32(max_width), ph = round32(max_height);
  auto* s = static_cast<CodeRecgDetectStage*>(recg_take(b, kRecgHost0, sizeof(CodeRecgDetectStage)));
  const int64_t small = std::max((int64_t)pw * ph / 4, (int64_t)32 * 32);
  uint8_t* small_buf = static_cast<uint8_t*>(recg_take(b, kRecgHost1, (uint64_t)small));
  void* raw = recg_take(b, kRecgHost1, sizeof(CodeRecgCandidate) * kRecgRawCandidates);
  // Room for 2048 indices here and 1024 in kept. Both take up to one index per raw candidate, so
  // kRecgRawCandidates must not exceed 1024.
  void* order = recg_take(b, kRecgHost1, 2 * 4096);
  recg_take(b, kRecgHost1, 512);  // overlap scratch
  void* kept = recg_take(b, kRecgHost1, 4096);
  // Checked before the net is created, so blocks that are too small leave no net behind.
  if (b->carve && b->overflow) return CR_ERR_OVERFLOW;
  // Only shapes are given here. The limits of 3000 and 4000 match recg_detect_input_size, which
  // shrinks anything larger; the second input is the three-float info row that recg_detect_process
  // fills.
  RecgNetInput in[2] = {{std::min(ph, 3000), std::min(pw, 4000), ZNANN_TYPE_U8, nullptr},
                        {1, 3, ZNANN_TYPE_F32, nullptr}};
  void* net = nullptr;
  const int32_t st = recg_net_create(b, model, context, 2, in, &net);
  if (st != 0) return st;
  if (s != nullptr) {
    memset(s, 0, sizeof(*s));
    s->max_width = max_width;
    s->max_height = max_height;
    s->net_width = in[0].width;
    s->net_height = in[0].height;
    s->net = net;
    s->small = small_buf;
    s->raw = static_cast<CodeRecgCandidate*>(raw);
    s->order = static_cast<int32_t*>(order);
    s->kept = static_cast<int32_t*>(kept);
  }
  // Written on success only; after an error the caller's pointer keeps its earlier value, so it
  // should start as null.
  if (stage != nullptr) *stage = s;
  return 0;
}

int32_t recg_detect_release(CodeRecgDetectStage* stage) {
  return stage == nullptr ? 0 : recg_net_release(&stage->net);
}

int32_t recg_detect_select(const CodeRecgCandidate* raw, int32_t n, int32_t width, int32_t height,
                           const RecgDetectParams* p, int32_t* order, int32_t* kept,
                           CodeRecgCandidate* out) {
  // Insertion sort: stable, in place (the reader allocates nothing).
  for (int32_t i = 0; i < n; ++i) {
    int32_t j = i;
    // The strict comparison leaves equal scores in their raw order. The array holds indices, so
    // the candidates themselves are not moved.
    while (j > 0 && raw[order[j - 1]].score < raw[i].score) {
      order[j] = order[j - 1];
      --j;
    }
    order[j] = i;
  }
  int32_t nk = 0;
  for (int32_t i = 0; i < n; ++i) {
    const CodeRecgCandidate& c = raw[order[i]];
    // Greedy suppression across both kinds, comparing with kept candidates only. If A suppresses
    // B, and B would have suppressed C, C survives as long as its overlap with A is at most 0.3.
    bool keep = true;
    for (int32_t j = 0; j < nk && keep; ++j)
      keep = recg_quad_overlap(c.corner, raw[kept[j]].corner) <= 0.3f;
    if (keep) kept[nk++] = order[i];
  }
  int32_t l1 = 0, l2 = 0;
  recg_detect_caps(p->mask, p->bar_num, p->loc_num, &l1, &l2);
  int32_t total = 0;
  for (int32_t kind = 0; kind < 2 && total < kRecgMaxCandidates; ++kind) {
    // The limit is compared with the running total of both kinds, so places 1-D leaves free pass
    // to 2-D: with caps of 16 and 16 and four 1-D candidates, 28 places remain.
    const int32_t limit = kind == 0 ? l1 : l1 + l2;
    const double thr = kind == 0 ? p->threshold_1d : p->threshold_2d;
    for (int32_t j = 0; j < nk && total < kRecgMaxCandidates; ++j) {
      const CodeRecgCandidate& c = raw[kept[j]];
      // Scores are fractions and thresholds percent. The test is strict: a score of 0.5 fails a
      // threshold of 50.
      if (c.kind != kind || !((double)c.score * 100.0 > thr)) continue;
      CodeRecgCandidate t = c;
      bool same_x = true, same_y = true;
      for (int k = 0; k < 4; ++k) {
        t.corner[k].x = clampi(t.corner[k].x, 0, width - 1);
        t.corner[k].y = clampi(t.corner[k].y, 0, height - 1);
        same_x = same_x && t.corner[k].x == t.corner[0].x;
        same_y = same_y && t.corner[k].y == t.corner[0].y;
      }
      // Clamping can flatten a quadrilateral onto one row or column; such a candidate is skipped
      // before it uses up a place.
      if (same_x || same_y) continue;
      finish_candidate(&t, width, height);
      out[total++] = t;
      if (total >= limit) break;
    }
  }
  // 1-D candidates first.
  for (int32_t i = 0; i < total; ++i) {
    if (out[i].kind != 1) continue;
    for (int32_t j = i + 1; j < total; ++j)
      if (out[j].kind == 0) {
        std::swap(out[i], out[j]);
        break;
      }
  }
  // A candidate whose centre lies in another gives way to the better score.
  uint8_t dropped[kRecgMaxCandidates] = {};
  for (int32_t i = 0; i < total; ++i)
    for (int32_t j = 0; j < i; ++j) {
      // Only the later candidate's centre is tested, against the earlier one's corners. On equal
      // scores the later one goes. Marked candidates stay in the comparison, so one that is itself
      // dropped can still drop others.
      const Code2dPoint c = {out[i].centre_x, out[i].centre_y};
      if (!recg_point_in_quad(out[j].corner, c)) continue;
      if (out[i].score > out[j].score) dropped[j] = 1;
      else dropped[i] = 1;
    }
  int32_t m = 0;
  // Compacts in place without changing the order, since m never passes i.
  for (int32_t i = 0; i < total; ++i)
    if (!dropped[i]) out[m++] = out[i];
  return m;
}

int32_t recg_detect_process(const RecgDetectParams* p, int32_t* count,
                            CodeRecgCandidate* candidates, CodeRecgDetectStage* s,
                            CodeRecgTraceWord* trace) {
  if (p == nullptr || count == nullptr || candidates == nullptr || s == nullptr) return CR_ERR_NULL;
  const RecgPlane& im = p->image;
  code2d_trace(trace, 1);
  if (im.format != 1) return CR_ERR_FORMAT;
  // The net input carries no stride, and with factor 1 the caller's pixels go to it directly, so
  // rows must be contiguous.
  if (im.stride != im.width) return CR_ERR_BELOW_MIN;
  if (im.pixels == nullptr) return CR_ERR_PLANE;
  if (im.width < 1 || im.width > 8000 || im.height < 1 || im.height > 6000)
    return CR_ERR_IMAGE_SIZE;
  if (p->mode != 1 && p->mode != 2) return CR_ERR_GENERIC;
  int32_t f = 1, iw = im.width, ih = im.height;
  recg_detect_input_size(im.width, im.height, p->mode, &f, &iw, &ih);
  // The net was created for these maximum sizes, so a larger input is refused before it runs.
  if (iw > s->net_width || ih > s->net_height) return CR_ERR_IMAGE_SIZE;
  const uint8_t* input = im.pixels;
  if (f > 1) {
    for (int32_t r = 0; r < ih; ++r) {
      const uint8_t* src = im.pixels + (int64_t)std::min(r * f, im.height - 1) * im.stride;
      uint8_t* dst = s->small + (int64_t)r * iw;
      // Takes one pixel in f without averaging. The column limit matters when the width was raised
      // to 32: a 32-pixel row with factor 2 asks for columns up to 62, and those past 31 repeat
      // the last pixel.
      for (int32_t c = 0; c < iw; ++c) dst[c] = src[std::min(c * f, im.width - 1)];
    }
    input = s->small;
  }
  code2d_trace(trace, 2);
  const float info[3] = {(float)ih, (float)iw, 1.0f};
  const RecgNetInput in[2] = {{ih, iw, ZNANN_TYPE_U8, input}, {1, 3, ZNANN_TYPE_F32, info}};
  RecgNetOutput out;
  const int32_t st = recg_net_process(s->net, 2, in, &out);
  if (st != 0) return st;
  code2d_trace(trace, 3);
  int32_t n = 0;
  for (int32_t b = 0; b < out.blobs && n < kRecgRawCandidates; ++b) {
    // A row has 11 floats: four x, y pairs as fractions of the net input, the score at 8 and the
    // class at 9. An incomplete row at the end is ignored.
    const int64_t rows = out.count[b] / 11;
    for (int64_t r = 0; r < rows && n < kRecgRawCandidates; ++r) {
      const float* row = out.data[b] + r * 11;
      if (!(row[9] >= 0.0f && row[9] < 2.0f)) continue;  // classes 0 and 1 only
      const int32_t kind = (int32_t)row[9];
      const double thr = kind == 0 ? p->threshold_1d : p->threshold_2d;
      if (!((double)row[8] * 100.0 > thr)) continue;
      CodeRecgCandidate& c = s->raw[n++];
      memset(&c, 0, sizeof(c));
      c.kind = kind;
      c.score = row[8];
      for (int k = 0; k < 4; ++k) {
        // Scales by iw * f, not by the image width, because rounding down may leave right-hand
        // columns unsampled. For width 4128 and factor 4, iw is 1024, so a fraction of 0.25 is
        // column 1024, not 1032.
        c.corner[k].x = coord((double)iw * row[2 * k] * f, im.width - 1);
        c.corner[k].y = coord((double)ih * row[2 * k + 1] * f, im.height - 1);
      }
    }
  }
  const int32_t m = recg_detect_select(s->raw, n, im.width, im.height, p, s->order, s->kept,
                                       candidates);
  *count = m;
  CodeRecgDebugRecord* dbg = p->debug;
  if (dbg != nullptr && dbg->debug_flag == 1) {
    // First-pass boxes go to slot 0 and second-pass boxes to slot 1, so the passes do not
    // overwrite each other. The count is in coordinates: three boxes give 24.
    const int32_t e = p->mode == 2 ? 0 : 1;
    const int32_t boxes = std::min(m, kRecgDebugBoxes);
    for (int32_t i = 0; i < boxes; ++i)
      for (int k = 0; k < 4; ++k) {
        dbg->boxes[e][i][2 * k] = candidates[i].corner[k].x;
        dbg->boxes[e][i][2 * k + 1] = candidates[i].corner[k].y;
      }
    dbg->counts[e] = (uint32_t)(8 * boxes);
  }
  code2d_trace(trace, 4);
  return 0;
}
