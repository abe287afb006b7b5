// Host geometry of the text-quadrilateral post-processing: quad areas and
// intersections (a quad is 8 floats x0, y0 .. x3, y3), the overlap measures
// built on them and the rectification of a finished quad along its long
// edges. Single precision, no allocation, no failure.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_geometry_kernel.h"

extern "C" {

float cnn_east_poly_area(const cnn_pt* points, int32_t n);

// Exact intersection area: the orientation-normalised quads' fan of signed
// triangle intersections around the origin.
float cnn_east_quad_intersection(const float* a, const float* b);
float cnn_east_quad_iou(const float* a, const float* b);
// Intersection over the smaller area.
float cnn_east_quad_iom(const float* a, const float* b);

// The alternative routine: inside corners and edge crossings walked along A.
// Writes the signed areas of A and B.
float cnn_east_quad_intersection_clip(const float* a, const float* b, float* area_a,
                                      float* area_b);
float cnn_east_quad_iou_clip(const float* a, const float* b);

// Squares P, O, Q, R into a rectangle on the line through P and O (Q across
// from P, R across from O); flag 0 keeps the far side with the larger
// coordinate, flag 1 the smaller.
void cnn_east_fit_rect_x(cnn_pt* P, cnn_pt* O, cnn_pt* Q, cnn_pt* R, int32_t flag);
void cnn_east_fit_rect_y(cnn_pt* P, cnn_pt* O, cnn_pt* Q, cnn_pt* R, int32_t flag);

// Rectify quad `index` of the array in place.
void cnn_east_rectify_quad(float* quads, int32_t index);
void cnn_east_rectify_quad_horizontal(float* quads, int32_t index);

}  // extern "C"
