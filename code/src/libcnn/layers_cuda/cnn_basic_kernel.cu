// Input preparation: 8-bit pixels to floats, scaling, mean subtraction, and
// matrix transposes.
#include "libcnn/layers_cuda/cnn_basic_kernel.h"
#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/input_prep_kernel.h"
#include "libcnn/net/cnn_base.h"

namespace {

// dst[i] = src[i] * scale (8-bit source, or the float data itself).
template <typename In>
struct CNN_data_scale_kernel {
  const In* src;
  float* dst;
  int64_t n;
  float scale;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i < n) dst[i] = (float)src[i] * scale;
  }
};

struct CNN_uchar2float_kernel {
  const uint8_t* src;
  float* dst;
  int64_t n;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i < n) dst[i] = (float)src[i];
  }
};

enum MeanKind { kMeanChannel, kMeanFile, kMeanConst };

// One thread per (image, position), walking the channels at a stride of S.
template <typename In, MeanKind M>
struct sub_mean_kernel {
  const In* src;
  float* dst;
  const float* mean;
  float cmean[3];
  float scale;
  int64_t C, N, S;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= N * S) return;
    const int64_t n = i / S, p = i % S;
    for (int64_t c = 0; c < C; ++c) {
      const int64_t at = (n * C + c) * S + p;
      const float m = M == kMeanChannel ? mean[c] : (M == kMeanFile ? mean[c * S + p] : cmean[c]);
      dst[at] = cnn_sub_mean_value((float)src[at], m, scale);
    }
  }
};

template <MeanKind M>
int32_t launch_sub_mean(float* data, const uint8_t* src, int32_t data_type, const float* mean,
                        const float cmean[3], float scale, int32_t C, int32_t N, int32_t S,
                        qdev::cudaStream_t stream, const char* name) {
  if (data_type != CNN_DT_INT8 && data_type != CNN_DT_FLT32) {
    CNN_LOG_STEP("data_type unsupport", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  if (C < 0 || N < 0 || S < 0) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  const qdev::dim3 grid(cnn_blocks((int64_t)N * S, 128));
  const float cm[3] = {cmean ? cmean[0] : 0.f, cmean ? cmean[1] : 0.f, cmean ? cmean[2] : 0.f};
  if (data_type == CNN_DT_INT8) {
    qdev::launch(
        grid, qdev::dim3(128), stream,
        sub_mean_kernel<uint8_t, M>{src, data, mean, {cm[0], cm[1], cm[2]}, scale, C, N, S});
  } else {
    qdev::launch(
        grid, qdev::dim3(128), stream,
        sub_mean_kernel<float, M>{data, data, mean, {cm[0], cm[1], cm[2]}, scale, C, N, S});
  }
  return CNN_LAUNCH_RESULT(name);
}

// Elements after the channel axis (h * w, times d for 5 dimensions).
int64_t spatial(const cnn_blob* b) {
  int64_t s = 1;
  for (int i = 2; i < b->ndims && i < 5; ++i) s *= b->shape[i];
  return s;
}

int32_t mean_fail(const char* what) {
  CNN_LOG_STEP(what, CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_MODEL_ERR;
}

// out[x * out_rows + y] = in[y * cols + x] inside the source, 0 in the padding.
struct CNN_matrix_rotate_kernel {
  float* out;
  const float* in;
  int64_t rows, cols, out_rows, out_cols;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t x = (int64_t)t.blockIdx.x * t.blockDim.x + t.threadIdx.x;
    const int64_t y = (int64_t)t.blockIdx.y * t.blockDim.y + t.threadIdx.y;
    if (x >= out_cols || y >= out_rows) return;
    out[x * out_rows + y] = x < cols && y < rows ? in[y * cols + x] : 0.0f;
  }
};

int32_t rotate(float* out, const float* in, int32_t rows, int32_t cols, int32_t data_type,
               int64_t out_rows, int64_t out_cols, qdev::cudaStream_t stream) {
  if (data_type != CNN_DT_FLT32) {
    CNN_LOG_STEP("data_type unsupport", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  const qdev::dim3 grid(cnn_blocks(out_cols, 16), cnn_blocks(out_rows, 16));
  qdev::launch(grid, qdev::dim3(16, 16), stream,
               CNN_matrix_rotate_kernel{out, in, rows, cols, out_rows, out_cols});
  return CNN_LAUNCH_RESULT("CNN_matrix_rotate_kernel");
}

}  // namespace

extern "C" {

int32_t CNN_data_scale_cuda(cnn_blob* blob, const uint8_t* src, float scale,
                            qdev::cudaStream_t stream) {
  if (blob == nullptr || blob->gpu_data == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  const int32_t count = cnn_blob_count(blob);
  float* dst = static_cast<float*>(blob->gpu_data);
  const qdev::dim3 grid(cnn_blocks(count, 128));
  if (blob->type == CNN_DT_INT8) {
    if (src == nullptr) {
      CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
      return CNN_STATUS_NULL_PTR;
    }
    qdev::launch(grid, qdev::dim3(128), stream,
                 CNN_data_scale_kernel<uint8_t>{src, dst, count, scale});
  } else if (blob->type == CNN_DT_FLT32) {
    qdev::launch(grid, qdev::dim3(128), stream,
                 CNN_data_scale_kernel<float>{dst, dst, count, scale});
  } else {
    CNN_LOG_STEP("data_type unsupport", CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  return CNN_LAUNCH_RESULT("CNN_data_scale_kernel failed");
}

int32_t CNN_data_uchar2float_cuda(cnn_blob* blob, const uint8_t* src, qdev::cudaStream_t stream) {
  if (blob == nullptr || blob->gpu_data == nullptr || src == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  const int32_t count = cnn_blob_count(blob);
  if (count <= 0) return CNN_STATUS_BAD_ARG;
  qdev::launch(qdev::dim3(cnn_blocks(count, 128)), qdev::dim3(128), stream,
               CNN_uchar2float_kernel{src, static_cast<float*>(blob->gpu_data), count});
  return CNN_LAUNCH_RESULT("CNN_uchar2float_kernel failed");
}

int32_t CNN_sub_mean_channel_cuda(float* data, const uint8_t* src, int32_t data_type,
                                  const float* mean, float scale, int32_t C, int32_t N, int32_t S,
                                  qdev::cudaStream_t stream) {
  return launch_sub_mean<kMeanChannel>(data, src, data_type, mean, nullptr, scale, C, N, S, stream,
                                       "CNN_sub_mean_kernel failed");
}

int32_t CNN_sub_mean_file_cuda(float* data, const uint8_t* src, int32_t data_type,
                               const float* mean, float scale, int32_t C, int32_t N, int32_t S,
                               qdev::cudaStream_t stream) {
  return launch_sub_mean<kMeanFile>(data, src, data_type, mean, nullptr, scale, C, N, S, stream,
                                    "CNN_sub_mean_file_kernel failed");
}

int32_t CNN_sub_mean_const_cuda(float* data, float mean, float scale, int32_t N, int32_t S,
                                qdev::cudaStream_t stream) {
  const float m[3] = {mean, 0.f, 0.f};
  return launch_sub_mean<kMeanConst>(data, nullptr, CNN_DT_FLT32, nullptr, m, scale, 1, N, S,
                                     stream, "CNN_sub_mean_kernel failed");
}

int32_t CNN_sub_mean_const3_cuda(float* data, float mean0, float mean1, float mean2, float scale,
                                 int32_t N, int32_t S, qdev::cudaStream_t stream) {
  const float m[3] = {mean0, mean1, mean2};
  return launch_sub_mean<kMeanConst>(data, nullptr, CNN_DT_FLT32, nullptr, m, scale, 3, N, S,
                                     stream, "CNN_sub_mean_kernel failed");
}

int32_t CNN_sub_mean_cuda(cnn_blob* data, const uint8_t* src, const cnn_blob* mean,
                          int32_t mean_kind, float scale, qdev::cudaStream_t stream) {
  if (data == nullptr || mean == nullptr || data->gpu_data == nullptr ||
      mean->gpu_data == nullptr || (data->type == CNN_DT_INT8 && src == nullptr)) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  if (mean->type != CNN_DT_FLT32) return mean_fail("mean->type != CNN_DT_FLT32");
  if (data->type != CNN_DT_INT8 && data->type != CNN_DT_FLT32)
    return mean_fail("data_type unsupport");
  const int64_t S = spatial(data);
  const int32_t N = data->shape[0], C = data->shape[1];
  if (S < 0 || S > INT32_MAX || data->ndims < 2 || data->ndims > 5 || mean->ndims < 2 ||
      mean->ndims > 5) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  float* dst = static_cast<float*>(data->gpu_data);
  const float* m = static_cast<const float*>(mean->gpu_data);
  if (mean_kind == 1) {
    if (spatial(mean) != 1) return mean_fail("mean->shape[2] * mean->shape[3] != 1");
    if (mean->shape[1] != C) return mean_fail("mean->shape[1] != data->shape[1]");
    const int32_t r =
        CNN_sub_mean_channel_cuda(dst, src, data->type, m, scale, C, N, (int32_t)S, stream);
    if (r != CNN_STATUS_OK) CNN_LOG_STEP("CNN_sub_mean_cuda failed", r);
    return r;
  }
  if (mean_kind == 2) {
    if (data->shape[1] != mean->shape[1]) return mean_fail("data->shape[1] != mean->shape[1]");
    if (data->ndims > 2 && (mean->ndims < 3 || data->shape[2] != mean->shape[2]))
      return mean_fail("data->shape[2] != mean->shape[2]");
    if (data->ndims > 3 && (mean->ndims < 4 || data->shape[3] != mean->shape[3]))
      return mean_fail("data->shape[3] != mean->shape[3]");
    if (data->ndims != mean->ndims || (data->ndims == 5 && data->shape[4] != mean->shape[4])) {
      CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
      return CNN_STATUS_MODEL_ERR;
    }
    const int32_t r =
        CNN_sub_mean_file_cuda(dst, src, data->type, m, scale, C, N, (int32_t)S, stream);
    if (r != CNN_STATUS_OK) CNN_LOG_STEP("CNN_sub_mean_file_cuda failed", r);
    return r;
  }
  // No mean of a known kind: nothing would be computed.
  CNN_LOG_STEP("mean kind unsupport", CNN_STATUS_BAD_ARG);
  return CNN_STATUS_BAD_ARG;
}

int32_t CNN_matrix_rotate_cuda(float* out, const float* in, int32_t rows, int32_t cols,
                               int32_t data_type, qdev::cudaStream_t stream) {
  return rotate(out, in, rows, cols, data_type, rows, cols, stream);
}

int32_t CNN_matrix_rotate_4c_cuda(float* out, const float* in, int32_t rows, int32_t cols,
                                  int32_t data_type, qdev::cudaStream_t stream) {
  // One kernel serves both forms: with cols a multiple of 4 the column bound
  // is the source's own.
  return rotate(out, in, rows, cols, data_type, cnn_round_up(rows, 4), cnn_round_up(cols, 4),
                stream);
}

}  // extern "C"
