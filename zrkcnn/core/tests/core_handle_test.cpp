// What the entry points accept as a handle, what Process leaves to its caller
// (the input bytes and the floating-point mode), and which inputs it takes.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "testkit/zrkcnn_test_util.h"

namespace {

using namespace core_test;

// Builds the smallest model in which a layer does work after the Input: a ReLU with its own top
// name on a 1 x 3 x 4 x 6 input, 72 floats by default. The writer is taken by value, so the layers
// go onto a copy and the caller's writer can be used again.
Bytes relu_file(ModelWriter w = writer(4, 6)) {
  w.layer(layer("in", "Input", {}, {"data"}));
  w.layer(layer("r", "ReLU", {"data"}, {"r"}));
  return w.build();
}

std::vector<uint8_t> bytes_of(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

// Every block of a model or net, as bytes.
std::vector<std::vector<uint8_t>> snapshot(Blocks& blocks) {
  std::vector<std::vector<uint8_t>> out;
  for (GuardBuffer& g : blocks.buffers) out.push_back(bytes_of(g.data(), g.size()));
  return out;
}

// One entry point called with a handle; `out` is everything the call may
// write (pre-filled, compared afterwards).
struct Call {
  // Printed in failures, and also compared by the test below to leave two entries out of the NULL
  // check, so renaming an entry can change what is tested.
  const char* what;
  bool takes_net;   // else a model handle
  bool any_kind;    // a live handle of either kind is accepted
  // Zero for calls that return only a status. The test allocates one byte more than this, so a
  // write just past the output shows up too.
  size_t out_bytes;
  std::function<int32_t(void* handle, uint8_t* out)> run;
};

// Not zero, so a call that merely clears its output before refusing is noticed as well.
constexpr uint8_t kFill = 0xCD;

// Builds one table row per call to try. The Process row keeps the pointer `in`, not a copy, so the
// record must outlive the returned vector.
std::vector<Call> calls(ZRKCNN_PROC_IN* in) {
  // Type and size are captured by value because the returned function is run long after this
  // helper has ended.
  auto get = [](int32_t type, uint64_t size) {
    return [type, size](void* h, uint8_t* out) { return ZRKCNN_GetConfig(h, type, out, size); };
  };
  auto set = [](int32_t type, uint64_t size) {
    return [type, size](void* h, uint8_t* out) {
      (void)out;
      // The record has exactly the size that is announced and holds only zeros. It is input to the
      // call, so nothing goes to `out` and any change there is an error.
      std::vector<uint8_t> record(size, 0);
      return ZRKCNN_SetConfig(static_cast<ZRKCNN_NET*>(h), type, record.data(), size);
    };
  };
  return {
      {"Process", true, false, sizeof(ZRKCNN_PROC_OUT),
       [in](void* h, uint8_t* out) {
         return ZRKCNN_Process(static_cast<ZRKCNN_NET*>(h), 1, in, sizeof(*in),
                               reinterpret_cast<ZRKCNN_PROC_OUT*>(out), sizeof(ZRKCNN_PROC_OUT));
       }},
      {"Destroy", true, false, 0,
       [](void* h, uint8_t*) { return ZRKCNN_Destroy(static_cast<ZRKCNN_NET*>(h)); }},
      {"input shape", true, false, sizeof(ZRKCNN_INPUT_SHAPE),
       [](void* h, uint8_t* out) {
         return zrkcnn_get_input_shape(static_cast<ZRKCNN_NET*>(h),
                                       reinterpret_cast<ZRKCNN_INPUT_SHAPE*>(out));
       }},
      {"set 1", true, false, 0, set(1, 8)},
      {"set 4", true, false, 0, set(4, 8)},
      {"set 4105", true, false, 0, set(4105, 16)},
      {"set 4114", true, false, 0, set(4114, 12)},
      {"get 4101", true, false, 8, get(4101, 8)},
      {"get 4102", true, false, sizeof(ZRKCNN_SHAPE_QUERY), get(4102, sizeof(ZRKCNN_SHAPE_QUERY))},
      {"get 4105", true, false, 16, get(4105, 16)},
      {"get 1", true, true, 8, get(1, 8)},
      {"get 4", true, true, 8, get(4, 8)},
      {"get 4103", false, false, sizeof(ZRKCNN_SHAPE_QUERY), get(4103, sizeof(ZRKCNN_SHAPE_QUERY))},
      {"get 4104", false, false, 8, get(4104, 8)},
      {"get 4106", false, false, 8, get(4106, 8)},
      {"get 4107", false, false, 79992, get(4107, 79992)},
      {"get 4108", false, false, 8, get(4108, 8)},
      {"get 4109", false, false, 8, get(4109, 8)},
      {"get 4110", false, false, 12, get(4110, 12)},
      {"GetMemSize", false, false, sizeof(ZRK_MEM_TAB) * 8,
       [](void* h, uint8_t* out) {
         ZRKCNN_CREATE_PARAM p = create_param(static_cast<ZRKCNN_MODEL*>(h));
         return ZRKCNN_GetMemSize(&p, reinterpret_cast<ZRK_MEM_TAB*>(out));
       }},
      {"Create", false, false, sizeof(ZRK_MEM_TAB) * 8 + sizeof(ZRKCNN_NET*),
       [](void* h, uint8_t* out) {
         ZRKCNN_CREATE_PARAM p = create_param(static_cast<ZRKCNN_MODEL*>(h));
         ZRK_MEM_TAB* tab = reinterpret_cast<ZRK_MEM_TAB*>(out);
         // The net pointer lies directly behind the eight table entries, so one comparison of
         // `out` covers both. No size query fills this table first: its entries hold the fill
         // pattern, and the handle has to be refused before they are used as blocks.
         ZRKCNN_NET** net = reinterpret_cast<ZRKCNN_NET**>(out + sizeof(ZRK_MEM_TAB) * 8);
         return ZRKCNN_Create(&p, tab, net);
       }},
  };
}

// Runs every call of the table against every handle that is not live or is of the wrong kind. Each
// must answer with the record error, leave its output alone and change no byte of the live model,
// the live net or the destroyed net.
TEST(CoreHandles, EveryEntryPointRefusesWhatIsNotALiveHandleOfItsKind) {
  std::unique_ptr<Model> m;
  ASSERT_EQ(make_model(relu_file(), &m), 0);
  std::unique_ptr<Net> n, stale;
  ASSERT_EQ(make_net(create_param(m->model), &n), 0);
  // Built for two threads, so the net that is destroyed next had a worker pool. Its blocks remain
  // allocated in `stale`, which lets the test pass the old handle and compare the bytes later.
  ASSERT_EQ(make_net(create_param(m->model, {{-1, 0}}, 2), &stale), 0);
  ASSERT_EQ(ZRKCNN_Destroy(stale->net), 0);
  // A model whose build failed in its layers: its block holds a record
  // without a tag.
  ModelWriter bad = writer(4, 6);
  // The slope text is not a number. The size query would already refuse this file, so the blocks
  // are sized from the good file below to let the create call get as far as the layers.
  bad.layer(layer("in", "Input", {}, {"data"}))
      .layer(layer("r", "ReLU", {"data"}, {"r"}, "negative_slope:x"));
  Model failed;
  failed.file = bad.build();
  failed.buf = ZRKCNN_MODEL_BUF{failed.file.data(), failed.file.size(), 0};
  Bytes good = relu_file();
  ZRKCNN_MODEL_BUF good_buf{good.data(), good.size(), 0};
  ASSERT_EQ(ZRKCNN_GetModelMemSize(&good_buf, failed.tab), 0);  // a good model's sizes suffice
  failed.blocks.grant(failed.tab);
  ZRKCNN_MODEL* never = nullptr;
  ASSERT_EQ(ZRKCNN_CreateModel(&failed.buf, failed.tab, &never), ZRKCNN_ERR_GRAPH);
  EXPECT_EQ(never, nullptr);

  // Large enough for a net and a model record together, so a call that looks for a tag at either
  // record's place still reads inside the block.
  GuardBuffer zeroed(sizeof(ZRKCNN_NET) + sizeof(ZRKCNN_MODEL), 128);
  memset(zeroed.data(), 0, zeroed.size());
  GuardBuffer noise(sizeof(ZRKCNN_NET) + sizeof(ZRKCNN_MODEL), 128);
  // A fixed pattern rather than random bytes, the same in each run: 7, 138, then 269 cut to 13,
  // and so on.
  for (size_t i = 0; i < noise.size(); ++i) noise.data()[i] = (uint8_t)(i * 131 + 7);

  // When both flags are false, the handle must be refused by every call, including those that
  // accept either kind.
  struct Handle {
    const char* what;
    void* handle;
    bool is_net;   // a live net (wrong kind for the model calls)
    bool is_model;  // a live model (wrong kind for the net calls)
  };
  const Handle handles[] = {
      {"model handle", m->model, false, true},
      {"net handle", n->net, true, false},
      {"destroyed net", stale->net, false, false},
      {"zeroed block", zeroed.data(), false, false},
      {"noise", noise.data(), false, false},
      {"failed model build", failed.blocks.buffers[0].data(), false, false},
  };

  Inputs io;
  io.add(1, 3, 4, 6, ramp(72, -3.0f, 0.1f));
  // Copies of the input and of all blocks are taken before the first call, so damage by any of the
  // calls below is found by the comparisons after the loop.
  const std::vector<float> input = io.data[0];
  const auto model_before = snapshot(m->blocks);
  const auto net_before = snapshot(n->blocks);
  const auto stale_before = snapshot(stale->blocks);

  for (const Call& c : calls(&io.in)) {
    for (const Handle& h : handles) {
      const bool live_of_kind = c.takes_net ? h.is_net : h.is_model;
      const bool live_other = c.takes_net ? h.is_model : h.is_net;
      // Skips the pairs that are valid, which matters most for Destroy, as it would end the net
      // still needed below. For example, "get 4101" on the model handle is tried, because that
      // call wants a net, while "get 1" on it is skipped, because any_kind is set.
      if (live_of_kind || (c.any_kind && live_other)) continue;
      // The extra byte also keeps data() pointing at real storage when out_bytes is 0.
      std::vector<uint8_t> out(c.out_bytes + 1, kFill);
      EXPECT_EQ(c.run(h.handle, out.data()), ZRKCNN_ERR_RECORD) << c.what << " on " << h.what;
      EXPECT_EQ(out, std::vector<uint8_t>(c.out_bytes + 1, kFill))
          << c.what << " on " << h.what << " wrote its output";
    }
    // NULL is a missing argument, not a wrong one.
    std::vector<uint8_t> out(c.out_bytes + 1, kFill);
    // strcmp returns 0 on a match, so the body runs for names that are neither of the two. Those
    // two calls get the handle inside a parameter record and not as an argument of their own.
    if (strcmp(c.what, "GetMemSize") && strcmp(c.what, "Create")) {
      EXPECT_EQ(c.run(nullptr, out.data()), ZRKCNN_ERR_NULL) << c.what;
    }
  }
  EXPECT_EQ(snapshot(m->blocks), model_before) << "the model was written";
  EXPECT_EQ(snapshot(n->blocks), net_before) << "the net was written";
  EXPECT_EQ(snapshot(stale->blocks), stale_before) << "the destroyed net was written";
  EXPECT_EQ(io.data[0], input);
  stale->net = nullptr;

  // The live handles still work after every refusal.
  ASSERT_EQ(io.run(n->net), 0);
  // The first input value is -3, which the ReLU turns into 0.
  EXPECT_EQ(io.out.outputs[0].data[0], 0.0f);
  ZRKCNN_MODEL* model = m->model;
  int32_t classes[2] = {0, 0};
  // The same query was refused for the net handle above, and here it answers for the model it
  // belongs to.
  EXPECT_EQ(ZRKCNN_GetConfig(model, 4106, classes, 8), 0);
  EXPECT_EQ(classes[0], 9999);
}

// The caller owns the blocks, so the record can still be read after Destroy. That is what makes
// the cleared tag visible, and what lets later calls recognise a dead handle as long as the memory
// is kept.
TEST(CoreHandles, DestroyClearsTheTagAndLaterCallsAreRefused) {
  std::unique_ptr<Model> m;
  ASSERT_EQ(make_model(relu_file(), &m), 0);
  std::unique_ptr<Net> n;
  ASSERT_EQ(make_net(create_param(m->model), &n), 0);
  EXPECT_STREQ(n->net->tag, "ZRKCNN");
  ASSERT_EQ(ZRKCNN_Destroy(n->net), 0);
  EXPECT_EQ(n->net->tag[0], '\0');
  Inputs io;
  io.add(1, 3, 4, 6, ramp(72, -3.0f, 0.1f));
  EXPECT_EQ(io.run(n->net), ZRKCNN_ERR_RECORD);
  // A refused run must also report no outputs, so that a caller who reads the count finds nothing
  // to use.
  EXPECT_EQ(io.out.count, 0);
  EXPECT_EQ(ZRKCNN_Destroy(n->net), ZRKCNN_ERR_RECORD);
  n->net = nullptr;

  // A net whose model block was released (zeroed here) is not live either.
  std::unique_ptr<Net> orphan;
  ASSERT_EQ(make_net(create_param(m->model), &orphan), 0);
  // Done only after the net is built, since building needs a live model. The net's own tag is
  // untouched: Process fails because it also checks the model, while Destroy succeeds because it
  // does not need one.
  memset(m->blocks.buffers[0].data(), 0, m->blocks.buffers[0].size());
  EXPECT_EQ(io.run(orphan->net), ZRKCNN_ERR_RECORD);
  EXPECT_EQ(ZRKCNN_Destroy(orphan->net), 0);  // its own pool can still be stopped
  orphan->net = nullptr;
}

// ---- what Process leaves to its caller ------------------------------------------

TEST(CoreProcess, CallersInputIsNeverWritten) {
  struct Case {
    const char* what;
    ModelWriter w;
    std::vector<LayerSpec> layers;
    // Expected first output value from the input ramp(24, -3, 0.25).
    float (*expect)(float x, size_t i);
  };
  const std::vector<Case> cases = {
      {"in-place ReLU right after Input", writer(2, 4),
       {layer("in", "Input", {}, {"data"}), layer("r", "ReLU", {"data"}, {"data"})},
       [](float x, size_t) { return x > 0 ? x : 0.0f; }},
      {"ReLU behind a Reshape view of the input", writer(2, 4),
       {layer("in", "Input", {}, {"data"}), layer("v", "Reshape", {"data"}, {"v"}, "dim: 0 0 -1 1"),
        layer("r", "ReLU", {"v"}, {"v"})},
       [](float x, size_t) { return x > 0 ? x : 0.0f; }},
      {"mean and scale", writer(2, 4).scale(2.0f).mean_value({1.0f, 0.5f, -1.0f}),
       {layer("in", "Input", {}, {"data"})},
       [](float x, size_t i) {
         // A plane is 2 x 4 = 8 values, so i / 8 is the channel. At i = 9 the input is -0.75 and
         // the channel 1, which gives (-0.75 - 0.5) * 2 = -2.5.
         const float m[3] = {1.0f, 0.5f, -1.0f};
         return (x - m[i / 8]) * 2.0f;
       }},
      {"scale then in-place ReLU", writer(2, 4).scale(0.5f),
       {layer("in", "Input", {}, {"data"}), layer("r", "ReLU", {"data"}, {"data"})},
       [](float x, size_t) { return x * 0.5f > 0 ? x * 0.5f : 0.0f; }},
      {"in-place ReLU under another top name", writer(2, 4),
       {layer("in", "Input", {}, {"data"}), layer("r", "ReLU", {"data"}, {"r"})},
       [](float x, size_t) { return x > 0 ? x : 0.0f; }},
      {"nothing in place, no normalisation", writer(2, 4),
       {layer("in", "Input", {}, {"data"}),
        layer("p", "Pooling", {"data"}, {"p"}, "kernel_size:1 stride:1 pool:MAX")},
       [](float x, size_t) { return x; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases are const and adding layers changes a writer, so each case works on a copy.
    ModelWriter w = c.w;
    for (const LayerSpec& l : c.layers) w.layer(l);
    std::unique_ptr<Model> m;
    ASSERT_EQ(make_model(w.build(), &m), 0);
    std::unique_ptr<Net> n;
    ASSERT_EQ(make_net(create_param(m->model), &n), 0);
    const std::vector<float> x = ramp(24, -3.0f, 0.25f);
    for (int run = 0; run < 2; ++run) {  // a second run sees the same input again
      Inputs io;
      io.add(1, 3, 2, 4, x);
      ASSERT_EQ(io.run(n->net), 0);
      EXPECT_EQ(io.data[0], x) << "run " << run;
      ASSERT_EQ(io.out.count, 1);
      for (size_t i = 0; i < x.size(); ++i) {
        // Exact comparison is possible because multiples of 0.25, and their halves and doubles
        // here, have exact float values.
        EXPECT_EQ(io.out.outputs[0].data[i], c.expect(x[i], i)) << i << " run " << run;
      }
    }
  }
}

TEST(CoreProcess, InputCopiesArePlannedOnlyWhereNeeded) {
  // 1 x 3 x 2 x 4 floats = 96 bytes, 128 rounded.
  auto entry1 = [](ModelWriter w, std::vector<LayerSpec> layers) {
    for (const LayerSpec& l : layers) w.layer(l);
    std::unique_ptr<Model> m;
    EXPECT_EQ(make_model(w.build(), &m), 0);
    std::unique_ptr<Net> n;
    EXPECT_EQ(make_net(create_param(m->model), &n), 0);
    return n ? n->tab[1].size : 0;
  };
  const LayerSpec in = layer("in", "Input", {}, {"data"});
  // An in-place ReLU (whatever its top is called) keeps its top in the
  // Input's storage: it adds nothing but the copy. A Pooling has a top of its
  // own and leaves its bottom alone: no copy unless the input is normalised.
  const LayerSpec pool = layer("p", "Pooling", {"data"}, {"p"}, "kernel_size:1 stride:1 pool:MAX");
  const uint64_t alone = entry1(writer(2, 4), {in});
  EXPECT_EQ(entry1(writer(2, 4), {in, layer("r", "ReLU", {"data"}, {"data"})}), alone + 128);
  EXPECT_EQ(entry1(writer(2, 4), {in, layer("r", "ReLU", {"data"}, {"r"})}), alone + 128);
  const uint64_t apart = entry1(writer(2, 4), {in, pool});
  EXPECT_EQ(apart, alone + 128);  // the Pooling's own top, no copy
  // A scale or a mean has to be written somewhere other than the caller's buffer, which costs one
  // more rounded block. A scale of exactly 1 changes nothing, so the last check below expects no
  // extra.
  EXPECT_EQ(entry1(writer(2, 4).scale(3.0f), {in, pool}), apart + 128);
  EXPECT_EQ(entry1(writer(2, 4).mean_value({1, 2, 3}), {in, pool}), apart + 128);
  EXPECT_EQ(entry1(writer(2, 4).scale(1.0f), {in, pool}), apart);
}

TEST(CoreProcess, FloatingPointModeIsRestored) {
  std::unique_ptr<Model> m;
  ASSERT_EQ(make_model(relu_file(), &m), 0);
  std::unique_ptr<Net> n;
  ASSERT_EQ(make_net(create_param(m->model), &n), 0);
  const unsigned int saved = _mm_getcsr();
  // The caller's own mode, whatever it is: default, FTZ alone, DAZ alone.
  for (unsigned int mode : {saved & ~0x8040u, (saved & ~0x8040u) | 0x8000u,
                            (saved & ~0x8040u) | 0x0040u}) {
    _mm_setcsr(mode);
    // From here to the final restore only EXPECT is used: an ASSERT would return early and leave
    // the changed mode to the tests that follow.
    Inputs ok;
    ok.add(1, 3, 4, 6, ramp(72, -3.0f, 0.1f));
    EXPECT_EQ(ok.run(n->net), 0);
    EXPECT_EQ(_mm_getcsr(), mode) << "after a run";
    Inputs refused;
    // The refusal takes a different way out of Process than a full run does, and it has to leave
    // the same mode behind.
    refused.add(1, 3, 4, 7, ramp(84, -3.0f, 0.1f));  // wider than the build shape
    EXPECT_EQ(refused.run(n->net), ZRKCNN_ERR_VALUE);
    EXPECT_EQ(_mm_getcsr(), mode) << "after a refusal";
  }
  _mm_setcsr(saved);
}

TEST(CoreProcess, OnlyFloatInputsAreTaken) {
  std::unique_ptr<Model> m;
  ASSERT_EQ(make_model(relu_file(), &m), 0);
  std::unique_ptr<Net> n;
  ASSERT_EQ(make_net(create_param(m->model), &n), 0);
  // Type 1 is the float type used elsewhere in these tests. Shape and data are valid here, so the
  // type is the only reason for the refusal.
  for (int32_t type : {0, 2, 3, -1}) {
    Inputs io;
    io.add(1, 3, 4, 6, ramp(72, -3.0f, 0.1f));
    io.in.inputs[0].data_type = type;
    EXPECT_EQ(io.run(n->net), ZRKCNN_ERR_VALUE) << type;
    EXPECT_EQ(io.out.count, 0) << type;
  }
}

}  // namespace
