/*
 * Turns byte masks into run-length records over the whole image, then measures overlaps, draws and
 * prunes masks by walking those runs. Odd slots are one runs, and the position is the running sum
 * of lengths, so zero-length runs are harmless. The encoder ends each one run at its row's end;
 * the largest-part search relies on that to give a run a single row and column range. That search
 * edits a record in place and clears pixels already drawn with the same value, so it belongs after
 * decoding.
 */
#include "libcnn/layers_cuda/cseg_rle.h"

namespace {

constexpr int32_t kMaxLabels = 10;

// The run count of a record, kept inside its L slots.
int32_t run_count(const float* rle, int32_t L) {
  const float n = rle[L];
  // The negated test also sends a not-a-number count to 0.
  if (!(n > 0.0f)) return 0;
  return n > (float)L ? L : (int32_t)n;
}

int64_t run_len(const float* rle, int32_t i) {
  const float v = rle[i];
  return v > 0.0f ? (int64_t)v : 0;
}

}  // namespace

int64_t cseg_rle_encode(const uint8_t* mask, int32_t bx, int32_t by, int32_t bw, int32_t bh,
                        int32_t Wo, int32_t Ho, int32_t L, float* rle) {
  // Even limit, e.g. 8 for L = 10: a one run opens at an odd count, so there is always a slot left
  // to close it.
  const int32_t limit = L > 2 ? (L - 2) & ~1 : 0;
  int32_t runs = 0;
  int64_t open = (int64_t)bx + (int64_t)by * Wo, area = 0;
  uint8_t value = 0;
  for (int32_t y = 0; y < bh; ++y) {
    const uint8_t* row = mask + (int64_t)y * bw;
    for (int32_t x = 0; x < bw; ++x) {
      const uint8_t v = row[x] != 0 ? 1 : 0;
      if (v != value && runs < limit) {
        rle[runs++] = (float)open;
        if (value == 1) area += open;
        open = 0;
        value = v;
      }
      ++open;
    }
    // Closing here keeps a one run from continuing into the next row; with a full-width box the
    // next row may then start with a zero run of length 0.
    if (value == 1 && runs < limit) {
      rle[runs++] = (float)open;
      area += open;
      open = 0;
      value = 0;
    }
    open += Wo - bw;
  }
  // By now open reaches column bx of the row below the box, hence the - bx. With Wo 4, Ho 3 and a
  // full 2 x 1 box at (1, 1), the runs are 5, 2, 5, which sum to 12.
  rle[runs++] = (float)((int64_t)(Ho - by - bh) * Wo + open - bx);
  rle[L] = (float)runs;
  rle[L + 1] = (float)Wo;
  rle[L + 2] = (float)Ho;
  rle[L + 3] = (float)area;
  return area;
}

void cseg_rle_empty(int32_t Wo, int32_t Ho, int32_t L, float* rle) {
  rle[0] = (float)((int64_t)Wo * Ho);
  rle[L] = 1.0f;
  rle[L + 1] = (float)Wo;
  rle[L + 2] = (float)Ho;
  rle[L + 3] = 0.0f;
}

int64_t cseg_rle_intersection(const float* a, const float* b, int32_t L) {
  const int32_t na = run_count(a, L), nb = run_count(b, L);
  int32_t ia = 0, ib = 0;
  int64_t ea = na > 0 ? run_len(a, 0) : 0, eb = nb > 0 ? run_len(b, 0) : 0;  // run ends
  int64_t pos = 0, inter = 0;
  while (ia < na && ib < nb) {
    const int64_t end = ea < eb ? ea : eb;
    // Runs 2, 3 against 3, 4 overlap on pixels 3 and 4, giving 2.
    if ((ia & 1) && (ib & 1)) inter += end - pos;
    pos = end;
    if (ea == end && ++ia < na) ea += run_len(a, ia);
    if (eb == end && ++ib < nb) eb += run_len(b, ib);
  }
  return inter;
}

int64_t cseg_rle_box_intersection(const float* det_a, const float* det_b, const float* a,
                                  const float* b, int32_t L) {
  // det_b is the later instance j, det_a the earlier i.
  if (det_b[3] >= det_a[5] || det_b[5] <= det_a[3] || det_b[2] >= det_a[4] ||
      det_b[4] <= det_a[2])
    return 0;
  return cseg_rle_intersection(a, b, L);
}

void cseg_rle_decode(const float* rle, int32_t L, float value, float* map, int64_t pixels) {
  const int32_t n = run_count(rle, L);
  int64_t pos = 0;
  for (int32_t i = 0; i + 1 < n; i += 2) {
    pos += run_len(rle, i);
    const int64_t end = pos + run_len(rle, i + 1);
    for (int64_t p = pos; p < end && p < pixels; ++p) map[p] = value;
    pos = end;
  }
}

bool cseg_runs_touch(const cseg_run& upper, const cseg_run& lower) {
  return upper.row + 1 == lower.row && lower.c0 < upper.c1 && upper.c0 < lower.c1;
}

void cseg_run_union(cseg_run* runs, int32_t n, int32_t* areas, int32_t a, int32_t b,
                    int32_t* labels) {
  for (int32_t i = 0; i < n; ++i)
    if (runs[i].label == b) runs[i].label = a;
  areas[a] += areas[b];
  areas[b] = 0;
  // Only the newest label can be handed out again; a lower one stays as a gap with area 0.
  if (b == *labels - 1) --*labels;
}

void cseg_rle_keep_largest(float* rle, int32_t L, cseg_run* runs, int32_t* areas, float value,
                           float* map, int64_t pixels) {
  const int32_t n = run_count(rle, L);
  const int32_t W = rle[L + 1] > 0.0f ? (int32_t)rle[L + 1] : 0;
  if (W <= 0) return;
  for (int32_t i = 0; i < kMaxLabels; ++i) areas[i] = 0;
  int32_t labels = 0, count = 0;
  int64_t pos = 0;
  for (int32_t i = 0; i + 1 < n && count < L / 2; i += 2) {
    pos += run_len(rle, i);
    const int64_t len = run_len(rle, i + 1);
    cseg_run r{-1, (int32_t)(pos / W), (int32_t)(pos % W), (int32_t)(pos % W + len)};
    // Runs are in raster order, so the backward scan stops at the first one more than a row above.
    for (int32_t k = count - 1; k >= 0 && runs[k].row + 1 >= r.row; --k) {
      if (!cseg_runs_touch(runs[k], r)) continue;
      const int32_t other = runs[k].label;
      if (r.label < 0) {
        r.label = other;
      } else if (other != r.label) {
        const int32_t lo = other < r.label ? other : r.label, hi = other < r.label ? r.label : other;
        cseg_run_union(runs, count, areas, lo, hi, &labels);
        // r is not in the table yet, so the union cannot relabel it.
        r.label = lo;
      }
    }
    // Once ten labels are in use, further new parts share the last one.
    if (r.label < 0) r.label = labels < kMaxLabels ? labels++ : kMaxLabels - 1;
    areas[r.label] += (int32_t)len;
    runs[count++] = r;
    pos += len;
  }
  if (count == 0) return;
  int32_t best = 0;
  for (int32_t k = 1; k < kMaxLabels; ++k)
    if (areas[k] > areas[best]) best = k;
  // Rewrite: dropped one runs join the zero runs around them.
  int32_t out = 0, e = 0;
  int64_t zero = 0, area = rle[L + 3] > 0.0f ? (int64_t)rle[L + 3] : 0;
  pos = 0;
  // Writing in place works because out never passes i. Runs 5, 2, 3, 1, 9 with the second part
  // dropped become 5, 2, 13.
  for (int32_t i = 0; i < n; i += 2) {
    const int64_t z = run_len(rle, i);
    zero += z;
    pos += z;
    if (i + 1 >= n) break;
    const int64_t len = run_len(rle, i + 1);
    if (e < count && runs[e].label != best) {
      for (int64_t p = pos; p < pos + len && p < pixels; ++p)
        if (map[p] == value) map[p] = 0.0f;
      area -= len;
      zero += len;
    } else {
      rle[out++] = (float)zero;
      rle[out++] = (float)len;
      zero = 0;
    }
    ++e;
    pos += len;
  }
  rle[out++] = (float)zero;
  rle[L] = (float)out;
  rle[L + 3] = (float)area;
}
