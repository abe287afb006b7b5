// Processor affinity of the calling thread and of the pool's workers.
#include <stdint.h>

#include "platform/win/zrk_win.h"
#include "support/thread/zrk_thread.h"
#include "support/thread/zrk_thread_internal.h"
#include "support/zrk_status.h"

namespace {

uint64_t low_bits(int32_t p) {
  if (p >= 64) return ~uint64_t(0);
  if (p < 1) return 0;
  return (uint64_t(1) << p) - 1;
}

}  // namespace

extern "C" int32_t ZRKTHREAD_SetAffinity(ZRKTHREAD_HANDLE handle, uint64_t mask, int32_t mode) {
  if (!handle) return ZRK_ERR_NULL;
  const int32_t p = ZRKTHREAD_GetProcessorCount();
  const uint64_t all = low_bits(p);
  if (mask > all) return ZRK_ERR_AFFINITY;
  int32_t t = 0;
  ZRKTHREAD_GetThreadNum(handle, &t);
  if (mask != 0 && mode != ZRKTHREAD_AFFINITY_SHARED && mode != ZRKTHREAD_AFFINITY_ROUND_ROBIN)
    return ZRK_ERR_KEY;

  // The OS refuses a mask only when none of its processors is available to
  // this process: report that rather than claim success.
  bool ok = true;
  if (mask == 0 || mode == ZRKTHREAD_AFFINITY_SHARED) {
    const uint64_t m = mask == 0 ? all : mask;
    ok &= zrk_win_set_current_thread_affinity(m) == 0;
    for (int32_t i = 0; i < t; ++i)
      ok &= zrk_win_set_thread_affinity(zrkthread_worker_thread(handle, i), m) == 0;
  } else {
    uint64_t single[64];
    int32_t count = 0;
    for (int32_t b = 0; b < 64 && b < p; ++b)
      if (mask & (uint64_t(1) << b)) single[count++] = uint64_t(1) << b;
    ok &= zrk_win_set_current_thread_affinity(mask) == 0;
    for (int32_t i = 0; i < t; ++i)
      ok &= zrk_win_set_thread_affinity(zrkthread_worker_thread(handle, i), single[i % count]) == 0;
  }
  if (ok) zrkthread_set_processors(handle, __builtin_popcountll(mask == 0 ? all : mask));
  return ok ? ZRK_OK : ZRK_ERR_AFFINITY;
}
