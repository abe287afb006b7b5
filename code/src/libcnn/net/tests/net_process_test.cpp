// Process calls on Input -> Dropout nets: the input stage, the outputs, the
// checks of inputs against create.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <vector>

#include "libcnn/net/cnn_net_internal.h"
#include "testkit/cnn_net_test_util.h"
#include "libcuda/qdev.h"
#include "libcuda/qdev_context.h"

using namespace zrk_test;
using net_test::host_input;
using net_test::Instance;
using net_test::Model;
using net_test::request;

namespace {

// Values wrap at 256: with step 7 the run is 3, 10, 17 and so on, and index 37 gives 262, stored
// as 6. Neighbouring bytes differ, so shifted or swapped data shows up in a comparison.
std::vector<uint8_t> ramp(size_t n, int step = 7) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(i * step + 3);
  return v;
}

// Holds a model together with the instance made from it. Members are destroyed in reverse order,
// so the instance goes before the model it was built on; keep m declared first.
struct Net {
  Model m;
  Instance in;
  // Returns the model's status if that step fails, and the instance's otherwise, so one check
  // covers both. With outs left empty, the net gives the output of its last layer.
  int32_t build(const CnnModel& cm, std::vector<std::vector<int32_t>> shapes,
                std::vector<std::array<int32_t, 2>> outs = {}) {
    int32_t st = m.build(cnn_plain_model(cm));
    if (st != 1) return st;
    return in.build(request(m.model, shapes, outs));
  }
  // Clears got first, so a count from an earlier call can't be mistaken for this one's. The
  // descriptions only point at pixel data, which the caller must keep alive during the call. The
  // default last of -1 sets no earlier stopping layer.
  int32_t run(std::vector<cnn_lib_input_desc> inputs, int32_t last = -1) {
    got = 0;
    return CNN_NET_process(in.net, inputs.data(), (int32_t)inputs.size(), last, out, 32, &got);
  }
  cnn_net_output out[32];
  int32_t got = 0;
};

TEST(NetProcess, EightBitAndFloatInputsComeOutAsFloats) {
  Net n;
  ASSERT_EQ(n.build(cnn_input_dropout_model(2, 3, 5, 7), {{2, 3, 5, 7}}), 1);
  std::vector<uint8_t> px = ramp(2 * 3 * 5 * 7);
  ASSERT_EQ(n.run({host_input({2, 3, 5, 7}, CNN_INPUT_U8, px.data())}), 1);
  ASSERT_EQ(n.got, 1);
  EXPECT_EQ(n.out[0].ndims, 4);
  EXPECT_EQ(n.out[0].shape[0], 2);
  EXPECT_EQ(n.out[0].shape[3], 7);
  for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(n.out[0].data[i], (float)px[i]) << i;

  std::vector<float> f(px.size());
  // Multiples of a quarter are exact in a float at this size, so the outputs can be compared for
  // equality without a tolerance.
  for (size_t i = 0; i < f.size(); ++i) f[i] = -0.25f * (float)i;
  // A copy taken before the run, since comparing f with itself afterwards couldn't show a change.
  const std::vector<float> keep = f;
  ASSERT_EQ(n.run({host_input({2, 3, 5, 7}, CNN_INPUT_FLT32, f.data())}), 1);
  for (size_t i = 0; i < f.size(); ++i) ASSERT_EQ(n.out[0].data[i], f[i]) << i;
  EXPECT_EQ(f, keep);  // the caller's data is not worked on in place
  // Host data of the Input's output: the caller's floats, never its bytes.
  EXPECT_EQ(CNN_NET_layer(n.in.net, 0)->output_blobs[0].host_data, f.data());
  // The 8-bit call follows the float one on purpose: the pointer to the caller's floats must be
  // cleared, not left over from the previous call.
  ASSERT_EQ(n.run({host_input({2, 3, 5, 7}, CNN_INPUT_U8, px.data())}), 1);
  EXPECT_EQ(CNN_NET_layer(n.in.net, 0)->output_blobs[0].host_data, nullptr);
}

TEST(NetProcess, DropoutOutputIsTheInputsData) {
  Net n;
  ASSERT_EQ(n.build(cnn_input_dropout_model(1, 1, 2, 2), {{1, 1, 2, 2}}), 1);
  std::vector<uint8_t> px = {1, 2, 3, 4};
  ASSERT_EQ(n.run({host_input({1, 1, 2, 2}, CNN_INPUT_U8, px.data())}), 1);
  cnn_layer* input = CNN_NET_layer(n.in.net, 0);
  cnn_layer* drop = CNN_NET_layer(n.in.net, 1);
  // Dropout passes its input through by sharing the buffer, not by copying it. The write of 42
  // below proves the sharing, because it's made through one layer's blob and read through the
  // other's.
  ASSERT_EQ(drop->output_blobs[0].gpu_data, input->output_blobs[0].gpu_data);
  static_cast<float*>(drop->output_blobs[0].gpu_data)[2] = 42.0f;
  EXPECT_EQ(static_cast<float*>(input->output_blobs[0].gpu_data)[2], 42.0f);
  EXPECT_EQ(drop->output_blobs[0].vec_align, 2);  // from the description's hw_type
}

TEST(NetProcess, SmallerInputsRunLargerOnesAreRefused) {
  Net n;
  ASSERT_EQ(n.build(cnn_input_dropout_model(2, 3, 8, 8), {{2, 3, 8, 8}}), 1);
  std::vector<uint8_t> px = ramp(2 * 3 * 8 * 8);
  struct Case {
    std::vector<int32_t> shape;
    int32_t status;
  };
  // The net was created for 2 * 3 * 8 * 8 = 384 bytes. 2x3x4x16 is also 384 and runs, while
  // 2x3x8x9 needs 432 and 3x3x8x8 needs 576. The five-dimensional shape is still 384 bytes, so its
  // refusal is about the number of dimensions.
  const Case cases[] = {
      {{1, 3, 8, 8}, 1},
      {{2, 3, 4, 16}, 1},  // same bytes, another shape
      {{2, 3, 8, 9}, (int32_t)0x80000003},
      {{3, 3, 8, 8}, (int32_t)0x80000003},
      {{2, 3, 8, 8, 1}, (int32_t)0x80000003},  // dimensions differ from create
      {{2, -3, 8, 8}, (int32_t)0x80000003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape.size());
    // px holds just 384 bytes, so the larger shapes claim more than the buffer has and must be
    // refused before any pixel is copied.
    cnn_lib_input_desc d = host_input(c.shape, CNN_INPUT_U8, px.data());
    EXPECT_EQ(n.run({d}), c.status);
    if (c.status == 1) {
      EXPECT_EQ(n.out[0].shape[0], c.shape[0]);
      EXPECT_EQ(n.out[0].shape[3], c.shape[3]);
    }
  }
}

TEST(NetProcess, EmptyInputSkipsTheLayersAndGivesEmptyOutputs) {
  Net n;
  ASSERT_EQ(n.build(cnn_input_dropout_model(2, 3, 8, 8), {{2, 3, 8, 8}}), 1);
  // Zero channels leave nothing to read, so a null data pointer is accepted here, unlike in a
  // shape that has elements.
  ASSERT_EQ(n.run({host_input({2, 0, 8, 8}, CNN_INPUT_U8, nullptr)}), 1);
  ASSERT_EQ(n.got, 1);
  // The first output dimension is 0 although the input's batch is 2: the output is marked empty as
  // a whole and doesn't repeat the input's shape.
  EXPECT_EQ(n.out[0].shape[0], 0);
}

TEST(NetProcess, BadInputs) {
  Net n;
  ASSERT_EQ(n.build(cnn_input_dropout_model(1, 3, 4, 4), {{1, 3, 4, 4}}), 1);
  std::vector<uint8_t> px = ramp(48);
  struct Case {
    const char* what;
    cnn_lib_input_desc d;
    int32_t status;
  };
  cnn_lib_input_desc ok = host_input({1, 3, 4, 4}, CNN_INPUT_U8, px.data());
  // Copies the valid description and changes one field, so each case has a single cause for its
  // refusal.
  auto with = [&](auto edit) {
    cnn_lib_input_desc d = ok;
    edit(d);
    return d;
  };
  const Case cases[] = {
      {"no data", with([](cnn_lib_input_desc& d) { d.data = nullptr; }), (int32_t)0x80000002},
      {"data type 2", with([](cnn_lib_input_desc& d) { d.data_type = 2; }), (int32_t)0x80000003},
      {"location 1", with([](cnn_lib_input_desc& d) { d.mem_location = 1; }),
       (int32_t)0x80000003},
      {"yuv without room", with([](cnn_lib_input_desc& d) { d.pixel_format = CNN_PIXEL_NV12; }),
       (int32_t)0x80000003},
      {"pixel format 5", with([](cnn_lib_input_desc& d) { d.pixel_format = 5; }),
       (int32_t)0x80000003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(n.run({c.d}), c.status);
  }
  // The model has one input, so a second valid description is one too many.
  EXPECT_EQ(n.run({ok, ok}), (int32_t)0x80000003);
  // These calls go to CNN_NET_process directly because Net::run fixes the net, the output array
  // and its room, which are the arguments varied here.
  cnn_net_output out[1];
  int32_t got = 0;
  EXPECT_EQ(CNN_NET_process(nullptr, &ok, 1, -1, out, 1, &got), (int32_t)0x80000002);
  EXPECT_EQ(CNN_NET_process(n.in.net, nullptr, 1, -1, out, 1, &got), (int32_t)0x80000002);
  // Room for no outputs counts as a bad argument, whereas a missing pointer gives the null-pointer
  // status.
  EXPECT_EQ(CNN_NET_process(n.in.net, &ok, 1, -1, out, 0, &got), (int32_t)0x80000003);
  EXPECT_EQ(CNN_NET_process(n.in.net, &ok, 1, -1, out, 1, nullptr), (int32_t)0x80000002);
  // The net has layers 0 and 1, so 2 is past the end.
  EXPECT_EQ(CNN_NET_process(n.in.net, &ok, 1, 2, out, 1, &got), (int32_t)0x80000003);
  // The selected output (the last layer) would not be run.
  EXPECT_EQ(CNN_NET_process(n.in.net, &ok, 1, 0, out, 1, &got), (int32_t)0x80000003);
}

TEST(NetProcess, SelectedOutputsOfSeveralLayersAndInputs) {
  CnnModel cm;
  cm.input_num = 2;
  cm.input_shapes = {{1, 1, 2, 3}, {1, 2, 1, 2}};
  cm.layers = {cnn_input_layer({"a", "b"}), cnn_dropout_layer("da", "a", "a1"),
               cnn_dropout_layer("db", "b", "b1")};
  Net n;
  // Each pair names a layer and an output. {0, -1} takes all outputs of layer 0, here two. In {-2,
  // 0} the layer is counted from the end: with three layers, -2 is layer 1, "da". Together that
  // makes three outputs, in the order asked for.
  ASSERT_EQ(n.build(cm, {{1, 1, 2, 3}, {1, 2, 1, 2}}, {{0, -1}, {-2, 0}}), 1);
  std::vector<uint8_t> a = {1, 2, 3, 4, 5, 6};
  std::vector<float> b = {0.5f, 1.5f, 2.5f, 3.5f};
  ASSERT_EQ(n.run({host_input({1, 1, 2, 3}, CNN_INPUT_U8, a.data()),
                   host_input({1, 2, 1, 2}, CNN_INPUT_FLT32, b.data())}),
            1);
  ASSERT_EQ(n.got, 3);
  EXPECT_EQ(n.out[0].shape[3], 3);
  // Output 0 is "a", converted from bytes, and output 1 is "b", which came in as floats, so both
  // input types are used in one call.
  EXPECT_EQ(n.out[0].data[5], 6.0f);
  EXPECT_EQ(n.out[1].shape[1], 2);
  EXPECT_EQ(n.out[1].data[3], 3.5f);
  EXPECT_EQ(n.out[2].data[0], 1.0f);  // layer "da"
  // Run only the Input layer: its outputs are selected, layer 1 is not run.
  EXPECT_EQ(n.run({host_input({1, 1, 2, 3}, CNN_INPUT_U8, a.data()),
                   host_input({1, 2, 1, 2}, CNN_INPUT_FLT32, b.data())},
                  0),
            (int32_t)0x80000003);
}

// The input stage agrees with cv::dnn::blobFromImage: (x - mean[c]) * scale.
TEST(NetProcess, MeanAndScaleMatchBlobFromImage) {
  // Height and width differ, so a mix-up of rows and columns can't cancel out.
  const int H = 9, W = 13;
  std::vector<uint8_t> planar = ramp(3 * H * W, 11);
  cv::Mat img(H, W, CV_8UC3);
  // Reorders the planes into the interleaved pixels that OpenCV expects. Channel 1 at y = 2, x = 3
  // comes from (1 * 9 + 2) * 13 + 3 = 146.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) img.at<cv::Vec3b>(y, x)[c] = planar[(c * H + y) * W + x];
  const float mean[3] = {104.0f, 117.5f, 123.25f};
  const float scale = 0.017f;

  struct Case {
    bool use_mean;
    bool use_scale;
  };
  for (Case c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(std::to_string(c.use_mean) + std::to_string(c.use_scale));
    CnnModel cm = cnn_input_dropout_model(1, 3, H, W);
    if (c.use_mean) cm.mean_value = std::vector<float>(mean, mean + 3);
    if (c.use_scale) cm.scale = scale;
    Net n;
    ASSERT_EQ(n.build(cm, {{1, 3, H, W}}), 1);
    ASSERT_EQ(n.run({host_input({1, 3, H, W}, CNN_INPUT_U8, planar.data())}), 1);
    // Without a mean the default Scalar is all zeros, so OpenCV subtracts nothing.
    cv::Scalar m = c.use_mean ? cv::Scalar(mean[0], mean[1], mean[2]) : cv::Scalar();
    // The empty size keeps the image's own size, and the two false flags turn off the red-blue
    // swap and the crop. Any of these would change the reference and break the element-by-element
    // match.
    cv::Mat ref = cv::dnn::blobFromImage(img, c.use_scale ? scale : 1.0, cv::Size(), m, false,
                                         false, CV_32F);
    ASSERT_EQ(ref.total(), (size_t)(3 * H * W));
    const float* r = ref.ptr<float>();
    // ASSERT_FLOAT_EQ allows a difference of 4 units in the last place, because the two sides
    // needn't round their intermediate results alike.
    for (int i = 0; i < 3 * H * W; ++i) ASSERT_FLOAT_EQ(n.out[0].data[i], r[i]) << i;
  }
}

TEST(NetProcess, MeanFileIsSubtractedPerPosition) {
  const int C = 2, H = 3, W = 4;
  CnnModel cm = cnn_input_dropout_model(2, C, H, W);
  CnnBlob mf;
  // The mean has no batch dimension: one set of 24 values serves every image in the batch.
  mf.dims = {C, H, W};
  for (int i = 0; i < C * H * W; ++i) mf.data.push_back(0.5f * (float)i);
  cm.mean_file = mf;
  cm.scale = 2.0f;
  Net n;
  ASSERT_EQ(n.build(cm, {{2, C, H, W}}), 1);
  std::vector<uint8_t> px = ramp(2 * C * H * W);
  ASSERT_EQ(n.run({host_input({2, C, H, W}, CNN_INPUT_U8, px.data())}), 1);
  for (int i = 0; i < 2 * C * H * W; ++i) {
    // The modulo restarts the mean for the second image. For i = 30 the pixel is 30 * 7 + 3 = 213
    // and the mean is element 6, or 3.0, so the output is (213 - 3) * 2 = 420.
    float want = ((float)px[i] - mf.data[i % (C * H * W)]) * 2.0f;
    ASSERT_EQ(n.out[0].data[i], want) << i;
  }
  // A mean of another shape than the input's is refused by the mean launcher.
  ASSERT_EQ(n.run({host_input({2, C, H, W - 1}, CNN_INPUT_U8, px.data())}),
            (int32_t)0x80000031);
}

TEST(NetProcess, YuvInputBecomesColourPlanes) {
  const int H = 2, W = 4;
  Model m;
  ASSERT_EQ(m.build(cnn_plain_model(cnn_input_dropout_model(1, 3, H, W))), 1);
  auto req = request(m.model, {{1, 3, H, W}});
  // The instance must be told of the pixel format at create. One built without it refuses NV12
  // input, as the bad-input cases show.
  req.input_pixel_format = CNN_PIXEL_NV12;
  Instance in;
  ASSERT_EQ(in.build(req), 1);
  // Y = 128 everywhere, U = V = 128: every plane 128.
  std::vector<uint8_t> nv12(W * H * 3 / 2, 128);
  // The shape describes the three colour planes the net works on, not the buffer: nv12 has 8 luma
  // and 4 chroma bytes, 12 in all, for 24 output values.
  cnn_lib_input_desc d = host_input({1, 3, H, W}, CNN_INPUT_U8, nv12.data());
  d.pixel_format = CNN_PIXEL_NV12;
  cnn_net_output out[1];
  int32_t got = 0;
  ASSERT_EQ(CNN_NET_process(in.net, &d, 1, -1, out, 1, &got), 1);
  for (int i = 0; i < 3 * H * W; ++i) ASSERT_EQ(out[0].data[i], 128.0f) << i;
  // Y = 0, U = V = 0: blue 0, green 135, red 0.
  std::fill(nv12.begin(), nv12.end(), 0);
  ASSERT_EQ(CNN_NET_process(in.net, &d, 1, -1, out, 1, &got), 1);
  // Planes of 8 values follow each other as blue, green and red, so their first elements are at 0,
  // 8 and 16. Chroma of 0 lies 128 below neutral, which pulls blue and red under zero, where
  // they're clamped, and raises green.
  EXPECT_EQ(out[0].data[0], 0.0f);
  EXPECT_EQ(out[0].data[H * W], 135.0f);
  EXPECT_EQ(out[0].data[2 * H * W], 0.0f);
}

// Two instances of one model on one caller context, the second bound to a
// stream of its own kind: each keeps its own data and the stream copies
// are waited for.
TEST(NetProcess, InstancesShareAModelAndAContext) {
  Model m;
  ASSERT_EQ(m.build(cnn_plain_model(cnn_input_dropout_model(1, 2, 3, 3))), 1);
  mem_tab ct{};
  ASSERT_EQ(QORCUDA_GetMemSize(&ct), 1);
  net_test::Blocks cb;
  cb.grant({ct, ct, ct});
  cuda_handle* ctx = nullptr;
  ASSERT_EQ(QORCUDA_Create(&cb.tab[0], &ctx), 1);
  auto req = request(m.model, {{1, 2, 3, 3}});
  // Both instances get the same context, so a change of its stream can reach either of them.
  req.cuda = ctx;
  Instance a, b;
  ASSERT_EQ(a.build(req), 1);
  ASSERT_EQ(b.build(req), 1);
  qdev::cudaStream_t stream = nullptr;
  ASSERT_EQ(qdev::cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), 0);
  // Different steps give the two inputs different bytes from index 1 on, so results that got mixed
  // between instances would be noticed.
  std::vector<uint8_t> pa = ramp(18, 1), pb = ramp(18, 5);
  cnn_lib_input_desc da = host_input({1, 2, 3, 3}, CNN_INPUT_U8, pa.data());
  cnn_lib_input_desc db = host_input({1, 2, 3, 3}, CNN_INPUT_U8, pb.data());
  cnn_net_output oa[1], ob[1];
  int32_t got = 0;
  ASSERT_EQ(CNN_NET_process(a.net, &da, 1, -1, oa, 1, &got), 1);
  cnn_stream_record own{CNN_STREAM_KIND_OWN, 0, stream};
  // Set between the two calls: a has already run without the stream, and b picks it up from the
  // shared context when it is processed.
  ASSERT_EQ(cnn_cuda_set_stream(ctx, &own), 1);
  ASSERT_EQ(CNN_NET_process(b.net, &db, 1, -1, ob, 1, &got), 1);
  EXPECT_EQ(b.net->has_stream, 1);
  EXPECT_EQ(a.net->has_stream, 0);  // bound at its own last call
  for (int i = 0; i < 18; ++i) {
    ASSERT_EQ(oa[0].data[i], (float)pa[i]);
    ASSERT_EQ(ob[0].data[i], (float)pb[i]);
  }
  // The instances return separate buffers, so a's result could still be read after b had run.
  EXPECT_NE(oa[0].data, ob[0].data);
  EXPECT_EQ(qdev::cudaStreamDestroy(stream), 0);
  EXPECT_EQ(QORCUDA_Release(ctx), 1);
}

}  // namespace
