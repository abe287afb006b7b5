// NMSOutput through its registry entry on the host back end: list mode
// against cv::dnn::NMSBoxes on the decoded boxes, fp16 inputs, the map
// mode's cell boxes and its room for every cell, and the edge cases.
#include <gtest/gtest.h>

#include "libcnn/layers/tests/nms_test_util.h"

namespace {

using nms_test::rows_of;
using nms_test::TBlob;

// Random or hand-written detection tables go through one NMSOutput layer, and its rows are checked
// against a second calculation or written values. In list mode random_list makes a table,
// list_inputs turns it into three blobs and run takes them through the layer, while expected
// decodes the same table and suppresses it with OpenCV. map_inputs builds the dense form, where a
// box comes from its cell's position. run stops at the first status other than 1 and returns it,
// so the refusal tests do not depend on which step said no.
struct List {
  std::vector<float> scores, deltas, boxes;
};

// Deltas are steps of 1/64 between -0.125 and 0.125 and box corners are small integers, so both
// survive fp16 unrounded. HalfInputsGiveTheFloatRows relies on that; the scores carry no such
// promise and are rounded there.
List random_list(std::mt19937& g, int n) {
  List l;
  const std::vector<float> s = nms_test::distinct_scores(g, n);
  std::uniform_int_distribution<int> q(-8, 8);
  for (int i = 0; i < n; ++i) {
    l.scores.insert(l.scores.end(), {1.0f - s[i], s[i]});
    for (int k = 0; k < 4; ++k) l.deltas.push_back((float)q(g) / 64.0f);  // half-exact
    const auto b = nms_test::random_box(g, 200);
    l.boxes.insert(l.boxes.end(), {b[0], b[1], b[2], b[3], 0.0f});
  }
  return l;
}

std::vector<float> expected(const List& l, float conf, float thresh) {
  const int n = (int)l.scores.size() / 2;
  std::vector<std::array<float, 4>> boxes;
  std::vector<float> scores;
  for (int r = 0; r < n; ++r) {
    // Strictly greater, so a score equal to conf is dropped; the negated form drops a NaN as well.
    if (!(l.scores[2 * r + 1] > conf)) continue;
    const float* c = &l.boxes[5 * r];
    const float* d = &l.deltas[4 * r];
    // Both end pixels count: corners 0 and 9 give a width of 10, so a delta of 0.125 moves x1 by
    // 1.25. Keep the float arithmetic as it is, because the rows are compared for equality.
    const float w = c[2] - c[0] + 1.0f, h = c[3] - c[1] + 1.0f;
    boxes.push_back({c[0] + d[0] * w, c[1] + d[1] * h, c[2] + d[2] * w, c[3] + d[3] * h});
    scores.push_back(l.scores[2 * r + 1]);
  }
  std::vector<float> rows;
  // cv_keep gives indexes best score first, and that fixes the row order the layer has to match.
  // The leading 1 is the class of the second score column.
  for (int k : nms_test::cv_keep(boxes, scores, thresh, true))
    rows.insert(rows.end(), {1.0f, scores[k], boxes[k][0], boxes[k][1], boxes[k][2], boxes[k][3]});
  return rows;
}

// The layer is handed the addresses of the caller's blobs, so they must outlive the call. On any
// status but 1, out keeps its old content. The check inside is an EXPECT because gtest's ASSERT
// macros need a function that returns void.
int32_t run(const std::string& text, std::vector<std::unique_ptr<TBlob>>& in,
            std::vector<float>* out, int32_t consumers = 1) {
  direct_rig::Layer l;
  int32_t st = l.model("NMSOutput", text, 3, 1);
  if (st != 1) return st;
  l.desc.consumer_num = consumers;
  st = l.create({&in[0]->b, &in[1]->b, &in[2]->b});
  if (st == 1) st = l.run();
  if (st == 1) {
    *out = rows_of(l.out());
    // The rows are published to the device data as well.
    const float* dev = static_cast<const float*>(l.out().gpu_data);
    EXPECT_EQ(std::vector<float>(dev, dev + out->size()), *out);
  }
  return st;
}

std::vector<std::unique_ptr<TBlob>> list_inputs(const List& l, bool half) {
  const int n = (int)l.scores.size() / 2;
  std::vector<std::unique_ptr<TBlob>> in;
  auto make = [&](const std::vector<int32_t>& shape, const std::vector<float>& v) {
    return half ? TBlob::halves(shape, v) : TBlob::floats(shape, v);
  };
  in.push_back(make({n, 2, 1, 1}, l.scores));
  in.push_back(make({n, 4, 1, 1}, l.deltas));
  in.push_back(make({n, 5, 1, 1}, l.boxes));
  return in;
}

TEST(NmsOutputLayer, ListModeMatchesNMSBoxes) {
  std::mt19937 g(21);
  const List l = random_list(g, 250);
  std::vector<float> out;
  auto in = list_inputs(l, false);
  ASSERT_EQ(run("nms_thresh:0.4,conf_thresh:0.3", in, &out), 1);
  const std::vector<float> want = expected(l, 0.3f, 0.4f);
  // The scores are spread evenly between 0.05 and 0.95, so 181 of the 250 exceed 0.3. Demanding
  // more than 30 surviving rows keeps the equality below from passing on a nearly empty table.
  EXPECT_GT(want.size(), 30u * 6);
  EXPECT_EQ(out, want);
}

TEST(NmsOutputLayer, HalfInputsGiveTheFloatRows) {
  std::mt19937 g(22);
  List l = random_list(g, 120);
  // Rounded before either blob is made, so the float and the half run start from the same numbers
  // and their rows can be compared exactly.
  l.scores = rpn_test::half_exact(l.scores);
  std::vector<float> f32, f16;
  auto a = list_inputs(l, false);
  auto b = list_inputs(l, true);
  ASSERT_EQ(run("nms_thresh:0.5,conf_thresh:0.2", a, &f32), 1);
  ASSERT_EQ(run("nms_thresh:0.5,conf_thresh:0.2", b, &f16), 1);
  EXPECT_FALSE(f32.empty());
  EXPECT_EQ(f16, f32);
}

// A score map of H x W cells with zero offsets and image scale S.
std::vector<std::unique_ptr<TBlob>> map_inputs(int H, int W, const std::vector<float>& obj,
                                               float S) {
  std::vector<float> scores(2 * H * W, 0.0f);
  // Channel 1 starts at H * W and holds the object scores; channel 0, the background, stays zero.
  for (int k = 0; k < H * W; ++k) scores[H * W + k] = obj[k];
  std::vector<std::unique_ptr<TBlob>> in;
  in.push_back(TBlob::floats({1, 2, H, W}, scores));
  in.push_back(TBlob::floats({1, 4, H, W}, std::vector<float>(4 * H * W, 0.0f)));
  in.push_back(TBlob::floats({1, 5, 1, 1}, {0, 0, 0, 0, S}));
  return in;
}

TEST(NmsOutputLayer, MapModeCellsAndRoomForEveryCell) {
  {
    auto in = map_inputs(2, 2, {0.9f, 0.1f, 0.2f, 0.8f}, 2.0f);
    std::vector<float> out;
    // Cell 3 is row 1, column 1: at scale 2 its corner is 2 * 1 / 2 = 1 and its side 12 / 2 = 6,
    // so it spans 1 to 7. With inclusive corners it shares 36 of 62 pixels with cell 0, about
    // 0.58, and a threshold of 0.9 leaves both.
    ASSERT_EQ(run("nms_thresh:0.9,conf_thresh:0.5", in, &out), 1);
    EXPECT_EQ(out, (std::vector<float>{1, 0.9f, 0, 0, 6, 6, 1, 0.8f, 1, 1, 7, 7}));
  }
  // Every cell of a 16 x 16 map passes and none overlaps enough to go.
  std::vector<float> obj;
  // Scores run from 0.5 to just under 0.75, all distinct and above the 0.1 threshold.
  for (int k = 0; k < 256; ++k) obj.push_back(0.5f + (float)k / 1024.0f);
  auto in = map_inputs(16, 16, obj, 0.125f);
  std::vector<float> out;
  ASSERT_EQ(run("nms_thresh:1.0,conf_thresh:0.1", in, &out), 1);
  EXPECT_EQ(out.size(), 256u * 6);
}

TEST(NmsOutputLayer, EdgeCases) {
  // Two boxes far apart with foreground scores 0.6 and 0.7: neither suppresses the other, and the
  // second comes out first.
  const List one = {{0.2f, 0.6f, 0.1f, 0.7f}, std::vector<float>(8, 0.0f),
                    {0, 0, 9, 9, 0, 50, 50, 59, 59, 0}};
  struct Case {
    const char* name;
    std::string text;
    std::vector<float> want;
    int32_t status;
  };
  const std::vector<Case> cases = {
      {"plain", "nms_thresh:0.5,conf_thresh:0.5", {1, 0.7f, 50, 50, 59, 59, 1, 0.6f, 0, 0, 9, 9}, 1},
      {"score equal to the threshold is dropped", "nms_thresh:0.5,conf_thresh:0.6",
       {1, 0.7f, 50, 50, 59, 59}, 1},
      {"background index 1 writes nothing", "nms_thresh:0.5,bg_index:1,conf_thresh:0.1", {}, 1},
      {"missing threshold", "conf_thresh:0.5", {}, (int32_t)0x80000002},
      {"threshold out of range", "nms_thresh:1.5,conf_thresh:0.5", {}, (int32_t)0x80000031},
      {"confidence out of range", "nms_thresh:0.5,conf_thresh:1.0001", {}, (int32_t)0x80000031},
      {"background index out of range", "nms_thresh:0.5,bg_index:32,conf_thresh:0.5", {},
       (int32_t)0x80000031},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = list_inputs(one, false);
    std::vector<float> out;
    EXPECT_EQ(run(c.text, in, &out), c.status);
    // run leaves out untouched on failure, so rows mean something just for status 1.
    if (c.status == 1) {
      EXPECT_EQ(out, c.want);
    }
  }
}

TEST(NmsOutputLayer, RefusesBadInputs) {
  std::vector<float> out;
  {
    // Cell boxes are divided by the scale, so a zero scale has a status of its own.
    auto in = map_inputs(2, 2, {0.9f, 0.9f, 0.9f, 0.9f}, 0.0f);
    EXPECT_EQ(run("nms_thresh:0.5,conf_thresh:0.5", in, &out), (int32_t)0x80000003);
  }
  {
    std::vector<std::unique_ptr<TBlob>> in;
    // Three scores per box instead of two; the other two blobs have valid shapes.
    in.push_back(TBlob::floats({2, 3, 1, 1}, std::vector<float>(6, 0.5f)));
    in.push_back(TBlob::floats({2, 4, 1, 1}, std::vector<float>(8, 0.0f)));
    in.push_back(TBlob::floats({2, 5, 1, 1}, std::vector<float>(10, 1.0f)));
    EXPECT_EQ(run("nms_thresh:0.5,conf_thresh:0.5", in, &out), (int32_t)0x80000031);
  }
  {
    std::vector<std::unique_ptr<TBlob>> in;
    in.push_back(TBlob::floats({4, 2, 1, 1}, std::vector<float>(8, 0.5f)));
    in.push_back(TBlob::floats({4, 4, 1, 1}, std::vector<float>(16, 0.0f)));
    in.push_back(TBlob::floats({2, 5, 1, 1}, std::vector<float>(10, 1.0f)));  // too few boxes
    EXPECT_EQ(run("nms_thresh:0.5,conf_thresh:0.5", in, &out), (int32_t)0x80000031);
  }
}

}  // namespace
