// Generic depthwise kernel: any kernel size, stride, dilation and padding,
// scalar, on the unpadded input. Windows wholly inside the image take the tap
// table; the others are clipped to the image, one output a call. The
// activation is a second pass.
#include <stdint.h>

#include "cpukernels/depthwise/dw_common.h"
#include "cpukernels/depthwise/zrk_depthwise.h"

namespace {

// First tap index of a window axis starting at `origin` (dilation d) that
// lands at or after 0, and one past the last that lands before `size`.
inline void clip_axis(int64_t origin, int32_t k, int32_t d, int32_t size, int32_t* first,
                      int32_t* end) {
  int64_t f = 0;
  if (origin < 0) f = (-origin + d - 1) / d;  // taps above or left of the image
  int64_t e = 0;
  const int64_t room = (int64_t)size - 1 - origin;  // last position inside, relative
  if (room >= 0) e = room / d + 1;
  if (e > k) e = k;
  if (f > e) f = e;
  *first = (int32_t)f;
  *end = (int32_t)e;
}

}  // namespace

extern "C" float zrkcnn_dwconv_generic_clipped(const float* plane, int64_t x0, int64_t y0,
                                               int32_t H, int32_t W, const float* weights,
                                               int32_t kh, int32_t kw, int32_t dh, int32_t dw,
                                               float bias) {
  int32_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;
  clip_axis(y0, kh, dh, H, &i0, &i1);
  clip_axis(x0, kw, dw, W, &j0, &j1);
  float s = 0.0f;
  for (int32_t i = i0; i < i1; ++i) {
    const int64_t row = (y0 + (int64_t)i * dh) * W + x0;
    const float* wr = weights + (int64_t)i * kw;
    for (int32_t j = j0; j < j1; ++j) s = s + plane[row + (int64_t)j * dw] * wr[j];
  }
  return s + bias;
}

extern "C" void zrkcnn_dwconv_generic(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,
                                      const ZRKCNN_DW_TENSOR* output,
                                      const ZRKCNN_DWCONV_PARAM* param, float* out_data) {
  ZRKCNN_DW_GEOM g;
  if (!zrkcnn_dw_geometry(state, input, output, param, out_data, &g)) return;
  const int32_t kh = g.kh, kw = g.kw, taps = kh * kw;
  const int32_t H = g.H, W = g.W, OH = g.OH, OW = g.OW;
  const int32_t sh = g.sh, sw = g.sw, dh = g.dh, dw = g.dw;
  int32_t* table = state->taps;
  zrkcnn_dw_fill_taps_generic(table, kh, kw, dh, dw, W);

  // Columns whose window lies wholly inside the image: [xa, xb).
  const int64_t reach_w = (int64_t)(kw - 1) * dw;
  int64_t xa = ((int64_t)g.pw + sw - 1) / sw;
  if (xa > OW) xa = OW;
  int64_t xb = xa;
  {
    const int64_t last = (int64_t)W - 1 - reach_w + g.pw;  // largest ox·sw inside
    if (last >= 0) xb = last / sw + 1;
    if (xb > OW) xb = OW;
    if (xb < xa) xb = xa;
  }
  const int64_t reach_h = (int64_t)(kh - 1) * dh;

  const int64_t plane_in = (int64_t)H * W, plane_out = (int64_t)OH * OW;
  float* out = g.output;
  for (int32_t n = 0; n < g.N; ++n) {
    for (int32_t c = 0; c < g.C; ++c) {
      const float* P = g.input + ((int64_t)n * g.C + c) * plane_in;
      const float* w = g.weights + (int64_t)c * taps;
      const float b = g.bias[c];
      for (int32_t oy = 0; oy < OH; ++oy) {
        const int64_t y0 = (int64_t)oy * sh - g.ph;
        const bool row_inside = y0 >= 0 && y0 + reach_h < H;
        for (int32_t ox = 0; ox < OW; ++ox) {
          const int64_t x0 = (int64_t)ox * sw - g.pw;
          if (row_inside && ox >= xa && ox < xb) {
            const float* win = P + y0 * W + x0;
            float s = win[table[0]] * w[0];
            int32_t t = 1;
            for (; t + 1 < taps; t += 2) {
              s = s + win[table[t]] * w[t];
              s = s + win[table[t + 1]] * w[t + 1];
            }
            if (t < taps) s = s + win[table[t]] * w[t];
            *out++ = s + b;
          } else {
            *out++ = zrkcnn_dwconv_generic_clipped(P, x0, y0, H, W, w, kh, kw, dh, dw, b);
          }
        }
      }
    }
  }

  // Activation over the whole batch: values not above 0 (NaN too) take the slope.
  const int64_t count = (int64_t)g.N * g.C * plane_out;
  const float alpha = g.slope;
  for (int64_t k = 0; k < count; ++k) {
    const float v = g.output[k];
    if (!(v > 0.0f)) g.output[k] = v * alpha;
  }
}
