// ASI_InnerProduct against double references: the plain product over rows
// of input-c values, the window form over every e x e window at its step;
// the layer configuration; the layer_index that descriptions without one
// take within a model; the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libcnn/layers/tests/asi_config_record.h"
#include "libcnn/layers/tests/conv_test_util.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "testkit/cnn_model_writer.h"

namespace {

// These hex literals exceed INT32_MAX and are therefore unsigned; the casts turn them into the
// negative codes that the int32_t results are compared with. Success is 1, not 0.
constexpr int32_t kModelErr = (int32_t)0x80000031;
constexpr int32_t kBadArg = (int32_t)0x80000003;
constexpr int32_t kNullPtr = (int32_t)0x80000002;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;

// Blob order matters: the weights first, one row of K values per output, then the bias as N x 1. A
// null b leaves the second blob out instead of writing zeros, to go with bias_term:0.
zrk_test::Bytes fc_blobs(int32_t N, int32_t K, const std::vector<float>& w,
                         const std::vector<float>* b) {
  std::vector<zrk_test::CnnBlob> blobs = {{{N, K, 1, 1}, w}};
  if (b != nullptr) blobs.push_back({{N, 1, 1, 1}, *b});
  return zrk_test::cnn_param_blob_bytes(blobs);
}

// y[r][j] = sum_k x[r][k] w[j][k] + b[j].
std::vector<double> rows_times(const std::vector<double>& x, int32_t rows, int32_t K,
                               const std::vector<float>& w, const std::vector<float>* b,
                               int32_t N) {
  std::vector<double> y;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t j = 0; j < N; ++j) {
      double s = b != nullptr ? (*b)[j] : 0.0;
      for (int32_t k = 0; k < K; ++k) s += x[(size_t)r * K + k] * w[(size_t)j * K + k];
      y.push_back(s);
    }
  return y;
}

// ASSERT_* returns from this helper only, so the calling test goes on after a mismatch. The sizes
// are compared first because the loop indexes want by the length of got.
void expect_near(const std::vector<float>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-4) << "at " << i;
}

TEST(AsiInnerProductPlain, RowsOfInputChannels) {
  struct Case {
    std::vector<int32_t> shape;
    int32_t N;
    bool bias;
  };
  const Case cases[] = {
      {{2, 64, 1, 1}, 10, true}, {{2, 5, 2, 3}, 7, false}, {{1, 9, 1, 1}, 3, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE("c " + std::to_string(k.shape[1]));
    const int32_t K = k.shape[1];
    // Each pixel of each image counts as a row: {2, 5, 2, 3} gives 2 * 2 * 3 = 12 rows of K = 5.
    // Nothing is transposed, so row 0 is the first five of channel 0's six values, and row 1 is
    // the sixth followed by four values of channel 1.
    const int32_t rows = k.shape[0] * k.shape[2] * k.shape[3];
    const auto x = conv_test::seeded((size_t)rows * K, 31);
    const auto w = conv_test::seeded((size_t)k.N * K, 32);
    const auto b = conv_test::seeded((size_t)k.N, 33);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("ASI_InnerProduct",
                      "layer_index:0,num_output:" + std::to_string(k.N) +
                          ",bias_term:" + (k.bias ? "1" : "0"),
                      1, 1, 0, fc_blobs(k.N, K, w, k.bias ? &b : nullptr)),
              1);
    direct_rig::Blob in = direct_rig::Blob::floats(k.shape, x);
    ASSERT_EQ(l.create({&in.b}), 1);
    ASSERT_EQ(l.run(), 1);
    EXPECT_EQ(l.out().shape[0], rows);
    EXPECT_EQ(l.out().shape[1], k.N);
    // The NCHW data read as rows of c values, as it lies.
    expect_near(direct_rig::floats_of(l.out()), rows_times(std::vector<double>(x.begin(), x.end()),
                                                           rows, K, w, k.bias ? &b : nullptr, k.N));
  }
}

// Window (wy, wx) of image b, flattened channel by channel, row by row.
std::vector<double> windows_of(const std::vector<float>& x, int32_t n, int32_t C, int32_t H,
                               int32_t W, int32_t e, int32_t s) {
  // Integer division drops the border that a further step cannot cover. With H 7, W 6, e 3 and s
  // 2, ph = 4 / 2 + 1 = 3 and pw = 3 / 2 + 1 = 2; windows start at columns 0 and 2, so column 5 is
  // not read. Needs e no larger than H and W, and s above 0.
  const int32_t ph = (H - e) / s + 1, pw = (W - e) / s + 1;
  std::vector<double> rows;
  // This nesting fixes the order of the reference rows: image, window row, window column. Changing
  // it would pair outputs with the wrong windows, because the results are compared element by
  // element.
  for (int32_t b = 0; b < n; ++b)
    for (int32_t wy = 0; wy < ph; ++wy)
      for (int32_t wx = 0; wx < pw; ++wx)
        for (int32_t c = 0; c < C; ++c)
          for (int32_t ky = 0; ky < e; ++ky)
            for (int32_t kx = 0; kx < e; ++kx)
              rows.push_back(x[(((size_t)b * C + c) * H + wy * s + ky) * W + wx * s + kx]);
  return rows;
}

TEST(AsiInnerProductWindows, EveryWindowAtItsStep) {
  struct Case {
    int32_t n, C, H, W, e, s, N;
  };
  const Case cases[] = {{1, 64, 7, 7, 3, 2, 10}, {2, 5, 7, 6, 3, 2, 4}, {2, 3, 5, 5, 2, 1, 5}};
  for (const Case& k : cases) {
    SCOPED_TRACE("C " + std::to_string(k.C) + " e " + std::to_string(k.e));
    // The text names no window size; e shows only in the row length of the weight blob, 64 * 3 * 3
    // = 576 in the first case. The text leaves out bias_term as well, yet the reference adds b, so
    // a bias is expected by default.
    const int32_t K = k.C * k.e * k.e;
    const auto x = conv_test::seeded((size_t)k.n * k.C * k.H * k.W, 34);
    const auto w = conv_test::seeded((size_t)k.N * K, 35);
    const auto b = conv_test::seeded((size_t)k.N, 36);
    direct_rig::Layer l;
    ASSERT_EQ(l.model("ASI_InnerProduct",
                      "layer_index:1,num_output:" + std::to_string(k.N) +
                          ",sample_interval:" + std::to_string(k.s),
                      1, 1, 0, fc_blobs(k.N, K, w, &b)),
              1);
    direct_rig::Blob in = direct_rig::Blob::floats({k.n, k.C, k.H, k.W}, x);
    ASSERT_EQ(l.create({&in.b}), 1);
    ASSERT_EQ(l.run(), 1);
    const int32_t windows = ((k.H - k.e) / k.s + 1) * ((k.W - k.e) / k.s + 1);
    EXPECT_EQ(l.out().shape[0], k.n * windows);
    EXPECT_EQ(l.out().shape[1], k.N);
    expect_near(
        direct_rig::floats_of(l.out()),
        rows_times(windows_of(x, k.n, k.C, k.H, k.W, k.e, k.s), k.n * windows, K, w, &b, k.N));
  }
}

using asi_test::Record;

TEST(AsiInnerProductConfig, SetThenReshapeChangesTheBatch) {
  const int32_t C = 3, e = 2, N = 4, K = C * e * e;
  const auto x = conv_test::seeded((size_t)C * 8 * 8, 37);
  const auto w = conv_test::seeded((size_t)N * K, 38);
  direct_rig::Layer l;
  ASSERT_EQ(l.model("ASI_InnerProduct", "layer_index:1,num_output:4,bias_term:0,sample_interval:2",
                    1, 1, 0, fc_blobs(N, K, w, nullptr)),
            1);
  direct_rig::Blob in = direct_rig::Blob::floats({1, C, 8, 8}, x);
  ASSERT_EQ(l.create({&in.b}), 1);
  EXPECT_EQ(l.out().shape[0], 16);
  Record rec;
  // The new step is set on a layer that already exists, and the test reads the new shape only
  // after the next run. Step 2 gave (8 - 2) / 2 + 1 = 4 windows a side and 16 rows; step 3 gives 3
  // a side and 9 rows, which fit in the space made for 16.
  ASSERT_EQ(l.reg->set_config(l.priv, &l.layer, 0, rec.set(3)), 1);
  ASSERT_EQ(l.run(), 1);
  EXPECT_EQ(l.out().shape[0], 9);
  expect_near(direct_rig::floats_of(l.out()),
              rows_times(windows_of(x, 1, C, 8, 8, e, 3), 9, K, w, nullptr, N));
  // The record that carried the step in is reused to read the configuration back, so these cells
  // must be checked before the next rec.set.
  ASSERT_EQ(l.reg->get_config(l.priv, &l.layer, 0, rec.cells.data()), 1);
  EXPECT_EQ(rec.cells[602], 3);
  EXPECT_EQ(rec.cells[402], 3);
  EXPECT_EQ(rec.cells[802], 1);
  // A step of 1 needs 49 rows; creation carved 16.
  ASSERT_EQ(l.reg->set_config(l.priv, &l.layer, 0, rec.set(1)), 1);
  // The setter accepts this step, which is valid in itself; it is the run that fails, once the
  // shape follows from it. Step 0 and a null record are refused by the setter directly.
  EXPECT_EQ(l.run(), kModelErr);
  EXPECT_EQ(l.reg->set_config(l.priv, &l.layer, 0, rec.set(0)), kBadArg);
  EXPECT_EQ(l.reg->set_config(l.priv, &l.layer, 0, nullptr), kNullPtr);
}

// N and K must agree with the num_output in text and with the shape of the bottom, as nothing here
// checks them. The zero bias blob is there because the texts passed in do not switch the bias off.
zrk_test::CnnLayer fc_layer(const std::string& name, const std::string& bottom,
                            const std::string& top, const std::string& text, int32_t N, int32_t K) {
  zrk_test::CnnLayer l;
  l.name = name;
  l.type = "ASI_InnerProduct";
  l.hyper = text;
  l.blobs = {{{N, K, 1, 1}, conv_test::seeded((size_t)N * K, 39)},
             {{N, 1, 1, 1}, std::vector<float>(N, 0.0f)}};
  l.bottoms = {bottom};
  l.tops = {top};
  return l;
}

// Descriptions without "layer_index" alternate 1, 0, 1 within a model,
// whatever was built before: the window form, then the plain one.
TEST(AsiInnerProductLayerIndex, CountsWithinTheModel) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("model " + std::to_string(round));
    zrk_test::CnnModel m;
    m.input_num = 1;
    m.input_shapes = {{1, 2, 5, 5}};
    // The weight sizes tie each layer to one form. A row of fc1 holds 18 values, which is 2
    // channels of a 3 x 3 window and not a plain row of 2. fc2 takes rows of 3, the num_output of
    // fc1, and its text gives no step.
    m.layers = {zrk_test::cnn_input_layer({"data"}),
                fc_layer("fc1", "data", "a", "num_output:3,sample_interval:2", 3, 2 * 9),
                fc_layer("fc2", "a", "b", "num_output:4", 4, 3)};
    layer_rig::NetRun run;
    ASSERT_EQ(run.build(m, {{1, 2, 5, 5}}), 1);
    ASSERT_EQ(run.run({conv_test::seeded(50, 40)}), 1);
    ASSERT_EQ(run.outputs.size(), 1u);
    EXPECT_EQ(run.outputs[0].shape[0], 4);  // 2 x 2 windows, one row each
    EXPECT_EQ(run.outputs[0].shape[1], 4);
  }
}

TEST(AsiInnerProductRefusals, ModelShapesAndForward) {
  // Twelve weights per output suit both forms: a 2 x 2 window over the three channels of img, and
  // a plain row of the twelve channels of row.
  const auto w = conv_test::seeded(4 * 12, 41);
  const std::vector<float> b(4, 0.0f);
  const auto blobs = fc_blobs(4, 12, w, &b);
  const std::vector<float> x(2 * 12 * 25, 0.5f);
  struct Case {
    const char* why;
    std::string text;
    zrk_test::Bytes blobs;
    std::vector<int32_t> shape;
    int32_t dtype, format;
    int32_t model, create, forward;
  };
  const int32_t F = CNN_DT_FLT32, ZIP = CNN_FORMAT_NCHW_ZIP, PAD = CNN_FORMAT_NCHW_PAD;
  const std::vector<int32_t> img = {1, 3, 5, 5}, row = {1, 12, 1, 1};
  const std::string win = "layer_index:1,num_output:4", flat = "layer_index:0,num_output:4";
  // clang-format off
  const Case cases[] = {
      {"no num_output", "layer_index:1", blobs, img, F, 0, kNullPtr, 0, 0},
      {"unreadable num_output", "num_output:x", blobs, img, F, 0, kModelErr, 0, 0},
      {"bias blob missing", "num_output:4", fc_blobs(4, 12, w, nullptr), img, F, 0, kModelErr, 0,
       0},
      {"weights of other rows", "num_output:5", blobs, img, F, 0, kModelErr, 0, 0},
      {"rows not c * e * e", win + ",sample_interval:1", blobs, {1, 5, 5, 5}, F, 0, 1, kModelErr,
       0},
      {"window step 0", win, blobs, img, F, 0, 1, kModelErr, 0},
      {"window over the input", win + ",sample_interval:1", blobs, {1, 3, 1, 5}, F, 0, 1,
       kModelErr, 0},
      {"axis 1", flat + ",axis:1", blobs, row, F, 0, 1, kModelErr, 0},
      {"rows unlike the channels", flat, blobs, {1, 5, 1, 1}, F, 0, 1, kModelErr, 0},
      {"fp16", win + ",sample_interval:1", blobs, img, CNN_DT_FLT16, 0, 1, kNotSupport, 0},
      {"int8", flat, blobs, row, CNN_DT_INT8, 0, 1, kNotSupport, 0},
      // Layouts the product does not read: refused with the instance.
      {"zipped", flat, blobs, row, F, ZIP, 1, kNotSupport, 0},
      {"padded layout", flat, blobs, row, F, PAD, 1, kNotSupport, 0},
      {"axis -4 is 0", flat + ",axis:-4", blobs, row, F, 0, 1, 1, 1},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    direct_rig::Layer l;
    // Text and blobs are judged against each other before any input shape is known: num_output:5
    // does not match the four weight rows in blobs, and a text without bias_term does not match a
    // model that has no bias blob.
    const int32_t got = l.model("ASI_InnerProduct", k.text, 1, 1, 0, k.blobs);
    ASSERT_EQ(got, k.model == 0 ? 1 : k.model);
    if (k.model != 0) continue;
    direct_rig::Blob in = direct_rig::Blob::floats(k.shape, x, k.dtype);
    in.b.format = k.format;
    ASSERT_EQ(l.create({&in.b}), k.create);
    if (k.create == 1) {
      EXPECT_EQ(l.run(), k.forward);
    }
  }
}

}  // namespace
