#pragma once
// Companion shape library: rectangles, annular sectors, polygons and point
// sets in pixel coordinates (x right, y down), angles in degrees. A rotated
// rectangle's width runs along (cos a, sin a), its height along
// (-sin a, cos a); an angle a of a sector points along (cos a, sin a).
#include <stdint.h>

#include "vendor/tqlimage/tql_companion.h"

namespace Tessaly {

enum : int32_t {
  TQL_SHAPE_RECTANGLE = 5,
  TQL_SHAPE_ANNULAR_SECTOR = 10,
  TQL_SHAPE_POLYGON = 11,
  TQL_SHAPE_POINT_SET = 12,
};

// Most vertices of a polygon or points of a point set.
enum : int32_t { TQL_SHAPE_MAX_POINTS = 1 << 20 };

class TQL_COMPANION_API ITQLShape {
 public:
  virtual ~ITQLShape() {}
  virtual int32_t GetShapeType() = 0;
  // A copy the caller destroys (DestroyShapeInstance).
  virtual ITQLShape* Clone() = 0;
};

// The second interface of every shape object (its second base): reach it
// with dynamic_cast<ITQLShapeBounds*>(shape).
class TQL_COMPANION_API ITQLShapeBounds {
 public:
  virtual ~ITQLShapeBounds() {}
  virtual TQLBoundingBox GetBoundingBox() = 0;
};

class TQL_COMPANION_API ITQLRectangle : public ITQLShape {
 public:
  virtual float GetCenterX() = 0;
  virtual void SetCenterX(float v) = 0;
  virtual float GetCenterY() = 0;
  virtual void SetCenterY(float v) = 0;
  virtual float GetWidth() = 0;
  virtual void SetWidth(float v) = 0;  // >= 0
  virtual float GetHeight() = 0;
  virtual void SetHeight(float v) = 0;  // >= 0
  virtual float GetAngle() = 0;
  virtual void SetAngle(float degrees) = 0;
  // The corner at -width/2, -height/2 of the rectangle's own axes.
  virtual float GetLeft() = 0;
  virtual float GetTop() = 0;
};

// Radii satisfy 0 <= inner <= outer; a setter that would break this throws.
class TQL_COMPANION_API ITQLAnnularSector : public ITQLShape {
 public:
  virtual void GetCenter(TQLPoint* centre) = 0;
  virtual void SetCenter(TQLPoint centre) = 0;
  virtual float GetInnerRadius() = 0;
  virtual void SetInnerRadius(float v) = 0;
  virtual float GetOuterRadius() = 0;
  virtual void SetOuterRadius(float v) = 0;
  virtual float GetStartAngle() = 0;
  virtual void SetStartAngle(float degrees) = 0;
  virtual float GetAngleExtend() = 0;
  virtual void SetAngleExtend(float degrees) = 0;  // -360 .. 360
};

// Vertices in order, the last joined to the first.
class TQL_COMPANION_API ITQLPolygon : public ITQLShape {
 public:
  virtual int32_t GetVertexNum() = 0;
  // Inserts before position index (0 .. count); -1 appends.
  virtual void AddVertex(float x, float y, int32_t index) = 0;
  virtual void GetVertex(int32_t index, float* x, float* y) = 0;
  virtual void ClearVertex() = 0;
};

class TQL_COMPANION_API ITQLPointSet : public ITQLShape {
 public:
  virtual int32_t GetPointNum() = 0;
  virtual void AddPoint(float x, float y, int32_t index) = 0;
  virtual void GetPoint(int32_t index, float* x, float* y) = 0;
  virtual void ClearPoint() = 0;
};

}  // namespace Tessaly

extern "C" {
// Centre x, centre y, width and height; angle 0.
TQL_COMPANION_API int32_t CreateRectangleInstance(Tessaly::ITQLRectangle** shape, float cx,
                                                  float cy, float width, float height);
// Centre (0, 0), radii 0 and 1, start 0, extent 360.
TQL_COMPANION_API int32_t CreateAnnularSectorInstance(Tessaly::ITQLAnnularSector** shape);
TQL_COMPANION_API int32_t CreatePolygonInstance(Tessaly::ITQLPolygon** shape);
TQL_COMPANION_API int32_t CreatePointSetInstance(Tessaly::ITQLPointSet** shape);
TQL_COMPANION_API int32_t DestroyRectangleInstance(Tessaly::ITQLRectangle* shape);
TQL_COMPANION_API int32_t DestroyPolygonInstance(Tessaly::ITQLPolygon* shape);
TQL_COMPANION_API int32_t DestroyPointSetInstance(Tessaly::ITQLPointSet* shape);
// Any shape.
TQL_COMPANION_API int32_t DestroyShapeInstance(Tessaly::ITQLShape* shape);
}
