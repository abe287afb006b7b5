// Host references of cudnnPoolingForward and cudnnSoftmaxForward: values
// against direct loops, the int8 vector layouts and strided tensors,
// scaling, and the refusals.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "libcnn/layers_cuda/half_kernel.h"
#include "libcuda/qdev.h"

namespace {

using namespace qdev;

// Bundles the handle, the two tensor descriptors and the pooling descriptor needed for one forward
// call, and frees them when the test or loop pass ends. A test builds one, describes the window
// and the x and y shapes, runs the forward call on host vectors and compares the output with
// values worked out on the spot. The descriptors keep their last setting, so where one object
// serves several checks the order of the set calls matters.
struct dnn {
  // A constructor cannot hold the returning ASSERT macros, so a failed create is only recorded and
  // the test body still runs.
  dnn() {
    EXPECT_EQ(cudnnCreate(&h), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(cudnnCreateTensorDescriptor(&x), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(cudnnCreateTensorDescriptor(&y), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(cudnnCreatePoolingDescriptor(&p), CUDNN_STATUS_SUCCESS);
  }
  ~dnn() {
    cudnnDestroyPoolingDescriptor(p);
    cudnnDestroyTensorDescriptor(y);
    cudnnDestroyTensorDescriptor(x);
    cudnnDestroy(h);
  }
  // Square window with the same stride and padding on both axes. The ASSERT leaves only this
  // helper, so after a failed set the caller still goes on.
  void pool2d(cudnnPoolingMode_t mode, int k, int s, int pad) {
    const int w[2] = {k, k}, pd[2] = {pad, pad}, st[2] = {s, s};
    ASSERT_EQ(cudnnSetPoolingNdDescriptor(p, mode, CUDNN_NOT_PROPAGATE_NAN, 2, w, pd, st),
              CUDNN_STATUS_SUCCESS);
  }
  cudnnHandle_t h = nullptr;
  cudnnTensorDescriptor_t x = nullptr, y = nullptr;
  cudnnPoolingDescriptor_t p = nullptr;
};

// The forward calls take alpha and beta by address, so the plain scales need named storage.
const float kOne = 1.0f, kZero = 0.0f;

// Repeatable values in quarter steps from -7.5 to 7.5. 29 and 61 share no factor, so 61
// neighbouring indices give 61 different values: val(0) is -7.5, val(1) is -0.25, val(2) is 7.
// Each is exact in half precision too, which the half tests rely on.
float val(size_t i) { return (float)((int)((i * 29) % 61) - 30) / 4.0f; }

// One output of a plain NCHW plane: the window clipped to the plane; the
// average's count is the window inside the padded extent (including
// padding) or inside the plane (excluding it).
double ref_pool(const std::vector<float>& x, size_t plane, int H, int W, int oy, int ox, int k,
                int s, int p, cudnnPoolingMode_t mode) {
  const int hs = oy * s - p, ws = ox * s - p;
  // The end is cut at the padded edge, which only the including count uses. With W 6, k 3, s 2, p
  // 1, output column 3 starts at 5 and would end at 8 but is cut to 7, so it counts 2 columns
  // although just column 5 holds data.
  const int hp = std::min(hs + k, H + p), wp = std::min(ws + k, W + p);
  // A window with no element inside the plane would return this start value as its max.
  double best = -FLT_MAX, sum = 0;
  int inner = 0;
  for (int r = std::max(hs, 0); r < std::min(hs + k, H); ++r)
    for (int c = std::max(ws, 0); c < std::min(ws + k, W); ++c) {
      const double v = x[plane * H * W + (size_t)r * W + c];
      best = std::max(best, v);
      sum += v;
      ++inner;
    }
  // Only this one max mode is recognised; another would fall through to the average, so callers
  // must map it first.
  if (mode == CUDNN_POOLING_MAX) return best;
  const int count =
      mode == CUDNN_POOLING_AVERAGE_COUNT_INCLUDE_PADDING ? (hp - hs) * (wp - ws) : inner;
  // The guard avoids dividing by zero when the excluding count finds no element in the plane.
  return count > 0 ? sum / count : 0.0;
}

// Checks each output against ref_pool. The output sizes are written out per case because they may
// exceed the floor rule: in the fourth case (7 - 2) / 2 + 1 gives 3 rows but 4 are asked for, and
// the last window holds only row 6.
TEST(DnnPooling, FloatModesMatchDirectLoops) {
  const int N = 2, C = 3, H = 7, W = 6;
  std::vector<float> x((size_t)N * C * H * W);
  for (size_t i = 0; i < x.size(); ++i) x[i] = val(i);
  struct Case {
    cudnnPoolingMode_t mode;
    int k, s, p, oh, ow;  // oh, ow beyond the floor rule: the last windows hang over
  } const cases[] = {
      {CUDNN_POOLING_MAX, 3, 2, 1, 4, 3},
      {CUDNN_POOLING_AVERAGE_COUNT_INCLUDE_PADDING, 3, 2, 1, 4, 4},
      {CUDNN_POOLING_AVERAGE_COUNT_EXCLUDE_PADDING, 3, 2, 1, 4, 3},
      {CUDNN_POOLING_MAX_DETERMINISTIC, 2, 2, 0, 4, 3},
      {CUDNN_POOLING_AVERAGE_COUNT_INCLUDE_PADDING, 7, 1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    dnn d;
    d.pool2d(c.mode, c.k, c.s, c.p);
    ASSERT_EQ(cudnnSetTensor4dDescriptor(d.x, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, N, C, H, W),
              CUDNN_STATUS_SUCCESS);
    ASSERT_EQ(
        cudnnSetTensor4dDescriptor(d.y, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, N, C, c.oh, c.ow),
        CUDNN_STATUS_SUCCESS);
    // NaN makes the comparison fail for an output left unwritten, and also if beta 0 were applied
    // as a multiplication, since 0 times NaN is NaN.
    std::vector<float> y((size_t)N * C * c.oh * c.ow, NAN);
    ASSERT_EQ(cudnnPoolingForward(d.h, d.p, &kOne, d.x, x.data(), &kZero, d.y, y.data()),
              CUDNN_STATUS_SUCCESS);
    // The deterministic mode must give the same values as the plain max, the only one ref_pool
    // knows.
    const cudnnPoolingMode_t m =
        c.mode == CUDNN_POOLING_MAX_DETERMINISTIC ? CUDNN_POOLING_MAX : c.mode;
    for (size_t pl = 0; pl < (size_t)N * C; ++pl)
      for (int oy = 0; oy < c.oh; ++oy)
        for (int ox = 0; ox < c.ow; ++ox)
          ASSERT_NEAR(y[(pl * c.oh + oy) * c.ow + ox],
                      ref_pool(x, pl, H, W, oy, ox, c.k, c.s, c.p, m), 1e-5)
              << pl << " " << oy << " " << ox;
  }
}

// Strided source rows (a wider row pitch) and beta blending into y.
TEST(DnnPooling, StridedInputAndBeta) {
  const int N = 1, C = 2, H = 4, W = 4, pitch = 6;
  // The real values stay at or below 7.5, so a gap float taken into a window would win the max and
  // show up in the result.
  std::vector<float> x((size_t)C * H * pitch, 1000.0f);  // the pitch gap must not be read
  std::vector<float> plain((size_t)C * H * W);
  // Writes each value at its pitched and its dense position, so that ref_pool can work on the
  // dense copy.
  for (int c = 0; c < C; ++c)
    for (int r = 0; r < H; ++r)
      for (int q = 0; q < W; ++q)
        x[((size_t)c * H + r) * pitch + q] = plain[((size_t)c * H + r) * W + q] =
            val((size_t)c * 16 + r * 4 + q);
  dnn d;
  d.pool2d(CUDNN_POOLING_MAX, 2, 2, 0);
  // Strides are counted in elements: 48 between images, 24 between channels, 6 between rows, 1
  // between columns.
  ASSERT_EQ(cudnnSetTensor4dDescriptorEx(d.x, CUDNN_DATA_FLOAT, N, C, H, W, C * H * pitch,
                                         H * pitch, pitch, 1),
            CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetTensor4dDescriptor(d.y, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, N, C, 2, 2),
            CUDNN_STATUS_SUCCESS);
  // y starts at 10 because beta 1 must add the old content. The first window holds -7.5, -0.25,
  // 6.25 and -1.75, so its output is 2 * 6.25 + 10 = 22.5.
  std::vector<float> y(8, 10.0f);
  const float two = 2.0f, one = 1.0f;
  ASSERT_EQ(cudnnPoolingForward(d.h, d.p, &two, d.x, x.data(), &one, d.y, y.data()),
            CUDNN_STATUS_SUCCESS);
  for (size_t pl = 0; pl < 2; ++pl)
    for (int oy = 0; oy < 2; ++oy)
      for (int ox = 0; ox < 2; ++ox)
        EXPECT_FLOAT_EQ(
            y[(pl * 2 + oy) * 2 + ox],
            2.0f * (float)ref_pool(plain, pl, H, W, oy, ox, 2, 2, 0, CUDNN_POOLING_MAX) + 10.0f);
}

// The same int8 codes in both vector layouts pool to the same results at
// each layout's offsets; alpha scales, results round to nearest even and
// saturate.
TEST(DnnPooling, Int8VectorLayouts) {
  // 32 channels make one block of 32 or eight blocks of 4, so neither layout needs filler
  // channels.
  const int N = 2, C = 32, H = 3, W = 3;
  std::vector<float> codes((size_t)N * C * H * W);
  // 67 is odd, so 256 consecutive indices run through each int8 code once, from -128 to 127.
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = (float)((int)((i * 67) % 256) - 128);
  for (int width : {4, 32}) {
    SCOPED_TRACE(width);
    std::vector<int8_t> x(codes.size()), y((size_t)N * C, 0);
    // Channels are grouped in blocks of width, and those of a block sit side by side at each
    // position. Channel 5 at position 2 of a 9-element plane lands at (1 * 9 + 2) * 4 + 1 = 45 for
    // width 4, and at 2 * 32 + 5 = 69 for width 32.
    auto at = [&](int n, int c, int hw, int HW) {
      return ((((size_t)n * (C / width) + c / width) * HW) + hw) * width + c % width;
    };
    for (int n = 0; n < N; ++n)
      for (int c = 0; c < C; ++c)
        for (int i = 0; i < H * W; ++i)
          x[at(n, c, i, H * W)] = (int8_t)codes[((size_t)n * C + c) * H * W + i];
    const cudnnDataType_t t = width == 4 ? CUDNN_DATA_INT8x4 : CUDNN_DATA_INT8x32;
    for (float alpha : {0.5f, 4.0f}) {
      dnn d;
      // The window covers the whole 3x3 plane, leaving one output per channel, and without padding
      // the count is 9.
      d.pool2d(CUDNN_POOLING_AVERAGE_COUNT_INCLUDE_PADDING, 3, 1, 0);
      ASSERT_EQ(cudnnSetTensor4dDescriptor(d.x, CUDNN_TENSOR_NCHW_VECT_C, t, N, C, H, W),
                CUDNN_STATUS_SUCCESS);
      ASSERT_EQ(cudnnSetTensor4dDescriptor(d.y, CUDNN_TENSOR_NCHW_VECT_C, t, N, C, 1, 1),
                CUDNN_STATUS_SUCCESS);
      ASSERT_EQ(cudnnPoolingForward(d.h, d.p, &alpha, d.x, x.data(), &kZero, d.y, y.data()),
                CUDNN_STATUS_SUCCESS);
      for (int n = 0; n < N; ++n)
        for (int c = 0; c < C; ++c) {
          // The reference reads the plain codes, so it does not depend on the layout. Channel 0 of
          // image 0 sums to -276, an average of about -30.67: alpha 0.5 gives -15.33, stored as
          // -15, and alpha 4 gives -122.67, stored as -123.
          double sum = 0;
          for (int i = 0; i < 9; ++i) sum += codes[((size_t)n * C + c) * 9 + i];
          // nearbyint follows the current rounding mode, by default ties to even. The clamp has to
          // come before the cast, because converting an out-of-range double to int8_t is
          // undefined.
          const double v = std::nearbyint((double)(alpha * (float)(sum / 9.0)));
          ASSERT_EQ(y[at(n, c, 0, 1)], (int8_t)std::min(127.0, std::max(-128.0, v)))
              << n << " " << c;
        }
    }
  }
}

// Depth has stride 1, so its two windows share slice 1 (slices 0-1 and 1-2), while rows and
// columns step by 2 without overlap.
TEST(DnnPooling, HalfThreeDimensional) {
  const int N = 1, C = 2, L = 3, H = 4, W = 4;
  std::vector<uint16_t> x((size_t)N * C * L * H * W), y((size_t)C * 2 * 2 * 2);
  for (size_t i = 0; i < x.size(); ++i) x[i] = cnn_float_to_half(val(i));
  dnn d;
  // Dense strides in elements, last dimension fastest: 96, 48, 16, 4, 1 for x.
  const int dims[5] = {N, C, L, H, W}, st[5] = {C * L * H * W, L * H * W, H * W, W, 1};
  const int yd[5] = {N, C, 2, 2, 2}, ys[5] = {8 * C, 8, 4, 2, 1};
  const int win[3] = {2, 2, 2}, pad[3] = {0, 0, 0}, str[3] = {1, 2, 2};
  ASSERT_EQ(cudnnSetTensorNdDescriptor(d.x, CUDNN_DATA_HALF, 5, dims, st), CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetTensorNdDescriptor(d.y, CUDNN_DATA_HALF, 5, yd, ys), CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetPoolingNdDescriptor(d.p, CUDNN_POOLING_MAX, CUDNN_NOT_PROPAGATE_NAN, 3, win,
                                        pad, str),
            CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnPoolingForward(d.h, d.p, &kOne, d.x, x.data(), &kZero, d.y, y.data()),
            CUDNN_STATUS_SUCCESS);
  for (int c = 0; c < C; ++c)
    for (int ol = 0; ol < 2; ++ol)
      for (int oh = 0; oh < 2; ++oh)
        for (int ow = 0; ow < 2; ++ow) {
          float best = -FLT_MAX;
          for (int a = ol; a < ol + 2; ++a)
            for (int b = 2 * oh; b < 2 * oh + 2; ++b)
              for (int e = 2 * ow; e < 2 * ow + 2; ++e)
                best = std::max(best, cnn_half_to_float(x[(((size_t)c * L + a) * H + b) * W + e]));
          // Exact equality is right here: max only picks an input, and the inputs pass through
          // half unchanged.
          EXPECT_EQ(cnn_half_to_float(y[(((size_t)c * 2 + ol) * 2 + oh) * 2 + ow]), best);
        }
}

// Starts from a valid setup and changes one thing at a time, so each status has a single cause.
// Settings carry over between checks, so a new check must first restore what the one before it
// changed.
TEST(DnnPooling, Refusals) {
  dnn d;
  d.pool2d(CUDNN_POOLING_MAX, 2, 2, 0);
  // Large enough for the biggest shape described, 1x2x4x4 or 32 elements, so one buffer serves as
  // x and y.
  float buf[64] = {};
  int8_t bytes[64] = {};
  ASSERT_EQ(cudnnSetTensor4dDescriptor(d.x, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, 2, 4, 4),
            CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetTensor4dDescriptor(d.y, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, 2, 2, 2),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnnPoolingForward(nullptr, d.p, &kOne, d.x, buf, &kZero, d.y, buf),
            CUDNN_STATUS_BAD_PARAM);
  EXPECT_EQ(cudnnPoolingForward(d.h, d.p, nullptr, d.x, buf, &kZero, d.y, buf),
            CUDNN_STATUS_BAD_PARAM);
  EXPECT_EQ(cudnnPoolingForward(d.h, d.p, &kOne, d.x, nullptr, &kZero, d.y, buf),
            CUDNN_STATUS_BAD_PARAM);
  // Channel count differs.
  ASSERT_EQ(cudnnSetTensor4dDescriptor(d.y, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, 3, 2, 2),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnnPoolingForward(d.h, d.p, &kOne, d.x, buf, &kZero, d.y, buf),
            CUDNN_STATUS_BAD_PARAM);
  // Types differ.
  ASSERT_EQ(cudnnSetTensor4dDescriptor(d.y, CUDNN_TENSOR_NCHW, CUDNN_DATA_HALF, 1, 2, 2, 2),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnnPoolingForward(d.h, d.p, &kOne, d.x, buf, &kZero, d.y, buf),
            CUDNN_STATUS_BAD_PARAM);
  // Scalar int8 has no pooling.
  ASSERT_EQ(cudnnSetTensor4dDescriptor(d.x, CUDNN_TENSOR_NCHW, CUDNN_DATA_INT8, 1, 2, 4, 4),
            CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetTensor4dDescriptor(d.y, CUDNN_TENSOR_NCHW, CUDNN_DATA_INT8, 1, 2, 2, 2),
            CUDNN_STATUS_SUCCESS);
  // Both tensors agree in shape and type, so the answer is "not supported" rather than "bad
  // parameter".
  EXPECT_EQ(cudnnPoolingForward(d.h, d.p, &kOne, d.x, bytes, &kZero, d.y, bytes),
            CUDNN_STATUS_NOT_SUPPORTED);
  // A 3-D window over a 4-D tensor.
  const int w3[3] = {2, 2, 2}, p3[3] = {0, 0, 0}, s3[3] = {1, 1, 1};
  ASSERT_EQ(
      cudnnSetPoolingNdDescriptor(d.p, CUDNN_POOLING_MAX, CUDNN_NOT_PROPAGATE_NAN, 3, w3, p3, s3),
      CUDNN_STATUS_SUCCESS);
  // Back to matching float tensors, so that the window's rank is the only mismatch.
  ASSERT_EQ(cudnnSetTensor4dDescriptor(d.x, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, 2, 4, 4),
            CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetTensor4dDescriptor(d.y, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, 2, 2, 2),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnnPoolingForward(d.h, d.p, &kOne, d.x, buf, &kZero, d.y, buf),
            CUDNN_STATUS_BAD_PARAM);
}

TEST(DnnSoftmax, ModesAndAlgorithms) {
  const int N = 2, C = 5, H = 2, W = 3;
  std::vector<float> x((size_t)N * C * H * W);
  for (size_t i = 0; i < x.size(); ++i) x[i] = val(i) * 4.0f;  // large enough to need the max
  dnn d;
  ASSERT_EQ(cudnnSetTensor4dDescriptor(d.x, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, N, C, H, W),
            CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetTensor4dDescriptor(d.y, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, N, C, H, W),
            CUDNN_STATUS_SUCCESS);
  for (cudnnSoftmaxMode_t mode : {CUDNN_SOFTMAX_MODE_CHANNEL, CUDNN_SOFTMAX_MODE_INSTANCE}) {
    for (cudnnSoftmaxAlgorithm_t algo : {CUDNN_SOFTMAX_ACCURATE, CUDNN_SOFTMAX_LOG}) {
      SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(algo));
      std::vector<float> y(x.size(), NAN);
      ASSERT_EQ(cudnnSoftmaxForward(d.h, algo, mode, &kOne, d.x, x.data(), &kZero, d.y, y.data()),
                CUDNN_STATUS_SUCCESS);
      const int HW = H * W;
      for (int n = 0; n < N; ++n) {
        // Channel mode: one group per position; instance mode: one per image.
        const int groups = mode == CUDNN_SOFTMAX_MODE_CHANNEL ? HW : 1;
        for (int g = 0; g < groups; ++g) {
          // Offsets of one group. With 6 positions per plane, channel mode at position 1 of image
          // 0 collects 1, 7, 13, 19, 25; instance mode takes all 30 values of the image.
          std::vector<size_t> idx;
          for (int c = 0; c < C; ++c)
            for (int i = 0; i < HW; ++i)
              if (groups == 1 || i == g) idx.push_back(((size_t)n * C + c) * HW + i);
          double m = -INFINITY, sum = 0;
          for (size_t i : idx) m = std::max(m, (double)x[i]);
          // With the maximum subtracted the largest term is exp(0) = 1, so the sum is at least 1
          // and can neither overflow nor be zero.
          for (size_t i : idx) sum += std::exp(x[i] - m);
          for (size_t i : idx) {
            const double p = std::exp(x[i] - m) / sum;
            if (algo == CUDNN_SOFTMAX_LOG) {
              // The bound is looser than for probabilities because logarithms can lie tens below
              // zero, where neighbouring floats are up to about 4e-6 apart.
              ASSERT_NEAR(y[i], std::log(p), 1e-5) << i;
            } else {
              ASSERT_NEAR(y[i], p, 1e-7) << i;
            }
          }
        }
      }
    }
  }
}

TEST(DnnSoftmax, HalfAndRefusals) {
  dnn d;
  std::vector<uint16_t> x(12), y(12);
  for (size_t i = 0; i < x.size(); ++i) x[i] = cnn_float_to_half(val(i));
  ASSERT_EQ(cudnnSetTensor4dDescriptor(d.x, CUDNN_TENSOR_NCHW, CUDNN_DATA_HALF, 1, 3, 2, 2),
            CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetTensor4dDescriptor(d.y, CUDNN_TENSOR_NCHW, CUDNN_DATA_HALF, 1, 3, 2, 2),
            CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSoftmaxForward(d.h, CUDNN_SOFTMAX_ACCURATE, CUDNN_SOFTMAX_MODE_CHANNEL, &kOne, d.x,
                                x.data(), &kZero, d.y, y.data()),
            CUDNN_STATUS_SUCCESS);
  for (int i = 0; i < 4; ++i) {
    float sum = 0;
    // c * 4 + i walks the channels at one position. Rounding to half costs at most about 0.0005 of
    // each probability, and so of the sum, which fits within 2e-3.
    for (int c = 0; c < 3; ++c) sum += cnn_half_to_float(y[c * 4 + i]);
    EXPECT_NEAR(sum, 1.0f, 2e-3f) << i;
  }
  EXPECT_EQ(cudnnSoftmaxForward(d.h, (cudnnSoftmaxAlgorithm_t)7, CUDNN_SOFTMAX_MODE_CHANNEL, &kOne,
                                d.x, x.data(), &kZero, d.y, y.data()),
            CUDNN_STATUS_BAD_PARAM);
  EXPECT_EQ(cudnnSoftmaxForward(nullptr, CUDNN_SOFTMAX_ACCURATE, CUDNN_SOFTMAX_MODE_CHANNEL, &kOne,
                                d.x, x.data(), &kZero, d.y, y.data()),
            CUDNN_STATUS_BAD_PARAM);
  // y is now one column narrower than x, and softmax needs equal shapes.
  ASSERT_EQ(cudnnSetTensor4dDescriptor(d.y, CUDNN_TENSOR_NCHW, CUDNN_DATA_HALF, 1, 3, 2, 1),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnnSoftmaxForward(d.h, CUDNN_SOFTMAX_ACCURATE, CUDNN_SOFTMAX_MODE_CHANNEL, &kOne, d.x,
                                x.data(), &kZero, d.y, y.data()),
            CUDNN_STATUS_BAD_PARAM);
  ASSERT_EQ(
      cudnnSetTensor4dDescriptor(d.x, CUDNN_TENSOR_NCHW_VECT_C, CUDNN_DATA_INT8x4, 1, 4, 2, 2),
      CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(
      cudnnSetTensor4dDescriptor(d.y, CUDNN_TENSOR_NCHW_VECT_C, CUDNN_DATA_INT8x4, 1, 4, 2, 2),
      CUDNN_STATUS_SUCCESS);
  // x and y hold 24 bytes each, enough for the 16 int8 values described. The shapes match, so it
  // is the type that is refused.
  EXPECT_EQ(cudnnSoftmaxForward(d.h, CUDNN_SOFTMAX_ACCURATE, CUDNN_SOFTMAX_MODE_CHANNEL, &kOne, d.x,
                                x.data(), &kZero, d.y, y.data()),
            CUDNN_STATUS_NOT_SUPPORTED);
}

}  // namespace
