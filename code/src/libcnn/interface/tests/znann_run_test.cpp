// Test nets run end to end through the ZNANN_ calls and the compact CNN_LIB_
// calls: the input stage against cv::dnn::blobFromImage, both interfaces
// alike, smaller actual sizes than creation's, two inputs, worker counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "interface_rig.h"
#include "libcnn/interface/cnn_lib_interface.h"
#include "libcuda/qdev_context.h"

namespace cnn_iface_test {
namespace {

// blobFromImage computes (x - mean) * scale in single precision, as the
// engine does: the results agree bit for bit.
float max_diff(const std::vector<float>& a, const std::vector<float>& b) {
  float m = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) m = std::fmax(m, std::fabs(a[i] - b[i]));
  return m;
}

// One 8-bit image through a ZNANN_ instance created for max_h x max_w.
std::vector<float> znann_values(ZnannRun& run, const cv::Mat& img, int32_t* dims_out = nullptr) {
  const std::vector<uint8_t> data = planar(img);
  const ZNANN_PROC_IN in = proc_in({u8_desc(img.channels(), img.rows, img.cols, data.data())});
  ZNANN_PROC_OUT out{};
  EXPECT_EQ(run.process(in, &out), 1);
  EXPECT_EQ(out.blob_num, 1);
  EXPECT_EQ(out.blobs[0].data_type, ZNANN_TYPE_F32);
  EXPECT_EQ(out.blobs[0].mem_kind, ZNANN_MEM_HOST);
  EXPECT_EQ(out.blobs[0].ndims, 4);
  if (dims_out)
    for (int i = 0; i < 4; ++i) dims_out[i] = out.blobs[0].dims[i];
  return out_values(out.blobs[0]);
}

class ZnannForms : public ::testing::TestWithParam<Form> {};

TEST_P(ZnannForms, InputStageMatchesBlobFromImageThroughBothInterfaces) {
  const int h = 37, w = 53;
  const Bytes file = stored(input_dropout(3, h, w), GetParam());
  const cv::Mat img = test_image(h, w, 3, 7);
  const std::vector<float> ref = reference_blob(img);

  ZnannRun zn;
  ASSERT_EQ(zn.open(file), 1);
  ASSERT_EQ(zn.create(create_param({u8_desc(3, h, w, nullptr)})), 1);
  int32_t dims[4];
  const std::vector<float> got = znann_values(zn, img, dims);
  EXPECT_EQ(dims[0], 1);
  EXPECT_EQ(dims[1], 3);
  EXPECT_EQ(dims[2], h);
  EXPECT_EQ(dims[3], w);
  ASSERT_EQ(got.size(), ref.size());
  EXPECT_EQ(max_diff(got, ref), 0.0f);

  CnnLibRun cl;
  ASSERT_EQ(cl.open(file), 1);
  ASSERT_EQ(cl.create(3, h, w), 1);
  std::vector<float> lib;
  const std::vector<uint8_t> data = planar(img);
  ASSERT_EQ(cl.process(3, h, w, data.data(), &lib), 1);
  EXPECT_EQ(lib, got);  // one engine behind both: bit for bit
}

INSTANTIATE_TEST_SUITE_P(All, ZnannForms,
                         ::testing::Values(Form::plain, Form::marked, Form::package),
                         [](const ::testing::TestParamInfo<Form>& i) {
                           return i.param == Form::plain    ? std::string("plain")
                                  : i.param == Form::marked ? std::string("marked")
                                                            : std::string("package");
                         });

// The code reader creates for its largest image and processes smaller ones;
// the instance's earlier calls must not leak into a later, smaller one.
TEST(ZnannRun, ProcessesSmallerImagesThanCreatedFor) {
  ZnannRun zn;
  ASSERT_EQ(zn.open(stored(input_dropout(3, 64, 64), Form::plain)), 1);
  ASSERT_EQ(zn.create(create_param({u8_desc(3, 64, 64, nullptr)})), 1);
  const struct {
    int h, w;
  } sizes[] = {{64, 64}, {40, 50}, {1, 1}, {64, 17}, {13, 64}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.h << "x" << s.w);
    const cv::Mat img = test_image(s.h, s.w, 3, 11 + s.h * 100 + s.w);
    int32_t dims[4];
    const std::vector<float> got = znann_values(zn, img, dims);
    EXPECT_EQ(dims[2], s.h);
    EXPECT_EQ(dims[3], s.w);
    EXPECT_EQ(max_diff(got, reference_blob(img)), 0.0f);
    EXPECT_EQ(got.size(), (size_t)3 * s.h * s.w);
  }
  // Larger than creation's by fp32 bytes: refused, the output untouched.
  const std::vector<uint8_t> big(3 * 65 * 64);
  ZNANN_PROC_OUT out;
  std::memset(&out, 0x5A, sizeof(out));
  EXPECT_EQ(zn.process(proc_in({u8_desc(3, 65, 64, big.data())}), &out), (int32_t)0x80000003);
  EXPECT_EQ(out.blob_num, 0x5A5A5A5A);
}

// The code reader's detection net: an 8-bit image and a float information
// input, one plane per channel.
TEST(ZnannRun, TwoInputsOfBothElementTypes) {
  zrk_test::CnnModel m = input_dropout(1, 48, 40, false);
  m.input_num = 2;
  m.input_shapes = {{1, 1, 48, 40}, {1, 1, 1, 3}};
  m.layers[0] = zrk_test::cnn_input_layer({"data", "info"});
  ZnannRun zn;
  ASSERT_EQ(zn.open(stored(m, Form::plain), 1), 1);
  const float info[3] = {48.0f, 40.0f, 1.0f};
  ZNANN_CREATE_PARAM p = create_param({u8_desc(1, 48, 40, nullptr), f32_desc(1, 1, 3, nullptr)});
  p.inputs[0].format = ZNANN_FORMAT_PLANE;
  p.inputs[1].format = ZNANN_FORMAT_PLANE;
  ASSERT_EQ(zn.create(p), 1);

  const cv::Mat img = test_image(30, 20, 1, 5);
  ZNANN_PROC_IN in = proc_in({u8_desc(1, 30, 20, img.data), f32_desc(1, 1, 3, info)});
  in.blobs[0].format = ZNANN_FORMAT_PLANE;
  in.blobs[1].format = ZNANN_FORMAT_PLANE;
  ZNANN_PROC_OUT out{};
  ASSERT_EQ(zn.process(in, &out), 1);
  ASSERT_EQ(out.blob_num, 1);
  const std::vector<float> got = out_values(out.blobs[0]);
  ASSERT_EQ(got.size(), (size_t)30 * 20);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], (float)img.data[i]) << i;
}

// The worker item: any count gives the same bytes as the processor count.
TEST(ZnannRun, WorkerCountDoesNotChangeResults) {
  const int h = 120, w = 96;
  const Bytes file = stored(input_dropout(3, h, w), Form::plain);
  const cv::Mat img = test_image(h, w, 3, 3);
  std::vector<float> first;
  const int64_t many = std::max<int64_t>(2, std::min<int64_t>(ZNANN_MAX_WORKERS,
                                                              std::thread::hardware_concurrency()));
  for (int64_t workers : {int64_t(-1), int64_t(0), int64_t(1), int64_t(3), many}) {
    SCOPED_TRACE(workers);
    ZnannRun zn;
    ASSERT_EQ(zn.open(file), 1);
    ZNANN_CREATE_PARAM p = create_param({u8_desc(3, h, w, nullptr)});
    if (workers >= 0) add_item(&p, ZNANN_ITEM_WORKERS, workers);
    ASSERT_EQ(zn.create(p), 1);
    const std::vector<float> got = znann_values(zn, img);
    if (first.empty()) first = got;
    EXPECT_EQ(got, first);
  }
  EXPECT_EQ(max_diff(first, reference_blob(img)), 0.0f);
}

// A caller's own GPU context is used instead of one laid in the instance,
// which then needs 2432 bytes less of entry [0].
TEST(ZnannRun, TakesTheCallersGpuContext) {
  zrk_test::GuardBuffer ctx_mem(CUDA_HANDLE_SIZE, CUDA_HANDLE_ALIGN);
  mem_tab t{};
  QORCUDA_GetMemSize(&t);
  t.base = ctx_mem.data();
  cuda_handle* ctx = nullptr;
  ASSERT_EQ(QORCUDA_Create(&t, &ctx), 1);
  {
    ZnannRun zn;
    ASSERT_EQ(zn.open(stored(input_dropout(3, 8, 8), Form::plain)), 1);
    ZNANN_CREATE_PARAM own = create_param({u8_desc(3, 8, 8, nullptr)});
    add_item(&own, ZNANN_ITEM_MODEL, 0);
    own.items[0].ptr = zn.model;
    ZNANN_CREATE_PARAM given = own;
    given.items[given.item_num].kind = ZNANN_ITEM_GPU_CONTEXT;
    given.items[given.item_num++].ptr = ctx;
    mem_tab a[ZNANN_MEM_TAB_NUM], b[ZNANN_MEM_TAB_NUM];
    ASSERT_EQ(ZNANN_GetMemSize(&own, a), 1);
    ASSERT_EQ(ZNANN_GetMemSize(&given, b), 1);
    EXPECT_EQ(a[0].size - b[0].size, (uint64_t)CUDA_HANDLE_SIZE);

    ZNANN_CREATE_PARAM p = create_param({u8_desc(3, 8, 8, nullptr)});
    p.items[p.item_num].kind = ZNANN_ITEM_GPU_CONTEXT;
    p.items[p.item_num++].ptr = ctx;
    ASSERT_EQ(zn.create(p), 1);
    const cv::Mat img = test_image(8, 8, 3, 1);
    EXPECT_EQ(max_diff(znann_values(zn, img), reference_blob(img)), 0.0f);
  }
  EXPECT_EQ(QORCUDA_Release(ctx), 1);
}

// The configuration calls take the engine's item list; kind 2 reads one
// topology entry per layer.
TEST(ZnannRun, ConfigurationReadsTheTopology) {
  ZnannRun zn;
  ASSERT_EQ(zn.open(stored(input_dropout(3, 8, 8), Form::plain)), 1);
  ASSERT_EQ(zn.create(create_param({u8_desc(3, 8, 8, nullptr)})), 1);
  auto cfg = std::make_unique<CNN_LIB_CONFIG>();
  CNN_LIB_TOPOLOGY topo[2];
  std::memset(topo, 0x5A, sizeof(topo));
  cfg->count = 1;
  cfg->items[0].kind = CNN_LIB_CFG_TOPOLOGY;
  cfg->items[0].buf = topo;
  cfg->items[0].size = (int32_t)sizeof(topo);
  ASSERT_EQ(ZNANN_GetConfig(zn.net, cfg.get(), CNN_LIB_CONFIG_SIZE), 1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(topo[i].index, i);
    EXPECT_EQ(topo[i].filled, 0);  // no quantised convolution here
  }
  EXPECT_EQ(ZNANN_GetConfig(zn.net, cfg.get(), CNN_LIB_CONFIG_SIZE - 1), (int32_t)0x80000003);
  EXPECT_EQ(ZNANN_GetConfig(nullptr, cfg.get(), CNN_LIB_CONFIG_SIZE), (int32_t)0x80000002);
  cfg->items[0].size = (int32_t)sizeof(topo[0]);  // room for one layer of two
  EXPECT_EQ(ZNANN_GetConfig(zn.net, cfg.get(), CNN_LIB_CONFIG_SIZE), (int32_t)0x80000003);

  int32_t value = 3;
  cfg->items[0].kind = CNN_LIB_CFG_VALUE;
  cfg->items[0].buf = &value;
  cfg->items[0].size = (int32_t)sizeof(value);
  EXPECT_EQ(ZNANN_SetConfig(zn.net, cfg.get(), CNN_LIB_CONFIG_SIZE), 1);
  EXPECT_EQ(ZNANN_SetConfig(zn.net, cfg.get(), 100), (int32_t)0x80000003);
  EXPECT_EQ(ZNANN_Release(zn.net), 1);
  EXPECT_EQ(ZNANN_SetConfig(zn.net, cfg.get(), CNN_LIB_CONFIG_SIZE), (int32_t)0x80000002);
  zn.net = nullptr;
}

}  // namespace
}  // namespace cnn_iface_test
