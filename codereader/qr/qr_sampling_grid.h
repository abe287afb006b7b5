#pragma once
// The sampling grid every QR grid builder ends with: function-module mask and one
// projective cell per square between neighbouring alignment positions.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/qr/qr_align.h"
#include "codereader/qr/qr_types.h"

// Alignment-pattern positions of a version (6 first, 4 V + 10 last); returns their count
// (V / 7 + 2), 0 outside 1 to 40.
int32_t qr_alignment_positions(int32_t version, int32_t ap[7]);

struct QrGridBuildInput {
  QrAlignImage plane;
  int32_t version;
  Code2dPoint ul, ur, dl;  // finder centres, quarter pixels
  Code2dPoint corner[4];   // centres of the corner modules: origin, +u, +v, opposite
};

// Work of one build: module and image positions of the alignment patterns and the
// search scratch (copy and stack may be null: the centroid step is then skipped).
struct QrGridBuildWork {
  Code2dPoint q[49];
  Code2dPoint p[49];
  QrAlignWork align;
};

// Fills the mask, the cells behind grid->cells[0] (ncells^2 records) and the cell limits.
// The driver writes version, formats and status.
void qr_build_mapping(const QrGridBuildInput* in, QrSamplingGrid* grid, QrGridBuildWork* work,
                      CodeRecgTraceWord* trace);
void qr_build_mapping_b(const QrGridBuildInput* in, QrSamplingGrid* grid, QrGridBuildWork* work,
                        CodeRecgTraceWord* trace);
void qr_build_mapping_c(const QrGridBuildInput* in, QrSamplingGrid* grid, QrGridBuildWork* work,
                        CodeRecgTraceWord* trace);
