// Run-length records of instance masks over a whole output image: run
// lengths from slot 0, alternating zero and one runs and starting with a zero
// run; slot L the run count, L + 1 the image width, L + 2 the height, L + 3
// the area. Values are whole numbers stored as floats.
#pragma once

#include <cstdint>

// One one-run of the largest-part search: label, row, first column, end
// column (exclusive).
struct cseg_run {
  int32_t label, row, c0, c1;
};

// Encodes the bh x bw bytes of mask (1 inside) placed at (bx, by) of a Ho x Wo
// image, the box inside the image, into rle (L + 4 floats). At most L - 2
// runs are recorded before the final zero run, an even number so that the
// run left open is a zero run; later changes are absorbed by it. Returns the
// area.
int64_t cseg_rle_encode(const uint8_t* mask, int32_t bx, int32_t by, int32_t bw, int32_t bh,
                        int32_t Wo, int32_t Ho, int32_t L, float* rle);

// The record of an empty mask: one zero run over the whole image.
void cseg_rle_empty(int32_t Wo, int32_t Ho, int32_t L, float* rle);

// Pixels where both masks are 1.
int64_t cseg_rle_intersection(const float* a, const float* b, int32_t L);

// 0 when the detection boxes (x1, y1, x2, y2 at columns 2 to 5 of 7-float
// rows) do not overlap, else the run intersection.
int64_t cseg_rle_box_intersection(const float* det_a, const float* det_b, const float* a,
                                  const float* b, int32_t L);

// Writes value into every pixel of the one runs, pixels past `pixels` not.
void cseg_rle_decode(const float* rle, int32_t L, float value, float* map, int64_t pixels);

// Runs on neighbouring rows touch when their column ranges overlap.
bool cseg_runs_touch(const cseg_run& upper, const cseg_run& lower);

// Joins label b into label a (a < b) over the first n runs; *labels steps
// back when b was the last created label.
void cseg_run_union(cseg_run* runs, int32_t n, int32_t* areas, int32_t a, int32_t b,
                    int32_t* labels);

// Keeps the largest 4-connected part of the mask: the one runs of the other
// parts become zero and their pixels holding `value` in map are cleared.
// runs holds L / 2 entries, areas ten.
void cseg_rle_keep_largest(float* rle, int32_t L, cseg_run* runs, int32_t* areas, float value,
                           float* map, int64_t pixels);
