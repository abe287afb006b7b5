#pragma once
// Point operations of the pre-processing library: image arithmetic and
// histograms, contrast adjustment, binarisation, contrast stretch and the
// focus score. Each operation has the dispatcher's signature; the plane
// cores behind them check their own views and can be called directly.
#include <stdint.h>

#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/zrkprepro.h"

namespace zrkprepro {

// ---- operation 7, 8, 15 ------------------------------------------------------------

// Input of operation 7 (32 bytes).
struct ARITH_IN {
  ZRK_IMAGE* src_a;
  ZRK_IMAGE* src_b;
  int32_t roi_x;
  int32_t roi_y;
  int32_t roi_w;
  int32_t roi_h;
};
static_assert(sizeof(ARITH_IN) == 32, "arithmetic input record");

int32_t image_arith(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                    ZRKPREPRO_HANDLE* h);
int32_t histogram(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                  ZRKPREPRO_HANDLE* h);
int32_t histogram_masked(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                         ZRKPREPRO_HANDLE* h);

// d = (a + b) >> 1 after the view checks.
int32_t average2(const uint8_t* a, int32_t a_pitch, const uint8_t* b, int32_t b_pitch, uint8_t* d,
                 int32_t d_pitch, ZRK_SIZE size);
int32_t hist_plane(const uint8_t* src, int32_t pitch, ZRK_SIZE size, uint32_t* counts);
int32_t hist_plane_masked(const uint8_t* src, int32_t pitch, const uint8_t* mask,
                          int32_t mask_pitch, ZRK_SIZE size, uint32_t* counts);

// ---- operations 1, 10 ----------------------------------------------------------------

struct CONTRAST_PARAM {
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

int32_t contrast(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                 ZRKPREPRO_HANDLE* h);
int32_t contrast_masked(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                        ZRKPREPRO_HANDLE* h);
void contrast_param_from_block(const ZRKPREPRO_CONTRAST_BLOCK& b, CONTRAST_PARAM* p);
int32_t check_contrast_param(const CONTRAST_PARAM* p, ZRK_SIZE size);
// Scratch of `scratch_bytes` bytes; modes 1 and 5 need the box mean's share.
int32_t contrast_plane(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                       ZRK_SIZE size, const CONTRAST_PARAM* p, void* scratch,
                       uint64_t scratch_bytes);

// ---- operations 4, 12 ----------------------------------------------------------------

struct BINARIZE_PARAM {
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

int32_t binarize(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                 ZRKPREPRO_HANDLE* h);
int32_t binarize_masked(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                        ZRKPREPRO_HANDLE* h);
void binarize_param_from_block(const ZRKPREPRO_BINARIZE_BLOCK& b, BINARIZE_PARAM* p);
int32_t check_binarize_param(const BINARIZE_PARAM* p, ZRK_SIZE size);
// Scratch needed by the method for a ROI size (0 for methods without).
uint64_t binarize_scratch_size(const BINARIZE_PARAM* p, ZRK_SIZE size);
int32_t binarize_roi(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                     ZRK_SIZE size, const BINARIZE_PARAM* p, void* scratch,
                     uint64_t scratch_bytes);
// The automatic thresholds (methods 4 and 5) of a plane.
uint8_t otsu_threshold(const uint8_t* src, int32_t pitch, ZRK_SIZE size);
uint8_t min_error_threshold(const uint8_t* src, int32_t pitch, ZRK_SIZE size);

// ---- operations 21, 22 ---------------------------------------------------------------

struct STRETCH_PARAM {
  float target_mean;
  float target_sdev;
  float low_fraction;
  float high_fraction;
  float out_low;
  float out_high;
  int32_t mode;
};

int32_t stretch(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                ZRKPREPRO_HANDLE* h);
int32_t stretch_masked(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                       ZRKPREPRO_HANDLE* h);
void stretch_param_from_block(const ZRKPREPRO_STRETCH_BLOCK& b, STRETCH_PARAM* p);
int32_t check_stretch_param(const STRETCH_PARAM* p);
void stretch_limits(const uint32_t counts[256], float low_fraction, float high_fraction, float* lo,
                    float* hi);
void gain_offset(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                 ZRK_SIZE size, float g, float o);

// ---- operations 9, 16 ----------------------------------------------------------------

int32_t focus_score(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                    ZRKPREPRO_HANDLE* h);
int32_t focus_score_masked(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                           ZRKPREPRO_HANDLE* h);

// ---- operation 23 -----------------------------------------------------------------

struct TEMPLATE_IN {  // 48 bytes
  ZRK_IMAGE* src;
  int32_t roi_x;
  int32_t roi_y;
  int32_t roi_w;
  int32_t roi_h;
  ZRK_IMAGE* mask;
  uint32_t mode;  // 1 add, 2 finish, 3 reset
  uint32_t use_mask;
  uint32_t want_mean;
  uint32_t want_limits;
};
static_assert(sizeof(TEMPLATE_IN) == 48, "template input record");

struct TEMPLATE_OUT {  // 40 bytes
  void* model;
  uint64_t model_size;
  ZRK_IMAGE* mean;
  ZRK_IMAGE* lower;
  ZRK_IMAGE* upper;
};
static_assert(sizeof(TEMPLATE_OUT) == 40, "template output record");

struct TEMPLATE_MODEL {  // 64-byte header, then the planes
  int32_t roi_x;
  int32_t roi_y;
  int32_t roi_w;
  int32_t roi_h;
  int32_t image_w;
  int32_t image_h;
  float* sum_plane;     // sums; the mean after a finish
  double* sumsq_plane;  // sums of squares; the deviation after a finish
  uint8_t* mask_plane;
  uint32_t mask_stored;
  uint64_t total_size;
};
static_assert(sizeof(TEMPLATE_MODEL) == 64, "template model header");

enum { TEMPLATE_TRAINING = 1, TEMPLATE_FINISHED = 2, TEMPLATE_RESET = 3 };

struct TEMPLATE_STATE {  // 128 bytes in block 0
  uint32_t stage;
  void* pipeline_scratch;
  float* gradient_buffer;
  int32_t count;
  uint8_t reserved[128 - 32];
};
static_assert(sizeof(TEMPLATE_STATE) == 128, "template state record");

// Lays the state record (reset, no image); create calls it with the planning
// size and block 1's base.
int32_t template_state_init(ZRK_SIZE planning, void* state, void* block1, void** out_state);
int32_t template_model_mem_size(ZRK_SIZE planning, uint64_t* bytes);
int32_t template_scratch_mem_size(ZRK_SIZE planning, uint64_t* bytes);
int32_t template_stats(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                       ZRKPREPRO_HANDLE* h);

// ---- shared by the point operations --------------------------------------------------

// NULL 0x10000014, a side below 1 0x1000001A, a pitch below the width 0x1000001B.
int32_t check_view(const void* view, int32_t pitch, ZRK_SIZE size);
// The bands outside the ROI copied from the source (nothing when the
// destination is the source itself).
void copy_bands(const OpViews& v);

}  // namespace zrkprepro

// ---- float gradient pipeline -------------------------------------------------------
extern "C" {
// Regions of the pipeline scratch for a w x h plane and kernel {kw, kh}: the
// work area (twice), the smoothed plane, gx and gy; the total in *total.
// UINT64_MAX total (and NULL regions) when a size does not fit.
void zrkprepro_gradient_scratch_layout(void** work, void** work2, float** smoothed, float** gx,
                                       float** gy, ZRK_SIZE size, ZRK_SIZE ksize, void* base,
                                       uint64_t* total);
// 3 x 3 Sobel responses of a float plane (pitch in elements) into planes of
// pitch w; 0 on the first and last row and column.
void zrkprepro_sobel_x_f32(const float* src, int32_t src_pitch, float* gx, ZRK_SIZE size);
void zrkprepro_sobel_y_f32(const float* src, int32_t src_pitch, float* gy, ZRK_SIZE size);
// Mode 0: out = 0.25 sqrt(gx^2 + gy^2). Other modes write nothing.
void zrkprepro_gradient_combine(const float* gx, const float* gy, float* out, int32_t out_pitch,
                                ZRK_SIZE size, int32_t mode, void* work, float* smoothed);
// Smoothing (kernel side <= 3 copies), Sobel passes and the combine; the
// scratch holds zrkprepro_f32_pipeline_mem_size bytes. The smoothing's
// ZRK_ERR_PARAM (kernel side 4) is returned with nothing written.
int32_t zrkprepro_f32_pipeline(const float* src, int32_t src_pitch, float* dst, int32_t dst_pitch,
                               ZRK_SIZE size, ZRK_SIZE ksize, int32_t mode, void* scratch);
}
