// RboxNms inside a net: a row whose box or score is not finite takes no
// place among the best rows, stays out of the result and suppresses nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "libcnn/layers/tests/layer_net_rig.h"
#include "libcnn/layers/tests/det_net_reference.h"

namespace {

using RRow = std::array<float, 8>;  // cx, cy, w, h, angle, score, class, image

// Boxes are either identical (overlap 1) or far apart (overlap 0), so the
// reference needs no rotated overlap: per image and class, best first, a
// box equal to a kept one is dropped; the best pre rows take part.
std::vector<float> reference(std::vector<RRow> rows, int pre) {
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [](const RRow& r) {
                              for (int k = 0; k < 6; ++k)
                                if (!std::isfinite(r[k])) return true;
                              return r[5] < 0.001f;
                            }),
             rows.end());
  std::stable_sort(rows.begin(), rows.end(), [](const RRow& a, const RRow& b) { return a[5] > b[5]; });
  if ((int)rows.size() > pre) rows.resize((size_t)pre);
  std::vector<float> out;
  for (int img = 0; img < 2; ++img)
    for (int cls = 0; cls < 3; ++cls) {
      std::vector<RRow> kept;
      for (const RRow& r : rows) {
        if ((int)r[7] != img || (int)r[6] != cls) continue;
        bool same = false;
        for (const RRow& k : kept) same = same || std::equal(k.begin(), k.begin() + 5, r.begin());
        if (same) continue;
        kept.push_back(r);
        out.insert(out.end(), r.begin(), r.end());
      }
    }
  if (out.empty()) out.assign(8, 0.0f);
  return out;
}

TEST(RboxNmsNet, NonFiniteRowsTakeNoPlace) {
  const float nan = std::nanf(""), inf = INFINITY;
  const RRow a{20, 20, 10, 4, 30, 0.9f, 0, 0}, a_low{20, 20, 10, 4, 30, 0.6f, 0, 0};
  const RRow b{60, 60, 12, 6, -20, 0.8f, 0, 0}, c{60, 20, 8, 8, 0, 0.7f, 1, 1};
  struct Case {
    const char* name;
    std::vector<RRow> rows;
    int pre;
  } cases[] = {
      {"finite rows as before", {a, b, a_low, c}, 10},
      {"a NaN score first, the count short of the rows",
       {{20, 20, 10, 4, 30, nan, 0, 0}, a, b, c}, 3},
      {"an infinite score", {{20, 20, 10, 4, 30, inf, 0, 0}, b, a_low, c}, 10},
      {"a NaN angle over a kept box", {a_low, {20, 20, 10, 4, nan, 0.95f, 0, 0}, b}, 10},
      {"a NaN centre", {{nan, 20, 10, 4, 30, 0.95f, 0, 0}, b}, 10},
      {"only non-finite rows: the row of zeros", {{20, 20, nan, 4, 30, 0.95f, 0, 0}}, 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int n = (int)k.rows.size();
    std::vector<float> in;
    for (const RRow& r : k.rows) in.insert(in.end(), r.begin(), r.end());
    const auto m = det_ref::one_layer({"rows"}, {{n, 8, 1, 1}}, "RboxNms",
                                      "nms_thresh:0.5,nms_mod:0,pre_nms_top_n:" +
                                          std::to_string(k.pre));
    layer_rig::NetRun net;
    ASSERT_EQ(net.build(m, m.input_shapes), 1);
    ASSERT_EQ(net.run({in}), 1);
    EXPECT_EQ(net.outputs[0].values, reference(k.rows, k.pre));
  }
}

}  // namespace
