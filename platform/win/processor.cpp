#include <sched.h>

#include "platform/win/zrk_win.h"

namespace {
// The process's processor set, read once at load time: a thread pinned later
// (the pool pins its caller) must not shrink what the process may use.
int32_t read_process_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n < 1 ? 1 : n;
}
const int32_t g_process_count = read_process_count();
}  // namespace

int32_t zrk_win_processor_count() { return g_process_count; }

static void mask_to_set(uint64_t mask, cpu_set_t* set) {
  CPU_ZERO(set);
  for (int b = 0; b < 64; ++b)
    if (mask & (uint64_t(1) << b)) CPU_SET(b, set);
}

int32_t zrk_win_set_thread_affinity(pthread_t thread, uint64_t mask) {
  cpu_set_t set;
  mask_to_set(mask, &set);
  return pthread_setaffinity_np(thread, sizeof(set), &set);
}

int32_t zrk_win_set_current_thread_affinity(uint64_t mask) {
  return zrk_win_set_thread_affinity(pthread_self(), mask);
}

uint64_t zrk_win_get_thread_affinity(pthread_t thread) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (pthread_getaffinity_np(thread, sizeof(set), &set) != 0) return 0;
  uint64_t mask = 0;
  for (int b = 0; b < 64; ++b)
    if (CPU_ISSET(b, &set)) mask |= uint64_t(1) << b;
  return mask;
}
