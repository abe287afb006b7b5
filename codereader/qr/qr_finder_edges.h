#pragma once
// Module centres of a resampled, binarised symbol from its finder rings and timing patterns.
#include <stdint.h>

#include "codereader/qr/qr_retry_types.h"

// The four coordinate tables kept in the work (profile blocks 0 to 3).
QrCoordTables qr_work_coord_tables(QrDecodeWork* work);

// Running sums of the binarised pixels over the three finder corners (50 x 50 from the
// top-left, 51 x 50 at the top-right, 50 x 51 at the bottom-left), row length = width.
void qr_corner_integrals(const QrResampledImage* res, const uint8_t* binary, int32_t* integral,
                         CodeRecgTraceWord* trace);

// Edges of a light band near nominal row r (row bands) or column c (column bands); pair[0]
// the last dark line before it, pair[1] its last light line; (nominal - 2, nominal + 2) when
// either is missing. `height` bounds the rows of the image.
void qr_find_band_down(const int32_t* integral, int32_t width, int32_t height, int32_t c,
                       int32_t r, int32_t pair[2]);
void qr_find_band_up(const int32_t* integral, int32_t width, int32_t height, int32_t c, int32_t r,
                     int32_t pair[2]);
void qr_find_band_right(const int32_t* integral, int32_t width, int32_t height, int32_t c,
                        int32_t r, int32_t pair[2]);
void qr_find_band_left(const int32_t* integral, int32_t width, int32_t height, int32_t c,
                       int32_t r, int32_t pair[2]);

// Entries 7 to n - 8 of `table` from the timing pattern between two finder centres.
// scratch: one profile of the walk (width + height words).
void qr_trace_timing_line(const QrResampledImage* res, const uint8_t* binary, int32_t version,
                          Code2dPoint start, Code2dPoint end, int32_t* table, int32_t* scratch,
                          CodeRecgTraceWord* trace);

// Centre (pixel) and majority (more than 4 of 8 neighbours dark) matrices, n x n, read at the
// table positions of each quadrant.
void qr_sample_quadrant_tables(const uint8_t* binary, int32_t width, int32_t height,
                               const QrCoordTables* tables, int32_t n, int32_t* centre,
                               int32_t* majority, CodeRecgTraceWord* trace);

// Reads one module at (x, y) into the centre and majority rules; positions are clamped to
// the image.
void qr_sample_module_at(const uint8_t* binary, int32_t width, int32_t height, int32_t x,
                         int32_t y, int32_t* centre, int32_t* majority);

void qr_sample_finder_edges(const QrResampledImage* res, const uint8_t* binary, int32_t version,
                            int32_t* centre, int32_t* majority, QrDecodeWork* work,
                            CodeRecgTraceWord* trace);
