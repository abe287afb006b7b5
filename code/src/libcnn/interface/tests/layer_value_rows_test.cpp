// Single layers through the ZNANN_ and CNN_LIB_ calls, their output blocks
// filled with a pattern first, each row beside a neighbour that ran as
// before, against references written here from the layers' formulas:
// cosine scores of inputs whose squares overflow float, an ERNN layer
// without a hyper-parameter item, a mask post-processing whose detections
// all have class -1, fixed-point weights that do not fit int8, int8 average
// pooling ties in both int8 modes, the integer instance map of the
// segmentation post-processing, SoloPostproc's empty result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "interface_rig.h"
#include "libcuda/qdev_host.h"
#include "single_layer_rig.h"

namespace cnn_iface_test {
namespace {

void expect_both_roads(const LayerModel& m, const std::vector<std::vector<float>>& want,
                       double tol) {
  for (int road = 0; road < 2; ++road) {
    SCOPED_TRACE(road == 0 ? "ZNANN_" : "CNN_LIB_");
    std::vector<LayerTop> got;
    ASSERT_EQ(road == 0 ? run_layer_znann(m, &got) : run_layer_cnn_lib(m, &got), 1);
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got[k].values.size(), want[k].size()) << "top " << k;
      for (size_t i = 0; i < want[k].size(); ++i)
        EXPECT_NEAR(got[k].values[i], want[k][i], tol * std::fmax(1.0, std::fabs(want[k][i])))
            << "top " << k << " value " << i;
    }
  }
}

// ---------------------------------------------------------------- cosine

// Two pixels of three channels against one support of the same magnitude;
// the output is the cosine and its negation per pixel (scale 1).
TEST(CosineSimilarityRows, AnyFiniteMagnitude) {
  const double x[2][3] = {{1, 2, -3}, {2, -1, 0.5}};
  const double s[2][3] = {{1, 2, -3}, {-1, 1, 2}};
  for (double mag : {1.0, 1e-3, 1e12, 1e20, 1e30, 1e38}) {
    SCOPED_TRACE(mag);
    std::vector<float> in(6), sup(6);
    for (int c = 0; c < 3; ++c)
      for (int p = 0; p < 2; ++p) {
        in[(size_t)(c * 2 + p)] = (float)(x[p][c] * mag);
        sup[(size_t)(c * 2 + p)] = (float)(s[p][c] * mag);
      }
    std::vector<float> want(4);
    for (int p = 0; p < 2; ++p) {
      double dot = 0, a = 0, b = 0;
      for (int c = 0; c < 3; ++c) {
        dot += x[p][c] * s[p][c];
        a += x[p][c] * x[p][c];
        b += s[p][c] * s[p][c];
      }
      want[(size_t)p] = (float)(dot / std::sqrt(a * b));
      want[(size_t)(2 + p)] = -want[(size_t)p];
    }
    const LayerModel m{"CosineSimilarity",
                       "num_supports:1",
                       {{{1, 3, 1, 2}, sup}, {{1, 1, 1, 1}, {1.0f}}},
                       {{{1, 3, 1, 2}, in}}};
    expect_both_roads(m, {want}, 1e-6);
  }
}

// ---------------------------------------------------------------- ERNN

double sigmoid(double v) { return 1.0 / (1.0 + std::exp(-v)); }

// The cell over T steps of one sequence of width H: gates i, f, o, g from
// W x + U h and the biases, c = f c + i g, h = o tanh(c).
std::vector<float> ernn_reference(int T, int H, const std::vector<float>& W,
                                  const std::vector<float>& U, const std::vector<float>* bx,
                                  const std::vector<float>* bh, const std::vector<float>& x,
                                  std::vector<double> h, std::vector<double> c) {
  std::vector<float> out;
  for (int t = 0; t < T; ++t) {
    std::vector<double> z(4 * (size_t)H);
    for (int r = 0; r < 4 * H; ++r) {
      double s = (bx ? (*bx)[(size_t)r] : 0.0) + (bh ? (*bh)[(size_t)r] : 0.0);
      for (int q = 0; q < H; ++q)
        s += (double)W[(size_t)(r * H + q)] * x[(size_t)(t * H + q)] +
             (double)U[(size_t)(r * H + q)] * h[(size_t)q];
      z[(size_t)r] = s;
    }
    for (int k = 0; k < H; ++k) {
      c[(size_t)k] = sigmoid(z[(size_t)(H + k)]) * c[(size_t)k] +
                     sigmoid(z[(size_t)k]) * std::tanh(z[(size_t)(3 * H + k)]);
      h[(size_t)k] = sigmoid(z[(size_t)(2 * H + k)]) * std::tanh(c[(size_t)k]);
    }
    out.insert(out.end(), h.begin(), h.end());
  }
  return out;
}

TEST(ErnnRows, NoHyperParameterItemIsAnEmptyText) {
  const int T = 3, H = 2;
  std::vector<float> W, U, bx, bh;
  for (int i = 0; i < 4 * H * H; ++i) {
    W.push_back(0.1f * (float)((i * 7) % 11) - 0.5f);
    U.push_back(0.05f * (float)((i * 5) % 13) - 0.3f);
  }
  for (int i = 0; i < 4 * H; ++i) {
    bx.push_back(0.2f * (float)(i % 3) - 0.2f);
    bh.push_back(0.1f * (float)(i % 4) - 0.15f);
  }
  const std::vector<float> x = {0.5f, -1, 1.5f, 0.25f, -0.75f, 2};
  const std::vector<float> h0 = {0.1f, -0.2f}, c0 = {0.3f, 0.4f};
  const std::vector<double> h0d(h0.begin(), h0.end()), c0d(c0.begin(), c0.end());
  const std::vector<float> both = ernn_reference(T, H, W, U, &bx, &bh, x, h0d, c0d);
  const std::vector<float> none = ernn_reference(T, H, W, U, nullptr, nullptr, x, h0d, c0d);
  const std::vector<zrk_test::CnnBlob> with_biases = {
      {{4 * H, H, 1, 1}, W}, {{4 * H, 1, 1, 1}, bx}, {{4 * H, H, 1, 1}, U}, {{4 * H, 1, 1, 1}, bh}};
  const std::vector<zrk_test::CnnBlob> without = {{{4 * H, H, 1, 1}, W}, {{4 * H, H, 1, 1}, U}};
  const std::vector<LayerInput> in = {{{T, 1, H, 1}, x}, {{1, H, 1, 1}, h0}, {{1, H, 1, 1}, c0}};
  const struct {
    const char* name;
    std::optional<std::string> hyper;
    std::vector<zrk_test::CnnBlob> blobs;
    const std::vector<float>& want;
  } rows[] = {
      {"no item", std::nullopt, with_biases, both},
      {"empty text", std::string(), with_biases, both},
      {"no biases", std::string("bias_term:0,bias_term:0"), without, none},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    expect_both_roads({"ERNN", r.hyper, r.blobs, in}, {r.want}, 1e-5);
  }
}

// ---------------------------------------------------------------- CsegPostproc

// A 4 x 5 image and one detection over its 2 x 2 corner with an all-one
// mask: of class 1 it paints the corner; of class -1 nothing is kept, and
// every top holds its defined empty row.
TEST(CsegPostprocRows, NoDetectionKeptGivesDefinedRows) {
  const int L = 8, W = 5, H = 4;
  for (float cls : {1.0f, -1.0f}) {
    SCOPED_TRACE(cls);
    const LayerModel m{"CsegPostproc",
                       "max_rle_length:8,thre_a:1,thre_b:1,sample_h:1,sample_w:1,img_max_h:4,"
                       "img_max_w:5",
                       {},
                       {{{1, 2, 1, 1}, {(float)H, (float)W}},
                        {{1, 7, 1, 1}, {cls, 0.9f, 0, 0, 2, 2, 0}},
                        {{1, 2, 2, 2}, std::vector<float>(8, 1.0f)}},
                       3};
    std::vector<float> map(W * H, 0.0f), rle(L + 4, 0.0f), rec = {-1, 0, 0, 0, 0, 0, 0};
    if (cls == 1.0f) {
      for (int p : {0, 1, W, W + 1}) map[(size_t)p] = 1.0f;
      // Runs over the raster row by row, background first: 0, 2, 3, 2, 13;
      // then the run count, width, height and area.
      rle = {0, 2, 3, 2, 13, 0, 0, 0, 5, W, H, 4};
      rec = {1, 0.9f, 0, 0, 2, 2, 0};
    }
    for (int road = 0; road < 2; ++road) {
      SCOPED_TRACE(road == 0 ? "ZNANN_" : "CNN_LIB_");
      std::vector<LayerTop> got;
      ASSERT_EQ(road == 0 ? run_layer_znann(m, &got) : run_layer_cnn_lib(m, &got), 1);
      ASSERT_EQ(got.size(), 3u);
      EXPECT_EQ(got[0].values, map);
      ASSERT_EQ(got[1].values.size(), rle.size());
      // Past its runs a kept row's slots are not part of the encoding.
      for (size_t i = 0; i < rle.size(); ++i)
        if (cls == -1.0f || i < 5 || i >= (size_t)L) {
          EXPECT_EQ(got[1].values[i], rle[i]) << i;
        }
      EXPECT_EQ(got[2].values, rec);
    }
  }
}

// ---------------------------------------------------------------- int8 codes

// Stored weight codes that the int8 roads take and that truncate outside
// -128 .. 127 refuse the model when it is sized and when it is made, through
// both interfaces; codes that fit make a model. The dequantised convolution
// (quanti_out 0) keeps its weights as floats: the same weights run there
// and give their products.
TEST(FixedPointWeightRows, CodesOutsideInt8Refused) {
  const std::string fl = "fl_layer_in:0,fl_layer_out:0,fl_params:0,bias_term:0,";
  constexpr int32_t kModelErr = (int32_t)0x80000031;
  const struct {
    float a, b;  // the two weights
    int32_t status;
  } rows[] = {
      {127, -128, 1},      {127.9f, -128.9f, 1}, {200, 1, kModelErr}, {1, -300, kModelErr},
      {128, 0, kModelErr}, {0, -129, kModelErr}, {NAN, 0, kModelErr},
  };
  const std::vector<float> x = {1, -1, 2, 3};  // two channels of two pixels
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.a << ", " << r.b);
    const std::vector<zrk_test::CnnBlob> w = {{{1, 2, 1, 1}, {r.a, r.b}}};
    const LayerModel conv{"ConvolutionQuantize",
                          fl + "num_output:1,kernel_size:1,quanti_out:1",
                          w,
                          {{{1, 2, 1, 2}, x}}};
    const LayerModel fc{"FcQuantize", fl + "num_output:1", w, {{{1, 2, 1, 1}, {1, 2}}}};
    for (const LayerModel* m : {&conv, &fc}) {
      SCOPED_TRACE(m->type);
      const Bytes file = stored(single_layer_model(*m), Form::plain);
      ZnannRun zn;
      EXPECT_EQ(zn.open(file), r.status);
      CnnLibRun cl;
      EXPECT_EQ(cl.open(file), r.status);
      // Creation refuses it too, given the memory of a model that fits.
      LayerModel twin = *m;
      twin.blobs = {{{1, 2, 1, 1}, {1, 1}}};
      bool made = false;
      EXPECT_EQ(znann_create_model_in(file, stored(single_layer_model(twin), Form::plain), &made),
                r.status);
      EXPECT_EQ(made, r.status == 1);
    }
    if (std::isnan(r.a)) continue;
    LayerModel dequantised = conv;
    dequantised.hyper = fl + "num_output:1,kernel_size:1,quanti_out:0";
    expect_both_roads(dequantised, {{r.a * x[0] + r.b * x[2], r.a * x[1] + r.b * x[3]}}, 1e-6);
  }
}

// ---------------------------------------------------------------- int8 average

// Float input -> int8 codes (identity 1 x 1 fixed-point convolution, all
// lengths 0) -> average over pairs of pixels -> identity dequantised
// convolution: the pair means of half-integers round upwards, as every
// int8 layer's trim does, in the tensor-core mode (capability 7.5) and in
// the vec4 mode (6.1) alike.
TEST(PoolingQuantizeRows, AverageTiesRoundUpInBothModes) {
  const int C = 6;
  std::vector<float> eye((size_t)C * C, 0.0f);
  for (int c = 0; c < C; ++c) eye[(size_t)(c * C + c)] = 1.0f;
  const std::string fl =
      "fl_layer_in:0,fl_layer_out:0,fl_params:0,bias_term:0,num_output:" + std::to_string(C) +
      ",kernel_size:1,";
  zrk_test::CnnModel model;
  model.input_num = 1;
  model.input_shapes = {{1, C, 1, 2}};
  model.layers.push_back(zrk_test::cnn_input_layer({"x"}));
  model.layers.push_back({"q",
                          "ConvolutionQuantize",
                          fl + "quanti_out:1",
                          {{{C, C, 1, 1}, eye}},
                          false,
                          std::nullopt,
                          {"x"},
                          {"q"}});
  model.layers.push_back({"pool",
                          "PoolingQuantize",
                          std::string("pool:AVE,kernel_h:1,kernel_w:2,stride_h:1,stride_w:2"),
                          {},
                          false,
                          std::nullopt,
                          {"q"},
                          {"pool"}});
  model.layers.push_back({"dq",
                          "ConvolutionQuantize",
                          fl + "quanti_out:0",
                          {{{C, C, 1, 1}, eye}},
                          false,
                          std::nullopt,
                          {"pool"},
                          {"dq"}});
  // Per channel its two pixels; the means -17.5, 18.5, 3.5, -0.5, 5 and
  // -2.5 become floor(mean + 0.5).
  const float pairs[C][2] = {{-17, -18}, {18, 19}, {3, 4}, {-1, 0}, {4, 6}, {-2, -3}};
  std::vector<float> x, want;
  for (int c = 0; c < C; ++c) {
    x.insert(x.end(), {pairs[c][0], pairs[c][1]});
    want.push_back(std::floor((pairs[c][0] + pairs[c][1]) / 2 + 0.5f));
  }
  for (int major : {7, 6}) {
    SCOPED_TRACE(major == 7 ? "tensor-core mode" : "vec4 mode");
    qdev::host_override_capability(major, major == 7 ? 5 : 1);
    for (int road = 0; road < 2; ++road) {
      SCOPED_TRACE(road == 0 ? "ZNANN_" : "CNN_LIB_");
      std::vector<LayerTop> got;
      const int32_t st = road == 0 ? run_model_znann(model, {{{1, C, 1, 2}, x}}, &got)
                                   : run_model_cnn_lib(model, {{{1, C, 1, 2}, x}}, 3, &got);
      EXPECT_EQ(st, 1);
      if (st == 1) {
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].values, want);
      }
    }
  }
  qdev::host_override_capability(0, 0);
}

// ---------------------------------------------------------------- SegPost

// One box planted as a score peak at its centre, foreground (SegPost) or
// class 1 (SegMultiClsPost, two class planes) over its pixels and every
// pixel's regression pointing at it: the instance map (top 0, 32-bit
// integers) reads as the floats 1 over the box and 0 elsewhere, row by row
// over the image; top 1 starts with the box's row (w, h, cx, cy, score).
// Also behind an in-place Dropout; behind a Power layer the map has no
// reading and sizing refuses it.
TEST(SegPostRows, InstanceMapReachesTheCaller) {
  const int W = 10, H = 8, MW = 12, MH = 10, C = 5;
  const float cx = 4, cy = 3, bw = 6, bh = 4, score = 0.9f;
  const int x0 = 2, x1 = 6, y0 = 2, y1 = 4;
  // Background 0.5 everywhere, the box's plane 0 but over the box.
  std::vector<float> scores(2 * W * H, 0.0f), weight(W * H, 1.0f), reg(4 * W * H, 0.0f);
  std::fill(scores.begin(), scores.begin() + W * H, 0.5f);
  std::vector<float> map(W * H, 0.0f);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const int i = y * W + x;
      scores[(size_t)(W * H + i)] = x == (int)cx && y == (int)cy ? score : 0.6f;
      reg[(size_t)i] = std::log10(bw / 50.0f);
      reg[(size_t)(W * H + i)] = std::log10(bh / 50.0f);
      reg[(size_t)(2 * W * H + i)] = (cx - (float)x) / (bw / 2);
      reg[(size_t)(3 * W * H + i)] = (cy - (float)y) / (bh / 2);
      map[(size_t)i] = 1.0f;
    }
  const std::string text =
      "min_distance:2,threshold:0.7,nms_th:0.3,max_width:12,max_height:10,img_width:10,"
      "img_height:8";
  const std::vector<float> row = {bw, bh, cx, cy, score};
  for (const char* type : {"SegPost", "SegMultiClsPost"}) {
    SCOPED_TRACE(type);
    LayerModel m{type, text, {}, {}, 2};
    if (std::string(type) == "SegPost")
      m.inputs = {{{1, 2, H, W}, scores}, {{1, 1, H, W}, weight}, {{1, C - 1, H, W}, reg}};
    else
      m.inputs = {{{1, 1, H, W}, weight}, {{1, C - 1, H, W}, reg}, {{1, 2, H, W}, scores}};
    for (bool dropout : {false, true}) {
      SCOPED_TRACE(dropout ? "behind a Dropout" : "last layer");
      m.dropout = dropout;
      for (int road = 0; road < 2; ++road) {
        SCOPED_TRACE(road == 0 ? "ZNANN_" : "CNN_LIB_");
        std::vector<LayerTop> got;
        ASSERT_EQ(road == 0 ? run_layer_znann(m, &got) : run_layer_cnn_lib(m, &got), 1);
        // ZNANN_ reads the Dropout's output alone.
        ASSERT_EQ(got.size(), road == 0 && dropout ? 1u : 2u);
        ASSERT_EQ(got[0].values.size(), (size_t)MW * MH);
        EXPECT_EQ(std::vector<float>(got[0].values.begin(), got[0].values.begin() + W * H), map);
        if (got.size() < 2) continue;
        ASSERT_EQ(got[1].values.size(), (size_t)C * MW * MH);
        for (int k = 0; k < C; ++k)
          EXPECT_NEAR(got[1].values[(size_t)k], row[(size_t)k], 1e-4f) << k;
      }
    }
    zrk_test::CnnModel power = single_layer_model(m);
    power.layers.pop_back();
    power.layers.push_back({"pow",
                            "Power",
                            std::string("power:1,scale:1,shift:0"),
                            {},
                            false,
                            std::nullopt,
                            {"y0"},
                            {"pow"}});
    std::vector<LayerTop> got;
    EXPECT_EQ(run_model_znann(power, m.inputs, &got), (int32_t)0x86004E21);
  }
}

// ---------------------------------------------------------------- SoloPostproc

// One level (grid 4, stride 8) of category maps, pooled maps and column
// and row mask maps over a 16 x 16 image, two classes. One instance planted
// at cell (1, 1), class 0, score 0.9, its mask [2, 5) x [2, 5):
// kept, one row (image 0, class 0, 0.9). Its score 0.2 below score_thr:
// the empty result's row (0, -1, 0) reaches the caller.
TEST(SoloPostprocRows, EmptyResultRowReachesTheCaller) {
  const int M = 16, K = 2;
  for (float score : {0.9f, 0.2f}) {
    SCOPED_TRACE(score);
    LayerModel m{"SoloPostproc",
                 "stage:1,strides:8,score_thr:0.3,mask_thr:0.5,max_width:32,max_height:32",
                 {},
                 {{{1, 6, 1, 1}, std::vector<float>(6, (float)M)}},
                 2};
    m.output = 0;  // the masks are int8
    for (int S : {4}) {
      std::vector<float> cate((size_t)K * S * S, 0.05f),
          pooled((size_t)K * (S + 1) * (S + 1), 0.05f);
      std::vector<float> xs((size_t)S * M * M, 0.0f), ys((size_t)S * M * M, 0.0f);
      if (S == 4) {
        cate[(size_t)(1 * S + 1)] = score;
        pooled[(size_t)(1 * (S + 1) + 1)] = score;
        for (int y = 0; y < M; ++y)
          for (int x = 2; x < 5; ++x) {
            xs[(size_t)((1 * M + y) * M + x)] = 1.0f;
            ys[(size_t)((1 * M + x) * M + y)] = 1.0f;
          }
      }
      m.inputs.push_back({{1, K, S, S}, cate});
      m.inputs.push_back({{1, K, S + 1, S + 1}, pooled});
      m.inputs.push_back({{1, S, M, M}, xs});
      m.inputs.push_back({{1, S, M, M}, ys});
    }
    const std::vector<float> want =
        score > 0.3f ? std::vector<float>{0, 0, score} : std::vector<float>{0, -1, 0};
    expect_both_roads(m, {want}, 1e-6);
  }
}

}  // namespace
}  // namespace cnn_iface_test
