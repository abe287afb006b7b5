// Keys 1 to 5 and 7 against OpenCV's cv::transform with the same pose matrix,
// and the modes, limits and inside flags of the mapping keys.
#include <string.h>

#include <opencv2/core.hpp>
#include <vector>

#include "testkit/align_test_util.h"
#include "support/zrk_status.h"
#include "testkit/guard_buffer.h"

using namespace align_test;

namespace {

// One motion from a reference pose to a current pose. The mode decides whether the scales of the
// two poses take part, as cv_move below shows.
struct PoseCase {
  ZRKALIGN_POSE ref, cur;
  uint32_t mode;
};

// Rigid (mode 5) and similarity (mode 6, equal ratios on both axes) motions.
std::vector<PoseCase> similarity_cases() {
  return {
      {pose(100, 80, 10), pose(130, 60, 40), 5},
      {pose(50, 50, -170), pose(60, 40, 175), 5},
      {pose(0, 0, 0), pose(20, -5, -90), 5},
      {pose(120, 90, 30, 1.0f, 1.0f), pose(140, 95, 55, 1.5f, 1.5f), 6},
      {pose(200, 150, -45, 2.0f, 2.0f), pose(180, 170, 120, 1.0f, 1.0f), 6},
  };
}

std::vector<cv::Point2f> cv_move(const std::vector<cv::Point2f>& p, const PoseCase& c) {
  double m[6];
  pose_matrix(c.ref, c.cur, c.mode == 6, m);
  // The Mat wraps the array m without copying it, so m has to outlive it. The rows are two by
  // three, with the shift in the last column, which cv::transform adds by itself.
  cv::Mat M(2, 3, CV_64F, m);
  std::vector<cv::Point2f> out;
  cv::transform(p, out, M);
  return out;
}

// The tolerance is in pixels and absorbs float rounding. Shapes rebuilt from a returned angle are
// compared with a wider 5e-3.
void expect_near_pt(float x, float y, cv::Point2f e, double tol = 2e-3) {
  EXPECT_NEAR(x, e.x, tol);
  EXPECT_NEAR(y, e.y, tol);
}

TEST(AlignMapPoints, PointAndPointListMatchCvTransform) {
  Handle h(1);
  ASSERT_EQ(h.status(), 0);
  std::vector<PoseCase> cases = similarity_cases();
  // Points may scale differently along the axes.
  cases.push_back({pose(60, 70, 5, 1.0f, 2.0f), pose(90, 50, -25, 1.5f, 0.75f), 6});
  std::vector<cv::Point2f> pts;
  // The remainders scatter the points below 211 by 157, for example i = 17 gives (10, 22). All of
  // them start inside the 640 by 480 image, so a point found outside was carried there by the
  // motion.
  for (int i = 0; i < 37; ++i) pts.push_back({(float)(i * 13 % 211), (float)(i * 29 % 157)});
  for (const PoseCase& c : cases) {
    const std::vector<cv::Point2f> want = cv_move(pts, c);
    for (size_t i = 0; i < pts.size(); ++i) {
      ZRKALIGN_MAP_IN_POINT in{c.ref, c.cur, {pts[i].x, pts[i].y}, 640, 480, c.mode};
      ZRKALIGN_MAP_OUT_POINT out{};
      ASSERT_EQ(run(h.get(), 1, &in, &out), 0);
      expect_near_pt(out.point.x, out.point.y, want[i]);
    }
    // The output array ends at a guard page.
    zrk_test::GuardBuffer gb(sizeof(ZRK_POINT_F) * pts.size(), alignof(ZRK_POINT_F));
    ZRK_POINT_F* moved = gb.as<ZRK_POINT_F>();
    std::vector<ZRK_POINT_F> src(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) src[i] = {pts[i].x, pts[i].y};
    ZRKALIGN_MAP_IN_POINTS in{c.ref, c.cur, (int32_t)pts.size(), 0, src.data(), 640, 480, c.mode, 0};
    ZRKALIGN_MAP_OUT_POINTS out{};
    // The output record is also read: the caller puts the address of the array to fill in it
    // before the call.
    out.points = moved;
    ASSERT_EQ(run(h.get(), 7, &in, &out), 0);
    EXPECT_EQ(out.count, pts.size());
    EXPECT_EQ(out.points, moved);
    bool inside = true;
    for (size_t i = 0; i < pts.size(); ++i) {
      expect_near_pt(moved[i].x, moved[i].y, want[i]);
      // One flag covers the whole list, so a single point outside clears it. The range is half
      // open: 0 is inside, 640 and 480 are not.
      inside = inside && want[i].x >= 0 && want[i].x < 640 && want[i].y >= 0 && want[i].y < 480;
    }
    EXPECT_EQ(out.inside, inside ? 1u : 0u);
  }
}

TEST(AlignMapPoints, PointListInPlace) {
  Handle h(1);
  ASSERT_EQ(h.status(), 0);
  std::vector<ZRK_POINT_F> p = {{10, 10}, {50, 20}, {30, 60}};
  // The call below overwrites p, so the source points are kept for the comparison.
  const std::vector<ZRK_POINT_F> copy = p;
  const ZRKALIGN_POSE r = pose(30, 30, 0), c = pose(40, 35, 30);
  ZRKALIGN_MAP_IN_POINTS in{r, c, 3, 0, p.data(), 100, 100, 5, 0};
  ZRKALIGN_MAP_OUT_POINTS out{};
  // Input and output are the same array. A point's x and y must both be read before either is
  // written, or the new y would be computed from the moved x.
  out.points = p.data();
  ASSERT_EQ(run(h.get(), 7, &in, &out), 0);
  for (int i = 0; i < 3; ++i) {
    ZRKALIGN_MAP_IN_POINT pi{r, c, copy[i], 100, 100, 5};
    ZRKALIGN_MAP_OUT_POINT po{};
    ASSERT_EQ(run(h.get(), 1, &pi, &po), 0);
    // Compared exactly and not within a tolerance: the list key has to give the same floats as the
    // single-point key.
    EXPECT_EQ(p[i].x, po.point.x);
    EXPECT_EQ(p[i].y, po.point.y);
  }
}

TEST(AlignMapShapes, RotatedRectMatchesCvTransformOfItsCorners) {
  Handle h(1);
  ASSERT_EQ(h.status(), 0);
  // The fields are centre, width, height and angle. An angle of 179 passes 180 with the first
  // motion, which adds 30, so the returned angle has to wrap.
  const ZRKALIGN_RECT_F rects[] = {{150, 120, 60, 30, 20}, {100, 100, 10, 80, -75},
                                   {80, 200, 45, 45, 179}};
  for (const PoseCase& c : similarity_cases()) {
    for (const ZRKALIGN_RECT_F& rc : rects) {
      const double a = rc.angle * M_PI / 180.0;
      std::vector<cv::Point2f> corners;
      // Signs of the half width and half height for the four corners. The same order is used
      // before and after the motion, so corner k is compared with itself, and a result turned by
      // 180 degrees would fail although it covers the same area.
      const double su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
      for (int k = 0; k < 4; ++k) {
        const double u = su[k] * rc.w / 2, v = sv[k] * rc.h / 2;
        corners.push_back({(float)(rc.cx + cos(a) * u - sin(a) * v),
                           (float)(rc.cy + sin(a) * u + cos(a) * v)});
      }
      const std::vector<cv::Point2f> want = cv_move(corners, c);
      ZRKALIGN_MAP_IN_RECT in{c.ref, c.cur, rc, 640, 480, c.mode};
      ZRKALIGN_MAP_OUT_RECT out{};
      ASSERT_EQ(run(h.get(), 2, &in, &out), 0);
      // The returned rectangle is turned back into corners, which checks centre, size and angle
      // together.
      const double b = out.rect.angle * M_PI / 180.0;
      bool inside = true;
      for (int k = 0; k < 4; ++k) {
        const double u = su[k] * out.rect.w / 2, v = sv[k] * out.rect.h / 2;
        expect_near_pt((float)(out.rect.cx + cos(b) * u - sin(b) * v),
                       (float)(out.rect.cy + sin(b) * u + cos(b) * v), want[k], 5e-3);
        // For a rectangle the upper limits are 639 and 479 inclusive, unlike the points above,
        // which may go up to but not reach 640 and 480.
        inside = inside && want[k].x >= 0 && want[k].x <= 639 && want[k].y >= 0 && want[k].y <= 479;
      }
      EXPECT_EQ(out.inside, inside ? 1u : 0u);
    }
  }
}

TEST(AlignMapShapes, SectorMatchesCvTransformOfCentreAndStartRay) {
  Handle h(1);
  ASSERT_EQ(h.status(), 0);
  // The second sector sits on two limits, an inner radius of 0 and a full span of 360.
  const ZRKALIGN_SECTOR sectors[] = {{200, 150, 20, 60, 30, 90}, {100, 120, 0, 35, -160, 360}};
  for (const PoseCase& c : similarity_cases()) {
    // The x ratio is enough because both axes scale alike in these cases: 1.5 and 0.5 in mode 6.
    const double k = c.mode == 6 ? c.cur.scale_x / c.ref.scale_x : 1.0;
    for (const ZRKALIGN_SECTOR& g : sectors) {
      const double a = g.start * M_PI / 180.0;
      // Two points fix the motion of a sector: its centre and the spot where the start ray meets
      // the outer radius.
      const std::vector<cv::Point2f> src = {
          {g.cx, g.cy}, {(float)(g.cx + g.r_out * cos(a)), (float)(g.cy + g.r_out * sin(a))}};
      const std::vector<cv::Point2f> want = cv_move(src, c);
      ZRKALIGN_MAP_IN_SECTOR in{c.ref, c.cur, g, 640, 480, c.mode};
      ZRKALIGN_MAP_OUT_SECTOR out{};
      ASSERT_EQ(run(h.get(), 5, &in, &out), 0);
      expect_near_pt(out.sector.cx, out.sector.cy, want[0]);
      EXPECT_NEAR(out.sector.r_in, g.r_in * k, 1e-4);
      EXPECT_NEAR(out.sector.r_out, g.r_out * k, 1e-4);
      // Neither turning nor scaling changes the span. The expected value repeats the trip from
      // degrees to radians and back in float, so it carries the same rounding.
      EXPECT_FLOAT_EQ(out.sector.span, g.span * 0.017453292f * 57.29578f);
      const double b = out.sector.start * M_PI / 180.0;
      expect_near_pt((float)(out.sector.cx + out.sector.r_out * cos(b)),
                     (float)(out.sector.cy + out.sector.r_out * sin(b)), want[1], 5e-3);
      // The flag tests the whole outer circle, even for a span of 90. The first sector under the
      // first motion lands near (181.6, 170.6) with radius 60 and is inside.
      const bool inside = out.sector.r_out <= out.sector.cx && out.sector.r_out <= out.sector.cy &&
                          out.sector.cx + out.sector.r_out < 640 &&
                          out.sector.cy + out.sector.r_out < 480;
      EXPECT_EQ(out.inside, inside ? 1u : 0u);
    }
  }
}

TEST(AlignMapShapes, ArcScalesItsRadiusByTheMeanRatio) {
  Handle h(1);
  ASSERT_EQ(h.status(), 0);
  // The centre scales per axis, 50*2 + 10 = 110 and 50*3 = 150. The radius has to stay one number,
  // so it takes the mean ratio 2.5 and becomes 25.
  ZRKALIGN_MAP_IN_ARC in{pose(0, 0, 0, 1, 1), pose(10, 0, 0, 2, 3), {50, 50, 10, 45, 90}, 200, 200, 6};
  ZRKALIGN_MAP_OUT_ARC out{};
  ASSERT_EQ(run(h.get(), 3, &in, &out), 0);
  EXPECT_FLOAT_EQ(out.arc.r, 25.0f);
  EXPECT_FLOAT_EQ(out.arc.cx, 110.0f);
  EXPECT_FLOAT_EQ(out.arc.cy, 150.0f);
  EXPECT_NEAR(out.arc.start, 45.0f, 1e-4);
  EXPECT_NEAR(out.arc.span, 90.0f, 1e-4);
  EXPECT_EQ(out.inside, 1u);
  // cy + r = 175 < 176 inside; 175 < 175 is not.
  in.height = 175;
  ASSERT_EQ(run(h.get(), 3, &in, &out), 0);
  EXPECT_EQ(out.inside, 0u);
}

TEST(AlignMapModes, EffectOnAPoint) {
  Handle h(1);
  ASSERT_EQ(h.status(), 0);
  // The poses differ by 5 in x, -8 in y and 90 degrees. Mode 1 leaves the point alone, mode 2 adds
  // the 5, mode 3 the -8, mode 4 both, and mode 5 turns as well.
  const ZRKALIGN_POSE r = pose(10, 20, 0), c = pose(15, 12, 90);
  struct Case {
    uint32_t mode;
    float x, y;
  } cases[] = {
      {1, 40, 50},
      {2, 45, 50},
      {3, 40, 42},
      {4, 45, 42},
      // (30, 30) about (10, 20) turned by 90 degrees: (-30, 30) + (15, 12).
      {5, -15, 42},
  };
  for (const Case& k : cases) {
    ZRKALIGN_MAP_IN_POINT in{r, c, {40, 50}, 64, 64, k.mode};
    ZRKALIGN_MAP_OUT_POINT out{};
    // Mode 5 moves the point to x = -15, outside the image. That is still a success, as leaving
    // the image affects the inside flag and not the status.
    ASSERT_EQ(run(h.get(), 1, &in, &out), 0) << k.mode;
    EXPECT_NEAR(out.point.x, k.x, 1e-4) << k.mode;
    EXPECT_NEAR(out.point.y, k.y, 1e-4) << k.mode;
  }
}

TEST(AlignMapModes, SimilarityWithEqualScalesIsExactlyRigid) {
  Handle h(1);
  ASSERT_EQ(h.status(), 0);
  // Scales equal within 0.0001: mode 6 becomes 5, and a current scale of 0
  // is then accepted.
  for (float s : {1.0f, 0.0f}) {
    // The x scales differ by 0.00005, half the tolerance. With s = 0 a ratio could not be formed,
    // so the scales must be compared before any division or zero check.
    const ZRKALIGN_POSE r = pose(30, 40, 12, s, s), c = pose(35, 44, 57, s + 0.00005f, s);
    ZRKALIGN_MAP_IN_RECT in6{r, c, {70, 60, 20, 10, 33}, 128, 128, 6};
    ZRKALIGN_MAP_IN_RECT in5 = in6;
    in5.mode = 5;
    ZRKALIGN_MAP_OUT_RECT o6{}, o5{};
    ASSERT_EQ(run(h.get(), 2, &in6, &o6), 0) << s;
    ASSERT_EQ(run(h.get(), 2, &in5, &o5), 0) << s;
    // The records must match byte for byte, which holds if both modes run the same arithmetic. A
    // scale ratio of almost 1 would already change the floats.
    EXPECT_EQ(memcmp(&o6, &o5, sizeof(o5)), 0) << s;
  }
}

TEST(AlignMapAngles, RangeAndTurning) {
  Handle h(1);
  ASSERT_EQ(h.status(), 0);
  // The current angle of 190 is outside the accepted -180 to 180, although the turn itself is an
  // ordinary 180.
  ZRKALIGN_MAP_IN_POINT p{pose(0, 0, 10), pose(0, 0, 190), {1, 1}, 64, 64, 5};
  ZRKALIGN_MAP_OUT_POINT po{};
  EXPECT_EQ(run(h.get(), 1, &p, &po), ZRK_ERR_PARAM);

  // 170 degrees turned by 20 comes back as -170.
  ZRKALIGN_MAP_IN_RECT r{pose(50, 50, 0), pose(50, 50, 20), {50, 50, 10, 10, 170}, 100, 100, 5};
  ZRKALIGN_MAP_OUT_RECT ro{};
  ASSERT_EQ(run(h.get(), 2, &r, &ro), 0);
  EXPECT_NEAR(ro.rect.angle, -170.0f, 1e-3);

  // Mode 2 shifts the centre in x only but still turns the angle.
  r = ZRKALIGN_MAP_IN_RECT{pose(10, 10, 5), pose(17, 30, 35), {40, 40, 8, 4, 0}, 100, 100, 2};
  ASSERT_EQ(run(h.get(), 2, &r, &ro), 0);
  EXPECT_FLOAT_EQ(ro.rect.cx, 47.0f);
  EXPECT_FLOAT_EQ(ro.rect.cy, 40.0f);
  EXPECT_NEAR(ro.rect.angle, 30.0f, 1e-4);
  EXPECT_FLOAT_EQ(ro.rect.w, 8.0f);
}

TEST(AlignMapShapes, IntegerRectRounding) {
  Handle h(1);
  ASSERT_EQ(h.status(), 0);
  // Centre (8 + 2, 8 + 2) moved by 0.5 in x: 10.5 - 2 = 8.5 gives 9 and
  // 10.5 + 2 = 12.5 gives 13.
  ZRKALIGN_MAP_IN_IRECT in{pose(0, 0, 0), pose(0.5f, 0, 0), {8, 8, 4, 4}, 64, 64, 4};
  ZRKALIGN_MAP_OUT_IRECT out{};
  ASSERT_EQ(run(h.get(), 4, &in, &out), 0);
  EXPECT_EQ(out.rect.x, 9);
  EXPECT_EQ(out.rect.y, 8);
  EXPECT_EQ(out.rect.width, 4);
  EXPECT_EQ(out.rect.height, 4);
  EXPECT_EQ(out.inside, 1u);

  // Negative values round away from zero: left -2.5 becomes -3.
  in = ZRKALIGN_MAP_IN_IRECT{pose(0, 0, 0), pose(-8.5f, 0, 0), {6, 6, 4, 4}, 64, 64, 4};
  ASSERT_EQ(run(h.get(), 4, &in, &out), 0);
  EXPECT_EQ(out.rect.x, -3);
  EXPECT_EQ(out.inside, 0u);

  // Mode 6 with a doubled horizontal scale: left and right from the given
  // half width, the width doubled.
  in = ZRKALIGN_MAP_IN_IRECT{pose(10, 10, 0, 1, 1), pose(10, 10, 0, 2, 1), {20, 20, 10, 6}, 64, 64, 6};
  ASSERT_EQ(run(h.get(), 4, &in, &out), 0);
  // Centre x 25 moves to 10 + 2 * 15 = 40; left round(40 - 5) = 35.
  EXPECT_EQ(out.rect.x, 35);
  EXPECT_EQ(out.rect.width, 20);
  EXPECT_EQ(out.rect.height, 6);
  EXPECT_EQ(out.rect.y, 20);

  // A pose far off would not fit the integer record: refused, not wrapped.
  in = ZRKALIGN_MAP_IN_IRECT{pose(0, 0, 0), pose(3e9f, 0, 0), {8, 8, 4, 4}, 64, 64, 4};
  memset(&out, 0x6B, sizeof(out));
  EXPECT_EQ(run(h.get(), 4, &in, &out), ZRK_ERR_PARAM);
  // Four bytes of the fill pattern read as one integer, so the refused call left the field alone.
  EXPECT_EQ(out.rect.x, 0x6B6B6B6B);
}

TEST(AlignMapShapes, InsideFlagBoundaries) {
  Handle h(1);
  ASSERT_EQ(h.status(), 0);
  // A point exactly at x = width is outside.
  ZRKALIGN_MAP_IN_POINT p{pose(0, 0, 0), pose(0, 0, 0), {64, 10}, 64, 64, 1};
  ZRKALIGN_MAP_OUT_POINT po{};
  ASSERT_EQ(run(h.get(), 1, &p, &po), 0);
  EXPECT_EQ(po.inside, 0u);
  // The nearest listed value below the width, which shows that the limit is strict and not width -
  // 1 as it is for rectangles.
  p.point.x = 63.999f;
  ASSERT_EQ(run(h.get(), 1, &p, &po), 0);
  EXPECT_EQ(po.inside, 1u);
  // Key 2 corners exactly on width - 1 and height - 1 are inside.
  ZRKALIGN_MAP_IN_RECT r{pose(0, 0, 0), pose(0, 0, 0), {58, 58, 10, 10, 0}, 64, 64, 1};
  ZRKALIGN_MAP_OUT_RECT ro{};
  ASSERT_EQ(run(h.get(), 2, &r, &ro), 0);
  EXPECT_EQ(ro.inside, 1u);
  // Moves the right corners from 58 + 5 = 63 to 63.5. A point at 63.5 would count as inside, a
  // rectangle corner does not.
  r.rect.cx = 58.5f;
  ASSERT_EQ(run(h.get(), 2, &r, &ro), 0);
  EXPECT_EQ(ro.inside, 0u);
}

// Bad values: each row one fault, with the status and an untouched output.
TEST(AlignMapShapes, BadValuesTable) {
  Handle h(1);
  ASSERT_EQ(h.status(), 0);
  const ZRKALIGN_POSE r = pose(10, 10, 0), c = pose(20, 20, 30, 1.5f, 1.5f);
  // The input is kept as raw bytes so that records of different types fit in one table, and each
  // row carries the exact output size of its key.
  struct Case {
    const char* what;
    int32_t key;
    std::vector<uint8_t> in;
    size_t out_size;
    int32_t status;
  };
  // Copies the record byte by byte, pointers included. The key 7 rows therefore still refer to
  // pts, which has to outlive the table.
  auto rec = [](const auto& v) {
    std::vector<uint8_t> b(sizeof(v));
    memcpy(b.data(), &v, sizeof(v));
    return b;
  };
  ZRK_POINT_F pts[2] = {{1, 1}, {2, 2}};
  const ZRKALIGN_SECTOR sec{50, 50, 5, 20, 0, 90};
  // An image side below 32 is reported as a parameter error by key 1 and as an image size error by
  // keys 2, 4, 5 and 7. The NaN row matters because NaN < 1 is false, so a plain lower-limit test
  // would let it through.
  std::vector<Case> cases = {
      {"key 1 width 31", 1, rec(ZRKALIGN_MAP_IN_POINT{r, c, {1, 1}, 31, 64, 5}), 12, ZRK_ERR_PARAM},
      {"key 2 height 31", 2, rec(ZRKALIGN_MAP_IN_RECT{r, c, {9, 9, 4, 4, 0}, 64, 31, 5}), 24,
       ZRK_ERR_IMG_SIZE},
      {"key 4 width 20", 4, rec(ZRKALIGN_MAP_IN_IRECT{r, c, {1, 1, 4, 4}, 20, 20, 5}), 20,
       ZRK_ERR_IMG_SIZE},
      {"key 5 width 20", 5, rec(ZRKALIGN_MAP_IN_SECTOR{r, c, sec, 20, 20, 5}), 28, ZRK_ERR_IMG_SIZE},
      {"key 7 width 20", 7, rec(ZRKALIGN_MAP_IN_POINTS{r, c, 2, 0, pts, 20, 20, 5, 0}), 24,
       ZRK_ERR_IMG_SIZE},
      {"mode 0", 1, rec(ZRKALIGN_MAP_IN_POINT{r, c, {1, 1}, 64, 64, 0}), 12, ZRK_ERR_PARAM},
      {"mode 7", 2, rec(ZRKALIGN_MAP_IN_RECT{r, c, {9, 9, 4, 4, 0}, 64, 64, 7}), 24, ZRK_ERR_PARAM},
      {"rect w 0.5", 2, rec(ZRKALIGN_MAP_IN_RECT{r, c, {9, 9, 0.5f, 4, 0}, 64, 64, 5}), 24,
       ZRK_ERR_PARAM},
      {"rect NaN height", 2, rec(ZRKALIGN_MAP_IN_RECT{r, c, {9, 9, 4, NAN, 0}, 64, 64, 5}), 24,
       ZRK_ERR_PARAM},
      {"rect angle 181", 2, rec(ZRKALIGN_MAP_IN_RECT{r, c, {9, 9, 4, 4, 181}, 64, 64, 5}), 24,
       ZRK_ERR_PARAM},
      {"arc r 0", 3, rec(ZRKALIGN_MAP_IN_ARC{r, c, {9, 9, 0, 0, 10}, 20, 20, 5}), 24, ZRK_ERR_PARAM},
      {"arc span 361", 3, rec(ZRKALIGN_MAP_IN_ARC{r, c, {9, 9, 3, 0, 361}, 20, 20, 5}), 24,
       ZRK_ERR_PARAM},
      {"arc span negative", 3, rec(ZRKALIGN_MAP_IN_ARC{r, c, {9, 9, 3, 0, -1}, 20, 20, 5}), 24,
       ZRK_ERR_PARAM},
      {"arc width 0", 3, rec(ZRKALIGN_MAP_IN_ARC{r, c, {9, 9, 3, 0, 10}, 0, 20, 5}), 24,
       ZRK_ERR_PARAM},
      {"irect h 0", 4, rec(ZRKALIGN_MAP_IN_IRECT{r, c, {1, 1, 4, 0}, 64, 64, 5}), 20, ZRK_ERR_PARAM},
      {"sector r_in > r_out", 5,
       rec(ZRKALIGN_MAP_IN_SECTOR{r, c, {50, 50, 30, 20, 0, 90}, 64, 64, 5}), 28, ZRK_ERR_PARAM},
      {"sector r_in negative", 5,
       rec(ZRKALIGN_MAP_IN_SECTOR{r, c, {50, 50, -1, 20, 0, 90}, 64, 64, 5}), 28, ZRK_ERR_PARAM},
      {"sector start 200", 5, rec(ZRKALIGN_MAP_IN_SECTOR{r, c, {50, 50, 1, 20, 200, 90}, 64, 64, 5}),
       28, ZRK_ERR_PARAM},
      {"current scale 0 in mode 6", 1,
       rec(ZRKALIGN_MAP_IN_POINT{r, pose(0, 0, 0, 0, 1), {1, 1}, 64, 64, 6}), 12, ZRK_ERR_PARAM},
      {"reference scale 0 in mode 6", 5,
       rec(ZRKALIGN_MAP_IN_SECTOR{pose(0, 0, 0, 0, 1), c, sec, 64, 64, 6}), 28, ZRK_ERR_PARAM},
      {"key 7 count 0", 7, rec(ZRKALIGN_MAP_IN_POINTS{r, c, 0, 0, pts, 64, 64, 5, 0}), 24,
       ZRK_ERR_PARAM},
      {"key 7 null input points", 7, rec(ZRKALIGN_MAP_IN_POINTS{r, c, 2, 0, nullptr, 64, 64, 5, 0}),
       24, ZRK_ERR_NULL},
  };
  for (const Case& k : cases) {
    // The pattern shows whether a refused call wrote anything, even a cleared inside flag.
    std::vector<uint8_t> out(k.out_size, 0x3C);
    ZRK_POINT_F moved[2] = {{-7, -7}, {-7, -7}};
    if (k.key == 7) {
      ZRK_POINT_F* p = moved;
      // Key 7 finds its output array through this pointer at byte 8 of the output record. Left as
      // pattern bytes it would be a wild address, and a null would bring its own status in place
      // of the one the row expects.
      memcpy(out.data() + 8, &p, sizeof(p));
    }
    const std::vector<uint8_t> before = out;
    EXPECT_EQ(ZRKALIGN_Process(h.get(), k.key, (void*)k.in.data(), k.in.size(), out.data(),
                               out.size()),
              k.status)
        << k.what;
    // The snapshot was taken after the pointer went in, so the comparison covers that too.
    EXPECT_EQ(out, before) << k.what;
    EXPECT_EQ(moved[0].x, -7.0f) << k.what;
  }
  // Key 3 has no lower bound of 32 on the image.
  ZRKALIGN_MAP_IN_ARC arc{r, c, {9, 9, 3, 0, 10}, 20, 20, 5};
  ZRKALIGN_MAP_OUT_ARC ao{};
  EXPECT_EQ(run(h.get(), 3, &arc, &ao), 0);
  // Key 7 with a null output array.
  ZRKALIGN_MAP_IN_POINTS pl{r, c, 2, 0, pts, 64, 64, 5, 0};
  ZRKALIGN_MAP_OUT_POINTS plo{};
  EXPECT_EQ(run(h.get(), 7, &pl, &plo), ZRK_ERR_NULL);
  // Key 7 does not check the pose angles.
  pl.current.angle = 250;
  ZRK_POINT_F dst[2];
  // Replaces the null array of the previous call, which would otherwise be refused again.
  plo.points = dst;
  EXPECT_EQ(run(h.get(), 7, &pl, &plo), 0);
}

}  // namespace
