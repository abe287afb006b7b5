// The QR placement walk; the reader numbers the codeword map with it and the
// decoder unpacks the data bits with it, so both always agree.
#include "grading/qr/symverify_qr_decode.h"

namespace {

bool is_function(const ZRKSYMBOLVERIFY_QR_WALK* w, int32_t row, int32_t col) {
  const int32_t words = (w->n + 31) / 32;
  return (w->function_mask[col * words + row / 32] >> (row % 32)) & 1u;
}

}  // namespace

extern "C" {

void symverify_qr_walk_start(ZRKSYMBOLVERIFY_QR_WALK* walk, const uint32_t* function_mask,
                             int32_t n) {
  if (walk == nullptr) return;
  walk->function_mask = function_mask;
  walk->n = function_mask != nullptr && n > 0 ? n : 0;
  walk->right = walk->n - 1;
  walk->step = 0;
  walk->side = 0;
  walk->upward = 1;
}

int32_t symverify_qr_walk_next(ZRKSYMBOLVERIFY_QR_WALK* walk, int32_t* row, int32_t* col) {
  if (walk == nullptr || row == nullptr || col == nullptr) return 0;
  const int32_t n = walk->n;
  while (walk->right > 0) {
    const int32_t r = walk->upward ? n - 1 - walk->step : walk->step;
    const int32_t c = walk->right - walk->side;
    if (++walk->side == 2) {
      walk->side = 0;
      if (++walk->step == n) {
        walk->step = 0;
        walk->upward = !walk->upward;
        walk->right -= 2;
        // The vertical timing column is no part of any strip.
        if (walk->right == 6) walk->right = 5;
      }
    }
    if (!is_function(walk, r, c)) {
      *row = r;
      *col = c;
      return 1;
    }
  }
  return 0;
}

}  // extern "C"
