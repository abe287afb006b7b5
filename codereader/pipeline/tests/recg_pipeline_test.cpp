/*
 * Checks candidate selection, patch cutting, the kind nets' read-out and the decode stage's
 * argument checks, partly by direct calls and partly through whole process calls with scripted
 * nets. For a whole call, `plant` turns boxes into detection rows and fixes the class the per-kind
 * nets answer. The run then leaves its outcome in the rig's output, debug counters and candidates,
 * while the script logs the net calls that `calls_of` counts. The script lives outside the rig, so
 * the tests make the rig first, plant next and run last. Kind 0 is a 1-D candidate, kind 1 a 2-D
 * one.
 */
#include <algorithm>

#include "codereader/pipeline/recg_decode.h"
#include "codereader/pipeline/recg_detect.h"
#include "codereader/pipeline/recg_geometry.h"
#include "codereader/pipeline/recg_kindnet.h"
#include "codereader/pipeline/recg_patch.h"
#include "testkit/recg_rig.h"

namespace {

using recg_test::Image;
using recg_test::Rig;

// Image of 1024 x 512: corner fractions are exact and both passes map them
// back to the same pixels.
constexpr int32_t kW = 1024, kH = 512;

// A planted detection in image pixels. The score is a fraction of 1, and kind is 0 for 1-D or 1
// for 2-D.
struct Quad {
  int32_t x0, y0, x1, y1;  // axis-aligned box, corners in cyclic order
  float score;
  int32_t kind;
};

// One detection row: eight corner fractions, the score, the kind, then a zero. Both divisors are
// powers of two, so no bits are lost: x 200 becomes 0.1953125 and maps back to exactly 200.
std::vector<float> row(const Quad& q) {
  const float w = kW, h = kH;
  return {q.x0 / w, q.y0 / h, q.x1 / w, q.y0 / h, q.x1 / w, q.y1 / h, q.x0 / w, q.y1 / h,
          q.score,  (float)q.kind, 0.0f};
}

// Detection answers the quads; the per-kind nets answer `best` with 0.9.
void plant(const std::vector<Quad>& quads, int32_t best = 0) {
  std::vector<std::vector<float>> rows;
  for (const Quad& q : quads) rows.push_back(row(q));
  // The rows are captured by value because the script calls this after `plant` has returned.
  znann::znann_script().answer = [rows, best](const znann::ScriptCall& c) {
    if (c.model == 0) return znann::znann_rows(rows);
    const int32_t classes = c.model == 1 ? 101 : 66;
    // The runner-up must be a class other than `best`, or the two scores would land on the same
    // entry: class 3 when background (0) wins, class 0 otherwise.
    return znann::znann_scores(classes, best, 0.9f, best == 0 ? 3 : 0, 0.05f);
  };
}

// Disjoint 60 x 60 squares on a 100-pixel grid, falling scores.
std::vector<Quad> grid(int32_t n, int32_t kind, int32_t first = 0) {
  // `first` moves both the place and the score. grid(20, 0, 20) starts at y 210 with score 0.70,
  // so it neither overlaps grid(20, 1) nor beats any of its scores. Indexes up to 49 stay inside
  // the 512 rows.
  std::vector<Quad> q;
  for (int32_t i = first; i < first + n; ++i) {
    const int32_t x = (i % 10) * 100 + 10, y = (i / 10) * 100 + 10;
    q.push_back({x, y, x + 60, y + 60, 0.9f - 0.01f * (float)i, kind});
  }
  return q;
}

// Counts over the whole call, so a net that runs in both passes is counted for both.
int32_t calls_of(int32_t model) {
  const auto& calls = znann::znann_script().calls;
  return (int32_t)std::count_if(calls.begin(), calls.end(),
                                [model](const znann::ScriptCall& c) { return c.model == model; });
}

// The constructor uses EXPECT because a fatal ASSERT cannot return from a constructor; a failed
// make is reported but does not stop the test.
struct PipelineRig : Rig {
  Image im{kW, kH, kW};
  PipelineRig() { EXPECT_EQ(make(kW, kH, 255), 0); }
  int32_t run() { return process(im.px.get(), kW, kH, kW); }
};

TEST(RecgPipeline, PerKindCaps) {
  struct Case {
    uint32_t mask;
    int32_t bar, loc, l1, l2;
  };
  // The expected caps are each number plus 6, or 0 when the mask has no type of that kind. Above
  // 200 in total, half the excess comes off the first and the second gets the rest: 150/100 gives
  // 156 + 106 = 262, 62 too many, so 125 and 75. For 194/1 the excess is 7, which gives 197 and 3.
  const Case cases[] = {{255, 4, 5, 10, 11},      {255, 200, 200, 100, 100}, {0x3F, 4, 5, 10, 0},
                        {0xC0, 4, 5, 0, 11},      {255, 200, 1, 200, 0},     {255, 150, 100, 125, 75},
                        {255, 194, 1, 197, 3}};
  for (const Case& c : cases) {
    int32_t l1 = -1, l2 = -1;
    recg_detect_caps(c.mask, c.bar, c.loc, &l1, &l2);
    EXPECT_EQ(l1, c.l1) << c.bar << "/" << c.loc;
    EXPECT_EQ(l2, c.l2) << c.bar << "/" << c.loc;
  }
  // Through a whole call: BarCodeNum 1 and LocCodeNum 2 keep 7 and 8 of 20 each.
  PipelineRig rig;
  ASSERT_EQ(rig.set(kRecgKeyType1d, 0x3F), 0);
  ASSERT_EQ(rig.set(kRecgKeyType2d, 0xC0), 0);
  ASSERT_EQ(rig.set(kRecgKeyBarCodeNum, 1), 0);
  ASSERT_EQ(rig.set(kRecgKeyLocCodeNum, 2), 0);
  ASSERT_EQ(rig.set(kRecgKeyDebugFlag, 1), 0);
  auto quads = grid(20, 1);
  for (const Quad& q : grid(20, 0, 20)) quads.push_back(q);
  plant(quads);
  ASSERT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.debug->stats[10], 15u);
  // Eight corner values for each of the 15 kept candidates.
  ASSERT_EQ(rig.debug->counts[0], 8u * 15);
  // 1-D candidates first, each kind in score order.
  EXPECT_EQ(rig.debug->boxes[0][0][0], grid(1, 0, 20)[0].x0);
  // Index 7 follows the seven 1-D candidates, so it is the best 2-D square at x 10. Had the eight
  // 2-D squares come first, it would be their last one, at x 710, although their scores are the
  // higher ones.
  EXPECT_EQ(rig.debug->boxes[0][7][0], grid(1, 1)[0].x0);
}

TEST(RecgPipeline, OverlapOfThreeTenthsIsKeptAndMoreIsDropped) {
  const Code2dPoint a[4] = {{0, 0}, {130, 0}, {130, 100}, {0, 100}};
  for (int32_t shift : {70, 69, 200}) {
    const Code2dPoint b[4] = {{shift, 0}, {shift + 130, 0}, {shift + 130, 100}, {shift, 100}};
    // Intersection over union; the common height cancels out. Shift 70 gives 60/200 = 0.3 exactly
    // at the limit, shift 69 gives 61/199 = 0.307 just above it.
    const float want = shift >= 130 ? 0.0f : (130.0f - shift) / (130.0f + shift);
    EXPECT_NEAR(recg_quad_overlap(a, b), want, 1e-6) << shift;
  }
  for (int32_t shift : {70, 69}) {
    PipelineRig rig;
    plant({{200, 200, 330, 300, 0.9f, 1}, {200 + shift, 200, 330 + shift, 300, 0.5f, 1}});
    ASSERT_EQ(rig.run(), 0);
    EXPECT_EQ(rig.debug->stats[10], shift == 70 ? 2u : 1u) << shift;
  }
  // A quad inside a larger one: the ratio of the areas.
  const Code2dPoint l[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  // 5 x 6 inside 10 x 10: 30/100, compared without tolerance because a ratio on the limit decides
  // whether a quad is kept.
  const Code2dPoint s[4] = {{1, 1}, {6, 1}, {6, 7}, {1, 7}};
  EXPECT_EQ(recg_quad_overlap(l, s), 0.3f);
}

TEST(RecgPipeline, CentreCleanUpKeepsTheBetterScore) {
  struct Case {
    float big, small;
    int32_t survivor_x0;
  };
  // The overlap is only 3600/40000 = 0.09, so the overlap limit would keep both boxes; it is the
  // centre rule that drops one. On equal scores the larger box stays, which is also the first row.
  const Case cases[] = {{0.5f, 0.9f, 300}, {0.9f, 0.5f, 200}, {0.6f, 0.6f, 200}};
  for (const Case& c : cases) {
    CodeRecgCandidate raw[2] = {};
    const Quad q[2] = {{200, 200, 400, 400, c.big, 1}, {300, 300, 360, 360, c.small, 1}};
    for (int i = 0; i < 2; ++i) {
      raw[i].kind = 1;
      raw[i].score = q[i].score;
      const Code2dPoint p[4] = {{q[i].x0, q[i].y0}, {q[i].x1, q[i].y0}, {q[i].x1, q[i].y1}, {q[i].x0, q[i].y1}};
      memcpy(raw[i].corner, p, sizeof(p));
    }
    RecgDetectParams p{};
    p.mask = 255;
    p.threshold_1d = p.threshold_2d = 20;
    p.bar_num = 4;
    p.loc_num = 5;
    int32_t order[2], kept[2];
    CodeRecgCandidate out[kRecgMaxCandidates];
    ASSERT_EQ(recg_detect_select(raw, 2, kW, kH, &p, order, kept, out), 1);
    EXPECT_EQ(out[0].corner[0].x, c.survivor_x0) << c.big << " " << c.small;
  }
  // Corners collapsed to a vertical line, and a score below the threshold, are dropped.
  PipelineRig rig;
  // The three quads lie apart, so each drop has only its own cause and not an overlap.
  plant({{500, 100, 500, 300, 0.9f, 1}, {100, 100, 160, 160, 0.19f, 1}, {300, 100, 360, 160, 0.21f, 1}});
  ASSERT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.debug->stats[10], 1u);
}

// Corners and edges count as inside; (51, 25) and (30, 9) are one pixel out.
TEST(RecgPipeline, PointInQuadCountsTheBorder) {
  const Code2dPoint q[4] = {{10, 10}, {50, 10}, {50, 40}, {10, 40}};
  const struct {
    Code2dPoint p;
    int32_t in;
  } cases[] = {{{30, 20}, 1}, {{10, 10}, 1}, {{50, 25}, 1}, {{51, 25}, 0}, {{30, 9}, 0}, {{0, 0}, 0}};
  for (const auto& c : cases) EXPECT_EQ(recg_point_in_quad(q, c.p), c.in) << c.p.x << "," << c.p.y;
}

TEST(RecgPipeline, ShortBudgetsReturnAtOnceAndZeroHasNoLimit) {
  // Budgets of 1 to 9 ms end the call before even the detection net runs, and the call still
  // returns 0 with no results.
  for (uint32_t ms = 1; ms <= 9; ++ms) {
    PipelineRig rig;
    plant(grid(3, 1));
    ASSERT_EQ(rig.set(kRecgKeyWaitingTime, ms), 0);
    ASSERT_EQ(rig.run(), 0);
    EXPECT_TRUE(znann::znann_script().calls.empty()) << ms;
    EXPECT_EQ(rig.output.count, 0);
  }
  PipelineRig rig;
  plant(grid(3, 1), 5);
  // Six calls of 15 ms take at least 90 ms, so a zero taken for a spent budget would cut the run
  // short. Class 5 keeps the patches from being dropped as background.
  znann::znann_script().delay_ms[2] = 15;
  ASSERT_EQ(rig.set(kRecgKeyWaitingTime, 0), 0);
  ASSERT_EQ(rig.run(), 0);
  EXPECT_EQ(calls_of(2), 6);  // every candidate of both passes
  EXPECT_EQ(rig.debug->stats[11] + rig.debug->stats[5], 6u);
}

TEST(RecgPipeline, BudgetSpentInTheFirstPassStopsBothPasses) {
  PipelineRig rig;
  plant(grid(5, 1), 5);
  // The first patch net call alone overspends the 20 ms. It runs to its end, and the budget then
  // stops the remaining four candidates and the second detection.
  znann::znann_script().delay_ms[2] = 30;
  ASSERT_EQ(rig.set(kRecgKeyWaitingTime, 20), 0);
  ASSERT_EQ(rig.run(), 0);
  EXPECT_EQ(calls_of(0), 1);  // no second detection
  EXPECT_EQ(calls_of(2), 1);
  EXPECT_EQ(rig.inst->timeout, 1u);
  // As an unsigned value the overspent budget would wrap to a huge one and look like time left.
  EXPECT_LT(rig.inst->remaining_ms, 0);  // signed: stays spent
}

TEST(RecgPipeline, BackgroundPatchesNeedAStrongDetection) {
  for (int32_t best : {0, 5}) {
    PipelineRig rig;
    auto quads = grid(3, 1);
    quads[0].score = 0.79f;
    quads[1].score = 0.8f;
    quads[2].score = 0.95f;
    plant(quads, best);
    ASSERT_EQ(rig.run(), 0);
    EXPECT_EQ(rig.debug->stats[10], 3u);
    // With class 0 on top, the 0.79 detection is dropped while 0.8, on the limit, stays. With
    // class 5 the detection score does not matter here and all three stay.
    EXPECT_EQ(rig.debug->stats[11], best == 0 ? 2u : 3u) << best;
  }
}

TEST(RecgPipeline, KindNetReadOut) {
  std::vector<float> s(101, 0.0f);
  CodeRecgKindNetOut o{};
  s[0] = 0.7f;
  s[17] = 0.2f;
  recg_kindnet_read_1d(s.data(), 101, 2.0f, &o);
  EXPECT_EQ(o.background, 1);
  // The module comes from the best class other than background, even when background wins: class
  // 17 times scale 2.0 is 34 tenths of a pixel.
  EXPECT_EQ(o.module_1d, 34);
  std::vector<float> t(66, 0.0f);
  t[5] = 0.15f;
  t[6] = 0.13f;
  recg_kindnet_read_2d(t.data(), 66, 1.0f, &o);
  const float w = 0.15f / 0.28f;
  EXPECT_EQ(o.background, 0);
  // A 2-D class is worth two tenths, so classes 5 and 6 stand for 10 and 12. Close scores are
  // blended by weight: w is 0.536, the mean 10.93, and rounding gives 11.
  EXPECT_EQ(o.module_2d, (int32_t)(12.0f * (1 - w) + 10.0f * w + 0.5f));
  t.assign(66, 0.0f);
  t[0] = 0.15f;
  t[9] = 0.13f;  // weak background beside a close second: the second is used
  recg_kindnet_read_2d(t.data(), 66, 1.5f, &o);
  EXPECT_EQ(o.background, 0);
  // Class 9 is 18 tenths, times scale 1.5 is 27.
  EXPECT_EQ(o.module_2d, 27);
  t[0] = 0.5f;  // strong background
  recg_kindnet_read_2d(t.data(), 66, 1.5f, &o);
  EXPECT_EQ(o.background, 1);
  EXPECT_EQ(o.module_2d, 27);
}

TEST(RecgPipeline, SquarePatchSides) {
  Image im(400, 300, 400);
  // Each pixel holds its column modulo 256, so a patch value tells which source column it was
  // sampled from.
  for (int32_t r = 0; r < 300; ++r)
    for (int32_t c = 0; c < 400; ++c) im.px.get()[r * 400 + c] = (uint8_t)(c & 255);
  const RecgPlane plane{im.px.get(), 400, 400, 300, 1};
  struct Case {
    int32_t cx, cy, side, crop, first_col, last_col;
  };
  // The crop side is held between 64 and 192, and a crop past the border is shifted, not shrunk.
  // The last column is the first plus 95 steps of the scale: for side 300 the scale is 192/96 = 2,
  // so 105 + 190 = 295.
  const Case cases[] = {{10, 150, 64, 64, 0, 63},     // at the left border: full side from 0
                        {200, 150, 40, 64, 169, 232},  // small symbols are cut at 64
                        {200, 150, 300, 192, 105, 295}};
  for (const Case& c : cases) {
    CodeRecgCandidate cand{};
    cand.kind = 1;
    const int32_t h = c.side / 2;
    const Code2dPoint p[4] = {{c.cx - h, c.cy - h}, {c.cx + h, c.cy - h}, {c.cx + h, c.cy + h}, {c.cx - h, c.cy + h}};
    memcpy(cand.corner, p, sizeof(p));
    std::vector<uint8_t> patch(96 * 96);
    float scale = 0;
    recg_patch_square(&plane, &cand, patch.data(), &scale);
    EXPECT_FLOAT_EQ(scale, c.crop / 96.0f) << c.side;
    EXPECT_EQ(patch[0], c.first_col & 255) << c.side;
    EXPECT_EQ(patch[95], c.last_col & 255) << c.side;
  }
}

}  // namespace

namespace {

TEST(RecgPipeline, StripPatchAngle) {
  struct Case {
    Code2dPoint p[4];
    float angle;
  };
  // 255 is no direction but the mark for sides that disagree too much to give one.
  const Case cases[] = {{{{0, 0}, {100, 0}, {100, 30}, {0, 30}}, 180.0f},  // bars upright
                        {{{0, 0}, {30, 0}, {30, 100}, {0, 100}}, 90.0f},
                        {{{0, 0}, {100, 0}, {100, 30}, {0, 60}}, 255.0f}};  // sides 16.7 degrees apart
  for (const Case& c : cases) EXPECT_NEAR(recg_patch_code_angle(c.p), c.angle, 1e-3) << c.angle;

  // Sides that disagree take the edge-angle estimator's direction; a strip
  // patch is sampled and its scale set.
  Image im(400, 200, 400);
  for (int32_t r = 0; r < 200; ++r)
    for (int32_t x = 0; x < 400; ++x) im.px.get()[r * 400 + x] = ((x / 6) & 1) ? 30 : 220;
  const RecgPlane plane{im.px.get(), 400, 400, 200, 1};
  CodeRecgCandidate cand{};
  // The lower side is tilted by 16.7 degrees against the upper one, as in the last case above,
  // which forces the estimator.
  const Code2dPoint p[4] = {{150, 70}, {250, 70}, {250, 100}, {150, 130}};
  memcpy(cand.corner, p, sizeof(p));
  std::vector<uint8_t> patch(96 * 96, 1), work(1 << 16);
  float scale = -1;
  uint32_t word = 0;
  CodeRecgTraceWord tw{&word};
  recg_patch_strip(&plane, &cand, patch.data(), &scale, work.data(), &tw);
  EXPECT_EQ(cand.angle, cand.angle2);
  EXPECT_GT(scale, 0.0f);
  EXPECT_TRUE(std::any_of(patch.begin(), patch.begin() + 96 * 32, [](uint8_t v) { return v > 100; }));
  // An image below the estimator's size leaves a zero patch and scale 0.
  const RecgPlane tiny{im.px.get(), 400, 96, 32, 1};
  CodeRecgCandidate small{};
  const Code2dPoint q[4] = {{10, 5}, {80, 5}, {80, 25}, {10, 25}};
  memcpy(small.corner, q, sizeof(q));
  recg_patch_strip(&tiny, &small, patch.data(), &scale, work.data(), &tw);
  EXPECT_EQ(scale, 0.0f);
  // The patch still held the bars of the call before, so zeros here prove that it was cleared and
  // not just left alone.
  EXPECT_TRUE(std::all_of(patch.begin(), patch.begin() + 96 * 32, [](uint8_t v) { return v == 0; }));
}

}  // namespace

namespace {

// A 1-D candidate goes through the patch, its net and the 1-D preparation:
// it keeps its detection corners (no region net for 2.0 px or less) and gets
// the 512 x 32 reading strip.
TEST(RecgPipeline, OneDimensionalCandidateIsPrepared) {
  PipelineRig rig;
  for (int32_t r = 200; r < 260; ++r)
    for (int32_t x = 300; x < 700; ++x) rig.im.px.get()[r * kW + x] = ((x / 4) & 1) ? 20 : 230;
  ASSERT_EQ(rig.set(kRecgKeyType1d, kRecgCode128), 0);
  ASSERT_EQ(rig.set(kRecgKeyType2d, kRecgQr), 0);
  // The scripted class 2, not the 4-pixel bars, sets the module and keeps it within 20 tenths, so
  // the refined corners equal the detection's.
  plant({{300, 200, 700, 260, 0.9f, 0}}, 2);
  ASSERT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.output.count, 0);  // no reading nets yet
  EXPECT_EQ(rig.debug->stats[11], 1u);
  const CodeRecgCandidate& c = rig.inst->candidates[0];
  EXPECT_EQ(c.kind, 0);
  EXPECT_LE(c.module_1d, 20);
  EXPECT_EQ(memcmp(c.refined, c.corner, sizeof(c.refined)), 0);
  EXPECT_EQ(c.work_width, 512);
  EXPECT_EQ(c.work_height, 32);
  const uint8_t* strip = rig.inst->decode->strip;
  EXPECT_TRUE(std::any_of(strip, strip + 512, [](uint8_t v) { return v > 0; }));
}

}  // namespace

namespace {

TEST(RecgPipeline, DetectionInputSizes) {
  struct Case {
    int32_t w, h, mode, f, iw, ih;
  };
  // Sides are divided by the factor and rounded down to a multiple of 32, but not below 32: 3000 /
  // 2 = 1500 becomes 1472, and 32 / 2 = 16 becomes 32. At factor 1 the 3000 stays as it is. The
  // slightly larger 4032 x 3008 doubles the factor in both modes.
  const Case cases[] = {{4000, 3000, 2, 2, 1984, 1472}, {4000, 3000, 1, 1, 4000, 3000},
                        {4032, 3008, 2, 4, 992, 736},   {4032, 3008, 1, 2, 2016, 1504},
                        {64, 32, 2, 2, 32, 32},         {128, 64, 2, 2, 64, 32}};
  for (const Case& c : cases) {
    int32_t f = 0, iw = 0, ih = 0;
    recg_detect_input_size(c.w, c.h, c.mode, &f, &iw, &ih);
    EXPECT_EQ(f, c.f) << c.w << "x" << c.h << " mode " << c.mode;
    EXPECT_EQ(iw, c.iw) << c.w << "x" << c.h << " mode " << c.mode;
    EXPECT_EQ(ih, c.ih) << c.w << "x" << c.h << " mode " << c.mode;
  }
}

// Without 1-D types the first sweep still takes its first 1-D candidate
// (the driver's kind check drops it later).
TEST(RecgPipeline, ZeroOneDimensionalCapStillTakesOne) {
  CodeRecgCandidate raw[3] = {};
  const Quad q[3] = {{10, 10, 100, 40, 0.9f, 0}, {200, 10, 290, 40, 0.8f, 0}, {400, 10, 460, 70, 0.7f, 1}};
  for (int i = 0; i < 3; ++i) {
    raw[i].kind = q[i].kind;
    raw[i].score = q[i].score;
    const Code2dPoint p[4] = {{q[i].x0, q[i].y0}, {q[i].x1, q[i].y0}, {q[i].x1, q[i].y1}, {q[i].x0, q[i].y1}};
    memcpy(raw[i].corner, p, sizeof(p));
  }
  RecgDetectParams p{};
  p.mask = kRecgQr;
  p.threshold_1d = p.threshold_2d = 20;
  p.bar_num = 4;
  p.loc_num = 5;
  int32_t order[3], kept[3];
  CodeRecgCandidate out[kRecgMaxCandidates];
  // One 1-D candidate despite the cap of 0, plus the 2-D one; the second 1-D quad at 0.8 is left
  // out.
  ASSERT_EQ(recg_detect_select(raw, 3, kW, kH, &p, order, kept, out), 2);
  EXPECT_EQ(out[0].kind, 0);
  EXPECT_EQ(out[0].corner[0].x, 10);
  EXPECT_EQ(out[1].kind, 1);
  // Search boxes: 1-D margins max(30, w/2), 2-D max(30, w/5), clamped.
  EXPECT_EQ(out[0].box[0], 0);
  // Width 90 gives a margin of 45, which puts the left edge at -35, clamped to 0. The 2-D box
  // below is 60 wide, and 60/5 = 12 is raised to 30.
  EXPECT_EQ(out[0].box[2], 100 + 45);
  EXPECT_EQ(out[1].box[0], 400 - 30);
  EXPECT_EQ(out[1].box[3], 70 + 30);
}

TEST(RecgPipeline, DecodeStageChecks) {
  PipelineRig rig;
  CodeRecgDecodeStage* s = rig.inst->decode;
  recg_decode_set_image(kW, kH, 1, s, rig.inst->config);
  CodeRecgCandidate c{};
  // A copy of the record, so clearing its text pointer further down leaves the rig's own result
  // usable for the last check.
  CodeRecgResult r = rig.results[0];
  // Starts at a value other than 0 to show that a refused call writes it.
  int32_t ok = 7;
  RecgPlane im{rig.im.px.get(), kW, kW, kH, 1};
  c.kind = 2;
  EXPECT_EQ(recg_decode_process(&im, &c, &ok, &r, s, nullptr), -1);
  EXPECT_EQ(ok, 0);
  c.kind = 1;
  im.format = 2;
  EXPECT_EQ(recg_decode_process(&im, &c, &ok, &r, s, nullptr), -8);
  // Each bad value is put back before the next check, so that every code has a single cause.
  im.format = 1;
  im.width = kW + 32;
  EXPECT_EQ(recg_decode_process(&im, &c, &ok, &r, s, nullptr), -9);
  im.width = kW;
  r.text = nullptr;
  EXPECT_EQ(recg_decode_process(&im, &c, &ok, &r, s, nullptr), -21);
  EXPECT_EQ(recg_decode_process(&im, &c, nullptr, &rig.results[0], s, nullptr), -21);
  // The result record is cleared before a candidate is read.
  CodeRecgResult& x = rig.results[1];
  x.kind = 129;
  x.text_length = 9;
  x.text[0] = 'q';
  x.symbols[255] = 4;
  x.polarity = 1;
  c.module_2d = 37;
  // Clears the contents but keeps the text pointer, which is still read through below. The module
  // is taken from the 2-D field since the candidate's kind is 1.
  recg_result_init(&c, &x);
  EXPECT_EQ(x.kind, 0);
  EXPECT_EQ(x.text_length, 0);
  EXPECT_EQ(x.text[0], 0);
  EXPECT_EQ(x.symbols[255], 0);
  EXPECT_EQ(x.polarity, 0);
  EXPECT_EQ(x.module_10, 37);
}

}  // namespace

namespace {

// Equal scores keep the net's row order; higher scores go first.
TEST(RecgPipeline, RawCandidatesSortStably) {
  const float scores[5] = {0.5f, 0.7f, 0.5f, 0.7f, 0.5f};
  CodeRecgCandidate raw[5] = {};
  for (int i = 0; i < 5; ++i) {
    raw[i].kind = 1;
    raw[i].score = scores[i];
    const int32_t x = 10 + 100 * i;
    const Code2dPoint p[4] = {{x, 10}, {x + 60, 10}, {x + 60, 70}, {x, 70}};
    memcpy(raw[i].corner, p, sizeof(p));
  }
  RecgDetectParams p{};
  p.mask = 255;
  p.threshold_1d = p.threshold_2d = 20;
  p.bar_num = 4;
  p.loc_num = 5;
  int32_t order[5], kept[5];
  CodeRecgCandidate out[kRecgMaxCandidates];
  ASSERT_EQ(recg_detect_select(raw, 5, kW, kH, &p, order, kept, out), 5);
  // Rows 1 and 3 hold 0.7, rows 0, 2 and 4 hold 0.5. The squares are disjoint and below the cap,
  // so all five come out and only the order is tested.
  const int32_t want[5] = {1, 3, 0, 2, 4};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i].corner[0].x, 10 + 100 * want[i]) << i;
}

}  // namespace
