// The CNN_LIB_*Impl entry points on their records: a whole run, and the
// refusals of each entry point.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "libcnn/interface/cnn_lib_interface.h"
#include "testkit/cnn_net_test_util.h"

using namespace zrk_test;
using net_test::Blocks;
using net_test::Tabs;

namespace {

CNN_LIB_CREATE_PARAM create_param(cnn_net_model* model, int32_t n, int32_t c, int32_t h,
                                  int32_t w) {
  CNN_LIB_CREATE_PARAM p;
  std::memset(&p, 0, sizeof(p));
  p.input_num = 1;
  p.input_shape[0][0] = n;
  p.input_shape[0][1] = c;
  p.input_shape[0][2] = h;
  p.input_shape[0][3] = w;
  p.output_num = 1;
  p.output_sel[0][0] = -1;
  p.output_sel[0][1] = -1;
  p.model = model;
  return p;
}

struct LibNet {
  Bytes bytes;
  CNN_LIB_MODEL model_rec{};
  Tabs mtab{}, itab{};
  Blocks mblocks, iblocks;
  cnn_net_model* model = nullptr;
  cnn_net* net = nullptr;

  void build(const Bytes& b, int32_t n, int32_t c, int32_t h, int32_t w) {
    bytes = b;
    model_rec = CNN_LIB_MODEL{bytes.data(), (uint32_t)bytes.size(), 1};
    ASSERT_EQ(CNN_LIB_GetModelMemSizeImpl(&model_rec, mtab.data()), 1);
    mblocks.grant(mtab);
    ASSERT_EQ(CNN_LIB_CreateModelImpl(&model_rec, mblocks.tab.data(), &model), 1);
    CNN_LIB_CREATE_PARAM p = create_param(model, n, c, h, w);
    ASSERT_EQ(CNN_LIB_GetMemSizeImpl(&p, itab.data()), 1);
    iblocks.grant(itab);
    ASSERT_EQ(CNN_LIB_CreateImpl(&p, iblocks.tab.data(), &net), 1);
  }
  ~LibNet() {
    if (net != nullptr) CNN_NET_release(net);
  }
};

CNN_LIB_PROC_IN proc_in(int32_t n, int32_t c, int32_t h, int32_t w, int32_t kind, void* data) {
  CNN_LIB_PROC_IN in;
  std::memset(&in, 0, sizeof(in));
  in.blob_num = 1;
  in.blobs[0] = CNN_LIB_BLOB{{n, c, h, w}, kind, 0, data};
  in.last_layer = -1;
  return in;
}

TEST(CnnLibImpl, EveryFormRunsAnInputDropoutNet) {
  CnnModel cm = cnn_input_dropout_model(1, 3, 4, 6);
  const Bytes forms[] = {cnn_plain_model(cm), cnn_marked_model(cm), cnn_package_model(cm)};
  for (const Bytes& b : forms) {
    LibNet ln;
    ln.build(b, 1, 3, 4, 6);
    std::vector<uint8_t> px(72);
    for (size_t i = 0; i < px.size(); ++i) px[i] = (uint8_t)(255 - 3 * i);
    CNN_LIB_PROC_IN in = proc_in(1, 3, 4, 6, CNN_LIB_BLOB_U8, px.data());
    CNN_LIB_PROC_OUT out;
    std::memset(&out, 0xCD, sizeof(out));
    ASSERT_EQ(CNN_LIB_Process(ln.net, 0, &in, sizeof(in), &out, sizeof(out)), 1);
    ASSERT_EQ(out.blob_num, 1);
    EXPECT_EQ(out.blobs[0].shape[0], 1);
    EXPECT_EQ(out.blobs[0].shape[1], 3);
    EXPECT_EQ(out.blobs[0].shape[2], 4);
    EXPECT_EQ(out.blobs[0].shape[3], 6);
    EXPECT_EQ(out.blobs[0].kind, CNN_LIB_BLOB_FLT32);
    const float* f = static_cast<const float*>(out.blobs[0].data);
    for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(f[i], (float)px[i]);
    EXPECT_EQ(CNN_LIB_Release(ln.model), 1);
  }
}

TEST(CnnLibImpl, ModelEntryPointsRefuse) {
  Bytes good = cnn_plain_model(cnn_input_dropout_model(1, 3, 4, 6));
  Bytes garbage(200, 0x11);
  struct Case {
    const char* what;
    CNN_LIB_MODEL rec;
    bool null_rec;
    int32_t status;
  };
  const Case cases[] = {
      {"null record", {}, true, (int32_t)0x80000002},
      {"null data", {nullptr, 10, 1}, false, (int32_t)0x80000002},
      {"type 12", {good.data(), (uint32_t)good.size(), 12}, false, (int32_t)0x80000031},
      {"type 2", {good.data(), (uint32_t)good.size(), 2}, false, (int32_t)0x80000031},
      {"not a model", {garbage.data(), (uint32_t)garbage.size(), 1}, false, (int32_t)0x80000031},
      {"empty", {good.data(), 0, 1}, false, (int32_t)0x80000031},
      {"cut short", {good.data(), (uint32_t)good.size() - 3, 1}, false, (int32_t)0x80000031},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tabs t{};
    EXPECT_EQ(CNN_LIB_GetModelMemSizeImpl(c.null_rec ? nullptr : &c.rec, t.data()), c.status);
    Tabs big{};
    for (auto& e : big) e.size = 1 << 16;
    Blocks b;
    b.grant(big);
    cnn_net_model* h = nullptr;
    EXPECT_EQ(CNN_LIB_CreateModelImpl(c.null_rec ? nullptr : &c.rec, b.tab.data(), &h), c.status);
    EXPECT_EQ(h, nullptr);
  }
  CNN_LIB_MODEL rec{good.data(), (uint32_t)good.size(), 1};
  Tabs t{};
  cnn_net_model* h = nullptr;
  EXPECT_EQ(CNN_LIB_GetModelMemSizeImpl(&rec, nullptr), (int32_t)0x80000002);
  EXPECT_EQ(CNN_LIB_CreateModelImpl(&rec, nullptr, &h), (int32_t)0x80000002);
  EXPECT_EQ(CNN_LIB_CreateModelImpl(&rec, t.data(), nullptr), (int32_t)0x80000002);
  EXPECT_EQ(CNN_LIB_Release(nullptr), (int32_t)0x80000002);
}

TEST(CnnLibImpl, InstanceEntryPointsRefuse) {
  LibNet ln;
  ln.build(cnn_plain_model(cnn_input_dropout_model(1, 3, 4, 6)), 1, 3, 4, 6);
  // A model of the outside CPU engine's type is not for these entry points.
  Bytes b = ln.bytes;
  CNN_LIB_MODEL rec30{b.data(), (uint32_t)b.size(), 30};
  Tabs t30{};
  ASSERT_EQ(CNN_LIB_GetModelMemSizeImpl(&rec30, t30.data()), 1);
  Blocks b30;
  b30.grant(t30);
  cnn_net_model* m30 = nullptr;
  ASSERT_EQ(CNN_LIB_CreateModelImpl(&rec30, b30.tab.data(), &m30), 1);

  struct Case {
    const char* what;
    std::function<void(CNN_LIB_CREATE_PARAM&)> edit;
    int32_t status;
  };
  const Case cases[] = {
      {"null model", [](CNN_LIB_CREATE_PARAM& p) { p.model = nullptr; }, (int32_t)0x80000002},
      {"model type 30", [&](CNN_LIB_CREATE_PARAM& p) { p.model = m30; }, (int32_t)0x80000031},
      {"9 inputs", [](CNN_LIB_CREATE_PARAM& p) { p.input_num = 9; }, (int32_t)0x80000003},
      {"-1 inputs", [](CNN_LIB_CREATE_PARAM& p) { p.input_num = -1; }, (int32_t)0x80000003},
      {"2 inputs for 1", [](CNN_LIB_CREATE_PARAM& p) { p.input_num = 2; }, (int32_t)0x80000003},
      {"33 outputs", [](CNN_LIB_CREATE_PARAM& p) { p.output_num = 33; }, (int32_t)0x80000003},
      {"zero width", [](CNN_LIB_CREATE_PARAM& p) { p.input_shape[0][3] = 0; },
       (int32_t)0x80000003},
      {"output layer 5", [](CNN_LIB_CREATE_PARAM& p) { p.output_sel[0][0] = 5; },
       (int32_t)0x80000003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CNN_LIB_CREATE_PARAM p = create_param(ln.model, 1, 3, 4, 6);
    c.edit(p);
    Tabs t{};
    EXPECT_EQ(CNN_LIB_GetMemSizeImpl(&p, t.data()), c.status);
    cnn_net* net = nullptr;
    EXPECT_EQ(CNN_LIB_CreateImpl(&p, ln.iblocks.tab.data(), &net), c.status);
    EXPECT_EQ(net, nullptr);
  }
  CNN_LIB_CREATE_PARAM p = create_param(ln.model, 1, 3, 4, 6);
  Tabs t{};
  cnn_net* net = nullptr;
  EXPECT_EQ(CNN_LIB_GetMemSizeImpl(nullptr, t.data()), (int32_t)0x80000002);
  EXPECT_EQ(CNN_LIB_GetMemSizeImpl(&p, nullptr), (int32_t)0x80000002);
  EXPECT_EQ(CNN_LIB_CreateImpl(nullptr, t.data(), &net), (int32_t)0x80000002);
  EXPECT_EQ(CNN_LIB_CreateImpl(&p, nullptr, &net), (int32_t)0x80000002);
  EXPECT_EQ(CNN_LIB_CreateImpl(&p, ln.iblocks.tab.data(), nullptr), (int32_t)0x80000002);
}

TEST(CnnLibImpl, ProcessRefuses) {
  LibNet ln;
  ln.build(cnn_plain_model(cnn_input_dropout_model(1, 3, 4, 6)), 1, 3, 4, 6);
  std::vector<uint8_t> px(72, 9);
  CNN_LIB_PROC_OUT out;
  struct Case {
    const char* what;
    std::function<void(CNN_LIB_PROC_IN&)> edit;
    int32_t status;
  };
  const Case cases[] = {
      {"blob kind 2", [](CNN_LIB_PROC_IN& in) { in.blobs[0].kind = 2; }, (int32_t)0x80000003},
      {"9 blobs", [](CNN_LIB_PROC_IN& in) { in.blob_num = 9; }, (int32_t)0x80000003},
      {"no blob", [](CNN_LIB_PROC_IN& in) { in.blob_num = 0; }, (int32_t)0x80000003},
      {"larger than create", [](CNN_LIB_PROC_IN& in) { in.blobs[0].shape[0] = 2; },
       (int32_t)0x80000003},
      {"no data", [](CNN_LIB_PROC_IN& in) { in.blobs[0].data = nullptr; }, (int32_t)0x80000002},
      {"last layer 2", [](CNN_LIB_PROC_IN& in) { in.last_layer = 2; }, (int32_t)0x80000003},
      {"last layer -3", [](CNN_LIB_PROC_IN& in) { in.last_layer = -3; }, (int32_t)0x80000003},
      {"last layer 1", [](CNN_LIB_PROC_IN& in) { in.last_layer = 1; }, 1},
      {"smaller", [](CNN_LIB_PROC_IN& in) { in.blobs[0].shape[2] = 2; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CNN_LIB_PROC_IN in = proc_in(1, 3, 4, 6, CNN_LIB_BLOB_U8, px.data());
    c.edit(in);
    EXPECT_EQ(CNN_LIB_Process(ln.net, 0, &in, sizeof(in), &out, sizeof(out)), c.status);
  }
  CNN_LIB_PROC_IN in = proc_in(1, 3, 4, 6, CNN_LIB_BLOB_U8, px.data());
  EXPECT_EQ(CNN_LIB_Process(ln.net, 0, &in, 271, &out, sizeof(out)), (int32_t)0x80000003);
  EXPECT_EQ(CNN_LIB_Process(ln.net, 0, &in, sizeof(in), &out, 1033), (int32_t)0x80000003);
  EXPECT_EQ(CNN_LIB_Process(ln.net, 0, nullptr, sizeof(in), &out, sizeof(out)),
            (int32_t)0x80000003);
  EXPECT_EQ(CNN_LIB_Process(ln.net, 0, &in, sizeof(in), nullptr, sizeof(out)),
            (int32_t)0x80000003);
  EXPECT_EQ(CNN_LIB_Process(nullptr, 0, &in, sizeof(in), &out, sizeof(out)),
            (int32_t)0x80000002);
  EXPECT_EQ(CNN_LIB_Process(ln.net, 1, &in, sizeof(in), &out, sizeof(out)), (int32_t)0x80000003);
  // Something that is not an instance.
  uint64_t fake[64] = {};
  EXPECT_EQ(CNN_LIB_Process(reinterpret_cast<cnn_net*>(fake), 0, &in, sizeof(in), &out,
                            sizeof(out)),
            (int32_t)0x80000003);
}

}  // namespace
