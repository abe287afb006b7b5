// int8 channel-vector layouts: float or plain int8 into vec4 / vec32, back to
// plain data, between the two layouts, and re-quantisation of codes.
#include <type_traits>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/trim_fixed_point.h"
#include "libcnn/layers_cuda/trim_kernel.h"
#include "libcnn/layers_cuda/vec_pack_kernel.h"

namespace {

// Unzip of one channel group: x over positions, y over the group's cells
// (vec4: 4-channel cells, vec32: channels), looping over the images. With
// Trim the plain output is int8 (trimmed), else float (code * s).
template <typename Out, bool Vec32, bool Trim>
struct unzip_kernel {
  const int8_t* in;  // the group's first cell in image 0
  Out* out;          // the plain tensor
  int64_t N, C, HW, first, image_bytes;
  float s;
  int32_t ext;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t hw = cnn_thread_x(t);
    const int64_t cell = t.blockIdx.y;
    if (hw >= HW) return;
    const int64_t width = Vec32 ? 1 : 4;
    for (int64_t n = 0; n < N; ++n) {
      for (int64_t k = 0; k < width; ++k) {
        const int64_t c = Vec32 ? cell : 4 * cell + k;
        if (first + c >= C) break;
        const int64_t at = Vec32 ? ((c / 32) * HW + hw) * 32 + c % 32 : (cell * HW + hw) * 4 + k;
        const int8_t q = in[n * image_bytes + at];
        const int64_t dst = (n * C + first + c) * HW + hw;
        if (Trim) {
          out[dst] = (Out)cnn_trim_scaled((float)q, s, ext);
        } else {
          out[dst] = (Out)((float)q * s);
        }
      }
    }
  }
};
using unzip_nchw_vec_kernel = unzip_kernel<float, false, false>;
using unzip_nchw_vec_kernel_tensor_core = unzip_kernel<float, true, false>;
using unzip_nchw_vec_int8_kernel = unzip_kernel<int8_t, false, true>;
using unzip_nchw_vec_int8_kernel_tensor_core = unzip_kernel<int8_t, true, true>;

// One thread per 32-channel cell; the 4-channel cells below C rounded up to
// 4 are converted, the rest of a vec32 cell is written as 0.
template <bool ToVec4>
struct transform_kernel {
  const int8_t* in;
  int8_t* out;
  int64_t N, C4, C32, HW;
  float s;
  int32_t ext;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    const int64_t hw = i % HW, g = (i / HW) % C32, n = i / (HW * C32);
    if (n >= N) return;
    const int64_t cell32 = (n * C32 + g) * HW + hw;
    for (int64_t j = 0; j < 8; ++j) {
      const int64_t c4 = 8 * g + j;
      const int64_t cell4 = (n * C4 + c4) * HW + hw;
      for (int64_t k = 0; k < 4; ++k) {
        if (ToVec4) {
          if (c4 >= C4) break;
          out[cell4 * 4 + k] = cnn_trim_scaled((float)in[cell32 * 32 + 4 * j + k], s, ext);
        } else {
          out[cell32 * 32 + 4 * j + k] =
              c4 < C4 ? cnn_trim_scaled((float)in[cell4 * 4 + k], s, ext) : (int8_t)0;
        }
      }
    }
  }
};
using transform_vec32_2_vec4_kernel = transform_kernel<true>;
using transform_vec4_2_vec32_kernel = transform_kernel<false>;

template <typename In>
struct trim_elementwise_kernel {
  const In* in;
  int8_t* out;
  int64_t n;
  float s;
  int32_t ext;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i < n) out[i] = cnn_trim_scaled((float)in[i], s, ext);
  }
};
using trim_char_fl_kernel = trim_elementwise_kernel<int8_t>;
using trim_float2fixpt_kernel = trim_elementwise_kernel<float>;

// Re-quantisation of one group: x over the group's cells of one image (vec4:
// 4-byte cells, vec32: single bytes), y = image.
template <int Width>
struct trim_fl_vec_kernel_t {
  const int8_t* in;
  int8_t* out;
  int64_t cells, image_bytes;
  float s;
  int32_t ext;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= cells) return;
    const int64_t at = (int64_t)t.blockIdx.y * image_bytes + i * Width;
    for (int k = 0; k < Width; ++k) out[at + k] = cnn_trim_scaled((float)in[at + k], s, ext);
  }
};
using trim_fl_vec_kernel = trim_fl_vec_kernel_t<4>;
using trim_fl_vec_kernel_tensor_core = trim_fl_vec_kernel_t<1>;

// The groups of a record: first channel, end channel and length of each, all
// within [0, Cp]; false for a record that does not describe C channels.
bool groups_ok(const int32_t* rec, int64_t Cp) {
  if (rec == nullptr || rec[0] > 8) return false;
  int64_t first = 0;
  for (int32_t i = 0; i < rec[0]; ++i) {
    const int64_t end = rec[9 + i];
    if (end < first || end > Cp) return false;
    first = end;
  }
  return true;
}

// The group record against the data it describes; an empty record has no
// kernel.
int32_t check_groups(int32_t N, int32_t C, int32_t H, int32_t W, const int32_t* rec, int64_t Cp) {
  if (!cnn_dims_ok(N, C, H, W) || !groups_ok(rec, Cp)) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  if (rec[0] <= 0) {
    CNN_LOG_STEP("not implement", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  return CNN_STATUS_OK;
}

template <bool Vec32>
int32_t unzip_groups(const int8_t* in, float* out, int32_t N, int32_t C, int32_t H, int32_t W,
                     const int32_t* rec, qdev::cudaStream_t stream, const char* name) {
  const int64_t step = Vec32 ? 32 : 4;
  const int64_t HW = (int64_t)H * W, Cp = cnn_round_up(C, step);
  const int32_t checked = check_groups(N, C, H, W, rec, Cp);
  if (checked != CNN_STATUS_OK) return checked;
  int64_t first = 0;
  for (int32_t i = 0; i < rec[0]; ++i) {
    const int64_t end = rec[9 + i];
    const int64_t rounded = cnn_round_up(end - first, step);
    const uint32_t rows = (uint32_t)(Vec32 ? rounded : (rounded / 4 > 0 ? rounded / 4 : 1));
    const uint32_t cols = (uint32_t)((HW + 127) / 128);
    unzip_kernel<float, Vec32, false> k{in + first * HW,        out, N, C, HW, first, Cp * HW,
                                        cnn_pow2f(-rec[1 + i]), 0};
    qdev::launch(qdev::dim3(cols, rows), qdev::dim3(128), stream, k);
    const int32_t r = CNN_LAUNCH_RESULT(name);
    if (r != CNN_STATUS_OK) return r;
    first = end;
  }
  return CNN_STATUS_OK;
}

template <bool Vec32>
int32_t requant_groups(const int8_t* in, int8_t* out, int32_t N, int32_t C, int32_t H, int32_t W,
                       const int32_t* rec, int32_t target, qdev::cudaStream_t stream, int32_t ext,
                       const char* name) {
  const int64_t step = Vec32 ? 32 : 4;
  const int64_t HW = (int64_t)H * W, Cp = cnn_round_up(C, step);
  const int32_t checked = check_groups(N, C, H, W, rec, Cp);
  if (checked != CNN_STATUS_OK) return checked;
  const int64_t image_bytes = Cp * HW;
  int64_t first = 0;
  for (int32_t i = 0; i < rec[0]; ++i) {
    const int64_t end = rec[9 + i];
    const int64_t bytes = cnn_round_up(end - first, step) * HW;
    const int64_t at = first * HW;
    if (rec[1 + i] == target) {
      for (int32_t n = 0; n < N; ++n) {
        const int64_t off = n * image_bytes + at;
        const qdev::cudaError_t e = qdev::cudaMemcpyAsync(out + off, in + off, (size_t)bytes,
                                                          qdev::cudaMemcpyDeviceToDevice, stream);
        if (e != qdev::cudaSuccess) {
          const int32_t r = cnn_error_from_cuda(e);
          CNN_LOG_STEP(name, r);
          return r;
        }
      }
    } else {
      using K = typename std::conditional<Vec32, trim_fl_vec_kernel_tensor_core,
                                          trim_fl_vec_kernel>::type;
      const int64_t cells = bytes / (Vec32 ? 1 : 4);
      const K k{in + at, out + at, cells, image_bytes, cnn_pow2f(target - rec[1 + i]), ext};
      qdev::launch(qdev::dim3(cnn_blocks(cells, 128), (uint32_t)N), qdev::dim3(128), stream, k);
      const int32_t r = CNN_LAUNCH_RESULT(name);
      if (r != CNN_STATUS_OK) return r;
    }
    first = end;
  }
  return CNN_STATUS_OK;
}

template <bool Vec32>
int32_t unzip_int8(const int8_t* in, int8_t* out, int32_t N, int32_t C, int32_t H, int32_t W,
                   int32_t power, qdev::cudaStream_t stream, int32_t ext, const char* name) {
  if (!cnn_dims_ok(N, C, H, W)) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  const int64_t HW = (int64_t)H * W;
  const int64_t Cp = cnn_round_up(C, Vec32 ? 32 : 4);
  const uint32_t rows = (uint32_t)(Vec32 ? Cp : Cp / 4);
  unzip_kernel<int8_t, Vec32, true> k{in, out, N, C, HW, 0, Cp * HW, cnn_pow2f(-power), ext};
  qdev::launch(qdev::dim3((uint32_t)((HW + 127) / 128), rows), qdev::dim3(128), stream, k);
  return CNN_LAUNCH_RESULT(name);
}

template <bool ToVec4>
int32_t transform(const int8_t* in, int8_t* out, int32_t N, int32_t C, int32_t H, int32_t W,
                  int32_t power, int32_t ext, qdev::cudaStream_t stream, const char* name) {
  if (!cnn_dims_ok(N, C, H, W)) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  const int64_t HW = (int64_t)H * W;
  const int64_t C4 = cnn_round_up(C, 4) / 4, C32 = cnn_round_up(C, 32) / 32;
  transform_kernel<ToVec4> k{in, out, N, C4, C32, HW, cnn_pow2f(-power), ext};
  qdev::launch(qdev::dim3(cnn_blocks((int64_t)N * C32 * HW, 128)), qdev::dim3(128), stream, k);
  return CNN_LAUNCH_RESULT(name);
}

}  // namespace

extern "C" {

int32_t cnn_trim_float2int8_vec(const float* in, int8_t* out, int32_t N, int32_t C, int32_t H,
                                int32_t W, int32_t power, qdev::cudaStream_t stream, int32_t ext) {
  if (!cnn_dims_ok(N, C, H, W)) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  // trim_float2int8_vec_kernel
  cnn_launch_vec_cells<4>(in, out, N, C, H, W, cnn_trim_rule{cnn_pow2f(power), ext}, stream);
  return CNN_LAUNCH_RESULT("cnn_trim_float2int8_vec");
}

int32_t cnn_trim_float2int8_vec_tensor_core(const float* in, int8_t* out, int32_t N, int32_t C,
                                            int32_t H, int32_t W, int32_t power,
                                            qdev::cudaStream_t stream, int32_t ext) {
  if (!cnn_dims_ok(N, C, H, W)) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  // trim_float2int8_vec_kernel_tensor_core
  cnn_launch_vec32_scatter(in, out, N, C, H, W, cnn_trim_rule{cnn_pow2f(power), ext}, stream);
  return CNN_LAUNCH_RESULT("trim_float2int8_vec_kernel_tensor_core");
}

int32_t cnn_trim_zip_nchw_vec(const int8_t* in, int8_t* out, int32_t N, int32_t C, int32_t H,
                              int32_t W, int32_t data_type, qdev::cudaStream_t stream,
                              int32_t vec_align) {
  if (vec_align != CNN_VEC_ALIGN_4 && vec_align != CNN_VEC_ALIGN_32) {
    CNN_LOG_STEP("not support", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  const bool vec32 = vec_align == CNN_VEC_ALIGN_32;
  if (data_type != CNN_DT_INT8) {
    CNN_LOG_STEP(vec32 ? "cnn_trim_zip_nchw_vec_tensor_core" : "cnn_trim_zip_nchw_vec",
                 CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  if (!cnn_dims_ok(N, C, H, W)) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  if (vec32) {
    // trim_zip_nchw_vec_kernel_tensor_core
    cnn_launch_vec32_scatter(in, out, N, C, H, W, cnn_copy_rule{}, stream);
    return CNN_LAUNCH_RESULT("trim_zip_nchw_vec_kernel_tensor_core err");
  }
  // trim_zip_nchw_vec_kernel
  cnn_launch_vec_cells<4>(in, out, N, C, H, W, cnn_copy_rule{}, stream);
  return CNN_LAUNCH_RESULT("trim_zip_nchw_vec_kernel err");
}

int32_t cnn_unzip_nchw_vec(const int8_t* in, float* out, int32_t N, int32_t C, int32_t H, int32_t W,
                           const int32_t* fl_record, qdev::cudaStream_t stream) {
  return unzip_groups<false>(in, out, N, C, H, W, fl_record, stream, "unzip_nchw_vec_kernel");
}

int32_t cnn_unzip_nchw_vec_tensor_core(const int8_t* in, float* out, int32_t N, int32_t C,
                                       int32_t H, int32_t W, const int32_t* fl_record,
                                       qdev::cudaStream_t stream) {
  return unzip_groups<true>(in, out, N, C, H, W, fl_record, stream,
                            "unzip_nchw_vec_kernel_tensor_core");
}

int32_t cnn_unzip_nchw_vec_int8(const int8_t* in, int8_t* out, int32_t N, int32_t C, int32_t H,
                                int32_t W, int32_t power, qdev::cudaStream_t stream, int32_t ext) {
  return unzip_int8<false>(in, out, N, C, H, W, power, stream, ext, "unzip_nchw_vec_int8_kernel");
}

int32_t cnn_unzip_nchw_vec_int8_tensor_core(const int8_t* in, int8_t* out, int32_t N, int32_t C,
                                            int32_t H, int32_t W, int32_t power,
                                            qdev::cudaStream_t stream, int32_t ext) {
  return unzip_int8<true>(in, out, N, C, H, W, power, stream, ext,
                          "unzip_nchw_vec_int8_kernel_tensor_core");
}

int32_t cnn_trim_char_vec32_2_vec4(const int8_t* in, int8_t* out, int32_t N, int32_t C, int32_t H,
                                   int32_t W, int32_t power, int32_t ext,
                                   qdev::cudaStream_t stream) {
  return transform<true>(in, out, N, C, H, W, power, ext, stream, "transform_vec32_2_vec4_kernel");
}

int32_t cnn_trim_char_vec4_2_vec32(const int8_t* in, int8_t* out, int32_t N, int32_t C, int32_t H,
                                   int32_t W, int32_t power, int32_t ext,
                                   qdev::cudaStream_t stream) {
  return transform<false>(in, out, N, C, H, W, power, ext, stream, "transform_vec4_2_vec32_kernel");
}

int32_t cnn_trim_char_fl_cuda(const int8_t* in, int8_t* out, int32_t n, int32_t power,
                              qdev::cudaStream_t stream, int32_t ext) {
  trim_char_fl_kernel k{in, out, n, cnn_pow2f(power), ext};
  qdev::launch(qdev::dim3(cnn_blocks(n, 128)), qdev::dim3(128), stream, k);
  return CNN_LAUNCH_RESULT("cnn_trim_float2fixpt");
}

int32_t cnn_trim_float2fixpt_vec_cuda(const float* in, int8_t* out, int32_t n, int32_t power,
                                      qdev::cudaStream_t stream, int32_t ext) {
  trim_float2fixpt_kernel k{in, out, n, cnn_pow2f(power), ext};
  qdev::launch(qdev::dim3(cnn_blocks(n, 128)), qdev::dim3(128), stream, k);
  return CNN_LAUNCH_RESULT("cnn_trim_float2fixpt");
}

int32_t cnn_trim_reduce_fl_cuda(const int8_t* in, int8_t* out, int32_t N, int32_t C, int32_t H,
                                int32_t W, const int32_t* fl_record, int32_t target_fl,
                                qdev::cudaStream_t stream, int32_t ext) {
  return requant_groups<false>(in, out, N, C, H, W, fl_record, target_fl, stream, ext,
                               "cnn_trim_reduce_fl");
}

int32_t cnn_trim_fl_vec_tensor_core_cuda(const int8_t* in, int8_t* out, int32_t N, int32_t C,
                                         int32_t H, int32_t W, const int32_t* fl_record,
                                         int32_t target_fl, qdev::cudaStream_t stream,
                                         int32_t ext) {
  return requant_groups<true>(in, out, N, C, H, W, fl_record, target_fl, stream, ext,
                              "trim_fl_vec_kernel_tensor_core");
}

}  // extern "C"
