// Instance-mask run-length records and the mask post-processing launcher on
// the host back end: encode, decode and intersections against pixel masks;
// ordering, overlap filtering, largest part and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "libcnn/layers_cuda/cseg_postproc_layer_cuda.h"
#include "libcnn/layers_cuda/cseg_rle.h"
#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_host.h"

namespace {

std::vector<uint8_t> random_mask(std::mt19937& g, int w, int h, int density) {
  std::vector<uint8_t> m((size_t)w * h);
  for (auto& v : m) v = (int)(g() % 100) < density ? 1 : 0;
  return m;
}

// The mask placed in the image as pixels.
std::vector<float> paint(const std::vector<uint8_t>& m, int bx, int by, int bw, int bh, int W,
                         int H) {
  std::vector<float> img((size_t)W * H, 0.0f);
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) img[(size_t)(by + y) * W + bx + x] = m[(size_t)y * bw + x];
  return img;
}

TEST(MaskRle, EncodeDecodeAndIntersectMatchPixels) {
  std::mt19937 g(7);
  const int W = 23, H = 17, L = 400;
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    float rle[2][L + 4];
    std::vector<float> img[2];
    for (int k = 0; k < 2; ++k) {
      const int bw = 1 + (int)(g() % W), bh = 1 + (int)(g() % H);
      const int bx = (int)(g() % (W - bw + 1)), by = (int)(g() % (H - bh + 1));
      const auto m = random_mask(g, bw, bh, trial % 2 ? 50 : 90);
      const int64_t area = cseg_rle_encode(m.data(), bx, by, bw, bh, W, H, L, rle[k]);
      img[k] = paint(m, bx, by, bw, bh, W, H);
      std::vector<float> back((size_t)W * H, 0.0f);
      cseg_rle_decode(rle[k], L, 1.0f, back.data(), (int64_t)W * H);
      EXPECT_EQ(back, img[k]);
      int64_t pixels = 0, total = 0;
      for (float v : img[k]) pixels += v != 0.0f;
      EXPECT_EQ(area, pixels);
      EXPECT_EQ(rle[k][L + 3], (float)pixels);
      for (int i = 0; i < (int)rle[k][L]; ++i) total += (int64_t)rle[k][i];
      EXPECT_EQ(total, (int64_t)W * H);
      EXPECT_EQ(rle[k][L + 1], (float)W);
      EXPECT_EQ(rle[k][L + 2], (float)H);
    }
    int64_t both = 0;
    for (size_t p = 0; p < img[0].size(); ++p) both += img[0][p] != 0.0f && img[1][p] != 0.0f;
    EXPECT_EQ(cseg_rle_intersection(rle[0], rle[1], L), both);
    EXPECT_EQ(cseg_rle_intersection(rle[1], rle[0], L), both);
  }
}

TEST(MaskRle, ShortRecordAbsorbsTheRestIntoItsLastZeroRun) {
  // A checkerboard row needs many runs; L 8 records six before the final one.
  const uint8_t m[10] = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
  for (int L : {8, 9}) {
    SCOPED_TRACE(L);
    std::vector<float> rle((size_t)L + 4, -5.0f);
    const int64_t area = cseg_rle_encode(m, 2, 1, 10, 1, 12, 3, L, rle.data());
    const int runs = (int)rle[L];
    EXPECT_LE(runs, L - 1);
    EXPECT_EQ(runs % 2, 1);  // ends on a zero run
    int64_t total = 0;
    for (int i = 0; i < runs; ++i) total += (int64_t)rle[i];
    EXPECT_EQ(total, 36);
    EXPECT_EQ(area, (runs - 1) / 2);
    EXPECT_EQ(rle[L + 3], (float)area);
  }
}

TEST(MaskRle, KeepLargestDropsTheSmallerBlob) {
  // Two blobs: a 3 x 3 square and a 2 x 1 bar, plus a U shape whose arms
  // meet on a later row (two labels merging).
  const int W = 12, H = 8, L = 200;
  std::vector<uint8_t> m((size_t)W * H, 0);
  for (int y = 1; y < 4; ++y)
    for (int x = 1; x < 4; ++x) m[(size_t)y * W + x] = 1;
  m[6 * W + 9] = m[6 * W + 10] = 1;
  float rle[L + 4];
  cseg_rle_encode(m.data(), 0, 0, W, H, W, H, L, rle);
  std::vector<float> map((size_t)W * H, 0.0f);
  cseg_rle_decode(rle, L, 3.0f, map.data(), (int64_t)W * H);
  map[6 * W + 9] = 1.0f;  // a better instance owns this pixel
  cseg_run runs[L / 2];
  int32_t areas[10];
  cseg_rle_keep_largest(rle, L, runs, areas, 3.0f, map.data(), (int64_t)W * H);
  EXPECT_EQ(rle[L + 3], 9.0f);
  EXPECT_EQ(map[6 * W + 10], 0.0f);
  EXPECT_EQ(map[6 * W + 9], 1.0f);  // not this instance's label: kept
  EXPECT_EQ(map[2 * W + 2], 3.0f);
  std::vector<float> back((size_t)W * H, 0.0f);
  cseg_rle_decode(rle, L, 1.0f, back.data(), (int64_t)W * H);
  int64_t total = 0;
  for (float v : back) total += (int64_t)v;
  EXPECT_EQ(total, 9);

  // U shape: arms at columns 1 and 5 on rows 0-2, joined on row 3; a dot
  // elsewhere. The U (4 + ... pixels) wins.
  std::fill(m.begin(), m.end(), 0);
  for (int y = 0; y < 3; ++y) m[(size_t)y * W + 1] = m[(size_t)y * W + 5] = 1;
  for (int x = 1; x < 6; ++x) m[3 * W + x] = 1;
  m[6 * W + 8] = 1;
  cseg_rle_encode(m.data(), 0, 0, W, H, W, H, L, rle);
  std::fill(map.begin(), map.end(), 0.0f);
  cseg_rle_keep_largest(rle, L, runs, areas, 1.0f, map.data(), (int64_t)W * H);
  EXPECT_EQ(rle[L + 3], 11.0f);
}

// A launcher rig: Ho x Wo at sample 1, masks of 10 x 10 in 10 x 10 boxes so
// that the resize copies them.
struct Rig {
  static constexpr int kW = 40, kH = 30, kL = 64, kE = kL + 4, kM = 10;
  cnn_cseg_work work{};
  std::vector<float> info{kH, kW}, dets, masks;
  std::vector<float> map_host, map_dev, rles, recs;
  std::vector<cseg_run> runs = std::vector<cseg_run>(kL / 2);
  std::vector<int32_t> areas = std::vector<int32_t>(10), order;
  std::vector<uint8_t> taken;
  cnn_blob in[3];
  cnn_layer layer{};
  int Cm = 2;

  Rig() {
    work.params = cnn_cseg_params{kL, 1.0f, 1.0f, 1.0f, 1.0f, 100, 100, 0};
  }
  // A detection whose mask is the given 10 x 10 pattern (1 inside).
  void add(float cls, float score, float x1, float y1, const std::vector<uint8_t>& m) {
    dets.insert(dets.end(), {cls, score, x1, y1, x1 + kM, y1 + kM, 42.0f});
    for (int c = 0; c < Cm; ++c)
      for (int i = 0; i < kM * kM; ++i) masks.push_back(c == (Cm == 2 ? 1 : (int)cls) ? m[i] : 0);
  }
  static std::vector<uint8_t> rect(int x0, int y0, int x1, int y1) {
    std::vector<uint8_t> m(kM * kM, 0);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) m[y * kM + x] = 1;
    return m;
  }
  void setup() {
    const int n = (int)dets.size() / 7;
    map_host.assign(kW * kH, -3.0f);
    map_dev.assign(kW * kH, -3.0f);
    rles.assign((size_t)(n + 1) * kE, -3.0f);
    recs.assign((size_t)(n + 1) * 7, -3.0f);
    order.assign(n + 1, 0);
    taken.assign(n + 1, 0);
    work.run_table = runs.data();
    work.areas = areas.data();
    work.order = order.data();
    work.taken = taken.data();
    work.detection_capacity = n + 1;
    work.label_capacity = kW * kH;
    work.record_capacity = n + 1;
    work.rle_stride = kE;
    auto set = [](cnn_blob* b, int nn, int c, int h, int w, void* host, void* dev) {
      std::memset(b, 0, sizeof(*b));
      b->ndims = 4;
      b->shape[0] = nn, b->shape[1] = c, b->shape[2] = h, b->shape[3] = w;
      b->type = CNN_DT_FLT32;
      b->host_data = host;
      b->gpu_data = dev;
    };
    set(&in[0], 1, 2, 1, 1, info.data(), nullptr);
    set(&in[1], n, 7, 1, 1, dets.data(), nullptr);
    set(&in[2], n, Cm, kM, kM, nullptr, masks.empty() ? (void*)&info[0] : masks.data());
    layer.input_blobs_num = 3;
    for (int i = 0; i < 3; ++i) layer.input_blobs[i] = &in[i];
    layer.output_blobs_num = 3;
    set(&layer.output_blobs[0], 1, 1, kH, kW, map_host.data(), map_dev.data());
    set(&layer.output_blobs[1], n, kE, 1, 1, rles.data(), nullptr);
    set(&layer.output_blobs[2], n, 7, 1, 1, recs.data(), nullptr);
  }
  int32_t run() {
    setup();
    return mask_resize_launch(&layer, &work);
  }
  int kept() const { return layer.output_blobs[2].shape[0]; }
  float at(int x, int y) const { return map_dev[(size_t)y * kW + x]; }
};

TEST(MaskResizeLaunch, OrdersByScoreAndDrawsBetterOnTop) {
  Rig r;
  const auto full = Rig::rect(0, 0, 10, 10);
  r.add(1, 0.5f, 0, 0, full);
  r.add(-1, 0.99f, 20, 0, full);  // invalid: never drawn
  r.add(2, 0.7f, 5, 5, full);
  r.add(3, 0.5f, 25, 15, full);  // same score as the first: after it
  ASSERT_EQ(r.run(), 1);
  ASSERT_EQ(r.kept(), 3);
  EXPECT_EQ(r.recs[0], 2.0f);
  EXPECT_EQ(r.recs[7], 1.0f);
  EXPECT_EQ(r.recs[14], 3.0f);
  EXPECT_EQ(r.recs[6], 42.0f);  // carried value
  EXPECT_EQ(r.at(7, 7), 1.0f);  // overlap: the better instance
  EXPECT_EQ(r.at(1, 1), 2.0f);
  EXPECT_EQ(r.at(26, 16), 3.0f);
  EXPECT_EQ(r.at(21, 1), 0.0f);
  EXPECT_EQ(r.layer.output_blobs[0].shape[2], Rig::kH);
  EXPECT_EQ(r.rles[Rig::kL + 3], 100.0f);
}

TEST(MaskResizeLaunch, OverlapFiltering) {
  struct Case {
    const char* name;
    float thre_a, thre_b;
    int right_half_cols;  // the better right mask covers this many columns of the worse one
    int want_kept;
  };
  // Instance 3 (worst) is covered by instance 1 on its left 5 columns and
  // by instance 2 on `right_half_cols` of its right columns.
  const Case cases[] = {
      {"inside a better mask", 0.8f, 1.0f, 5, 2},
      {"covered fractions add past 0.9", 1.0f, 0.9f, 5, 2},
      {"covered fractions stay below 0.9", 1.0f, 0.9f, 4, 3},
      {"thresholds at 1 remove nothing", 1.0f, 1.0f, 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.work.params.thre_a = c.thre_a;
    r.work.params.thre_b = c.thre_b;
    r.add(1, 0.9f, 0, 0, Rig::rect(0, 0, 5, 10));
    r.add(1, 0.8f, 0, 0, Rig::rect(10 - c.right_half_cols, 0, 10, 10));
    if (c.thre_a < 1.0f) {
      // The worst lies wholly inside the best.
      r.add(1, 0.7f, 0, 0, Rig::rect(0, 0, 3, 3));
    } else {
      r.add(1, 0.7f, 0, 0, Rig::rect(0, 0, 10, 10));
    }
    ASSERT_EQ(r.run(), 1);
    EXPECT_EQ(r.kept(), c.want_kept);
  }
}

TEST(MaskResizeLaunch, KeepMaxAreaAndEmptyResult) {
  Rig r;
  r.work.params.keep_max_area = 1;
  auto two = Rig::rect(0, 0, 4, 4);
  two[9 * 10 + 9] = 1;  // a lone pixel
  r.add(1, 0.9f, 3, 3, two);
  ASSERT_EQ(r.run(), 1);
  EXPECT_EQ(r.at(4, 4), 1.0f);
  EXPECT_EQ(r.at(12, 12), 0.0f);
  EXPECT_EQ(r.rles[Rig::kL + 3], 16.0f);

  Rig e;
  e.add(-1, 0.9f, 3, 3, two);
  ASSERT_EQ(e.run(), 1);
  EXPECT_EQ(e.kept(), 1);
  const float placeholder[7] = {-1, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(e.recs[i], placeholder[i]);
  for (float v : e.map_dev) EXPECT_EQ(v, 0.0f);
}

TEST(MaskResizeLaunch, BoxesPastTheRasterAreCut) {
  Rig r;
  const auto full = Rig::rect(0, 0, 10, 10);
  r.add(1, 0.9f, -5, -5, full);
  r.add(1, 0.8f, 35, 25, full);
  r.add(1, 0.7f, 100, 100, full);  // wholly outside: empty mask
  ASSERT_EQ(r.run(), 1);
  ASSERT_EQ(r.kept(), 3);
  EXPECT_EQ(r.at(0, 0), 1.0f);
  EXPECT_EQ(r.at(4, 4), 1.0f);
  EXPECT_EQ(r.at(5, 5), 0.0f);
  EXPECT_EQ(r.at(39, 29), 2.0f);
  EXPECT_EQ(r.rles[0 * Rig::kE + Rig::kL + 3], 25.0f);
  EXPECT_EQ(r.rles[2 * Rig::kE + Rig::kL + 3], 0.0f);
}

TEST(MaskResizeLaunch, RefusalsLeaveOutputsUntouched) {
  struct Case {
    const char* name;
    int Cm;
    float cls;
    void (*spoil)(Rig&);
    int32_t status;
  };
  const Case cases[] = {
      {"image too large", 2, 1, [](Rig& r) { r.work.params.img_max_w = 10; }, (int32_t)0x80000031},
      {"one mask channel", 1, 1, [](Rig&) {}, (int32_t)0x80000031},
      {"class past the mask planes", 3, 3, [](Rig&) {}, (int32_t)0x80000031},
      {"no host detections", 2, 1, [](Rig& r) { r.in[1].host_data = nullptr; },
       (int32_t)0x80000001},
      {"no device masks", 2, 1, [](Rig& r) { r.in[2].gpu_data = nullptr; }, (int32_t)0x80000001},
      {"short record room", 2, 1, [](Rig& r) { r.work.rle_stride = Rig::kL; },
       (int32_t)0x80000031},
      {"label map room", 2, 1, [](Rig& r) { r.work.label_capacity = 10; }, (int32_t)0x80000031},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.Cm = c.Cm;
    r.add(c.cls, 0.9f, 0, 0, Rig::rect(0, 0, 10, 10));
    r.setup();
    c.spoil(r);
    EXPECT_EQ(mask_resize_launch(&r.layer, &r.work), c.status);
    EXPECT_EQ(r.map_dev[0], -3.0f);
    EXPECT_EQ(r.map_host[0], -3.0f);
    EXPECT_EQ(r.recs[0], -3.0f);
  }
}

TEST(MaskResizeLaunch, RandomDetectionsStayInsideTheBuffers) {
  std::mt19937 g(23);
  std::uniform_real_distribution<float> coord(-30.0f, 70.0f), unit(0.0f, 1.0f);
  for (int t = 0; t < 40; ++t) {
    SCOPED_TRACE(t);
    Rig r;
    r.Cm = 3;
    r.work.params.thre_a = t % 3 ? 0.8f : 1.0f;
    r.work.params.thre_b = t % 2 ? 0.9f : 1.0f;
    r.work.params.keep_max_area = t % 2;
    r.work.params.sample_h = 0.5f + unit(g);
    r.work.params.sample_w = 0.5f + unit(g);
    r.info = {20.0f, 25.0f};  // the label map stays within 40 x 30
    for (int d = 0; d < 6; ++d) {
      std::vector<uint8_t> m(Rig::kM * Rig::kM);
      for (auto& v : m) v = g() % 3 ? 1 : 0;
      const float x1 = coord(g), y1 = coord(g);
      r.add((float)((int)(g() % 4) - 1), unit(g), x1, y1, m);
      float* d7 = &r.dets[r.dets.size() - 7];
      d7[4] = x1 + coord(g);  // any width, also negative
      d7[5] = y1 + coord(g);
    }
    EXPECT_EQ(r.run(), 1);
    // Short records: many runs absorbed.
    Rig s;
    s.work.params.max_rle_length = 6;
    s.add(1, 0.9f, 0, 0, Rig::rect(0, 0, 10, 10));
    EXPECT_EQ(s.run(), 1);
  }
}

TEST(MaskResizeLaunch, FailedLaunchReachesTheCaller) {
  Rig r;
  r.add(1, 0.9f, 0, 0, Rig::rect(0, 0, 10, 10));
  qdev::host_inject_launch_error(2);
  EXPECT_EQ(r.run(), (int32_t)(0x86000000 + 2));
}

}  // namespace
