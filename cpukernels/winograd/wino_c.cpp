// Scalar Winograd set: one lane, 4 x 3 micro-kernel blocks.
#include "cpukernels/winograd/wino_body.h"

namespace {

struct Scalar1 {
  static constexpr int vw = 1;
  static constexpr bool kBiasAfterFirstPass = false;
  using V = float;
  static V zero() { return 0.0f; }
  static V set1(float v) { return v; }
  static V loadu(const float* p) { return *p; }
  static void storeu(float* p, V v) { *p = v; }
  static V add(V a, V b) { return a + b; }
  static V sub(V a, V b) { return a - b; }
  static V mul(V a, V b) { return a * b; }
  static V madd(V a, V b, V c) { return a * b + c; }
  static V nmadd(V a, V b, V c) { return c - a * b; }
  static void transpose(V*) {}
  static V load_n(const float* p, int) { return *p; }
  static V add_lane(V v, int, float b) { return v + b; }
  static V leaky(V v, V slope) { return v < 0.0f ? v * slope : v; }
  static void load_tile(const float* src, int32_t src_ld, int32_t rows, int32_t cols,
                        int32_t top, int32_t left, V d[8][8]) {
    wino_body::fill_tile(src, src_ld, rows, cols, top, left, &d[0][0]);
  }
  static void store_row(float* y, const V* row, int32_t col0, int32_t cols) {
    for (int32_t c = 0; c < cols; ++c) y[c] = row[col0 + c];
  }
};

}  // namespace

ZRKCNN_WINO_DEFINE_SET(_c, Scalar1, 4, 3, 2)
