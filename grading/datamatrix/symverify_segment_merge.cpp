// Segment merging and corner pairing. Both are quadratic in the number of
// segments, which the scans bound by one per boundary crossing.
#include "grading/datamatrix/symverify_segment_merge.h"

#include <math.h>
#include <string.h>

#include "grading/analysis/symverify_fit.h"

namespace {

// Turns line segments into long edges and then into corner candidates. Both entry points walk
// pairs i < j of one array, take the far ends and the gap of each pair from far_ends, and mark
// used-up records in the caller's flags, which they clear first. Merging rewrites the row array in
// place, so its input records do not survive the call. Pairing leaves its list unchanged and
// copies matches to two parallel arrays.
constexpr float kEps = 1.1920929e-07f;

inline ZRK_POINT_F sub(ZRK_POINT_F a, ZRK_POINT_F b) { return ZRK_POINT_F{a.x - b.x, a.y - b.y}; }
inline float dot(ZRK_POINT_F a, ZRK_POINT_F b) { return a.x * b.x + a.y * b.y; }
inline float len(ZRK_POINT_F a) { return sqrtf(dot(a, a)); }
inline float dist(ZRK_POINT_F a, ZRK_POINT_F b) { return len(sub(a, b)); }

// Entries of a list that lie inside its array.
inline int32_t used(const ZRKSYMBOLVERIFY_SEGMENT_LIST* l) {
  // A count above the capacity is cut to the capacity, so loops bounded by this result stay inside
  // the array.
  if (l == nullptr || l->items == nullptr || l->count <= 0 || l->capacity <= 0) return 0;
  return l->count < l->capacity ? l->count : l->capacity;
}

// The two far ends of a pair of segments and the gap between them; ties
// keep the earlier choice.
struct Ends {
  bool i_is_q, j_is_q;
  float gap;
};

// Picks the end combination with the largest distance, while gap is the smallest of the four. With
// si from (0,0) to (10,0) and sj from (12,0) to (20,0), the distances are 12, 20, 2 and 10: the
// far ends are si.p and sj.q, the gap is 2.
Ends far_ends(const ZRKSYMBOLVERIFY_SEGMENT& si, const ZRKSYMBOLVERIFY_SEGMENT& sj) {
  const float pp = dist(si.p, sj.p), pq = dist(si.p, sj.q);
  const float qp = dist(si.q, sj.p), qq = dist(si.q, sj.q);
  Ends e{false, !(pq < pp), fminf(fminf(pp, pq), fminf(qp, qq))};
  if (qp > pp && qp > pq) {
    e.i_is_q = true;
    e.j_is_q = false;
  }
  if (qq > pp && qq > pq && qq > qp) {
    e.i_is_q = true;
    e.j_is_q = true;
  }
  return e;
}

inline ZRK_POINT_F end_of(const ZRKSYMBOLVERIFY_SEGMENT& s, bool q) { return q ? s.q : s.p; }

inline float foot_distance(const ZRKSYMBOLVERIFY_SEGMENT& s, ZRK_POINT_F p) {
  return dist(p, symverify_line_foot(s.a, s.b, s.c, p, p));
}

// |dot| / |d_i|^2 rounded half up; false for a non-finite ratio.
inline bool ratio_rounds_to(float r, int k) {
  const float v = r + 0.5f;
  return v >= (float)k && v < (float)(k + 1);
}

bool mergeable(const ZRKSYMBOLVERIFY_SEGMENT& si, const ZRKSYMBOLVERIFY_SEGMENT& sj, float u,
               float g, const Ends& e) {
  if (!(e.gap < g)) return false;
  const ZRK_POINT_F di = sub(si.p, si.q), dj = sub(sj.p, sj.q);
  const float dt = dot(di, dj);
  // Sides compare as equal only for pieces running the same way. For opposite directions the
  // labels must be complements, which a difference of 255 admits only for 0 against 255.
  const int side_diff = (int)si.side - (int)sj.side;
  const bool sides = (dt > 0.0f && side_diff == 0) ||
                     (dt < 0.0f && (side_diff == 255 || side_diff == -255));
  if (!sides) return false;
  if (!(len(di) > kEps && len(dj) > kEps)) return false;
  // For nearly parallel pieces this is about |dj| / |di|, accepted from 0.5 to below 1.5. The test
  // depends on order: lengths 10 then 6 give 0.6 and pass, 6 then 10 give 1.67 and fail.
  if (!ratio_rounds_to(fabsf(dt) / (dot(di, di) + kEps), 1)) return false;
  // Checked both ways, because a short piece can lie close to a long one's line while its own line
  // drifts away from the long one's ends.
  const float off = fmaxf(fmaxf(foot_distance(si, sj.p), foot_distance(si, sj.q)),
                          fmaxf(foot_distance(sj, si.p), foot_distance(sj, si.q)));
  return off <= 0.5f * u;
}

ZRKSYMBOLVERIFY_SEGMENT merged(const ZRKSYMBOLVERIFY_SEGMENT& si,
                               const ZRKSYMBOLVERIFY_SEGMENT& sj, const Ends& e) {
  const ZRK_POINT_F pts[4] = {si.p, si.q, sj.p, sj.q};
  ZRKSYMBOLVERIFY_LINE line;
  symverify_line_fit(pts, 4, &line);
  const ZRK_POINT_F fi = end_of(si, e.i_is_q), fj = end_of(sj, e.j_is_q);
  ZRKSYMBOLVERIFY_SEGMENT m;
  memset(&m, 0, sizeof(m));
  // The merged segment runs from si's far end to sj's. If that far end is si.q, the direction of
  // si is reversed, so its side must be complemented to keep its meaning.
  m.side = e.i_is_q ? (uint8_t)~si.side : si.side;
  m.p = symverify_line_foot(line.a, line.b, line.c, fi, fi);
  m.q = symverify_line_foot(line.a, line.b, line.c, fj, fj);
  m.a = line.a;
  m.b = line.b;
  m.c = line.c;
  return m;
}

// Side of a segment as seen from the corner x of the pair.
uint8_t effective_side(const ZRKSYMBOLVERIFY_SEGMENT& s, bool f_is_q, ZRK_POINT_F f,
                       ZRK_POINT_F x, ZRK_POINT_F mid) {
  // The two legs of a corner give opposite signs. With x (0,0), mid (5,5) and far ends (10,0) and
  // (0,10), cross is -50 and 50.
  const float cross = (x.x - mid.x) * (x.y - f.y) - (x.y - mid.y) * (x.x - f.x);
  const bool keep = (!f_is_q && cross <= 0.0f) || (f_is_q && cross > 0.0f);
  return keep ? s.side : (uint8_t)~s.side;
}

}  // namespace

extern "C" {

void symverify_merge_segments(const ZRKSYMBOLVERIFY_SEGMENT_LIST* column_list,
                              ZRKSYMBOLVERIFY_SEGMENT_LIST* row_list, float u, float gap_limit,
                              float min_length, uint32_t* flags,
                              ZRKSYMBOLVERIFY_SEGMENT_LIST* out, uint32_t* ok) {
  if (ok != nullptr) *ok = 0;
  const int32_t nr = used(row_list), nc = used(column_list);
  if (nr + nc == 0 || flags == nullptr || row_list == nullptr || row_list->items == nullptr)
    return;
  // Column records that do not fit behind the row records are dropped.
  const int32_t room = row_list->capacity - nr;
  const int32_t copied = nc < room ? nc : room;
  ZRKSYMBOLVERIFY_SEGMENT* s = row_list->items;
  // The column records join the same array so that one index and one flag cover both scans;
  // memmove allows the two arrays to overlap.
  if (copied > 0) memmove(s + nr, column_list->items, (size_t)copied * sizeof(*s));
  const int32_t n = nr + copied;
  memset(flags, 0, (size_t)n * sizeof(*flags));
  int32_t live = n;

  for (;;) {
    bool any = false;
    for (int32_t i = 0; i < n; ++i) {
      if (flags[i] != 0) continue;
      for (int32_t j = i + 1; j < n; ++j) {
        if (flags[j] != 0) continue;
        const Ends e = far_ends(s[i], s[j]);
        if (!mergeable(s[i], s[j], u, gap_limit, e)) continue;
        // The result replaces record i and j is retired. Record i takes at most one partner per
        // pass; the next pass tests its new ends and line against everything still live, including
        // records rejected before. Each merge lowers live, so the passes end.
        s[i] = merged(s[i], s[j], e);
        flags[j] = 1;
        --live;
        any = true;
        break;
      }
    }
    if (live < 2) return;
    if (!any) break;
  }

  if (out == nullptr || out->items == nullptr) return;
  int32_t kept = 0;
  for (int32_t i = 0; i < n && kept < out->capacity; ++i) {
    // The negated comparison also drops a segment whose length is NaN.
    if (flags[i] != 0 || !(dist(s[i].p, s[i].q) >= min_length)) continue;
    out->items[kept++] = s[i];
  }
  out->count = kept;
  if (ok != nullptr) *ok = kept >= 2 ? 1 : 0;
}

void symverify_pair_segments(const ZRKSYMBOLVERIFY_SEGMENT_LIST* list, float gap_limit,
                             uint32_t* flags, ZRKSYMBOLVERIFY_SEGMENT_LIST* first,
                             ZRKSYMBOLVERIFY_SEGMENT_LIST* second, int32_t* pair_count,
                             uint32_t* ok) {
  if (ok != nullptr) *ok = 0;
  const int32_t n = used(list);
  if (n == 0 || flags == nullptr) return;
  memset(flags, 0, (size_t)n * sizeof(*flags));
  const bool outputs = first != nullptr && first->items != nullptr && second != nullptr &&
                       second->items != nullptr;
  // Missing output arrays give room 0, so the loops do not run and the pair count is still written
  // as 0.
  const int32_t room = !outputs                             ? 0
                       : first->capacity < second->capacity ? first->capacity
                                                            : second->capacity;
  const ZRKSYMBOLVERIFY_SEGMENT* s = list->items;
  int32_t pairs = 0;
  for (int32_t i = 0; i < n && pairs < room; ++i) {
    if (flags[i] != 0) continue;
    for (int32_t j = i + 1; j < n && pairs < room; ++j) {
      if (flags[j] != 0) continue;
      const Ends e = far_ends(s[i], s[j]);
      const ZRK_POINT_F di = sub(s[i].p, s[i].q), dj = sub(s[j].p, s[j].q);
      if (!(e.gap < gap_limit && len(di) > kEps && len(dj) > kEps)) continue;
      // For equal lengths this demands |cos| below 0.5, an angle between 60 and 120 degrees. A
      // longer second segment tightens the limit: at twice the length, |cos| must stay below 0.25.
      if (!ratio_rounds_to(fabsf(dot(di, dj)) / (dot(di, di) + kEps), 0)) continue;
      // Cramer's rule for two lines a x + b y + c = 0. Lines (1, 0, -3) and (0, 1, -4) give det 1
      // and x = (3, 4).
      const float det = s[i].a * s[j].b - s[j].a * s[i].b;
      const ZRK_POINT_F x{(s[i].b * s[j].c - s[j].b * s[i].c) / det,
                          (s[j].a * s[i].c - s[i].a * s[j].c) / det};
      const ZRK_POINT_F fi = end_of(s[i], e.i_is_q), fj = end_of(s[j], e.j_is_q);
      const ZRK_POINT_F mid{(fi.x + fj.x) * 0.5f, (fi.y + fj.y) * 0.5f};
      if (effective_side(s[i], e.i_is_q, fi, x, mid) != effective_side(s[j], e.j_is_q, fj, x, mid))
        continue;
      first->items[pairs] = s[i];
      second->items[pairs] = s[j];
      // Only the second member is flagged, so i goes on collecting partners, while j is skipped
      // later in both roles.
      flags[j] = 1;
      ++pairs;
    }
  }
  if (pair_count != nullptr) *pair_count = pairs;
  if (ok != nullptr) *ok = pairs >= 1 ? 1 : 0;
}

}  // extern "C"
