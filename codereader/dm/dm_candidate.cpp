/*
 * Tries to read one Data Matrix candidate inside its box. dm_decode_candidate runs the core on the
 * image as it is and, if nothing was decoded, again on a copy eroded as often as
 * dm_estimate_dark_growth suggests. The core goes through polarities and corner rotations, finds
 * the symbol size for each and stops at the first decode. The buffers of the work plan are shared
 * by all steps, so a plan can serve one call at a time.
 */
#include "codereader/dm/dm_candidate.h"

#include <math.h>
#include <string.h>

#include "codereader/code2d/code2d_morph.h"
#include "codereader/dm/dm_data.h"
#include "codereader/dm/dm_quad_refine.h"
#include "codereader/dm/dm_size_locator.h"
#include "codereader/dm/dm_sizes.h"
#include "codereader/dm/dm_symbol.h"

namespace {

inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

int32_t side_length(Code2dPoint a, Code2dPoint b) {
  const double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
  return (int32_t)lround(sqrt(dx * dx + dy * dy));
}

}  // namespace

// Returns the number of marked pixels, found in two steps: a comparison with the local mean, then
// one global limit taken from the mean grey of the pixels marked so far. An empty image or a
// window below 2 returns 0 and leaves the mask unwritten. colsum needs one entry per column and is
// rebuilt for each row.
int32_t dm_dark_mask_local_mean(const uint8_t* image, int32_t stride, Code2dSize size,
                                int32_t window, uint8_t* mask, uint32_t* colsum) {
  const int32_t w = window & ~1, h = w / 2, W = size.width, H = size.height;
  if (W < 1 || H < 1 || w < 2) return 0;
  const uint32_t area = (uint32_t)(w * w);
  int64_t dark_sum = 0;
  int32_t marked = 0;
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      uint32_t s = 0;
      for (int32_t r = y - h; r < y + h; ++r) s += image[(int64_t)clampi(r, 0, H - 1) * stride + x];
      colsum[x] = s;
    }
    for (int32_t x = 0; x < W; ++x) {
      uint32_t box = 0;
      for (int32_t c = x - h; c < x + h; ++c) box += colsum[clampi(c, 0, W - 1)];
      const uint32_t g = image[(int64_t)y * stride + x];
      // A pixel must be about a tenth below its window mean: grey 90 becomes 100 and is marked
      // only if the mean is above 100. The last row and column are never marked, in either step.
      const bool on = x < W - 1 && y < H - 1 && (g * 10 / 9) * area < box;
      mask[(int64_t)y * W + x] = on ? 1 : 0;
      if (on) {
        dark_sum += g;
        ++marked;
      }
    }
  }
  const int32_t m = (int32_t)(dark_sum / (marked > 0 ? marked : 1));
  // m / 9 as m x 2/9 in 32-bit fixed point, halved.
  const int32_t ninth = (int32_t)(((int64_t)m * 954437177LL) >> 32) >> 1;
  // The limit lies a ninth above the mean dark grey, but at least 3: m = 90 gives 100, m = 18
  // gives 21. With nothing marked m is 0, and only greys 0 to 2 are added.
  const int32_t limit = m + (ninth > 3 ? ninth : 3);
  for (int32_t y = 0; y < H - 1; ++y)
    for (int32_t x = 0; x < W - 1; ++x) {
      uint8_t& v = mask[(int64_t)y * W + x];
      if (!v && image[(int64_t)y * stride + x] < limit) {
        v = 1;
        ++marked;
      }
    }
  return marked;
}

// Returns how many erosions, 0 to 2, the candidate should get, judged on a window of at most 80 x
// 80 around its centre. A window under 10 pixels on a side or a failed morphology call means none.
int32_t dm_estimate_dark_growth(const uint8_t* image, int32_t stride, Code2dSize box,
                                Code2dPoint centre, uint8_t* eroded, uint8_t* mask,
                                uint32_t* colsum, uint8_t* scratch, CodeRecgTraceWord* trace) {
  const int32_t x0 = clampi(centre.x - 40, 0, box.width - 1);
  const int32_t x1 = clampi(centre.x + 40, 0, box.width - 1);
  const int32_t y0 = clampi(centre.y - 40, 0, box.height - 1);
  const int32_t y1 = clampi(centre.y + 40, 0, box.height - 1);
  const Code2dSize win{x1 - x0, y1 - y0};
  if (win.width < 10 || win.height < 10) return 0;
  const uint8_t* origin = image + (int64_t)y0 * stride + x0;
  code2d_trace(trace, 111010);
  if (code2d_morphology(origin, stride, win, eroded, scratch, 1, trace) != 0) return 0;
  // This count has to be taken before the next call erodes the same buffer in place. Mask and
  // column sums are overwritten by each count, as only the totals matter.
  const int32_t c1 = dm_dark_mask_local_mean(eroded, win.width, win, 10, mask, colsum) >> 2;
  if (code2d_morphology(eroded, win.width, win, eroded, scratch, 1, trace) != 0) return 0;
  const int32_t c2 = dm_dark_mask_local_mean(eroded, win.width, win, 10, mask, colsum);
  const int32_t c0 = dm_dark_mask_local_mean(origin, stride, win, 10, mask, colsum);
  // c1 is a quarter of the count after one erosion. If that count is 400, c1 is 100: more than 120
  // marks after the second erosion give 2, otherwise more than 100 marks in the untouched window
  // give 0, and the rest give 1.
  if (c2 > c1 + 20) return 2;
  return c0 > c1 ? 0 : 1;
}

namespace {

// Records a pass tried without a decode.
void record_tried(CodeRecgResult2D* result, const Code2dPoint* set) {
  result->length = kCode2dResultDmNoneDecoded;
  result->branch[kDmBranchMirrored] = 0;
  for (int32_t k = 0; k < 4; ++k) result->corner[k] = set[k];
}

}  // namespace

// Returns a negative status only when a step fails. Zero does not mean decoded: the caller has to
// look at result->length. Corners are stored relative to the box, not to the full image.
int32_t dm_decode_candidate_core(const uint8_t* image, int32_t stride, Code2dSize box,
                                 const Code2dRegion* candidate, CodeRecgResult2D* result,
                                 DmBranchConfig* config, const DmWorkPlan* plan,
                                 CodeRecgTraceWord* trace) {
  code2d_trace(trace, 111001);
  Code2dPoint p[4];
  // Corners are held inside the box: every sampling reads the box only.
  for (int32_t k = 0; k < 4; ++k)
    p[k] = {clampi(candidate->corner[k].x - candidate->left, 0, box.width - 1),
            clampi(candidate->corner[k].y - candidate->top, 0, box.height - 1)};
  const Code2dPoint centre{candidate->centre_x - candidate->left,
                           candidate->centre_y - candidate->top};
  const uint8_t* cand = image;
  int32_t cand_stride = stride;
  int32_t eroded = 0;
  if (config->pass == 1) {
    const int32_t n = dm_estimate_dark_growth(image, stride, box, centre, plan->e, plan->f,
                                              reinterpret_cast<uint32_t*>(plan->a), plan->b,
                                              trace);
    // The first erosion reads the source at its own stride; the second works in place on the
    // packed copy.
    for (int32_t k = 0; k < n; ++k) {
      const int32_t st = k == 0 ? code2d_morphology(image, stride, box, plan->j, plan->k, 1, trace)
                                : code2d_morphology(plan->j, box.width, box, plan->j, plan->k, 1,
                                                    trace);
      if (st != 0) return st;
    }
    if (n > 0) {
      cand = plan->j;
      cand_stride = box.width;
      eroded = 1;
    }
  }
  // Reversed winding: Q = (P0, P3, P2, P1), then moved onto the outline seen in
  // each image the passes use.
  Code2dPoint q[2][4] = {{p[0], p[3], p[2], p[1]}, {p[0], p[3], p[2], p[1]}};
  const bool all_rotations = config->corner_order == 0;
  const int32_t sets = all_rotations ? 4 : 1;
  // With polarity 2 and all rotations there are eight passes: 0 to 3 on the inverted image, 4 to 7
  // on the plain one.
  const int32_t passes = config->polarity == 2 ? 2 * sets : sets;
  if (config->polarity == 1 || config->polarity == 2) {
    // Row by row: the copy is packed whatever the candidate's stride.
    for (int32_t y = 0; y < box.height; ++y)
      code2d_invert_image(cand + (int64_t)y * cand_stride, box.width, {box.width, 1},
                          plan->i + (int64_t)y * box.width, trace);
  }
  const uint8_t* inv = config->polarity != 0 ? plan->i : nullptr;
  if (config->polarity != 1) dm_refine_quad(cand, cand_stride, box, q[0], plan->shared, trace);
  if (inv != nullptr) dm_refine_quad(inv, box.width, box, q[1], plan->shared, trace);
  int32_t size_index = 0, orientation = 0;
  for (int32_t pass = 0; pass < passes; ++pass) {
    code2d_trace(trace, 111002);
    const int32_t k = pass % sets;
    const bool inverted = config->polarity == 1 || (config->polarity == 2 && pass < sets);
    const Code2dPoint* qq = q[inverted ? 1 : 0];
    // Starts the outline at corner k and wraps round, so k = 1 gives corners 1, 2, 3, 0.
    const Code2dPoint set[4] = {qq[k], qq[(k + 1) & 3], qq[(k + 2) & 3], qq[(k + 3) & 3]};
    const uint8_t* img = inverted ? plan->i : cand;
    const int32_t img_stride = inverted ? box.width : cand_stride;
    // A preset size skips the locator. Above index 24 the orientation comes from the side lengths,
    // with 1 also chosen when they are equal.
    if (config->preset_size != 0) {
      size_index = (int32_t)config->preset_size;
      orientation = size_index > 24
                        ? (side_length(set[0], set[1]) <= side_length(set[0], set[3]) ? 1 : 0)
                        : 0;
    } else {
      const DmLocateRequest req{img, img_stride, box.width, box.height,
                                (int32_t)config->rectangle};
      const int32_t st = dm_locate_l_pattern(&req, set, 0, 0, &size_index, &orientation,
                                             plan->locator, trace);
      if (st < 0) return st;
    }
    // No size was found for this rotation; the next one may still succeed.
    if (size_index <= 0) {
      record_tried(result, set);
      continue;
    }
    const dm_symbol_params params{size_index, (int32_t)config->mirror_mode, eroded,
                                  (int32_t)config->max_code_size, orientation};
    // The decoder gets the data buffer of the result itself, so no copy follows a decode.
    dm_symbol_result out{0, 0, 0, result->data, 0, 0};
    const int32_t st =
        dm_decode_symbol(img, img_stride, box, set, &out, &params, plan->decoder, trace);
    if (st < 0) return st;
    if (out.status == -1) continue;  // not tried: the result stays as it was
    // Set for failed tries too, so without a decode these describe the last pass that was tried.
    result->symbol_size = size_index;
    code2d_module_size_x10(set, size_index, &result->module_size);
    if (out.status == 1) {
      result->length = out.length;
      result->branch[kDmBranchMirrored] = out.orientation == 2 ? 1 : 0;
      result->branch[kDmBranchErrors] = out.errors;
      result->branch[kDmBranchRoots] = out.roots;
      for (int32_t c = 0; c < 4; ++c) result->corner[c] = set[c];
      return 0;
    }
    record_tried(result, set);
  }
  code2d_trace(trace, 111003);
  return 0;
}

// Changes config: after a second run preset_size stays 0, so a caller reusing it must set the
// preset again. result->length should be below 1 on entry, because passes that are not tried leave
// it alone and an old positive value would suppress the second run.
int32_t dm_decode_candidate(const uint8_t* image, int32_t stride, Code2dSize box,
                            const Code2dRegion* candidate, CodeRecgResult2D* result,
                            DmBranchConfig* config, const DmWorkPlan* plan,
                            CodeRecgTraceWord* trace) {
  config->pass = 0;
  int32_t st = dm_decode_candidate_core(image, stride, box, candidate, result, config, plan, trace);
  if (st < 0 || result->length >= 1) return st;
  config->pass = 1;
  // Makes the second run locate the size afresh on the eroded image.
  config->preset_size = 0;
  return dm_decode_candidate_core(image, stride, box, candidate, result, config, plan, trace);
}
