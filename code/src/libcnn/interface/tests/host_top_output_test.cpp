// Types that leave their results in their tops' host buffers, as the last
// layer of a model and behind an in-place Dropout: every top reaches the
// ZNANN_ and CNN_LIB_ outputs, whose blocks hold a pattern before the
// process, beside a layer with device results that runs as before. Every
// type the engine lists as host-computing has a row.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/net/cnn_registry.h"
#include "single_layer_rig.h"

namespace cnn_iface_test {
namespace {

using Input = LayerInput;
using Top = LayerTop;

struct Case {
  std::string name;
  std::string type;
  std::string hyper;
  std::vector<Input> inputs;
  std::vector<Top> want;  // every top of the layer
};

// ---------------------------------------------------------------- rows

// Two detection levels of one image (background, two classes, four
// regressions per cell), every cell far below its background but the
// planted one of level 1 at (0, 0), class 1 by a margin of 4, no
// regression: the box is the cell's 32 x 32 field from the origin.
Case box_output(bool planted) {
  Case c;
  c.name = planted ? "BoxOutput_one_box" : "BoxOutput_no_box";
  c.type = "BoxOutput";
  c.hyper =
      "max_nms_num:20,max_post_nms_num:0,min_size:10,iou_thr:0.5,cls_ratio:0.5,0.5,"
      "downsample_rate:8,16,field_w:16,32,field_h:16,32";
  const int32_t hw[2][2] = {{4, 5}, {2, 3}};
  for (const auto& g : hw) {
    Input in{{1, 7, g[0], g[1]}, std::vector<float>((size_t)7 * g[0] * g[1], 0.0f)};
    for (int32_t p = 0; p < g[0] * g[1]; ++p) in.values[(size_t)p] = 10.0f;
    c.inputs.push_back(in);
  }
  if (planted) {
    const int32_t plane = 2 * 3;
    c.inputs[1].values[0] = 0.0f;           // background
    c.inputs[1].values[plane] = 4.0f;       // class 1
    c.inputs[1].values[2 * plane] = -9.0f;  // class 2
    c.want = {{{1, 5, 1, 1}, {0, 0, 0, 32, 32}}, {{1, 6, 1, 1}, {0, 0, 0, 32, 32, 4}}};
  } else {
    // No candidate: the fixed placeholder rows.
    c.want = {{{1, 5, 1, 1}, {0, 1, 1, 10, 10}}, {{1, 6, 1, 1}, {0, 0, 0, 0, 0, 0}}};
  }
  return c;
}

// Detections [class, score, x1, y1, x2, y2, image] of the configured
// classes become 5-column rois [image, x1, y1, x2, y2] in input order.
Case kpn_proposal() {
  Case c;
  c.name = "KpnProposal";
  c.type = "KpnProposal";
  c.hyper = "yolo_type:1,num_clses:2,clses:1,2,forward_roi_num:-1,forward_roi_num_per_cls:1,1";
  c.inputs = {{{2, 7, 1, 1}, {1, 0.9f, 10, 20, 30, 40, 0, 2, 0.7f, 5, 6, 7, 8, 0}},
              {{1, 1, 1, 1}, {0}}};
  c.want = {{{2, 5, 1, 1}, {0, 10, 20, 30, 40, 0, 5, 6, 7, 8}}};
  return c;
}

// Two far-apart detections stay, in score order.
Case nms(const std::string& type, const std::string& hyper) {
  Case c;
  c.name = type;
  c.type = type;
  c.hyper = hyper;
  c.inputs = {{{2, 7, 1, 1}, {1, 0.6f, 50, 50, 60, 60, 0, 1, 0.9f, 0, 0, 10, 10, 0}}};
  c.want = {{{2, 7, 1, 1}, {1, 0.9f, 0, 0, 10, 10, 0, 1, 0.6f, 50, 50, 60, 60, 0}}};
  return c;
}

// Only rows without a proposal (class below 0): the placeholder row.
Case nms_attribute() {
  Case c;
  c.name = "NmsAttribute";
  c.type = "NmsAttribute";
  c.hyper = "nms_mod:2";
  c.inputs = {
      {{2, 10, 1, 1}, {0, 1, 2, 3, 4, 0.5f, -1, 7, 8, 9, 1, 1, 2, 3, 4, 0.6f, -2, 7, 8, 9}}};
  c.want = {{{1, 10, 1, 1}, {0, 0, 0, 0, 0, 0, -1, 0, 0, 0}}};
  return c;
}

// Three rois of image 0 far apart, class 1 above the threshold, no
// regression: the rois come back as boxes of class 1 in score order, their
// second corner one further out (the width counts both corners, the decode
// x1 + 0.5 w + 0.5 w takes nothing back).
Case frcn_output() {
  Case c;
  c.name = "FrcnOutput";
  c.type = "FrcnOutput";
  c.hyper = "nms_thresh:0.5,conf_thresh:0.5,bg_index:0";
  c.inputs = {{{3, 5, 1, 1}, {0, 40, 12, 60, 40, 0, 10, 12, 30, 40, 0, 70, 12, 90, 40}},
              {{3, 2, 1, 1}, {0.2f, 0.8f, 0.1f, 0.9f, 0.3f, 0.7f}},
              {{3, 8, 1, 1}, std::vector<float>(24, 0.0f)},
              {{1, 3, 1, 1}, {100, 120, 1}}};
  c.want = {{{3, 7, 1, 1},
             {1, 0.9f, 10, 12, 31, 41, 0, 1, 0.8f, 40, 12, 61, 41, 0, 1, 0.7f, 70, 12, 91, 41, 0}}};
  return c;
}

// A mask of batch_size x max_length ones at the front of its 640 values.
Case seq_mask() {
  Case c;
  c.name = "SeqMask";
  c.type = "SeqMask";
  c.hyper = "batch_size:3,max_length:4";
  c.inputs = {{{1, 1, 1, 1}, {0}}};
  std::vector<float> m(640, 0.0f);
  for (int i = 0; i < 12; ++i) m[(size_t)i] = 1.0f;
  c.want = {{{1, 1, 10, 64}, m}};
  return c;
}

// The neighbour: its results are on the device.
Case power() {
  Case c;
  c.name = "Power";
  c.type = "Power";
  c.hyper = "power:2,scale:1,shift:1";
  c.inputs = {{{1, 1, 1, 4}, {-2, -1, 0, 1.5f}}};
  c.want = {{{1, 1, 1, 4}, {1, 0, 1, 6.25f}}};
  return c;
}

std::vector<Case> cases() {
  return {
      box_output(true), box_output(false), kpn_proposal(), nms("Nms", "nms_mod:2,nms_thresh:0.5"),
      nms_attribute(),  frcn_output(),     seq_mask(),     power()};
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HostTops : public ::testing::TestWithParam<Case> {};

TEST_P(HostTops, ValuesReachBothInterfaces) {
  const Case& c = GetParam();
  for (bool dropout : {false, true}) {
    SCOPED_TRACE(dropout ? "behind a Dropout" : "last layer");
    for (int road = 0; road < 2; ++road) {
      SCOPED_TRACE(road == 0 ? "ZNANN_" : "CNN_LIB_");
      std::vector<Top> got;
      const LayerModel m{c.type, c.hyper, {}, c.inputs, (int32_t)c.want.size(), dropout};
      ASSERT_EQ(road == 0 ? run_layer_znann(m, &got) : run_layer_cnn_lib(m, &got), 1);
      // ZNANN_ reads the Dropout's output, CNN_LIB_ the layer's tops.
      const std::vector<Top> want = road == 0 && dropout ? std::vector<Top>{c.want[0]} : c.want;
      ASSERT_EQ(got.size(), want.size());
      for (size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        if (road == 0) {
          EXPECT_EQ(got[k].dims, want[k].dims);
        }
        ASSERT_EQ(got[k].values.size(), want[k].values.size());
        for (size_t i = 0; i < got[k].values.size(); ++i)
          EXPECT_NEAR(got[k].values[i], want[k].values[i], 1e-5f) << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostTops, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// Every type the engine copies from host data has a row above, or one of
// its own: SegPost and SegMultiClsPost in the value rows, the others in
// their layer tests, which read the host tops (FrcnOutputSdp takes 2-D
// bottoms the interfaces do not give, FrcnOutputMultitask extra heads; the
// rest need planted maps).
TEST(HostTopsWalk, EveryHostComputingTypeHasARow) {
  std::set<std::string> rows;
  for (const Case& c : cases()) rows.insert(c.type);
  const std::set<std::string> elsewhere = {
      "FrcnOutputSdp",  "FrcnOutputMultitask", "YoloOutput",
      "YoloParkOutput", "YoloOutputMultitask", "YoloPolyOutput",
      "EastOutput",     "EastSplitout",        "CTWOutboxCornerShow",
      "SegPost",        "SegMultiClsPost"};
  const cnn_layer_registry* reg = cnn_get_layer_registry();
  int listed = 0;
  for (int32_t i = 0; i < reg->count; ++i) {
    const std::string name = reg->regs[i].name;
    if (!cnn_layer_tops_on_host(name.c_str())) {
      EXPECT_EQ(rows.count(name) + elsewhere.count(name), name == "Power" ? 1u : 0u) << name;
      continue;
    }
    ++listed;
    EXPECT_EQ(rows.count(name) + elsewhere.count(name), 1u) << name;
  }
  EXPECT_EQ(listed, (int)(rows.size() - 1 + elsewhere.size()));
}

}  // namespace
}  // namespace cnn_iface_test
