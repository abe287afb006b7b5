#pragma once
// Point operations of the pre-processing library: image arithmetic and
// histograms, contrast adjustment, binarisation, contrast stretch, the focus
// score and template statistics. Each operation has the dispatcher's
// signature; the plane cores behind them check their own views and can be
// called directly.
#include <stdint.h>

#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/zrkprepro.h"

namespace zrkprepro {

// ---- operation 7, 8, 15 ------------------------------------------------------------

int32_t zrkprepro_image_arith(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                              ZRKPREPRO_HANDLE* h);
int32_t zrkprepro_histogram(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                            ZRKPREPRO_HANDLE* h);
int32_t zrkprepro_histogram_masked(const void* in, uint64_t in_size, void* out,
                                   uint64_t out_size, ZRKPREPRO_HANDLE* h);

// d = (a + b) >> 1 after the view checks.
int32_t zrkprepro_average2(const uint8_t* a, int32_t a_pitch, const uint8_t* b, int32_t b_pitch,
                           uint8_t* d, int32_t d_pitch, ZRK_SIZE size);
int32_t zrkprepro_hist_plane(const uint8_t* src, int32_t pitch, ZRK_SIZE size, uint32_t* counts);
int32_t zrkprepro_hist_plane_masked(const uint8_t* src, int32_t pitch, const uint8_t* mask,
                                    int32_t mask_pitch, ZRK_SIZE size, uint32_t* counts);

// ---- operations 1, 10 ----------------------------------------------------------------

struct ZRKPREPRO_CONTRAST_PARAM {
  int32_t local_dir;
  int32_t local_size;
  float local_gain;
  int32_t local_offset;
  int32_t dead_zone;
  float lin_gain;
  int32_t lin_offset;
  int32_t sharp_size;
  float sharp_amount;
  float mean_factor;
  float gamma;
  int32_t mode;
};

int32_t zrkprepro_contrast(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                           ZRKPREPRO_HANDLE* h);
int32_t zrkprepro_contrast_masked(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                                  ZRKPREPRO_HANDLE* h);
void contrast_param_from_block(const ZRKPREPRO_CONTRAST_BLOCK& b, ZRKPREPRO_CONTRAST_PARAM* p);
int32_t zrkprepro_check_contrast_param(const ZRKPREPRO_CONTRAST_PARAM* p, ZRK_SIZE size);
// Scratch the record's mode needs for a ROI size: the box mean's column sums
// of modes 1 and 5, else 0.
uint64_t contrast_scratch_size(const ZRKPREPRO_CONTRAST_PARAM* p, ZRK_SIZE size);
// The scratch holds contrast_scratch_size bytes. Modes 1 and 5 write the box
// mean into the destination before they read the source: a destination that
// overlaps the source is refused (ZRK_ERR_PARAM) there.
int32_t zrkprepro_contrast_plane(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                 int32_t dst_pitch, ZRK_SIZE size,
                                 const ZRKPREPRO_CONTRAST_PARAM* p, void* scratch);

// ---- operations 4, 12 ----------------------------------------------------------------

struct ZRKPREPRO_BINARIZE_PARAM {
  int32_t window_w;
  int32_t window_h;
  int32_t gauss_window;
  float gauss_sigma;
  int32_t method;
  int32_t low;
  int32_t high;
  int32_t stroke_dir;
  int32_t stroke_window;
  int32_t stroke_contrast;
  int32_t stroke_polarity;
  int32_t offset;
  int32_t comparison;
};

// Rounds of the minimum-error threshold before it settles on the last value.
constexpr int32_t kMinErrorMaxRounds = 256;

int32_t zrkprepro_binarize(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                           ZRKPREPRO_HANDLE* h);
int32_t zrkprepro_binarize_masked(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                                  ZRKPREPRO_HANDLE* h);
void binarize_param_from_block(const ZRKPREPRO_BINARIZE_BLOCK& b, ZRKPREPRO_BINARIZE_PARAM* p);
int32_t zrkprepro_check_binarize_param(const ZRKPREPRO_BINARIZE_PARAM* p, ZRK_SIZE size);
// Scratch needed by the method for a ROI size (0 for methods without).
uint64_t binarize_scratch_size(const ZRKPREPRO_BINARIZE_PARAM* p, ZRK_SIZE size);
// Writes only the destination ROI; the scratch holds binarize_scratch_size
// bytes. The stroke test (method 6) clears the destination before it reads
// the source: a destination that overlaps the source is refused there.
int32_t zrkprepro_binarize_roi(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                               int32_t dst_pitch, ZRK_SIZE size,
                               const ZRKPREPRO_BINARIZE_PARAM* p, void* scratch);
// The automatic thresholds (methods 4 and 5) of a plane.
uint8_t otsu_threshold(const uint8_t* src, int32_t pitch, ZRK_SIZE size);
uint8_t min_error_threshold(const uint8_t* src, int32_t pitch, ZRK_SIZE size);

// ---- operations 21, 22 ---------------------------------------------------------------

struct ZRKPREPRO_STRETCH_PARAM {
  float target_mean;
  float target_sdev;
  float low_fraction;
  float high_fraction;
  float out_low;
  float out_high;
  int32_t mode;
};

int32_t zrkprepro_stretch(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                          ZRKPREPRO_HANDLE* h);
int32_t zrkprepro_stretch_masked(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                                 ZRKPREPRO_HANDLE* h);
void stretch_param_from_block(const ZRKPREPRO_STRETCH_BLOCK& b, ZRKPREPRO_STRETCH_PARAM* p);
int32_t zrkprepro_check_stretch_param(const ZRKPREPRO_STRETCH_PARAM* p);
int32_t zrkprepro_stretch_plane(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                int32_t dst_pitch, ZRK_SIZE size,
                                const ZRKPREPRO_STRETCH_PARAM* p);
// Modes 2 and 3 write the whole ROI and then put the source back under a zero
// mask: a destination that overlaps the source is refused there.
int32_t zrkprepro_stretch_plane_masked(const uint8_t* src, int32_t src_pitch, const uint8_t* mask,
                                       int32_t mask_pitch, uint8_t* dst, int32_t dst_pitch,
                                       ZRK_SIZE size, const ZRKPREPRO_STRETCH_PARAM* p);
void zrkprepro_stretch_limits(const uint32_t counts[256], float low_fraction, float high_fraction,
                              float* lo, float* hi);
void zrkprepro_gain_offset(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                           ZRK_SIZE size, float g, float o);
// d = mask != 0 ? d : s.
void zrkprepro_stretch_merge(const uint8_t* src, int32_t src_pitch, const uint8_t* mask,
                             int32_t mask_pitch, uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size);

// ---- operations 9, 16 ----------------------------------------------------------------

int32_t zrkprepro_focus_score(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                              ZRKPREPRO_HANDLE* h);
int32_t zrkprepro_focus_score_masked(const void* in, uint64_t in_size, void* out,
                                     uint64_t out_size, ZRKPREPRO_HANDLE* h);

// ---- operation 23 -----------------------------------------------------------------

enum { TEMPLATE_TRAINING = 1, TEMPLATE_FINISHED = 2, TEMPLATE_RESET = 3 };

struct ZRKPREPRO_TEMPLATE_STATE {  // 128 bytes in block 0
  uint32_t stage;
  void* pipeline_scratch;
  float* gradient_buffer;
  int32_t count;
  uint8_t reserved[128 - 32];
};
static_assert(sizeof(ZRKPREPRO_TEMPLATE_STATE) == 128, "template state record");

// Lays the state record (reset, no image); create calls it with the planning
// size and block 1's base.
int32_t zrkprepro_template_state_init(ZRK_SIZE planning, void* state, void* block1,
                                      void** out_state);
int32_t zrkprepro_template_model_mem_size(ZRK_SIZE planning, uint64_t* bytes);
int32_t zrkprepro_template_scratch_mem_size(ZRK_SIZE planning, uint64_t* bytes);
int32_t zrkprepro_template_stats(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                                 ZRKPREPRO_HANDLE* h);

// Inner steps of operation 23, in the order the operation runs them. The
// model planes are addressed at the model's ROI; `src` and `mask` are views
// at the call's ROI.
// Checks the state and, in the reset state with no image (or a finished
// model offered a new image), lays the model anew for the image and ROI;
// ZRK_ERR_IMG_SIZE when that model does not fit the planned area.
int32_t zrkprepro_template_prepare(ZRKPREPRO_HANDLE* h, ZRK_SIZE image, ZRK_RECT roi,
                                   uint32_t mode);
void zrkprepro_template_model_init(ZRKPREPRO_TEMPLATE_MODEL* m, ZRK_SIZE image, ZRK_RECT roi);
// The view, state and model checks, then the mode; a finish dispatches on
// the image count and zeroes mean and deviation outside a stored mask.
int32_t zrkprepro_template_step(ZRKPREPRO_HANDLE* h, uint32_t mode, const uint8_t* src,
                                int32_t src_pitch, const uint8_t* mask, int32_t mask_pitch,
                                ZRK_SIZE size);
void zrkprepro_template_accumulate(ZRKPREPRO_TEMPLATE_MODEL* m, ZRKPREPRO_TEMPLATE_STATE* st,
                                   const uint8_t* src, int32_t src_pitch, const uint8_t* mask,
                                   int32_t mask_pitch);
// Mean and deviation from the running sums of count >= 2 images.
void zrkprepro_template_finish(ZRKPREPRO_TEMPLATE_MODEL* m, ZRKPREPRO_TEMPLATE_STATE* st);
// The image stays as the mean; the deviation is the 3 x 3 gradient pipeline's
// magnitude (mode 0), which needs `scratch_bytes` of block 1.
int32_t zrkprepro_template_finish_single(ZRKPREPRO_TEMPLATE_MODEL* m,
                                         ZRKPREPRO_TEMPLATE_STATE* st, uint64_t scratch_bytes);
int32_t zrkprepro_template_mean_image(const ZRKPREPRO_TEMPLATE_MODEL* m,
                                      const ZRKPREPRO_TEMPLATE_STATE* st, uint8_t* img,
                                      int32_t pitch);
int32_t zrkprepro_template_limit_images(const ZRKPREPRO_TEMPLATE_MODEL* m,
                                        const ZRKPREPRO_TEMPLATE_STATE* st,
                                        const ZRKPREPRO_TEMPLATE_BLOCK* p, uint8_t* lower,
                                        int32_t lower_pitch, uint8_t* upper, int32_t upper_pitch);
// Planes of `size` (pitch in elements) set to 0 wherever the mask is 0.
void zrkprepro_zero_outside_mask_f32(float* plane, int32_t pitch, const uint8_t* mask,
                                     int32_t mask_pitch, ZRK_SIZE size);
void zrkprepro_zero_outside_mask_f64(double* plane, int32_t pitch, const uint8_t* mask,
                                     int32_t mask_pitch, ZRK_SIZE size);

// ---- shared by the point operations --------------------------------------------------

// NULL 0x10000014, a side below 1 0x1000001A, a pitch below the width 0x1000001B.
int32_t check_view(const void* view, int32_t pitch, ZRK_SIZE size);
// The bands outside the ROI copied from the source (nothing when the
// destination is the source itself).
void copy_bands(const OpViews& v);

}  // namespace zrkprepro

// ---- float gradient pipeline -------------------------------------------------------
extern "C" {
// Regions of the pipeline scratch for a w x h plane and kernel {kw, kh}, with
// P = round128(4 w h) and K = round128(4 max(kw, kh)): area A (2 max(P, K):
// the kernel taps, later the dilated x plane), P1 (x derivative), P2 (the
// smoothing's row pass, then the y derivative), P3 (the smoothed plane, later
// the maximum filter's line buffers). NULL regions without a base or when a
// size does not fit.
typedef struct ZRKPREPRO_F32_LAYOUT {
  void* work;
  float* p1;
  float* p2;
  float* p3;
} ZRKPREPRO_F32_LAYOUT;
// Lays the regions from `base` and writes the total, 2 max(P, K) + 2 P +
// max(M, P) with M the maximum filter's lines for sides of at least 3
// (UINT64_MAX when it does not fit).
void zrkprepro_f32_pipeline_layout(ZRKPREPRO_F32_LAYOUT* layout, ZRK_SIZE size, ZRK_SIZE ksize,
                                   void* base, uint64_t* total);
// The same regions as five pointers: work area (twice), smoothed plane, gx, gy.
void zrkprepro_gradient_scratch_layout(void** work, void** work2, float** smoothed, float** gx,
                                       float** gy, ZRK_SIZE size, ZRK_SIZE ksize, void* base,
                                       uint64_t* total);
// The layout's total.
void zrkprepro_f32_pipeline_mem_size(ZRK_SIZE size, ZRK_SIZE ksize, uint64_t* bytes);
// 3 x 3 Sobel responses of a float plane; pitches in elements; 0 on the first
// and last row and column.
void zrkprepro_sobel_x_f32(const float* src, int32_t src_pitch, float* dst, int32_t dst_pitch,
                           ZRK_SIZE size);
void zrkprepro_sobel_y_f32(const float* src, int32_t src_pitch, float* dst, int32_t dst_pitch,
                           ZRK_SIZE size);
// The destination from the two dense derivative planes, by mode: 1 (|x| + |y|)
// / 4; 2 and 3 keep each absolute value where it is its 3 x 3 maximum (the
// planes are made absolute in place, dilated x goes to `work`, `work_plane`
// holds the line buffers) and give (x + y) / 4 or max(x, y) / 4; 4 and 5 x / 4
// or y / 4; any other mode sqrt(x^2 + y^2) / 4.
void zrkprepro_f32_combine(float* gx, float* gy, float* out, int32_t out_pitch, ZRK_SIZE size,
                           int32_t mode, void* work, float* work_plane);
void zrkprepro_gradient_combine(float* gx, float* gy, float* out, int32_t out_pitch,
                                ZRK_SIZE size, int32_t mode, void* work, float* smoothed);
// Smoothing, Sobel passes and the combine; the scratch holds
// zrkprepro_f32_pipeline_mem_size bytes. Modes 0 to 5, else ZRK_ERR_PARAM
// with nothing written; the smoothing's ZRK_ERR_PARAM (kernel side 4) is
// returned the same way.
int32_t zrkprepro_f32_pipeline(const float* src, int32_t src_pitch, float* dst, int32_t dst_pitch,
                               ZRK_SIZE size, ZRK_SIZE ksize, int32_t mode, void* scratch);
}
