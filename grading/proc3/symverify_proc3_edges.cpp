// Edges of grey profiles, thresholded edge lists, character candidates and
// the score of one trial reading angle.
#include "grading/proc3/symverify_proc3_edges.h"

#include <math.h>
#include <string.h>

#include "grading/analysis/symverify_carve.h"
#include "grading/analysis/symverify_crop.h"

namespace {

// Guards divisions by spans, counts and narrow widths; added to a divisor, it changes an ordinary
// value only negligibly.
constexpr float kEps = 1.1920929e-7f;
constexpr int32_t kLines = 15;
constexpr int32_t kThresholds[PROC3_THRESHOLDS] = {5, 20, 35, 50, 65};

// Difference k of the profile, 0 outside 3 .. n - 4.
int32_t diff_at(const uint8_t* p, int32_t n, int32_t k) {
  // Zero at the ends lets subsample ask for both neighbours of any edge without reading outside
  // the profile.
  if (k < 3 || k > n - 4) return 0;
  return (int32_t)p[k] - (int32_t)p[k + 1];
}

// Places the peak of a parabola through the difference at k and its two neighbours; a neighbour of
// opposite sign counts as 0. Magnitudes 10, 40, 30 around k = 20 give 20 + 0.5 * 20 / 40 = 20.25.
float subsample(const uint8_t* p, int32_t n, int32_t k) {
  const int32_t c = diff_at(p, n, k), l = diff_at(p, n, k - 1), r = diff_at(p, n, k + 1);
  int32_t lp, rp, cp;
  if (c >= 0) {
    lp = l > 0 ? l : 0;
    rp = r > 0 ? r : 0;
    cp = c;
  } else {
    lp = -l > 0 ? -l : 0;
    rp = -r > 0 ? -r : 0;
    cp = -c;
  }
  const int32_t d = 2 * cp - lp - rp;
  // With neither neighbour above the centre the offset stays within half a sample, and d > 0
  // excludes a flat top, where the division would fail.
  if (lp <= cp && rp <= cp && d > 0) return (float)k + 0.5f * (float)(rp - lp) / (float)d;
  return (float)k;
}

// Carving of the angle-score scratch for profiles of up to cap samples.
struct AngleScratch {
  uint8_t* row;
  Proc3Edge* edges;
  Proc3Edge* list;
  float* widths;
  void* crop_work;
};

uint64_t carve_angle(ZRK_SIZE size, void* base, AngleScratch* s) {
  using namespace symverify_plan;
  const uint64_t cap = count(size.width) + count(size.height);
  uint64_t table = 0;
  symverify_line_table_size(size, &table);
  Carver c(base);
  s->row = c.take(cap);
  s->edges = c.take<Proc3Edge>(zrk_mul_sat(cap, sizeof(Proc3Edge)));
  s->list = c.take<Proc3Edge>(zrk_mul_sat(cap, sizeof(Proc3Edge)));
  s->widths = c.take<float>(zrk_mul_sat(cap, 4));
  s->crop_work = c.take(table);
  return c.used();
}

}  // namespace

extern "C" {

// Groups differences of one direction into a run and emits its steepest point when the direction
// flips. Differences below 6 do not end a run: -10, 0, -30, 12 yields a rising edge of strength
// 30, then a falling one of 12. The emitted edges therefore alternate in direction.
int32_t symverify_proc3_profile_edges(const uint8_t* p, int32_t n, Proc3Edge* edges,
                                      int32_t capacity) {
  if (p == nullptr || edges == nullptr || n < 7 || capacity < 1) return 0;
  int32_t count = 0;
  int32_t state = 0;  // 0 none, 1 rising run, 2 falling run
  int32_t best_k = 0, best = 0;
  auto emit = [&]() {
    if (count >= capacity) return;
    Proc3Edge& e = edges[count++];
    e.position = subsample(p, n, best_k);
    e.strength = best;
    // The run codes equal PROC3_DIR_RISING and PROC3_DIR_FALLING, so the state can be stored as
    // the direction.
    e.direction = state;
    e.key = 0;
    e.deviation = 0.0f;
    e.modules = 0.0f;
    e.start_stop = 0;
  };
  for (int32_t k = 3; k <= n - 4; ++k) {
    const int32_t d = (int32_t)p[k] - (int32_t)p[k + 1];
    const int32_t kind = d >= 6 ? PROC3_DIR_FALLING : (d <= -6 ? PROC3_DIR_RISING : 0);
    if (kind == 0) continue;
    const int32_t mag = d < 0 ? -d : d;
    if (kind == state) {
      if (mag > best) {
        best = mag;
        best_k = k;
      }
      continue;
    }
    if (state != 0) emit();
    state = kind;
    best = mag;
    best_k = k;
  }
  // The last run has no flip after it and must be emitted here.
  if (state != 0) emit();
  return count;
}

void symverify_proc3_threshold_begin(Proc3ThresholdWalk* walk) {
  walk->index = 0;
  walk->min_above = 0;
  walk->last_count = 0;
  walk->threshold = 0;
}

int32_t symverify_proc3_threshold_next(Proc3ThresholdWalk* walk, const Proc3Edge* edges,
                                       int32_t m, Proc3Edge* out, int32_t* out_count) {
  while (walk->index < PROC3_THRESHOLDS) {
    const int32_t t = kThresholds[walk->index];
    // If the weakest edge above the previous threshold also exceeds this one, the list would not
    // change. Strengths 12, 40 and 60 are filtered at 20, but 35 is skipped because 40 is then the
    // smallest.
    const bool process = walk->index == 0 || walk->min_above <= t;
    ++walk->index;
    if (!process) continue;
    int32_t kept = 0;
    int32_t min_above = INT32_MAX;
    for (int32_t i = 0; i < m; ++i) {
      const Proc3Edge& e = edges[i];
      if (e.strength <= t) continue;
      if (e.strength < min_above) min_above = e.strength;
      // Dropping a weak edge can leave two of the same direction side by side. Only the stronger
      // stays, so the list keeps alternating.
      if (kept > 0 && out[kept - 1].direction == e.direction) {
        if (e.strength > out[kept - 1].strength) out[kept - 1] = e;
        continue;
      }
      out[kept++] = e;
    }
    walk->min_above = min_above;
    // The list can shrink to nothing at a high threshold, and that empty list is handed out as
    // well, so callers must accept a count of 0.
    if (kept != walk->last_count) {
      walk->last_count = kept;
      walk->threshold = t;
      *out_count = kept;
      return 1;
    }
  }
  return 0;
}

// Tests each falling edge as a character start: six elements scaled to 11 modules, then matched by
// the sums of adjacent widths. A bar that grows takes the same amount from its spaces, so these
// sums hold under even ink spread.
void symverify_code128_find_chars(Proc3Edge* edges, int32_t m, const Proc3Reference* ref) {
  for (int32_t j = 0; j < m; ++j) {
    edges[j].key = 0;
    edges[j].start_stop = 0;
  }
  auto width = [&](int32_t j) -> float {
    return j < m - 1 ? edges[j + 1].position - edges[j].position : 0.0f;
  };
  for (int32_t j = 0; j + 6 <= m - 1; ++j) {
    if (edges[j].direction != PROC3_DIR_FALLING) continue;
    const float span = edges[j + 6].position - edges[j].position;
    if (!(span > kEps)) continue;
    const float x = 11.0f / span;
    float t[5];
    int32_t tk[5];
    int32_t key = 0, mul = 1;
    bool ok = true;
    for (int32_t k = 0; k < 5 && ok; ++k) {
      t[k] = x * (width(j + k) + width(j + k + 1));
      // Whole part of t + 0.5 must lie in 2 .. 7.
      ok = t[k] + 0.5f >= 2.0f && t[k] + 0.5f < 8.0f;
      if (!ok) break;
      tk[k] = (int32_t)(t[k] + 0.5f);
      // Sums 2 to 7 become base-6 digits, lowest first: widths 2 1 1 4 1 2 have sums 3 2 5 5 3 and
      // key 1 + 0 + 108 + 648 + 1296 = 2053. Sums 0, 2 and 4 together span the 11 modules, so they
      // cannot all be 2 and key 0 stays free for "none".
      key += (tk[k] - 2) * mul;
      mul *= 6;
    }
    if (!ok) continue;
    const int32_t b = ref->key_table[key];
    if (b == 0) continue;
    const float bars = width(j) + width(j + 2) + width(j + 4);
    // Pair sums alone do not fix the bar widths, so the total bar width must lie within 1.75
    // modules of the expected one. For b = 4 at two samples per module that is 4.5 to 11.5
    // samples.
    if (bars < ((float)b - 1.75f) / x || bars > ((float)b + 1.75f) / x) continue;
    float dev = 0.0f;
    for (int32_t k = 0; k < 5; ++k) dev += fabsf((float)tk[k] - t[k]);
    edges[j].key = key;
    edges[j].deviation = dev;
    const float tail = x * (width(j + 5) + width(j + 6));
    // These are the sums of the stop pattern 2 3 3 1 1 1 2. The tail, 1 + 2 = 3 modules, needs the
    // closing bar; without an edge after it, its width reads as 0 and the test fails.
    if (tk[0] == 5 && tk[1] == 6 && tk[2] == 4 && tk[3] == 2 && tk[4] == 2 && tail + 0.5f >= 3.0f &&
        tail + 0.5f < 4.0f)
      edges[j].start_stop = 1;
  }
}

// Tests each falling edge as the start of nine elements, exactly three of them wide, and averages
// the wide and gap ratios of the accepted characters. The ratios in ref are both read and
// overwritten, so the order of calls matters.
void symverify_code39_find_chars(Proc3Edge* edges, int32_t m, Proc3Reference* ref, float* widths) {
  for (int32_t j = 0; j < m; ++j) {
    edges[j].key = 0;
    edges[j].start_stop = 0;
    widths[j] = j < m - 1 ? edges[j + 1].position - edges[j].position : 0.0f;
  }
  float ratio_sum = 0.0f, gap_sum = 0.0f;
  int32_t ratio_n = 0, gap_n = 0;
  static const int32_t kStartStop[9] = {1, 3, 1, 1, 3, 1, 3, 1, 1};
  // A character's width in narrow elements, from the ratio the previous call left in ref. In the
  // final pass it caps a wide element at four narrow ones: ratio 3 gives 15, so a span of 30
  // allows up to 8 samples.
  const float wide_limit_den = 3.0f * ref->wide_ratio + 6.0f;
  for (int32_t j = 0; m > 9 && j <= m - 10; ++j) {
    if (edges[j].direction != PROC3_DIR_FALLING) continue;
    const float span = edges[j + 9].position - edges[j].position;
    // An eighth of the span separates narrow from wide: elements of 2 and 5 samples span 6 * 2 + 3
    // * 5 = 27, and the limit is 3.375.
    const float thr = span / 8.0f;
    if (!(thr >= kEps)) continue;
    int32_t mod[9];
    int32_t wide = 0;
    bool reject = false;
    float narrow_sum = 0.0f, wide_sum = 0.0f;
    for (int32_t k = 0; k < 9; ++k) {
      const float w = widths[j + k];
      if (w > thr) {
        mod[k] = 3;
        ++wide;
        wide_sum += w;
        if (ref->final_pass == 1 && w > 4.0f * span / wide_limit_den) reject = true;
      } else {
        mod[k] = 1;
        narrow_sum += w;
      }
    }
    if (reject || wide != 3) continue;
    int32_t key = 0, mul = 1;
    for (int32_t k = 0; k < 8; ++k) {
      // Pair sums are 2, 4 or 6, so the base-7 key is never 0 and stays below 7^8. The start/stop
      // pattern has sums 4 4 2 4 4 4 4 2 and key 2196016.
      key += (mod[k] + mod[k + 1]) * mul;
      mul *= 7;
    }
    const int32_t b = ref->key_table[key];
    if (b == 0 || b != mod[0] + mod[2] + mod[4] + mod[6] + mod[8]) continue;
    edges[j].key = key;
    edges[j].start_stop = memcmp(mod, kStartStop, sizeof(mod)) == 0 ? 1 : 0;
    const float nar = narrow_sum / 6.0f + kEps;
    const float ratio = (wide_sum / 3.0f) / nar;
    if (ratio > 1.2f && ratio < 4.5f) {
      ratio_sum += ratio;
      ++ratio_n;
      // A character starting at m - 10 ends on the last edge, so no gap follows it to measure.
      if (j != m - 10) {
        const float gap = (edges[j + 10].position - edges[j + 9].position) / nar;
        if (gap > 0.5f && gap < 6.0f) {
          gap_sum += gap;
          ++gap_n;
        }
      }
    }
  }
  if (ratio_n == 0) {
    ref->wide_ratio = 0.0f;
    ref->gap_ratio = 0.0f;
  } else {
    ref->wide_ratio = ratio_sum / ((float)ratio_n + kEps);
    ref->gap_ratio = gap_sum / ((float)gap_n + kEps);
  }
}

// Long chains count more than proportionally: keyed edges at 0, 6 and 12 with step 6 score 3 + 2 =
// 5, and four in a row score 9.
int32_t symverify_proc3_chain_score(const Proc3Edge* edges, int32_t m, int32_t step) {
  int32_t score = 0;
  for (int32_t u = 0; u + step < m; ++u) {
    if (edges[u].key == 0) continue;
    int32_t c = 1;
    for (int32_t q = u + step; q <= m - 1; q += step) c += edges[q].key != 0 ? 1 : 0;
    if (c > 1) score += c;
  }
  return score;
}

void symverify_proc3_angle_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  AngleScratch s;
  *bytes = carve_angle(size, nullptr, &s);
}

// Reads 15 parallel lines through the box, takes each line's best chain score over its thresholded
// lists and adds them up. The right reading angle shows many characters at the regular step and so
// scores high.
void symverify_proc3_angle_score(const uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                                 const Proc3ScanBox* box, Proc3Reference* ref, int32_t* slot,
                                 void* scratch) {
  AngleScratch s;
  carve_angle(size, scratch, &s);
  // Must agree with the cap in carve_angle, since it limits the row length and the number of edges
  // written.
  const int64_t cap = (int64_t)(size.width > 0 ? size.width : 0) + (size.height > 0 ? size.height : 0);
  const bool c39 = ref->kind == PROC3_KIND_CODE39;
  const float a = box->angle;
  const float across_x = cosf(a + 1.5707964f), across_y = sinf(a + 1.5707964f);
  const float spacing = box->height / 17.0f;
  int32_t score = 0;
  float ratio_sum = 0.0f, gap_sum = 0.0f;
  int32_t ratio_n = 0, gap_n = 0;
  float gap_value = 0.0f;
  for (int32_t i = 0; i < kLines; ++i) {
    // Offsets run from -7.5 to 6.5 spacings, inside the box: a height of 170 gives a spacing of 10
    // and lines from -75 to 65.
    const float off = ((float)i - 7.5f) * spacing;
    ZRK_ROTATED_RECT r;
    r.center_x = box->centre_x + off * across_x;
    r.center_y = box->centre_y + off * across_y;
    r.width = box->length;
    r.height = 1.0f;
    r.angle = a;
    // The crop writes trunc(length + 0.5) samples; refuse what the row cannot hold.
    if (!(box->length >= 0.0f) || !((double)box->length + 0.5 < (double)cap)) continue;
    ZRKSYMBOLVERIFY_CROP_SIZE got{0, 0};
    uint32_t partial = 0;
    symverify_crop_rotated(plane, pitch, size, s.row, &got, r, 2, 1, 0, &partial, s.crop_work);
    const int32_t n = got.height >= 1 ? (int32_t)got.width : 0;
    if (n < 7) continue;
    const int32_t m = symverify_proc3_profile_edges(s.row, n, s.edges, (int32_t)cap);
    Proc3ThresholdWalk walk;
    symverify_proc3_threshold_begin(&walk);
    int32_t count = 0, line_best = 0;
    float line_ratio = 0.0f;
    while (symverify_proc3_threshold_next(&walk, s.edges, m, s.list, &count)) {
      int32_t cand;
      if (c39) {
        symverify_code39_find_chars(s.list, count, ref, s.widths);
        cand = symverify_proc3_chain_score(s.list, count, 10);
      } else {
        symverify_code128_find_chars(s.list, count, ref);
        cand = symverify_proc3_chain_score(s.list, count, 6);
      }
      // Only a list that improves the line's score may supply the ratios, so poorer thresholds do
      // not disturb the estimate.
      if (cand > line_best) {
        line_best = cand;
        if (c39) {
          if (ref->wide_ratio > 1.2f) line_ratio = ref->wide_ratio;
          if (ref->gap_ratio > 0.5f) gap_value = ref->gap_ratio;
        }
      }
    }
    score += line_best;
    if (line_ratio > 1.2f && line_ratio < 4.5f) {
      ratio_sum += line_ratio;
      ++ratio_n;
    }
    if (gap_value > 0.5f && gap_value < 6.0f) {
      gap_sum += gap_value;
      ++gap_n;
    }
  }
  // The character search overwrote both estimates for each list; the averages over the lines
  // replace them here. With no usable line, 3 and 1 serve as defaults.
  ref->wide_ratio = ratio_n > 0 ? ratio_sum / ((float)ratio_n + kEps) : 3.0f;
  ref->gap_ratio = gap_n > 0 ? gap_sum / ((float)gap_n + kEps) : 1.0f;
  *slot = score;
}

}  // extern "C"
