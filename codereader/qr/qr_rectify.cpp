/*
 * Turns a skewed symbol into an upright square image, starting from three finder clusters. Module
 * size and version are estimated first and fix the output side. Corners are then located on a
 * cleaned binary plane, the fourth one from traced edges, and a cubic fit through the point pairs
 * drives the resampling of the grey planes, from which new binary planes are made. Planes, extents
 * and clusters are changed in place, and the work block must be sized by qr_rectify_mem_size for
 * the same extents.
 */
#include "codereader/qr/qr_rectify.h"

#include <algorithm>
#include <cstring>

#include "codereader/code2d/code2d_binarize.h"
#include "codereader/code2d/code2d_boxsum.h"
#include "codereader/code2d/code2d_carve.h"
#include "codereader/code2d/code2d_lsq.h"
#include "codereader/code2d/code2d_status.h"
#include "codereader/qr/qr_canonical.h"
#include "codereader/qr/qr_edge_trace.h"
#include "codereader/qr/qr_finder_geom.h"
#include "codereader/qr/qr_rectify_layout.h"

namespace {

// Must match the clamp in qr_rectify_layout: a larger image would overrun the packed copies, so
// qr_rectify_symbol turns it away.
constexpr int32_t kMaxSide = 750;
constexpr int32_t kPairs = 13;

using Work = QrRectifyWork;

Work layout(Code2dSize s, void* base, int64_t* total) {
  Work k;
  qr_rectify_layout(s, base, &k, total);
  return k;
}

// Binary clean-up of isolated pixels (3 x 3 minority, then majority) on a
// packed copy, written back.
void filter_binary(uint8_t* bin, int32_t stride, Code2dSize s, const Work& k) {
  for (int32_t y = 0; y < s.height; ++y)
    std::memcpy(k.packed[0] + (int64_t)y * s.width, bin + (int64_t)y * stride, (size_t)s.width);
  // The two buffers swap roles, so the final result is back in packed[0]. Row padding beyond the
  // width stays untouched.
  code2d_clear_minority(k.packed[0], k.packed[1], s.width, s.height);
  code2d_fill_majority(k.packed[1], k.packed[0], s.width, s.height);
  for (int32_t y = 0; y < s.height; ++y)
    std::memcpy(bin + (int64_t)y * stride, k.packed[0] + (int64_t)y * s.width, (size_t)s.width);
}

// Right and bottom edges traced (fine and coarse), trimmed where they cross,
// extended towards the first corner estimate; the fourth corner chosen.
bool fourth_corner(Code2dPoint ref[kQrReferencePoints], const int32_t extents[2], int32_t m,
                   const QrGeomImage& im, const Work& k, CodeRecgTraceWord* trace) {
  const Code2dSize size{im.width, im.height};
  const QrTraceContext ctx{extents, im.pixels, im.stride, &size, m};
  int32_t trim[4] = {0, 0, 0, 0}, ext[4];
  Code2dPoint* scratch = k.traces[4];
  qr_trace_symbol_edge(ref[5], ref[6], &ctx, 0, k.traces[0], scratch, &trim[0], trace);
  qr_trace_symbol_edge_wide(ref[5], ref[6], &ctx, 0, k.traces[1], scratch, &trim[1], trace);
  qr_trace_symbol_edge(ref[9], ref[8], &ctx, 1, k.traces[2], scratch, &trim[2], trace);
  qr_trace_symbol_edge_wide(ref[9], ref[8], &ctx, 1, k.traces[3], scratch, &trim[3], trace);
  // One point from either pass keeps an edge: counts 0 and 1 go on, 0 and 0 fail.
  if (trim[0] + trim[1] < 1 || trim[2] + trim[3] < 1) return false;
  const Code2dLsqWork<float> lsq{k.lsq_f[0], k.lsq_f[1], k.lsq_f[2], k.piv_f};
  const QrCurveSolver solver{k.curve_matrix, &lsq};
  for (int j = 0; j < 2; ++j) {
    // Fine is paired with fine and coarse with coarse: j = 1 cuts traces 1 and 3 against each
    // other. Trimming comes before the copies below because ext starts from the trimmed counts,
    // while trim keeps the length without the extension.
    qr_trim_crossing_traces(k.traces[j], &trim[j], k.traces[2 + j], &trim[2 + j], &solver, trace);
    ext[j] = trim[j];
    ext[2 + j] = trim[2 + j];
    qr_extend_trace(ref[5], ref[6], ref[13], size, k.traces[j], &ext[j]);
    qr_extend_trace(ref[9], ref[8], ref[13], size, k.traces[2 + j], &ext[2 + j]);
  }
  const QrCornerWork cw{{k.traces[0], k.traces[1]}, {k.traces[2], k.traces[3]}, scratch, solver};
  int32_t status = -1;
  if (qr_find_fourth_corner(ref, m, &im, ext, trim, &status, &cw, trace) != 0) return false;
  return status == 1;
}

}  // namespace

int32_t qr_rectify_mem_size(Code2dSize size, int64_t* bytes) {
  if (bytes == nullptr) return CR_ERR_NULL;
  if (size.width < 0 || size.height < 0) return CR_ERR_SIZE;
  layout(size, nullptr, bytes);
  return 0;
}

int32_t qr_rectify_check(const QrRectifyImages* img, int32_t two_images, const void* work,
                         const QrRectifyResult* result, const QrFinderCluster* clusters,
                         const int32_t* count, const CodeRecgTraceWord* trace) {
  if (img == nullptr || img->binary[0] == nullptr || img->grey[0] == nullptr ||
      work == nullptr || result == nullptr || clusters == nullptr || count == nullptr ||
      trace == nullptr)
    return CR_ERR_NULL;
  // Three clusters are read whatever *count says, so the array must hold at least three. The
  // count's range is tested later, in qr_rectify_symbol.
  for (int i = 0; i < 3; ++i)
    if (clusters[i].points == nullptr) return CR_ERR_NULL;
  if (two_images < 0 || two_images > 1) return CR_ERR_PARAM;
  if (two_images == 1 && (img->binary[1] == nullptr || img->grey[1] == nullptr)) return CR_ERR_NULL;
  if (img->stride < img->width) return CR_ERR_STRIDE;
  if (img->width < 0 || img->height < 0) return CR_ERR_SIZE;
  return 0;
}

int32_t qr_rectify_symbol(QrRectifyImages* img, int32_t two_images, void* work,
                          QrRectifyResult* result, QrFinderCluster* clusters, int32_t* count,
                          CodeRecgTraceWord* trace) {
  const int32_t rc = qr_rectify_check(img, two_images, work, result, clusters, count, trace);
  if (rc != 0) return rc;
  code2d_trace(trace, 135001);
  const Code2dSize s{img->width, img->height};
  if (s.width < 64 || s.width > kMaxSide || s.height < 64 || s.height > kMaxSide || *count < 3 ||
      *count > 29) {
    *count = 0;
    return 0;
  }
  int64_t total = 0;
  const Work k = layout(s, work, &total);
  const int pass = two_images == 1 ? 1 : 0;
  uint8_t* binary = img->binary[pass];
  // Success returns 0 as well, so only the count and the trace tell the caller of a failure.
  // Changes already made to the planes are not undone.
  auto fail = [&](uint32_t step) {
    code2d_trace(trace, step);
    *count = 0;
    return 0;
  };
  // The geometry reads the quarter-module size and three-module distance
  // from words 5 and 6 of the triple; the caller's clusters keep theirs.
  QrFinderCandidate triple[3] = {clusters[0], clusters[1], clusters[2]};
  if (qr_check_finder_triple(triple, 3, trace) != 1) return fail(135002);
  int32_t sizes[6], overall = 0, horizontal = 0, vertical = 0;
  qr_finder_module_sizes(triple, 3, sizes, &overall, &horizontal, &vertical);
  // Rounded here, but truncated for mean_reach below: an overall of 22 gives 6 here and 5 there.
  const int32_t m = (overall + 2) >> 2;
  for (auto& t : triple) {
    t.mean_reach = overall >> 2;
    t.seed = 3 * overall;
  }
  const int32_t version = qr_estimate_version(triple, sizes, overall, horizontal, vertical);
  if (version < 1 || version > 30) return fail(135003);
  const int32_t side = qr_canonical_side(version);
  // The resampled planes must fit their buffers; the regenerated hits are
  // capped at the slots' room (regions below 93 pixels hold fewer than 124).
  const int32_t hit_room = qr_cluster_hit_limit(s);
  // Tested before anything is written to the planes, so this failure leaves them as they were. The
  // result can be larger than the input: version 1 needs 123 x 123 = 15129 bytes, more than a 100
  // x 100 region fills.
  if ((int64_t)side * side > img->capacity) return fail(135004);

  // Only the geometry below uses the cleaned pixels; resample later overwrites this plane with a
  // fresh binarisation.
  filter_binary(binary, img->stride, s, k);
  Code2dPoint ref[kQrReferencePoints];
  int32_t extents[2] = {0, 0}, status = -1;
  const QrGeomImage im{binary, img->stride, s.width, s.height};
  const QrGeomWork gw{k.side_lists, trace};
  if (qr_locate_reference_points(triple, 3, ref, extents, &im, m, &status, &gw) != 0 ||
      status != 1)
    return fail(135005);
  if (!fourth_corner(ref, extents, m, im, k, trace)) return fail(135006);

  // Twelve finder corners and the bottom-right corner.
  Code2dPoint ideal[kQrReferencePoints];
  qr_ideal_reference_points(5, 9, side, ideal);
  Code2dPoint src[kPairs], dst[kPairs];
  // src is the upright square and dst the image, so the fitted map leads from an output pixel back
  // to its source place.
  for (int i = 0; i < 12; ++i) {
    src[i] = ideal[i];
    dst[i] = ref[i];
  }
  src[12] = ideal[13];
  dst[12] = ref[13];
  double coef[2 * kQrCubicTerms];
  int32_t ok = -1;
  const Code2dLsqWork<double> lsq{k.lsq_d[0], k.lsq_d[1], k.lsq_d[2], k.piv_d};
  if (qr_fit_cubic_map(src, dst, kPairs, coef, &ok, k.cubic, &lsq, trace) != 0 || ok != 1)
    return fail(135007);

  code2d_trace(trace, 135008);
  // The detour through canonical is needed because grey[which] is both source and target. Output
  // rows are packed at side bytes while input is read with img->stride, so the record's sizes must
  // stay old until the last call is done.
  auto resample = [&](int which) {
    qr_resample_cubic(img->grey[which], img->stride, s, coef, side, k.canonical);
    std::memcpy(img->grey[which], k.canonical, (size_t)side * side);
    qr_binarize(img->grey[which], side, img->binary[which], side, {side, side}, 3, k.colsum, 0);
  };
  // With two images the outline was found on pair 1 and the same coefficients then serve pair 0;
  // otherwise pass is 0 and this call does all.
  resample(pass);
  if (two_images == 1) resample(0);
  int32_t placed = 0;
  if (qr_ideal_finder_record(version, 20, 36, clusters, hit_room, &placed) != 0)
    return fail(135009);
  for (int i = 0; i < 3; ++i)
    for (int32_t h = 0; h < clusters[i].point_count; ++h)
      clusters[i].points[h].side = clusters[i].points[h].word2;
  result->version = version;
  // Version 1, with side 123, gets outline corners at 11 and 112. Both quads run top-left,
  // top-right, bottom-left, bottom-right.
  const int32_t near = 11, far = side - 11;
  result->resampled = {{{near, near}, {far, near}, {near, far}, {far, far}}};
  result->image = {{ref[1], ref[5], ref[9], ref[13]}};
  img->width = img->height = img->stride = side;
  code2d_trace(trace, 135010);
  return 0;
}
