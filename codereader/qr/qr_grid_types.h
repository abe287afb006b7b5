#pragma once
// Records of the QR grid builders: the symbol homography and the per-finder record.
#include <stdint.h>

struct QrEdgePoint;
struct QrFinderCenter;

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
