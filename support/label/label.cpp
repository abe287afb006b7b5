// Run-based connected-component labelling: runs per row, joined row by row
// through a label-equivalence table, then chained into regions.
#include "support/label/zrk_label.h"

#include <string.h>

#include "support/plane/zrk_plane.h"
#include "support/zrk_memtab.h"
#include "support/zrk_status.h"

namespace {

// Both the size queries and the layouts start from these numbers, so a block sized by one agrees
// with how the other divides it.
struct Caps {
  uint64_t m;       // min(w, h) * (max(w, h) + 1)
  uint64_t labels;  // label capacity L
  uint64_t runs;    // run capacity R
  bool line;        // a single row or column
};

// Capacities of one layout; false for a size that cannot be labelled.
bool caps_for(ZRK_SIZE s, int32_t connectivity, bool by_value, Caps* c) {
  if (s.width < 0 || s.height < 0 || s.width > ZRK_LABEL_MAX_SIDE || s.height > ZRK_LABEL_MAX_SIDE)
    return false;
  // Works on the shorter and longer side, so a size and its transpose get the same capacities. A
  // zero side passes and gives m = 0.
  const uint64_t mn = (uint64_t)(s.width < s.height ? s.width : s.height);
  const uint64_t mx = (uint64_t)(s.width < s.height ? s.height : s.width);
  c->m = mn * (mx + 1);  // < 2^33
  c->line = mn == 1;
  // By value, neighbouring pixels of different non-zero values are separate runs, so each pixel
  // may need its own run and label. A 4 x 3 image has 12 pixels and m = 3 * 5 = 15.
  if (by_value) {
    if (c->m > (uint64_t)INT32_MAX - 1) return false;  // labels and run indices are i32
    c->labels = c->runs = c->m;
  } else if (connectivity == 4) {
    // Isolated pixels in a checkerboard give the most 4-connected regions: 4 x 3 holds 6 of them
    // and m / 2 is 7.
    c->labels = c->line ? c->m : c->m / 2;
    c->runs = c->labels;
  } else {
    c->labels = c->line ? c->m : c->m / 4;
    c->runs = 2 * c->labels;
  }
  return true;
}

// The four terms follow the order and rounding used by layout: header, region pointers, row
// counts, runs. Change one function and the other must change with it, or the runs overrun the
// block.
uint64_t block_bytes(const Caps& c, ZRK_SIZE s) {
  return ZRK_LABEL_HEADER_BYTES + zrk_round128_u(8 * c.labels) +
         zrk_round128_u(4 * (uint64_t)s.height) + zrk_round128_u(16 * c.runs);
}

// Divides the caller's block into its arrays and clears the header alone; the region, count and
// run arrays keep whatever bytes they held. The region array must stay directly behind the header,
// because header_of finds the header by stepping back from it.
int32_t layout(void* block, ZRK_SIZE size, const Caps& c, ZRK_LABEL_HEADER** out) {
  if (!block || !out) return ZRK_ERR_NULL;
  if ((uintptr_t)block & 7) return ZRK_ERR_MEM_ALIGN;
  uint8_t* b = static_cast<uint8_t*>(block);
  auto* h = reinterpret_cast<ZRK_LABEL_HEADER*>(b);
  memset(h, 0, sizeof(*h));
  h->width = size.width;
  h->height = size.height;
  b += ZRK_LABEL_HEADER_BYTES;
  h->regions = reinterpret_cast<ZRK_RUN**>(b);
  b += zrk_round128_u(8 * c.labels);
  h->row_counts = reinterpret_cast<int32_t*>(b);
  b += zrk_round128_u(4 * (uint64_t)size.height);
  h->runs = reinterpret_cast<ZRK_RUN*>(b);
  // Padding from the rounding counts as run room: 7 runs take 112 bytes, and if that rounds to 128
  // the capacity becomes 8.
  const uint64_t run_room = zrk_round128_u(16 * c.runs) / 16;
  h->run_capacity = (int32_t)(run_room > (uint64_t)INT32_MAX ? INT32_MAX : run_room);
  h->label_capacity = (int32_t)c.labels;
  *out = h;
  return ZRK_OK;
}

// ---- runs ---------------------------------------------------------------------

inline bool has_zero_byte(uint64_t v) {
  // Subtracting 1 from a zero byte borrows and sets its top bit, while & ~v drops bytes whose top
  // bit was already set. So 0x00 is reported, and 0x81, which becomes 0x80, is not.
  return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

// Reads one run starting at *column, which must be below width; the first pixel is taken without
// testing that it is non-zero. On return *column is the first pixel after the run. The row field
// is left for the caller to set.
template <bool ByValue>
void read_run(const uint8_t* row, int32_t width, int32_t* column, int32_t label, ZRK_RUN* run) {
  int32_t x = *column;
  const int32_t first = x;
  const uint8_t v = row[x];
  ++x;
  if (ByValue) {
    while (x < width && row[x] == v) ++x;
  } else {
    // Skips eight pixels at a time while all are non-zero; the byte loop then finds the exact end
    // and handles a tail shorter than eight. memcpy allows the load from an unaligned address.
    while (x + 8 <= width) {
      uint64_t w;
      memcpy(&w, row + x, 8);
      if (has_zero_byte(w)) break;
      x += 8;
    }
    while (x < width && row[x]) ++x;
  }
  run->first = (uint16_t)first;
  // last is inclusive, so a run covers last - first + 1 pixels.
  run->last = (uint16_t)(x - 1);
  run->value = ByValue ? v : 0;
  run->label = label;
  // -1 ends a chain, since 0 is a valid run index.
  run->next = -1;
  *column = x;
}

// Writes the runs of all rows one after another and the number in each row to row_counts. By
// value, the row 5 5 7 0 gives runs 0..1 and 2..2 with no gap between them, a case the joining
// code has to allow for.
template <bool ByValue>
int32_t extract_runs(const uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_RUN* runs,
                     int32_t* row_counts, int32_t capacity, int32_t* total) {
  int32_t n = 0;
  int32_t status = ZRK_OK;
  const int32_t w = size.width;
  for (int32_t y = 0; y < size.height; ++y) {
    // The product is formed in ptrdiff_t, so a tall plane with a large pitch does not overflow 32
    // bits.
    const uint8_t* row = data + (ptrdiff_t)y * pitch;
    const int32_t row_start = n;
    int32_t x = 0;
    while (x < w) {
      while (x + 8 <= w) {
        uint64_t word;
        memcpy(&word, row + x, 8);
        if (word) break;
        x += 8;
      }
      while (x < w && !row[x]) ++x;
      if (x >= w) break;
      // Tested only once a further pixel is found, so a buffer that is filled exactly is not an
      // error.
      if (n >= capacity) {
        status = ZRK_ERR_MEM_SIZE;
        break;
      }
      read_run<ByValue>(row, w, &x, 0, &runs[n]);
      runs[n].row = (uint16_t)y;
      ++n;
    }
    row_counts[y] = n - row_start;
    if (status) {
      // Zeroing the rows not reached keeps the sum of row_counts equal to *total even on failure.
      for (int32_t r = y + 1; r < size.height; ++r) row_counts[r] = 0;
      break;
    }
  }
  *total = n;
  return status;
}

// ---- joining ------------------------------------------------------------------

// Previous run against current run. D = 1 for 4-connectivity, 2 for 8.
template <int D, bool ByValue>
inline int32_t touch(const ZRK_RUN& p, const ZRK_RUN& c) {
  // Returns how the scan in label_row goes on: 0 no contact, p lies behind; 1 or 2 contact, and p
  // is finished; 3 contact, but p reaches past c; 4 stop and keep p. For p = 0..3 and c = 4..6, D
  // = 1 gives 0, as 4 - 1 >= 3, while D = 2 gives 1, the diagonal contact.
  const int pf = p.first, pl = p.last, f = c.first, l = c.last;
  if (pf >= l + D) return 4;
  if (f - D >= pl) return 0;
  // Overlapping runs of different values do not join. If p reaches past c it may still touch the
  // next current run, so 4 stops the scan without using p up.
  if (ByValue && p.value != c.value) return pl > l ? 4 : 0;
  if (pl > l) return 3;
  if (pl == l || (D == 1 && pl == l - 1)) return 2;
  return 1;
}

// One step is enough because label_union points each member straight at its root. A zero root
// marks a label that was never joined and stands for itself.
inline int32_t root_of(const ZRK_LABEL_EQUIV* t, int32_t a) { return t[a].root ? t[a].root : a; }

// Joins two label sets. Each joined set has a root and a list of its members, starting at
// heads[root] and ending in 0, with the root itself in the list. heads is read only for labels
// that already became roots here, so it needs no clearing; the table entries of new labels must be
// zero.
void label_union(int32_t a, int32_t b, ZRK_LABEL_EQUIV* t, int32_t* heads) {
  if (a == b) return;
  const int32_t ra = t[a].root, rb = t[b].root;
  if (!ra && !rb) {
    t[a].root = a;
    t[b].root = a;
    t[a].next = b;
    t[b].next = 0;
    heads[a] = a;
  } else if (ra && !rb) {
    t[b].root = ra;
    t[b].next = heads[ra];
    heads[ra] = b;
  } else if (!ra && rb) {
    t[a].root = rb;
    t[a].next = heads[rb];
    heads[rb] = a;
  } else if (ra != rb) {
    // Moves every member of b's set to root ra, then puts that list in front of a's. With sets 1,
    // 2 and 3, 4, joining 2 and 4 sets the roots of 3 and 4 to 1 and leaves the list 3, 4, 1, 2.
    // The list of rb is never empty, so last is a real label.
    int32_t last = 0;
    for (int32_t m = heads[rb]; m; m = t[m].next) {
      t[m].root = ra;
      last = m;
    }
    t[last].next = heads[ra];
    heads[ra] = heads[rb];
  }
}

// Labels one row against the row above it. Both rows are sorted by column, so j marks the first
// previous run that can still matter and only moves forward. *counter is the last label issued and
// must carry over from row to row.
template <int D, bool ByValue>
int32_t label_row(const ZRK_RUN* prev, int32_t prev_count, ZRK_RUN* cur, int32_t cur_count,
                  ZRK_LABEL_EQUIV* t, int32_t* heads, int32_t* counter, int32_t capacity) {
  int32_t j = 0;
  for (int32_t i = 0; i < cur_count; ++i) {
    ZRK_RUN& r = cur[i];
    int32_t lab = 0;
    bool pass = true;
    for (int32_t k = j; k < prev_count; ++k) {
      const ZRK_RUN& p = prev[k];
      const int32_t kind = touch<D, ByValue>(p, r);
      if (kind == 4) break;
      // The first contact supplies the label, and each later contact with another label joins the
      // two sets. This is how the arms of a U shape become one region at the row that connects
      // them.
      if (kind != 0) {
        if (!lab)
          lab = p.label;
        else if (p.label != lab)
          label_union(lab, p.label, t, heads);
        if (kind == 3) break;  // may touch the next current run as well
      } else if (ByValue && D == 2 && p.last == r.last) {
        // Of another value and ending level with this run: the next current
        // run may begin right after this one and touch it diagonally, so it
        // stays for that run (and so does everything after it).
        pass = false;
      }
      if (pass) j = k + 1;
    }
    if (lab) {
      // Takes the root as known now; a later row may still merge it into another, so label_runs
      // resolves all labels again at the end.
      r.label = root_of(t, lab);
    } else {
      // capacity counts table entry 0, which no label uses: with capacity 8 the labels 1 to 7 can
      // be issued, and an eighth fails.
      if (*counter >= capacity - 1) return ZRK_ERR_MEM_SIZE;
      r.label = ++*counter;
    }
  }
  return ZRK_OK;
}

// Labels each row against the one before, then replaces every label by its final root.
// *label_count is the number of labels issued, including those merged away, so it can exceed the
// number of regions. It is also written when a row fails.
template <int D, bool ByValue>
int32_t label_runs(ZRK_RUN* runs, const int32_t* row_counts, int32_t run_count, int32_t row_count,
                   int32_t* label_count, ZRK_LABEL_EQUIV* t, int32_t* heads, int32_t capacity) {
  if (!label_count || (run_count > 0 && (!runs || !row_counts || !t || !heads)))
    return ZRK_ERR_NULL;
  int32_t labels = 0, offset = 0, prev_offset = 0, prev_count = 0;
  int32_t status = ZRK_OK;
  for (int32_t y = 0; y < row_count && offset < run_count; ++y) {
    // Row counts are clamped so that a negative or too large entry cannot move offset past
    // run_count.
    int32_t n = row_counts[y];
    if (n < 0) n = 0;
    if (n > run_count - offset) n = run_count - offset;
    status = label_row<D, ByValue>(runs + prev_offset, prev_count, runs + offset, n, t, heads,
                                   &labels, capacity);
    if (status) break;
    // An empty row leaves prev_count at 0, so runs above and below it are never compared.
    prev_offset = offset;
    prev_count = n;
    offset += n;
  }
  if (!status)
    for (int32_t i = 0; i < run_count; ++i) runs[i].label = root_of(t, runs[i].label);
  *label_count = labels;
  return status;
}

// Whole pipeline: divide the block, extract runs, label them, build the region list. *header is
// null after an argument or layout error, but is already set if extraction or labelling then
// fails. Any connectivity other than 4 is handled as 8.
template <bool ByValue>
int32_t label_regions(const uint8_t* data, int32_t pitch, ZRK_SIZE size, void* block, void* table,
                      int32_t connectivity, ZRK_LABEL_HEADER** header) {
  if (!header) return ZRK_ERR_NULL;
  *header = nullptr;
  if (!block || !table) return ZRK_ERR_NULL;
  Caps c;
  if (!caps_for(size, connectivity, ByValue, &c)) return ZRK_ERR_PARAM;
  if (!data && size.width > 0 && size.height > 0) return ZRK_ERR_NULL;
  if ((uintptr_t)table & 7) return ZRK_ERR_MEM_ALIGN;
  ZRK_LABEL_HEADER* h;
  int32_t st = layout(block, size, c, &h);
  if (st) return st;
  *header = h;
  // The cleared header already reads as zero regions, so an empty image is a success.
  if (size.width == 0 || size.height == 0) return ZRK_OK;

  int32_t runs = 0;
  st = extract_runs<ByValue>(data, pitch, size, h->runs, h->row_counts, h->run_capacity, &runs);
  if (st) return st;

  auto* t = static_cast<ZRK_LABEL_EQUIV*>(table);
  const int32_t capacity = h->label_capacity + 1;  // entry 0 unused
  // Each new label comes from a run, so at most runs labels are used and clearing runs + 1
  // entries, or the full table if smaller, is enough.
  memset(t, 0, sizeof(ZRK_LABEL_EQUIV) * (size_t)(runs + 1 < capacity ? runs + 1 : capacity));
  // The region array is idle until the region list: it holds the list heads.
  int32_t* heads = reinterpret_cast<int32_t*>(h->regions);
  int32_t labels = 0;
  if (connectivity == 4)
    st = label_runs<1, ByValue>(h->runs, h->row_counts, runs, size.height, &labels, t, heads,
                                capacity);
  else
    st = label_runs<2, ByValue>(h->runs, h->row_counts, runs, size.height, &labels, t, heads,
                                capacity);
  if (st) return st;
  // Must come after labelling is done with heads, because it reuses the same region array.
  zrkutil_build_region_list(runs, size, labels, h);
  return ZRK_OK;
}

// Workspace for labelling row by row with two run rows instead of a whole image. A null base only
// reports the size. The memory is not cleared, and label_row relies on zero roots for new labels.
int32_t rows_layout(void* base, ZRK_SIZE size, const Caps& c, uint64_t row_runs,
                    ZRK_LABEL_ROWS* rows, uint64_t* bytes) {
  if (!bytes) return ZRK_ERR_NULL;
  // One more than the label capacity, for the unused entry 0; table_capacity therefore fits the
  // capacity argument of the row functions directly.
  const uint64_t entries = c.labels + 1;
  const uint64_t t_bytes = zrk_round128_u(8 * entries), h_bytes = zrk_round128_u(4 * entries);
  const uint64_t c_bytes = zrk_round128_u(4 * (uint64_t)size.height);
  const uint64_t r_bytes = zrk_round128_u(16 * row_runs);
  *bytes = t_bytes + h_bytes + c_bytes + 2 * r_bytes;
  if (!base) return ZRK_OK;
  if (!rows) return ZRK_ERR_NULL;
  if ((uintptr_t)base & 7) return ZRK_ERR_MEM_ALIGN;
  uint8_t* b = static_cast<uint8_t*>(base);
  rows->table = reinterpret_cast<ZRK_LABEL_EQUIV*>(b);
  rows->heads = reinterpret_cast<int32_t*>(b + t_bytes);
  rows->row_counts = reinterpret_cast<int32_t*>(b + t_bytes + h_bytes);
  rows->rows[0] = reinterpret_cast<ZRK_RUN*>(b + t_bytes + h_bytes + c_bytes);
  rows->rows[1] = reinterpret_cast<ZRK_RUN*>(b + t_bytes + h_bytes + c_bytes + r_bytes);
  rows->table_capacity = (int32_t)entries;
  rows->row_capacity = (int32_t)row_runs;
  return ZRK_OK;
}

// Header of a region whose index is still written in its runs.
ZRK_LABEL_HEADER* header_of(ZRK_REGION_HANDLE handle) {
  if (!handle || !*handle) return nullptr;
  // A handle is the address of a slot in the region array, and the run it points to holds that
  // slot's index. Stepping back by the index reaches slot 0, right behind the header. A copy of
  // the run pointer kept elsewhere would lead to a wrong address.
  const int32_t index = (*handle)->label;
  // zrkutil_region_clear writes -1 here, so a cleared region has no header.
  if (index < 0) return nullptr;
  uint8_t* array = reinterpret_cast<uint8_t*>(handle - index);
  return reinterpret_cast<ZRK_LABEL_HEADER*>(array - ZRK_LABEL_HEADER_BYTES);
}

template <class Fn>
bool for_each_run(ZRK_REGION_HANDLE handle, Fn fn) {
  ZRK_LABEL_HEADER* h = header_of(handle);
  if (!h) return false;
  // Follows run indices, not pointers, from the region's first run until next is -1. The chains
  // are built in rising index order, so fn sees the runs from top to bottom and left to right.
  for (int32_t i = (int32_t)(*handle - h->runs); i >= 0; i = h->runs[i].next) fn(h->runs[i]);
  return true;
}

int32_t size_result(ZRK_SIZE size, int32_t connectivity, bool by_value, uint64_t* bytes,
                    uint64_t (*fn)(const Caps&, ZRK_SIZE, int32_t)) {
  if (!bytes) return ZRK_ERR_NULL;
  Caps c;
  if (!caps_for(size, connectivity, by_value, &c)) return ZRK_ERR_PARAM;
  *bytes = fn(c, size, connectivity);
  return ZRK_OK;
}

}  // namespace

extern "C" {

// ---- sizes and limits ---------------------------------------------------------

int32_t zrkutil_label_table_size(ZRK_SIZE size, int32_t connectivity, uint64_t* bytes) {
  return size_result(size, connectivity, false, bytes, [](const Caps& c, ZRK_SIZE, int32_t conn) {
    if (c.line) return zrk_round128_u(8 * c.m + 8);
    // Allots 16 entries of 8 bytes per step, which covers every label plus entry 0. For
    // 4-connectivity and m = 31, 15 labels and entry 0 fill the 128 bytes exactly.
    return conn == 4 ? (c.m / 32) * 128 + 128 : (c.m / 64) * 128 + 128;
  });
}

int32_t zrkutil_label_block_size(ZRK_SIZE size, int32_t connectivity, uint64_t* bytes) {
  return size_result(size, connectivity, false, bytes,
                     [](const Caps& c, ZRK_SIZE s, int32_t) { return block_bytes(c, s); });
}

int32_t zrkutil_label_block_size_by_value(ZRK_SIZE size, uint64_t* bytes) {
  // The 8 has no effect: caps_for ignores connectivity when labelling by value.
  return size_result(size, 8, true, bytes,
                     [](const Caps& c, ZRK_SIZE s, int32_t) { return block_bytes(c, s); });
}

int32_t zrkutil_label_table_size_by_value(ZRK_SIZE size, uint64_t* bytes) {
  return size_result(size, 8, true, bytes,
                     [](const Caps& c, ZRK_SIZE, int32_t) { return zrk_round128_u(8 * c.m + 8); });
}

int32_t zrkutil_label_count_limit(ZRK_SIZE size, int32_t connectivity, int64_t* count) {
  if (!count) return ZRK_ERR_NULL;
  Caps c;
  if (!caps_for(size, connectivity, false, &c)) return ZRK_ERR_PARAM;
  *count = (int64_t)c.labels;
  return ZRK_OK;
}

int32_t zrkutil_run_count_limit(ZRK_SIZE size, int64_t* count) {
  if (!count) return ZRK_ERR_NULL;
  Caps c;
  if (!caps_for(size, 8, false, &c)) return ZRK_ERR_PARAM;
  *count = (int64_t)c.m;
  return ZRK_OK;
}

// Follows the ratio in caps_for: one run per label for 4-connectivity, two otherwise.
int64_t zrkutil_run_space(int64_t count, int32_t connectivity) {
  return connectivity == 4 ? count : 2 * count;
}

// ---- labelling ----------------------------------------------------------------

int32_t zrkutil_label_regions(const uint8_t* data, int32_t pitch, ZRK_SIZE size, void* block,
                              void* table, int32_t connectivity, ZRK_LABEL_HEADER** header) {
  return label_regions<false>(data, pitch, size, block, table, connectivity, header);
}

int32_t zrkutil_label_regions_by_value(const uint8_t* data, int32_t pitch, ZRK_SIZE size,
                                       void* block, void* table, int32_t connectivity,
                                       ZRK_LABEL_HEADER** header) {
  return label_regions<true>(data, pitch, size, block, table, connectivity, header);
}

// ---- regions ------------------------------------------------------------------

int32_t zrkutil_region_count(const ZRK_LABEL_HEADER* header, int32_t* count) {
  if (!header || !count) return ZRK_ERR_NULL;
  *count = header->region_count;
  return ZRK_OK;
}

int32_t zrkutil_region_handle(const ZRK_LABEL_HEADER* header, int32_t index,
                              ZRK_REGION_HANDLE* handle) {
  if (!header || !handle) return ZRK_ERR_NULL;
  if (index < 0 || index >= header->region_count) return ZRK_ERR_PARAM;
  *handle = header->regions + index;
  return ZRK_OK;
}

// area may be null, but rect may not. A cleared region gives ZRK_ERR_PARAM and leaves both outputs
// untouched.
int32_t zrkutil_region_bounds_area(ZRK_REGION_HANDLE handle, int64_t* area, ZRK_RECT* rect) {
  if (!handle || !*handle || !rect) return ZRK_ERR_NULL;
  int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
  int64_t a = 0;
  if (!for_each_run(handle, [&](const ZRK_RUN& r) {
        if (r.first < x0) x0 = r.first;
        if (r.last > x1) x1 = r.last;
        if (r.row < y0) y0 = r.row;
        if (r.row > y1) y1 = r.row;
        // Both ends are inclusive: a run 2..4 adds 3 pixels.
        a += r.last - r.first + 1;
      }))
    return ZRK_ERR_PARAM;
  *rect = ZRK_RECT{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  if (area) *area = a;
  return ZRK_OK;
}

int32_t zrkutil_region_bounds(ZRK_REGION_HANDLE handle, ZRK_RECT* rect) {
  return zrkutil_region_bounds_area(handle, nullptr, rect);
}

// Marks all runs of the region with -1, after which its handle is refused by the functions that go
// through header_of. The links between runs and the header's region_count stay as they were.
void zrkutil_region_clear(ZRK_REGION_HANDLE handle) {
  ZRK_LABEL_HEADER* h = header_of(handle);
  if (!h) return;
  // The first run carries the index that leads back to the header: clear it last.
  const int32_t first = (int32_t)(*handle - h->runs);
  for (int32_t i = h->runs[first].next; i >= 0; i = h->runs[i].next) h->runs[i].label = -1;
  h->runs[first].label = -1;
}

ZRK_LABEL_HEADER* zrkutil_region_header(ZRK_REGION_HANDLE handle) { return header_of(handle); }

void zrkutil_region_to_plane(uint8_t* plane, int32_t pitch, ZRK_SIZE size, ZRK_POINT origin,
                             ZRK_REGION_HANDLE handle) {
  if (!plane || size.width <= 0 || size.height <= 0) return;
  // Clears first, so a cleared region or one outside the window leaves a plane of zeros.
  zrkutil_set_u8(0, plane, pitch, size);
  for_each_run(handle, [&](const ZRK_RUN& r) {
    const int64_t y = (int64_t)r.row - origin.y;
    if (y < 0 || y >= size.height) return;
    // Moves the run into window coordinates in 64 bits and clips it: run 3..9 with origin 5 and
    // width 4 becomes -2..4, then 0..3, and four bytes are set.
    int64_t x0 = (int64_t)r.first - origin.x, x1 = (int64_t)r.last - origin.x;
    if (x0 < 0) x0 = 0;
    if (x1 >= size.width) x1 = size.width - 1;
    if (x1 < x0) return;
    memset(plane + y * pitch + x0, 1, (size_t)(x1 - x0 + 1));
  });
}

// Draws the region into plane, finds a set pixel and traces the contour from there. The plane is
// packed with pitch equal to the bounds' width, so it needs width * height bytes. *chain is set
// even if the trace returns an error, but not on the earlier failures.
int32_t zrkutil_region_contour(ZRK_REGION_HANDLE handle, const ZRK_RECT* bounds,
                               ZRK_CHAIN* chain_record, uint8_t* plane, int32_t code_capacity,
                               ZRK_CHAIN** chain) {
  if (!handle || !bounds || !chain_record || !plane || !chain) return ZRK_ERR_NULL;
  if (!header_of(handle)) return ZRK_ERR_PARAM;
  const ZRK_SIZE s{bounds->width, bounds->height};
  if (s.width <= 0 || s.height <= 0 || s.width > ZRK_CONTOUR_MAX_SIDE ||
      s.height > ZRK_CONTOUR_MAX_SIDE)
    return ZRK_ERR_PARAM;
  zrkutil_region_to_plane(plane, s.width, s, ZRK_POINT{bounds->x, bounds->y}, handle);
  ZRK_POINT_S16 p{0, 0};
  int32_t exhausted = 0, found = 0;
  zrkutil_find_next_pixel(plane, s.width, s, &p, ZRK_POINT_S16{0, 0}, &exhausted, &found);
  if (!found) return ZRK_ERR_PARAM;  // the bounds miss the region
  zrkutil_chain_attach(chain_record);
  // Packs x into the low and y into the high 16 bits: (3, 2) becomes 0x00020003.
  const uint32_t start = (uint16_t)p.x | ((uint32_t)(uint16_t)p.y << 16);
  const int32_t st = zrkutil_trace_contour(plane, s.width, s, start, chain_record, code_capacity);
  *chain = chain_record;
  return st;
}

int32_t zrkutil_region_contour_layout(ZRK_REGION_HANDLE handle, void* base,
                                      ZRK_REGION_CONTOUR_WORK* work, uint64_t* bytes) {
  if (!bytes) return ZRK_ERR_NULL;
  const ZRK_LABEL_HEADER* h = header_of(handle);
  if (!h) return handle ? ZRK_ERR_PARAM : ZRK_ERR_NULL;
  // Sized from the whole image, not the region, so a mask for any region's bounds fits.
  const uint64_t r = zrk_round128_u((uint64_t)h->width * (uint64_t)h->height);
  *bytes = 2 * r + ZRK_CHAIN_CODE_OFFSET;
  if (!base) return ZRK_OK;
  if (!work) return ZRK_ERR_NULL;
  if ((uintptr_t)base & 7) return ZRK_ERR_MEM_ALIGN;
  uint8_t* b = static_cast<uint8_t*>(base);
  work->chain = reinterpret_cast<ZRK_CHAIN*>(b);
  zrkutil_chain_attach(work->chain);
  // The chain record lies at the start, r bytes from ZRK_CHAIN_CODE_OFFSET on match code_capacity,
  // and the plane takes the last r bytes.
  work->plane = b + ZRK_CHAIN_CODE_OFFSET + r;
  work->code_capacity = (int32_t)(r > (uint64_t)INT32_MAX ? INT32_MAX : r);
  work->reserved = 0;
  return ZRK_OK;
}

// ---- building blocks ----------------------------------------------------------

int32_t zrkutil_label_layout(void* block, ZRK_SIZE size, int32_t connectivity,
                             ZRK_LABEL_HEADER** header) {
  Caps c;
  if (!caps_for(size, connectivity, false, &c)) return ZRK_ERR_PARAM;
  return layout(block, size, c, header);
}

int32_t zrkutil_label_layout_by_value(void* block, ZRK_SIZE size, ZRK_LABEL_HEADER** header) {
  Caps c;
  if (!caps_for(size, 8, true, &c)) return ZRK_ERR_PARAM;
  return layout(block, size, c, header);
}

int32_t zrkutil_extract_runs(const uint8_t* data, int32_t pitch, ZRK_SIZE size, ZRK_RUN* runs,
                             int32_t* row_counts, int32_t capacity, int32_t* total) {
  // Pointers are required only when there are pixels to read; an empty or negative size succeeds
  // with a total of 0 and does not write row_counts.
  if (!total || ((size.width > 0 && size.height > 0) && (!data || !runs || !row_counts)))
    return ZRK_ERR_NULL;
  if (size.width > ZRK_LABEL_MAX_SIDE || size.height > ZRK_LABEL_MAX_SIDE) return ZRK_ERR_PARAM;
  *total = 0;
  if (size.width <= 0 || size.height <= 0) return ZRK_OK;
  return extract_runs<false>(data, pitch, size, runs, row_counts, capacity, total);
}

int32_t zrkutil_extract_runs_by_value(const uint8_t* data, int32_t pitch, ZRK_SIZE size,
                                      ZRK_RUN* runs, int32_t* row_counts, int32_t capacity,
                                      int32_t* total) {
  if (!total || ((size.width > 0 && size.height > 0) && (!data || !runs || !row_counts)))
    return ZRK_ERR_NULL;
  if (size.width > ZRK_LABEL_MAX_SIDE || size.height > ZRK_LABEL_MAX_SIDE) return ZRK_ERR_PARAM;
  *total = 0;
  if (size.width <= 0 || size.height <= 0) return ZRK_OK;
  return extract_runs<true>(data, pitch, size, runs, row_counts, capacity, total);
}

void zrkutil_read_run(const uint8_t* row, int32_t width, int32_t* column, int32_t label,
                      ZRK_RUN* run) {
  // A column outside the row returns silently with the run and the column unchanged, so a caller
  // looping on the column must test it itself.
  if (!row || !column || !run || *column < 0 || *column >= width) return;
  read_run<false>(row, width, column, label, run);
}

void zrkutil_read_run_by_value(const uint8_t* row, int32_t width, int32_t* column,
                               int32_t label, ZRK_RUN* run) {
  if (!row || !column || !run || *column < 0 || *column >= width) return;
  read_run<true>(row, width, column, label, run);
}

// Returns a touch kind from 0 to 4, or ZRK_ERR_NULL in its place when a run is missing.
int32_t zrkutil_run_touch_4(const ZRK_RUN* p, const ZRK_RUN* c) {
  return p && c ? touch<1, false>(*p, *c) : ZRK_ERR_NULL;
}
int32_t zrkutil_run_touch_8(const ZRK_RUN* p, const ZRK_RUN* c) {
  return p && c ? touch<2, false>(*p, *c) : ZRK_ERR_NULL;
}
int32_t zrkutil_run_touch_4_by_value(const ZRK_RUN* p, const ZRK_RUN* c) {
  return p && c ? touch<1, true>(*p, *c) : ZRK_ERR_NULL;
}
int32_t zrkutil_run_touch_8_by_value(const ZRK_RUN* p, const ZRK_RUN* c) {
  return p && c ? touch<2, true>(*p, *c) : ZRK_ERR_NULL;
}

void zrkutil_label_union(int32_t a, int32_t b, ZRK_LABEL_EQUIV* table, int32_t* heads) {
  // Label 0 is refused because 0 means both no root and end of list in the table.
  if (!table || !heads || a <= 0 || b <= 0) return;
  label_union(a, b, table, heads);
}

#define ZRK_LABEL_ROW(name, D, V)                                                             \
  int32_t name(const ZRK_RUN* previous, int32_t previous_count, ZRK_RUN* current,             \
               int32_t current_count, ZRK_LABEL_EQUIV* table, int32_t* heads, int32_t* label, \
               int32_t capacity) {                                                            \
    if (!label || (current_count > 0 && (!current || !table || !heads)) ||                    \
        (previous_count > 0 && !previous))                                                    \
      return ZRK_ERR_NULL;                                                                    \
    return label_row<D, V>(previous, previous_count, current, current_count, table, heads,    \
                           label, capacity);                                                  \
  }
// These expose label_row for callers that hold only two rows. Labels already written to earlier
// rows are not updated by later joins; their current root has to be looked up in the table.
ZRK_LABEL_ROW(zrkutil_label_row_4, 1, false)
ZRK_LABEL_ROW(zrkutil_label_row_8, 2, false)
ZRK_LABEL_ROW(zrkutil_label_row_4_by_value, 1, true)
ZRK_LABEL_ROW(zrkutil_label_row_8_by_value, 2, true)
#undef ZRK_LABEL_ROW

int32_t zrkutil_label_layout_rows(void* base, ZRK_SIZE size, int32_t connectivity,
                                  ZRK_LABEL_ROWS* rows, uint64_t* bytes) {
  Caps c;
  if (!caps_for(size, connectivity, false, &c)) return ZRK_ERR_PARAM;
  // Runs in a binary row need a gap between them, so width 5 holds at most 3.
  return rows_layout(base, size, c, ((uint64_t)size.width + 1) / 2, rows, bytes);
}

int32_t zrkutil_label_layout_rows_by_value(void* base, ZRK_SIZE size, ZRK_LABEL_ROWS* rows,
                                           uint64_t* bytes) {
  Caps c;
  if (!caps_for(size, 8, true, &c)) return ZRK_ERR_PARAM;
  // By value, runs can be adjacent, so a row may hold one run per pixel.
  return rows_layout(base, size, c, (uint64_t)size.width, rows, bytes);
}

int32_t zrkutil_label_runs_4(ZRK_RUN* runs, const int32_t* row_counts, int32_t run_count,
                             int32_t row_count, int32_t* label_count, ZRK_LABEL_EQUIV* table,
                             int32_t* heads, int32_t capacity) {
  return label_runs<1, false>(runs, row_counts, run_count, row_count, label_count, table, heads,
                              capacity);
}
int32_t zrkutil_label_runs_8(ZRK_RUN* runs, const int32_t* row_counts, int32_t run_count,
                             int32_t row_count, int32_t* label_count, ZRK_LABEL_EQUIV* table,
                             int32_t* heads, int32_t capacity) {
  return label_runs<2, false>(runs, row_counts, run_count, row_count, label_count, table, heads,
                              capacity);
}
int32_t zrkutil_label_runs_4_by_value(ZRK_RUN* runs, const int32_t* row_counts,
                                      int32_t run_count, int32_t row_count, int32_t* label_count,
                                      ZRK_LABEL_EQUIV* table, int32_t* heads, int32_t capacity) {
  return label_runs<1, true>(runs, row_counts, run_count, row_count, label_count, table, heads,
                             capacity);
}
int32_t zrkutil_label_runs_8_by_value(ZRK_RUN* runs, const int32_t* row_counts,
                                      int32_t run_count, int32_t row_count, int32_t* label_count,
                                      ZRK_LABEL_EQUIV* table, int32_t* heads, int32_t capacity) {
  return label_runs<2, true>(runs, row_counts, run_count, row_count, label_count, table, heads,
                             capacity);
}

// Turns labelled runs into chained regions numbered from 0. Each run label must lie in
// 1..label_count, since it indexes the heads unchecked, and header must come from a layout with
// room for that many labels.
void zrkutil_build_region_list(int32_t run_count, ZRK_SIZE size, int32_t label_count,
                               ZRK_LABEL_HEADER* header) {
  if (!header) return;
  header->width = size.width;
  header->height = size.height;
  header->run_count = run_count > 0 ? run_count : 0;
  header->region_count = 0;
  if (run_count <= 0 || label_count <= 0) return;
  ZRK_RUN* runs = header->runs;
  // The region array doubles as the per-label list heads (label_count + 1 ints).
  uint8_t* array = reinterpret_cast<uint8_t*>(header->regions);
  auto head = [array](int32_t i) {
    int32_t v;
    memcpy(&v, array + 4 * (size_t)i, 4);
    return v;
  };
  auto set_head = [array](int32_t i, int32_t v) { memcpy(array + 4 * (size_t)i, &v, 4); };
  for (int32_t l = 1; l <= label_count; ++l) set_head(l, -1);
  // Walking backwards and inserting at the front leaves each chain in rising order, with the
  // region's first run at its head.
  for (int32_t i = run_count - 1; i >= 0; --i) {
    const int32_t l = runs[i].label;
    runs[i].next = head(l);
    set_head(l, i);
  }
  int32_t regions = 0;
  // Closes the gaps left by labels that were merged away. If heads 1, 2, 3 hold 0, -1, 5, slots 0
  // and 1 become 0 and 5 and two regions remain.
  for (int32_t l = 1; l <= label_count; ++l) {
    const int32_t first = head(l);
    if (first >= 0) set_head(regions++, first);  // regions <= l - 1: never ahead of l
  }
  // From here on label is the region index, which header_of uses to get back to the header. This
  // has to happen while the slots still hold run indices.
  for (int32_t r = 0; r < regions; ++r)
    for (int32_t i = head(r); i >= 0; i = runs[i].next) runs[i].label = r;
  // Pointer r covers heads 2r and 2r + 1, all consumed when walking down.
  for (int32_t r = regions - 1; r >= 0; --r) {
    ZRK_RUN* p = runs + head(r);
    memcpy(array + sizeof(ZRK_RUN*) * (size_t)r, &p, sizeof(p));
  }
  header->region_count = regions;
}

}  // extern "C"
