// SOLO post-processing on the host back end: planted column x row masks come
// back as instances, the matrix decay against a double reference, the cuts,
// the empty result and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "libcnn/layers_cuda/solo_postproc_layer_cuda.h"
#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_context.h"

namespace {

// Builds a small one-level head in plain host vectors, plants scores in grid cells and bands in
// the X and Y planes, launches the post-processing and compares the records and masks with worked
// values. Rig owns the buffers, and its setup() wires their addresses into the work record and the
// layer. Parameters, bands and cells are therefore chosen first and run() comes last. A test that
// needs a damaged layer calls setup() itself, spoils one field and launches directly, because
// run() would wire everything afresh.
constexpr int kS = 4, kC = 2, kHW = 16, kOri = 32;

// One level of S = 4 on 16 x 16 masks, output at 32 x 32. The X plane of
// column c and the Y plane of row r hold 1 on band [lo, hi) of their axis.
struct Rig {
  // Pass a Rig by reference: after setup() its blobs, layer and work record point into its own
  // members, and its destructor releases the handle.
  int n;
  cnn_solo_work work{};
  std::vector<float> info{kOri, kOri, kHW, kHW, kHW, kHW};
  std::vector<float> cate, filt, xs, ys;
  std::vector<int32_t> flags, host_flags, cand, idx_h, idx_d, per_image, grid;
  std::vector<float> scores, soft, mat_d, mat_h, recs_h, recs_d;
  std::vector<int8_t> binary;
  std::vector<uint8_t> masks;
  std::vector<cnn_solo_seg_info> seg, seg_h;
  cnn_blob in[5];
  cnn_layer layer{};
  alignas(128) cuda_handle ctx{};

  explicit Rig(int images = 1) : n(images) {
    cate.assign((size_t)n * kC * kS * kS, 0.0f);
    // The filtered grid has one row and one column more than the score grid. A cell counts as a
    // maximum when both grids agree, so 1.0 lies above all scores planted here until cell() lowers
    // it.
    filt.assign((size_t)n * kC * (kS + 1) * (kS + 1), 1.0f);  // nothing is a maximum
    xs.assign((size_t)n * kS * kHW * kHW, 0.0f);
    ys.assign((size_t)n * kS * kHW * kHW, 0.0f);
    cnn_solo_params& p = work.params;
    p.nms_type = CNN_SOLO_NMS_GAUSSIAN;
    p.stage = 1;
    // The sigma of 2 is repeated in the expected values below, as the last argument of
    // reference_decay and as exp(-2) for identical masks, so these must change together.
    p.score_thr = 0.4f, p.mask_thr = 0.5f, p.nms_pre = 500, p.sigma = 2.0f;
    p.update_thr = 0.05f, p.max_per_img = 100, p.max_width = 64, p.max_height = 64;
    qdev::cublasCreate(&ctx.cublas_handle.cublas_handle);
  }
  ~Rig() { qdev::cublasDestroy(ctx.cublas_handle.cublas_handle); }
  // Sets ones without clearing, so two calls on one plane give the union of the bands. An X plane
  // varies along columns and a Y plane along rows; the product of the two is a rectangle.
  void band(bool x_branch, int image, int plane, int lo, int hi) {
    std::vector<float>& v = x_branch ? xs : ys;
    float* p = v.data() + ((size_t)image * kS + plane) * kHW * kHW;
    for (int y = 0; y < kHW; ++y)
      for (int x = 0; x < kHW; ++x) {
        const int a = x_branch ? x : y;
        if (a >= lo && a < hi) p[y * kHW + x] = 1.0f;
      }
  }
  // Writes the same score to both grids, which makes the cell a maximum. The row strides differ:
  // class 1, row 1, column 2 of image 0 is index (4 + 1) * 4 + 2 = 22 in cate but (5 + 1) * 5 + 2
  // = 32 in filt.
  void cell(int image, int cls, int row, int col, float score) {
    cate[(((size_t)image * kC + cls) * kS + row) * kS + col] = score;
    filt[(((size_t)image * kC + cls) * (kS + 1) + row) * (kS + 1) + col] = score;
  }
  // Addresses are taken after the vectors get their final size, since a later reallocation would
  // leave them dangling. The planted inputs are left alone; work buffers and outputs are refilled
  // at each call.
  void setup() {
    // Room for each cell of each class to become a candidate: 2 * 4 * 4 = 32 per image.
    const int64_t cells = (int64_t)n * kC * kS * kS;
    flags.assign(cells, 0), host_flags.assign(cells, 0), cand.assign(cells, 0);
    scores.assign(cells, 0.0f), seg.assign(cells, {}), seg_h.assign(cells, {});
    // 64 planes hold all cells of two images, the largest batch used here, so no test runs out of
    // mask room by accident.
    const int planes = 64;
    soft.assign((size_t)planes * kHW * kHW, 0.0f), binary.assign(soft.size(), 0);
    idx_h.assign(planes, 0), idx_d.assign(planes, 0);
    mat_d.assign(planes * planes, 0.0f), mat_h.assign(planes * planes, 0.0f);
    per_image.assign(n, 0), grid.assign(CNN_SOLO_MAX_LEVELS, 0);
    // The -7 is a value no record can hold, which lets the refusal test tell an untouched row from
    // a written one. The 0xCD in the masks serves the same end.
    recs_h.assign(3 * planes, -7.0f), recs_d.assign(3 * planes, -7.0f);
    masks.assign((size_t)planes * kOri * kOri, 0xCD);
    work.flags = flags.data(), work.scores = scores.data(), work.host_flags = host_flags.data();
    work.candidates = cand.data(), work.seg = seg.data(), work.seg_host = seg_h.data();
    work.candidate_capacity = cells;
    work.soft = soft.data(), work.binary = binary.data();
    work.index_host = idx_h.data(), work.index_dev = idx_d.data();
    work.mask_capacity = planes, work.plane_pixels = kHW * kHW;
    work.matrix_dev = mat_d.data(), work.matrix_host = mat_h.data();
    work.matrix_capacity = planes * planes;
    work.per_image = per_image.data(), work.image_capacity = n;
    work.grid_dev = grid.data(), work.record_capacity = planes;
    // Clears the blob first, so fields not listed here are zero. A null host or device pointer
    // marks the side on which the blob has no data: the image information is on the host, the
    // level inputs on the device.
    auto set = [](cnn_blob* b, int nn, int c, int h, int w, void* host, void* dev) {
      std::memset(b, 0, sizeof(*b));
      b->ndims = 4;
      b->shape[0] = nn, b->shape[1] = c, b->shape[2] = h, b->shape[3] = w;
      b->type = CNN_DT_FLT32;
      b->host_data = host;
      b->gpu_data = dev;
    };
    set(&in[0], 1, 6, 1, 1, info.data(), nullptr);
    set(&in[1], n, kC, kS, kS, nullptr, cate.data());
    set(&in[2], n, kC, kS + 1, kS + 1, nullptr, filt.data());
    set(&in[3], n, kS, kHW, kHW, nullptr, xs.data());
    set(&in[4], n, kS, kHW, kHW, nullptr, ys.data());
    layer.input_blobs_num = 5;
    for (int i = 0; i < 5; ++i) layer.input_blobs[i] = &in[i];
    // Both outputs start with their capacity of 64 as the first dimension; a successful launch
    // replaces it with the number of instances.
    layer.output_blobs_num = 2;
    set(&layer.output_blobs[0], planes, 3, 1, 1, recs_h.data(), recs_d.data());
    set(&layer.output_blobs[1], planes, 1, kOri, kOri, nullptr, masks.data());
    layer.cuda_handle = &ctx;
  }
  int32_t run() {
    setup();
    return solo_postproc_score_filter_launch(&layer, &work);
  }
  // Meaningful after a launch. An empty result also reports 1, because a placeholder row is
  // written.
  int count() const { return layer.output_blobs[0].shape[0]; }
  // Adds up the bytes, which equals the covered area because mask bytes are 0 or 1.
  int mask_pixels(int a) const {
    int s = 0;
    for (int p = 0; p < kOri * kOri; ++p) s += masks[(size_t)a * kOri * kOri + p];
    return s;
  }
};

// All X and Y planes of an image get disjoint bands [4i, 4i + 4).
void disjoint_bands(Rig& r, int image) {
  // Four bands of width 4 fill the 16 pixels exactly. Each cell then has a 4 x 4 mask of area 16,
  // and different cells have an IoU of 0, so their scores pass through the decay unchanged.
  for (int i = 0; i < kS; ++i) {
    r.band(true, image, i, 4 * i, 4 * i + 4);
    r.band(false, image, i, 4 * i, 4 * i + 4);
  }
}

// Each of the two ways to miss selection is planted once: a maximum at the threshold, and a high
// score that is no maximum. The second image has different bands, so reading the planes of the
// wrong image would change its mask area.
TEST(SoloPostproc, PlantedCellsComeBackAsInstances) {
  Rig r(2);
  disjoint_bands(r, 0);
  r.cell(0, 1, 1, 2, 0.8f);
  r.cell(0, 0, 3, 0, 0.6f);
  r.cell(0, 0, 2, 2, 0.4f);  // a maximum but not above the threshold
  r.cate[0] = 0.9f;          // above the threshold but below its filtered value
  // Image 1 has its own planes: a 6 x 6 mask at the corner.
  r.band(true, 1, 0, 0, 6);
  r.band(false, 1, 0, 0, 6);
  r.cell(1, 0, 0, 0, 0.7f);
  ASSERT_EQ(r.run(), 1);
  ASSERT_EQ(r.count(), 3);
  // A row is image, class, score. Rows are grouped by image before they are ordered by score, so
  // 0.7 from image 1 follows 0.6 from image 0.
  const float want[3][3] = {{0, 1, 0.8f}, {0, 0, 0.6f}, {1, 0, 0.7f}};
  for (int a = 0; a < 3; ++a)
    for (int k = 0; k < 3; ++k) {
      EXPECT_FLOAT_EQ(r.recs_h[3 * a + k], want[a][k]) << a << " " << k;
      EXPECT_EQ(r.recs_d[3 * a + k], r.recs_h[3 * a + k]);
    }
  EXPECT_EQ(r.layer.output_blobs[1].shape[0], 3);
  EXPECT_EQ(r.layer.output_blobs[1].shape[2], kOri);
  // Cell (1, 2) covers rows [4, 8) and columns [8, 12): twice that at 32 x 32.
  for (int y = 0; y < kOri; ++y)
    for (int x = 0; x < kOri; ++x) {
      const bool in = y >= 8 && y < 16 && x >= 16 && x < 24;
      ASSERT_EQ(r.masks[(size_t)y * kOri + x], in ? 1 : 0) << y << "," << x;
    }
  // A 4 x 4 mask doubled on both axes: 8 * 8 = 64.
  EXPECT_EQ(r.mask_pixels(1), 64);
  EXPECT_EQ(r.mask_pixels(2), 144);  // 6 x 6 of image 1's own planes
}

// Expected scores of the decay in double from the pixel masks.
std::vector<double> reference_decay(const std::vector<std::vector<int>>& m,
                                    const std::vector<double>& score, bool linear, double sigma) {
  // Expects masks in descending score order, none empty. Each score is multiplied by the smallest
  // ratio over all better masks i: the penalty for overlapping i, divided by the penalty i itself
  // suffers from masks better than i. Classes play no part. For bands shifted by 2 rows the
  // intersection is 6 * 8 = 48 and the union 64 + 64 - 48 = 80, so the IoU is 0.6; the linear form
  // turns 0.9 into 0.36.
  const size_t k = m.size();
  std::vector<std::vector<double>> iou(k, std::vector<double>(k, 0.0));
  for (size_t i = 0; i < k; ++i)
    for (size_t j = i + 1; j < k; ++j) {
      double inter = 0, ai = 0, aj = 0;
      for (size_t p = 0; p < m[i].size(); ++p) {
        inter += m[i][p] && m[j][p];
        ai += m[i][p];
        aj += m[j][p];
      }
      iou[i][j] = inter / (ai + aj - inter);
    }
  // The best mask has nothing above it and keeps its score, which is why the loop starts at 1.
  std::vector<double> out(score);
  for (size_t j = 1; j < k; ++j) {
    double decay = 1e30;
    for (size_t i = 0; i < j; ++i) {
      double comp = 0;
      // Empty for i = 0, so the best mask compensates nothing and its divisor is 1 in both forms.
      for (size_t t = 0; t < i; ++t) comp = std::max(comp, iou[t][i]);
      const double d = linear ? (1 - iou[i][j]) / (1 - comp)
                              : std::exp(-sigma * iou[i][j] * iou[i][j]) /
                                    std::exp(-sigma * comp * comp);
      decay = std::min(decay, d);
    }
    out[j] = score[j] * decay;
  }
  return out;
}

TEST(SoloPostproc, MatrixDecayMatchesDoubleReference) {
  // Overlapping bands [2i, 2i + 8); cells on a diagonal overlap in steps.
  const int cells[5][3] = {{0, 0, 0}, {1, 1, 0}, {0, 1, 1}, {1, 2, 2}, {0, 3, 2}};
  // Already descending, as reference_decay needs.
  const float sc[5] = {0.95f, 0.9f, 0.85f, 0.8f, 0.75f};
  for (bool linear : {false, true}) {
    SCOPED_TRACE(linear ? "linear" : "gaussian");
    Rig r;
    r.work.params.nms_type = linear ? CNN_SOLO_NMS_LINEAR : CNN_SOLO_NMS_GAUSSIAN;
    // Keeps all five instances however far they decay, so that the full list can be compared.
    r.work.params.update_thr = 0.0f;
    for (int i = 0; i < kS; ++i) {
      r.band(true, 0, i, 2 * i, 2 * i + 8);
      r.band(false, 0, i, 2 * i, 2 * i + 8);
    }
    std::vector<std::vector<int>> m;
    std::vector<double> score;
    for (int k = 0; k < 5; ++k) {
      r.cell(0, cells[k][0], cells[k][1], cells[k][2], sc[k]);
      std::vector<int> px(kHW * kHW, 0);
      // Rebuilds the mask from row and column alone, independent of the planes handed to the
      // launch.
      for (int y = 2 * cells[k][1]; y < 2 * cells[k][1] + 8; ++y)
        for (int x = 2 * cells[k][2]; x < 2 * cells[k][2] + 8; ++x) px[y * kHW + x] = 1;
      m.push_back(px);
      score.push_back(sc[k]);
    }
    ASSERT_EQ(r.run(), 1);
    std::vector<double> want = reference_decay(m, score, linear, 2.0);
    // Decay can change the ranking, and the launch returns its rows by decayed score, so the
    // reference is sorted the same way before the comparison.
    std::sort(want.rbegin(), want.rend());
    ASSERT_EQ(r.count(), 5);
    for (int a = 0; a < 5; ++a) EXPECT_NEAR(r.recs_h[3 * a + 2], want[a], 1e-5) << a;
  }
}

TEST(SoloPostproc, IdenticalMasksDecay) {
  struct Case {
    int nms_type;
    float update_thr;
    int want_count;
    float want_second;
  };
  // The IoU is 1. The Gaussian form leaves 0.6 * exp(-2), about 0.081, which is above 0.05. The
  // linear form gives (1 - 1) / 1 = 0, which 0.05 removes and a cut of -1 lets through.
  const Case cases[] = {
      {CNN_SOLO_NMS_GAUSSIAN, 0.05f, 2, 0.6f * std::exp(-2.0f)},
      {CNN_SOLO_NMS_LINEAR, 0.05f, 1, 0.0f},
      {CNN_SOLO_NMS_LINEAR, -1.0f, 2, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nms_type * 10 + c.want_count);
    Rig r;
    disjoint_bands(r, 0);
    r.work.params.nms_type = c.nms_type;
    r.work.params.update_thr = c.update_thr;
    r.cell(0, 0, 1, 1, 0.8f);
    r.cell(0, 1, 1, 1, 0.6f);  // same cell, other class: the same mask
    ASSERT_EQ(r.run(), 1);
    ASSERT_EQ(r.count(), c.want_count);
    EXPECT_FLOAT_EQ(r.recs_h[2], 0.8f);
    if (c.want_count == 2) {
      EXPECT_NEAR(r.recs_h[5], c.want_second, 1e-6);
    }
  }
}

TEST(SoloPostproc, CutsStridesAndEmptyResult) {
  struct Case {
    const char* name;
    int nms_pre, max_per_img, stride;
    float thr;
    int want;  // records; 0 for the placeholder
  };
  // Every planted mask has area 16, so strides of 16 and 15 sit on both sides of a strict
  // comparison. The last threshold lies above the best score, 0.9.
  const Case cases[] = {
      {"all", 500, 100, 0, 0.4f, 3},
      {"nms_pre 2", 2, 100, 0, 0.4f, 2},
      {"max_per_img 1", 500, 1, 0, 0.4f, 1},
      {"area equal to the stride is dropped", 500, 100, 16, 0.4f, 0},
      {"area above the stride", 500, 100, 15, 0.4f, 3},
      {"nothing above the threshold", 500, 100, 0, 0.95f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    disjoint_bands(r, 0);
    r.work.params.nms_pre = c.nms_pre;
    r.work.params.max_per_img = c.max_per_img;
    r.work.params.strides[0] = c.stride;
    r.work.params.score_thr = c.thr;
    r.cell(0, 0, 0, 0, 0.9f);
    r.cell(0, 1, 2, 3, 0.7f);
    r.cell(0, 0, 3, 1, 0.5f);
    ASSERT_EQ(r.run(), 1);
    // A count of 1 alone does not tell the placeholder from a single instance; the class of -1
    // does.
    if (c.want == 0) {
      EXPECT_EQ(r.count(), 1);
      EXPECT_EQ(r.recs_h[0], 0.0f);
      EXPECT_EQ(r.recs_h[1], -1.0f);
      EXPECT_EQ(r.recs_h[2], 0.0f);
      EXPECT_EQ(r.layer.output_blobs[1].shape[0], 1);
      EXPECT_EQ(r.layer.output_blobs[1].shape[2], 1);
      // The device rows the net hands on hold the placeholder too.
      EXPECT_EQ(r.recs_d[0], 0.0f);
      EXPECT_EQ(r.recs_d[1], -1.0f);
      EXPECT_EQ(r.recs_d[2], 0.0f);
    } else {
      EXPECT_EQ(r.count(), c.want);
      // The cuts remove the weakest first, so the best score heads each result that is not empty.
      EXPECT_FLOAT_EQ(r.recs_h[2], 0.9f);
    }
  }
}

TEST(SoloPostproc, RefusalsLeaveOutputsUntouched) {
  struct Case {
    const char* name;
    // The lambdas below capture nothing and so convert to plain function pointers; each damages
    // one property of a layer that is otherwise valid.
    void (*spoil)(Rig&);
  };
  const Case cases[] = {
      {"input count", [](Rig& r) { r.layer.input_blobs_num = 4; }},
      {"host-only level data", [](Rig& r) { r.in[3].gpu_data = nullptr; }},
      {"int8 level data", [](Rig& r) { r.in[2].type = CNN_DT_INT8; }},
      {"image information size", [](Rig& r) { r.in[0].shape[1] = 5; }},
      {"source too large", [](Rig& r) { r.work.params.max_width = 8; }},
      {"grid not square", [](Rig& r) { r.in[1].shape[3] = 3; }},
      {"filtered grid size", [](Rig& r) { r.in[2].shape[2] = r.in[2].shape[3] = 4; }},
      {"fewer X planes than columns", [](Rig& r) { r.in[3].shape[1] = 3; }},
      {"candidate room", [](Rig& r) { r.work.candidate_capacity = 8; }},
      {"stage past twelve", [](Rig& r) { r.work.params.stage = 13; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    disjoint_bands(r, 0);
    r.cell(0, 0, 0, 0, 0.9f);
    r.setup();
    // Must come after setup(), which would overwrite most of these changes.
    c.spoil(r);
    EXPECT_EQ(solo_postproc_score_filter_launch(&r.layer, &r.work), (int32_t)0x80000031);
    EXPECT_EQ(r.recs_h[0], -7.0f);
    EXPECT_EQ(r.masks[0], 0xCD);
    EXPECT_EQ(r.layer.output_blobs[0].shape[0], 64);
  }
}

TEST(SoloPostproc, MaskGemmCountsIntersections) {
  alignas(128) cuda_handle h{};
  ASSERT_EQ(qdev::cublasCreate(&h.cublas_handle.cublas_handle), qdev::CUBLAS_STATUS_SUCCESS);
  // The product of the mask matrix with its own transpose: areas on the diagonal, shared pixels
  // elsewhere. Rows 0 and 1 share pixels 0 and 4, giving 2, and the empty row gives zeros.
  const int8_t m[3][6] = {{1, 1, 0, 0, 1, 1}, {1, 0, 1, 0, 1, 0}, {0, 0, 0, 0, 0, 0}};
  float out[9];
  ASSERT_EQ(solo_postproc_mask_gemm(&h, &m[0][0], out, 3, 6), 1);
  const float want[9] = {4, 2, 0, 2, 3, 0, 0, 0, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], want[i]) << i;
  EXPECT_EQ(solo_postproc_mask_gemm(&h, &m[0][0], out, -1, 6), (int32_t)(0x86002710 + 7));
  qdev::cublasDestroy(h.cublas_handle.cublas_handle);
}

// Asserts success alone and computes no expected values. The fixed seed keeps the engine's
// sequence the same on each run.
TEST(SoloPostproc, RandomHeadsStayInsideTheBuffers) {
  std::mt19937 g(31);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int t = 0; t < 20; ++t) {
    SCOPED_TRACE(t);
    Rig r(1 + t % 2);
    r.work.params.nms_type = t % 2;
    // Small limits of 1 to 5 candidates and 1 to 3 results make both cuts take effect often.
    r.work.params.nms_pre = 1 + t % 5;
    r.work.params.max_per_img = 1 + t % 3;
    // Soft values in place of the 0 and 1 of the bands, so masks get irregular shapes and can also
    // come out small or empty.
    for (auto& v : r.xs) v = u(g);
    for (auto& v : r.ys) v = u(g);
    for (int z = 0; z < r.n; ++z)
      for (int k = 0; k < kC; ++k)
        for (int c = 0; c < kS * kS; ++c)
          if (g() % 3 == 0) r.cell(z, k, c / kS, c % kS, u(g));
    // The first pair ranges over 8 to 47, below the limit of 64, and the last over 4 to 16, within
    // the 16 x 16 planes. Braces fix the order of the g() calls from left to right.
    r.info = {(float)(8 + g() % 40), (float)(8 + g() % 40), 16, 16, (float)(4 + g() % 13),
              (float)(4 + g() % 13)};
    EXPECT_EQ(r.run(), 1);
  }
}

}  // namespace
