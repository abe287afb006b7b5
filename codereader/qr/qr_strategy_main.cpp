// Main strategy (mode 1 with distortion): grey or chosen binarisation, the
// variant-0 or two-polarity detector, the first grid family, a sharpened
// second detection and the rectified retries.
#include <string.h>

#include "codereader/qr/qr_binarize_choice.h"
#include "codereader/qr/qr_grid_triple.h"
#include "codereader/qr/qr_line_profile.h"
#include "codereader/qr/qr_rectify.h"
#include "codereader/qr/qr_run_profile.h"
#include "codereader/qr/qr_strategy.h"
#include "codereader/qr/qr_strategy_setup.h"
#include "codereader/qr/qr_strategy_steps.h"
#include "codereader/qr/qr_triple.h"

namespace {

// Minimum hit count for a cluster to pass as strong. The code tests it on slots[1], to set
// flags->attempt, and on slots[2], to decide whether a second detection is needed.
constexpr int32_t kStrongHits = 24;

// The grey and binary views handed to one grid attempt. One stride serves both, so the two images
// must share the same row layout.
struct Pass {
  uint8_t* grey;
  uint8_t* binary;
  int32_t stride;
  Code2dSize size;
};

// The count test comes first, because slots[2] holds a cluster of this detection only when at
// least three were found.
bool strong_third(const QrStrategyBuffers& b) {
  return b.count >= 3 && b.slots[2].point_count >= kStrongHits;
}

// Refills b->slots and b->count, so a second call discards the first call's clusters. *inverted is
// cleared up front because the single-polarity detector has no such output; with polarity 0 it
// therefore stays 0.
int32_t detect(QrStrategyBuffers* b, const QrRunProfiles* p, Code2dSize size, int32_t polarity,
               int32_t* inverted, CodeRecgTraceWord* trace) {
  *inverted = 0;
  if (polarity == 0) return qr_find_clusters(&size, p, 0, b->slots, &b->count, b->scratch, trace);
  return qr_find_clusters_two_polarity(&size, p, b->slots, &b->count, inverted, b->scratch, trace);
}

const int32_t kFirstThree[3] = {0, 1, 2};

// One first-family attempt on three of the clusters; *mode -1 when no grid.
int32_t attempt(QrStrategyBuffers* b, const Pass& pass, const QrMainParams* params,
                const QrLocateRequest* request, const int32_t pick[3], int32_t* mode,
                CodeRecgTraceWord* trace) {
  // The builder works on copies of the hits, which leaves the slots unchanged for qr_best_triple
  // to search after a failed first attempt.
  qr_take_triple(b, &b->slots[pick[0]], &b->slots[pick[1]], &b->slots[pick[2]]);
  // Must come before the builder call: qr_sampling_mode below reads format_b and the fitted
  // corners, and values left from an earlier attempt could make a rejected triple look readable.
  qr_clear_grid(b);
  const QrLocateImage loc{pass.binary, pass.grey, pass.stride, pass.stride, params->mirror,
                          pass.size.width, pass.size.height};
  const QrLocateOutput out{b->corners, b->corners_fit, b->fit};
  const int32_t st = qr_locate_grid(&loc, request, b->finders, &b->rng, &b->grid, &out,
                                    b->scratch, b->scratch_bytes, trace);
  // On an error *mode keeps its previous value, so callers have to test the return code before
  // they look at the mode.
  if (st != 0) return st;
  *mode = qr_sampling_mode(b->grid.status, b->grid.version, b->grid.format_b, params->mirror,
                           qr_fit_y_sum(b, 4));
  return 0;
}

}  // namespace

int32_t qr_strategy_main(const QrPreparedImage* image, const QrMainParams* params,
                         QrDispatchFlags* flags, CodeRecgResult2D* result, QrWorkPlan* plan,
                         CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131200);
  // Several exits below return 0 without a decode, and a length of 0 is how the caller tells those
  // from a read symbol.
  result->length = 0;
  const Code2dSize size{image->width, image->height};
  QrStrategyBuffers b;
  qr_setup_strategy(size, plan, &b, trace);
  QrImagePair pair{image->grey, image->binary, image->stride, image->width, image->height};
  QrChoiceOutput choice{};
  const QrRunProfiles* profiles = &b.profiles;
  int32_t st = 0;
  if (params->discrete != 0) {
    choice.grey = plan->wide[6];
    choice.binary = plan->wide[4];
    // Copies the struct with its buffer pointers, so the chosen binarisation starts out with the
    // run storage bound by qr_setup_strategy rather than storage of its own.
    choice.profiles = b.profiles;
    const QrPreparedErosion prepared{{plan->wide[kQrWideDiscrete], plan->wide[5]}, image->width};
    const QrChoiceParams cp{params->rotation.centre, params->profile, params->polarity,
                            params->prepared};
    st = qr_choose_binarisation(&pair, &prepared, &cp, &choice, b.scratch, trace);
    if (st != 0) return st;
    // A non-zero status is not an error: the strategy ends with 0 and an empty result, as it does
    // below when the plain profiles report a status.
    if (choice.status != 0) return 0;
    profiles = &choice.profiles;
  } else {
    st = qr_run_profiles(&pair, 1, &b.profiles, b.profile_work, trace);
    if (st != 0) return st;
    if (b.profiles.status != 0) return 0;
  }
  code2d_trace(trace, 131201);
  int32_t inverted = 0;
  st = detect(&b, profiles, size, params->polarity, &inverted, trace);
  if (st != 0) return st;
  // Judged on the first detection, before the box filter can drop clusters. The flag is set here
  // but not cleared.
  if (b.count >= 2 && b.slots[1].point_count >= kStrongHits) flags->attempt = 1;
  // Filtering precedes the strong_third test, so clusters dropped by the box count as missing and
  // can trigger the sharpened pass.
  if (params->rotation.enlarged == 1) {
    const int32_t box[4] = {params->rotation.tight.x0, params->rotation.tight.y0,
                            params->rotation.tight.x1, params->rotation.tight.y1};
    qr_filter_candidates_in_box(box, b.slots, &b.count);
  }
  uint8_t* grey = params->discrete != 0 ? choice.grey : image->grey;
  const int32_t grey_stride = params->discrete != 0 ? choice.stride : image->stride;
  if (!strong_third(b)) {
    // Remembered now because the second detection overwrites b.count, and the exit test after it
    // depends on what the first one found.
    const bool had_three = b.count >= 3;
    // Sharpening needs a separate target, since it reads neighbouring rows of its source;
    // smoothing then writes back over the grey image. Later steps thus read filtered grey, while
    // the binary image is not rebuilt here.
    qr_sharpen_cross(grey, grey_stride, plan->image[2], size);
    qr_smooth_3x3(plan->image[2], grey_stride, grey, size);
    // The smoothed image is packed; the pass keeps its stride only when it is the width.
    st = qr_profile_rows_cols_extended(grey, size.width, size, &b.profiles);
    if (st != 0) return st;
    // Takes b.profiles directly, because the profiles pointer may refer to the struct copy inside
    // choice, which this pass did not refill.
    st = detect(&b, &b.profiles, size, params->polarity, &inverted, trace);
    if (st != 0) return st;
    // A weak third cluster is accepted only if the first pass had fewer than three. Going from 2
    // clusters to 3 with 15 hits in the third goes on; having 3 before and still 15 hits in the
    // third gives up.
    if (b.count < 3 || (b.slots[2].point_count < kStrongHits && had_three)) return 0;
  }
  code2d_trace(trace, 131202);
  // Flips the pixels in place, so grid building, decoding and rectification all see the same
  // polarity. The images are not flipped back before returning.
  if (params->polarity == 1 && inverted == 1) {
    qr_invert_in_place(image->grey, image->stride, size);
    qr_invert_in_place(image->binary, image->stride, size);
    if (params->discrete != 0) {
      qr_invert_in_place(choice.grey, choice.stride, size);
      qr_invert_in_place(choice.binary, choice.stride, size);
    }
  }
  // Tests for exactly 1, while the lines around it test for non-zero. Any other non-zero value
  // builds the grid on the prepared pair and still hands the chosen pair to the decoder as the
  // alternate.
  const Pass pass = params->discrete == 1
                        ? Pass{choice.grey, choice.binary, choice.stride, size}
                        : Pass{image->grey, image->binary, image->stride, size};
  const QrDecodeImage images =
      qr_decode_images(pass.binary, pass.grey, pass.stride, size,
                       params->discrete != 0 ? choice.binary : nullptr,
                       params->discrete != 0 ? choice.grey : nullptr, params->discrete);
  const Code2dPoint no_corners[4] = {};
  // This request carries no version and no outline; the rectified retry below passes 1 together
  // with both.
  const QrLocateRequest locate{0, 0, no_corners};
  int32_t mode = -1;
  // The first three clusters can hold a false finder in a large symbol's data;
  // when they read nothing, the best-shaped triple is tried if it is another.
  QrBestTriple best{};
  for (int32_t k = 0; k < 2; ++k) {
    const int32_t* pick = kFirstThree;
    if (k == 1) {
      // Indices come back in ascending order, so comparing with 0, 1, 2 is enough to recognise the
      // triple already tried.
      qr_best_triple(b.slots, b.count, &best, trace);
      if (best.found == 0 || (best.index[0] == 0 && best.index[1] == 1 && best.index[2] == 2))
        break;
      pick = best.index;
    }
    st = attempt(&b, pass, params, &locate, pick, &mode, trace);
    if (st != 0) return st;
    if (mode >= 0) {
      // Marks that a grid was placed, even if the decode that follows reads nothing.
      flags->found = 1;
      int32_t decoded = 0;
      st = qr_decode_with_grid(&b, &images, mode, params->version_limit, b.corners,
                               Code2dPoint{0, 0}, b.corners, result, &decoded, trace);
      if (st != 0 || decoded == 1) return st;
    }
  }
  code2d_trace(trace, 131203);

  // Rectified retries: the symbol resampled upright, the grid placed from its
  // known outline, then the fourth corner moved out by 3 and by 5 pixels.
  const bool two = params->discrete != 0;
  // Entry 0 is the prepared pair and entry 1 the chosen one. The struct is passed by pointer, and
  // after the call pixels, stride and dimensions are taken from it instead of from image.
  QrRectifyImages rect{};
  rect.binary[0] = image->binary;
  rect.grey[0] = image->grey;
  rect.binary[1] = two ? choice.binary : nullptr;
  rect.grey[1] = two ? choice.grey : nullptr;
  rect.stride = image->stride;
  rect.width = size.width;
  rect.height = size.height;
  rect.capacity = (int64_t)plan->bytes[kQrWideFirst];
  QrRectifyResult rr{};
  st = qr_rectify_symbol(&rect, two ? 1 : 0, b.scratch, &rr, b.slots, &b.count, trace);
  if (st != 0) return st;
  if (b.count == 0) return 0;
  const Code2dSize side{rect.width, rect.height};
  const Pass rpass = params->discrete == 0
                         ? Pass{rect.grey[0], rect.binary[0], rect.stride, side}
                         : Pass{rect.grey[1], rect.binary[1], rect.stride, side};
  // Supplies the version and the outline in the resampled picture, so the builder can place the
  // grid from them. kFirstThree now indexes the slots as the rectifier left them.
  const QrLocateRequest placed{1, rr.version, rr.resampled.p};
  st = attempt(&b, rpass, params, &placed, kFirstThree, &mode, trace);
  if (st != 0) return st;
  if (mode < 0) return 0;
  flags->found = 1;
  const QrDecodeImage rimages = qr_decode_images(
      rpass.binary, rpass.grey, rpass.stride, side, two ? rect.binary[1] : nullptr,
      two ? rect.grey[1] : nullptr, params->discrete);
  // A private copy, since the loop moves the fourth corner and b.corners should keep what the
  // builder wrote.
  Code2dPoint quad[4];
  memcpy(quad, b.corners, sizeof(quad));
  const int32_t push[3] = {-1, 8, 6};  // -1: as the grid builder wrote it
  for (int32_t k = 0; k < 3; ++k) {
    // With a side of 200 by 200 the second try puts the corner at (192, 192) and the third at
    // (194, 194). The other three corners stay as built.
    if (push[k] > 0) quad[3] = Code2dPoint{side.width - push[k], side.height - push[k]};
    int32_t decoded = 0;
    // The reported corners are rr.image.p rather than quad, because quad lies in the coordinates
    // of the resampled picture.
    st = qr_decode_with_grid(&b, &rimages, mode, params->version_limit, quad, b.fit[4],
                             rr.image.p, result, &decoded, trace);
    if (st != 0 || decoded == 1) return st;
  }
  // A decode that reads nothing still stores its count in length, so it is reset before reporting
  // no symbol.
  result->length = 0;
  return 0;
}
