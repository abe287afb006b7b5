/*
 * Places worker pools in heap blocks they own and keeps one per thread count in each function's
 * static array, so repeated calls share a pool and a failed creation is remembered, not retried.
 */
#include "testkit/pool.h"

#include <sched.h>
#include <stdlib.h>

#include <memory>

namespace zrk_test {

Pool::Pool(int32_t threads) {
  int32_t size = 0, align = 0;
  if (ZRKTHREAD_GetMemSize(threads, &size, &align) != 0) return;
  // At align 128, a size of 200 allocates 256 bytes, while ZRKTHREAD_Create is still told 200.
  if (align < 128) align = 128;
  // aligned_alloc wants a multiple of the alignment.
  mem_ = aligned_alloc((size_t)align, ((size_t)size + align - 1) / align * align);
  if (mem_ && ZRKTHREAD_Create(threads, mem_, size, align, &handle_) != 0) handle_ = nullptr;
}

Pool::~Pool() {
  // Destroy comes before free because the pool was created inside mem_.
  if (handle_) ZRKTHREAD_Destroy(handle_);
  free(mem_);
}

ZRKTHREAD_HANDLE shared_pool(int32_t threads) {
  constexpr int32_t kMax = 64;
  static std::unique_ptr<Pool> pools[kMax + 1];
  if (threads < 1 || threads > kMax) return nullptr;
  if (!pools[threads]) pools[threads].reset(new Pool(threads));
  return pools[threads]->get();
}

ZRKTHREAD_HANDLE roomless_pool(int32_t threads) {
  constexpr int32_t kMax = 64;
  static std::unique_ptr<Pool> pools[kMax + 1];
  static bool held[kMax + 1];
  if (threads < 1 || threads > kMax) return nullptr;
  if (!pools[threads]) {
    pools[threads].reset(new Pool(threads));
    cpu_set_t set;
    CPU_ZERO(&set);
    // Stays -1 when the affinity query fails or no processor below 64, the mask's width, is
    // allowed; the pool then counts as not held.
    int first = -1;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
      for (int c = 0; c < 64 && first < 0; ++c)
        if (CPU_ISSET(c, &set)) first = c;
    held[threads] = first >= 0 && pools[threads]->get() &&
                    ZRKTHREAD_SetAffinity(pools[threads]->get(), uint64_t(1) << first,
                                          ZRKTHREAD_AFFINITY_SHARED) == 0;
    // The call holds the calling thread too; the tests after this one keep
    // the processors they had.
    if (first >= 0) sched_setaffinity(0, sizeof(set), &set);
  }
  return held[threads] ? pools[threads]->get() : nullptr;
}

}  // namespace zrk_test
