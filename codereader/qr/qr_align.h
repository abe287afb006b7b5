#pragma once
// Edge crossings along a segment and the alignment-pattern search around a predicted
// module position.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/qr/qr_types.h"

struct QrAlignImage {
  const uint8_t* pixels;  // binarised, dark nonzero
  int32_t width;
  int32_t height;
  int32_t stride;
};

// Segment in pixels and the state (1 dark, 0 light) walked from both ends.
struct QrCrossingSegment {
  int32_t x0, y0, x1, y1;
  int32_t colour;
};

// Midpoint of the two stopping pixels in quarter pixels; status -1 when a walk reaches the
// other end, else 0.
void qr_locate_crossing(const QrAlignImage* image, const QrCrossingSegment* segment,
                        Code2dPoint* out, int32_t* status);

// Scratch of the last refinement step: a copy of the image and a point stack.
struct QrAlignWork {
  uint8_t* copy;      // width x height bytes
  int32_t* stack;     // two words per point
  int64_t stack_points;
};

// Bytes of scratch for an image of width x height.
int64_t qr_align_work_size(int32_t width, int32_t height);
// Carves the scratch out of a block of qr_align_work_size bytes.
void qr_align_layout(QrAlignWork* work, void* block, int32_t width, int32_t height);

// 5 x 5 samples around the grid position (quarter modules) shifted by (sx, sy) quarter
// pixels; bit x + 5 y is module (x, y), 1 dark.
uint32_t qr_sample_alignment(const QrAlignImage* image, const QrRegionTransform* cell,
                             Code2dPoint centre_qm, Code2dPoint shift);

struct QrAlignRefine {
  int32_t distance;       // differing modules at the output position
  int32_t lines;          // crossing lines used by the refinement
};

// Searches around module `predicted` within `radius` modules; *out is the centre in
// quarter pixels. *found: 1 refined, 0 search position, -1 none (predicted position).
void qr_find_alignment_pattern(const QrAlignImage* image, Code2dPoint predicted, int32_t radius,
                               const QrRegionTransform* cell, Code2dPoint* out,
                               QrAlignRefine* refine, QrAlignWork* work, int32_t* found,
                               CodeRecgTraceWord* trace);

// Moves the centre by the crossing midpoints of the lines through the pattern; returns 1
// when the move is kept.
int32_t qr_refine_alignment_center(const QrAlignImage* image, const QrRegionTransform* cell,
                                   Code2dPoint centre_qm, Code2dPoint* shift, int32_t best,
                                   QrAlignRefine* refine);

// Centroid (quarter pixels) of the 8-connected dark component under the point; false when
// the pixel is light or outside, or the scratch is too small.
bool qr_blob_centroid(const QrAlignImage* image, QrAlignWork* work, Code2dPoint point,
                      Code2dPoint* centroid);
