// Handles of the wrong kind, released or made of plain bytes, in every slot
// that takes one: refused, and neither the caller's records nor the handle's
// memory is written; an instance stays refused once a new model is made in
// its released model's blocks. A create/release loop on the CNN_LIB_ calls
// gives back all the heap it took.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRK_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZRK_TEST_ASAN 1
#endif
#ifdef ZRK_TEST_ASAN
// The sanitizer runtime's count of live heap bytes (its header is not
// installed with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

#include "interface_rig.h"
#include "libcnn/interface/cnn_lib_interface.h"
#include "testkit/guard_buffer.h"

namespace cnn_iface_test {
namespace {

constexpr int32_t kNull = (int32_t)0x80000002;
constexpr int32_t kBad = (int32_t)0x80000003;

template <typename T>
void poison(T* p) {
  std::memset(static_cast<void*>(p), 0xA5, sizeof(*p));
}
template <typename T>
bool poisoned(const T& p) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&p);
  for (size_t i = 0; i < sizeof(p); ++i)
    if (b[i] != 0xA5) return false;
  return true;
}

// Every kind of handle the calls pass around, live and released, and blocks
// that are none (as large as a context, so that reading one is in bounds).
struct Handles {
  Handles() : zeroed(CUDA_HANDLE_SIZE, 128), garbage(CUDA_HANDLE_SIZE, 128) {
    std::memset(zeroed.data(), 0, CUDA_HANDLE_SIZE);
    std::memset(garbage.data(), 0x5C, CUDA_HANDLE_SIZE);
    const Bytes file = stored(input_dropout(3, 16, 16), Form::plain);
    EXPECT_EQ(zn.open(file), 1);
    ZNANN_CREATE_PARAM p = create_param({u8_desc(3, 16, 16, nullptr)});
    EXPECT_EQ(zn.create(p), 1);
    EXPECT_EQ(cl.open(file), 1);
    EXPECT_EQ(cl.create(3, 16, 16), 1);
    // Released ones of each kind.
    EXPECT_EQ(gone_zn.open(file), 1);
    EXPECT_EQ(gone_zn.create(create_param({u8_desc(3, 16, 16, nullptr)})), 1);
    EXPECT_EQ(ZNANN_Release(gone_zn.net), 1);
    EXPECT_EQ(ZNANN_ReleaseModel(gone_zn.model), 1);
    EXPECT_EQ(gone_cl.open(file), 1);
    EXPECT_EQ(gone_cl.create(3, 16, 16), 1);
    EXPECT_EQ(ZNANN_Release(gone_cl.net), 1);
    EXPECT_EQ(QORCUDA_Release(gone_cl.ctx), 1);
  }
  ~Handles() {
    // Already released: the rigs' own releases must find nothing to do.
    gone_zn.net = nullptr;
    gone_zn.model = nullptr;
    gone_cl.ctx = nullptr;
  }

  struct Entry {
    const char* what;
    void* p;
  };
  // Each kind but the ones named in `keep`.
  std::vector<Entry> all_but(const std::vector<void*>& keep) {
    const std::vector<Entry> every = {
        {"ZNANN_ model", zn.model},
        {"CNN_LIB_ model", cl.model},
        {"ZNANN_ instance", zn.net},
        {"CNN_LIB_ instance", cl.net},
        {"GPU context", cl.ctx},
        {"released model", gone_zn.model},
        {"released ZNANN_ instance", gone_zn.net},
        {"released CNN_LIB_ instance", gone_cl.net},
        {"released GPU context", gone_cl.ctx},
        {"zeroed block", zeroed.data()},
        {"garbage block", garbage.data()},
    };
    std::vector<Entry> out;
    for (const Entry& e : every) {
      bool kept = false;
      for (void* k : keep) kept = kept || k == e.p;
      if (!kept) out.push_back(e);
    }
    return out;
  }

  ZnannRun zn, gone_zn;
  CnnLibRun cl, gone_cl;
  zrk_test::GuardBuffer zeroed, garbage;
};

// The first bytes of a handle, to show that a refusal wrote nothing there.
std::vector<uint8_t> head_of(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + 64);
}

TEST(HandleKinds, ModelSlotsTakeOnlyALiveModel) {
  Handles h;
  for (const Handles::Entry& e : h.all_but({h.zn.model, h.cl.model})) {
    SCOPED_TRACE(e.what);
    const std::vector<uint8_t> before = head_of(e.p);
    ZNANN_CREATE_PARAM p = create_param({u8_desc(3, 16, 16, nullptr)});
    add_item(&p, ZNANN_ITEM_MODEL, 0);
    p.items[0].ptr = e.p;
    mem_tab tab[ZNANN_MEM_TAB_NUM];
    poison(&tab);
    EXPECT_EQ(ZNANN_GetMemSize(&p, tab), kBad);
    EXPECT_TRUE(poisoned(tab));
    void* net = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(ZNANN_Create(&p, tab, &net), kBad);
    EXPECT_EQ(net, reinterpret_cast<void*>(0x1234));

    CNN_LIB_CREATE_PARAM cp{};
    cp.input_num = 1;
    cp.input_shape[0][0] = 1;
    cp.input_shape[0][1] = 3;
    cp.input_shape[0][2] = 16;
    cp.input_shape[0][3] = 16;
    cp.cuda = h.cl.ctx;
    cp.model = static_cast<cnn_net_model*>(e.p);
    mem_tab wide[CNN_MEM_TAB_NUM];
    poison(&wide);
    EXPECT_EQ(CNN_LIB_GetMemSizeImpl(&cp, wide), kBad);
    EXPECT_TRUE(poisoned(wide));
    cnn_net* cn = reinterpret_cast<cnn_net*>(0x1234);
    EXPECT_EQ(CNN_LIB_CreateImpl(&cp, wide, &cn), kBad);
    EXPECT_EQ(cn, reinterpret_cast<cnn_net*>(0x1234));

    // Release: refused, nothing written, the handle keeps whatever it was.
    EXPECT_EQ(ZNANN_ReleaseModel(e.p), kBad);
    EXPECT_EQ(CNN_LIB_Release(static_cast<cnn_net_model*>(e.p)), kBad);
    EXPECT_EQ(head_of(e.p), before);
  }
  EXPECT_EQ(CNN_LIB_Release(nullptr), kNull);
}

TEST(HandleKinds, ContextSlotsTakeOnlyALiveContext) {
  Handles h;
  for (const Handles::Entry& e : h.all_but({h.cl.ctx})) {
    SCOPED_TRACE(e.what);
    const std::vector<uint8_t> before = head_of(e.p);
    ZNANN_CREATE_PARAM p = create_param({u8_desc(3, 16, 16, nullptr)});
    add_item(&p, ZNANN_ITEM_MODEL, 0);
    p.items[0].ptr = h.zn.model;
    add_item(&p, ZNANN_ITEM_GPU_CONTEXT, 0);
    p.items[1].ptr = e.p;
    mem_tab tab[ZNANN_MEM_TAB_NUM];
    poison(&tab);
    EXPECT_EQ(ZNANN_GetMemSize(&p, tab), kBad);
    EXPECT_TRUE(poisoned(tab));
    void* net = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(ZNANN_Create(&p, tab, &net), kBad);
    EXPECT_EQ(net, reinterpret_cast<void*>(0x1234));

    CNN_LIB_CREATE_PARAM cp{};
    cp.input_num = 1;
    cp.input_shape[0][0] = 1;
    cp.input_shape[0][1] = 3;
    cp.input_shape[0][2] = 16;
    cp.input_shape[0][3] = 16;
    cp.cuda = static_cast<cuda_handle*>(e.p);
    cp.model = h.cl.model;
    mem_tab wide[CNN_MEM_TAB_NUM];
    poison(&wide);
    EXPECT_EQ(CNN_LIB_GetMemSizeImpl(&cp, wide), kBad);
    EXPECT_TRUE(poisoned(wide));
    cnn_net* cn = reinterpret_cast<cnn_net*>(0x1234);
    EXPECT_EQ(CNN_LIB_CreateImpl(&cp, wide, &cn), kBad);
    EXPECT_EQ(cn, reinterpret_cast<cnn_net*>(0x1234));

    // The context's own calls refuse it too, before destroying or binding.
    const cnn_stream_record none{CNN_STREAM_KIND_OWN, 0, nullptr};
    EXPECT_EQ(QORCUDA_Release(static_cast<cuda_handle*>(e.p)), kBad);
    EXPECT_EQ(cnn_cuda_set_stream(static_cast<cuda_handle*>(e.p), &none), kBad);
    EXPECT_EQ(head_of(e.p), before);
  }
  // The other kinds still work after the refusals.
  const std::vector<uint8_t> img(3 * 16 * 16, 9);
  std::vector<float> values;
  EXPECT_EQ(h.cl.process(3, 16, 16, img.data(), &values), 1);
  ZNANN_PROC_OUT zout{};
  EXPECT_EQ(h.zn.process(proc_in({u8_desc(3, 16, 16, img.data())}), &zout), 1);
}

TEST(HandleKinds, InstanceSlotsTakeOnlyALiveInstanceOfTheirInterface) {
  Handles h;
  const std::vector<uint8_t> img(3 * 16 * 16, 9);
  const ZNANN_PROC_IN zin = proc_in({u8_desc(3, 16, 16, img.data())});
  CNN_LIB_PROC_IN cin{};
  cin.blob_num = 1;
  cin.blobs[0].shape[0] = 1;
  cin.blobs[0].shape[1] = 3;
  cin.blobs[0].shape[2] = 16;
  cin.blobs[0].shape[3] = 16;
  cin.blobs[0].kind = CNN_LIB_BLOB_U8;
  cin.blobs[0].data = const_cast<uint8_t*>(img.data());
  cin.last_layer = -1;
  std::vector<uint8_t> config(CNN_LIB_CONFIG_SIZE, 0);
  for (const Handles::Entry& e : h.all_but({h.zn.net})) {
    SCOPED_TRACE(e.what);
    const std::vector<uint8_t> before = head_of(e.p);
    ZNANN_PROC_OUT out;
    poison(&out);
    EXPECT_EQ(ZNANN_Process(e.p, 0, &zin, sizeof(zin), &out, sizeof(out)), kNull);
    EXPECT_TRUE(poisoned(out));
    EXPECT_EQ(ZNANN_SetConfig(e.p, config.data(), (int32_t)config.size()), kNull);
    EXPECT_EQ(ZNANN_GetConfig(e.p, config.data(), (int32_t)config.size()), kNull);
    EXPECT_EQ(head_of(e.p), before);
  }
  for (const Handles::Entry& e : h.all_but({h.cl.net})) {
    SCOPED_TRACE(e.what);
    const std::vector<uint8_t> before = head_of(e.p);
    CNN_LIB_PROC_OUT out;
    poison(&out);
    EXPECT_EQ(CNN_LIB_Process(static_cast<cnn_net*>(e.p), 0, &cin, sizeof(cin), &out, sizeof(out)),
              kBad);
    EXPECT_TRUE(poisoned(out));
    EXPECT_EQ(CNN_LIB_SetConfig(static_cast<cnn_net*>(e.p), config.data(), (int32_t)config.size()),
              kBad);
    EXPECT_EQ(head_of(e.p), before);
  }
  // Release of anything but an instance: 1 as always, and nothing touched.
  for (const Handles::Entry& e : h.all_but({h.zn.net, h.cl.net})) {
    SCOPED_TRACE(e.what);
    const std::vector<uint8_t> before = head_of(e.p);
    EXPECT_EQ(ZNANN_Release(e.p), 1);
    EXPECT_EQ(head_of(e.p), before);
  }
  // After all of that both instances still run.
  ZNANN_PROC_OUT zout{};
  EXPECT_EQ(h.zn.process(zin, &zout), 1);
  std::vector<float> values;
  EXPECT_EQ(h.cl.process(3, 16, 16, img.data(), &values), 1);
}

TEST(HandleKinds, AReleasedModelIsRefusedEverywhereAfterwards) {
  const Bytes file = stored(input_dropout(3, 16, 16), Form::plain);
  ZnannRun zn;
  ASSERT_EQ(zn.open(file), 1);
  ASSERT_EQ(zn.create(create_param({u8_desc(3, 16, 16, nullptr)})), 1);
  const std::vector<uint8_t> img(3 * 16 * 16, 9);
  const ZNANN_PROC_IN in = proc_in({u8_desc(3, 16, 16, img.data())});
  ZNANN_PROC_OUT out{};
  ASSERT_EQ(zn.process(in, &out), 1);
  ASSERT_EQ(ZNANN_ReleaseModel(zn.model), 1);
  EXPECT_EQ(ZNANN_ReleaseModel(zn.model), kBad);  // a second time
  EXPECT_EQ(CNN_LIB_Release(static_cast<cnn_net_model*>(zn.model)), kBad);
  // Sizing and creating on it, and running an instance made from it.
  ZNANN_CREATE_PARAM p = create_param({u8_desc(3, 16, 16, nullptr)});
  add_item(&p, ZNANN_ITEM_MODEL, 0);
  p.items[0].ptr = zn.model;
  mem_tab tab[ZNANN_MEM_TAB_NUM];
  EXPECT_EQ(ZNANN_GetMemSize(&p, tab), kBad);
  poison(&out);
  EXPECT_EQ(zn.process(in, &out), kBad);
  EXPECT_TRUE(poisoned(out));
  zn.model = nullptr;
}

// Input -> Power (y = scale * x) over 3 x 4 x 4 bytes; the scales used
// have one digit, so both models take the same blocks.
zrk_test::CnnModel scaled(int scale) {
  zrk_test::CnnModel m;
  m.input_num = 1;
  m.input_shapes = {{1, 3, 4, 4}};
  m.layers.push_back(zrk_test::cnn_input_layer({"x"}));
  zrk_test::CnnLayer l;
  l.name = "scale";
  l.type = "Power";
  l.hyper = "power:1,scale:" + std::to_string(scale) + ",shift:0";
  l.bottoms = {"x"};
  l.tops = {"y"};
  m.layers.push_back(l);
  return m;
}

// An instance of a released model stays refused once another model is made
// in that model's blocks (the same handle comes back); an instance made from
// the new model runs with its weights.
TEST(HandleKinds, AnInstanceStaysWithTheModelItWasMadeFrom) {
  const Bytes first = stored(scaled(2), Form::plain), second = stored(scaled(3), Form::plain);
  const std::vector<uint8_t> img(3 * 4 * 4, 9);
  {
    SCOPED_TRACE("ZNANN_");
    ZNANN_MODEL_PARAM p{};
    p.size = (uint32_t)first.size();
    p.data = first.data();
    p.model_type = 30;
    mem_tab tab[ZNANN_MEM_TAB_NUM];
    ASSERT_EQ(ZNANN_GetModelMemSize(&p, tab), 1);
    ZnannRun old_run, new_run;
    old_run.model_mem.grant(tab, ZNANN_MEM_TAB_NUM);
    ASSERT_EQ(ZNANN_CreateModel(&p, tab, &old_run.model), 1);
    ASSERT_EQ(old_run.create(create_param({u8_desc(3, 4, 4, nullptr)})), 1);
    const ZNANN_PROC_IN in = proc_in({u8_desc(3, 4, 4, img.data())});
    ZNANN_PROC_OUT out{};
    ASSERT_EQ(old_run.process(in, &out), 1);
    EXPECT_EQ(out_values(out.blobs[0]), std::vector<float>(48, 18.0f));
    ASSERT_EQ(ZNANN_ReleaseModel(old_run.model), 1);
    EXPECT_EQ(old_run.process(in, &out), kBad);
    p.size = (uint32_t)second.size();
    p.data = second.data();
    mem_tab again[ZNANN_MEM_TAB_NUM];
    ASSERT_EQ(ZNANN_GetModelMemSize(&p, again), 1);
    for (int e = 0; e < 3; ++e) ASSERT_EQ(again[e].size, tab[e].size) << e;
    ASSERT_EQ(ZNANN_CreateModel(&p, tab, &new_run.model), 1);
    EXPECT_EQ(new_run.model, old_run.model);
    old_run.model = nullptr;  // released above; new_run ends the new one
    poison(&out);
    EXPECT_EQ(old_run.process(in, &out), kBad);
    EXPECT_TRUE(poisoned(out));
    ASSERT_EQ(new_run.create(create_param({u8_desc(3, 4, 4, nullptr)})), 1);
    ZNANN_PROC_OUT fresh{};
    ASSERT_EQ(new_run.process(in, &fresh), 1);
    EXPECT_EQ(out_values(fresh.blobs[0]), std::vector<float>(48, 27.0f));
    EXPECT_EQ(old_run.process(in, &out), kBad);
  }
  {
    SCOPED_TRACE("CNN_LIB_");
    CNN_LIB_MODEL_PARAM p{first.data(), (uint32_t)first.size(), 1};
    CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM];
    ASSERT_EQ(CNN_LIB_GetModelMemSize(&p, tab), 1);
    CnnLibRun old_run, new_run;
    old_run.model_mem.grant(tab, CNN_MEM_TAB_NUM);
    ASSERT_EQ(CNN_LIB_CreateModel(&p, tab, &old_run.model), 1);
    ASSERT_EQ(old_run.create(3, 4, 4), 1);
    std::vector<float> values;
    ASSERT_EQ(old_run.process(3, 4, 4, img.data(), &values), 1);
    EXPECT_EQ(values, std::vector<float>(48, 18.0f));
    ASSERT_EQ(CNN_LIB_Release(old_run.model), 1);
    EXPECT_EQ(old_run.process(3, 4, 4, img.data(), &values), kBad);
    CNN_LIB_MODEL_PARAM q{second.data(), (uint32_t)second.size(), 1};
    ASSERT_EQ(CNN_LIB_CreateModel(&q, tab, &new_run.model), 1);
    EXPECT_EQ(new_run.model, old_run.model);
    old_run.model = nullptr;
    values.clear();
    EXPECT_EQ(old_run.process(3, 4, 4, img.data(), &values), kBad);
    EXPECT_TRUE(values.empty());
    ASSERT_EQ(new_run.create(3, 4, 4), 1);
    ASSERT_EQ(new_run.process(3, 4, 4, img.data(), &values), 1);
    EXPECT_EQ(values, std::vector<float>(48, 27.0f));
    EXPECT_EQ(old_run.process(3, 4, 4, img.data(), &values), kBad);
  }
}

TEST(HandleKinds, AReleasedContextIsRefusedByTheInstancesOnIt) {
  CnnLibRun cl;
  ASSERT_EQ(cl.open(stored(input_dropout(3, 16, 16), Form::plain)), 1);
  ASSERT_EQ(cl.create(3, 16, 16), 1);
  const std::vector<uint8_t> img(3 * 16 * 16, 9);
  std::vector<float> values;
  ASSERT_EQ(cl.process(3, 16, 16, img.data(), &values), 1);
  ASSERT_EQ(QORCUDA_Release(cl.ctx), 1);
  EXPECT_EQ(cl.process(3, 16, 16, img.data(), &values), kBad);
  EXPECT_EQ(QORCUDA_Release(cl.ctx), kBad);  // a second release
  cl.ctx = nullptr;
}

// Heap bytes in use (the allocator's own count under the address sanitizer).
size_t heap_in_use() {
#ifdef ZRK_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// A CNN_LIB_ instance without a caller context lays its own (cuBLAS and
// cuDNN handles on the heap of the host back end); ZNANN_Release, the call
// the modules end CNN_LIB_ instances with, gives them back.
TEST(HandleKinds, CnnLibCreateReleaseLoopGivesBackItsHeap) {
  const Bytes file = stored(input_dropout(3, 16, 16), Form::plain);
  CnnLibRun cl;
  ASSERT_EQ(cl.open(file), 1);
  CNN_LIB_CREATE_PARAM p{};
  p.input_num = 1;
  p.input_shape[0][0] = 1;
  p.input_shape[0][1] = 3;
  p.input_shape[0][2] = 16;
  p.input_shape[0][3] = 16;
  p.output_num = 1;
  p.output_sel[0][0] = -1;
  p.output_sel[0][1] = -1;
  p.model = cl.model;
  CNN_LIB_MEM_TAB sized[CNN_MEM_TAB_NUM];
  ASSERT_EQ(CNN_LIB_GetMemSize(&p, sized), 1);
  Blocks mem;
  CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM];
  std::memcpy(tab, sized, sizeof(tab));
  mem.grant(tab, CNN_MEM_TAB_NUM);
  const std::vector<uint8_t> img(3 * 16 * 16, 9);
  auto once = [&] {
    cnn_net* net = nullptr;
    ASSERT_EQ(CNN_LIB_Create(&p, tab, &net), 1);
    CNN_LIB_PROC_IN in{};
    in.blob_num = 1;
    for (int i = 0; i < 4; ++i) in.blobs[0].shape[i] = p.input_shape[0][i];
    in.blobs[0].kind = CNN_LIB_BLOB_U8;
    in.blobs[0].data = const_cast<uint8_t*>(img.data());
    in.last_layer = -1;
    CNN_LIB_PROC_OUT out{};
    EXPECT_EQ(CNN_LIB_Process(net, 0, &in, sizeof(in), &out, sizeof(out)), 1);
    EXPECT_EQ(ZNANN_Release(net), 1);
    EXPECT_EQ(CNN_LIB_Process(net, 0, &in, sizeof(in), &out, sizeof(out)), kBad);
  };
  once();  // first use of the process-wide parts (worker pool, logs)
  const size_t start = heap_in_use();
  for (int i = 0; i < 20; ++i) once();
  EXPECT_EQ(heap_in_use(), start);
}

}  // namespace
}  // namespace cnn_iface_test
