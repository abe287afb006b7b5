#pragma once
// Leaf routines of the flaw module: coarse-map regions and rotated boxes,
// patch planning and rotated crops, grid-network maps and paste-back,
// reconstruction tiles, class-score maps and border padding.
//
// Every routine returns 0 or a small negative module code (engine statuses
// pass through unchanged). A `step` argument is the cell that holds the
// address of the caller's step cell; progress numbers are written there.
#include <stddef.h>
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRKCNN_FLAW_MAX_REGIONS = 1024,
  ZRKCNN_FLAW_MAX_BOUNDARY = 4000,
  ZRKCNN_FLAW_BOUNDARY_BYTES = 0xFA0000,
  ZRKCNN_FLAW_MAX_PATCHES = 1024,
};

// One labelled component of the coarse map (coarse-map pixels, inclusive box).
typedef struct ZRKCNN_FLAW_REGION {
  int32_t x_min;
  int32_t y_min;
  int32_t x_max;
  int32_t y_max;
  uint32_t label;  // all bits set once merged into another region
  int32_t pixel_count;
  int32_t score_sum;
} ZRKCNN_FLAW_REGION;

// Box of a live region; corners in the order (min,min), (max,min), (max,max),
// (min,max) of the box's own axes.
typedef struct ZRKCNN_FLAW_BOX {
  int32_t width;
  int32_t height;
  int32_t angle;
  int32_t x0, y0, x1, y1, x2, y2, x3, y3;
  int32_t cx, cy;
  int32_t mean_score;
} ZRKCNN_FLAW_BOX;

// Queue entry and boundary point of the labelling.
typedef struct ZRKCNN_FLAW_PT16 {
  int16_t x;
  int16_t y;
} ZRKCNN_FLAW_PT16;

// Buffers of the region stage, as its layout carves them.
typedef struct ZRKCNN_FLAW_REGION_BUFS {
  uint8_t* coarse_map;
  uint8_t* candidate_map;
  ZRKCNN_FLAW_PT16* point_queue;
  ZRKCNN_FLAW_REGION* regions;
  ZRKCNN_FLAW_BOX* boxes;
  uint16_t* label_map;
  ZRKCNN_FLAW_PT16* boundary;
  uint8_t* crop_scratch;
  uint64_t crop_bytes;  // size of the crop scratch
} ZRKCNN_FLAW_REGION_BUFS;

// The patch list. `capacity` (entries of each array) and `pixel_bytes` (size
// of the pixel buffer) bound the planning; the planner never writes past them.
typedef struct ZRKCNN_FLAW_PATCHES {
  int32_t mode;  // 0: the whole coarse map is the only patch; 1: patches from boxes
  int32_t* flags;
  int32_t count;
  int32_t* widths;
  int32_t* heights;
  int32_t* angles;
  ZRK_POINT* centres;
  uint8_t* pixels;
  uint32_t scale;
  int32_t capacity;
  uint64_t pixel_bytes;
} ZRKCNN_FLAW_PATCHES;

// Where a patch map is pasted: its angle, size and centre offsets.
typedef struct ZRKCNN_FLAW_PLACEMENT {
  int32_t angle;
  int32_t rows;
  int32_t cols;
  int32_t col_offset;  // cols >> 1
  int32_t row_offset;  // rows >> 1
} ZRKCNN_FLAW_PLACEMENT;

// Class probabilities: n items of `planes` float planes of height x width.
typedef struct ZRKCNN_FLAW_PROB {
  int32_t n;
  int32_t planes;
  int32_t height;
  int32_t width;
  const float* data;
} ZRKCNN_FLAW_PROB;

// Rotated crop request: angle in degrees, centre in strip pixels.
typedef struct ZRKCNN_FLAW_CROP {
  int32_t angle;
  int32_t cx;
  int32_t cy;
} ZRKCNN_FLAW_CROP;

// ---- coarse map, regions and boxes -----------------------------------------
int32_t ZRKCNN_FLAW_CoarseNetScale(int32_t stride, int32_t* scale);
int32_t ZRKCNN_FLAW_UpsampleMap(const uint8_t* src, ZRK_SIZE src_size, int32_t factor,
                                uint8_t* dst, ZRK_SIZE* dst_size, int32_t** step);
void ZRKCNN_FLAW_Binarize(const uint8_t* src, int32_t width, int32_t height, int32_t threshold,
                          uint8_t* dst);
int32_t ZRKCNN_FLAW_LabelRegions(const uint8_t* candidates, ZRK_SIZE size,
                                 const uint8_t* coarse_map, uint16_t* label_map,
                                 int32_t* region_count, ZRKCNN_FLAW_REGION* regions,
                                 ZRKCNN_FLAW_PT16* point_queue);
// Fills one region from `seed`; returns the number of queue entries it used.
int32_t ZRKCNN_FLAW_FloodFillRegion(const uint8_t* candidates, ZRK_SIZE size,
                                    const uint8_t* coarse_map, uint16_t* label_map,
                                    ZRK_POINT seed, uint16_t label, ZRKCNN_FLAW_REGION* region,
                                    ZRKCNN_FLAW_PT16* queue);
int32_t ZRKCNN_FLAW_MergeRegions(uint16_t* label_map, ZRK_SIZE size, int32_t* region_count,
                                 int32_t margin, ZRKCNN_FLAW_REGION* regions);
int32_t ZRKCNN_FLAW_FitRegionBoxes(const uint16_t* label_map, ZRK_SIZE size, int32_t live_count,
                                   const ZRKCNN_FLAW_REGION* regions, ZRKCNN_FLAW_BOX* boxes,
                                   ZRKCNN_FLAW_PT16* boundary);
int32_t ZRKCNN_FLAW_SortBoxes(ZRKCNN_FLAW_BOX* boxes, int32_t count);

// ---- patches ----------------------------------------------------------------
// Nearest-neighbour crop of size.width x size.height around the request's
// centre turned by its angle; source pixels outside the plane read 0.
int32_t ZRKCNN_FLAW_CropRotated(const uint8_t* src, int32_t pitch, ZRK_SIZE plane,
                                const ZRKCNN_FLAW_CROP* crop, uint8_t* dst, ZRK_SIZE half,
                                ZRK_SIZE size);
// Clips a window to [0, limit) and moves the centre by factor x the overshoot
// (top and left) or half of it (bottom and right).
void ZRKCNN_FLAW_ClampWindow(int32_t* top, int32_t* left, ZRK_POINT* centre, int32_t* width,
                             int32_t* height, int32_t factor, int32_t limit_w, int32_t limit_h);

// ---- grid maps and paste-back ---------------------------------------------
// Writes `scale` into the network's "ASI_Pooling" and "ASI_InnerProduct"
// layers and reports the first pooling layer's patch size.
int32_t ZRKCNN_FLAW_SetNetScale(void* instance, int32_t scale, int32_t* patch_size,
                                int32_t** step);
// `result` is a ZRKCNN_FLAW_NET_OUT reshaped to n = sub-cells, h x w windows.
int32_t ZRKCNN_FLAW_DecodeGridMap(const struct ZRKCNN_FLAW_NET_OUT* result, int32_t rows,
                                  int32_t cols, uint8_t* dst, int32_t** step);
int32_t ZRKCNN_FLAW_FineNetScale(int32_t stride, int32_t* scale);
int32_t ZRKCNN_FLAW_Upsample2x(const uint8_t* map, int32_t h, int32_t w, uint8_t* dst,
                               int32_t target_rows, int32_t target_cols);
// The caller clears the scratch mask (mask_size, pitch = width) before each paste.
int32_t ZRKCNN_FLAW_PasteRotated(const uint8_t* map, const ZRKCNN_FLAW_PLACEMENT* place,
                                 uint8_t* scratch, ZRK_POINT centre, ZRK_SIZE mask_size,
                                 uint8_t* out);
void ZRKCNN_FLAW_FillPasteHoles(const uint8_t* scratch, int32_t pitch, uint8_t* out, int32_t top,
                                int32_t left, ZRK_SIZE box);

// ---- class-score maps -------------------------------------------------------
void ZRKCNN_FLAW_CosineScores(const float* features, float* logits, const float* bank,
                              int32_t batch, int32_t entries, int32_t fc, int32_t h, int32_t w,
                              float beta, int32_t group, int32_t fh, int32_t fw, int32_t classes,
                              int32_t mode);
void ZRKCNN_FLAW_Softmax(const float* logits, float* probs, int32_t classes, int32_t h,
                         int32_t w);
void ZRKCNN_FLAW_ResizeBilinear(const float* src, float* dst, int32_t planes, int32_t src_h,
                                int32_t src_w, int32_t dst_h, int32_t dst_w);
int32_t ZRKCNN_FLAW_ScoreToBytes(const ZRKCNN_FLAW_PROB* probs, int32_t height, int32_t width,
                                 int32_t crop_rows, int32_t crop_cols, uint8_t* dst,
                                 int32_t** step);

// ---- border fillings (H rows of W bytes, planes W*H apart) -----------------
void ZRKCNN_FLAW_PadReflect101(int32_t h, int32_t w, int32_t top, int32_t bottom, int32_t left,
                               int32_t right, const uint8_t* src, uint8_t* dst);
void ZRKCNN_FLAW_PadReflect101Planar(int32_t h, int32_t w, int32_t top, int32_t bottom,
                                     int32_t left, int32_t right, const uint8_t* src,
                                     uint8_t* dst);
void ZRKCNN_FLAW_PadSymmetric(int32_t h, int32_t w, int32_t top, int32_t bottom, int32_t left,
                              int32_t right, const uint8_t* src, uint8_t* dst);
void ZRKCNN_FLAW_PadSymmetricPlanar(int32_t h, int32_t w, int32_t top, int32_t bottom,
                                    int32_t left, int32_t right, const uint8_t* src, uint8_t* dst);
void ZRKCNN_FLAW_PadZero(int32_t h, int32_t w, int32_t top, int32_t bottom, int32_t left,
                         int32_t right, const uint8_t* src, uint8_t* dst);
void ZRKCNN_FLAW_PadZeroPlanar(int32_t h, int32_t w, int32_t top, int32_t bottom, int32_t left,
                               int32_t right, const uint8_t* src, uint8_t* dst);

#ifdef __cplusplus
}
#endif

// ---- stage checks, layouts and device sizes ---------------------------------
// These take the stage parameters of the runtime (ZRKCNN_FLAW_STAGE_PARAM)
// and ask the engine memory of the stage's network for the request they
// describe. Sizes are 64-bit, every part rounded up to 128 bytes; a null
// block base sizes without carving.
#ifdef __cplusplus
extern "C" {
#endif

struct ZRKCNN_FLAW_STAGE_PARAM;
struct ZRKCNN_FLAW_DIMS;
struct ZRKCNN_FLAW_IMG;

// A stage's host block and the device work memory.
typedef struct ZRKCNN_FLAW_BLOCK {
  uint8_t* host;
  uint8_t* device;
} ZRKCNN_FLAW_BLOCK;

// The float buffers of the similarity stage, as its layout carves them.
typedef struct ZRKCNN_FLAW_SIM_BUFS {
  float* logits;
  float* probs;
  float* resized;
  uint64_t logit_floats;    // capacity of the logits and of the probabilities
  uint64_t resized_floats;  // capacity of the resized planes
} ZRKCNN_FLAW_SIM_BUFS;

int32_t ZRKCNN_FLAW_CheckRegionArgs(const struct ZRKCNN_FLAW_IMG* strip,
                                    const struct ZRKCNN_FLAW_STAGE_PARAM* param,
                                    const ZRKCNN_FLAW_BLOCK* block,
                                    const ZRKCNN_FLAW_PATCHES* patches, const void* instance,
                                    int32_t** step);
int32_t ZRKCNN_FLAW_RegionLayout(uint8_t* base, const struct ZRKCNN_FLAW_DIMS* strip,
                                 const struct ZRKCNN_FLAW_STAGE_PARAM* param,
                                 uint64_t* instance_size, uint64_t* block_size,
                                 ZRKCNN_FLAW_REGION_BUFS* bufs, int32_t** step);
int32_t ZRKCNN_FLAW_CoarseDeviceSize(const struct ZRKCNN_FLAW_DIMS* strip,
                                     const struct ZRKCNN_FLAW_STAGE_PARAM* param, uint64_t* size,
                                     int32_t** step);

// `patch` is the crop the fine network runs on (its dims and data).
int32_t ZRKCNN_FLAW_CheckFineArgs(const struct ZRKCNN_FLAW_IMG* patch,
                                  const struct ZRKCNN_FLAW_DIMS* strip, const uint8_t* scratch,
                                  const struct ZRKCNN_FLAW_STAGE_PARAM* param,
                                  const void* instance, const ZRKCNN_FLAW_BLOCK* block,
                                  const struct ZRKCNN_FLAW_IMG* out, int32_t** step);
int32_t ZRKCNN_FLAW_FineLayout(uint8_t* base, const struct ZRKCNN_FLAW_DIMS* patch,
                               uint64_t* instance_size, uint64_t* block_size,
                               const struct ZRKCNN_FLAW_STAGE_PARAM* param, uint8_t** fine_map,
                               int32_t** step);
int32_t ZRKCNN_FLAW_FineDeviceSize(const struct ZRKCNN_FLAW_DIMS* patch,
                                   const struct ZRKCNN_FLAW_STAGE_PARAM* param, uint64_t* size,
                                   int32_t** step);

int32_t ZRKCNN_FLAW_CheckReconArgs(const struct ZRKCNN_FLAW_IMG* tiles,
                                   const struct ZRKCNN_FLAW_STAGE_PARAM* param,
                                   const ZRKCNN_FLAW_BLOCK* block,
                                   const struct ZRKCNN_FLAW_IMG* out, const void* instance,
                                   int32_t** step);
int32_t ZRKCNN_FLAW_ReconLayout(const struct ZRKCNN_FLAW_DIMS* tiles, uint64_t* block_size,
                                uint64_t* instance_size,
                                const struct ZRKCNN_FLAW_STAGE_PARAM* param, int32_t** step);
int32_t ZRKCNN_FLAW_ReconDeviceSize(const struct ZRKCNN_FLAW_DIMS* tiles, uint64_t* size,
                                    const struct ZRKCNN_FLAW_STAGE_PARAM* param, int32_t** step);

// `block` holds the host float buffer and the device memory.
int32_t ZRKCNN_FLAW_CheckSimilarityArgs(const struct ZRKCNN_FLAW_IMG* strip,
                                        const struct ZRKCNN_FLAW_STAGE_PARAM* param,
                                        const ZRKCNN_FLAW_BLOCK* block,
                                        const struct ZRKCNN_FLAW_IMG* out, const void* instance,
                                        int32_t** step);
int32_t ZRKCNN_FLAW_SimilarityLayout(uint8_t* base, const struct ZRKCNN_FLAW_DIMS* strip,
                                     const struct ZRKCNN_FLAW_STAGE_PARAM* param,
                                     uint64_t* instance_size, uint64_t* block_size,
                                     ZRKCNN_FLAW_SIM_BUFS* bufs, int32_t** step);
int32_t ZRKCNN_FLAW_SimilarityDeviceSize(const struct ZRKCNN_FLAW_DIMS* strip,
                                         const struct ZRKCNN_FLAW_STAGE_PARAM* param,
                                         uint64_t* size, int32_t** step);
int32_t ZRKCNN_FLAW_MapLayout(uint8_t* base, const struct ZRKCNN_FLAW_DIMS* strip,
                              const struct ZRKCNN_FLAW_STAGE_PARAM* param, uint64_t* instance_size,
                              uint64_t* block_size, float** result, int32_t** step);
int32_t ZRKCNN_FLAW_MapDeviceSize(const struct ZRKCNN_FLAW_DIMS* strip,
                                  const struct ZRKCNN_FLAW_STAGE_PARAM* param, uint64_t* size,
                                  int32_t** step);

#ifdef __cplusplus
}
#endif
