/*
 * Gives a monotonic nanosecond counter and converts differences between readings to milliseconds.
 */
#include <chrono>

#include "platform/win/zrk_win.h"

int64_t zrk_win_perf_counter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t zrk_win_perf_frequency() { return 1000000000; }

double zrk_win_elapsed_ms(int64_t start, int64_t end) {
  // 2500000 ticks give 2.5 ms.
  return double(end - start) * 1000.0 / double(zrk_win_perf_frequency());
}
