// A net of the element-wise, normalisation, shape and channel-scaling layers
// written with the model writer and run through the entry points (CPU
// build), matched against the same net built in cv::dnn; run again on a
// smaller input, and by two nets of one model on two threads at once.
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>
#include <string>
#include <thread>
#include <vector>

#include "testkit/zrkcnn_test_util.h"
#include "zrkcnn/layers/tests/eltnorm_test_util.h"

namespace {

using core_test::Inputs;
using core_test::make_model;
using core_test::make_net;
using core_test::Model;
using core_test::Net;
using zrk_test::LayerSpec;
using zrk_test::ParamBlob;

// Feeds one Weights value to two builders, model_file for the engine and dnn_net for the cv::dnn
// reference, so a change to the layer chain has to be made in both. build turns the written bytes
// into a model and a net; process runs that net and copies out the Permute and Softmax results.
// The first two tests compare those copies with the reference and with a second net on another
// thread. The last two check which small one-layer models are refused and which still run without
// hyper-parameter text.
constexpr int32_t kC = 3, kH = 6, kW = 5;

struct Weights {
  std::vector<float> mean = {0.5f, -0.25f, 1.0f};
  std::vector<float> var = {2.0f, 0.5f, 1.5f};
  // cv::dnn divides the stored mean and variance by this factor, so a mean of 0.5 acts as 0.25. A
  // factor of 1 would hide an engine that ignores the third blob.
  float factor = 2.0f;
  std::vector<float> scale = {1.5f, -0.75f, 2.0f};
  std::vector<float> bias = {0.1f, 0.2f, -0.3f};
  // One scale per channel after Concat, which joins two 3-channel blobs into 6; a change of kC
  // changes this length too.
  std::vector<float> norm_scale = {1, 2, 3, 4, 5, 6};
};

LayerSpec layer(const std::string& name, const std::string& type,
                std::vector<std::string> bottoms, std::vector<std::string> tops,
                const char* hyper, std::vector<ParamBlob> blobs = {}) {
  LayerSpec l;
  l.name = name;
  l.type = type;
  l.bottoms = std::move(bottoms);
  l.tops = std::move(tops);
  // Null leaves the record without any text, which is not the same as an empty string; the refusal
  // test relies on the difference.
  if (hyper) l.hyper = std::string(hyper);
  l.blobs = std::move(blobs);
  return l;
}

ParamBlob vec_blob(const std::vector<float>& v) {
  return ParamBlob{1, (int32_t)v.size(), 1, 1, v};
}

// Layer indices in file order (the Input is 0).
constexpr int32_t kPermuteLayer = 9;

// Each layer's position here is its index in the model, so a layer inserted before perm shifts
// kPermuteLayer. The spatial size stays H x W up to norm, and the shape layers then turn it into
// one long axis.
zrk_test::Bytes model_file(const Weights& wt) {
  zrk_test::ModelWriter w = core_test::writer(kH, kW);
  w.blob_num(1).blob_shape({{1, kC, kH, kW}});
  w.layer(zrk_test::input_layer("data"));
  w.layer(layer("bn", "BatchNorm", {"data"}, {"bn"}, "eps: 0.001",
                {vec_blob(wt.mean), vec_blob(wt.var), ParamBlob{1, 1, 1, 1, {wt.factor}}}));
  w.layer(layer("sc", "Scale", {"bn"}, {"sc"}, "axis: 1 num_axes: 1 bias_term: 1",
                {vec_blob(wt.scale), vec_blob(wt.bias)}));
  w.layer(layer("lrn", "LRN", {"sc"}, {"lrn"},
                "norm_region: ACROSS_CHANNELS local_size: 3 alpha: 0.5 beta: 0.75"));
  // Computes sc - 0.5 * lrn. sc is read by lrn and elt, and lrn by elt and cat, so each of these
  // blobs must keep its values after its first reader has run.
  w.layer(layer("elt", "Eltwise", {"sc", "lrn"}, {"elt"}, "operation: 1 coeff: 1 -0.5"));
  w.layer(layer("cat", "Concat", {"elt", "lrn"}, {"cat"}, "axis: 1"));
  // Dropout passes its values through when a net is only run forward, so the ratio has no effect
  // on the result and the reference leaves it unset.
  w.layer(layer("drop", "Dropout", {"cat"}, {"drop"}, "dropout_ratio: 0.5"));
  w.layer(layer("norm", "Normalize", {"drop"}, {"norm"},
                "across_spatial: 0 channel_shared: 0 eps: 1e-10", {vec_blob(wt.norm_scale)}));
  // A 0 keeps the input's dimension and -1 takes what is left, so 1 x 6 x 6 x 5 becomes 1 x 6 x 30
  // x 1. At height 4 the same text gives 1 x 6 x 20 x 1, which lets the net take the smaller
  // input.
  w.layer(layer("rs", "Reshape", {"norm"}, {"rs"}, "dim: 0 0 -1 1"));
  // Moves the channels last: 1 x 6 x 30 x 1 becomes 1 x 30 x 1 x 6.
  w.layer(layer("perm", "Permute", {"rs"}, {"perm"}, "order:0,2,3,1"));
  w.layer(layer("flat", "Flatten", {"perm"}, {"flat"}, "axis: 1 end_axis: -1"));
  // cv::dnn's Flatten output has two dimensions (softmax axis 1 there); the
  // engine's has four, so -3 names the same axis.
  w.layer(layer("prob", "Softmax", {"flat"}, {"prob"}, "axis: -3"));
  return w.build();
}

struct DnnOut {
  std::vector<float> perm, prob;
};

DnnOut dnn_net(const Weights& wt, int32_t h, int32_t w, const std::vector<float>& x) {
  using eltnorm_test::mat4;
  using eltnorm_test::vec_mat;
  cv::dnn::Net net;
  net.setInputsNames({"data"});
  // Adds a layer and connects its inputs in list order, where id 0 is the net's own input. The
  // order matters for elt, whose coefficients pair with the inputs by position.
  auto add = [&net](const char* name, const char* type, cv::dnn::LayerParams lp,
                    std::vector<int> inputs) {
    lp.name = name;
    lp.type = type;
    const int id = net.addLayer(name, type, lp);
    for (size_t i = 0; i < inputs.size(); ++i) net.connect(inputs[i], 0, id, (int)i);
    return id;
  };
  cv::dnn::LayerParams bn;
  bn.set("eps", 0.001f);
  cv::Mat f(1, 1, CV_32F);
  f.at<float>(0) = wt.factor;
  bn.blobs = {vec_mat(wt.mean), vec_mat(wt.var), f};
  const int l_bn = add("bn", "BatchNorm", bn, {0});
  cv::dnn::LayerParams sc;
  sc.set("axis", 1);
  sc.set("bias_term", true);
  sc.blobs = {vec_mat(wt.scale), vec_mat(wt.bias)};
  const int l_sc = add("sc", "Scale", sc, {l_bn});
  cv::dnn::LayerParams lrn;
  lrn.set("local_size", 3);
  lrn.set("alpha", 0.5f);
  lrn.set("beta", 0.75f);
  // The model text gives no bias, so a match also pins the value the engine takes when it is left
  // out.
  lrn.set("bias", 1.0f);
  const int l_lrn = add("lrn", "LRN", lrn, {l_sc});
  cv::dnn::LayerParams elt;
  elt.set("operation", "sum");
  const float coeff[2] = {1.0f, -0.5f};
  elt.set("coeff", cv::dnn::DictValue::arrayReal(coeff, 2));
  const int l_elt = add("elt", "Eltwise", elt, {l_sc, l_lrn});
  cv::dnn::LayerParams cat;
  cat.set("axis", 1);
  const int l_cat = add("cat", "Concat", cat, {l_elt, l_lrn});
  const int l_drop = add("drop", "Dropout", cv::dnn::LayerParams(), {l_cat});
  cv::dnn::LayerParams norm;
  norm.set("across_spatial", false);
  norm.set("eps", 1e-10f);
  norm.blobs = {vec_mat(wt.norm_scale).t()};
  const int l_norm = add("norm", "Normalize", norm, {l_drop});
  cv::dnn::LayerParams rs;
  const int dims[4] = {0, 0, -1, 1};
  rs.set("dim", cv::dnn::DictValue::arrayInt(dims, 4));
  const int l_rs = add("rs", "Reshape", rs, {l_norm});
  cv::dnn::LayerParams perm;
  const int order[4] = {0, 2, 3, 1};
  perm.set("order", cv::dnn::DictValue::arrayInt(order, 4));
  const int l_perm = add("perm", "Permute", perm, {l_rs});
  cv::dnn::LayerParams flat;
  flat.set("axis", 1);
  flat.set("end_axis", -1);
  const int l_flat = add("flat", "Flatten", flat, {l_perm});
  cv::dnn::LayerParams prob;
  prob.set("axis", 1);
  add("prob", "Softmax", prob, {l_flat});
  net.setInput(mat4(eltnorm_test::Shape{1, kC, h, w}, x), "data");
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  net.enableFusion(false);
  std::vector<cv::Mat> outs;
  net.forward(outs, std::vector<cv::String>{"perm", "prob"});
  // Reads every element through one pointer, which needs the matrix to be stored without gaps.
  auto flat_of = [](const cv::Mat& m) {
    const float* p = m.ptr<float>();
    return std::vector<float>(p, p + m.total());
  };
  return DnnOut{flat_of(outs[0]), flat_of(outs[1])};
}

std::vector<float> io_values(const ZRKCNN_IO_BLOB& b) {
  return std::vector<float>(b.data, b.data + (size_t)b.n * b.c * b.h * b.w);
}

// Members are destroyed in reverse order, so the net goes before the model it was made from.
struct Built {
  std::unique_ptr<Model> model;
  std::unique_ptr<Net> net;
};

// With shared set, out->model stays empty and the net is made from the other model, whose owner
// must outlive this one. A failed ASSERT only leaves this function, so the caller has to check
// out->net for itself.
void build(const Weights& wt, Built* out, std::unique_ptr<Model>* shared = nullptr) {
  if (!shared) {
    ASSERT_EQ(make_model(model_file(wt), &out->model), 0);
  }
  ZRKCNN_MODEL* model = shared ? (*shared)->model : out->model->model;
  // The order of these two entries is the order in which process reads the outputs: Permute first,
  // then the net's last layer.
  ASSERT_EQ(make_net(core_test::create_param(model, {{kPermuteLayer, 0}, {-1, 0}}), &out->net),
            0);
}

// Runs one process; the caller's input is normalised in place, so a copy goes in.
int32_t process(ZRKCNN_NET* net, int32_t h, int32_t w, const std::vector<float>& x,
                std::vector<float>* perm, std::vector<float>* prob, std::vector<int>* perm_shape) {
  Inputs io;
  io.add(1, kC, h, w, x);
  const int32_t s = io.run(net);
  // An error returns before the result vectors are written, so they may still hold values from an
  // earlier call; check the status first.
  if (s != 0) return s;
  *perm = io_values(io.out.outputs[0]);
  *prob = io_values(io.out.outputs[1]);
  const ZRKCNN_IO_BLOB& p = io.out.outputs[0];
  *perm_shape = {p.n, p.c, p.h, p.w};
  return 0;
}

TEST(EltnormNet, MatchesDnnAtFullAndSmallerInput) {
  const Weights wt;
  Built b;
  build(wt, &b);
  ASSERT_NE(b.net, nullptr);
  // One net runs all three heights. Going back to 6 after 4 shows that shrinking did not spoil the
  // net for its full size, and the seed 90 + h gives both full-size runs the same data.
  for (const int32_t h : {kH, 4, kH}) {
    const std::vector<float> x = eltnorm_test::random_values((uint64_t)kC * h * kW, 90 + h, -2, 2);
    const DnnOut want = dnn_net(wt, h, kW, x);
    std::vector<float> perm, prob;
    std::vector<int> shape;
    ASSERT_EQ(process(b.net->net, h, kW, x, &perm, &prob, &shape), 0) << h;
    EXPECT_EQ(shape, (std::vector<int>{1, h * kW, 1, 2 * kC})) << h;
    EXPECT_TRUE(eltnorm_test::near_all(perm, want.perm, 5e-5f, 1e-5f)) << h;
    // A softmax over 30 * 6 = 180 values averages about 0.0056, so the absolute tolerance here is
    // a hundredth of the one for perm.
    EXPECT_TRUE(eltnorm_test::near_all(prob, want.prob, 5e-5f, 1e-7f)) << h;
    float sum = 0;
    for (float v : prob) sum += v;
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
  }
}

// The first net runs alone to give the reference, then both nets run at once. The comparison is
// exact, because the same input through the same model should give the same bits.
TEST(EltnormNet, TwoNetsOfOneModelOnTwoThreads) {
  const Weights wt;
  Built first, second;
  build(wt, &first);
  build(wt, &second, &first.model);
  const std::vector<float> x = eltnorm_test::random_values((uint64_t)kC * kH * kW, 7, -2, 2);
  std::vector<float> alone_perm, alone_prob;
  std::vector<int> shape;
  ASSERT_EQ(process(first.net->net, kH, kW, x, &alone_perm, &alone_prob, &shape), 0);
  std::vector<float> perm[2], prob[2];
  std::vector<int> shapes[2];
  // Starts as a failure, so a thread that never stored a result cannot pass as a success.
  int32_t status[2] = {-1, -1};
  ZRKCNN_NET* nets[2] = {first.net->net, second.net->net};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // t is captured by value because the loop variable changes while the threads run. Each thread
    // writes only the elements at its own t, so no lock is needed.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        status[t] = process(nets[t], kH, kW, x, &perm[t], &prob[t], &shapes[t]);
        if (status[t] != 0) break;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 2; ++t) {
    ASSERT_EQ(status[t], 0) << t;
    EXPECT_EQ(perm[t], alone_perm) << t;
    EXPECT_EQ(prob[t], alone_prob) << t;
  }
}

// A bad layer may be refused when the model is read or when the net is made, and either place is
// accepted as long as the status matches. For example, the Reshape case asks for 7 channels, and
// the 90 input values do not divide by 7.
TEST(EltnormNet, ModelsTheLayersRefuse) {
  struct Case {
    const char* what;
    LayerSpec bad;
    int32_t status;
  };
  const Case cases[] = {
      {"Eltwise without text", layer("e", "Eltwise", {"data", "data"}, {"e"}, nullptr),
       ZRKCNN_ERR_GRAPH},
      {"Scale axis past the shape",
       layer("s", "Scale", {"data"}, {"s"}, "axis: 5", {vec_blob({1, 2, 3})}), ZRKCNN_ERR_VALUE},
      {"Permute with a repeated axis", layer("p", "Permute", {"data"}, {"p"}, "order:0,1,1,3"),
       ZRKCNN_ERR_VALUE},
      {"Reshape to another count", layer("r", "Reshape", {"data"}, {"r"}, "dim: 0 7 -1 1"),
       ZRKCNN_ERR_GRAPH},
  };
  for (const Case& c : cases) {
    zrk_test::ModelWriter w = core_test::writer(kH, kW);
    w.blob_num(1).blob_shape({{1, kC, kH, kW}});
    w.layer(zrk_test::input_layer("data"));
    w.layer(c.bad);
    std::unique_ptr<Model> m;
    const int32_t s = make_model(w.build(), &m);
    if (s != 0) {
      EXPECT_EQ(s, c.status) << c.what;
      continue;
    }
    std::unique_ptr<Net> n;
    EXPECT_EQ(make_net(core_test::create_param(m->model), &n), c.status) << c.what;
  }
}

}  // namespace

// A layer record may leave its hyper-parameter text out only where its type
// needs none: those run, the others are refused when the model is read.
TEST(EltNormNet, LayerRecordsWithoutHyperParameterText) {
  using namespace core_test;
  struct Case {
    const char* type;
    std::vector<std::string> bottoms;
    bool needs_text;
  };
  const Case cases[] = {
      {"ReLU", {"x"}, false},    {"Dropout", {"x"}, false},  {"LRN", {"x"}, false},
      {"Softmax", {"x"}, false}, {"Sigmoid", {"x"}, true},   {"Reverse", {"x"}, true},
      {"Upsample", {"x"}, true}, {"Crop", {"x", "y"}, true},
  };
  for (const Case& c : cases) {
    ModelWriter w = writer(2, 3);
    // Two inputs are declared because Crop takes two bottoms; the one-bottom types leave y unread.
    w.blob_num(2).blob_shape({{1, 2, 2, 3}, {1, 2, 2, 3}});
    // The layer helper at the top requires a hyper argument, so these four-argument calls pick the
    // one brought in from core_test.
    w.layer(layer("in", "Input", {}, {"x", "y"}));
    w.layer(layer("l", c.type, c.bottoms, {"out"}));
    std::unique_ptr<Model> m;
    const int32_t made = make_model(w.build(), &m);
    if (c.needs_text) {
      EXPECT_NE(made, 0) << c.type;
      continue;
    }
    ASSERT_EQ(made, 0) << c.type;
    std::unique_ptr<Net> n;
    ASSERT_EQ(make_net(create_param(m->model), &n), 0) << c.type;
    Inputs io;
    // Both inputs are supplied even where the layer reads just x, since the model declares two; 12
    // is 1 * 2 * 2 * 3 values.
    io.add(1, 2, 2, 3, ramp(12, -3.0f, 0.5f));
    io.add(1, 2, 2, 3, ramp(12, 0.0f, 1.0f));
    EXPECT_EQ(io.run(n->net), 0) << c.type;
  }
}
