// SSE4.2 Winograd set: four lanes, 3 x 4 micro-kernel blocks. The window is
// built in a zeroed aligned tile and the output rows in an 8-float buffer.
#include <immintrin.h>

#include "cpukernels/winograd/wino_body.h"

namespace {

struct Sse4 {
  static constexpr int vw = 4;
  static constexpr bool kBiasAfterFirstPass = false;
  using V = __m128;
  static V zero() { return _mm_setzero_ps(); }
  static V set1(float v) { return _mm_set1_ps(v); }
  static V loadu(const float* p) { return _mm_loadu_ps(p); }
  static void storeu(float* p, V v) { _mm_storeu_ps(p, v); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V madd(V a, V b, V c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
  static V nmadd(V a, V b, V c) { return _mm_sub_ps(c, _mm_mul_ps(a, b)); }
  static void transpose(V* r) {
    const V t0 = _mm_unpacklo_ps(r[0], r[1]), t1 = _mm_unpackhi_ps(r[0], r[1]);
    const V t2 = _mm_unpacklo_ps(r[2], r[3]), t3 = _mm_unpackhi_ps(r[2], r[3]);
    r[0] = _mm_movelh_ps(t0, t2);
    r[1] = _mm_movehl_ps(t2, t0);
    r[2] = _mm_movelh_ps(t1, t3);
    r[3] = _mm_movehl_ps(t3, t1);
  }
  static V load_n(const float* p, int n) {
    alignas(16) float b[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < n; ++i) b[i] = p[i];
    return _mm_load_ps(b);
  }
  // −0 in the other lanes leaves them bit for bit as they were.
  static V add_lane(V v, int lane, float b) {
    alignas(16) float t[4] = {-0.0f, -0.0f, -0.0f, -0.0f};
    t[lane] = b;
    return _mm_add_ps(v, _mm_load_ps(t));
  }
  static V leaky(V v, V slope) {
    return _mm_blendv_ps(v, _mm_mul_ps(v, slope), _mm_cmplt_ps(v, _mm_setzero_ps()));
  }
  static void load_tile(const float* src, int32_t src_ld, int32_t rows, int32_t cols,
                        int32_t top, int32_t left, V d[8][2]) {
    alignas(64) float tile[64];
    wino_body::fill_tile(src, src_ld, rows, cols, top, left, tile);
    for (int r = 0; r < 8; ++r) {
      d[r][0] = _mm_load_ps(tile + r * 8);
      d[r][1] = _mm_load_ps(tile + r * 8 + 4);
    }
  }
  static void store_row(float* y, const V* row, int32_t col0, int32_t cols) {
    alignas(16) float b[8];
    _mm_store_ps(b, row[0]);
    _mm_store_ps(b + 4, row[1]);
    for (int32_t c = 0; c < cols; ++c) y[c] = b[col0 + c];
  }
};

}  // namespace

ZRKCNN_WINO_DEFINE_SET(_sse, Sse4, 3, 4, 1)
