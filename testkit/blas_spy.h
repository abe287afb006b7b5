#pragma once
// OpenBLAS's cblas_sgemm, cblas_sgemv and openblas_set_num_threads
// interposed for the binary that uses these calls (its own test binary: the
// definitions take the place of OpenBLAS's in the whole process). Each
// product records the thread setting it finds and the thread that calls it;
// each setting asked for is recorded while recording is on. Every call then
// goes on to OpenBLAS.
#include <set>
#include <thread>
#include <vector>

namespace zrk_test {

struct BlasCalls {
  std::vector<int> seen;  // OpenBLAS's thread setting at each product
  std::set<std::thread::id> callers;
  std::vector<int> sets;  // every setting asked for while recording
};

// Forgets what was recorded.
void blas_spy_reset();
// What was recorded since the last reset.
BlasCalls blas_spy_calls();
// Records the settings asked for (off at first).
void blas_spy_record_sets(bool on);

}  // namespace zrk_test
