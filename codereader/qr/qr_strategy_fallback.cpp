// Fallback strategy: binary run profiles, detector variant 1 and the best
// triple through the first grid family (in the unrotated frame for small
// modules), then a re-binarisation and the blob search, then the outline
// family.
#include <math.h>
#include <string.h>

#include "codereader/code2d/code2d_binarize.h"
#include "codereader/qr/qr_blob.h"
#include "codereader/qr/qr_grid_family3.h"
#include "codereader/qr/qr_grid_triple.h"
#include "codereader/qr/qr_line_profile.h"
#include "codereader/qr/qr_run_profile.h"
#include "codereader/qr/qr_strategy.h"
#include "codereader/qr/qr_strategy_setup.h"
#include "codereader/qr/qr_strategy_steps.h"
#include "codereader/qr/qr_triple.h"

namespace {

constexpr int32_t kStrongHits = 24;
// Below this module size the triples are decoded on the unrotated region instead of the resampled,
// rotated one.
constexpr int32_t kSmallModule = 4;

// Derived images made at most once per call.
constexpr uint16_t kRotGreyInv = 0x1000;
constexpr uint16_t kRotBinInv = 0x0100;
constexpr uint16_t kUnrotBinary = 0x0001;
constexpr uint16_t kUnrotInverted = 0x0010;
constexpr uint16_t kUnrotCopied = 0x0002;

// The derived planes live in buffers of the plan, and a bit in made says that its buffer is
// filled. When the source of a derived plane changes, its bit has to be cleared, or the old
// content is handed out again.
struct Images {
  const QrPreparedImage* rotated;
  const Code2dImage* unrotated;
  QrWorkPlan* plan;
  uint16_t made;
};

// Borrowed pointers into the prepared image or the plan; a Pass owns nothing and goes stale when
// those buffers are rewritten.
struct Pass {
  const uint8_t* grey;
  const uint8_t* binary;
  int32_t stride;
  Code2dSize size;
};

}  // namespace

// Where the outline family starts: a point inside the symbol (rotated frame),
// a start radius and the finder points already known.
struct QrOutlineStart {
  Code2dPoint point;
  int32_t radius;
  const Code2dPoint* points;
  int32_t count;
};

namespace {

// The copy is packed, so its stride is the width; the unrotated planes derived from it follow the
// same layout.
void copy_unrotated(Images* im) {
  if ((im->made & kUnrotCopied) != 0) return;
  const Code2dImage& u = *im->unrotated;
  qr_copy_image(u.pixels, u.stride, im->plan->wide[4], u.width, Code2dSize{u.width, u.height});
  im->made |= kUnrotCopied;
}

}  // namespace

// Grey and binary images of one frame and polarity, each derived once.
static Pass qr_select_fallback_images(Images* im, int32_t polarity, int32_t rotated_frame) {
  QrWorkPlan* plan = im->plan;
  if (rotated_frame == 1) {
    const QrPreparedImage& r = *im->rotated;
    const Code2dSize size{r.width, r.height};
    if (polarity == 0) return Pass{r.grey, r.binary, r.stride, size};
    // Grey and binary have separate bits because the later re-binarisation changes only the binary
    // plane, and the inverted grey can then be kept.
    if ((im->made & kRotGreyInv) == 0) {
      qr_invert_copy(r.grey, r.stride, size, plan->image[3]);
      im->made |= kRotGreyInv;
    }
    if ((im->made & kRotBinInv) == 0) {
      qr_invert_copy(r.binary, r.stride, size, plan->image[4]);
      im->made |= kRotBinInv;
    }
    return Pass{plan->image[3], plan->image[4], r.stride, size};
  }
  const Code2dSize size{im->unrotated->width, im->unrotated->height};
  copy_unrotated(im);
  if (polarity == 0) {
    if ((im->made & kUnrotBinary) == 0) {
      qr_binarize(plan->wide[4], size.width, plan->wide[5], size.width, size, 0, plan->line16, 1);
      im->made |= kUnrotBinary;
    }
    return Pass{plan->wide[4], plan->wide[5], size.width, size};
  }
  if ((im->made & kUnrotInverted) == 0) {
    // Here the inverted grey is binarised afresh, whereas the rotated frame simply inverts its
    // finished binary image.
    qr_invert_copy(plan->wide[4], size.width, size, plan->wide[6]);
    qr_binarize(plan->wide[6], size.width, plan->plane, size.width, size, 0, plan->line16, 1);
    im->made |= kUnrotInverted;
  }
  return Pass{plan->wide[6], plan->plane, size.width, size};
}

namespace {

// Tries triples 3k, 3k + 1, 3k + 2 of `list` in turn; *decoded on success.
int32_t try_triples(QrStrategyBuffers* b, const QrFinderCluster* list, int32_t count,
                    const Pass& pass, const QrFallbackParams* params, QrDispatchFlags* flags,
                    CodeRecgResult2D* result, int32_t* decoded, CodeRecgTraceWord* trace) {
  *decoded = 0;
  const Code2dPoint no_corners[4] = {};
  const QrLocateRequest request{0, 0, no_corners};
  const QrDecodeImage images = qr_decode_images(pass.binary, pass.grey, pass.stride, pass.size,
                                                nullptr, nullptr, params->discrete);
  // Only whole triples are tried: with 7 clusters k takes 0 and 3, and the seventh is left out.
  for (int32_t k = 0; k + 2 < count; k += 3) {
    // A cluster without hits forms no symbol.
    if (list[k].point_count < 1 || list[k + 1].point_count < 1 || list[k + 2].point_count < 1)
      continue;
    qr_take_triple(b, &list[k], &list[k + 1], &list[k + 2]);
    // Each try starts from an empty grid, so that status, version and format of the previous
    // triple cannot reach the mode choice below.
    qr_clear_grid(b);
    const QrLocateImage loc{pass.binary, pass.grey, pass.stride, pass.stride, params->mirror,
                            pass.size.width, pass.size.height};
    const QrLocateOutput out{b->corners, b->corners_fit, b->fit};
    int32_t st = qr_locate_grid(&loc, &request, b->finders, &b->rng, &b->grid, &out, b->scratch,
                                b->scratch_bytes, trace);
    // An error ends the whole list, while a grid without a sampling mode, or one that does not
    // decode, only moves on to the next triple.
    if (st != 0) return st;
    const int32_t mode = qr_sampling_mode(b->grid.status, b->grid.version, b->grid.format_b,
                                          params->mirror, qr_fit_y_sum(b, 4));
    if (mode < 0) continue;
    // Set as soon as a grid has a mode, so found can be 1 although nothing was decoded.
    flags->found = 1;
    st = qr_decode_with_grid(b, &images, mode, params->version_limit, b->corners,
                             Code2dPoint{0, 0}, b->corners, result, decoded, trace);
    if (st != 0 || *decoded == 1) return st;
  }
  return 0;
}

// Floor of log2(m) plus 3, or plus 2 from m = 8 on, which keeps the result at 5 across that
// border: m = 7 gives 2.8 + 3 and m = 8 gives 3 + 2. m must be at least 1, since log2(0) has no
// finite value; the caller puts 6 in place of smaller estimates.
int32_t window_exponent(int32_t m) {
  const double l = log2((double)m);
  return (int32_t)floor(m < 8 ? l + 3.0 : l + 2.0);
}

}  // namespace

// Third grid family from a start point inside the symbol, with up to three
// known finder points; decodes on its corners.
int32_t qr_run_outline_family(const Pass& pass, const QrOutlineStart& start,
                              const QrFallbackParams* params, QrDispatchFlags* flags,
                              int32_t* rotated_frame, CodeRecgResult2D* result, QrWorkPlan* plan,
                              CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131400);
  result->length = 0;
  QrStrategyBuffers b;
  qr_setup_strategy(pass.size, plan, &b, trace);
  const QrLocateImageB loc{pass.grey, pass.stride, pass.size.width, pass.size.height,
                           params->mirror};
  // No more than three known points are passed on, whatever count the caller gives.
  const QrSeedRequest req{start.radius, start.point.x, start.point.y,
                          start.count < 3 ? start.count : 3, start.points};
  Code2dPoint inset[8] = {};
  Code2dPoint traced[4] = {};
  const QrLocateOutputC out{inset, plan->image[2], traced};
  qr_clear_grid(&b);
  qr_isaac_init(&b.rng, b.rng.results, b.rng.memory);
  int32_t st = qr_locate_grid_c(&loc, &req, &b.grid, &out, b.scratch, b.scratch_bytes, trace);
  if (st != 0) return st;
  int64_t y_sum = 0;
  // The sum is taken over the undivided traced corners, before the shift to whole pixels below,
  // and in 64 bits so that adding four values cannot overflow.
  for (const Code2dPoint& p : traced) y_sum += p.y;
  const int32_t mode = qr_sampling_mode(b.grid.status, b.grid.version, b.grid.format_b,
                                        params->mirror, y_sum);
  if (mode < 0) return 0;
  flags->found = 1;
  Code2dPoint quad[4];
  // The decoder gets the corners divided by four, rounded down: 403 becomes 100.
  for (int k = 0; k < 4; ++k) quad[k] = Code2dPoint{traced[k].x >> 2, traced[k].y >> 2};
  // The binary plane for decoding is plan->image[2], which was handed to qr_locate_grid_c as an
  // output, and not pass.binary.
  const QrDecodeImage images = qr_decode_images(plan->image[2], pass.grey, pass.stride, pass.size,
                                                nullptr, nullptr, params->discrete);
  int32_t decoded = 0;
  st = qr_decode_with_grid(&b, &images, mode, params->version_limit, quad, Code2dPoint{0, 0}, quad,
                           result, &decoded, trace);
  if (st == 0 && decoded == 1) *rotated_frame = 1;
  return st;
}

// Runs up to three stages, each more costly in preparation than a plain retry: the best triple,
// the blob clusters on a new binary image, and the outline family. An error or a decoded symbol
// ends the call at once. When all stages find nothing the return value is still 0, so success has
// to be read from the result.
int32_t qr_strategy_fallback(const QrPreparedImage* image, const QrFallbackParams* params,
                             const Code2dImage* unrotated, QrDispatchFlags* flags,
                             CodeRecgResult2D* result, QrWorkPlan* plan, int32_t* rotated_frame,
                             CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131300);
  result->length = 0;
  const Code2dSize size{image->width, image->height};
  QrStrategyBuffers b;
  QrFinderCluster triple[3];
  int32_t triples = 0, module = 0, vote = 0, usable = 0;
  int32_t st =
      qr_open_strategy(image, plan, &b, triple, &triples, &module, &vote, &usable, trace);
  if (st != 0 || usable == 0) return st;
  QrImagePair pair{image->grey, image->binary, image->stride, image->width, image->height};
  if (triples >= 3 && triple[1].point_count >= kStrongHits) flags->attempt = 1;
  Images im{image, unrotated, plan, 0};
  // Rotated frame, box origin and unrotated size are what is needed to carry clusters from the
  // cropped, rotated image back into the region.
  const Code2dSize frame{params->rotated_width, params->rotated_height};
  const Code2dPoint origin{params->rotation.box.x0, params->rotation.box.y0};
  const Code2dSize unrot{unrotated->width, unrotated->height};
  int32_t decoded = 0;
  if (triples >= 3) {
    Pass pass;
    if (module < kSmallModule) {
      // Clusters and images have to change frame together: the triple is turned in place, the
      // unrotated planes are selected, and *rotated_frame = 0 tells the caller which frame the
      // corners are in.
      qr_rotate_clusters(params->angle, frame, unrot, origin, triple, 3);
      pass = qr_select_fallback_images(&im, vote, 0);
      *rotated_frame = 0;
    } else {
      pass = qr_select_fallback_images(&im, vote, 1);
      *rotated_frame = 1;
    }
    st = try_triples(&b, triple, 3, pass, params, flags, result, &decoded, trace);
    if (st != 0 || decoded == 1) return st;
  }
  code2d_trace(trace, 131301);

  int32_t m = qr_module_from_clusters(triple, b.slots, b.count, module);
  int32_t reference = 4 * m;
  // Without a usable estimate the search goes on only if the outline stage is enabled, with an
  // assumed module of 6. Its reference of 24 keeps the same factor of 4 as the normal case, where
  // m = 5 gives 20.
  if (m < 1) {
    m = 6;
    reference = 24;
    if (params->outline_search == 0) {
      result->length = 0;
      return 0;
    }
  }
  const int32_t w = window_exponent(m);
  const int32_t logs[2] = {w, w};
  // Overwrites image->binary in place, so pair sees the new plane as well, and the caller's binary
  // image stays changed after the return.
  qr_binarize_fixed_offset(image->grey, image->stride, image->binary, image->stride, size,
                           plan->line16, 1, logs);
  // The earlier profiles describe the old binary image, so they are rebuilt before the blob search
  // reads them.
  st = qr_profile_rows_cols_scaled(image->binary, image->stride, size, m, &b.profiles,
                                   reinterpret_cast<int32_t*>(b.profile_work + 8));
  if (st != 0) return st;
  // The new binary image needs its own inverted copy.
  im.made = (uint16_t)(im.made & ~kRotBinInv);
  QrBlobParams bp{};
  bp.binary = image->binary;
  bp.grey = image->grey;
  bp.stride = image->stride;
  bp.width = image->width;
  bp.height = image->height;
  bp.profiles = qr_run_tables_of(&b.profiles, 0);
  bp.module = m;
  bp.reference = reference;
  bp.extra = params->extra_pass;
  bp.centre = params->rotation.region_centre;
  QrBlobResult blob{};
  // Drops the clusters of the first detection; the slots are filled again by the blob search.
  b.count = 0;
  st = qr_find_blob_clusters(&pair, &bp, params->mirror, b.scratch, b.slots, &b.count, &blob,
                             trace);
  if (st != 0) return st;
  if (b.count >= 2 && b.slots[1].point_count >= kStrongHits) flags->attempt = 1;
  code2d_trace(trace, 131302);
  if (b.count >= 3 && blob.word > 0) {
    Pass pass;
    if (m < kSmallModule) {
      // All clusters are turned, not just three, because try_triples may go on to later groups of
      // the list.
      qr_rotate_clusters(params->angle, frame, unrot, origin, b.slots, b.count);
      pass = qr_select_fallback_images(&im, blob.polarity, 0);
      *rotated_frame = 0;
    } else {
      pass = qr_select_fallback_images(&im, blob.polarity, 1);
      *rotated_frame = 1;
    }
    st = try_triples(&b, b.slots, b.count, pass, params, flags, result, &decoded, trace);
    if (st != 0 || decoded == 1) return st;
  }
  // The blob stage also runs with the outline search switched off, provided a module estimate
  // existed; only the last stage is skipped here.
  if (params->outline_search == 0) {
    result->length = 0;
    return 0;
  }
  // Uses the rotated frame whatever the module size, because the start point below is the region
  // centre inside the rotated box.
  const Pass pass = qr_select_fallback_images(&im, blob.polarity, 1);
  *rotated_frame = 1;
  // The known points come from blob.centre and not from b.slots, which the small-module branch may
  // have turned into the other frame.
  const QrOutlineStart start{params->rotation.region_centre, 0, blob.centre,
                             b.count < 3 ? b.count : 3};
  return qr_run_outline_family(pass, start, params, flags, rotated_frame, result, plan, trace);
}
