#pragma once
// Preparation of a 1-D candidate for the reading nets: the long scan box of
// the width measurement, the width sub-stage, the box mapping into an upright
// frame and back, and the fixed 512 x 32 reading strip.
#include <stdint.h>

#include "codereader/code2d/code2d_morph.h"
#include "codereader/code2d/code2d_types.h"
#include "codereader/oned/code1d_strip.h"

constexpr int32_t kCode1dStripWidth = 512;
constexpr int32_t kCode1dStripHeight = 32;
constexpr int32_t kCode1dWidthHandleBytes = 128;

// The candidate fields the strip cut reads and writes.
struct Code1dStripCandidate {
  float code_angle;     // a, degrees
  float edge_angle;     // b, degrees
  int32_t element_width;  // pixels
  Code2dPoint box[4];   // strip box: left-top, left-bottom, right-bottom, right-top
  int32_t strip_length;   // out: cut length
  int32_t strip_height;   // out: 32
};

// Element-width sub-stage, bound in a 128-byte handle.
struct Code1dWidthHandle {
  int32_t width;
  int32_t height;
  uint8_t* buffer;
  int64_t buffer_bytes;
};
static_assert(sizeof(Code1dWidthHandle) <= kCode1dWidthHandleBytes, "width handle");

// Corners of an L x H box centred on `centre` along angle a (degrees), clamped
// to the image; -26 (corners untouched) for a outside -180..180.
int32_t code1d_scan_box(Code2dPoint centre, float a, int32_t length, int32_t height,
                        Code2dSize image, Code2dPoint corners[4]);

// Rotation of four corners by a about the source centre into the target frame;
// with `extend` the left and right corners move 60 pixels outwards and the
// result is ordered left-top, left-bottom, right-bottom, right-top.
void code1d_map_box(Code2dSize source, Code2dSize target, const Code2dPoint in[4], float a,
                    Code2dPoint out[4], int32_t extend);

// Buffer bytes of the width measurement for an image width; 1 below 50, -5 on
// overflow.
int64_t code1d_width_get_work_size(int32_t width);
int32_t code1d_width_get_handle_size();
// Largest work need of the strip sub-stage for the image size (measurement,
// strip cut, Data Matrix symbol); -27 / -22 as the queries it asks.
int32_t code1d_width_mem_size(Code2dSize image, int64_t* bytes);
int32_t code1d_width_layout(Code2dSize image, void* handle, uint8_t* buffer, int64_t bytes);

// Element width in pixels into *width. 1: nothing measured (mask outside
// 1..255, image narrower than 50, stride below width); -21 nulls; -5 when
// the buffer is too small.
int32_t code1d_measure_element_width(const Code2dImage* image, const Code1dScanBox* box,
                                     int32_t type_mask, int32_t* width, uint8_t* buffer,
                                     int64_t buffer_bytes, CodeRecgTraceWord* trace);
// Measurement through the bound sub-stage.
int32_t code1d_measure_with_handle(const Code2dImage* image, const Code1dScanBox* box,
                                   int32_t type_mask, int32_t* width, const void* handle,
                                   CodeRecgTraceWord* trace);

// Resampling kernel of the reading strip; steps (column, row) in pixels.
void code1d_cut_strip_bilinear(const Code2dImage* image, Code2dPoint origin, float a, float b,
                               float column_step, float row_step, uint8_t* out,
                               Code2dSize out_size, CodeRecgTraceWord* trace);

// Sizes and cuts the 512 x 32 strip (zero beyond the cut length); -21 nulls.
int32_t code1d_cut_reading_strip(const Code2dImage* image, Code1dStripCandidate* candidate,
                                 uint8_t* strip, Code2dSize* strip_size, const void* handle,
                                 CodeRecgTraceWord* trace);

// x * 1/sqrt(x) with the bit-trick start and three Newton steps.
float code1d_fast_length(float squared);
