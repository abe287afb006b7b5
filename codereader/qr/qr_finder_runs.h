#pragma once
// Scans of run tables for 1:1:3:1:1 windows: one segment per hit.
#include <stdint.h>

#include "codereader/qr/qr_finder_types.h"

// Windows starting at entries 1, 3, 5, ... (qr_scan_finder_runs, _a) or 2, 4, ...
// (_b). Each direction stops at qr_finder_segment_limit segments; the counts are set.
void qr_scan_finder_runs(Code2dSize size, const QrRunTables* tables, QrRunSegment* rows,
                         int32_t* row_count, QrRunSegment* cols, int32_t* col_count);
void qr_scan_finder_runs_a(Code2dSize size, const QrRunTables* tables, QrRunSegment* rows,
                           int32_t* row_count, QrRunSegment* cols, int32_t* col_count);
void qr_scan_finder_runs_b(Code2dSize size, const QrRunTables* tables, QrRunSegment* rows,
                           int32_t* row_count, QrRunSegment* cols, int32_t* col_count);
// Tighter test with fallbacks for a merged outer run and split centre runs, on
// the table set of the polarity (0 or 1); the numbers written from index 0 are
// added to the counters.
void qr_scan_finder_runs_ext(Code2dSize size, const QrRunTables sets[2], QrRunSegment* rows,
                             int32_t* row_count, QrRunSegment* cols, int32_t* col_count,
                             int32_t polarity);
