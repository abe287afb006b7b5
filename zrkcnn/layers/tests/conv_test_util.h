/*
 * Gives layer tests short names for the shared testkit rig, turns parameter blobs into bytes and
 * compares float results. A Blob pairs a shape with its values, and a list of them goes through
 * blob_section to the testkit. Results are then judged by near_all, against double references with
 * a tolerance, or by same_bits, where no difference is allowed. The helpers keep no state between
 * calls.
 */
#pragma once
// Helpers of the convolution-family layer tests: the layer rig (CPU record
// from the processor as narrowed by ScopedCpuLevel, optional worker pools),
// parameter blobs and tolerance checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/thread/zrk_thread.h"
#include "testkit/layer_rig.h"
#include "testkit/pool.h"
#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

namespace conv_test {

using Slots = zrk_test::LayerSlots;
using Pools = zrk_test::LayerPools;
using zrk_test::random_values;

#define CONV_TEST_SLOTS(prefix) ZRK_LAYER_SLOTS(prefix)

struct Shape4 {
  int32_t n, c, h, w;
  // The cast on n makes the whole product 64-bit, since the multiplication runs left to right.
  uint64_t count() const { return (uint64_t)n * c * h * w; }
};

struct Blob {
  Shape4 shape;
  std::vector<float> data;
};

inline std::vector<uint8_t> blob_section(const std::vector<Blob>& blobs,
                                         int32_t count_override = -1) {
  return zrk_test::blob_section(blobs, count_override);
}

using Rig = zrk_test::LayerRig;

// |got - want| within abs_tol + rel_tol * scale[i] for every element.
inline ::testing::AssertionResult near_all(const std::vector<float>& got,
                                           const std::vector<double>& want,
                                           const std::vector<double>& scale, double rel_tol,
                                           double abs_tol) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << "size " << got.size() << " vs " << want.size();
  }
  for (size_t i = 0; i < got.size(); ++i) {
    // An empty scale means relative to the wanted value itself; otherwise scale needs an entry for
    // each element of got.
    const double tol = abs_tol + rel_tol * (scale.empty() ? std::fabs(want[i]) : scale[i]);
    // Written as a negated <= so that a NaN on either side fails instead of slipping through.
    if (!(std::fabs((double)got[i] - want[i]) <= tol)) {
      return ::testing::AssertionFailure()
             << "element " << i << ": " << got[i] << " vs " << want[i] << " (tol " << tol << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// Stricter than ==: 0.0f and -0.0f differ here, while NaNs with identical bits match.
inline bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace conv_test
