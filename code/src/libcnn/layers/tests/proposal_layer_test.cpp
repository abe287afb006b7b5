// RpnProposal and RpnProposalSdp through their registry entries on the host
// back end: planted boxes come back, suppression matches cv::dnn::NMSBoxes,
// fp16 and int8 deltas give the fp32 rows, memory sizing is exact, bad
// inputs give their statuses.
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/tests/rpn_test_heads.h"

namespace {

using rpn_test::Planted;
using rpn_test::TBlob;

// Two anchors per cell: (0, 0, 15, 15) and (-8, -8, 23, 23).
const char* kText =
    "stride:16,base_size:16,anchor_scales:1,2,anchor_ratios:1,min_size:4,"
    "pre_nms_top_n:3,post_nms_top_n:3,nms_thresh:0.7";
// The planted boxes have sides of either 13 or less or 23 or more, so a split value of 20.9 falls
// well clear of both groups.
const char* kSdpText =
    "stride:16,base_size:16,anchor_scales:1,2,anchor_ratios:1,min_size:4,"
    "pre_nms_top_n:3,post_nms_top_n:3,nms_thresh:0.7,roi_split_param:20.9";

// These settings must match kText: one ratio, two scales and base size 16. The heads are planted
// against these anchors while the layer builds its own from the text, and a mismatch would move
// the decoded boxes.
anchor_table base_anchors() {
  anchor_table t{};
  const float r[] = {1.0f}, s[] = {1.0f, 2.0f};
  generate_anchors(16, 16, 16, r, 1, s, 2, &t);
  return t;
}

// Fields are image, anchor, row, column, box and score. Anchor 1 at row 2, column 3 covers (40,
// 24, 71, 55), close to the planted (40, 30, 70, 60). Three boxes per image fill pre_nms_top_n:3
// and post_nms_top_n:3 exactly.
const std::vector<Planted> kPlanted = {
    {0, 0, 1, 1, {17, 18, 29, 27}, 0.95f},  // small
    {0, 1, 2, 3, {40, 30, 70, 60}, 0.90f},  // large
    {0, 0, 0, 0, {2, 3, 10, 12}, 0.85f},    // small
    {1, 1, 3, 4, {50, 40, 79, 63}, 0.97f},  // large
    {1, 0, 0, 2, {30, 2, 41, 15}, 0.93f},   // small
    {1, 0, 3, 0, {0, 44, 6, 52}, 0.91f},    // small
};

// Owns the three blobs. A layer keeps the raw pointers from list() and reads the headers again at
// each forward, so an Inputs must outlive the runs that use it.
struct Inputs {
  std::unique_ptr<TBlob> scores, deltas, info;
  // The order is the layer's input order: scores, deltas, image info.
  std::vector<cnn_blob*> list() { return {&scores->b, &deltas->b, &info->b}; }
};

// The type applies to the deltas alone; scores stay fp32 in both cases. Shapes follow the head: 2A
// score channels and 4A delta channels.
Inputs inputs_for(const rpn_test::Heads& h, int32_t type = CNN_DT_FLT32) {
  Inputs in;
  in.scores = TBlob::floats({h.N, 2 * h.A, h.H, h.W}, h.scores);
  in.deltas = type == CNN_DT_FLT16 ? TBlob::halves({h.N, 4 * h.A, h.H, h.W}, h.deltas)
                                   : TBlob::floats({h.N, 4 * h.A, h.H, h.W}, h.deltas);
  // The image is 64 high and 80 wide, which is 4 x 5 cells at stride 16. Boxes are clipped to it,
  // so corners end at 79 and 63.
  in.info = TBlob::floats({1, 3, 1, 1}, {64, 80, 1}, true);
  return in;
}

rpn_test::Heads planted_heads() {
  const anchor_table t = base_anchors();
  return rpn_test::plant(2, 2, 4, 5, t.boxes, 16, 16, kPlanted, 0.2f);
}

// The row count comes from the output's current shape, which a run sets to the number of surviving
// rows. Zero rows give an empty vector.
std::vector<float> rows_of(const cnn_blob& b) {
  const float* v = static_cast<const float*>(b.host_data);
  return std::vector<float>(v, v + (size_t)b.shape[0] * b.shape[1]);
}

// Planted boxes of `which`, image by image, best score first, as roi rows.
std::vector<float> expected_rows(const std::vector<Planted>& which) {
  std::vector<Planted> p = which;
  // Roi rows carry no score, so their order within an image is the one trace of the ranking.
  // Sorting here lets expect_rows check that ranking too.
  std::stable_sort(p.begin(), p.end(), [](const Planted& a, const Planted& b) {
    return a.image != b.image ? a.image < b.image : a.score > b.score;
  });
  std::vector<float> r;
  // A row has seven values: two of -1, the four corners, then the image index in column 6.
  for (const Planted& b : p)
    r.insert(r.end(), {-1, -1, b.box[0], b.box[1], b.box[2], b.box[3], (float)b.image});
  return r;
}

// The sizes are asserted first so that the loop cannot index past the shorter vector. That
// assertion leaves this helper, not the calling test. The tolerance covers rebuilding corners from
// anchors and float deltas.
void expect_rows(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 2e-3) << "value " << i;
}

TEST(RpnProposalLayer, PlantedBoxesComeBack) {
  const rpn_test::Heads h = planted_heads();
  Inputs in = inputs_for(h);
  direct_rig::Layer l;
  ASSERT_EQ(l.model("RpnProposal", kText, 3, 1), 1);
  ASSERT_EQ(l.create(in.list(), 1), 1);
  // Before any run the output has its largest shape: 2 images times post_nms_top_n 3 gives 6 rows.
  EXPECT_EQ(l.out().shape[0], 6);
  EXPECT_EQ(l.out().shape[1], 7);
  ASSERT_EQ(l.run(), 1);
  expect_rows(rows_of(l.out()), expected_rows(kPlanted));
  // The device copy is published too.
  const float* dev = static_cast<const float*>(l.out().gpu_data);
  // 42 is 6 rows of 7 values. On the host back end the device pointer can be read directly.
  EXPECT_EQ(std::vector<float>(dev, dev + 42), rows_of(l.out()));
  // A second call gives the same rows.
  ASSERT_EQ(l.run(), 1);
  expect_rows(rows_of(l.out()), expected_rows(kPlanted));
}

TEST(RpnProposalLayer, SmallerMapRebuildsTheAnchorGrid) {
  const rpn_test::Heads big = planted_heads();
  Inputs in = inputs_for(big);
  direct_rig::Layer l;
  ASSERT_EQ(l.model("RpnProposal", kText, 3, 1), 1);
  ASSERT_EQ(l.create(in.list(), 1), 1);
  ASSERT_EQ(l.run(), 1);
  // One image of 3 x 4 cells: a grid left from 4 x 5 would place the
  // anchors of every later row wrongly.
  const std::vector<Planted> p = {{0, 1, 2, 3, {40, 30, 62, 47}, 0.9f},
                                  {0, 0, 1, 1, {17, 18, 29, 27}, 0.8f},
                                  {0, 0, 2, 0, {1, 33, 9, 40}, 0.7f}};
  // With a grid still 5 wide, cell (2, 3) of this map, flat index 2 * 4 + 3 = 11, would be taken
  // for row 2, column 1, and its anchor would land at x 16 instead of 48.
  const rpn_test::Heads small = rpn_test::plant(1, 2, 3, 4, base_anchors().boxes, 16, 16, p, 0.2f);
  Inputs si = inputs_for(small);
  // 3 x 4 cells at stride 16 make a 48 x 64 image, so the clip limits change along with the grid.
  si.info = TBlob::floats({1, 3, 1, 1}, {48, 64, 1}, true);
  // The inputs are swapped without a second create: the smaller map fits the memory sized for the
  // first one, and the layer has to notice the new shape during the run.
  for (int i = 0; i < 3; ++i) l.layer.input_blobs[i] = si.list()[(size_t)i];
  ASSERT_EQ(l.run(), 1);
  expect_rows(rows_of(l.out()), expected_rows(p));
}

TEST(RpnProposalLayer, HalfAndInt8DeltasGiveTheFloatRows) {
  rpn_test::Heads h = planted_heads();
  // Values that both narrower forms hold exactly: multiples of 2^-6.
  for (float& d : h.deltas) d = std::round(d * 64.0f) / 64.0f;
  // Eight-bit codes with six fraction bits reach from -128 / 64 = -2 to 127 / 64 = 1.984; a delta
  // beyond that has no code.
  for (float& d : h.deltas) d = std::max(-2.0f, std::min(1.98f, d));
  h.deltas = rpn_test::half_exact(h.deltas);
  // Rounding has moved the boxes, so the reference is an fp32 run on these same deltas and not
  // kPlanted.
  Inputs f = inputs_for(h);
  direct_rig::Layer lf;
  ASSERT_EQ(lf.model("RpnProposal", kText, 3, 1), 1);
  ASSERT_EQ(lf.create(f.list(), 1), 1);
  ASSERT_EQ(lf.run(), 1);
  const std::vector<float> want = rows_of(lf.out());
  // Six full rows make sure the exact comparisons below do not pass on empty output.
  ASSERT_EQ(want.size(), 42u);

  Inputs hf = inputs_for(h, CNN_DT_FLT16);
  direct_rig::Layer lh;
  ASSERT_EQ(lh.model("RpnProposal", kText, 3, 1), 1);
  ASSERT_EQ(lh.create(hf.list(), 1), 1);
  ASSERT_EQ(lh.run(), 1);
  EXPECT_EQ(rows_of(lh.out()), want);

  // The twin's fp16 path, against its own fp32 rows.
  Inputs sf = inputs_for(h), sh = inputs_for(h, CNN_DT_FLT16);
  direct_rig::Layer sdp_f, sdp_h;
  ASSERT_EQ(sdp_f.model("RpnProposalSdp", kSdpText, 3, 2), 1);
  ASSERT_EQ(sdp_h.model("RpnProposalSdp", kSdpText, 3, 2), 1);
  ASSERT_EQ(sdp_f.create(sf.list(), 2), 1);
  ASSERT_EQ(sdp_h.create(sh.list(), 2), 1);
  ASSERT_EQ(sdp_f.run(), 1);
  ASSERT_EQ(sdp_h.run(), 1);
  // Both outputs must hold rows, or equality between the two types would prove nothing.
  for (int o = 0; o < 2; ++o) {
    EXPECT_GT(sdp_f.out(o).shape[0], 0);
    EXPECT_EQ(rows_of(sdp_h.out(o)), rows_of(sdp_f.out(o)));
  }

  std::vector<int32_t> codes;
  // The code is the delta times 64, so 0.25 becomes 16. The blob below is told 6 fraction bits,
  // which undoes the factor.
  for (float d : h.deltas) codes.push_back((int32_t)std::lround(d * 64.0f));
  // The pack width changes how channels are laid out in memory but must not change the rows.
  for (int vec : {CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32}) {
    SCOPED_TRACE(vec);
    direct_rig::Blob q = direct_rig::Blob::int8({2, 8, 4, 5}, codes, 6, vec);
    Inputs qi = inputs_for(h);
    direct_rig::Layer lq;
    ASSERT_EQ(lq.model("RpnProposal", kText, 3, 1, vec == CNN_VEC_ALIGN_32 ? 2 : 0), 1);
    // Scores and info come from qi as fp32; its own float deltas are left out in favour of the
    // packed blob.
    ASSERT_EQ(lq.create({&qi.scores->b, &q.b, &qi.info->b}, 1), 1);
    ASSERT_EQ(lq.run(), 1);
    EXPECT_EQ(rows_of(lq.out()), want);
  }
}

TEST(RpnProposalLayer, SuppressionMatchesOpenCv) {
  // Dense overlapping anchors with zero deltas: each candidate is its
  // anchor widened by one pixel right and down, clipped to the image.
  const int N = 1, H = 6, W = 7;
  anchor_table t{};
  const float r[] = {0.5f, 1.0f, 2.0f}, s[] = {2.0f};
  generate_anchors(8, 4, 4, r, 3, s, 1, &t);
  const int A = 3;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.01f, 1.0f);
  rpn_test::Heads h = rpn_test::plant(N, A, H, W, t.boxes, 4, 4, {}, 0.2f);
  // Channels A to 2A - 1 hold the object scores, one plane per anchor. The first A channels keep
  // what plant wrote.
  for (int a = 0; a < A; ++a)
    for (int p = 0; p < H * W; ++p) h.scores[(size_t)(A + a) * H * W + p] = u(rng);
  Inputs in = inputs_for(h);
  // The map spans 24 x 28 pixels, more than this 20 x 25 image, so boxes at the right and bottom
  // edges get clipped as well.
  in.info = TBlob::floats({1, 3, 1, 1}, {20, 25, 1}, true);
  for (float thresh : {0.3f, 0.63f}) {
    SCOPED_TRACE(thresh);
    direct_rig::Layer l;
    // The text names no ratios, so the layer's defaults have to be the 0.5, 1 and 2 used for t.
    // There are 6 * 7 * 3 = 126 candidates, so neither limit of 200 cuts any, and min_size 0
    // leaves suppression as the step under test.
    const std::string text = "stride:4,base_size:8,anchor_scales:2,min_size:0,pre_nms_top_n:200,"
                             "post_nms_top_n:200,nms_thresh:" + std::to_string(thresh);
    ASSERT_EQ(l.model("RpnProposal", text, 3, 1), 1);
    ASSERT_EQ(l.create(in.list(), 1), 1);
    ASSERT_EQ(l.run(), 1);

    std::vector<cv::Rect2d> rects;
    std::vector<float> scores;
    std::vector<std::array<float, 4>> boxes;
    // The start value lies above the random range, so the first score replaces it. The layer drops
    // the candidate with the lowest score, and the reference has to leave out the same one.
    float lowest = 2.0f;
    for (int p = 0; p < H * W; ++p)
      for (int a = 0; a < A; ++a) lowest = std::min(lowest, h.scores[(size_t)(A + a) * H * W + p]);
    for (int p = 0; p < H * W; ++p)
      for (int a = 0; a < A; ++a) {
        const float sc = h.scores[(size_t)(A + a) * H * W + p];
        if (!(sc > lowest)) continue;  // the threshold is the lowest score
        // Evaluated left to right: for p = 9, column 2 and row 1 give shifts of 8 and 4.
        const float sx = (float)(p % W * 4), sy = (float)(p / W * 4);
        std::array<float, 4> b = {t.boxes[a][0] + sx, t.boxes[a][1] + sy, t.boxes[a][2] + sx + 1,
                                  t.boxes[a][3] + sy + 1};
        // Even k are x values, limited to 25 - 1 = 24; odd k are y values, limited to 20 - 1 = 19.
        for (int k = 0; k < 4; ++k)
          b[k] = std::max(0.0f, std::min(b[k], k % 2 == 0 ? 24.0f : 19.0f));
        boxes.push_back(b);
        // Corners are inclusive, so a side is the difference plus 1. Without it the overlap ratios
        // would differ from the layer's near the threshold.
        rects.emplace_back(b[0], b[1], b[2] - b[0] + 1, b[3] - b[1] + 1);
        scores.push_back(sc);
      }
    std::vector<int> keep;
    // The score threshold of 0 lets through every candidate, as the scores start at 0.01. Kept
    // indices come back best first, the order of the layer's rows, so the two can be compared
    // position by position.
    cv::dnn::NMSBoxes(rects, scores, 0.0f, thresh, keep);
    const std::vector<float> got = rows_of(l.out());
    ASSERT_EQ(got.size(), keep.size() * 7);
    for (size_t k = 0; k < keep.size(); ++k)
      for (int c = 0; c < 4; ++c)
        EXPECT_FLOAT_EQ(got[k * 7 + 2 + c], boxes[(size_t)keep[k]][c]) << k;
  }
}

TEST(RpnProposalLayer, TwoInstancesOnTwoThreads) {
  const rpn_test::Heads h = planted_heads();
  direct_rig::Layer a;
  ASSERT_EQ(a.model("RpnProposal", kText, 3, 1), 1);
  // The second instance takes over the parsed model and does its own create, so what the threads
  // share is the record and not the working memory.
  direct_rig::Layer b;
  b.desc = a.desc;  // the same model record
  b.reg = a.reg;
  Inputs ia = inputs_for(h), ib = inputs_for(h);
  ASSERT_EQ(a.create(ia.list(), 1), 1);
  ASSERT_EQ(b.create(ib.list(), 1), 1);
  // The reference rows are taken before the threads start, so a disturbance between instances
  // shows up as a difference from a quiet run.
  ASSERT_EQ(a.run(), 1);
  const std::vector<float> want = rows_of(a.out());
  // Each status is written by one thread and read after its join, so no lock is needed. A loop
  // stops at the first failure and leaves that status to be checked.
  int32_t sa = 0, sb = 0;
  std::thread ta([&] {
    for (int k = 0; k < 20; ++k)
      if ((sa = a.run()) != 1) break;
  });
  std::thread tb([&] {
    for (int k = 0; k < 20; ++k)
      if ((sb = b.run()) != 1) break;
  });
  ta.join();
  tb.join();
  EXPECT_EQ(sa, 1);
  EXPECT_EQ(sb, 1);
  EXPECT_EQ(rows_of(a.out()), want);
  EXPECT_EQ(rows_of(b.out()), want);
}

TEST(RpnProposalLayer, MemoryIsExact) {
  const rpn_test::Heads h = planted_heads();
  for (int32_t type : {CNN_DT_FLT32, CNN_DT_FLT16}) {
    for (const char* t : {"RpnProposal", "RpnProposalSdp"}) {
      Inputs in = inputs_for(h, type);
      const int outs = std::string(t) == "RpnProposal" ? 1 : 2;
      for (int e = 0; e < 3; ++e) {
        SCOPED_TRACE(std::string(t) + " entry " + std::to_string(e) + " type " +
                     std::to_string(type));
        // Each of the three memory entries is cut short in turn, and create has to notice the one
        // concerned.
        EXPECT_EQ(rpn_test::create_short(t, kSdpText, in.list(), outs, e), CNN_STATUS_MEM_FAIL);
      }
      direct_rig::Layer l;  // and the exact sizes are used to their last block
      // RpnProposal is given roi_split_param as well and still loads.
      ASSERT_EQ(l.model(t, kSdpText, 3, outs), 1);
      ASSERT_EQ(l.create(in.list(), outs), 1);
    }
  }
}

TEST(RpnProposalLayer, ModelKeysAndStatuses) {
  struct Case {
    std::string text;
    int32_t status;
  };
  const std::string ok = "stride:16,anchor_scales:8";
  // The cases mark the edges of each range: post_nms_top_n may equal pre_nms_top_n but not exceed
  // it, and nms_thresh may be 0 or 1 but not 1.5. An absent anchor_scales and an empty one give
  // different statuses.
  const Case cases[] = {
      {ok, 1},
      {"anchor_scales:8", CNN_STATUS_NULL_PTR},  // no stride at all
      {"stride_w:8,anchor_scales:8", 1},
      {"stride:16", CNN_STATUS_NULL_PTR},
      {ok + ",base_size:-1", CNN_STATUS_MODEL_ERR},
      {ok + ",base_size:x", CNN_STATUS_MODEL_ERR},
      {ok + ",pre_nms_top_n:10,post_nms_top_n:11", CNN_STATUS_MODEL_ERR},
      {ok + ",pre_nms_top_n:10,post_nms_top_n:10", 1},
      {ok + ",nms_thresh:1.5", CNN_STATUS_MODEL_ERR},
      {ok + ",nms_thresh:0", 1},
      {ok + ",nms_thresh:1", 1},
      {ok + ",min_size:-2", CNN_STATUS_MODEL_ERR},
      {"stride:16,anchor_scales:-8", CNN_STATUS_MODEL_ERR},
      {"stride:16,anchor_scales:", CNN_STATUS_MODEL_ERR},
      {ok + ",anchor_ratios:1,-2", 1},  // RpnProposal keeps its defaults
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    direct_rig::Layer l;
    EXPECT_EQ(l.model("RpnProposal", c.text, 3, 1), c.status);
  }
  direct_rig::Layer sdp;
  // The same ratio list that RpnProposal accepts is an error for the twin.
  EXPECT_EQ(sdp.model("RpnProposalSdp", ok + ",anchor_ratios:1,-2", 3, 2), CNN_STATUS_MODEL_ERR);
  direct_rig::Layer sdp2;
  EXPECT_EQ(sdp2.model("RpnProposalSdp", ok + ",roi_split_param:-1", 3, 2), CNN_STATUS_MODEL_ERR);

  // A bad ratio list leaves all three default ratios: input 0 needs 6 channels.
  const rpn_test::Heads h = rpn_test::plant(1, 3, 2, 2, base_anchors().boxes, 16, 16, {}, 0.2f);
  Inputs in = inputs_for(h);
  direct_rig::Layer l;
  // One scale times three default ratios is 3 anchors, hence 6 score and 12 delta channels. Had
  // the leading 1 of the list been kept, there would be one anchor and create would refuse these
  // shapes.
  ASSERT_EQ(l.model("RpnProposal", "stride:16,anchor_scales:8,anchor_ratios:1,-2", 3, 1), 1);
  EXPECT_EQ(l.create(in.list(), 1), 1);
}

TEST(RpnProposalLayer, BadInputs) {
  const rpn_test::Heads h = planted_heads();  // A = 2
  struct Case {
    const char* what;
    std::vector<int32_t> s, d;
    int inputs;
    int32_t status;
    int32_t d_type = CNN_DT_FLT32;
    int32_t d_format = CNN_FORMAT_NCHW;
  };
  // kText gives 2 anchors, so 4 score and 8 delta channels are needed. The pair 6 and 12 agrees
  // with itself but describes 3 anchors, and is refused for that.
  const Case cases[] = {
      {"ok", {2, 4, 4, 5}, {2, 8, 4, 5}, 3, 1},
      // Deltas are fp32, fp16 or packed int8: other pairings have no reader.
      {"int8 deltas not packed", {2, 4, 4, 5}, {2, 8, 4, 5}, 3, CNN_STATUS_NOT_SUPPORT,
       CNN_DT_INT8, CNN_FORMAT_NCHW},
      {"packed fp32 deltas", {2, 4, 4, 5}, {2, 8, 4, 5}, 3, CNN_STATUS_NOT_SUPPORT, CNN_DT_FLT32,
       CNN_FORMAT_NCHW_VEC},
      {"score channels not 2A", {2, 6, 4, 5}, {2, 12, 4, 5}, 3, CNN_STATUS_MODEL_ERR},
      {"delta channels", {2, 4, 4, 5}, {2, 4, 4, 5}, 3, CNN_STATUS_MODEL_ERR},
      {"delta plane", {2, 4, 4, 5}, {2, 8, 4, 4}, 3, CNN_STATUS_MODEL_ERR},
      {"two inputs", {2, 4, 4, 5}, {2, 8, 4, 5}, 2, CNN_STATUS_MODEL_ERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Inputs in = inputs_for(h);
    // The new header carries no data pointer. The buffer is resized first and its address taken
    // afterwards, since resizing may move it; 2000 floats exceed the largest case, 2 * 6 * 4 * 5 =
    // 240.
    in.scores->b = direct_rig::blob(c.s, CNN_DT_FLT32);
    in.scores->f.resize(2000);
    in.scores->b.gpu_data = in.scores->f.data();
    // Channels and width are the only delta sizes that vary between the cases.
    in.deltas->b.shape[1] = c.d[1];
    in.deltas->b.shape[3] = c.d[3];
    in.deltas->b.type = c.d_type;
    in.deltas->b.format = c.d_format;
    std::vector<cnn_blob*> list = in.list();
    list.resize((size_t)c.inputs);
    direct_rig::Layer l;
    // The model accepts two inputs; the refusal comes from create.
    ASSERT_EQ(l.model("RpnProposal", kText, c.inputs, 1), 1);
    EXPECT_EQ(l.create(list, 1), c.status);
  }
  // A forward with more images or cells than create saw is refused.
  Inputs in = inputs_for(h);
  direct_rig::Layer l;
  ASSERT_EQ(l.model("RpnProposal", kText, 3, 1), 1);
  ASSERT_EQ(l.create(in.list(), 1), 1);
  // The layer holds pointers to these headers, so the change reaches forward without a new create.
  // The buffers still hold two images, so the refusal must come before any third one is read.
  in.scores->b.shape[0] = in.deltas->b.shape[0] = 3;
  EXPECT_EQ(l.forward(), CNN_STATUS_BAD_ARG);
  // One image fits what create sized, which leaves the missing info pointer as the reason for the
  // next status.
  in.scores->b.shape[0] = in.deltas->b.shape[0] = 1;
  in.info->b.host_data = nullptr;
  EXPECT_EQ(l.forward(), CNN_STATUS_NULL_PTR);
}

TEST(RpnProposalLayer, RandomInputsStayInsideTheOutput) {
  std::mt19937 rng(3);
  std::normal_distribution<float> g(0.0f, 2.0f);
  const anchor_table t = base_anchors();
  for (int trial = 0; trial < 8; ++trial) {
    rpn_test::Heads h = rpn_test::plant(2, 2, 5, 6, t.boxes, 16, 16, {}, 0.2f);
    // Scores here may be negative or above 1, and large deltas throw boxes far outside the image,
    // so sorting, clipping and counting all meet values no trained head would give.
    for (float& v : h.scores) v = g(rng);
    for (float& v : h.deltas) v = g(rng);
    Inputs in = inputs_for(h);
    for (const char* type : {"RpnProposal", "RpnProposalSdp"}) {
      const int outs = std::string(type) == "RpnProposal" ? 1 : 2;
      direct_rig::Layer l;
      // Each image has 5 * 6 * 2 = 60 candidates, so both the cut to 40 and the cut to 13 can take
      // effect. The twin runs on its default split value.
      ASSERT_EQ(l.model(type, "stride:16,anchor_scales:1,2,anchor_ratios:1,min_size:0,"
                              "pre_nms_top_n:40,post_nms_top_n:13,nms_thresh:0.5", 3, outs), 1);
      ASSERT_EQ(l.create(in.list(), outs), 1);
      ASSERT_EQ(l.run(), 1);
      // The bound allows each of the two images one row more than post_nms_top_n.
      for (int o = 0; o < outs; ++o) EXPECT_LE(l.out(o).shape[0], 2 * 14);
    }
  }
}

TEST(RpnProposalSdpLayer, SplitsBySize) {
  const rpn_test::Heads h = planted_heads();
  Inputs in = inputs_for(h);
  direct_rig::Layer l;
  ASSERT_EQ(l.model("RpnProposalSdp", kSdpText, 3, 2), 1);
  ASSERT_EQ(l.create(in.list(), 2), 1);
  ASSERT_EQ(l.run(), 1);
  std::vector<Planted> small, large;
  // One short side is enough to make a box small; both sides must exceed the limit for it to be
  // large.
  for (const Planted& p : kPlanted)
    (p.box[2] - p.box[0] <= 20 || p.box[3] - p.box[1] <= 20 ? small : large).push_back(p);
  ASSERT_EQ(small.size(), 4u);
  expect_rows(rows_of(l.out(0)), expected_rows(small));
  expect_rows(rows_of(l.out(1)), expected_rows(large));
}

TEST(RpnProposalSdpLayer, SplitRules) {
  // boxes by index; limit 36: one side within the limit makes a box small.
  const float boxes[] = {0, 0, 40, 30,   // small (height 30)
                         0, 0, 40, 40,   // large
                         0, 0, 50, 50,   // large
                         0, 0, 36, 90};  // small (width 36)
  struct Case {
    std::vector<int32_t> index;
    std::vector<int32_t> small, large;
  };
  // In each case the two counts add up to the number of survivors. A lone survivor goes to the
  // large output even when it is small, as box 3 does.
  const Case cases[] = {
      {{0, 1, 2, 3}, {0, 3}, {1, 2}},
      {{1, 2}, {1}, {1}},     // all large: the best one is in both, large loses its last
      {{0, 3}, {0}, {0}},     // all small, likewise
      {{2}, {}, {2}},         // one survivor: only the large output
      {{3}, {}, {3}},
      {{}, {}, {}},           // nothing survives: no rows, no negative counts
  };
  for (const Case& c : cases) {
    // The counts start at -1, so a zero has to be written by the call and cannot be left over.
    int32_t s[8], lg[8], ns = -1, nl = -1;
    ASSERT_EQ(CNN_PROPOSAL_SDP_SplitProposals((int32_t)c.index.size(), boxes, c.index.data(), 36,
                                              s, lg, &ns, &nl),
              1);
    EXPECT_EQ(std::vector<int32_t>(s, s + ns), c.small);
    EXPECT_EQ(std::vector<int32_t>(lg, lg + nl), c.large);
  }
}

TEST(RpnProposalSdpLayer, ZipFormatRepeatsTheLastOddRow) {
  const rpn_test::Heads h = planted_heads();
  Inputs in = inputs_for(h);
  // The format is set on the deltas alone and before create; the data stay plain floats.
  in.deltas->b.format = CNN_FORMAT_NCHW_ZIP;
  direct_rig::Layer l;
  ASSERT_EQ(l.model("RpnProposalSdp", kSdpText, 3, 2), 1);
  ASSERT_EQ(l.create(in.list(), 2), 1);
  ASSERT_EQ(l.run(), 1);
  // Image 0: small 2, large 1 -> 2; image 1: small 2, large 1 -> 2.
  EXPECT_EQ(l.out(0).shape[0], 4);
  ASSERT_EQ(l.out(1).shape[0], 4);
  const std::vector<float> large = rows_of(l.out(1));
  // Image 0 has one large box, so row 1 is its padding and must repeat row 0 down to the image
  // index.
  for (int c = 0; c < 7; ++c) EXPECT_EQ(large[7 + c], large[c]);
  // RpnProposal drops the odd row instead: 3 survivors count as 2, and
  // image 1 overwrites image 0's third row.
  direct_rig::Layer p;
  ASSERT_EQ(p.model("RpnProposal", kText, 3, 1), 1);
  ASSERT_EQ(p.create(in.list(), 1), 1);
  ASSERT_EQ(p.run(), 1);
  // Two rows for each of two images. Column 6 then shows where image 1 begins: row 1 still belongs
  // to image 0 and row 2 to image 1.
  ASSERT_EQ(p.out().shape[0], 4);
  const std::vector<float> rows = rows_of(p.out());
  EXPECT_EQ(rows[1 * 7 + 6], 0.0f);
  EXPECT_EQ(rows[2 * 7 + 6], 1.0f);
}

}  // namespace
