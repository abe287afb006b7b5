#pragma once
// Inspection task module on the second engine: the net rebuilds the image;
// the per-pixel structural similarity of the input and the rebuilt image,
// stretched back to the input size, is the 8-bit residual image (255 = the
// same). The instance lives in the caller's four blocks; nothing is allocated.
#include <stddef.h>
#include <stdint.h>

#include "support/plane/zrk_plane.h"
#include "support/thread/zrk_thread.h"
#include "support/zrk_memtab.h"
#include "support/zrk_types.h"
#include "zrkcnn/core/zrkcnn.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRKCNN_INSPECT_PROC_ROI = 1,   // image and ROI
  ZRKCNN_INSPECT_PROC_MASK = 2,  // image, mask, ROI and mask flag
  ZRKCNN_INSPECT_FLAG_RUN = 1,   // the only process-type flag value accepted
  ZRKCNN_INSPECT_MIN_SIDE = 32,
  ZRKCNN_INSPECT_CONTEXT_BYTES = 256,
  ZRKCNN_INSPECT_BLOCKS = 4,
};

typedef struct ZRKCNN_INSPECT_CREATE_PARAM {
  int32_t max_height;
  int32_t max_width;
  int32_t process_flags;  // exactly ZRKCNN_INSPECT_FLAG_RUN
  int32_t reserved0;
  ZRKCUDA_CONTEXT* gpu_context;  // required by the GPU build only
  ZRKCNN_MODEL* model;
  int32_t thread_count;
  int32_t reserved1;
  ZRKTHREAD_HANDLE pool;  // required when thread_count > 1, with that many workers
} ZRKCNN_INSPECT_CREATE_PARAM;

typedef struct ZRKCNN_INSPECT_PROC_IN1 {
  const ZRK_IMAGE* image;
  ZRK_RECT roi;
} ZRKCNN_INSPECT_PROC_IN1;

typedef struct ZRKCNN_INSPECT_PROC_IN2 {
  const ZRK_IMAGE* image;
  const ZRK_IMAGE* mask;  // one 8-bit plane of the image's size
  ZRK_RECT roi;           // replaced by the mask's bounding box when mask_flag is 1
  int32_t mask_flag;      // 0 none, 1 mask
  int32_t reserved;
} ZRKCNN_INSPECT_PROC_IN2;

// The result's plane 0 is pointed at the instance's residual image, valid
// until the next process call (type 2 needs a plane pointer on entry).
typedef struct ZRKCNN_INSPECT_PROC_OUT {
  ZRK_IMAGE* result;
} ZRKCNN_INSPECT_PROC_OUT;

typedef struct ZRKCNN_INSPECT ZRKCNN_INSPECT;

int32_t ZRKCNN_INSPECT_GetModelMemSize(ZRKCNN_MODEL_BUF* buf, ZRK_MEM_TAB tab[8]);
int32_t ZRKCNN_INSPECT_CreateModel(ZRKCNN_MODEL_BUF* buf, ZRK_MEM_TAB tab[8], ZRKCNN_MODEL** model);
int32_t ZRKCNN_INSPECT_GetMemSize(const ZRKCNN_INSPECT_CREATE_PARAM* param, ZRK_MEM_TAB tab[4]);
int32_t ZRKCNN_INSPECT_Create(const ZRKCNN_INSPECT_CREATE_PARAM* param, ZRK_MEM_TAB tab[4],
                              ZRKCNN_INSPECT** instance);
int32_t ZRKCNN_INSPECT_Destroy(ZRKCNN_INSPECT* instance);
int32_t ZRKCNN_INSPECT_Process(ZRKCNN_INSPECT* instance, int32_t type, const void* in,
                               uint64_t in_size, void* out, uint64_t out_size);

// ---- similarity map, Gaussian filters, grey conversion ------------------------
// Work planes of the map, each width x height with pitch = width.
typedef struct ZRKCNN_INSPECT_SSIM_WORK {
  uint16_t* xx;
  uint16_t* yy;
  uint16_t* xy;
  float* mu_x;
  float* mu_y;
  float* e_xx;
  float* e_yy;
  float* e_xy;
  void* scratch;  // ZRKCNN_INSPECT_GaussMemSize(size, 5) bytes
} ZRKCNN_INSPECT_SSIM_WORK;

enum {
  ZRKCNN_INSPECT_SSIM_TAPS = 5,
  ZRKCNN_INSPECT_GREY_WEIGHTED = 1,  // 0.299, 0.587, 0.114
  ZRKCNN_INSPECT_GREY_MEAN = 2,
  ZRKCNN_INSPECT_GREY_MAX = 3,
  ZRKCNN_INSPECT_GREY_MIN = 4,
};
#define ZRKCNN_INSPECT_SSIM_SIGMA 1.5f
#define ZRKCNN_INSPECT_SSIM_C1 6.5f
#define ZRKCNN_INSPECT_SSIM_C2 58.5225f

// Per-pixel SSIM of x and y with a 5-tap, sigma 1.5 Gaussian window, clamped
// to [0, 1]; every plane has pitch = width.
int32_t ZRKCNN_INSPECT_SsimMap(const uint8_t* x, const uint8_t* y, float* map, const ZRK_SIZE* size,
                               const ZRKCNN_INSPECT_SSIM_WORK* work);
// Separable Gaussian with replicated borders; pitches in elements.
int32_t ZRKCNN_INSPECT_GaussianBlur8u(const uint8_t* in, int32_t in_pitch, float* out,
                                      int32_t out_pitch, ZRK_SIZE size, int32_t taps, float sigma,
                                      void* scratch);
int32_t ZRKCNN_INSPECT_GaussianBlur16u(const uint16_t* in, int32_t in_pitch, float* out,
                                       int32_t out_pitch, ZRK_SIZE size, int32_t taps, float sigma,
                                       void* scratch);
// round128(w h 4) + round128(taps 4).
int32_t ZRKCNN_INSPECT_GaussMemSize(ZRK_SIZE size, int32_t taps, uint64_t* bytes);
int32_t ZRKCNN_INSPECT_ConvertPlanes(const ZRK_PLANES3* planes, int32_t pitch, uint8_t* out,
                                     int32_t out_pitch, ZRK_SIZE size, int32_t mode);

#ifdef __cplusplus
}
static_assert(sizeof(ZRKCNN_INSPECT_CREATE_PARAM) == 48, "create record is 48 bytes");
static_assert(sizeof(ZRKCNN_INSPECT_PROC_IN1) == 24, "type 1 input is 24 bytes");
static_assert(sizeof(ZRKCNN_INSPECT_PROC_IN2) == 40, "type 2 input is 40 bytes");
static_assert(sizeof(ZRKCNN_INSPECT_PROC_OUT) == 8, "output record is 8 bytes");
#endif
