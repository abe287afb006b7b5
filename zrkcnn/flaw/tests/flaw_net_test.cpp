// The network engine adapters: request and record checks, both twins'
// engines side by side, and a failing engine call at every position.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "libcnn/interface/cnn_lib_interface.h"
#include "libcuda/qdev_context.h"
#include "zrkcnn/flaw/flaw_net.h"
#include "zrkcnn/flaw/tests/flaw_test_util.h"
#include "zrkcnn/flaw/twin/cuda_helpers.h"
#include "zrkcnn/flaw/twin/flaw_engines.h"

namespace {

using flaw_test::Trace;
using zrk_test::Bytes;

// engine_replace hands back the table it displaced, and the destructor puts that one back. The
// swap therefore ends with the enclosing block, even when a failed ASSERT returns early from it.
struct EngineScope {
  const zrkcnn_flaw::engine_ops* old;
  explicit EngineScope(const zrkcnn_flaw::engine_ops* ops) : old(zrkcnn_flaw::engine_replace(ops)) {}
  ~EngineScope() { zrkcnn_flaw::engine_replace(old); }
};

// Only the addresses matter: the tests need two distinct non-null pointers for the context and the
// model.
int g_context, g_model;

// The values sit on the accepted limits, so one step breaks a rule: side 30 passes and 29 gives
// -26, channels 4 passes and 5 gives -26, batch 1 passes and 0 gives -26.
ZRKCNN_FLAW_NET_REQ good_req() {
  ZRKCNN_FLAW_NET_REQ r = {};
  r.width = 30;
  r.height = 30;
  r.channels = 4;
  r.batch = 1;
  r.gpu_context = &g_context;
  r.model = &g_model;
  return r;
}

TEST(FlawNet, RequestCheck) {
  struct Case {
    const char* what;
    void (*edit)(ZRKCNN_FLAW_NET_REQ&);
    int32_t result;
  } cases[] = {
      {"30 x 30, 4 channels", [](ZRKCNN_FLAW_NET_REQ&) {}, 0},
      {"width 29", [](ZRKCNN_FLAW_NET_REQ& r) { r.width = 29; }, -26},
      {"height 29", [](ZRKCNN_FLAW_NET_REQ& r) { r.height = 29; }, -26},
      {"channels 0", [](ZRKCNN_FLAW_NET_REQ& r) { r.channels = 0; }, -26},
      {"channels 5", [](ZRKCNN_FLAW_NET_REQ& r) { r.channels = 5; }, -26},
      {"batch 0", [](ZRKCNN_FLAW_NET_REQ& r) { r.batch = 0; }, -26},
      {"no model", [](ZRKCNN_FLAW_NET_REQ& r) { r.model = nullptr; }, -21},
      {"no context (the CPU twin lays its own)",
       [](ZRKCNN_FLAW_NET_REQ& r) { r.gpu_context = nullptr; }, 0},
      {"host-only 2", [](ZRKCNN_FLAW_NET_REQ& r) { r.host_only = 2; }, -50},
      {"host-only 1, no context",
       [](ZRKCNN_FLAW_NET_REQ& r) {
         r.host_only = 1;
         r.gpu_context = nullptr;
       },
       0},
  };
  ZRKCNN_FLAW_NET_REQ r;
  for (const Case& c : cases) {
    r = good_req();
    c.edit(r);
    EXPECT_EQ(ZRKCNN_FLAW_NetCheckRequest(&r), c.result) << c.what;
  }
  {
    // The GPU twin needs the context.
    EngineScope scope(zrkcnn_flaw::cnnlib_engine());
    r = good_req();
    r.gpu_context = nullptr;
    EXPECT_EQ(ZRKCNN_FLAW_NetCheckRequest(&r), -21);
    // The context is still null here, so host_only alone turns the -21 above into 0.
    r.host_only = 1;
    EXPECT_EQ(ZRKCNN_FLAW_NetCheckRequest(&r), 0);
  }
  // Host-only: the query succeeds and leaves the entries as they were.
  r = good_req();
  r.host_only = 1;
  r.gpu_context = nullptr;
  // The 7s and 3s are markers. A query that cleared or filled the table would change the size read
  // back below.
  ZRKCNN_FLAW_MEM_TAB tab[3] = {{7, 3, nullptr}, {7, 3, nullptr}, {7, 3, nullptr}};
  EXPECT_EQ(ZRKCNN_FLAW_NetGetMemSize(&r, tab), 0);
  EXPECT_EQ(tab[1].size, 7u);
  void* inst = &g_model;
  // Create wants a non-null first base even for a host-only request; with it null, the last call
  // here gives -21. inst starts at &g_model so that a handle written by create would show.
  tab[0].base = &g_context;
  EXPECT_EQ(ZRKCNN_FLAW_NetCreate(&r, tab, &inst), 0);
  EXPECT_EQ(inst, &g_model);
  EXPECT_EQ(ZRKCNN_FLAW_NetGetMemSize(nullptr, tab), -21);
  tab[0].base = nullptr;
  EXPECT_EQ(ZRKCNN_FLAW_NetCreate(&r, tab, &inst), -21);
}

TEST(FlawNet, ForwardRecordChecks) {
  uint8_t px[4] = {};
  ZRKCNN_FLAW_NET_IN in = {};
  in.n = in.c = in.h = in.w = 1;
  in.data = px;
  ZRKCNN_FLAW_NET_OUT out;
  // A non-zero fill makes a stray write visible. The memcmp further down covers the refused calls
  // as well as the skipped one.
  memset(&out, 0x5C, sizeof(out));
  const ZRKCNN_FLAW_NET_OUT before = out;
  void* inst = &g_model;  // never reached by these calls
  EXPECT_EQ(ZRKCNN_FLAW_NetProcess(inst, 1, &in, 80, &out, 72), -14);
  // The second argument is still 1, which alone gives -14 in the call above. Getting -26 shows
  // that the record size is judged first.
  EXPECT_EQ(ZRKCNN_FLAW_NetProcess(inst, 1, &in, 80, &out, 71), -26);
  EXPECT_EQ(ZRKCNN_FLAW_NetProcessTo(inst, 0, &in, 79, &out, 72, -1), -26);
  EXPECT_EQ(ZRKCNN_FLAW_NetProcess(nullptr, 0, &in, 80, &out, 72), -21);
  in.data = nullptr;
  EXPECT_EQ(ZRKCNN_FLAW_NetProcess(inst, 0, &in, 80, &out, 72), -21);
  in.data = px;
  // A skipped record returns 0 without touching the output or the instance, which is why a pointer
  // to a plain int is enough.
  in.skip = 1;
  EXPECT_EQ(ZRKCNN_FLAW_NetProcess(inst, 0, &in, 80, &out, 72), 0);
  EXPECT_EQ(memcmp(&out, &before, sizeof(out)), 0);
  EXPECT_EQ(ZRKCNN_FLAW_NetRelease(nullptr, nullptr), 0);
  EXPECT_EQ(ZRKCNN_FLAW_NetGetConfig(nullptr, 0, px, 4), -21);
  EXPECT_EQ(ZRKCNN_FLAW_NetSetConfig(inst, 0, nullptr, 4), -21);
}

// One network run through the adapters on the engine in place.
struct NetRun {
  // Holds the memory that the model and instance are built in. The blocks are freed only after the
  // destructor body has run, so release_instance there still finds them alive.
  std::vector<std::unique_ptr<zrk_test::GuardBuffer>> mem;
  ZRKCNN_FLAW_MEM_TAB model_tab[3] = {}, net_tab[3] = {};
  void* model = nullptr;
  void* inst = nullptr;
  ZRKCNN_FLAW_NET_OUT out = {};
  std::vector<float> values;
  // go() fills this with the current engine if it is null. The failing-engine test sets the real
  // table beforehand, so cleanup is neither counted nor made to fail.
  const zrkcnn_flaw::engine_ops* cleanup = nullptr;  // releases what a failed run left
  bool released = false;

  ~NetRun() {
    if (inst && !released && cleanup) cleanup->release_instance(inst);
  }

  // A size of 0 still gets a 128-byte block, so every table entry ends up with a usable base.
  uint8_t* grant(uint64_t size) {
    mem.push_back(std::make_unique<zrk_test::GuardBuffer>(size ? size : 128, 128));
    return mem.back()->data();
  }

  // Runs query, build, process and release in order and stops at the first failure. Returns that
  // step's status, -1 if the direct model query fails, or 0 when everything including the release
  // succeeded.
  int32_t go(const Bytes& buf, void* context, const std::vector<uint8_t>& image, int32_t c,
             int32_t h, int32_t w) {
    const zrkcnn_flaw::engine_ops* e = zrkcnn_flaw::engine();
    if (!cleanup) cleanup = e;
    // The engine table reports success of this query as 1, while the adapters called below report
    // it as 0.
    if (e->model_mem_size(buf.data(), (uint32_t)buf.size(), model_tab) != 1) return -1;
    for (auto& t : model_tab) t.base = grant(t.size);
    ZRKCNN_FLAW_ENGINE_MODEL m = {buf.data(), (uint32_t)buf.size(), 0};
    int32_t r = ZRKCNN_FLAW_EngineCreateModel(&m, model_tab, &model);
    if (r != 0) return r;
    ZRKCNN_FLAW_NET_REQ req = {};
    req.width = w;
    req.height = h;
    req.channels = c;
    req.batch = 1;
    req.gpu_context = context;
    req.model = model;
    r = ZRKCNN_FLAW_NetGetMemSize(&req, net_tab);
    if (r != 0) return r;
    for (auto& t : net_tab) t.base = grant(t.size);
    r = ZRKCNN_FLAW_NetCreate(&req, net_tab, &inst);
    if (r != 0) return r;
    ZRKCNN_FLAW_NET_IN in = {};
    in.n = 1;
    in.c = c;
    in.h = h;
    in.w = w;
    in.data = image.data();
    r = ZRKCNN_FLAW_NetProcess(inst, 0, &in, 80, &out, 72);
    if (r != 0) return r;
    // The values are copied out before the release below, since out.data is not to be read after
    // it. The size_t cast on the first factor makes the whole product size_t.
    values.assign(out.data, out.data + (size_t)out.n * out.c * out.h * out.w);
    r = ZRKCNN_FLAW_NetRelease(model, inst);
    released = r == 0;
    return r;
  }
};


TEST(FlawNet, BothTwinsAgree) {
  const zrk_test::CnnModel net = flaw_test::small_net();
  const Bytes buf = zrk_test::cnn_plain_model(net);
  std::vector<uint8_t> image(32 * 32);
  // The pattern repeats every 251 pixels, not every 32, so neighbouring rows differ: pixel 0 is 0,
  // while pixel 32 is 1184 % 251 = 180.
  for (size_t i = 0; i < image.size(); ++i) image[i] = (uint8_t)(i * 37 % 251);

  // The CPU twin: the outside CPU engine lays its own context.
  ASSERT_STREQ(zrkcnn_flaw::engine()->name, "ZNANN");
  NetRun cpu;
  ASSERT_EQ(cpu.go(buf, nullptr, image, 1, 32, 32), 0);

  // The GPU twin's CNN_LIB_ calls on the host back end, with a context.
  ZRKCNN_FLAW_MEM_TAB ctab = {};
  ASSERT_EQ(ZRKCNN_FLAW_CudaGetMemSize(&ctab), 0);
  EXPECT_EQ(ctab.size, 2432u);
  EXPECT_EQ(ctab.alignment, 128u);
  zrk_test::GuardBuffer cblock(ctab.size, 128);
  ctab.base = cblock.data();
  void* ctx = nullptr;
  ASSERT_EQ(ZRKCNN_FLAW_CudaCreate(&ctab, &ctx), 0);
  // Declared outside the scope so its results outlive the engine swap, and after cblock so it is
  // destroyed before the context's memory.
  NetRun gpu;
  {
    EngineScope scope(zrkcnn_flaw::cnnlib_engine());
    ASSERT_EQ(gpu.go(buf, ctx, image, 1, 32, 32), 0);
  }
  // The context goes last: go() returned 0, so the instance and model using it have already been
  // released.
  EXPECT_EQ(ZRKCNN_FLAW_CudaRelease(ctx), 0);
  EXPECT_EQ(ZRKCNN_FLAW_CudaRelease(nullptr), -21);
  EXPECT_EQ(ZRKCNN_FLAW_CudaCreate(nullptr, &ctx), -21);
  EXPECT_EQ(ZRKCNN_FLAW_CudaGetMemSize(nullptr), -21);
  EXPECT_EQ(ZRKCNN_FLAW_CudaMalloc(0), nullptr);
  void* dev = ZRKCNN_FLAW_CudaMalloc(256);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(ZRKCNN_FLAW_CudaFree(dev), 0);
  EXPECT_EQ(ZRKCNN_FLAW_CudaFree(nullptr), -21);

  EXPECT_EQ(cpu.out.n, gpu.out.n);
  EXPECT_EQ(cpu.out.c, gpu.out.c);
  EXPECT_EQ(cpu.out.h, gpu.out.h);
  EXPECT_EQ(cpu.out.w, gpu.out.w);
  // Two empty vectors would compare equal, so there must be some output first.
  ASSERT_FALSE(cpu.values.empty());
  ASSERT_EQ(cpu.values.size(), gpu.values.size());
  // The floats must match exactly, with no tolerance; the index is printed at the first
  // difference.
  for (size_t i = 0; i < cpu.values.size(); ++i) ASSERT_EQ(cpu.values[i], gpu.values[i]) << i;
}

// The engine in place, failing its i-th call with a chosen status.
struct FailingEngine {
  // The state is static because the table holds plain function pointers, which have no object to
  // carry it. Each test run has to reset calls, fail_at and status itself.
  static const zrkcnn_flaw::engine_ops* real;
  static int calls, fail_at;
  static int32_t status;
  // Counts every call through the table, starting from 1, so fail_at = 0 never fires. Just one
  // call fails; later ones reach the real engine again.
  static bool fail() { return ++calls == fail_at; }
  static int32_t model_mem_size(const void* d, uint32_t n, ZRKCNN_FLAW_MEM_TAB t[3]) {
    // A failing call returns before the real engine is reached, so its output arguments stay as
    // the caller left them. The other wrappers work alike.
    return fail() ? status : real->model_mem_size(d, n, t);
  }
  static int32_t create_model(const void* d, uint32_t n, const ZRKCNN_FLAW_MEM_TAB t[3],
                              void** m) {
    return fail() ? status : real->create_model(d, n, t, m);
  }
  static int32_t mem_size(const ZRKCNN_FLAW_NET_REQ* r, ZRKCNN_FLAW_MEM_TAB t[3]) {
    return fail() ? status : real->mem_size(r, t);
  }
  static int32_t create(const ZRKCNN_FLAW_NET_REQ* r, const ZRKCNN_FLAW_MEM_TAB t[3], void** i) {
    return fail() ? status : real->create(r, t, i);
  }
  static int32_t process(void* i, const ZRKCNN_FLAW_NET_IN* in, int32_t l,
                         ZRKCNN_FLAW_NET_OUT* o) {
    return fail() ? status : real->process(i, in, l, o);
  }
  static int32_t get_config(void* i, void* l, int32_t s) {
    return fail() ? status : real->get_config(i, l, s);
  }
  static int32_t set_config(void* i, void* l, int32_t s) {
    return fail() ? status : real->set_config(i, l, s);
  }
  static int32_t release_instance(void* i) { return fail() ? status : real->release_instance(i); }
  static int32_t release_model(void* m) { return fail() ? status : real->release_model(m); }
  static const zrkcnn_flaw::engine_ops ops;
};
const zrkcnn_flaw::engine_ops* FailingEngine::real = nullptr;
int FailingEngine::calls = 0, FailingEngine::fail_at = 0;
int32_t FailingEngine::status = 0;
// The entries are matched by position. get_config and set_config share a signature, as do
// release_instance and release_model, so swapping either pair would still compile.
const zrkcnn_flaw::engine_ops FailingEngine::ops = {
    "failing",  false, model_mem_size, create_model, mem_size,         create,
    process,    get_config,     set_config,   release_instance, release_model};

TEST(FlawNet, FailingEngineCallAtEveryPosition) {
  // Must be read before the scope below installs the failing table. Otherwise real would point at
  // that table and every forwarded call would recurse into itself.
  FailingEngine::real = zrkcnn_flaw::engine();
  EngineScope scope(&FailingEngine::ops);
  const zrk_test::CnnModel net = flaw_test::small_net();

  // The model entry points: each engine call of a kind-0 model (one query,
  // then the query and two builds of the create).
  Bytes b = zrk_test::flaw_model_bytes(zrk_test::flaw_plain_model(net, 0, 16, 1));
  const Bytes before = b;
  struct Status {
    int32_t engine, query, create;
  } statuses[] = {{(int32_t)0x80000001, 0x10206004, 0x10206005},
                  {(int32_t)0x80000031, 0x10206000, 0x10206000},
                  {(int32_t)0x80000003, 0x10206004, 0x10206005}};
  for (const Status& st : statuses) {
    FailingEngine::status = st.engine;
    int total = 0;
    // The loop has no bound of its own: i moves the failure one call later until create finishes
    // without reaching it. Call 1 is the query, calls 2 to 4 belong to create, and i = 5 ends the
    // loop with total = 4.
    for (int i = 1;; ++i) {
      FailingEngine::calls = 0;
      FailingEngine::fail_at = i;
      Trace tr;
      ZRKCNN_FLAW_MODEL_PARAM p = flaw_test::param_of(b);
      ZRK_MEM_TAB tab[8];
      const int32_t q = ZRKCNN_FLAW_GetModelMemSize(&p, tab, tr.get());
      if (i == 1) {
        EXPECT_EQ(q, st.query);
        // tab was never initialised, so the zeros must come from the failed query itself.
        const std::vector<uint8_t> zero(sizeof(tab), 0);
        EXPECT_EQ(memcmp(tab, zero.data(), sizeof(tab)), 0);
        continue;
      }
      ASSERT_EQ(q, 0);
      flaw_test::ModelBlocks blocks(tab);
      void* h = nullptr;
      const int32_t c = ZRKCNN_FLAW_CreateModel(&p, blocks.tab, &h, tr.get());
      // calls runs on across query and create. If it stayed below i, the failure never fired and
      // create has to succeed.
      if (FailingEngine::calls < i) {
        EXPECT_EQ(c, 0);
        total = i - 1;
        break;
      }
      EXPECT_EQ(c, st.create) << "call " << i;
      EXPECT_EQ(h, nullptr);
      // A failed create must leave the caller's model buffer byte for byte as it was.
      EXPECT_EQ(b, before);
    }
    EXPECT_EQ(total, 4);  // the query, then the create's query and its two networks
  }

  // The adapters pass every engine status through unchanged.
  FailingEngine::fail_at = 0;
  NetRun run;
  const Bytes buf = zrk_test::cnn_plain_model(net);
  std::vector<uint8_t> image(32 * 32, 9);
  for (int i = 1; i <= 6; ++i) {
    FailingEngine::status = (int32_t)0x80000003;
    FailingEngine::calls = 0;
    FailingEngine::fail_at = i;
    NetRun r;
    r.cleanup = FailingEngine::real;
    const int32_t got = r.go(buf, nullptr, image, 1, 32, 32);
    if (i == 1) {
      // go() replaces the engine's status with -1 for this first call, so the injected value can't
      // be seen here.
      EXPECT_EQ(got, -1);  // the test's own query
    } else {
      EXPECT_EQ(got, (int32_t)0x80000003) << "call " << i;
    }
  }
  FailingEngine::fail_at = 0;
  // With the failure switched off, the same wrapped engine completes a full run after the six
  // failed ones.
  EXPECT_EQ(run.go(buf, nullptr, image, 1, 32, 32), 0);
}

}  // namespace
