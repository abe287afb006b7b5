// Anchor generation, the list reader, box decoding with clipping and the
// size / score filter of the proposal layers; and the shared detection-layer
// conventions (im_info, staging, the block plan).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "libcnn/layers/detection_layer_common.h"
#include "libcnn/layers/proposal_base_layer.h"
#include "testkit/cnn_layer_direct_rig.h"

namespace {

cnn_blob box_list(std::vector<float>& v, int n) {
  cnn_blob b = direct_rig::blob({1, 1, n, 4}, CNN_DT_FLT32);
  b.host_data = v.data();
  return b;
}

TEST(ProposalHelpers, GenerateAnchors) {
  anchor_table t{};
  const float r3[] = {0.5f, 1.0f, 2.0f}, s8[] = {8.0f}, one[] = {1.0f};
  ASSERT_EQ(generate_anchors(16, 16, 16, r3, 3, s8, 1, &t), 1);
  EXPECT_EQ(t.ratio_count, 3);
  EXPECT_EQ(t.scale_count, 1);
  const float want[3][4] = {{-84, -40, 99, 55}, {-56, -56, 71, 71}, {-36, -80, 51, 95}};
  for (int a = 0; a < 3; ++a)
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(t.boxes[a][k], want[a][k]) << a << "," << k;
  // Ratio 1, scale 1: a base-size box centred on (stride - 1) / 2 per axis.
  ASSERT_EQ(generate_anchors(16, 16, 16, one, 1, one, 1, &t), 1);
  EXPECT_FLOAT_EQ(t.boxes[0][0], 0.0f);
  EXPECT_FLOAT_EQ(t.boxes[0][3], 15.0f);
  ASSERT_EQ(generate_anchors(16, 8, 32, one, 1, one, 1, &t), 1);
  EXPECT_FLOAT_EQ(t.boxes[0][0], 3.5f - 7.5f);
  EXPECT_FLOAT_EQ(t.boxes[0][1], 15.5f - 7.5f);
  // Ratio-major with two scales.
  const float s2[] = {1.0f, 2.0f};
  ASSERT_EQ(generate_anchors(16, 16, 16, r3, 3, s2, 2, &t), 1);
  EXPECT_FLOAT_EQ(t.boxes[3][2] - t.boxes[3][0] + 1.0f, 16.0f * 2.0f);  // ratio 1, scale 2
}

TEST(ProposalHelpers, FloatListReader) {
  struct Case {
    const char* text;
    int32_t status, count;
    float first, last;
  };
  const Case cases[] = {
      {"k:1,2,3", 1, 3, 1, 3},
      {"k:0.5,1,2,next:7", 1, 3, 0.5f, 2},  // stops at the next key
      {"a:1,k:4 5", 1, 2, 4, 5},            // any one separator
      {"k:1,2,3,4,5,6,7,8,9,10,11,12", 1, 10, 1, 10},  // capacity
      {"k:1,-2", CNN_STATUS_MODEL_ERR, -1, 0, 0},
      {"k:", CNN_STATUS_MODEL_ERR, -1, 0, 0},
      {"k:x,1", CNN_STATUS_MODEL_ERR, -1, 0, 0},
      {"kk:1", CNN_STATUS_NULL_PTR, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    float v[10] = {9, 9, 9};
    int32_t n = -1;
    EXPECT_EQ(cnn_proposal_parse_float_list(c.text, "k", v, &n, 0.0f, FLT_MAX, 10), c.status);
    EXPECT_EQ(n, c.count);
    if (c.status == 1) {
      EXPECT_FLOAT_EQ(v[0], c.first);
      EXPECT_FLOAT_EQ(v[n - 1], c.last);
    } else {
      EXPECT_EQ(v[0], 9.0f);  // nothing replaced by a failing list
    }
  }
}

TEST(ProposalHelpers, DecodeClipsAndSkipsLowScores) {
  std::vector<float> info_v = {50, 40, 1};  // height 50, width 40
  cnn_blob info = direct_rig::blob({1, 3, 1, 1}, CNN_DT_FLT32);
  info.host_data = info_v.data();
  const std::vector<float> anchors = {
      0, 0, 15, 15,      // plain shift
      -40, 0, -30, 10,   // entirely left: x1 = x2 = 0
      20, 30, 60, 80,    // past the corner: clipped to W - 1, H - 1
      0, 0, 15, 15,      // score at the threshold: untouched
  };
  const std::vector<float> deltas = {0.25f, 0, std::log(0.5f), 0, 0, 0, 0, 0,
                                     0,     0, 0,              0, 0, 0, 0, 0};
  const std::vector<float> scores = {0.9f, 0.9f, 0.9f, 0.5f};
  std::vector<float> out(16, -7.0f);
  cnn_blob list = box_list(out, 4);
  ASSERT_EQ(cnn_proposal_decode_boxes(&info, anchors.data(), 4, deltas.data(), &list,
                                      scores.data(), 0.5f),
            1);
  // w 16: cx = 0.75 * 16 = 12, pw = 8; h 16: cy = 8, ph = 16.
  const float want[12] = {8, 0, 16, 16, 0, 0, 0, 11, 20, 30, 39, 49};
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(out[i], want[i]) << i;
  for (int i = 12; i < 16; ++i) EXPECT_EQ(out[i], -7.0f);
  EXPECT_EQ(list.shape[2], 4);

  // The int8 form: codes times 2^-fl, filtered and compacted in one pass.
  const std::vector<int8_t> codes = {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<float> s8 = scores;
  std::vector<float> out8(16, -7.0f);
  cnn_blob list8 = box_list(out8, 4);
  ASSERT_EQ(cnn_proposal_decode_boxes_int8(&info, anchors.data(), 4, codes.data(), &list8,
                                           s8.data(), 0.5f, 2, 2, 5),
            1);
  // Box 0 shifted by 0.25 * 16; box 1 (width 1) is dropped; box 2 kept.
  ASSERT_EQ(list8.shape[2], 2);
  EXPECT_FLOAT_EQ(out8[0], 4.0f);
  EXPECT_FLOAT_EQ(out8[2], 20.0f);
  EXPECT_FLOAT_EQ(out8[4], 20.0f);
  EXPECT_FLOAT_EQ(s8[1], 0.9f);
}

TEST(ProposalHelpers, FilterKeepsOrderAndInclusiveMinimum) {
  std::vector<float> b = {0, 0, 9, 9,    // 10 x 10: kept at minimum 10
                          0, 0, 8, 9,    // 9 wide: dropped
                          5, 5, 20, 20,  // score at the threshold: dropped
                          1, 1, 30, 12};
  std::vector<float> s = {0.5f, 0.9f, 0.2f, 0.3f};
  cnn_blob list = box_list(b, 4);
  int32_t n = -1;
  ASSERT_EQ(cnn_proposal_filter_boxes(10, 10, &list, s.data(), &n, 0.2f), 1);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(list.shape[2], 2);
  EXPECT_FLOAT_EQ(b[4], 1.0f);
  EXPECT_FLOAT_EQ(b[6], 30.0f);
  EXPECT_FLOAT_EQ(s[0], 0.5f);
  EXPECT_FLOAT_EQ(s[1], 0.3f);
}

TEST(DetectionCommon, ImInfoAndKeys) {
  std::vector<float> v = {20, 30, 0.5f};
  cnn_blob info = direct_rig::blob({1, 3, 1, 1}, CNN_DT_FLT32);
  cnn_im_info im{};
  EXPECT_EQ(CNN_DET_READ_IM_INFO(&info, &im), CNN_STATUS_NULL_PTR);
  info.host_data = v.data();
  ASSERT_EQ(CNN_DET_READ_IM_INFO(&info, &im), 1);
  EXPECT_EQ(im.height, 20.0f);
  EXPECT_EQ(im.width, 30.0f);
  EXPECT_EQ(im.scale, 0.5f);
  info.shape[1] = 2;
  EXPECT_EQ(CNN_DET_READ_IM_INFO(&info, &im), CNN_STATUS_MODEL_ERR);

  int32_t w = 1, h = 2;
  EXPECT_EQ(CNN_DET_INT_PAIR("stride:8", "stride_w", "stride_h", "stride", &w, &h), 1);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 8);
  EXPECT_EQ(CNN_DET_INT_PAIR("stride_w:4,stride:8", "stride_w", "stride_h", "stride", &w, &h), 1);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 8);  // the single key is not read once one of the pair is there
  EXPECT_EQ(CNN_DET_INT_REQ("a:1", "b", &w), CNN_STATUS_NULL_PTR);
  EXPECT_EQ(CNN_DET_INT("b:x", "b", &w), CNN_STATUS_MODEL_ERR);
  // A key twice: the one that opens the text, else the first after a comma.
  EXPECT_EQ(CNN_DET_INT("b:3,b:4", "b", &w), 1);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(CNN_DET_INT("a:1,b:5,b:6", "b", &w), 1);
  EXPECT_EQ(w, 5);
}

TEST(DetectionCommon, PlanSizesWhatItCarves) {
  cnn_blob out = direct_rig::blob({5, 7, 1, 1}, CNN_DT_FLT32);
  auto lay = [&](cnn_det_plan& p) {
    CNN_DET_BLOB(p, &out, true, true);
    CNN_DET_ARRAY(float, p, 1, 33);
    CNN_DET_BLOCK(p, 2, 129);
    CNN_DET_BLOCK(p, 1, 0);
  };
  cnn_det_plan sizing = cnn_det_plan::sizing();
  lay(sizing);
  EXPECT_EQ(sizing.size(1), 256u + 256u);
  EXPECT_EQ(sizing.size(2), 256u + 256u);
  std::vector<uint8_t> host(512 + 128), dev(512 + 128);
  auto base = [](std::vector<uint8_t>& v) {
    return (reinterpret_cast<uint64_t>(v.data()) + 127) / 128 * 128;
  };
  cnn_allocator a[3] = {{0, 0, 0},
                        {base(host), base(host) + 512, base(host)},
                        {base(dev), base(dev) + 512 - 128, base(dev)}};
  cnn_det_plan carving = cnn_det_plan::carving(a);
  lay(carving);
  EXPECT_EQ(carving.status(), CNN_STATUS_MEM_FAIL);  // one 128-byte step short
  EXPECT_EQ(a[1].cursor, a[1].end);
}

}  // namespace
