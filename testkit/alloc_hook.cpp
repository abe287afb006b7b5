#include "testkit/alloc_hook.h"

#include <stddef.h>

#include <atomic>

extern "C" void* __real_malloc(size_t size);

namespace {
std::atomic<int32_t> g_nth{0};
std::atomic<int32_t> g_count{0};
std::atomic<bool> g_fired{false};
}  // namespace

extern "C" void* __wrap_malloc(size_t size) {
  if (g_nth.load() > 0) {
    const int32_t n = ++g_count;
    if (n == g_nth.load()) {
      g_fired = true;
      return nullptr;
    }
  }
  return __real_malloc(size);
}

void AllocHook_Arm(int32_t nth) {
  g_count = 0;
  g_fired = false;
  g_nth = nth;
}

int32_t AllocHook_Count() { return g_count.load(); }
bool AllocHook_Fired() { return g_fired.load(); }
void AllocHook_Disarm() { g_nth = 0; }
