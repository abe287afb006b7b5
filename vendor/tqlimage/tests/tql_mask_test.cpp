#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "vendor/tqlimage/tql_prepro_mask.h"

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

class TqlMask : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreatePreproMaskToolInstance(&tool_), 0);
    ASSERT_EQ(CreateImageInstance(&image_), 0);
    image_->Reinit(kW, kH, TQL_PIXEL_MONO8);
    tool_->SetInputImage(image_);
  }
  void TearDown() override {
    for (ITQLShape* s : shapes_) DestroyShapeInstance(s);
    DestroyPreproMaskToolInstance(tool_);
    DestroyImageInstance(image_);
  }
  ITQLPolygon* polygon(const std::vector<cv::Point>& pts) {
    ITQLPolygon* p = nullptr;
    EXPECT_EQ(CreatePolygonInstance(&p), 0);
    for (const cv::Point& v : pts) p->AddVertex(float(v.x), float(v.y), -1);
    shapes_.push_back(p);
    return p;
  }
  ITQLRectangle* rectangle(float cx, float cy, float w, float h, float a) {
    ITQLRectangle* r = nullptr;
    EXPECT_EQ(CreateRectangleInstance(&r, cx, cy, w, h), 0);
    r->SetAngle(a);
    shapes_.push_back(r);
    return r;
  }
  cv::Mat mask() {
    ITQLImage* m = tool_->GetMaskImage();
    EXPECT_EQ(m->GetWidth(), uint32_t(kW));
    EXPECT_EQ(m->GetHeight(), uint32_t(kH));
    const TQLImagePlane* p = m->GetImageData(0);
    return cv::Mat(kH, kW, CV_8UC1, p->data, size_t(p->pitch)).clone();
  }
  // Pixels where the two masks differ must lie on the outline.
  static void expect_same_but_outline(const cv::Mat& got, const cv::Mat& want,
                                      const std::vector<std::vector<cv::Point>>& outline) {
    cv::Mat edge = cv::Mat::zeros(got.size(), CV_8UC1);
    cv::polylines(edge, outline, true, cv::Scalar(255), 1, cv::LINE_8);
    cv::dilate(edge, edge, cv::Mat::ones(3, 3, CV_8UC1));
    cv::Mat diff;
    cv::compare(got, want, diff, cv::CMP_NE);
    cv::Mat off_edge = diff & ~edge;
    EXPECT_EQ(cv::countNonZero(off_edge), 0);
    EXPECT_GT(cv::countNonZero(want & got), 0);
  }
  static constexpr int kW = 160, kH = 120;
  ITQLPreproMaskTool* tool_ = nullptr;
  ITQLImage* image_ = nullptr;
  std::vector<ITQLShape*> shapes_;
};

TEST_F(TqlMask, PolygonsAndBoxesMatchFillPoly) {
  const std::vector<std::vector<cv::Point>> polys = {
      {{10, 10}, {100, 20}, {60, 90}},
      {{20, 5}, {150, 5}, {150, 110}, {80, 60}, {20, 110}},  // concave
      {{-20, 50}, {80, -10}, {190, 60}, {70, 140}},          // past the image
  };
  for (const auto& pts : polys) {
    tool_->ClearShape();
    tool_->AddShape(polygon(pts), true);
    tool_->GenerateMask();
    cv::Mat want = cv::Mat::zeros(kH, kW, CV_8UC1);
    cv::fillPoly(want, std::vector<std::vector<cv::Point>>{pts}, cv::Scalar(255));
    expect_same_but_outline(mask(), want, {pts});
  }
  const float boxes[][5] = {{80, 60, 90, 40, 0}, {80, 60, 90, 40, 30}, {40, 70, 20, 70, -65}};
  for (const auto& b : boxes) {
    tool_->ClearShape();
    tool_->AddShape(rectangle(b[0], b[1], b[2], b[3], b[4]), true);
    tool_->GenerateMask();
    cv::Point2f c[4];
    cv::RotatedRect(cv::Point2f(b[0], b[1]), cv::Size2f(b[2], b[3]), b[4]).points(c);
    std::vector<cv::Point> pts;
    for (const cv::Point2f& p : c) pts.emplace_back(int(std::lround(p.x)), int(std::lround(p.y)));
    cv::Mat want = cv::Mat::zeros(kH, kW, CV_8UC1);
    cv::fillPoly(want, std::vector<std::vector<cv::Point>>{pts}, cv::Scalar(255));
    expect_same_but_outline(mask(), want, {pts});
  }
}

TEST_F(TqlMask, SectorMatchesRingMembership) {
  ITQLAnnularSector* s = nullptr;
  ASSERT_EQ(CreateAnnularSectorInstance(&s), 0);
  shapes_.push_back(s);
  s->SetCenter(TQLPoint{80, 60});
  s->SetOuterRadius(50);
  s->SetInnerRadius(20);
  s->SetStartAngle(30);
  s->SetAngleExtend(-120);  // from -90 to 30 degrees (90 points down)
  tool_->AddShape(s, true);
  tool_->GenerateMask();
  cv::Mat got = mask();
  int checked = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const double dx = x - 80.0, dy = y - 60.0, r = std::hypot(dx, dy);
      const double a = std::atan2(dy, dx) * 180.0 / M_PI;
      // Skip a band of 1.5 pixels around the outline.
      const double edge_a = std::min(std::fabs(a - 30.0), std::fabs(a + 90.0)) * M_PI / 180.0 * r;
      if (std::fabs(r - 20) < 1.5 || std::fabs(r - 50) < 1.5 || edge_a < 1.5) continue;
      const bool inside = r > 20 && r < 50 && a > -90 && a < 30;
      EXPECT_EQ(got.at<uint8_t>(y, x), inside ? 255 : 0) << x << "," << y;
      ++checked;
    }
  }
  EXPECT_GT(checked, kW * kH / 2);
}

TEST_F(TqlMask, ShieldsCutRegionsAndWholeImageDefault) {
  const std::vector<cv::Point> shield = {{30, 30}, {70, 30}, {70, 70}, {30, 70}};
  // No region shape: the whole image, less the shield.
  tool_->AddShape(polygon(shield), false);
  tool_->GenerateMask();
  cv::Mat want(kH, kW, CV_8UC1, cv::Scalar(255));
  cv::fillPoly(want, std::vector<std::vector<cv::Point>>{shield}, cv::Scalar(0));
  expect_same_but_outline(mask(), want, {shield});
  // A region added after the shield still loses the shield's pixels.
  tool_->AddShape(rectangle(50, 50, 80, 60, 0), true);
  tool_->GenerateMask();
  cv::Mat got = mask();
  EXPECT_EQ(got.at<uint8_t>(50, 50), 0);
  EXPECT_EQ(got.at<uint8_t>(25, 20), 255);
  EXPECT_EQ(got.at<uint8_t>(100, 150), 0);
  // The tool kept copies: the caller may change or destroy its shapes.
  static_cast<ITQLRectangle*>(shapes_.back())->SetWidth(2);
  tool_->GenerateMask();
  EXPECT_EQ(mask().at<uint8_t>(25, 20), 255);
}

TEST_F(TqlMask, RefusedShapesAndMissingImage) {
  ITQLPointSet* ps = nullptr;
  ASSERT_EQ(CreatePointSetInstance(&ps), 0);
  shapes_.push_back(ps);
  ps->AddPoint(1, 1, -1);
  tool_->AddShape(ps, true);
  EXPECT_EQ(thrown_status([&] { tool_->GenerateMask(); }), TQL_COMPANION_ERR_UNSUPPORTED);
  tool_->ClearShape();
  std::vector<cv::Point> many;
  for (int i = 0; i < 101; ++i)
    many.emplace_back(int(80 + 40 * std::cos(i * 0.0622)), int(60 + 40 * std::sin(i * 0.0622)));
  tool_->AddShape(polygon(many), true);
  EXPECT_EQ(thrown_status([&] { tool_->GenerateMask(); }), TQL_COMPANION_ERR_RANGE);
  EXPECT_EQ(thrown_status([&] { tool_->AddShape(nullptr, true); }), TQL_COMPANION_ERR_ARG);
  ITQLPreproMaskTool* fresh = nullptr;
  ASSERT_EQ(CreatePreproMaskToolInstance(&fresh), 0);
  EXPECT_EQ(fresh->GetMaskImage(), nullptr);
  EXPECT_EQ(thrown_status([&] { fresh->GenerateMask(); }), TQL_COMPANION_ERR_PRECONDITION);
  DestroyPreproMaskToolInstance(fresh);
}

}  // namespace
