// The first grid builder: finder triples on perspective renderings located, read and
// decoded to the text; its argument checks, work layout and estimates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codereader/qr/qr_grid_triple.h"
#include "codereader/qr/tests/qr_grid_scene.h"

namespace {

using qr_scene::decode;
using qr_scene::Locator;

TEST(QrDecGridFamily1, JitteredTriplesOnRenderingsDecodeToTheText) {
  const QRecLevel levels[] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
  const int side = 740;
  // A rotated square for every version; a perspective quad up to the versions whose
  // finder-frame estimates stay within one of each other under it.
  struct Case {
    cv::Point2f quad[4];
    int last_version;
  };
  const Case cases[] = {{{{80, 40}, {700, 80}, {40, 660}, {660, 700}}, 40},
                        {{{40, 30}, {700, 50}, {30, 700}, {690, 710}}, 32}};
  int failures = 0;
  for (const Case& cs : cases)
  for (int v = 1; v <= cs.last_version; ++v)
  for (int li = 0; li < 4; ++li) {
    // Every level on the square; one per version under perspective.
    if (cs.last_version != 40 && li != v % 4) continue;
    const cv::Point2f* quad = cs.quad;
    const QRecLevel level = levels[li];
    const std::string want = "t" + std::to_string(v) + "/" + std::to_string(level);
    const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, want}}, v, level);
    ASSERT_EQ(s.version, v);
    qr_scene::Scene sc;
    qr_scene::render(&sc, s, quad, side, 0.5, static_cast<uint32_t>(4 * v + li));
    // The finder search hands the triple over in any order.
    QrFinderCenter tri[3] = {sc.finders[v % 3], sc.finders[(v + 1) % 3], sc.finders[(v + 2) % 3]};
    if (v % 2) std::swap(tri[0], tri[1]);
    Locator loc(side);
    const QrLocateImage img{sc.plane.data(), sc.plane.data(), side, side, 0, side, side};
    const Code2dPoint none[4] = {};
    const QrLocateRequest req{0, 0, none};
    loc.grid.status = 0;
    ASSERT_EQ(qr_locate_grid(&img, &req, tri, &loc.rng, &loc.grid, &loc.out, loc.work.data(),
                             static_cast<int64_t>(loc.work.size()), &loc.trace), 0);
    if (loc.grid.status != 0 || loc.grid.version != v) {
      ADD_FAILURE() << "v" << v << " status " << loc.grid.status << " version " << loc.grid.version;
      ++failures;
      continue;
    }
    EXPECT_EQ(loc.grid.format_a, qr_ref::format_word(s)) << v;
    for (int k = 0; k < 4; ++k) {
      const Code2dPoint t = sc.corner_px(k);
      EXPECT_NEAR(loc.corners[k].x, t.x, sc.module_px) << v << " corner " << k;
      EXPECT_NEAR(loc.corners[k].y, t.y, sc.module_px) << v << " corner " << k;
    }
    EXPECT_EQ(decode(sc, loc.grid, loc.corners), want) << v;
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace

namespace {

// A valid call's records, which each case then breaks in one place.
struct Args {
  std::vector<uint8_t> plane = std::vector<uint8_t>(200 * 200, 0);
  QrEdgePoint pts[3][1] = {{{40, 40, 0, 0, 0}}, {{400, 40, 0, 0, 0}}, {{40, 400, 0, 0, 0}}};
  QrFinderCenter f[3] = {{40, 40, pts[0], 1, 0}, {400, 40, pts[1], 1, 0}, {40, 400, pts[2], 1, 0}};
  QrLocateImage img{plane.data(), plane.data(), 200, 200, 0, 200, 200};
  Code2dPoint corners[4] = {{10, 10}, {100, 10}, {10, 100}, {100, 100}};
  QrLocateRequest req{0, 0, corners};
  uint32_t res[256], mem[256];
  QrRandomState rng{};
  QrRegionTransform cell{};
  uint32_t mask[1] = {0};
  QrSamplingGrid grid{};
  Code2dPoint o1[4], o2[4], o3[5];
  QrLocateOutput out{o1, o2, o3};
  uint8_t work[8];
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  Args() {
    qr_isaac_init(&rng, res, mem);
    for (auto& c : grid.cells) c = &cell;
    grid.function_mask = mask;
  }
  int32_t check() { return qr_check_locate_args(&img, &req, f, &rng, &grid, &out, work, &trace); }
};

TEST(QrDecGridFamily1, ArgumentChecksInTheirOrder) {
  struct Case {
    const char* what;
    void (*breakit)(Args&);
    int32_t want;
    uint32_t trace;  // last step reached
  };
  const Case cases[] = {
      {"valid", [](Args&) {}, 0, 136012},
      {"no plane", [](Args& a) { a.img.plane = nullptr; }, -21, 0},
      {"no second plane", [](Args& a) { a.img.plane2 = nullptr; }, -21, 0},
      {"no corner pointer in mode 0", [](Args& a) { a.req.corners = nullptr; }, -21, 0},
      {"no cell row", [](Args& a) { a.grid.cells[5] = nullptr; }, -21, 0},
      {"no mask", [](Args& a) { a.grid.function_mask = nullptr; }, -21, 0},
      {"no output", [](Args& a) { a.out.fit = nullptr; }, -21, 0},
      {"stride below width", [](Args& a) { a.img.stride = 199; }, -10, 136001},
      {"centre x at 4 width", [](Args& a) { a.f[1].x = 800; }, -9, 136002},
      {"centre y negative", [](Args& a) { a.f[2].y = -1; }, -9, 136002},
      {"no edge points", [](Args& a) { a.f[0].count = 0; }, -26, 136004},
      {"null edge list", [](Args& a) { a.f[2].points = nullptr; }, -21, 136004},
      {"corner mode 2", [](Args& a) { a.req.corner_mode = 2; }, -26, 136006},
      {"image mode 3", [](Args& a) { a.img.mode = 3; }, -26, 136007},
      {"mode 1 version 41", [](Args& a) { a.req.corner_mode = 1; a.req.version = 41; }, -26, 136008},
      {"mode 1 corner outside", [](Args& a) { a.req.corner_mode = 1; a.req.version = 3; a.corners[3].x = 200; }, -26, 136010},
      {"mode 1 valid", [](Args& a) { a.req.corner_mode = 1; a.req.version = 3; }, 0, 136012},
  };
  for (const Case& c : cases) {
    Args a;
    c.breakit(a);
    EXPECT_EQ(a.check(), c.want) << c.what;
    EXPECT_EQ(a.word, c.trace) << c.what;
  }
  Args a;
  a.trace.word = nullptr;
  EXPECT_EQ(a.check(), -21);
}

TEST(QrDecGridFamily1, RejectedTriplesAreNoErrors) {
  // Collinear centres and regions outside 64 to 750 pixels give status 0 and no grid.
  for (int variant = 0; variant < 3; ++variant) {
    const int w = variant == 1 ? 63 : variant == 2 ? 751 : 200;
    Args a;
    a.plane.assign(static_cast<size_t>(w * 200), 0);
    a.img = {a.plane.data(), a.plane.data(), w, w, 0, w, 200};
    if (variant == 0) {
      a.f[2] = {220, 40, a.pts[2], 1, 0};
    } else {
      for (auto& f : a.f) f.x = f.x * w / 800, f.y = f.y / 2;
    }
    int64_t bytes = 0;
    ASSERT_EQ(qr_get_mem_size_b({w, 200}, &bytes, nullptr, nullptr), 0);
    std::vector<uint8_t> work(static_cast<size_t>(bytes));
    a.grid.status = 0;
    EXPECT_EQ(qr_locate_grid(&a.img, &a.req, a.f, &a.rng, &a.grid, &a.out, work.data(), bytes,
                             &a.trace), 0) << variant;
    EXPECT_EQ(a.grid.status, -1) << variant;
    // A block smaller than the query asks is refused, not overrun.
    if (variant == 0) {
      EXPECT_EQ(qr_locate_grid(&a.img, &a.req, a.f, &a.rng, &a.grid, &a.out, work.data(),
                               bytes - 1, &a.trace), -26);
    }
  }
}

TEST(QrDecGridFamily1, WorkLayoutSizesAndOrder) {
  int64_t bytes = 0;
  // D = 500 for 300 x 400: A = 4096, B = 512, C = 2048, E = 960000, F = 120064.
  ASSERT_EQ(qr_get_mem_size_b({300, 400}, &bytes, nullptr, nullptr), 0);
  EXPECT_EQ(bytes, 1528 + 4 * 4096 + 2048 + 2 * 512 + 960000 + 2 * 120064);
  std::vector<uint8_t> block(static_cast<size_t>(bytes));
  QrLocateWork w{};
  ASSERT_EQ(qr_get_mem_size_b({300, 400}, &bytes, &w, block.data()), 0);
  EXPECT_EQ(w.buffer[4], block.data() + 8);
  EXPECT_EQ(w.buffer[5], block.data() + 8 + 512 + 8);
  EXPECT_EQ(w.buffer[1], w.buffer[5] + 512 + 8);
  EXPECT_EQ(w.buffer[13] + 120064, w.end);
  EXPECT_EQ(w.end + 8, block.data() + bytes);
  EXPECT_EQ(w.points, 500);
  EXPECT_EQ(qr_get_mem_size_b({-1, 5}, &bytes, nullptr, nullptr), -27);
  EXPECT_EQ(qr_get_mem_size_b({INT32_MAX, INT32_MAX}, &bytes, nullptr, nullptr), -22);
}

// A finder at the frame origin with edge points at +-3 modules (size 100 frame units).
struct FrameFinder {
  std::vector<QrEdgePoint> pts;
  QrFinderCenter c{};
  QrFinder f{};
  QrAffine frame{};
  FrameFinder(std::vector<QrEdgePoint> p) : pts(std::move(p)) {
    // Identity-like frame: 2^12 units per 4096 quarter pixels.
    qr_project_finders(&frame, {0, 0}, {4096, 0}, {0, 4096}, 12);
    c = {0, 0, pts.data(), static_cast<int32_t>(pts.size()), 0};
    f.center = &c;
    qr_classify_edge_points(&f, &frame, nullptr);
  }
};

std::vector<QrEdgePoint> ring(int left, int right, int top, int bottom) {
  std::vector<QrEdgePoint> p;
  for (int t = -250; t <= 250; t += 50) {
    if (left) p.push_back({-300, t, 0, 0, 0});
    if (right) p.push_back({300, t, 0, 0, 1});
    if (top) p.push_back({t, -300, 0, 0, 2});
    if (bottom) p.push_back({t, 300, 0, 0, 3});
  }
  return p;
}

TEST(QrDecGridFamily1, ModuleSizeAndVersionFromTheFinderEdges) {
  // Span 2^12 over modules of 100: version (4096 - 800) / 400 = 8.
  FrameFinder a(ring(1, 1, 1, 1));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(a.f.nedge[k], 11) << k;
  int32_t st = 5;
  qr_estimate_module_version(&a.f, 4096, 4096, &st, nullptr);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(a.f.size[0], 100);
  EXPECT_EQ(a.f.size[1], 100);
  EXPECT_EQ(a.f.eversion[0], 8);
  // Spans that give version 41 pass; the driver decides later.
  FrameFinder b(ring(1, 1, 1, 1));
  qr_estimate_module_version(&b.f, 100 * (4 * 41 + 8) + 50, 100 * (4 * 41 + 8), &st, nullptr);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(b.f.eversion[0], 41);
  // No points across an axis: no size along it.
  FrameFinder c(ring(1, 1, 0, 0));
  c.f.eversion[0] = -7;
  qr_estimate_module_version(&c.f, 4096, 4096, &st, nullptr);
  EXPECT_EQ(st, -1);
  EXPECT_EQ(c.f.eversion[0], -7);
}

TEST(QrDecGridFamily1, JitteredOriginMovesToTheMiddleOfTheEdges) {
  std::vector<QrEdgePoint> p = ring(1, 1, 1, 1);
  for (auto& e : p) e.x -= 40, e.y += 30;  // the centre lies 40 right of and 30 above them
  FrameFinder a(p);
  int32_t st = 0;
  qr_estimate_module_version(&a.f, 4096, 4096, &st, nullptr);
  ASSERT_EQ(st, 0);
  EXPECT_NEAR(a.f.o[0], -40, 1);
  EXPECT_NEAR(a.f.o[1], 30, 1);
  EXPECT_EQ(a.f.size[0], 100);
}

TEST(QrDecGridFamily1, EdgeConsensusKeepsTheLineAndDropsOutliers) {
  std::vector<QrEdgePoint> p = ring(0, 1, 0, 0);
  p.push_back({420, 0, 0, 0, 1});   // far off the edge line
  p.push_back({360, 120, 0, 0, 1});
  FrameFinder a(p);
  uint32_t res[256], mem[256];
  QrRandomState rng{};
  qr_isaac_init(&rng, res, mem);
  qr_edge_consensus(&a.f, &a.frame, &rng, 1, nullptr);
  EXPECT_EQ(a.f.ninliers[1], 11);
  for (int i = 0; i < a.f.ninliers[1]; ++i) EXPECT_EQ(a.f.edge_pts[1][i].x, 300) << i;
  // Two points that run along the edge are both kept.
  FrameFinder b({{300, -100, 0, 0, 1}, {300, 100, 0, 0, 1}});
  qr_edge_consensus(&b.f, &b.frame, &rng, 1, nullptr);
  EXPECT_EQ(b.f.ninliers[1], 2);
  FrameFinder c({{300, 0, 0, 0, 1}});
  qr_edge_consensus(&c.f, &c.frame, &rng, 1, nullptr);
  EXPECT_EQ(c.f.ninliers[1], 0);
}

TEST(QrDecGridFamily1, TimingEdgesCountTheModulesBetweenFinders) {
  // A row: dark finder, k alternating modules of 4 pixels, dark finder; spikes are removed.
  for (int version = 1; version <= 6; ++version) {
    const int dim = 4 * version + 17, m = 4, w = dim * m + 20;
    std::vector<uint8_t> row(static_cast<size_t>(w * 3), 0);
    for (int c = 0; c < dim; ++c) {
      const bool dark = c < 7 || c >= dim - 7 || (c % 2 == 0);
      for (int x = 0; x < m; ++x)
        for (int y = 0; y < 3; ++y) row[static_cast<size_t>(y * w + 10 + c * m + x)] = dark ? 255 : 0;
    }
    row[static_cast<size_t>(w + 10 + 10 * m + 2)] ^= 255;  // one-pixel spike
    const QrPlane pl{row.data(), w, w, 3};
    std::vector<uint8_t> s(static_cast<size_t>(w));
    std::vector<int32_t> idx(static_cast<size_t>(w));
    int32_t n = 0, net = 0;
    qr_count_timing_edges(&pl, s.data(), idx.data(), w, &n, {10 + 3 * m, 1}, {10 + (dim - 4) * m, 1},
                          &net, nullptr);
    EXPECT_EQ(net, 8 + 4 * (version - 1)) << version;

    EXPECT_EQ(n % 2, 0);
  }
}

}  // namespace

namespace {

struct LocateRun {
  qr_scene::Scene sc;
  Locator loc{740};
  int32_t status = 0;
  int32_t run(int corner_mode, int version, int mirror, const Code2dPoint* corners) {
    static const Code2dPoint none[4] = {};
    if (corners == nullptr) corners = none;
    const QrLocateImage img{sc.plane.data(), sc.plane.data(), 740, 740, mirror, 740, 740};
    const QrLocateRequest req{corner_mode, version, corners};
    QrFinderCenter tri[3] = {sc.finders[0], sc.finders[1], sc.finders[2]};
    loc.grid.status = 0;
    status = qr_locate_grid(&img, &req, tri, &loc.rng, &loc.grid, &loc.out, loc.work.data(),
                            static_cast<int64_t>(loc.work.size()), &loc.trace);
    return loc.grid.status;
  }
};

const cv::Point2f kSquare[4] = {{80, 40}, {700, 80}, {40, 660}, {660, 700}};

TEST(QrDecGridFamily1, GivenCornersAndVersionPlaceTheGrid) {
  for (int v : {1, 4, 7, 15, 28, 40}) {
    const std::string want = "given" + std::to_string(v);
    const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, want}}, v, QR_ECLEVEL_M);
    LocateRun r;
    qr_scene::render(&r.sc, s, kSquare, 740, 0.5, static_cast<uint32_t>(7 * v));
    Code2dPoint corners[4];
    for (int k = 0; k < 4; ++k) corners[k] = r.sc.corner_px(k);
    ASSERT_EQ(r.run(1, v, 0, corners), 0) << v;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.loc.grid.version, v);
    EXPECT_EQ(decode(r.sc, r.loc.grid, corners), want) << v;
  }
}

TEST(QrDecGridFamily1, MirroredSymbolReadsOnlyTransposed) {
  const qr_ref::Symbol s = qr_ref::encode({{QR_MODE_8, "mirror"}}, 3, QR_ECLEVEL_Q);
  qr_ref::Symbol t = s;
  for (int r = 0; r < s.n; ++r)
    for (int c = 0; c < s.n; ++c) t.dark[static_cast<size_t>(r * s.n + c)] = s.dark[static_cast<size_t>(c * s.n + r)];
  LocateRun plain;
  qr_scene::render(&plain.sc, t, kSquare, 740, 0.3, 5);
  // Mirror setting 2: the exchanged reading gives the true format; the normal reading
  // of a transposed symbol does not (it fails, or a permuted word corrects to another).
  plain.run(0, 0, 2, nullptr);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.loc.grid.version, 3);
  EXPECT_EQ(plain.loc.grid.format_b, qr_ref::format_word(s));
  EXPECT_NE(plain.loc.grid.format_a, qr_ref::format_word(s));
  // Without it the second value copies the first.
  LocateRun once;
  qr_scene::render(&once.sc, t, kSquare, 740, 0.3, 5);
  once.run(0, 0, 0, nullptr);
  EXPECT_EQ(once.loc.grid.format_b, once.loc.grid.format_a);
}

}  // namespace

namespace {

TEST(QrDecGridFamily1, SmallVersionVoteTakesTheCommonEstimate) {
  struct Case {
    int32_t est[6];  // UL u, v, UR u, v, DL u, v
    int32_t want;
  };
  const Case cases[] = {{{4, 4, 4, 4, 4, 4}, 4},     {{2, 3, 3, 3, 9, 3}, 3},
                        {{9, 9, 9, 9, 9, 9}, 0},     {{5, 5, 6, 5, 5, 7}, 5}};
  for (const Case& c : cases) {
    QrFinder f[3]{};
    for (int k = 0; k < 3; ++k) {
      f[k].eversion[0] = c.est[2 * k];
      f[k].eversion[1] = c.est[2 * k + 1];
    }
    QrFinder* const fs[3] = {&f[0], &f[1], &f[2]};
    uint32_t res[256], mem[256];
    QrRandomState rng{};
    qr_isaac_init(&rng, res, mem);
    int32_t hist[6], idx[4];
    uint8_t samples[4];
    int32_t version = -1;
    // A clear winner needs no timing lines (no draws, no plane).
    qr_vote_small_version(fs, nullptr, &rng, nullptr, hist, samples, idx, 4, &version, nullptr);
    EXPECT_EQ(version, c.want);
    EXPECT_EQ(rng.left, 256u);
  }
}

}  // namespace

#include "codereader/qr/qr_grid_edges.h"

namespace {

TEST(QrDecGridFamily1, LineStepAlongTheFrame) {
  QrAffine f{};
  qr_project_finders(&f, {0, 0}, {4096, 0}, {0, 4096}, 12);
  struct Case {
    QrLine line;
    int32_t axis, step, want_status, want;
  };
  const Case cases[] = {
      {{1, 0, -100}, 1, 100, 0, 0},     // x = 100: no drift along u
      {{4, -1, 0}, 1, 100, 0, 25},      // x = y / 4
      {{-4, 1, 0}, 1, 100, 0, 25},      // the same line negated
      {{1, -4, 0}, 0, 100, 0, 25},      // y = x / 4, stepping along u
      {{1, -1, 0}, 1, 100, -1, 0},      // 45 degrees: too steep for the walk
      {{4, -3, 0}, 1, 1, -1, 0},        // the step rounds to the step itself
  };
  for (const Case& c : cases) {
    int32_t r = 77, st = 5;
    qr_affine_line_step(&f, &c.line, c.axis, c.step, &r, &st, nullptr);
    EXPECT_EQ(st, c.want_status) << c.line.a << "," << c.line.b;
    if (st == 0) {
      EXPECT_EQ(r, c.want) << c.line.a << "," << c.line.b;
    }
  }
}

TEST(QrDecGridFamily1, CrossingQuickCheck) {
  std::vector<uint8_t> px(20 * 5, 0);
  for (int x = 8; x < 12; ++x) px[static_cast<size_t>(2 * 20 + x)] = 255;  // dark run on row 2
  const QrPlane pl{px.data(), 20, 20, 5};
  struct Case {
    QrCrossingSegment seg;
    int32_t want;
  };
  const Case cases[] = {{{2, 2, 17, 2, 0}, 0},    // light ends, dark middle
                        {{9, 2, 17, 2, 0}, 1},    // an end on the dark run
                        {{2, 1, 17, 1, 0}, -1},   // light all along
                        {{-1, 2, 17, 2, 0}, -1},  // an end outside
                        {{2, 2, 20, 2, 0}, -1}};
  for (const Case& c : cases) EXPECT_EQ(qr_crossing_quick_check(&pl, &c.seg, 1), c.want) << c.seg.x0;
}

TEST(QrDecGridFamily1, FourthCornerHelpers) {
  // Inlier centroid: rounded mean of the class's first ninliers points.
  std::vector<QrEdgePoint> pts = {{10, 0, 1, 0, 0}, {13, 4, 1, 0, 0}, {900, 900, 1, 0, 0}};
  QrFinderCenter centre{0, 0, pts.data(), 3, 0};
  QrFinder f{};
  f.center = &centre;
  for (auto& e : f.edge_pts) e = pts.data();
  f.ninliers[1] = 2;
  Code2dPoint c{-5, -5};
  int32_t st = 7;
  qr_edge_inlier_centroid(&f, 1, &c, &st, nullptr);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(c.x, 12);  // (2 + 2 * 23) / 4
  EXPECT_EQ(c.y, 2);
  f.ninliers[1] = 0;
  c = {-5, -5};
  qr_edge_inlier_centroid(&f, 1, &c, &st, nullptr);
  EXPECT_EQ(st, -1);
  EXPECT_EQ(c.x, -5);

  // Edge line toward another finder: at least two inliers, oriented by g's centre.
  std::vector<uint8_t> block;
  int64_t bytes = 0;
  ASSERT_EQ(qr_get_mem_size_b({100, 100}, &bytes, nullptr, nullptr), 0);
  block.resize(static_cast<size_t>(bytes));
  QrLocateWork work{};
  ASSERT_EQ(qr_get_mem_size_b({100, 100}, &bytes, &work, block.data()), 0);
  QrAffine frame{};
  qr_project_finders(&frame, {0, 0}, {4096, 0}, {0, 4096}, 12);
  std::vector<QrEdgePoint> line_pts = {{400, 0, 0, 0, 0}, {400, 800, 0, 0, 0}};
  QrFinderCenter fc{0, 0, line_pts.data(), 2, 0}, gc{0, 0, nullptr, 0, 0};
  QrFinder lf{}, g{};
  lf.center = &fc;
  g.center = &gc;
  for (auto& e : lf.edge_pts) e = line_pts.data();
  for (int32_t gx : {0, 800}) {
    gc.x = gx;
    lf.ninliers[0] = 2;
    QrLine line{};
    int32_t ok = 5;
    qr_fit_edge_toward(&line, &frame, &lf, &g, 0, &work, &ok, nullptr);
    EXPECT_EQ(ok, 1);
    EXPECT_NE(line.a, 0);
    EXPECT_EQ(line.b, 0);
    EXPECT_GT(int64_t{line.a} * gx + int64_t{line.c}, 0) << gx;
    lf.ninliers[0] = 1;
    qr_fit_edge_toward(&line, &frame, &lf, &g, 0, &work, &ok, nullptr);
    EXPECT_EQ(ok, 0);
  }

  // Timing-end walk: stripes left of column 60, light to the right.
  std::vector<uint8_t> img(100 * 100, 230);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 60; ++x) img[y * 100 + x] = (x / 4) % 2 ? 20 : 230;
  const QrPlane pl{img.data(), 100, 100, 100};
  uint8_t* samples = work.buffer[6];
  int32_t* idx = reinterpret_cast<int32_t*>(work.buffer[7]);
  struct Walk {
    const char* what;
    QrTimingWalk walk;
    int32_t status;
  } walks[] = {
      // The anchor-to-target line crosses no edge at all.
      {"no edges", {{90, 90}, {280, 120}, {70, 20}, 0, 40}, -1},
      // Steps down the light side: the first line from the anchor is clean.
      {"found", {{20, 80}, {280, 120}, {70, 20}, 0, 40}, 1},
      // Steps right out of the image before any clean line.
      {"border", {{55, 50}, {380, 200}, {10, 50}, 40, 0}, 0},
  };
  for (const Walk& w : walks) {
    Code2dPoint end{-1, -1};
    int32_t last = -1, status = 9;
    qr_walk_timing_end(&pl, &frame, &w.walk, &end, &last, samples, idx, work.points, &status,
                       nullptr);
    EXPECT_EQ(status, w.status) << w.what;
    if (w.status == 1) {
      EXPECT_EQ(end.x, 280) << w.what;
      EXPECT_EQ(end.y, 160) << w.what;
      EXPECT_LT(last, 6) << w.what;
    }
  }
}

}  // namespace
