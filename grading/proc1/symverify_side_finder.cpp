// Edge-based side finder: edge points, direction families, Hough side pairs,
// line refinement and corners. Every failing step fails the whole search.
#include "grading/proc1/symverify_side_finder.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "grading/analysis/symverify_carve.h"
#include "grading/analysis/symverify_round.h"
#include "grading/analysis/symverify_sobel.h"

namespace {

using symverify_plan::Carver;
using symverify_plan::count;
using symverify_plan::r128;

constexpr double kPi = 3.14159265358979323846;
// Bins are 6 degrees wide, so 30 of them cover the half turn of an undirected line.
constexpr int32_t kBins = 30;
constexpr int32_t kCols = ZRKSYMBOLVERIFY_HOUGH_COLUMNS;
constexpr int32_t kMaxPeaks = ZRKSYMBOLVERIFY_HOUGH_PEAKS;

// Written so that NaN and both infinities fail; it guards casts to integer, which are undefined
// for such values.
inline bool finite_in(double v, double lim) { return v > -lim && v < lim; }
// C++ keeps the dividend's sign in %, so the second step lifts negatives: mod(-1, 30) is 29, which
// makes bin and angle tables circular.
inline int32_t mod(int32_t a, int32_t m) { return ((a % m) + m) % m; }

// Sines and cosines per whole degree. The index must be in 0 .. 179, so angles are folded or
// checked before they are looked up.
struct Trig {
  double c[180];
  double s[180];
  Trig() {
    for (int i = 0; i < 180; ++i) {
      c[i] = cos(i * kPi / 180.0);
      s[i] = sin(i * kPi / 180.0);
    }
  }
};

// Needs a direction in -90 .. 90, or the result leaves the 30 bins. Direction 0 becomes 90 and
// lands in bin 15; 90 and -90 name the same line and share bin 0.
int32_t bin_of(int8_t direction) {
  int32_t a = (int32_t)((double)direction + 90.5);
  if (a == 180) a = 0;
  return a / 6;
}

bool in_box(int32_t x, int32_t y, const int32_t box[4]) {
  return x >= box[0] && x <= box[1] && y >= box[2] && y <= box[3];
}

// Limits are inclusive and clipped to the image. With width 90 and centre 45 the box spans x 15 ..
// 75, the middle two thirds.
void search_box(ZRK_SIZE size, ZRK_POINT c, int32_t box[4]) {
  const int32_t w = size.width, h = size.height;
  box[0] = c.x - w / 3 > 0 ? c.x - w / 3 : 0;
  box[1] = c.x + w / 3 < w - 1 ? c.x + w / 3 : w - 1;
  box[2] = c.y - h / 3 > 0 ? c.y - h / 3 : 0;
  box[3] = c.y + h / 3 < h - 1 ? c.y + h / 3 : h - 1;
}

// Highest S among marked bins; ties go to the first of bins 0..27, but bins
// 28 and 29 take a tie from an earlier bin. -1 when none is marked.
int32_t best_peak(const int32_t S[kBins], const bool mark[kBins]) {
  int32_t best = -1;
  for (int32_t j = 0; j < kBins; ++j) {
    if (!mark[j]) continue;
    if (best < 0 || S[j] > S[best] || (S[j] == S[best] && j >= 28)) best = j;
  }
  return best;
}

// Circular distance of at most 6 bins. Two centres 15 bins apart give separate sets, but 11 or 12
// bins apart they overlap, so an edge point may belong to both families.
bool in_table(int32_t bin, int32_t centre) {
  const int32_t d = mod(bin - centre, kBins);
  return d <= 6 || d >= kBins - 6;
}

// Smallest angle between two undirected lines, 0 .. 90: for 5 and 175 the difference folds to 10.
int32_t fold180(int32_t a, int32_t b) {
  int32_t d = mod(a - b, 180);
  return d > 90 ? 180 - d : d;
}

// Turns a mask of pitch w into the family's point list, dropping pixels with no set neighbour.
// Border pixels are not listed but still count as neighbours.
void thin(uint8_t* img, ZRK_SIZE size, ZRKSYMBOLVERIFY_FAMILY* f) {
  const int32_t w = size.width, h = size.height;
  f->count = 0;
  for (int32_t y = 1; y < h - 1; ++y)
    for (int32_t x = 1; x < w - 1; ++x) {
      uint8_t* p = img + (ptrdiff_t)y * w + x;
      if (*p == 0) continue;
      // Clearing in place cannot affect later pixels, because a lonely pixel has no set neighbour
      // that could have relied on it.
      const bool lonely = !p[-w - 1] && !p[-w] && !p[-w + 1] && !p[-1] && !p[1] && !p[w - 1] &&
                          !p[w] && !p[w + 1];
      if (lonely) {
        *p = 0;
      } else {
        f->points[f->count++] = ZRKSYMBOLVERIFY_PT16{(uint16_t)x, (uint16_t)y};
      }
    }
}

// Averages the directions of the family's points inside the box. Those are normals to the edges,
// so the mean is turned by 90 degrees to give the line's own direction. Run after thin, which
// fills the points.
void line_angle(ZRKSYMBOLVERIFY_FAMILY* f, const int8_t* direction, int32_t pitch,
                const int32_t box[4]) {
  // Near the vertical, directions jump from 90 to -90. Lifting negatives by 180 averages 88 and
  // -88 as 88 and 92, giving 90 instead of 0.
  const bool wrap = f->peak_bin <= 1 || f->peak_bin >= 28;
  int64_t sum = 0, n = 0;
  for (int32_t i = 0; i < f->count; ++i) {
    const int32_t x = f->points[i].x, y = f->points[i].y;
    if (!in_box(x, y, box)) continue;
    int32_t d = direction[(ptrdiff_t)y * pitch + x];
    if (wrap && d < 0) d += 180;
    sum += d;
    ++n;
  }
  // With no point inside the box there is no mean, so the coarser peak angle stands in.
  if (n == 0) {
    f->line_angle = f->peak_angle;
    return;
  }
  const int32_t mean = symverify_rnd((double)sum / (double)n);
  // Folds back into 0 .. 179: a mean of -10 gives 80, a mean of 100 gives 10.
  f->line_angle = mean + 90 >= 180 ? mean - 90 : mean + 90;
}

// ---- profiles along a line ---------------------------------------------------

struct Profile {
  // Ink samples as 0 or 1; at[i] is the pixel that v[i] came from. walk keeps n within cap, the
  // room in both arrays.
  uint8_t* v;
  ZRK_POINT* at;
  int32_t n;
  int32_t cap;
};

// theta is the angle of the normal, so near 0 or 180 the line is steep and is stepped by rows.
// This leaves no gaps between samples and keeps the divisor in walk at about 0.7 or more.
bool by_rows(int32_t theta) { return theta < 45 || theta > 135; }

// Samples of the line x cos t + y sin t = rho, one per row (or column) over
// lo .. hi on the walked axis; only pixels inside the image enter.
void walk(const uint8_t* bin, int32_t pitch, ZRK_SIZE size, double rho, int32_t theta,
          const Trig& tr, int32_t lo, int32_t hi, Profile* p) {
  p->n = 0;
  const bool rows = by_rows(theta);
  const double c = tr.c[theta], s = tr.s[theta];
  const int32_t limit = rows ? size.height - 1 : size.width - 1;
  // Clipping lets callers pass a huge hi for a walk to the image edge.
  if (lo < 0) lo = 0;
  if (hi > limit) hi = limit;
  for (int32_t t = lo; t <= hi && p->n < p->cap; ++t) {
    const double o = rows ? (rho - t * s) / c : (rho - t * c) / s;
    if (!finite_in(o * 1024.0, 4.0e18)) continue;
    // Fixed point with 10 fraction bits. The shift rounds down, so o = -0.5 gives -512 and then
    // -1, which is off the image, where a plain cast would give 0.
    const int64_t fx = (int64_t)(o * 1024.0);
    const int64_t q = fx >> 10;
    const int64_t x = rows ? q : t, y = rows ? t : q;
    // A skipped sample takes no slot, so a profile index is not the walked coordinate; read at[]
    // for the position.
    if (x < 0 || y < 0 || x >= size.width || y >= size.height) continue;
    p->v[p->n] = bin[(ptrdiff_t)y * pitch + x] != 0 ? 1 : 0;
    p->at[p->n] = ZRK_POINT{(int32_t)x, (int32_t)y};
    ++p->n;
  }
}

// Longest run of ink with gaps bridged; false when empty.
bool longest_run(const Profile& p, int32_t g, int32_t* first, int32_t* last) {
  int32_t best = 0, run = 0, start = 0;
  // Leaving out g samples at both ends keeps i - k and i + k inside the profile.
  for (int32_t i = g; i < p.n - g; ++i) {
    bool ext = p.v[i] == 1;
    // A blank sample counts when ink lies within g on either side, so gaps up to 2g are bridged
    // and a run reaches up to g samples past its ink. With g = 1, 1001 is one run but 10001 is
    // split.
    for (int32_t k = 1; !ext && k <= g; ++k) ext = p.v[i - k] != 0 || p.v[i + k] != 0;
    if (ext) {
      if (run == 0) start = i;
      ++run;
      // The strict test keeps the first of equally long runs.
      if (run > best) {
        best = run;
        *first = start;
        *last = i;
      }
    } else {
      run = 0;
    }
  }
  return best > 0;
}

// Counts changes from a to b that have at least two samples on both sides, so single-pixel noise
// is ignored: 111000111000 holds 1100 twice.
int32_t count_pattern(const Profile& p, uint8_t a, uint8_t b) {
  int32_t n = 0;
  for (int32_t i = 0; i + 3 < p.n; ++i)
    if (p.v[i] == a && p.v[i + 1] == a && p.v[i + 2] == b && p.v[i + 3] == b) ++n;
  return n;
}

// Samples the finder segment moved off pixels along the unit normal.
void segment(const uint8_t* bin, int32_t pitch, ZRK_SIZE size, double rho, int32_t theta,
             const Trig& tr, const ZRK_POINT ends[2], double off, Profile* p) {
  const bool rows = by_rows(theta);
  // Moving along the normal also shifts the walked coordinate, by off times the sine for rows or
  // the cosine for columns. Without it the moved segment would slide along the line and no longer
  // face the finder side.
  const double d = rows ? off * tr.s[theta] : off * tr.c[theta];
  const double a0 = (rows ? ends[0].y : ends[0].x) + d, a1 = (rows ? ends[1].y : ends[1].x) + d;
  const double lo = a0 < a1 ? a0 : a1, hi = a0 < a1 ? a1 : a0;
  // Checked before rounding to integers. An empty profile makes the caller stop moving outward.
  if (!finite_in(lo, 1e9) || !finite_in(hi, 1e9)) {
    p->n = 0;
    return;
  }
  walk(bin, pitch, size, rho + off, theta, tr, symverify_rnd(lo), symverify_rnd(hi), p);
}

// A walk takes at most one sample per row or column, so the longer image side is enough; 8 are
// spare.
uint64_t profile_cap(ZRK_SIZE size) {
  const uint64_t w = count(size.width), h = count(size.height);
  return (w > h ? w : h) + 8;
}

struct PairWork {
  Profile a;
};

// Run on a null Carver to measure and on the real block to place, so the reported size and the
// layout come from the same takes. Change the takes here and both follow.
PairWork plan_pair(Carver& c, ZRK_SIZE size) {
  const uint64_t cap = profile_cap(size);
  PairWork pw;
  pw.a.v = c.take(cap);
  pw.a.at = c.take<ZRK_POINT>(zrk_mul_sat(sizeof(ZRK_POINT), cap));
  pw.a.n = 0;
  pw.a.cap = (int32_t)(cap < INT32_MAX ? cap : INT32_MAX);
  return pw;
}

// raw holds the votes and smooth the blurred copy in which peaks are sought. Both families use
// these arrays in turn. pair marks where the nested pair search lays out its own profiles.
struct PairsWork {
  int32_t* raw;
  int32_t* smooth;
  ZRKSYMBOLVERIFY_HOUGH_PEAK* peaks;
  void* pair;
};

// No pixel of the image has a larger |rho|, so 2 d + 1 rows cover -d .. d.
int32_t diagonal(ZRK_SIZE size) {
  const double w = size.width, h = size.height;
  return symverify_rnd(sqrt(w * w + h * h));
}

PairsWork plan_pairs(Carver& c, ZRK_SIZE size) {
  // Saturating arithmetic keeps an oversized image from wrapping round to a small work size.
  const uint64_t cells = zrk_mul_sat(zrk_add_sat(zrk_mul_sat(2, count(diagonal(size))), 1), kCols);
  PairsWork pw;
  pw.raw = c.take<int32_t>(zrk_mul_sat(4, cells));
  pw.smooth = c.take<int32_t>(zrk_mul_sat(4, cells));
  pw.peaks = c.take<ZRKSYMBOLVERIFY_HOUGH_PEAK>(sizeof(ZRKSYMBOLVERIFY_HOUGH_PEAK) * kMaxPeaks);
  // The zero-byte take only marks the spot; plan_pair then reserves the room behind it. It has to
  // come last, since symverify_find_side_pair carves from this address by itself.
  pw.pair = c.take(0);
  plan_pair(c, size);
  return pw;
}

struct FinderWork {
  uint32_t* histogram;  // the Sobel floor, before anything else uses the block
  ZRKSYMBOLVERIFY_PT16* edges;
  uint8_t* image_a;
  uint8_t* image_b;
  ZRKSYMBOLVERIFY_PT16* points_a;
  ZRKSYMBOLVERIFY_PT16* points_b;
  void* pairs;
};

// Arrays are sized for the case that each pixel is an edge point; the factor 4 is the size of one
// 16-bit point. The nested block of the pairs stage comes last.
FinderWork plan_finder(Carver& c, ZRK_SIZE size) {
  const uint64_t wh = zrk_mul_sat(count(size.width), count(size.height));
  FinderWork f;
  f.histogram = nullptr;
  f.edges = c.take<ZRKSYMBOLVERIFY_PT16>(zrk_mul_sat(4, wh));
  f.image_a = c.take(wh);
  f.image_b = c.take(wh);
  f.points_a = c.take<ZRKSYMBOLVERIFY_PT16>(zrk_mul_sat(4, wh));
  f.points_b = c.take<ZRKSYMBOLVERIFY_PT16>(zrk_mul_sat(4, wh));
  f.pairs = c.take(0);
  plan_pairs(c, size);
  return f;
}

}  // namespace

extern "C" {

// Keeps a pixel whose magnitude is not exceeded by the two values interpolated ahead and behind
// along its gradient. The one pitch applies to all three planes.
void symverify_edge_points(const int16_t* magnitude, int32_t pitch, ZRK_SIZE size,
                           const int16_t* gx, const int16_t* gy, ZRKSYMBOLVERIFY_EDGE_LIST* list) {
  list->count = 0;
  const int32_t w = size.width, h = size.height;
  if (h < 5 || w < 5) return;
  for (int32_t y = 2; y < h - 2; ++y)
    for (int32_t x = 2; x < w - 2; ++x) {
      const ptrdiff_t at = (ptrdiff_t)y * pitch + x;
      const int32_t m = magnitude[at];
      // Has to precede the division: with ax and ay both 0 the first branch would divide by zero,
      // so the magnitude must be 0 wherever both derivatives are.
      if (m == 0) continue;
      const int32_t ax = gx[at], ay = gy[at];
      const int64_t prod = (int64_t)ax * ay;
      int32_t t = 0;
      ptrdiff_t s1, s2, d1, d2;
      // The gradient is nearer to the x axis, so it passes between a side neighbour and a diagonal
      // one. t is the diagonal's weight in 1/128: ax = 100, ay = 50 gives 64, half right neighbour
      // and half lower right.
      if (abs(ay) <= abs(ax)) {
        t = abs((ay * 128) / ax);
        s1 = 1;
        s2 = -1;
        if (prod >= 1) {
          d1 = pitch + 1;
          d2 = -pitch - 1;
        } else {
          d1 = -pitch + 1;
          d2 = pitch - 1;
        }
      } else {
        // Same weighting with the axes swapped; ay cannot be 0 here because |ay| exceeds |ax|.
        t = abs((ax * 128) / ay);
        s1 = -pitch;
        s2 = pitch;
        if (prod > 0) {
          d1 = -pitch - 1;
          d2 = pitch + 1;
        } else {
          d1 = -pitch + 1;
          d2 = pitch - 1;
        }
      }
      // Adding 64 before the shift by 7 rounds the weighted mean to nearest.
      const int32_t v1 = (magnitude[at + d1] * t + magnitude[at + s1] * (128 - t) + 64) >> 7;
      const int32_t v2 = (magnitude[at + d2] * t + magnitude[at + s2] * (128 - t) + 64) >> 7;
      // Ties pass on both sides, so an edge with two equal crests stays two pixels wide.
      if (m >= v1 && m >= v2) list->points[list->count++] = ZRKSYMBOLVERIFY_PT16{(uint16_t)x, (uint16_t)y};
    }
}

// Votes directions into bins, takes the two strongest peaks roughly at right angles or falls back
// on the reader's angle, then masks, thins and averages the points of the two families.
int32_t symverify_direction_families(float angle, int32_t size_flag,
                                     const ZRKSYMBOLVERIFY_EDGE_LIST* list, const int8_t* direction,
                                     int32_t pitch, ZRK_SIZE size, ZRK_POINT centre,
                                     ZRKSYMBOLVERIFY_FAMILY* a, uint8_t* image_a, uint8_t* image_b,
                                     ZRKSYMBOLVERIFY_FAMILY* b) {
  int32_t box[4];
  search_box(size, centre, box);
  int32_t hist[kBins] = {0};
  for (int32_t i = 0; i < list->count; ++i) {
    const int32_t x = list->points[i].x, y = list->points[i].y;
    // Only the central box votes, so the surroundings do not steer the choice of peaks. The masks
    // below still take points from the whole image.
    if (in_box(x, y, box)) ++hist[bin_of(direction[(ptrdiff_t)y * pitch + x])];
  }
  int32_t S[kBins];
  // S[j] joins bins j - 1 and j, so a peak split by a bin border is not lost. S[5] covers 24 .. 35
  // degrees, centred near 30, which is why 6 * j serves as the peak's angle.
  for (int32_t j = 0; j < kBins; ++j) S[j] = hist[mod(j - 1, kBins)] + hist[j];
  bool mark[kBins];
  // On a plateau the last bin is marked. A flat or empty histogram marks none and leaves j1 at -1.
  for (int32_t j = 0; j < kBins; ++j)
    mark[j] = S[j] >= S[mod(j - 1, kBins)] && S[j] > S[mod(j + 1, kBins)];
  const int32_t j1 = best_peak(S, mark);
  int32_t j2 = -1;
  if (j1 >= 0) {
    // The first peak and bins up to 3 away from it, without wrapping at the ends, may not serve as
    // the second peak.
    for (int32_t j = j1 - 3; j <= j1 + 3; ++j)
      if (j >= 0 && j < kBins) mark[j] = false;
    j2 = best_peak(S, mark);
  }
  // The reader's angle, reduced to 0 .. 89 (non-finite angles give none).
  const bool angle_ok = finite_in(angle, 1.0e9);
  // The two families differ by 90 degrees, so only the angle modulo 90 matters: -20 becomes 340
  // and then 70.
  const int32_t a90 = angle_ok ? mod((int32_t)angle + 360, 90) : 0;
  int32_t p = -1, q = -1;
  bool from_hist = false;
  if (j1 >= 0 && j2 >= 0) {
    p = j1 < j2 ? j1 : j2;
    q = j1 < j2 ? j2 : j1;
    // Accepts 11 to 19 bins apart, that is 66 to 114 degrees.
    from_hist = 6 * (q - p) >= 65 && 6 * (q - p) <= 115;
  }
  if (from_hist) {
    a->peak_angle = 6 * p;
    b->peak_angle = 6 * q;
  } else {
    // Without a usable pair of peaks the search goes on only if the caller vouches for the angle.
    // An a90 of 40 then gives bins 6 and 21.
    if (size_flag != 1 || !angle_ok) return -1;
    a->peak_angle = a90;
    b->peak_angle = a90 + 90;
    p = a90 / 6;
    q = (a90 + 90) / 6;
  }
  a->peak_bin = p;
  b->peak_bin = q;
  const ptrdiff_t wh = (ptrdiff_t)size.width * size.height;
  memset(image_a, 0, (size_t)wh);
  memset(image_b, 0, (size_t)wh);
  for (int32_t i = 0; i < list->count; ++i) {
    const int32_t x = list->points[i].x, y = list->points[i].y;
    const int32_t bin = bin_of(direction[(ptrdiff_t)y * pitch + x]);
    // The masks have pitch width, while direction has its own pitch.
    const ptrdiff_t at = (ptrdiff_t)y * size.width + x;
    if (in_table(bin, p)) image_a[at] = 1;
    if (in_table(bin, q)) image_b[at] = 1;
  }
  // A reader's angle nearer to p than to q replaces the coarse 6-degree angles: p = 5, q = 20 and
  // a90 = 33 give 33 and 123 instead of 30 and 120. The bins stay, since the masks were built from
  // them.
  if (from_hist && angle_ok && fold180(a90, 6 * p) < fold180(a90, 6 * q)) {
    a->peak_angle = a90;
    b->peak_angle = a90 + 90;
  }
  thin(image_a, size, a);
  thin(image_b, size, b);
  line_angle(a, direction, pitch, box);
  line_angle(b, direction, pitch, box);
  return 0;
}

// The result counts all maxima and may exceed the number stored, so callers must cap it before
// indexing peaks. Cells must not be negative.
int32_t symverify_hough_peaks(const int32_t* cells, ZRK_SIZE size, ZRKSYMBOLVERIFY_HOUGH_PEAK* peaks) {
  const int32_t cols = size.width, rows = size.height;
  int32_t found = 0, kept = 0;
  auto at = [&](int32_t r, int32_t c) { return cells[(ptrdiff_t)r * cols + c]; };
  for (int32_t r = 1; r < rows - 1; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      const int32_t v = at(r, c);
      bool peak = false;
      // The outer columns lack a neighbour on one side, so only the rows above and below are
      // compared, and at least one must be lower.
      if (c == 0 || c == cols - 1) {
        const int32_t up = at(r - 1, c), dn = at(r + 1, c);
        peak = v >= up && v >= dn && (v > up || v > dn);
      } else {
        int32_t ties = 0;
        peak = true;
        for (int32_t dc = -1; dc <= 1 && peak; ++dc)
          for (int32_t dr = -1; dr <= 1 && peak; ++dr) {
            if (dc == 0 && dr == 0) continue;
            int32_t n = at(r + dr, c + dc);
            // When the angle steps from 179 to 0 rho changes sign, and -rho lies in the mirrored
            // row. Adding the mirrored cell covers that wrap, so v must match the sum of both.
            if (dc != 0) n += at(rows - 1 - (r + dr), c + dc);
            if (v < n) peak = false;
            if (v == n) ++ties;
          }
        // Three or more ties mean a flat area; this also turns down cells of 0 among zeros.
        peak = peak && ties < 3;
      }
      if (!peak) continue;
      ++found;
      // Stable insertion into the strongest 30.
      int32_t pos = kept;
      while (pos > 0 && peaks[pos - 1].value < v) --pos;
      // The list is full and nothing in it is weaker. Equal values stay behind earlier ones.
      if (pos >= kMaxPeaks) continue;
      const int32_t last = kept < kMaxPeaks ? kept : kMaxPeaks - 1;
      for (int32_t i = last; i > pos; --i) peaks[i] = peaks[i - 1];
      peaks[pos] = ZRKSYMBOLVERIFY_HOUGH_PEAK{r, c, v};
      if (kept < kMaxPeaks) ++kept;
    }
  return found;
}

void symverify_side_pair_work_size(ZRK_SIZE size, uint64_t* out_size) {
  Carver c(nullptr);
  plan_pair(c, size);
  *out_size = c.used();
}

// Tries peaks from the strongest down. For each it looks for a solid run just inside the line,
// then moves a parallel segment across the symbol to find the alternating side. The first peak
// that passes both tests wins.
void symverify_find_side_pair(const uint8_t* binary, int32_t pitch, ZRK_SIZE size,
                              const ZRKSYMBOLVERIFY_HOUGH* hough,
                              const ZRKSYMBOLVERIFY_HOUGH_PEAK* peaks, int32_t peak_count,
                              int32_t modules, ZRK_POINT centre, ZRKSYMBOLVERIFY_SIDE_PAIR* pair,
                              void* work) {
  // Leaves found at 0 for the exits that find nothing.
  memset(pair, 0, sizeof(*pair));
  if (modules < 1) return;
  const Trig tr;
  Carver carve(work);
  PairWork pw = plan_pair(carve, size);
  Profile& pr = pw.a;
  const int32_t n_mod = modules;
  const int32_t candidates = peak_count < kMaxPeaks ? peak_count : kMaxPeaks;
  int32_t tried[kMaxPeaks];
  int32_t tried_n = 0, passed = 0, previous = 0;
  for (int32_t i = 0; i < candidates && tried_n < kMaxPeaks; ++i) {
    const ZRKSYMBOLVERIFY_HOUGH_PEAK& pk = peaks[i];
    bool close = false;
    for (int32_t t = 0; t < tried_n && !close; ++t) {
      const double dc = pk.column - peaks[tried[t]].column, dr = pk.row - peaks[tried[t]].row;
      // Peaks less than 4 cells from one already tried are mostly the same line and are passed
      // over, but after five in a row the next is tried anyway.
      close = (int32_t)sqrt(dc * dc + dr * dr) < 4;
    }
    if (close && passed < 5) {
      ++passed;
      continue;
    }
    passed = 0;
    tried[tried_n++] = i;
    if (pk.column < 0 || pk.column >= kCols) continue;
    const int32_t theta = hough->theta[pk.column];
    if (theta < 0 || theta >= 180) continue;
    const double rho = pk.row - hough->d;
    const double cs = tr.c[theta], sn = tr.s[theta];
    // The sign that leads from the line towards the image centre.
    const int32_t s = rho < symverify_rnd(centre.x * cs + centre.y * sn) ? 1 : -1;
    // Module width estimated from the last run that passed the length test, even if its opposite
    // side was not found. It starts at 0, so the floor of 4 pixels applies at first.
    const int32_t m = previous / n_mod;
    const int32_t m4 = m > 4 ? m : 4;
    // Moves half a module inward, so the walk runs through the body of the solid bar and not along
    // its ragged edge.
    const double shifted = rho + s * (m4 / 2);
    walk(binary, pitch, size, shifted, theta, tr, 0, INT32_MAX - 1, &pr);
    const int32_t g = symverify_rnd(m4 * 0.25) > 1 ? symverify_rnd(m4 * 0.25) : 1;
    int32_t first = 0, last = 0;
    if (!longest_run(pr, g, &first, &last)) continue;
    const int32_t run = last - first + 1;
    // run counts rows or columns, so it is stretched to pixels along the line. theta = 60 gives
    // tilt 30, and 87 columns become 100. The split at 46 matches by_rows.
    const int32_t tilt = abs(theta - 90);
    const double len_f = tilt < 46 ? run / cos(tilt * kPi / 180.0) : run / sin(tilt * kPi / 180.0);
    const int32_t length = (int32_t)len_f;
    // Requires more than about three quarters of the expected side: 4-pixel modules and 20 of them
    // need a length above 60.
    if (!(length > ((m4 * n_mod) >> 2) * 3)) continue;
    previous = length;
    ZRK_POINT ends[2] = {pr.at[first], pr.at[last]};

    // The clock side: a parallel segment moved across the symbol until the
    // ink stops, then back pixel by pixel to the alternating track.
    const int32_t u = (length + n_mod / 2) / n_mod;
    const int32_t k = length / n_mod - 2 > 3 ? length / n_mod - 2 : 3;
    const int32_t steps = (length + length / 2) / k;
    int32_t dir = s;
    const double mx = 0.5 * (ends[0].x + ends[1].x), my = 0.5 * (ends[0].y + ends[1].y);
    // Probes a point three quarters of a length away from the middle of the side; if that is off
    // the image, the symbol must lie the other way.
    const double px = mx + dir * 0.75 * length * cs, py = my + dir * 0.75 * length * sn;
    if (!(px >= 0 && py >= 0 && px < size.width && py < size.height)) dir = -dir;
    bool found = false;
    double opposite = 0;
    for (int32_t step = 0; step < steps && !found; ++step) {
      const int32_t off = length / 2 + step * k;
      segment(binary, pitch, size, rho, theta, tr, ends, (double)dir * off, &pr);
      // Too few samples remain after trimming, so the segment has left the image and this peak is
      // given up.
      if (pr.n <= 2 * u) break;
      int32_t sum = 0;
      for (int32_t j = u; j < pr.n - u; ++j) sum += pr.v[j];
      // Ink of one and a half modules or more means the segment is still inside the symbol.
      if (sum >= u + u / 2) continue;
      for (int32_t back = 1; back <= 2 * k && !found; ++back) {
        const int32_t o = off - back;
        segment(binary, pitch, size, rho, theta, tr, ends, (double)dir * o, &pr);
        const int32_t a = count_pattern(pr, 1, 0), b = count_pattern(pr, 0, 1);
        // An alternating side has about one dark-to-light change per two modules; one may be
        // missing, so 20 modules need 9 in either polarity.
        if ((a > b ? a : b) >= n_mod / 2 - 1) {
          found = true;
          // One pixel outside the first row that showed the pattern, which puts the line at the
          // symbol's outer edge.
          opposite = rho + dir * (o + 1);
        }
      }
      // Only the first blank strip is examined, whether or not the track was found behind it.
      break;
    }
    if (!found) continue;
    pair->found = 1;
    pair->rho_finder = (float)rho;
    pair->rho_opposite = (float)opposite;
    pair->theta_finder = theta;
    // Both sides start with the same angle; refinement may later turn them apart.
    pair->theta_opposite = theta;
    pair->length = length;
    pair->ends[0] = ends[0];
    pair->ends[1] = ends[1];
    return;
  }
}

// The given line is stored first, so the early returns below leave it as the result.
void symverify_refine_line(const ZRKSYMBOLVERIFY_FAMILY* family, float rho, int32_t theta,
                           float* out_rho, float* out_theta) {
  *out_rho = rho;
  *out_theta = (float)(theta * kPi / 180.0);
  const double c = cos(theta * kPi / 180.0), s = sin(theta * kPi / 180.0);
  double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (int32_t i = 0; i < family->count; ++i) {
    const double x = family->points[i].x, y = family->points[i].y;
    if (!(fabs(x * c + y * s - rho) < 2)) continue;
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    syy += y * y;
    sxy += x * y;
  }
  if (n < 3) return;
  double phi = 0;
  const double num = n * sxy - sx * sy;
  // Fits y over x for flat lines and x over y for steep ones, which keeps the slope moderate. phi
  // is the normal's angle: slope 0 gives 90 degrees here.
  if (theta >= 45 && theta <= 135) {
    const double den = n * sxx - sx * sx;
    if (den == 0) return;
    phi = kPi / 2 + atan(num / den);
    if (phi < 0) phi += kPi;
    if (phi >= kPi) phi -= kPi;
  } else {
    const double den = n * syy - sy * sy;
    if (den == 0) return;
    // A vertical line gives phi = 180 degrees, not 0, and a rho of opposite sign. That is the same
    // line, so rho and theta must be used as a pair.
    phi = kPi - atan(num / den);
    if (phi < 0) phi += kPi;
    if (phi > kPi) phi -= kPi;
  }
  const double deg = phi * 180.0 / kPi;
  // A fit more than 6 degrees off, counted modulo a half turn, has followed other points and is
  // dropped. Otherwise the line is put through the points' centroid.
  if (fabs(deg - theta) <= 6 || fabs(deg - theta - 180) <= 6 || fabs(deg - theta + 180) <= 6) {
    *out_theta = (float)phi;
    *out_rho = (float)((sx / n) * cos(phi) + (sy / n) * sin(phi));
  }
}

void symverify_side_pairs_work_size(ZRK_SIZE size, uint64_t* out_size) {
  Carver c(nullptr);
  plan_pairs(c, size);
  *out_size = c.used();
}

void symverify_side_pairs(const uint8_t* binary, int32_t pitch, ZRK_SIZE size, ZRK_POINT centre,
                          int32_t* found, ZRKSYMBOLVERIFY_SIDE_LINES* out,
                          const ZRKSYMBOLVERIFY_FAMILY* a, const ZRKSYMBOLVERIFY_FAMILY* b,
                          const ZRKSYMBOLVERIFY_SIDE_OPTIONS* options, void* work) {
  *found = 0;
  if (options->modules < 1) return;
  const Trig tr;
  Carver carve(work);
  const PairsWork pw = plan_pairs(carve, size);
  const int32_t d = diagonal(size);
  const int32_t rows = 2 * d + 1;
  const ptrdiff_t cells = (ptrdiff_t)rows * kCols;
  // An eighth of a module in pixels, at most 2: side 200 with 20 modules gives 1.25, so 1.
  const int32_t tau_r = symverify_rnd(options->side * 0.125 / options->modules);
  const int32_t tau = tau_r < 2 ? tau_r : 2;
  const ZRKSYMBOLVERIFY_FAMILY* fam[2] = {a, b};
  ZRKSYMBOLVERIFY_SIDE_PAIR pair[2];
  for (int f = 0; f < 2; ++f) {
    ZRKSYMBOLVERIFY_HOUGH hough;
    hough.cells = pw.smooth;
    hough.d = d;
    for (int32_t j = 0; j < kCols; ++j) {
      // Columns step through line directions from 30 below to 30 above the peak, then turn to the
      // normal. For peak angle 90, column 29 has normal 179 and column 30 has 0, the wrap that the
      // peak search allows for.
      const int32_t t = mod(fam[f]->peak_angle - 30 + j, 180);
      hough.theta[j] = t < 90 ? t + 90 : t - 90;
    }
    memset(pw.raw, 0, (size_t)cells * sizeof(int32_t));
    for (int32_t i = 0; i < fam[f]->count; ++i) {
      const double x = fam[f]->points[i].x, y = fam[f]->points[i].y;
      for (int32_t j = 0; j < kCols; ++j) {
        const int32_t th = hough.theta[j];
        // Each point votes once per column; adding d makes the row non-negative.
        const int32_t r = symverify_rnd(x * tr.c[th] + y * tr.s[th]) + d;
        if (r >= 0 && r < rows) ++pw.raw[(ptrdiff_t)r * kCols + j];
      }
    }
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t j = 0; j < kCols; ++j) {
        int32_t v = pw.raw[(ptrdiff_t)r * kCols + j];
        // Neighbours in rho count in full at distance 1 and by half at distance 2. Votes 2, 6, 10,
        // 6, 2 give 24 in the middle. Reading raw and writing smooth keeps sums from feeding into
        // later ones.
        for (int32_t i = 1; i <= tau; ++i) {
          if (r - i >= 0) v += pw.raw[(ptrdiff_t)(r - i) * kCols + j] >> (i - 1);
          if (r + i < rows) v += pw.raw[(ptrdiff_t)(r + i) * kCols + j] >> (i - 1);
        }
        // Fewer than 4 votes are treated as noise and cannot become a peak.
        pw.smooth[(ptrdiff_t)r * kCols + j] = v < 4 ? 0 : v;
      }
    const int32_t peaks = symverify_hough_peaks(pw.smooth, ZRK_SIZE{kCols, rows}, pw.peaks);
    if (peaks < 1) return;
    symverify_find_side_pair(binary, pitch, size, &hough, pw.peaks, peaks, options->modules, centre,
                             &pair[f], pw.pair);
    // Both families are needed, so one failure ends the search before anything is written to out.
    if (!pair[f].found) return;
  }
  for (int f = 0; f < 2; ++f) {
    float* v = out->v + 4 * f;
    symverify_refine_line(fam[f], pair[f].rho_finder, pair[f].theta_finder, &v[0], &v[2]);
    symverify_refine_line(fam[f], pair[f].rho_opposite, pair[f].theta_opposite, &v[1], &v[3]);
  }
  *found = 1;
}

int32_t symverify_corners_from_line_pairs(const ZRKSYMBOLVERIFY_SIDE_LINES* lines, float corners[8]) {
  struct L {
    double rho, theta;
  };
  const float* v = lines->v;
  const L a1{v[0], v[2]}, a2{v[1], v[3]}, b1{v[4], v[6]}, b2{v[5], v[7]};
  // Solves the two equations x cos t + y sin t = rho by determinants; the divisor is the sine of
  // the angle between the lines, near 0 for parallel ones.
  auto meet = [](const L& p, const L& q, double* x, double* y) {
    const double diff = q.theta - p.theta;
    if (!(fabs(diff) >= 1.1754944e-38)) return false;
    const double s = sin(diff);
    // Lines half a turn apart are parallel too.
    if (!(fabs(s) >= 1.1920929e-7)) return false;
    *x = (p.rho * sin(q.theta) - q.rho * sin(p.theta)) / s;
    *y = (q.rho * cos(p.theta) - p.rho * cos(q.theta)) / s;
    return finite_in(*x, 1e9) && finite_in(*y, 1e9);
  };
  double P[4][2];
  // P[0] and P[2] join a finder side with the other family's clock side, P[1] is where the finder
  // sides meet and P[3] where the clock sides meet.
  if (!meet(a1, b2, &P[0][0], &P[0][1]) || !meet(a1, b1, &P[1][0], &P[1][1]) ||
      !meet(b1, a2, &P[2][0], &P[2][1]) || !meet(a2, b2, &P[3][0], &P[3][1]))
    return -1;
  // Cross product seen from P[3]; its sign tells the winding and a value near 0 means the points
  // are collinear.
  const double c = (P[0][0] - P[3][0]) * (P[1][1] - P[3][1]) - (P[0][1] - P[3][1]) * (P[1][0] - P[3][0]);
  if (!(fabs(c) >= 1.1920929e-7)) return -1;
  // Swapping the outer two makes the winding the same whichever family came first. P1 = (0,0), P0
  // = (0,10), P3 = (10,10) give c = 100, so the order starts with P[2].
  const int order[4] = {c < 0 ? 0 : 2, 1, c < 0 ? 2 : 0, 3};
  for (int i = 0; i < 4; ++i) {
    corners[2 * i] = (float)P[order[i]][0];
    corners[2 * i + 1] = (float)P[order[i]][1];
  }
  return 0;
}

void symverify_side_finder_work_size(ZRK_SIZE size, uint64_t* out_size) {
  Carver c(nullptr);
  plan_finder(c, size);
  // The Sobel histogram and the carved arrays use the same block one after the other, so the
  // larger need counts, not the sum.
  const uint64_t hist = r128(4, ZRKSYMBOLVERIFY_SOBEL_BINS);
  *out_size = c.used() > hist ? c.used() : hist;
}

// Runs the stages in order and returns 0 at the first that fails; corners is written only on
// success.
int32_t symverify_side_finder(const uint8_t* grey, int32_t grey_pitch, const uint8_t* binary,
                              int32_t binary_pitch, ZRK_SIZE size,
                              const ZRKSYMBOLVERIFY_SIDE_OPTIONS* options, int16_t* gx,
                              int16_t* gy, int16_t* magnitude, int8_t* direction, float corners[8],
                              void* work, uint64_t work_size) {
  // Edge points are 16-bit coordinates.
  if (size.width < 5 || size.height < 5 || size.width > 65535 || size.height > 65535) return 0;
  if (options == nullptr || options->modules < 1) return 0;
  uint64_t need = 0;
  symverify_side_finder_work_size(size, &need);
  if (work == nullptr || need > work_size) return 0;
  // Must finish before the block is carved, since its histogram sits on the same bytes as the edge
  // list.
  symverify_sobel_edges(grey, grey_pitch, size, ZRKSYMBOLVERIFY_GRAD_PLANES{gx, gy},
                        ZRKSYMBOLVERIFY_EDGE_PLANES{magnitude, direction}, (uint32_t*)work);
  Carver carve(work);
  const FinderWork fw = plan_finder(carve, size);
  ZRKSYMBOLVERIFY_EDGE_LIST edges{fw.edges, 0};
  // From here on the gradient planes are read with pitch size.width.
  symverify_edge_points(magnitude, size.width, size, gx, gy, &edges);
  const ZRK_POINT centre{size.width / 2, size.height / 2};
  ZRKSYMBOLVERIFY_FAMILY a{0, 0, 0, fw.points_a, 0}, b{0, 0, 0, fw.points_b, 0};
  if (symverify_direction_families(options->angle, options->size_flag, &edges, direction,
                                   size.width, size, centre, &a, fw.image_a, fw.image_b, &b) != 0)
    return 0;
  int32_t found = 0;
  ZRKSYMBOLVERIFY_SIDE_LINES lines;
  symverify_side_pairs(binary, binary_pitch, size, centre, &found, &lines, &a, &b, options,
                       fw.pairs);
  if (!found) return 0;
  return symverify_corners_from_line_pairs(&lines, corners) == 0 ? 1 : 0;
}

}  // extern "C"
