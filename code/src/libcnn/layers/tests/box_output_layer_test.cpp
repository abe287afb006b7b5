// BoxOutput: boxes planted in the class and regression maps of two levels
// and two images come back decoded, clamped, cut at the grid's edge,
// ordered and suppressed per class; the per-class and per-image budgets,
// the empty result, fp16 maps, the refusals and tight sizing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/roi_test_util.h"
#include "libcnn/layers_cuda/half_kernel.h"

namespace {

using direct_rig::Blob;
using direct_rig::Layer;
using Row = std::vector<float>;

// Status of model() when max_nms_num, max_post_nms_num, min_size or iou_thr is absent; an absent
// list such as cls_ratio or field_w gives kModelErr instead.
constexpr int32_t kNullPtr = (int32_t)0x80000002;
// Returned by run() rather than by model() or create(): the batch has outgrown the instance.
constexpr int32_t kBadArg = (int32_t)0x80000003;
constexpr int32_t kModelErr = (int32_t)0x80000031;

// Two levels: stride 8 with a 16 x 16 field, stride 16 with a 32 x 32 field. Commas separate both
// the keys and the entries of a list, so cls_ratio:0.5,0.5 is one key with a share for each of the
// two classes.
const std::string kHyper =
    "max_nms_num:20,max_post_nms_num:0,min_size:10,iou_thr:0.5,cls_ratio:0.5,0.5,"
    "downsample_rate:8,16,field_w:16,32,field_h:16,32";

// Maps of n images, C = 7 channels (background, two classes, four
// regressions), every cell far below its background.
struct Level {
  int32_t n, H, W;
  std::vector<float> v;
  // The classes stay at 0 under a background of 10, a margin of -10, so a cell yields no box until
  // plant() lowers its background.
  Level(int32_t n_, int32_t H_, int32_t W_) : n(n_), H(H_), W(W_), v((size_t)n_ * 7 * H_ * W_, 0.0f) {
    for (int32_t k = 0; k < n; ++k)
      for (int32_t p = 0; p < H * W; ++p) at(k, 0, p / W, p % W) = 10.0f;
  }
  // Index into NCHW order, the layout Blob::floats is given with shape {n, 7, H, W}.
  float& at(int32_t k, int32_t ch, int32_t r, int32_t c) {
    return v[(size_t)(((k * 7 + ch) * H + r) * W + c)];
  }
  // Overwrites all seven channels of one cell. reg must hold four values: x and y offset of the
  // centre in field sizes, then log scale of width and height.
  void plant(int32_t k, int32_t r, int32_t c, float bg, float c1, float c2,
             std::vector<float> reg) {
    at(k, 0, r, c) = bg;
    at(k, 1, r, c) = c1;
    at(k, 2, r, c) = c2;
    for (int q = 0; q < 4; ++q) at(k, 3 + q, r, c) = reg[(size_t)q];
  }
};

// Copies the rows out of host_data, so they stay valid when the layer runs again or is destroyed.
// A row is image, x1, y1, x2, y2, and in the second top also the score.
std::vector<Row> rows_of(const cnn_blob& b) {
  std::vector<Row> out;
  const int32_t cols = b.shape[1];
  const float* d = static_cast<const float*>(b.host_data);
  for (int32_t i = 0; i < b.shape[0]; ++i) out.emplace_back(d + i * cols, d + (i + 1) * cols);
  return out;
}

// The row count is asserted first because the loops index got by the rows of want. A failed ASSERT
// leaves only this helper, and the calling test goes on.
void expect_rows(const std::vector<Row>& got, const std::vector<Row>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    for (size_t j = 0; j < want[i].size(); ++j)
      EXPECT_NEAR(got[i][j], want[i][j], 1e-4f) << "row " << i << " col " << j;
}

TEST(BoxOutputLayer, PlantedBoxes) {
  Level l0(2, 4, 5), l1(2, 2, 3);
  const float ln15 = std::log(1.5f);
  // The cell's centre is (2 * 8 + 4, 1 * 8 + 4) = (20, 12). The offsets move it by 0.25 * 16 to
  // (24, 8), and the width becomes 16 * 1.5 = 24, so x runs from 12 to 36 and y from 0 to 16.
  l0.plant(0, 1, 2, 0, 2, -9, {0.25f, -0.25f, ln15, 0});   // (12, 0, 36, 16)
  // Centre x is 28 - 8 = 20, so the box spans x 8 to 32. It shares 20 of a union of 28 with the
  // box above, and 20 / 28 = 0.71 exceeds iou_thr 0.5; the lower score loses.
  l0.plant(0, 1, 3, 0, 1.5f, -9, {-0.5f, -0.25f, ln15, 0});  // IoU 0.71 with it: dropped
  // A shift of half a field and a doubled width give 36 + 8 - 16 = 28 as the left edge; the right
  // edge, 60, is cut to 5 * 8 = 40.
  l0.plant(0, 0, 4, 0, 1, -9, {0.9f, 0, 2, 0});  // clamped, cut at x 40: (28, 0, 40, 16)
  // Centre (4, 28) would put the left edge at -4. It moves to 0 and the width is kept, hence x 0
  // to 16, whereas the bottom is cut from 36 to 4 * 8 = 32.
  l0.plant(0, 3, 0, 1, 1, -9, {0, 0, 0, 0});     // margin 0 is enough: (0, 20, 16, 32)
  l0.plant(0, 3, 4, 5.5f, 0, -9, {0, 0, 0, 0});  // 5.5 below: no candidate
  // A cell gives a box for its higher class only, so this one appears once, among the class 2
  // rows.
  l0.plant(0, 2, 0, 0, 0.5f, 0.5000005f, {0, 0, 0, 0});  // near tie: class 2
  l1.plant(0, 1, 1, 0, -9, 3, {0, 0, 0, 0});     // (8, 8, 40, 32), cut at y 32
  l1.plant(1, 0, 0, 0, 4, -9, {0, 0, 0, 0});     // image 1: (0, 0, 32, 32)
  l0.plant(1, 2, 2, 0, 1, -9, {0, 0, -0.7f, 0});  // width 16 / 2 = 8 below min_size
  // Order is image, then class, then falling score, with the levels mixed: the class 2 box of
  // score 3 follows class 1 boxes of lower score. The score is the class value minus the
  // background, so the third row has 1 - 1 = 0.
  const std::vector<Row> want = {
      {0, 12, 0, 36, 16, 2},  {0, 28, 0, 40, 16, 1},  {0, 0, 20, 16, 32, 0},
      {0, 8, 8, 40, 32, 3},   {0, 0, 12, 16, 28, 0.5000005f}, {1, 0, 0, 32, 32, 4},
  };
  for (int32_t outputs : {2, 1}) {
    SCOPED_TRACE(outputs);
    Layer l;
    ASSERT_EQ(l.model("BoxOutput", kHyper, 2, outputs, 0), 1);
    Blob a = Blob::floats({2, 7, 4, 5}, l0.v), b = Blob::floats({2, 7, 2, 3}, l1.v);
    ASSERT_EQ(l.create({&a.b, &b.b}, outputs), 1);
    ASSERT_EQ(l.run(), 1);
    std::vector<Row> boxes;
    // The first top has the same rows without the score.
    for (const Row& r : want) boxes.emplace_back(r.begin(), r.begin() + 5);
    expect_rows(rows_of(l.out(0)), boxes);
    if (outputs == 2) expect_rows(rows_of(l.out(1)), want);
    roi_test::expect_tight(l, {&a.b, &b.b}, outputs);
    // The bottoms' pointers are theirs again.
    EXPECT_EQ(a.b.host_data, nullptr);
    EXPECT_EQ(a.b.gpu_data, a.storage.data());
  }
}

// Budgets: class_max before suppression, max_post_nms_num after it, and the
// tops' capacity when a tiny share keeps every candidate.
TEST(BoxOutputLayer, Budgets) {
  // Every cell of an 8 x 8 grid is a class-1 candidate with its own 4 x 4
  // box; scores rise with the cell index.
  Level g(1, 8, 8);
  // Centres lie 8 apart and boxes are 4 wide, so none overlap and suppression removes nothing; the
  // counts below come from the budgets alone. Class 2 at -9 supplies no candidates.
  for (int32_t p = 0; p < 64; ++p) g.plant(0, p / 8, p % 8, 0, 0.01f * (float)p, -9, {0, 0, 0, 0});
  // The count highest cells in falling score. Cell 63 comes first: column 7, row 7, box (58, 58,
  // 62, 62), score 0.63.
  auto best = [](int count) {
    std::vector<Row> r;
    for (int p = 63; p > 63 - count; --p) {
      const float x = (float)(p % 8) * 8 + 2, y = (float)(p / 8) * 8 + 2;
      r.push_back({0, x, y, x + 4, y + 4, 0.01f * (float)p});
    }
    return r;
  };
  // Class 1 may keep 20 * 0.15 = 3 candidates in the first case. In the second 20 * 0.5 = 10 pass
  // and max_post_nms_num cuts them to 2. In the third 20 * 0.01 is below one, which lifts the
  // class limit, and 20 rows remain of 64. A max_post_nms_num of 0 sets no limit.
  const struct {
    const char* hyper;
    int count;
  } cases[] = {
      {"max_nms_num:20,max_post_nms_num:0,min_size:2,iou_thr:0.5,cls_ratio:0.15,0.5,", 3},
      {"max_nms_num:20,max_post_nms_num:2,min_size:2,iou_thr:0.5,cls_ratio:0.5,0.5,", 2},
      {"max_nms_num:20,max_post_nms_num:0,min_size:2,iou_thr:0.5,cls_ratio:0.01,0.5,", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hyper);
    Layer l;
    ASSERT_EQ(l.model("BoxOutput", std::string(c.hyper) + "downsample_rate:8,field_w:4,field_h:4",
                      1, 2, 0),
              1);
    Blob a = Blob::floats({1, 7, 8, 8}, g.v);
    ASSERT_EQ(l.create({&a.b}, 2), 1);
    ASSERT_EQ(l.run(), 1);
    expect_rows(rows_of(l.out(1)), best(c.count));
  }
}

TEST(BoxOutputLayer, EmptyResultAndHalfMaps) {
  Level l0(1, 4, 5);
  Layer l;
  ASSERT_EQ(l.model("BoxOutput", kHyper, 1, 2, 0), 1);
  Blob a = Blob::floats({1, 7, 4, 5}, l0.v);
  ASSERT_EQ(l.create({&a.b}, 2), 1);
  ASSERT_EQ(l.run(), 1);
  // With no candidate the tops still hold one placeholder row each: a small box in the first,
  // zeros in the second.
  expect_rows(rows_of(l.out(0)), {{0, 1, 1, 10, 10}});
  expect_rows(rows_of(l.out(1)), {{0, 0, 0, 0, 0, 0}});

  // Half-exact maps in fp16 give the fp32 boxes.
  l0.plant(0, 1, 2, 0, 2, -9, {0.25f, -0.25f, 0.5f, 0});
  // Centre y is 28 + 0.125 * 16 = 30, so the box spans 22 to 38 and is cut at 32. The remaining
  // height of 10 passes: size is tested after the cut, and equality is enough.
  l0.plant(0, 3, 3, 0.5f, 1, -9, {-0.5f, 0.125f, 0, 0});  // height cut to exactly min_size
  std::vector<uint16_t> halves;
  for (float v : l0.v) halves.push_back(cnn_float_to_half(v));
  std::vector<std::vector<Row>> got;
  for (int32_t type : {CNN_DT_FLT32, CNN_DT_FLT16}) {
    SCOPED_TRACE(type);
    Layer h;
    ASSERT_EQ(h.model("BoxOutput", kHyper, 1, 2, 0), 1);
    Blob b = Blob::floats({1, 7, 4, 5}, l0.v, type);
    // The blob borrows this pointer, so halves is filled beforehand and outlives the runs.
    if (type == CNN_DT_FLT16) b.b.gpu_half_data = halves.data();
    ASSERT_EQ(h.create({&b.b}, 2), 1);
    ASSERT_EQ(h.run(), 1);
    got.push_back(rows_of(h.out(1)));
    roi_test::expect_tight(h, {&b.b}, 2);
  }
  EXPECT_EQ(got[0].size(), 2u);
  // Compared without tolerance, since each planted value is exactly representable in fp16.
  EXPECT_EQ(got[0], got[1]);
}

// Two instances of one model, each on its own thread, give what one gives
// alone.
TEST(BoxOutputLayer, TwoInstancesOnTwoThreads) {
  // Every third cell is planted. Class 2 wins up to cell 42 (0.44 against 0.42) and class 1 from
  // cell 45 on, so both classes take part, and 12-wide fields at stride 8 make neighbours overlap.
  Level g(2, 8, 8);
  for (int32_t k = 0; k < 2; ++k)
    for (int32_t p = 0; p < 64; p += 3)
      g.plant(k, p / 8, p % 8, 0, 0.01f * (float)(p + k), 0.02f * (float)(64 - p),
              {0.1f, -0.2f, 0.3f, 0});
  const std::string hyper =
      "max_nms_num:30,max_post_nms_num:5,min_size:2,iou_thr:0.3,cls_ratio:0.5,0.5,"
      "downsample_rate:8,field_w:12,field_h:12";
  Layer a;
  ASSERT_EQ(a.model("BoxOutput", hyper, 1, 2, 0), 1);
  Layer b;
  // b never calls model(); it takes the parsed model from a, and only the instances made by
  // create() are separate.
  b.desc = a.desc;
  b.reg = a.reg;
  Blob xa = Blob::floats({2, 7, 8, 8}, g.v), xb = Blob::floats({2, 7, 8, 8}, g.v);
  ASSERT_EQ(a.create({&xa.b}, 2), 1);
  ASSERT_EQ(b.create({&xb.b}, 2), 1);
  ASSERT_EQ(a.run(), 1);
  const std::vector<Row> once = rows_of(a.out(1));
  ASSERT_GT(once.size(), 4u);
  std::vector<Row> ra, rb;
  int32_t sa = 0, sb = 0;
  // Each thread writes only its own status and rows, which are read after the joins. A failing run
  // ends the loop with its status kept; otherwise the rows of the last run are compared.
  std::thread ta([&] {
    for (int i = 0; i < 20 && (sa = a.run()) == 1; ++i) ra = rows_of(a.out(1));
  });
  std::thread tb([&] {
    for (int i = 0; i < 20 && (sb = b.run()) == 1; ++i) rb = rows_of(b.out(1));
  });
  ta.join();
  tb.join();
  EXPECT_EQ(sa, 1);
  EXPECT_EQ(sb, 1);
  EXPECT_EQ(ra, once);
  EXPECT_EQ(rb, once);
}

TEST(BoxOutputLayer, Refusals) {
  // Begins with a comma so that it can follow the scalar keys directly.
  const std::string lists = ",cls_ratio:0.5,0.5,downsample_rate:8,16,field_w:16,32,field_h:16,32";
  const std::string keys = "max_nms_num:20,max_post_nms_num:0,min_size:10,iou_thr:0.5";
  const struct {
    std::string hyper;
    int32_t status;
  } models[] = {
      {"max_post_nms_num:0,min_size:10,iou_thr:0.5" + lists, kNullPtr},
      {"max_nms_num:20,min_size:10,iou_thr:0.5" + lists, kNullPtr},
      {"max_nms_num:20,max_post_nms_num:0,iou_thr:0.5" + lists, kNullPtr},
      {"max_nms_num:20,max_post_nms_num:0,min_size:10" + lists, kNullPtr},
      {"max_nms_num:-1,max_post_nms_num:0,min_size:10,iou_thr:0.5" + lists, kModelErr},
      {"max_nms_num:20,max_post_nms_num:-2,min_size:10,iou_thr:0.5" + lists, kModelErr},
      {"max_nms_num:20,max_post_nms_num:0,min_size:-1,iou_thr:0.5" + lists, kModelErr},
      {"max_nms_num:20,max_post_nms_num:0,min_size:10,iou_thr:1.5" + lists, kModelErr},
      {"max_nms_num:x,max_post_nms_num:0,min_size:10,iou_thr:0.5" + lists, kModelErr},
      {keys + ",downsample_rate:8,16,field_w:16,32,field_h:16,32", kModelErr},
      {keys + ",cls_ratio:0.7,0.5,downsample_rate:8,16,field_w:16,32,field_h:16,32", kModelErr},
      {keys + ",cls_ratio:0.5,downsample_rate:8,16,field_w:16,32,field_h:16", kModelErr},
      {keys + ",cls_ratio:0.5,downsample_rate:8,field_w:16,32,field_h:16,32", kModelErr},
      {keys + ",cls_ratio:0.5,downsample_rate:8,16,field_h:16,32", kModelErr},
      {keys + lists, 1},
  };
  for (const auto& c : models) {
    SCOPED_TRACE(c.hyper);
    Layer l;
    EXPECT_EQ(l.model("BoxOutput", c.hyper, 1, 1, 0), c.status);
  }
  // Classes are the channels minus five (background and four regressions): 8 channels make three
  // classes for two shares, which is refused, while 6 make one, which is accepted. Fewer bottoms
  // than levels are accepted too.
  const struct {
    const char* what;
    std::vector<std::vector<int32_t>> shapes;
    int32_t outputs, status;
  } shapes[] = {
      {"more bottoms than levels", {{1, 7, 4, 4}, {1, 7, 2, 2}, {1, 7, 1, 1}}, 1, kModelErr},
      {"more classes than shares", {{1, 8, 4, 4}}, 1, kModelErr},
      {"three dimensions", {{7, 4, 4}}, 1, kModelErr},
      {"channels differ across levels", {{1, 7, 4, 4}, {1, 6, 2, 2}}, 1, kModelErr},
      {"batches differ across levels", {{1, 7, 4, 4}, {2, 7, 2, 2}}, 1, kModelErr},
      {"three tops", {{1, 7, 4, 4}}, 3, kModelErr},
      {"one class", {{1, 6, 4, 4}}, 2, 1},
  };
  for (const auto& c : shapes) {
    SCOPED_TRACE(c.what);
    Layer l;
    ASSERT_EQ(l.model("BoxOutput", keys + lists, (int32_t)c.shapes.size(), c.outputs, 0), 1);
    std::vector<Blob> blobs;
    std::vector<cnn_blob*> in;
    for (const auto& s : c.shapes) {
      size_t n = 1;
      for (int32_t d : s) n *= (size_t)d;
      blobs.push_back(Blob::floats(s, std::vector<float>(n, 0.0f)));
    }
    // Pointers are taken once blobs is complete, because push_back may reallocate and move the
    // elements.
    for (auto& b : blobs) in.push_back(&b.b);
    EXPECT_EQ(l.create(in, c.outputs), c.status);
  }
  {
    SCOPED_TRACE("a larger batch than created for");
    Layer l;
    ASSERT_EQ(l.model("BoxOutput", keys + lists, 1, 1, 0), 1);
    // Storage covers both images (2 * 7 * 4 * 4 = 224), while the instance is created with the
    // batch described as 1.
    Blob a = Blob::floats({2, 7, 4, 4}, std::vector<float>(224, 0.0f));
    a.b.shape[0] = 1;
    ASSERT_EQ(l.create({&a.b}), 1);
    a.b.shape[0] = 2;
    EXPECT_EQ(l.run(), kBadArg);
    // The refused run leaves the instance usable at its original batch.
    a.b.shape[0] = 1;
    EXPECT_EQ(l.run(), 1);
  }
}

}  // namespace
