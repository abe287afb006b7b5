// The outside CPU engine library, loaded by its absolute path: it exports
// the nine ZNANN_ calls and nothing of the engine behind them, and runs the
// test net as the linked engine does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "interface_rig.h"

namespace cnn_iface_test {
namespace {

// Checks the engine as a host program would meet it, through dlopen and dlsym alone. The library
// is loaded before each test and closed after it. One test probes which names resolve; the other
// fills a call table from the handle, runs one model through that table and through the linked
// engine, and holds both outputs to one reference.
class QorCnnLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW makes an unresolved function fail here rather than in mid-run; RTLD_LOCAL keeps the
    // library's names out of the global scope.
    lib_ = dlopen(ZRK_QORCNN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp has failed, so the handle may be null.
    if (lib_) dlclose(lib_);
  }
  void* sym(const char* name) { return dlsym(lib_, name); }

  void* lib_ = nullptr;
};

// F is deduced from the table member, so the cast always takes that member's own signature.
template <typename F>
void look_up(void* lib, const char* name, F* fn) {
  *fn = reinterpret_cast<F>(dlsym(lib, name));
  ASSERT_NE(*fn, nullptr) << name;
}

TEST_F(QorCnnLibrary, ExportsTheNineCallsOnly) {
  for (const char* name : {"ZNANN_GetModelMemSize", "ZNANN_CreateModel", "ZNANN_ReleaseModel",
                           "ZNANN_GetMemSize", "ZNANN_Create", "ZNANN_SetConfig",
                           "ZNANN_GetConfig", "ZNANN_Process", "ZNANN_Release"})
    EXPECT_NE(sym(name), nullptr) << name;
  // dlsym on a handle also searches the library's dependencies, so these names must be missing
  // there too.
  for (const char* name : {"CNN_LIB_Process", "CNN_LIB_CreateImpl", "CNN_NET_create",
                           "CNN_BASE_find_param", "QORCUDA_Create", "ZRKTHREAD_Create"})
    EXPECT_EQ(sym(name), nullptr) << name;
}

TEST_F(QorCnnLibrary, RunsTheTestNetLikeTheLinkedEngine) {
  ZnannApi api{};
  look_up(lib_, "ZNANN_GetModelMemSize", &api.get_model_memsize);
  look_up(lib_, "ZNANN_CreateModel", &api.create_model);
  look_up(lib_, "ZNANN_ReleaseModel", &api.release_model);
  look_up(lib_, "ZNANN_GetMemSize", &api.get_memsize);
  look_up(lib_, "ZNANN_Create", &api.create);
  look_up(lib_, "ZNANN_SetConfig", &api.set_config);
  look_up(lib_, "ZNANN_GetConfig", &api.get_config);
  look_up(lib_, "ZNANN_Process", &api.process);
  look_up(lib_, "ZNANN_Release", &api.release);

  // Unequal sides make swapped height and width show up.
  const int h = 31, w = 45;
  const Bytes file = stored(input_dropout(3, h, w), Form::package);
  const cv::Mat img = test_image(h, w, 3, 9);
  const std::vector<uint8_t> data = planar(img);
  const ZNANN_PROC_IN in = proc_in({u8_desc(3, h, w, data.data())});
  std::vector<float> results[2];
  for (int k = 0; k < 2; ++k) {
    ZnannRun run(k == 0 ? api : linked_znann());
    ASSERT_EQ(run.open(file), 1);
    // Creation gets the shape with a null data pointer; the pixels arrive only with process.
    ZNANN_CREATE_PARAM p = create_param({u8_desc(3, h, w, nullptr)});
    add_item(&p, ZNANN_ITEM_WORKERS, 2);
    ASSERT_EQ(run.create(p), 1);
    ZNANN_PROC_OUT out{};
    ASSERT_EQ(run.process(in, &out), 1);
    ASSERT_EQ(out.blob_num, 1);
    // Kept by value, so the results outlive this pass's run.
    results[k] = out_values(out.blobs[0]);
  }
  EXPECT_EQ(results[0], results[1]);
  const std::vector<float> ref = reference_blob(img);
  ASSERT_EQ(results[0].size(), ref.size());
  // Equality is exact, with no tolerance; the size check above keeps the indexing in range.
  for (size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(results[0][i], ref[i]) << i;
  EXPECT_EQ(api.release_model(nullptr), (int32_t)0x80000002);
}

}  // namespace
}  // namespace cnn_iface_test
