#pragma once
// Sub-pixel edges of grey profiles as run lists, and the run tables of every
// second row and column of an image. Run list entries are (length, position)
// in 1/32 of a sample step; entry 0 is a start marker of length 0 and a list
// with edges ends with a terminator of length 0.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

struct QrRun {
  int32_t length;
  int32_t position;
};

// Largest number of entries a profile of n samples may write.
inline int32_t qr_profile_capacity(int32_t n) { return n > 3 ? n - 3 : 0; }

// -21 for a null pointer, 1 when n < 4 (nothing written), else 0.
int32_t code2d_edge_profile(const uint8_t* p, int32_t n, int32_t step, QrRun* out,
                            int32_t* count);
void code2d_profile_edges(const uint8_t* p, int32_t n, int32_t step, QrRun* out,
                          int32_t* count);
// The scan itself; with zero_blocks (the form above) an edge found on a zero
// sample is dropped, so the dark-to-light edges of 255/0 images are lost.
void qr_profile_edges_core(const uint8_t* p, int32_t n, int32_t step, QrRun* out,
                           int32_t* count, bool zero_blocks);

// Row table: counts[h] and the lists of rows 0, 2, 4, ... back to back in
// `row_runs` (room for qr_profile_capacity(w) entries per scanned row);
// columns likewise. Returns 1 when a profile scan reports a null pointer.
int32_t qr_scan_run_tables(const uint8_t* img, int32_t stride, Code2dSize size,
                           int32_t* row_counts, QrRun* row_runs, int32_t* col_counts,
                           QrRun* col_runs);

// 1 when the five run lengths are in 1:1:3:1:1 proportions.
int32_t qr_finder_ratio_test(const int32_t r[5]);

// Module-size vote over the run tables: size in quarter pixels (4 x bin, or
// 1020 for none) and the vote count. histogram: 100 bins.
void qr_finder_module_histogram(Code2dSize size, uint32_t* histogram, const int32_t* row_counts,
                                const QrRun* row_runs, const int32_t* col_counts,
                                const QrRun* col_runs, int32_t* module_size, int32_t* votes);
