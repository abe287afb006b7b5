#pragma once
// Connected-component labelling of 8-bit planes by horizontal runs: every
// maximal run of non-zero pixels (by value: of one non-zero value) becomes a
// run record, touching runs of neighbouring rows are joined through a label
// equivalence table, and the result is a list of regions, each a chain of its
// runs. All memory is the caller's.
//
// Run records hold 16-bit rows and columns: planes wider or taller than
// ZRK_LABEL_MAX_SIDE are refused with ZRK_ERR_PARAM. With
// M = min(w, h) * (max(w, h) + 1) (64-bit), the binary labelling reserves
// L = M/2 labels (4-connectivity) or M/4 (8-connectivity), M for a single row
// or column, and R = L runs (4) or 2L runs (8), M and 2M for a single row or
// column; the value-preserving labelling reserves M of each. A plane with more
// runs or provisional labels than that is reported with ZRK_ERR_MEM_SIZE,
// never overrun.
#include <stdint.h>

#include "support/zrk_types.h"
#include "support/contour/zrk_contour.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { ZRK_LABEL_MAX_SIDE = 65535, ZRK_LABEL_HEADER_BYTES = 128 };

// One run (16 bytes). `label` becomes the region index after labelling (-1
// after zrkutil_region_clear); `next` is the next run of the same region as an
// index into the runs table, -1 at the end. `value` is used by the
// value-preserving variant only.
typedef struct ZRK_RUN {
  uint16_t row;
  uint16_t first;
  uint16_t last;
  uint16_t value;
  int32_t label;
  int32_t next;
} ZRK_RUN;

// Equivalence entry per provisional label (entry 0 unused); root 0 means "in
// no set"; `next` chains the members of a set, 0 at the end.
typedef struct ZRK_LABEL_EQUIV {
  int32_t root;
  int32_t next;
} ZRK_LABEL_EQUIV;

// A region handle points at the region's entry in the region array, which
// points at the region's first run.
typedef ZRK_RUN** ZRK_REGION_HANDLE;

// Start of the labelling block (the block reserves 128 bytes for it).
typedef struct ZRK_LABEL_HEADER {
  int32_t width;
  int32_t height;
  int32_t region_count;
  ZRK_RUN** regions;     // 128 bytes after the header
  int32_t run_count;
  int32_t* row_counts;   // one per row
  ZRK_RUN* runs;
  int32_t label_capacity;  // provisional labels 1 ... label_capacity
  int32_t run_capacity;
} ZRK_LABEL_HEADER;

// Work for the row-at-a-time forms, carved by zrkutil_label_layout_rows.
typedef struct ZRK_LABEL_ROWS {
  ZRK_LABEL_EQUIV* table;   // table_capacity entries
  int32_t* heads;           // table_capacity list heads
  int32_t* row_counts;      // one per row
  ZRK_RUN* rows[2];         // row_capacity runs each
  int32_t table_capacity;
  int32_t row_capacity;
} ZRK_LABEL_ROWS;

// Region-contour work, carved by zrkutil_region_contour_layout (w, h of the
// labelled plane).
typedef struct ZRK_REGION_CONTOUR_WORK {
  ZRK_CHAIN* chain;        // round128(w*h) + 128 bytes: record, codes 128 after it
  uint8_t* plane;          // round128(w*h) bytes
  int32_t code_capacity;   // round128(w*h)
  int32_t reserved;
} ZRK_REGION_CONTOUR_WORK;

// ---- sizes and limits -------------------------------------------------------
// All return ZRK_OK; ZRK_ERR_NULL for a null output; ZRK_ERR_PARAM for a
// negative side, a side beyond ZRK_LABEL_MAX_SIDE, or (by value) M beyond
// INT32_MAX. Any connectivity other than 4 means 8.

// Single row or column: round128(8M + 8); 4: floor(M/32)*128 + 128;
// 8: floor(M/64)*128 + 128.
int32_t zrkutil_label_table_size(ZRK_SIZE size, int32_t connectivity, uint64_t* bytes);
// 128 + round128(8L) + round128(4h) + round128(16R).
int32_t zrkutil_label_block_size(ZRK_SIZE size, int32_t connectivity, uint64_t* bytes);
// 128 + round128(8M) + round128(4h) + round128(16M).
int32_t zrkutil_label_block_size_by_value(ZRK_SIZE size, uint64_t* bytes);
// round128(8M + 8).
int32_t zrkutil_label_table_size_by_value(ZRK_SIZE size, uint64_t* bytes);
// L, and M.
int32_t zrkutil_label_count_limit(ZRK_SIZE size, int32_t connectivity, int64_t* count);
int32_t zrkutil_run_count_limit(ZRK_SIZE size, int64_t* count);
// count for 4-connectivity, 2 * count for 8.
int64_t zrkutil_run_space(int64_t count, int32_t connectivity);

// ---- labelling --------------------------------------------------------------

// Labels the non-zero pixels. `block` holds zrkutil_label_block_size bytes,
// `table` zrkutil_label_table_size bytes (both 8-aligned at least).
// Returns ZRK_OK; ZRK_ERR_NULL for a null pointer (data may be null for an
// empty plane); ZRK_ERR_PARAM as the sizes (*header is then NULL);
// ZRK_ERR_MEM_SIZE when the plane has more runs or provisional labels than the
// block and table reserve (*header is then valid with no runs and no regions).
int32_t zrkutil_label_regions(const uint8_t* data, int32_t pitch, ZRK_SIZE size, void* block,
                              void* table, int32_t connectivity, ZRK_LABEL_HEADER** header);
// Runs of equal non-zero values; two runs join only when their values are equal.
int32_t zrkutil_label_regions_by_value(const uint8_t* data, int32_t pitch, ZRK_SIZE size,
                                       void* block, void* table, int32_t connectivity,
                                       ZRK_LABEL_HEADER** header);

// ---- regions ----------------------------------------------------------------
// ZRK_ERR_NULL for a null pointer, ZRK_ERR_PARAM for an index out of range.

int32_t zrkutil_region_count(const ZRK_LABEL_HEADER* header, int32_t* count);
int32_t zrkutil_region_handle(const ZRK_LABEL_HEADER* header, int32_t index,
                              ZRK_REGION_HANDLE* handle);
// A cleared region no longer leads back to its runs table: the accessors below
// answer ZRK_ERR_PARAM for it (and zrkutil_region_to_plane only zeroes).
// Smallest rectangle holding all runs of the region.
int32_t zrkutil_region_bounds(ZRK_REGION_HANDLE handle, ZRK_RECT* rect);
// The same and the number of pixels.
int32_t zrkutil_region_bounds_area(ZRK_REGION_HANDLE handle, int64_t* area, ZRK_RECT* rect);
// Sets the region index of each of its runs to -1.
void zrkutil_region_clear(ZRK_REGION_HANDLE handle);
// The labelling header of a handle; NULL for a null or cleared region.
ZRK_LABEL_HEADER* zrkutil_region_header(ZRK_REGION_HANDLE handle);
// Zeroes the plane and writes 1 at every pixel of the region shifted by
// -origin; pixels that land outside the plane are skipped.
void zrkutil_region_to_plane(uint8_t* plane, int32_t pitch, ZRK_SIZE size, ZRK_POINT origin,
                             ZRK_REGION_HANDLE handle);
// Writes the region as 1s into `plane` (bounds width x height, pitch = bounds
// width), finds its first pixel and traces its outer boundary into
// `chain_record` (codes 128 bytes after the record, at most `code_capacity`);
// the chain is relative to the bounds' top-left corner. *chain = chain_record.
// Results as zrkutil_trace_contour.
int32_t zrkutil_region_contour(ZRK_REGION_HANDLE handle, const ZRK_RECT* bounds,
                               ZRK_CHAIN* chain_record, uint8_t* plane, int32_t code_capacity,
                               ZRK_CHAIN** chain);
// Places an area of round128(w*h) + 128 bytes (chain record and codes), then a
// plane of round128(w*h) bytes at base (w, h of the labelled plane; base may
// be NULL to measure) and returns the total in *bytes. ZRK_ERR_PARAM for a
// cleared region, ZRK_ERR_MEM_ALIGN for a base not 8-aligned.
int32_t zrkutil_region_contour_layout(ZRK_REGION_HANDLE handle, void* base,
                                      ZRK_REGION_CONTOUR_WORK* work, uint64_t* bytes);

// ---- building blocks --------------------------------------------------------

// Carve header, region array (128 bytes after the header), row counts and runs
// table out of one block. Errors as the sizes.
int32_t zrkutil_label_layout(void* block, ZRK_SIZE size, int32_t connectivity,
                             ZRK_LABEL_HEADER** header);
int32_t zrkutil_label_layout_by_value(void* block, ZRK_SIZE size, ZRK_LABEL_HEADER** header);

// Runs of every row into `runs` (at most `capacity`), per-row counts into
// row_counts, total into *total. ZRK_ERR_MEM_SIZE when the runs exceed
// `capacity` (*total is then the runs stored so far).
int32_t zrkutil_extract_runs(const uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_RUN* runs,
                             int32_t* row_counts, int32_t capacity, int32_t* total);
int32_t zrkutil_extract_runs_by_value(const uint8_t* data, int32_t pitch, ZRK_SIZE size,
                                      ZRK_RUN* runs, int32_t* row_counts, int32_t capacity,
                                      int32_t* total);

// Extends a run from *column while the bytes stay non-zero (by value: equal to
// the first); writes first, last, (value,) label and next = -1 (not the row)
// and leaves *column after the run.
void zrkutil_read_run(const uint8_t* row, int32_t width, int32_t* column, int32_t label,
                      ZRK_RUN* run);
void zrkutil_read_run_by_value(const uint8_t* row, int32_t width, int32_t* column,
                               int32_t label, ZRK_RUN* run);

// Classifies a previous-row run against a current-row run: 4 lies to the
// right (or, by value, unequal and extending further), 0 lies to the left (or,
// by value, unequal), 1 touches and ends earlier, 2 touches and ends level
// (4-connectivity: also one column earlier), 3 touches and extends further;
// ZRK_ERR_NULL for a null run.
int32_t zrkutil_run_touch_4(const ZRK_RUN* previous, const ZRK_RUN* current);
int32_t zrkutil_run_touch_8(const ZRK_RUN* previous, const ZRK_RUN* current);
int32_t zrkutil_run_touch_4_by_value(const ZRK_RUN* previous, const ZRK_RUN* current);
int32_t zrkutil_run_touch_8_by_value(const ZRK_RUN* previous, const ZRK_RUN* current);

// Merges the sets of labels a and b (b's set joins a's).
void zrkutil_label_union(int32_t a, int32_t b, ZRK_LABEL_EQUIV* table, int32_t* heads);

// Joins one row's runs to the previous row's and gives them labels; *label is
// the last label handed out. `capacity` is the table's entry count (labels
// 1 ... capacity - 1). ZRK_ERR_MEM_SIZE when a new label would not fit.
int32_t zrkutil_label_row_4(const ZRK_RUN* previous, int32_t previous_count, ZRK_RUN* current,
                            int32_t current_count, ZRK_LABEL_EQUIV* table, int32_t* heads,
                            int32_t* label, int32_t capacity);
int32_t zrkutil_label_row_8(const ZRK_RUN* previous, int32_t previous_count, ZRK_RUN* current,
                            int32_t current_count, ZRK_LABEL_EQUIV* table, int32_t* heads,
                            int32_t* label, int32_t capacity);
int32_t zrkutil_label_row_4_by_value(const ZRK_RUN* previous, int32_t previous_count,
                                     ZRK_RUN* current, int32_t current_count,
                                     ZRK_LABEL_EQUIV* table, int32_t* heads, int32_t* label,
                                     int32_t capacity);
int32_t zrkutil_label_row_8_by_value(const ZRK_RUN* previous, int32_t previous_count,
                                     ZRK_RUN* current, int32_t current_count,
                                     ZRK_LABEL_EQUIV* table, int32_t* heads, int32_t* label,
                                     int32_t capacity);

// Row-at-a-time work: table and heads for the label capacity, row counts and
// two row buffers of ceil(w/2) runs (by value: w runs); base may be NULL to
// measure. Errors as the sizes.
int32_t zrkutil_label_layout_rows(void* base, ZRK_SIZE size, int32_t connectivity,
                                  ZRK_LABEL_ROWS* rows, uint64_t* bytes);
int32_t zrkutil_label_layout_rows_by_value(void* base, ZRK_SIZE size, ZRK_LABEL_ROWS* rows,
                                           uint64_t* bytes);

// Labels all rows (the table zeroed by the caller), then replaces every run's
// label by its root; *label_count is the last label handed out. Errors as the
// row forms.
int32_t zrkutil_label_runs_4(ZRK_RUN* runs, const int32_t* row_counts, int32_t run_count,
                             int32_t row_count, int32_t* label_count, ZRK_LABEL_EQUIV* table,
                             int32_t* heads, int32_t capacity);
int32_t zrkutil_label_runs_8(ZRK_RUN* runs, const int32_t* row_counts, int32_t run_count,
                             int32_t row_count, int32_t* label_count, ZRK_LABEL_EQUIV* table,
                             int32_t* heads, int32_t capacity);
int32_t zrkutil_label_runs_4_by_value(ZRK_RUN* runs, const int32_t* row_counts,
                                      int32_t run_count, int32_t row_count, int32_t* label_count,
                                      ZRK_LABEL_EQUIV* table, int32_t* heads, int32_t capacity);
int32_t zrkutil_label_runs_8_by_value(ZRK_RUN* runs, const int32_t* row_counts,
                                      int32_t run_count, int32_t row_count, int32_t* label_count,
                                      ZRK_LABEL_EQUIV* table, int32_t* heads, int32_t capacity);

// Chains the runs of each label into a region (raster order), numbers the
// regions in ascending label order and fills the header's region array (also
// its scratch: it holds label_count + 1 ints). label_count must not exceed the
// header's label capacity.
void zrkutil_build_region_list(int32_t run_count, ZRK_SIZE size, int32_t label_count,
                               ZRK_LABEL_HEADER* header);

#ifdef __cplusplus
}
static_assert(sizeof(ZRK_RUN) == 16, "run record is 16 bytes");
static_assert(sizeof(ZRK_LABEL_HEADER) <= 128, "labelling header fits its 128 bytes");
#endif
