#include "libcnn/layers_cuda/cnn_color_convert_cuda.h"
#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/input_prep_kernel.h"
#include "libcnn/net/cnn_net_internal.h"

namespace {

// One thread per pixel of one image. Chroma of the 2 x 2 block: interleaved
// pairs at row y / 2, column x rounded down to even (NV12: U then V, NV21:
// V then U), or the U and V planes of I420 with rows of W / 2.
struct yuv2bgr_kernel {
  const uint8_t* in;
  uint8_t* out;
  int64_t W, H;
  int32_t format;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t x = (int64_t)t.blockIdx.x * t.blockDim.x + t.threadIdx.x;
    const int64_t y = (int64_t)t.blockIdx.y * t.blockDim.y + t.threadIdx.y;
    if (x >= W || y >= H) return;
    const int64_t P = W * H;
    int32_t u, v;
    if (format == CNN_PIXEL_I420) {
      const int64_t at = (y / 2) * (W / 2) + x / 2;
      u = in[P + at];
      v = in[P + P / 4 + at];
    } else {
      const int64_t at = P + (y / 2) * W + (x & ~int64_t(1));
      u = in[at + (format == CNN_PIXEL_NV21 ? 1 : 0)];
      v = in[at + (format == CNN_PIXEL_NV21 ? 0 : 1)];
    }
    uint8_t b, g, r;
    cnn_yuv_to_bgr(in[y * W + x], u, v, &b, &g, &r);
    out[y * W + x] = b;
    out[P + y * W + x] = g;
    out[2 * P + y * W + x] = r;
  }
};

int32_t copy(cnn_net* net, void* dst, const void* src, uint64_t bytes, qdev::cudaMemcpyKind kind,
             int line) {
  if (net->has_stream) {
    qdev::cudaError_t e = qdev::cudaMemcpyAsync(dst, src, (size_t)bytes, kind, net->stream);
    if (e != qdev::cudaSuccess) {
      const int32_t r = cnn_error_from_cuda(e);
      cnn_log_detail::step_line(__FILE__, line, "stream copy failed", r);
      return r;
    }
    e = qdev::cudaStreamSynchronize(net->stream);
    if (e != qdev::cudaSuccess) {
      const int32_t r = cnn_error_from_cuda(e);
      cnn_log_detail::step_line(__FILE__, line, "stream sync failed", r);
      return r;
    }
    return CNN_STATUS_OK;
  }
  const qdev::cudaError_t e = qdev::cudaMemcpy(dst, src, (size_t)bytes, kind);
  if (e != qdev::cudaSuccess) {
    const int32_t r = cnn_error_from_cuda(e);
    cnn_log_detail::step_line(__FILE__, line, "default stream copy failed", r);
    return r;
  }
  return CNN_STATUS_OK;
}

int32_t fail(int32_t status, int line) {
  cnn_log_detail::code_line(__FILE__, line, status);
  return status;
}

}  // namespace

extern "C" {

int32_t CNN_color_convert_cuda(cnn_net* net, const cnn_lib_input_desc* in,
                               cnn_lib_input_desc* out) {
  if (in == nullptr || in->data == nullptr) return fail(CNN_STATUS_NULL_PTR, __LINE__);
  if (in->ndims != 4 && in->ndims != 5) return fail(CNN_STATUS_BAD_ARG, __LINE__);
  if (out == nullptr || net == nullptr) return fail(CNN_STATUS_NULL_PTR, __LINE__);
  if (in->mem_location != CNN_INPUT_MEM_HOST && in->mem_location != CNN_INPUT_MEM_DEVICE)
    return fail(CNN_STATUS_BAD_ARG, __LINE__);

  const int64_t n = in->shape[0];
  const int64_t images = in->ndims == 5 ? in->shape[2] : 1;
  const int64_t H = in->ndims == 5 ? in->shape[3] : in->shape[2];
  const int64_t W = in->ndims == 5 ? in->shape[4] : in->shape[3];
  // Odd sizes would take chroma from beyond the image's own 4:2:0 planes.
  if (n < 0 || images < 0 || H <= 0 || W <= 0 || (H & 1) || (W & 1))
    return fail(CNN_STATUS_BAD_ARG, __LINE__);
  const int64_t P = W * H;
  const uint64_t in_bytes = (uint64_t)(n * images * P * 3 / 2);
  const uint64_t out_at = (in_bytes + 127) & ~uint64_t(127);
  const uint64_t out_bytes = (uint64_t)(n * images * P * 3);
  if (net->yuv_device == nullptr || out_at > net->yuv_device_size ||
      out_bytes > net->yuv_device_size - out_at)
    return fail(CNN_STATUS_BAD_ARG, __LINE__);
  const bool host = in->mem_location == CNN_INPUT_MEM_HOST;
  if (host && (net->yuv_host == nullptr || out_bytes > net->yuv_host_size))
    return fail(CNN_STATUS_BAD_ARG, __LINE__);

  uint8_t* dev = static_cast<uint8_t*>(net->yuv_device);
  const uint8_t* src = static_cast<const uint8_t*>(in->data);
  if (host) {
    const int32_t r = copy(net, dev, src, in_bytes, qdev::cudaMemcpyHostToDevice, __LINE__);
    if (r != CNN_STATUS_OK) return r;
    src = dev;
  }
  const int32_t format = in->pixel_format;
  if (format != CNN_PIXEL_NV12 && format != CNN_PIXEL_NV21 && format != CNN_PIXEL_I420)
    return CNN_STATUS_BAD_ARG;

  uint8_t* dst = dev + out_at;
  const qdev::dim3 grid(cnn_blocks(W, 32), cnn_blocks(H, 8));
  for (int64_t i = 0; i < n * images; ++i) {
    qdev::launch(grid, qdev::dim3(32, 8), net->stream,
                 yuv2bgr_kernel{src + i * (P * 3 / 2), dst + i * 3 * P, W, H, format});
    const int32_t r = CNN_LAUNCH_RESULT("CNN_YUV2RGB_NV12_KERNEL");
    if (r != CNN_STATUS_OK) return r;
  }
  if (host) {
    const int32_t r =
        copy(net, net->yuv_host, dst, out_bytes, qdev::cudaMemcpyDeviceToHost, __LINE__);
    if (r != CNN_STATUS_OK) return r;
    out->data = net->yuv_host;
  } else {
    out->data = dst;
  }
  return CNN_STATUS_OK;
}

}  // extern "C"
