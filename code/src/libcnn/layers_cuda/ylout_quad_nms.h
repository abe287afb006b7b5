// Host overlap and greedy suppression of quadrilateral detections (rotated
// parking-space and polygon outputs). A quad is eight floats x0, y0 ... x3, y3
// in drawing order. Single precision; nothing allocates or fails.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_geometry_kernel.h"

extern "C" {

// Fan area of a convex polygon in angular order; 0 below three points.
float cnn_poly_area(const cnn_pt* points, int32_t n);
// 0 convex, 1 concave, 2 self-crossing.
int32_t cnn_quad_shape(const float* quad);
int32_t cnn_segments_bbox_overlap(cnn_pt a, cnn_pt b, cnn_pt c, cnn_pt d);
// 1 when ab and cd properly cross (touching does not count).
int32_t cnn_segments_straddle(cnn_pt a, cnn_pt b, cnn_pt c, cnn_pt d);
// 1 and the crossing point of ab and cd, or 0 with x and y untouched.
int32_t cnn_segment_intersection(cnn_pt a, cnn_pt b, cnn_pt c, cnn_pt d, float* x, float* y);
// Even-odd rule.
int32_t cnn_point_in_poly(const cnn_pt* points, cnn_pt p, int32_t n);
// 1 when p lies on an edge of the quad, end points excluded.
int32_t cnn_point_on_quad_edge(const float* quad, cnn_pt p);
// Reorders points in place around the leftmost one; 0 when n < 3.
int32_t cnn_poly_sort_vertices(cnn_pt* points, int32_t n);
// IoU of two quads; a concave quad scores 0.
float cnn_quad_iou(const float* a, const float* b);
// IoU of two quads; a concave quad is compared by its bounding box.
float cnn_quad_iou_bbox_fallback(const float* a, const float* b);
// Exchange sort by descending score over the three parallel arrays.
void cnn_sort_quads_desc(float* quads, float* scores, float* classes, int32_t count);
// Sort, suppress across classes where the IoU exceeds nms_thresh (class -1),
// compact the survivors to the front; returns their number.
int32_t cnn_nms_quads(float* quads, float* scores, float* classes, float nms_thresh,
                      int32_t count);
// As cnn_nms_quads with the bounding-box fallback IoU; with mid_filter 1 a
// quad holding the centre of a better one is suppressed outright.
int32_t cnn_nms_polys(float* quads, float* scores, float* classes, float nms_thresh,
                      int32_t count, int32_t num_classes, int32_t mid_filter);

}  // extern "C"
