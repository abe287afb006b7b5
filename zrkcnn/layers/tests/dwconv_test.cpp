// ConvolutionDepthwise (CPU build): the slots against cv::dnn's Convolution
// with group = channels on the same weights under every kernel set, the
// memory the layer lays, worker-count independence and refused parameters.
//
// Conventions shared with cv::dnn: weights C x 1 x kh x kw, bias of C values,
// output size (in + 2·pad − dilation·(k − 1) − 1) / stride + 1 with
// truncating division. The fused rectifier is a separate ReLU layer with
// "negative_slope" there. Both sum products of floats in their own order
// (cv::dnn vectorises with fused multiply-adds), so the comparison allows
// float rounding of a ≤ 49-tap sum of terms below 1 in magnitude.
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cpukernels/depthwise/zrk_depthwise.h"
#include "testkit/cpu_override.h"
#include "testkit/guard_buffer.h"
#include "testkit/zrkcnn_test_util.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/dwconv_layer.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

namespace {

using zrk_test::CpuLevel;
using zrk_test::GuardBuffer;
using zrk_test::ParamBlob;
using zrk_test::ScopedCpuLevel;

// An absolute bound per element: sums that cancel to nearly zero would fail a relative one. It
// serves only the comparisons with cv::dnn; runs of the layer against each other use same_values
// or memcmp, which allow no such slack.
constexpr float kTolerance = 2e-5f;

// The case tables fill this aggregate by position, and nearly all its fields are int, so a field
// moved or inserted here would shift the meaning of each table row without a compile error.
struct DwCase {
  const char* what;
  int N, C, H, W;
  int kh, kw, sh, sw, ph, pw, dh, dw;
  // Both are ints because hyper_of prints them as the 0 or 1 of the hyper text. The slope goes
  // into that text even when relu is 0, which the test of the switched-off rectifier depends on.
  int bias, relu;
  float slope;
};

// For in 12, k 3, s 2, p 1, d 1 this is (12 + 2 - 2 - 1) / 2 + 1 = 11 / 2 + 1 = 6. With in 14 and
// d 2 the window spans 5 inputs: (14 + 2 - 4 - 1) / 2 + 1 = 6. The window has to fit the padded
// input for the result to mean anything.
int out_extent(int in, int k, int s, int p, int d) { return (in + 2 * p - d * (k - 1) - 1) / s + 1; }
int out_h(const DwCase& c) { return out_extent(c.H, c.kh, c.sh, c.ph, c.dh); }
int out_w(const DwCase& c) { return out_extent(c.W, c.kw, c.sw, c.pw, c.dw); }
// The cast on the first factor makes the whole product size_t arithmetic.
size_t in_count(const DwCase& c) { return (size_t)c.N * c.C * c.H * c.W; }
size_t out_count(const DwCase& c) { return (size_t)c.N * c.C * out_h(c) * out_w(c); }

// A num_output of 0 stands for the case's own channel count; another value lets a test write a
// number that differs from the channels of the weights.
std::string hyper_of(const DwCase& c, int num_output = 0) {
  char text[512];
  // snprintf cuts text that does not fit without an error here, so added keys must stay within the
  // 512 bytes. Nine significant digits identify a float uniquely, which lets run_slots compare the
  // parsed slope for equality.
  std::snprintf(text, sizeof text,
                "num_output: %d kernel_h: %d kernel_w: %d stride_h: %d stride_w: %d pad_h: %d "
                "pad_w: %d dilation_h: %d dilation_w: %d bias_term: %d relu_term: %d "
                "relu_term_negative_slope: %.9g",
                num_output ? num_output : c.C, c.kh, c.kw, c.sh, c.sw, c.ph, c.pw, c.dh, c.dw,
                c.bias, c.relu, (double)c.slope);
  return text;
}

// The seed alone decides the values, so a reference and the run under test can be fed alike. The
// standard leaves the distribution's algorithm to the library, so expected numbers are computed
// from these values and not stored. The default range keeps each product of weight and input
// within 1 in magnitude, as the tolerance assumes.
std::vector<float> random_values(size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// Weights and bias of a case, and their parameter-blob section.
struct Weights {
  // The bias draws from seed + 1, since the same seed would make it repeat the first C weights and
  // could hide a mix-up of the two.
  explicit Weights(const DwCase& c, uint32_t seed = 7)
      : w(random_values((size_t)c.C * c.kh * c.kw, seed)),
        b(c.bias ? random_values((size_t)c.C, seed + 1) : std::vector<float>()) {
    blobs.push_back(ParamBlob{c.C, 1, c.kh, c.kw, w});
    // The bias blob exists only when bias_term is 1: the layer refuses a blob count that disagrees
    // with that switch, in either direction.
    if (c.bias) blobs.push_back(ParamBlob{1, 1, 1, c.C, b});
  }
  std::vector<uint8_t> section() const { return zrk_test::param_blob_bytes(blobs); }
  // Kept as plain vectors beside the blobs because dnn_reference builds its matrices straight from
  // them.
  std::vector<float> w, b;
  std::vector<ParamBlob> blobs;
};

// cv::dnn's grouped Convolution (+ ReLU) on the same weights.
std::vector<float> dnn_reference(const DwCase& c, const std::vector<float>& input,
                                 const Weights& wt) {
  cv::dnn::LayerParams lp;
  lp.name = "dw";
  lp.type = "Convolution";
  lp.set("kernel_h", c.kh);
  lp.set("kernel_w", c.kw);
  lp.set("stride_h", c.sh);
  lp.set("stride_w", c.sw);
  lp.set("pad_h", c.ph);
  lp.set("pad_w", c.pw);
  lp.set("dilation_h", c.dh);
  lp.set("dilation_w", c.dw);
  lp.set("num_output", c.C);
  // As many groups as channels means that each filter sees a single input channel, which is the
  // depthwise case; the weight shape C x 1 x kh x kw follows from it.
  lp.set("group", c.C);
  lp.set("bias_term", c.bias == 1);
  const int wshape[4] = {c.C, 1, c.kh, c.kw};
  // A Mat built on a foreign pointer neither owns nor copies the data. The clone gives cv::dnn its
  // own storage, so the const_cast never leads to a write into the test's weights.
  lp.blobs.push_back(cv::Mat(4, wshape, CV_32F, const_cast<float*>(wt.w.data())).clone());
  if (c.bias) lp.blobs.push_back(cv::Mat(1, c.C, CV_32F, const_cast<float*>(wt.b.data())).clone());
  cv::dnn::Net net;
  net.addLayerToPrev(lp.name, lp.type, lp);
  // The slope is used only when the rectifier is on, so a case with relu 0 and a nonzero slope
  // yields the plain convolution sums.
  if (c.relu) {
    cv::dnn::LayerParams rp;
    rp.name = "relu";
    rp.type = "ReLU";
    rp.set("negative_slope", c.slope);
    net.addLayerToPrev(rp.name, rp.type, rp);
  }
  // Backend and target are pinned so that the reference does not depend on the defaults of the
  // OpenCV build.
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  const int ishape[4] = {c.N, c.C, c.H, c.W};
  net.setInput(cv::Mat(4, ishape, CV_32F, const_cast<float*>(input.data())).clone());
  cv::Mat out = net.forward();
  // Checks out_h and out_w against cv::dnn's own output size as well. It is an EXPECT because the
  // fatal ASSERT macros need a function that returns void.
  EXPECT_EQ(out.total(), out_count(c));
  const float* p = out.ptr<float>();
  // Copied out, since the net and its output matrix end with this function.
  return std::vector<float>(p, p + out.total());
}

::testing::AssertionResult near_all(const std::vector<float>& got, const std::vector<float>& want) {
  // Sizes are compared first because the loop indexes both vectors by the length of got; an empty
  // result from a run that stopped early is reported here too.
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
  }
  for (size_t i = 0; i < got.size(); ++i) {
    // Written as a negated <= so that NaN fails: a comparison with NaN is false, while a plain >
    // test would let it pass.
    if (!(std::fabs(got[i] - want[i]) <= kTolerance)) {
      return ::testing::AssertionFailure()
             << "element " << i << ": " << got[i] << " against " << want[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// Equal values, +0 and −0 counted equal (the only difference the SSE set and
// the generic kernel may show).
::testing::AssertionResult same_values(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t i = 0; i < a.size(); ++i) {
    // Float == treats +0 and -0 as equal, which a memcmp would not, and the negation again makes
    // NaN a failure, even NaN against NaN.
    if (!(a[i] == b[i])) {
      return ::testing::AssertionFailure() << "element " << i << ": " << a[i] << " and " << b[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// Three pools over guarded blocks of exactly the given sizes.
struct Pools {
  // Sizes are in bytes, one per memory entry, and the pool's limit is the exact size, with no
  // slack that could hide a create taking more than it asked for.
  explicit Pools(const uint64_t sizes[3]) {
    for (int i = 0; i < 3; ++i) {
      // An entry of size 0 still gets a 128-byte block, so there is an address to hand over, but
      // its pool is given the range from base to base and has no room.
      blocks[i] = std::make_unique<GuardBuffer>(sizes[i] ? (size_t)sizes[i] : 128, 128);
      uint8_t* base = blocks[i]->data();
      zrkcnn_pool_init(&p[i], base, base + sizes[i], base);
    }
  }
  // Bytes taken so far, including whatever rounding the create applied. Comparing this with the
  // reported need catches sizing that asks for too much as well as too little.
  uint64_t used(int i) const { return (uint64_t)(p[i].cursor - p[i].base); }
  // The pools hold raw pointers into these blocks, so a model record or layer instance placed in
  // them is valid only as long as this object lives.
  std::unique_ptr<GuardBuffer> blocks[3];
  ZRKCNN_POOL p[3];
};

// The model record of one layer in blocks of exactly its needs.
struct ModelRig {
  // A LayerRig keeps a pointer to desc, and the model record lies in this object's pools, so a
  // ModelRig has to outlive the LayerRigs built on it and stay where it is.
  ModelRig(const std::string& hyper_text, std::vector<uint8_t> section)
      : hyper(hyper_text), blobs(std::move(section)) {
    desc.id = 2;
    desc.bottom_count = desc.top_count = 1;
    desc.blobs_size = (uint32_t)blobs.size();
    // The count includes the terminating zero of the text.
    desc.hyper_size = (uint32_t)hyper.size() + 1;
  }
  int32_t size(ZRK_MEM_TAB needs[3]) {
    // Cleared first, so an entry that the sizing call leaves alone reads as size 0 and not as
    // stack garbage.
    std::memset(needs, 0, 3 * sizeof(ZRK_MEM_TAB));
    return zrkcnn_dwconv_model_mem_size(hyper.c_str(), blobs.data(), &desc, needs);
  }
  // shrink_block: that block is granted 128 bytes less than its need.
  int32_t create(int shrink_block = -1) {
    // Sizing comes first and its error is returned before any pool exists; model_data then keeps
    // its initial null, which run_slots tests for.
    ZRK_MEM_TAB needs[3];
    int32_t s = size(needs);
    if (s != 0) return s;
    uint64_t sizes[3] = {needs[0].size, needs[1].size, needs[2].size};
    // The subtraction is unsigned: an entry of size 0 would wrap to a huge number, so callers skip
    // empty entries before asking for a smaller block.
    if (shrink_block >= 0) sizes[shrink_block] -= 128;
    pools = std::make_unique<Pools>(sizes);
    return zrkcnn_dwconv_model_create(hyper.c_str(), blobs.data(), &desc, pools->p,
                                      &desc.model_data);
  }
  const ZRKCNN_DWCONV_PARAM* param() const {
    return static_cast<const ZRKCNN_DWCONV_PARAM*>(desc.model_data);
  }
  std::string hyper;
  std::vector<uint8_t> blobs;
  ZRKCNN_LAYER_DESC desc = {};
  std::unique_ptr<Pools> pools;
};

// One net instance of the layer on a guarded input.
struct LayerRig {
  // The input buffer is sized once, for the shape given here. A later set_bottom changes only the
  // described shape, so a larger one may be used only where the call returns before reading input.
  LayerRig(ZRKCNN_LAYER_DESC* desc, int n, int c, int h, int w, int32_t threads = 1)
      : input((size_t)n * c * h * w * sizeof(float), sizeof(float)) {
    layer.id = 2;
    layer.desc = desc;
    layer.bottom_count = layer.top_count = 1;
    // The layer points at the rig's own bottom, so a test can edit bottom in place and the next
    // slot call sees the change. The pointer also means that a rig must not be copied or moved.
    layer.bottoms[0] = &bottom;
    layer.threads = threads;
    layer.cpu = &cpu;
    set_bottom(n, c, h, w);
  }
  void set_bottom(int n, int c, int h, int w) {
    bottom.ndim = 4;
    bottom.n = n;
    bottom.c = c;
    bottom.h = h;
    bottom.w = w;
    bottom.data_type = ZRKCNN_DT_F32;
    // The same buffer whatever the shape; values are packed from its start, so a smaller shape
    // simply uses a shorter prefix.
    bottom.host = input.data();
  }
  // Returns void because ASSERT_LE needs it. A failed assertion leaves this function only, not the
  // calling test.
  void fill(const std::vector<float>& v) {
    ASSERT_LE(v.size() * sizeof(float), input.size());
    std::memcpy(input.data(), v.data(), v.size() * sizeof(float));
  }
  int32_t size(ZRK_MEM_TAB needs[3]) {
    std::memset(needs, 0, 3 * sizeof(ZRK_MEM_TAB));
    return zrkcnn_dwconv_layer_mem_size(&layer, needs);
  }
  // The needs depend on the kernel set, so sizing, create and forward belong under one CPU level;
  // callers hold a ScopedCpuLevel over all of them.
  int32_t create(int shrink_block = -1) {
    ZRK_MEM_TAB needs[3];
    int32_t s = size(needs);
    if (s != 0) return s;
    uint64_t sizes[3] = {needs[0].size, needs[1].size, needs[2].size};
    if (shrink_block >= 0) sizes[shrink_block] -= 128;
    pools = std::make_unique<Pools>(sizes);
    return zrkcnn_dwconv_layer_create(&layer, pools->p, &layer.instance_data);
  }
  int32_t run() {
    // Reshape must precede each forward on a new shape: it settles the output shape, and forward
    // refuses a bottom that no longer matches it.
    int32_t s = zrkcnn_dwconv_reshape(layer.instance_data, &layer);
    if (s != 0) return s;
    return zrkcnn_dwconv_forward(layer.instance_data, &layer);
  }
  // Valid only after a successful run, since shape and address both come from the top that the
  // layer filled. The copy survives the rig.
  std::vector<float> result() const {
    const ZRKCNN_BLOB& t = layer.tops[0];
    const float* p = static_cast<const float*>(t.host);
    return std::vector<float>(p, p + (size_t)t.n * t.c * t.h * t.w);
  }
  const ZRKCNN_DWCONV_STATE* state() const {
    return static_cast<const ZRKCNN_DWCONV_STATE*>(layer.instance_data);
  }
  GuardBuffer input;
  ZRKCNN_BLOB bottom = {};
  ZRKCNN_LAYER layer = {};
  ZRKCNN_CPU_INFO cpu = {};
  std::unique_ptr<Pools> pools;
};

// The weight copy the create laid: the kernel set the forward will find.
int32_t laid_set(const ZRKCNN_DWCONV_STATE* st) {
  // Two copies at once would be a layout that no set uses; -1 equals none of the sets, so the
  // caller's comparison fails. Neither copy means the generic kernel, which reads the model's
  // weights directly.
  if (st->fma_weights) return st->sse_weights ? -1 : ZRKCNN_DW_SET_FMA;
  return st->sse_weights ? ZRKCNN_DW_SET_SSE : ZRKCNN_DW_SET_GENERIC;
}

// Runs a case through the slots under the current CPU level.
struct SlotRun {
  std::vector<float> out;
  // The value left when run_slots gives up early; together with the empty out it makes the
  // caller's checks fail without a crash.
  int32_t set = -1;
  int32_t tap_row1 = -1;  // tap-table entry kw after the forward
};
SlotRun run_slots(const DwCase& c, const Weights& wt, const std::vector<float>& input) {
  SlotRun r;
  ModelRig m(hyper_of(c), wt.section());
  EXPECT_EQ(m.create(), 0);
  // The EXPECT above does not stop the function, so the null test keeps a failed create from being
  // followed by a dereference.
  if (!m.param()) return r;
  LayerRig l(&m.desc, c.N, c.C, c.H, c.W);
  l.fill(input);
  EXPECT_EQ(l.create(), 0);
  if (!l.layer.instance_data) return r;
  EXPECT_EQ(l.run(), 0);
  r.set = laid_set(l.state());
  r.out = l.result();
  // Entry kw is the first tap of the second kernel row, so its offset equals the distance between
  // two rows in the memory that the kernel reads. The caller uses that to tell which kernel family
  // ran.
  r.tap_row1 = l.state()->taps[c.kw];
  // The shared record is read-only for the forward: no slope or shape is
  // written into it.
  EXPECT_EQ(m.param()->relu_term_negative_slope, c.slope);
  EXPECT_EQ(m.param()->in_h, 0);
  EXPECT_EQ(m.param()->out_w, 0);
  return r;
}

// Rows are positional, in the order of the heading below. The text in front only labels failures;
// whether a case counts as generic is asked of zrkcnn_dw_select. In the last case a 1 x 1 input
// with padding 1 gives one output pixel, where eight of the nine taps fall on padding.
const DwCase kCases[] = {
    // what                     N  C   H   W  kh kw sh sw ph pw dh dw bias relu slope
    {"3x3 s1 p1 bias",          2, 5, 11, 13, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0.0f},
    {"3x3 s1 p0 leaky",         1, 4, 9, 21, 3, 3, 1, 1, 0, 0, 1, 1, 0, 1, 0.1f},
    {"3x3 s1 p2 relu wide",     1, 3, 23, 37, 3, 3, 1, 1, 2, 2, 1, 1, 1, 1, 0.0f},
    {"3x3 s2 p1 relu",          2, 6, 12, 17, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0.0f},
    {"3x3 s2 p0",               1, 3, 15, 15, 3, 3, 2, 2, 0, 0, 1, 1, 0, 0, 0.0f},
    {"5x5 s1 p2 leaky",         1, 7, 14, 19, 5, 5, 1, 1, 2, 2, 1, 1, 1, 1, 0.2f},
    {"5x5 s1 p0",               2, 3, 10, 27, 5, 5, 1, 1, 0, 0, 1, 1, 0, 0, 0.0f},
    {"5x5 s1 p1",               1, 2, 7, 7, 5, 5, 1, 1, 1, 1, 1, 1, 1, 0, 0.0f},
    {"5x5 s2 p2",               1, 5, 16, 21, 5, 5, 2, 2, 2, 2, 1, 1, 1, 0, 0.0f},
    {"5x5 s2 p1 leaky",         2, 4, 13, 11, 5, 5, 2, 2, 1, 1, 1, 1, 0, 1, 0.05f},
    {"3x3 s1 d2 p2 (generic)",  1, 4, 12, 12, 3, 3, 1, 1, 2, 2, 2, 2, 1, 1, 0.1f},
    {"5x5 s1 d2 p2 (generic)",  1, 3, 15, 13, 5, 5, 1, 1, 2, 2, 2, 2, 0, 0, 0.0f},
    {"3x3 s2 d2 p1 (generic)",  1, 3, 14, 14, 3, 3, 2, 2, 1, 1, 2, 2, 1, 0, 0.0f},
    {"3x3 s1,2 p1 (generic)",   1, 3, 10, 11, 3, 3, 1, 2, 1, 1, 1, 1, 1, 1, 0.3f},
    {"3x5 s1 p1 (other)",       1, 4, 9, 18, 3, 5, 1, 1, 1, 2, 1, 1, 1, 0, 0.0f},
    {"7x7 s1 p3 (other)",       1, 2, 11, 10, 7, 7, 1, 1, 3, 3, 1, 1, 1, 1, 0.1f},
    {"1x1 s2 p0 (other)",       1, 3, 9, 10, 1, 1, 2, 2, 0, 0, 1, 1, 1, 0, 0.0f},
    {"3x3 s1 single pixel",     1, 2, 1, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0.5f},
};

// ---- Results ------------------------------------------------------------------

TEST(DwConvLayer, MatchesDnnDepthwiseUnderEveryKernelSet) {
  int levels = 0;
  const CpuLevel* all = zrk_test::all_cpu_levels(&levels);
  // Indexed by kernel set and filled over all cases and levels, so the checks after the loops can
  // prove that no set was silently left out.
  bool seen[3] = {false, false, false};
  for (const DwCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const Weights wt(c);
    const std::vector<float> input = random_values(in_count(c), 11);
    // Computed once per case, outside the level override, so that each level is held against the
    // same numbers.
    const std::vector<float> want = dnn_reference(c, input, wt);
    std::vector<float> generic, sse;
    for (int i = 0; i < levels; ++i) {
      SCOPED_TRACE(zrk_test::cpu_level_name(all[i]));
      // Must stay in scope across run_slots: the create lays weights for the set it finds and the
      // forward has to find the same one.
      ScopedCpuLevel level(all[i]);
      const SlotRun r = run_slots(c, wt, input);
      EXPECT_EQ(r.set, zrkcnn_dw_probe_set());
      // The range check covers the -1 of a failed or contradictory run, which would index outside
      // the array.
      if (r.set >= 0 && r.set < 3) seen[r.set] = true;
      // The kernel family shows in the tap table it wrote: offsets into the
      // padded plane (row pitch W + 2·pw) or into the input (dh·W per row).
      const ZRKCNN_DW_KERNEL id = zrkcnn_dw_select(r.set, c.kh, c.kw, c.sh, c.sw, c.dh, c.dw);
      if (id != ZRKCNN_DW_GENERIC) {
        // With W 13 and pw 1 a padded-plane kernel shows 13 + 2 = 15. The generic kernel at
        // dilation 2 and W 12 shows 2 · 12 = 24, where a padded plane with pw 2 would give 16.
        // With pw 0 and dh 1 both formulas give W, so such a case cannot tell them apart.
        EXPECT_EQ(r.tap_row1, c.W + 2 * c.pw) << zrkcnn_dw_kernel_name(id);
      } else if (c.kh > 1) {
        // Skipped for one-row kernels, which have no second row whose offset could be checked.
        EXPECT_EQ(r.tap_row1, c.dh * c.W) << "generic";
      }
      EXPECT_TRUE(near_all(r.out, want));
      // If several levels select the same set, the last result is the one compared. The FMA result
      // is left out of the exact comparison because a fused multiply-add rounds once where a
      // separate product and sum round twice.
      if (r.set == ZRKCNN_DW_SET_GENERIC) generic = r.out;
      if (r.set == ZRKCNN_DW_SET_SSE) sse = r.out;
    }
    // Same products added in the same order: the SSE set and the generic
    // kernel agree exactly.
    ASSERT_FALSE(generic.empty());
    // An empty vector would compare equal to another empty one, so both must exist before
    // same_values means anything.
    ASSERT_FALSE(sse.empty());
    EXPECT_TRUE(same_values(sse, generic));
  }
  EXPECT_TRUE(seen[ZRKCNN_DW_SET_GENERIC]);
  EXPECT_TRUE(seen[ZRKCNN_DW_SET_SSE]);
  // Only the FMA set is conditional on the machine; the generic and SSE sets are required wherever
  // the test runs.
  if (zrk_test::cpu_level_available(CpuLevel::Avx2Fma)) {
    EXPECT_TRUE(seen[ZRKCNN_DW_SET_FMA]);
  }
}

TEST(DwConvLayer, ReluTermOffKeepsNegativeSumsWhateverTheSlope) {
  // Relu is 0 but the slope is 0.5, so a layer that looked at the slope alone would halve the
  // negative sums and miss the reference.
  DwCase c = {"no relu, slope given", 1, 3, 8, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0.5f};
  const Weights wt(c);
  const std::vector<float> input = random_values(in_count(c), 3);
  const std::vector<float> want = dnn_reference(c, input, wt);  // no ReLU layer
  int levels = 0;
  const CpuLevel* all = zrk_test::all_cpu_levels(&levels);
  for (int i = 0; i < levels; ++i) {
    ScopedCpuLevel level(all[i]);
    const SlotRun r = run_slots(c, wt, input);
    EXPECT_TRUE(near_all(r.out, want)) << zrk_test::cpu_level_name(all[i]);
    size_t negative = 0;
    for (float v : r.out) negative += v < 0.0f;
    // Guards against an empty proof: without plenty of negative sums the rectifier would change
    // nothing. The output has 3 · 8 · 9 = 216 values, so more than 54 must be below zero.
    EXPECT_GT(negative, r.out.size() / 4);
  }
}

TEST(DwConvLayer, NumOutputIsCheckedButTheChannelsComeFromTheInput) {
  const DwCase c = {"32 channels", 1, 32, 6, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0.0f};
  const Weights wt(c);
  // The text says 16 while weights and input have 32 channels. The create must still succeed, and
  // the top must come out with 32.
  ModelRig m(hyper_of(c, 16), wt.section());
  ASSERT_EQ(m.create(), 0);
  LayerRig l(&m.desc, 1, 32, 6, 6);
  const std::vector<float> input = random_values(in_count(c), 5);
  l.fill(input);
  ASSERT_EQ(l.create(), 0);
  ASSERT_EQ(l.run(), 0);
  EXPECT_EQ(l.layer.tops[0].c, 32);
  EXPECT_TRUE(near_all(l.result(), dnn_reference(c, input, wt)));
}

TEST(DwConvLayer, SmallerInputAfterCreateRunsAndLargerIsRefused) {
  const DwCase built = {"built", 1, 3, 16, 16, 5, 5, 1, 1, 2, 2, 1, 1, 1, 1, 0.1f};
  const Weights wt(built);
  ModelRig m(hyper_of(built), wt.section());
  ASSERT_EQ(m.create(), 0);
  LayerRig l(&m.desc, 1, 3, 16, 16);
  ASSERT_EQ(l.create(), 0);
  // With a 5 x 5 window, stride 1 and padding 2 the output is as large as the input, so 9 x 12
  // needs 108 floats per channel of the 256 laid for 16 x 16.
  DwCase small = built;
  small.H = 9;
  small.W = 12;
  const std::vector<float> input = random_values(in_count(small), 9);
  l.set_bottom(1, 3, 9, 12);
  l.fill(input);
  ASSERT_EQ(l.run(), 0);
  EXPECT_TRUE(near_all(l.result(), dnn_reference(small, input, wt)));
  // More output than the top was laid for.
  l.set_bottom(1, 3, 16, 17);
  EXPECT_EQ(zrkcnn_dwconv_reshape(l.layer.instance_data, &l.layer), ZRKCNN_ERR_VALUE);
  // A forward whose bottom changed after the reshape.
  l.set_bottom(1, 3, 9, 12);
  ASSERT_EQ(zrkcnn_dwconv_reshape(l.layer.instance_data, &l.layer), 0);
  // Height 8 would fit the memory laid, so the refusal has to come from comparing the bottom with
  // the reshaped size and not from a capacity check.
  l.bottom.h = 8;
  EXPECT_EQ(zrkcnn_dwconv_forward(l.layer.instance_data, &l.layer), ZRKCNN_ERR_VALUE);
}

// ---- Memory -------------------------------------------------------------------

TEST(DwConvLayer, NeedsFollowTheKernelSetBiasAndThreads) {
  // The expected sizes are sums of parts, each rounded up to a multiple of 128 on its own: 652
  // bytes become 768, and the 9780 bytes of 15 threads become 77 · 128 = 9856. Rounding only the
  // total would give other numbers.
  struct Case {
    CpuLevel level;
    int bias;
    int32_t threads;
    uint64_t need0, need1;
  };
  // C 8, 10 x 10, 3 x 3, pad 1: taps 6·3·4 → 128, plane (12·12 + 19)·4 = 652,
  // top 8·100·4 = 3200; ones 100·4 → 512, zero bias 32 → 128; weights 72
  // taps · 32 (FMA) = 2304 or · 16 (SSE) = 1152; the instance record 256.
  const Case cases[] = {
      {CpuLevel::Avx2Fma, 1, 1, 256 + 512 + 2304, 128 + 768 + 3200},
      {CpuLevel::Avx2Fma, 0, 1, 256 + 128 + 2304, 128 + 768 + 3200},
      {CpuLevel::Sse42, 1, 1, 256 + 512 + 1152, 128 + 768 + 3200},
      {CpuLevel::Scalar, 0, 1, 256 + 128, 128 + 768 + 3200},
      {CpuLevel::Avx2Fma, 1, 15, 256 + 512 + 2304, 128 + 9856 + 3200},  // 652 · 15 = 9780
  };
  for (const Case& k : cases) {
    if (!zrk_test::cpu_level_available(k.level)) continue;
    SCOPED_TRACE(std::string(zrk_test::cpu_level_name(k.level)) + " bias " +
                 std::to_string(k.bias) + " threads " + std::to_string(k.threads));
    // Held for the rest of the pass, because both the sizing and the create choose the weight copy
    // by the current level.
    ScopedCpuLevel level(k.level);
    const DwCase c = {"", 1, 8, 10, 10, 3, 3, 1, 1, 1, 1, 1, 1, k.bias, 0, 0.0f};
    const Weights wt(c);
    ModelRig m(hyper_of(c), wt.section());
    ZRK_MEM_TAB mneeds[3];
    ASSERT_EQ(m.size(mneeds), 0);
    EXPECT_EQ(mneeds[0].size, 256u);
    // 288 bytes of weights (72 floats) round up to 384, and the 32 bytes of bias take another 128
    // only when there is a bias.
    EXPECT_EQ(mneeds[1].size, 384u + (k.bias ? 128u : 0u));  // 288 bytes of weights, 32 of bias
    EXPECT_EQ(mneeds[1].lifetime, 1u);
    ASSERT_EQ(m.create(), 0);
    LayerRig l(&m.desc, 1, 8, 10, 10, k.threads);
    ZRK_MEM_TAB needs[3];
    ASSERT_EQ(l.size(needs), 0);
    EXPECT_EQ(needs[0].size, k.need0);
    EXPECT_EQ(needs[0].lifetime, 1u);
    EXPECT_EQ(needs[1].size, k.need1);
    EXPECT_EQ(needs[1].lifetime, 0u);
    EXPECT_EQ(needs[2].size, 0u);
    // Entry 2 is empty, so only the first two have an alignment and space to check.
    for (int e = 0; e < 2; ++e) {
      EXPECT_EQ(needs[e].alignment, 128u);
      EXPECT_EQ(needs[e].space, (uint32_t)ZRK_MEM_HOST);
    }
    ASSERT_EQ(l.create(), 0);
    // Sizing and create work out the layout separately; equality here shows that they agree to the
    // byte, before a pool overrun could reveal a difference.
    EXPECT_EQ(l.pools->used(0), k.need0);
    EXPECT_EQ(l.pools->used(1), k.need1);
    // 163 is the 12 · 12 padded plane plus 19 floats, one such area per thread. At 15 threads that
    // makes 2445 floats, the 9780 bytes in the table.
    EXPECT_EQ(l.state()->work_floats, 163u * (uint64_t)k.threads);
  }
}

TEST(DwConvLayer, ExactBlocksWorkAndOneStepLessFails) {
  int levels = 0;
  const CpuLevel* all = zrk_test::all_cpu_levels(&levels);
  const DwCase cases[] = {
      {"3x3 bias", 1, 6, 13, 11, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0.1f},
      {"5x5 s2 no bias", 2, 3, 9, 14, 5, 5, 2, 2, 2, 2, 1, 1, 0, 0, 0.0f},
  };
  for (const DwCase& c : cases) {
    for (int i = 0; i < levels; ++i) {
      SCOPED_TRACE(std::string(c.what) + " " + zrk_test::cpu_level_name(all[i]));
      ScopedCpuLevel level(all[i]);
      const Weights wt(c);
      // Shrinks one entry at a time and leaves the others exact, so a pool error can be pinned to
      // that entry. A new rig for each keeps a failed create from affecting the next.
      for (int b = 0; b < 3; ++b) {
        ModelRig small(hyper_of(c), wt.section());
        ZRK_MEM_TAB needs[3];
        ASSERT_EQ(small.size(needs), 0);
        if (needs[b].size == 0) continue;
        EXPECT_EQ(small.create(b), ZRKCNN_ERR_POOL) << "model block " << b;
      }
      ModelRig m(hyper_of(c), wt.section());
      ASSERT_EQ(m.create(), 0);
      for (int b = 0; b < 3; ++b) {
        // Four threads, so that the work area counted per thread is part of the exact fit.
        LayerRig small(&m.desc, c.N, c.C, c.H, c.W, 4);
        ZRK_MEM_TAB needs[3];
        ASSERT_EQ(small.size(needs), 0);
        if (needs[b].size == 0) continue;
        EXPECT_EQ(small.create(b), ZRKCNN_ERR_POOL) << "layer block " << b;
      }
      LayerRig l(&m.desc, c.N, c.C, c.H, c.W, 4);
      const std::vector<float> input = random_values(in_count(c), 2);
      l.fill(input);
      ASSERT_EQ(l.create(), 0);
      // Nothing may be left over either: the cursor has to end at the last byte of the block.
      EXPECT_EQ(l.pools->used(0), l.pools->blocks[0]->size());
      EXPECT_EQ(l.pools->used(1), l.pools->blocks[1]->size());
      ASSERT_EQ(l.run(), 0);
      EXPECT_TRUE(near_all(l.result(), dnn_reference(c, input, wt)));
    }
  }
}

// ---- Through the entry points -----------------------------------------------------

using core_test::Inputs;
using core_test::LayerSpec;
using core_test::Model;
using core_test::Net;

// The rectifier is a layer of its own here, so the cases passed in keep relu at 0; otherwise it
// would be applied twice.
zrk_test::Bytes dw_relu_model(const DwCase& c, const Weights& wt, float relu_slope) {
  zrk_test::ModelWriter w;
  w.input_width(c.W).input_height(c.H).blob_num(1).blob_shape({{c.N, c.C, c.H, c.W}});
  w.layer(core_test::layer("in", "Input", {}, {"data"}));
  LayerSpec dw = core_test::layer("dw", "ConvolutionDepthwise", {"data"}, {"conv"},
                                  hyper_of(c).c_str());
  dw.blobs = wt.blobs;
  w.layer(dw);
  char text[64];
  std::snprintf(text, sizeof text, "negative_slope: %.9g", (double)relu_slope);
  // Bottom and top share the name, so ReLU works in place on the convolution's output.
  w.layer(core_test::layer("relu", "ReLU", {"conv"}, {"conv"}, text));
  return w.build();
}

TEST(DwConvLayer, NetInputDepthwiseReluSameForOneAndFifteenThreads) {
  // The planes per case, N · C, run from 6 to 18, so 15 threads are sometimes more and sometimes
  // fewer than the planes to compute.
  const DwCase cases[] = {
      {"3x3 s1", 2, 9, 20, 23, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0.0f},
      {"5x5 s1", 1, 17, 18, 15, 5, 5, 1, 1, 2, 2, 1, 1, 0, 0, 0.0f},
      {"3x3 s2", 1, 16, 21, 20, 3, 3, 2, 2, 1, 1, 1, 1, 1, 0, 0.0f},
      {"5x5 s2", 2, 5, 17, 22, 5, 5, 2, 2, 2, 2, 1, 1, 1, 0, 0.0f},
      {"3x5 s1", 1, 6, 10, 12, 3, 5, 1, 1, 1, 2, 1, 1, 1, 0, 0.0f},
  };
  // A power of two, exact in binary and in the decimal text, so the net and the reference use the
  // identical slope.
  const float kSlope = 0.125f;
  int levels = 0;
  const CpuLevel* all = zrk_test::all_cpu_levels(&levels);
  for (const DwCase& c : cases) {
    const Weights wt(c);
    const std::vector<float> input = random_values(in_count(c), 4);
    // Only the reference gets the fused form; the model file is built from c and rectifies in its
    // second layer. Both must give the same numbers.
    DwCase with_relu = c;
    with_relu.relu = 1;
    with_relu.slope = kSlope;
    const std::vector<float> want = dnn_reference(with_relu, input, wt);
    const zrk_test::Bytes file = dw_relu_model(c, wt, kSlope);
    for (int i = 0; i < levels; ++i) {
      SCOPED_TRACE(std::string(c.what) + " " + zrk_test::cpu_level_name(all[i]));
      ScopedCpuLevel level(all[i]);
      // The model is built anew under each level, and both thread counts share it, so the two
      // results differ only in the worker count.
      std::unique_ptr<Model> m;
      ASSERT_EQ(core_test::make_model(file, &m), 0);
      std::vector<float> results[2];
      const int32_t threads[2] = {1, 15};
      for (int t = 0; t < 2; ++t) {
        std::unique_ptr<Net> n;
        ASSERT_EQ(core_test::make_net(core_test::create_param(m->model, {{-1, 0}}, threads[t]), &n),
                  0);
        Inputs io;
        io.add(c.N, c.C, c.H, c.W, input);
        ASSERT_EQ(io.run(n->net), 0);
        ASSERT_EQ(io.out.count, 1);
        const ZRKCNN_IO_BLOB& o = io.out.outputs[0];
        ASSERT_EQ((std::vector<int32_t>{o.n, o.c, o.h, o.w}),
                  (std::vector<int32_t>{c.N, c.C, out_h(c), out_w(c)}));
        // Copied because the net and its inputs and outputs end with this pass of the loop, while
        // the comparison comes after it.
        results[t].assign(o.data, o.data + out_count(c));
      }
      // One comparison with the reference is enough, as the next check ties the second result to
      // the first bit for bit.
      EXPECT_TRUE(near_all(results[0], want));
      // Every output is summed by one task in one order, whichever worker runs it.
      EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * 4), 0);
    }
  }
}

TEST(DwConvLayer, NetBlocksOneStepSmallerFail) {
  const DwCase c = {"", 1, 4, 12, 12, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0.0f};
  const Weights wt(c);
  const zrk_test::Bytes file = dw_relu_model(c, wt, 0.0f);
  std::unique_ptr<Model> m;
  ASSERT_EQ(core_test::make_model(file, &m), 0);
  for (int e = 0; e < 4; ++e) {
    // An empty entry cannot be made smaller, so it is passed over.
    if (m->tab[e].size == 0) continue;
    std::unique_ptr<Model> small;
    EXPECT_EQ(core_test::make_model(file, &small, e, 128), ZRKCNN_ERR_POOL) << "model entry " << e;
  }
  const ZRKCNN_CREATE_PARAM param = core_test::create_param(m->model, {{-1, 0}}, 3);
  std::unique_ptr<Net> n;
  // The same parameters must succeed with full blocks, which shows that the failures below come
  // from the missing 128 bytes alone.
  ASSERT_EQ(core_test::make_net(param, &n), 0);
  for (int e = 0; e < 4; ++e) {
    if (n->tab[e].size == 0) continue;
    std::unique_ptr<Net> small;
    EXPECT_EQ(core_test::make_net(param, &small, e, 128), ZRKCNN_ERR_POOL) << "net entry " << e;
  }
}

// ---- Refused parameters -------------------------------------------------------------

TEST(DwConvLayer, BadHyperParametersAndBlobs) {
  const DwCase ok = {"", 1, 4, 6, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0.0f};
  const Weights with_bias(ok);
  // The same case without its bias, for sections that hold the weight blob only.
  DwCase nb = ok;
  nb.bias = 0;
  const Weights no_bias(nb);
  // 36 values are the 4 · 9 weights of four 3 x 3 windows, used for sections whose shapes are
  // spelled out by hand.
  const std::vector<float> w9x4(36, 0.5f), b4(4, 0.25f);
  auto section = [](std::vector<ParamBlob> blobs) { return zrk_test::param_blob_bytes(blobs); };
  struct Case {
    const char* hyper;
    std::vector<uint8_t> blobs;
    int32_t status;
  };
  const std::vector<uint8_t> good = with_bias.section();
  // Rows mostly vary one thing from the accepted first. Text that is not a number, or no window at
  // all, gives the graph status; numbers out of range, a missing num_output and blobs that do not
  // fit give the value status. An absent bias_term counts as 1: the two-blob section passes
  // without it and the one-blob section does not.
  const Case cases[] = {
      {"num_output: 4 kernel_size: 3", good, 0},
      {"num_output: 4", good, ZRKCNN_ERR_GRAPH},  // no window
      {"num_output: 4 kernel_size: x", good, ZRKCNN_ERR_GRAPH},
      {"num_output: 4 kernel_size: 0", good, ZRKCNN_ERR_VALUE},
      {"num_output: 4 kernel_h: 3 kernel_w: -3", good, ZRKCNN_ERR_VALUE},
      {"num_output: 4 kernel_size: 3 pad: -1", good, ZRKCNN_ERR_VALUE},
      {"num_output: 4 kernel_size: 3 stride: 0", good, ZRKCNN_ERR_VALUE},
      {"num_output: 4 kernel_size: 3 stride_h: 1 stride_w: 0", good, ZRKCNN_ERR_VALUE},
      {"num_output: 4 kernel_size: 3 dilation: 0", good, ZRKCNN_ERR_VALUE},
      {"kernel_size: 3", good, ZRKCNN_ERR_VALUE},  // num_output missing
      {"num_output: four kernel_size: 3", good, ZRKCNN_ERR_GRAPH},
      {"num_output: 0 kernel_size: 3", good, ZRKCNN_ERR_VALUE},
      {"num_output: 4 kernel_size: 3 bias_term: 2", good, ZRKCNN_ERR_VALUE},
      {"num_output: 4 kernel_size: 3 bias_term: y", good, ZRKCNN_ERR_GRAPH},
      {"num_output: 4 kernel_size: 3 relu_term: -1", good, ZRKCNN_ERR_VALUE},
      {"num_output: 4 kernel_size: 3 relu_term: 1 relu_term_negative_slope: z", good,
       ZRKCNN_ERR_GRAPH},
      // Blob count by bias_term.
      {"num_output: 4 kernel_size: 3 bias_term: 0", good, ZRKCNN_ERR_VALUE},
      {"num_output: 4 kernel_size: 3", no_bias.section(), ZRKCNN_ERR_VALUE},
      {"num_output: 4 kernel_size: 3 bias_term: 0", no_bias.section(), 0},
      // Shapes: the window of the weights, the bias per channel.
      {"num_output: 4 kernel_size: 5", good, ZRKCNN_ERR_VALUE},
      {"num_output: 4 kernel_h: 3 kernel_w: 1", good, ZRKCNN_ERR_VALUE},
      {"num_output: 4 kernel_size: 3",
       section({ParamBlob{4, 1, 3, 3, w9x4}, ParamBlob{1, 1, 1, 3, {1, 2, 3}}}), ZRKCNN_ERR_VALUE},
      {"num_output: 4 kernel_size: 3",
       section({ParamBlob{0, 1, 3, 3, {}}, ParamBlob{1, 1, 1, 0, {}}}), ZRKCNN_ERR_VALUE},
      // A section shorter than its shapes claim.
      {"num_output: 4 kernel_size: 3",
       section({ParamBlob{4, 1, 3, 3, std::vector<float>(35, 0.5f)}, ParamBlob{1, 1, 1, 4, b4}}),
       ZRKCNN_ERR_VALUE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.hyper);
    // The rig's constructor sets blobs_size from the real section length, which is what lets the
    // section with 35 of its 36 weights be recognised as short.
    ModelRig sized(k.hyper, k.blobs);
    ZRK_MEM_TAB needs[3];
    EXPECT_EQ(sized.size(needs), k.status);
    if (k.status != 0) {
      // model_create gives the same answer in generous blocks.
      ModelRig m(k.hyper, k.blobs);
      // Calls the create directly, since ModelRig::create would return at sizing and never reach
      // it. 4096 bytes per entry exceed what this small layer needs, so the status cannot be a
      // pool error.
      const uint64_t big[3] = {4096, 4096, 4096};
      Pools pools(big);
      EXPECT_EQ(zrkcnn_dwconv_model_create(m.hyper.c_str(), m.blobs.data(), &m.desc, pools.p,
                                           &m.desc.model_data),
                k.status);
    } else {
      ModelRig m(k.hyper, k.blobs);
      EXPECT_EQ(m.create(), 0);
    }
  }
}

TEST(DwConvLayer, NullArguments) {
  const DwCase c = {"", 1, 2, 4, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0.0f};
  const Weights wt(c);
  const std::string hyper = hyper_of(c);
  const std::vector<uint8_t> blobs = wt.section();
  ZRKCNN_LAYER_DESC desc = {};
  // The length is set so that the descriptor is usable and the single null in each call below is
  // the only thing to refuse.
  desc.blobs_size = (uint32_t)blobs.size();
  const uint64_t big[3] = {4096, 4096, 4096};
  Pools pools(big);
  void* data = nullptr;
  ZRK_MEM_TAB needs[3] = {};
  EXPECT_EQ(zrkcnn_dwconv_model_create(nullptr, blobs.data(), &desc, pools.p, &data),
            ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_dwconv_model_create(hyper.c_str(), nullptr, &desc, pools.p, &data),
            ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_dwconv_model_create(hyper.c_str(), blobs.data(), nullptr, pools.p, &data),
            ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_dwconv_model_create(hyper.c_str(), blobs.data(), &desc, nullptr, &data),
            ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_dwconv_model_create(hyper.c_str(), blobs.data(), &desc, pools.p, nullptr),
            ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_dwconv_model_mem_size(hyper.c_str(), blobs.data(), &desc, nullptr),
            ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_dwconv_model_mem_size(nullptr, blobs.data(), &desc, needs), ZRKCNN_ERR_NULL);

  // The slots need a real instance, so that each null is tested against otherwise valid arguments.
  ModelRig m(hyper, blobs);
  ASSERT_EQ(m.create(), 0);
  LayerRig l(&m.desc, 1, 2, 4, 4);
  ASSERT_EQ(l.create(), 0);
  EXPECT_EQ(zrkcnn_dwconv_layer_create(nullptr, pools.p, &data), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_dwconv_layer_create(&l.layer, nullptr, &data), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_dwconv_layer_create(&l.layer, pools.p, nullptr), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_dwconv_layer_mem_size(&l.layer, nullptr), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_dwconv_reshape(nullptr, &l.layer), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_dwconv_reshape(l.layer.instance_data, nullptr), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_dwconv_forward(nullptr, &l.layer), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_dwconv_forward(l.layer.instance_data, nullptr), ZRKCNN_ERR_NULL);
  l.layer.bottoms[0] = nullptr;
  EXPECT_EQ(zrkcnn_dwconv_reshape(l.layer.instance_data, &l.layer), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_dwconv_forward(l.layer.instance_data, &l.layer), ZRKCNN_ERR_NULL);
  // Order matters from here: the bottom is put back and reshaped successfully before its host
  // pointer is cleared, so the missing data is the only reason left for the forward to refuse.
  l.layer.bottoms[0] = &l.bottom;
  ASSERT_EQ(zrkcnn_dwconv_reshape(l.layer.instance_data, &l.layer), 0);
  l.bottom.host = nullptr;
  EXPECT_EQ(zrkcnn_dwconv_forward(l.layer.instance_data, &l.layer), ZRKCNN_ERR_NULL);
}

TEST(DwConvLayer, BadBottomsAreRefusedAtSizingCreateAndReshape) {
  // 4 channels, 3 x 3 window, no padding.
  const DwCase c = {"", 1, 4, 6, 6, 3, 3, 1, 1, 0, 0, 1, 1, 1, 0, 0.0f};
  const Weights wt(c);
  ModelRig m(hyper_of(c), wt.section());
  ASSERT_EQ(m.create(), 0);
  // The one-pixel case is the lower limit: (3 - 2 - 1) / 1 + 1 = 1. A height of 2 gives (2 - 2 -
  // 1) / 1 + 1 = 0 rows and is refused. The last case has 49998 · 49998 outputs per plane, about
  // 2.5 billion, already above the 2147483647 of an int32.
  struct Case {
    const char* what;
    int ndim, n, c, h, w;
    int bottoms, tops;
    int32_t status;
  };
  const Case cases[] = {
      {"fits", 4, 1, 4, 6, 6, 1, 1, 0},
      {"one pixel of output", 4, 2, 4, 3, 3, 1, 1, 0},
      {"channels other than the weights'", 4, 1, 3, 6, 6, 1, 1, ZRKCNN_ERR_VALUE},
      {"more channels than the weights", 4, 1, 8, 6, 6, 1, 1, ZRKCNN_ERR_VALUE},
      {"window above the plane", 4, 1, 4, 2, 6, 1, 1, ZRKCNN_ERR_VALUE},
      {"empty plane", 4, 1, 4, 0, 6, 1, 1, ZRKCNN_ERR_VALUE},
      {"empty batch", 4, 0, 4, 6, 6, 1, 1, ZRKCNN_ERR_VALUE},
      {"3-D bottom", 3, 1, 4, 6, 6, 1, 1, ZRKCNN_ERR_VALUE},
      {"two bottoms", 4, 1, 4, 6, 6, 2, 1, ZRKCNN_ERR_VALUE},
      {"two tops", 4, 1, 4, 6, 6, 1, 2, ZRKCNN_ERR_VALUE},
      {"no top", 4, 1, 4, 6, 6, 1, 0, ZRKCNN_ERR_VALUE},
      {"output above the i32 counts", 4, 1, 4, 50000, 50000, 1, 1, ZRKCNN_ERR_VALUE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Starts from a valid rig and overwrites the shape fields. The buffer still fits 6 x 6 only,
    // which is enough because neither sizing nor create is followed by a forward here.
    LayerRig l(&m.desc, 1, 4, 6, 6);
    l.bottom.ndim = k.ndim;
    l.bottom.n = k.n;
    l.bottom.c = k.c;
    l.bottom.h = k.h;
    l.bottom.w = k.w;
    // A real second blob behind bottoms[1], so the two-bottom case is refused for its count and
    // not for a null pointer.
    ZRKCNN_BLOB second = l.bottom;
    l.layer.bottoms[1] = &second;
    l.layer.bottom_count = k.bottoms;
    l.layer.top_count = k.tops;
    ZRK_MEM_TAB needs[3];
    EXPECT_EQ(l.size(needs), k.status);
    // 64 KiB per entry is ample for the accepted shapes, so a refusal must come from the shape
    // checks; the oversized case has to report a value error and not a pool error.
    const uint64_t big[3] = {1 << 16, 1 << 16, 1 << 16};
    Pools pools(big);
    void* data = nullptr;
    EXPECT_EQ(zrkcnn_dwconv_layer_create(&l.layer, pools.p, &data), k.status);
  }
  // The same shapes given at reshape to a built instance.
  LayerRig l(&m.desc, 1, 4, 6, 6);
  ASSERT_EQ(l.create(), 0);
  l.bottom.c = 3;
  EXPECT_EQ(zrkcnn_dwconv_reshape(l.layer.instance_data, &l.layer), ZRKCNN_ERR_VALUE);
  // Restored before the next fault is set, so each reshape sees a single wrong dimension.
  l.bottom.c = 4;
  l.bottom.w = 2;
  EXPECT_EQ(zrkcnn_dwconv_reshape(l.layer.instance_data, &l.layer), ZRKCNN_ERR_VALUE);
  l.bottom.w = 6;
  // Refused reshapes must leave the instance usable: the original shape is accepted again
  // afterwards.
  EXPECT_EQ(zrkcnn_dwconv_reshape(l.layer.instance_data, &l.layer), 0);
  // An instance without its parameter record.
  ZRKCNN_DWCONV_STATE* st = static_cast<ZRKCNN_DWCONV_STATE*>(l.layer.instance_data);
  // Done last because the instance cannot be used again after losing its parameters.
  st->param = nullptr;
  EXPECT_EQ(zrkcnn_dwconv_reshape(l.layer.instance_data, &l.layer), ZRKCNN_ERR_VALUE);
}

}  // namespace
