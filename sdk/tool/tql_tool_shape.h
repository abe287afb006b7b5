#pragma once
// The shapes the tools keep: their copy of an ROI and the boxes of their
// predictions.
#include <stdint.h>

#include "vendor/tqlimage/tql_shape.h"

namespace TQLInternal {

// Shape kind accepted as ROI besides rectangles, sectors and polygons.
enum : int32_t { TQL_SHAPE_KIND_6 = 6 };

// Rectangles, kind 6, annular sectors and polygons.
bool TQLIsRegionShape(Tessaly::ITQLShape* shape);
// Shapes of the rectangle type.
bool TQLIsRectangleShape(Tessaly::ITQLShape* shape);
// Of the rectangle type and a rectangle object.
bool TQLIsRectangleObject(Tessaly::ITQLShape* shape);

// The tool's copy of an ROI: its own copy again stays as it is, null drops
// the copy, a shape accepted refuses throws type 4, 0x80100001
// "Unsupported shape type."; true when a new copy replaced the old.
bool TQLKeepShapeCopy(Tessaly::ITQLShape*& copy, Tessaly::ITQLShape* shape,
                      bool (*accepted)(Tessaly::ITQLShape*));

// Creates a prediction's box on first use; a failure throws type 3 with
// the shape library's status (0x80100003 without one) and text.
Tessaly::ITQLRectangle* TQLCreateBoxOnce(Tessaly::ITQLRectangle*& box, const char* text);

}  // namespace TQLInternal
