/*
 * Declares a C interface in two layers. The outer Process calls take untyped input and output
 * blocks with their sizes, while the Segment and Classify handlers take typed planes, an image
 * size and a handle. Segment handlers write to a byte image with its own pitch; Classify handlers
 * deliver through the output record named in their request. The scale that PrepareStage returns
 * through a pointer has its counterpart in the scale that PutResult and the BuildClassMap routines
 * take by value, so preparation belongs before result shaping.
 */
#pragma once
// Process types and the routines between the caller's image and the runtime:
// region clipping, the pre-stage key push, result shaping and 8-bit resizing.
// The type routines and handlers return ZRK_STATUS words.
#include <stdint.h>

#include "support/thread/zrk_thread.h"
#include "zrkcnn/flaw/stages/flaw_stages.h"
#include "zrkcnn/flaw/zrkcnn_flaw.h"

#ifdef __cplusplus
extern "C" {
#endif

// Returns no status, so a caller can learn only from out what is left of the region; roi itself
// stays unchanged.
void ZRKCNN_FLAW_ClipRoi(const ZRKCNN_FLAW_ROI* roi, int32_t width, int32_t height,
                         ZRKCNN_FLAW_ROI* out);
// scratch comes without a size, so nothing in the call can detect a buffer that is too small;
// providing enough room is the caller's duty.
void ZRKCNN_FLAW_ResizeImage(const uint8_t* src, int32_t src_pitch, ZRK_SIZE src_size, uint8_t* dst,
                             int32_t dst_pitch, ZRK_SIZE dst_size, void* scratch, int32_t threads,
                             ZRKTHREAD_HANDLE pool);
int32_t ZRKCNN_FLAW_PrepareStage(ZRKCNN_FLAW_HANDLE* h, const ZRKCNN_FLAW_TRACE* trace,
                                 int32_t* scale);
void ZRKCNN_FLAW_PutResult(const ZRKCNN_FLAW_STAGE_OUT* res, uint8_t* dst, int32_t dst_pitch,
                           ZRK_SIZE dst_size, int32_t scale, void* scratch, int32_t threads,
                           ZRKTHREAD_HANDLE pool);
// The 256 in the histogram parameter is not enforced, because an array parameter is a plain
// pointer in C: the caller must supply 256 counters.
void ZRKCNN_FLAW_BuildClassMap(const ZRKCNN_FLAW_STAGE_OUT* res, const uint8_t* table, uint8_t* dst,
                               int32_t dst_pitch, ZRK_SIZE size, const ZRKCNN_FLAW_ROI* roi,
                               int32_t histogram[256], int32_t scale, int32_t min_score,
                               ZRKCNN_FLAW_HANDLE* h);
void ZRKCNN_FLAW_BuildClassMapMasked(const ZRKCNN_FLAW_STAGE_OUT* res, const uint8_t* table,
                                     uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size,
                                     const ZRKCNN_FLAW_ROI* roi, int32_t histogram[256],
                                     int32_t scale, int32_t min_score, ZRKCNN_FLAW_HANDLE* h,
                                     const uint8_t* mask, int32_t mask_pitch);

// Image planes of a handler call (format 1: plane 0; 200: three planes;
// 201: plane 0 packed).
typedef struct ZRKCNN_FLAW_PLANES {
  // The planes are borrowed, not owned, and must outlive the call. pitch is indexed like plane, so
  // single-plane formats use entry 0 of both.
  const uint8_t* plane[3];
  int32_t pitch[3];
} ZRKCNN_FLAW_PLANES;

// A class request: mask (or null), ROI, class table and the output record.
typedef struct ZRKCNN_FLAW_CLASS_REQ {
  const uint8_t* mask;
  // Has a meaning only when mask is not null.
  int32_t mask_pitch;
  ZRKCNN_FLAW_ROI roi;
  const uint8_t* table;
  // Handlers receive the request as const, yet may write here: const covers the pointer, not the
  // record behind it.
  ZRKCNN_FLAW_CLASS_OUT* out;
} ZRKCNN_FLAW_CLASS_REQ;

// The three Segment handlers share one signature, so one function pointer type fits them all; a
// change to one parameter list must be made in all three.
int32_t ZRKCNN_FLAW_SegmentGray(const ZRKCNN_FLAW_PLANES* in, uint8_t* out, int32_t out_pitch,
                                ZRK_SIZE size, ZRKCNN_FLAW_HANDLE* h,
                                const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_SegmentPacked(const ZRKCNN_FLAW_PLANES* in, uint8_t* out, int32_t out_pitch,
                                  ZRK_SIZE size, ZRKCNN_FLAW_HANDLE* h,
                                  const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_SegmentPlanar(const ZRKCNN_FLAW_PLANES* in, uint8_t* out, int32_t out_pitch,
                                  ZRK_SIZE size, ZRKCNN_FLAW_HANDLE* h,
                                  const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_ClassifyGray(const ZRKCNN_FLAW_PLANES* in, const ZRKCNN_FLAW_CLASS_REQ* req,
                                 ZRK_SIZE size, ZRKCNN_FLAW_HANDLE* h,
                                 const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_ClassifyPacked(const ZRKCNN_FLAW_PLANES* in, const ZRKCNN_FLAW_CLASS_REQ* req,
                                   ZRK_SIZE size, ZRKCNN_FLAW_HANDLE* h,
                                   const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_ClassifyPlanar(const ZRKCNN_FLAW_PLANES* in, const ZRKCNN_FLAW_CLASS_REQ* req,
                                   ZRK_SIZE size, ZRKCNN_FLAW_HANDLE* h,
                                   const ZRKCNN_FLAW_TRACE* trace);

// The sizes travel with the blocks because a void pointer carries no type; they are the only hint
// in the call as to which structure was passed.
int32_t ZRKCNN_FLAW_ProcessImage(const void* in, int32_t in_size, void* out, int32_t out_size,
                                 ZRKCNN_FLAW_HANDLE* h, const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_ProcessMasked(const void* in, int32_t in_size, void* out, int32_t out_size,
                                  ZRKCNN_FLAW_HANDLE* h, const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_ProcessClass(const void* in, int32_t in_size, void* out, int32_t out_size,
                                 ZRKCNN_FLAW_HANDLE* h, const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_ProcessMaskedClass(const void* in, int32_t in_size, void* out, int32_t out_size,
                                       ZRKCNN_FLAW_HANDLE* h, const ZRKCNN_FLAW_TRACE* trace);
// Takes neither handle nor trace, so it does not fit a function pointer made for the four calls
// above.
int32_t ZRKCNN_FLAW_ProcessPlane(const void* in, int32_t in_size, void* out, int32_t out_size);

#ifdef __cplusplus
}
#endif
