// The stand-in pool of these tests (see pool_stand.h).
#include "imaging/morph/tests/pool_order/pool_stand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/zrk_status.h"

// Under --wrap linking, calls to ZRKTHREAD_ParallelFor land in the __wrap_ function, and the
// __real_ name reaches the pool itself. Each call is logged in one shared Stand, whose mode
// decides whether it is forwarded, refused or cut into parts run here in turn.
extern "C" int32_t __real_ZRKTHREAD_ParallelFor(ZRKTHREAD_HANDLE pool, ZRKTHREAD_RANGE_FN fn,
                                                void* ctx, int32_t total, int32_t chunk);
extern "C" int32_t __wrap_ZRKTHREAD_ParallelFor(ZRKTHREAD_HANDLE pool, ZRKTHREAD_RANGE_FN fn,
                                                void* ctx, int32_t total, int32_t chunk);

namespace pool_stand {

const char* mode_name(Mode m) {
  switch (m) {
    case Mode::kReal: return "real pool";
    case Mode::kForward: return "forward";
    case Mode::kReverse: return "reverse";
    case Mode::kShuffle: return "shuffled";
    case Mode::kRefuse: return "refused";
  }
  return "?";
}

Stand& stand() {
  static Stand s;
  return s;
}

}  // namespace pool_stand

using namespace pool_stand;

extern "C" int32_t __wrap_ZRKTHREAD_ParallelFor(ZRKTHREAD_HANDLE pool, ZRKTHREAD_RANGE_FN fn,
                                                void* ctx, int32_t total, int32_t chunk) {
  Stand& s = stand();
  // Logged before the mode is checked, so refused and forwarded calls count too, with parts left
  // empty.
  s.calls.push_back(Call{fn, total, chunk, {}});
  if (s.on_entry) s.on_entry();
  if (s.mode == Mode::kReal) return __real_ZRKTHREAD_ParallelFor(pool, fn, ctx, total, chunk);
  if (s.mode == Mode::kRefuse) return ZRK_ERR_NULL;
  // The pool's contract: a null pool or job runs nothing, the chunk must be at least 1.
  if (!pool || !fn) return ZRK_ERR_NULL;
  if (chunk < 1) {
    ADD_FAILURE() << "chunk " << chunk << " for " << total << " items";
    return ZRK_ERR_PARAM;
  }
  std::vector<Part> parts;
  // Total 10 with chunk 4 gives (0,4), (4,4), (8,2); a total of 0 gives no parts and still returns
  // ZRK_OK.
  for (int32_t first = 0; first < total; first += chunk)
    parts.push_back(Part(first, std::min(chunk, total - first)));
  if (s.mode == Mode::kReverse) std::reverse(parts.begin(), parts.end());
  if (s.mode == Mode::kShuffle) {
    // The size already includes this call, so seed 3 gives generator seed 4 on the first call,
    // then 5.
    std::mt19937 rng(s.seed + (uint32_t)s.calls.size());
    std::shuffle(parts.begin(), parts.end(), rng);
  }
  // Worker is 0 throughout, since the parts run on the calling thread.
  for (const Part& p : parts) fn(ctx, p.first, p.second, 0);
  s.calls.back().parts = parts;
  return ZRK_OK;
}

