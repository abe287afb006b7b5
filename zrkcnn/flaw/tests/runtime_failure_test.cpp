// Failing the i-th engine call of a memory query, create and process: the
// mapped status, no valid output, nothing written outside the outputs.
#include <gtest/gtest.h>

#include <vector>

#include "zrkcnn/flaw/flaw_net.h"
#include "testkit/flaw_runtime_rig.h"

namespace {

using namespace rt_test;
using zrkcnn_flaw::engine_ops;

// Wraps the engine's function table so that one chosen call fails, then runs query, create and
// process again and again, failing one call later each time. The wrappers share the static
// counter, the target number and the real table, because plain function pointers carry no state of
// their own. Before the table is installed, the real one must be stored and the counter set to
// zero. The sweep ends with the first run that finishes in fewer calls than the target.
struct Failing {
  static const engine_ops* real;
  static int calls, fail_at;
  // Counts from 1 and goes on after the hit, so exactly one call fails and later ones reach the
  // real engine.
  static bool fail() { return ++calls == fail_at; }
  static int32_t status() { return (int32_t)0x80000001; }
  // The count is taken first, so a failing call never reaches the real engine and leaves its
  // output arguments untouched. The other counted wrappers work the same way.
  static int32_t model_mem_size(const void* d, uint32_t n, ZRKCNN_FLAW_MEM_TAB t[3]) {
    return fail() ? status() : real->model_mem_size(d, n, t);
  }
  static int32_t create_model(const void* d, uint32_t n, const ZRKCNN_FLAW_MEM_TAB t[3], void** m) {
    return fail() ? status() : real->create_model(d, n, t, m);
  }
  static int32_t mem_size(const ZRKCNN_FLAW_NET_REQ* r, ZRKCNN_FLAW_MEM_TAB t[3]) {
    return fail() ? status() : real->mem_size(r, t);
  }
  static int32_t create(const ZRKCNN_FLAW_NET_REQ* r, const ZRKCNN_FLAW_MEM_TAB t[3], void** i) {
    return fail() ? status() : real->create(r, t, i);
  }
  static int32_t process(void* i, const ZRKCNN_FLAW_NET_IN* in, int32_t l, ZRKCNN_FLAW_NET_OUT* o) {
    return fail() ? status() : real->process(i, in, l, o);
  }
  static int32_t get_config(void* i, void* l, int32_t s) {
    return fail() ? status() : real->get_config(i, l, s);
  }
  static int32_t set_config(void* i, void* l, int32_t s) {
    return fail() ? status() : real->set_config(i, l, s);
  }
  // Releases are neither counted nor failed, so the clean-up after a failure can finish and does
  // not shift the call numbers.
  static int32_t release_instance(void* i) { return real->release_instance(i); }
  static int32_t release_model(void* m) { return real->release_model(m); }
};
const engine_ops* Failing::real;
int Failing::calls, Failing::fail_at;

// Filled by position, so the order must be that of engine_ops. get_config and set_config have the
// same signature, as do the two releases, and swapping them would still compile.
const engine_ops kFailing = {"failing",
                             false,
                             Failing::model_mem_size,
                             Failing::create_model,
                             Failing::mem_size,
                             Failing::create,
                             Failing::process,
                             Failing::get_config,
                             Failing::set_config,
                             Failing::release_instance,
                             Failing::release_model};

TEST(RuntimeFailure, FailingEachEngineCall) {
  // Loaded before the swap, so the model's own engine calls do not take part in the count.
  Model model(map_model(3));
  ASSERT_EQ(model.status, 0);
  const int32_t W = 80, H = 64;
  std::vector<uint8_t> img = ramp(W, H);
  ZRK_IMAGE image = gray(img, W, H);
  uint8_t table[ZRKCNN_FLAW_CLASS_TABLE] = {0, 1, 2};
  // Fetched before the swap, so the wrappers forward to the real table and not to themselves.
  Failing::real = zrkcnn_flaw::engine();
  int32_t failed_query = 0, failed_create = 0, failed_process = 0;
  for (int at = 1; at < 200; ++at) {
    SCOPED_TRACE(at);
    Failing::calls = 0;
    Failing::fail_at = at;
    const engine_ops* old = zrkcnn_flaw::engine_replace(&kFailing);
    bool done = false;
    {
      // Lives in an inner block, so it is destroyed before the former engine is put back.
      Instance inst(create_param(model.handle, W, H));
      if (inst.query_status != 0) {
        EXPECT_EQ(inst.query_status, ZRKCNN_FLAW_ERR_QUERY);
        for (const auto& e : inst.query) EXPECT_EQ(e.size, 0u);
        ++failed_query;
      } else if (inst.status != 0) {
        // The create runs the memory query again before it lays the runtime.
        EXPECT_TRUE(inst.status == ZRKCNN_FLAW_ERR_QUERY || inst.status == ZRKCNN_FLAW_ERR_CREATE)
            << inst.status;
        EXPECT_EQ(inst.h, nullptr);
        // A query error inside the create is not counted here; the final check needs a failure of
        // the create proper.
        failed_create += inst.status == ZRKCNN_FLAW_ERR_CREATE;
      } else {
        std::vector<uint8_t> map((size_t)W * H + 256, 0x6B);
        ZRKCNN_FLAW_CLASS_IN in = {};
        in.image = image;
        in.roi = {0, 0, W, H};
        memcpy(in.class_table, table, sizeof(table));
        ZRKCNN_FLAW_CLASS_OUT out = {};
        out.class_map.plane[0] = map.data();
        // A nonzero start shows that a failed process resets the count to 0.
        out.planes = 9;
        const int32_t r =
            ZRKCNN_FLAW_Process(inst.h, 3, &in, sizeof(in), &out, sizeof(out), inst.tr.get());
        for (size_t i = (size_t)W * H; i < map.size(); ++i) ASSERT_EQ(map[i], 0x6B);
        // The target was not reached: if a clean run makes N calls, this happens at N + 1 and ends
        // the sweep.
        if (Failing::calls < at) {
          EXPECT_EQ(r, 0);
          done = true;
        } else {
          EXPECT_EQ(r, 0x10000000);
          EXPECT_EQ(out.planes, 0);
          ++failed_process;
        }
      }
    }
    zrkcnn_flaw::engine_replace(old);
    if (done) break;
  }
  // Each of the three phases must have failed at least once, or the sweep proved nothing about it.
  EXPECT_GT(failed_query, 0);
  EXPECT_GT(failed_create, 0);
  EXPECT_GT(failed_process, 0);
}

}  // namespace
