#pragma once
// Tracing of the symbol's right and bottom edges from the finder corners in a
// binary image (dark modules 255), and the bottom-right corner where a right
// and a bottom trace meet. Pixel coordinates.
#include <stdint.h>

#include "codereader/code2d/code2d_lsq.h"
#include "codereader/code2d/code2d_types.h"
#include "codereader/qr/qr_finder_geom.h"

// Points a trace of a w x h image may hold.
inline int32_t qr_trace_capacity(Code2dSize s) { return ((s.width + s.height) >> 1) - 1; }

struct QrTraceContext {
  const int32_t* extents;  // horizontal, vertical symbol extent (px)
  const uint8_t* img;
  int32_t stride;
  const Code2dSize* size;
  int32_t m;
};

// Outward step sx, sy, then [xmin, xmax) and [ymin, ymax).
void qr_trace_window(Code2dPoint p0, Code2dPoint p1, int32_t side, Code2dSize size,
                     const int32_t lengths[2], int32_t window[6]);
// side 0: right edge (p5 -> p6), 1: bottom edge (p9 -> p8). The trace holds
// qr_trace_capacity points, scratch as many.
void qr_trace_symbol_edge(Code2dPoint p0, Code2dPoint p1, const QrTraceContext* ctx, int32_t side,
                          Code2dPoint* out, Code2dPoint* scratch, int32_t* count,
                          CodeRecgTraceWord* trace);
void qr_trace_symbol_edge_wide(Code2dPoint p0, Code2dPoint p1, const QrTraceContext* ctx,
                               int32_t side, Code2dPoint* out, Code2dPoint* scratch,
                               int32_t* count, CodeRecgTraceWord* trace);
void qr_remove_trace_dents(Code2dPoint* trace, int32_t* count, int32_t m, int32_t sx, int32_t sy,
                           Code2dPoint* scratch);

// Curve kinds: 1 a x + b y + c = 0, 2 y = c0 + c1 x + c2 x^2, 3 x = c0 + c1 y + c2 y^2.
// matrix: 64 floats; lsq: at 48, ata 9, atb 3 floats, pivots 6 words.
struct QrCurveSolver {
  float* matrix;
  const Code2dLsqWork<float>* lsq;
};

void qr_fit_parabola_x_of_y(const Code2dPoint* trace, int32_t count, float coef[3], int32_t* ok,
                            const QrCurveSolver* solver, CodeRecgTraceWord* tw);
void qr_fit_parabola_y_of_x(const Code2dPoint* trace, int32_t count, float coef[3], int32_t* ok,
                            const QrCurveSolver* solver, CodeRecgTraceWord* tw);
void qr_fit_edge_curve(Code2dPoint first, Code2dPoint last, const Code2dPoint* trace,
                       int32_t count, float curve[3], int32_t* kind, const QrCurveSolver* solver,
                       int32_t* ok, CodeRecgTraceWord* tw);
void qr_cut_trace_at_curve(int32_t kind, const Code2dPoint* trace, int32_t* count,
                           const float curve[3]);
void qr_trim_crossing_traces(const Code2dPoint* right, int32_t* right_count,
                             const Code2dPoint* bottom, int32_t* bottom_count,
                             const QrCurveSolver* solver, CodeRecgTraceWord* tw);
void qr_extend_trace(Code2dPoint p0, Code2dPoint p1, Code2dPoint target, Code2dSize size,
                     Code2dPoint* trace, int32_t* count);

struct QrTracePair {
  const Code2dPoint* right;
  int32_t right_count;
  const Code2dPoint* bottom;
  int32_t bottom_count;
};
void qr_meet_traces(const QrTracePair* pair, Code2dPoint* scratch, const int32_t d1[3],
                    const int32_t d2[3], Code2dPoint reference, Code2dPoint* point,
                    int32_t* found);
void qr_nudge_into_module(const uint8_t* img, int32_t stride, Code2dSize size, int32_t m,
                          Code2dPoint* point);
void qr_check_trace_edge(const QrGeomImage* image, const Code2dPoint* trace, int32_t count,
                         int32_t d, int32_t* flag, int32_t* samples, const QrCurveSolver* solver,
                         CodeRecgTraceWord* tw);

// Traces of both tracers: right[0], right[1], bottom[0], bottom[1].
struct QrCornerWork {
  Code2dPoint* right[2];
  Code2dPoint* bottom[2];
  Code2dPoint* scratch;
  QrCurveSolver solver;
};

// ref in pixels; counts {right 1, right 2, bottom 1, bottom 2}. *status 1 with
// ref[13] updated, or -1. Returns -21 for a missing pointer, -27 for an image
// side below 1, -28 for a stride below the width, -26 for a module size below
// 1 or counts out of order (trimmed above extended, extended above the trace
// capacity, negative); else 0.
int32_t qr_find_fourth_corner(Code2dPoint ref[kQrReferencePoints], int32_t m,
                              const QrGeomImage* image, const int32_t extended[4],
                              const int32_t trimmed[4], int32_t* status,
                              const QrCornerWork* work, CodeRecgTraceWord* tw);
