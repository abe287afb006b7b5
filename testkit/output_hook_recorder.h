#pragma once
// Records the calls of a product driver's output hook over an output of
// `rows` rows of `ld` floats: how many calls covered each element, and each
// element's value when its call came, so that a test can check that every
// element is handed over exactly once and only once it holds its final value,
// and the calls that came in another floating-point mode than `csr`.
#include <stdint.h>
#include <string.h>
#include <xmmintrin.h>

#include <atomic>
#include <memory>
#include <vector>

#include "cpukernels/zrk_output_hook.h"

namespace zrk_test {

class OutputHookRecorder {
 public:
  OutputHookRecorder(const float* out, int64_t rows, int64_t ld, unsigned csr = _mm_getcsr())
      : out_(out), rows_(rows), ld_(ld), csr_(csr), seen_((size_t)(rows * ld)),
        calls_(new std::atomic<uint8_t>[(size_t)(rows * ld)]) {
    for (int64_t i = 0; i < rows * ld; ++i) calls_[i].store(0);
    hook_.fn = &OutputHookRecorder::record;
    hook_.ctx = this;
  }
  const ZRKCNN_OUTPUT_HOOK* hook() const { return &hook_; }

  // Elements covered by a call other than once, and elements whose value at
  // their call differs (bits) from the value now in the output.
  int64_t not_once() const {
    int64_t bad = 0;
    for (int64_t i = 0; i < rows_ * ld_; ++i) bad += calls_[i].load() != 1;
    return bad;
  }
  int64_t changed_after() const {
    int64_t bad = 0;
    for (int64_t i = 0; i < rows_ * ld_; ++i)
      bad += memcmp(&seen_[(size_t)i], out_ + i, sizeof(float)) != 0;
    return bad;
  }
  int64_t out_of_range() const { return outside_.load(); }
  int64_t other_mode() const { return other_mode_.load(); }

 private:
  static void record(void* ctx, int64_t row0, int32_t rows, int32_t col0, int32_t cols) {
    OutputHookRecorder& r = *static_cast<OutputHookRecorder*>(ctx);
    if (_mm_getcsr() != r.csr_) r.other_mode_.fetch_add(1);
    if (row0 < 0 || col0 < 0 || row0 + rows > r.rows_ || col0 + cols > r.ld_) {
      r.outside_.fetch_add(1);
      return;
    }
    for (int64_t y = row0; y < row0 + rows; ++y)
      for (int64_t x = col0; x < col0 + cols; ++x) {
        const int64_t i = y * r.ld_ + x;
        r.calls_[i].fetch_add(1);
        r.seen_[(size_t)i] = r.out_[i];
      }
  }

  const float* out_;
  int64_t rows_, ld_;
  unsigned csr_;
  std::vector<float> seen_;
  std::unique_ptr<std::atomic<uint8_t>[]> calls_;
  std::atomic<int64_t> outside_{0}, other_mode_{0};
  ZRKCNN_OUTPUT_HOOK hook_;
};

}  // namespace zrk_test
