#pragma once
// Geometry of a finder triple: plausibility, module sizes, version estimate,
// the four outer corners of each finder and the 14 reference points of the
// symbol. Finder coordinates in quarter pixels.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/qr/qr_finder_types.h"

// In the triples of this step the candidate's word 5 (mean_reach) holds the
// quarter-module size and word 6 (seed) the three-module distance.
inline int32_t qr_triple_quarter_module(const QrFinderCandidate& c) { return c.mean_reach; }

constexpr int32_t kQrSideListCapacity = 64;

// Binary image record shared with the edge tracers (set pixels are 255).
struct QrGeomImage {
  const uint8_t* pixels;
  int32_t stride;
  int32_t width;
  int32_t height;
};

// Four side lists of kQrSideListCapacity points each (2048 bytes).
struct QrGeomWork {
  Code2dPoint* side_lists;
  CodeRecgTraceWord* trace;
};

// Reference points: p0-p3 corners of A (bottom-left, top-left, top-right,
// bottom-right), p4-p7 of B (top-left, top-right, bottom-right, bottom-left),
// p8-p11 of C (bottom-right, bottom-left, top-left, top-right), p12 the inner
// corner opposite A, p13 the bottom-right symbol corner.
constexpr int32_t kQrReferencePoints = 14;

// Quadrant of the symbol from C - B: 0 upright, odd quadrants exchange the axes.
int32_t qr_symbol_quadrant(Code2dPoint b, Code2dPoint c);

// 0 plausible, 1 not (centres too close, or the angle at A far from square).
int32_t qr_check_finder_angle(const Code2dPoint centres[3], CodeRecgTraceWord* trace);
// 1 plausible, 0 not; m is the module size in pixels.
int32_t qr_check_finder_triple(const QrFinderCandidate triple[3], int32_t m,
                               CodeRecgTraceWord* trace);
// sizes: A h, A v, B h, B v, C h, C v (symbol orientation, quarter pixels).
void qr_finder_module_sizes(const QrFinderCandidate* triple, int32_t count, int32_t sizes[6],
                            int32_t* overall, int32_t* horizontal, int32_t* vertical);
int32_t qr_estimate_version(const QrFinderCandidate triple[3], const int32_t sizes[6],
                            int32_t overall, int32_t horizontal, int32_t vertical);
// Lists 0..3: symbol-left, right, top and bottom side of finder `index`.
void qr_split_finder_sides(const QrFinderCandidate* triple, int32_t index, int32_t quadrant,
                           Code2dPoint* lists, int32_t counts[4]);
void qr_drop_inner_run(const QrFinderCandidate* triple, int32_t index, int32_t quadrant,
                       int32_t side, Code2dPoint* list, int32_t* count);
// corners: left-bottom, left-top, right-top, right-bottom; status 0 or -1.
void qr_finder_corner_points(const QrFinderCandidate* triple, int32_t index, int32_t quadrant,
                             Code2dSize size, Code2dPoint corners[4], Code2dPoint* lists,
                             int32_t* status, CodeRecgTraceWord* trace);
// p0-p11 before the corner lists of B and C are rotated; extents in pixels.
void qr_finder_corners(const QrFinderCandidate* triple, int32_t count, Code2dSize size,
                       Code2dPoint ref[kQrReferencePoints], int32_t extents[2],
                       Code2dPoint* lists, int32_t* status, CodeRecgTraceWord* trace);
// All 14 points in pixels; *status 1 found, -1 not. Returns -21 for a missing
// pointer, -26 for a count other than 3, -27 for an image side below 1, else 0.
int32_t qr_locate_reference_points(const QrFinderCandidate* triple, int32_t count,
                                   Code2dPoint ref[kQrReferencePoints], int32_t extents[2],
                                   const QrGeomImage* image, int32_t m, int32_t* status,
                                   const QrGeomWork* work);
