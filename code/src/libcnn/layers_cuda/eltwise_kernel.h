// Per-thread rules of the element-wise combinations: fp32 sums, products and
// maxima of up to 8 inputs with the optional fused second output, and int8
// sums, maxima and products in the vec4 and vec32 layouts with an int8 or a
// float result. Included by the .cu files only.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/eltwise_layer_cuda.h"
#include "libcnn/layers_cuda/trim_kernel.h"

enum eltwise_op : int32_t { ELTWISE_PROD = 0, ELTWISE_SUM = 1, ELTWISE_MAX = 2 };

template <typename T, int Cap>
struct eltwise_ptrs {
  const T* p[Cap];
};

// fp32: one output element per thread; the second output is
// max(r * scale[ch] + shift[ch], 0) of the result r.
template <int Op>
struct eltwise_fp32_kernel {
  eltwise_ptrs<float, kEltwiseMaxFloatInputs> in;
  float* out;
  const float* coeff;
  int32_t fused;
  const float* scale;
  const float* shift;
  float* second;
  int64_t total, C, HW;
  int32_t N;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= total) return;
    float r;
    if (Op == ELTWISE_SUM) {
      r = coeff[0] * in.p[0][i];
      for (int k = 1; k < N; ++k) r = fmaf(coeff[k], in.p[k][i], r);
    } else if (Op == ELTWISE_PROD) {
      r = in.p[0][i];
      for (int k = 1; k < N; ++k) r = r * in.p[k][i];
    } else {
      const float a = in.p[0][i], b = in.p[1][i];
      r = a > b ? a : b;
    }
    out[i] = r;
    if (Op != ELTWISE_PROD && fused != 0) {
      const int64_t ch = (i % (C * HW)) / HW;
      const float v = fmaf(r, scale[ch], shift[ch]);
      second[i] = v > 0.0f ? v : 0.0f;
    }
  }
};

// The combination of one int8 lane before the output rule.
template <int Op>
struct eltwise_int8_value {
  float f[kEltwiseMaxInt8Inputs];
  int32_t N;
  float pscale;  // products: 2^-shift
  QDEV_HD float operator()(const eltwise_ptrs<int8_t, kEltwiseMaxInt8Inputs>& in,
                           int64_t at) const {
    if (Op == ELTWISE_SUM) {
      float v = f[0] * (float)in.p[0][at];
      for (int k = 1; k < N; ++k) v = fmaf(f[k], (float)in.p[k][at], v);
      return v;
    }
    if (Op == ELTWISE_MAX) {
      const float a = f[0] * (float)in.p[0][at], b = f[1] * (float)in.p[1][at];
      return a > b ? a : b;
    }
    return (float)((int32_t)in.p[0][at] * (int32_t)in.p[1][at]) * pscale;
  }
};

// int8 out: Width bytes per thread (vec4: one group of 4, vec32: one byte),
// every lane of the layout including the padding channels.
template <int Op, int Width>
struct eltwise_int8_kernel {
  eltwise_ptrs<int8_t, kEltwiseMaxInt8Inputs> in;
  int8_t* out;
  eltwise_int8_value<Op> value;
  int64_t groups;
  int32_t ext;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t g = cnn_thread_x(t);
    if (g >= groups) return;
    for (int k = 0; k < Width; ++k) {
      const int64_t at = g * Width + k;
      out[at] = cnn_trim_code(value(in, at), ext);
    }
  }
};

// Float out from vec32: one plain NCHW output element per thread, read at
// its vec32 byte.
template <int Op>
struct eltwise_int8_float_vec32_kernel {
  eltwise_ptrs<int8_t, kEltwiseMaxInt8Inputs> in;
  float* out;
  eltwise_int8_value<Op> value;
  float oscale;
  int64_t total, C, Cp, HW;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= total) return;
    const int64_t hw = i % HW, c = (i / HW) % C, n = i / (HW * C);
    out[i] = value(in, cnn_vec32_offset(n, c, hw, Cp, HW)) * oscale;
  }
};

// Float out from vec4: x over positions, y over channel groups; each thread
// walks the images and writes the channels of its group below C.
template <int Op>
struct eltwise_int8_float_vec4_kernel {
  eltwise_ptrs<int8_t, kEltwiseMaxInt8Inputs> in;
  float* out;
  eltwise_int8_value<Op> value;
  float oscale;
  int64_t N, C, C4, HW;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t hw = cnn_thread_x(t);
    const int64_t g = t.blockIdx.y;
    if (hw >= HW || g >= C4) return;
    for (int64_t n = 0; n < N; ++n)
      for (int k = 0; k < 4; ++k) {
        const int64_t c = 4 * g + k;
        if (c >= C) break;
        out[(n * C + c) * HW + hw] = value(in, cnn_vec4_offset(n, c, hw, C4, HW)) * oscale;
      }
  }
};

// The kernels under the names their launchers use. The sums of 2, 3 and 4
// int8 inputs are one kernel that takes the input count.
using cnn_eltwise_sum_forward_kernel = eltwise_fp32_kernel<ELTWISE_SUM>;
using cnn_eltwise_prod_forward_kernel = eltwise_fp32_kernel<ELTWISE_PROD>;
using cnn_eltwise_max_forward_kernel = eltwise_fp32_kernel<ELTWISE_MAX>;
using cnn_eltwise_sum_forward_int8_vec_kernel = eltwise_int8_kernel<ELTWISE_SUM, 4>;
using cnn_eltwise_sum3_forward_int8_vec_kernel = eltwise_int8_kernel<ELTWISE_SUM, 4>;
using cnn_eltwise_sum4_forward_int8_vec_kernel = eltwise_int8_kernel<ELTWISE_SUM, 4>;
using cnn_eltwise_sum_forward_int8_vec_kernel_tensor_core = eltwise_int8_kernel<ELTWISE_SUM, 1>;
using cnn_eltwise_sum3_forward_int8_vec_kernel_tensor_core = eltwise_int8_kernel<ELTWISE_SUM, 1>;
using cnn_eltwise_sum4_forward_int8_vec_kernel_tensor_core = eltwise_int8_kernel<ELTWISE_SUM, 1>;
using cnn_eltwise_max_forward_int8_vec_kernel = eltwise_int8_kernel<ELTWISE_MAX, 4>;
using cnn_eltwise_max_forward_int8_vec_kernel_tensor_core = eltwise_int8_kernel<ELTWISE_MAX, 1>;
using cnn_eltwise_prod_forward_int8_vec_kernel = eltwise_int8_kernel<ELTWISE_PROD, 4>;
using cnn_eltwise_prod_forward_int8_vec_kernel_tensor_core = eltwise_int8_kernel<ELTWISE_PROD, 1>;
using cnn_eltwise_sum_forward_int8_vec_float_out_kernel =
    eltwise_int8_float_vec4_kernel<ELTWISE_SUM>;
using cnn_eltwise_sum3_forward_int8_vec_float_out_kernel =
    eltwise_int8_float_vec4_kernel<ELTWISE_SUM>;
using cnn_eltwise_sum4_forward_int8_vec_float_out_kernel =
    eltwise_int8_float_vec4_kernel<ELTWISE_SUM>;
using cnn_eltwise_sum_forward_int8_vec_float_out_kernel_tensor_core =
    eltwise_int8_float_vec32_kernel<ELTWISE_SUM>;
using cnn_eltwise_sum3_forward_int8_vec_float_out_kernel_tensor_core =
    eltwise_int8_float_vec32_kernel<ELTWISE_SUM>;
using cnn_eltwise_sum4_forward_int8_vec_float_out_kernel_tensor_core =
    eltwise_int8_float_vec32_kernel<ELTWISE_SUM>;
using cnn_eltwise_max_forward_int8_vec_float_out_kernel =
    eltwise_int8_float_vec4_kernel<ELTWISE_MAX>;
using cnn_eltwise_max_forward_int8_vec_float_out_kernel_tensor_core =
    eltwise_int8_float_vec32_kernel<ELTWISE_MAX>;
using cnn_eltwise_prod_forward_int8_vec_float_out_kernel =
    eltwise_int8_float_vec4_kernel<ELTWISE_PROD>;
using cnn_eltwise_prod_forward_int8_vec_float_out_kernel_tensor_core =
    eltwise_int8_float_vec32_kernel<ELTWISE_PROD>;
