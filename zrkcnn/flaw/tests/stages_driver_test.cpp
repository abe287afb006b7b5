// The strip runners and the stage drivers of every model kind on a scripted
// engine whose networks follow the pixels: results against the tests' own
// computation, FastMode against HpMode, padding crops, patch batches, and
// every engine call failing in turn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "testkit/flaw_runtime_rig.h"
#include "zrkcnn/flaw/tests/stages_rig.h"

namespace {

using stage_test::FakeEngine;
using stage_test::FakeScope;
using stage_test::grid_forward;
using stage_test::pattern;
using stage_test::Rig;
using stage_test::Trace;

// Repeats the float round trip a byte makes through a network, input / 255 and output * 255 cut to
// an integer. Expected values go through it so that any rounding loss is the same on both sides of
// a comparison.
uint8_t byte_of(uint8_t p) { return uint8_t(int32_t(255.0f * (p / 255.0f))); }

// Kinds 0 and 1: a strip of w x h (3 planes) in the image buffer.
struct SegmentCase {
  // run_mode 0 is HpMode and 1 is FastMode; pad_type goes into the runtime's img_pad_type, which
  // the cases set to 0 or 1.
  int32_t stride, run_mode, pad_type;
};

class FlawSegment : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(FlawSegment, FineMapFollowsTheStrip) {
  const SegmentCase c = GetParam();
  // w and h are the bare strip. The rig's working size must include the border b, so it is built
  // for 332 x 232.
  const int32_t w = 300, h = 200, b = 32;
  FakeScope scope;
  FakeEngine& f = scope.engine;
  Rig rig(0, w + b, h + b, b);
  rig.rt.stride = c.stride, rig.rt.run_mode = c.run_mode, rig.rt.img_pad_type = c.pad_type;
  rig.lay_out();
  // At stride 1 the scripted network still yields one value per 2 x 2 pixels, and the runner
  // doubles that map to the full size. At the other strides the map is returned as it comes.
  const int32_t d = c.stride == 1 ? 2 : c.stride;
  f.cell[rig.rt.inst_a] = d;
  f.cell[rig.rt.inst_b] = 8;
  f.forward = [&](void* i, const ZRKCNN_FLAW_NET_IN* in, ZRKCNN_FLAW_NET_OUT* o) {
    grid_forward(b, i, in, o);
  };
  const std::vector<uint8_t> img = pattern(w, h, 3, 7);
  std::memcpy(rig.image.p, img.data(), img.size());
  const ZRKCNN_FLAW_IMG strip = {rig.image.p, {w, h, w, 3}};
  ZRKCNN_FLAW_STAGE_OUT out = {};
  Trace tr;
  ASSERT_EQ(ZRKCNN_FLAW_RunStrip(&strip, &rig.rt, &out, tr.get()), 0);
  ASSERT_EQ(f.inputs.size(), 1u);  // the fine network alone
  // The padded strip is what the network sees: 300 + 32 columns and 200 + 32 rows.
  EXPECT_EQ(f.inputs[0].w, w + b);
  EXPECT_EQ(f.inputs[0].h, h + b);
  EXPECT_EQ(out.kind, 1);
  // The result is handed out as a pointer into the runtime's own buffer, so a later run on the
  // same rig overwrites it.
  EXPECT_EQ(out.data, rig.rt.strip_result);
  // Integer division drops a partial cell: stride 8 gives 300 / 8 = 37 columns and 200 / 8 = 25
  // rows.
  const int32_t rows = h / d, cols = w / d;
  const uint8_t* res = rig.rt.strip_result;
  if (c.stride == 1) {
    // Doubled: the map on the odd rows and columns.
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    // Map value (j, k) is expected at (2j + 1, 2k + 1) and comes from pixel (2j, 2k). For example,
    // value (0, 1) sits at row 1, column 3 and shows the pixel of row 0, column 2.
    for (int32_t j = 0; j < rows; ++j)
      for (int32_t k = 0; k < cols; ++k)
        ASSERT_EQ(res[size_t(2 * j + 1) * w + 2 * k + 1], byte_of(img[size_t(d * j) * w + d * k]));
    // The doubled values start on row 1, so row 0 has to be zeroed by the runner. The buffer was
    // filled with 0xCD when it was laid out, so a skipped clear would show.
    for (int32_t x = 0; x < w; ++x) ASSERT_EQ(res[x], 0);
  } else {
    ASSERT_EQ(out.width, cols);
    ASSERT_EQ(out.height, rows);
    EXPECT_EQ(out.pitch, cols);
    // The strip is pointwise to the fake network, so pixel (d * j, d * k) must reach map cell (j,
    // k) unshifted. Any error in cropping the border moves the pattern and breaks the match.
    for (int32_t j = 0; j < rows; ++j)
      for (int32_t k = 0; k < cols; ++k)
        ASSERT_EQ(res[size_t(j) * cols + k], byte_of(img[size_t(d * j) * w + d * k])) << j << "," << k;
  }
  rig.expect_guards();
}

INSTANTIATE_TEST_SUITE_P(Strides, FlawSegment,
                         ::testing::Values(SegmentCase{1, 0, 0}, SegmentCase{2, 0, 1},
                                           SegmentCase{4, 0, 0}, SegmentCase{8, 0, 1},
                                           // FastMode outside strides 2..4 is the fine pass.
                                           SegmentCase{1, 1, 0}, SegmentCase{8, 1, 1}));

// A blank strip with one bright square: the coarse pass finds it, the fine
// pass runs on its crop, and the pasted map equals the whole-strip fine map.
struct Planted {
  // The rig's 632 x 432 is w + b by h + b written out; change the three values and the rig's
  // arguments together.
  int32_t w = 600, h = 400, b = 32;
  Rig rig{0, 632, 432, 32};
  std::vector<uint8_t> img;
  ZRKCNN_FLAW_IMG strip;
  // The stride is set before lay_out because the buffer sizes are computed from the runtime's
  // values.
  explicit Planted(int32_t stride) {
    rig.rt.stride = stride;
    rig.lay_out();
    img.assign(size_t(w) * h * 3, 0);
    // The square is 40 x 40 pixels and is drawn in all three planes, each plane starting h rows
    // after the one before.
    for (int k = 0; k < 3; ++k)
      for (int y = 60; y < 100; ++y)
        for (int x = 100; x < 140; ++x) img[(size_t(k) * h + y) * w + x] = 255;
    std::memcpy(rig.image.p, img.data(), img.size());
    // The strip refers to the rig's image buffer and not to img, so a test can change the picture
    // by writing to that buffer, without building a new strip.
    strip = ZRKCNN_FLAW_IMG{rig.image.p, {w, h, w, 3}};
  }
  // Gives the fine network the runtime's stride as its cell and the coarse one a cell of 8. The
  // lambda keeps this pointer, so the Planted object must outlive every run that uses it.
  void grid(FakeEngine& f) {
    f.cell[rig.rt.inst_a] = rig.rt.stride;
    f.cell[rig.rt.inst_b] = 8;
    f.forward = [this](void* i, const ZRKCNN_FLAW_NET_IN* in, ZRKCNN_FLAW_NET_OUT* o) {
      grid_forward(b, i, in, o);
    };
  }
};

TEST(FlawSegmentFast, CoarseThenFineMatchesTheWholeStripPass) {
  FakeScope scope;
  FakeEngine& f = scope.engine;
  Planted t(2);
  t.grid(f);
  Trace tr;
  ZRKCNN_FLAW_STAGE_OUT out = {};
  // HpMode runs first to supply the reference map; the FastMode result is then compared with it
  // byte for byte.
  t.rig.rt.run_mode = 0;
  ASSERT_EQ(ZRKCNN_FLAW_RunStrip(&t.strip, &t.rig.rt, &out, tr.get()), 0);
  // A copy is needed because the second run writes to the same buffer. The map is 600 / 2 by 400 /
  // 2.
  const std::vector<uint8_t> hp(t.rig.rt.strip_result, t.rig.rt.strip_result + 300 * 200);
  // The engine keeps adding to its input log, so it is emptied to count the networks of the next
  // run alone.
  f.inputs.clear();
  std::memset(t.rig.rt.strip_result, 0x5A, 300 * 200);  // stale bytes must not survive
  t.rig.rt.run_mode = 1;
  ASSERT_EQ(ZRKCNN_FLAW_RunStrip(&t.strip, &t.rig.rt, &out, tr.get()), 0);
  EXPECT_EQ(out.width, 300);
  EXPECT_EQ(out.height, 200);
  ASSERT_EQ(f.inputs.size(), 2u);  // coarse over the strip, fine over one crop
  EXPECT_EQ(f.inputs[0].w, 632);
  // The fine pass sees 104 x 104 pixels in place of 632 x 432, which shows that it ran on a crop
  // around the square.
  EXPECT_EQ(f.inputs[1].w, 104);
  EXPECT_EQ(f.inputs[1].h, 104);
  EXPECT_EQ(f.inputs[1].c, 3);
  const std::vector<uint8_t> fast(t.rig.rt.strip_result, t.rig.rt.strip_result + 300 * 200);
  // Equality over the whole map also covers the area outside the crop, where the stale 0x5A bytes
  // must have been replaced.
  EXPECT_EQ(fast, hp);
  t.rig.expect_guards();

  // Nothing above the threshold: the enlarged coarse map is the result.
  std::memset(t.rig.image.p, 100, size_t(t.w) * t.h * 3);
  f.inputs.clear();
  ASSERT_EQ(ZRKCNN_FLAW_RunStrip(&t.strip, &t.rig.rt, &out, tr.get()), 0);
  ASSERT_EQ(f.inputs.size(), 1u);
  // The coarse map has 600 / 8 = 75 by 400 / 8 = 50 cells. Enlarged by 4 it is exactly 300 x 200,
  // so no edge is left to clear here.
  for (int i = 0; i < 300 * 200; ++i) ASSERT_EQ(t.rig.rt.strip_result[i], byte_of(100)) << i;
}

TEST(FlawSegmentFast, MaskBytesBeyondTheEnlargedCoarseMapAreCleared) {
  FakeScope scope;
  FakeEngine& f = scope.engine;
  // 636 - 32 = 604 columns: 75 coarse cells enlarged by 4 reach 300 of 302.
  const int32_t w = 604, h = 100, b = 32;
  Rig rig(0, w + b, h + b, b);
  rig.rt.stride = 2, rig.rt.run_mode = 1;
  rig.lay_out();
  // Only the coarse network gets a cell size: the flat value 90 stays under the threshold, so the
  // fine one is not expected to run.
  f.cell[rig.rt.inst_b] = 8;
  f.forward = [&](void* i, const ZRKCNN_FLAW_NET_IN* in, ZRKCNN_FLAW_NET_OUT* o) {
    grid_forward(b, i, in, o);
  };
  std::memset(rig.image.p, 90, size_t(w) * h * 3);
  // Fills the whole result area, which is one plane of the working size, so that bytes the runner
  // leaves alone can be told from zeros.
  std::memset(rig.rt.strip_result, 0x5A, size_t(w + b) * (h + b));
  const ZRKCNN_FLAW_IMG strip = {rig.image.p, {w, h, w, 3}};
  ZRKCNN_FLAW_STAGE_OUT out = {};
  Trace tr;
  ASSERT_EQ(ZRKCNN_FLAW_RunStrip(&strip, &rig.rt, &out, tr.get()), 0);
  ASSERT_EQ(out.width, 302);
  ASSERT_EQ(out.height, 50);
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x = 0; x < 302; ++x) {
      // The result is 604 / 2 = 302 by 100 / 2 = 50, but the enlarged map reaches 300 by 48. The
      // last two columns and the last two rows must read 0.
      const bool reached = x < 300 && y < 48;  // 12 coarse rows enlarged by 4
      ASSERT_EQ(rig.rt.strip_result[y * 302 + x], reached ? byte_of(90) : 0) << y << "," << x;
    }
}

// Stride 3 lies in the range that selects FastMode, but the coarse cell of 8 is not a whole
// multiple of it, as it is of 2 (4 times) and 4 (2 times). The run is refused with -26.
TEST(FlawSegmentFast, StrideThreeHasNoCoarseScale) {
  FakeScope scope;
  Planted t(3);
  t.grid(scope.engine);
  t.rig.rt.run_mode = 1;
  Trace tr;
  EXPECT_EQ(ZRKCNN_FLAW_RunStrip(&t.strip, &t.rig.rt, nullptr, tr.get()), -26);
}

TEST(FlawBlend, AngleZeroPlacesAndAverages) {
  std::vector<uint8_t> src = {10, 20, 30, 40, 50, 60};  // 2 rows x 3 columns
  std::vector<uint8_t> dst(8 * 6, 0);
  dst[2 * 8 + 4] = 100;  // lands under source (0, 1)
  // Angle 0, 2 rows, 3 columns, and source pixel (1, 1) as the anchor. That pixel lands on the
  // given point, column 4 and row 3, so source (0, 0) lands on row 2, column 3.
  const ZRKCNN_FLAW_PLACEMENT geom = {0, 2, 3, 1, 1};
  Trace tr;
  ASSERT_EQ(ZRKCNN_FLAW_BlendRotated(src.data(), &geom, dst.data(), ZRK_POINT{4, 3},
                                     ZRK_SIZE{8, 6}, tr.cell()),
            0);
  // The step arrives in tr.step because cell() passes on the address of that field.
  EXPECT_EQ(tr.step, 7502);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) {
      // Over a non-zero pixel the blend is the average, (100 + 20) >> 1 = 60. Over an empty one
      // the source value is kept whole: 10 stays 10 and is not halved to 5.
      const uint8_t want = (i == 0 && j == 1) ? uint8_t((100 + 20) >> 1) : src[i * 3 + j];
      EXPECT_EQ(dst[(3 - 1 + i) * 8 + 4 - 1 + j], want) << i << "," << j;
    }
  // None of the six source values is 0, so exactly six non-zero bytes means nothing was written
  // outside the 2 x 3 patch.
  int nonzero = 0;
  for (uint8_t v : dst) nonzero += v != 0;
  EXPECT_EQ(nonzero, 6);
  // Pixels falling outside the destination are dropped.
  std::vector<uint8_t> small(2 * 2, 0);
  // With the anchor at (0, 0), source row 0 and column 0 fall outside. Only 50 and 60 land, both
  // on the first row, and the second row stays untouched.
  ASSERT_EQ(ZRKCNN_FLAW_BlendRotated(src.data(), &geom, small.data(), ZRK_POINT{0, 0},
                                     ZRK_SIZE{2, 2}, tr.cell()),
            0);
  EXPECT_EQ(small, (std::vector<uint8_t>{50, 60, 0, 0}));
}

// Kind 4: a map network whose classes 1 and 2 are plane 0 / 2 and plane 1.
void map_forward(const ZRKCNN_FLAW_NET_IN* in, ZRKCNN_FLAW_NET_OUT* o) {
  // The output lives in the engine's own vector, so o->data holds until the next forward call
  // refills it.
  FakeEngine& f = *stage_test::fake();
  const size_t n = size_t(in->h) * in->w;
  f.out.assign(3 * n, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    const float p0 = in->data[i] / 255.0f, p1 = in->data[n + i] / 255.0f;
    // Class 0 is the background: it takes a plane of the network output but none of the result,
    // which starts with class 1.
    f.out[i] = 1.0f - p0;
    f.out[n + i] = p0 * 0.5f;
    f.out[2 * n + i] = p1;
  }
  o->n = 1, o->c = 3, o->h = uint32_t(in->h), o->w = uint32_t(in->w);
  o->data = f.out.data();
}

TEST(FlawMapStrip, ClassPlanesCropThePadding) {
  FakeScope scope;
  FakeEngine& f = scope.engine;
  f.forward = [](void*, const ZRKCNN_FLAW_NET_IN* in, ZRKCNN_FLAW_NET_OUT* o) { map_forward(in, o); };
  struct Case {
    int32_t w, h, net_w, net_h;
  };
  // Sizes are padded up to a multiple of the rig's padszie of 8: 101 x 70 becomes 104 x 72. The
  // second case is already a multiple, so it runs with no padding and nothing to crop.
  for (const Case& c : {Case{101, 70, 104, 72}, Case{104, 72, 104, 72}}) {
    SCOPED_TRACE(c.w);
    // Three classes give a result of two planes, each packed at the strip's own width and height
    // and not at the working size.
    Rig rig(4, 120, 80, 32, 3);
    rig.lay_out();
    const std::vector<uint8_t> img = pattern(c.w, c.h, 3, 3);
    std::memcpy(rig.image.p, img.data(), img.size());
    const ZRKCNN_FLAW_IMG strip = {rig.image.p, {c.w, c.h, c.w, 3}};
    f.inputs.clear();
    ZRKCNN_FLAW_STAGE_OUT out = {};
    Trace tr;
    ASSERT_EQ(ZRKCNN_FLAW_RunStrip(&strip, &rig.rt, &out, tr.get()), 0);
    ASSERT_EQ(f.inputs.size(), 1u);
    EXPECT_EQ(f.inputs[0].w, c.net_w);
    EXPECT_EQ(f.inputs[0].h, c.net_h);
    EXPECT_EQ(out.width, c.w);
    EXPECT_EQ(out.height, c.h);
    const size_t n = size_t(c.w) * c.h;
    for (size_t i = 0; i < n; ++i) {
      // The factors stand in the same order as in map_forward and the runner, so the float
      // rounding agrees and the bytes can be compared exactly.
      ASSERT_EQ(rig.rt.strip_result[i], uint8_t(int32_t(255.0f * (img[i] / 255.0f * 0.5f)))) << i;
      ASSERT_EQ(rig.rt.strip_result[n + i], byte_of(img[n + i])) << i;
    }
    // The mirrored top row of the network input is the strip's second row.
    const int32_t top = (c.net_h - c.h) / 2, left = (c.net_w - c.w) / 2;
    // Without top padding, row 0 of the buffer is the strip's own first row, so the mirror check
    // applies to the first case alone. Taking the second row means that the mirror does not repeat
    // the edge row.
    if (top > 0) {
      EXPECT_EQ(rig.rt.strip_buf[left], img[size_t(c.w)]);
    }
    rig.expect_guards();
  }
}

// The fake network works pixel by pixel, so the mirrored padding at a cut cannot change the rows
// beside it. The 77 rows are cut into 40 and 37, and the second part needs padding to 40.
TEST(FlawMapStrip, SplitStripsGiveTheBytesOfOne) {
  FakeScope scope;
  scope.engine.forward = [](void*, const ZRKCNN_FLAW_NET_IN* in, ZRKCNN_FLAW_NET_OUT* o) {
    map_forward(in, o);
  };
  Rig rig(4, 120, 80, 32, 3);
  rig.lay_out();
  const int32_t w = 99, h = 77;
  const std::vector<uint8_t> img = pattern(w, h, 3, 11);
  ZRKCNN_FLAW_STAGE_IN in;
  std::memset(&in, 0, sizeof(in));
  in.image.format = 200, in.image.width = w, in.image.height = h;
  for (int k = 0; k < 3; ++k)
    in.image.pitch[k] = w, in.image.plane[k] = const_cast<uint8_t*>(img.data()) + size_t(k) * w * h;
  // Runs rows first to end - 1 as a strip of their own. CopyStripRows fills dims with the size of
  // the part, which RunStrip then takes as its strip.
  auto run = [&](int32_t first, int32_t end) {
    Trace tr;
    ZRKCNN_FLAW_DIMS dims = {};
    EXPECT_EQ(ZRKCNN_FLAW_CopyStripRows(&in, 3, &dims, rig.rt.image_buf, first, end, tr.get()), 0);
    const ZRKCNN_FLAW_IMG strip = {rig.rt.image_buf, dims};
    ZRKCNN_FLAW_STAGE_OUT out = {};
    EXPECT_EQ(ZRKCNN_FLAW_RunStrip(&strip, &rig.rt, &out, tr.get()), 0);
    // The planes are copied out before returning, because the next call works in the same runtime
    // buffers.
    std::vector<uint8_t> planes[2];
    for (int k = 0; k < 2; ++k)
      planes[k].assign(out.data + size_t(k) * out.width * out.height,
                       out.data + size_t(k + 1) * out.width * out.height);
    return std::vector<std::vector<uint8_t>>{planes[0], planes[1]};
  };
  const auto whole = run(0, h);
  const auto top = run(0, 40), bottom = run(40, h);
  for (int k = 0; k < 2; ++k) {
    // Joined plane by plane: each result holds plane 0 in full before plane 1, so appending one
    // whole result to the other would mix the planes.
    std::vector<uint8_t> joined = top[k];
    joined.insert(joined.end(), bottom[k].begin(), bottom[k].end());
    EXPECT_EQ(joined, whole[k]) << k;
  }
}

// Kind 3: a feature network of constant vectors against a bank of ones.
struct Feature {
  Rig rig{3, 64, 64, 32, 2};
  std::vector<float> bank;
  std::vector<uint8_t> img = pattern(64, 64, 3, 5);
  ZRKCNN_FLAW_IMG strip;
  // A bank entry is 4 channels on a 9 x 9 grid, 324 floats; three of them fill the bank.
  static constexpr int32_t kFc = 4, kGrid = 9, kEntries = 3;
  Feature() {
    bank.assign(size_t(kEntries) * kFc * kGrid * kGrid, 1.0f);
    ZRKCNN_FLAW_BANK& b = rig.rt.bank;
    // The runtime's bank points into the vector, so the vector must not be resized and the fixture
    // must not be copied. Writes through the runtime show up in `bank`.
    b.data = bank.data(), b.entries = kEntries, b.fc = kFc, b.fh = kGrid, b.fw = kGrid;
    // remaining is 0, so runs score against the bank; a test that wants to fill an entry raises
    // it.
    b.remaining = 0, b.scale = 0.5f, b.strips = 1, b.current_strip = 0;
    rig.rt.desc.gtype = 0, rig.rt.desc.fc = kFc;
    rig.lay_out();
    std::memcpy(rig.image.p, img.data(), img.size());
    strip = ZRKCNN_FLAW_IMG{rig.image.p, {64, 64, 64, 3}};
  }
};

// Ones everywhere, orthogonal vectors in the cells of `altered` rows.
void feature_forward(const ZRKCNN_FLAW_NET_IN*, ZRKCNN_FLAW_NET_OUT* o, int32_t altered_rows) {
  FakeEngine& f = *stage_test::fake();
  const int32_t g = Feature::kGrid, fc = Feature::kFc;
  f.out.assign(size_t(fc) * g * g, 1.0f);
  // Channels alternate between 1 and -1, so over the four channels the product with a bank vector
  // of ones is 1 - 1 + 1 - 1 = 0.
  for (int32_t y = 0; y < altered_rows; ++y)
    for (int32_t x = 0; x < g; ++x)
      for (int32_t c = 0; c < fc; ++c) f.out[(size_t(c) * g + y) * g + x] = c % 2 ? -1.0f : 1.0f;
  o->n = 1, o->c = uint32_t(fc), o->h = uint32_t(g), o->w = uint32_t(g);
  o->data = f.out.data();
}

TEST(FlawFeatureStrip, SimilarityToTheBankGivesTheFlawProbability) {
  FakeScope scope;
  FakeEngine& f = scope.engine;
  Feature t;
  // The lambda captures this by reference, so a later change affects the next run without setting
  // forward again.
  int32_t altered = 0;
  f.forward = [&](void*, const ZRKCNN_FLAW_NET_IN* in, ZRKCNN_FLAW_NET_OUT* o) {
    feature_forward(in, o, altered);
  };
  Trace tr;
  ZRKCNN_FLAW_STAGE_OUT out = {};
  ASSERT_EQ(ZRKCNN_FLAW_RunStrip(&t.strip, &t.rig.rt, &out, tr.get()), 0);
  EXPECT_EQ(out.width, 64);
  EXPECT_EQ(out.height, 64);
  ASSERT_EQ(f.last_layers.size(), 1u);
  EXPECT_EQ(f.last_layers[0], -1);
  // Every vector equals each of the 3 entries: S = 3.
  const double p = 1.0 / (1.0 + std::exp(2.0 * 0.5 * 3));
  // With scale 0.5 and S = 3 the exponent is 3, so p = 1 / (1 + e^3), about 0.047, and the byte is
  // 12. The check allows 1 for float rounding.
  const int32_t want = int32_t(255 * p);
  for (int i = 0; i < 64 * 64; ++i) ASSERT_NEAR(t.rig.rt.strip_result[i], want, 1) << i;

  // Orthogonal vectors in the top rows score as flaws there.
  altered = 2;
  ASSERT_EQ(ZRKCNN_FLAW_RunStrip(&t.strip, &t.rig.rt, &out, tr.get()), 0);
  // No similarity gives S = 0 and p = 1 / 2, so the byte is 127. The two altered rows of the 9 lie
  // at the top, and the first pixel of the last row keeps the old score.
  EXPECT_NEAR(t.rig.rt.strip_result[0], 127, 1);
  EXPECT_NEAR(t.rig.rt.strip_result[63 * 64], want, 1);

  // During the bank build the next entry receives the raw network output.
  t.rig.rt.bank.remaining = 1;
  ASSERT_EQ(ZRKCNN_FLAW_RunStrip(&t.strip, &t.rig.rt, &out, tr.get()), 0);
  const float* entry = t.bank.data() + size_t(2) * Feature::kFc * Feature::kGrid * Feature::kGrid;
  for (int i = 0; i < Feature::kFc * Feature::kGrid * Feature::kGrid; ++i)
    ASSERT_EQ(entry[i], f.out[i]) << i;
  // Entry 0 still holds its ones, so the build wrote to its own entry and not to the start of the
  // bank.
  EXPECT_EQ(t.bank[0], 1.0f);
  t.rig.expect_guards();
}

TEST(FlawFeatureStrip, PaddingFollowsTheDescriptionVersion) {
  FakeScope scope;
  FakeEngine& f = scope.engine;
  Feature t;
  f.forward = [](void*, const ZRKCNN_FLAW_NET_IN* in, ZRKCNN_FLAW_NET_OUT* o) {
    feature_forward(in, o, 0);
  };
  struct Case {
    float version;
    int32_t net_w, net_h;
  };
  // From 1.8 on the sides are padded to a multiple of 8, 61 to 64 and 50 to 56; at 1.7 the strip
  // goes in unpadded. The reported size is 61 x 50 either way.
  for (const Case& c : {Case{1.8f, 64, 56}, Case{1.7f, 61, 50}}) {
    t.rig.rt.version = c.version;
    f.inputs.clear();
    const ZRKCNN_FLAW_IMG strip = {t.rig.image.p, {61, 50, 61, 3}};
    ZRKCNN_FLAW_STAGE_OUT out = {};
    Trace tr;
    ASSERT_EQ(ZRKCNN_FLAW_RunStrip(&strip, &t.rig.rt, &out, tr.get()), 0) << c.version;
    ASSERT_EQ(f.inputs.size(), 1u);
    EXPECT_EQ(f.inputs[0].w, c.net_w) << c.version;
    EXPECT_EQ(f.inputs[0].h, c.net_h) << c.version;
    EXPECT_EQ(out.width, 61);
    EXPECT_EQ(out.height, 50);
  }
}

TEST(FlawFeatureStrip, OutputLargerThanThePlannedGridIsRefused) {
  FakeScope scope;
  Feature t;
  scope.engine.forward = [](void*, const ZRKCNN_FLAW_NET_IN* in, ZRKCNN_FLAW_NET_OUT* o) {
    feature_forward(in, o, 0);
    // The data still holds 9 x 9 positions while the header claims 10 columns, so the size has to
    // be refused before the output is read.
    o->w = Feature::kGrid + 1;  // more positions than a bank entry holds
  };
  Trace tr;
  EXPECT_EQ(ZRKCNN_FLAW_RunStrip(&t.strip, &t.rig.rt, nullptr, tr.get()), -27);
}

// Kind 2: a patch network reproducing every tile as `value` (< 0: exactly).
void recon_forward(const ZRKCNN_FLAW_NET_IN* in, ZRKCNN_FLAW_NET_OUT* o, float value) {
  FakeEngine& f = *stage_test::fake();
  const size_t n = size_t(in->n) * in->h * in->w;
  f.out.resize(n);
  // The exact reproduction is the input scaled to 0..1, the range in which the runner compares it
  // with the tile.
  for (size_t i = 0; i < n; ++i) f.out[i] = value < 0 ? in->data[i] / 255.0f : value;
  o->n = uint32_t(in->n), o->c = 1, o->h = uint32_t(in->h), o->w = uint32_t(in->w);
  o->data = f.out.data();
}

TEST(FlawPatchStrip, JoinedTileMapsHaveNoSeams) {
  FakeScope scope;
  FakeEngine& f = scope.engine;
  float value = 0.0f;
  f.forward = [&](void*, const ZRKCNN_FLAW_NET_IN* in, ZRKCNN_FLAW_NET_OUT* o) {
    recon_forward(in, o, value);
  };
  const int32_t w = 600, h = 200;
  // Unlike kind 0, the working size here is the bare strip; lay_out adds the overlap when it
  // counts the tiles.
  Rig rig(2, w, h, 64);
  rig.lay_out();
  const std::vector<uint8_t> img = pattern(w, h, 3, 9);
  std::memcpy(rig.image.p, img.data(), img.size());
  const ZRKCNN_FLAW_IMG strip = {rig.image.p, {w, h, w, 3}};
  const size_t n = size_t(w) * h;
  // The expected grey weighs plane 1 with 0.587, plane 2 with 0.299 and plane 0 with 0.114, and
  // truncates. The products are computed in double, and the comparison below is exact.
  std::vector<uint8_t> grey(n);
  for (size_t i = 0; i < n; ++i)
    grey[i] = uint8_t(int32_t(0.587 * img[n + i] + 0.299 * img[2 * n + i] + 0.114 * img[i]));
  // The result is the distance between tile and reproduction. A black reproduction leaves the grey
  // value itself and a white one leaves 255 minus it, so a seam or a shifted tile would show in
  // either.
  for (float v : {0.0f, 1.0f}) {
    SCOPED_TRACE(v);
    value = v;
    f.inputs.clear();
    ZRKCNN_FLAW_STAGE_OUT out = {};
    Trace tr;
    ASSERT_EQ(ZRKCNN_FLAW_RunPatchStrip(&strip, &rig.rt, &out, tr.get()), 0);
    EXPECT_EQ(tr.step, 2303);
    EXPECT_EQ(out.width, w);
    EXPECT_EQ(out.height, h);
    // 664 x 264 padded, stride 32: 20 x 8 tiles in one batch.
    ASSERT_EQ(f.inputs.size(), 1u);
    // The 20 x 8 = 160 tiles do not fill a batch, yet the network is called with the full 512
    // slots.
    EXPECT_EQ(f.inputs[0].n, 512);
    EXPECT_EQ(f.inputs[0].w, 64);
    for (size_t i = 0; i < n; ++i)
      ASSERT_EQ(rig.rt.strip_result[i], v == 0 ? grey[i] : 255 - grey[i]) << i;
  }
  // A reproduction without flaws leaves nothing.
  value = -1;
  Trace tr;
  ASSERT_EQ(ZRKCNN_FLAW_RunPatchStrip(&strip, &rig.rt, nullptr, tr.get()), 0);
  for (size_t i = 0; i < n; ++i) ASSERT_LE(rig.rt.strip_result[i], 1) << i;
  rig.expect_guards();
}

TEST(FlawPatchStrip, BatchesOf512WithAZeroedRemainder) {
  FakeScope scope;
  FakeEngine& f = scope.engine;
  std::vector<uint8_t> last_batch;
  f.forward = [&](void*, const ZRKCNN_FLAW_NET_IN* in, ZRKCNN_FLAW_NET_OUT* o) {
    last_batch.assign(in->data, in->data + size_t(in->n) * in->h * in->w);
    recon_forward(in, o, 0.0f);
  };
  // 1000 patches make one full batch of 512 and a second with 488 patches and 24 empty slots.
  const int32_t T = 32, count = 1000;
  Rig rig(2, 100, 100, T);
  rig.lay_out();
  std::vector<uint8_t> patches = pattern(T, T, count, 4);
  for (auto& p : patches) p |= 1;  // no zero byte, so zero slots show
  // The 64 extra bytes of 0xEE behind the last patch reveal a driver that writes the empty slots
  // out too.
  std::vector<uint8_t> dst(size_t(T) * T * count + 64, 0xEE);
  ZRKCNN_FLAW_STAGE_PARAM p;
  // Calls the driver without a runner around it, so the parameters and work areas come from a rig
  // laid out for the same tile size of 32.
  ZRKCNN_FLAW_StageParamOf(&rig.rt, &p);
  const ZRKCNN_FLAW_IMG batch = {patches.data(), {T, T, T, count}};
  const ZRKCNN_FLAW_BLOCK work = {rig.rt.stage_work, rig.rt.device_work};
  const ZRKCNN_FLAW_INSTANCES nets = {rig.rt.inst_a, nullptr, nullptr, nullptr};
  ZRKCNN_FLAW_STAGE_RESULT result = {dst.data(), {}, {}, nullptr};
  Trace tr;
  ASSERT_EQ(ZRKCNN_FLAW_PatchDriver(&batch, &p, &work, &result, &nets, tr.cell()), 0);
  EXPECT_EQ(tr.step, 3003);
  ASSERT_EQ(f.inputs.size(), 2u);
  EXPECT_EQ(f.inputs[1].n, 512);
  EXPECT_EQ(result.dims.planes, count);
  EXPECT_EQ(result.dims.width, T);
  // last_batch holds the second call: patches 512 to 999 in order, then zeros. Leftovers of the
  // first batch would fail the odd-byte check, since no patch byte is 0.
  for (size_t i = 0; i < size_t(488) * T * T; ++i)
    ASSERT_EQ(last_batch[i], patches[size_t(512) * T * T + i]);
  for (size_t i = size_t(488) * T * T; i < last_batch.size(); ++i) ASSERT_EQ(last_batch[i], 0);
  // Against a reproduction of 0 the distance is the patch itself, so the output must equal the
  // input in patch order across the batch boundary.
  for (size_t i = 0; i < patches.size(); ++i) ASSERT_EQ(dst[i], patches[i]) << i;
  for (size_t i = patches.size(); i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE);
  // Patches that are not border x border are refused.
  const ZRKCNN_FLAW_IMG wrong = {patches.data(), {T + 1, T + 1, T + 1, 3}};
  EXPECT_EQ(ZRKCNN_FLAW_PatchDriver(&wrong, &p, &work, &result, &nets, tr.cell()), -27);
}

// Every engine call of a strip failing in turn: the engine's status comes
// back and nothing is written past the runtime's areas.
TEST(FlawStripFailures, EveryEngineCallFailsInTurn) {
  struct Kind {
    const char* name;
    std::function<int32_t(FakeEngine&, const ZRKCNN_FLAW_TRACE*)> run;
  };
  FakeScope scope;
  FakeEngine& f = scope.engine;
  Planted fast(2);
  // FastMode takes the strip through both networks, so failures in the coarse and in the fine pass
  // are both reached.
  fast.rig.rt.run_mode = 1;
  Rig map_rig(4, 120, 80, 32, 3);
  map_rig.lay_out();
  Rig patch_rig(2, 200, 100, 64);
  patch_rig.lay_out();
  Feature feature;
  // The fixtures are captured by reference and reused by every run, so each run also starts from
  // what the failed one before it left behind. Each entry sets forward itself, because the engine
  // is shared between the kinds.
  const std::vector<Kind> kinds = {
      {"fast segmentation",
       [&](FakeEngine& f, const ZRKCNN_FLAW_TRACE* tr) {
         fast.grid(f);
         return ZRKCNN_FLAW_RunStrip(&fast.strip, &fast.rig.rt, nullptr, tr);
       }},
      {"map",
       [&](FakeEngine& f, const ZRKCNN_FLAW_TRACE* tr) {
         f.forward = [](void*, const ZRKCNN_FLAW_NET_IN* in, ZRKCNN_FLAW_NET_OUT* o) { map_forward(in, o); };
         // The image is left at its fill bytes: these runs look at statuses and guards, not at
         // pixels.
         const ZRKCNN_FLAW_IMG strip = {map_rig.image.p, {90, 60, 90, 3}};
         return ZRKCNN_FLAW_RunStrip(&strip, &map_rig.rt, nullptr, tr);
       }},
      {"patches",
       [&](FakeEngine& f, const ZRKCNN_FLAW_TRACE* tr) {
         f.forward = [](void*, const ZRKCNN_FLAW_NET_IN* in, ZRKCNN_FLAW_NET_OUT* o) { recon_forward(in, o, 0.5f); };
         const ZRKCNN_FLAW_IMG strip = {patch_rig.image.p, {200, 100, 200, 1}};
         return ZRKCNN_FLAW_RunPatchStrip(&strip, &patch_rig.rt, nullptr, tr);
       }},
      {"feature",
       [&](FakeEngine& f, const ZRKCNN_FLAW_TRACE* tr) {
         f.forward = [](void*, const ZRKCNN_FLAW_NET_IN* in, ZRKCNN_FLAW_NET_OUT* o) { feature_forward(in, o, 1); };
         return ZRKCNN_FLAW_RunStrip(&feature.strip, &feature.rig.rt, nullptr, tr);
       }},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    f.calls = 0;
    Trace tr;
    ASSERT_EQ(k.run(f, tr.get()), 0);
    // The clean run counts the engine calls, which gives the range of calls to fail below.
    const int32_t calls = f.calls;
    ASSERT_GE(calls, 1);
    for (int32_t i = 0; i < calls; ++i) {
      // fail_at counts from 0 and calls must restart with it. Each position has its own status, so
      // a status left over from another call cannot pass for the right one.
      f.calls = 0, f.fail_at = i, f.fail_status = int32_t(0x86000002 + i);
      EXPECT_EQ(k.run(f, tr.get()), int32_t(0x86000002 + i)) << i;
    }
    // Failing is switched off again, and a last clean run shows that the context still works after
    // the failures.
    f.calls = 0, f.fail_at = -1;
    EXPECT_EQ(k.run(f, tr.get()), 0);
  }
  fast.rig.expect_guards();
  map_rig.expect_guards();
  patch_rig.expect_guards();
  feature.rig.expect_guards();
}

TEST(FlawStripFailures, RunnerRefusals) {
  FakeScope scope;
  Rig rig(0, 100, 100, 32);
  rig.lay_out();
  const ZRKCNN_FLAW_IMG strip = {rig.image.p, {60, 60, 60, 3}};
  Trace tr;
  // A trace with a step but no scratch memory: both runners refuse it with -21.
  ZRKCNN_FLAW_TRACE bare = {&tr.step, nullptr, 0};
  EXPECT_EQ(ZRKCNN_FLAW_RunStrip(&strip, &rig.rt, nullptr, &bare), -21);
  EXPECT_EQ(ZRKCNN_FLAW_RunPatchStrip(&strip, &rig.rt, nullptr, &bare), -21);
  rig.rt.img_pad_type = 2;
  EXPECT_EQ(ZRKCNN_FLAW_RunStrip(&strip, &rig.rt, nullptr, tr.get()), -26);
  // Each refusal changes one value and puts it back, so that the next one fails for its own
  // reason.
  rig.rt.img_pad_type = 0;
  // Nine columns are fewer than the 16 that half of the 32 border takes up.
  const ZRKCNN_FLAW_IMG tiny = {rig.image.p, {9, 60, 9, 3}};
  EXPECT_EQ(ZRKCNN_FLAW_RunStrip(&tiny, &rig.rt, nullptr, tr.get()), -27);
  // No driver belongs to kind 7, which gives -1.
  rig.rt.tm = 7;
  EXPECT_EQ(ZRKCNN_FLAW_RunStrip(&strip, &rig.rt, nullptr, tr.get()), -1);
  // The segmentation driver needs both networks.
  rig.rt.tm = 0;
  rig.rt.inst_b = nullptr;
  EXPECT_EQ(ZRKCNN_FLAW_RunStrip(&strip, &rig.rt, nullptr, tr.get()), -21);
  // A padded strip beyond the working size would not fit the strip buffer.
  rig.rt.inst_b = &rig.insts[1];
  // 69 + 32 = 101 columns exceed the working width of 100; the height, 60 + 32 = 92, would fit.
  const ZRKCNN_FLAW_IMG wide = {rig.image.p, {69, 60, 69, 3}};
  EXPECT_EQ(ZRKCNN_FLAW_RunStrip(&wide, &rig.rt, nullptr, tr.get()), -9);
  // A map padding wider than the strip would mirror outside it.
  Rig map_rig(4, 300, 300, 32, 3);
  map_rig.rt.padszie = 128;
  map_rig.lay_out();
  // Padding 33 columns to 128 needs (128 - 33) / 2 = 47 on the left, more than the strip has to
  // mirror.
  const ZRKCNN_FLAW_IMG thin = {map_rig.image.p, {33, 40, 33, 3}};
  EXPECT_EQ(ZRKCNN_FLAW_RunStrip(&thin, &map_rig.rt, nullptr, tr.get()), -27);
  map_rig.rt.padszie = 8;
  // 297 columns fit the working width of 300, but their padded width of 304 does not.
  const ZRKCNN_FLAW_IMG beyond = {map_rig.image.p, {297, 40, 297, 3}};
  EXPECT_EQ(ZRKCNN_FLAW_RunStrip(&beyond, &map_rig.rt, nullptr, tr.get()), -9);
}

}  // namespace

// The map driver on the CPU twin's own engine with a testkit map network.
namespace {

TEST(FlawMapStripEngine, PointwiseMapNetOnTheEngine) {
  rt_test::Model model(rt_test::map_model(3, 8, 3));
  ASSERT_EQ(model.status, 0);
  void* net = static_cast<ZRKCNN_FLAW_MODEL*>(model.handle)->net_d;
  // The network is created for the working size, and the strip's padded 104 x 72 has to fit into
  // it.
  const int32_t W = 136, H = 96;
  ZRKCNN_FLAW_NET_REQ req = {};
  req.width = W, req.height = H, req.channels = 3, req.batch = 1, req.model = net;
  ZRKCNN_FLAW_MEM_TAB tab[3] = {};
  // The order matters: the size query fills the table, the test supplies a block for each entry,
  // and creation then builds the instance in those blocks. They must outlive the instance.
  ASSERT_EQ(ZRKCNN_FLAW_NetGetMemSize(&req, tab), 0);
  stage_test::Area blocks[3];
  for (int i = 0; i < 3; ++i) blocks[i].make(tab[i].size), tab[i].base = blocks[i].p;
  void* inst = nullptr;
  ASSERT_EQ(ZRKCNN_FLAW_NetCreate(&req, tab, &inst), 0);
  Rig rig(4, W, H, 32, 3);
  // The real model and instance replace the rig's placeholders before lay_out hands the runtime to
  // the stage sizings.
  rig.rt.model_d = net, rig.rt.inst_d = inst;
  rig.lay_out();
  const int32_t w = 101, h = 70;
  std::vector<uint8_t> grey = pattern(w, h, 1, 21);
  // The planes are packed at the strip's own 101 x 70, not at the working size. All three hold the
  // same grey.
  for (int k = 0; k < 3; ++k) std::memcpy(rig.image.p + size_t(k) * w * h, grey.data(), grey.size());
  const ZRKCNN_FLAW_IMG strip = {rig.image.p, {w, h, w, 3}};
  ZRKCNN_FLAW_STAGE_OUT out = {};
  Trace tr;
  ASSERT_EQ(ZRKCNN_FLAW_RunStrip(&strip, &rig.rt, &out, tr.get()), 0) << tr.step;
  ASSERT_EQ(out.width, w);
  ASSERT_EQ(out.height, h);
  const size_t n = size_t(w) * h;
  // This network gives the grey as class 1 and its inverse as class 2, so a swap of the two planes
  // would be noticed.
  for (size_t i = 0; i < n; ++i) {
    ASSERT_EQ(out.data[i], grey[i]) << i;
    ASSERT_EQ(out.data[n + i], 255 - grey[i]) << i;
  }
  rig.expect_guards();
  // Released while its memory blocks are still alive; they are freed when the test ends.
  ZRKCNN_FLAW_NetRelease(nullptr, inst);
}

}  // namespace
