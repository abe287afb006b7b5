// Full-resolution refinement of the orientation: a sparser gradient over a wider
// window, one more 64-point spectrum, and a merge of its angles into the result.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codereader/qr/qr_orient.h"

namespace {

// Measures the edge angles again around the centre and folds the outcome into an existing
// OrientResult. orient_refine_angles cuts the window, reduces it if large, and sends it through
// orient_sampled_gradient and orient_refine_spectrum, which ends in orient_evaluate_refine; the
// refined angles then adjust angle1. The steps hand data on through OrientWork, so their order
// matters and earlier contents of the planes they use are lost. Angles are compared with a period
// of 90 degrees.
int trunc_int(float v) { return (int)v; }

// For angles from 0 to 90, true when they are less than 7 degrees apart, also across the wrap: 2
// and 88 give 2 + 90 - 88 = 4.
bool near7(float x, float y) {
  return std::abs(trunc_int(x - y)) < 7 || x + 90 - y < 7 || y + 90 - x < 7;
}

// Averages two angles already found to agree, so t must be the limit of the test that matched
// them. If they are not directly within t, they meet across the wrap: 88 and 2 give (88 + 2 + 90)
// / 2 = 90, which becomes 0.
float mean_wrapped(float x, float r, int t) {
  float m = std::abs(trunc_int(r - x)) < t ? (x + r) / 2 : (x + r + 90) / 2;
  if (m >= 90) m -= 90;
  return m;
}

}  // namespace

// The pass peak picking; the refinement's record has the same 32-bit `found`.
void orient_pick_refine_peaks(const int32_t* h, int32_t* lm, OrientPassRecord* rec,
                              CodeRecgTraceWord* trace) {
  code2d_trace(trace, 22422);
  orient_pick_pass_peaks(h, 2, lm, rec, trace);
  code2d_trace(trace, 22461);
}

// The pass choice, its record taken as the merged peaks, refined bins and flags.
void orient_evaluate_refine(OrientWork* work, float* r1, float* r2, uint32_t* u1, uint32_t* u2,
                            CodeRecgTraceWord* trace) {
  code2d_trace(trace, 22416);
  // Clutter selects the accumulated sums for peak picking, otherwise the minimum profile is used;
  // the bins are refined on acc in both cases.
  const int32_t* h =
      orient_profile_is_cluttered(work->min_profile, work->acc, trace) ? work->acc
                                                                       : work->min_profile;
  OrientPassRecord rec;
  orient_pick_refine_peaks(h, work->scratch, &rec, trace);
  const OrientMergedPeaks merged{(uint8_t)(rec.found ? 1 : 0), (uint32_t)rec.main,
                                 (uint32_t)rec.second};
  orient_refine_peak_bins(work->acc, &merged, r1, r2, trace);
  // 255 lies outside the 96-entry ray arrays, so the u2 test below checks merged.found before it
  // indexes with r2.
  if (!merged.found) *r2 = kOrientNoAngle;
  *u1 = work->ray_upper[(int)*r1] > work->ray_plain[(int)*r1] ? 1u : 0u;
  *u2 = merged.found && work->ray_upper[(int)*r2] > work->ray_plain[(int)*r2] ? 1u : 0u;
  code2d_trace(trace, 22467);
}

void orient_refine_spectrum(const int32_t* plane, OrientWork* work, float* r1, float* r2,
                            uint32_t* u1, uint32_t* u2, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122406);
  // acc carries sums over from earlier passes, which would otherwise mix with the rays of this
  // spectrum.
  std::memset(work->acc, 0, sizeof(int32_t) * 96);
  orient_fft2d_64(plane, work, trace);
  orient_centre_spectrum(work->spectrum, 64, trace);
  orient_radial_profile(work->spectrum, 64, 60, work, trace);
  code2d_trace(trace, 122414);
  orient_evaluate_refine(work, r1, r2, u1, u2, trace);
  code2d_trace(trace, 22468);
}

// The first rule that applies moves a1 towards the refined angle it agrees with.
void orient_merge_refined_angle(OrientResult* result, float r1, float r2, uint32_t ru1,
                                CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122501);
  float& a1 = result->angle1;
  const float a2 = result->angle2;
  const bool e11 = orient_angles_agree(r1, a1, trace), e12 = orient_angles_agree(r1, a2, trace);
  const bool e21 = orient_angles_agree(r2, a1, trace), e22 = orient_angles_agree(r2, a2, trace);
  // Each rule needs one match and the absence of its counterpart, so if r1 fits only a1 and r2
  // only a2, nothing changes. With a1 = 20, a2 = 70, r1 = 22 and r2 = 50 this first rule gives a1
  // = 21.
  if (e11 && !e22) {
    a1 = mean_wrapped(a1, r1, 4);
  } else if (e21 && !e12) {
    a1 = mean_wrapped(a1, r2, 4);
  } else if (e12 && !e21) {
    // Here r1 matched the second angle, so angle1 switches to that edge and takes the upper flag
    // measured with r1.
    a1 = mean_wrapped(a2, r1, 4);
    result->upper1 = ru1;
  } else if (e22 && !e11) {
    a1 = mean_wrapped(a2, r2, 4);
    result->upper1 = ru1;
  }
  code2d_trace(trace, 122523);
}

void orient_sampled_gradient(const uint8_t* plane, int32_t stride, Code2dSize size,
                             int32_t scale, int32_t* out, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122381);
  // Clearing first leaves zeros to the right and below when a clipped window yields fewer than 64
  // samples, and an all-zero plane when it has no inner pixel.
  std::memset(out, 0, sizeof(int32_t) * 64 * 64);
  if (size.width < 3 || size.height < 3) return;
  // Takes every third pixel starting at 1, which stays on inner pixels: width 100 gives 33
  // samples, the last at 97. Width 201 would give 67 and is cut to 64.
  const int32_t ni = std::min((size.width - 3) / 3 + 1, 64);
  const int32_t nj = std::min((size.height - 3) / 3 + 1, 64);
  for (int32_t j = 0; j < nj; ++j)
    for (int32_t i = 0; i < ni; ++i) {
      const int32_t g = orient_sobel_at(plane, stride, 3 * i + 1, 3 * j + 1);
      // Above scale 2, gradients up to 10 become 0 and the rest are quartered, so 11 gives 2 and
      // 1200 is capped at 255.
      int32_t v;
      if (scale <= 2)
        v = std::min(g, 255);
      else
        v = g > 10 ? std::min(g >> 2, 255) : 0;
      out[j * 64 + i] = v;
    }
  code2d_trace(trace, 122394);
}

bool orient_angles_agree(float x, float y, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122492);
  // Truncation accepts differences just under 4 degrees, also across the wrap: 1 and 88 agree
  // because 1 + 90 - 88 = 3.
  const bool agree = std::abs(trunc_int(x - y)) < 4 || std::abs(trunc_int(x + 90 - y)) < 4 ||
                     std::abs(trunc_int(y + 90 - x)) < 4;
  code2d_trace(trace, agree ? 122493 : 122495);
  return agree;
}

void orient_refine_angles(const uint8_t* image, int32_t stride, Code2dSize image_size,
                          Code2dPoint centre, int32_t scale, int32_t crop_half,
                          OrientResult* result, OrientWork* work, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 122363);
  // The half size moves in steps, so a crop_half of 100 already takes 200. Reducing by h2 / 100
  // further down brings an unclipped window to about 200 pixels a side.
  const int32_t h2 = crop_half < 100 ? 100 : crop_half < 200 ? 200 : 300;
  const int32_t x0 = std::max(centre.x - h2, 0), x1 = std::min(centre.x + h2, image_size.width - 1);
  const int32_t y0 = std::max(centre.y - h2, 0), y1 = std::min(centre.y + h2, image_size.height - 1);
  Code2dSize size{x1 - x0 + 1, y1 - y0 + 1};
  // Clipping can leave nothing when the centre lies far outside the image; the result then stays
  // as it was.
  if (size.width < 1 || size.height < 1) return;
  const uint8_t* plane = image + (int64_t)y0 * stride + x0;
  int32_t plane_stride = stride;
  if (h2 > 100) {
    Code2dSize out;
    orient_downsample(plane, stride, size, h2 / 100, work->window, &out, trace);
    plane = work->window;
    // The reduced plane is read with its own width as stride, while at h2 = 100 the image is read
    // in place with the caller's stride.
    plane_stride = out.width;
    size = out;
  }
  orient_sampled_gradient(plane, plane_stride, size, scale, work->resampled, trace);
  float r1, r2;
  uint32_t ru1, ru2;
  orient_refine_spectrum(work->resampled, work, &r1, &r2, &ru1, &ru2, trace);
  code2d_trace(trace, 22470);
  code2d_trace(trace, 22471);
  code2d_trace(trace, 122472);
  float& a1 = result->angle1;
  const float a2 = result->angle2;
  // A lone refined angle that fits one of the earlier angles leaves a single-angle result,
  // averaged into angle1.
  if (r2 == kOrientNoAngle && near7(r1, a1)) {
    a1 = mean_wrapped(a1, r1, 7);
    result->angle2 = kOrientNoAngle;
  } else if (r2 == kOrientNoAngle && near7(r1, a2)) {
    // The second angle is about to become angle1, so its upper flag moves with it.
    result->upper1 = result->upper2;
    a1 = mean_wrapped(a2, r1, 7);
    result->angle2 = kOrientNoAngle;
  } else {
    orient_merge_refined_angle(result, r1, r2, ru1, trace);
  }
  code2d_trace(trace, 122524);
}
