#pragma once
// Records of the QR grid builders: finder centres, the affine frame of a finder triple,
// the symbol homography and the per-finder record.
#include <stdint.h>

#include "codereader/code2d/code2d_affine.h"
#include "codereader/code2d/code2d_types.h"

struct QrEdgePoint;

// A finder centre as the finder search hands it over (24 bytes).
struct QrFinderCenter {
  int32_t x, y;         // quarter pixels
  QrEdgePoint* points;  // edge points of the finder's outer ring
  int32_t count;        // at least 1
  int32_t spare;
};

// Module space to image (quarter pixels): x' = fwd00 u + fwd01 v, y' = fwd10 u + fwd11 v,
// w = fwd20 u + fwd21 v + fwd22, point = (x' / w + x0, y' / w + y0). The inverse takes
// (x - x0, y - y0) through inv and shifts its w by res fraction bits.
struct QrHomography {
  int32_t fwd[3][2];
  int32_t inv[3][2];
  int32_t fwd22;
  int32_t inv22;
  int32_t x0;
  int32_t y0;
  int32_t res;
};

// a x + b y + c = 0 in quarter pixels.
struct QrLine {
  int32_t a, b, c;
};

// One finder of a triple, in the builder's work frame.
struct QrFinder {
  int32_t size[2];         // module size along u and v
  int32_t eversion[2];     // version estimate along u and v
  QrEdgePoint* edge_pts[4];
  int32_t nedge[4];
  int32_t ninliers[4];
  int32_t o[2];            // origin: frame, then module space
  QrFinderCenter* center;
};
