// Bias / scale epilogues that end in int8 vector data, and the in-place
// scaling of quantised parameters held as floats.
#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/trim_fixed_point.h"
#include "libcnn/layers_cuda/trim_kernel.h"
#include "libcnn/layers_cuda/vec_pack_kernel.h"

namespace {

// trim_fl_bias_alpha{,_relu,_bias,_bias_relu}_kernel{,_tensor_core}: one
// thread per 4- or 32-channel cell.
template <int Width>
void launch_alpha(const float* in, int8_t* out, const float* bias, const float* alpha, int32_t N,
                  int32_t C, int32_t H, int32_t W, bool has_bias, bool relu, int32_t ext,
                  qdev::cudaStream_t stream) {
  if (has_bias && relu) {
    cnn_launch_vec_cells<Width>(in, out, N, C, H, W, cnn_alpha_rule<true, true>{bias, alpha, ext},
                                stream);
  } else if (has_bias) {
    cnn_launch_vec_cells<Width>(in, out, N, C, H, W, cnn_alpha_rule<true, false>{bias, alpha, ext},
                                stream);
  } else if (relu) {
    cnn_launch_vec_cells<Width>(in, out, N, C, H, W, cnn_alpha_rule<false, true>{bias, alpha, ext},
                                stream);
  } else {
    cnn_launch_vec_cells<Width>(in, out, N, C, H, W, cnn_alpha_rule<false, false>{bias, alpha, ext},
                                stream);
  }
}

// One thread per element, in place: data[i] * 2^-fl * alpha[index(i)].
enum ScaleKind { kPlain, kPerFilter, kPerChannel };

template <ScaleKind S>
struct cnn_trim_fl_float_kernel_t {
  float* data;
  const float* alpha;
  float factor;  // 2^-fl
  int64_t n, inner, C, per_group;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= n) return;
    float v = data[i] * factor;
    if (S == kPerFilter) v *= alpha[i / inner];
    if (S == kPerChannel) v *= alpha[(i / per_group) * C + (i / inner) % C];
    data[i] = v;
  }
};
using cnn_trim_fl_float_kernel = cnn_trim_fl_float_kernel_t<kPlain>;
using cnn_trim_fl_float_with_alhpha_kernel = cnn_trim_fl_float_kernel_t<kPerFilter>;
using cnn_trim_fl_float_by_channel_with_alhpha_kernel = cnn_trim_fl_float_kernel_t<kPerChannel>;

// data[i] / 2^fl, and data[i + n] too for the two-part form.
struct cnn_trim_splite_alpha_kernel {
  float* data;
  float divisor;
  int64_t n;
  bool two_part;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= n) return;
    data[i] = data[i] / divisor;
    if (two_part) data[i + n] = data[i + n] / divisor;
  }
};

// One thread per value: the truncating rule of the output's width.
template <class T>
struct trim_trunc_kernel {
  const float* in;
  T* out;
  int64_t n;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= n) return;
    if constexpr (sizeof(T) == 1)
      out[i] = cnn_trunc_code(in[i]);
    else if constexpr (sizeof(T) == 2)
      out[i] = cnn_trunc_code16(in[i]);
    else
      out[i] = cnn_trunc_code32(in[i]);
  }
};
using trim_float2char_kernel = trim_trunc_kernel<int8_t>;
using trim_float2short_kernel = trim_trunc_kernel<int16_t>;
using trim_float2int_kernel = trim_trunc_kernel<int32_t>;

template <class K, class T>
void launch_trunc(const float* in, T* out, int32_t n, qdev::cudaStream_t stream) {
  qdev::launch(qdev::dim3(cnn_blocks(n, 128)), qdev::dim3(128), stream, K{in, out, n});
}

int32_t bad_arg() {
  CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
  return CNN_STATUS_BAD_ARG;
}

}  // namespace

extern "C" {

int32_t cnn_trim_fl_bias_cuda(const float* in, int8_t* out, const float* bias, const float* alpha,
                              int32_t N, int32_t C, int32_t H, int32_t W, int32_t has_bias,
                              int32_t relu, qdev::cudaStream_t stream, int32_t vec_align,
                              int32_t ext) {
  if (vec_align != CNN_VEC_ALIGN_4 && vec_align != CNN_VEC_ALIGN_32) {
    CNN_LOG_STEP("not support", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  if (!cnn_dims_ok(N, C, H, W)) return bad_arg();
  if (vec_align == CNN_VEC_ALIGN_4) {
    launch_alpha<4>(in, out, bias, alpha, N, C, H, W, has_bias != 0, relu != 0, ext, stream);
    return CNN_LAUNCH_RESULT("cnn_trim_fl_bias_cuda_core");
  }
  launch_alpha<32>(in, out, bias, alpha, N, C, H, W, has_bias != 0, relu != 0, ext, stream);
  return CNN_LAUNCH_RESULT("cnn_trim_fl_bias_tensor_core");
}

int32_t cnn_trim_fl_bias_vec4_cuda(const float* in, int8_t* out, const float* bias, int32_t N,
                                   int32_t C, int32_t H, int32_t W, float scale,
                                   qdev::cudaStream_t stream, int32_t ext) {
  if (!cnn_dims_ok(N, C, H, W)) return bad_arg();
  // trim_fl_bias_kernel
  cnn_launch_vec_cells<4>(in, out, N, C, H, W, cnn_scale_bias_rule{bias, scale, ext}, stream);
  return CNN_LAUNCH_RESULT("cnn_trim_fl_bias");
}

int32_t cnn_trim_fl_bias_vec32_cuda(const float* in, int8_t* out, const float* bias, int32_t N,
                                    int32_t C, int32_t H, int32_t W, float scale,
                                    qdev::cudaStream_t stream, int32_t ext) {
  if (!cnn_dims_ok(N, C, H, W)) return bad_arg();
  // trim_fl_bias_kernel_tensor_core after the zero fill
  cnn_launch_vec32_scatter(in, out, N, C, H, W, cnn_scale_bias_rule{bias, scale, ext}, stream);
  return CNN_LAUNCH_RESULT("cnn_trim_fl_bias");
}

int32_t cnn_trim_fl_float_cuda(float* data, int32_t fl, int32_t n, qdev::cudaStream_t stream) {
  cnn_trim_fl_float_kernel k{data, nullptr, cnn_pow2f(-fl), n, 1, 1, 1};
  qdev::launch(qdev::dim3(cnn_blocks(n, 128)), qdev::dim3(128), stream, k);
  return CNN_LAUNCH_RESULT("cnn_trim_float2char");
}

int32_t cnn_trim_fl_float_alpha_cuda(float* data, const float* alpha, int32_t fl, int32_t n,
                                     int32_t inner, qdev::cudaStream_t stream) {
  if (inner <= 0) return bad_arg();
  cnn_trim_fl_float_with_alhpha_kernel k{data, alpha, cnn_pow2f(-fl), n, inner, 1, 1};
  qdev::launch(qdev::dim3(cnn_blocks(n, 128)), qdev::dim3(128), stream, k);
  return CNN_LAUNCH_RESULT("cnn_trim_float2char");
}

int32_t cnn_trim_fl_float_channel_alpha_cuda(float* data, const float* alpha, int32_t fl, int32_t n,
                                             int32_t inner, int32_t C, int32_t groups,
                                             qdev::cudaStream_t stream) {
  if (inner <= 0 || C <= 0 || groups <= 0 || n / groups <= 0) return bad_arg();
  cnn_trim_fl_float_by_channel_with_alhpha_kernel k{data,  alpha, cnn_pow2f(-fl), n,
                                                    inner, C,     n / groups};
  qdev::launch(qdev::dim3(cnn_blocks(n, 128)), qdev::dim3(128), stream, k);
  return CNN_LAUNCH_RESULT("cnn_trim_float2char");
}

int32_t cnn_trim_splite_alpha_cuda(float* data, int32_t fl, int32_t n, int32_t two_part,
                                   qdev::cudaStream_t stream) {
  cnn_trim_splite_alpha_kernel k{data, cnn_pow2f(fl), n, two_part != 0};
  qdev::launch(qdev::dim3(cnn_blocks(n, 128)), qdev::dim3(128), stream, k);
  return CNN_LAUNCH_RESULT("cnn_trim_float2char");
}

int32_t cnn_trim_float2char_vec_cuda(const float* in, int8_t* out, int32_t n,
                                     qdev::cudaStream_t stream) {
  launch_trunc<trim_float2char_kernel>(in, out, n, stream);
  return CNN_LAUNCH_RESULT("cnn_trim_float2char");
}

int32_t cnn_trim_float2int_cuda(const float* in, int32_t* out, int32_t n,
                                qdev::cudaStream_t stream) {
  launch_trunc<trim_float2int_kernel>(in, out, n, stream);
  return CNN_LAUNCH_RESULT("cnn_trim_float2int");
}

int32_t cnn_trim_float2short_cuda(const float* in, int16_t* out, int32_t n,
                                  qdev::cudaStream_t stream) {
  launch_trunc<trim_float2short_kernel>(in, out, n, stream);
  return CNN_LAUNCH_RESULT("cnn_trim_float2short");
}

}  // extern "C"
