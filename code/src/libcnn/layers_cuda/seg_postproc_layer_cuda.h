// Instance-segmentation post-processing of the single-class and multi-class
// layers: score peaks found on the device, decoded into boxes, listed and
// sorted on the host, suppressed, then every foreground pixel labelled with
// the kept box that best matches the box predicted at it.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_context.h"

// The layer's buffers, sized for MW x MH positions and c floats a record.
struct cnn_seg_postproc_work {
  float* peaks;         // device, c planes of MW x MH (later the packed records)
  float* candidates;    // host, up to MW x MH records
  int32_t* keep;        // host, MW x MH keep flags
  int32_t* flag_map;    // device, MW x MH: keep flags, later the instance map
  int32_t* class_mask;  // device, MW x MH labels (multi-class only)
};

extern "C" {

// Planes are W x H floats on the device: scores (background, foreground),
// c - 1 geometry planes, one weight plane. records: c x MW x MH host floats;
// instances: MW x MH host ints, returned W per row.
int32_t peakLocalAndParse_launch(const float* scores, const float* geometry, const float* weight,
                                 int32_t c, int32_t W, int32_t H, int32_t MW, int32_t MH,
                                 int32_t r, float threshold, float nms_th, float* records,
                                 int32_t* instances, cnn_seg_postproc_work* work,
                                 cuda_handle* ctx);

// Multi-class: scores hold C class planes (0 the background); class k writes
// its records at (k - 1) x W x H x c floats and its map at (k - 1) x W x H.
int32_t peakSegPred_launch(const float* scores, const float* geometry, const float* weight,
                           int32_t c, int32_t C, int32_t W, int32_t H, int32_t MW, int32_t MH,
                           int32_t r, float threshold, float nms_th, float* records,
                           int32_t* instances, cnn_seg_postproc_work* work, cuda_handle* ctx);

}  // extern "C"

// The steps after the peak kernel, shared by both forms: list the peak map's
// positions whose score exceeds list_threshold, sort, suppress, keep, label
// the pixels and compact the map to W per row. bg and fg, or label, give the
// foreground.
int32_t cnn_seg_select_and_allocate(const float* bg, const float* fg, const int32_t* label,
                                    const float* geometry, int32_t c, int32_t W, int32_t H,
                                    int32_t MW, int32_t MH, float list_threshold, float nms_th,
                                    float* records, int32_t* instances,
                                    cnn_seg_postproc_work* work, cuda_handle* ctx);

// The argument checks both forms share; 1 when usable.
int32_t cnn_seg_check_args(int32_t c, int32_t W, int32_t H, int32_t MW, int32_t MH,
                           const cnn_seg_postproc_work* work);
