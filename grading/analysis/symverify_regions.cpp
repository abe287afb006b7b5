// Region table readers over the run chains of a labelling area. The chain of
// a region runs in raster order, so its first run is on the top row, its last
// on the bottom row and the runs of one row are consecutive.
#include "grading/analysis/symverify_regions.h"

#include "support/zrk_memtab.h"
#include "support/zrk_status.h"

namespace {

// A negative side counts as 0, so the unsigned products built on it cannot wrap to huge sizes.
uint64_t side(int32_t v) { return v > 0 ? (uint64_t)v : 0; }

// The product is taken in 64 bits and rounded up to a multiple of 128: 100 x 50 gives 5000, hence
// 5120.
uint64_t plane_bytes(ZRK_SIZE s) { return zrk_round128_u(side(s.width) * side(s.height)); }

// First run index of the row after `from`'s row, or -1 when the chain ends first.
int32_t next_row_start(const ZRK_RUN* runs, int32_t from) {
  const int32_t row = runs[from].row;
  // Skips the rest of the row; the first run on another row decides. A run on row + 1 gives its
  // index, while a gap of a row or more gives -1, the same answer as the end of the chain.
  for (int32_t i = runs[from].next; i >= 0; i = runs[i].next)
    if (runs[i].row != row) return runs[i].row == row + 1 ? i : -1;
  return -1;
}

// Cursor over one row of a region's chain: is x strictly inside one of its
// runs? x only grows between calls.
struct RowCursor {
  const ZRK_RUN* runs;
  int32_t at;  // -1: no row
  bool inside(int32_t x) {
    if (at < 0) return false;
    const int32_t row = runs[at].row;
    // Runs that end at or before x can be dropped for good because x only grows. For a run 3 .. 7,
    // x = 7 moves on and x = 3 fails the test on first, so just 4 .. 6 count as inside.
    while (runs[at].last <= x) {
      const int32_t n = runs[at].next;
      // The cursor stays on the row's last run here, so a later, larger x fails in the same way
      // and never strays into the next row.
      if (n < 0 || runs[n].row != row) return false;
      at = n;
    }
    return runs[at].first < x;
  }
};

}  // namespace

extern "C" {

// Yields the address of the slot, not the run pointer in it, since the header is found from that
// address. The index is not checked.
void symverify_region_slot(const ZRKSYMBOLVERIFY_LABELS* labels, uint32_t index,
                           ZRKSYMBOLVERIFY_REGION_ENTRY* out_entry) {
  *out_entry = labels->regions + index;
}

ZRKSYMBOLVERIFY_LABELS* symverify_labels_of_slot(ZRKSYMBOLVERIFY_REGION_ENTRY entry) {
  return zrkutil_region_header(entry);
}

void symverify_region_run_sums(ZRKSYMBOLVERIFY_REGION_ENTRY entry, ZRKSYMBOLVERIFY_RUN_SUMS* s) {
  const ZRK_LABEL_HEADER* h = symverify_labels_of_slot(entry);
  const ZRK_RUN* runs = h->runs;
  // The slot points at the region's first run; the links are indices into the run table, so the
  // pointer is turned into an index first.
  int32_t i = (int32_t)(*entry - runs);
  const ZRK_RUN& r0 = runs[i];
  *s = ZRKSYMBOLVERIFY_RUN_SUMS{0, 0, 0, r0.first, r0.last, r0.row, r0.row};
  for (; i >= 0; i = runs[i].next) {
    const ZRK_RUN& r = runs[i];
    const int64_t n = (int64_t)r.last - r.first + 1;
    s->count += n;
    s->sum_rows += n * r.row;
    // Sum of the columns first .. last as count times the sum of the ends, halved. The product is
    // even, because an odd count means ends of equal parity. For 3 .. 6 it is 4 * 9 / 2 = 18 = 3 +
    // 4 + 5 + 6.
    s->sum_columns += (n * ((int64_t)r.first + r.last)) >> 1;
    if (r.first < s->left) s->left = r.first;
    if (r.last > s->right) s->right = r.last;
    // One branch per run is enough: top and bottom both start at the first run's row, so no run
    // can lie beyond both.
    if (r.row < s->top)
      s->top = r.row;
    else if (r.row > s->bottom)
      s->bottom = r.row;
  }
}

// Right and bottom are inclusive, hence the + 1 in both sides: columns 3 .. 6 give a width of 4.
void symverify_region_bbox(ZRKSYMBOLVERIFY_REGION_ENTRY entry, ZRK_RECT* box) {
  ZRKSYMBOLVERIFY_RUN_SUMS s;
  symverify_region_run_sums(entry, &s);
  *box = ZRK_RECT{s.left, s.top, s.right - s.left + 1, s.bottom - s.top + 1};
}

void symverify_region_area(ZRKSYMBOLVERIFY_REGION_ENTRY entry, uint32_t* count) {
  ZRKSYMBOLVERIFY_RUN_SUMS s;
  symverify_region_run_sums(entry, &s);
  *count = (uint32_t)s.count;
}

void symverify_region_centroid(ZRKSYMBOLVERIFY_REGION_ENTRY entry, ZRK_POINT_F* centroid) {
  ZRKSYMBOLVERIFY_RUN_SUMS s;
  symverify_region_run_sums(entry, &s);
  // At least the first run is counted, so a run with last >= first keeps the divisor above 0.
  // Columns 3 .. 6 of one row give 18 / 4 + 0.5 = 5.0, the middle of the span from 3 to 7.
  const float n = (float)s.count;
  *centroid = ZRK_POINT_F{(float)s.sum_columns / n + 0.5f, (float)s.sum_rows / n + 0.5f};
}

int64_t symverify_sum_i32(const int32_t* values, int32_t n) {
  int64_t sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += values[i];
  return sum;
}

void symverify_label_at_unchecked(const ZRKSYMBOLVERIFY_LABELS* labels, ZRK_POINT pixel,
                                  uint32_t* out_index) {
  // Runs are stored row after row, so the counts of the rows above add up to the index of this
  // row's first run. With counts 2, 0, 3 and y = 2 the runs are 2 .. 4. The cost grows with y.
  const int64_t first = symverify_sum_i32(labels->row_counts, pixel.y);
  const int32_t n = labels->row_counts[pixel.y];
  *out_index = 0xFFFFFFFFu;
  for (int32_t i = 0; i < n; ++i) {
    const ZRK_RUN& r = labels->runs[first + i];
    if (r.first <= pixel.x && pixel.x <= r.last) {
      *out_index = (uint32_t)r.label;
      return;
    }
  }
}

int32_t symverify_label_at(const ZRKSYMBOLVERIFY_LABELS* labels, ZRK_POINT pixel,
                           uint32_t* out_index) {
  if (!labels || !out_index) return ZRK_ERR_NULL;
  // Also keeps pixel.y a valid index into row_counts, which the unchecked form reads without a
  // test.
  if (pixel.x < 0 || pixel.x >= labels->width || pixel.y < 0 || pixel.y >= labels->height)
    return ZRK_ERR_PARAM;
  symverify_label_at_unchecked(labels, pixel, out_index);
  return ZRK_OK;
}

void symverify_select_labels_by_area(const ZRKSYMBOLVERIFY_LABELS* labels, int32_t minimum,
                                     int32_t maximum, uint32_t* out_list, uint32_t* out_count) {
  uint32_t n = 0;
  for (int32_t i = 0; i < labels->region_count; ++i) {
    ZRKSYMBOLVERIFY_REGION_ENTRY e;
    symverify_region_slot(labels, (uint32_t)i, &e);
    uint32_t c;
    symverify_region_area(e, &c);
    // Compared in 64 bits, so a negative minimum is not turned into a large unsigned number.
    // out_list needs room for region_count entries, as every region may pass.
    if (minimum <= (int64_t)c && (int64_t)c <= maximum) out_list[n++] = (uint32_t)i;
  }
  *out_count = n;
}

void symverify_region_scratch(ZRKSYMBOLVERIFY_REGION_ENTRY entry, void* work,
                              ZRKSYMBOLVERIFY_REGION_SCRATCH* out, uint64_t* out_total) {
  ZRK_REGION_CONTOUR_WORK w{};
  zrkutil_region_contour_layout(entry, work, &w, out_total);
  out->chain = w.chain;
  out->mask = w.plane;
}

int32_t symverify_region_chain(ZRKSYMBOLVERIFY_REGION_ENTRY entry, const ZRK_RECT* box,
                               void* chain_buffer, uint8_t* mask, ZRK_CHAIN** out_chain) {
  const ZRK_LABEL_HEADER* h = symverify_labels_of_slot(entry);
  // Capacity for codes alone; the chain buffer is 128 bytes larger to hold the record in front of
  // them.
  const uint64_t codes = plane_bytes(ZRK_SIZE{h->width, h->height});
  auto* rec = static_cast<ZRK_CHAIN*>(chain_buffer);
  zrkutil_chain_attach(rec);
  rec->length = 0;
  ZRK_CHAIN* chain = rec;
  const int32_t st = zrkutil_region_contour(entry, box, rec, mask,
                                            codes > INT32_MAX ? INT32_MAX : (int32_t)codes, &chain);
  // After a failed trace the length is set to 0, and the record is still handed out, so a caller
  // that reads the chain finds it empty.
  if (st != ZRK_OK || rec->length < 0) rec->length = 0;
  *out_chain = rec;
  return st;
}

void symverify_region_boundary(ZRKSYMBOLVERIFY_REGION_ENTRY entry, ZRKSYMBOLVERIFY_PIXEL16* out,
                               uint32_t* out_count) {
  const ZRK_LABEL_HEADER* h = symverify_labels_of_slot(entry);
  const ZRK_RUN* runs = h->runs;
  int32_t cur = (int32_t)(*entry - runs);
  int32_t prev_row = -1, cur_row = cur, next_row = next_row_start(runs, cur);
  uint32_t n = 0;
  for (int32_t i = cur; i >= 0; i = runs[i].next) {
    const ZRK_RUN& r = runs[i];
    // The first run of the next row shifts the three row starts down by one. Further runs of that
    // row fail the test, as cur_row is already on it.
    if (r.row == runs[cur_row].row + 1 && next_row >= 0) {
      prev_row = cur_row;
      cur_row = i;
      next_row = next_row_start(runs, i);
    }
    out[n++] = ZRKSYMBOLVERIFY_PIXEL16{r.first, r.row};
    out[n++] = ZRKSYMBOLVERIFY_PIXEL16{r.last, r.row};
    // Fresh cursors for each run start at the beginning of the neighbouring rows, so x may begin
    // again at a smaller column than a cursor has passed.
    RowCursor above{runs, prev_row}, below{runs, next_row};
    for (int32_t x = r.first + 1; x < r.last; ++x) {
      // On the region's first and last rows one neighbour is absent, so the whole run is listed.
      // With a run 2 .. 8 below a run 4 .. 8, pixels 3 and 4 are boundary, because 4 is the upper
      // run's end and not strictly inside.
      if (prev_row < 0 || next_row < 0 || !above.inside(x) || !below.inside(x))
        out[n++] = ZRKSYMBOLVERIFY_PIXEL16{(uint16_t)x, r.row};
    }
  }
  *out_count = n;
}

void symverify_plane_bytes(ZRK_SIZE size, uint64_t* out) { *out = plane_bytes(size); }

void symverify_chain_bytes(ZRK_SIZE size, uint64_t* out) { *out = plane_bytes(size) + 128; }

void symverify_label_list_size(ZRK_SIZE size, uint64_t* out) {
  *out = zrk_round128_u(4 * (((side(size.width) + 1) * (side(size.height) + 1)) >> 1));
}

uint64_t symverify_boundary_buf_bytes(ZRK_SIZE size) {
  const uint64_t w = side(size.width), h = side(size.height);
  // A pixel entry takes 4 bytes and a pixel is listed at most twice, so 8 bytes per pixel suffice
  // for any region.
  return zrk_round128_u(8 * (w * h + (w > h ? w : h)));
}

int32_t symverify_boundary_buf_size(ZRK_SIZE size, uint64_t* out) {
  // The sign is tested here because side() would turn a negative side into 0 and yield a plausible
  // size.
  if (size.width < 0 || size.height < 0) return SYMVERIFY_ERR_NEGATIVE_SIZE;
  if (!out) return ZRK_ERR_NULL;
  *out = symverify_boundary_buf_bytes(size);
  return ZRK_OK;
}

}  // extern "C"
