/*
 * Turns three finder centres into the sampling grid of one QR symbol. qr_locate_grid checks the
 * arguments, lets qr_locate_begin set up the work memory and then runs qr_locate_triple, which
 * serves either builder according to the job's `second` flag. The triple is ordered as UL, UR, DL,
 * measured in a rough affine frame and fitted with a homography, through which version and format
 * information are read before the grid is built. The finder records and the homography are shared
 * by these stages and partly overwritten on the way, so their order matters.
 */
#include "codereader/qr/qr_grid_triple.h"

#include <string.h>

#include "codereader/code2d/code2d_intmath.h"
#include "codereader/code2d/code2d_status.h"
#include "codereader/qr/qr_format.h"
#include "codereader/qr/qr_grid_edges.h"
#include "codereader/qr/qr_grid_family2.h"
#include "codereader/qr/qr_grid_map.h"
#include "codereader/qr/qr_grid_triple_core.h"
#include "codereader/qr/qr_grid_version.h"
#include "codereader/qr/qr_sampling_grid.h"

namespace {

inline int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

// The longest side of the triangle joins UR and DL, so the centre opposite it becomes UL. `order`
// is left unwritten when the centres are collinear.
int32_t qr_order_finders(const QrFinderCenter finders[3], int32_t order[3]) {
  const Code2dPoint c[3] = {{finders[0].x, finders[0].y},
                            {finders[1].x, finders[1].y},
                            {finders[2].x, finders[2].y}};
  const int64_t cross = code2d_cross(c[0], c[1], c[2]);
  if (cross == 0) return -1;
  const int32_t A = cross < 0 ? 2 : 1, B = cross < 0 ? 1 : 2;
  // The rows are rotations of one cycle, so UR and DL keep the turning sense fixed by the sign of
  // the cross product whichever row wins.
  const int32_t cand[3][3] = {{0, A, B}, {A, B, 0}, {B, 0, A}};
  int32_t best = 0;
  int64_t longest = -1;
  for (int32_t k = 0; k < 3; ++k) {
    const int64_t d = code2d_dist2(c[cand[k][1]], c[cand[k][2]]);
    // On a tie the earlier row stays: squared sides of 20000, 10000 and 10000 pick row 0, giving
    // the order 0, A, B.
    if (d > longest) {
      longest = d;
      best = k;
    }
  }
  for (int32_t k = 0; k < 3; ++k) order[k] = cand[best][k];
  return 0;
}

// The caller must have carved `lw` through qr_locate_begin and supplied map_ptr, which is filled
// here. job->corners is read only when corner_mode is 1. The finder records point into `finders`,
// so that array must outlive the call.
int32_t qr_locate_triple(const QrTripleJob* job, QrFinderCenter finders[3], QrRandomState* rng,
                         QrSamplingGrid* grid, QrLocateWork* lw, Code2dPoint p[5],
                         Code2dPoint* aux) {
  const bool second = job->second;
  const int32_t w = job->plane.width, h = job->plane.height;
  int32_t order[3];
  if (qr_order_finders(finders, order) != 0) return -1;
  QrFinder f[3];  // UL, UR, DL
  memset(f, 0, sizeof(f));
  for (int k = 0; k < 3; ++k) f[k].center = &finders[order[k]];
  QrFinder* ul = &f[0];
  QrFinder* ur = &f[1];
  QrFinder* dl = &f[2];
  QrFinder* const fs[3] = {ul, ur, dl};

  const int32_t m = (w > h ? w : h) - 1;
  // Larger images get fewer fraction bits: a longer side of 750 gives m = 749, which needs 10
  // bits, so res is 18; a side of 64 gives 63, 6 bits and res 22.
  const int32_t res = 28 - static_cast<int32_t>(code2d_bit_length(static_cast<uint32_t>(m)));
  QrAffine frame;
  qr_project_finders(&frame, {ul->center->x, ul->center->y}, {ur->center->x, ur->center->y},
                     {dl->center->x, dl->center->y}, res);
  // Stores the centre's frame coordinates in o before the edge points are classified; the same
  // field is later overwritten with module-space coordinates.
  auto classify = [&](QrFinder* x) {
    Code2dPoint o;
    code2d_affine_point(&o, &frame, x->center->x, x->center->y);
    x->o[0] = o.x;
    x->o[1] = o.y;
    if (second) qr_reset_candidates_b(x, &frame, nullptr);
    else qr_classify_edge_points(x, &frame, nullptr);
  };
  auto estimate = [&](QrFinder* x, int32_t su, int32_t sv) {
    int32_t st = 0;
    if (second) qr_candidate_distances_b(x, su, sv, &st, nullptr);
    else qr_estimate_module_version(x, su, sv, &st, nullptr);
    return st;
  };
  // In the affine frame a tilted symbol's far finders look smaller: their estimates are
  // rough and are held to agreement only once the mapping is fitted.
  auto estimate_affine = [&](QrFinder* x, int32_t su, int32_t sv) {
    int32_t st = 0;
    if (second) qr_candidate_distances_affine_b(x, su, sv, &st, nullptr);
    else qr_estimate_module_version_affine(x, su, sv, &st, nullptr);
    return st;
  };
  auto reclassify = [&](QrFinder* x) {
    if (second) qr_sort_candidates_b(x, job->map_ptr, nullptr);
    else qr_reclassify_edge_points(x, job->map_ptr, nullptr);
  };
  // The frame's unit with res fraction bits, used as the expected finder distance along both axes
  // while no homography exists.
  const int32_t one = 1 << res;
  classify(ur);
  if (estimate_affine(ur, one, one) < 0) return -1;
  classify(dl);
  if (estimate_affine(dl, one, one) < 0) return -1;
  classify(ul);
  if (estimate_affine(ul, one, one) < 0) return -1;

  QrHomography* map = job->map_ptr;
  const QrPlane plane = job->plane;
  if (job->corner_mode == 1) {
    // Given corners arrive in whole pixels and are scaled to quarter pixels; they replace the edge
    // fit, so no random sampling takes place on this path.
    for (int i = 0; i < 4; ++i) p[i] = {job->corners[i].x * 4, job->corners[i].y * 4};
    p[4] = {0, 0};
    qr_mapping_from_quad(map, p, 14, nullptr);
    if (aux != nullptr) *aux = p[3];
  } else {
    int32_t st = 0;
    if (second) qr_refine_grid_b(map, fs, p, &frame, rng, &plane, lw, &st, nullptr);
    else qr_refine_grid(map, fs, p, &frame, rng, job->image, lw, aux, &st, nullptr);
    if (st < 0) return -1;
  }
  // All three origins must be in module space before any estimate below, because each estimate
  // takes its span from the difference between two finders' origins.
  for (QrFinder* x : fs) {
    Code2dPoint o;
    int32_t st = 0;
    qr_map_point(&o, map, x->center->x, x->center->y, &st, nullptr);
    if (st < 0) return -1;
    x->o[0] = o.x;
    x->o[1] = o.y;
  }
  reclassify(ur);
  if (estimate(ur, ur->o[0] - ul->o[0], ur->o[0] - ul->o[0]) < 0) return -1;
  reclassify(dl);
  if (estimate(dl, dl->o[1] - ul->o[1], dl->o[1] - ul->o[1]) < 0) return -1;

  int32_t version = job->version;
  if (job->corner_mode != 1) {
    const int32_t e1 = ur->eversion[1], e2 = dl->eversion[0];
    // Neighbouring estimates are tolerated, and e1 alone chooses the method: e1 = 8 with e2 = 6 is
    // rejected, 7 with 6 reads the version information, and 6 with 7 goes to the vote.
    if (iabs(e1 - e2) > 1 || e1 >= 7) {
      if (iabs(e1 - e2) > 1) return -1;
      const QrVersionImage vi0{plane.pixels, w, h, plane.stride, 0};
      const QrVersionImage vi1{plane.pixels, w, h, plane.stride, 1};
      int32_t r1 = -1, r2 = -1;
      // The first builder reads only beside a finder whose estimate reaches 6.
      if (second || e1 >= 6) {
        r1 = second ? qr_match_timing_b(ur, map, &vi0) : qr_read_version_info(ur, map, &vi0);
        // A decoded version more than one away from the finder's own estimate counts as unread, so
        // the other copy may still decide.
        if (r1 >= 0 && iabs(r1 - e1) > 1) r1 = -1;
      }
      if (second || e2 >= 6) {
        r2 = second ? qr_match_timing_b(dl, map, &vi1) : qr_read_version_info(dl, map, &vi1);
        if (r2 >= 0 && iabs(r2 - e2) > 1) r2 = -1;
      }
      if (r1 < 0 && r2 < 0) return -1;
      // One readable copy is enough, but two readable copies that disagree reject the triple.
      if (r1 >= 0 && r2 >= 0 && r1 != r2) return -1;
      version = r1 >= 0 ? r1 : r2;
    } else {
      // The vote borrows blocks 10, 6 and 7 of the work memory as scratch, so nothing kept in them
      // survives this call.
      int32_t* hist = reinterpret_cast<int32_t*>(lw->buffer[10]);
      uint8_t* samples = lw->buffer[6];
      int32_t* idx = reinterpret_cast<int32_t*>(lw->buffer[7]);
      if (second)
        qr_random_sample_fit_b(fs, &frame, rng, &plane, hist, samples, idx, lw->points, &version,
                               nullptr);
      else
        qr_vote_small_version(fs, &frame, rng, &plane, hist, samples, idx, lw->points, &version,
                              nullptr);
      if (version < 1) return -1;
    }
  }
  reclassify(ul);
  if (estimate(ul, ur->o[0] - dl->o[0], dl->o[1] - ul->o[1]) < 0) return -1;
  // UL shares one axis with each of the other finders, so its estimates may differ from theirs by
  // at most one version.
  if (iabs(ul->eversion[1] - ur->eversion[1]) >= 2 || iabs(ul->eversion[0] - dl->eversion[0]) >= 2)
    return -1;

  const QrFormatImage fi{plane.pixels, w, h, plane.stride};
  int32_t fa = -1, fb = -1;
  // fb repeats fa unless mirror is 2, when the transposed reading replaces it; either one being
  // readable keeps the triple alive.
  auto read_formats = [&]() {
    qr_read_format_info(ul, ur, dl, map, &fi, &fa, nullptr);
    fb = fa;
    if (job->mirror == 2) qr_read_format_info_transposed(ul, ur, dl, map, &fi, &fb, nullptr);
  };
  read_formats();
  if (fa < 0 && fb < 0) {
    if (job->corner_mode != 1) return -1;
    // Given corners: unify the module sizes of the estimates that match the version.
    int64_t sum = 0;
    int32_t count = 0;
    for (QrFinder* x : fs)
      for (int ax = 0; ax < 2; ++ax)
        if (x->eversion[ax] == version) {
          sum += x->size[ax];
          ++count;
        }
    if (count > 0) {
      // Rounds the mean half up in integers: sizes 10 and 11 give (2 + 2 * 21) / 4 = 11. With
      // count 0 this step is skipped and the triple is rejected below.
      const int32_t mean = static_cast<int32_t>((count + 2 * sum) / (2 * count));
      for (QrFinder* x : fs)
        for (int ax = 0; ax < 2; ++ax) {
          x->eversion[ax] = version;
          x->size[ax] = mean;
        }
      qr_read_format_info(ul, ur, dl, map, &fi, &fa, nullptr);
      fb = fa;
    }
    if (fa < 0 && fb < 0) return -1;
  }

  QrGridBuildInput in{};
  in.plane = {plane.pixels, w, h, plane.stride};
  in.version = version;
  in.ul = {ul->center->x, ul->center->y};
  in.ur = {ur->center->x, ur->center->y};
  in.dl = {dl->center->x, dl->center->y};
  for (int i = 0; i < 4; ++i) in.corner[i] = p[i];
  QrGridBuildWork bw;
  qr_locate_align_work(lw, {w, h}, &bw.align);
  if (second) qr_build_mapping_b(&in, grid, &bw, nullptr);
  else qr_build_mapping(&in, grid, &bw, nullptr);
  grid->version = version;
  grid->format_a = fa;
  grid->format_b = fb;
  // The grid is complete even for -2, which says that only the transposed reading succeeded.
  return fa < 0 ? -2 : 0;
}

int32_t qr_locate_begin(int32_t width, int32_t height, QrSamplingGrid* grid, uint8_t* work,
                        int64_t work_size, QrLocateWork* lw) {
  if (width < 64 || height < 64 || width > 750 || height > 750) {
    grid->status = -1;
    return 0;
  }
  int64_t bytes = 0;
  // This call fills `lw` before the size is compared, so `lw` may be used only when the result is
  // 1.
  const int32_t mem = qr_get_mem_size_b({width, height}, &bytes, lw, work);
  if (mem != 0) return mem;
  return bytes > work_size ? CR_ERR_PARAM : 1;
}

int32_t qr_locate_grid(const QrLocateImage* image, const QrLocateRequest* request,
                       QrFinderCenter finders[3], QrRandomState* rng, QrSamplingGrid* grid,
                       const QrLocateOutput* out, uint8_t* work, int64_t work_size,
                       CodeRecgTraceWord* trace) {
  const int32_t check =
      qr_check_locate_args(image, request, finders, rng, grid, out, work, trace);
  if (check != 0) return check;
  const int32_t w = image->width, h = image->height;
  QrLocateWork lw;
  const int32_t begin = qr_locate_begin(w, h, grid, work, work_size, &lw);
  if (begin != 1) return begin;
  QrHomography map{};
  QrTripleJob job{};
  job.image = image;
  job.plane = {image->plane, image->stride, w, h};
  job.map_ptr = &map;
  job.corner_mode = request->corner_mode;
  job.version = request->version;
  job.corners = request->corners;
  job.mirror = image->mode;
  job.second = false;
  Code2dPoint p[5] = {};
  Code2dPoint aux{};
  const int32_t r = qr_locate_triple(&job, finders, rng, grid, &lw, p, &aux);
  // On -1 the output corners are left untouched, whereas -2 still delivers them and only marks the
  // grid as failed.
  if (r == -1) {
    grid->status = -1;
    return 0;
  }
  for (int i = 0; i < 4; ++i) {
    // Quarter pixels to whole pixels, rounding down: 7 becomes 1 and -1 becomes -1. The fourth
    // fitted corner is replaced by `aux` after the loop.
    out->corners[i] = {p[i].x >> 2, p[i].y >> 2};
    out->corners_fit[i] = out->corners[i];
    out->fit[i] = p[i];
  }
  out->corners_fit[3] = {aux.x >> 2, aux.y >> 2};
  out->fit[4] = p[4];
  if (r == -2) grid->status = -1;
  return 0;
}
