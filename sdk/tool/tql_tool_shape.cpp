/*
 * Decides which shapes a tool accepts and manages the shape objects it owns. The type tests serve
 * as the accepted argument of TQLKeepShapeCopy, which keeps a clone and never the caller's object.
 * Replaced or dropped copies go back through DestroyShapeInstance.
 */
#include "sdk/tool/tql_tool_shape.h"

#include "sdk/common/tql_exception.h"

namespace TQLInternal {

using Tessaly::ITQLException;

bool TQLIsRegionShape(Tessaly::ITQLShape* shape) {
  const int32_t type = shape->GetShapeType();
  return type == Tessaly::TQL_SHAPE_RECTANGLE || type == TQL_SHAPE_KIND_6 ||
         type == Tessaly::TQL_SHAPE_ANNULAR_SECTOR || type == Tessaly::TQL_SHAPE_POLYGON;
}

bool TQLIsRectangleShape(Tessaly::ITQLShape* shape) {
  return shape->GetShapeType() == Tessaly::TQL_SHAPE_RECTANGLE;
}

bool TQLIsRectangleObject(Tessaly::ITQLShape* shape) {
  return TQLIsRectangleShape(shape) && dynamic_cast<Tessaly::ITQLRectangle*>(shape) != nullptr;
}

bool TQLKeepShapeCopy(Tessaly::ITQLShape*& copy, Tessaly::ITQLShape* shape,
                      bool (*accepted)(Tessaly::ITQLShape*)) {
  // Replacing the copy with its own clone would destroy the object the caller still points to.
  if (shape == copy && shape != nullptr) return false;
  if (shape == nullptr) {
    if (copy != nullptr) DestroyShapeInstance(copy);
    copy = nullptr;
    return false;
  }
  if (!accepted(shape))
    throw ITQLException(Tessaly::TQL_ERRTYPE_INTERNAL, Tessaly::TQL_ERR_UNSUPPORTED,
                        "Unsupported shape type.");
  // Cloned before the old copy is destroyed, so a Clone that throws leaves the tool with its
  // previous shape.
  Tessaly::ITQLShape* clone = shape->Clone();
  if (copy != nullptr) DestroyShapeInstance(copy);
  copy = clone;
  return true;
}

Tessaly::ITQLRectangle* TQLCreateBoxOnce(Tessaly::ITQLRectangle*& box, const char* text) {
  if (box != nullptr) return box;
  Tessaly::ITQLRectangle* created = nullptr;
  const int32_t status = CreateRectangleInstance(&created, 1.0f, 1.0f, 1.0f, 1.0f);
  // A status of 0 with no object also counts as a failure and is reported as TQL_ERR_RESOURCE.
  if (status != 0 || created == nullptr)
    throw ITQLException(Tessaly::TQL_ERRTYPE_SHAPE, status != 0 ? status : Tessaly::TQL_ERR_RESOURCE,
                        text);
  box = created;
  return box;
}

}  // namespace TQLInternal
