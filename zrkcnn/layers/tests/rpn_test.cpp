// RpnProposal (CPU build), driven through its slots over guard-page blocks of
// exactly the sizes it asks for: anchors, decoding round trips around planted
// boxes, a double-precision reference whose suppression is cv::dnn::NMSBoxes,
// the suppression's edges, parameter and shape errors, capacities, random
// shapes, and a net run through the entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <numeric>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "testkit/zrkcnn_test_util.h"
#include "zrkcnn/layers/tests/spatial_test_util.h"

namespace {

using spatial_test::Rig;
using spatial_test::Shape;
using Box = std::array<double, 4>;

// Ratios are height over width: base_anchors takes the width as sqrt(area / r) and the height as
// width · r, so 0.1 is wide and flat and 2 is tall. The order of the table is part of the anchor
// index, and A() relies on its six entries.
constexpr float kRatios[6] = {0.1f, 0.125f, 0.16f, 0.5f, 1.0f, 2.0f};

// The threshold stays text so that the layer parses the very digits a case names, such as 0.36 or
// 0.359; thresh() turns the same digits into the number the reference uses.
struct Params {
  int stride = 16, pre = 6000, post = 300;
  std::string nms = "0.7";
  std::vector<int> scales = {8, 16, 32};
  // The defaults give "stride:16 pre_nms_top_n:6000 post_nms_top_n:300 nms_thresh:0.7
  // anchor_scales:8,16,32". The comma goes in front of a scale from the second one on, so a single
  // scale has no separator.
  std::string text() const {
    std::string s = "stride:" + std::to_string(stride) + " pre_nms_top_n:" + std::to_string(pre) +
                    " post_nms_top_n:" + std::to_string(post) + " nms_thresh:" + nms +
                    " anchor_scales:";
    for (size_t i = 0; i < scales.size(); ++i) s += (i ? "," : "") + std::to_string(scales[i]);
    return s;
  }
  int A() const { return 6 * (int)scales.size(); }
  double thresh() const { return std::stod(nms); }
};

// Base anchors as the layer lays them (single precision throughout).
std::vector<std::array<float, 4>> base_anchors(const Params& p) {
  // Rounds halves away from zero. Stride 16 with ratio 0.5 depends on it: ws = R(22.63) = 23, then
  // hs = R(11.5) = 12.
  auto R = [](float v) { return v < 0 ? std::trunc(v - 0.5f) : std::trunc(v + 0.5f); };
  std::vector<std::array<float, 4>> out;
  // The centre of the inclusive pixels 0..stride-1, which is 7.5 for stride 16.
  const float b0 = (float)p.stride, c = (b0 - 1.0f) * 0.5f;
  for (float r : kRatios) {
    const float ws = R(std::sqrt(b0 * b0 / r)), hs = R(ws * r);
    const float x1 = c - (ws - 1) * 0.5f, y1 = c - (hs - 1) * 0.5f;
    const float x2 = c + (ws - 1) * 0.5f, y2 = c + (hs - 1) * 0.5f;
    const float w = x2 - x1 + 1, h = y2 - y1 + 1, x = x1 + (w - 1) * 0.5f, y = y1 + (h - 1) * 0.5f;
    // Scales vary fastest, so an anchor's index is ratio position · number of scales + scale
    // position. With scales {2, 4}, anchor 7 is ratio 0.5 at scale 4.
    for (int s : p.scales) {
      const float sc = (float)s;
      // Scaling keeps the centre and multiplies the inclusive size. For ratio 0.5 at scale 8 the
      // width is 23 · 8 = 184, so x runs from 7.5 - 91.5 = -84 to 7.5 + 91.5 = 99.
      out.push_back({x - (sc * w - 1) * 0.5f, y - (sc * h - 1) * 0.5f, x + (sc * w - 1) * 0.5f,
                     y + (sc * h - 1) * 0.5f});
    }
  }
  return out;
}

// Scores, deltas and image information of a batch.
struct Batch {
  // A is the number of anchors per cell and has to equal Params::A(): plant() and reference()
  // index base_anchors with it.
  int N, A, H, W;
  std::vector<float> scores, deltas;
  // Height comes first, then width, then the image scale. The clipping limits and the minimum side
  // are read from here.
  float info[3];
  Batch(int n, int a, int h, int w, float im_h, float im_w, float scale)
      : N(n), A(a), H(h), W(w), scores((size_t)n * 2 * a * h * w, 0.0f),
        deltas((size_t)n * 4 * a * h * w, 0.0f), info{im_h, im_w, scale} {}
  size_t cell(int h, int w) const { return (size_t)h * W + w; }
  float& object(int n, int a, int h, int w) {
    // An image has 2·A score channels and the object scores are the upper A of them. With A = 6
    // and a 16 by 16 map, anchor 4 at cell (15, 14) is element (6 + 4) · 256 + 254 = 2814. The
    // lower A channels keep the zeros of the constructor.
    return scores[((size_t)n * 2 * A + A + a) * H * W + cell(h, w)];
  }
  float& delta(int n, int a, int q, int h, int w) {
    // The four deltas of an anchor are neighbouring channels, in the order x move, y move, log
    // width, log height.
    return deltas[((size_t)n * 4 * A + 4 * a + q) * H * W + cell(h, w)];
  }
  void fill_objects(uint32_t seed, float lo, float hi) {
    // Only N·A·H·W values are drawn, half the size of the score blob, because only the object half
    // is written.
    const std::vector<float> v = spatial_test::noise((int64_t)N * A * H * W, seed, lo, hi);
    size_t k = 0;
    for (int n = 0; n < N; ++n)
      for (int a = 0; a < A; ++a)
        for (int h = 0; h < H; ++h)
          for (int w = 0; w < W; ++w) object(n, a, h, w) = v[k++];
  }
  // Distinct object scores in [0, 1): a shuffled ramp per image.
  void distinct_objects(uint32_t seed) {
    const int m = A * H * W;
    const std::vector<float> key = spatial_test::noise((int64_t)N * m, seed, 0.0f, 1.0f);
    for (int n = 0; n < N; ++n) {
      std::vector<int> order(m);
      std::iota(order.begin(), order.end(), 0);
      // Ranking random keys yields a permutation of all anchor positions. The noise itself may
      // repeat a value; the ranks can't, so the order of the scores doesn't depend on how ties are
      // broken.
      std::stable_sort(order.begin(), order.end(),
                       [&](int a, int b) { return key[(size_t)n * m + a] < key[(size_t)n * m + b]; });
      for (int r = 0; r < m; ++r) {
        const int k = order[r];  // k = a·H·W + cell
        // Rank r becomes (r + 0.5) / m: for m = 24 the scores run from 0.021 to 0.979. The half
        // step keeps the lowest one above 0, which matters to reference(), where NMSBoxes drops
        // scores that aren't greater than 0.
        object(n, k / (H * W), (k % (H * W)) / W, k % W) = (r + 0.5f) / (float)m;
      }
    }
  }
  void fill_deltas(uint32_t seed, float move, float size) {
    const std::vector<float> v = spatial_test::noise((int64_t)deltas.size(), seed, -1.0f, 1.0f);
    for (size_t i = 0; i < deltas.size(); ++i) {
      // The channel number modulo 4 is q, for any image, since an image has 4·A channels. With 120
      // cells, element 250 lies in channel 2 and is therefore a log width, scaled by `size`.
      const size_t q = (i / ((size_t)H * W)) % 4;
      deltas[i] = v[i] * (q < 2 ? move : size);
    }
  }
  // Deltas that decode anchor a at cell (h, w) of image n into `box`.
  void plant(const Params& p, int n, int a, int h, int w, const Box& box) {
    const auto an = base_anchors(p)[a];
    // The inverse of the decoding in reference(). The anchor's size counts inclusive pixels (+1),
    // while the planted box's size is the plain difference of its corners, because decoding
    // returns centre ± half the size without taking the pixel off again.
    const double ax1 = an[0] + (double)w * p.stride, ay1 = an[1] + (double)h * p.stride;
    const double aw = (double)an[2] - an[0] + 1, ah = (double)an[3] - an[1] + 1;
    const double cx = (box[0] + box[2]) / 2, cy = (box[1] + box[3]) / 2;
    delta(n, a, 0, h, w) = (float)((cx - (ax1 + 0.5 * aw)) / aw);
    delta(n, a, 1, h, w) = (float)((cy - (ay1 + 0.5 * ah)) / ah);
    // The box needs a positive width and height for the logarithm. A box (0, 0, 16, 16) on the
    // anchor (0, 0, 15, 15) gives log(16 / 16) = 0 here and zero moves above.
    delta(n, a, 2, h, w) = (float)std::log((box[2] - box[0]) / aw);
    delta(n, a, 3, h, w) = (float)std::log((box[3] - box[1]) / ah);
  }
};

struct Row {
  int image;
  Box box;
};

std::vector<Row> rows_of(const std::vector<float>& top, int n) {
  std::vector<Row> out;
  for (int i = 0; i < n; ++i) {
    // A row of the top is five floats: the image index, then x1, y1, x2, y2.
    const float* r = top.data() + 5 * (size_t)i;
    out.push_back({(int)r[0], {r[1], r[2], r[3], r[4]}});
  }
  return out;
}

// A built layer with its inputs in guarded blocks.
struct RpnRig {
  explicit RpnRig(const Params& p) : params(p), rig(SPATIAL_SLOTS(rpn_proposal), 3) {}
  int32_t build(const Batch& in) {
    set(in);
    // The bottoms have to be in place before this, since building the layer checks their shapes
    // and sizes its memory by them.
    return rig.build(params.text().c_str());
  }
  void set(const Batch& in) {
    // Two score channels and four delta channels per anchor. Calling set() on a rig already built
    // swaps the inputs without rebuilding, which is how a smaller or larger batch reaches an
    // existing layer.
    rig.set_bottom(0, Shape{in.N, 2 * in.A, in.H, in.W}, in.scores);
    rig.set_bottom(1, Shape{in.N, 4 * in.A, in.H, in.W}, in.deltas);
    rig.set_bottom(2, Shape{1, 3, 1, 1}, {in.info[0], in.info[1], in.info[2]});
  }
  // Runs and returns the rows (the top's n after the forward).
  int32_t run(std::vector<Row>* rows) {
    // On a failed run `rows` keeps what it held before.
    const int32_t s = rig.run();
    if (s != 0) return s;
    // n has to be read after the run: building leaves it at the capacity of N · post rows, and the
    // forward lowers it to the rows found, possibly 0.
    const ZRKCNN_BLOB& t = rig.layer.tops[0];
    const float* p = static_cast<const float*>(t.host);
    *rows = rows_of(std::vector<float>(p, p + 5 * (size_t)t.n), t.n);
    return 0;
  }
  Params params;
  Rig rig;
};

// Builds a fresh layer for one run. The status is that of the first step to fail, and `rows` is
// written only on success.
int32_t run_once(const Params& p, const Batch& in, std::vector<Row>* rows) {
  RpnRig r(p);
  const int32_t s = r.build(in);
  return s != 0 ? s : r.run(rows);
}

// ---- reference ------------------------------------------------------------------

// Decoding, clipping and the size test in double precision, a stable rank,
// then cv::dnn::NMSBoxes on inclusive-pixel rectangles and the row limit.
std::vector<Row> reference(const Params& p, Batch in) {
  const auto base = base_anchors(p);
  const double wmax = in.info[1] - 1.0, hmax = in.info[0] - 1.0;
  // The product is taken in single precision before truncation, so stride 16 at scale 1.124 gives
  // 17 and at 1.125 gives 18.
  const double min_side = std::trunc((double)((float)p.stride * in.info[2]));
  auto clip = [](double v, double hi) { return std::max(std::min(v, hi), 0.0); };
  std::vector<Row> out;
  for (int n = 0; n < in.N; ++n) {
    std::vector<Box> boxes;
    std::vector<float> scores;
    for (int h = 0; h < in.H; ++h)
      for (int w = 0; w < in.W; ++w)
        for (int a = 0; a < in.A; ++a) {
          // object() and delta() aren't const, which is why the batch is taken by value; nothing
          // is written to it here.
          Batch& mut = in;
          // Candidates are gathered by row, column, then anchor. The stable sort below keeps that
          // order among equal scores, so swapping these loops would change which of two ties comes
          // first.
          const double x1 = base[a][0] + (double)w * p.stride, y1 = base[a][1] + (double)h * p.stride;
          const double x2 = base[a][2] + (double)w * p.stride, y2 = base[a][3] + (double)h * p.stride;
          const double aw = x2 - x1 + 1, ah = y2 - y1 + 1;
          const double cx = mut.delta(n, a, 0, h, w) * aw + x1 + 0.5 * aw;
          const double cy = mut.delta(n, a, 1, h, w) * ah + y1 + 0.5 * ah;
          const double pw = std::exp((double)mut.delta(n, a, 2, h, w)) * aw;
          const double ph = std::exp((double)mut.delta(n, a, 3, h, w)) * ah;
          // Clipping comes before the size test, so a large box that lies mostly outside the image
          // can still fail it on what is left inside.
          const Box b = {clip(cx - 0.5 * pw, wmax), clip(cy - 0.5 * ph, hmax),
                         clip(cx + 0.5 * pw, wmax), clip(cy + 0.5 * ph, hmax)};
          // Sides are counted in inclusive pixels and a side equal to the minimum passes.
          if (min_side <= b[2] - b[0] + 1 && min_side <= b[3] - b[1] + 1) {
            boxes.push_back(b);
            scores.push_back(mut.object(n, a, h, w));
          }
        }
    std::vector<int> order(boxes.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return scores[a] > scores[b]; });
    // The cut comes before suppression: boxes below the first `pre` ranks are gone even if
    // suppression later leaves fewer than `post`. With pre = 0 nothing remains and the image adds
    // no rows.
    if ((int)order.size() > p.pre) order.resize(p.pre);
    std::vector<cv::Rect2d> rects;
    std::vector<float> ranked;
    for (int k : order) {
      const Box& b = boxes[k];
      // The extra pixel makes the rectangle's area the inclusive count, 17 · 17 = 289 for (0, 0,
      // 16, 16). It serves the overlap only; the rows returned carry the box as decoded.
      rects.emplace_back(b[0], b[1], b[2] - b[0] + 1, b[3] - b[1] + 1);
      ranked.push_back(scores[k]);
    }
    std::vector<int> kept;
    cv::dnn::NMSBoxes(rects, ranked, 0.0f, (float)p.thresh(), kept);  // scores > 0 here
    if ((int)kept.size() > p.post) kept.resize(p.post);
    // NMSBoxes returns positions in the ranked list, so order[k] is needed to get back to the box.
    for (int k : kept) out.push_back({n, boxes[order[k]]});
  }
  return out;
}

::testing::AssertionResult rows_near(const std::vector<Row>& got, const std::vector<Row>& want,
                                     double tol) {
  // Rows are compared by position, so a right set of boxes in a wrong order fails too.
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " rows, want " << want.size();
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].image != want[i].image)
      return ::testing::AssertionFailure() << "row " << i << " image " << got[i].image;
    for (int k = 0; k < 4; ++k) {
      const double d = std::fabs(got[i].box[k] - want[i].box[k]);
      // The allowance grows with the coordinate: at 1e-5 a wanted 191 may be off by 0.00192, and a
      // wanted 0 by 0.00001. A tolerance of 0 asks for equality. Written as a negated <=, the test
      // also rejects NaN.
      if (!(d <= tol * (1.0 + std::fabs(want[i].box[k]))))
        return ::testing::AssertionFailure() << "row " << i << " value " << k << ": "
                                             << got[i].box[k] << " want " << want[i].box[k];
    }
  }
  return ::testing::AssertionSuccess();
}

// ---- anchors and decoding ---------------------------------------------------------------

TEST(RpnProposal, AnchorsOfEveryRatioAtAShiftedCell) {
  // Zero deltas give the anchors themselves; six ranked anchors of one cell,
  // nothing suppressed at threshold 1.
  Params p;
  // One scale makes the anchor index equal to the position of the ratio in kRatios.
  p.scales = {8};
  p.nms = "1";
  // The 6000 ranks let the cell's neighbours through with score 0; the limit of six rows cuts them
  // off behind the scored anchors.
  p.post = 6;
  Batch in(1, 6, 16, 16, 1000, 1000, 1);
  // Descending scores put the rows in ratio order. Cell (15, 14) is far enough in that no anchor
  // is clipped: the lowest x is -196 + 224 = 28 and the lowest y is -80 + 240 = 160.
  for (int a = 0; a < 6; ++a) in.object(0, a, 15, 14) = 0.9f - 0.1f * (float)a;
  std::vector<Row> rows;
  ASSERT_EQ(run_once(p, in, &rows), 0);
  // (ratio 0.1, 0.125, 0.16, 0.5, 1, 2) at scale 8, shifted by (14·16, 15·16).
  // Zero deltas decode an anchor to (x1, y1, x2 + 1, y2 + 1): the decoded
  // box spans the anchor's inclusive width from x1.
  const Box base[6] = {{-196, -12, 211, 27},  {-172, -16, 187, 31}, {-152, -16, 167, 31},
                       {-84, -40, 99, 55},    {-56, -56, 71, 71},   {-36, -80, 51, 95}};
  std::vector<Row> want;
  for (const Box& b : base)
    want.push_back({0, {b[0] + 224, b[1] + 240, b[2] + 225, b[3] + 241}});
  EXPECT_TRUE(rows_near(rows, want, 0));
}

// Planting fixes the result in advance, so decoding, ranking and the image index are checked
// without relying on reference() alone.
TEST(RpnProposal, PlantedBoxesComeBackInScoreOrderPerImage) {
  Params p;
  p.scales = {2, 4};
  p.post = 4;
  Batch in(2, p.A(), 10, 12, 160, 192, 1);
  // Background scores stay at or below 0.5 and the lowest plant has 0.6, so the plants lead their
  // image's ranking.
  in.fill_objects(5, 0.001f, 0.5f);
  in.fill_deltas(6, 0.2f, 0.3f);
  struct Plant {
    int n, a, h, w;
    Box box;
    float score;
  };
  // The boxes lie inside the clipping range of 0..191 by 0..159, so they come back unchanged. The
  // box (0, 0, 191, 159) sits exactly on its limits.
  const Plant plants[] = {
      {0, 7, 2, 3, {10.5, 12.25, 60.75, 40.5}, 0.95f},  {0, 0, 9, 11, {100, 100, 180, 150}, 0.9f},
      {0, 11, 5, 5, {20, 90, 44, 150}, 0.99f},          {0, 3, 0, 0, {130, 5, 185, 60}, 0.8f},
      {1, 4, 4, 4, {0, 0, 191, 159}, 0.7f},             {1, 9, 8, 1, {3.5, 120, 30, 158.5}, 0.6f},
  };
  for (const Plant& pl : plants) {
    in.plant(p, pl.n, pl.a, pl.h, pl.w, pl.box);
    in.object(pl.n, pl.a, pl.h, pl.w) = pl.score;
  }
  std::vector<Row> rows;
  ASSERT_EQ(run_once(p, in, &rows), 0);
  // Image 0: its four plants by score; image 1: its two plants, then the best
  // of the rest (scores below 0.5) that the suppression keeps.
  std::vector<Row> want = {{0, plants[2].box}, {0, plants[0].box}, {0, plants[1].box},
                           {0, plants[3].box}, {1, plants[4].box}, {1, plants[5].box}};
  // Four rows per image is the limit. Image 0 fills it with plants, so none of its background
  // boxes appear, while image 1 has two places left.
  ASSERT_EQ(rows.size(), 8u);
  std::vector<Row> head(rows.begin(), rows.begin() + 6);
  EXPECT_TRUE(rows_near(head, want, 1e-5));
  EXPECT_EQ(rows[6].image, 1);
  EXPECT_EQ(rows[7].image, 1);
  EXPECT_TRUE(rows_near(rows, reference(p, in), 1e-5));
}

TEST(RpnProposal, MatchesTheReferenceOnRandomBatches) {
  struct Case {
    int N, H, W;
    std::vector<int> scales;
    int pre, post;
    const char* nms;
    float im_h, im_w, scale;
  };
  // The cases differ in which limit bites. The first has 12 · 18 · 12 = 2592 anchors against 300
  // ranks; the second has 63 · 18 = 1134 per image, well under 6000. The fourth uses five scales
  // in no particular order, and the last, with both limits 0, must give no rows.
  const Case cases[] = {
      {1, 12, 18, {2, 4}, 300, 50, "0.7", 200, 300, 1.0f},
      {2, 9, 7, {1, 3, 6}, 6000, 300, "0.5", 150, 120, 0.8f},
      {3, 5, 6, {4}, 40, 40, "0.3", 90, 100, 1.5f},
      {1, 20, 20, {8, 16, 32, 2, 1}, 1000, 100, "0.9", 320, 320, 1.0f},
      {2, 6, 8, {3}, 0, 0, "0.7", 100, 130, 1.0f},
  };
  uint32_t seed = 10;
  for (const Case& c : cases) {
    Params p;
    p.scales = c.scales;
    p.pre = c.pre;
    p.post = c.post;
    p.nms = c.nms;
    Batch in(c.N, p.A(), c.H, c.W, c.im_h, c.im_w, c.scale);
    // Distinct scores matter here: with ties the comparison would also test which tied box is
    // taken first.
    in.distinct_objects(seed++);
    in.fill_deltas(seed++, 0.3f, 0.6f);
    std::vector<Row> rows;
    ASSERT_EQ(run_once(p, in, &rows), 0) << p.text();
    EXPECT_TRUE(rows_near(rows, reference(p, in), 2e-5)) << p.text();
  }
}

// ---- size test and suppression edges -------------------------------------------------------

TEST(RpnProposal, SizeTestKeepsABoxOfExactlyTheMinimumSide) {
  // The scale-1 ratio-1 anchor of stride 16 is (0, 0, 15, 15); zero deltas
  // decode it to (0, 0, 16, 16), 17 pixels a side. The minimum side is
  // trunc(16 · image scale).
  struct Case {
    float scale;
    size_t rows;
  };
  // The minimum sides are 17, trunc(17.98) = 17 and 18, against a box 17 pixels wide: kept, kept,
  // dropped.
  for (const Case c : {Case{1.0625f, 1}, Case{1.124f, 1}, Case{1.125f, 0}}) {
    Params p;
    p.scales = {1};
    Batch in(1, 6, 1, 1, 100, 100, c.scale);
    in.object(0, 4, 0, 0) = 0.5f;
    // Every other anchor shrinks far below the minimum side.
    for (int a : {0, 1, 2, 3, 5}) in.delta(0, a, 3, 0, 0) = in.delta(0, a, 2, 0, 0) = -3.0f;
    std::vector<Row> rows;
    ASSERT_EQ(run_once(p, in, &rows), 0);
    ASSERT_EQ(rows.size(), c.rows) << c.scale;
    if (c.rows) {
      EXPECT_TRUE(rows_near(rows, {{0, {0, 0, 16, 16}}}, 0));
    }
  }
}

// Both sides of the comparison are tested: an overlap equal to the threshold keeps both boxes, and
// one just above it removes the lower-scored box.
TEST(RpnProposal, OverlapAtTheThresholdDoesNotSuppress) {
  // (0, 0, 16, 16) and (8, 0, 24, 16) overlap by 9 · 17 = 153 of 425 pixels;
  // 0.36 · 425 rounds to 153 exactly in single precision.
  struct Case {
    const char* nms;
    size_t rows;
  };
  for (const Case c : {Case{"0.36", 2}, Case{"0.359", 1}}) {
    Params p;
    p.scales = {1};
    p.nms = c.nms;
    p.post = 2;
    // The union is 289 + 289 - 153 = 425 pixels. Image scale 0.5 puts the minimum side at 8, below
    // the 17 of the two boxes.
    Batch in(1, 6, 1, 2, 100, 100, 0.5f);
    in.object(0, 4, 0, 0) = 0.9f;
    in.object(0, 4, 0, 1) = 0.8f;
    in.delta(0, 4, 0, 0, 1) = -0.5f;  // (16, 0, 32, 16) moved 8 to the left
    for (int w = 0; w < 2; ++w)
      for (int a : {0, 1, 2, 3, 5}) in.delta(0, a, 2, 0, w) = in.delta(0, a, 3, 0, w) = -9.0f;
    // Only the two ratio-1 boxes may take part. A log size of -9 shrinks the other anchors to a
    // fraction of a pixel, so they fail the size test.
    std::vector<Row> rows;
    ASSERT_EQ(run_once(p, in, &rows), 0);
    std::vector<Row> want = {{0, {0, 0, 16, 16}}, {0, {8, 0, 24, 16}}};
    want.resize(c.rows);
    EXPECT_TRUE(rows_near(rows, want, 0)) << c.nms;
  }
}

TEST(RpnProposal, RowLimitAndEmptyImages) {
  Params p;
  // Six anchors per cell, which is why the batch below can write 6 for A.
  p.scales = {2};
  p.post = 3;
  Batch in(3, 6, 8, 8, 128, 128, 1);
  in.distinct_objects(40);
  in.fill_deltas(41, 0.1f, 0.1f);
  // Image 1: every box shrinks below the minimum side.
  for (int a = 0; a < 6; ++a)
    for (int h = 0; h < 8; ++h)
      for (int w = 0; w < 8; ++w) in.delta(1, a, 2, h, w) = in.delta(1, a, 3, h, w) = -8.0f;
  std::vector<Row> rows;
  ASSERT_EQ(run_once(p, in, &rows), 0);
  // Three rows each from images 0 and 2. The empty image leaves no placeholder row and the image
  // after it keeps its own index, 2.
  ASSERT_EQ(rows.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(rows[i].image, i < 3 ? 0 : 2) << i;
  EXPECT_TRUE(rows_near(rows, reference(p, in), 2e-5));

  // No box anywhere: the top's n is 0.
  in.info[2] = 100.0f;
  // The minimum side is now 16 · 100 = 1600, more than the 128 pixels a clipped box can span.
  ASSERT_EQ(run_once(p, in, &rows), 0);
  EXPECT_TRUE(rows.empty());
}

// The layer ranks and decodes in its own memory; a caller may reuse the blobs after the forward.
TEST(RpnProposal, InputsStayAsTheyWere) {
  Params p;
  p.scales = {2};
  Batch in(2, 6, 4, 5, 64, 80, 1);
  in.distinct_objects(3);
  in.fill_deltas(4, 0.2f, 0.2f);
  RpnRig r(p);
  ASSERT_EQ(r.build(in), 0);
  std::vector<Row> rows;
  ASSERT_EQ(r.run(&rows), 0);
  // Read from the rig's own blocks, which the layer saw, and compared with the batch they were
  // filled from.
  const float* s = static_cast<const float*>(r.rig.bottoms[0].host);
  const float* d = static_cast<const float*>(r.rig.bottoms[1].host);
  EXPECT_TRUE(std::equal(in.scores.begin(), in.scores.end(), s));
  EXPECT_TRUE(std::equal(in.deltas.begin(), in.deltas.end(), d));
  // A second run on the same inputs gives the same rows.
  std::vector<Row> again;
  ASSERT_EQ(r.run(&again), 0);
  EXPECT_TRUE(rows_near(again, rows, 0));
}

// ---- parameters, shapes and capacities ---------------------------------------------------

TEST(RpnProposal, ParameterTable) {
  const std::string ok_tail = " nms_thresh:0.7 anchor_scales:8,16,32";
  struct Case {
    std::string text;
    int32_t status;
  };
  // Two kinds of failure are told apart: a missing key gives ZRKCNN_ERR_NULL, a key with an
  // unreadable or out-of-range value gives ZRKCNN_ERR_GRAPH. Zero is accepted for the stride, both
  // limits and the threshold, but not for a scale. post may equal pre (10 and 10) but not exceed
  // it (101 over 100).
  const Case cases[] = {
      {"stride:16 pre_nms_top_n:6000 post_nms_top_n:300" + ok_tail, 0},
      {"stride:16 pre_nms_top_n:10 post_nms_top_n:10 nms_thresh:1 anchor_scales:1,2,3,4,5", 0},
      {"stride:0 pre_nms_top_n:0 post_nms_top_n:0 nms_thresh:0 anchor_scales:8", 0},
      {"pre_nms_top_n:6000 post_nms_top_n:300" + ok_tail, ZRKCNN_ERR_NULL},
      {"stride:16 post_nms_top_n:300" + ok_tail, ZRKCNN_ERR_NULL},
      {"stride:16 pre_nms_top_n:6000" + ok_tail, ZRKCNN_ERR_NULL},
      {"stride:16 pre_nms_top_n:6000 post_nms_top_n:300 anchor_scales:8", ZRKCNN_ERR_NULL},
      {"stride:16 pre_nms_top_n:6000 post_nms_top_n:300 nms_thresh:0.7", ZRKCNN_ERR_NULL},
      {"stride:-1 pre_nms_top_n:6000 post_nms_top_n:300" + ok_tail, ZRKCNN_ERR_GRAPH},
      {"stride:x pre_nms_top_n:6000 post_nms_top_n:300" + ok_tail, ZRKCNN_ERR_GRAPH},
      {"stride:16 pre_nms_top_n:-5 post_nms_top_n:0" + ok_tail, ZRKCNN_ERR_GRAPH},
      {"stride:16 pre_nms_top_n:100 post_nms_top_n:101" + ok_tail, ZRKCNN_ERR_GRAPH},
      {"stride:16 pre_nms_top_n:100 post_nms_top_n:-1" + ok_tail, ZRKCNN_ERR_GRAPH},
      {"stride:16 pre_nms_top_n:100 post_nms_top_n:10 nms_thresh:1.5 anchor_scales:8",
       ZRKCNN_ERR_GRAPH},
      {"stride:16 pre_nms_top_n:100 post_nms_top_n:10 nms_thresh:nan anchor_scales:8",
       ZRKCNN_ERR_GRAPH},
      {"stride:16 pre_nms_top_n:100 post_nms_top_n:10 nms_thresh:0.7 anchor_scales:8,0,4",
       ZRKCNN_ERR_GRAPH},
      {"stride:16 pre_nms_top_n:100 post_nms_top_n:10 nms_thresh:0.7 anchor_scales:-8",
       ZRKCNN_ERR_GRAPH},
      {"stride:16 pre_nms_top_n:100 post_nms_top_n:10 nms_thresh:0.7 anchor_scales:x",
       ZRKCNN_ERR_GRAPH},
      // The base-anchor table holds five scales.
      {"stride:16 pre_nms_top_n:100 post_nms_top_n:10 nms_thresh:0.7 anchor_scales:1,2,3,4,5,6",
       ZRKCNN_ERR_GRAPH},
  };
  for (const Case& c : cases) {
    Rig rig(SPATIAL_SLOTS(rpn_proposal), 3);
    EXPECT_EQ(rig.build_model(c.text.c_str()), c.status) << c.text;
    // The call that reports the memory need must refuse the same texts with the same status as the
    // one that creates the model.
    EXPECT_EQ(rig.model_need_status, c.status) << c.text;
  }
  Rig rig(SPATIAL_SLOTS(rpn_proposal), 3);
  EXPECT_EQ(rig.build_model(nullptr), ZRKCNN_ERR_NULL);
  spatial_test::Pools tiny(64);
  void* data = nullptr;
  // The text is valid here, so the status comes from the 64-byte pools being too small for the
  // model.
  EXPECT_EQ(zrkcnn_rpn_proposal_model_create(Params().text().c_str(), nullptr, &rig.desc, tiny.p,
                                             &data),
            ZRKCNN_ERR_POOL);
}

TEST(RpnProposal, ThreeScalesGiveEighteenAnchorsPerCell) {
  Params p;
  Rig rig(SPATIAL_SLOTS(rpn_proposal), 3);
  ASSERT_EQ(rig.build_model("stride:16 pre_nms_top_n:20 post_nms_top_n:5 nms_thresh:0.7 "
                             "anchor_scales:8,16,32"),
            0);
  // 18 anchors need 36 score and 72 delta channels, which over 4 cells are 144 and 288 values.
  rig.set_bottom(0, Shape{1, 36, 2, 2}, std::vector<float>(144, 0.5f));
  rig.set_bottom(1, Shape{1, 72, 2, 2}, std::vector<float>(288, 0.0f));
  rig.set_bottom(2, Shape{1, 3, 1, 1}, {600, 600, 1});
  ASSERT_EQ(rig.build_layer(), 0);
  // Before a run the top has its capacity: one image · 5 rows, five values to a row.
  EXPECT_EQ(rig.top_shape().n, 5);
  EXPECT_EQ(rig.top_shape().c, 5);
  // 16 channels would be 8 anchors: not what three scales lay.
  rig.set_bottom(0, Shape{1, 16, 2, 2}, std::vector<float>(64, 0.5f));
  rig.set_bottom(1, Shape{1, 32, 2, 2}, std::vector<float>(128, 0.0f));
  // These blobs agree with each other and are smaller than those the layer was built for, so it's
  // the anchor count that is refused, at run time as well as at build time.
  EXPECT_EQ(rig.run(), ZRKCNN_ERR_GRAPH);
}

TEST(RpnProposal, ShapeTable) {
  struct Case {
    const char* what;
    Shape scores, deltas, info;
    int bottoms, tops;
    int32_t status;
  };
  // One scale makes A = 6, hence 12 and 24 channels in the row that fits. The other rows change
  // one thing each, except "scores for another A", where 10 and 20 agree with each other but mean
  // five anchors.
  const Case cases[] = {
      {"fits", {2, 12, 3, 4}, {2, 24, 3, 4}, {1, 3, 1, 1}, 3, 1, 0},
      {"two bottoms", {2, 12, 3, 4}, {2, 24, 3, 4}, {1, 3, 1, 1}, 2, 1, ZRKCNN_ERR_VALUE},
      {"two tops", {2, 12, 3, 4}, {2, 24, 3, 4}, {1, 3, 1, 1}, 3, 2, ZRKCNN_ERR_VALUE},
      {"deltas of another n", {2, 12, 3, 4}, {1, 24, 3, 4}, {1, 3, 1, 1}, 3, 1, ZRKCNN_ERR_GRAPH},
      {"deltas of another h", {2, 12, 3, 4}, {2, 24, 2, 4}, {1, 3, 1, 1}, 3, 1, ZRKCNN_ERR_GRAPH},
      {"deltas of another w", {2, 12, 3, 4}, {2, 24, 3, 5}, {1, 3, 1, 1}, 3, 1, ZRKCNN_ERR_GRAPH},
      {"deltas not twice", {2, 12, 3, 4}, {2, 12, 3, 4}, {1, 3, 1, 1}, 3, 1, ZRKCNN_ERR_GRAPH},
      {"scores for another A", {2, 10, 3, 4}, {2, 20, 3, 4}, {1, 3, 1, 1}, 3, 1, ZRKCNN_ERR_GRAPH},
      {"short image information", {2, 12, 3, 4}, {2, 24, 3, 4}, {1, 2, 1, 1}, 3, 1,
       ZRKCNN_ERR_VALUE},
  };
  for (const Case& c : cases) {
    Rig rig(SPATIAL_SLOTS(rpn_proposal), 3);
    ASSERT_EQ(rig.build_model("stride:16 pre_nms_top_n:50 post_nms_top_n:7 nms_thresh:0.7 "
                               "anchor_scales:2"),
              0);
    rig.set_bottom(0, c.scores, std::vector<float>(c.scores.count(), 0.5f));
    rig.set_bottom(1, c.deltas, std::vector<float>(c.deltas.count(), 0.0f));
    rig.set_bottom(2, c.info, std::vector<float>(c.info.count(), 50.0f));
    rig.layer.bottom_count = c.bottoms;
    rig.layer.top_count = c.tops;
    ZRK_MEM_TAB needs[3] = {};
    // The size query and the build check shapes alike, so a caller learns of a bad graph before
    // any memory is set aside.
    EXPECT_EQ(zrkcnn_rpn_proposal_layer_mem_size(&rig.layer, needs), c.status) << c.what;
    EXPECT_EQ(rig.build_layer(), c.status) << c.what;
    if (c.status == 0) {
      // Two images · 7 rows.
      EXPECT_EQ(rig.top_shape().n, 14) << c.what;
    }
  }
  // Not four-dimensional.
  Rig rig(SPATIAL_SLOTS(rpn_proposal), 3);
  ASSERT_EQ(rig.build_model("stride:16 pre_nms_top_n:50 post_nms_top_n:7 nms_thresh:0.7 "
                             "anchor_scales:2"),
            0);
  rig.set_bottom(0, Shape{1, 12, 3, 4}, std::vector<float>(144, 0.5f));
  rig.set_bottom(1, Shape{1, 24, 3, 4}, std::vector<float>(288, 0.0f));
  rig.set_bottom(2, Shape{1, 3, 1, 1}, {50, 50, 1});
  // The dimensions still hold matching values; only the count of dimensions is wrong.
  rig.bottoms[1].ndim = 2;
  EXPECT_EQ(rig.build_layer(), ZRKCNN_ERR_VALUE);
  ZRK_MEM_TAB needs[3] = {};
  EXPECT_EQ(zrkcnn_rpn_proposal_layer_mem_size(nullptr, needs), ZRKCNN_ERR_NULL);
  EXPECT_EQ(zrkcnn_rpn_proposal_reshape(nullptr, &rig.layer), ZRKCNN_ERR_NULL);
}

TEST(RpnProposal, MemoryNeedsAndExhaustedPools) {
  Params p;
  p.scales = {2, 4};
  p.post = 10;
  Batch in(2, p.A(), 5, 7, 80, 112, 1);
  RpnRig r(p);
  ASSERT_EQ(r.build(in), 0);
  // Worked through: chw = 840, so E = 1792 + 256 + 896 = 2944.
  const uint64_t chw = 2ull * p.A() * 5 * 7;
  auto r128 = [](uint64_t v) { return (v + 127) / 128 * 128; };
  const uint64_t E = r128(2 * chw) + r128(7 + 5 * (5 * 7 + 1)) + r128(chw);
  EXPECT_EQ(r.rig.layer_needs[0].size, 1536u);
  // The first term is the top: 2 images · 10 rows · 5 floats · 4 bytes = 400, rounded to 512. With
  // 6720 rounded to 6784 and 2 · 11776 the sum is 30848. Parts are rounded one by one, so adding
  // first and rounding once would give a different total.
  EXPECT_EQ(r.rig.layer_needs[1].size,
            r128(4 * 2 * 10 * 5) + r128(4 * 5 * 7 * 2 * 24) + 2 * r128(4 * E));
  EXPECT_EQ(r.rig.layer_needs[2].size, 0u);
  // The pool's use equals the stated need, so the need is exact and not just an upper bound. The
  // loop below depends on that when it expects one byte less to fail.
  EXPECT_EQ(r.rig.net_pools->used(1), r.rig.layer_needs[1].size);
  // One byte short in either pool is refused.
  for (int pool = 0; pool < 2; ++pool) {
    // The other pool gets its full size, so each round shows that this one pool is checked.
    spatial_test::Pools small(r.rig.layer_needs[0].size - (pool == 0 ? 1 : 0),
                              r.rig.layer_needs[1].size - (pool == 1 ? 1 : 0), 0);
    void* inst = nullptr;
    EXPECT_EQ(zrkcnn_rpn_proposal_layer_create(&r.rig.layer, small.p, &inst), ZRKCNN_ERR_POOL)
        << pool;
  }
}

// The shapes at build time set the room; later batches may use less of it without a rebuild.
TEST(RpnProposal, SmallerInputsRunAndLargerOnesAreRefused) {
  Params p;
  p.scales = {2, 3};
  p.pre = 200;
  p.post = 30;
  Batch big(2, p.A(), 9, 10, 144, 160, 1);
  big.distinct_objects(60);
  big.fill_deltas(61, 0.3f, 0.4f);
  RpnRig r(p);
  ASSERT_EQ(r.build(big), 0);
  std::vector<Row> rows;
  ASSERT_EQ(r.run(&rows), 0);
  EXPECT_TRUE(rows_near(rows, reference(p, big), 2e-5));

  Batch small(1, p.A(), 6, 4, 96, 64, 1);
  small.distinct_objects(62);
  small.fill_deltas(63, 0.3f, 0.4f);
  r.set(small);
  // Run on the same layer after a larger batch, so leftovers of the first run in its memory would
  // show up as wrong rows.
  ASSERT_EQ(r.run(&rows), 0);
  EXPECT_TRUE(rows_near(rows, reference(p, small), 2e-5));

  // The channel count 0 is only a filler, as the loop reads n, h and w. The last shape has 99
  // cells in one image, fewer than the 180 of the two images built for, and is still refused: room
  // for more images can't be spent on a larger map.
  for (const Shape s : {Shape{3, 0, 9, 10}, Shape{2, 0, 10, 10}, Shape{1, 0, 9, 11}}) {
    Batch large(s.n, p.A(), s.h, s.w, 200, 200, 1);
    r.set(large);
    EXPECT_EQ(r.run(&rows), ZRKCNN_ERR_VALUE) << s.n << " " << s.h << " " << s.w;
  }
}

TEST(RpnProposal, RandomShapesStayInsideTheirBlocks) {
  uint32_t x = 12345;
  // A fixed start value makes the sequence repeat from run to run. Unsigned arithmetic wraps by
  // definition, and both ends of the range can be drawn: next(1, 5) yields 1 to 5.
  auto next = [&x](int lo, int hi) {
    x = x * 1664525u + 1013904223u;
    return lo + (int)((x >> 8) % (uint32_t)(hi - lo + 1));
  };
  for (int round = 0; round < 40; ++round) {
    Params p;
    // Stride 0 is a legal draw: the cells then share one place and the minimum side is 0.
    p.stride = next(0, 20);
    p.scales.clear();
    for (int s = next(1, 5); s > 0; --s) p.scales.push_back(next(1, 12));
    p.pre = next(0, 400);
    // Drawn up to p.pre because a larger value is refused when the model is built.
    p.post = next(0, p.pre);
    p.nms = std::to_string(next(0, 100) / 100.0);
    const int N = next(1, 3), H = next(1, 9), W = next(1, 9);
    Batch in(N, p.A(), H, W, (float)next(1, 300), (float)next(1, 300), next(1, 30) / 10.0f);
    // Any values, including ones that decode far outside the image.
    in.fill_objects(100 + round, -1.0f, 2.0f);
    // A log size near 12 enlarges an anchor about 160000 times. reference() isn't consulted in
    // this test, as its suppression skips the scores at or below 0 drawn here; what is checked
    // holds for any values.
    in.fill_deltas(200 + round, 4.0f, 12.0f);
    RpnRig r(p);
    ASSERT_EQ(r.build(in), 0) << p.text();
    std::vector<Row> rows;
    ASSERT_EQ(r.run(&rows), 0) << p.text();
    ASSERT_LE(rows.size(), (size_t)N * p.post);
    std::vector<int> per_image(N, 0);
    int last = 0;
    for (const Row& row : rows) {
      // Image indices may repeat or skip ahead but not go back, so the rows of an image stand
      // together.
      ASSERT_GE(row.image, last);
      ASSERT_LT(row.image, N);
      last = row.image;
      ++per_image[row.image];
      EXPECT_GE(row.box[0], 0.0);
      // An image one pixel wide has its limit at 0, so its boxes collapse onto x = 0.
      EXPECT_LE(row.box[2], std::max(0.0, in.info[1] - 1.0));
    }
    for (int n = 0; n < N; ++n) EXPECT_LE(per_image[n], p.post);
  }
}

// ---- through the entry points ----------------------------------------------------------------

TEST(RpnProposal, NetOfInputsAndProposalsRunsThroughTheEntryPoints) {
  using namespace core_test;
  Params p;
  p.scales = {2, 4};
  p.pre = 500;
  p.post = 20;
  const int A = p.A(), H = 8, W = 9;
  ModelWriter w;
  w.input_width(W).input_height(H);
  // The one input layer names three tops, and the inputs added below follow that order: scores,
  // deltas, information.
  w.layer(layer("in", "Input", {}, {"scores", "deltas", "info"}));
  w.layer(layer("rpn", "RpnProposal", {"scores", "deltas", "info"}, {"rois"}, p.text().c_str()));
  w.blob_num(3).blob_shape({{1, 2 * A, H, W}, {1, 4 * A, H, W}, {1, 3, 1, 1}});
  std::unique_ptr<Model> m;
  ASSERT_EQ(make_model(w.build(), &m), 0);
  std::unique_ptr<Net> n;
  ASSERT_EQ(make_net(create_param(m->model), &n), 0);
  for (int round = 0; round < 2; ++round) {
    // The net is made once for eight map rows; the second round sends five, so the shape change
    // has to pass through the net and not only through the layer.
    const int h = round == 0 ? H : 5;
    Batch in(1, A, h, W, 128, 144, 1);
    in.distinct_objects(70 + round);
    in.fill_deltas(80 + round, 0.3f, 0.5f);
    core_test::Inputs io;
    io.add(1, 2 * A, h, W, in.scores);
    io.add(1, 4 * A, h, W, in.deltas);
    io.add(1, 3, 1, 1, {in.info[0], in.info[1], in.info[2]});
    ASSERT_EQ(io.run(n->net), 0);
    ASSERT_EQ(io.out.count, 1);
    const ZRKCNN_IO_BLOB& out = io.out.outputs[0];
    EXPECT_EQ(out.c, 5);
    // The output's n is the number of rows found, not the limit of 20, so it also bounds the copy.
    const std::vector<float> top(out.data, out.data + 5 * (size_t)out.n);
    EXPECT_TRUE(rows_near(rows_of(top, out.n), reference(p, in), 2e-5)) << round;
  }
}

}  // namespace
