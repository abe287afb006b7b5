// Per-candidate verification over both images, size harmonisation and the
// finder entries of the verified triple.
#include <algorithm>
#include <cstdlib>

#include "codereader/code2d/code2d_status.h"
#include "codereader/qr/qr_finder_verify.h"

int32_t qr_verify_candidates(const QrVerifyImage* image, int32_t* rec, const QrVerifyWork* work,
                             const int32_t member[kQrBoxCandidates], QrVerifyOutput* out,
                             CodeRecgTraceWord* trace) {
  if (image == nullptr || rec == nullptr || work == nullptr || member == nullptr ||
      out == nullptr || image->binary == nullptr || image->grey == nullptr ||
      image->binary_tables == nullptr || image->grey_tables == nullptr ||
      work->candidates == nullptr || work->hist == nullptr ||
      (work->hits == nullptr && work->hit_capacity > 0))
    return CR_ERR_NULL;
  if (image->width < 1 || image->height < 1) return CR_ERR_SIZE;
  if (image->stride < image->width) return CR_ERR_STRIDE;
  if (rec[kQrModModule] < 1 || work->hit_capacity < 0) return CR_ERR_PARAM;
  code2d_trace(trace, 131260);
  const Code2dSize size = {image->width, image->height};
  const QrBoxCandidateList* list = work->candidates;
  for (int32_t i = 0; i < kQrBoxCandidates; ++i) {
    for (int v = 0; v < 2; ++v) {
      out->verified[v][i] = 0;
      std::fill(out->record[v][i], out->record[v][i] + kQrMeasureWords, 0);
    }
    if (i >= list->count) continue;
    const Code2dPoint cand = {list->entry[i][0], list->entry[i][1]};
    out->position[0][i] = out->position[1][i] = cand;
    if (member[i] == 0) continue;
    code2d_trace(trace, 131262);
    QrScanResult pass[2];
    const uint8_t* imgs[2] = {image->binary, image->grey};
    const QrRunTables* tabs[2] = {image->binary_tables, image->grey_tables};
    for (int p = 0; p < 2; ++p) {
      QrScanContext ctx{imgs[p], image->stride, size, work->hist, 4 * std::max(size.width, size.height),
                        rec, tabs[p], {cand.x >> 2, cand.y >> 2}, 12 * rec[kQrModModule],
                        rec[kQrModSet2], work->hits, work->hit_capacity, 0};
      for (int v = 0; v < 2; ++v) {
        pass[p].centre[v] = cand;
        std::fill(pass[p].record[v], pass[p].record[v] + kQrMeasureWords, 0);
        pass[p].record[v][10] = p == 0 ? -1 : 0;
        pass[p].ok[v] = 0;
      }
      qr_scan_candidate_runs(&ctx, &pass[p], trace);
      code2d_trace(trace, 131264 + p);
    }
    for (int v = 0; v < (rec[kQrModSet2] == 1 ? 2 : 1); ++v) {
      if (pass[0].ok[v] == 0 && pass[1].ok[v] == 0) continue;
      const QrScanResult& r = pass[1].ok[v] ? pass[1] : pass[0];
      out->verified[v][i] = 1;
      out->position[v][i] = r.centre[v];
      std::copy(r.record[v], r.record[v] + kQrMeasureWords, out->record[v][i]);
      out->record[v][i][10] = r.record[v][10] == 1 ? 1 : 0;
      code2d_trace(trace, 131270 + v);
    }
  }
  code2d_trace(trace, 131276);
  return 0;
}

namespace {

bool all_verified(const QrTripleData* t) {
  return t->verified[0] != 0 && t->verified[1] != 0 && t->verified[2] != 0;
}

// Both steps on the words [w0, w0 + n) compared on word `key`; returns whether
// step 2 found both differences of at least 3.
bool harmonise_words(const QrBoxCandidateList* list, QrTripleData* t, int32_t hint, int32_t key,
                     int32_t w0, int32_t n, bool allow_step2) {
  auto f = [&](int k) { return t->record[k][key]; };
  const int32_t d01 = std::abs(f(0) - f(1)), d12 = std::abs(f(1) - f(2)), d20 = std::abs(f(2) - f(0));
  if (!(d01 < 13 && d12 < 13 && d20 < 13)) {
    int32_t target = -1, a = 0, b = 0;
    if (d01 <= 6 && d01 <= d12 && d01 <= d20) {
      target = 2, a = 0, b = 1;
    } else if (d12 <= 6 && d12 <= d01 && d12 <= d20) {
      target = 0, a = 1, b = 2;
    } else if (d20 <= 6 && d20 <= d01 && d20 <= d12) {
      target = 1, a = 2, b = 0;
    }
    if (target >= 0) {
      const int32_t mean = (f(a) + f(b)) >> 1;
      for (int32_t k = 0; k < n; ++k) t->record[target][w0 + k] = mean;
      const int32_t ci = t->index[target];
      *t->position[target] = {list->entry[ci][0], list->entry[ci][1]};
    }
  }
  const bool spread = std::abs(f(0) - f(1)) >= 3 && std::abs(f(1) - f(2)) >= 3;
  if (spread && allow_step2 && hint != kQrNoSizeHint) {
    const int64_t target = 3 * (int64_t)hint;
    int32_t best = 0;
    for (int k = 1; k < 3; ++k)
      if (std::llabs(f(k) - target) < std::llabs(f(best) - target)) best = k;
    const int32_t size = f(best);
    for (int k = 0; k < 3; ++k)
      if (k != best)
        for (int32_t q = 0; q < n; ++q) t->record[k][w0 + q] = size;
  }
  return spread;
}

}  // namespace

void qr_harmonise_finder_sizes(const QrBoxCandidateList* list, QrTripleData* t, int32_t hint,
                               CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131281);
  if (!all_verified(t)) return;
  harmonise_words(list, t, hint, 2, 0, 4, true);
  code2d_trace(trace, 131290);
}

void qr_harmonise_finder_sizes_b(const QrBoxCandidateList* list, QrTripleData* t, int32_t hint,
                                 CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131311);
  if (!all_verified(t)) return;
  const bool vertical_spread = harmonise_words(list, t, hint, 2, 2, 2, true);
  code2d_trace(trace, 131320);
  harmonise_words(list, t, hint, 0, 0, 2, vertical_spread);
  code2d_trace(trace, 131330);
}

void qr_finder_entries_from_triple(const QrBoxCandidateList* list, const QrTripleData* t,
                                   const int32_t* rec, QrFinderEntriesOut* out,
                                   CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131292);
  out->ok = 0;
  int32_t run_h = 12 * rec[kQrModModule], run_v = run_h;
  for (int k = 0; k < 3; ++k) {
    const int32_t ci = t->index[k];
    const Code2dPoint cand = {list->entry[ci][0], list->entry[ci][1]};
    const int32_t* r = t->record[k];
    int32_t x = cand.x, y = cand.y, left, right, up, down;
    if (t->verified[k]) {
      run_h = r[0];
      run_v = r[2];
    }
    const Code2dPoint pos = *t->position[k];
    if (t->verified[k] && 2 * std::abs((int64_t)pos.x - cand.x) < r[2] &&
        2 * std::abs((int64_t)pos.y - cand.y) < r[2]) {
      x = pos.x;
      y = pos.y;
      left = r[0], right = r[1], up = r[2], down = r[3];
    } else {
      left = right = run_h;
      up = down = run_v;
    }
    code2d_trace(trace, 131294);
    const int64_t mean2 = (((int64_t)left + right + up + down) >> 2) * 2;
    if (mean2 >= rec[kQrModSizeLimit] || left < 0 || right < 0 || up < 0 || down < 0) {
      code2d_trace(trace, 131296);
      return;
    }
    const int32_t n = ((((right + left) >> 1) | 1) + 1) + ((((up + down) >> 1) & ~1) + 2);
    QrFinderCandidate& e = out->entries[k];
    if (e.points == nullptr || n > out->point_capacity) {
      code2d_trace(trace, 131296);
      return;
    }
    int32_t i = 0;
    for (int32_t xx = x - left; xx <= x + right; xx += 4) {
      e.points[i].x = xx, e.points[i].y = y - up, e.points[i++].word2 = 2;
      e.points[i].x = xx, e.points[i].y = y + down, e.points[i++].word2 = 3;
    }
    for (int32_t yy = y - up; yy <= y + down; yy += 4) {
      e.points[i].x = x - left, e.points[i].y = yy, e.points[i++].word2 = 0;
      e.points[i].x = x + right, e.points[i].y = yy, e.points[i++].word2 = 1;
    }
    e.x = x;
    e.y = y;
    e.point_count = n;
    e.mean_reach = left / 12;  // quarter module
    e.seed = left;             // three modules
    code2d_trace(trace, 131298);
  }
  out->ok = 1;
  code2d_trace(trace, 131300);
}

namespace {

int32_t build_entries(int32_t* rec, const QrVerifyWork* work, QrVerifyOutput* d, int32_t v,
                      QrFinderEntriesOut* out, CodeRecgTraceWord* trace) {
  out->ok = 0;
  const QrBoxTripleList* tl = work->triples;
  if (tl == nullptr || work->candidates == nullptr || tl->header != 1) return 0;
  QrTripleData t;
  for (int k = 0; k < 3; ++k) {
    const int32_t ci = tl->rec[0][k];
    if (ci < 0 || ci >= kQrBoxCandidates || ci >= work->candidates->count) return 0;
    t.index[k] = ci;
    t.verified[k] = d->verified[v][ci];
    t.record[k] = d->record[v][ci];
    t.position[k] = &d->position[v][ci];
  }
  if (t.record[0][10] == 1 || t.record[1][10] == 1 || t.record[2][10] == 1)
    rec[kQrModPolarityKnown] = 1;
  const int32_t m = rec[kQrModModule];
  const int32_t pair_limit = m < 4 ? 20 : 30, total_limit = m < 4 ? 36 : 51;
  int32_t cls = -1;
  for (int k = 0; k < 3; ++k) {
    if (!t.verified[k]) continue;
    const int32_t* r = t.record[k];
    const int32_t a = r[4] + r[5], b = r[6] + r[7], c = r[8] + r[9];
    if (a > pair_limit || b > pair_limit || c > pair_limit)
      cls = 2;
    else if (a + b + c >= total_limit && cls < 1)
      cls = 1;
  }
  rec[kQrModHitClass] = cls;
  if (v == 0)
    qr_harmonise_finder_sizes(work->candidates, &t, rec[kQrModHint], trace);
  else
    qr_harmonise_finder_sizes_b(work->candidates, &t, rec[kQrModHint], trace);
  qr_finder_entries_from_triple(work->candidates, &t, rec, out, trace);
  return out->ok ? 3 : 0;
}

}  // namespace

int32_t qr_build_finder_entries(int32_t* rec, const QrVerifyWork* work, QrVerifyOutput* data,
                                QrFinderEntriesOut* out, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131276);
  const int32_t n = build_entries(rec, work, data, 0, out, trace);
  code2d_trace(trace, 131301);
  return n;
}

int32_t qr_build_finder_entries_b(int32_t* rec, const QrVerifyWork* work, QrVerifyOutput* data,
                                  QrFinderEntriesOut* out, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131301);
  const int32_t n = build_entries(rec, work, data, 1, out, trace);
  code2d_trace(trace, 131332);
  return n;
}
