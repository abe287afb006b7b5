#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <vector>

#include "testkit/align_test_util.h"
#include "vendor/tqlimage/tql_position_fix.h"
#include "vendor/tqlimage/tql_shape.h"

using namespace Tessaly;

namespace {

template <typename F>
int32_t thrown_status(F f) {
  try {
    f();
  } catch (int32_t s) {
    return s;
  }
  return 0;
}

template <typename T>
struct Owned {
  T* p = nullptr;
  ~Owned() { DestroyShapeInstance(p); }
  T* operator->() { return p; }
};

TEST(TqlShape, RectangleMatchesRotatedRect) {
  const float cases[][5] = {{50, 40, 30, 10, 0},    {50, 40, 30, 10, 30},  {12.5f, 7, 8, 20, -75},
                            {0, 0, 5, 5, 180},      {100, 60, 0, 0, 45},   {-3, 9, 40, 2, 123.4f}};
  for (const auto& c : cases) {
    Owned<ITQLRectangle> r;
    ASSERT_EQ(CreateRectangleInstance(&r.p, c[0], c[1], c[2], c[3]), 0);
    r->SetAngle(c[4]);
    const cv::RotatedRect ref(cv::Point2f(c[0], c[1]), cv::Size2f(c[2], c[3]), c[4]);
    cv::Point2f pts[4];
    ref.points(pts);
    // The corner at -w/2, -h/2 of the rectangle's own axes.
    EXPECT_NEAR(r->GetLeft(), pts[1].x, 1e-3) << c[4];
    EXPECT_NEAR(r->GetTop(), pts[1].y, 1e-3) << c[4];
    const cv::Rect2f box = ref.boundingRect2f();
    const TQLBoundingBox b = dynamic_cast<ITQLShapeBounds*>(r.p)->GetBoundingBox();
    EXPECT_NEAR(b.x, box.x, 1e-3) << c[4];
    EXPECT_NEAR(b.y, box.y, 1e-3) << c[4];
    EXPECT_NEAR(b.width, box.width, 1e-3) << c[4];
    EXPECT_NEAR(b.height, box.height, 1e-3) << c[4];
    Owned<ITQLShape> copy;
    copy.p = r->Clone();
    ASSERT_EQ(copy->GetShapeType(), TQL_SHAPE_RECTANGLE);
    EXPECT_EQ(static_cast<ITQLRectangle*>(copy.p)->GetAngle(), c[4]);
  }
  Owned<ITQLRectangle> r;
  ASSERT_EQ(CreateRectangleInstance(&r.p, 1, 1, 1, 1), 0);
  EXPECT_EQ(thrown_status([&] { r->SetWidth(-1); }), TQL_COMPANION_ERR_ARG);
  EXPECT_EQ(thrown_status([&] { r->SetCenterX(NAN); }), TQL_COMPANION_ERR_ARG);
  EXPECT_EQ(r->GetWidth(), 1.0f);
  ITQLRectangle* bad = nullptr;
  EXPECT_EQ(CreateRectangleInstance(&bad, 0, 0, -2, 1), TQL_COMPANION_ERR_ARG);
  EXPECT_EQ(bad, nullptr);
}

TEST(TqlShape, SectorRadiiAndBounds) {
  Owned<ITQLAnnularSector> s;
  ASSERT_EQ(CreateAnnularSectorInstance(&s.p), 0);
  EXPECT_EQ(s->GetInnerRadius(), 0.0f);
  EXPECT_EQ(s->GetOuterRadius(), 1.0f);
  EXPECT_EQ(s->GetAngleExtend(), 360.0f);
  EXPECT_EQ(thrown_status([&] { s->SetInnerRadius(2); }), TQL_COMPANION_ERR_ARG);  // above outer
  s->SetOuterRadius(30);
  s->SetInnerRadius(20);
  EXPECT_EQ(thrown_status([&] { s->SetOuterRadius(10); }), TQL_COMPANION_ERR_ARG);
  EXPECT_EQ(thrown_status([&] { s->SetAngleExtend(361); }), TQL_COMPANION_ERR_ARG);
  s->SetCenter(TQLPoint{100, 50});
  // Against dense sampling of the ring part, for sweeps across the axes.
  const float sweeps[][2] = {{0, 360}, {10, 60}, {-30, 100}, {170, 40}, {45, -90}};
  for (const auto& sw : sweeps) {
    s->SetStartAngle(sw[0]);
    s->SetAngleExtend(sw[1]);
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (int k = 0; k <= 20000; ++k) {
      const double a = (sw[0] + sw[1] * k / 20000.0) * M_PI / 180.0;
      for (double r : {20.0, 30.0}) {
        const double x = 100 + r * std::cos(a), y = 50 + r * std::sin(a);
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
    const TQLBoundingBox b = dynamic_cast<ITQLShapeBounds*>(s.p)->GetBoundingBox();
    EXPECT_NEAR(b.x, x0, 1e-3) << sw[0] << "+" << sw[1];
    EXPECT_NEAR(b.y, y0, 1e-3) << sw[0] << "+" << sw[1];
    EXPECT_NEAR(b.x + b.width, x1, 1e-3) << sw[0] << "+" << sw[1];
    EXPECT_NEAR(b.y + b.height, y1, 1e-3) << sw[0] << "+" << sw[1];
  }
}

TEST(TqlShape, PolygonAndPointSetEditing) {
  Owned<ITQLPolygon> p;
  ASSERT_EQ(CreatePolygonInstance(&p.p), 0);
  p->AddVertex(10, 20, -1);
  p->AddVertex(30, 60, -1);
  p->AddVertex(50, 20, 1);  // between the two
  ASSERT_EQ(p->GetVertexNum(), 3);
  float x, y;
  p->GetVertex(1, &x, &y);
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 20);
  EXPECT_EQ(thrown_status([&] { p->GetVertex(3, &x, &y); }), TQL_COMPANION_ERR_RANGE);
  EXPECT_EQ(thrown_status([&] { p->AddVertex(1, 1, 5); }), TQL_COMPANION_ERR_RANGE);
  EXPECT_EQ(thrown_status([&] { p->AddVertex(INFINITY, 1, -1); }), TQL_COMPANION_ERR_ARG);
  const TQLBoundingBox b = dynamic_cast<ITQLShapeBounds*>(p.p)->GetBoundingBox();
  EXPECT_EQ(b.x, 10);
  EXPECT_EQ(b.y, 20);
  EXPECT_EQ(b.width, 40);
  EXPECT_EQ(b.height, 40);
  p->ClearVertex();
  EXPECT_EQ(p->GetVertexNum(), 0);

  Owned<ITQLPointSet> s;
  ASSERT_EQ(CreatePointSetInstance(&s.p), 0);
  EXPECT_EQ(s->GetShapeType(), TQL_SHAPE_POINT_SET);
  s->AddPoint(1, 2, -1);
  s->AddPoint(3, 4, 0);
  s->GetPoint(0, &x, &y);
  EXPECT_EQ(x, 3);
  Owned<ITQLShape> copy;
  copy.p = s->Clone();
  s->ClearPoint();
  EXPECT_EQ(static_cast<ITQLPointSet*>(copy.p)->GetPointNum(), 2);
}

// Poses: the tool's record and the reference's.
TQLFixPose fix_pose(float x, float y, float a, float sx, float sy) {
  TQLFixPose p{};
  p.x = x, p.y = y, p.angle = a, p.scale_x = sx, p.scale_y = sy;
  return p;
}

void apply(const double m[6], double x, double y, double* ox, double* oy) {
  *ox = m[0] * x + m[1] * y + m[2];
  *oy = m[3] * x + m[4] * y + m[5];
}

class TqlPositionFix : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreatePositionFixToolInstance(&tool_), 0);
    ITQLPositionFixParam* p = tool_->GetParam();
    p->SetImageSize(TQLSize{640, 480});
    p->SetInitPose(fix_pose(100, 80, 10, 1, 1));
    p->SetFixMode(TQL_FIX_MODE_SIMILARITY);
  }
  void TearDown() override { DestroyPositionFixToolInstance(tool_); }
  ITQLShape* fix(ITQLShape* s) {
    tool_->GetParam()->SetInputShape(s);
    tool_->Process();
    ITQLShape* f = tool_->GetResult()->GetFixedShape();
    EXPECT_EQ(f->GetShapeType(), s->GetShapeType());
    return f;
  }
  ITQLPositionFixTool* tool_ = nullptr;
};

TEST_F(TqlPositionFix, PointsFollowTheSimilarityTransform) {
  // Per-axis scales, rotation and shift; the reference is a double-precision
  // 2x3 matrix of the same motion.
  const float runs[][5] = {{160, 90, 55, 1.3f, 0.8f}, {90, 200, -170, 1, 1}, {100, 80, 10, 2, 2}};
  Owned<ITQLPolygon> poly;
  ASSERT_EQ(CreatePolygonInstance(&poly.p), 0);
  const float pts[][2] = {{10, 20}, {300, 40}, {250, 400}, {60, 300}};
  for (const auto& v : pts) poly->AddVertex(v[0], v[1], -1);
  Owned<ITQLPointSet> set;
  ASSERT_EQ(CreatePointSetInstance(&set.p), 0);
  set->AddPoint(5, 470, -1);
  for (const auto& r : runs) {
    tool_->GetParam()->SetRunPose(fix_pose(r[0], r[1], r[2], r[3], r[4]));
    double m[6];
    align_test::pose_matrix(align_test::pose(100, 80, 10), align_test::pose(r[0], r[1], r[2], r[3], r[4]),
                            true, m);
    ITQLPolygon* f = static_cast<ITQLPolygon*>(fix(poly.p));
    ASSERT_EQ(f->GetVertexNum(), 4);
    for (int i = 0; i < 4; ++i) {
      double ex, ey;
      apply(m, pts[i][0], pts[i][1], &ex, &ey);
      float x, y;
      f->GetVertex(i, &x, &y);
      EXPECT_NEAR(x, ex, 2e-3 * (1 + std::fabs(ex))) << r[2] << " vertex " << i;
      EXPECT_NEAR(y, ey, 2e-3 * (1 + std::fabs(ey))) << r[2] << " vertex " << i;
    }
    ITQLPointSet* g = static_cast<ITQLPointSet*>(fix(set.p));
    double ex, ey;
    apply(m, 5, 470, &ex, &ey);
    float x, y;
    g->GetPoint(0, &x, &y);
    EXPECT_NEAR(x, ex, 2e-3 * (1 + std::fabs(ex)));
    EXPECT_NEAR(y, ey, 2e-3 * (1 + std::fabs(ey)));
  }
}

TEST_F(TqlPositionFix, RectangleAndSectorMoveWithThePose) {
  const float k = 1.25f;  // same scale on both axes: sizes scale by k
  tool_->GetParam()->SetRunPose(fix_pose(300, 250, 40, k, k));
  double m[6];
  align_test::pose_matrix(align_test::pose(100, 80, 10), align_test::pose(300, 250, 40, k, k), true, m);

  Owned<ITQLRectangle> rect;
  ASSERT_EQ(CreateRectangleInstance(&rect.p, 150, 120, 60, 20), 0);
  rect->SetAngle(170);
  ITQLRectangle* fr = static_cast<ITQLRectangle*>(fix(rect.p));
  double ex, ey;
  apply(m, 150, 120, &ex, &ey);
  EXPECT_NEAR(fr->GetCenterX(), ex, 1e-2);
  EXPECT_NEAR(fr->GetCenterY(), ey, 1e-2);
  EXPECT_NEAR(fr->GetWidth(), 60 * k, 1e-2);
  EXPECT_NEAR(fr->GetHeight(), 20 * k, 1e-2);
  EXPECT_NEAR(std::remainder(fr->GetAngle() - 200.0, 360.0), 0.0, 1e-3);

  Owned<ITQLAnnularSector> sec;
  ASSERT_EQ(CreateAnnularSectorInstance(&sec.p), 0);
  sec->SetCenter(TQLPoint{200, 150});
  sec->SetOuterRadius(50);
  sec->SetInnerRadius(20);
  sec->SetStartAngle(-20);
  sec->SetAngleExtend(-60);  // the same sweep as start -80, extent 60
  ITQLAnnularSector* fs = static_cast<ITQLAnnularSector*>(fix(sec.p));
  TQLPoint c{};
  fs->GetCenter(&c);
  apply(m, 200, 150, &ex, &ey);
  EXPECT_NEAR(c.x, ex, 1e-2);
  EXPECT_NEAR(c.y, ey, 1e-2);
  EXPECT_NEAR(fs->GetInnerRadius(), 20 * k, 1e-2);
  EXPECT_NEAR(fs->GetOuterRadius(), 50 * k, 1e-2);
  EXPECT_NEAR(std::remainder(fs->GetStartAngle() - (-80.0 + 30.0), 360.0), 0.0, 1e-3);
  EXPECT_NEAR(fs->GetAngleExtend(), 60, 1e-3);
  // A second, smaller sector reuses the output shape (radii set in a safe order).
  sec->SetInnerRadius(1);
  sec->SetOuterRadius(4);
  fs = static_cast<ITQLAnnularSector*>(fix(sec.p));
  EXPECT_NEAR(fs->GetOuterRadius(), 4 * k, 1e-3);
  EXPECT_NEAR(fs->GetInnerRadius(), 1 * k, 1e-3);
}

TEST_F(TqlPositionFix, RefusedInputs) {
  tool_->GetParam()->SetRunPose(fix_pose(100, 80, 10, 1, 1));
  EXPECT_EQ(thrown_status([&] { tool_->Process(); }), TQL_COMPANION_ERR_PRECONDITION);
  Owned<ITQLPolygon> empty;
  ASSERT_EQ(CreatePolygonInstance(&empty.p), 0);
  tool_->GetParam()->SetInputShape(empty.p);
  EXPECT_EQ(thrown_status([&] { tool_->Process(); }), TQL_COMPANION_ERR_PRECONDITION);
  Owned<ITQLRectangle> rect;
  ASSERT_EQ(CreateRectangleInstance(&rect.p, 10, 10, 5, 5), 0);
  tool_->GetParam()->SetInputShape(rect.p);
  tool_->GetParam()->SetFixMode(7);
  EXPECT_EQ(thrown_status([&] { tool_->Process(); }), TQL_COMPANION_ERR_UNSUPPORTED);
  tool_->GetParam()->SetFixMode(TQL_FIX_MODE_SIMILARITY);
  tool_->GetParam()->SetImageSize(TQLSize{16, 16});  // the alignment library's own refusal
  EXPECT_NE(thrown_status([&] { tool_->Process(); }), 0);
  tool_->GetParam()->SetImageSize(TQLSize{64, 64});
  tool_->Process();
  EXPECT_NEAR(static_cast<ITQLRectangle*>(tool_->GetResult()->GetFixedShape())->GetCenterX(), 10,
              1e-4);
}

}  // namespace
