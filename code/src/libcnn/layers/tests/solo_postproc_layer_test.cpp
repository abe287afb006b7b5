// SoloPostproc: masks planted as column x row products on two levels come
// back as instances with their classes, scores and masks; the matrix decay
// against a double reference; empty results, the keys and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"

namespace {

constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int M = 16;  // mask maps M x M; source, padded and resized image the same
constexpr int K = 2;   // classes

// One planted instance: level, grid cell, class, category score, and the
// rectangle [x0, x1) x [y0, y1) where its column and row maps hold `inside`.
struct Inst {
  int level, row, col, cls;
  float score;
  int x0, x1, y0, y1;
  float inside;
};

struct Level {
  int S;
  std::vector<float> cate, pooled, xs, ys;
};

std::vector<Level> plant(const std::vector<int>& grids, const std::vector<Inst>& insts) {
  std::vector<Level> lv;
  for (int S : grids) {
    Level l;
    l.S = S;
    l.cate.assign((size_t)K * S * S, 0.05f);
    l.pooled.assign((size_t)K * (S + 1) * (S + 1), 0.05f);
    l.xs.assign((size_t)S * M * M, 0.0f);
    l.ys.assign((size_t)S * M * M, 0.0f);
    lv.push_back(l);
  }
  for (const Inst& i : insts) {
    Level& l = lv[i.level];
    const int S = l.S;
    l.cate[((size_t)i.cls * S + i.row) * S + i.col] = i.score;
    l.pooled[((size_t)i.cls * (S + 1) + i.row) * (S + 1) + i.col] = i.score;
    for (int y = 0; y < M; ++y)
      for (int x = 0; x < M; ++x) {
        if (x >= i.x0 && x < i.x1) l.xs[((size_t)i.col * M + y) * M + x] = i.inside;
        if (y >= i.y0 && y < i.y1) l.ys[((size_t)i.row * M + y) * M + x] = 1.0f;
      }
  }
  return lv;
}

struct SoloRun {
  direct_rig::Layer l;
  direct_rig::Blob info;
  std::vector<direct_rig::Blob> blobs;
  int32_t model_st = 0, create_st = 0;
  SoloRun(const std::string& text, const std::vector<Level>& lv, std::vector<float> image = {}) {
    model_st = l.model("SoloPostproc", text, 4 * (int)lv.size() + 1, 2);
    if (model_st != 1) return;
    if (image.empty()) image = {M, M, M, M, M, M};
    info = direct_rig::Blob::floats({1, (int)image.size(), 1, 1}, image);
    info.b.host_data = info.b.gpu_data;
    for (const Level& v : lv) {
      blobs.push_back(direct_rig::Blob::floats({1, K, v.S, v.S}, v.cate));
      blobs.push_back(direct_rig::Blob::floats({1, K, v.S + 1, v.S + 1}, v.pooled));
      blobs.push_back(direct_rig::Blob::floats({1, v.S, M, M}, v.xs));
      blobs.push_back(direct_rig::Blob::floats({1, v.S, M, M}, v.ys));
    }
    std::vector<cnn_blob*> in{&info.b};
    for (direct_rig::Blob& b : blobs) in.push_back(&b.b);
    create_st = l.create(in, 2);
  }
  std::vector<float> rows() const {
    const cnn_blob& o = l.layer.output_blobs[0];
    const float* d = static_cast<const float*>(o.host_data);
    return std::vector<float>(d, d + 3 * o.shape[0]);
  }
  const uint8_t* mask(int i) const {
    return static_cast<const uint8_t*>(l.layer.output_blobs[1].gpu_data) + (size_t)i * M * M;
  }
};

std::string solo_text(const std::string& extra = "") {
  return "stage:2,strides:8,4,score_thr:0.3,mask_thr:0.5,max_width:32,max_height:32" + extra;
}

void expect_mask(const uint8_t* got, const Inst& i) {
  int wrong = 0;
  for (int y = 0; y < M; ++y)
    for (int x = 0; x < M; ++x)
      wrong += got[y * M + x] != (x >= i.x0 && x < i.x1 && y >= i.y0 && y < i.y1 ? 1 : 0);
  EXPECT_EQ(wrong, 0);
}

TEST(SoloPostprocForward, PlantedMasksOnTwoLevels) {
  // Disjoint masks: no decay; score = category score x mean mask value.
  const Inst a{0, 1, 2, 0, 0.9f, 4, 10, 2, 7, 0.8f};
  const Inst b{1, 1, 0, 1, 0.7f, 10, 16, 9, 15, 1.0f};
  const Inst c{0, 3, 3, 1, 0.6f, 0, 3, 12, 16, 0.9f};
  const std::vector<Level> lv = plant({4, 2}, {a, b, c});
  for (const char* nms : {"", ",nms_type:linear", ",nms_type:gaussian_blur"}) {
    SCOPED_TRACE(nms);
    SoloRun run(solo_text(nms), lv);
    ASSERT_EQ(run.model_st, 1);
    ASSERT_EQ(run.create_st, 1);
    ASSERT_EQ(run.l.run(), 1);
    ASSERT_EQ(run.l.out(0).shape[0], 3);
    EXPECT_EQ(run.l.out(1).shape[0], 3);
    EXPECT_EQ(run.l.out(1).shape[2], M);
    EXPECT_EQ(run.l.out(1).shape[3], M);
    const std::vector<float> r = run.rows();
    const Inst* order[3] = {&a, &b, &c};
    const float want[3] = {0.9f * 0.8f, 0.7f, 0.6f * 0.9f};
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(r[3 * k], 0.0f);
      EXPECT_EQ(r[3 * k + 1], (float)order[k]->cls);
      EXPECT_NEAR(r[3 * k + 2], want[k], 1e-5f);
      expect_mask(run.mask(k), *order[k]);
    }
  }
}

// Matrix decay of scores (in order) with masks given as pixel sets.
std::vector<double> decay_ref(const std::vector<double>& s, const std::vector<std::vector<int>>& m,
                              bool gaussian, double sigma) {
  const size_t n = s.size();
  std::vector<std::vector<double>> u(n, std::vector<double>(n, 0.0));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) {
      double inter = 0, ai = 0, aj = 0;
      for (size_t p = 0; p < m[i].size(); ++p) {
        inter += m[i][p] && m[j][p];
        ai += m[i][p];
        aj += m[j][p];
      }
      u[i][j] = inter / (ai + aj - inter);
    }
  std::vector<double> comp(n, 0.0), out(s);
  for (size_t j = 0; j < n; ++j) {
    double t = 0;
    for (size_t i = 0; i < j; ++i) t = std::max(t, u[i][j]);
    comp[j] = gaussian ? std::exp(-sigma * t * t) : t;
  }
  for (size_t j = 1; j < n; ++j) {
    double d = 1e300;
    for (size_t i = 0; i < j; ++i)
      d = std::min(d, gaussian ? std::exp(-sigma * u[i][j] * u[i][j]) / comp[i]
                               : (1 - u[i][j]) / (1 - comp[i]));
    out[j] = s[j] * d;
  }
  return out;
}

TEST(SoloPostprocForward, MatrixDecayMatchesDoubleReference) {
  // Three overlapping masks of one image, two classes taking part together.
  const Inst a{0, 1, 1, 0, 0.9f, 2, 10, 2, 9, 1.0f};
  const Inst b{0, 2, 2, 1, 0.8f, 5, 12, 4, 11, 1.0f};
  const Inst c{1, 0, 1, 0, 0.7f, 8, 15, 3, 8, 1.0f};
  const std::vector<Level> lv = plant({4, 2}, {a, b, c});
  std::vector<std::vector<int>> masks;
  for (const Inst* i : {&a, &b, &c}) {
    std::vector<int> m(M * M, 0);
    for (int y = i->y0; y < i->y1; ++y)
      for (int x = i->x0; x < i->x1; ++x) m[y * M + x] = 1;
    masks.push_back(m);
  }
  for (bool gaussian : {true, false}) {
    SCOPED_TRACE(gaussian);
    SoloRun run(solo_text(gaussian ? ",sigma:1.5,update_thr:0.01" : ",nms_type:linear,update_thr:0.01"),
                lv);
    ASSERT_EQ(run.l.run(), 1);
    const std::vector<double> want = decay_ref({0.9, 0.8, 0.7}, masks, gaussian, 1.5);
    std::vector<double> sorted = want;
    std::sort(sorted.rbegin(), sorted.rend());
    const std::vector<float> r = run.rows();
    ASSERT_EQ(r.size(), 9u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r[3 * k + 2], sorted[k], 1e-5) << k;
  }
  // A high update threshold drops the decayed ones.
  SoloRun strict(solo_text(",nms_type:linear,update_thr:0.75"), lv);
  ASSERT_EQ(strict.l.run(), 1);
  EXPECT_EQ(strict.l.out(0).shape[0], 1);
}

TEST(SoloPostprocForward, EmptyResults) {
  // No peak above score_thr; a mask whose area equals its level's stride
  // (2 x 4 = 8 pixels on level 0).
  const Inst low{0, 1, 1, 0, 0.2f, 2, 10, 2, 9, 1.0f};
  const Inst small{0, 1, 1, 0, 0.9f, 2, 4, 2, 6, 1.0f};
  for (const Inst& i : {low, small}) {
    SoloRun run(solo_text(), plant({4, 2}, {i}));
    ASSERT_EQ(run.create_st, 1);
    ASSERT_EQ(run.l.run(), 1);
    EXPECT_EQ(run.l.out(0).shape[0], 1);
    EXPECT_EQ(run.l.out(1).shape[0], 1);
    const std::vector<float> r = run.rows();
    EXPECT_EQ(r, (std::vector<float>{0.0f, -1.0f, 0.0f}));
  }
  // One pixel more than the stride is kept, alone and undecayed.
  const Inst just{0, 1, 1, 0, 0.9f, 2, 5, 2, 5, 1.0f};
  SoloRun run(solo_text(), plant({4, 2}, {just}));
  ASSERT_EQ(run.l.run(), 1);
  EXPECT_EQ(run.l.out(0).shape[0], 1);
  EXPECT_NEAR(run.rows()[2], 0.9f, 1e-6f);
}

TEST(SoloPostprocRefusals, StatusTable) {
  struct Bad {
    const char* what;
    const char* text;
  };
  const Bad texts[] = {
      {"no stage", "strides:8,4"},
      {"no strides", "stage:2"},
      {"stage and strides disagree", "stage:3,strides:8,16"},
      {"unreadable strides", "stage:1,strides:x"},
      {"nms_type too short", "stage:1,strides:8,nms_type:lin"},
      {"unknown nms_type", "stage:1,strides:8,nms_type:matrix"},
      {"unreadable score_thr", "stage:1,strides:8,score_thr:high"},
      {"thirteen levels", "stage:13,strides:1,1,1,1,1,1,1,1,1,1,1,1,1"},
  };
  for (const Bad& k : texts) {
    SCOPED_TRACE(k.what);
    direct_rig::Layer l;
    EXPECT_EQ(l.model("SoloPostproc", k.text, 5, 2), kModelErr);
  }
  const std::vector<Level> lv = plant({4, 2}, {});
  // Pooled map of the wrong side, a category map that is not square.
  {
    SoloRun run(solo_text(), lv);
    ASSERT_EQ(run.create_st, 1);
    run.blobs[5].b.shape[2] = run.blobs[5].b.shape[3] = 4;
    EXPECT_EQ(run.l.run(), kModelErr);
  }
  {
    SoloRun run(solo_text(), lv);
    ASSERT_EQ(run.create_st, 1);
    run.blobs[0].b.shape[3] = 3;
    EXPECT_EQ(run.l.run(), kModelErr);
  }
  // Image information of five values; a source larger than max_width x max_height.
  SoloRun five(solo_text(), lv, {M, M, M, M, M});
  ASSERT_EQ(five.create_st, 1);
  EXPECT_EQ(five.l.run(), kModelErr);
  SoloRun large(solo_text(), lv, {64, 64, M, M, M, M});
  ASSERT_EQ(large.create_st, 1);
  EXPECT_EQ(large.l.run(), kModelErr);
  // A bottom count other than 4 x stage + 1.
  direct_rig::Layer l;
  ASSERT_EQ(l.model("SoloPostproc", solo_text(), 5, 2), 1);
  direct_rig::Blob x = direct_rig::Blob::floats({1, K, 4, 4}, std::vector<float>(32));
  EXPECT_EQ(l.create({&x.b, &x.b, &x.b, &x.b, &x.b}, 2), kModelErr);
}

// Every bottom is read as fp32: one given as half data (its block holding the
// halves, as an fp16 producer leaves it) is refused, not misread; the same
// bottoms in fp32 give their instance.
TEST(SoloPostprocRefusals, HalfBottomsAreNotReadAsFloats) {
  const Inst a{0, 1, 2, 0, 0.9f, 4, 10, 2, 7, 0.8f};
  const std::vector<Level> lv = plant({4, 2}, {a});
  {
    SoloRun run(solo_text(), lv);
    ASSERT_EQ(run.create_st, 1);
    ASSERT_EQ(run.l.run(), 1);
    EXPECT_EQ(run.l.out(0).shape[0], 1);
  }
  for (int b = 0; b <= 8; ++b) {
    SCOPED_TRACE(b);
    SoloRun run(solo_text(), lv);
    ASSERT_EQ(run.create_st, 1);
    cnn_blob& in = b == 0 ? run.info.b : run.blobs[(size_t)b - 1].b;
    in.type = CNN_DT_FLT16;
    in.gpu_half_data = in.gpu_data;
    EXPECT_EQ(run.l.run(), kModelErr);
  }
}

}  // namespace
