#pragma once
// Module-grid fitting on an upright resampled symbol: grid lines from gradient
// projection profiles, and the module-size estimate.
#include <stdint.h>

#include "codereader/code2d/code2d_morph.h"
#include "codereader/code2d/code2d_types.h"

struct Code2dGridRequest {
  int32_t modules_x;  // modules across
  int32_t modules_y;  // modules down
  int32_t pitch;      // nominal module pitch in pixels
  int32_t margin;     // image border margin
};

// Profile order of the line arrays.
enum { kGridTop = 0, kGridBottom = 1, kGridLeft = 2, kGridRight = 3 };

// Four line arrays (x of the top and bottom column profiles, y of the left and
// right row profiles), modules + 1 entries each.
struct Code2dLineSet {
  int32_t* line[4];
};

struct Code2dGridLines {
  Code2dLineSet a;     // first set
  Code2dLineSet b;     // second set; with edge mode 0 it is made to point into a, one on
  int32_t middle[4];   // middle-line indices of the first set
};

// Bytes of work for a resampled image of `size`.
int64_t code2d_grid_work_bytes(Code2dSize size);

// Edge mode 0: absolute gradients, set a at profile maxima, set b = set a
// without its first line. Edge mode 1: signed gradients, set a at maxima
// (dark-to-light edges), set b at minima. status 0, or -1 when a profile
// shows no peak (also for a missing pointer, a stride below the width, a side
// below 3 or more lines than pixels). work: code2d_grid_work_bytes, 4-byte
// aligned.
void code2d_fit_module_grid(const Code2dImage* image, const Code2dGridRequest* request,
                            Code2dGridLines* lines, uint8_t* work, int32_t edge_mode,
                            int32_t* status, CodeRecgTraceWord* trace);

// 3 x 3 Sobel responses of the inner pixels into packed 32-bit images; the
// one-pixel border is 0.
void code2d_sobel_images(const uint8_t* img, int32_t stride, Code2dSize size, int32_t* gx,
                         int32_t* gy, int32_t absolute);
void code2d_gradient_x(const uint8_t* img, int32_t stride, Code2dSize size, int32_t* gx);

// Top/bottom column profiles of gx over the upper/lower rows (both over the
// whole height when the image is not square), left/right row profiles of gy;
// the split is (width - 1) >> 1. Each profile is post-processed.
void code2d_grid_profiles(const int32_t* gx, const int32_t* gy, Code2dSize size,
                          int32_t* profiles[4], CodeRecgTraceWord* trace);

// Sums down the columns (size.height rows, packed) / along the rows (row
// stride given) of a 32-bit image, then post-processing: |v| <= 2 becomes 0,
// the rest x 64, and a [1 2 1] / 4 smoothing of the inner positions (n >= 4).
// The post-processing alone; the smoothing covers positions 1 .. last.
void code2d_profile_condition(int32_t* p, int32_t n, int32_t last);

void code2d_column_profile(const int32_t* img, Code2dSize size, int32_t* out,
                           CodeRecgTraceWord* trace);
void code2d_row_profile(const int32_t* img, Code2dSize size, int32_t row_stride, int32_t* out,
                        CodeRecgTraceWord* trace);

// Signed column profile of the horizontal gradient and the column profile of
// its absolute values; work: width x height 32-bit words.
void code2d_gradient_profiles(const Code2dImage* image, int32_t* signed_profile,
                              int32_t* abs_profile, int32_t* work, CodeRecgTraceWord* trace);

// Peak kinds: 1 maxima, 0 minima.
// Lines of a profile of length n: a run of `expected` regularly spaced peaks,
// or the peaks themselves, or the bridged peaks. `lines` holds 2 n + 4
// entries; work holds 6 n + 8 words.
void code2d_find_profile_lines(const int32_t* profile, int32_t n, int32_t kind,
                               int32_t expected, int32_t* lines, int32_t* count, int32_t pitch,
                               int32_t* work, CodeRecgTraceWord* trace);
// Repairs a line count off by one or two from `expected` (lines holds
// expected + 2 entries). Returns 1 when the count now equals `expected`.
int32_t code2d_adjust_line_count(const int32_t* profile, int32_t n, int32_t expected,
                                 int32_t* lines, int32_t* count, int32_t pitch);
// Regular fallback: `expected` evenly spread lines between the strongest peaks
// near both ends; status -1 when the profile has no peak. work: n words.
void code2d_regular_grid(const int32_t* profile, int32_t n, int32_t kind, int32_t expected,
                         int32_t* lines, int32_t* work, int32_t pitch, int32_t* status);
// Fills the recorded gaps (pairs of peak indices) of a peak list. `out` holds
// a copy of pos on entry (count n_peaks) and room for 2 len + 4 entries.
void code2d_bridge_profile_gaps(const int32_t* profile, int32_t len, const int32_t* pos,
                                int32_t n_peaks, const int32_t* gaps, int32_t n_gaps,
                                int32_t pitch, int32_t kind, int32_t* out, int32_t* count);

// out[0] = 0, out[i] = values[i] - values[i - 1].
void code2d_profile_diff(const int32_t* values, int32_t n, int32_t* out);
// values[from] + ... + values[to - 1].
void code2d_sum_range(const int32_t* values, int32_t from, int32_t to, int64_t* out);
