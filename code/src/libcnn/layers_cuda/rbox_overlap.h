// Overlap of rotated boxes (cx, cy, w, h, angle in degrees: the first five
// floats of a rotated-box record) and the top-k pick of the rotated-box
// suppression. Host, single precision.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_geometry_kernel.h"

extern "C" {

void cnn_rbox_corners(const float* box, cnn_pt* corners);
// Inside or on the border of the rectangle P[0..3].
int32_t cnn_point_in_rect(cnn_pt p, const cnn_pt* rect);
// Crossing of edge j of A with edge k of B, strictly inside both: 1 and *out.
int32_t cnn_rbox_edge_intersection(const cnn_pt* A, const cnn_pt* B, int32_t j, int32_t k,
                                   cnn_pt* out);
void cnn_sort_points_around_centroid(cnn_pt* points, int32_t n);
float cnn_rbox_poly_area(const cnn_pt* points, int32_t n);
// The vertices of the overlap of a and b, unordered; returns their number
// (at most 24: eight corners and sixteen crossings).
int32_t cnn_rbox_collect_points(const float* a, const float* b, cnn_pt* points);
float cnn_rbox_intersection(const float* a, const float* b);
float cnn_rbox_iou(const float* a, const float* b);
// Moves the n best-scored records (score at float 5, first of equal maxima)
// to the front by selection; returns min(n, count).
int32_t cnn_rbox_select_topk(float* records, int32_t count, int32_t n);

// Axis-aligned overlap of centre boxes; edges that only touch do not overlap.
float cnn_center_box_intersection(const float* a, const float* b);
float cnn_center_box_iou(const float* a, const float* b);
// Signed area of the triangle a, b, c.
float cnn_triangle_area(cnn_pt a, cnn_pt b, cnn_pt c);

}  // extern "C"
