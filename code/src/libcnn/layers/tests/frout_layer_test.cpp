// FrcnOutput, FrcnOutputSdp and FrcnOutputMultitask through their registry
// entries on the host back end: deltas built around rois give the planted
// boxes back after suppression, suppression matches cv::dnn::NMSBoxes, fp16
// deltas give the fp32 rows, regrouping and extra values, the edge cases,
// refusals, two instances on two threads and random heads.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "libcnn/layers/tests/nms_test_util.h"

namespace {

using nms_test::rows_of;
using nms_test::TBlob;

// One roi: its image, its box in network-input pixels, its class scores and
// the box (image pixels) its best class's deltas decode to.
struct Roi {
  float image;
  std::array<float, 4> box;
  std::vector<float> scores;
  std::array<float, 4> target;
  int cls;
};

struct Heads {
  int C = 0, cols = 5;
  float H = 400, W = 400, S = 1;
  std::vector<Roi> rois;

  std::vector<float> roi_rows() const {
    std::vector<float> v;
    for (const Roi& r : rois) {
      if (cols == 5) v.insert(v.end(), {r.image, r.box[0], r.box[1], r.box[2], r.box[3]});
      else if (cols == 7) v.insert(v.end(), {-1, -1, r.box[0], r.box[1], r.box[2], r.box[3], r.image});
      else v.insert(v.end(), {r.image, r.box[0], r.box[1], r.box[2], r.box[3], 0});
    }
    return v;
  }
  std::vector<float> score_rows() const {
    std::vector<float> v;
    for (const Roi& r : rois) v.insert(v.end(), r.scores.begin(), r.scores.end());
    return v;
  }
  // The inverse of the decode (stds 1) for the roi's class; other classes 0.
  std::vector<float> delta_rows() const {
    std::vector<float> v;
    for (const Roi& r : rois) {
      std::vector<float> d(4 * C, 0.0f);
      const float a1 = r.box[0] / S, b1 = r.box[1] / S, a2 = r.box[2] / S, b2 = r.box[3] / S;
      const float w = a2 - a1 + 1, h = b2 - b1 + 1, cx = a1 + 0.5f * w, cy = b1 + 0.5f * h;
      const float pw = r.target[2] - r.target[0], ph = r.target[3] - r.target[1];
      const float px = r.target[0] + 0.5f * pw, py = r.target[1] + 0.5f * ph;
      if (r.cls >= 0) {
        float* q = &d[4 * r.cls];
        q[0] = (px - cx) / w;
        q[1] = (py - cy) / h;
        q[2] = std::log(pw / w);
        q[3] = std::log(ph / h);
      }
      v.insert(v.end(), d.begin(), d.end());
    }
    return v;
  }
};

struct Inputs {
  std::unique_ptr<TBlob> rois, scores, deltas, info;
  std::vector<std::unique_ptr<TBlob>> extra;
  std::vector<cnn_blob*> list() {
    std::vector<cnn_blob*> l = {&rois->b, &scores->b, &deltas->b, &info->b};
    for (auto& e : extra) l.push_back(&e->b);
    return l;
  }
};

Inputs inputs_of(const Heads& h, bool half = false, bool roi_host = true) {
  const int R = (int)h.rois.size();
  Inputs in;
  in.rois = TBlob::floats({R, h.cols, 1, 1}, h.roi_rows(), roi_host);
  in.scores = TBlob::floats({R, h.C}, h.score_rows());
  in.deltas = half ? TBlob::halves({R, 4 * h.C}, h.delta_rows())
                   : TBlob::floats({R, 4 * h.C}, h.delta_rows());
  in.info = TBlob::floats({1, 3, 1, 1}, {h.H, h.W, h.S}, true);
  return in;
}

std::vector<float> scores_for(int C, int cls, float s, float rest = 0.01f) {
  std::vector<float> v(C, rest);
  v[cls] = s;
  return v;
}

struct Run {
  direct_rig::Layer l;
  int32_t status = 0;
  std::vector<float> rows;
};

std::unique_ptr<Run> run(const std::string& type, const std::string& text, Inputs& in,
                         int consumers = 0) {
  auto r = std::make_unique<Run>();
  r->status = r->l.model(type, text, (int32_t)in.list().size(), 1);
  if (r->status != 1) return r;
  r->l.desc.consumer_num = consumers;
  r->status = r->l.create(in.list());
  if (r->status == 1) r->status = r->l.run();
  if (r->status == 1) r->rows = rows_of(r->l.out());
  return r;
}

// Planted objects of two images, each with a weaker duplicate roi that the
// suppression removes; expected rows image by image, class by class.
Heads planted(int cols, float S) {
  Heads h;
  h.C = 4;
  h.cols = cols;
  h.S = S;
  struct P {
    float image;
    std::array<float, 4> box, target;
    int cls;
    float score;
  };
  const std::vector<P> p = {
      {0, {20, 30, 80, 90}, {15, 22, 70, 95}, 2, 0.9f},
      {0, {100, 100, 180, 150}, {110, 95, 190, 160}, 1, 0.8f},
      {0, {200, 40, 260, 120}, {190, 50, 250, 130}, 2, 0.7f},
      {1, {50, 60, 120, 140}, {45, 70, 118, 150}, 3, 0.95f},
  };
  for (const P& x : p) {
    std::array<float, 4> b = x.box;
    for (float& v : b) v *= S;
    h.rois.push_back({x.image, b, scores_for(4, x.cls, x.score), x.target, x.cls});
  }
  for (const P& x : p) {  // duplicates after every roi of the image
    std::array<float, 4> b = {x.box[0] + 3, x.box[1] - 2, x.box[2] + 1, x.box[3] + 2};
    for (float& v : b) v *= S;
    h.rois.push_back({x.image, b, scores_for(4, x.cls, x.score - 0.3f), x.target, x.cls});
  }
  std::stable_sort(h.rois.begin(), h.rois.end(),
                   [](const Roi& a, const Roi& b) { return a.image < b.image; });
  return h;
}

const std::vector<float> kPlantedRows = {
    1, 0.8f, 110, 95, 190, 160, 0, 2, 0.9f, 15, 22, 70, 95, 0,
    2, 0.7f, 190, 50, 250, 130, 0, 3, 0.95f, 45, 70, 118, 150, 1};

void expect_rows_near(const std::vector<float>& got, const std::vector<float>& want, int cols) {
  ASSERT_EQ(got.size() / cols, want.size() / 7);
  for (size_t r = 0; r < want.size() / 7; ++r)
    for (int k = 0; k < 7; ++k) EXPECT_NEAR(got[r * cols + k], want[r * 7 + k], 2e-3) << r << "," << k;
}

const char* kText = "nms_thresh:0.5,conf_thresh:0.3,bg_index:0";

TEST(FrcnOutputLayer, PlantedBoxesComeBack) {
  for (const char* type : {"FrcnOutput", "FrcnOutputSdp", "FrcnOutputMultitask"})
    for (int cols : {5, 7})
      for (float S : {1.0f, 2.0f}) {
        SCOPED_TRACE(std::string(type) + " cols " + std::to_string(cols) + " S " +
                     std::to_string(S));
        Heads h = planted(cols, S);
        Inputs in = inputs_of(h);
        const std::vector<void*> host = {in.rois->b.host_data, in.scores->b.host_data,
                                         in.deltas->b.host_data};
        auto r = run(type, kText, in, 1);
        ASSERT_EQ(r->status, 1);
        expect_rows_near(r->rows, kPlantedRows, 7);
        // The inputs' host data are theirs again, unchanged.
        EXPECT_EQ(host, (std::vector<void*>{in.rois->b.host_data, in.scores->b.host_data,
                                            in.deltas->b.host_data}));
        EXPECT_EQ(rows_of(in.rois->b), h.roi_rows());
        if (std::string(type) == "FrcnOutput") {
          const float* dev = static_cast<const float*>(r->l.out().gpu_data);
          EXPECT_EQ(std::vector<float>(dev, dev + r->rows.size()), r->rows);
        }
      }
}

TEST(FrcnOutputLayer, HalfDeltasGiveTheFloatRows) {
  Heads h = planted(5, 1.0f);
  Inputs a = inputs_of(h);
  std::vector<float> d = rpn_test::half_exact(h.delta_rows());
  a.deltas = TBlob::floats({(int)h.rois.size(), 4 * h.C}, d);
  Inputs b = inputs_of(h, true);
  for (const char* type : {"FrcnOutput", "FrcnOutputSdp", "FrcnOutputMultitask"}) {
    SCOPED_TRACE(type);
    auto ra = run(type, kText, a);
    auto rb = run(type, kText, b);
    ASSERT_EQ(ra->status, 1);
    ASSERT_EQ(rb->status, 1);
    EXPECT_EQ(ra->rows.size(), 4u * 7);
    EXPECT_EQ(rb->rows, ra->rows);
    // Nobody reads the top: its rows stay on the host.
    EXPECT_EQ(ra->l.out().gpu_data, nullptr);
  }
}

TEST(FrcnOutputLayer, SuppressionMatchesNMSBoxes) {
  std::mt19937 g(31);
  Heads h;
  h.C = 4;
  h.H = h.W = 1000;
  const std::vector<float> s = nms_test::distinct_scores(g, 240);
  for (int i = 0; i < 240; ++i) {
    const int cls = 1 + (int)(g() % 3);
    h.rois.push_back({0, nms_test::random_box(g, 300), scores_for(4, cls, s[i]), {}, -1});
  }
  Inputs in = inputs_of(h);
  auto r = run("FrcnOutput", "nms_thresh:0.45,conf_thresh:0.1", in);
  ASSERT_EQ(r->status, 1);
  // Zero deltas decode a roi to (x1, y1, x2 + 1, y2 + 1).
  std::vector<float> want;
  for (int cls = 1; cls < 4; ++cls) {
    std::vector<std::array<float, 4>> boxes;
    std::vector<float> sc;
    for (const Roi& x : h.rois) {
      const int label = (int)(std::max_element(x.scores.begin(), x.scores.end()) - x.scores.begin());
      if (label != cls || !(x.scores[cls] > 0.1f)) continue;
      boxes.push_back({x.box[0], x.box[1], x.box[2] + 1, x.box[3] + 1});
      sc.push_back(x.scores[cls]);
    }
    for (int k : nms_test::cv_keep(boxes, sc, 0.45f, true))
      want.insert(want.end(), {(float)cls, sc[k], boxes[k][0], boxes[k][1], boxes[k][2],
                               boxes[k][3], 0});
  }
  EXPECT_GT(want.size(), 20u * 7);
  EXPECT_EQ(r->rows, want);
}

TEST(FrcnOutputLayer, EdgeCases) {
  const std::array<float, 4> b = {10, 10, 40, 40};
  auto roi = [&](float image, std::vector<float> sc) { return Roi{image, b, sc, {}, -1}; };
  struct Case {
    const char* name;
    std::string type, text;
    std::vector<Roi> rois;
    int cols;
    float S;
    int32_t status;
    std::vector<float> classes_images;  // class, image of each row
  };
  const std::string t = "nms_thresh:0.5,conf_thresh:0.5";
  const std::vector<Case> cases = {
      {"background wins", "FrcnOutput", t, {roi(0, {0.9f, 0.05f}), roi(0, {0.7f, 0.3f})}, 5, 1, 1, {}},
      {"background skipped", "FrcnOutput", t + ",bg_suppress:0", {roi(0, {0.9f, 0.6f})}, 5, 1, 1,
       {1, 0}},
      {"background takes part", "FrcnOutput", t + ",bg_suppress:1", {roi(0, {0.9f, 0.6f})}, 5, 1, 1,
       {}},
      {"regrouping: background takes part", "FrcnOutputSdp", t, {roi(0, {0.9f, 0.6f})}, 5, 1, 1, {}},
      {"score equal to its threshold", "FrcnOutput", t, {roi(0, {0.5f, 0.5f})}, 5, 1, 1, {}},
      {"images 0 and 2", "FrcnOutput", t, {roi(0, {0.1f, 0.9f}), roi(2, {0.1f, 0.8f})}, 5, 1, 1,
       {1, 0, 1, 2}},
      {"image 1 before image 0: each roi with its own image", "FrcnOutput", t,
       {roi(1, {0.1f, 0.9f}), roi(0, {0.1f, 0.8f})}, 5, 1, 1, {1, 0, 1, 1}},
      {"large last image index", "FrcnOutput", t, {roi(0, {0.1f, 0.9f}), roi(1e9f, {0.1f, 0.8f})},
       7, 1, 1, {1, 0, 1, 1e9f}},
      {"no rois", "FrcnOutput", t, {}, 5, 1, 1, {}},
      {"image scale 0", "FrcnOutput", t, {roi(0, {0.1f, 0.9f})}, 5, 0, (int32_t)0x80000003, {}},
      {"six columns", "FrcnOutput", t, {roi(0, {0.1f, 0.9f})}, 6, 1, (int32_t)0x86004E21, {}},
      {"regrouping: 0, 1, 0, 1", "FrcnOutputSdp", t,
       {roi(0, {0.1f, 0.9f}), roi(1, {0.1f, 0.8f}), roi(0, {0.1f, 0.7f}), roi(1, {0.1f, 0.6f})}, 5,
       1, 1, {1, 0, 1, 1}},
      {"regrouping: 1, 0, 1, 0", "FrcnOutputSdp", t,
       {roi(1, {0.1f, 0.9f}), roi(0, {0.1f, 0.8f}), roi(1, {0.1f, 0.7f}), roi(0, {0.1f, 0.6f})}, 5,
       1, 1, {1, 0}},
      {"regrouping: large indexes", "FrcnOutputSdp", t,
       {roi(3e9f, {0.1f, 0.9f}), roi(0, {0.1f, 0.8f}), roi(3e9f, {0.1f, 0.7f})}, 5, 1, 1,
       {1, 0, 1, 3e9f}},
      // Two values for four classes: the fit refuses, the last class keeps 0.
      {"table that does not fit", "FrcnOutput", "nms_thresh:0.5,conf_thresh:0.5,0.5",
       {roi(0, {0.001f, 0.001f, 0.001f, 0.002f})}, 5, 1, 1, {3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Heads h;
    h.C = c.rois.empty() ? 2 : (int)c.rois[0].scores.size();
    h.cols = c.cols;
    h.S = c.S;
    h.rois = c.rois;
    Inputs in = inputs_of(h);
    auto r = run(c.type, c.text, in);
    EXPECT_EQ(r->status, c.status);
    if (c.status != 1) {
      if (c.status == (int32_t)0x80000003) {
        EXPECT_EQ(r->l.out().shape[0], 0);
      }
      continue;
    }
    std::vector<float> ci;
    for (size_t k = 0; k < r->rows.size() / 7; ++k)
      ci.insert(ci.end(), {r->rows[7 * k], r->rows[7 * k + 6]});
    EXPECT_EQ(ci, c.classes_images);
  }
}

TEST(FrcnOutputLayer, MultitaskRowsCarryTheirRoisValues) {
  Heads h = planted(5, 1.0f);
  const int R = (int)h.rois.size();
  std::vector<float> a, b;
  for (int r = 0; r < R; ++r) {
    a.insert(a.end(), {(float)r, 10.0f + r, 0.5f * r});
    b.push_back(-(float)r);
  }
  for (bool half : {false, true}) {
    SCOPED_TRACE(half);
    Inputs in = inputs_of(h);
    in.extra.push_back(half ? TBlob::halves({R, 3, 1, 1}, a) : TBlob::floats({R, 3, 1, 1}, a));
    in.extra.push_back(TBlob::floats({R, 1, 1, 1}, b));
    auto r = run("FrcnOutputMultitask", kText, in);
    ASSERT_EQ(r->status, 1);
    ASSERT_EQ(r->l.out().shape[1], 11);
    expect_rows_near(r->rows, kPlantedRows, 11);
    for (size_t k = 0; k < r->rows.size() / 11; ++k) {
      const float* row = &r->rows[11 * k];
      const int roi = (int)row[7];
      // The kept roi is the planted one, never its weaker duplicate.
      EXPECT_EQ(h.rois[roi].scores[(int)row[0]], row[1]);
      EXPECT_EQ(h.rois[roi].image, row[6]);
      EXPECT_EQ(row[8], 10.0f + roi);
      EXPECT_EQ(row[9], 0.5f * roi);
      EXPECT_EQ(row[10], -(float)roi);
    }
  }
}

TEST(FrcnOutputLayer, RefusesBadInputs) {
  struct Case {
    const char* name;
    std::string type, text;
    int C, delta_cols, bottoms;
    std::vector<int32_t> extra_shape;
    int32_t status;
    int roi_cols = 5;
  };
  const std::vector<Case> cases = {
      {"missing nms_thresh", "FrcnOutput", "conf_thresh:0.5", 2, 8, 4, {}, (int32_t)0x80000002},
      {"missing conf_thresh", "FrcnOutput", "nms_thresh:0.5", 2, 8, 4, {}, (int32_t)0x80000002},
      {"confidence above 1", "FrcnOutput", "nms_thresh:0.5,conf_thresh:1.0001", 2, 8, 4, {},
       (int32_t)0x80000031},
      {"nms_thresh above 1", "FrcnOutput", "nms_thresh:1.5,conf_thresh:0.5", 2, 8, 4, {},
       (int32_t)0x80000031},
      {"bg_index 128", "FrcnOutput", "nms_thresh:0.5,bg_index:128,conf_thresh:0.5", 2, 8, 4, {},
       (int32_t)0x80000031},
      {"unreadable target_stds", "FrcnOutput", "nms_thresh:0.5,conf_thresh:0.5,target_stds:1,x",
       2, 8, 4, {}, (int32_t)0x80000031},
      {"three bottoms", "FrcnOutput", kText, 2, 8, 3, {}, (int32_t)0x80000031},
      {"129 classes", "FrcnOutput", kText, 129, 516, 4, {}, (int32_t)0x80000031},
      {"deltas not 4 per class", "FrcnOutput", kText, 2, 9, 4, {}, (int32_t)0x80000031},
      {"extra of height 2", "FrcnOutputMultitask", kText, 2, 8, 5, {3, 2, 2, 1},
       (int32_t)0x80000031},
      {"extra of other rows", "FrcnOutputMultitask", kText, 2, 8, 5, {2, 2, 1, 1},
       (int32_t)0x80000031},
      // The decode reads rois of 5 or 7 values: other widths are refused
      // with the instance.
      {"rois of 6 values", "FrcnOutput", kText, 2, 8, 4, {}, (int32_t)0x86004E21, 6},
      {"rois of 4 values", "FrcnOutput", kText, 2, 8, 4, {}, (int32_t)0x86004E21, 4},
      {"regrouping: rois of 6 values", "FrcnOutputSdp", kText, 2, 8, 4, {}, (int32_t)0x86004E21,
       6},
      {"multitask: rois of 8 values", "FrcnOutputMultitask", kText, 2, 8, 5, {}, (int32_t)0x86004E21,
       8},
      {"rois of 7 values", "FrcnOutput", kText, 2, 8, 4, {}, 1, 7},
      {"multitask: rois of 7 values", "FrcnOutputMultitask", kText, 2, 8, 5, {}, 1, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    direct_rig::Layer l;
    int32_t st = l.model(c.type, c.text, c.bottoms, 1);
    if (st == 1) {
      auto rois = TBlob::floats({3, c.roi_cols, 1, 1}, std::vector<float>(3 * c.roi_cols, 1.0f),
                                true);
      auto sc = TBlob::floats({3, c.C}, std::vector<float>(3 * c.C, 0.5f));
      auto d = TBlob::floats({3, c.delta_cols}, std::vector<float>(3 * c.delta_cols, 0.0f));
      auto info = TBlob::floats({1, 3, 1, 1}, {100, 100, 1}, true);
      auto extra = TBlob::floats(c.extra_shape.empty() ? std::vector<int32_t>{3, 1, 1, 1}
                                                       : c.extra_shape,
                                 std::vector<float>(16, 0.0f));
      std::vector<cnn_blob*> in = {&rois->b, &sc->b, &d->b, &info->b, &extra->b};
      in.resize(c.bottoms);
      st = l.create(in);
    }
    EXPECT_EQ(st, c.status);
  }
}

TEST(FrcnOutputLayer, TwoInstancesOnTwoThreads) {
  Heads h = planted(7, 2.0f);
  Inputs ia = inputs_of(h), ib = inputs_of(h);
  direct_rig::Layer a, b;
  ASSERT_EQ(a.model("FrcnOutput", kText, 4, 1), 1);
  b.desc = a.desc;
  b.reg = a.reg;
  ASSERT_EQ(a.create(ia.list()), 1);
  ASSERT_EQ(b.create(ib.list()), 1);
  int32_t sa = 0, sb = 0;
  std::thread ta([&] {
    for (int k = 0; k < 20 && (sa = a.run()) == 1; ++k) {
    }
  });
  std::thread tb([&] {
    for (int k = 0; k < 20 && (sb = b.run()) == 1; ++k) {
    }
  });
  ta.join();
  tb.join();
  EXPECT_EQ(sa, 1);
  EXPECT_EQ(sb, 1);
  expect_rows_near(rows_of(a.out()), kPlantedRows, 7);
  EXPECT_EQ(rows_of(a.out()), rows_of(b.out()));
}

TEST(FrcnOutputLayer, RandomHeadsStayInsideTheTop) {
  std::mt19937 g(41);
  std::uniform_real_distribution<float> u(0.0f, 1.0f), d(-3.0f, 3.0f);
  for (int trial = 0; trial < 30; ++trial) {
    const int R = 1 + (int)(g() % 40), C = 2 + (int)(g() % 6);
    std::vector<float> rois, sc, dl;
    for (int r = 0; r < R; ++r) {
      const auto b = nms_test::random_box(g, 100);
      rois.insert(rois.end(), {(float)(g() % 3), b[0], b[1], b[2], b[3]});
      for (int c = 0; c < C; ++c) sc.push_back(u(g));
      for (int c = 0; c < 4 * C; ++c) dl.push_back(d(g));
    }
    for (const char* type : {"FrcnOutput", "FrcnOutputSdp", "FrcnOutputMultitask"}) {
      Inputs in;
      in.rois = TBlob::floats({R, 5, 1, 1}, rois, trial % 2 == 0);
      in.scores = TBlob::floats({R, C}, sc);
      in.deltas = TBlob::floats({R, 4 * C}, dl);
      in.info = TBlob::floats({1, 3, 1, 1}, {80, 90, 1}, true);
      auto r = run(type, "nms_thresh:0.3,conf_thresh:0.2", in);
      ASSERT_EQ(r->status, 1) << type;
      EXPECT_LE(r->l.out().shape[0], R);
    }
  }
}

}  // namespace
