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

struct Maps {
  std::vector<float> ref, score, geo_edge, geo_corner, border, end;
  std::vector<Region> regions;
};

Maps plant() {
  Maps m;
  m.ref.assign((size_t)H1 * W1, 0.0f);
  m.score.assign((size_t)H1 * W1, 0.0f);
  m.geo_edge.assign((size_t)4 * H1 * W1, 0.0f);
  m.geo_corner.assign((size_t)4 * H1 * W1, 0.0f);
  m.border.assign((size_t)H1 * W1, 0.0f);
  m.end.assign((size_t)H1 * W1, 0.0f);
  std::vector<float>&score = m.score, &geo_edge = m.geo_edge, &geo_corner = m.geo_corner,
  &end = m.end;
  std::vector<Region>& regions = m.regions;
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
  return m;
}

// The records of one forward: (count, width) and the values.
std::vector<float> run(const Maps& m, int* count) {
  direct_rig::Layer l;
  EXPECT_EQ(l.model("CTWOutboxCornerShow", "score:0.0,thres_bond:0.5,thres_text:0.5", 6, 1), 1);
  std::vector<direct_rig::Blob> b;
  b.push_back(direct_rig::Blob::floats({1, 1, H1, W1}, m.ref));
  b.push_back(direct_rig::Blob::floats({1, 1, H1, W1}, m.score));
  b.push_back(direct_rig::Blob::floats({1, 4, H1, W1}, m.geo_edge));
  b.push_back(direct_rig::Blob::floats({1, 4, H1, W1}, m.geo_corner));
  b.push_back(direct_rig::Blob::floats({1, 1, H1, W1}, m.border));
  b.push_back(direct_rig::Blob::floats({1, 1, H1, W1}, m.end));
  std::vector<cnn_blob*> in;
  for (auto& x : b) in.push_back(&x.b);
  *count = 0;
  if (l.create(in) != 1 || l.run() != 1) {
    ADD_FAILURE() << "create or forward failed";
    return {};
  }
  const cnn_blob& o = l.layer.output_blobs[0];
  EXPECT_EQ(o.shape[1], 28);
  *count = o.shape[0];
  const float* d = static_cast<const float*>(o.host_data);
  return std::vector<float>(d, d + (size_t)o.shape[0] * 28);
}

TEST(CtwManyRegions, TheFirstThreeHundredInSeedOrder) {
  const Maps m = plant();
  ASSERT_GT(m.regions.size(), 300u);
  int count = 0;
  const std::vector<float> out = run(m, &count);
  ASSERT_EQ(count, 300);
  const float* d = out.data();
  const std::vector<Region>& regions = m.regions;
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

// Head corners predicted left of the map and tail corners right of it are
// clamped to its first and last columns; the other regions are as before.
TEST(CtwManyRegions, CornersPastTheMapAreClamped) {
  Maps m = plant();
  for (int y = 0; y < 3; ++y) {
    for (int x : {0, 1}) {  // region 0's head, at column 0
      const size_t at = (size_t)y * W1 + x;
      m.geo_corner[at] = m.geo_corner[(size_t)2 * H1 * W1 + at] = ((float)x + 6.0f) / 8.0f;
    }
    for (int x : {W1 - 3, W1 - 2}) {  // the last region of row 0's tail
      const size_t at = (size_t)y * W1 + x;
      m.geo_corner[at] = m.geo_corner[(size_t)2 * H1 * W1 + at] = ((float)x - 150.0f) / 8.0f;
    }
  }
  int count = 0;
  const std::vector<float> out = run(m, &count);
  ASSERT_EQ(count, 300);
  const int last = kPerRow - 1;
  ASSERT_EQ(m.regions[(size_t)last].x0 + 7, W1 - 2);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
  bool right_edge = false;
  for (int i : {0, last})
    for (int k = 0; k < 14; ++k) {
      const float x = out[28 * i + 2 * k], y = out[28 * i + 2 * k + 1];
      if (x == -1.0f && y == -1.0f) continue;
      EXPECT_GE(x, 0.0f);
      EXPECT_LE(x, (float)(W1 - 1));
      EXPECT_GE(y, 0.0f);
      EXPECT_LE(y, 2.0f);
      right_edge = right_edge || (i == last && x == (float)(W1 - 1));
    }
  EXPECT_TRUE(right_edge);
  EXPECT_EQ(out[28 * 1], (float)(m.regions[1].x0 + 2));
}

}  // namespace
