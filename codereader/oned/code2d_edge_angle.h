#pragma once
// Orientation of the strong straight edges around a candidate's centre: a
// gradient-direction histogram gives whole degrees, line sums along the four
// strongest edges refine it to half a degree.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

struct Code2dEdgeAngleParams {
  int32_t gradient_threshold;  // t
  int32_t scale;               // s
};

// Work bytes for an image size; -21 null output, -27 W < 100 or H < 40, -22 overflow.
int32_t code2d_edge_angle_get_mem_size(Code2dSize size, int64_t* bytes);

// Edge angle in degrees in (-90, 90). Status -21, -28, -27, -22, else 0.
// `work` holds code2d_edge_angle_get_mem_size bytes, 4-byte aligned.
int32_t code2d_edge_angle(const uint8_t* image, int32_t stride, Code2dSize size,
                          const Code2dPoint* centre, Code2dSize box, float* angle,
                          const Code2dEdgeAngleParams* params, uint8_t* work,
                          CodeRecgTraceWord* trace);

// Best direction 0..179 of the gradient histogram in the candidate's window.
int32_t code2d_dominant_direction(const uint8_t* image, int32_t stride, Code2dSize size,
                                  Code2dPoint centre, Code2dSize box,
                                  const Code2dEdgeAngleParams* params, uint32_t* histogram);
// Refinement of the dominant direction by line sums; result in (-90, 90).
float code2d_skew_angles(const uint8_t* image, int32_t stride, Code2dSize size,
                         Code2dPoint centre, Code2dSize box, int32_t direction, int32_t* profile);
