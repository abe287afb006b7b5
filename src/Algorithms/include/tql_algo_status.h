#pragma once
// Status codes the OCR and retrieval algorithms report: names for codes of the
// C libraries' list (support/zrk_status.def); out of memory is the algorithm
// layer's (TQL_ALGO_E_NOMEM).
#include <stdint.h>

#include "dispatcher/tql_algorithm.h"
#include "support/zrk_status.h"

enum : int32_t {
  TQL_ALGO_ST_FORMAT = ZRK_ERR_IMG_FORMAT,  // pixel format not read by the algorithm
  TQL_ALGO_ST_SIZE = ZRK_ERR_IMG_SIZE,      // image too small or too large
  TQL_ALGO_ST_RECORD = ZRK_ERR_IO_SIZE,     // input or output record of another size
  TQL_ALGO_ST_NULL = ZRK_ERR_NULL,          // missing record, image or gallery
  TQL_ALGO_ST_LIMIT = ZRK_ERR_OVERFLOW,     // a class or gallery would grow beyond its limit
  TQL_ALGO_ST_PARAM = ZRK_ERR_PARAM,        // value outside its range
  TQL_ALGO_ST_GALLERY = ZRK_ERR_PLANE_SIZE, // empty or malformed gallery block
  TQL_ALGO_ST_ROI = ZRK_ERR_ROI,            // empty or unusable region
};
