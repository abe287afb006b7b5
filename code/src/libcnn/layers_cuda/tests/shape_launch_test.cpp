// Shape launchers on the host back end: Permute against torch permute (fp32)
// and the same index map on the packed int8 layouts, the axis swap, and the
// 2 x 2 space-to-depth against torch pixel_unshuffle with the zero fill of
// odd sizes, the half forms (dense and zipped with a border) and the int8
// bookkeeping; the refusals with their lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"
#include "testkit/python_ref.h"
#include "libcnn/layers_cuda/shape_layer_cuda.h"
#include "libcnn/layers_cuda/tests/launch_check.h"
#include "libcnn/net/cnn_base.h"

namespace {

using launch_check::kBadArg;
using launch_check::kEmptyGrid;
using launch_check::kNotSupport;
using launch_check::logged;

using Dims = std::vector<int32_t>;

// The input is kept by pointer but the output blob is copied into the layer. A launcher that
// changes the output's description changes this copy, so tests read it through out(); the data
// buffer is still the caller's and must outlive the launch. The layer also points to desc in the
// same object, so a copied OneLayer would refer to the original's.
struct OneLayer {
  cnn_layer_desc desc{};
  cnn_layer layer{};
  OneLayer(cnn_blob* in, const cnn_blob& out, int32_t hw_type = 1) {
    desc.hw_type = hw_type;
    layer.desc = &desc;
    layer.input_blobs_num = 1;
    layer.input_blobs[0] = in;
    layer.output_blobs_num = 1;
    layer.output_blobs[0] = out;
  }
  cnn_blob& out() { return layer.output_blobs[0]; }
};

// Output axis i takes the size of input axis order[i]: {2, 3, 4, 5} with order {0, 2, 3, 1}
// becomes {2, 4, 5, 3}.
Dims permuted(const Dims& d, const int32_t* order) {
  return {d[order[0]], d[order[1]], d[order[2]], d[order[3]]};
}

// Element strides of dense dims; packed: lanes L, channels padded.
void strides(const Dims& d, int32_t L, int32_t* s) {
  // Dense dims {2, 3, 4, 5} give strides {60, 20, 5, 1}.
  if (L == 1) {
    s[3] = 1;
    s[2] = d[3];
    s[1] = d[2] * d[3];
    s[0] = d[1] * s[1];
    return;
  }
  // In the packed layout L channels lie side by side in each cell, so one step in w moves L
  // elements and s[1] is the step between groups of L channels, not between single channels. For
  // {2, 37, 3, 2} and L = 32, cp is 64 and the strides are {384, 192, 64, 32}.
  const int32_t cp = (d[1] + L - 1) / L * L;
  s[3] = L;
  s[2] = d[3] * L;
  s[1] = d[2] * d[3] * L;
  s[0] = cp * d[2] * d[3];
}

// The input strides are listed by input axis and the output strides by output axis; the order
// array links the two. L must match the packing of the blobs given to the launcher.
permute_state state_of(const Dims& in, const int32_t* order, int32_t L) {
  permute_state s{};
  std::memcpy(s.order, order, sizeof(s.order));
  strides(in, L, s.in_stride);
  strides(permuted(in, order), L, s.out_stride);
  return s;
}

struct PermuteCase {
  Dims in;
  int32_t order[4];
};
// 37 channels do not fill a second group of 32. The order {0, 2, 1, 3} turns a height of 33 into
// channels, so the output needs padding where the input had little. Two cases also move the batch
// axis.
const PermuteCase kPermutes[] = {
    {{2, 3, 4, 5}, {0, 2, 3, 1}}, {{1, 5, 1, 1}, {0, 2, 3, 1}},  {{2, 37, 3, 2}, {0, 3, 1, 2}},
    {{3, 6, 5, 7}, {1, 0, 3, 2}}, {{1, 3, 33, 2}, {0, 2, 1, 3}}, {{2, 4, 3, 5}, {3, 2, 1, 0}},
};

size_t count_of(const Dims& d) { return (size_t)d[0] * d[1] * d[2] * d[3]; }

TEST(PermuteLaunch, Fp32MatchesTorchPermute) {
  // One Python run serves all cases. Each case prints one line, and the numbers arrive joined into
  // a single vector, which the loop below cuts up again in the same case order.
  std::ostringstream script;
  script << "import torch\n";
  for (const PermuteCase& k : kPermutes) {
    script << "x = torch.arange(" << count_of(k.in) << ", dtype=torch.float32).reshape(" << k.in[0]
           << "," << k.in[1] << "," << k.in[2] << "," << k.in[3] << ")\n"
           << "print(' '.join(str(v) for v in x.permute(" << k.order[0] << "," << k.order[1] << ","
           << k.order[2] << "," << k.order[3] << ").flatten().tolist()))\n";
  }
  const std::vector<float> ref = direct_rig::python_floats(script.str());
  size_t at = 0;
  for (const PermuteCase& k : kPermutes) {
    SCOPED_TRACE(testing::Message() << k.in[1] << " " << k.order[1] << k.order[2] << k.order[3]);
    const size_t count = count_of(k.in);
    // Checked before the iterators are formed; with too few reference values begin() + at + count
    // would lie past the end.
    ASSERT_GE(ref.size(), at + count);
    std::vector<float> x(count);
    // Values equal their index and stay small enough for a float to hold exactly, so the
    // comparison can demand equality.
    for (size_t i = 0; i < count; ++i) x[i] = (float)i;
    direct_rig::Blob in = direct_rig::Blob::floats(k.in, x);
    direct_rig::Blob out =
        direct_rig::Blob::floats(permuted(k.in, k.order), std::vector<float>(count));
    OneLayer l(&in.b, out.b);
    const permute_state s = state_of(k.in, k.order, 1);
    ASSERT_EQ(compute_permute_data_launch(&l.layer, &s), 1);
    const std::vector<float> got = direct_rig::floats_of(out.b);
    EXPECT_EQ(got, std::vector<float>(ref.begin() + at, ref.begin() + at + count));
    // Advances to the next case's numbers; permuting keeps the element count, so the input count
    // is right for the output too.
    at += count;
  }
}

TEST(PermuteLaunch, Int8PackedLayoutsMoveTheSameCodes) {
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    // The vec argument is a code for the layout, while L is the number of lanes that the strides
    // and the padding work with.
    const int32_t L = vec == CNN_VEC_ALIGN_32 ? 32 : 4;
    for (const PermuteCase& k : kPermutes) {
      SCOPED_TRACE(testing::Message() << "vec " << vec << " c " << k.in[1] << " order "
                                      << k.order[0] << k.order[1] << k.order[2] << k.order[3]);
      const Dims od = permuted(k.in, k.order);
      const size_t count = count_of(k.in);
      std::vector<int32_t> q(count);
      // Codes cover -127 .. 127. As 37 and 255 share no factor, the first 255 elements all differ,
      // and a misplaced element shows up.
      for (size_t i = 0; i < count; ++i) q[i] = (int32_t)(i * 37 % 255) - 127;
      direct_rig::Blob in = direct_rig::Blob::int8(k.in, q, 2, vec);
      direct_rig::Blob out = direct_rig::Blob::int8(od, std::vector<int32_t>(count, 0), 2, vec);
      OneLayer l(&in.b, out.b, vec);
      // The packed launchers need strides built with their own lane count; dense strides would
      // address other bytes.
      const permute_state s = state_of(k.in, k.order, L);
      const int32_t r = vec == CNN_VEC_ALIGN_32 ? compute_permute_data_vec32_launch(&l.layer, &s)
                                                : compute_permute_data_vec4_launch(&l.layer, &s);
      ASSERT_EQ(r, 1);
      std::vector<int32_t> want(count);
      const int32_t* o = k.order;
      for (int32_t a = 0; a < od[0]; ++a)
        for (int32_t b = 0; b < od[1]; ++b)
          for (int32_t c = 0; c < od[2]; ++c)
            for (int32_t d = 0; d < od[3]; ++d) {
              // a, b, c, d walk the output, and output axis i runs along input axis o[i]. For {2,
              // 3, 4, 5} with order {0, 2, 3, 1}, output (0, 1, 2, 0) comes from input (0, 0, 1,
              // 2), which is source element 7 and goes to element 21.
              int32_t idx[4];
              idx[o[0]] = a, idx[o[1]] = b, idx[o[2]] = c, idx[o[3]] = d;
              const size_t src =
                  (((size_t)idx[0] * k.in[1] + idx[1]) * k.in[2] + idx[2]) * k.in[3] + idx[3];
              want[(((size_t)a * od[1] + b) * od[2] + c) * od[3] + d] = q[src];
            }
      // The packed output is read back in plain order, so this compares codes by their position in
      // the tensor and not by their place in memory.
      EXPECT_EQ(direct_rig::codes_of(out.b), want);
    }
  }
}

TEST(AxisSwapLaunch, LastAxisToTheFront) {
  for (const Dims& d : {Dims{2, 3, 4}, Dims{1, 1, 1}, Dims{3, 37, 5}, Dims{5, 2, 1}}) {
    const int32_t n = d[0], c = d[1], w = d[2];
    std::vector<float> x((size_t)n * c * w), y(x.size(), -1.0f);
    for (size_t i = 0; i < x.size(); ++i) x[i] = (float)i;
    // Input element (a, b, k) lands at (k, a, b), so the first two axes keep their order behind
    // the moved one.
    ASSERT_EQ(cnn_axis_swap_launch(x.data(), y.data(), n, c, w, nullptr), 1);
    for (int32_t a = 0; a < n; ++a)
      for (int32_t b = 0; b < c; ++b)
        for (int32_t k = 0; k < w; ++k)
          ASSERT_EQ(y[((size_t)k * n + a) * c + b], x[((size_t)a * c + b) * w + k]);
  }
  // (0, 1, 2) of a 2 x 3 x 4 tensor, index 6, lands at 13.
  std::vector<float> x(24, 0.0f), y(24, 0.0f);
  // Element 6 is (0 * 3 + 1) * 4 + 2 in the input, and (2 * 2 + 0) * 3 + 1 = 13 in the output.
  x[6] = 1.0f;
  ASSERT_EQ(cnn_axis_swap_launch(x.data(), y.data(), 2, 3, 4, nullptr), 1);
  EXPECT_EQ(y[13], 1.0f);
}

// ------------------------------------------------------------ space-to-depth

Dims s2d(const Dims& d) { return {d[0], 4 * d[1], (d[2] + 1) / 2, (d[3] + 1) / 2}; }

// The float rule in plain NCHW order.
std::vector<double> s2d_ref(const Dims& d, const std::vector<float>& x) {
  const Dims o = s2d(d);
  std::vector<double> y(count_of(o));
  for (int32_t b = 0; b < o[0]; ++b)
    for (int32_t oc = 0; oc < o[1]; ++oc)
      for (int32_t r = 0; r < o[2]; ++r)
        for (int32_t c = 0; c < o[3]; ++c) {
          // Four consecutive output channels come from one input channel, and s picks the pixel of
          // the 2 x 2 block: s / 2 is the row, s % 2 the column. Output channel 7 reads input
          // channel 1 at the lower right pixel.
          const int32_t ic = oc / 4, s = oc % 4, row = 2 * r + s / 2, col = 2 * c + s % 2;
          // With an odd height or width the last block reaches one row or column past the input;
          // those positions become 0 instead of being read.
          const bool in = row < d[2] && col < d[3];
          y[(((size_t)b * o[1] + oc) * o[2] + r) * o[3] + c] =
              in ? x[(((size_t)b * d[1] + ic) * d[2] + row) * d[3] + col] : 0.0;
        }
  return y;
}

// The first two shapes have even sides and can be checked against torch. The others have an odd
// height, width or both, down to a single pixel. 37 channels become 148, which leaves 12 padding
// lanes in groups of 32.
const Dims kS2d[] = {{1, 1, 2, 2}, {2, 3, 4, 6}, {1, 5, 5, 3}, {2, 6, 1, 1}, {1, 37, 3, 4}};

TEST(FeatReshapeLaunch, Fp32MatchesTorchPixelUnshuffleAndFillsOddEdges) {
  std::ostringstream script;
  script << "import torch\n";
  for (const Dims& d : kS2d)
    if (d[2] % 2 == 0 && d[3] % 2 == 0)
      script << "x = torch.arange(" << count_of(d) << ", dtype=torch.float32).reshape(" << d[0]
             << "," << d[1] << "," << d[2] << "," << d[3] << ")\n"
             << "print(' '.join(str(v) for v in torch.nn.functional.pixel_unshuffle(x, 2)"
             << ".flatten().tolist()))\n";
  // pixel_unshuffle accepts only sides divisible by 2, so the script leaves the odd shapes out.
  // The index into ref must therefore advance only for even shapes, under the same condition as
  // here.
  const std::vector<float> ref = direct_rig::python_floats(script.str());
  size_t at = 0;
  for (const Dims& d : kS2d) {
    SCOPED_TRACE(testing::Message() << d[1] << "x" << d[2] << "x" << d[3]);
    std::vector<float> x(count_of(d));
    for (size_t i = 0; i < x.size(); ++i) x[i] = (float)i;
    const Dims od = s2d(d);
    direct_rig::Blob in = direct_rig::Blob::floats(d, x);
    // The output starts at -1, so a 0 at an odd edge has to come from the launcher.
    direct_rig::Blob out = direct_rig::Blob::floats(od, std::vector<float>(count_of(od), -1.0f));
    OneLayer l(&in.b, out.b);
    ASSERT_EQ(FeatReshapeForward8_launch(nullptr, &l.layer), 1);
    const std::vector<float> got = direct_rig::floats_of(out.b);
    const std::vector<double> want = s2d_ref(d, x);
    // The reference loop covers all shapes, and torch then confirms the even ones, which also
    // checks the reference itself.
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
    if (d[2] % 2 == 0 && d[3] % 2 == 0) {
      ASSERT_GE(ref.size(), at + got.size());
      EXPECT_EQ(got, std::vector<float>(ref.begin() + at, ref.begin() + at + got.size()));
      at += got.size();
    }
  }
  // Odd height 5: output row 2 takes source rows 4 and 5; row 5 reads as 0.
  std::vector<float> x(10, 1.0f);
  direct_rig::Blob in = direct_rig::Blob::floats({1, 1, 5, 2}, x);
  direct_rig::Blob out = direct_rig::Blob::floats({1, 4, 3, 1}, std::vector<float>(12, -1.0f));
  OneLayer l(&in.b, out.b);
  ASSERT_EQ(FeatReshapeForward8_launch(nullptr, &l.layer), 1);
  const std::vector<float> got = direct_rig::floats_of(out.b);
  // The output is 3 rows of one column per channel, so channel * 3 + 2 is the last row. Channels 0
  // and 1 read source row 4, channels 2 and 3 the row below it.
  EXPECT_EQ(got[0 * 3 + 2], 1.0f);
  EXPECT_EQ(got[1 * 3 + 2], 1.0f);
  EXPECT_EQ(got[2 * 3 + 2], 0.0f);
  EXPECT_EQ(got[3 * 3 + 2], 0.0f);
}

TEST(FeatReshapeLaunch, HalfDenseAndZippedWithBorder) {
  for (const Dims& d : kS2d) {
    SCOPED_TRACE(testing::Message() << d[1] << "x" << d[2] << "x" << d[3]);
    const Dims od = s2d(d);
    // Dense: the half bits move as they are.
    std::vector<uint16_t> x(count_of(d) + 8), y(count_of(od) + 8, 0xffff);
    for (size_t i = 0; i < count_of(d); ++i) x[i] = (uint16_t)(0x3c00 + i);
    cnn_blob in = direct_rig::blob(d, CNN_DT_FLT16);
    cnn_blob out = direct_rig::blob(od, CNN_DT_FLT16);
    in.gpu_half_data = x.data();
    out.gpu_half_data = y.data();
    OneLayer l(&in, out);
    ASSERT_EQ(FeatReshapeForward8_launch(nullptr, &l.layer), 1);
    std::vector<float> xf(count_of(d));
    // The bit patterns are treated as plain integers, not as half values. They fit a float
    // exactly, so the same reference rule can be used and any conversion on the way would change
    // the result.
    for (size_t i = 0; i < xf.size(); ++i) xf[i] = (float)x[i];
    const std::vector<double> want = s2d_ref(d, xf);
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(y[i], (uint16_t)want[i]) << i;
    ASSERT_EQ(y[want.size()], 0xffff);
    // Zipped: pairs of images in one 32-bit cell, planes with a border of
    // pad cells on every side that is neither read nor written.
    const int32_t pin = 2, pout = 1, pairs = 1;
    Dims zd = d, zo = od;
    // A zipped cell holds two images, so the batch is set to 2 whatever the shape list says, and
    // the buffers below are sized by pairs rather than by images.
    zd[0] = zo[0] = 2 * pairs;
    // Bordered plane sizes: a 5 x 3 input with border 2 is 9 rows of 7 cells, and its 3 x 2 output
    // with border 1 is 5 rows of 4.
    const int64_t ipw = d[3] + 2 * pin, iph = d[2] + 2 * pin;
    const int64_t opw = od[3] + 2 * pout, oph = od[2] + 2 * pout;
    // The border keeps this pattern, which matches no planted cell, so a read from the border
    // would be noticed in the output.
    std::vector<uint32_t> zx((size_t)(pairs * d[1] * iph * ipw), 0xdeadbeefu);
    std::vector<uint32_t> zy((size_t)(pairs * od[1] * oph * opw), 0x5a5a5a5au);
    // Each cell encodes its channel, row and column. Rows and columns stay below 64, so no two
    // cells share a value, and the added 1 keeps the first cell apart from the zero fill.
    for (int32_t c = 0; c < d[1]; ++c)
      for (int32_t r = 0; r < d[2]; ++r)
        for (int32_t s = 0; s < d[3]; ++s)
          zx[(size_t)((c * iph + r + pin) * ipw + s + pin)] =
              0x10000u * (uint32_t)c + 64u * (uint32_t)r + (uint32_t)s + 1u;
    cnn_blob zin = direct_rig::blob(zd, CNN_DT_FLT16, CNN_FORMAT_NCHW_ZIP);
    cnn_blob zout = direct_rig::blob(zo, CNN_DT_FLT16, CNN_FORMAT_NCHW_ZIP);
    // Only pad_h is set, although the buffers have the border on all four sides; the one value
    // serves rows and columns alike.
    zin.pad.pad_h = pin;
    zout.pad.pad_h = pout;
    zin.gpu_half_data = zx.data();
    zout.gpu_half_data = zy.data();
    OneLayer z(&zin, zout);
    ASSERT_EQ(FeatReshapeForward8_launch(nullptr, &z.layer), 1);
    // r and s start at -pout, so the loop also visits the border cells, which must still hold
    // their first fill.
    for (int32_t oc = 0; oc < od[1]; ++oc)
      for (int32_t r = -pout; r < od[2] + pout; ++r)
        for (int32_t s = -pout; s < od[3] + pout; ++s) {
          const uint32_t v = zy[(size_t)((oc * oph + r + pout) * opw + s + pout)];
          if (r < 0 || s < 0 || r >= od[2] || s >= od[3]) {
            ASSERT_EQ(v, 0x5a5a5a5au);
            continue;
          }
          // The same block rule as in s2d_ref, here on whole 32-bit cells, so both images of a
          // pair move together.
          const int32_t ic = oc / 4, k = oc % 4, row = 2 * r + k / 2, col = 2 * s + k % 2;
          const uint32_t want =
              row < d[2] && col < d[3]
                  ? 0x10000u * (uint32_t)ic + 64u * (uint32_t)row + (uint32_t)col + 1u
                  : 0u;
          ASSERT_EQ(v, want) << oc << " " << r << " " << s;
        }
  }
}

TEST(FeatReshapeLaunch, Int8PackedWithItsDescription) {
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    for (const Dims& d : kS2d) {
      SCOPED_TRACE(testing::Message()
                   << "vec " << vec << " " << d[1] << "x" << d[2] << "x" << d[3]);
      const Dims od = s2d(d);
      std::vector<int32_t> q(count_of(d));
      for (size_t i = 0; i < q.size(); ++i) q[i] = (int32_t)(i * 29 % 253) - 126;
      direct_rig::Blob in = direct_rig::Blob::int8(d, q, 5, vec);
      // Two channel ranges with different fl values, the second holding only the last channel.
      // Each range end must come out multiplied by 4: with 5 input channels the ends 4 and 5
      // become 16 and 20. With one channel both ends are 1.
      in.b.fl_num = 2;
      in.b.fl[1] = 3;
      in.b.fl_end[0] = d[1] > 1 ? d[1] - 1 : d[1];
      in.b.fl_end[1] = d[1];
      direct_rig::Blob out =
          direct_rig::Blob::int8(od, std::vector<int32_t>(count_of(od), 0), 0, vec);
      // Filling all bytes, padding lanes included, makes the zeros expected there below the
      // launcher's own work.
      std::fill(out.storage.begin(), out.storage.end(), (uint8_t)0x77);
      // Clearing the packing code means the value checked after the launch must have been set by
      // the launcher.
      out.b.vec_align = 0;
      OneLayer l(&in.b, out.b, vec);
      ASSERT_EQ(FeatReshapeForward8_launch(nullptr, &l.layer), 1);
      // The description is read from the layer's copy, because out.b keeps the values it had
      // before the launch.
      const cnn_blob& o = l.out();
      EXPECT_EQ(o.type, CNN_DT_INT8);
      EXPECT_EQ(o.format, CNN_FORMAT_NCHW_VEC);
      EXPECT_EQ(o.vec_align, vec);
      EXPECT_EQ(o.fl_num, 2);
      EXPECT_EQ(o.fl[0], 5);
      EXPECT_EQ(o.fl[1], 3);
      EXPECT_EQ(o.fl_end[0], 4 * in.b.fl_end[0]);
      EXPECT_EQ(o.fl_end[1], 4 * d[1]);
      EXPECT_EQ(o.real_channels, 4 * d[1]);
      std::vector<float> qf(q.begin(), q.end());
      const std::vector<double> want = s2d_ref(d, qf);
      const std::vector<int32_t> got = direct_rig::codes_of(o);
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], (int32_t)want[i]) << i;
      // Padding lanes of the output come out 0.
      const int32_t L = vec == CNN_VEC_ALIGN_32 ? 32 : 4, Cp = (od[1] + L - 1) / L * L;
      for (int32_t b = 0; b < od[0]; ++b)
        for (int32_t ch = od[1]; ch < Cp; ++ch)
          for (int32_t p = 0; p < od[2] * od[3]; ++p)
            ASSERT_EQ(out.storage[(size_t)out.offset(b, ch, p, vec)], 0);
    }
  }
}

TEST(ShapeLaunch, Refusals) {
  std::vector<float> x(64, 1.0f);
  direct_rig::Blob half =
      direct_rig::Blob::floats({1, 2, 2, 2}, std::vector<float>(8, 1.0f), CNN_DT_FLT16);
  direct_rig::Blob flt = direct_rig::Blob::floats({1, 2, 2, 2}, std::vector<float>(8, 1.0f));
  direct_rig::Blob codes = direct_rig::Blob::int8({1, 2, 2, 2}, std::vector<int32_t>(8, 1), 0, 1);
  direct_rig::Blob out = direct_rig::Blob::floats({1, 8, 1, 1}, std::vector<float>(8, 6.0f));
  direct_rig::Blob wrong = direct_rig::Blob::floats({1, 8, 2, 1}, std::vector<float>(16, 6.0f));
  direct_rig::Blob empty_out = direct_rig::Blob::floats({0, 8, 1, 1}, {});
  const int32_t order[4] = {0, 1, 2, 3};
  const permute_state s = state_of({1, 2, 2, 2}, order, 1);
  // OneLayer copies the blob when it is built, so each layer keeps the type set just before it,
  // while all of them share one data buffer. The type is put back to fp32 for the layers built
  // later.
  out.b.type = CNN_DT_FLT16;
  OneLayer p_half(&half.b, out.b);
  out.b.type = CNN_DT_INT8;
  OneLayer p_int8(&codes.b, out.b);
  out.b.type = CNN_DT_FLT32;
  OneLayer p_empty(&flt.b, empty_out.b);
  // The right output for {1, 2, 2, 2} is {1, 8, 1, 1}; this one has a height of 2.
  OneLayer s_shape(&flt.b, wrong.b);
  OneLayer s_packing(&codes.b, out.b, 2);  // vec4 codes, vec32 layer
  direct_rig::Blob none = direct_rig::Blob::floats({1, 2, 0, 0}, {});
  direct_rig::Blob none_out = direct_rig::Blob::floats({1, 8, 0, 0}, {});
  OneLayer s_none(&none.b, none_out.b);
  // A null line means that the refusal must print nothing. The wrong output shape is the only case
  // of that kind.
  const struct {
    const char* why;
    std::function<int32_t()> call;
    int32_t status;
    const char* line;
  } cases[] = {
      {"permute fp16", [&] { return compute_permute_data_launch(&p_half.layer, &s); }, kBadArg,
       " not support fp16 0x80000003"},
      {"permute int8 through the float form",
       [&] { return compute_permute_data_launch(&p_int8.layer, &s); }, kNotSupport,
       " not implement 0x86004e21"},
      {"permute, empty output", [&] { return compute_permute_data_launch(&p_empty.layer, &s); },
       kEmptyGrid, " compute_permute_data 0x86000009"},
      {"space-to-depth, wrong output shape",
       [&] { return FeatReshapeForward8_launch(nullptr, &s_shape.layer); }, kBadArg, nullptr},
      {"space-to-depth, another packing",
       [&] { return FeatReshapeForward8_launch(nullptr, &s_packing.layer); }, kNotSupport,
       " not support 0x86004e21"},
      {"space-to-depth, empty map",
       [&] { return FeatReshapeForward8_launch(nullptr, &s_none.layer); }, kEmptyGrid,
       " cnn_feat_reshape_forward_cuda_kernel failed 0x86000009"},
      {"axis swap, empty",
       [&] { return cnn_axis_swap_launch(x.data(), x.data(), 0, 2, 2, nullptr); }, kEmptyGrid,
       " cnn_axis_swap_forward_cuda failed 0x86000009"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    // Runs the call with its output captured, so the status and the printed text can be checked
    // together.
    const launch_check::Logged l = logged(k.call);
    EXPECT_EQ(l.status, k.status);
    // Exactly one line for a reported refusal; a second message from a deeper call would fail
    // here.
    EXPECT_EQ(l.lines(), k.line ? 1 : 0) << l.log;
    if (k.line) {
      EXPECT_NE(l.log.find(k.line), std::string::npos) << l.log;
    }
    // All cases share these buffers, and they are checked after each one, so a write is pinned to
    // the call that made it.
    for (size_t i = 0; i < 8; ++i) ASSERT_EQ(static_cast<float*>(out.b.gpu_data)[i], 6.0f);
    for (size_t i = 0; i < 16; ++i) ASSERT_EQ(static_cast<float*>(wrong.b.gpu_data)[i], 6.0f);
    for (float v : x) ASSERT_EQ(v, 1.0f);
  }
}

TEST(ShapeLaunch, EarlierDeviceErrorReachesEachLauncher) {
  // Twelve elements suit all the launchers here, among them the 2 x 3 x 2 axis swap and the {1,
  // 12, 1, 1} space-to-depth output.
  const Dims d = {1, 3, 2, 2};
  const int32_t order[4] = {0, 2, 3, 1};
  direct_rig::Blob fin = direct_rig::Blob::floats(d, std::vector<float>(12, 1.0f));
  direct_rig::Blob fout = direct_rig::Blob::floats(permuted(d, order), std::vector<float>(12));
  OneLayer pf(&fin.b, fout.b);
  const permute_state sf = state_of(d, order, 1);
  direct_rig::Blob q4 = direct_rig::Blob::int8(d, std::vector<int32_t>(12, 1), 0, 1);
  direct_rig::Blob q4o = direct_rig::Blob::int8(permuted(d, order), std::vector<int32_t>(12), 0, 1);
  OneLayer p4(&q4.b, q4o.b, 1);
  // The strides use 4 lanes here and 32 in the next state, while the layers carry the layout codes
  // 1 and 2.
  const permute_state s4 = state_of(d, order, 4);
  direct_rig::Blob q32 = direct_rig::Blob::int8(d, std::vector<int32_t>(12, 1), 0, 2);
  direct_rig::Blob q32o =
      direct_rig::Blob::int8(permuted(d, order), std::vector<int32_t>(12), 0, 2);
  OneLayer p32(&q32.b, q32o.b, 2);
  const permute_state s32 = state_of(d, order, 32);
  direct_rig::Blob sout = direct_rig::Blob::floats(s2d(d), std::vector<float>(12));
  OneLayer sl(&fin.b, sout.b);
  direct_rig::Blob qs = direct_rig::Blob::int8(s2d(d), std::vector<int32_t>(12), 0, 1);
  std::vector<float> x(12, 1.0f), y(12);
  // The source file each report is expected to name. The permute launchers report from one file,
  // the axis swap and space-to-depth from the other.
  const char* permute = "code/src/libcnn/layers_cuda/permute_layer_cuda.cu";
  const char* shape = "code/src/libcnn/layers_cuda/shape_layer_cuda.cu";
  launch_check::expect_earlier_error_reported(
      "permute fp32", permute, [&] { return compute_permute_data_launch(&pf.layer, &sf); });
  launch_check::expect_earlier_error_reported(
      "permute vec4", permute, [&] { return compute_permute_data_vec4_launch(&p4.layer, &s4); });
  launch_check::expect_earlier_error_reported("permute vec32", permute, [&] {
    return compute_permute_data_vec32_launch(&p32.layer, &s32);
  });
  launch_check::expect_earlier_error_reported("axis swap", shape, [&] {
    return cnn_axis_swap_launch(x.data(), y.data(), 2, 3, 2, nullptr);
  });
  launch_check::expect_earlier_error_reported(
      "space-to-depth fp32", shape, [&] { return FeatReshapeForward8_launch(nullptr, &sl.layer); });
  // int8: the output is described even when the launch failed.
  OneLayer ql(&q4.b, qs.b, 1);
  // Makes the coming launch fail with code 2, which returns as 0x86000000 + 2.
  qdev::host_inject_launch_error(2);
  // The failure prints a message; capturing and dropping it keeps it out of the test output.
  testing::internal::CaptureStdout();
  EXPECT_EQ(FeatReshapeForward8_launch(nullptr, &ql.layer), (int32_t)0x86000002);
  testing::internal::GetCapturedStdout();
  // Three input channels give a range end of 12, so the description was written although the
  // launch failed. A caller cannot take a filled description as a sign of valid data and has to
  // look at the status.
  EXPECT_EQ(ql.out().fl_end[0], 12);
  EXPECT_EQ(ql.out().vec_align, 1);
}

}  // namespace
