#pragma once
// Status codes the OCR and retrieval algorithms report beyond the shared
// image and record codes of support/zrk_status.h.
#include <stdint.h>

enum : int32_t {
  TQL_ALGO_ST_FORMAT = 0x10000007,    // pixel format not read by the algorithm
  TQL_ALGO_ST_SIZE = 0x10000008,      // image too small or too large
  TQL_ALGO_ST_RECORD = 0x1000000E,    // input or output record of another size
  TQL_ALGO_ST_NULL = 0x10000014,      // missing record, image or gallery
  TQL_ALGO_ST_LIMIT = 0x10000015,     // a class or gallery would grow beyond its limit
  TQL_ALGO_ST_PARAM = 0x10000019,     // value outside its range
  TQL_ALGO_ST_GALLERY = 0x1000001A,   // empty or malformed gallery block
  TQL_ALGO_ST_ROI = 0x1000002D,       // empty or unusable region
};
