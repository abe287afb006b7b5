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

// ---- shared by the point operations --------------------------------------------------

// NULL 0x10000014, a side below 1 0x1000001A, a pitch below the width 0x1000001B.
int32_t check_view(const void* view, int32_t pitch, ZRK_SIZE size);
// The bands outside the ROI copied from the source (nothing when the
// destination is the source itself).
void copy_bands(const OpViews& v);
// The bytes of block 1 that the handle's memory plan granted.
uint64_t scratch_capacity(const ZRKPREPRO_HANDLE* h);

}  // namespace zrkprepro
