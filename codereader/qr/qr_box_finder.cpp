/*
 * Finds places that respond like a QR finder of a given module size and picks the triple that best
 * fits the corners of one symbol. The search builds an integral image, adds the template's row and
 * column terms into one response map, smooths it, thins it to every second cell, takes peaks there
 * and places them again on the full smoothed map. Each step reads what an earlier one wrote, so
 * their order is fixed. qr_choose_triple then scores combinations of candidates and tests the
 * winner's shape. Candidates leave the search in quarter pixels, and the distance limits count in
 * that unit.
 */
#include "codereader/qr/qr_box_finder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "codereader/code2d/code2d_boxsum.h"
#include "codereader/code2d/code2d_intmath.h"
#include "codereader/code2d/code2d_lines.h"
#include "codereader/code2d/code2d_status.h"

// The search itself uses word 0 for the template and the refinement window, and word 2 for the
// area cleared round a peak.
void qr_box_module_multiples(int32_t m, int32_t r[6]) {
  r[0] = m;
  r[1] = 2 * m;
  r[2] = 5 * m;
  r[3] = 6 * m;
  r[4] = 7 * m;
  r[5] = m;
}

namespace {

// Sum of pixel rows r0 .. r0 + nr - 1 and columns c0 .. c0 + nc - 1 (c0, r0 >= 1).
struct Boxes {
  const uint32_t* s;
  int32_t w;
  int64_t at(int32_t x, int32_t y) const { return s[(int64_t)y * w + x]; }
  // Four corner reads give any box at the same cost. The corners lie one column left of and one
  // row above the box, hence the lower limit of 1: c0 = 3 with nc = 2 reads columns 4 and 2.
  // Widening to 64 bits lets the differences go below zero.
  int64_t box(int32_t c0, int32_t r0, int32_t nc, int32_t nr) const {
    const int32_t x0 = c0 - 1, x1 = c0 + nc - 1, y0 = r0 - 1, y1 = r0 + nr - 1;
    return at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
  }
};

// Twelve box differences of the finder template at window (x, y); `rows`
// compares module rows (H terms), else module columns (V terms).
uint32_t template_response(const Boxes& b, int32_t x, int32_t y, int32_t m, bool rows) {
  // Band k (0..8) of the window: k = 0 the near margin, 1..7 the finder modules.
  struct Term {
    int8_t band_a, band_b, first, last;  // compared bands, finder module range across
  };
  // Each term compares two neighbouring bands across one edge of the pattern: margin to outer
  // ring, outer ring to light ring, light ring to core, then the same outwards. The range narrows
  // to the modules where the edge runs straight, 7, 5 and 3 long. One call yields six terms, and
  // the row and column passes together make twelve.
  static const Term kTerms[6] = {{0, 1, 0, 6}, {1, 2, 1, 5}, {2, 3, 2, 4},
                                 {5, 6, 2, 4}, {6, 7, 1, 5}, {7, 8, 0, 6}};
  int64_t sum = 0;
  for (const Term& t : kTerms) {
    // The added 1 skips the margin band, since finder module 0 is band 1 of the window.
    const int32_t across = (t.first + 1) * m, len = (t.last - t.first + 1) * m;
    int64_t a, c;
    if (rows) {
      a = b.box(x + across, y + t.band_a * m, len, m);
      c = b.box(x + across, y + t.band_b * m, len, m);
    } else {
      a = b.box(x + t.band_a * m, y + across, m, len);
      c = b.box(x + t.band_b * m, y + across, m, len);
    }
    // Absolute differences make dark and light finders score alike. A perfect one with contrast D
    // gives 30 * m * m * D per direction, so m = 2 and D = 255 give 30600.
    sum += std::llabs(a - c);
  }
  return (uint32_t)sum;
}

// Writes columns x and x + 1 in rows y and y + 1, so both x and y must stay below the last index
// of the map.
void put_block(uint32_t* map, int32_t stride, int32_t x, int32_t y, uint32_t v) {
  uint32_t* r0 = map + (int64_t)y * stride + x;
  r0[0] = r0[1] = v;
  r0[stride] = r0[stride + 1] = v;
}

}  // namespace

void qr_finder_response_rows(const uint32_t* integral, int32_t width, uint32_t* map,
                             Code2dSize ms, int32_t stride, const int32_t* mm,
                             CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131317);
  const Boxes b{integral, width};
  const int32_t W = ms.width, H = ms.height;
  // The buffer may hold old data and the column pass adds to what it finds, so cells outside the
  // blocks must be cleared too.
  std::fill(map, map + W, 0u);
  if (H > 1) std::fill(map + (int64_t)(H - 1) * stride, map + (int64_t)(H - 1) * stride + W, 0u);
  code2d_trace(trace, 131318);
  // Starting at 1 meets the lower limit of box. Odd steps with 2 x 2 blocks compute one cell in
  // four; for a width of 10 the anchors are 1, 3, 5 and 7, and column 9 stays 0.
  for (int32_t y = 1; y < H - 1; y += 2) {
    for (int32_t r = y; r <= y + 1; ++r) {
      map[(int64_t)r * stride] = 0;
      map[(int64_t)r * stride + W - 1] = 0;
    }
    for (int32_t x = 1; x < W - 1; x += 2)
      put_block(map, stride, x, y, template_response(b, x, y, mm[0], true));
  }
  code2d_trace(trace, 131320);
}

void qr_finder_response_cols(const uint32_t* integral, int32_t width, uint32_t* map,
                             Code2dSize ms, int32_t stride, const int32_t* mm,
                             CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131324);
  const Boxes b{integral, width};
  for (int32_t y = 1; y < ms.height - 1; y += 2)
    for (int32_t x = 1; x < ms.width - 1; x += 2) {
      // Adds to the row response, so qr_finder_response_rows must have run on the same map first.
      // One cell of the block is read, as all four hold the same value.
      const uint32_t v = map[(int64_t)y * stride + x] + template_response(b, x, y, mm[0], false);
      put_block(map, stride, x, y, v);
    }
  code2d_trace(trace, 131330);
}

// Takes the highest cell, clears a square around it and repeats. This uses up the map, and peaks
// come out in falling order of response. Entries are added up to count even when nothing above 0
// remains.
void qr_pick_response_maxima(uint32_t* map, Code2dSize ms, int32_t stride, int32_t scale,
                             const int32_t* mm, int32_t count, QrBoxCandidateList* list,
                             CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131356);
  list->count = 0;
  if (ms.width < 1 || ms.height < 1) return;
  // Five modules, in cells of the thinned map: m = 4 and scale 2 give 20 / 2 = 10.
  const int32_t r = mm[2] / scale;
  count = std::min(count, kQrBoxCandidates);
  for (int32_t n = 0; n < count; ++n) {
    int32_t bx = 0, by = 0;
    uint32_t best = map[0];
    for (int32_t y = 0; y < ms.height; ++y)
      for (int32_t x = 0; x < ms.width; ++x)
        if (map[(int64_t)y * stride + x] > best) {
          best = map[(int64_t)y * stride + x];
          bx = x;
          by = y;
        }
    list->entry[n][0] = bx;
    list->entry[n][1] = by;
    list->entry[n][2] = (int32_t)best;
    for (int32_t y = std::max(by - r, 0); y <= std::min(by + r, ms.height - 1); ++y)
      for (int32_t x = std::max(bx - r, 0); x <= std::min(bx + r, ms.width - 1); ++x)
        map[(int64_t)y * stride + x] = 0;
    list->count = n + 1;
  }
  code2d_trace(trace, 131357);
  for (int32_t n = 0; n < list->count; ++n) {
    list->entry[n][0] *= 4;
    list->entry[n][1] *= 4;
  }
  code2d_trace(trace, 131358);
}

// Moves each peak from the thinned grid to the best cell of the full map, then from the window's
// corner to its centre. The stored response remains the one from the thinned map.
void qr_refine_candidates(const uint32_t* map, Code2dSize ms, int32_t stride,
                          const int32_t* mm, QrBoxCandidateList* list, int32_t scale,
                          CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131366);
  const int32_t m = mm[0];
  for (int32_t n = 0; n < list->count; ++n) {
    // Stored positions are four times the cell number, so scale 2 turns cell 15, stored as 60,
    // into map column 30.
    const int32_t X = (list->entry[n][0] * scale) >> 2, Y = (list->entry[n][1] * scale) >> 2;
    int32_t bx = X, by = Y;
    // Starting from 0 with a strict comparison leaves the candidate at X, Y when the neighbourhood
    // holds no response.
    uint32_t best = 0;
    for (int32_t y = std::max(Y - m, 0); y < std::min(Y + m, ms.height - 1); ++y)
      for (int32_t x = std::max(X - m, 0); x < std::min(X + m, ms.width - 1); ++x)
        if (map[(int64_t)y * stride + x] > best) {
          best = map[(int64_t)y * stride + x];
          bx = x;
          by = y;
        }
    // The window is 9 modules wide, so its centre lies 4.5 m further on, which is 18 m in quarter
    // pixels. Cell 30 with m = 4 gives 120 + 72 = 192, that is pixel 48.
    list->entry[n][0] = 4 * bx + 18 * m;
    list->entry[n][1] = 4 * by + 18 * m;
  }
  code2d_trace(trace, 131369);
}

int32_t qr_search_finder_candidates(const uint8_t* img, Code2dSize size, int32_t stride,
                                    const int32_t* mm, const QrBoxFinderWork* work,
                                    QrBoxCandidateList* list, CodeRecgTraceWord* trace) {
  if (img == nullptr || mm == nullptr || work == nullptr || list == nullptr ||
      work->integral == nullptr || work->response == nullptr || work->map == nullptr ||
      work->decimated == nullptr || work->colsum == nullptr)
    return CR_ERR_NULL;
  if (size.width < 1 || size.height < 1) return CR_ERR_SIZE;
  if (stride < size.width) return CR_ERR_STRIDE;
  if (stride != size.width || mm[0] < 1) return CR_ERR_PARAM;
  code2d_trace(trace, 131315);
  list->count = 0;
  list->scale = 2;
  const int32_t m = mm[0];
  // Number of positions at which the 9-module window fits: a width of 100 with m = 4 leaves 64.
  // Working in 64 bits keeps a huge module size from overflowing.
  const int64_t W = (int64_t)size.width - 9 * (int64_t)m, H = (int64_t)size.height - 9 * (int64_t)m;
  if (W < 1 || H < 1) {
    code2d_trace(trace, 131305);
    return 0;
  }
  const Code2dSize ms = {(int32_t)W, (int32_t)H};
  code2d_integral_image(img, size.width, size, work->integral);
  qr_finder_response_rows(work->integral, size.width, work->response, ms, ms.width, mm, trace);
  qr_finder_response_cols(work->integral, size.width, work->response, ms, ms.width, mm, trace);
  code2d_box7_sum(work->response, ms, ms.width, work->colsum, work->map, trace);
  const Code2dSize ds = {ms.width / 2, ms.height / 2};
  // Takes the odd cells, where the response blocks are anchored. With halved sizes rounded down, 2
  // * y + 1 and 2 * x + 1 stay inside the map.
  for (int32_t y = 0; y < ds.height; ++y)
    for (int32_t x = 0; x < ds.width; ++x)
      work->decimated[(int64_t)y * ds.width + x] =
          work->map[(int64_t)(2 * y + 1) * ms.width + 2 * x + 1];
  // Peaks are taken from the thinned copy because picking clears cells; the full map must remain
  // whole for the refinement.
  qr_pick_response_maxima(work->decimated, ds, ds.width, 2, mm, kQrBoxCandidates, list, trace);
  qr_refine_candidates(work->map, ms, ms.width, mm, list, 2, trace);
  list->scale = 2;
  code2d_trace(trace, 131375);
  return 0;
}

namespace {
int64_t d2(Code2dPoint a, Code2dPoint b) {
  const int64_t dx = (int64_t)a.x - b.x, dy = (int64_t)a.y - b.y;
  return dx * dx + dy * dy;
}
int64_t tsqrt(int64_t v) { return v > 0 ? (int64_t)std::sqrt((double)v) : 0; }
}  // namespace

// Rejects by default and writes the leg and the angle score only on acceptance, so callers must
// not read them after a rejection.
void qr_score_triple(const Code2dPoint p[3], int32_t m, int32_t* reject, int32_t* shortest_leg,
                     int32_t* angle_score, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131220);
  *reject = 1;
  int64_t s[3] = {d2(p[0], p[1]), d2(p[1], p[2]), d2(p[2], p[0])};
  std::sort(s, s + 3);
  // Squared quarter pixels: the shortest side must reach about 24.1 m, roughly 6 modules. For m =
  // 4 the limit is 9292, a side of about 24 pixels.
  if (s[0] < (int64_t)m * m * 5808 / 10) {
    code2d_trace(trace, 131222);
    return;
  }
  code2d_trace(trace, 131221);
  const int64_t a2 = s[0] >> 4, b2 = s[1] >> 4, c2 = s[2] >> 4;
  // By the law of cosines the left side is 2ab times the cosine of the angle between the shorter
  // sides, so the test keeps angles of about 60 to 120 degrees. The shift by 4 turns squared
  // quarter pixels into squared pixels.
  if (std::llabs(a2 + b2 - c2) > tsqrt(a2) * tsqrt(b2)) {
    code2d_trace(trace, 131230);
    return;
  }
  code2d_trace(trace, 131224);
  Code2dPoint abc[3];
  code2d_order_triangle(p, abc);
  const int64_t lab = tsqrt(d2(abc[0], abc[1])), lac = tsqrt(d2(abc[0], abc[2]));
  const int64_t dot = ((int64_t)abc[1].x - abc[0].x) * ((int64_t)abc[2].x - abc[0].x) +
                      ((int64_t)abc[1].y - abc[0].y) * ((int64_t)abc[2].y - abc[0].y);
  // Cosine at abc[0] times 256: 0 for a right angle. A leg of length zero gets 256, which the next
  // test rejects.
  const int64_t k = lab * lac > 0 ? dot * 256 / (lab * lac) : 256;
  code2d_trace(trace, 131225);
  if (std::llabs(k) > 150) {
    code2d_trace(trace, 131226);
    return;
  }
  *reject = 0;
  *shortest_leg = (int32_t)std::min(lab, lac);
  *angle_score = (int32_t)(256 - std::llabs(k));
  code2d_trace(trace, 131228);
}

// A stricter test for the chosen triple, with fixed limits that do not depend on the module size.
// Both legs must be long enough, meet near a right angle, stay near the axes and have similar
// lengths.
void qr_check_triple_shape(const Code2dPoint p[3], int32_t* reject, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131220);
  *reject = 1;
  const Code2dPoint side[3] = {{p[1].x - p[0].x, p[1].y - p[0].y},
                               {p[2].x - p[1].x, p[2].y - p[1].y},
                               {p[0].x - p[2].x, p[0].y - p[2].y}};
  const int64_t d[3] = {d2(p[0], p[1]), d2(p[1], p[2]), d2(p[2], p[0])};
  int32_t lg;
  if (d[0] < d[1])
    lg = d[1] < d[2] ? 2 : 1;
  else
    lg = d[0] < d[2] ? 2 : 0;
  const int32_t la = (lg + 1) % 3, lb = (lg + 2) % 3;
  // 17424 is 132 squared, so both legs must be longer than 33 pixels. This also keeps the later
  // divisions by leg length away from zero.
  if (d[la] <= 17424 || d[lb] <= 17424) {
    code2d_trace(trace, 131222);
    return;
  }
  const int64_t a = tsqrt(d[la] >> 4), b = tsqrt(d[lb] >> 4);
  if (std::llabs((d[la] >> 4) + (d[lb] >> 4) - (d[lg] >> 4)) > a * b) {
    code2d_trace(trace, 131222);
    return;
  }
  code2d_trace(trace, 131221);
  const int32_t legs[2] = {la, lb};
  const int64_t len[2] = {a, b};
  for (int k = 0; k < 2; ++k) {
    const int64_t small = std::min(std::llabs(side[legs[k]].x), std::llabs(side[legs[k]].y));
    // The smaller offset over the length is the sine of the tilt, so legs tilted by more than
    // about 30 degrees are refused. A leg of (300, 100) has length 79 and gives 100000 / 316 =
    // 316, which passes.
    if (small * 1000 / (4 * len[k]) > 500) {
      code2d_trace(trace, 131222);
      return;
    }
  }
  // Ten times a / b, rounded down, so the legs may relate from 0.6 up to just under 1.9: 50
  // against 80 gives 6 and passes.
  const int64_t ratio = 40 * a / (4 * b);
  if (ratio < 6 || ratio > 18) {
    code2d_trace(trace, 131222);
    return;
  }
  *reject = 0;
}

void qr_choose_triple(const QrBoxCandidateList* list, int32_t m, QrBoxTripleList* t,
                      CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131240);
  t->header = 0;
  t->count = 0;
  const int32_t n = std::min(list->count, kQrBoxCandidates);
  auto pt = [&](int32_t i) { return Code2dPoint{list->entry[i][0], list->entry[i][1]}; };
  // Nine candidates form 84 triples but only kQrBoxTriples records fit, and the loops stop when
  // they are full. As the search lists strong peaks first, combinations with the strongest are
  // tried first.
  for (int32_t i = 0; i < n && t->count < kQrBoxTriples; ++i)
    for (int32_t j = i + 1; j < n && t->count < kQrBoxTriples; ++j)
      for (int32_t k = j + 1; k < n && t->count < kQrBoxTriples; ++k) {
        const Code2dPoint p[3] = {pt(i), pt(j), pt(k)};
        int32_t reject = 1, leg = 0, angle = 0;
        qr_score_triple(p, m, &reject, &leg, &angle, trace);
        if (reject != 0) continue;
        int32_t* r = t->rec[t->count++];
        r[0] = i;
        r[1] = j;
        r[2] = k;
        r[3] = angle;
        r[4] = leg;
        r[5] = (int32_t)((int64_t)list->entry[i][2] + list->entry[j][2] + list->entry[k][2]);
      }
  code2d_trace(trace, 131242);
  if (t->count == 0) {
    code2d_trace(trace, 131241);
    return;
  }
  int64_t lo[3], hi[3];
  // Field 0 is the summed response, 1 the angle score and 2 the shortest leg, which differs from
  // their order in the record.
  auto field = [](const int32_t* r, int f) { return (int64_t)(f == 0 ? r[5] : f == 1 ? r[3] : r[4]); };
  for (int f = 0; f < 3; ++f) lo[f] = hi[f] = field(t->rec[0], f);
  for (int32_t q = 1; q < t->count; ++q)
    for (int f = 0; f < 3; ++f) {
      lo[f] = std::min(lo[f], field(t->rec[q], f));
      hi[f] = std::max(hi[f], field(t->rec[q], f));
    }
  int32_t best = 0;
  int64_t best_score = 0;
  for (int32_t q = 0; q < t->count; ++q) {
    int64_t s = 0;
    const int64_t rs = hi[0] - lo[0], ra = hi[1] - lo[1], rl = hi[2] - lo[2];
    // Each field is scaled to its range over the accepted triples, with weights 200, 100 and 100.
    // The root favours middling responses: a quarter of the range already earns about 100 of 200.
    // A field with no spread is skipped, which avoids dividing by zero.
    if (rs > 0) s += tsqrt(field(t->rec[q], 0) - lo[0]) * 200 / tsqrt(rs);
    if (ra > 0) s += (field(t->rec[q], 1) - lo[1]) * 100 / ra;
    if (rl > 0) s += (field(t->rec[q], 2) - lo[2]) * 100 / rl;
    // Ties keep the earlier triple.
    if (q == 0 || s > best_score) {
      best_score = s;
      best = q;
    }
  }
  code2d_trace(trace, 131243);
  // The former record 0 is overwritten while the winner also stays at its old index, so the count
  // does not change.
  std::copy(t->rec[best], t->rec[best] + 6, t->rec[0]);
  const Code2dPoint p[3] = {pt(t->rec[0][0]), pt(t->rec[0][1]), pt(t->rec[0][2])};
  int32_t reject = 1;
  qr_check_triple_shape(p, &reject, trace);
  // Records the shape test alone: a triple that fails it still stands in record 0 with a count
  // above 0, so the count does not tell whether it passed.
  t->header = reject == 0 ? 1 : 0;
  code2d_trace(trace, 131244);
  code2d_trace(trace, 131241);
}

void qr_check_axis_aligned(const Code2dPoint p[3], int32_t* aligned, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131420);
  // Sides in tie order: p0p1, p2p0, p1p2.
  const Code2dPoint side[3] = {{p[1].x - p[0].x, p[1].y - p[0].y},
                               {p[0].x - p[2].x, p[0].y - p[2].y},
                               {p[2].x - p[1].x, p[2].y - p[1].y}};
  int32_t hyp = 0;
  int64_t best = -1;
  for (int k = 0; k < 3; ++k) {
    const int64_t l = (int64_t)side[k].x * side[k].x + (int64_t)side[k].y * side[k].y;
    // A strict comparison gives ties to the earlier side, so the order of the side table decides
    // which one is left out as the hypotenuse.
    if (l > best) {
      best = l;
      hyp = k;
    }
  }
  code2d_trace(trace, 131425);
  *aligned = 1;
  for (int k = 0; k < 3; ++k) {
    if (k == hyp) continue;
    const int64_t ax = std::llabs(side[k].x), ay = std::llabs(side[k].y);
    // Slope of the leg in percent, where 25 is the most allowed, about 14.6 degrees: (100, 20)
    // gives 20 and passes, (100, 30) fails. Equal offsets are set to 26 directly, which also keeps
    // a side of length zero from dividing 0 by 0.
    const int32_t v = ax == ay ? 26
                               : (int32_t)((float)std::min(ax, ay) / (float)std::max(ax, ay) * 100.0f);
    if (v >= 26) *aligned = 0;
  }
  code2d_trace(trace, 131433);
}
