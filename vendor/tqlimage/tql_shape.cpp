// Shape objects. Setters refuse values that would make a shape meaningless
// (non-finite numbers, negative sizes, inner radius above outer) by
// throwing the status as an int32_t.
#include "vendor/tqlimage/tql_shape.h"

#include <math.h>

#include <algorithm>
#include <new>
#include <vector>

namespace Tessaly {
namespace {

void require(bool ok, int32_t status = TQL_COMPANION_ERR_ARG) {
  if (!ok) throw static_cast<int32_t>(status);
}

void require_finite(float v) { require(std::isfinite(v)); }

TQLBoundingBox bounds_of(const std::vector<TQLPoint>& pts) {
  if (pts.empty()) return TQLBoundingBox{0, 0, 0, 0};
  float x0 = pts[0].x, x1 = pts[0].x, y0 = pts[0].y, y1 = pts[0].y;
  for (const TQLPoint& p : pts) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  return TQLBoundingBox{x0, y0, x1 - x0, y1 - y0};
}

class Rectangle final : public ITQLRectangle, public ITQLShapeBounds {
 public:
  Rectangle(float cx, float cy, float w, float h) {
    SetCenterX(cx);
    SetCenterY(cy);
    SetWidth(w);
    SetHeight(h);
  }
  int32_t GetShapeType() override { return TQL_SHAPE_RECTANGLE; }
  ITQLShape* Clone() override { return new Rectangle(*this); }
  float GetCenterX() override { return cx_; }
  void SetCenterX(float v) override { require_finite(v), cx_ = v; }
  float GetCenterY() override { return cy_; }
  void SetCenterY(float v) override { require_finite(v), cy_ = v; }
  float GetWidth() override { return w_; }
  void SetWidth(float v) override { require(std::isfinite(v) && v >= 0), w_ = v; }
  float GetHeight() override { return h_; }
  void SetHeight(float v) override { require(std::isfinite(v) && v >= 0), h_ = v; }
  float GetAngle() override { return angle_; }
  void SetAngle(float v) override { require_finite(v), angle_ = v; }
  float GetLeft() override { return corner().x; }
  float GetTop() override { return corner().y; }
  TQLBoundingBox GetBoundingBox() override {
    double c, s;
    axes(&c, &s);
    const double hx = 0.5 * (std::fabs(w_ * c) + std::fabs(h_ * s));
    const double hy = 0.5 * (std::fabs(w_ * s) + std::fabs(h_ * c));
    return TQLBoundingBox{static_cast<float>(cx_ - hx), static_cast<float>(cy_ - hy),
                          static_cast<float>(2 * hx), static_cast<float>(2 * hy)};
  }

 private:
  void axes(double* c, double* s) const {
    const double a = static_cast<double>(angle_) * M_PI / 180.0;
    *c = std::cos(a);
    *s = std::sin(a);
  }
  TQLPoint corner() const {
    double c, s;
    axes(&c, &s);
    // centre - w/2 (cos, sin) - h/2 (-sin, cos)
    return TQLPoint{static_cast<float>(cx_ - 0.5 * w_ * c + 0.5 * h_ * s),
                    static_cast<float>(cy_ - 0.5 * w_ * s - 0.5 * h_ * c)};
  }
  float cx_ = 0, cy_ = 0, w_ = 0, h_ = 0, angle_ = 0;
};

class AnnularSector final : public ITQLAnnularSector, public ITQLShapeBounds {
 public:
  int32_t GetShapeType() override { return TQL_SHAPE_ANNULAR_SECTOR; }
  ITQLShape* Clone() override { return new AnnularSector(*this); }
  void GetCenter(TQLPoint* c) override {
    require(c != nullptr);
    *c = centre_;
  }
  void SetCenter(TQLPoint c) override {
    require(std::isfinite(c.x) && std::isfinite(c.y));
    centre_ = c;
  }
  float GetInnerRadius() override { return inner_; }
  void SetInnerRadius(float v) override {
    require(std::isfinite(v) && v >= 0 && v <= outer_);
    inner_ = v;
  }
  float GetOuterRadius() override { return outer_; }
  void SetOuterRadius(float v) override {
    require(std::isfinite(v) && v >= inner_);
    outer_ = v;
  }
  float GetStartAngle() override { return start_; }
  void SetStartAngle(float v) override { require_finite(v), start_ = v; }
  float GetAngleExtend() override { return extent_; }
  void SetAngleExtend(float v) override {
    require(std::isfinite(v) && v >= -360.0f && v <= 360.0f);
    extent_ = v;
  }
  // Bounds of the swept ring part: its end points and every axis direction
  // the sweep passes, at both radii.
  TQLBoundingBox GetBoundingBox() override {
    std::vector<TQLPoint> pts;
    const double a0 = start_, a1 = static_cast<double>(start_) + extent_;
    const double lo = std::min(a0, a1), hi = std::max(a0, a1);
    auto add = [&](double deg) {
      const double r = deg * M_PI / 180.0;
      for (float radius : {inner_, outer_})
        pts.push_back(TQLPoint{static_cast<float>(centre_.x + radius * std::cos(r)),
                               static_cast<float>(centre_.y + radius * std::sin(r))});
    };
    add(lo);
    add(hi);
    for (double k = std::ceil(lo / 90.0) * 90.0; k <= hi; k += 90.0) add(k);
    return bounds_of(pts);
  }

 private:
  TQLPoint centre_{0, 0};
  float inner_ = 0, outer_ = 1, start_ = 0, extent_ = 360;
};

// Polygons and point sets: an ordered list of points.
class PointStore {
 public:
  int32_t count() const { return static_cast<int32_t>(pts_.size()); }
  void add(float x, float y, int32_t index) {
    require(std::isfinite(x) && std::isfinite(y));
    require(count() < TQL_SHAPE_MAX_POINTS, TQL_COMPANION_ERR_RANGE);
    require(index >= -1 && index <= count(), TQL_COMPANION_ERR_RANGE);
    auto at = index < 0 ? pts_.end() : pts_.begin() + index;
    pts_.insert(at, TQLPoint{x, y});
  }
  void get(int32_t index, float* x, float* y) const {
    require(x != nullptr && y != nullptr);
    require(index >= 0 && index < count(), TQL_COMPANION_ERR_RANGE);
    *x = pts_[static_cast<size_t>(index)].x;
    *y = pts_[static_cast<size_t>(index)].y;
  }
  void clear() { pts_.clear(); }
  TQLBoundingBox bounds() const { return bounds_of(pts_); }

 private:
  std::vector<TQLPoint> pts_;
};

class Polygon final : public ITQLPolygon, public ITQLShapeBounds {
 public:
  int32_t GetShapeType() override { return TQL_SHAPE_POLYGON; }
  ITQLShape* Clone() override { return new Polygon(*this); }
  TQLBoundingBox GetBoundingBox() override { return pts_.bounds(); }
  int32_t GetVertexNum() override { return pts_.count(); }
  void AddVertex(float x, float y, int32_t i) override { pts_.add(x, y, i); }
  void GetVertex(int32_t i, float* x, float* y) override { pts_.get(i, x, y); }
  void ClearVertex() override { pts_.clear(); }

 private:
  PointStore pts_;
};

class PointSet final : public ITQLPointSet, public ITQLShapeBounds {
 public:
  int32_t GetShapeType() override { return TQL_SHAPE_POINT_SET; }
  ITQLShape* Clone() override { return new PointSet(*this); }
  TQLBoundingBox GetBoundingBox() override { return pts_.bounds(); }
  int32_t GetPointNum() override { return pts_.count(); }
  void AddPoint(float x, float y, int32_t i) override { pts_.add(x, y, i); }
  void GetPoint(int32_t i, float* x, float* y) override { pts_.get(i, x, y); }
  void ClearPoint() override { pts_.clear(); }

 private:
  PointStore pts_;
};

// Factory body: the object, or the status it failed with.
template <typename T, typename Make>
int32_t create(T** out, Make make) {
  if (out == nullptr) return TQL_COMPANION_ERR_ARG;
  try {
    *out = make();
    return 0;
  } catch (int32_t status) {
    return status;
  } catch (const std::bad_alloc&) {
    return TQL_COMPANION_ERR_NOMEM;
  }
}

int32_t destroy(ITQLShape* shape) {
  delete shape;
  return 0;
}

}  // namespace
}  // namespace Tessaly

using namespace Tessaly;

extern "C" {

int32_t CreateRectangleInstance(ITQLRectangle** shape, float cx, float cy, float width,
                                float height) {
  return create(shape, [&] { return new Rectangle(cx, cy, width, height); });
}

int32_t CreateAnnularSectorInstance(ITQLAnnularSector** shape) {
  return create(shape, [] { return new AnnularSector; });
}

int32_t CreatePolygonInstance(ITQLPolygon** shape) {
  return create(shape, [] { return new Polygon; });
}

int32_t CreatePointSetInstance(ITQLPointSet** shape) {
  return create(shape, [] { return new PointSet; });
}

int32_t DestroyRectangleInstance(ITQLRectangle* shape) { return destroy(shape); }
int32_t DestroyPolygonInstance(ITQLPolygon* shape) { return destroy(shape); }
int32_t DestroyPointSetInstance(ITQLPointSet* shape) { return destroy(shape); }
int32_t DestroyShapeInstance(ITQLShape* shape) { return destroy(shape); }

}  // extern "C"
