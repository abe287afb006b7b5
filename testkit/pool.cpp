#include "testkit/pool.h"

#include <stdlib.h>

#include <memory>

namespace zrk_test {

Pool::Pool(int32_t threads) {
  int32_t size = 0, align = 0;
  if (ZRKTHREAD_GetMemSize(threads, &size, &align) != 0) return;
  if (align < 128) align = 128;
  // aligned_alloc wants a multiple of the alignment.
  mem_ = aligned_alloc((size_t)align, ((size_t)size + align - 1) / align * align);
  if (mem_ && ZRKTHREAD_Create(threads, mem_, size, align, &handle_) != 0) handle_ = nullptr;
}

Pool::~Pool() {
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

}  // namespace zrk_test
