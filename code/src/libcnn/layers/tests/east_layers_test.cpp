// EastOutput and EastSplitout: planted rotated and quadrilateral text boxes
// written as score and geometry maps come back as boxes for every method and
// several classes; thresholds, labels, batches, refusals and random maps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "libcnn/layers/tests/layer_net_rig.h"
#include "testkit/cnn_layer_direct_rig.h"

namespace {

// Checks the two text-box layers by a round trip: plant turns known quadrilaterals into score and
// geometry maps, a layer decodes the maps, and expect_boxes matches the rows with what was
// planted. The count of cells that plant gives to each box ties the two ends together, because a
// merged box must carry the sum of its cells' scores. Most tests drive the layer alone through
// EastRun, one builds a net around it, and the refusal tests look at which step returns which
// status.
constexpr int32_t kNullPtr = (int32_t)0x80000002;
constexpr int32_t kBadArg = (int32_t)0x80000003;
constexpr int32_t kModelErr = (int32_t)0x80000031;
// Cells stand at pixels 0 to 92 across and 0 to 60 down. A planted box must cover some of these
// points, or it gets no cells and cannot come back.
constexpr int H = 16, W = 24, kStride = 4;

struct Pt {
  double x, y;
};

// A planted box: four corners (top-left, top-right, bottom-right,
// bottom-left), the score plane it lives in and its cell score.
struct Planted {
  Pt c[4];
  int plane;
  float score;
};

// With y pointing down, u runs along the width and v along the height, so a positive angle lifts
// the right end. The sign tables give the corners in the order that inside and plant rely on. For
// example, centre (30, 10), half sizes 18 and 6 and angle 0 give x 12 to 48 and y 4 to 16.
Planted rotated(double cx, double cy, double hw, double hh, double a, int plane, float score) {
  const Pt u{std::cos(a), -std::sin(a)}, v{std::sin(a), std::cos(a)};
  Planted p{};
  const double su[4] = {-hw, hw, hw, -hw}, sv[4] = {-hh, -hh, hh, hh};
  for (int k = 0; k < 4; ++k)
    p.c[k] = Pt{cx + su[k] * u.x + sv[k] * v.x, cy + su[k] * u.y + sv[k] * v.y};
  p.plane = plane;
  p.score = score;
  return p;
}

// The cross product with each edge is positive inside a convex box whose corners go round in the
// planted order; the reverse order would reject the inside. The 0.5 bound applies to edge length
// times distance, so points on an edge are left out. The box x 12 to 48, y 4 to 16 thus gets the
// cells at x 16 to 44 and y 8 and 12, which is 8 * 2 = 16 cells.
bool inside(const Planted& p, double x, double y) {
  for (int k = 0; k < 4; ++k) {
    const Pt a = p.c[k], b = p.c[(k + 1) % 4];
    if ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x) < 0.5) return false;
  }
  return true;
}

struct Maps {
  int n = 1, S = 1, C = 5;
  // Both maps are stored plane after plane, H * W values each, row by row. A further batch item is
  // appended whole behind the first.
  std::vector<float> geo, score;
  std::vector<int> cells;  // cells planted per box
};

// Rotated geometry (t, r, b, l, angle) when quad is false, corner offsets else.
Maps plant(const std::vector<Planted>& boxes, int S, bool quad, double angle = 0.0) {
  Maps m;
  m.S = S;
  m.C = quad ? 8 : 5;
  m.geo.assign((size_t)m.C * H * W, 0.0f);
  m.score.assign((size_t)S * H * W, 0.0f);
  // Score planes share one set of geometry planes. Where two boxes cover a cell, both scores stay
  // if their planes differ, but the later box's geometry wins. Boxes may therefore overlap only if
  // their corners are equal, as the weak and strong boxes of the class test do.
  for (const Planted& p : boxes) {
    int count = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const double px = x * kStride, py = y * kStride;
        if (!inside(p, px, py)) continue;
        ++count;
        const size_t cell = (size_t)y * W + x;
        m.score[(size_t)p.plane * H * W + cell] = p.score;
        if (quad) {
          for (int k = 0; k < 4; ++k) {
            m.geo[(2 * k) * H * W + cell] = (float)(p.c[k].x - px);
            m.geo[(2 * k + 1) * H * W + cell] = (float)(p.c[k].y - py);
          }
        } else {
          // Distances to the edges in the box's frame.
          const Pt u{std::cos(angle), -std::sin(angle)}, v{std::sin(angle), std::cos(angle)};
          // The offset from the top-left corner is projected on the box's axes, giving the
          // distances to the left and top edges; the other two are what remains of the side
          // lengths. In the 36 by 12 box at (12, 4), the cell at (16, 8) gets top 4, right 32,
          // bottom 8 and left 4. The angle must be the one the boxes were rotated by.
          const double du = (px - p.c[0].x) * u.x + (py - p.c[0].y) * u.y;
          const double dv = (px - p.c[0].x) * v.x + (py - p.c[0].y) * v.y;
          const double wdt = std::hypot(p.c[1].x - p.c[0].x, p.c[1].y - p.c[0].y);
          const double hgt = std::hypot(p.c[3].x - p.c[0].x, p.c[3].y - p.c[0].y);
          m.geo[0 * H * W + cell] = (float)dv;
          m.geo[1 * H * W + cell] = (float)(wdt - du);
          m.geo[2 * H * W + cell] = (float)(hgt - dv);
          m.geo[3 * H * W + cell] = (float)du;
          m.geo[4 * H * W + cell] = (float)angle;
        }
      }
    m.cells.push_back(count);
  }
  return m;
}

// Runs model and create in the constructor and leaves run to the test. The blobs are members
// because the layer's input_blobs point at them until run has finished. If model fails, create_st
// stays 0, so a check of create_st covers both steps.
struct EastRun {
  direct_rig::Layer l;
  direct_rig::Blob geo, score;
  int32_t model_st = 0, create_st = 0;
  EastRun(const char* type, const std::string& text, const Maps& m) {
    model_st = l.model(type, text, 2, 1);
    if (model_st != 1) return;
    geo = direct_rig::Blob::floats({m.n, m.C, H, W}, m.geo);
    score = direct_rig::Blob::floats({m.n, m.S, H, W}, m.score);
    create_st = l.create({&geo.b, &score.b});
  }
  // Meaningful only after a successful run. A row holds eight corner coordinates, the score and,
  // when there are classes, the label; no boxes give an empty list.
  std::vector<std::vector<float>> rows() const {
    const cnn_blob& o = l.layer.output_blobs[0];
    std::vector<std::vector<float>> r;
    const float* d = static_cast<const float*>(o.host_data);
    for (int i = 0; i < o.shape[0]; ++i) r.emplace_back(d + i * o.shape[1], d + (i + 1) * o.shape[1]);
    return r;
  }
};

// Each planted box is found once, corners within tol, score the sum of its
// cells, label as given; nothing else is reported.
void expect_boxes(const std::vector<std::vector<float>>& got, const std::vector<Planted>& want,
                  const std::vector<int>& cells, const std::vector<int>& labels, double tol) {
  ASSERT_EQ(got.size(), want.size());
  std::vector<bool> used(got.size(), false);
  for (size_t b = 0; b < want.size(); ++b) {
    SCOPED_TRACE(testing::Message() << "box " << b);
    const Pt& c0 = want[b].c[0];
    // Rows may come in any order, so each planted box takes the nearest unused row by its top-left
    // corner. A NaN corner never compares as nearer, so best can stay at got.size(), and the
    // assert below then stops the test before the row is indexed.
    size_t best = got.size();
    double bd = 1e30;
    for (size_t i = 0; i < got.size(); ++i) {
      const double d = std::hypot(got[i][0] - c0.x, got[i][1] - c0.y);
      if (!used[i] && d < bd) {
        bd = d;
        best = i;
      }
    }
    ASSERT_LT(best, got.size());
    used[best] = true;
    const std::vector<float>& r = got[best];
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(r[2 * k], want[b].c[k].x, tol) << "corner " << k;
      EXPECT_NEAR(r[2 * k + 1], want[b].c[k].y, tol) << "corner " << k;
    }
    // A box of 16 cells at 0.9 must score 14.4. The tolerance grows with the number of cells
    // because the rounding of each addition does.
    EXPECT_NEAR(r[8], want[b].score * cells[b], 1e-3 * cells[b]);
    if (!labels.empty()) {
      ASSERT_EQ(r.size(), 10u);
      EXPECT_EQ(r[9], (float)labels[b]);
    } else {
      EXPECT_EQ(r.size(), 9u);
    }
  }
}

// The stride must equal the one plant uses to place cells. The score threshold of 0.5 lies below
// the lowest planted score, 0.6, and above the 0 of unplanted cells.
std::string text_for(int method) {
  return "nms_thre:0.2,score_thre:0.5,stride:" + std::to_string(kStride) +
         ",nms_method:" + std::to_string(method);
}

TEST(EastOutputForward, PlantedBoxesComeBackForEveryMethod) {
  // Boxes on disjoint rows, so scan order visits one box at a time.
  const std::vector<Planted> axis = {rotated(30, 10, 18, 6, 0, 0, 0.9f),
                                     rotated(60, 36, 20, 8, 0, 0, 0.8f)};
  const double a = 0.2;
  const std::vector<Planted> tilted = {rotated(40, 14, 22, 6, a, 0, 0.9f),
                                       rotated(52, 44, 24, 7, a, 0, 0.7f)};
  Planted q1{{{10, 4}, {50, 8}, {48, 24}, {8, 18}}, 0, 0.9f};
  Planted q2{{{40, 34}, {86, 30}, {90, 52}, {44, 58}}, 0, 0.6f};
  const std::vector<Planted> quads = {q1, q2};
  struct Case {
    int method;
    const std::vector<Planted>* boxes;
    bool quad;
    double angle, tol;
  };
  // Methods 0 and 1 read edge distances and an angle, methods 2 and 3 corner offsets, so quad must
  // agree with the method. Only method 1 on tilted boxes gets the wider tolerance of half a pixel.
  const Case cases[] = {
      {0, &axis, false, 0, 1e-3}, {0, &tilted, false, a, 1e-3}, {1, &axis, false, 0, 1e-3},
      {1, &tilted, false, a, 0.5}, {2, &quads, true, 0, 1e-3},  {3, &quads, true, 0, 1e-3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "method " << k.method << " angle " << k.angle);
    const Maps m = plant(*k.boxes, 1, k.quad, k.angle);
    EastRun run("EastOutput", text_for(k.method), m);
    ASSERT_EQ(run.model_st, 1);
    ASSERT_EQ(run.create_st, 1);
    ASSERT_EQ(run.l.run(), 1);
    expect_boxes(run.rows(), *k.boxes, m.cells, {}, k.tol);
  }
}

// Inside a net: a geometry cell with a NaN or an infinity makes no
// quadrilateral, and its box comes back from its other cells, for every
// method of both types.
TEST(EastOutputNet, NonFiniteGeometryCellsAreLeftOut) {
  const std::vector<Planted> axis = {rotated(30, 10, 18, 6, 0, 0, 0.9f),
                                     rotated(60, 36, 20, 8, 0, 0, 0.8f)};
  Planted q1{{{10, 4}, {50, 8}, {48, 24}, {8, 18}}, 0, 0.9f};
  Planted q2{{{40, 34}, {86, 30}, {90, 52}, {44, 58}}, 0, 0.6f};
  const std::vector<Planted> quads = {q1, q2};
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    int method;
    const std::vector<Planted>* boxes;
    bool quad;
    int channel;  // of the spoilt cell, -1 for none
    float value;
  };
  const Case cases[] = {
      {0, &axis, false, -1, 0}, {0, &axis, false, 4, std::nanf("")}, {0, &axis, false, 1, inf},
      {1, &axis, false, 0, std::nanf("")}, {2, &quads, true, -1, 0},
      {2, &quads, true, 3, std::nanf("")}, {3, &quads, true, 6, -inf},
  };
  for (const char* type : {"EastOutput", "EastSplitout"}) {
    // The split type reads plane 0 as background: its boxes go in plane 1.
    const bool split = type[4] == 'S';
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << type << " method " << k.method << " channel "
                                      << k.channel);
      std::vector<Planted> boxes = *k.boxes;
      for (Planted& b : boxes) b.plane = split ? 1 : 0;
      Maps m = plant(boxes, split ? 2 : 1, k.quad);
      std::vector<int> cells = m.cells;
      if (k.channel >= 0) {
        // The first cell of the second box in scan order.
        size_t cell = 0;
        while (!(m.score[(size_t)boxes[1].plane * H * W + cell] == boxes[1].score)) ++cell;
        // The score is left in place, so the cell still passes the score threshold and only its
        // geometry can exclude it. The upright second box covers 9 * 3 = 27 cells, so its expected
        // score falls from 27 * 0.8 = 21.6 to 26 * 0.8 = 20.8.
        m.geo[(size_t)k.channel * H * W + cell] = k.value;
        --cells[1];
      }
      zrk_test::CnnModel model;
      model.input_num = 2;
      model.input_shapes = {{1, m.C, H, W}, {1, m.S, H, W}};
      model.layers.push_back(zrk_test::cnn_input_layer({"geo", "score"}));
      zrk_test::CnnLayer l;
      l.name = "east";
      l.type = type;
      l.hyper = text_for(k.method);
      l.bottoms = {"geo", "score"};
      l.tops = {"boxes"};
      model.layers.push_back(l);
      layer_rig::NetRun net;
      ASSERT_EQ(net.build(model, model.input_shapes), 1);
      ASSERT_EQ(net.run({m.geo, m.score}), 1);
      const auto& o = net.outputs[0];
      std::vector<std::vector<float>> rows;
      for (int i = 0; i < o.shape[0]; ++i)
        rows.emplace_back(o.values.begin() + i * o.shape[1],
                          o.values.begin() + (i + 1) * o.shape[1]);
      // EastSplitout counts classes from the plane after the background, so plane 1 is label 0.
      // EastOutput with a single score plane writes no label, and the empty list makes
      // expect_boxes require nine values per row.
      expect_boxes(rows, boxes, cells, split ? std::vector<int>{0, 0} : std::vector<int>{}, 1e-3);
    }
  }
}

TEST(EastOutputForward, ClassesAndLabelsOfBothTypes) {
  // Plane 0 is background; one box per class plane, and a box planted in
  // both class planes that the cross-class step keeps once, in its
  // stronger class.
  const Planted a = rotated(30, 10, 18, 6, 0, 1, 0.9f);
  const Planted b = rotated(60, 30, 20, 6, 0, 2, 0.8f);
  Planted weak = rotated(40, 50, 16, 5, 0, 1, 0.6f);
  Planted strong = weak;
  strong.plane = 2;
  strong.score = 0.95f;
  for (int method : {0, 1, 2, 3}) {
    SCOPED_TRACE(method);
    const bool quad = method >= 2;
    const Maps m = plant({a, b, weak, strong}, 3, quad);
    EastRun out("EastOutput", text_for(method), m);
    ASSERT_EQ(out.create_st, 1);
    ASSERT_EQ(out.l.run(), 1);
    // Cell counts follow the order of planting, so index 3 belongs to strong. Its score is the sum
    // of its own 14 cells, 14 * 0.95 = 13.3, with nothing added from weak. EastOutput reports the
    // plane number itself as the label.
    expect_boxes(out.rows(), {a, b, strong}, {m.cells[0], m.cells[1], m.cells[3]}, {1, 2, 2},
                 1e-3);
    EastRun split("EastSplitout", text_for(method), m);
    ASSERT_EQ(split.create_st, 1);
    ASSERT_EQ(split.l.run(), 1);
    // The same boxes are expected with each label one lower.
    expect_boxes(split.rows(), {a, b, strong}, {m.cells[0], m.cells[1], m.cells[3]}, {0, 1, 1},
                 1e-3);
  }
}

TEST(EastSplitoutForward, BatchKeepsTheLastItem) {
  const Planted a = rotated(30, 10, 18, 6, 0, 1, 0.9f);
  const Planted b = rotated(60, 40, 20, 6, 0, 1, 0.8f);
  const Maps m0 = plant({a}, 2, false), m1 = plant({b}, 2, false);
  Maps m = m0;
  // plant makes one item, so n is raised by hand and must match the planes appended next.
  m.n = 2;
  m.geo.insert(m.geo.end(), m1.geo.begin(), m1.geo.end());
  m.score.insert(m.score.end(), m1.score.begin(), m1.score.end());
  EastRun split("EastSplitout", text_for(0), m);
  ASSERT_EQ(split.create_st, 1);
  ASSERT_EQ(split.l.run(), 1);
  expect_boxes(split.rows(), {b}, {m1.cells[0]}, {0}, 1e-3);
  // EastOutput does not take a batch of two and says so at create.
  EastRun out("EastOutput", text_for(0), m);
  EXPECT_EQ(out.create_st, kModelErr);
}

TEST(EastOutputForward, ThresholdsAndEmptyResults) {
  // A lone cell at exactly score_thre is no candidate.
  Maps m = plant({}, 1, false);
  // 0.5 is exact in binary, so the cell's score equals the parsed threshold without rounding, and
  // the comparison must be strict to drop it.
  m.score[5 * W + 5] = 0.5f;
  m.geo[3 * H * W + 5 * W + 5] = 2;
  for (int method : {0, 1, 4, -1}) {
    SCOPED_TRACE(method);
    EastRun run("EastOutput", text_for(method), m);
    ASSERT_EQ(run.create_st, 1);
    ASSERT_EQ(run.l.run(), 1);
    EXPECT_EQ(run.l.out().shape[0], 0);
    EXPECT_EQ(run.l.out().shape[1], 9);
  }
  // An unknown method keeps nothing even with candidates.
  const Maps full = plant({rotated(30, 10, 18, 6, 0, 1, 0.9f)}, 2, false);
  EastRun unknown("EastOutput", text_for(4), full);
  ASSERT_EQ(unknown.l.run(), 1);
  EXPECT_EQ(unknown.l.out().shape[0], 0);
  // The second score plane adds the label column even when no row is kept, so the width of an
  // empty result depends on the maps and not on the boxes found.
  EXPECT_EQ(unknown.l.out().shape[1], 10);
  // No nms_method key means 0.
  EastRun absent("EastOutput", "nms_thre:0.2,score_thre:0.5,stride:4", full);
  ASSERT_EQ(absent.l.run(), 1);
  EXPECT_EQ(absent.l.out().shape[0], 1);
}

TEST(EastOutputForward, OverlapAtTheThresholdIsNotMerged) {
  // Two unit squares side by side, half overlapping: IoU exactly 1/3.
  Maps m = plant({}, 1, true);
  const float sq[2][8] = {{0, 0, 6, 0, 6, 6, 0, 6}, {3, 0, 9, 0, 9, 6, 3, 6}};
  for (int i = 0; i < 2; ++i) {
    const size_t cell = (size_t)2 * W + 3 + i;
    m.score[cell] = 0.9f - 0.1f * (float)i;
    // Offsets are taken from the cell's own pixel: even channels subtract x, 12 or 16, and odd
    // ones y, 8. The two cells are neighbours in scan order.
    for (int k = 0; k < 8; ++k)
      m.geo[k * H * W + cell] = sq[i][k] - (float)((k % 2 == 0 ? 3 + i : 2) * kStride);
  }
  for (const char* thr : {"0.33333334", "0.3"}) {
    SCOPED_TRACE(thr);
    EastRun run("EastOutput",
                std::string("nms_thre:") + thr + ",score_thre:0.5,stride:4,nms_method:2", m);
    ASSERT_EQ(run.l.run(), 1);
    // The overlap is 18 / (36 + 36 - 18) = 1/3, and the longer threshold text parses to the float
    // nearest to 1/3. Equality must not merge, which leaves two rows; 0.3 is exceeded and leaves
    // one.
    EXPECT_EQ(run.l.out().shape[0], std::string(thr) == "0.3" ? 1 : 2);
  }
}

TEST(EastRefusals, StatusTable) {
  const Maps rot = plant({rotated(30, 10, 18, 6, 0, 0, 0.9f)}, 1, false);
  struct Bad {
    const char* what;
    const char* text;
    int32_t model_st;
  };
  // A required key that is absent and a key whose value cannot be read give different statuses.
  const Bad texts[] = {
      {"no nms_thre", "score_thre:0.5,stride:4", kNullPtr},
      {"no stride", "nms_thre:0.5,score_thre:0.5", kNullPtr},
      {"unreadable score_thre", "nms_thre:0.5,score_thre:x,stride:4", kModelErr},
      {"unreadable method", "nms_thre:0.5,score_thre:0.5,stride:4,nms_method:q", kModelErr},
  };
  for (const Bad& k : texts) {
    SCOPED_TRACE(k.what);
    direct_rig::Layer l;
    EXPECT_EQ(l.model("EastOutput", k.text, 2, 1), k.model_st);
  }
  for (const char* type : {"EastOutput", "EastSplitout"}) {
    SCOPED_TRACE(type);
    // Quadrilateral methods need eight geometry planes.
    EastRun five(type, text_for(2), rot);
    // Model creation does not see the maps, so the plane count is refused at create. Had model
    // failed, create_st would be 0 and this check would fail.
    EXPECT_EQ(five.create_st, kModelErr);
    // Two tops.
    direct_rig::Layer two;
    ASSERT_EQ(two.model(type, text_for(0), 2, 2), 1);
    direct_rig::Blob g = direct_rig::Blob::floats({1, 5, H, W}, rot.geo);
    direct_rig::Blob s = direct_rig::Blob::floats({1, 1, H, W}, rot.score);
    EXPECT_EQ(two.create({&g.b, &s.b}, 2), kModelErr);
    // Maps on different grids, and a half score map.
    direct_rig::Layer grid;
    ASSERT_EQ(grid.model(type, text_for(0), 2, 1), 1);
    direct_rig::Blob s2 = direct_rig::Blob::floats({1, 1, H / 2, W}, rot.score);
    EXPECT_EQ(grid.create({&g.b, &s2.b}), kModelErr);
    // The copy differs from the accepted score blob only in its type, so the refusal can only be
    // due to that.
    cnn_blob half = s.b;
    half.type = CNN_DT_FLT16;
    direct_rig::Layer h;
    ASSERT_EQ(h.model(type, text_for(0), 2, 1), 1);
    EXPECT_EQ(h.create({&g.b, &half}), kModelErr);
    // An empty plane.
    direct_rig::Layer empty;
    ASSERT_EQ(empty.model(type, text_for(0), 2, 1), 1);
    direct_rig::Blob ge = direct_rig::Blob::floats({1, 5, 0, W}, {});
    direct_rig::Blob se = direct_rig::Blob::floats({1, 2, 0, W}, {});
    ASSERT_EQ(empty.create({&ge.b, &se.b}), 1);
    // A height of 0 is accepted at create and reported at run, with the bad-argument status and
    // not the model error.
    EXPECT_EQ(empty.run(), kBadArg);
    // Maps larger than at creation are refused.
    direct_rig::Layer grow;
    ASSERT_EQ(grow.model(type, text_for(0), 2, 1), 1);
    ASSERT_EQ(grow.create({&g.b, &s.b}), 1);
    direct_rig::Blob gb = direct_rig::Blob::floats({1, 5, H, 2 * W}, std::vector<float>(10 * H * W));
    direct_rig::Blob sb = direct_rig::Blob::floats({1, 1, H, 2 * W}, std::vector<float>(2 * H * W));
    // Exchanging the inputs of a created instance lets run meet maps twice as wide as those it was
    // created for.
    grow.layer.input_blobs[0] = &gb.b;
    grow.layer.input_blobs[1] = &sb.b;
    EXPECT_EQ(grow.run(), kModelErr);
  }
}

TEST(EastOutputForward, RandomMapsStayInsideTheTop) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(0.0f, 1.0f), g(-30.0f, 30.0f);
  for (int method = 0; method < 4; ++method) {
    for (const char* type : {"EastOutput", "EastSplitout"}) {
      SCOPED_TRACE(testing::Message() << type << " " << method);
      Maps m;
      m.S = 3;
      m.C = 8;
      // Eight planes suit the quadrilateral methods and are also accepted by the rotated ones, so
      // one shape serves all four.
      for (int i = 0; i < m.C * H * W; ++i) m.geo.push_back(g(rng));
      for (int i = 0; i < m.S * H * W; ++i) m.score.push_back(u(rng));
      EastRun run(type, "nms_thre:0.3,score_thre:0.2,stride:4,nms_method:" +
                            std::to_string(method), m);
      ASSERT_EQ(run.create_st, 1);
      ASSERT_EQ(run.l.run(), 1);
      // With plane 0 as background, two class planes of H * W cells remain. One box per cell and
      // class gives the limit of 2 * 16 * 24 = 768 rows.
      EXPECT_LE(run.l.out().shape[0], 2 * H * W);
    }
  }
}

}  // namespace
