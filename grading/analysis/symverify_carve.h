#pragma once
// Planning cursor shared by the size queries and the carving routines of the
// grading stages: with a base it hands out blocks, without one it only
// measures, so that a query and its carving walk the same code. Sizes are
// 64-bit and saturate: a plan that does not fit reads as UINT64_MAX.
#include <stdint.h>

#include "support/zrk_memtab.h"

namespace symverify_plan {

// Negative counts count as 0.
inline uint64_t count(int64_t v) { return v > 0 ? (uint64_t)v : 0; }

// round128(a b) with a, b counts.
inline uint64_t r128(uint64_t a, uint64_t b = 1) { return zrk_round128_sat(zrk_mul_sat(a, b)); }

class Carver {
 public:
  explicit Carver(void* base) : base_(static_cast<uint8_t*>(base)) {}

  // A block of round128(bytes); null while measuring.
  template <typename T = uint8_t>
  T* take(uint64_t bytes) {
    return reinterpret_cast<T*>(take_exact(zrk_round128_sat(bytes)));
  }
  // A block of exactly `bytes` (the small slots between rounded blocks).
  uint8_t* take_exact(uint64_t bytes) {
    uint8_t* p = base_ != nullptr && used_ != UINT64_MAX ? base_ + used_ : nullptr;
    used_ = zrk_add_sat(used_, bytes);
    return p;
  }
  uint64_t used() const { return used_; }

 private:
  uint8_t* base_;
  uint64_t used_ = 0;
};

}  // namespace symverify_plan
