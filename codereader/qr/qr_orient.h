#pragma once
// Edge directions of a QR candidate from the spectrum of its gradient image:
// window conditioning, Sobel gradient, fixed-point 2-D transforms, ray
// projections at 1-degree steps and peak picking. Angles are degrees; 255
// means no angle. Nothing here allocates: all planes belong to the caller.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

constexpr float kOrientNoAngle = 255.0f;

struct OrientResult {
  float angle1;
  float angle2;
  uint32_t upper1;
  uint32_t upper2;
};

struct OrientPassRecord {
  uint32_t found;
  float main;
  float second;
};

struct OrientMergedPeaks {
  uint8_t found;
  uint32_t main;
  uint32_t second;
};

// The caller's planes and lists (sizes in entries).
struct OrientWork {
  uint8_t* window;        // 301 x 301
  uint8_t* half;          // 301 x 301
  uint32_t* histogram;    // 256
  int32_t* gradient;      // 301 x 301
  int32_t* square;        // 301 x 301
  int32_t* resampled;     // 128 x 128
  int32_t* spectrum;      // 128 x 128
  int32_t* line_re;       // 128
  int32_t* line_im;       // 128
  int32_t* trans_re;      // 128 x 128
  int32_t* trans_im;      // 128 x 128
  int32_t* min_profile;   // 96
  int32_t* sum_profile;   // 96
  int32_t* ray_upper;     // 96, rays at angle + 90
  int32_t* ray_plain;     // 96, rays at angle
  int32_t* acc;           // 96, accumulated sum profile (90 used)
  int32_t* offsets_a;     // 240
  int32_t* offsets_b;     // 240
  int32_t* scratch;       // 180, local maxima
  int32_t* dir;           // 180, accumulated direction profile
};

// Ray angle table: 96 pairs (floor(cos d * 65536), floor(sin d * 65536)),
// d = -3 .. 92.
const int32_t* orient_ray_angles();

// |gx| + |gy| of the 3 x 3 Sobel at (x, y); (x, y) must be an inner pixel.
int32_t orient_sobel_at(const uint8_t* p, int32_t stride, int32_t x, int32_t y);

void orient_crop_window(Code2dSize image, Code2dPoint* centre, int32_t half, Code2dPoint* origin,
                        Code2dSize* size, Code2dPoint* reach);
void orient_downsample(const uint8_t* src, int32_t stride, Code2dSize size, int32_t factor,
                       uint8_t* dst, Code2dSize* out, CodeRecgTraceWord* trace);
void orient_copy_window(const uint8_t* src, int32_t stride, Code2dSize size, uint8_t* dst,
                        uint32_t* histogram, CodeRecgTraceWord* trace);
// Samples stay on inner pixels of the plane of the given size.
void orient_edge_statistics(const uint8_t* plane, int32_t stride, Code2dSize size,
                            Code2dPoint centre, int32_t radius, int32_t* scale,
                            CodeRecgTraceWord* trace);
void orient_gradient_image(const uint8_t* plane, int32_t stride, Code2dSize size, int32_t scale,
                           int32_t* gradient, CodeRecgTraceWord* trace);

void orient_region_to_square(const int32_t* src, int32_t stride, Code2dSize region, int32_t* dst,
                             int32_t* side, CodeRecgTraceWord* trace);
void orient_fft2d_64(const int32_t* in, OrientWork* work, CodeRecgTraceWord* trace);
void orient_fft2d_128(const int32_t* in, OrientWork* work, CodeRecgTraceWord* trace);
void orient_centre_spectrum(int32_t* spectrum, int32_t n, CodeRecgTraceWord* trace);
void orient_radial_profile(const int32_t* spectrum, int32_t n, int32_t rays, OrientWork* work,
                           CodeRecgTraceWord* trace);
bool orient_profile_is_cluttered(const int32_t* first, const int32_t* second,
                                 CodeRecgTraceWord* trace);
void orient_pick_pass_peaks(const int32_t* h, int32_t pass, int32_t* lm, OrientPassRecord* rec,
                            CodeRecgTraceWord* trace);
void orient_merge_passes(const OrientPassRecord* p1, const OrientPassRecord* p2,
                         OrientMergedPeaks* out, CodeRecgTraceWord* trace);
void orient_refine_peak_bins(const int32_t* acc, const OrientMergedPeaks* peaks, float* r1,
                             float* r2, CodeRecgTraceWord* trace);
// Pass evaluation; pass 2 (with the pass-1 record) fills the result.
void orient_evaluate_pass(OrientWork* work, int32_t pass, OrientPassRecord* record,
                          const OrientPassRecord* first, OrientResult* result,
                          CodeRecgTraceWord* trace);

void orient_spectral_angles_small(const int32_t* gradient, Code2dSize size, Code2dPoint centre,
                                  OrientResult* result, OrientWork* work,
                                  CodeRecgTraceWord* trace);
void orient_spectral_angles_large(const int32_t* gradient, Code2dSize size, Code2dPoint centre,
                                  OrientResult* result, OrientWork* work,
                                  CodeRecgTraceWord* trace);

// Full-resolution refinement of a two-angle result.
void orient_refine_angles(const uint8_t* image, int32_t stride, Code2dSize image_size,
                          Code2dPoint centre, int32_t scale, int32_t crop_half,
                          OrientResult* result, OrientWork* work, CodeRecgTraceWord* trace);
void orient_sampled_gradient(const uint8_t* plane, int32_t stride, Code2dSize size,
                             int32_t scale, int32_t* out, CodeRecgTraceWord* trace);
bool orient_angles_agree(float x, float y, CodeRecgTraceWord* trace);
// Peak picking of the refinement, as a pass-2 pass.
void orient_pick_refine_peaks(const int32_t* h, int32_t* lm, OrientPassRecord* rec,
                              CodeRecgTraceWord* trace);
// Profile choice, peaks taken as the merged peaks, refined bins (r2 255 when
// no second peak) and the upper flags from the ray sums.
void orient_evaluate_refine(OrientWork* work, float* r1, float* r2, uint32_t* u1, uint32_t* u2,
                            CodeRecgTraceWord* trace);
// Acc cleared, 64-point spectrum of the 64 x 64 plane, rays of 60 samples, then
// the evaluation. Dir keeps accumulating.
void orient_refine_spectrum(const int32_t* plane, OrientWork* work, float* r1, float* r2,
                            uint32_t* u1, uint32_t* u2, CodeRecgTraceWord* trace);
// Moves angle1 toward the refined angle it agrees with (first rule that
// applies); angle2 and upper2 stay.
void orient_merge_refined_angle(OrientResult* result, float r1, float r2, uint32_t ru1,
                                CodeRecgTraceWord* trace);

// Peaks of the 180-bin direction profile.
struct OrientPeakList {
  uint32_t count;
  float main;
  float second;
  uint32_t list[90];
  uint32_t mean;
  uint32_t length;
};

void orient_list_profile_peaks(const int32_t* dir, int32_t* lm, OrientPeakList* out);
// Final pair of edge directions, both in [0, 180), from Dir and the result.
void orient_select_angle_pair(OrientResult* result, OrientWork* work, CodeRecgTraceWord* trace);
