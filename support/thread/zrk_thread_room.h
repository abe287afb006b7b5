#pragma once
// What a job published now would get of a pool, for callers that cut their
// work for the runners it will have rather than for its threads.
#include <stdint.h>

#include "support/thread/zrk_thread.h"

// Runners a job published now would have, the caller among them: the pool's
// threads, no more than the processors that other threads leave free (read as
// a job reads them, at most every few milliseconds), at least 1; a quarter of
// the processors, rounded up, once other threads keep every processor busy. A
// null pool gives 1. While another thread's job holds the pool, the last reading.
int32_t zrkthread_job_room(ZRKTHREAD_HANDLE pool);

// Test seam: on, every pool plays a machine on which no other thread runs,
// so that a test's cut of its work does not follow the load of the machine
// the test runs on; off reads the machine again.
void zrkthread_play_idle_machine(bool on);

// Test seam: at 0 or more, every pool plays a machine on which other threads
// keep `busy` processors running, so that a test can have its work cut for
// fewer runners than its pool's threads; below 0 reads the machine again.
void zrkthread_play_busy_machine(int32_t busy);
