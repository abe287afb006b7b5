#pragma once
// Sleeping on a 32-bit word until another thread changes it: the wait of idle
// workers for the next command. A wake-up names how many sleepers it wakes and
// among which, so a job wakes only the workers it can use, with one system
// call.
#include <stdint.h>

#include <atomic>

// Sleeps while *word holds `expected`; may return early (spuriously or when
// woken), so the caller tests the word again. True when a wake-up ended the
// sleep. `tag`: the sleeper's bits, which a wake-up may choose among.
bool zrkthread_wait_word(std::atomic<uint32_t>* word, uint32_t expected, uint32_t tag);

// Wakes up to `n` threads sleeping on `word` whose tag shares a bit with
// `among` (all of them for ~0u), and answers how many it woke.
int32_t zrkthread_wake_word(std::atomic<uint32_t>* word, int32_t n, uint32_t among);
