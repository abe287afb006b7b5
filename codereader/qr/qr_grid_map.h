#pragma once
// Integer projective mappings of the QR grid builders.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/qr/qr_grid_types.h"
#include "codereader/qr/qr_types.h"

// (x' / w + x0, y' / w + y0), quotients rounded half away from zero after making w
// positive; w = 0 gives INT32_MIN or INT32_MAX by the sign of each numerator.
void qr_projective_divide(Code2dPoint* out, const QrHomography* map, int32_t xp, int32_t yp,
                          int32_t w);

// Forward mapping of a module-space point.
void qr_map_forward(Code2dPoint* out, const QrHomography* map, int32_t u, int32_t v);

// Image point (quarter pixels) to module space; status -1 when the divisor is 0 (the
// point is then the saturated pair), else 0.
void qr_map_point(Code2dPoint* out, const QrHomography* map, int32_t x, int32_t y,
                  int32_t* status, CodeRecgTraceWord* trace);

// The unit square scaled by 2^res onto the quad p[0] origin, p[1] +u, p[2] +v, p[3]
// opposite (quarter pixels). Entries are 32-bit; evaluation sums in 64 bits.
void qr_mapping_from_quad(QrHomography* map, const Code2dPoint p[4], int32_t res,
                          CodeRecgTraceWord* trace);

// The cell map that takes four grid points onto four image points (corner order
// origin, +u, +v, opposite).
void qr_mapping_from_points(QrRegionTransform* cell, const Code2dPoint grid[4],
                            const Code2dPoint image[4]);

// A grid point with s fraction bits through a cell map (32-bit wrapping as the sampler
// for s = 0, 64-bit sums otherwise); false when its divisor is 0 (the point is then the
// saturated pair).
bool qr_map_and_divide(Code2dPoint uv, Code2dPoint* out, const QrRegionTransform* cell, int32_t s,
                       CodeRecgTraceWord* trace);
