#pragma once
// Region preparation of the QR branch: halving, mirroring, the corner mapping
// back into the caller's box, point rotation and the discrete-module decision.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

// s = trunc(4096 sin a), c = trunc(4096 cos a); a in degrees, the radians
// rounded to float.
void qr_sin_cos_4096(float degrees, int32_t* s, int32_t* c);

// Size of the frame a w x h region needs when turned by (s, c):
// width (|h s| + |w c|) >> 12, height (|h c| + |w s|) >> 12.
Code2dSize qr_rotated_frame(Code2dSize size, int32_t s, int32_t c);

// out (w/2 x h/2): mean of each horizontal pixel pair of every second row.
void qr_half_size(const uint8_t* img, int32_t stride, Code2dSize size, uint8_t* out,
                  int32_t out_stride);

// out[y][x] = in[y][w - 1 - x].
void qr_mirror_image(const uint8_t* img, int32_t stride, uint8_t* out, Code2dSize size,
                     int32_t out_stride);

// Copies the corners; mirror 1 flips x within size.width; when f1 or f2 is set
// every corner moves by a - b, negative coordinates becoming 0.
void qr_map_corners_back(const Code2dPoint in[4], Code2dPoint out[4], int32_t mirror,
                         int32_t f1, int32_t f2, Code2dPoint a, Code2dPoint b, Code2dSize size);

// Float rotation about centre: x' = trunc(dx cos + dy sin) + cx,
// y' = trunc(dy cos - dx sin) + cy, clamped to size. in may equal out.
void qr_rotate_points(const Code2dPoint* in, int32_t count, float degrees, Code2dPoint centre,
                      Code2dPoint* out, Code2dSize size);

// 1 (dark) where floor(10 p / 9) * 144 is below the 12 x 12 window sum (edges
// repeated); the window's outer rows and columns cleared. colsum: w words.
void qr_mean_threshold_window(const uint8_t* win, int32_t stride, Code2dSize size, uint8_t* out,
                              int32_t side, uint32_t* colsum);

// 8-connected components of the nonzero pixels of a packed 0/1 image: labels
// 1..n (0 background), pixel counts in sums[label] (capped at 1000000).
// stack holds w h words; sums holds `capacity` words; labelling stops when a
// further label would not fit. Returns n.
int32_t qr_label_components(const uint8_t* bin, Code2dSize size, int32_t stride, int32_t* stack,
                            int32_t* labels, int32_t* sums, int32_t capacity);

// Bytes of work qr_decide_discrete needs for a region of that size.
uint64_t qr_decide_discrete_work_bytes(Code2dSize size);

// Discrete modules (1), solid (0) or undecided (2) from the dark blob sizes
// within 50 pixels of the centre. work: qr_decide_discrete_work_bytes.
void qr_decide_discrete(const uint8_t* img, int32_t stride, Code2dSize size, Code2dPoint centre,
                        int32_t* discrete, uint8_t* work, CodeRecgTraceWord* trace);

// 3 x 3 grey erosion (horizontal then vertical 3-tap minimum); temp: w h bytes.
void qr_erode_image(const uint8_t* img, int32_t stride, uint8_t* out, int32_t out_stride,
                    Code2dSize size, uint8_t* temp);
