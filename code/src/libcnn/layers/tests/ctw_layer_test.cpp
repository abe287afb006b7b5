// CTWOutboxCornerShow: planted straight and curved text bands with end cells
// come back as 14-point polygons on the band edges; two lines merged through
// a bridge are cut apart; classes, painting rules, empty results, refusals
// and random maps.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "libcnn/layers/tests/layer_net_rig.h"
#include "testkit/cnn_layer_direct_rig.h"

namespace {

constexpr int32_t kNullPtr = (int32_t)0x80000002;
constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int H1 = 24, W1 = 48, S = 4;  // grid; 4 reference pixels per cell

// A band of text cells: columns [x0, x1), rows [top(x), bottom(x)); two end
// columns on each side; border cells on the rows just outside.
struct Band {
  int x0, x1;
  int (*top)(int);
  int (*bottom)(int);
  int cls;
};

struct CtwMaps {
  int C1;
  std::vector<float> ref, score, edge, corner, border, end;
  explicit CtwMaps(int c1) : C1(c1) {
    ref.assign((size_t)H1 * S * W1 * S, 0.0f);
    score.assign((size_t)C1 * H1 * W1, 0.0f);
    if (C1 >= 2)
      for (int i = 0; i < H1 * W1; ++i) score[i] = 1.0f;  // background plane
    edge.assign((size_t)4 * H1 * W1, 0.0f);
    corner.assign((size_t)4 * H1 * W1, 0.0f);
    border.assign((size_t)H1 * W1, 0.0f);
    end.assign((size_t)H1 * W1, 0.0f);
  }
  size_t at(int x, int y) const { return (size_t)y * W1 + x; }
  void text(int x, int y, int cls, float v = 0.9f) {
    if (C1 < 2) {
      score[at(x, y)] = v;
    } else {
      score[at(x, y)] = 0.05f;
      score[(size_t)cls * H1 * W1 + at(x, y)] = v;
    }
  }
  // Upper and lower edge pixel rows of column x, as each cell predicts them.
  void edges(int x, int y, float up, float low) {
    edge[1 * H1 * W1 + at(x, y)] = ((float)(y * S) - up) / (8.0f * S);
    edge[3 * H1 * W1 + at(x, y)] = ((float)(y * S) - low) / (8.0f * S);
  }
  void corners(int x, int y, float cx, float up, float low) {
    corner[0 * H1 * W1 + at(x, y)] = ((float)(x * S) - cx) / (8.0f * S);
    corner[1 * H1 * W1 + at(x, y)] = ((float)(y * S) - up) / (8.0f * S);
    corner[2 * H1 * W1 + at(x, y)] = ((float)(x * S) - cx) / (8.0f * S);
    corner[3 * H1 * W1 + at(x, y)] = ((float)(y * S) - low) / (8.0f * S);
  }
  void plant(const Band& b, bool borders = true) {
    for (int x = b.x0 - 2; x < b.x1 + 2; ++x) {
      const int xc = std::min(std::max(x, b.x0), b.x1 - 1);
      const int t = b.top(xc), bo = b.bottom(xc);
      for (int y = t; y < bo; ++y) {
        const bool head = x < b.x0, tail = x >= b.x1;
        if (head || tail) {
          end[at(x, y)] = 0.9f;
          const int cx = head ? b.x0 : b.x1;
          corners(x, y, (float)(cx * S), (float)(b.top(head ? b.x0 : b.x1 - 1) * S),
                  (float)(b.bottom(head ? b.x0 : b.x1 - 1) * S));
        } else {
          text(x, y, b.cls);
          edges(x, y, (float)(t * S), (float)(bo * S));
        }
      }
      if (borders) {
        border[at(x, t - 1)] = 0.9f;
        border[at(x, bo)] = 0.9f;
      }
    }
  }
};

struct CtwRun {
  direct_rig::Layer l;
  std::vector<direct_rig::Blob> b;
  int32_t model_st = 0, create_st = 0;
  CtwRun(const std::string& text, const CtwMaps& m) {
    model_st = l.model("CTWOutboxCornerShow", text, 6, 1);
    if (model_st != 1) return;
    b.push_back(direct_rig::Blob::floats({1, 1, H1 * S, W1 * S}, m.ref));
    b.push_back(direct_rig::Blob::floats({1, m.C1, H1, W1}, m.score));
    b.push_back(direct_rig::Blob::floats({1, 4, H1, W1}, m.edge));
    b.push_back(direct_rig::Blob::floats({1, 4, H1, W1}, m.corner));
    b.push_back(direct_rig::Blob::floats({1, 1, H1, W1}, m.border));
    b.push_back(direct_rig::Blob::floats({1, 1, H1, W1}, m.end));
    std::vector<cnn_blob*> in;
    for (auto& x : b) in.push_back(&x.b);
    create_st = l.create(in);
  }
  const float* rec(int i) const {
    const cnn_blob& o = l.layer.output_blobs[0];
    return static_cast<const float*>(o.host_data) + (size_t)i * o.shape[1];
  }
};

const char kText[] =
    "score:0.5,thres_bond:0.5,thres_text:0.5,trigger_times:1.5,trigger_distance:10";

// Every point of a record on its band: upper points on the upper edge,
// lower points on the lower edge, x inside the band, head corners at x0.
void expect_on_band(const float* r, const Band& b) {
  const float X0 = (float)(b.x0 * S), X1 = (float)(b.x1 * S);
  EXPECT_NEAR(r[0], X0, 1.0f);
  EXPECT_NEAR(r[2 * 13], X0, 1.0f);
  EXPECT_NEAR(r[2 * 6], X1, 1.0f);
  EXPECT_NEAR(r[2 * 7], X1, 1.0f);
  for (int k = 0; k < 14; ++k) {
    SCOPED_TRACE(k);
    const float x = r[2 * k], y = r[2 * k + 1];
    ASSERT_GE(x, X0 - 1.0f);
    ASSERT_LE(x, X1 + 1.0f);
    // The cells within five pixels decide a point; the edge can move by a
    // cell across them.
    const int c = std::min(std::max((int)(x / S), b.x0), b.x1 - 1);
    const float want = (float)((k <= 6 ? b.top(c) : b.bottom(c)) * S);
    EXPECT_NEAR(y, want, (float)S + 0.5f) << "x " << x;
  }
}

int flat_top(int) { return 8; }
int flat_bottom(int) { return 12; }
int wave_top(int x) { return 9 + (int)std::lround(2.0 * std::sin(x * 0.2)); }
int wave_bottom(int x) { return wave_top(x) + 4; }

TEST(CtwForward, StraightAndCurvedBandsGivePolygonsOnTheirEdges) {
  const Band flat{6, 38, flat_top, flat_bottom, 0};
  const Band wave{6, 40, wave_top, wave_bottom, 0};
  for (const Band* band : {&flat, &wave}) {
    CtwMaps m(1);
    m.plant(*band);
    CtwRun run(kText, m);
    ASSERT_EQ(run.model_st, 1);
    ASSERT_EQ(run.create_st, 1);
    ASSERT_EQ(run.l.run(), 1);
    ASSERT_EQ(run.l.out().shape[0], 1);
    ASSERT_EQ(run.l.out().shape[1], 28);
    expect_on_band(run.rec(0), *band);
  }
  // The straight band exactly: corners and five evenly spaced points a side.
  CtwMaps m(1);
  m.plant(flat);
  CtwRun run(kText, m);
  ASSERT_EQ(run.l.run(), 1);
  const float* r = run.rec(0);
  for (int i = 0; i <= 6; ++i) {
    const float x = std::trunc(24.0f + 128.0f * (float)i / 6.0f + 0.5f);
    EXPECT_EQ(r[2 * i], x) << i;
    EXPECT_EQ(r[2 * i + 1], 32.0f) << i;
    EXPECT_EQ(r[2 * (13 - i)], x) << i;
    EXPECT_EQ(r[2 * (13 - i) + 1], 48.0f) << i;
  }
}

int low_top(int) { return 16; }
int low_bottom(int) { return 20; }

// Inside a net: a band whose edge or corner offsets are not finite gives no
// polygon; the band beside it comes back on its edges.
TEST(CtwNet, NonFiniteOffsetsGiveNoPolygon) {
  const Band a{6, 38, flat_top, flat_bottom, 0}, b{6, 38, low_top, low_bottom, 0};
  struct Case {
    const char* name;
    int plane;  // of the edge map (0..3) or, from 4, the corner map; -1 none
    float value;
  } cases[] = {{"finite bands as before", -1, 0.0f},
               {"NaN upper edges", 1, std::nanf("")},
               {"infinite lower edges", 3, INFINITY},
               {"NaN corners", 4, std::nanf("")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CtwMaps m(1);
    m.plant(a);
    m.plant(b);
    if (c.plane >= 0)
      for (int x = b.x0 - 2; x < b.x1 + 2; ++x)
        for (int y = b.top(0); y < b.bottom(0); ++y) {
          std::vector<float>& map = c.plane < 4 ? m.edge : m.corner;
          map[(size_t)(c.plane % 4) * H1 * W1 + m.at(x, y)] = c.value;
        }
    zrk_test::CnnModel model;
    model.input_num = 6;
    model.input_shapes = {{1, 1, H1 * S, W1 * S}, {1, 1, H1, W1}, {1, 4, H1, W1},
                          {1, 4, H1, W1},         {1, 1, H1, W1}, {1, 1, H1, W1}};
    const std::vector<std::string> names = {"ref", "score", "edge", "corner", "border", "end"};
    model.layers.push_back(zrk_test::cnn_input_layer(names));
    zrk_test::CnnLayer l;
    l.name = "ctw";
    l.type = "CTWOutboxCornerShow";
    l.hyper = kText;
    l.bottoms = names;
    l.tops = {"polygons"};
    model.layers.push_back(l);
    layer_rig::NetRun net;
    ASSERT_EQ(net.build(model, model.input_shapes), 1);
    ASSERT_EQ(net.run({m.ref, m.score, m.edge, m.corner, m.border, m.end}), 1);
    const auto& o = net.outputs[0];
    EXPECT_EQ(o.shape[0], c.plane < 0 ? 2 : 1);
    if (o.shape[0] != (c.plane < 0 ? 2 : 1)) continue;
    for (float v : o.values) EXPECT_TRUE(std::isfinite(v));
    expect_on_band(o.values.data(), a);
    if (c.plane < 0) expect_on_band(o.values.data() + 28, b);
  }
}

int line_a_top(int) { return 4; }
int line_a_bottom(int) { return 8; }
int line_b_top(int) { return 10; }
int line_b_bottom(int) { return 14; }

TEST(CtwForward, MergedLinesAreCutApart) {
  // Two lines with a border strip between them, joined by a bridge of text
  // through the strip at column 20.
  const Band a{6, 38, line_a_top, line_a_bottom, 0};
  const Band b{6, 38, line_b_top, line_b_bottom, 0};
  CtwMaps m(1);
  m.plant(a);
  m.plant(b);
  for (int y = 8; y < 10; ++y) {
    m.border[m.at(20, y)] = 0.0f;
    m.text(20, y, 0);
    m.edges(20, y, 16, 56);
  }
  CtwRun run(kText, m);
  ASSERT_EQ(run.create_st, 1);
  ASSERT_EQ(run.l.run(), 1);
  ASSERT_EQ(run.l.out().shape[0], 2);
  {
    SCOPED_TRACE("upper line");
    expect_on_band(run.rec(0), a);
  }
  {
    SCOPED_TRACE("lower line");
    expect_on_band(run.rec(1), b);
  }
  // Without the repair the two lines stay one region.
  CtwRun whole(std::string(kText) + ",complex_cc_num:1", m);
  ASSERT_EQ(whole.l.run(), 1);
  EXPECT_LE(whole.l.out().shape[0], 1);
}

TEST(CtwForward, ClassesAndScores) {
  // Two regions of class 2 with different cell scores, one of class 1.
  const Band a{6, 20, line_a_top, line_a_bottom, 2};
  const Band b{26, 42, line_a_top, line_a_bottom, 1};
  const Band c{6, 38, line_b_top, line_b_bottom, 2};
  CtwMaps m(3);
  m.plant(a);
  m.plant(b);
  m.plant(c);
  for (int y = 10; y < 14; ++y)
    for (int x = 6; x < 38; ++x) m.text(x, y, 2, 0.7f);
  CtwRun run(kText, m);
  ASSERT_EQ(run.l.run(), 1);
  ASSERT_EQ(run.l.out().shape[0], 3);
  ASSERT_EQ(run.l.out().shape[1], 30);
  EXPECT_EQ(run.rec(0)[28], 2.0f);
  EXPECT_NEAR(run.rec(0)[29], 0.9f, 1e-5f);
  EXPECT_EQ(run.rec(1)[28], 1.0f);
  EXPECT_EQ(run.rec(2)[28], 2.0f);
  EXPECT_NEAR(run.rec(2)[29], 0.7f, 1e-5f);
}

TEST(CtwForward, EndsAndPaintingRules) {
  const Band band{6, 38, flat_top, flat_bottom, 0};
  // No end cells: rejected with enlargehead 0, accepted with 1.
  CtwMaps bare(1);
  bare.plant(band);
  for (float& v : bare.end) v = 0.0f;
  for (int y = 8; y < 12; ++y) {
    for (int x : {4, 5}) bare.corners(x, y, 24, 32, 48);
    for (int x : {6, 7}) bare.corners(x, y, 24, 32, 48);
    for (int x : {36, 37}) bare.corners(x, y, 152, 32, 48);
  }
  CtwRun rejected(kText, bare);
  ASSERT_EQ(rejected.l.run(), 1);
  EXPECT_EQ(rejected.l.out().shape[0], 0);
  CtwRun enlarged(std::string(kText) + ",enlargehead:1", bare);
  ASSERT_EQ(enlarged.l.run(), 1);
  EXPECT_EQ(enlarged.l.out().shape[0], 1);
  // A cell over both thresholds is border with order 0, text with order 2;
  // scores at exactly the thresholds count.
  CtwMaps m(1);
  m.plant(band);
  for (int y = 8; y < 12; ++y) m.border[m.at(20, y)] = 0.5f;
  CtwRun cut(kText, m);
  ASSERT_EQ(cut.l.run(), 1);
  EXPECT_EQ(cut.l.out().shape[0], 0);  // halves without a tail or head each
  CtwRun whole(std::string(kText) + ",color_order_method:2", m);
  ASSERT_EQ(whole.l.run(), 1);
  EXPECT_EQ(whole.l.out().shape[0], 1);
  // Orders outside 0 .. 2 paint no text; an empty map gives no records.
  for (const char* extra : {",color_order_method:3", ""}) {
    CtwMaps none(1);
    if (*extra) none.plant(band);
    CtwRun run(std::string(kText) + extra, none);
    ASSERT_EQ(run.l.run(), 1);
    EXPECT_EQ(run.l.out().shape[0], 0);
    EXPECT_EQ(run.l.out().shape[1], 28);
  }
}

TEST(CtwRefusals, StatusTable) {
  struct Bad {
    const char* what;
    const char* text;
    int32_t st;
  };
  const Bad texts[] = {
      {"no score", "thres_bond:0.5,thres_text:0.5", kNullPtr},
      {"no thres_text", "score:0.5,thres_bond:0.5", kNullPtr},
      {"unreadable area_thres", "score:0.5,thres_bond:0.5,thres_text:0.5,area_thres:x", kModelErr},
      {"twenty components", "score:0.5,thres_bond:0.5,thres_text:0.5,complex_cc_num:20", kModelErr},
  };
  for (const Bad& k : texts) {
    SCOPED_TRACE(k.what);
    direct_rig::Layer l;
    EXPECT_EQ(l.model("CTWOutboxCornerShow", k.text, 6, 1), k.st);
  }
  direct_rig::Layer ok;
  EXPECT_EQ(ok.model("CTWOutboxCornerShow", std::string(kText) + ",complex_cc_num:19", 6, 1), 1);
  CtwMaps m(1);
  // A map off the grid, a half map, two tops.
  {
    CtwRun run(kText, m);
    ASSERT_EQ(run.create_st, 1);
    run.b[4].b.shape[3] = W1 - 1;
    EXPECT_EQ(run.l.run(), kModelErr);
  }
  {
    CtwRun run(kText, m);
    run.b[2].b.type = CNN_DT_FLT16;
    EXPECT_EQ(run.l.run(), kModelErr);
  }
  direct_rig::Layer two;
  ASSERT_EQ(two.model("CTWOutboxCornerShow", kText, 6, 2), 1);
  direct_rig::Blob x = direct_rig::Blob::floats({1, 4, H1, W1}, m.edge);
  EXPECT_EQ(two.create({&x.b, &x.b, &x.b, &x.b, &x.b, &x.b}, 2), kModelErr);
}

TEST(CtwForward, RandomMapsStayInsideTheTop) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, 1.0f), g(-2.0f, 2.0f);
  for (int c1 : {1, 3}) {
    for (const char* extra : {"", ",enlargehead:1,complex_cc_num:19,trigger_times:0.1,trigger_distance:1"}) {
      SCOPED_TRACE(testing::Message() << c1 << extra);
      CtwMaps m(c1);
      for (float& v : m.score) v = u(rng);
      for (float& v : m.edge) v = g(rng);
      for (float& v : m.corner) v = g(rng);
      for (float& v : m.border) v = u(rng) < 0.2f ? 0.9f : 0.0f;
      for (float& v : m.end) v = u(rng) < 0.1f ? 0.9f : 0.0f;
      CtwRun run("score:0.0,thres_bond:0.5,thres_text:0.5" + std::string(extra), m);
      ASSERT_EQ(run.create_st, 1);
      ASSERT_EQ(run.l.run(), 1);
      EXPECT_LE(run.l.out().shape[0], 300);
    }
  }
}

}  // namespace
