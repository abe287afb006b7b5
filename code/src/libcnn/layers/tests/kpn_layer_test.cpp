// KpnProposal and KpnFrcnOutput through their registry entries on the host
// back end: the selection modes and their edge cases as a table, keypoint
// sets planted around rois come back with the refined boxes, choices and
// directions, fp16 outputs give the fp32 rows, and refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "libcnn/layers/tests/nms_test_util.h"

namespace {

using nms_test::Det;
using nms_test::det_rows;
using nms_test::rows_of;
using nms_test::TBlob;

int32_t run_proposal(const std::string& text, const std::vector<Det>& d, std::vector<float>* out) {
  direct_rig::Layer l;
  int32_t st = l.model("KpnProposal", text, 2, 1);
  if (st != 1) return st;
  const int32_t D = (int32_t)d.size();
  auto det = TBlob::floats({D, 7, 1, 1}, det_rows(d), true);
  auto other = TBlob::floats({1, 1, 1, 1}, {0});
  st = l.create({&det->b, &other->b});
  if (st == 1) st = l.run();
  if (st == 1) *out = rows_of(l.out());
  return st;
}

std::array<float, 4> box_of(int k) { return {(float)k, (float)(2 * k), (float)(k + 10), 30.0f}; }
std::vector<float> roi_of(int k, float image = 0) {
  const auto b = box_of(k);
  return {image, b[0], b[1], b[2], b[3]};
}
std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

TEST(KpnProposalLayer, SelectionModes) {
  const std::string base = "yolo_type:1,num_clses:2,clses:1,2,";
  const std::vector<Det> mixed = {{1, 0.5f, box_of(0), 0}, {3, 0.9f, box_of(1), 0},
                                  {2, 0.7f, box_of(2), 1}, {1, 0.5f, box_of(0), 0},
                                  {2, 0.0f, box_of(4), 0}};
  const std::vector<float> fallback = {0, 0, 1, 0, 1};
  std::vector<Det> one_of_a = {{1, 0.3f, box_of(0), 0}};
  for (int k = 1; k <= 5; ++k) one_of_a.push_back({2, 0.1f * k, box_of(k), 0});
  struct Case {
    const char* name;
    std::string text;
    std::vector<Det> in;
    std::vector<float> want;
  };
  const std::vector<Case> cases = {
      {"no rois asked", base + "forward_roi_num:0,forward_roi_num_per_cls:1,1", mixed, fallback},
      {"every detection in order", base + "forward_roi_num:-1,forward_roi_num_per_cls:1,1", mixed,
       concat({roi_of(0), roi_of(2, 1), roi_of(0), roi_of(4)})},
      {"global by score, positive only", base + "forward_roi_num:9,forward_roi_num_per_cls:-1,0",
       mixed, concat({roi_of(2, 1), roi_of(0), roi_of(0)})},
      {"global cap", base + "forward_roi_num:1,forward_roi_num_per_cls:-1,0", mixed,
       roi_of(2, 1)},
      {"global with no positive score", base + "forward_roi_num:3,forward_roi_num_per_cls:-1,0",
       {{1, 0.0f, box_of(0), 0}, {2, -0.5f, box_of(1), 0}}, fallback},
      {"quota shortfall moves on", base + "forward_roi_num:10,forward_roi_num_per_cls:2,3",
       one_of_a, concat({roi_of(0), roi_of(5), roi_of(4), roi_of(3), roi_of(2)})},
      {"shortfall of the last entry is lost", base + "forward_roi_num:10,forward_roi_num_per_cls:1,3",
       {{1, 0.3f, box_of(0), 0}, {1, 0.2f, box_of(1), 0}, {2, 0.5f, box_of(2), 0}},
       concat({roi_of(0), roi_of(2)})},
      {"limit checked before each entry", base + "forward_roi_num:1,forward_roi_num_per_cls:3,3",
       {{1, 0.3f, box_of(0), 0}, {1, 0.2f, box_of(1), 0}, {2, 0.5f, box_of(2), 0}},
       concat({roi_of(0), roi_of(1)})},
      {"no classes means 0, 1, 2",
       "yolo_type:1,num_clses:0,clses:7,forward_roi_num:-1,forward_roi_num_per_cls:1,1,1",
       {{0, 0.3f, box_of(0), 0}, {7, 0.2f, box_of(1), 0}, {2, 0.5f, box_of(2), 0}},
       concat({roi_of(0), roi_of(2)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> out;
    ASSERT_EQ(run_proposal(c.text, c.in, &out), 1);
    EXPECT_EQ(out, c.want);
  }
}

TEST(KpnProposalLayer, AtMost200Rois) {
  std::vector<Det> d;
  for (int k = 0; k < 300; ++k) d.push_back({1, 0.5f, box_of(k % 50), 0});
  for (const char* mode : {"forward_roi_num:-1,forward_roi_num_per_cls:1",
                           "forward_roi_num:500,forward_roi_num_per_cls:-1",
                           "forward_roi_num:500,forward_roi_num_per_cls:400"}) {
    SCOPED_TRACE(mode);
    std::vector<float> out;
    ASSERT_EQ(run_proposal(std::string("yolo_type:2,num_clses:1,clses:1,") + mode, d, &out), 1);
    EXPECT_EQ(out.size(), 200u * 5);
  }
}

TEST(KpnProposalLayer, RefusesBadKeysAndShapes) {
  std::string many = "yolo_type:1,num_clses:201,clses:1,forward_roi_num:1,forward_roi_num_per_cls:1";
  struct Case {
    const char* name;
    std::string text;
    int bottoms, ndims;
    int32_t status;
  };
  const std::vector<Case> cases = {
      {"missing yolo_type", "num_clses:1,clses:1,forward_roi_num:1,forward_roi_num_per_cls:1", 2,
       4, (int32_t)0x80000002},
      {"201 classes", many, 2, 4, (int32_t)0x80000031},
      {"unreadable class", "yolo_type:1,num_clses:2,clses:1,x,forward_roi_num:1,"
       "forward_roi_num_per_cls:1,1", 2, 4, (int32_t)0x80000031},
      {"quota list too short", "yolo_type:1,num_clses:2,clses:1,2,forward_roi_num:1,"
       "forward_roi_num_per_cls:1", 2, 4, (int32_t)0x80000031},
      {"one bottom", "yolo_type:1,num_clses:1,clses:1,forward_roi_num:1,forward_roi_num_per_cls:1",
       1, 4, (int32_t)0x80000031},
      {"detections of 3 dims", "yolo_type:1,num_clses:1,clses:1,forward_roi_num:1,"
       "forward_roi_num_per_cls:1", 2, 3, (int32_t)0x80000031},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    direct_rig::Layer l;
    int32_t st = l.model("KpnProposal", c.text, c.bottoms, 1);
    if (st == 1) {
      auto det = TBlob::floats(c.ndims == 4 ? std::vector<int32_t>{2, 7, 1, 1}
                                            : std::vector<int32_t>{2, 7, 1},
                               std::vector<float>(14, 1.0f), true);
      auto other = TBlob::floats({1, 1, 1, 1}, {0});
      std::vector<cnn_blob*> in = {&det->b, &other->b};
      in.resize(c.bottoms);
      st = l.create(in);
    }
    EXPECT_EQ(st, c.status);
  }
}

// ---------------------------------------------------------------- KpnFrcnOutput

// Keypoint heads of kpn_type 2 (two wheel sets, two lamp sets, direction):
// the sets a roi's choice scores pick decode to the planted points.
struct KpnHeads {
  std::vector<float> dets, rois, points, dirs, info;
  std::vector<float> want;  // top rows
  int D = 0, R = 0;
};

// x, y of points as fractions of the roi grown 2.2 times about its centre.
void encode(const float* P, const float* roi, float* u) {
  const float rw = roi[2] - roi[0] + 1, rh = roi[3] - roi[1] + 1;
  const float W = 2.2f * rw, H = 2.2f * rh;
  const float left = roi[0] - (W - rw) / 2, top = roi[1] - (H - rh) / 2;
  for (int k = 0; k < 4; ++k) {
    u[2 * k] = (P[2 * k] - left) / W;
    u[2 * k + 1] = (P[2 * k + 1] - top) / H;
  }
}

KpnHeads kpn2_heads() {
  KpnHeads h;
  std::mt19937 g(51);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const float Hi = 300, Wi = 400;
  h.info = {Hi, Wi, 1};
  h.R = 5;
  for (int r = 0; r < h.R; ++r) {
    const float x1 = 20.0f + 60 * r, y1 = 10.0f + 30 * r;
    const float roi[4] = {x1, y1, x1 + 40, y1 + 50};
    h.rois.insert(h.rois.end(), {0, roi[0], roi[1], roi[2], roi[3]});
    // Planted: points, refined box, direction, chosen sets.
    float wheel[8], lamp[8];
    for (int k = 0; k < 8; ++k) {
      wheel[k] = (k % 2 == 0 ? x1 : y1) + 5.0f * k;
      lamp[k] = (k % 2 == 0 ? x1 : y1) + 3.0f * k + 1;
    }
    const int wset = 1 + r % 2, lset = 2 - r % 2, dir = (3 * r) % 8;
    std::vector<float> row(40);
    for (int k = 0; k < 16; ++k) row[k] = u(g);
    for (int k = 18; k < 34; ++k) row[k] = u(g);
    encode(wheel, roi, &row[wset == 1 ? 0 : 8]);
    encode(lamp, roi, &row[wset == 1 ? 18 + 8 : 18]);  // lamp set lset
    (void)lset;
    row[16] = wset == 1 ? 0.8f : 0.2f;
    row[17] = 0.5f;
    row[34] = wset == 1 ? 0.3f : 0.7f;  // lamp choice: set 2 when wheel is 1
    row[35] = 0.5f;
    // Deltas that refine the box to the planted one.
    // The detection's box is within a pixel of its roi; the deltas refine it.
    const float db[4] = {roi[0] + 0.5f, roi[1] - 0.5f, roi[2], roi[3]};
    const float w = db[2] - db[0] + 1, hh = db[3] - db[1] + 1;
    const float T[4] = {roi[0] - 4, roi[1] + 3, roi[2] + 6, roi[3] - 2};
    row[36] = ((T[0] + T[2]) / 2 - (db[0] + 0.5f * w)) / w;
    row[37] = ((T[1] + T[3]) / 2 - (db[1] + 0.5f * hh)) / hh;
    row[38] = std::log((T[2] - T[0]) / w);
    row[39] = std::log((T[3] - T[1]) / hh);
    h.points.insert(h.points.end(), row.begin(), row.end());
    std::vector<float> ds(8, 0.1f);
    ds[dir] = 0.9f;
    h.dirs.insert(h.dirs.end(), ds.begin(), ds.end());
    // One detection per roi, listed in reverse roi order.
    const float cls = (float)(1 + r % 3), score = 0.9f - 0.1f * r;
    std::vector<float> top = {cls, score, T[0], T[1], T[2], T[3]};
    top.insert(top.end(), wheel, wheel + 8);
    top.insert(top.end(), lamp, lamp + 8);
    top.insert(top.end(), {(float)dir, (float)wset, 2.0f});
    std::vector<float> det = {cls, score, db[0], db[1], db[2], db[3], 2.0f};
    h.dets.insert(h.dets.begin(), det.begin(), det.end());
    h.want.insert(h.want.begin(), top.begin(), top.end());
  }
  h.D = h.R;
  return h;
}

struct KpnRun {
  std::vector<std::unique_ptr<TBlob>> blobs;  // the inputs live as long as the layer
  direct_rig::Layer l;
  int32_t status = 0;
  std::vector<float> rows;
};

std::unique_ptr<KpnRun> run_kpn(const std::string& text, const KpnHeads& h, bool half = false) {
  auto r = std::make_unique<KpnRun>();
  r->status = r->l.model("KpnFrcnOutput", text, 5, 1);
  if (r->status != 1) return r;
  auto det = TBlob::floats({h.D, 7, 1, 1}, h.dets, true);
  auto rois = TBlob::floats({h.R, 5, 1, 1}, h.rois, true);
  const int width = h.R > 0 ? (int)h.points.size() / h.R : 40;
  auto pts = half ? TBlob::halves({h.R, width}, h.points) : TBlob::floats({h.R, width}, h.points);
  auto dirs = TBlob::floats({h.R, 8}, h.dirs);
  auto deltas = TBlob::floats({h.R, 4}, std::vector<float>(4 * h.R, 0.0f));
  auto info = TBlob::floats({1, 3, 1, 1}, h.info, true);
  // Without a direction, bottom 3 is the image information and 4 the deltas.
  auto has = [&](const char* k) { return text.find(k) != std::string::npos; };
  const bool dir0 = !has("kpn_type:2") && !(has("kpn_type:3") && !has("dir_type:0"));
  r->status = dir0 ? r->l.create({&det->b, &rois->b, &pts->b, &info->b, &deltas->b})
                   : r->l.create({&det->b, &rois->b, &pts->b, &dirs->b, &info->b});
  if (r->status == 1) r->status = r->l.run();
  if (r->status == 1) r->rows = rows_of(r->l.out());
  for (auto* b : {&det, &rois, &pts, &dirs, &deltas, &info}) r->blobs.push_back(std::move(*b));
  return r;
}

const char* kKpn2 = "yolo_type:1,num_clses:3,clses:1,2,3,kpn_type:2,wheel_type:0,lamp_type:0,dir_type:0";

TEST(KpnFrcnOutputLayer, PlantedKeypointsComeBack) {
  const KpnHeads h = kpn2_heads();
  auto r = run_kpn(kKpn2, h);
  ASSERT_EQ(r->status, 1);
  ASSERT_EQ(r->l.out().shape[1], 25);
  ASSERT_EQ(r->rows.size(), h.want.size());
  for (size_t k = 0; k < h.want.size(); ++k) EXPECT_NEAR(r->rows[k], h.want[k], 2e-3) << k;
}

TEST(KpnFrcnOutputLayer, HalfOutputsGiveTheFloatRows) {
  KpnHeads h = kpn2_heads();
  h.points = rpn_test::half_exact(h.points);
  auto a = run_kpn(kKpn2, h);
  auto b = run_kpn(kKpn2, h, true);
  ASSERT_EQ(a->status, 1);
  ASSERT_EQ(b->status, 1);
  EXPECT_EQ(b->rows, a->rows);
}

TEST(KpnFrcnOutputLayer, EdgeCases) {
  // One roi (10, 20, 29, 39), 20 wide and high; a detection of class 1 on it.
  KpnHeads base;
  base.info = {300, 400, 1};
  base.R = base.D = 1;
  base.rois = {0, 10, 20, 29, 39};
  base.dets = {1, 0.9f, 10, 20, 29, 39, 0};
  base.points.assign(40, 0.0f);
  base.dirs.assign(8, 0.3f);  // every direction equal
  struct Case {
    const char* name;
    std::string text;
    std::vector<float> det;  // replaces the detection
    std::vector<std::pair<int, float>> want;  // column, value
    int cols;
  };
  const std::string kpn1 = "yolo_type:1,num_clses:3,clses:1,2,3,kpn_type:1,wheel_type:0,"
                           "lamp_type:0,dir_type:0";
  const std::vector<Case> cases = {
      // u = 0 and 1 in the grown roi: rx1 - 0.6 w and rx1 + 1.6 w.
      {"grown roi", kKpn2, {}, {{6, 10 - 12.0f}, {7, 20 - 12.0f}, {22, 7}, {23, 2}, {24, 0}}, 25},
      {"box off by one", kKpn2, {1, 0.9f, 11, 20, 29, 39, 0},
       {{2, 11}, {6, 0}, {22, 0}, {23, 0}}, 25},
      {"class not configured", kKpn2, {5, 0.9f, 10, 20, 29, 39, 0},
       {{2, 10}, {6, 0}, {22, -1}, {23, 0}}, 25},
      {"num_clses 0 decodes 1, 2, 3",
       "yolo_type:1,num_clses:0,clses:9,kpn_type:2,wheel_type:0,lamp_type:0,dir_type:0",
       {3, 0.9f, 10, 20, 29, 39, 0}, {{22, 7}}, 25},
      {"kpn_type 3 with nothing is kpn_type 1",
       "yolo_type:1,num_clses:1,clses:1,kpn_type:3,wheel_type:0,lamp_type:0,dir_type:0", {},
       {{6, 10}, {7, 0.5f * 20 + 20}}, 15},
      {"kpn_type 4 is kpn_type 1",
       "yolo_type:1,num_clses:1,clses:1,kpn_type:4,wheel_type:2,lamp_type:2,dir_type:2", {},
       {{14, 0}}, 15},
      {"dir 0 choice layout of an other class",
       "yolo_type:1,num_clses:1,clses:1,kpn_type:3,wheel_type:1,lamp_type:2,dir_type:0",
       {4, 0.9f, 10, 20, 29, 39, 0}, {{22, -1}, {23, 0}}, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KpnHeads h = base;
    if (!c.det.empty()) h.dets = c.det;
    if (c.cols == 15) h.points.assign(8, 0.0f);
    if (c.cols == 24) h.points.assign(26, 0.0f);
    if (c.cols == 25) {
      h.points[14] = h.points[15] = 1.0f;  // equal choice scores: set 2, point 3 at u = 1
    }
    auto r = run_kpn(c.text, h);
    ASSERT_EQ(r->status, 1);
    ASSERT_EQ(r->l.out().shape[1], c.cols);
    for (const auto& [col, v] : c.want) EXPECT_NEAR(r->rows[col], v, 1e-4) << col;
    if (c.cols == 25 && c.det.empty()) {
      EXPECT_NEAR(r->rows[12], 10 + 1.6f * 20, 1e-4);
      EXPECT_NEAR(r->rows[13], 20 + 1.6f * 20, 1e-4);
    }
  }
}

TEST(KpnFrcnOutputLayer, RefusesBadSettingsAndShapes) {
  KpnHeads h = kpn2_heads();
  std::string many = "yolo_type:1,num_clses:219,clses:1,kpn_type:2,wheel_type:0,lamp_type:0,dir_type:0";
  EXPECT_EQ(run_kpn(many, h)->status, (int32_t)0x80000031);
  EXPECT_EQ(run_kpn("yolo_type:1,num_clses:1,clses:1,kpn_type:3,wheel_type:3,lamp_type:1,"
                    "dir_type:0",
                    h)
                ->status,
            (int32_t)0x80000031);
  EXPECT_EQ(run_kpn("yolo_type:1,num_clses:1,clses:1,wheel_type:0,lamp_type:0,dir_type:0", h)
                ->status,
            (int32_t)0x80000002);
  // Rows narrower than the layout.
  KpnHeads narrow = h;
  narrow.points.resize((size_t)h.R * 39);
  for (int r = 0; r < h.R; ++r)
    std::copy(h.points.begin() + 40 * r, h.points.begin() + 40 * r + 39, narrow.points.begin() + 39 * r);
  EXPECT_EQ(run_kpn(kKpn2, narrow)->status, (int32_t)0x80000031);
  // More detections at forward than the top was sized for.
  auto r = run_kpn(kKpn2, h);
  ASSERT_EQ(r->status, 1);
  std::vector<float> many_dets;
  for (int k = 0; k < 201; ++k) many_dets.insert(many_dets.end(), h.dets.begin(), h.dets.begin() + 7);
  auto det = TBlob::floats({201, 7, 1, 1}, many_dets, true);
  r->l.layer.input_blobs[0] = &det->b;
  EXPECT_EQ(r->l.run(), (int32_t)0x80000031);
}

}  // namespace
