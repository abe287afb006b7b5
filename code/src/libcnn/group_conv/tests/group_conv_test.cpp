// Grouped and depthwise convolutions against a double reference and PyTorch:
// every variant, the refusals, the timing's stored choice. Outputs sit in
// guard buffers, so a write past the output faults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libcnn/group_conv/group_conv.h"
#include "libcnn/layers/convolution_layer.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "testkit/python_ref.h"
#include "libcuda/host/host_dnn_desc.h"
#include "libcuda/qdev_context.h"
#include "libcuda/qdev_dnn_record.h"
#include "libcuda/qdev_workers.h"
#include "testkit/cpu_override.h"
#include "testkit/guard_buffer.h"
#include "testkit/pool.h"

namespace {

using zrk_test::GuardBuffer;

// One layer's shape and options. The order of the fields matters: the tables below fill them by
// position, from n to slope.
struct Geo {
  int32_t n, c, out_c, group, h, w, kh, kw, sh, sw, ph, pw, dh, dw;
  int32_t bias, relu;
  float slope;
  // dh * (kh - 1) + 1 is the dilated kernel's span. Height 7 with kernel 3, stride 2 and pad 1
  // gives (7 + 2 - 3) / 2 + 1 = 4; with dilation 2 the span is 5 and the height (7 + 2 - 5) / 2 +
  // 1 = 3.
  int32_t out_h() const { return (h + 2 * ph - (dh * (kh - 1) + 1)) / sh + 1; }
  int32_t out_w() const { return (w + 2 * pw - (dw * (kw - 1) + 1)) / sw + 1; }
  std::string str() const {
    std::ostringstream s;
    s << "n" << n << " c" << c << "->" << out_c << " g" << group << " " << h << "x" << w << " k"
      << kh << "x" << kw << " s" << sh << "," << sw << " p" << ph << "," << pw << " d" << dh
      << "," << dw << " bias" << bias << " relu" << relu << " slope" << slope;
    return s.str();
  }
};

std::vector<float> randoms(size_t count, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(count);
  for (auto& x : v) x = u(g);
  return v;
}

// The grouped convolution in double precision.
std::vector<double> reference(const Geo& g, const std::vector<float>& in,
                              const std::vector<float>& f, const std::vector<float>& b) {
  const int32_t oh = g.out_h(), ow = g.out_w();
  const int32_t cin_g = g.c / g.group, cout_g = g.out_c / g.group;
  std::vector<double> out((size_t)g.n * g.out_c * oh * ow);
  for (int32_t n = 0; n < g.n; ++n)
    for (int32_t o = 0; o < g.out_c; ++o)
      for (int32_t y = 0; y < oh; ++y)
        for (int32_t x = 0; x < ow; ++x) {
          double s = 0;
          // Outputs are dealt to groups in blocks: with 4 inputs and 6 outputs in 2 groups, output
          // 4 is in group 4 / 3 = 1 and reads input channels 2 and 3.
          const int32_t grp = o / cout_g;
          for (int32_t ci = 0; ci < cin_g; ++ci)
            for (int32_t ky = 0; ky < g.kh; ++ky)
              for (int32_t kx = 0; kx < g.kw; ++kx) {
                const int32_t iy = y * g.sh - g.ph + ky * g.dh, ix = x * g.sw - g.pw + kx * g.dw;
                // Taps in the padding add zero, so they are skipped: with pad 1, stride 1 and
                // dilation 1, output 0 and tap 0 fall on position -1.
                if (iy < 0 || iy >= g.h || ix < 0 || ix >= g.w) continue;
                const int32_t c = grp * cin_g + ci;
                // The filter is indexed by ci, the channel within the group, the input by c, the
                // channel in the whole tensor, because a filter stores planes for its own group
                // alone.
                s += (double)in[(((size_t)n * g.c + c) * g.h + iy) * g.w + ix] *
                     f[(((size_t)o * cin_g + ci) * g.kh + ky) * g.kw + kx];
              }
          if (g.bias) s += b[o];
          // The bias goes in first, since the rectifier acts on the finished sum: with slope 0.1 a
          // sum of -2 becomes -0.2, with slope 0 it becomes zero.
          if (g.relu && s <= 0) s *= g.slope;
          out[(((size_t)n * g.out_c + o) * oh + y) * ow + x] = s;
        }
  return out;
}

// Everything one layer needs to run: random inputs, a guarded output and a context whose work
// space points into work. The context's handle holds a bare pointer, so work has to stay alive as
// long as layers are run.
struct ConvRun {
  direct_rig::Context ctx;
  std::unique_ptr<GuardBuffer> work;
  std::vector<float> in, filter, bias;
  std::unique_ptr<GuardBuffer> out;
  size_t out_count = 0;

  explicit ConvRun(const Geo& g, uint64_t workspace = 64u << 20) {
    in = randoms((size_t)g.n * g.c * g.h * g.w, 1);
    // One filter per output, each with the input channels of one group: 4 to 6 in 2 groups with
    // 3x3 kernels makes 6 * 2 * 9 = 108 values.
    filter = randoms((size_t)g.out_c * (g.c / g.group) * g.kh * g.kw, 2);
    bias = randoms((size_t)g.out_c, 3);
    out_count = (size_t)g.n * g.out_c * g.out_h() * g.out_w();
    out = std::make_unique<GuardBuffer>(out_count * 4 + 4 * (out_count == 0), 4);
    work = std::make_unique<GuardBuffer>(workspace ? workspace : 4, 128);
    ctx.h->cudnn_handle.cudnn_mem = work->data();
    ctx.h->cudnn_handle.cudnn_mem_size = workspace;
  }
  float* o() { return out->as<float>(); }

  int32_t process(const Geo& g, cnn_conv_optimal opt, int32_t type = CNN_DT_FLT32,
                  int32_t format = 0) {
    // NaN marks each output as unwritten: a value the layer skips fails the comparison in
    // expect_matches.
    for (size_t i = 0; i < out_count; ++i) o()[i] = NAN;
    return QOR_GROUP_CONV_Process(ctx.h, in.data(), filter.data(), g.bias ? bias.data() : nullptr,
                                  o(), type, format, &opt, g.group, g.n, g.c, g.h, g.w, g.n,
                                  g.out_c, g.out_h(), g.out_w(), g.kh, g.kw, g.sh, g.sw, g.ph,
                                  g.pw, g.dh, g.dw, g.bias, g.relu, g.slope);
  }
  int32_t predict(const Geo& g, cnn_conv_optimal* opt, int32_t type = CNN_DT_FLT32,
                  int32_t format = 0) {
    return QOR_GROUP_CONV_Predict(in.data(), filter.data(), g.bias ? bias.data() : nullptr, o(),
                                  type, format, opt, g.group, g.n, g.c, g.h, g.w, g.n, g.out_c,
                                  g.out_h(), g.out_w(), g.kh, g.kw, g.sh, g.sw, g.ph, g.pw, g.dh,
                                  g.dw, g.bias, g.relu);
  }
  void expect_matches(const Geo& g, const std::string& what) {
    const std::vector<double> ref = reference(g, in, filter, bias);
    ASSERT_EQ(ref.size(), out_count);
    int bad = 0;
    for (size_t i = 0; i < out_count && bad < 5; ++i) {
      // The bound grows with the number of products summed: a depthwise 3x3 with a reference of 1
      // allows 1e-5 * 2 * 9 = 1.8e-4.
      const double tol = 1e-5 * (1 + std::fabs(ref[i])) * g.kh * g.kw * (g.c / g.group);
      // Written as a negated <= because a comparison with NaN is false: this form reports NaN, a
      // plain > would let it pass.
      if (!(std::fabs(o()[i] - ref[i]) <= tol)) {
        ADD_FAILURE() << what << " " << g.str() << " at " << i << ": " << o()[i] << " vs "
                      << ref[i];
        ++bad;
      }
    }
  }
};

// A depthwise layer with a square kernel and equal strides, pads and dilations: c serves as input
// channels, output channels and group count, which is what sends it down the depthwise road.
Geo dw(int32_t n, int32_t c, int32_t h, int32_t w, int32_t k, int32_t s, int32_t p, int32_t d,
       int32_t bias, int32_t relu, float slope) {
  return Geo{n, c, c, c, h, w, k, k, s, s, p, p, d, d, bias, relu, slope};
}

// Odd channel counts, kernels 1 to 7, strides 1 and 2, pads, dilation 2,
// batch 2, bias on and off, fused rectifier with slopes 0 and 0.1; widths
// that give the paired kernels both their even and odd output widths.
const Geo kDepthwise[] = {
    dw(1, 3, 9, 8, 3, 1, 1, 1, 1, 0, 0.0f),    dw(2, 5, 7, 12, 3, 2, 1, 1, 1, 0, 0.0f),
    dw(1, 7, 8, 8, 3, 2, 0, 1, 1, 0, 0.0f),    dw(2, 3, 10, 10, 3, 1, 0, 1, 1, 0, 0.0f),
    dw(1, 5, 11, 9, 5, 1, 2, 1, 0, 1, 0.0f),   dw(2, 3, 13, 12, 5, 2, 2, 1, 1, 1, 0.1f),
    dw(1, 9, 12, 13, 7, 1, 3, 1, 1, 0, 0.0f),  dw(1, 3, 14, 11, 7, 2, 1, 1, 0, 0, 0.0f),
    dw(2, 5, 9, 10, 3, 1, 2, 2, 1, 0, 0.0f),   dw(1, 3, 12, 12, 5, 1, 4, 2, 1, 1, 0.1f),
    dw(1, 7, 6, 5, 1, 1, 0, 1, 1, 1, 0.0f),    dw(1, 3, 6, 7, 1, 2, 0, 1, 0, 1, 0.1f),
    dw(1, 1, 4, 4, 3, 1, 1, 1, 1, 0, 0.0f),    dw(2, 3, 8, 8, 3, 1, 1, 1, 0, 1, 0.1f),
};

TEST(GroupConvDepthwise, EveryVariantMatchesTheReference) {
  // One layer without a choice and three with one; 7 is neither of the two algo numbers the
  // interface names and must still compute the same result.
  const cnn_conv_optimal variants[] = {{0, 0, 0, 0}, {0, 1, 1, 0}, {0, 1, 2, 0}, {0, 1, 7, 0}};
  for (const Geo& g : kDepthwise) {
    ConvRun r(g);
    for (const cnn_conv_optimal& v : variants) {
      ASSERT_EQ(r.process(g, v), 1) << g.str() << " algo " << v.algo;
      r.expect_matches(g, "algo " + std::to_string(v.choice) + "/" + std::to_string(v.algo));
    }
  }
}

// On the host a float depthwise layer is the dnn library's convolution with
// one group per channel (its epilogue or the element-wise pass after it
// finishing the sums), whatever variant the layer stored: within the
// reference's tolerance on every processor level, and the same bits for
// any worker count and either variant.
TEST(GroupConvDepthwise, HostRunsTheDnnConvolutionOnEveryLevelAndWorkerCount) {
  std::vector<Geo> geos(std::begin(kDepthwise), std::end(kDepthwise));
  // Channel counts past the vector lanes, with tails.
  geos.push_back(dw(1, 37, 15, 17, 3, 1, 1, 1, 1, 1, 0.0f));
  geos.push_back(dw(2, 20, 16, 13, 3, 2, 1, 1, 1, 0, 0.0f));
  geos.push_back(dw(1, 19, 11, 12, 5, 1, 2, 1, 0, 1, 0.1f));
  // hardware_concurrency may return 0 when the count is unknown; the fixed counts then stand
  // alone. They also suffice up to 4 processors.
  const int32_t np = (int32_t)std::thread::hardware_concurrency();
  std::vector<int32_t> workers = {1, 3, 4};
  if (np > 4) workers.push_back(np);
  int levels = 0;
  const zrk_test::CpuLevel* all = zrk_test::all_cpu_levels(&levels);
  for (const Geo& g : geos) {
    ConvRun r(g);
    qdev::cudnn_call_record_clear();
    ASSERT_EQ(r.process(g, {0, 1, 1, 0}), 1) << g.str();
    const bool fused = g.bias && g.relu && g.slope == 0.0f;
    EXPECT_EQ(qdev::cudnn_call_record_count(fused ? "cudnnConvolutionBiasActivationForward"
                                                  : "cudnnConvolutionForward"),
              1)
        << g.str();
    for (int l = 0; l < levels; ++l) {
      SCOPED_TRACE(zrk_test::cpu_level_name(all[l]));
      zrk_test::ScopedCpuLevel level(all[l]);
      // Reset for each processor level: bits are compared between worker counts and variants
      // within a level, while levels are held just to the reference's tolerance.
      std::vector<uint32_t> first;
      for (int32_t w : workers) {
        const qdev::workers_scope scope(zrk_test::shared_pool(w));
        for (const cnn_conv_optimal& v : {cnn_conv_optimal{0, 1, 1, 0}, cnn_conv_optimal{0, 1, 2, 0}}) {
          ASSERT_EQ(r.process(g, v), 1) << g.str();
          std::vector<uint32_t> got(r.out_count);
          // Comparing the bits as integers is stricter than comparing floats: 0.0 and -0.0 would
          // differ.
          std::memcpy(got.data(), r.o(), r.out_count * 4);
          if (first.empty()) {
            // Checking the first run is enough, since the later ones must equal it bit for bit.
            r.expect_matches(g, "host");
            first = got;
          } else {
            ASSERT_EQ(got, first) << g.str() << " workers " << w << " algo " << v.algo;
          }
        }
      }
    }
  }
}

// Random geometries (even kernels, strides to 3, dilations to 3, widths
// of every parity): each variant matches and writes nothing past the output.
TEST(GroupConvDepthwise, RandomShapesStayInsideTheOutput) {
  std::mt19937 rng(7);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const cnn_conv_optimal variants[] = {{0, 0, 0, 0}, {0, 1, 2, 0}, {0, 1, 3, 0}};
  int ran = 0;
  while (ran < 150) {
    const int32_t k = pick(1, 7), s = pick(1, 3), d = pick(1, 3);
    const Geo g = dw(pick(1, 2), pick(1, 9), pick(1, 20), pick(1, 20), k, s, pick(0, k), d,
                     pick(0, 1), pick(0, 1), pick(0, 1) ? 0.1f : 0.0f);
    // A dilated kernel can exceed the padded input: kernel 7 with dilation 3 spans 19, so height 5
    // without pad at stride 1 gives 5 - 19 + 1 = -13. Such draws are dropped before the count, so
    // 150 layers do run.
    if (g.out_h() <= 0 || g.out_w() <= 0) continue;
    ++ran;
    ConvRun r(g);
    for (const cnn_conv_optimal& v : variants) {
      ASSERT_EQ(r.process(g, v), 1) << g.str();
      r.expect_matches(g, "algo " + std::to_string(v.algo));
    }
  }
}

// Depthwise kernels read one input and one filter plane per output channel:
// anything else is not served by them.
TEST(GroupConvDepthwise, RefusalsOfProcessAndPredict) {
  struct Case {
    const char* what;
    Geo g;
    int32_t type, format;
    int32_t process, predict;
  };
  const Geo base = dw(1, 4, 8, 8, 3, 1, 1, 1, 1, 0, 0.0f);
  Geo k35 = base;
  // Pad 2 goes with kernel width 5 to keep the output 8 wide: 8 + 4 - 5 + 1. The kernel's unequal
  // sides are then what sets this case apart from base.
  k35.kw = 5;
  k35.pw = 2;
  Geo dil = base;
  // Dilation 2 spans 5 rows, and pad 2 keeps the height at 8. Height alone is dilated; process
  // accepts it and predict does not.
  dil.dh = 2;
  dil.ph = 2;
  Geo wide = base;  // group equal to the input channels, twice the outputs
  // group still equals c but not out_c, so process takes the dnn road and succeeds.
  wide.out_c = 8;
  const Case cases[] = {
      {"padded format", base, CNN_DT_FLT32, 1, (int32_t)0x86004E21, (int32_t)0x86004E21},
      {"kernel 3x5", k35, CNN_DT_FLT32, 0, (int32_t)0x86004E21, (int32_t)0x86004E21},
      {"dilation 2", dil, CNN_DT_FLT32, 0, 1, (int32_t)0x86004E21},
      {"fp16 depthwise", base, CNN_DT_FLT16, 0, (int32_t)0x80000003, 1},
      {"int8 depthwise", base, CNN_DT_INT8, 0, (int32_t)0x80000003, 1},
      {"two outputs per group", wide, CNN_DT_FLT32, 0, 1, (int32_t)0x86004E21},
  };
  for (const Case& c : cases) {
    ConvRun r(c.g);
    EXPECT_EQ(r.process(c.g, {0, 0, 0, 0}, c.type, c.format), c.process) << c.what;
    // Starts from 5 so that a choice of 0 afterwards shows predict wrote it. The fp16 and int8
    // rows succeed here although process refuses them.
    cnn_conv_optimal opt{0, 5, 5, 0};
    EXPECT_EQ(r.predict(c.g, &opt, c.type, c.format), c.predict) << c.what;
    if (c.predict == 1) {
      EXPECT_EQ(opt.choice, 0) << c.what;
    }
  }
}

TEST(GroupConvDepthwise, PredictTimesOnlyBiasOnly3x3AndStoresTheWinner) {
  struct Case {
    Geo g;
    int32_t choice;
  };
  const Case cases[] = {
      {dw(1, 32, 28, 28, 3, 1, 1, 1, 1, 0, 0.0f), 1},
      {dw(2, 5, 16, 16, 3, 2, 1, 1, 1, 0, 0.0f), 1},
      {dw(1, 8, 16, 16, 3, 1, 1, 1, 1, 1, 0.0f), 0},  // ReLU
      {dw(1, 8, 16, 16, 3, 1, 1, 1, 0, 0, 0.0f), 0},  // no bias
      {dw(1, 8, 16, 16, 5, 1, 2, 1, 1, 0, 0.0f), 0},  // 5x5
  };
  for (const Case& c : cases) {
    ConvRun r(c.g);
    // The 9s match none of the expected results, so the checks show that predict stored its own
    // values.
    cnn_conv_optimal opt{0, 9, 9, 0};
    ASSERT_EQ(r.predict(c.g, &opt), 1) << c.g.str();
    EXPECT_EQ(opt.choice, c.choice) << c.g.str();
    if (c.choice == 0) continue;
    // Nothing is timed on the host back end: the tiled family stays.
    EXPECT_EQ(opt.algo, 1) << c.g.str();
    ASSERT_EQ(r.process(c.g, opt), 1);
    r.expect_matches(c.g, "stored choice");
  }
}

// Groups other than depthwise (and depthwise with unequal strides) run on
// the dnn library with its group count.
TEST(GroupConvDnn, GroupedConvolutionsMatchTheReference) {
  // Rows go by position as in Geo: the fifth has group, inputs and outputs all 4, and strides 2x1
  // alone keep it off the depthwise road.
  const Geo cases[] = {
      {1, 4, 6, 2, 9, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0.0f},
      {2, 6, 9, 3, 10, 11, 5, 5, 2, 2, 2, 2, 1, 1, 1, 1, 0.0f},  // fused bias + ReLU
      {1, 6, 4, 2, 9, 9, 3, 3, 1, 1, 2, 2, 2, 2, 0, 1, 0.1f},    // dilation, leaky
      {2, 2, 6, 2, 7, 7, 7, 7, 1, 1, 3, 3, 1, 1, 1, 1, 0.1f},
      {1, 4, 4, 4, 8, 9, 3, 3, 2, 1, 1, 1, 1, 1, 1, 0, 0.0f},    // depthwise, stride 2x1
      {1, 6, 2, 2, 5, 5, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0.0f},
  };
  for (const Geo& g : cases) {
    ConvRun r(g);
    qdev::cudnn_call_record_clear();
    ASSERT_EQ(r.process(g, {0, 0, 0, 0}), 1) << g.str();
    r.expect_matches(g, "dnn");
    const bool fused = g.bias && g.relu && g.slope == 0.0f;
    // Checked both ways: 1 for a fused layer, 0 for one that must not be fused, such as the leaky
    // rows.
    EXPECT_EQ(qdev::cudnn_call_record_count("cudnnConvolutionBiasActivationForward"),
              fused ? 1 : 0)
        << g.str();
  }
}

int group_count(cuda_handle* h) { return h->cudnn_handle.convDesc->groupCount; }

// The shared convolution descriptor is left with one group after every
// grouped call, also after a failure past the point that set the groups.
TEST(GroupConvDnn, RefusalsAndTheSharedDescriptorsGroupCount) {
  const Geo g{1, 32, 32, 2, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0.0f};
  ConvRun r(g);
  // Grouped layers other than depthwise refuse fp16 before any descriptor is touched.
  EXPECT_EQ(r.process(g, {0, 0, 0, 0}, CNN_DT_FLT16), (int32_t)0x86004E21);
  ASSERT_EQ(r.process(g, {0, 0, 0, 0}), 1);
  EXPECT_EQ(group_count(r.ctx.h), 1);
  ConvRun small(g, 4);  // a work space of 4 bytes
  testing::internal::CaptureStdout();
  // The work space check comes after the group count was set to 2, so this failure leaves through
  // the guard that resets it.
  EXPECT_EQ(small.process(g, {0, 0, 0, 0}), (int32_t)0x80000003);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("requires more workspace ("), std::string::npos) << log;
  EXPECT_NE(log.find("than pre-allocated (3.8147e-06 MB) memory"), std::string::npos) << log;
  EXPECT_EQ(group_count(small.ctx.h), 1);
}

// The double reference itself against PyTorch on grouped, dilated, leaky
// cases.
TEST(GroupConvReference, AgreesWithPyTorch) {
  // The second row's unequal strides, pads and dilations would reveal height and width swapped in
  // the reference.
  const Geo cases[] = {
      dw(2, 3, 9, 8, 3, 2, 1, 2, 1, 1, 0.1f),
      {1, 6, 4, 2, 7, 9, 3, 3, 1, 2, 1, 0, 1, 2, 1, 1, 0.0f},
  };
  for (const Geo& g : cases) {
    ConvRun r(g);
    auto list = [](const std::vector<float>& v) {
      std::ostringstream s;
      // Nine significant digits are enough to carry a float through text exactly, so both sides
      // start from the same inputs.
      s.precision(9);
      for (float x : v) s << x << ",";
      return s.str();
    };
    std::ostringstream py;
    // The flags print as 0 or 1, which Python takes as conditions; leaky_relu with slope 0 is the
    // plain rectifier. float64 matches the reference's double.
    py << "import torch\nimport torch.nn.functional as F\n"
       << "x=torch.tensor([" << list(r.in) << "],dtype=torch.float64).reshape(" << g.n << ","
       << g.c << "," << g.h << "," << g.w << ")\n"
       << "w=torch.tensor([" << list(r.filter) << "],dtype=torch.float64).reshape(" << g.out_c
       << "," << g.c / g.group << "," << g.kh << "," << g.kw << ")\n"
       << "b=torch.tensor([" << list(r.bias) << "],dtype=torch.float64)\n"
       << "y=F.conv2d(x,w,b if " << g.bias << " else None,stride=(" << g.sh << "," << g.sw
       << "),padding=(" << g.ph << "," << g.pw << "),dilation=(" << g.dh << "," << g.dw
       << "),groups=" << g.group << ")\n"
       << "if " << g.relu << ": y=F.leaky_relu(y," << g.slope << ")\n"
       << "print(' '.join(repr(float(v)) for v in y.flatten()))\n";
    const std::vector<float> torch_ref = direct_rig::python_floats(py.str());
    const std::vector<double> ref = reference(g, r.in, r.filter, r.bias);
    ASSERT_EQ(torch_ref.size(), ref.size()) << g.str();
    // Torch's values come back as floats, so agreement is to 1e-5 instead of exact.
    for (size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(torch_ref[i], ref[i], 1e-5) << i;
  }
}

}  // namespace
