// Polygon fill through region labelling.
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "shape_test_util.h"
#include "support/contour/zrk_contour.h"
#include "support/label/zrk_label.h"
#include "support/shapes/zrk_shapes.h"
#include "support/zrk_status.h"

namespace {

using shape_test::count_value;
using shape_test::describe;
using shape_test::padding_intact;
using shape_test::random_polygon;
using zrk_test::GuardBuffer;
using zrk_test::PlaneU8;

// The labelled fill gives the direct fill's pixels for polygons inside the
// plane, in a work block of exactly its reported size.
TEST(FillPolygonLabelled, MatchesTheDirectFill) {
  std::mt19937 rng(53);
  const ZRK_SIZE size{70, 60};
  uint64_t lbytes = 0, dbytes = 0;
  ASSERT_EQ(zrkutil_polygon_fill_labelled_work_size(size, &lbytes), ZRK_OK);
  ASSERT_EQ(zrkutil_polygon_fill_work_size(size, &dbytes), ZRK_OK);
  // Both blocks serve all 150 polygons without being cleared in between, so neither filler may
  // rely on finding zeros in its work memory.
  GuardBuffer lwork((size_t)lbytes, 128), dwork((size_t)dbytes, 128);
  for (int i = 0; i < 150; ++i) {
    // Convex and other polygons alternate, and the numbers keep them within the 70 by 60 plane,
    // which the comparison relies on.
    std::vector<ZRK_POINT> poly = random_polygon(rng, i % 2 == 0, 35, 30, 28);
    PlaneU8 a(70, 60, 0, 5), b(70, 60, 0, 9);
    a.fill(0);
    b.fill(0);
    int32_t ra = -1, rb = -1;
    ASSERT_EQ(zrkutil_fill_polygon_labelled_u8(a.data(), a.pitch(), size, poly.data(),
                                               (int32_t)poly.size(), lwork.data(), &ra),
              ZRK_OK);
    ASSERT_EQ(zrkutil_fill_polygon_direct(b.data(), b.pitch(), size, poly.data(),
                                          (int32_t)poly.size(), dwork.data(), &rb),
              ZRK_OK);
    // Random polygons may be refused as well. Then both fillers must agree on the flag, and the
    // planes must still be equal.
    EXPECT_EQ(ra, rb);
    ASSERT_TRUE(zrk_test::planes_equal(a.mat(), b.mat())) << describe(poly);
    EXPECT_TRUE(padding_intact(a));
  }
  // Self-crossing: refused, nothing drawn.
  std::vector<ZRK_POINT> bowtie{{10, 10}, {40, 40}, {40, 10}, {10, 40}};
  PlaneU8 a(70, 60);
  a.fill(0);
  int32_t r = 0;
  ASSERT_EQ(zrkutil_fill_polygon_labelled_u8(a.data(), a.pitch(), size, bowtie.data(), 4,
                                             lwork.data(), &r),
            ZRK_OK);
  // A refusal is reported through this flag while the status stays ZRK_OK, so callers have to look
  // at both.
  EXPECT_EQ(r, 1);
  EXPECT_EQ(count_value(a, 0), 70 * 60);
}

TEST(FillPolygonLabelled, WorkSize) {
  const ZRK_SIZE size{100, 50};
  uint64_t b = 0, block = 0, table = 0, fill = 0;
  ASSERT_EQ(zrkutil_polygon_fill_labelled_work_size(size, &b), ZRK_OK);
  ASSERT_EQ(zrkutil_label_block_size(size, 8, &block), ZRK_OK);
  ASSERT_EQ(zrkutil_label_table_size(size, 8, &table), ZRK_OK);
  ASSERT_EQ(zrkutil_fill_work_size(size, &fill), ZRK_OK);
  // The label table and the fill work share one tail sized for the larger of them, so the two must
  // not be in use at the same time. Adding another phase means extending this maximum.
  EXPECT_EQ(b, block + std::max(table, fill));
  // The total stays a multiple of 128, the alignment the test above requests for its block.
  EXPECT_EQ(b % 128, 0u);
  EXPECT_EQ(zrkutil_polygon_fill_labelled_work_size(ZRK_SIZE{-3, 50}, &b), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkutil_polygon_fill_labelled_work_size(ZRK_SIZE{3, 50}, nullptr), ZRK_ERR_NULL);
  // 70000 by 5 is only 350000 pixels, so it is the length of one side that is refused here, not
  // the area.
  EXPECT_EQ(zrkutil_polygon_fill_labelled_work_size(ZRK_SIZE{70000, 5}, &b), ZRK_ERR_PARAM);
}

}  // namespace
