// Pooling, Pooling3D and FloorPooling: output extents, refusals, float
// forwards against cv::dnn and PyTorch, the arg-max mask, and the int8 paths
// against double references of their rounding.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <opencv2/dnn.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "testkit/python_ref.h"
#include "libcnn/layers_cuda/half_kernel.h"

namespace {

// The high bit is set in both codes, so the literals are unsigned and the casts turn them into the
// negative int32_t values the layer calls return. Success is 1.
constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;

// Exactly representable test values.
float value_at(int64_t i) { return (float)((i * 37) % 101 - 50) / 8.0f; }

// The values run from -6.25 to 6.25 in steps of 1/8 and repeat after 101 elements. Element 3 is
// (111 % 101 - 50) / 8 = -5. The PyTorch script builds its input from the same formula, so the two
// must change together.
std::vector<float> ramp(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = value_at((int64_t)i);
  return v;
}

// Gives both axes the same window, step and padding. Pool kind and rounding are left out, so
// callers join further keys with a comma and otherwise get the layer's defaults.
std::string window_text(int k, int s, int p) {
  std::ostringstream o;
  o << "kernel_h:" << k << ",kernel_w:" << k << ",stride_h:" << s << ",stride_w:" << s
    << ",pad_h:" << p << ",pad_w:" << p;
  return o.str();
}

// One height case: extent, window, step, padding and ceil_mode, then the output height expected of
// the named layer type.
struct ExtentCase {
  const char* type;
  int h, k, s, p, ceil;
  int want;
};

// The height axis; the width is 3 with a 1-wide window, which stays 3.
TEST(PoolingShape, OutputHeightsFollowTheRoundingAndTheLastWindowCorrection) {
  // The base rule is (h + 2p - k) / s, rounded, plus 1. For 6, 3, 2, 0 that is 1.5, so rounding up
  // gives 3 outputs and rounding down 2. FloorPooling gives 2 although its text says ceil_mode:1.
  const ExtentCase cases[] = {
      {"Pooling", 6, 3, 2, 0, 1, 3},
      {"Pooling", 6, 3, 2, 0, 0, 2},
      {"Pooling", 5, 2, 2, 1, 1, 3},  // ceil gives 4; the last window starts at 6 >= 5 + 1
      {"Pooling", 7, 7, 1, 0, 1, 1},  // global
      {"Pooling", 4, 1, 2, 0, 1, 3},  // no pad: a window past the input is kept
      {"PoolingQuantize", 6, 3, 2, 0, 1, 3},
      {"FloorPooling", 6, 3, 2, 0, 1, 2},
      {"FloorPooling", 5, 2, 2, 1, 1, 3},
      {"FloorPooling", 4, 5, 2, 0, 1, 1},  // -0.5 truncates toward zero
  };
  for (const ExtentCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " H " + std::to_string(c.h) + " k " + std::to_string(c.k) +
                 " s " + std::to_string(c.s) + " p " + std::to_string(c.p) + " ceil " +
                 std::to_string(c.ceil));
    direct_rig::Layer l;
    std::ostringstream t;
    t << "kernel_h:" << c.k << ",kernel_w:1,stride_h:" << c.s << ",stride_w:1,pad_h:" << c.p
      << ",pad_w:0,ceil_mode:" << c.ceil;
    ASSERT_EQ(l.model(c.type, t.str()), 1);
    // No data is attached and nothing runs, because creation already settles the output extents.
    cnn_blob in = direct_rig::blob({2, 3, c.h, 3}, CNN_DT_FLT32);
    ASSERT_EQ(l.create({&in}), 1);
    EXPECT_EQ(l.out().shape[2], c.want);
    EXPECT_EQ(l.out().shape[3], 3);
    EXPECT_EQ(l.out().shape[0], 2);
    EXPECT_EQ(l.out().shape[1], 3);
  }
}

TEST(PoolingShape, ModelTextRefusals) {
  // These cases end at the model text, with 1 for accepted. A window must be given and be
  // positive, except that Pooling3D can take its output sizes instead. The pool names AVERAGE and
  // MAXIMUM are accepted as well as the short forms.
  struct Case {
    const char* type;
    const char* text;
    int32_t want;
  } const cases[] = {
      {"Pooling", "kernel_size:0,stride:1", kModelErr},
      {"Pooling", "kernel_size:2,stride:0", kModelErr},
      {"Pooling", "kernel_size:2,pool:min", kModelErr},
      {"Pooling", "stride:2", kModelErr},
      {"Pooling", "kernel_size:2,pool:AVERAGE", 1},
      {"Pooling", "kernel_size:2,pool:MAXIMUM", 1},
      {"Pooling", "kernel_size:2,negative_expand:x", kModelErr},
      {"Pooling3D", "kernel_l:2,kernel_h:2,kernel_w:2,stride_l:0,stride_h:1,stride_w:1", kModelErr},
      {"Pooling3D", "out_l:1,out_h:1,out_w:1", 1},
      {"FloorPooling", "kernel_size:0", kModelErr},
      {"FloorPooling", "kernel_size:2,stride:0", kModelErr},
      {"FloorPooling", "kernel_size:2,pool:min", kModelErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.text);
    direct_rig::Layer l;
    EXPECT_EQ(l.model(c.type, c.text), c.want);
  }
}

TEST(PoolingShape, InstanceRefusals) {
  // Here the text must be accepted and want is the status of the creation, which is the first step
  // to know the input's rank, type and extents and the number of outputs. The limit on the window
  // is the padded extent: 4 + 2 * 3 = 10, so a window of 10 is created and one of 11 refused.
  struct Case {
    const char* type;
    const char* text;
    std::vector<int32_t> dims;
    int32_t data_type;
    int inputs, outputs;
    int32_t want;
  } const cases[] = {
      {"Pooling", "kernel_size:2,pool:ave", {1, 3, 4, 4}, CNN_DT_FLT32, 1, 2, kModelErr},
      {"Pooling", "kernel_size:2", {1, 3, 4, 4}, CNN_DT_FLT32, 1, 3, kModelErr},
      {"Pooling", "kernel_size:2", {1, 3, 4, 4}, CNN_DT_FLT32, 2, 1, kModelErr},
      {"Pooling", "kernel_size:2", {1, 3, 2, 4, 4}, CNN_DT_FLT32, 1, 1, kModelErr},
      {"Pooling3D",
       "kernel_l:2,kernel_h:2,kernel_w:2",
       {1, 3, 4, 4},
       CNN_DT_FLT32,
       1,
       1,
       kModelErr},
      {"Pooling", "kernel_size:2", {1, 3, 4, 4}, CNN_DT_FLT16, 1, 1, kNotSupport},
      {"Pooling", "kernel_size:2,pool:ave", {1, 3, 4, 4}, CNN_DT_FLT16, 1, 1, 1},
      {"Pooling3D",
       "kernel_l:2,kernel_h:2,kernel_w:2",
       {1, 4, 2, 4, 4},
       CNN_DT_INT8,
       1,
       1,
       kNotSupport},
      {"Pooling3D", "out_l:1,out_h:5,out_w:1", {1, 3, 2, 4, 4}, CNN_DT_FLT32, 1, 1, kModelErr},
      {"FloorPooling", "kernel_size:2", {1, 3, 4, 4}, CNN_DT_FLT16, 1, 1, kNotSupport},
      {"FloorPooling", "kernel_size:2", {1, 4, 4, 4}, CNN_DT_INT8, 1, 1, kNotSupport},
      {"FloorPooling", "kernel_size:2", {1, 3, 4, 4}, CNN_DT_FLT32, 1, 2, kModelErr},
      // A window larger than the padded input, whatever the rounding and
      // step make of the shape rule (ceil: one output, floor: none); the
      // window of exactly the padded input runs.
      {"Pooling", "kernel_h:5,kernel_w:1,stride_h:2", {2, 3, 4, 3}, CNN_DT_FLT32, 1, 1, kModelErr},
      {"Pooling", "kernel_h:5,kernel_w:1,stride_h:2,ceil_mode:0", {2, 3, 4, 3}, CNN_DT_FLT32, 1, 1,
       kModelErr},
      {"Pooling", "kernel_h:4,kernel_w:1,stride_h:2,ceil_mode:0", {2, 3, 4, 3}, CNN_DT_FLT32, 1, 1,
       1},
      {"Pooling", "kernel_size:11,stride:64,pad:3,pool:ave", {1, 3, 4, 4}, CNN_DT_FLT32, 1, 1,
       kModelErr},
      {"Pooling", "kernel_size:10,stride:64,pad:3,pool:ave", {1, 3, 4, 4}, CNN_DT_FLT32, 1, 1, 1},
      {"Pooling", "kernel_h:1,kernel_w:5,stride:64", {1, 3, 4, 4}, CNN_DT_FLT32, 1, 2, kModelErr},
      {"PoolingQuantize", "kernel_size:5,stride:64", {1, 4, 4, 4}, CNN_DT_INT8, 1, 1, kModelErr},
      {"PoolingQuantize", "kernel_size:4,stride:64", {1, 4, 4, 4}, CNN_DT_INT8, 1, 1, 1},
      {"Pooling3D", "kernel_l:3,kernel_h:1,kernel_w:1,stride_l:8", {1, 3, 2, 4, 4}, CNN_DT_FLT32, 1,
       1, kModelErr},
      {"Pooling3D", "kernel_l:2,kernel_h:1,kernel_w:1,stride_l:8", {1, 3, 2, 4, 4}, CNN_DT_FLT32, 1,
       1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.text + " type " + std::to_string(c.data_type));
    direct_rig::Layer l;
    ASSERT_EQ(l.model(c.type, c.text), 1);
    // The second input is a copy of the first, so a two-input case can fail only for the count and
    // not for a mismatch in shape or type.
    cnn_blob a = direct_rig::blob(c.dims, c.data_type), b = a;
    std::vector<cnn_blob*> ins = {&a};
    if (c.inputs == 2) ins.push_back(&b);
    // A second output is the arg-max mask, which is why average pooling refuses it and three
    // outputs are refused for the maximum too.
    EXPECT_EQ(l.create(ins, c.outputs), c.want);
  }
}

TEST(PoolingForward, PaddedLayoutIsRefused) {
  direct_rig::Layer l;
  ASSERT_EQ(l.model("Pooling", "kernel_size:2"), 1);
  std::vector<float> x(16, 1.0f);
  cnn_blob in = direct_rig::blob({1, 1, 4, 4}, CNN_DT_FLT32);
  in.gpu_data = x.data();
  ASSERT_EQ(l.create({&in}), 1);
  // Changed after a successful creation, while the layer still refers to this blob. Both run and
  // forward have to notice the new layout.
  in.format = CNN_FORMAT_NCHW_PAD;
  EXPECT_EQ(l.run(), kNotSupport);
  EXPECT_EQ(l.forward(), kNotSupport);
  // Known with the instance: refused by its sizing and creation.
  direct_rig::Layer padded;
  // A fresh layer that sees the padded layout from the start, so this refusal cannot come from
  // state left by the first one.
  ASSERT_EQ(padded.model("Pooling", "kernel_size:2"), 1);
  EXPECT_EQ(padded.create({&in}), kNotSupport);
}

// Half data averages through cuDNN and lands in the output's half pointer.
TEST(PoolingForward, HalfAverage) {
  const int N = 2, C = 3, H = 5, W = 5;
  std::vector<uint16_t> xh((size_t)N * C * H * W);
  std::vector<float> xr(xh.size());
  for (size_t i = 0; i < xh.size(); ++i) {
    xh[i] = cnn_float_to_half(value_at((int64_t)i));
    // The reference averages the values converted back from half, that is, exactly what the layer
    // reads.
    xr[i] = cnn_half_to_float(xh[i]);
  }
  direct_rig::Layer l;
  ASSERT_EQ(l.model("Pooling", window_text(3, 2, 1) + ",pool:ave"), 1);
  cnn_blob in = direct_rig::blob({N, C, H, W}, CNN_DT_FLT16);
  // Half data travels in its own pointer, on the input as on the output; gpu_data is not used for
  // it here.
  in.gpu_half_data = xh.data();
  ASSERT_EQ(l.create({&in}), 1);
  ASSERT_EQ(l.run(), 1);
  EXPECT_EQ(l.out().type, CNN_DT_FLT16);
  const int OH = l.out().shape[2], OW = l.out().shape[3];
  // (5 + 2 - 3) / 2 + 1 = 3, with no remainder, so the rounding mode has no influence.
  ASSERT_EQ(OH, 3);
  const uint16_t* y = static_cast<const uint16_t*>(l.out().gpu_half_data);
  ASSERT_NE(y, nullptr);
  for (int p = 0; p < N * C; ++p)
    for (int oy = 0; oy < OH; ++oy)
      for (int ox = 0; ox < OW; ++ox) {
        // Window bounds in input coordinates, where -1 is the padding row or column. For oy = 0
        // the rows are -1 to 1.
        const int hs = oy * 2 - 1, ws = ox * 2 - 1;
        const int he = std::min(hs + 3, H + 1), we = std::min(ws + 3, W + 1);
        double sum = 0;
        // Padding adds nothing to the sum but still counts in the divisor below. The top-left
        // window sums 4 input cells and divides by 9.
        for (int r = std::max(hs, 0); r < std::min(he, H); ++r)
          for (int q = std::max(ws, 0); q < std::min(we, W); ++q)
            sum += xr[(size_t)p * H * W + r * W + q];
        const double want = sum / ((he - hs) * (we - ws));
        // The tolerance is one unit in the last place of a half at the expected value, which has
        // 10 fraction bits: for 3.0 it is 2^(1 - 10). The tiny addend keeps ilogb from being
        // called on zero, where it returns a special value instead of an exponent.
        EXPECT_NEAR(cnn_half_to_float(y[((size_t)p * OH + oy) * OW + ox]), want,
                    std::ldexp(1.0, std::ilogb(std::fabs(want) + 1e-30) - 10))
            << p << " " << oy << " " << ox;
      }
}

// One float case, used twice: for the layer under test and for the OpenCV reference. The pool text
// must be a name both sides accept.
struct FloatCase {
  const char* type;
  int n, c, h, w, k, s, p, ceil;
  const char* pool;
};

// Builds a one-layer net for the reference. The case's type is not used, so PoolingQuantize and
// FloorPooling are also compared with OpenCV's ordinary Pooling.
cv::Mat cv_pool(const std::vector<float>& x, const FloatCase& t) {
  cv::dnn::LayerParams lp;
  lp.name = "pool";
  lp.type = "Pooling";
  lp.set("pool", std::string(t.pool));
  lp.set("kernel_h", t.k);
  lp.set("kernel_w", t.k);
  lp.set("stride_h", t.s);
  lp.set("stride_w", t.s);
  lp.set("pad_h", t.p);
  lp.set("pad_w", t.p);
  lp.set("ceil_mode", t.ceil != 0);
  cv::dnn::Net net;
  net.addLayerToPrev(lp.name, lp.type, lp);
  const int dims[4] = {t.n, t.c, t.h, t.w};
  // The matrix only wraps the caller's memory, so x must stay alive until the forward is done. The
  // const_cast is needed because this constructor takes a non-const pointer; the data serve as
  // input only.
  cv::Mat in(4, dims, CV_32F, const_cast<float*>(x.data()));
  net.setInput(in);
  // The clone gives the result storage of its own, independent of the net that ends with this
  // function.
  return net.forward().clone();
}

// cv::dnn applies the same ceiling rule and last-window correction, and
// averages over the window clipped to the padded extent, as here.
TEST(PoolingForward, FloatMatchesOpenCv) {
  // The pairs that differ only in ceil show the rounding. For width 6, window 3, step 2 and
  // padding 1, rounding up adds a fourth window at column 5, clipped to column 5 and one padding
  // column, so its average divides by 3 * 2 rather than 9. FloorPooling rows need ceil 0, as the
  // reference would otherwise round up.
  const FloatCase cases[] = {
      {"Pooling", 2, 3, 6, 6, 3, 2, 0, 1, "max"},
      {"Pooling", 2, 3, 6, 6, 3, 2, 0, 0, "max"},
      {"Pooling", 2, 5, 5, 7, 2, 2, 1, 1, "max"},
      {"Pooling", 2, 5, 5, 7, 2, 2, 1, 1, "ave"},
      {"Pooling", 2, 3, 7, 6, 3, 2, 1, 1, "ave"},
      {"Pooling", 2, 3, 7, 6, 3, 2, 1, 0, "ave"},
      {"Pooling", 2, 7, 9, 9, 3, 1, 1, 1, "ave"},
      {"Pooling", 2, 1, 5, 5, 5, 1, 0, 1, "ave"},
      {"PoolingQuantize", 2, 3, 8, 5, 2, 2, 0, 1, "max"},
      {"FloorPooling", 2, 3, 6, 6, 3, 2, 0, 0, "max"},
      {"FloorPooling", 2, 5, 7, 7, 3, 2, 1, 0, "ave"},
  };
  for (const FloatCase& t : cases) {
    SCOPED_TRACE(std::string(t.type) + " " + t.pool + " c " + std::to_string(t.c) + " h " +
                 std::to_string(t.h) + " w " + std::to_string(t.w) + " k " + std::to_string(t.k) +
                 " s " + std::to_string(t.s) + " p " + std::to_string(t.p) + " ceil " +
                 std::to_string(t.ceil));
    zrk_test::CnnModel m;
    m.input_num = 1;
    m.input_shapes = {{t.n, t.c, t.h, t.w}};
    zrk_test::CnnLayer pl;
    pl.name = "pool";
    pl.type = t.type;
    pl.hyper =
        window_text(t.k, t.s, t.p) + ",ceil_mode:" + std::to_string(t.ceil) + ",pool:" + t.pool;
    pl.bottoms = {"data"};
    pl.tops = {"out"};
    // The input layer comes first and provides "data", the blob that the pooling layer names as
    // its bottom.
    m.layers = {zrk_test::cnn_input_layer({"data"}), pl};
    layer_rig::NetRun r;
    ASSERT_EQ(r.build(m, {{t.n, t.c, t.h, t.w}}), 1);
    const std::vector<float> x = ramp((size_t)t.n * t.c * t.h * t.w);
    ASSERT_EQ(r.run({x}), 1);
    ASSERT_EQ(r.outputs.size(), 1u);
    const cv::Mat want = cv_pool(x, t);
    ASSERT_EQ(r.outputs[0].shape.size(), 4u);
    // Extents are compared before any value. The value loop indexes the reference by the layer's
    // own count, so it relies on the shapes being equal.
    for (int d = 0; d < 4; ++d) ASSERT_EQ(r.outputs[0].shape[d], want.size[d]) << "dim " << d;
    const float* wv = want.ptr<float>();
    for (size_t i = 0; i < r.outputs[0].values.size(); ++i) {
      // Absolute near zero and relative for larger values, since the two averages may add and
      // divide in a different order.
      ASSERT_NEAR(r.outputs[0].values[i], wv[i], 1e-5f * (1.0f + std::fabs(wv[i]))) << i;
    }
  }
}

// The mask names the first maximum of each window in row-major order.
TEST(PoolingForward, MaxWithMaskGivesTheFirstMaximum) {
  direct_rig::Layer l;
  ASSERT_EQ(l.model("Pooling", window_text(3, 2, 1)), 1);
  const int N = 2, C = 3, H = 5, W = 6;
  std::vector<float> x((size_t)N * C * H * W);
  // The values cycle through 0, 2, 4, 1, 3, so a 3 by 3 window often holds its maximum more than
  // once and the choice among equals becomes visible.
  for (size_t i = 0; i < x.size(); ++i) x[i] = (float)((i * 7) % 5);  // many ties
  cnn_blob in = direct_rig::blob({N, C, H, W}, CNN_DT_FLT32);
  in.gpu_data = x.data();
  // Asking for two outputs is what turns the mask on; the model text says nothing about it.
  ASSERT_EQ(l.create({&in}, 2), 1);
  ASSERT_EQ(l.run(), 1);
  const int OH = l.out().shape[2], OW = l.out().shape[3];
  ASSERT_EQ(OH, 3);
  // (6 + 2 - 3) / 2 = 2.5 gives 4 columns only when rounded up, so this also pins the default for
  // a text without ceil_mode.
  ASSERT_EQ(OW, 4);
  EXPECT_EQ(l.out(1).type, CNN_DT_FLT32);
  const float* y = static_cast<const float*>(l.out(0).gpu_data);
  const float* mask = static_cast<const float*>(l.out(1).gpu_data);
  for (int p = 0; p < N * C; ++p) {
    for (int oy = 0; oy < OH; ++oy) {
      for (int ox = 0; ox < OW; ++ox) {
        // Starting below every input and replacing only on a strictly greater value keeps the
        // first of equal maxima.
        float best = -FLT_MAX;
        int at = -1;
        // The window is cut to the real input, so padding can never be the maximum. The last
        // column's window, for ox = 3, is left with column 5 alone.
        for (int r = std::max(0, oy * 2 - 1); r < std::min(H, oy * 2 + 2); ++r)
          for (int s = std::max(0, ox * 2 - 1); s < std::min(W, ox * 2 + 2); ++s)
            if (x[(size_t)p * H * W + r * W + s] > best) {
              best = x[(size_t)p * H * W + r * W + s];
              // The index counts within one channel's plane, not within the whole blob: row 1,
              // column 2 is 1 * 6 + 2 = 8 in each plane.
              at = r * W + s;
            }
        const size_t o = ((size_t)p * OH + oy) * OW + ox;
        EXPECT_EQ(y[o], best) << p << " " << oy << " " << ox;
        // The mask blob holds floats, so the index is converted before the comparison. Indices
        // this small are exact as floats.
        EXPECT_EQ(mask[o], (float)at) << p << " " << oy << " " << ox;
      }
    }
  }
}

// Extents, then window, step and padding, each in the order depth, height, width. The cases are
// filled by position, so the field order must not change.
struct Case3d {
  int l, h, w;
  int kl, kh, kw, sl, sh, sw, pl, ph, pw;
  const char* pool;
  int ceil;
};

// One case of the reference script: the output's five extents, then its
// values.
std::string torch_pool3d(const Case3d& t, int n, int c) {
  std::ostringstream s;
  // The script computes the input itself with the formula of value_at, so no data has to be passed
  // to Python.
  s << "n, c, l, h, w = " << n << ", " << c << ", " << t.l << ", " << t.h << ", " << t.w << "\n"
    << "x = torch.tensor([((i * 37) % 101 - 50) / 8.0 for i in range(n * c * l * h * w)],"
    << " dtype=torch.float32).reshape(n, c, l, h, w)\n";
  const std::string args = "(" + std::to_string(t.kl) + "," + std::to_string(t.kh) + "," +
                           std::to_string(t.kw) + "), stride=(" + std::to_string(t.sl) + "," +
                           std::to_string(t.sh) + "," + std::to_string(t.sw) + "), padding=(" +
                           std::to_string(t.pl) + "," + std::to_string(t.ph) + "," +
                           std::to_string(t.pw) + "), ceil_mode=" + (t.ceil ? "True" : "False");
  // Anything but "max" is treated as an average. The count_include_pad argument exists only on
  // that branch, as a maximum has no divisor.
  if (std::string(t.pool) == "max") {
    s << "y = torch.nn.functional.max_pool3d(x, " << args << ")\n";
  } else {
    s << "y = torch.nn.functional.avg_pool3d(x, " << args << ", count_include_pad=True)\n";
  }
  // The extents go on a line before the values. The reader below sees a single flat list of
  // numbers and needs them to know where the case ends.
  s << "print(' '.join(str(v) for v in y.shape))\n"
    << "print(' '.join('%.9g' % v for v in y.flatten().tolist()))\n";
  return s.str();
}

// PyTorch's ceiling mode drops a last window that starts in the right
// padding, as the correction here does, and with count_include_pad divides
// by the window clipped to the padded extent.
TEST(Pooling3dForward, FloatMatchesPyTorch) {
  // In the last case the depth is 3 with window and step 2: rounding up gives 2 outputs, and the
  // second window holds only layer 2. Its average must divide by the clipped depth of 1.
  const Case3d cases[] = {
      {4, 5, 6, 2, 3, 2, 2, 1, 2, 0, 1, 1, "max", 0},
      {4, 5, 6, 2, 3, 2, 2, 1, 2, 0, 1, 1, "ave", 0},
      {5, 6, 7, 3, 3, 3, 2, 2, 2, 1, 1, 1, "ave", 1},
      {5, 6, 7, 3, 3, 3, 2, 2, 2, 1, 1, 1, "max", 1},
      {3, 6, 6, 2, 2, 2, 2, 2, 2, 0, 0, 0, "ave", 1},
  };
  const int N = 2, C = 3;
  std::string script = "import torch\n";
  // All cases go into one script, so Python and torch are started once. The results follow in the
  // order of cases, and the second loop has to walk the same array in the same order.
  for (const Case3d& t : cases) script += torch_pool3d(t, N, C);
  const std::vector<float> all = direct_rig::python_floats(script);
  size_t at = 0;
  for (const Case3d& t : cases) {
    SCOPED_TRACE(std::string(t.pool) + " l " + std::to_string(t.l) + " ceil " +
                 std::to_string(t.ceil));
    // Checked before the extents are read, and again below once the value count is known, so a
    // short or failed script output ends the test rather than reading past the list.
    ASSERT_LE(at + 5, all.size());
    size_t count = 1;
    // The first case has the output 2 by 3 by 2 by 5 by 4, that is 240 values, and so takes up 245
    // numbers in the list.
    for (int d = 0; d < 5; ++d) count *= (size_t)all[at + d];
    ASSERT_LE(at + 5 + count, all.size());
    // The copy keeps the five extents in front, which is why value i of the reference is compared
    // with output i - 5 further down.
    const std::vector<float> ref(all.begin() + (std::ptrdiff_t)at,
                                 all.begin() + (std::ptrdiff_t)(at + 5 + count));
    at += 5 + count;
    std::ostringstream text;
    text << "kernel_l:" << t.kl << ",kernel_h:" << t.kh << ",kernel_w:" << t.kw
         << ",stride_l:" << t.sl << ",stride_h:" << t.sh << ",stride_w:" << t.sw
         << ",pad_l:" << t.pl << ",pad_h:" << t.ph << ",pad_w:" << t.pw << ",pool:" << t.pool
         << ",ceil_mode:" << t.ceil;
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Pooling3D", text.str()), 1);
    std::vector<float> x = ramp((size_t)N * C * t.l * t.h * t.w);
    cnn_blob in = direct_rig::blob({N, C, t.l, t.h, t.w}, CNN_DT_FLT32);
    in.gpu_data = x.data();
    ASSERT_EQ(l.create({&in}), 1);
    ASSERT_EQ(l.run(), 1);
    // As in the 2-D test, the extents must agree first: the loop over y is bounded by the
    // reference's size, not by the layer's.
    for (int d = 0; d < 5; ++d) ASSERT_EQ(l.out().shape[d], (int32_t)ref[d]) << "dim " << d;
    const float* y = static_cast<const float*>(l.out().gpu_data);
    for (size_t i = 5; i < ref.size(); ++i)
      ASSERT_NEAR(y[i - 5], ref[i], 1e-5f * (1.0f + std::fabs(ref[i]))) << i - 5;
  }
}

// A given output size brings window = stride = extent - out + 1.
TEST(Pooling3dForward, GivenOutputSizes) {
  const int N = 2, C = 3, L = 2, H = 3, W = 4;
  std::vector<float> x = ramp((size_t)N * C * L * H * W);
  {
    direct_rig::Layer l;
    // One output on each axis makes the window 2 by 3 by 4, the whole map, so each channel yields
    // the mean of its 24 values.
    ASSERT_EQ(l.model("Pooling3D", "out_l:1,out_h:1,out_w:1,pool:ave"), 1);
    cnn_blob in = direct_rig::blob({N, C, L, H, W}, CNN_DT_FLT32);
    in.gpu_data = x.data();
    ASSERT_EQ(l.create({&in}), 1);
    ASSERT_EQ(l.run(), 1);
    const float* y = static_cast<const float*>(l.out().gpu_data);
    for (int p = 0; p < N * C; ++p) {
      double sum = 0;
      for (int i = 0; i < L * H * W; ++i) sum += x[(size_t)p * L * H * W + i];
      EXPECT_NEAR(y[p], sum / (L * H * W), 1e-5) << p;
    }
  }
  {
    direct_rig::Layer l;
    // Outputs equal to the extents make window and step 1. Pooling is then a plain copy, so the
    // values must match exactly.
    ASSERT_EQ(l.model("Pooling3D", "out_l:2,out_h:3,out_w:4"), 1);
    cnn_blob in = direct_rig::blob({N, C, L, H, W}, CNN_DT_FLT32);
    in.gpu_data = x.data();
    ASSERT_EQ(l.create({&in}), 1);
    ASSERT_EQ(l.run(), 1);
    const float* y = static_cast<const float*>(l.out().gpu_data);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(y[i], x[i]) << i;
  }
  {
    // Two outputs in 3-D have no road: refused with the instance.
    direct_rig::Layer l;
    ASSERT_EQ(l.model("Pooling3D", "kernel_l:2,kernel_h:2,kernel_w:2"), 1);
    cnn_blob in = direct_rig::blob({N, C, L, H, W}, CNN_DT_FLT32);
    in.gpu_data = x.data();
    EXPECT_EQ(l.create({&in}, 2), kNotSupport);
    // A 3-D map other than plain: the same.
    in.format = CNN_FORMAT_NCHW_ZIP;
    EXPECT_EQ(l.create({&in}), kNotSupport);
  }
}

// vec4 cells: image, 4-channel group, position, lane.
std::vector<int8_t> vec4_codes(int N, int C, int HW) {
  // Rounded up to whole 4-channel groups. With 7 channels there are 2 groups, and the unused
  // eighth lane keeps the zero from the initial fill.
  const int G = (C + 3) / 4;
  std::vector<int8_t> v((size_t)N * G * HW * 4, 0);
  for (int n = 0; n < N; ++n)
    for (int c = 0; c < C; ++c)
      for (int i = 0; i < HW; ++i)
        v[(((size_t)n * G + c / 4) * HW + i) * 4 + c % 4] =
            (int8_t)((((n * 131 + c * 71 + i * 29) % 255) - 127));
  return v;
}

// Mean over the window clipped to the padded extent, scaled, clamped below
// at -127 - ext, 127 from above, then floor(v + 0.5).
int8_t ave_ref(const std::vector<int8_t>& x, int G, int H, int W, int n, int c, int oy, int ox,
               int k, int s, int p, double scale, int ext) {
  // The window starts in input coordinates and may be negative. For H = 6, k = 3, s = 2, p = 1 the
  // last row of windows starts at 5 and is clipped at 7, so it is 2 rows high.
  const int hs = oy * s - p, ws = ox * s - p;
  const int he = std::min(hs + k, H + p), we = std::min(ws + k, W + p);
  // Padding cells inside the clipped window are part of the divisor, though the loops below add
  // only real cells.
  const int size = (he - hs) * (we - ws);
  double sum = 0;
  for (int r = std::max(hs, 0); r < std::min(he, H); ++r)
    for (int q = std::max(ws, 0); q < std::min(we, W); ++q)
      sum += x[(((size_t)n * G + c / 4) * H * W + r * W + q) * 4 + c % 4];
  // Four codes of -128 in a corner window of 9 cells, scaled by 4, give about -227.6. With ext = 1
  // this is clamped to -128, and the floor of -127.5 is -128; with ext = 0 the result is -127.
  double v = sum / size * scale;
  if (v < -127.0 - ext) v = -127.0 - ext;
  // Returned before rounding, so the cast never sees a number above the int8 range.
  if (v >= 127.0) return 127;
  // Ties go upwards for both signs: 2.5 becomes 3 and -2.5 becomes -2. std::round would give -3
  // for the second.
  return (int8_t)std::floor(v + 0.5);
}

TEST(PoolingInt8, Vec4AverageRequantisesExactly) {
  const int N = 2, C = 7, H = 6, W = 5, K = 3, S = 2, P = 1;
  const int G = (C + 3) / 4;
  for (int ext : {0, 1}) {
    // A negative value means that the text leaves fl_layer_out out, in which case the output must
    // keep the input's length of 3.
    for (int fl_out : {-1, 5}) {
      SCOPED_TRACE("negative_expand " + std::to_string(ext) + " fl_layer_out " +
                   std::to_string(fl_out));
      direct_rig::Layer l;
      std::string text = window_text(K, S, P) + ",pool:ave,negative_expand:" + std::to_string(ext);
      if (fl_out >= 0) text += ",fl_layer_out:" + std::to_string(fl_out);
      ASSERT_EQ(l.model("PoolingQuantize", text), 1);
      std::vector<int8_t> x = vec4_codes(N, C, H * W);
      // Long runs of extreme codes so that the saturation shows.
      for (size_t i = 0; i < x.size() / 3; ++i) x[i] = -128;
      cnn_blob in = direct_rig::blob({N, C, H, W}, CNN_DT_INT8, CNN_FORMAT_NCHW_VEC);
      in.vec_align = CNN_VEC_ALIGN_4;
      in.fl_num = 1;
      in.fl[0] = 3;
      // A single fixed-point range, which ends at the channel count and so covers all channels.
      in.fl_end[0] = C;
      in.real_channels = C;
      in.gpu_data = x.data();
      ASSERT_EQ(l.create({&in}), 1);
      ASSERT_EQ(l.run(), 1);
      const cnn_blob& o = l.out();
      EXPECT_EQ(o.fl[0], fl_out >= 0 ? 5 : 3);
      EXPECT_EQ(o.format, CNN_FORMAT_NCHW_VEC);
      const int OH = o.shape[2], OW = o.shape[3];
      // (6 + 2 - 3) / 2 = 2.5 rounds up to 3, plus 1. The last window starts at 5, still inside
      // the input, so it is kept.
      ASSERT_EQ(OH, 4);  // the last window hangs over the padding
      ASSERT_EQ(OW, 3);
      const int8_t* y = static_cast<const int8_t*>(o.gpu_data);
      // Going from length 3 to length 5 multiplies the codes by 2^(5 - 3) = 4.
      const double scale = fl_out >= 0 ? 4.0 : 1.0;
      bool saw_low = false;
      for (int n = 0; n < N; ++n)
        for (int c = 0; c < C; ++c)
          for (int oy = 0; oy < OH; ++oy)
            for (int ox = 0; ox < OW; ++ox) {
              const int8_t got = y[(((size_t)n * G + c / 4) * OH * OW + oy * OW + ox) * 4 + c % 4];
              ASSERT_EQ(got, ave_ref(x, G, H, W, n, c, oy, ox, K, S, P, scale, ext))
                  << n << " " << c << " " << oy << " " << ox;
              if (got == -128) saw_low = true;
              // Without negative_expand the code -128 must not come out, even where the whole
              // window holds -128.
              if (ext == 0) {
                ASSERT_GE(got, -127);
              }
            }
      // Makes sure the wider lower bound was really reached; otherwise the exact comparison could
      // pass without ever testing it.
      if (ext == 1 && fl_out >= 0) {
        EXPECT_TRUE(saw_low);
      }
    }
  }
}

TEST(PoolingInt8, Vec4MaxPerLaneAndMaskRefused) {
  const int N = 2, C = 5, H = 4, W = 4;
  // Five channels need two groups, the second with one used lane, so lanes that influenced each
  // other would show up against the zero padding.
  const int G = (C + 3) / 4;
  std::vector<int8_t> x = vec4_codes(N, C, H * W);
  {
    direct_rig::Layer l;
    ASSERT_EQ(l.model("PoolingQuantize", window_text(2, 2, 0)), 1);
    cnn_blob in = direct_rig::blob({N, C, H, W}, CNN_DT_INT8, CNN_FORMAT_NCHW_VEC);
    in.vec_align = CNN_VEC_ALIGN_4;
    in.fl_num = 1;
    in.fl[0] = 4;
    in.fl_end[0] = C;
    in.gpu_data = x.data();
    ASSERT_EQ(l.create({&in}), 1);
    ASSERT_EQ(l.run(), 1);
    // A maximum picks an existing code, so the fixed-point length passes through unchanged.
    EXPECT_EQ(l.out().fl[0], 4);
    const int8_t* y = static_cast<const int8_t*>(l.out().gpu_data);
    for (int n = 0; n < N; ++n)
      for (int c = 0; c < C; ++c)
        for (int oy = 0; oy < 2; ++oy)
          for (int ox = 0; ox < 2; ++ox) {
            // Starts at the lowest int8 value, so any code in the window can replace it.
            int best = -128;
            for (int r = 2 * oy; r < 2 * oy + 2; ++r)
              for (int q = 2 * ox; q < 2 * ox + 2; ++q)
                best = std::max<int>(best,
                                     x[(((size_t)n * G + c / 4) * H * W + r * W + q) * 4 + c % 4]);
            // The first factor 4 is the 2 by 2 output map, the second the lanes of a cell.
            ASSERT_EQ(y[(((size_t)n * G + c / 4) * 4 + oy * 2 + ox) * 4 + c % 4], best);
          }
  }
  {
    direct_rig::Layer l;
    ASSERT_EQ(l.model("PoolingQuantize", window_text(2, 2, 0)), 1);
    cnn_blob in = direct_rig::blob({N, C, H, W}, CNN_DT_INT8, CNN_FORMAT_NCHW_VEC);
    in.vec_align = CNN_VEC_ALIGN_4;
    in.gpu_data = x.data();
    // No int8 max kernel writes a mask: refused with the instance.
    EXPECT_EQ(l.create({&in}, 2), kNotSupport);
    // An unknown layout as well, for the max and the average.
    in.format = CNN_FORMAT_NCHW_PAD;
    // One output again, so this refusal can only be about the layout.
    EXPECT_EQ(l.create({&in}), kNotSupport);
    direct_rig::Layer ave;
    ASSERT_EQ(ave.model("PoolingQuantize", "pool:AVE," + window_text(2, 2, 0)), 1);
    EXPECT_EQ(ave.create({&in}), kNotSupport);
    in.format = CNN_FORMAT_NCHW_VEC;
    // The layer that was just refused is created with the layout put back, which shows that
    // nothing else in this blob or text was at fault.
    EXPECT_EQ(ave.create({&in}), 1);
  }
}

// Tensor-core mode: vec32 cells; the maximum through cuDNN, the average
// scaled by 2^(fl_layer_out - fl) and trimmed as in vec4 mode (ties upwards,
// the lower bound -127).
TEST(PoolingInt8, TensorCoreAverageAndMax) {
  const int N = 2, C = 5, H = 5, W = 5, K = 3, S = 2, P = 1;
  // Five channels fit into one cell of 32 lanes, so there is no group index and the stride per
  // position is 32. Lanes 5 to 31 stay zero and are not compared.
  std::vector<int8_t> x((size_t)N * 32 * H * W, 0);  // one 32-channel cell per position
  for (int n = 0; n < N; ++n)
    for (int c = 0; c < C; ++c)
      for (int i = 0; i < H * W; ++i)
        x[(((size_t)n * H * W) + i) * 32 + c] = (int8_t)(((n * 31 + c * 17 + i * 13) % 200) - 100);
  for (int pool = 0; pool < 2; ++pool) {
    SCOPED_TRACE(pool ? "ave" : "max");
    direct_rig::Layer l;
    std::string text = window_text(K, S, P) + (pool ? ",pool:ave,fl_layer_out:4" : "");
    // The last argument selects tensor-core mode and has to go with the 32-channel alignment set
    // on the blob below.
    ASSERT_EQ(l.model("PoolingQuantize", text, 2), 1);
    cnn_blob in = direct_rig::blob({N, C, H, W}, CNN_DT_INT8, CNN_FORMAT_NCHW_VEC);
    in.vec_align = CNN_VEC_ALIGN_32;
    in.fl_num = 1;
    in.fl[0] = 3;
    in.fl_end[0] = C;
    in.gpu_data = x.data();
    ASSERT_EQ(l.create({&in}), 1);
    ASSERT_EQ(l.run(), 1);
    // Only the average's text sets a new length; the maximum keeps the input's 3.
    EXPECT_EQ(l.out().fl[0], pool ? 4 : 3);
    const int OH = l.out().shape[2], OW = l.out().shape[3];
    ASSERT_EQ(OH, 3);
    const int8_t* y = static_cast<const int8_t*>(l.out().gpu_data);
    for (int n = 0; n < N; ++n)
      for (int c = 0; c < C; ++c)
        for (int oy = 0; oy < OH; ++oy)
          for (int ox = 0; ox < OW; ++ox) {
            const int hs = oy * S - P, ws = ox * S - P;
            // The clipped bounds serve both pools: the average divides by their area with padding
            // included, while the maximum looks only at the real cells visited below.
            const int he = std::min(hs + K, H + P), we = std::min(ws + K, W + P);
            double sum = 0, best = -128;
            for (int r = std::max(hs, 0); r < std::min(he, H); ++r)
              for (int q = std::max(ws, 0); q < std::min(we, W); ++q) {
                const double v = x[(((size_t)n * H * W) + r * W + q) * 32 + c];
                sum += v;
                best = std::max(best, v);
              }
            // The factor 2.0 is 2^(4 - 3), from the input's length 3 to the requested 4. It
            // applies to the average alone.
            double want = pool ? std::floor(sum / ((he - hs) * (we - ws)) * 2.0 + 0.5) : best;
            // The input codes lie between -100 and 99, so the doubled mean can leave the int8
            // range: -90 becomes -180 and is held at -127. The maximum keeps the full lower bound
            // of -128.
            want = std::min(127.0, std::max(pool ? -127.0 : -128.0, want));
            ASSERT_EQ(y[(((size_t)n * OH * OW) + oy * OW + ox) * 32 + c], (int8_t)want)
                << n << " " << c << " " << oy << " " << ox;
          }
  }
}

}  // namespace
