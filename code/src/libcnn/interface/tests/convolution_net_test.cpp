// A net of convolution layers (Convolution, ConvReLU with a leaky slope, a
// grouped 1 x 1) through the ZNANN_ and the CNN_LIB_ calls, against its
// cv::dnn twin.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <opencv2/dnn.hpp>

#include "interface_rig.h"

namespace cnn_iface_test {
namespace {

// One row describes one layer for both nets: c and k are the channels going in and out, and both
// must divide by group. A slope of 0 means no negative_slope is written to the layer's text.
struct ConvSpec {
  const char* name;
  const char* type;
  const char* bottom;
  int32_t c, k, kernel, stride, pad, group;
  float slope;
};

// The same n and seed give the same values within a run, drawn from [-0.5, 0.5), so a failure can
// be repeated.
std::vector<float> seeded(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> v(n);
  for (float& x : v) x = d(g);
  return v;
}

TEST(ConvolutionNet, BothInterfacesMatchOpenCvDnn) {
  const int h = 23, w = 31;
  // Each row's c has to equal the k of the row before it. The 23 x 31 input stays that size
  // through c1, the stride of 2 in c2 makes it (23 + 2 - 3) / 2 + 1 = 12 by 16, and c3 gives 4 x
  // 12 x 16 = 768 values.
  const ConvSpec specs[] = {
      {"c1", "Convolution", "out", 3, 6, 3, 1, 1, 1, 0.0f},
      {"c2", "ConvReLU", "c1", 6, 6, 3, 2, 1, 1, 0.1f},
      {"c3", "Convolution", "c2", 6, 4, 1, 1, 0, 2, 0.0f},
  };
  zrk_test::CnnModel m = input_dropout(3, h, w);
  cv::dnn::Net twin;
  uint32_t seed = 50;
  for (const ConvSpec& s : specs) {
    // A filter sees only the input channels of its own group: c3 has shape {4, 6 / 2, 1, 1}, which
    // is 12 weights.
    const std::vector<int32_t> ws = {s.k, s.c / s.group, s.kernel, s.kernel};
    // Weights and bias take consecutive seeds (50 and 51 for c1, 52 and 53 for c2), so no two
    // blobs share a sequence.
    const auto wv = seeded((size_t)ws[0] * ws[1] * ws[2] * ws[3], seed++);
    const auto bv = seeded((size_t)s.k, seed++);
    zrk_test::CnnLayer l;
    l.name = s.name;
    l.type = s.type;
    std::string text = "num_output:" + std::to_string(s.k) +
                       ",kernel_size:" + std::to_string(s.kernel) +
                       ",stride:" + std::to_string(s.stride) + ",pad:" + std::to_string(s.pad) +
                       ",group:" + std::to_string(s.group);
    // The slope is spelled out here while the twin reads s.slope, so a table row with a nonzero
    // slope has to hold 0.1.
    if (s.slope != 0.0f) text += ",negative_slope:0.1";
    l.hyper = text;
    l.blobs = {{ws, wv}, {{s.k, 1, 1, 1}, bv}};
    l.bottoms = {s.bottom};
    l.tops = {s.name};
    m.layers.push_back(l);

    cv::dnn::LayerParams lp;
    lp.type = "Convolution";
    lp.name = s.name;
    lp.set("num_output", s.k);
    lp.set("kernel_size", s.kernel);
    lp.set("stride", s.stride);
    lp.set("pad", s.pad);
    lp.set("group", s.group);
    lp.set("bias_term", true);
    int wd[4] = {ws[0], ws[1], ws[2], ws[3]};
    // The Mat only wraps the vector's memory, which ends with this loop pass; clone gives the twin
    // its own copy.
    lp.blobs.push_back(cv::Mat(4, wd, CV_32F, const_cast<float*>(wv.data())).clone());
    int bd[2] = {1, s.k};
    lp.blobs.push_back(cv::Mat(2, bd, CV_32F, const_cast<float*>(bv.data())).clone());
    // Layers are chained in the order they are added and the bottom names are not used, so the
    // table must stay a straight chain.
    twin.addLayerToPrev(lp.name, lp.type, lp);
    // The twin has no fused type, so the activation follows as a layer of its own, under a name
    // that differs from the convolution's.
    if (std::string(s.type) == "ConvReLU") {
      cv::dnn::LayerParams rp;
      rp.type = "ReLU";
      rp.name = std::string(s.name) + "_relu";
      rp.set("negative_slope", s.slope);
      twin.addLayerToPrev(rp.name, rp.type, rp);
    }
  }
  const cv::Mat img = test_image(h, w, 3, 9);
  const std::vector<float> blob = reference_blob(img);
  int xd[4] = {1, 3, h, w};
  twin.setInput(cv::Mat(4, xd, CV_32F, const_cast<float*>(blob.data())));
  twin.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  const cv::Mat y = twin.forward();
  const std::vector<float> want(y.ptr<float>(), y.ptr<float>() + y.total());

  const Bytes file = stored(m, Form::plain);
  ZnannRun zn;
  ASSERT_EQ(zn.open(file), 1);
  ASSERT_EQ(zn.create(create_param({u8_desc(3, h, w, nullptr)})), 1);
  const std::vector<uint8_t> data = planar(img);
  ZNANN_PROC_OUT out{};
  ASSERT_EQ(zn.process(proc_in({u8_desc(3, h, w, data.data())}), &out), 1);
  ASSERT_EQ(out.blob_num, 1);
  const std::vector<float> got = out_values(out.blobs[0]);
  ASSERT_EQ(got.size(), want.size());
  // The tolerance is absolute near zero and grows with the value: a wanted 9 allows a difference
  // of 0.001.
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want[i], 1e-4f * (1.0f + std::fabs(want[i]))) << i;

  CnnLibRun cl;
  ASSERT_EQ(cl.open(file), 1);
  ASSERT_EQ(cl.create(3, h, w), 1);
  std::vector<float> lib;
  ASSERT_EQ(cl.process(3, h, w, data.data(), &lib), 1);
  // Exact equality, unlike the comparison with the twin: both interfaces must give the same floats
  // from the same model bytes.
  EXPECT_EQ(lib, got);
}

// Two models of one layout with their own weights, the second made in the
// memory the first was given back from (and once more without the first
// being released): each gives the results it gives in memory of its own,
// so nothing the host roads kept of one model's weights reaches the other.
TEST(ConvolutionNet, AModelMadeInAnotherModelsMemoryGivesItsOwnResults) {
  const int h = 19, w = 27;
  // The seed is a by-value parameter that advances per blob: model(70) uses 70 to 75 and model(90)
  // uses 90 to 95, so the two share no sequence.
  auto model = [&](uint32_t seed) {
    zrk_test::CnnModel m = input_dropout(3, h, w);
    const struct {
      const char *name, *bottom;
      int32_t c, k, kernel, pad;
    } convs[] = {{"c1", "out", 3, 24, 3, 1}, {"c2", "c1", 24, 40, 1, 0}, {"c3", "c2", 40, 16, 3, 1}};
    for (const auto& s : convs) {
      zrk_test::CnnLayer l;
      l.name = s.name;
      l.type = "Convolution";
      l.hyper = "num_output:" + std::to_string(s.k) + ",kernel_size:" + std::to_string(s.kernel) +
                ",stride:1,pad:" + std::to_string(s.pad) + ",group:1";
      const std::vector<int32_t> ws = {s.k, s.c, s.kernel, s.kernel};
      l.blobs = {{ws, seeded((size_t)s.k * s.c * s.kernel * s.kernel, seed++)},
                 {{s.k, 1, 1, 1}, seeded((size_t)s.k, seed++)}};
      l.bottoms = {s.bottom};
      l.tops = {s.name};
      m.layers.push_back(l);
    }
    return stored(m, Form::plain);
  };
  const Bytes files[2] = {model(70), model(90)};
  const cv::Mat img = test_image(h, w, 3, 11);
  const std::vector<uint8_t> data = planar(img);
  const ZnannApi api = linked_znann();
  // One forward of a fresh instance on the model.
  auto forward = [&](void* m, std::vector<float>* got) {
    ZNANN_CREATE_PARAM p = create_param({u8_desc(3, h, w, nullptr)});
    add_item(&p, ZNANN_ITEM_MODEL, 0);
    // The item just added is the last one, whatever create_param put before it.
    p.items[p.item_num - 1].ptr = m;
    mem_tab tab[ZNANN_MEM_TAB_NUM];
    ASSERT_EQ(api.get_memsize(&p, tab), 1);
    // These blocks hold the instance and end with the lambda, so the results are copied out and
    // the instance is released before it returns.
    Blocks mem;
    mem.grant(tab, ZNANN_MEM_TAB_NUM);
    void* net = nullptr;
    ASSERT_EQ(api.create(&p, tab, &net), 1);
    const ZNANN_PROC_IN in = proc_in({u8_desc(3, h, w, data.data())});
    ZNANN_PROC_OUT out{};
    ASSERT_EQ(api.process(net, 0, &in, sizeof(in), &out, sizeof(out)), 1);
    ASSERT_EQ(out.blob_num, 1);
    *got = out_values(out.blobs[0]);
    EXPECT_EQ(api.release(net), 1);
  };
  std::vector<float> want[2];
  for (int i = 0; i < 2; ++i) {
    // Each reference run opens its model in a rig of its own, which ends with the pass.
    ZnannRun own;
    ASSERT_EQ(own.open(files[i]), 1);
    forward(own.model, &want[i]);
  }
  // If both models gave equal results, weights left over from the other one would go unnoticed
  // below.
  ASSERT_NE(want[0], want[1]);
  ZNANN_MODEL_PARAM mp[2]{};
  for (int i = 0; i < 2; ++i) {
    mp[i].size = (uint32_t)files[i].size();
    mp[i].data = files[i].data();
    mp[i].model_type = 30;
  }
  mem_tab tab[ZNANN_MEM_TAB_NUM], other[ZNANN_MEM_TAB_NUM];
  ASSERT_EQ(api.get_model_memsize(&mp[0], tab), 1);
  ASSERT_EQ(api.get_model_memsize(&mp[1], other), 1);
  // The single grant below is sized from the first model, so it serves the second only if every
  // entry has the same size.
  for (int e = 0; e < ZNANN_MEM_TAB_NUM; ++e) ASSERT_EQ(other[e].size, tab[e].size);
  Blocks shared;
  shared.grant(tab, ZNANN_MEM_TAB_NUM);
  // Step 1 builds model 1 where model 0 was released; step 2 builds model 0 over model 1, which is
  // still unreleased.
  const int order[] = {0, 1, 0};
  for (int step = 0; step < 3; ++step) {
    const int i = order[step];
    void* m = nullptr;
    ASSERT_EQ(api.create_model(&mp[i], tab, &m), 1);
    std::vector<float> got;
    forward(m, &got);
    // The comparison is exact, since the same weights and image must give identical floats
    // wherever the model lies.
    EXPECT_EQ(got, want[i]) << "model " << i << " at step " << step;
    if (step != 1) {
      EXPECT_EQ(api.release_model(m), 1);  // the second is never released
    }
  }
}

}  // namespace
}  // namespace cnn_iface_test
