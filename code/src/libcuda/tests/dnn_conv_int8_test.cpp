// Int8 convolutions of the host back end (INT8x4 and INT8x32 in the
// vectorised layout, int32 accumulation) exactly against an integer loop,
// the tensor-core filter and bias layouts, and the fused-ops plan.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "libcuda/qdev_int8_layout.h"
#include "libcuda/tests/dnn_conv_rig.h"

namespace {

using namespace conv_rig;

// For v >= 0 and m > 0, the next multiple of m: 9 with m = 4 gives 12, and 8 stays 8.
int round_up(int v, int m) { return (v + m - 1) / m * m; }

// Plain NCHW values with c channels into the vectorised layout of cp
// channels (vectors of v).
std::vector<int8_t> pack_tensor(const std::vector<int8_t>& plain, int n, int c, int hw, int cp,
                                int v) {
  // Channels c to cp - 1 are not visited below and keep this zero, so padding adds nothing to a
  // sum. cp has to be a multiple of v.
  std::vector<int8_t> out((size_t)n * cp * hw, 0);
  // The order is batch, vector, position, lane. With c 6, cp 8, v 4 and hw 42, channel 5 at
  // position 3 of item 0 goes to vector 1, lane 1: (1 * 42 + 3) * 4 + 1 = 181, from plain index 5
  // * 42 + 3 = 213.
  for (int i = 0; i < n; ++i)
    for (int ch = 0; ch < c; ++ch)
      for (int p = 0; p < hw; ++p)
        out[(((size_t)i * (cp / v) + ch / v) * hw + p) * v + ch % v] =
            plain[((size_t)i * c + ch) * hw + p];
  return out;
}

// Plain K x C x R x S filter into kp rows of cp channels, vectors of v.
std::vector<int8_t> pack_filter(const std::vector<int8_t>& plain, int k, int c, int taps, int kp,
                                int cp, int v) {
  // Both the extra filters and the extra channels stay zero. A padded filter therefore accumulates
  // 0, which the tests expect in the padded output channels.
  std::vector<int8_t> out((size_t)kp * cp * taps, 0);
  // Only the input channels are split into vectors; each filter remains one contiguous row. With
  // cp 8, v 4 and 9 taps, filter 1, channel 5, tap 2 goes to ((1 * 2 + 1) * 9 + 2) * 4 + 1 = 117.
  for (int i = 0; i < k; ++i)
    for (int ch = 0; ch < c; ++ch)
      for (int t = 0; t < taps; ++t)
        out[(((size_t)i * (cp / v) + ch / v) * taps + t) * v + ch % v] =
            plain[((size_t)i * c + ch) * taps + t];
  return out;
}

// The tensor-core reorder, written from the destination side as the
// reorder kernel runs it.
std::vector<int8_t> reorder_filter(const std::vector<int8_t>& vec32, int k32, int chunks) {
  // The source is ordered row, chunk, byte and the result chunk, row, byte. A chunk is one vector
  // of 32 channels at one tap, so chunks must be cp / 32 times the number of taps, and vec32 holds
  // k32 * chunks * 32 bytes.
  std::vector<int8_t> out(vec32.size(), 0);
  for (int y = 0; y < chunks; ++y)
    for (int t = 0; t < k32; ++t)
      for (int q = 0; q < 32; ++q) {
        int j = 0;
        // This call also sets j, which picks one of the source rows that feed entry t. It has to
        // run before the row lookup, which takes j.
        const int byte = qdev::imma_filter_source_byte(t, q, &j);
        const int64_t row = qdev::imma_filter_source_row(t, j);
        // The row lookup can name a row past the last filter. Such bytes become 0 instead of being
        // read from beyond vec32.
        out[((size_t)y * k32 + t) * 32 + q] =
            row < k32 ? vec32[(size_t)(row * chunks + y) * 32 + byte] : 0;
      }
  return out;
}

// Gathers from the destination side like the filter reorder: out[4] takes b[8] and out[16] takes
// b[4]. A source past the end gives 0, so the result keeps the length of b.
std::vector<float> reorder_bias(const std::vector<float>& b) {
  std::vector<float> out(b.size());
  for (size_t t = 0; t < b.size(); ++t) {
    const int64_t src = qdev::imma_bias_source((int64_t)t);
    out[t] = src < (int64_t)b.size() ? b[(size_t)src] : 0.0f;
  }
  return out;
}

int8_t round_sat(float v) {
  float r = std::nearbyint(v);
  r = r < -128.0f ? -128.0f : (r > 127.0f ? 127.0f : r);
  return (int8_t)r;
}

// Integer accumulation of the plain problem, [n][k][pos].
std::vector<double> int_reference(const Shape& s, const std::vector<int8_t>& x,
                                  const std::vector<int8_t>& w) {
  // Doubles serve as integers here. A product is at most 128 * 128 = 16384, and sums of this size
  // stay far below 2^53, so nothing is rounded.
  return reference(s, to_double(x), to_double(w));
}

// One problem in both forms: the plain arrays feed the reference, and x and w are what the library
// reads. cp and kp are the channel and filter counts rounded up to the vector width v.
struct Int8Problem {
  Shape s;
  int v, cp, kp;
  std::vector<int8_t> x_plain, w_plain, x, w;
  // Indexed with the plain filter count s.k, not kp. Padded filters have no entry, so a test must
  // check k < s.k before it reads here.
  std::vector<double> acc;
};

// Input and filter draw from seed and seed + 1, so they differ. The values depend on shape, seed
// and range but not on v, so both vector widths can be tested on the same plain problem.
Int8Problem make_problem(const Shape& s, int v, unsigned seed, int lo, int hi) {
  Int8Problem p{s, v, round_up(s.c, v), round_up(s.k, v), {}, {}, {}, {}, {}};
  // Reads two spatial axes only, so the shape must be two-dimensional.
  const int hw = s.in[0] * s.in[1], taps = s.filt[0] * s.filt[1];
  p.x_plain = random_int8((size_t)s.in_count(), seed, lo, hi);
  p.w_plain = random_int8((size_t)s.w_count(), seed + 1, lo, hi);
  p.x = pack_tensor(p.x_plain, s.n, s.c, hw, p.cp, v);
  p.w = pack_filter(p.w_plain, s.k, s.c, taps, p.kp, p.cp, v);
  p.acc = int_reference(s, p.x_plain, p.w_plain);
  return p;
}

cudnnDataType_t vec_type(int v) { return v == 4 ? CUDNN_DATA_INT8x4 : CUDNN_DATA_INT8x32; }

// The descriptors come back through references because ASSERT_EQ needs a function that returns
// void.
void describe_int8(const Int8Problem& p, bool float_out, Tensor& x, Filter& w, Conv& cv,
                   Tensor& y) {
  const Shape& s = p.s;
  const cudnnDataType_t t = vec_type(p.v);
  // The channel extent counts single channels, not vectors: 6 channels in INT8x4 are described as
  // 8, not as 2.
  ASSERT_EQ(cudnnSetTensor4dDescriptor(x.d, CUDNN_TENSOR_NCHW_VECT_C, t, s.n, p.cp, s.in[0], s.in[1]),
            CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetFilter4dDescriptor(w.d, t, CUDNN_TENSOR_NCHW_VECT_C, p.kp, p.cp, s.filt[0], s.filt[1]),
            CUDNN_STATUS_SUCCESS);
  // Float results use plain NCHW and int8 results the layout of the input. Either way y has kp
  // channels, so the padded filters show up in the output and can be checked.
  const cudnnTensorFormat_t yf = float_out ? CUDNN_TENSOR_NCHW : CUDNN_TENSOR_NCHW_VECT_C;
  ASSERT_EQ(cudnnSetTensor4dDescriptor(y.d, yf, float_out ? CUDNN_DATA_FLOAT : t, s.n, p.kp,
                                       s.out(0), s.out(1)),
            CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnSetConvolution2dDescriptor(cv.d, s.pad[0], s.pad[1], s.stride[0], s.stride[1],
                                            s.dil[0], s.dil[1], CUDNN_CROSS_CORRELATION,
                                            CUDNN_DATA_INT32),
            CUDNN_STATUS_SUCCESS);
}

// Position of plain output (n, k, pos) in the vectorised output.
size_t out_at(const Int8Problem& p, int n, int k, int64_t pos) {
  // The same order as in pack_tensor, with kp filters as channels. With v 4, kp 8 and a plane of
  // 42, item 1, filter 6, position 0 is at ((1 * 2 + 1) * 42 + 0) * 4 + 2 = 506.
  const int64_t plane = p.s.out_plane();
  return (size_t)((((int64_t)n * (p.kp / p.v) + k / p.v) * plane + pos) * p.v + k % p.v);
}

// The first three shapes have channel and filter counts that are not multiples of 4, so both are
// padded at either width. The last one needs padding only for vectors of 32.
const Shape kInt8Shapes[] = {
    {2, 6, 5, 1, 2, {7, 6}, {3, 3}, {1, 1}, {1, 1}, {1, 1}},
    {1, 9, 7, 1, 2, {9, 8}, {3, 3}, {0, 1}, {2, 2}, {1, 1}},
    {1, 5, 3, 1, 2, {8, 9}, {3, 3}, {2, 2}, {1, 1}, {2, 2}},  // dilation
    {1, 4, 4, 1, 2, {5, 5}, {1, 1}, {0, 0}, {1, 1}, {1, 1}},
};

// Checks each output byte, padded channels included, for both widths and both algorithms, and also
// that the data really reaches the rounding cases named in the title.
TEST(DnnConvInt8, VecForwardRoundsTiesToEvenAndSaturates) {
  const float alpha = 0.25f, zero = 0.0f;  // quarter steps: ties and saturation both occur
  for (int v : {4, 32})
    for (const Shape& s : kInt8Shapes) {
      // s must be a reference into kInt8Shapes: its address gives the index used for the label and
      // for the seed.
      const std::string what = "vec" + std::to_string(v) + " shape " + std::to_string(&s - kInt8Shapes);
      const Int8Problem p = make_problem(s, v, 5 + (unsigned)(&s - kInt8Shapes), -30, 30);
      Handle h;
      Tensor x, y;
      Filter w;
      Conv cv;
      describe_int8(p, false, x, w, cv, y);
      for (auto algo : {CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM,
                        CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM}) {
        size_t ws_size = 0;
        ASSERT_EQ(cudnnGetConvolutionForwardWorkspaceSize(h.h, x.d, w.d, cv.d, y.d, algo, &ws_size),
                  CUDNN_STATUS_SUCCESS);
        std::vector<unsigned char> ws(ws_size);
        // Prefilled with 99 so that untouched bytes show. Padded channels have to be overwritten
        // with 0.
        std::vector<int8_t> out((size_t)s.n * p.kp * s.out_plane(), 99);
        ASSERT_EQ(cudnnConvolutionForward(h.h, &alpha, x.d, p.x.data(), w.d, p.w.data(), cv.d,
                                          algo, ws.data(), ws_size, &zero, y.d, out.data()),
                  CUDNN_STATUS_SUCCESS);
        int ties = 0, saturated = 0;
        for (int n = 0; n < s.n; ++n)
          for (int k = 0; k < p.kp; ++k)
            for (int64_t q = 0; q < s.out_plane(); ++q) {
              // acc has s.k filters per item and the output has kp, so filters past s.k are
              // expected as zero instead of being looked up.
              const double a = k < s.k ? p.acc[(size_t)((n * s.k + k) * s.out_plane() + q)] : 0.0;
              const float r = (float)a * alpha;
              // floor makes this work for negative values too: -2.5 - (-3) = 0.5. Quarter steps
              // are exact in float, so the comparison with 0.5 is reliable.
              ties += r - std::floor(r) == 0.5f;
              saturated += std::fabs(r) > 127.5f;
              ASSERT_EQ(out[out_at(p, n, k, q)], round_sat(r)) << what << " " << n << "," << k << "," << q;
            }
        // Without a tie in the data, the comparison above could not tell rounding to even from
        // other ways of rounding halves.
        EXPECT_GT(ties, 0) << what;
        // The 1x1 shape with four channels sums just four products per output, so saturation is
        // not demanded of it.
        if (s.c > 4) {
          EXPECT_GT(saturated, 0) << what;
        }
      }
    }
}

TEST(DnnConvInt8, FloatOutputHoldsTheExactAccumulators) {
  const Shape& s = kInt8Shapes[1];
  // The full int8 range. The largest sum is 9 channels * 9 taps * 16384 = 1327104, below 2^24, so
  // a float holds each accumulator exactly and equality can be asked for.
  const Int8Problem p = make_problem(s, 4, 77, -128, 127);
  Handle h;
  Tensor x, y;
  Filter w;
  Conv cv;
  describe_int8(p, true, x, w, cv, y);
  const float one = 1.0f, zero = 0.0f;
  // NaN compares unequal to everything, so an element the call does not write fails the check.
  std::vector<float> out((size_t)s.n * p.kp * s.out_plane(), NAN);
  ASSERT_EQ(cudnnConvolutionForward(h.h, &one, x.d, p.x.data(), w.d, p.w.data(), cv.d,
                                    CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM, nullptr, 0, &zero,
                                    y.d, out.data()),
            CUDNN_STATUS_SUCCESS);
  // The shape has a single batch item, so the index needs no n term. The eighth filter is padding
  // and has to give 0.
  for (int k = 0; k < p.kp; ++k)
    for (int64_t q = 0; q < s.out_plane(); ++q)
      ASSERT_EQ(out[(size_t)(k * s.out_plane() + q)],
                k < s.k ? (float)p.acc[(size_t)(k * s.out_plane() + q)] : 0.0f)
          << k << "," << q;
}

TEST(DnnConvInt8, LargePlanesRunInSeveralColumnBlocks) {
  const Shape s{1, 64, 4, 1, 2, {130, 130}, {3, 3}, {1, 1}, {1, 1}, {1, 1}};
  const Int8Problem p = make_problem(s, 4, 61, -3, 3);
  Handle h;
  Tensor x, y;
  Filter w;
  Conv cv;
  describe_int8(p, true, x, w, cv, y);
  const auto algo = CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM;
  size_t ws_size = 0;
  ASSERT_EQ(cudnnGetConvolutionForwardWorkspaceSize(h.h, x.d, w.d, cv.d, y.d, algo, &ws_size),
            CUDNN_STATUS_SUCCESS);
  // All columns at once would take one byte for each of 64 channels * 9 taps at each output
  // position. If the answered size ever reached that, the run would no longer have to split the
  // plane, and this assertion would say so.
  ASSERT_LT(ws_size, (size_t)64 * 9 * s.out_plane());  // one block does not hold the plane
  std::vector<unsigned char> ws(ws_size);
  const float one = 1.0f, zero = 0.0f;
  std::vector<float> out((size_t)p.kp * s.out_plane(), NAN);
  ASSERT_EQ(cudnnConvolutionForward(h.h, &one, x.d, p.x.data(), w.d, p.w.data(), cv.d, algo,
                                    ws.data(), ws_size, &zero, y.d, out.data()),
            CUDNN_STATUS_SUCCESS);
  // With one batch item and kp equal to s.k, the output and acc share size and order and can be
  // compared index by index.
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], (float)p.acc[i]) << i;
}

TEST(DnnConvInt8, TensorCoreLayoutFunctionsInvertTheReorder) {
  // Entry 5 of one chunk gathers bytes 8..15 of rows 1, 3, 5 and 7.
  for (int j = 0; j < 4; ++j) EXPECT_EQ(qdev::imma_filter_source_row(5, j), 1 + 2 * j);
  // Starts outside the valid range so that the checks of j below prove the function stores it.
  int j = -1;
  EXPECT_EQ(qdev::imma_filter_source_byte(5, 0, &j), 8);
  EXPECT_EQ(j, 0);
  // At byte 16 j is back at 0 while the source byte has moved from 8 to 12, so one source row
  // feeds separate parts of the same entry.
  EXPECT_EQ(qdev::imma_filter_source_byte(5, 16, &j), 12);
  EXPECT_EQ(j, 0);
  EXPECT_EQ(qdev::imma_filter_source_byte(5, 31, &j), 15);
  EXPECT_EQ(j, 3);
  // Bias: destination 4 takes source 8, destination 16 source 4.
  EXPECT_EQ(qdev::imma_bias_source(4), 8);
  EXPECT_EQ(qdev::imma_bias_source(16), 4);

  // Every (row, channel, tap) of a 64-row filter lands where the reorder
  // writes it, and the bias positions invert the bias reorder.
  const int k32 = 64, c32 = 2, R = 2, S = 3, chunks = c32 * R * S;
  std::vector<int8_t> vec32((size_t)k32 * chunks * 32);
  // i * 7 alone repeats every 256 bytes once cut to int8. The slow term i / 251 shifts the
  // pattern, so bytes 0 and 256 hold 0 and 1 and a mix-up at that distance shows.
  for (size_t i = 0; i < vec32.size(); ++i) vec32[i] = (int8_t)(i * 7 + i / 251);
  const std::vector<int8_t> re = reorder_filter(vec32, k32, chunks);
  // Compares two independent directions: reorder_filter asks where each destination byte comes
  // from, and the offset functions say where each source element goes. An error in just one of
  // them breaks the equality.
  for (int k = 0; k < k32; ++k)
    for (int ch = 0; ch < c32 * 32; ++ch)
      for (int r = 0; r < R; ++r)
        for (int s = 0; s < S; ++s)
          ASSERT_EQ(re[(size_t)qdev::imma_filter_offset(k, ch, r, s, k32, R, S)],
                    vec32[(size_t)qdev::vec32_filter_offset(k, ch, r, s, c32, R, S)])
              << k << "," << ch << "," << r << "," << s;
  // Going from a plain position to its reordered place and back to its source has to return the
  // same k.
  for (int64_t k = 0; k < 96; ++k) EXPECT_EQ(qdev::imma_bias_source(qdev::imma_bias_offset(k)), k);
}

// INT8x32 with bias and ReLU: the tensor-core layout under NO_REORDER gives
// what the plain layout gives under the default, and both the reference.
TEST(DnnConvInt8, NoReorderReadsTensorCoreFilterAndBias) {
  const Shape s{2, 40, 64, 1, 2, {7, 8}, {3, 3}, {2, 1}, {1, 2}, {2, 1}};
  const Int8Problem p = make_problem(s, 32, 91, -20, 20);
  std::vector<float> bias = random_floats((size_t)s.k, 92);
  // Rounds the bias to multiples of 0.25. With alpha 0.5 the sums are then exact in float, so
  // library and reference meet the same ties.
  for (float& b : bias) b = std::round(b * 40.0f) / 4.0f;
  const float alpha = 0.5f, zero = 0.0f;
  std::vector<int8_t> results[2];
  for (int no_reorder = 0; no_reorder < 2; ++no_reorder) {
    Handle h;
    Tensor x, y, bd;
    Filter w;
    Conv cv;
    Act act;
    describe_int8(p, false, x, w, cv, y);
    // Set after describe_int8, which fills the convolution descriptor this call changes. The type
    // must match the arrays chosen below: plain for the default, reordered for NO_REORDER.
    ASSERT_EQ(cudnnSetConvolutionReorderType(cv.d, no_reorder ? CUDNN_NO_REORDER : CUDNN_DEFAULT_REORDER),
              CUDNN_STATUS_SUCCESS);
    ASSERT_EQ(cudnnSetTensor4dDescriptor(bd.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, s.k, 1, 1),
              CUDNN_STATUS_SUCCESS);
    ASSERT_EQ(cudnnSetActivationDescriptor(act.d, CUDNN_ACTIVATION_RELU, CUDNN_NOT_PROPAGATE_NAN, 0.0),
              CUDNN_STATUS_SUCCESS);
    const auto algo = CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_PRECOMP_GEMM;
    size_t ws_size = 0;
    ASSERT_EQ(cudnnGetConvolutionForwardWorkspaceSize(h.h, x.d, w.d, cv.d, y.d, algo, &ws_size),
              CUDNN_STATUS_SUCCESS);
    std::vector<unsigned char> ws(ws_size);
    // 2 * 9 chunks: 40 channels are padded to 64, which is two vectors of 32, each with 3x3 taps.
    // The number has to follow the shape if that changes.
    const std::vector<int8_t> wdata = no_reorder ? reorder_filter(p.w, p.kp, 2 * 9) : p.w;
    const std::vector<float> bdata = no_reorder ? reorder_bias(bias) : bias;
    std::vector<int8_t>& out = results[no_reorder];
    out.assign((size_t)s.n * p.kp * s.out_plane(), 99);
    // y is also passed as the additional input that cuDNN scales and adds. Its factor is zero, so
    // the 99s in the buffer do not enter the result.
    ASSERT_EQ(cudnnConvolutionBiasActivationForward(h.h, &alpha, x.d, p.x.data(), w.d, wdata.data(),
                                                    cv.d, algo, ws.data(), ws_size, &zero, y.d,
                                                    out.data(), bd.d, bdata.data(), act.d, y.d,
                                                    out.data()),
              CUDNN_STATUS_SUCCESS);
  }
  // Covers each byte of both runs, so checking the first run against the reference below settles
  // the second as well.
  EXPECT_EQ(results[0], results[1]);
  for (int n = 0; n < s.n; ++n)
    for (int k = 0; k < s.k; ++k)
      for (int64_t q = 0; q < s.out_plane(); ++q) {
        // The order is scale, add bias, rectify, then round once at the end. An accumulator of 7
        // with bias 0.25 gives 3.5 + 0.25 = 3.75 and is stored as 4.
        float v = (float)p.acc[(size_t)((n * s.k + k) * s.out_plane() + q)] * alpha + bias[(size_t)k];
        v = v > 0.0f ? v : 0.0f;
        ASSERT_EQ(results[0][out_at(p, n, k, q)], round_sat(v)) << n << "," << k << "," << q;
      }
}

TEST(DnnConvInt8, Int8RefusalsAreCudnnStatuses) {
  const Shape& s = kInt8Shapes[0];
  const Int8Problem p = make_problem(s, 4, 3, -5, 5);
  Handle h;
  Tensor x, y, fy;
  Filter w;
  Conv cv;
  describe_int8(p, false, x, w, cv, y);
  std::vector<int8_t> out((size_t)s.n * p.kp * s.out_plane(), 0);
  const float one = 1.0f, zero = 0.0f;
  // Captures by reference, so it sees cv.d as last described. Only the output descriptor varies
  // between calls.
  auto fwd = [&](cudnnTensorDescriptor_t yd) {
    return cudnnConvolutionForward(h.h, &one, x.d, p.x.data(), w.d, p.w.data(), cv.d,
                                   CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM, nullptr, 0, &zero, yd,
                                   out.data());
  };
  // Float compute type for int8 data.
  ASSERT_EQ(cudnnSetConvolution2dDescriptor(cv.d, 1, 1, 1, 1, 1, 1, CUDNN_CROSS_CORRELATION, CUDNN_DATA_FLOAT),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(fwd(y.d), CUDNN_STATUS_NOT_SUPPORTED);
  ASSERT_EQ(cudnnSetConvolution2dDescriptor(cv.d, 1, 1, 1, 1, 1, 1, CUDNN_CROSS_CORRELATION, CUDNN_DATA_INT32),
            CUDNN_STATUS_SUCCESS);
  // The same call passes once the compute type is INT32 again, which pins the refusal before it on
  // that type alone.
  EXPECT_EQ(fwd(y.d), CUDNN_STATUS_SUCCESS);
  // Half output of int8 data, and an INT8x32 output of INT8x4 data.
  ASSERT_EQ(cudnnSetTensor4dDescriptor(fy.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_HALF, s.n, p.kp, s.out(0), s.out(1)),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(fwd(fy.d), CUDNN_STATUS_NOT_SUPPORTED);
  ASSERT_EQ(cudnnSetTensor4dDescriptor(fy.d, CUDNN_TENSOR_NCHW_VECT_C, CUDNN_DATA_INT8x32, s.n, 32, s.out(0), s.out(1)),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(fwd(fy.d), CUDNN_STATUS_BAD_PARAM);  // 32 channels against 8 filters
  // A float filter under int8 data.
  Filter fw;
  // Filter extents still fit the input; only type and format differ, so the status has to come
  // from the type check.
  ASSERT_EQ(cudnnSetFilter4dDescriptor(fw.d, CUDNN_DATA_FLOAT, CUDNN_TENSOR_NCHW, p.kp, p.cp, 3, 3),
            CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnnConvolutionForward(h.h, &one, x.d, p.x.data(), fw.d, p.w.data(), cv.d,
                                    CUDNN_CONVOLUTION_FWD_ALGO_IMPLICIT_GEMM, nullptr, 0, &zero,
                                    y.d, out.data()),
            CUDNN_STATUS_NOT_SUPPORTED);
}

// CONV_SCALE_BIAS_ADD_ACTIVATION on INT8x32 with the tensor-core layout:
// per-channel scale (plain) and bias (reordered), ReLU or identity.
struct FusedRig {
  // Uses EXPECT because ASSERT cannot be used in a constructor. After it the descriptors, the data
  // and the empty packs exist, but the plan is not made: a test still has to call fill_const, make
  // the plan, call fill_variant and execute.
  explicit FusedRig(const Shape& shape) : s(shape), p(make_problem(shape, 32, 55, -30, 30)) {
    EXPECT_EQ(cudnnCreateFusedOpsConstParamPack(&cpack, CUDNN_FUSED_CONV_SCALE_BIAS_ADD_ACTIVATION), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(cudnnCreateFusedOpsVariantParamPack(&vpack, CUDNN_FUSED_CONV_SCALE_BIAS_ADD_ACTIVATION), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(cudnnCreateFusedOpsPlan(&plan, CUDNN_FUSED_CONV_SCALE_BIAS_ADD_ACTIVATION), CUDNN_STATUS_SUCCESS);
    describe_int8(p, false, x, w, cv, y);
    EXPECT_EQ(cudnnSetConvolutionReorderType(cv.d, CUDNN_NO_REORDER), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(cudnnSetTensor4dDescriptor(scale_d.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, p.kp, 1, 1), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(cudnnSetTensor4dDescriptor(bias_d.d, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, 1, p.kp, 1, 1), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(cudnnSetActivationDescriptor(act.d, CUDNN_ACTIVATION_RELU, CUDNN_NOT_PROPAGATE_NAN, 0.0), CUDNN_STATUS_SUCCESS);
    scale.resize((size_t)p.kp);
    // Powers of two from 1 down to 1/8, repeating every four channels, so channel 6 gets 0.25.
    // Products with the integer accumulators stay exact in float.
    for (size_t i = 0; i < scale.size(); ++i) scale[i] = 1.0f / (float)(1 << (i % 4));
    bias = random_floats((size_t)p.kp, 56);
    for (float& b : bias) b = std::round(b * 40.0f) / 2.0f;
    // The plan reads the filter and bias in the tensor-core layout, matching CUDNN_NO_REORDER
    // above. The scale is handed over in plain order.
    wre = reorder_filter(p.w, p.kp, (p.cp / 32) * s.filt[0] * s.filt[1]);
    bre = reorder_bias(bias);
    out.assign((size_t)s.n * p.kp * s.out_plane(), 99);
  }
  // This body runs before the members are destroyed, so the plan and packs go while the
  // descriptors set in them still exist.
  ~FusedRig() {
    cudnnDestroyFusedOpsPlan(plan);
    cudnnDestroyFusedOpsVariantParamPack(vpack);
    cudnnDestroyFusedOpsConstParamPack(cpack);
  }
  // Returns the status instead of checking it, so the refusal tests can expect a failure from the
  // same helper.
  cudnnStatus_t set_c(cudnnFusedOpsConstParamLabel_t l, const void* v) {
    return cudnnSetFusedOpsConstParamPackAttribute(cpack, l, v);
  }
  cudnnStatus_t set_v(cudnnFusedOpsVariantParamLabel_t l, void* v) {
    return cudnnSetFusedOpsVariantParamPackAttribute(vpack, l, v);
  }
  // The constant pack the engine builds.
  void fill_const(bool with_bias) {
    const cudnnFusedOpsPointerPlaceHolder_t a16 = CUDNN_PTR_16B_ALIGNED, none = CUDNN_PTR_NULL;
    EXPECT_EQ(set_c(CUDNN_PARAM_XDESC, x.d), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(set_c(CUDNN_PARAM_XDATA_PLACEHOLDER, &a16), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(set_c(CUDNN_PARAM_WDESC, w.d), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(set_c(CUDNN_PARAM_WDATA_PLACEHOLDER, &a16), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(set_c(CUDNN_PARAM_CONV_DESC, cv.d), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(set_c(CUDNN_PARAM_BN_EQSCALEBIAS_DESC, scale_d.d), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(set_c(CUDNN_PARAM_BN_EQSCALE_PLACEHOLDER, &a16), CUDNN_STATUS_SUCCESS);
    // Placeholder and descriptor of the bias must agree: both present, or a null placeholder with
    // a null descriptor. FusedPlanRefusals shows that a placeholder alone makes the plan fail.
    EXPECT_EQ(set_c(CUDNN_PARAM_BN_Z_EQBIAS_PLACEHOLDER, with_bias ? &a16 : &none), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(set_c(CUDNN_PARAM_BN_Z_EQSCALEBIAS_DESC, with_bias ? bias_d.d : nullptr), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(set_c(CUDNN_PARAM_ACTIVATION_DESC, act.d), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(set_c(CUDNN_PARAM_YDESC, y.d), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(set_c(CUDNN_PARAM_YDATA_PLACEHOLDER, &a16), CUDNN_STATUS_SUCCESS);
  }
  // Run after the plan is made, because the work space size comes from that step. The bias choice
  // must match the one given to fill_const, as the plan refuses a missing bias pointer when it was
  // made with one.
  void fill_variant(bool with_bias, void* ws, size_t ws_size) {
    // The attribute setter takes a plain void pointer while p is const. The array is an input of
    // the convolution.
    EXPECT_EQ(set_v(CUDNN_PTR_XDATA, const_cast<int8_t*>(p.x.data())), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(set_v(CUDNN_PTR_WDATA, wre.data()), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(set_v(CUDNN_PTR_BN_EQSCALE, scale.data()), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(set_v(CUDNN_PTR_BN_Z_EQBIAS, with_bias ? bre.data() : nullptr), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(set_v(CUDNN_PTR_YDATA, out.data()), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(set_v(CUDNN_PTR_WORKSPACE, ws), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(set_v(CUDNN_SCALAR_SIZE_T_WORKSPACE_SIZE_IN_BYTES, &ws_size), CUDNN_STATUS_SUCCESS);
  }
  const Shape s;
  const Int8Problem p;
  Handle h;
  Tensor x, y, scale_d, bias_d;
  Filter w;
  Conv cv;
  Act act;
  cudnnFusedOpsConstParamPack_t cpack = nullptr;
  cudnnFusedOpsVariantParamPack_t vpack = nullptr;
  cudnnFusedOpsPlan_t plan = nullptr;
  // bias keeps the plain order for the expected values, while bre is the reordered copy the plan
  // reads.
  std::vector<float> scale, bias, bre;
  std::vector<int8_t> wre, out;
};

// 36 channels are padded to 64, so each filter spans two vectors. The 32 filters fill one vector
// exactly, so the output has no padded channels.
const Shape kFusedShape{1, 36, 32, 1, 2, {6, 7}, {3, 3}, {1, 1}, {1, 1}, {1, 1}};

TEST(DnnConvInt8, FusedPlanScalesBiasesAndRectifies) {
  for (int with_bias = 0; with_bias < 2; ++with_bias)
    for (auto mode : {CUDNN_ACTIVATION_RELU, CUDNN_ACTIVATION_IDENTITY}) {
      FusedRig r(kFusedShape);
      // Replaces the ReLU set by the constructor, and does so before fill_const puts the
      // descriptor into the pack.
      ASSERT_EQ(cudnnSetActivationDescriptor(r.act.d, mode, CUDNN_NOT_PROPAGATE_NAN, 0.0), CUDNN_STATUS_SUCCESS);
      r.fill_const(with_bias);
      size_t ws_size = 1;
      // Making the plan reports the work space size, so the buffer and the variant pack can only
      // be prepared after it.
      ASSERT_EQ(cudnnMakeFusedOpsPlan(r.h.h, r.plan, r.cpack, &ws_size), CUDNN_STATUS_SUCCESS);
      EXPECT_GT(ws_size, 0u);
      std::vector<unsigned char> ws(ws_size);
      r.fill_variant(with_bias, ws.data(), ws_size);
      cudnn_call_record_clear();
      ASSERT_EQ(cudnnFusedOpsExecute(r.h.h, r.plan, r.vpack), CUDNN_STATUS_SUCCESS);
      EXPECT_EQ(cudnn_call_record_count("cudnnFusedOpsExecute"), 1);
      const Shape& s = r.s;
      for (int k = 0; k < s.k; ++k)
        for (int64_t q = 0; q < s.out_plane(); ++q) {
          // The scale belongs to the output channel. An accumulator of 5 in channel 1 with bias
          // -1.5 gives 5 * 0.5 - 1.5 = 1. Without bias the plain product is rounded.
          float v = (float)r.p.acc[(size_t)(k * s.out_plane() + q)] * r.scale[(size_t)k] +
                    (with_bias ? r.bias[(size_t)k] : 0.0f);
          if (mode == CUDNN_ACTIVATION_RELU) v = v > 0.0f ? v : 0.0f;
          ASSERT_EQ(r.out[out_at(r.p, 0, k, q)], round_sat(v)) << with_bias << " " << k << "," << q;
        }
    }
}

TEST(DnnConvInt8, FusedPlanRefusals) {
  const cudnnFusedOpsPointerPlaceHolder_t a16 = CUDNN_PTR_16B_ALIGNED, none = CUDNN_PTR_NULL;
  const auto bad = CUDNN_STATUS_BAD_PARAM, unsup = CUDNN_STATUS_NOT_SUPPORTED;
  size_t ws_size = 0;
  {
    // One rig serves all the steps. Each broken attribute is put back before the next is tried, so
    // every refusal has a single cause.
    FusedRig r(kFusedShape);
    r.fill_const(true);
    ASSERT_EQ(r.set_c(CUDNN_PARAM_XDATA_PLACEHOLDER, &none), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(cudnnMakeFusedOpsPlan(r.h.h, r.plan, r.cpack, &ws_size), bad);
    ASSERT_EQ(r.set_c(CUDNN_PARAM_XDATA_PLACEHOLDER, &a16), CUDNN_STATUS_SUCCESS);
    // A second input to add is a legal attribute but not offered, hence NOT_SUPPORTED where the
    // missing x gave BAD_PARAM.
    ASSERT_EQ(r.set_c(CUDNN_PARAM_ZDATA_PLACEHOLDER, &a16), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(cudnnMakeFusedOpsPlan(r.h.h, r.plan, r.cpack, &ws_size), unsup);
    ASSERT_EQ(r.set_c(CUDNN_PARAM_ZDATA_PLACEHOLDER, &none), CUDNN_STATUS_SUCCESS);
    // A bias placeholder without its descriptor.
    ASSERT_EQ(r.set_c(CUDNN_PARAM_BN_Z_EQSCALEBIAS_DESC, nullptr), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(cudnnMakeFusedOpsPlan(r.h.h, r.plan, r.cpack, &ws_size), bad);
    ASSERT_EQ(r.set_c(CUDNN_PARAM_BN_Z_EQSCALEBIAS_DESC, r.bias_d.d), CUDNN_STATUS_SUCCESS);
    // A filter descriptor that does not fit the input.
    Filter other;
    // Takes 32 input channels, while x is described with 64 after padding.
    ASSERT_EQ(cudnnSetFilter4dDescriptor(other.d, CUDNN_DATA_INT8x32, CUDNN_TENSOR_NCHW_VECT_C, 32, 32, 3, 3),
              CUDNN_STATUS_SUCCESS);
    ASSERT_EQ(r.set_c(CUDNN_PARAM_WDESC, other.d), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(cudnnMakeFusedOpsPlan(r.h.h, r.plan, r.cpack, &ws_size), bad);
    ASSERT_EQ(r.set_c(CUDNN_PARAM_WDESC, r.w.d), CUDNN_STATUS_SUCCESS);
    // Executing a plan that was never made.
    EXPECT_EQ(cudnnFusedOpsExecute(r.h.h, r.plan, r.vpack), bad);
    // Succeeds with the restored pack, which also shows that the refused attempts left the plan
    // usable.
    ASSERT_EQ(cudnnMakeFusedOpsPlan(r.h.h, r.plan, r.cpack, &ws_size), CUDNN_STATUS_SUCCESS);
    std::vector<unsigned char> ws(ws_size);
    // The buffer has its full size; only the stated size is one byte short, so the refusal depends
    // on that number.
    r.fill_variant(true, ws.data(), ws_size - 1);
    EXPECT_EQ(cudnnFusedOpsExecute(r.h.h, r.plan, r.vpack), bad);  // work space too small
    r.fill_variant(true, ws.data(), ws_size);
    ASSERT_EQ(r.set_v(CUDNN_PTR_BN_Z_EQBIAS, nullptr), CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(cudnnFusedOpsExecute(r.h.h, r.plan, r.vpack), bad);  // bias pointer missing
    // All three refused executions were given or could have reached this buffer, and its 99s must
    // still be there.
    EXPECT_EQ(r.out, std::vector<int8_t>(r.out.size(), 99));
    // Labels and placeholder values out of range.
    const auto odd = static_cast<cudnnFusedOpsPointerPlaceHolder_t>(3);
    EXPECT_EQ(r.set_c(CUDNN_PARAM_YDATA_PLACEHOLDER, &odd), bad);
    EXPECT_EQ(r.set_c(static_cast<cudnnFusedOpsConstParamLabel_t>(99), nullptr), bad);
    EXPECT_EQ(r.set_v(static_cast<cudnnFusedOpsVariantParamLabel_t>(50), nullptr), bad);
  }
  // Plans for the other fused operations are not offered; a pack of one
  // operation does not make a plan of another.
  Handle h;
  cudnnFusedOpsConstParamPack_t cp = nullptr;
  cudnnFusedOpsPlan_t pl = nullptr;
  ASSERT_EQ(cudnnCreateFusedOpsConstParamPack(&cp, CUDNN_FUSED_SCALE_BIAS_ACTIVATION_WGRAD), CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnCreateFusedOpsPlan(&pl, CUDNN_FUSED_SCALE_BIAS_ACTIVATION_WGRAD), CUDNN_STATUS_SUCCESS);
  // Pack and plan agree on the operation here, so the status speaks about the operation itself.
  EXPECT_EQ(cudnnMakeFusedOpsPlan(h.h, pl, cp, &ws_size), unsup);
  cudnnDestroyFusedOpsPlan(pl);
  // Reuses pl, so the earlier plan had to be destroyed first or its handle would be lost. cp still
  // belongs to the other operation, which now gives BAD_PARAM.
  ASSERT_EQ(cudnnCreateFusedOpsPlan(&pl, CUDNN_FUSED_CONV_SCALE_BIAS_ADD_ACTIVATION), CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(cudnnMakeFusedOpsPlan(h.h, pl, cp, &ws_size), bad);
  cudnnDestroyFusedOpsPlan(pl);
  cudnnDestroyFusedOpsConstParamPack(cp);
}

}  // namespace
