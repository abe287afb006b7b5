#pragma once
// Samples along digital lines, the angle-indexed direction tables and the light-line
// scans of the grid builders.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

struct QrAffine;

// Offsets of 1000 points per whole degree 0 to 179, centre at index 499: steep angles
// (44 to 134) step y by one, the others x.
struct Code2dDirectionTables {
  int16_t dx[180][1000];
  int16_t dy[180][1000];
};
// Built on first use, shared by every caller.
const Code2dDirectionTables* code2d_direction_tables();

// Grey samples of the digital line p0 to p1 inclusive (pixels); points outside the image
// are skipped, at most `capacity` samples are stored. Returns the count.
int32_t code2d_sample_segment(const uint8_t* plane, int32_t stride, Code2dSize size,
                              Code2dPoint p0, Code2dPoint p1, uint8_t* samples,
                              int32_t capacity, CodeRecgTraceWord* trace);
int32_t code2d_sample_segment_b(const uint8_t* plane, int32_t stride, Code2dSize size,
                                Code2dPoint p0, Code2dPoint p1, uint8_t* samples,
                                int32_t capacity, CodeRecgTraceWord* trace);
int32_t code2d_sample_segment_c(const uint8_t* plane, int32_t stride, Code2dSize size,
                                Code2dPoint p0, Code2dPoint p1, uint8_t* samples,
                                int32_t capacity);

// Adjacent samples differing by at least 25.
int32_t code2d_count_grey_edges(const uint8_t* samples, int32_t count);

struct Code2dScanRecord {
  int32_t angle;    // degrees
  int32_t length;   // samples
  Code2dPoint start;  // quarter pixels
  int32_t du, dv;   // step in frame units
};

// Steps from the start through the frame (up to 25 steps) until a line of 15 angles
// around the record's (angle - 7 .. angle + 7) is light over more than 98 % of its
// samples. Returns 1 with the mean hit angle and the hit point (quarter pixels), else -1.
int32_t code2d_scan_light_line(const uint8_t* plane, int32_t stride, Code2dSize size,
                               const Code2dScanRecord* scan, const QrAffine* frame,
                               int32_t counts[15], int32_t* angle, Code2dPoint* hit,
                               CodeRecgTraceWord* trace);

// Consensus of three angles: the mean of the two that agree within 2, else a.
int32_t code2d_angle_consensus3(int32_t a, int32_t b, int32_t c);
