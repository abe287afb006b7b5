// Edge tracing and the fourth corner: the tracers on tilted renderings (the
// corner within a module of the truth), the trace clean-ups as tables, and
// the tracers' termination on dark areas and random planes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codereader/code2d/code2d_boxsum.h"
#include "codereader/qr/qr_edge_trace.h"
#include "qr_loc_geom_scene.h"

namespace {

using qr_loc_test::Corner;
using qr_loc_test::Solver;

TEST(QrLocTrace, FourthCornerWithinOneModuleOnTiltedRenderings) {
  const qr_loc_test::TiltCase cases[] = {
      {2, 5, 15, 0}, {3, 4, 30, 5}, {5, 6, 50, -8}, {4, 5, 35, 90}, {2, 8, 25, 180},
      {6, 4, 20, 270}, {3, 12, 40, 3}, {7, 5, 45, -4},
  };
  for (const auto& c : cases) {
    qr_loc_test::TiltScene s;
    ASSERT_TRUE(qr_loc_test::make_tilt_scene(c, &s));
    Corner k;
    ASSERT_TRUE(qr_loc_test::locate_and_trace(s.binary.data(), s.w, s.h, s.triple, (int32_t)c.module_px, &k));
    ASSERT_EQ(k.status, 1) << "tilt " << c.tilt_deg << " rot " << c.rot_deg;
    const cv::Point2d want = s.module_centre(s.n - 1, s.n - 1);
    EXPECT_NEAR(k.ref[13].x, want.x, c.module_px) << "tilt " << c.tilt_deg << " rot " << c.rot_deg;
    EXPECT_NEAR(k.ref[13].y, want.y, c.module_px) << "tilt " << c.tilt_deg << " rot " << c.rot_deg;
  }
}

// A dark block right of the symbol edge: the outward walk passes 3m and two
// failures end the right trace where the block begins.
TEST(QrLocTrace, FineTracerStopsAtADarkArea) {
  const int w = 200, h = 200, m = 4;
  std::vector<uint8_t> img(w * h, 0);
  for (int y = 20; y < 180; ++y)
    for (int x = 60; x < 100; ++x) img[y * w + x] = 255;  // symbol column, right edge at x = 99
  for (int y = 100; y < 200; ++y)
    for (int x = 100; x < 200; ++x) img[y * w + x] = 255;  // dark area beside it
  const Code2dSize size = {w, h};
  const int32_t extents[2] = {40, 160};
  const QrTraceContext ctx = {extents, img.data(), w, &size, m};
  std::vector<Code2dPoint> out(qr_trace_capacity(size)), scratch(out.size());
  int32_t n = 0;
  qr_trace_symbol_edge({97, 22}, {97, 40}, &ctx, 0, out.data(), scratch.data(), &n, nullptr);
  ASSERT_GT(n, 10);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(out[i].x, 99 - m / 2) << i;  // half a module inside the outermost set column
    EXPECT_LT(out[i].y, 100);
  }
}

TEST(QrLocTrace, TracersEndOnRandomPlanes) {
  std::mt19937 rng(7);
  for (int it = 0; it < 40; ++it) {
    const int w = 64 + (int)(rng() % 200), h = 64 + (int)(rng() % 200), m = 1 + (int)(rng() % 20);
    std::vector<uint8_t> img(w * h);
    const int density = (int)(rng() % 100);
    for (auto& p : img) p = (int)(rng() % 100) < density ? 255 : 0;
    const Code2dSize size = {w, h};
    const int32_t extents[2] = {(int32_t)(rng() % w), (int32_t)(rng() % h)};
    const QrTraceContext ctx = {extents, img.data(), w, &size, m};
    std::vector<Code2dPoint> out(qr_trace_capacity(size)), scratch(out.size());
    const Code2dPoint p0 = {(int32_t)(rng() % w), (int32_t)(rng() % h)};
    const Code2dPoint p1 = {(int32_t)(rng() % w), (int32_t)(rng() % h)};
    for (int side = 0; side < 2; ++side) {
      int32_t n = -1;
      qr_trace_symbol_edge(p0, p1, &ctx, side, out.data(), scratch.data(), &n, nullptr);
      EXPECT_GE(n, 0);
      EXPECT_LE(n, (int32_t)out.size());
      n = -1;
      qr_trace_symbol_edge_wide(p0, p1, &ctx, side, out.data(), scratch.data(), &n, nullptr);
      EXPECT_GE(n, 0);
      EXPECT_LE(n, (int32_t)out.size());
    }
  }
}

TEST(QrLocTrace, DentsAndDuplicatesAreRemoved) {
  struct Case {
    const char* what;
    std::vector<int32_t> xs;  // x across a vertical edge, outward +x
    std::vector<int32_t> kept;
  };
  const Case cases[] = {
      {"inward dent filled back", {50, 50, 40, 40, 50, 50}, {50, 50, 50, 50}},
      {"late inward step ends the trace", {50, 50, 50, 50, 40, 40}, {50, 50, 50, 50}},
      {"early inward step stays", {50, 40, 40, 40, 40, 40}, {50, 40, 40, 40, 40, 40}},
      {"small steps are no jumps", {50, 47, 50, 47, 50}, {50, 47, 50, 47, 50}},
  };
  for (const Case& c : cases) {
    std::vector<Code2dPoint> t, scratch(16);
    for (size_t i = 0; i < c.xs.size(); ++i) t.push_back({c.xs[i], (int32_t)(3 * i)});
    int32_t n = (int32_t)t.size();
    qr_remove_trace_dents(t.data(), &n, 4, 1, 0, scratch.data());
    ASSERT_EQ(n, (int32_t)c.kept.size()) << c.what;
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(t[i].x, c.kept[i]) << c.what;
  }
  std::vector<Code2dPoint> pts = {{0, 0}, {1, 1}, {2, 2}, {1, 0}, {5, 5}, {3, 3}}, scratch(6);
  int32_t n = 6;
  code2d_dedupe_points(pts.data(), scratch.data(), &n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(pts[1].x, 2);
  EXPECT_EQ(pts[2].x, 5);
}

TEST(QrLocTrace, CurveFitsAndCuts) {
  Solver sv;
  // A bent right edge x = 100 + 0.01 (y - 50)^2 over 40 points: kind 3.
  std::vector<Code2dPoint> t;
  for (int y = 20; y < 60; ++y) t.push_back({100 + (y - 50) * (y - 50) / 100, y});
  float c[3];
  int32_t kind = 0, ok = 0;
  qr_fit_edge_curve(t.front(), t.back(), t.data(), (int32_t)t.size(), c, &kind, &sv.solver, &ok, nullptr);
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(ok, 1);
  for (int y = 20; y < 60; y += 7) EXPECT_NEAR(c[0] + c[1] * y + c[2] * y * y, 100 + (y - 50) * (y - 50) / 100.0, 1.0);
  // A straight one: kind 1 through the second point.
  std::vector<Code2dPoint> s;
  for (int y = 0; y < 20; ++y) s.push_back({30, y});
  qr_fit_edge_curve(s.front(), s.back(), s.data(), 20, c, &kind, &sv.solver, &ok, nullptr);
  EXPECT_EQ(kind, 1);
  EXPECT_NEAR(c[0] * 30 + c[2], 0.0f, 1e-3);
  // Cut where a horizontal trace crosses x = 30.
  std::vector<Code2dPoint> h;
  for (int x = 0; x < 50; ++x) h.push_back({x, 10});
  int32_t n = 50;
  qr_cut_trace_at_curve(1, h.data(), &n, c);
  EXPECT_EQ(n, 30);
  n = 50;
  qr_cut_trace_at_curve(4, h.data(), &n, c);
  EXPECT_EQ(n, 50);
}

TEST(QrLocTrace, ShortTraceIsExtendedPastTheCorner) {
  const Code2dSize size = {200, 200};
  std::vector<Code2dPoint> t(qr_trace_capacity(size));
  // A right edge running down along x = 50 + y / 4, stopping at y = 59.
  int32_t n = 0;
  for (int y = 20; y < 60; ++y) t[n++] = {50 + y / 4, y};
  qr_extend_trace({52, 20}, {52, 40}, {60, 120}, size, t.data(), &n);
  ASSERT_GT(n, 40);
  EXPECT_EQ(t[40].x, t[39].x);  // the last point again, then the continuation
  EXPECT_EQ(t[40].y, t[39].y);
  EXPECT_EQ(t[n - 1].y, 150);
  EXPECT_NEAR(t[n - 1].x, 50 + 150 / 4, 5);  // slope of a 10-pixel staircase
  // Long enough already, or too short to fit: unchanged.
  int32_t m = 40;
  qr_extend_trace({52, 20}, {52, 40}, {60, 25}, size, t.data(), &m);
  EXPECT_EQ(m, 40);
  m = 5;
  qr_extend_trace({52, 20}, {52, 40}, {60, 120}, size, t.data(), &m);
  EXPECT_EQ(m, 5);
}

TEST(QrLocTrace, MeetingPointAndNudge) {
  std::vector<Code2dPoint> right, bottom, scratch(64);
  for (int y = 0; y <= 40; ++y) right.push_back({40, y});
  for (int x = 0; x <= 40; ++x) bottom.push_back({x, 41});
  const QrTracePair pr = {right.data(), (int32_t)right.size(), bottom.data(), (int32_t)bottom.size()};
  const int32_t d1[3] = {1, 1, -40}, d2[3] = {1, -1, 0};
  Code2dPoint p{0, 0};
  int32_t found = 0;
  qr_meet_traces(&pr, scratch.data(), d1, d2, {20, 20}, &p, &found);
  ASSERT_EQ(found, 1);
  EXPECT_NEAR(p.x, 40, 1);
  EXPECT_NEAR(p.y, 40, 1);
  const QrTracePair apart = {right.data(), 10, bottom.data(), 10};
  qr_meet_traces(&apart, scratch.data(), d1, d2, {20, 20}, &p, &found);
  EXPECT_EQ(found, 0);

  // A dark module 8 x 8 at (16..23, 16..23): a point on its right edge moves left.
  const int w = 40;
  std::vector<uint8_t> img(w * w, 0);
  for (int y = 16; y < 24; ++y)
    for (int x = 16; x < 24; ++x) img[y * w + x] = 255;
  Code2dPoint q = {23, 23};
  qr_nudge_into_module(img.data(), w, {w, w}, 8, &q);
  EXPECT_EQ(q.x, 19);
  EXPECT_EQ(q.y, 19);
  Code2dPoint light = {5, 5};
  qr_nudge_into_module(img.data(), w, {w, w}, 8, &light);
  EXPECT_EQ(light.x, 5);
}

TEST(QrLocTrace, EdgeCheckFindsTheQuietSide) {
  // Dark below y = 50 (the symbol), light above: a trace along y = 50 is an outer edge.
  const int w = 100, h = 100;
  std::vector<uint8_t> img(w * h, 0);
  for (int y = 50; y < h; ++y)
    for (int x = 0; x < w; ++x) img[y * w + x] = 255;
  std::vector<Code2dPoint> t;
  for (int x = 10; x < 90; ++x) t.push_back({x, 52});
  Solver sv;
  const QrGeomImage im = {img.data(), w, w, h};
  int32_t flag = -1, n = -1;
  qr_check_trace_edge(&im, t.data(), (int32_t)t.size(), 5, &flag, &n, &sv.solver, nullptr);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(n, 0);
  // Dark on both sides: no edge.
  std::fill(img.begin(), img.end(), 255);
  qr_check_trace_edge(&im, t.data(), (int32_t)t.size(), 5, &flag, &n, &sv.solver, nullptr);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(n, 0);
}

// Pair 1 meets on the symbol's true corner (quiet outside), pair 2 inside the
// symbol with more support: the quiet pair wins; without a quiet side on
// either, support decides.
TEST(QrLocTrace, QuietMeetingPointBeatsSupport) {
  const int w = 200, h = 200, m = 4;
  std::vector<uint8_t> img(w * h, 0);
  for (int y = 40; y < 140; ++y)
    for (int x = 40; x < 140; ++x) img[y * w + x] = 255;
  const QrGeomImage im = {img.data(), w, w, h};
  const int32_t cap = qr_trace_capacity({w, h});
  std::vector<Code2dPoint> buf(4 * cap), scratch(cap);
  Code2dPoint* r1 = buf.data();
  Code2dPoint* r2 = r1 + cap;
  Code2dPoint* b1 = r2 + cap;
  Code2dPoint* b2 = b1 + cap;
  for (int i = 0; i < 30; ++i) r1[i] = {138, 109 + i}, b1[i] = {109 + i, 138};
  for (int i = 0; i < 50; ++i) r2[i] = {120, 71 + i}, b2[i] = {71 + i, 120};
  Solver sv;
  const QrCornerWork work = {{r1, r2}, {b1, b2}, scratch.data(), sv.solver};
  Code2dPoint ref[kQrReferencePoints] = {};
  for (int k = 0; k < 4; ++k) ref[4 + k] = {130, 50}, ref[8 + k] = {50, 130};
  ref[3] = {60, 60};
  ref[12] = {110, 110};
  const int32_t counts[4] = {30, 50, 30, 50};
  int32_t status = 0;
  ASSERT_EQ(qr_find_fourth_corner(ref, m, &im, counts, counts, &status, &work, nullptr), 0);
  ASSERT_EQ(status, 1);
  EXPECT_NEAR(ref[13].x, 138, 1);
  EXPECT_NEAR(ref[13].y, 138, 1);
  // Fill the outside: no trace is an outer edge any more.
  std::fill(img.begin(), img.end(), 255);
  ASSERT_EQ(qr_find_fourth_corner(ref, m, &im, counts, counts, &status, &work, nullptr), 0);
  EXPECT_NEAR(ref[13].x, 120, 1);
  EXPECT_NEAR(ref[13].y, 120, 1);
}

TEST(QrLocTrace, FourthCornerArgumentChecks) {
  Code2dPoint ref[kQrReferencePoints] = {};
  std::vector<uint8_t> img(64 * 64, 0);
  std::vector<Code2dPoint> buf(4 * 64), scratch(64);
  Solver sv;
  const QrCornerWork work = {{buf.data(), buf.data() + 64}, {buf.data() + 128, buf.data() + 192}, scratch.data(), sv.solver};
  const QrCornerWork no_scratch = {{buf.data(), buf.data() + 64}, {buf.data() + 128, buf.data() + 192}, nullptr, sv.solver};
  const QrGeomImage im = {img.data(), 64, 64, 64}, narrow = {img.data(), 32, 64, 64}, empty = {img.data(), 64, 0, 64};
  const int32_t zero[4] = {0, 0, 0, 0}, neg[4] = {0, -1, 0, 0}, more[4] = {1, 0, 0, 0}, over[4] = {0, 0, 64, 0};
  int32_t status = 0;
  struct Case {
    const char* what;
    const QrGeomImage* im;
    const QrCornerWork* work;
    int32_t m;
    const int32_t* ext;
    const int32_t* trim;
    int32_t want;
  };
  const Case cases[] = {
      {"image", nullptr, &work, 4, zero, zero, -21},
      {"scratch", &im, &no_scratch, 4, zero, zero, -21},
      {"counts", &im, &work, 4, nullptr, zero, -21},
      {"empty image", &empty, &work, 4, zero, zero, -27},
      {"stride", &narrow, &work, 4, zero, zero, -28},
      {"module", &im, &work, 0, zero, zero, -26},
      {"negative count", &im, &work, 4, neg, zero, -26},
      {"trimmed above extended", &im, &work, 4, zero, more, -26},
      {"extended above the capacity", &im, &work, 4, over, zero, -26},
      {"nothing meets", &im, &work, 4, zero, zero, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qr_find_fourth_corner(ref, c.m, c.im, c.ext, c.trim, &status, c.work, nullptr), c.want) << c.what;
  EXPECT_EQ(status, -1);
}

}  // namespace
