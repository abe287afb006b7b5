// CTWOutboxCornerShow with more accepted regions than its top's 300
// records: the first 300 in seed order (row by row, left to right) come
// back whole, each on its own region, and nothing past the top is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"

namespace {

constexpr int H1 = 80, W1 = 144;  // one reference pixel per cell
constexpr int kPerRow = W1 / 9, kRows = H1 / 4;

// Rows y to y + 2: two end columns from x0, four text columns, two end
// columns.
struct Region {
  int x0, y;
};

TEST(CtwManyRegions, TheFirstThreeHundredInSeedOrder) {
  std::vector<float> ref((size_t)H1 * W1, 0.0f), score((size_t)H1 * W1, 0.0f),
      geo_edge((size_t)4 * H1 * W1, 0.0f),
      geo_corner((size_t)4 * H1 * W1, 0.0f), border((size_t)H1 * W1, 0.0f), end((size_t)H1 * W1, 0.0f);
  std::vector<Region> regions;
  for (int r = 0; r < kRows; ++r)
    for (int k = 0; k < kPerRow; ++k) {
      const Region g{9 * k, 4 * r};
      regions.push_back(g);
      for (int y = g.y; y < g.y + 3; ++y)
        for (int dx = 0; dx < 8; ++dx) {
          const int x = g.x0 + dx;
          const size_t at = (size_t)y * W1 + x;
          const float up = ((float)y - (float)g.y) / 8.0f, low = ((float)y - (float)(g.y + 2)) / 8.0f;
          if (dx < 2 || dx >= 6) {
            // Corners of the text's end column, edge to edge.
            const float across = ((float)x - (float)(g.x0 + (dx < 2 ? 2 : 6))) / 8.0f;
            end[at] = 0.9f;
            geo_corner[at] = across;
            geo_corner[(size_t)H1 * W1 + at] = up;
            geo_corner[(size_t)2 * H1 * W1 + at] = across;
            geo_corner[(size_t)3 * H1 * W1 + at] = low;
          } else {
            score[at] = 0.9f;
            geo_edge[(size_t)H1 * W1 + at] = up;
            geo_edge[(size_t)3 * H1 * W1 + at] = low;
          }
        }
    }
  ASSERT_GT(regions.size(), 300u);
  direct_rig::Layer l;
  ASSERT_EQ(l.model("CTWOutboxCornerShow", "score:0.0,thres_bond:0.5,thres_text:0.5", 6, 1), 1);
  std::vector<direct_rig::Blob> b;
  b.push_back(direct_rig::Blob::floats({1, 1, H1, W1}, ref));
  b.push_back(direct_rig::Blob::floats({1, 1, H1, W1}, score));
  b.push_back(direct_rig::Blob::floats({1, 4, H1, W1}, geo_edge));
  b.push_back(direct_rig::Blob::floats({1, 4, H1, W1}, geo_corner));
  b.push_back(direct_rig::Blob::floats({1, 1, H1, W1}, border));
  b.push_back(direct_rig::Blob::floats({1, 1, H1, W1}, end));
  std::vector<cnn_blob*> in;
  for (auto& x : b) in.push_back(&x.b);
  ASSERT_EQ(l.create(in), 1);
  ASSERT_EQ(l.run(), 1);
  const cnn_blob& o = l.layer.output_blobs[0];
  ASSERT_EQ(o.shape[0], 300);
  ASSERT_EQ(o.shape[1], 28);
  const float* d = static_cast<const float*>(o.host_data);
  // Corners and edges lie on the region's first and last rows, between its
  // end columns.
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    const Region& g = regions[(size_t)i];
    int points = 0;
    for (int k = 0; k < 14; ++k) {
      const float x = d[28 * i + 2 * k], y = d[28 * i + 2 * k + 1];
      if (x == -1.0f && y == -1.0f) continue;
      ++points;
      EXPECT_GE(y, (float)g.y) << "point " << k;
      EXPECT_LE(y, (float)(g.y + 2)) << "point " << k;
      EXPECT_GE(x, (float)g.x0) << "point " << k;
      EXPECT_LE(x, (float)(g.x0 + 7)) << "point " << k;
    }
    EXPECT_GT(points, 0);
    // Head corners on the first text column, tail corners past the last.
    const float* r = d + 28 * i;
    EXPECT_EQ(r[0], (float)(g.x0 + 2));
    EXPECT_EQ(r[1], (float)g.y);
    EXPECT_EQ(r[2 * 6], (float)(g.x0 + 6));
    EXPECT_EQ(r[2 * 13 + 1], (float)(g.y + 2));
  }
}

}  // namespace
