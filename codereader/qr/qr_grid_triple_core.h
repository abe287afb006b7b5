#pragma once
// The triple-driven locate shared by the first and the second grid builder.
#include <stdint.h>

#include "codereader/qr/qr_grid_family1.h"

struct QrTripleJob {
  const QrLocateImage* image;  // first builder only
  QrPlane plane;
  QrHomography* map_ptr;
  int32_t corner_mode;
  int32_t version;
  const Code2dPoint* corners;
  int32_t mirror;
  bool second;
};

// UL, UR, DL indices of a triple; -1 for collinear centres.
int32_t qr_order_finders(const QrFinderCenter finders[3], int32_t order[3]);

// 0 located, -2 located but the normal format copy unread, -1 no symbol. p: p0 to p3
// (quarter pixels) and the alignment centre (pixels).
// Start of a grid build: a region outside 64..750 rejects the grid (0), else
// the family-1 work is carved from `work` (1). A negative value is an error.
int32_t qr_locate_begin(int32_t width, int32_t height, QrSamplingGrid* grid, uint8_t* work,
                        int64_t work_size, QrLocateWork* lw);

int32_t qr_locate_triple(const QrTripleJob* job, QrFinderCenter finders[3], QrRandomState* rng,
                         QrSamplingGrid* grid, QrLocateWork* work, Code2dPoint p[5],
                         Code2dPoint* aux);
