/*
 * Puts a thread to sleep on a word and wakes chosen sleepers through Linux futex calls private to
 * one process.
 */
#include "support/thread/thread_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the kernel waits on the word itself");

bool zrkthread_wait_word(std::atomic<uint32_t>* word, uint32_t expected, uint32_t tag) {
  if (tag == 0) tag = FUTEX_BITSET_MATCH_ANY;  // the kernel refuses an empty tag
  // The kernel compares the word with `expected` before it queues the thread, so a change made
  // just before the call gives false instead of being slept through.
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET_PRIVATE, expected,
                 nullptr, nullptr, tag) == 0;
}

int32_t zrkthread_wake_word(std::atomic<uint32_t>* word, int32_t n, uint32_t among) {
  if (n <= 0 || among == 0) return 0;
  const long woken = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word),
                             FUTEX_WAKE_BITSET_PRIVATE, n, nullptr, nullptr, among);
  return woken > 0 ? (int32_t)woken : 0;
}
