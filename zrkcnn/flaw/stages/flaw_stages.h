#pragma once
// The strip runner and the stage drivers of the flaw module: the strip's row
// range and copy, its padding, the kind's driver (segmentation, patches,
// similarity, map) and the sizings the memory plan asks of the stages.
//
// Every routine returns 0, a small negative module code or an engine status
// passed through. Routines that take a trace need its step cell and its
// pointer cell (the first 8 bytes of `scratch`); the others take the pointer
// cell itself (`step`, holding the step cell's address), as the leaf
// routines do.
#include <stddef.h>
#include <stdint.h>

#include "zrkcnn/flaw/flaw_net.h"
#include "zrkcnn/flaw/regions/flaw_regions.h"
#include "zrkcnn/flaw/runtime/flaw_runtime.h"
#include "zrkcnn/flaw/zrkcnn_flaw.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRKCNN_FLAW_PATCH_BATCH = 512,  // patches per forward pass of the patch network
};

// The networks of a runtime, in slots A (fine or patch), B (coarse), C
// (feature) and D (map).
typedef struct ZRKCNN_FLAW_INSTANCES {
  void* a;
  void* b;
  void* c;
  void* d;
} ZRKCNN_FLAW_INSTANCES;

// A stage's result: the bytes and their size, the network output's size and,
// for the bank build, the slot the raw network output is copied to.
typedef struct ZRKCNN_FLAW_STAGE_RESULT {
  uint8_t* data;
  ZRKCNN_FLAW_DIMS dims;
  ZRKCNN_FLAW_DIMS net_dims;  // {w, h, w, planes} of the network output
  float* slot;
} ZRKCNN_FLAW_STAGE_RESULT;

// An image handed to the fine stage: the crop, its angle and its centre in
// pixels of the padded strip (0, 0, 0 for the whole strip).
typedef struct ZRKCNN_FLAW_STAGE_CROP {
  ZRKCNN_FLAW_DIMS dims;
  int32_t angle;
  int32_t cx;
  int32_t cy;
  uint8_t* data;
} ZRKCNN_FLAW_STAGE_CROP;

// The strip stage layout of kinds 0 and 1, carved from the stage work area.
typedef struct ZRKCNN_FLAW_STRIP_LAYOUT {
  int32_t* flags;
  uint8_t* enlarge;
  int32_t* angles;
  ZRK_POINT* centres;
  int32_t* heights;
  int32_t* widths;
  uint8_t* pixels;
  uint64_t pixel_bytes;
  uint8_t* fine_map;
  uint8_t* net_work;  // the fine and coarse stages' own buffers
  uint64_t net_work_bytes;
  uint64_t total;
} ZRKCNN_FLAW_STRIP_LAYOUT;

// The patch layout of kind 2: two batch buffers, then the network work.
typedef struct ZRKCNN_FLAW_PATCH_LAYOUT {
  uint8_t* batch0;
  uint8_t* batch1;
  uint8_t* net_work;
  uint64_t total;
} ZRKCNN_FLAW_PATCH_LAYOUT;

// ---- stage parameters -------------------------------------------------------
// The context values every stage receives (border, stride, run mode, models,
// description, bank), padding amounts 0.
void ZRKCNN_FLAW_StageParamOf(const ZRKCNN_FLAW_RUNTIME* rt, ZRKCNN_FLAW_STAGE_PARAM* param);

// ---- strips -----------------------------------------------------------------
int32_t ZRKCNN_FLAW_CheckStageInput(const ZRKCNN_FLAW_RUNTIME* rt, int32_t kind,
                                    const ZRKCNN_FLAW_STAGE_IN* in, int32_t in_size,
                                    const ZRKCNN_FLAW_STAGE_OUT* out, int32_t out_size,
                                    const ZRKCNN_FLAW_TRACE* trace);
// Row range [first, end) of strip i of n strips of step s widened by margin m.
void ZRKCNN_FLAW_StripBounds(int32_t total, int32_t step, int32_t margin, int32_t count,
                             int32_t index, int32_t* first, int32_t* end);
// Copies rows [first, end) packed (pitch = width) with 1 or 3 planes.
int32_t ZRKCNN_FLAW_CopyStripRows(const ZRKCNN_FLAW_STAGE_IN* in, int32_t planes,
                                  ZRKCNN_FLAW_DIMS* dims, uint8_t* dst, int32_t first,
                                  int32_t end, const ZRKCNN_FLAW_TRACE* trace);
// Kinds 0, 1, 3, 4: pads the strip, runs the kind's driver and fills `out`
// (may be null) with the result in the strip result plane.
int32_t ZRKCNN_FLAW_RunStrip(const ZRKCNN_FLAW_IMG* strip, ZRKCNN_FLAW_RUNTIME* rt,
                             ZRKCNN_FLAW_STAGE_OUT* out, const ZRKCNN_FLAW_TRACE* trace);
// Kind 2: patch split, patch driver and join.
int32_t ZRKCNN_FLAW_RunPatchStrip(const ZRKCNN_FLAW_IMG* strip, ZRKCNN_FLAW_RUNTIME* rt,
                                  ZRKCNN_FLAW_STAGE_OUT* out, const ZRKCNN_FLAW_TRACE* trace);

// ---- sizings the memory plan calls (every part rounded to 128) --------------
// Kinds 0, 1, 3, 4: the stage work need for a strip of `strip` and the
// rounded host entry-0 sizes of networks A to D (0 for networks not used).
int32_t ZRKCNN_FLAW_StripStageSize(const ZRKCNN_FLAW_DIMS* strip,
                                   const ZRKCNN_FLAW_STAGE_PARAM* param, uint64_t* need,
                                   uint64_t host[4], const ZRKCNN_FLAW_TRACE* trace);
// Kind 2: the patch-network stage's need (two batch buffers and host entry 1)
// and host[0] = r(host entry 0) of the patch network.
int32_t ZRKCNN_FLAW_PatchStageSize(const ZRKCNN_FLAW_DIMS* strip,
                                   const ZRKCNN_FLAW_STAGE_PARAM* param, uint64_t* need,
                                   uint64_t host[4], const ZRKCNN_FLAW_TRACE* trace);
// The largest device entry among the kind's networks for a strip of `strip`.
int32_t ZRKCNN_FLAW_StripDeviceSize(const ZRKCNN_FLAW_DIMS* strip,
                                    const ZRKCNN_FLAW_STAGE_PARAM* param, uint64_t* need,
                                    const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_PatchDeviceSize(const ZRKCNN_FLAW_DIMS* strip,
                                    const ZRKCNN_FLAW_STAGE_PARAM* param, uint64_t* need,
                                    const ZRKCNN_FLAW_TRACE* trace);

// ---- stage layouts ----------------------------------------------------------
// Kinds 0, 1: the strip stage layout at `base` (null: sizes only) with the
// rounded host entry-0 sizes of networks A and B in host[0], host[1].
int32_t ZRKCNN_FLAW_StripStageLayout(uint8_t* base, const ZRKCNN_FLAW_DIMS* strip,
                                     const ZRKCNN_FLAW_STAGE_PARAM* param,
                                     ZRKCNN_FLAW_STRIP_LAYOUT* layout, uint64_t host[4],
                                     int32_t** step);
// Kind 2: two batch buffers of ps^2 x 512 bytes, then the network work.
int32_t ZRKCNN_FLAW_PatchStageLayout(uint8_t* base, const ZRKCNN_FLAW_STAGE_PARAM* param,
                                     ZRKCNN_FLAW_PATCH_LAYOUT* layout, uint64_t host[4],
                                     int32_t** step);

// ---- drivers (the strip runners call them) ---------------------------------
int32_t ZRKCNN_FLAW_SegmentDriver(const ZRKCNN_FLAW_IMG* strip, const ZRKCNN_FLAW_STAGE_PARAM* param,
                                  const ZRKCNN_FLAW_BLOCK* work, ZRKCNN_FLAW_STAGE_RESULT* result,
                                  const ZRKCNN_FLAW_INSTANCES* nets, int32_t** step);
// `batch`: planes = patch count, each border x border.
int32_t ZRKCNN_FLAW_PatchDriver(const ZRKCNN_FLAW_IMG* batch, const ZRKCNN_FLAW_STAGE_PARAM* param,
                                const ZRKCNN_FLAW_BLOCK* work, ZRKCNN_FLAW_STAGE_RESULT* result,
                                const ZRKCNN_FLAW_INSTANCES* nets, int32_t** step);
int32_t ZRKCNN_FLAW_SimilarityDriver(const ZRKCNN_FLAW_IMG* strip,
                                     const ZRKCNN_FLAW_STAGE_PARAM* param,
                                     const ZRKCNN_FLAW_BLOCK* work,
                                     ZRKCNN_FLAW_STAGE_RESULT* result, float* slot,
                                     const ZRKCNN_FLAW_INSTANCES* nets, int32_t** step);
int32_t ZRKCNN_FLAW_MapDriver(const ZRKCNN_FLAW_IMG* strip, const ZRKCNN_FLAW_STAGE_PARAM* param,
                              const ZRKCNN_FLAW_BLOCK* work, ZRKCNN_FLAW_STAGE_RESULT* result,
                              const ZRKCNN_FLAW_INSTANCES* nets, int32_t** step);

// ---- segmentation stages ----------------------------------------------------
int32_t ZRKCNN_FLAW_FineOnlyStage(const ZRKCNN_FLAW_IMG* strip,
                                  const ZRKCNN_FLAW_STRIP_LAYOUT* layout,
                                  const ZRKCNN_FLAW_STAGE_PARAM* param,
                                  ZRKCNN_FLAW_STAGE_RESULT* result, void* fine,
                                  const ZRKCNN_FLAW_BLOCK* work, int32_t** step);
int32_t ZRKCNN_FLAW_CoarseFineStage(const ZRKCNN_FLAW_IMG* strip,
                                    const ZRKCNN_FLAW_STRIP_LAYOUT* layout,
                                    const ZRKCNN_FLAW_STAGE_PARAM* param,
                                    ZRKCNN_FLAW_STAGE_RESULT* result,
                                    const ZRKCNN_FLAW_INSTANCES* nets,
                                    const ZRKCNN_FLAW_BLOCK* work, int32_t** step);
// The coarse map enlarged by 8/s into result (dims in: columns x rows of the
// mask), then regions, boxes and the patch list.
int32_t ZRKCNN_FLAW_CoarseStage(const ZRKCNN_FLAW_IMG* strip, const ZRKCNN_FLAW_STAGE_PARAM* param,
                                const ZRKCNN_FLAW_BLOCK* work, ZRKCNN_FLAW_PATCHES* patches,
                                ZRKCNN_FLAW_IMG* result, void* coarse, int32_t** step);
// The fine map of `crop` placed into result (dims out: columns x rows).
int32_t ZRKCNN_FLAW_FineStage(const ZRKCNN_FLAW_STAGE_CROP* crop, ZRK_SIZE strip_size,
                              uint8_t* scratch, const ZRKCNN_FLAW_STAGE_PARAM* param, void* fine,
                              const ZRKCNN_FLAW_BLOCK* work, ZRKCNN_FLAW_IMG* result,
                              int32_t** step);
// Blends `src` (geom->rows x geom->cols) turned by geom->angle about `centre`
// into `dst`: a zero byte takes the source, others the mean of both.
int32_t ZRKCNN_FLAW_BlendRotated(const uint8_t* src, const ZRKCNN_FLAW_PLACEMENT* geom,
                                 uint8_t* dst, ZRK_POINT centre, ZRK_SIZE dst_size,
                                 int32_t** step);

// ---- patches ------------------------------------------------------------------
int32_t ZRKCNN_FLAW_RunPatchBatches(const ZRKCNN_FLAW_IMG* batch, int32_t patch,
                                    const ZRKCNN_FLAW_STAGE_PARAM* param,
                                    const ZRKCNN_FLAW_PATCH_LAYOUT* layout, uint8_t* device,
                                    uint8_t* dst, ZRKCNN_FLAW_DIMS* size, void* net,
                                    int32_t** step);
int32_t ZRKCNN_FLAW_PatchBatch(const ZRKCNN_FLAW_IMG* batch, const ZRKCNN_FLAW_STAGE_PARAM* param,
                               const ZRKCNN_FLAW_BLOCK* work, ZRKCNN_FLAW_IMG* result, void* net,
                               int32_t** step);

// ---- class-score stages -------------------------------------------------------
int32_t ZRKCNN_FLAW_SimilarityStage(const ZRKCNN_FLAW_IMG* strip,
                                    const ZRKCNN_FLAW_STAGE_PARAM* param,
                                    const ZRKCNN_FLAW_BLOCK* work,
                                    ZRKCNN_FLAW_STAGE_RESULT* result, float* slot, void* feature,
                                    int32_t** step);
// `param` is the similarity stage's copy: its bank fh, fw become the output's.
int32_t ZRKCNN_FLAW_FeatureMap(const ZRKCNN_FLAW_IMG* strip, ZRKCNN_FLAW_STAGE_PARAM* param,
                               const ZRKCNN_FLAW_BLOCK* work, ZRKCNN_FLAW_STAGE_RESULT* result,
                               void* feature, int32_t** step);
int32_t ZRKCNN_FLAW_MapStage(const ZRKCNN_FLAW_IMG* strip, const ZRKCNN_FLAW_STAGE_PARAM* param,
                             const ZRKCNN_FLAW_BLOCK* work, ZRKCNN_FLAW_STAGE_RESULT* result,
                             float* slot, void* map, int32_t** step);
int32_t ZRKCNN_FLAW_MapOutput(const ZRKCNN_FLAW_IMG* strip, const ZRKCNN_FLAW_STAGE_PARAM* param,
                              ZRKCNN_FLAW_STAGE_RESULT* result, void* map, int32_t** step);

#ifdef __cplusplus
}
#endif
