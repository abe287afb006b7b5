#pragma once
// The framework's own scan-line fill of ROI and shield polygons into an 8-bit
// plane whose pitch equals its width.
#include <stdint.h>

#include "modules/light/frame/module_records.h"
#include "support/zrk_types.h"

// Fills a polygon of n points given in fractions of the plane's width and
// height: on each row y the edge crossings are sorted and paired, and pixel
// x is set for start <= x < second crossing. A vertex on the row that lies
// between its neighbours' rows counts once. Polygons with a coordinate that
// is not finite draw nothing.
void Polygon_FillScanline(const ZRK_POINT_F* points, int32_t n, int32_t width, int32_t height,
                          uint8_t* plane, uint8_t value);
// Each polygon (at most 32 points) in pixels, filled with the value.
int32_t MaskImage_FillPolygonsF(const ZRK_POLYGON_F* polygons, int32_t count, uint8_t* plane,
                                ZRK_SIZE size, uint8_t value);
int32_t MaskImage_FillPolygonsI(const ZRK_ROI_POLYGON_PARAM* polygons, int32_t count,
                                uint8_t* plane, ZRK_SIZE size, uint8_t value);
// The box's four corners as one polygon.
void RoiBox_ToPolygon(const RoiBox* box, uint8_t* plane, ZRK_SIZE size, uint8_t value);
