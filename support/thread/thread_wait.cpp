#include "support/thread/thread_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the kernel waits on the word itself");

bool zrkthread_wait_word(std::atomic<uint32_t>* word, uint32_t expected) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected,
                 nullptr, nullptr, 0) == 0;
}

int32_t zrkthread_wake_word(std::atomic<uint32_t>* word, int32_t n) {
  if (n <= 0) return 0;
  const long woken = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, n,
                             nullptr, nullptr, 0);
  return woken > 0 ? (int32_t)woken : 0;
}
