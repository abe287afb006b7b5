// Pooling and unpooling launchers on the host back end: fp32 max pooling
// against cv::dnn, the mask and the int8 forms against double references,
// the scatter of unpooling with index maps that leave the plane, and the
// refusals with their lines.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "testkit/cnn_layer_cvdnn_ref.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers_cuda/pooling_layer_cuda.h"
#include "libcnn/layers_cuda/tests/launch_check.h"
#include "libcnn/layers_cuda/unpooling_layer_cuda.h"
#include "libcnn/net/cnn_base.h"

namespace {

using launch_check::kBadArg;
using launch_check::kEmptyGrid;
using launch_check::kNotSupport;
using launch_check::logged;

// One pooling case: input blob n x c x h x w, then kernel, stride and padding for each axis. The
// tests derive the output extents from it, so the sizes handed to a launcher agree with the
// window.
struct Geo {
  int32_t n, c, h, w, kh, kw, sh, sw, ph, pw;
  // Integer division rounds down, which the cv::dnn reference matches with ceil_mode false. For h
  // 7, kernel 3, stride 2, padding 1 this gives (7 + 2 - 3) / 2 + 1 = 4 rows.
  int32_t oh() const { return (h + 2 * ph - kh) / sh + 1; }
  int32_t ow() const { return (w + 2 * pw - kw) / sw + 1; }
};

// Odd channel counts, 1 x 1 maps, windows reaching into the padding.
const Geo kShapes[] = {
    {1, 1, 4, 4, 2, 2, 2, 2, 0, 0}, {2, 3, 7, 9, 3, 3, 2, 2, 1, 1},  {1, 5, 1, 1, 1, 1, 1, 1, 0, 0},
    {3, 7, 6, 5, 2, 3, 1, 2, 1, 1}, {1, 33, 5, 8, 3, 2, 2, 3, 1, 0}, {2, 6, 3, 3, 3, 3, 1, 1, 1, 1},
};

// The window of output (y, x) clipped to the input, as the launchers clip it.
void window(const Geo& g, int32_t y, int32_t x, int32_t* hs, int32_t* he, int32_t* ws,
            int32_t* we) {
  // The start may be negative and the ends are exclusive. With kernel 3, stride 2 and padding 1,
  // row 0 starts at -1 and clips to [0, 2). A window lying wholly in the padding ends up with end
  // <= start, so loops over it run zero times.
  const int32_t h0 = y * g.sh - g.ph, w0 = x * g.sw - g.pw;
  *hs = std::max(h0, 0);
  *ws = std::max(w0, 0);
  *he = std::min(h0 + g.kh, g.h);
  *we = std::min(w0 + g.kw, g.w);
}

// Input and output share n and c, since pooling works plane by plane. A null mask asks for the
// values alone. The launcher returns 1 on success.
int32_t pool_fp32(const Geo& g, const float* in, float* out, float* mask) {
  return cnn_pooling_forward_cuda(in, out, mask, 0, g.n, g.c, g.h, g.w, g.n, g.c, g.oh(), g.ow(),
                                  g.kh, g.kw, g.sh, g.sw, g.ph, g.pw, 0, 0, CNN_DT_FLT32, nullptr);
}

// Values are compared with cv::dnn. The mask is compared with a direct search over each clipped
// window, which fixes the tie rule as well as the position.
TEST(PoolLaunch, MaxFp32MatchesCvDnnAndMaskNamesTheFirstMaximum) {
  for (const Geo& g : kShapes) {
    SCOPED_TRACE(testing::Message() << g.c << "x" << g.h << "x" << g.w << " k" << g.kh);
    const size_t count = (size_t)g.n * g.c * g.h * g.w;
    // Coarse values: ties inside windows, so the mask's tie rule shows.
    std::vector<float> in = cvdnn_ref::random_values(count, 11 + g.c);
    // Whole numbers repeat often within a window. They are also exact in fp32, and a maximum only
    // picks an existing value, so the results can be compared without a tolerance.
    for (float& v : in) v = std::round(v * 2.0f);
    cv::dnn::LayerParams lp;
    lp.set("pool", "max");
    lp.set("kernel_h", g.kh);
    lp.set("kernel_w", g.kw);
    lp.set("stride_h", g.sh);
    lp.set("stride_w", g.sw);
    lp.set("pad_h", g.ph);
    lp.set("pad_w", g.pw);
    // The reference has to round its output size down as oh() and ow() do; the size check below
    // stops the case if the two disagree.
    lp.set("ceil_mode", false);
    const std::vector<cvdnn_ref::Tensor> ref =
        cvdnn_ref::forward("Pooling", lp, {{{g.n, g.c, g.h, g.w}, in}});
    const size_t outs = (size_t)g.n * g.c * g.oh() * g.ow();
    ASSERT_EQ(ref[0].values.size(), outs);
    // The fills are not the expected results: -5 can never be a cell index, so a mask entry that
    // was not written fails the comparison.
    std::vector<float> out(outs, 7.0f), with_mask(outs, 7.0f), mask(outs, -5.0f);
    // Run without and then with a mask, because asking for the mask must not change the pooled
    // values.
    ASSERT_EQ(pool_fp32(g, in.data(), out.data(), nullptr), 1);
    ASSERT_EQ(pool_fp32(g, in.data(), with_mask.data(), mask.data()), 1);
    EXPECT_EQ(out, ref[0].values);
    EXPECT_EQ(with_mask, ref[0].values);
    // p counts planes across batch and channels together, so plane p of the input starts at p * h
    // * w.
    for (int32_t p = 0; p < g.n * g.c; ++p)
      for (int32_t y = 0; y < g.oh(); ++y)
        for (int32_t x = 0; x < g.ow(); ++x) {
          int32_t hs, he, ws, we;
          window(g, y, x, &hs, &he, &ws, &we);
          // The start lies below every finite float, so the first cell of a window always becomes
          // the first candidate.
          double best = -DBL_MAX;
          // Every window of kShapes keeps at least one input cell, so this -1 is always replaced.
          // A new shape with a padding-only window would not fit here: the launcher gives mask 0
          // for it, as the edge test below shows.
          int32_t at = -1;
          for (int32_t r = hs; r < he; ++r)
            for (int32_t s = ws; s < we; ++s)
              if (in[(size_t)p * g.h * g.w + r * g.w + s] > best) {
                // The strict comparison above keeps the earliest cell in row order when values
                // tie.
                best = in[(size_t)p * g.h * g.w + r * g.w + s];
                // The index is relative to the plane, not the blob: row 2, column 3 of a map 9
                // wide is 21. Unpooling reads its maps the same way.
                at = r * g.w + s;
              }
          // The mask stores indices as floats, which is exact for planes this small.
          ASSERT_EQ(mask[((size_t)p * g.oh() + y) * g.ow() + x], (float)at) << p << " " << y;
        }
  }
}

TEST(PoolLaunch, MaxFp32EdgeValues) {
  // 2 x 2 stride 2 on 4 x 4: the quadrant maxima, mask 5 for (1, 1).
  std::vector<float> in(16);
  // Each cell holds its own index, so the expected values and the expected mask are the same four
  // numbers.
  for (int i = 0; i < 16; ++i) in[i] = (float)i;
  float out[4], mask[4];
  // The first window covers cells 0, 1, 4 and 5. Its maximum is 5, at 1 * 4 + 1 = 5.
  ASSERT_EQ(pool_fp32({1, 1, 4, 4, 2, 2, 2, 2, 0, 0}, in.data(), out, mask), 1);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{5, 7, 13, 15}));
  EXPECT_EQ(std::vector<float>(mask, mask + 4), (std::vector<float>{5, 7, 13, 15}));
  // A window over padding only: 0, as an average gives, and a mask that
  // still names a cell of the plane.
  const float one = 3.0f;
  float o[9], m[9];
  // A 1 x 1 kernel with padding 1 on a 1 x 1 map gives a 3 x 3 output. Output (y, x) reads cell (y
  // - 1, x - 1), so only the centre, i = 4, meets the input.
  ASSERT_EQ(cnn_pooling_forward_cuda(&one, o, m, 0, 1, 1, 1, 1, 1, 1, 3, 3, 1, 1, 1, 1, 1, 1, 0, 0,
                                     CNN_DT_FLT32, nullptr),
            1);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(o[i], i == 4 ? 3.0f : 0.0f) << i;
    // The plane has a single cell, so 0 is the true index for the centre and the only index inside
    // the plane for the other eight.
    EXPECT_EQ(m[i], 0.0f) << i;
  }
}

// Codes of a vec4 blob with c channels (c a multiple of 4, as the layer
// passes it), lane by lane.
std::vector<int8_t> vec4_codes(const Geo& g, uint32_t seed) {
  std::vector<int8_t> v((size_t)g.n * g.c * g.h * g.w);
  uint32_t s = seed;
  for (int8_t& q : v) {
    // A linear congruential step that relies on unsigned wrap-around. The code is taken from the
    // top byte because the low bits of such a generator repeat after short cycles.
    s = s * 1664525u + 1013904223u;
    q = (int8_t)(s >> 24);
  }
  return v;
}

// Reference for the int8 output: rounds halves up and saturates. The upper limit is 127; the lower
// is -127 with ext 0 and -128 with ext 1. So 2.5 gives 3, -2.5 gives -2, and 300 gives 127.
int32_t trim_ref(double v, int32_t ext) {
  if (v < -127.0 - ext) return -127 - ext;
  // Written as a negation so that a NaN also ends here and never reaches the integer cast.
  if (!(v < 127.0)) return 127;
  return (int32_t)std::floor(v + 0.5);
}

// Maximum and average share one input and one set of windows, so a single walk over the cells
// gives both references.
TEST(PoolLaunch, Int8Vec4MaxAndAverage) {
  for (Geo g : kShapes) {
    // The packed form needs whole groups of four lanes: 1 channel becomes 4, 33 become 36. The
    // loop copies each Geo, so the table itself stays as it is.
    g.c = (g.c + 3) / 4 * 4;
    SCOPED_TRACE(testing::Message() << g.c << "x" << g.h << "x" << g.w << " k" << g.kh);
    const std::vector<int8_t> in = vec4_codes(g, 3 + g.h);
    const int32_t oh = g.oh(), ow = g.ow(), groups = g.c / 4;
    const size_t outs = (size_t)g.n * g.c * oh * ow;
    std::vector<int8_t> mx(outs, 9);
    ASSERT_EQ(cnn_pooling_forward_cuda(in.data(), mx.data(), nullptr, 0, g.n, g.c, g.h, g.w, g.n,
                                       g.c, oh, ow, g.kh, g.kw, g.sh, g.sw, g.ph, g.pw, 0, 0,
                                       CNN_DT_INT8, nullptr),
              1);
    // The shift scales the average by a power of two before rounding: 0 leaves it, 2 multiplies by
    // 4, and -1 halves it.
    for (int32_t shift : {0, 2, -1}) {
      for (int32_t ext : {0, 1}) {
        std::vector<int8_t> av(outs, 9);
        ASSERT_EQ(
            cnn_ave_pooling_forward_cuda(in.data(), av.data(), g.n, g.c, g.h, g.w, g.n, g.c, oh, ow,
                                         g.kh, g.kw, g.sh, g.sw, g.ph, g.pw, shift, nullptr, ext),
            1);
        for (int32_t p = 0; p < g.n * groups; ++p)
          for (int32_t y = 0; y < oh; ++y)
            for (int32_t x = 0; x < ow; ++x) {
              int32_t hs, he, ws, we;
              window(g, y, x, &hs, &he, &ws, &we);
              // The divisor counts the window inside the padded extent.
              const int32_t h0 = y * g.sh - g.ph, w0 = x * g.sw - g.pw;
              // At the top left corner of a 3 x 3 window with padding 1 this is 3 * 3 = 9,
              // although only four cells are summed. With extents rounded down no window passes
              // the padded end, so size equals kh * kw for these shapes.
              const int32_t size =
                  (std::min(h0 + g.kh, g.h + g.ph) - h0) * (std::min(w0 + g.kw, g.w + g.pw) - w0);
              for (int k = 0; k < 4; ++k) {
                // -128 is the lowest int8 code, so any code in the window can replace it.
                int32_t best = -128;
                double sum = 0;
                for (int32_t r = hs; r < he; ++r)
                  for (int32_t s = ws; s < we; ++s) {
                    const int32_t q = in[(((size_t)p * g.h + r) * g.w + s) * 4 + k];
                    // The four lanes of a cell lie side by side: p picks the group of four
                    // channels, r and s the cell, k the lane.
                    best = std::max(best, q);
                    sum += q;
                  }
                const size_t o = (((size_t)p * oh + y) * ow + x) * 4 + k;
                // A maximum involves no rounding, so it must match exactly, unlike the average
                // below.
                ASSERT_EQ(mx[o], best) << o;
                const int32_t want = trim_ref(sum / size * std::ldexp(1.0, shift), ext);
                // One code of slack allows for a rounding near a half that differs from the double
                // reference.
                ASSERT_LE(std::abs(av[o] - want), 1) << o << " shift " << shift;
              }
            }
      }
    }
  }
}

TEST(PoolLaunch, AverageDivisorCountsPadding) {
  // 3 x 3, stride 1, padding 1 at a corner: four codes of 9 summed, over 9.
  std::vector<int8_t> in(16, 18);
  std::vector<int8_t> out(16, 0);
  // Each of the four windows covers the whole 2 x 2 plane, so every output is 4 * 18 = 72 over 9.
  // Dividing by the four cells actually read would give 18 instead.
  ASSERT_EQ(cnn_ave_pooling_forward_cuda(in.data(), out.data(), 1, 4, 2, 2, 1, 4, 2, 2, 3, 3, 1, 1,
                                         1, 1, 0, nullptr, 0),
            1);
  for (int8_t q : out) EXPECT_EQ(q, 8);  // 72 / 9
}

// Every case must return its status, log the stated number of lines and leave the output at its
// fill of 5.
TEST(PoolLaunch, Refusals) {
  float in[16] = {}, mask[16];
  std::vector<float> out(16, 5.0f);
  // Builds one deferred call per case. The inner lambda copies the parameters, which are gone once
  // call returns, and refers only to in and out, which live as long as the test.
  const auto call = [&](int32_t type, float* m, int32_t kh, int32_t h_out) {
    return [=, &out, &in] {
      return cnn_pooling_forward_cuda(in, out.data(), m, 0, 1, 4, 4, 4, 1, 4, h_out, 2, kh, 2, 2, 2,
                                      0, 0, 0, 0, type, nullptr);
    };
  };
  // Unsupported types and empty outputs log one line. Plain bad arguments return without logging,
  // so their name is empty and goes unchecked.
  const struct {
    const char* why;
    std::function<int32_t()> call;
    int32_t status;
    long lines;
    const char* name;
  } cases[] = {
      {"int8 with a mask", call(CNN_DT_INT8, mask, 2, 2), kNotSupport, 1, " not implement "},
      {"fp16", call(CNN_DT_FLT16, nullptr, 2, 2), kNotSupport, 1, " not implement "},
      {"unknown type", call(7, nullptr, 2, 2), kBadArg, 0, ""},
      {"zero kernel", call(CNN_DT_FLT32, nullptr, 0, 2), kBadArg, 0, ""},
      {"empty output", call(CNN_DT_FLT32, nullptr, 2, 0), kEmptyGrid, 1,
       " CNN_pooling_layer_forward_kernel 0x86000009"},
      {"average, empty output",
       [&] {
         return cnn_ave_pooling_forward_cuda(reinterpret_cast<int8_t*>(in),
                                             reinterpret_cast<int8_t*>(out.data()), 1, 4, 4, 4, 1,
                                             4, 0, 2, 2, 2, 2, 2, 0, 0, 0, nullptr, 0);
       },
       kEmptyGrid, 1, " cnn_ave_pooling_forward_cuda 0x86000009"},
      {"unsupported entry, fp16",
       [] {
         return cnn_pooling_forward_cuda_unsupported(nullptr, nullptr, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                     1, 1, 1, 0, 0, 0, CNN_DT_FLT16);
       },
       kNotSupport, 1, " not implement 0x86004e21"},
      {"unsupported entry, fp32",
       [] {
         return cnn_pooling_forward_cuda_unsupported(nullptr, nullptr, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                     1, 1, 1, 0, 0, 0, CNN_DT_FLT32);
       },
       kBadArg, 0, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    const launch_check::Logged l = logged(k.call);
    EXPECT_EQ(l.status, k.status);
    EXPECT_EQ(l.lines(), k.lines) << l.log;
    if (k.lines > 0) {
      EXPECT_NE(l.log.find("code/src/libcnn/layers_cuda/pooling_layer_cuda.cu"), std::string::npos)
          << l.log;
      EXPECT_NE(l.log.find(k.name), std::string::npos) << l.log;
    }
    // Checked after each case rather than once at the end, so a write is traced to the call that
    // made it.
    for (float v : out) ASSERT_EQ(v, 5.0f);
  }
}

// ------------------------------------------------------------ unpooling

// An output blob whose storage runs past the cleared size, to show that no
// write leaves it.
struct Out {
  direct_rig::Blob blob;
  // Number of floats the shape covers. Cells below it must be cleared or scattered to; the storage
  // behind it must keep its contents.
  size_t size;
};

// The fill of 3 makes a cell that the launcher failed to clear visible, and likewise a cell
// written by a call that should have refused.
Out float_out(const std::vector<int32_t>& shape) {
  Out o{direct_rig::Blob::floats(shape, std::vector<float>(cvdnn_ref::count_of(shape), 3.0f)), 0};
  o.size = cvdnn_ref::count_of(shape);
  return o;
}

TEST(UnpoolLaunch, Fp32ScatterSkipsIndicesOutsideThePlane) {
  const struct {
    std::vector<int32_t> in, out;
  } shapes[] = {
      {{1, 1, 2, 2}, {1, 1, 4, 4}}, {{2, 3, 3, 2}, {2, 3, 5, 4}}, {{1, 5, 1, 1}, {1, 5, 2, 2}}};
  for (const auto& s : shapes) {
    const size_t count = cvdnn_ref::count_of(s.in), hw_in = (size_t)s.in[2] * s.in[3];
    const int64_t hw_out = (int64_t)s.out[2] * s.out[3];
    std::vector<float> x(count), m(count);
    for (size_t i = 0; i < count; ++i) {
      // Values start at 1, so no scattered value can be mistaken for a cleared 0.
      x[i] = 1.0f + (float)i;
      // Distinct targets inside the plane, with every fourth index off it:
      // negative, at the end of the plane, far past it, or not a number.
      const int64_t j = (int64_t)(i % hw_in);
      // The value hw_out is one past the last cell, which catches an upper bound check that is off
      // by one. NaN fails every ordered comparison, so a check must be phrased to reject it.
      const float bad[4] = {-1.0f, (float)hw_out, 1e9f, NAN};
      // The fraction shows that indices are truncated: j = 2 gives 6.75, which must land in cell
      // 6, where rounding would pick 7.
      m[i] = i % 4 == 3 ? bad[(i / 4) % 4] : (float)((j * 3) % hw_out) + 0.75f;
    }
    direct_rig::Blob in = direct_rig::Blob::floats(s.in, x);
    direct_rig::Blob mask = direct_rig::Blob::floats(s.in, m);
    for (int32_t async : {0, 1}) {
      // A fresh output for each run, so the second cannot pass on what the first wrote.
      Out out = float_out(s.out);
      ASSERT_EQ(UnpoolingForward32_launch(&in.b, &mask.b, &out.blob.b, 0, async, nullptr), 1);
      std::vector<double> want(out.size, 0.0);
      for (size_t i = 0; i < count; ++i) {
        if (i % 4 == 3) continue;
        const size_t plane = i / hw_in;
        // In the 3 x 2 to 5 x 4 case, i = 8 is cell 2 of plane 1. Its map value 6.75 puts x = 9 at
        // 1 * 20 + 6 = 26.
        want[plane * hw_out + (size_t)std::trunc(m[i])] = x[i];
      }
      const float* got = static_cast<const float*>(out.blob.b.gpu_data);
      for (size_t i = 0; i < out.size; ++i) ASSERT_EQ(got[i], want[i]) << i;
      // Reads 32 floats past the shape, so it depends on the blob's storage having a zeroed tail
      // of at least that length.
      for (size_t i = out.size; i < out.size + 32; ++i) ASSERT_EQ(got[i], 0.0f) << i;
    }
  }
  // An all-zero map sends every value of a plane to its cell 0.
  direct_rig::Blob in = direct_rig::Blob::floats({1, 2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
  direct_rig::Blob mask = direct_rig::Blob::floats({1, 2, 2, 2}, std::vector<float>(8, 0.0f));
  Out out = float_out({1, 2, 3, 3});
  ASSERT_EQ(UnpoolingForward32_launch(&in.b, &mask.b, &out.blob.b, 0, 0, nullptr), 1);
  const float* got = static_cast<const float*>(out.blob.b.gpu_data);
  // Which of the colliding writes stays is left open, so only the range is checked. Plane 1 starts
  // at cell 9, and a value from 1 to 4 there would mean that planes were mixed.
  EXPECT_TRUE(got[0] >= 1 && got[0] <= 4);
  EXPECT_TRUE(got[9] >= 5 && got[9] <= 8);
  for (int i = 0; i < 18; ++i) {
    if (i != 0 && i != 9) {
      EXPECT_EQ(got[i], 0.0f) << i;
    }
  }
}

TEST(UnpoolLaunch, Int8PackedLayouts) {
  for (int32_t vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    // Channel counts both below and above one group, and a full one. With 4 lanes 6 pads to 8 and
    // 37 to 40; with 32 lanes they pad to 32 and 64.
    for (int32_t c : {6, 3, 8, 37}) {
      SCOPED_TRACE(testing::Message() << "vec " << vec << " c " << c);
      const int32_t L = vec == CNN_VEC_ALIGN_32 ? 32 : 4, Cp = (c + L - 1) / L * L;
      const std::vector<int32_t> sin = {2, c, 2, 3}, sout = {2, c, 3, 3};
      const int64_t hw_in = 6, hw_out = 9;
      std::vector<int32_t> codes((size_t)2 * c * hw_in);
      // Codes run from -99 to 100, so they fit int8 and carry both signs.
      for (size_t i = 0; i < codes.size(); ++i) codes[i] = (int32_t)(i % 200) - 99;
      direct_rig::Blob in = direct_rig::Blob::int8(sin, codes, 3, vec);
      // The fill of 5 shows any code that the launcher did not clear before scattering.
      direct_rig::Blob out =
          direct_rig::Blob::int8(sout, std::vector<int32_t>(2 * c * 9, 5), 3, vec);
      // Each lane's map in the packed layout, one float per code, distinct
      // targets per plane; padding lanes carry a real index too, yet must
      // not be written.
      std::vector<float> m((size_t)2 * Cp * hw_in + 32);
      // Expected codes are kept in plain batch, channel, cell order; codes_of brings the packed
      // output into the same order.
      std::vector<int32_t> want((size_t)2 * c * hw_out, 0);
      for (int64_t b = 0; b < 2; ++b)
        for (int64_t ch = 0; ch < Cp; ++ch)
          for (int64_t p = 0; p < hw_in; ++p) {
            // The map has one entry per packed code, at the same offset as the code it moves.
            const int64_t at = in.offset(b, ch, p, vec);
            // Doubling modulo 9 keeps the six targets of a plane distinct: channel 0 gives 0, 2,
            // 4, 6, (dropped), 1. The -3 must be skipped, not wrapped.
            const int64_t t = (p + ch) % 5 == 4 ? -3 : (p * 2 + ch) % hw_out;
            m[(size_t)at] = (float)t;
            // Padding lanes have no entry in codes or want, so the channel test also keeps these
            // two accesses in range.
            if (ch < c && t >= 0)
              want[(size_t)((b * c + ch) * hw_out + t)] = codes[(size_t)((b * c + ch) * hw_in + p)];
          }
      // Passed as one flat row, so the launchers have to find entries by packed offset and not
      // through the mask's shape.
      direct_rig::Blob mask = direct_rig::Blob::floats({1, 1, 1, (int32_t)m.size()}, m);
      const int32_t r = vec == CNN_VEC_ALIGN_32
                            ? UnpoolingForward_vec32_launch(&in.b, &mask.b, &out.b, 0, 1, nullptr)
                            : UnpoolingForward_vec4_launch(&in.b, &mask.b, &out.b, 0, 1, nullptr);
      ASSERT_EQ(r, 1);
      EXPECT_EQ(direct_rig::codes_of(out.b), want);
      // Padding lanes stay 0.
      const int8_t* o = static_cast<const int8_t*>(out.b.gpu_data);
      // Runs zero times when the channels fill their groups, as 8 does with 4 lanes.
      for (int64_t b = 0; b < 2; ++b)
        for (int64_t ch = c; ch < Cp; ++ch)
          for (int64_t p = 0; p < hw_out; ++p) ASSERT_EQ(o[out.offset(b, ch, p, vec)], 0);
    }
  }
}

// A refusal must come before the output is cleared, so the fill of 3 has to survive every case in
// the table.
TEST(UnpoolLaunch, RefusalsLeaveTheOutput) {
  direct_rig::Blob half = direct_rig::Blob::floats({1, 1, 2, 2}, {1, 2, 3, 4}, CNN_DT_FLT16);
  direct_rig::Blob codes =
      direct_rig::Blob::int8({1, 4, 2, 2}, std::vector<int32_t>(16, 1), 0, CNN_VEC_ALIGN_4);
  direct_rig::Blob floats = direct_rig::Blob::floats({1, 4, 2, 2}, std::vector<float>(16, 1.0f));
  direct_rig::Blob mask = direct_rig::Blob::floats({1, 4, 2, 2}, std::vector<float>(16, 0.0f));
  Out out = float_out({1, 4, 4, 4});
  const struct {
    const char* why;
    std::function<int32_t()> call;
    int32_t status;
    long lines;
  } cases[] = {
      {"fp16",
       [&] { return UnpoolingForward32_launch(&half.b, &mask.b, &out.blob.b, 0, 0, nullptr); },
       kNotSupport, 1},
      {"int8 into the float form",
       [&] { return UnpoolingForward32_launch(&codes.b, &mask.b, &out.blob.b, 0, 0, nullptr); },
       kBadArg, 0},
      {"floats into the vec4 form",
       [&] { return UnpoolingForward_vec4_launch(&floats.b, &mask.b, &out.blob.b, 0, 0, nullptr); },
       kBadArg, 0},
      {"no mask",
       [&] { return UnpoolingForward_vec32_launch(&codes.b, nullptr, &out.blob.b, 0, 0, nullptr); },
       kBadArg, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    const launch_check::Logged l = logged(k.call);
    EXPECT_EQ(l.status, k.status);
    EXPECT_EQ(l.lines(), k.lines) << l.log;
    const float* o = static_cast<const float*>(out.blob.b.gpu_data);
    for (size_t i = 0; i < out.size; ++i) ASSERT_EQ(o[i], 3.0f);
  }
  // An empty input: the output is cleared, then the launch has no blocks.
  direct_rig::Blob none = direct_rig::Blob::floats({1, 4, 0, 2}, {});
  const launch_check::Logged l = logged(
      [&] { return UnpoolingForward32_launch(&none.b, &mask.b, &out.blob.b, 0, 0, nullptr); });
  EXPECT_EQ(l.status, kEmptyGrid);
  EXPECT_EQ(l.lines(), 1) << l.log;
  EXPECT_NE(l.log.find(" cnn_unpooling_forward_kernel failed 0x86000009"), std::string::npos);
}

// Each launcher gets well-formed arguments, so the error raised before the launch is what has to
// be reported, under the name of the launcher's own source.
TEST(PoolUnpoolLaunch, EarlierDeviceErrorReachesEachLauncher) {
  float in[64] = {}, out[64], mask[64] = {};
  int8_t q[64] = {}, r[64];
  direct_rig::Blob fin = direct_rig::Blob::floats({1, 2, 2, 2}, std::vector<float>(8, 1.0f));
  direct_rig::Blob fmask = direct_rig::Blob::floats({1, 2, 2, 2}, std::vector<float>(8, 0.0f));
  Out fout = float_out({1, 2, 4, 4});
  direct_rig::Blob qin4 = direct_rig::Blob::int8({1, 3, 2, 2}, std::vector<int32_t>(12, 1), 0, 1);
  direct_rig::Blob qin32 = direct_rig::Blob::int8({1, 3, 2, 2}, std::vector<int32_t>(12, 1), 0, 2);
  // Large enough for the wider packing: 32 lanes * 4 cells = 128 entries. The vec4 call needs only
  // the first 16.
  direct_rig::Blob qmask = direct_rig::Blob::floats({1, 1, 1, 128}, std::vector<float>(128, 0.0f));
  direct_rig::Blob qout4 = direct_rig::Blob::int8({1, 3, 4, 4}, std::vector<int32_t>(48, 0), 0, 1);
  direct_rig::Blob qout32 = direct_rig::Blob::int8({1, 3, 4, 4}, std::vector<int32_t>(48, 0), 0, 2);
  const char* pool = "code/src/libcnn/layers_cuda/pooling_layer_cuda.cu";
  const char* unpool = "code/src/libcnn/layers_cuda/unpooling_layer_cuda.cu";
  launch_check::expect_earlier_error_reported("max fp32", pool, [&] {
    return cnn_pooling_forward_cuda(in, out, mask, 0, 1, 4, 4, 4, 1, 4, 2, 2, 2, 2, 2, 2, 0, 0, 0,
                                    0, CNN_DT_FLT32, nullptr);
  });
  launch_check::expect_earlier_error_reported("max int8", pool, [&] {
    return cnn_pooling_forward_cuda(q, r, nullptr, 0, 1, 4, 4, 4, 1, 4, 2, 2, 2, 2, 2, 2, 0, 0, 0,
                                    0, CNN_DT_INT8, nullptr);
  });
  launch_check::expect_earlier_error_reported("average int8", pool, [&] {
    return cnn_ave_pooling_forward_cuda(q, r, 1, 4, 4, 4, 1, 4, 2, 2, 2, 2, 2, 2, 0, 0, 0, nullptr,
                                        0);
  });
  launch_check::expect_earlier_error_reported("unpool fp32", unpool, [&] {
    return UnpoolingForward32_launch(&fin.b, &fmask.b, &fout.blob.b, 0, 1, nullptr);
  });
  launch_check::expect_earlier_error_reported("unpool vec4", unpool, [&] {
    return UnpoolingForward_vec4_launch(&qin4.b, &qmask.b, &qout4.b, 0, 0, nullptr);
  });
  launch_check::expect_earlier_error_reported("unpool vec32", unpool, [&] {
    return UnpoolingForward_vec32_launch(&qin32.b, &qmask.b, &qout32.b, 0, 0, nullptr);
  });
}

}  // namespace
