#pragma once
// Work buffers of the rectification, carved from the caller's block.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

struct QrRectifyWork {
  Code2dPoint* side_lists;
  uint8_t* canonical;      // the resampled symbol, 750 x 750
  uint8_t* packed[2];      // packed copies of the binary image
  Code2dPoint* traces[5];  // right 1, right 2, bottom 1, bottom 2, scratch
  float* curve_matrix;
  float* lsq_f[3];
  int32_t* piv_f;
  double* cubic;
  double* lsq_d[3];
  int32_t* piv_d;
  uint8_t* colsum;
};

// Each buffer after an 8-byte gap, rounded up to 128 bytes; extents clamped
// to 750 first. With base null only *total (the bytes walked) is meaningful.
void qr_rectify_layout(Code2dSize size, void* base, QrRectifyWork* work, int64_t* total);
