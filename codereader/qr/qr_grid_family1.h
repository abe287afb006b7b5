#pragma once
// First grid builder: records, work layout, the affine frame of a finder triple, edge
// classification, module size and version estimates, the random-sample edge consensus
// and the small-version vote.
#include <stdint.h>

#include "codereader/code2d/code2d_affine.h"
#include "codereader/code2d/code2d_random.h"
#include "codereader/code2d/code2d_types.h"
#include "codereader/qr/qr_grid_types.h"
#include "codereader/qr/qr_types.h"

// Binarised plane (0 light, non-zero dark; the grey-edge tests want 0 / 255) and a second
// 8-bit plane; mode 2 reads the transposed format copy as well.
struct QrLocateImage {
  const uint8_t* plane;
  const uint8_t* plane2;
  int32_t stride;
  int32_t stride2;
  int32_t mode;
  int32_t width;
  int32_t height;
};

// Corner mode 0 locates; 1 takes the four corners (pixels; TL, TR, BL, BR) and version.
struct QrLocateRequest {
  int32_t corner_mode;
  int32_t version;
  const Code2dPoint* corners;
};

// Outputs of a located symbol: corners in pixels, the same with the fourth corner as the
// edge lines gave it, and the fit (four corners in quarter pixels, then the
// bottom-right alignment centre in pixels).
struct QrLocateOutput {
  Code2dPoint* corners;      // 4
  Code2dPoint* corners_fit;  // 4
  Code2dPoint* fit;          // 5
};

// Buffers of one caller block: 0 and 1 edge-walk point lists, 2 and 3 line-fit points,
// 4 and 5 alignment positions, 6 grey samples, 7 transition indices, 8 reserved, 9 angle
// counts, 10 version histogram, 11 to 13 alignment-search scratch.
struct QrLocateWork {
  uint8_t* buffer[14];
  uint8_t* slot[14];
  uint8_t* end;
  int32_t points;  // capacity of each point list and sample buffer (the diagonal)
};

struct QrPlane {
  const uint8_t* pixels;
  int32_t stride;
  int32_t width;
  int32_t height;
};

// 0, or -21, -10 (stride), -9 (centre outside), -26 (value) in the documented order.
int32_t qr_check_locate_args(const QrLocateImage* image, const QrLocateRequest* request,
                             const QrFinderCenter* finders, const QrRandomState* rng,
                             const QrSamplingGrid* grid, const QrLocateOutput* out,
                             const void* work, CodeRecgTraceWord* trace);

// Work bytes for a width x height region; with a base the pointers are carved from it.
// 0, -27 for a negative extent, -22 when the size does not fit in 64 bits.
int32_t qr_get_mem_size_b(Code2dSize size, int64_t* bytes, QrLocateWork* work, uint8_t* base);

void qr_project_finders(QrAffine* frame, Code2dPoint ul, Code2dPoint ur, Code2dPoint dl,
                        int32_t res);

// Classes the finder's edge points by side in the frame (or in module space) and sorts
// them by class and extent.
void qr_classify_edge_points(QrFinder* finder, const QrAffine* frame, CodeRecgTraceWord* trace);
void qr_reclassify_edge_points(QrFinder* finder, const QrHomography* map,
                               CodeRecgTraceWord* trace);

// Module size and version along both axes for the unit spans; status -1 leaves them.
void qr_estimate_module_version(QrFinder* finder, int32_t uspan, int32_t vspan, int32_t* status,
                                CodeRecgTraceWord* trace);
// The same for the first estimate in the affine frame of a triple: a tilted symbol's
// finders disagree there, along the two axes and with each other, so the versions are
// clamped to 1..41 and need not agree; the re-estimate through the fitted mapping decides.
void qr_estimate_module_version_affine(QrFinder* finder, int32_t uspan, int32_t vspan,
                                       int32_t* status, CodeRecgTraceWord* trace);

// Random-sample line through one class: ninliers[e] and the inliers first.
void qr_edge_consensus(QrFinder* finder, const QrAffine* frame, QrRandomState* rng,
                       int32_t edge_class, CodeRecgTraceWord* trace);

// Net grey edges (steps of 25) along the timing line p0 to p1 (pixels), with the even
// list of edge indices; samples and indices hold `capacity` entries.
void qr_count_timing_edges(const QrPlane* plane, uint8_t* samples, int32_t* indices,
                           int32_t capacity, int32_t* index_count, Code2dPoint p0,
                           Code2dPoint p1, int32_t* net, CodeRecgTraceWord* trace);

// Versions 1 to 6 from the six estimates, with the timing lines as tie-breaker; 0 when
// no estimate lies in range.
void qr_vote_small_version(QrFinder* const finders[3], const QrAffine* frame,
                           QrRandomState* rng, const QrPlane* plane, int32_t* histogram,
                           uint8_t* samples, int32_t* indices, int32_t capacity,
                           int32_t* version, CodeRecgTraceWord* trace);
