// cudnnSoftmaxForward on the host back end: a reference in double over the
// channels of each position (channel mode) or over all of an image's values
// (instance mode). FAST skips the subtraction of the maximum, LOG gives the
// logarithm of the result.
#include <cmath>
#include <vector>

#include "libcuda/host/dnn_tensor_access.h"
#include "libcuda/qdev.h"
#include "libcuda/qdev_launch.h"

namespace qdev {
namespace {

bool packed_float(const cudnnTensorStruct& d) {
  if (d.dataType != CUDNN_DATA_FLOAT) return false;
  int64_t stride = 1;
  for (int i = d.nbDims - 1; i >= 0; --i) {
    if (d.dims[i] > 1 && d.strides[i] != stride) return false;
    stride *= d.dims[i];
  }
  return true;
}

// Channel mode over dense floats: the loop's arithmetic (double values, the
// same maximum, sums and exponentials in channel order) on plain pointers,
// positions split over the workers. Left scalar: the double exponentials
// have no vector form with the same bits.
struct channel_job {
  cudnnSoftmaxAlgorithm_t algo;
  const float* x;
  float* y;
  int64_t C, S;
  float alpha, beta;
};

void channel_positions(const void* ctx, uint64_t first, uint64_t count) {
  const channel_job& j = *static_cast<const channel_job*>(ctx);
  std::vector<double> v((size_t)j.C);
  for (uint64_t g = first; g < first + count; ++g) {
    const int64_t n = (int64_t)g / j.S, s = (int64_t)g % j.S;
    const float* xp = j.x + n * j.C * j.S + s;
    float* yp = j.y + n * j.C * j.S + s;
    for (int64_t c = 0; c < j.C; ++c) v[(size_t)c] = xp[c * j.S];
    double m = 0.0;
    if (j.algo != CUDNN_SOFTMAX_FAST) {
      m = -INFINITY;
      for (double t : v) m = t > m ? t : m;
    }
    double sum = 0.0;
    for (double t : v) sum += std::exp(t - m);
    for (int64_t c = 0; c < j.C; ++c) {
      const double t = v[(size_t)c];
      const double r = j.algo == CUDNN_SOFTMAX_LOG ? (t - m) - std::log(sum) : std::exp(t - m) / sum;
      float& out = yp[c * j.S];
      out = j.beta == 0.0f ? j.alpha * (float)r : j.alpha * (float)r + j.beta * out;
    }
  }
}

// Values from which the positions split over the workers (an exponential
// costs about 10 ns, so 2^14 values hold some 300 us of work).
constexpr int64_t kSoftmaxSplitValues = (int64_t)1 << 14;

}  // namespace

cudnnStatus_t cudnnSoftmaxForward(cudnnHandle_t handle, cudnnSoftmaxAlgorithm_t algo,
                                  cudnnSoftmaxMode_t mode, const void* alpha,
                                  const cudnnTensorDescriptor_t xDesc, const void* x,
                                  const void* beta, const cudnnTensorDescriptor_t yDesc, void* y) {
  if (!handle || !xDesc || !yDesc || !alpha || !beta || !x || !y) return CUDNN_STATUS_BAD_PARAM;
  if (algo < CUDNN_SOFTMAX_FAST || algo > CUDNN_SOFTMAX_LOG) return CUDNN_STATUS_BAD_PARAM;
  if (mode != CUDNN_SOFTMAX_MODE_INSTANCE && mode != CUDNN_SOFTMAX_MODE_CHANNEL)
    return CUDNN_STATUS_BAD_PARAM;
  const cudnnTensorStruct& xd = *xDesc;
  const cudnnTensorStruct& yd = *yDesc;
  if (xd.nbDims < 3 || xd.nbDims != yd.nbDims || xd.dataType != yd.dataType)
    return CUDNN_STATUS_BAD_PARAM;
  for (int i = 0; i < xd.nbDims; ++i)
    if (xd.dims[i] != yd.dims[i]) return CUDNN_STATUS_BAD_PARAM;
  if (xd.dataType != CUDNN_DATA_FLOAT && xd.dataType != CUDNN_DATA_HALF)
    return CUDNN_STATUS_NOT_SUPPORTED;
  const float a = *static_cast<const float*>(alpha), b = *static_cast<const float*>(beta);

  const int k = xd.nbDims - 2;
  int ext[CUDNN_DIM_MAX];
  for (int i = 0; i < k; ++i) ext[i] = xd.dims[i + 2];
  const int64_t C = xd.dims[1], S = host_dnn::spatial_count(xd);
  if (xd.dims[0] == 0 || C == 0 || S == 0) return CUDNN_STATUS_SUCCESS;
  if (mode == CUDNN_SOFTMAX_MODE_CHANNEL && packed_float(xd) && packed_float(yd)) {
    const channel_job j{algo, static_cast<const float*>(x), static_cast<float*>(y), C, S, a, b};
    const uint64_t groups = (uint64_t)xd.dims[0] * (uint64_t)S;
    if ((int64_t)groups * C < kSoftmaxSplitValues || groups < 2)
      channel_positions(&j, 0, groups);
    else
      detail::run_blocks(nullptr, groups, &channel_positions, &j);
    return CUDNN_STATUS_SUCCESS;
  }
  // One group: the channels at one position, or every value of one image.
  const int64_t per_group = mode == CUDNN_SOFTMAX_MODE_CHANNEL ? C : C * S;
  std::vector<int64_t> xo((size_t)per_group), yo((size_t)per_group);
  std::vector<double> v((size_t)per_group);
  auto finish = [&]() {
    double m = 0.0;
    if (algo != CUDNN_SOFTMAX_FAST) {
      m = -INFINITY;
      for (double t : v) m = t > m ? t : m;
    }
    double sum = 0.0;
    for (double t : v) sum += std::exp(t - m);
    for (size_t i = 0; i < v.size(); ++i) {
      const double r =
          algo == CUDNN_SOFTMAX_LOG ? (v[i] - m) - std::log(sum) : std::exp(v[i] - m) / sum;
      host_dnn::blend(yd, y, yo[i], (float)r, a, b);
    }
  };
  for (int64_t n = 0; n < xd.dims[0]; ++n) {
    int pos[CUDNN_DIM_MAX] = {0};
    size_t filled = 0;
    do {
      for (int64_t c = 0; c < C; ++c) {
        const size_t i = mode == CUDNN_SOFTMAX_MODE_CHANNEL ? (size_t)c : filled++;
        xo[i] = host_dnn::elem_offset(xd, n, c, pos);
        yo[i] = host_dnn::elem_offset(yd, n, c, pos);
        v[i] = host_dnn::load(xd, x, xo[i]);
      }
      if (mode == CUDNN_SOFTMAX_MODE_CHANNEL) finish();
    } while (host_dnn::next_position(pos, ext, k));
    if (mode == CUDNN_SOFTMAX_MODE_INSTANCE) finish();
  }
  return CUDNN_STATUS_SUCCESS;
}

}  // namespace qdev
