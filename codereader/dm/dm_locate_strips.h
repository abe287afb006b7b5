#pragma once
// Clock-edge strips of a Data Matrix candidate: 12 rows cut along the two
// sides that meet at p2, growing toward p0, and their grey conditioning.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

constexpr int32_t kDmStripRows = 12;
// Longest strip the caller's buffers hold (18,048 bytes per strip).
constexpr int32_t kDmStripMaxLength = 1504;
constexpr int32_t kDmStripBytes = kDmStripRows * kDmStripMaxLength;

// 8-bit search image and the row shift of a strip (d = +1 or -1).
struct DmStripSource {
  const uint8_t* pixels;
  int32_t stride;
  int32_t width;
  int32_t height;
  int32_t shift;
  int32_t rows;  // 12
};

// Strip A along p3 -> p2 (later rows start on the line p0-p3), strip B along
// p1 -> p2 (on p0-p1). Each strip is L x 12 bytes, rows packed at L. A length
// is 0 when the strip cannot be built: a degenerate or parallel side, or one
// longer than kDmStripMaxLength. Pixels outside the image read 0.
void dm_cut_side_strips(const DmStripSource* source, const Code2dPoint quad[4], uint8_t* strip_a,
                        uint8_t* strip_b, int32_t* length_a, int32_t* length_b,
                        CodeRecgTraceWord* trace);

// One strip from start to end, stepping along x (or y), rows shifted by
// source->shift across; side = a x + b y + c = 0 of the adjacent side through
// p0. Returns the strip length (0 when it cannot be built).
int32_t dm_sample_strip_x(const DmStripSource* source, Code2dPoint start, Code2dPoint end,
                          const int32_t side[3], uint8_t* strip, CodeRecgTraceWord* trace);
int32_t dm_sample_strip_y(const DmStripSource* source, Code2dPoint start, Code2dPoint end,
                          const int32_t side[3], uint8_t* strip, CodeRecgTraceWord* trace);

// a x + b y + c = 0 through p and q.
void dm_line_through(Code2dPoint p, Code2dPoint q, int32_t line[3]);

// In place on a packed plane: when max > min and the mean grey lies outside
// 70..180, maps min..max onto 70..180.
void dm_stretch_contrast(uint8_t* plane, Code2dSize size, CodeRecgTraceWord* trace);

// dst = plane with rows 1..h-2 replaced by the minimum of three rows (packed).
void dm_vertical_min3(const uint8_t* plane, Code2dSize size, uint8_t* dst,
                      CodeRecgTraceWord* trace);
