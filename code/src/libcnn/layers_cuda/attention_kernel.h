// Per-thread rules of the recurrent attention decoder: the tanh energy of a
// projected state tiled over the encoder positions, the weighted sum of the
// encoder features, the three-way gate sum and the decoder's LSTM update.
// Included by the .cu files only.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/lstm_cell_kernel.h"

inline QDEV_HD float att_tanh(float x) { return 2.0f / (1.0f + expf(-2.0f * x)) - 1.0f; }

// out[e] = tanh(matrix[e] + vec[e mod D]) for e < D * T.
struct Title_Sum_Tanh_kernel {
  const float* vec;
  const float* matrix;
  float* out;
  int64_t D, total;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t e = cnn_thread_x(t);
    if (e < total) out[e] = att_tanh(matrix[e] + vec[e % D]);
  }
};

// out[j * D + i] = sum over t of weights[t * N + j] * features[(t * N + j) * D + i],
// in order of t; sequence j is the grid row.
struct Title_Mul_Sum_kernel {
  const float* weights;
  const float* features;
  float* out;
  int64_t T, D, N;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    const int64_t j = t.blockIdx.y;
    if (i >= D) return;
    float s = 0.0f;
    for (int64_t p = 0; p < T; ++p) s += weights[p * N + j] * features[(p * N + j) * D + i];
    out[j * D + i] = s;
  }
};

struct Elt_Sum3_kernel {
  const float* a;
  const float* b;
  const float* c;
  float* d;
  int64_t n;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t e = cnn_thread_x(t);
    if (e < n) d[e] = (a[e] + b[e]) + c[e];
  }
};

// One cell per thread: unit k of sequence b (grid row); z holds 4H gate
// pre-activations per sequence. c_in may be c_out.
struct lstm_unit_kernel {
  int64_t H;
  const float* c_in;
  const float* z;
  float f_scale;
  float* c_out;
  float* h_out;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t k = cnn_thread_x(t);
    const int64_t b = t.blockIdx.y;
    if (k >= H) return;
    const float* g = z + b * 4 * H;
    lstm_cell(g[k], g[H + k], g[2 * H + k], g[3 * H + k], c_in[b * H + k], f_scale,
              &c_out[b * H + k], &h_out[b * H + k]);
  }
};

// 2^e for the fixed-point rescales, made by integer shifts of 1: the
// exponent's magnitude is taken modulo 32.
inline QDEV_HD float att_pow2_shift(int32_t e) {
  const uint32_t s = (uint32_t)(e < 0 ? -(int64_t)e : (int64_t)e) & 31u;
  const float p = (float)(1u << s);
  return e < 0 ? 1.0f / p : p;
}

// Not-a-number goes to lo, so the integer conversion that follows is defined.
inline QDEV_HD float att_clamp(float v, float lo, float hi) {
  return !(v >= lo) ? lo : (v > hi ? hi : v);
}

// 8-bit attention energy: out[k] = trunc(127 * tanh((m[k] * sm + v[k mod D] * sv) * sp)) as a
// float (Tanh), or max(0, m[k] * sm + v[k mod D] * sv) (Relu).
template <bool Tanh>
struct title_sum_int8_kernel {
  const int8_t* matrix;
  const int8_t* vec;
  float* out;
  int64_t D, total;
  float sm, sv, sp;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t k = cnn_thread_x(t);
    if (k >= total) return;
    const float x = (float)matrix[k] * sm + (float)vec[k % D] * sv;
    if (Tanh)
      out[k] = (float)(int8_t)(int32_t)(127.0f * att_tanh(x * sp));
    else
      out[k] = x > 0.0f ? x : 0.0f;
  }
};
using Title_Sum_Tanh_int8_kernel = title_sum_int8_kernel<true>;
using Title_Sum_Relu_int8_kernel = title_sum_int8_kernel<false>;

// The weighted sum of Title_Mul_Sum_kernel over int8 features, clamped to
// [lo, hi] and truncated toward zero.
struct Title_Mul_Sum_int8_kernel {
  const float* weights;
  const int8_t* features;
  int8_t* out;
  int64_t T, D, N;
  float lo, hi;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    const int64_t j = t.blockIdx.y;
    if (i >= D) return;
    float s = 0.0f;
    for (int64_t p = 0; p < T; ++p)
      s += weights[p * N + j] * (float)features[(p * N + j) * D + i];
    out[j * D + i] = (int8_t)(int32_t)att_clamp(s, lo, hi);
  }
};

// int32 accumulators to int8: (acc, or trunc(acc + bias)) >> shift, clamped.
template <bool Bias>
struct att_bias_int8_kernel {
  int8_t* out;
  const float* bias;
  const int32_t* acc;
  int64_t total, cols;
  int32_t shift, lo, hi;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t k = cnn_thread_x(t);
    if (k >= total) return;
    // Kept inside the int32 range before the truncation.
    const int32_t v =
        Bias ? (int32_t)att_clamp((float)acc[k] + bias[k % cols], -2147483648.0f, 2147483520.0f)
             : acc[k];
    const int32_t s = v >> shift;
    out[k] = (int8_t)(s < lo ? lo : (s > hi ? hi : s));
  }
};
using CNN_ATT_addbias_int8_kernel = att_bias_int8_kernel<true>;
using CNN_ATT_nobias_int8_kernel = att_bias_int8_kernel<false>;

// int32 accumulators to float: (acc (+ bias)) * scale.
template <bool Bias>
struct att_bias_float_int8_kernel {
  float* out;
  const float* bias;
  const int32_t* acc;
  int64_t total, cols;
  float scale;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t k = cnn_thread_x(t);
    if (k >= total) return;
    out[k] = (Bias ? (float)acc[k] + bias[k % cols] : (float)acc[k]) * scale;
  }
};
using CNN_ATT_addbias_float_int8_kernel = att_bias_float_int8_kernel<true>;
using CNN_ATT_nobias_float_int8_kernel = att_bias_float_int8_kernel<false>;

// The decoder's cell with an int8 hidden state: h8 = trunc(clamp(h * scale,
// lo, hi)); the cell state stays fp32 (c_in may be c_out).
struct lstm_unit_int8_kernel {
  int64_t H;
  const float* c_in;
  const float* z;
  float f_scale;
  float* c_out;
  int8_t* h_out;
  float scale, lo, hi;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t k = cnn_thread_x(t);
    const int64_t b = t.blockIdx.y;
    if (k >= H) return;
    const float* g = z + b * 4 * H;
    float h;
    lstm_cell(g[k], g[H + k], g[2 * H + k], g[3 * H + k], c_in[b * H + k], f_scale,
              &c_out[b * H + k], &h);
    h_out[b * H + k] = (int8_t)(int32_t)att_clamp(h * scale, lo, hi);
  }
};

// Gate sum of the 8-bit cell: out = acc * sa + q * sq in fp32.
struct Elt_Sum_int8_kernel {
  const int32_t* acc;
  const int8_t* q;
  float* out;
  int64_t n;
  float sa, sq;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t e = cnn_thread_x(t);
    if (e < n) out[e] = (float)acc[e] * sa + (float)q[e] * sq;
  }
};

// ---- helpers of the convolutional attention decoder

struct init_one_bias_blob {
  float* data;
  int64_t n;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t e = cnn_thread_x(t);
    if (e < n) data[e] = 1.0f;
  }
};

// hot[k] = (k == index) over V entries; an index outside [0, V) gives zeros.
struct compute_embed_hot_vector {
  float* hot;
  int64_t V, index;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t k = cnn_thread_x(t);
    if (k < V) hot[k] = k == index ? 1.0f : 0.0f;
  }
};

// out[e] = sum over k < V of hot[k] * table[k * E + e]: the table row the
// one-hot vector selects.
struct compute_embed_out_data {
  const float* hot;
  const float* table;
  float* out;
  int64_t V, E;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t e = cnn_thread_x(t);
    if (e >= E) return;
    float s = 0.0f;
    for (int64_t k = 0; k < V; ++k) s += hot[k] * table[k * E + e];
    out[e] = s;
  }
};

// out[k] = tanh(matrix[k] + vec[k mod D]) with the library tanh.
struct tile_add_tanh {
  const float* vec;
  const float* matrix;
  float* out;
  int64_t D, total;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t k = cnn_thread_x(t);
    if (k < total) out[k] = tanhf(matrix[k] + vec[k % D]);
  }
};

// Rows 1 ... b - 1 of b rows of a values become copies of row 0.
struct conv_att_tile_case1 {
  float* p;
  int64_t a, b;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t r = cnn_thread_x(t);
    if (r < 1 || r >= b) return;
    for (int64_t j = 0; j < a; ++j) p[r * a + j] = p[j];
  }
};

// Row i of a rows of b values becomes b copies of src[i]. src is a copy of
// the values kept apart from p, so no row overwrites a value still unread.
struct conv_att_tile_case2 {
  float* p;
  const float* src;
  int64_t a, b;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= a) return;
    const float v = src[i];
    for (int64_t j = 0; j < b; ++j) p[i * b + j] = v;
  }
};

struct conv_att_copy {
  const float* src;
  float* dst;
  int64_t n;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t e = cnn_thread_x(t);
    if (e < n) dst[e] = src[e];
  }
};

// ---- element-wise helpers outside the decoders' paths

// out[r * cols + c] = vec[r] * matrix[r * cols + c]; x is the column, y the row.
struct alpha_mul_cuda2 {
  const float* vec;
  const float* matrix;
  float* out;
  int64_t rows, cols;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t c = cnn_thread_x(t);
    const int64_t r = (int64_t)t.blockIdx.y * t.blockDim.y + t.threadIdx.y;
    if (c < cols && r < rows) out[r * cols + c] = vec[r] * matrix[r * cols + c];
  }
};

// In place, with the library tanh.
struct tanh_cuda {
  int64_t n;
  float* data;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t e = cnn_thread_x(t);
    if (e < n) data[e] = tanhf(data[e]);
  }
};

template <bool Mul>
struct att_elt_kernel {
  const float* a;
  const float* b;
  float* out;
  int64_t n;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t e = cnn_thread_x(t);
    if (e < n) out[e] = Mul ? a[e] * b[e] : a[e] + b[e];
  }
};
using Elt_Mul_kernel = att_elt_kernel<true>;
using Elt_Sum_kernel = att_elt_kernel<false>;

struct tanh_kernel {
  const float* src;
  float* dst;
  int64_t n;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t e = cnn_thread_x(t);
    if (e < n) dst[e] = att_tanh(src[e]);
  }
};
