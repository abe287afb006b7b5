// Analysis of one final scan line and its alignment with the known symbol.
#include "grading/proc3/symverify_proc3_align.h"

#include <string.h>

#include "grading/analysis/symverify_carve.h"

namespace {

// Smallest module total that symverify_proc3_line_profile divides by; at or below it the module
// width is 0.
constexpr float kEps = 1.1920929e-7f;

struct AlignScratch {
  int32_t* start;       // per character, -1 unmatched
  int32_t* best_start;
  ZRK_POINT_F* pairs;   // also the Code 39 width scratch
  uint8_t* used;        // per edge
};

// The four arrays must fit the size symverify_align_mem_size reports, which is a separate formula:
// pairs and used take 9n bytes of its 12n term. An array added here needs that formula raised too.
uint64_t carve_align(int32_t n, void* base, AlignScratch* s) {
  using namespace symverify_plan;
  const uint64_t c = count(n);
  Carver k(base);
  s->start = k.take<int32_t>(zrk_mul_sat(c, 4));
  s->best_start = k.take<int32_t>(zrk_mul_sat(c, 4));
  s->pairs = k.take<ZRK_POINT_F>(zrk_mul_sat(c, 8));
  s->used = k.take(c);
  return k.used();
}

struct ProfileScratch {
  uint8_t* profile;
  Proc3Edge* base;
  Proc3Edge* list;
  Proc3Edge* removed;
  Proc3Edge* aligned;
  Proc3Edge* kept;
  void* align;
};

// With a null base this only adds up sizes, so symverify_proc3_profile_mem_size and the real
// carving share one layout. The nested alignment block is sized for the same n that is later
// passed as capacity to symverify_proc3_align_symbol.
uint64_t carve_profile(int32_t n, void* base, ProfileScratch* s) {
  using namespace symverify_plan;
  const uint64_t c = count(n);
  uint64_t align = 0;
  symverify_align_mem_size(n, &align);
  Carver k(base);
  s->profile = k.take(c);
  s->base = k.take<Proc3Edge>(zrk_mul_sat(c, sizeof(Proc3Edge)));
  s->list = k.take<Proc3Edge>(zrk_mul_sat(c, sizeof(Proc3Edge)));
  s->removed = k.take<Proc3Edge>(zrk_mul_sat(c, sizeof(Proc3Edge)));
  s->aligned = k.take<Proc3Edge>(zrk_mul_sat(c, sizeof(Proc3Edge)));
  s->kept = k.take<Proc3Edge>(zrk_mul_sat(c, sizeof(Proc3Edge)));
  s->align = k.take(align);
  return k.used();
}

// One alignment's geometry.
struct Symbol {
  bool c39;
  int32_t step;   // edges per character step
  int32_t chars;
  // Code 128 has 6 * chars + 2, since its last character writes 8 edges: 5 characters give 4 * 6 +
  // 8 = 32. Code 39 has 10 per character.
  int32_t edges;  // e
  // Edges written for character c.
  int32_t written(int32_t c) const { return c39 ? 10 : (c == chars - 1 ? 8 : 6); }
  // Edges marked used per matched character.
  int32_t marked() const { return c39 ? 10 : 6; }
};

float map_pos(const Proc3Mapping& m, float x) { return m.slope * x + m.intercept; }

// Characters are walked in order, so the fit, which uses only the two end pairs, spans the
// outermost matched characters. With no match the map stays as it was.
void fit_matched(const Symbol& sym, const Proc3Reference* ref, const Proc3Edge* edges,
                 const int32_t* start, ZRK_POINT_F* pairs, Proc3Mapping* map) {
  const int32_t per = sym.c39 ? 10 : 6;
  int32_t n = 0;
  for (int32_t c = 0; c < sym.chars; ++c) {
    if (start[c] < 0) continue;
    for (int32_t j = 0; j < per; ++j) {
      pairs[n].x = ref->positions[sym.step * c + j];
      pairs[n].y = edges[start[c] + j].position;
      ++n;
    }
  }
  if (n > 0) symverify_fit_two_point_line(pairs, n, map);
}

}  // namespace

extern "C" {

// The line runs through the first and last pair only. Pairs (0, 100) and (35, 170) give slope 2
// and intercept 100, so module position 10 maps to pixel 120.
void symverify_fit_two_point_line(const ZRK_POINT_F* pairs, int32_t n, Proc3Mapping* out) {
  const ZRK_POINT_F f = pairs[0], l = pairs[n - 1];
  const float dx = l.x - f.x;
  // A single point (or coinciding ends) gives a flat map through it.
  out->slope = dx != 0.0f ? (l.y - f.y) / dx : 0.0f;
  out->intercept = f.y - out->slope * f.x;
}

void symverify_align_mem_size(int32_t n, uint64_t* bytes) {
  using namespace symverify_plan;
  const uint64_t c = count(n);
  *bytes = zrk_add_sat(zrk_add_sat(zrk_mul_sat(2, r128(c, 4)), r128(c, 12)), 384);
}

// An edge whose key equals that of a symbol character seeds a chain of characters spaced S edges
// apart. A chain of two or more fixes a position map, the map guides the search for the remaining
// characters, and the seed with the most matched characters supplies the output.
void symverify_proc3_align_symbol(Proc3Edge* edges, int32_t m, Proc3Reference* ref,
                                  Proc3Edge* out, int32_t capacity, int32_t* out_count,
                                  int32_t* score, void* scratch) {
  *out_count = 0;
  *score = 0;
  Symbol sym;
  sym.c39 = ref->kind == PROC3_KIND_CODE39;
  sym.step = sym.c39 ? 10 : 6;
  sym.chars = ref->char_count;
  sym.edges = ref->element_count + 1;
  // The edge count must agree with the character count, because the output is filled in
  // per-character blocks that have to cover exactly sym.edges records.
  if (m < 1 || m > capacity || sym.chars < 1 || sym.edges > capacity ||
      sym.edges != (sym.c39 ? 10 * sym.chars : 6 * sym.chars + 2))
    return;
  AlignScratch s;
  carve_align(capacity, scratch, &s);
  if (sym.c39)
    symverify_code39_find_chars(edges, m, ref, reinterpret_cast<float*>(s.pairs));
  else
    symverify_code128_find_chars(edges, m, ref);

  const int32_t nc = sym.chars, S = sym.step;
  const float* refpos = ref->positions;
  int32_t best = 0;
  Proc3Mapping best_map{0.0f, 0.0f};
  auto mark = [&](int32_t first) {
    for (int32_t j = 0; j < sym.marked(); ++j) s.used[first + j] = 1;
  };
  // The stop pattern needs its eight edges inside the list.
  auto matches = [&](int32_t c, int32_t ed) {
    if (c == nc - 1) return edges[ed].start_stop == 1 && ed + sym.written(c) - 1 <= m - 1;
    return edges[ed].key == ref->keys[c];
  };
  for (int32_t u = 0; u < m; ++u) {
    if (edges[u].key == 0) continue;
    for (int32_t r = 0; r < nc; ++r) {
      // The longest chain that can start at r is nc - r, and it shrinks as r grows, so the loop
      // can end: with 10 characters and best 8, r = 3 leaves only 7.
      if (nc - r < best) break;
      if (ref->keys[r] != edges[u].key) continue;
      int32_t chain = 0;
      while (r + chain <= nc - 1 && u + S * chain <= m - 1 && matches(r + chain, u + S * chain))
        ++chain;
      if (chain < 2) continue;
      for (int32_t c = 0; c < nc; ++c) s.start[c] = -1;
      memset(s.used, 0, (size_t)m);
      for (int32_t k = 0; k < chain; ++k) {
        s.start[r + k] = u + S * k;
        mark(u + S * k);
      }
      Proc3Mapping map{0.0f, 0.0f};
      fit_matched(sym, ref, edges, s.start, s.pairs, &map);
      int32_t matched = chain;
      for (int32_t c = 0; c < nc; ++c) {
        if (s.start[c] >= 0) continue;
        const bool last = c == nc - 1;
        const float x0 = map_pos(map, refpos[S * c]);
        // The last Code 39 character has no following start: its span ends
        // one gap (one module) after the symbol's last edge.
        const float x1 = sym.c39 && last ? map_pos(map, refpos[sym.edges - 1] + 1.0f)
                                         : map_pos(map, refpos[S * c + S]);
        const int32_t end = sym.c39 && last ? 9 : S;
        int32_t take = -1;
        float take_dev = 0.0f;
        for (int32_t e = 0; e + end <= m - 1; ++e) {
          // Edges already given to one character are not reused, so one printed character cannot
          // stand for two in the symbol.
          if (s.used[e] || s.used[e + end]) continue;
          if (last ? !(edges[e].start_stop == 1 && e + sym.written(c) - 1 <= m - 1)
                   : edges[e].key != ref->keys[c])
            continue;
          // The candidate's midpoint must fall strictly inside the span the map predicts for
          // character c. This tells apart repeated characters, which share a key.
          const float mid = (edges[e].position + edges[e + end].position) * 0.5f;
          if (!(mid > x0 && mid < x1)) continue;
          // Code 39 candidates carry no deviation, so the last one in the span wins. For Code 128
          // the smallest deviation wins, and the earlier edge on a tie.
          if (sym.c39) {
            take = e;
          } else if (take < 0 || edges[e].deviation < take_dev) {
            take = e;
            take_dev = edges[e].deviation;
          }
        }
        if (take >= 0) {
          s.start[c] = take;
          mark(take);
          ++matched;
        }
      }
      // The fill may have added characters outside the chain, so the map is fitted again and
      // predictions rest on the widest matched span.
      fit_matched(sym, ref, edges, s.start, s.pairs, &map);
      if (matched > best) {
        best = matched;
        best_map = map;
        memcpy(s.best_start, s.start, (size_t)nc * sizeof(int32_t));
      }
    }
  }
  if (best < 2) return;

  // Counts copied edges, not predicted ones. With 32 edges and one six-edge character missing it
  // is 26, and the rounded score is (26 * 200 + 32) / 64 = 81.
  int32_t found = 0;
  for (int32_t c = 0; c < nc; ++c) {
    const int32_t base = S * c, ec = sym.written(c);
    if (s.best_start[c] >= 0) {
      memcpy(out + base, edges + s.best_start[c], (size_t)ec * sizeof(Proc3Edge));
      found += ec;
      continue;
    }
    for (int32_t j = 0; j < ec; ++j) {
      Proc3Edge& o = out[base + j];
      memset(&o, 0, sizeof(o));
      o.position = map_pos(best_map, refpos[base + j]);
      o.direction = PROC3_DIR_PREDICTED;
    }
  }
  // Widths come from the known symbol for measured and predicted edges alike. The last edge starts
  // no element, hence its 0.
  for (int32_t j = 0; j < sym.edges - 1; ++j)
    out[j].modules = sym.c39 ? ref->code39_widths[j] : (float)ref->widths[j];
  out[sym.edges - 1].modules = 0.0f;
  *out_count = sym.edges;
  *score = (int32_t)(((int64_t)found * 200 + sym.edges) / (2 * (int64_t)sym.edges));
}

void symverify_proc3_profile_mem_size(int32_t n, uint64_t* bytes) {
  ProfileScratch s;
  *bytes = carve_profile(n, nullptr, &s);
}

// Blends the rows into one profile, tries its thresholded lists under up to three minimum widths
// and keeps the best-scoring alignment. Module width and quiet-zone limits then come from that
// alignment and the list behind it. A failed guard or alignment leaves count and module_width at
// 0.
void symverify_proc3_line_profile(const uint8_t* rows, int32_t n, Proc3Reference* ref,
                                  Proc3LineResult* line, int32_t* score, void* scratch) {
  line->count = 0;
  line->module_width = 0.0f;
  *score = 0;
  const int32_t e = ref->element_count + 1;
  if (rows == nullptr || n < 8 || e + 2 > n || e + 2 > PROC3_LINE_EDGES) return;
  ProfileScratch s;
  carve_profile(n, scratch, &s);
  const uint8_t* r0 = rows;
  const uint8_t* r1 = rows + n;
  const uint8_t* r2 = rows + 2 * (int64_t)n;
  // The middle row weighs double: 100, 120 and 110 give 450 / 4 = 112. The weights add up to 4, so
  // the result fits a byte.
  for (int32_t k = 0; k < n; ++k)
    s.profile[k] = (uint8_t)(((int32_t)r0[k] + 2 * (int32_t)r1[k] + (int32_t)r2[k]) / 4);
  const int32_t m = symverify_proc3_profile_edges(s.profile, n, s.base, n);

  static const float kMinWidth[3] = {0.0f, 0.8f, 1.6f};
  int32_t best = 0, kept_count = 0, symbol_count = 0;
  Proc3ThresholdWalk walk;
  symverify_proc3_threshold_begin(&walk);
  int32_t tc = 0;
  while (symverify_proc3_threshold_next(&walk, s.base, m, s.list, &tc)) {
    int32_t last_aligned = 0;
    // Starting at -1 lets the 0.8 filter run. If the narrowest width it kept is above 1.6, the
    // next filter would remove nothing and is skipped.
    float prev_min = -1.0f;
    for (int32_t wi = 0; wi < 3; ++wi) {
      const float w = kMinWidth[wi];
      Proc3Edge* list = s.list;
      int32_t lc = tc;
      if (wi > 0) {
        if (!(prev_min <= w)) continue;
        memcpy(s.removed, s.list, (size_t)tc * sizeof(Proc3Edge));
        list = s.removed;
        float min_kept = 2147483648.0f;
        // A narrow element loses both its edges, which keeps directions alternating and merges its
        // neighbours. For w = 0.8, edges at 10, 20, 20.5 and 30 become 10 and 30. Passes repeat
        // until one removes nothing.
        for (;;) {
          int32_t o = 0, j = 0;
          while (j < lc) {
            if (j == lc - 1) {
              list[o++] = list[j++];
              continue;
            }
            const float width = list[j + 1].position - list[j].position;
            if (width > w) {
              if (width < min_kept) min_kept = width;
              list[o++] = list[j++];
            } else {
              j += 2;
            }
          }
          const bool changed = o != lc;
          lc = o;
          if (!changed) break;
        }
        prev_min = min_kept;
      }
      // An equal count is taken as the list just aligned, so the costly alignment is not repeated.
      if (lc == last_aligned) continue;
      last_aligned = lc;
      int32_t oc = 0, sc = 0;
      symverify_proc3_align_symbol(list, lc, ref, s.aligned, n, &oc, &sc, s.align);
      // A tie goes to the later list, which has the higher threshold or the wider filter. Writing
      // from edges + 1 leaves slot 0 for the quiet-zone start.
      if (sc >= best) {
        best = sc;
        symbol_count = oc;
        if (oc > 0) memcpy(line->edges + 1, s.aligned, (size_t)oc * sizeof(Proc3Edge));
        memcpy(s.kept, list, (size_t)lc * sizeof(Proc3Edge));
        kept_count = lc;
      }
    }
  }
  *score = best;
  const int32_t c = symbol_count;
  if (c <= 0) return;
  Proc3Edge* out = line->edges + 1;
  float psum = 0.0f, msum = 0.0f;
  for (int32_t j = 0; j <= c - 2; ++j) {
    if (!(out[j].modules > 0.0f)) continue;
    psum += out[j + 1].position - out[j].position;
    msum += out[j].modules;
  }
  const float x = msum > kEps ? psum / msum : 0.0f;
  float qs = 1.0f, qe = (float)(n - 2);
  // The last rising edge passed is the nearest place before the symbol where dark ends. The
  // half-module margin keeps the symbol's own first edge out: with that edge at 50 and x = 2,
  // edges up to 49 count. If there is none, sample 1 stands.
  for (int32_t j = 0; j < kept_count && s.kept[j].position <= out[0].position - x * 0.5f; ++j)
    if (s.kept[j].direction == PROC3_DIR_RISING) qs = s.kept[j].position;
  // The same search from the far end inwards: the falling edge nearest to the symbol marks where
  // the next dark area starts, else n - 2 stands.
  for (int32_t j = kept_count - 1; j >= 0 && s.kept[j].position >= out[c - 1].position + x * 0.5f;
       --j)
    if (s.kept[j].direction == PROC3_DIR_FALLING) qe = s.kept[j].position;
  memset(&line->edges[0], 0, sizeof(Proc3Edge));
  line->edges[0].position = qs;
  memset(&line->edges[c + 1], 0, sizeof(Proc3Edge));
  line->edges[c + 1].position = qe;
  line->count = c + 2;
  line->module_width = x;
}

}  // extern "C"
