// Finder row scan: 1:1:3:1:1 runs in the rows of the three finder bands,
// confirmed down the centre column, averaged near each expected finder.
#include <math.h>
#include <string.h>

#include "grading/qr/symverify_qr_patterns.h"

namespace {

constexpr float kEps = 1.1920929e-7f;
constexpr float kSeventh = 1.0f / 7.0f;

struct Pair {
  int32_t x, y;
};

// Inclusive range of image rows. 64 bits keep differences and products of extreme corner
// coordinates from overflowing.
struct Band {
  int64_t first, last;
};

Band band_of(int64_t a, int64_t b, int64_t c, int64_t d) {
  const int64_t v[4] = {a, b, c, d};
  Band r{a, a};
  for (int64_t x : v) {
    if (x < r.first) r.first = x;
    if (x > r.last) r.last = x;
  }
  return r;
}

void order(Band& a, Band& b) {
  if (a.first > b.first) {
    const Band t = a;
    a = b;
    b = t;
  }
}

inline bool dark(uint8_t v) { return v == 0; }

// Horizontal 1:1:3:1:1 test of five runs starting at a dark one.
bool row_signature(const int32_t* edges) {
  const float t = (float)(edges[5] - edges[0]);
  if (t < 25.0f) return false;
  static const float kShare[5] = {kSeventh, kSeventh, 3 * kSeventh, kSeventh, kSeventh};
  float sum = 0;
  // Runs of 7, 7, 21, 7, 7 sum to 0. Moving 2 pixels from the centre run to a neighbour gives 4 /
  // 49 = 0.082 and passes; 3 pixels give 0.122 and fail.
  for (int i = 0; i < 5; ++i) sum += fabsf((float)(edges[i + 1] - edges[i]) / t - kShare[i]);
  return sum < 0.1f;
}

// Six vertical runs through (xc, y): three down from y, the rest up from y;
// each direction's first run counts row y itself.
bool column_signature(const uint8_t* img, int32_t w, int32_t h, int32_t xc, int32_t y) {
  // The centre run is split at row y into two parts of 1.5 sevenths, so the test also demands that
  // y lies near its middle. With 7-pixel modules the middle row gives 11, 7, 7 in both directions;
  // 2 rows off, the parts are 9 and 13 and the sum of 0.091 passes, while 3 rows off gives 0.131
  // and fails.
  int32_t runs[6];
  int32_t count = 0;
  for (int dir = 1; dir >= -1; dir -= 2) {
    const int32_t want = dir > 0 ? 3 : 6;
    bool colour = true;  // the run through row y counts as dark
    int32_t len = 1;
    int32_t r = y + dir;
    for (; r >= 0 && r < h && count < want; r += dir) {
      const bool d = dark(img[(ptrdiff_t)r * w + xc]);
      if (d == colour) {
        ++len;
      } else {
        runs[count++] = len;
        colour = d;
        len = 1;
      }
    }
    if (count < want && (r < 0 || r >= h)) runs[count++] = len;  // run cut by the image edge
  }
  if (count < 6) return false;
  int32_t total = 0;
  for (int32_t v : runs) total += v;
  const float t = (float)total;
  if (t < 25.0f) return false;
  static const float kShare[6] = {1.5f * kSeventh, kSeventh, kSeventh, 1.5f * kSeventh, kSeventh, kSeventh};
  float sum = 0;
  for (int i = 0; i < 6; ++i) sum += fabsf((float)runs[i] / t - kShare[i]);
  return sum < 0.1f;
}

// The edges, candidates and widths are rewritten for each row, while centres and centre_count
// accumulate over the whole scan.
struct Scan {
  const uint8_t* img;
  int32_t w, h;
  int32_t capacity;  // entries of each list
  int32_t* edges;
  Pair* candidates;
  int32_t* widths;
  Pair* centres;
  int32_t centre_count;
};

// One row: its run edges, the candidate windows, then their vertical check.
void scan_row(Scan& s, int32_t y) {
  const uint8_t* row = s.img + (ptrdiff_t)y * s.w;
  const uint8_t* first = (const uint8_t*)memchr(row, 0, (size_t)s.w);
  // An all-light row has no dark run to start from, and the list must hold three start entries and
  // a closing one.
  if (!first || s.capacity < 4) return;
  const int32_t x0 = (int32_t)(first - row);
  int32_t n = 0;
  // Three equal entries form an empty dark and an empty light run, so the first real dark run has
  // index 2.
  s.edges[n++] = x0;
  s.edges[n++] = x0;
  s.edges[n++] = x0;
  for (int32_t x = x0 + 1; x < s.w && n < s.capacity - 1; ++x)
    if (dark(row[x]) != dark(row[x - 1])) s.edges[n++] = x;
  s.edges[n++] = s.w - 1;

  // Runs alternate from the (empty) dark run before x0, so even runs are dark.
  int32_t found = 0;
  for (int32_t i = 0; i + 5 < n && found < s.capacity; i += 2) {
    if (!row_signature(s.edges + i)) continue;
    s.candidates[found] = {s.edges[i], y};
    s.widths[found] = s.edges[i + 5] - s.edges[i];
    ++found;
  }
  for (int32_t k = 0; k < found && s.centre_count < s.capacity; ++k) {
    const int32_t x = s.candidates[k].x, t = s.widths[k];
    int32_t xc = x + (t + 1) / 2;  // x + t / 2 rounded half away from zero
    if (xc > s.w - 1) xc = s.w - 1;
    // The tested column rounds half up but the stored centre truncates: a width of 49 tests x + 25
    // and stores x + 24.
    if (column_signature(s.img, s.w, s.h, xc, y)) s.centres[s.centre_count++] = {x + t / 2, y};
  }
}

}  // namespace

extern "C" void symverify_qr_find_finders(const uint8_t* binary, ZRK_SIZE size,
                                          const ZRKSYMBOLVERIFY_QR_SYMBOL* symbol, float module,
                                          const ZRKSYMBOLVERIFY_QR_PATTERN_SET* expected,
                                          ZRKSYMBOLVERIFY_QR_PATTERN_SET* found,
                                          const ZRKSYMBOLVERIFY_QR_STAGE_WORK* work) {
  if (!binary || !symbol || !expected || !found || !work || !found->finders || !found->finder_flags) return;
  const int32_t w = size.width, h = size.height;
  const int32_t finders = expected->finder_count < 3 ? expected->finder_count : 3;
  // Cleared before the remaining checks, so an early return from them reports no finder as found.
  for (int32_t k = 0; k < finders; ++k) {
    found->finders[k] = {0.0f, 0.0f};
    found->finder_flags[k] = 0;
  }
  if (w < 1 || h < 1 || symbol->n < 1 || work->max_side < 1 || !expected->finders) return;

  const uint8_t* img = binary;
  if (symbol->polarity != 0) {
    // Scan the inverted copy so that module-dark pixels are 0.
    uint8_t* inv = work->entry[ZRKSYMBOLVERIFY_QRW_INVERTED];
    const size_t count = (size_t)w * h;
    for (size_t i = 0; i < count; ++i) inv[i] = (uint8_t)(255 - binary[i]);
    img = inv;
  }

  const int64_t n = symbol->n;
  const int64_t y0 = symbol->corners[0].y, y1 = symbol->corners[1].y, y3 = symbol->corners[3].y;
  // p and q are the row changes over seven modules along the sides from corner 0 to corners 1 and
  // 3. With n = 21, y0 = y3 = 100 and y1 = 310, p is 70 and q is 0, giving the bands 100 .. 170,
  // 240 .. 310 and 100 .. 170.
  const int64_t p = 7 * (y1 - y0) / n, q = 7 * (y3 - y0) / n;
  Band bands[3] = {band_of(y0, y0 + q, y0 + p, y0 + p + q), band_of(y1 - p, y1 - p + q, y1, y1 + q),
                   band_of(y3 - q, y3 - q + p, y3, y3 + p)};
  // Three compare-and-swap steps sort the bands by first row, which the single marker of the last
  // scanned row relies on.
  order(bands[0], bands[1]);
  order(bands[1], bands[2]);
  order(bands[0], bands[1]);

  Scan s{img,
         w,
         h,
         2 * work->max_side,
         (int32_t*)work->entry[ZRKSYMBOLVERIFY_QRW_RUNS],
         (Pair*)work->entry[ZRKSYMBOLVERIFY_QRW_CANDIDATES],
         (int32_t*)work->entry[ZRKSYMBOLVERIFY_QRW_WIDTHS],
         (Pair*)work->entry[ZRKSYMBOLVERIFY_QRW_CENTRES],
         0};
  int64_t last = -1;
  for (const Band& b : bands) {
    // Rows already scanned are skipped, so no centre enters the average twice: of two bands 100 ..
    // 170, the second would start at 171 and is empty.
    int64_t start = b.first > last + 1 ? b.first : last + 1;
    if (start < 0) start = 0;
    const int64_t end = b.last < h - 1 ? b.last : h - 1;
    for (int64_t y = start; y <= end; ++y) scan_row(s, (int32_t)y);
    // A band that adds no rows must not pull the marker back, or later bands could repeat rows.
    if (end >= start) last = end;
  }

  const float limit = 2.0f * module;
  for (int32_t k = 0; k < finders; ++k) {
    const ZRK_POINT_F e = expected->finders[k];
    float sx = 0, sy = 0;
    int32_t count = 0;
    // Centres from all bands are matched by distance alone. Several rows through one finder each
    // add a centre, and their mean gives its position.
    for (int32_t i = 0; i < s.centre_count; ++i) {
      const float dx = (float)s.centres[i].x - e.x, dy = (float)s.centres[i].y - e.y;
      if (sqrtf(dx * dx + dy * dy) < limit) {
        sx += (float)s.centres[i].x;
        sy += (float)s.centres[i].y;
        ++count;
      }
    }
    if (count > 0) {
      found->finders[k] = {sx / ((float)count + kEps), sy / ((float)count + kEps)};
      found->finder_flags[k] = 1;
    }
  }
}
