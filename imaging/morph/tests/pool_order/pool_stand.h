#pragma once
// A stand-in for ZRKTHREAD_ParallelFor, bound in at link time (--wrap): it runs
// the parts in reverse or shuffled order on this thread, hands them to the
// real pool, or refuses them, and records (total, chunk) and the parts of
// every call.
#include <stdint.h>

#include <functional>
#include <utility>
#include <vector>

#include "support/thread/zrk_thread.h"

namespace pool_stand {

enum class Mode { kReal, kForward, kReverse, kShuffle, kRefuse };

const char* mode_name(Mode m);

typedef std::pair<int32_t, int32_t> Part;  // (first, count)

struct Call {
  ZRKTHREAD_RANGE_FN fn;
  int32_t total, chunk;
  std::vector<Part> parts;  // in the order they ran (none when refused or pooled)
};

struct Stand {
  Mode mode = Mode::kReal;
  uint32_t seed = 0;
  std::vector<Call> calls;
  // Runs on entry, before any part: sees the destination as the caller left it.
  std::function<void()> on_entry;
};

Stand& stand();

// Installs a mode for one scope and leaves the real pool behind it.
class StandScope {
 public:
  explicit StandScope(Mode mode, uint32_t seed = 0) {
    stand().mode = mode;
    stand().seed = seed;
    stand().calls.clear();
    stand().on_entry = nullptr;
  }
  ~StandScope() {
    stand().mode = Mode::kReal;
    stand().calls.clear();
    stand().on_entry = nullptr;
  }
};

}  // namespace pool_stand
