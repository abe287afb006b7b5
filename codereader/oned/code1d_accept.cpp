/*
 * Decides whether a decoded 1D record may stand, by its confidences and, where these leave doubt,
 * by a second read of the same strip. The verify functions act on status 1 only and can lower it
 * to 0; the retry acts on status 2 only and can replace the record with a second reading of status
 * 1. A return of 0 does not mean accepted, so callers must look at the status. If the second read
 * returns an error, that code is passed on and the record stays unchanged.
 */
#include "codereader/oned/code1d_accept.h"

#include <stdlib.h>
#include <string.h>

#include "codereader/code2d/code2d_status.h"

namespace {

// The counts are nested because the limits passed in fall: with 85, 74, 55 and 30, a confidence of
// 50 adds to the first three.
struct Counts {
  int32_t below[4];
};

// Inner symbols (1..n-2) below each limit.
Counts inner_below(const CodeRecg1DRecord& r, const int32_t limits[4]) {
  Counts c{{0, 0, 0, 0}};
  for (int32_t k = 1; k + 1 < r.symbol_count; ++k)
    for (int j = 0; j < 4; ++j) c.below[j] += r.confidences[k] < limits[j];
  return c;
}

int32_t diff(const CodeRecg1DRecord& r, int32_t i, int32_t j) {
  return abs((int32_t)r.confidences[i] - (int32_t)r.confidences[j]);
}

bool same_classes(const CodeRecg1DRecord& a, const CodeRecg1DRecord& b, int32_t n) {
  for (int32_t k = 0; k < n; ++k)
    if (a.classes[k] != b.classes[k]) return false;
  return true;
}

void reject(CodeRecg1DRecord* r) { r->status = 0; }

bool is_itf(const CodeRecg1DRecord& r) { return r.kind == kCode1dItf; }
bool long_table_code(const CodeRecg1DRecord& r) {
  return (r.kind == kCode1dCode39 || r.kind == kCode1dCodabar) && r.symbol_count > 27;
}

// Step 6 of the multi tests: a second reading that did not decode.
void weak_second(CodeRecg1DRecord* r, const CodeRecg1DRecord& r2) {
  const int32_t n = r->symbol_count, m = r2.symbol_count;
  if (m != n) return reject(r);
  int32_t mismatches = 0, sum = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (r->classes[k] != r2.classes[k]) {
      ++mismatches;
      sum += r->confidences[k];
    }
  }
  // At most one symbol in five may differ, and neither the first nor the last: 10 symbols allow
  // two mismatches, 9 only one.
  const bool ends = n > 0 && r->classes[0] == r2.classes[0] && r->classes[n - 1] == r2.classes[n - 1];
  if (5 * mismatches <= n && ends && sum >= 5 * mismatches) return;
  reject(r);
}

bool bad(const uint8_t* strip, const CodeRecg1DRecord* r, const Code1dReader* reader) {
  return strip == nullptr || r == nullptr || reader == nullptr;
}

}  // namespace

int32_t code1d_verify_code128(const uint8_t* strip, Code2dSize size, CodeRecg1DRecord* r,
                              Code1dReader* reader, CodeRecgTraceWord* trace) {
  if (bad(strip, r, reader)) return CR_ERR_NULL;
  if (r->status != 1) return 0;
  const int32_t n = r->symbol_count;
  const uint8_t* p = r->confidences;
  if (n < 1 || p[0] < 20 || p[n - 1] < 20) return reject(r), 0;
  static const int32_t limits[4] = {85, 74, 55, 30};
  const Counts c = inner_below(*r, limits);
  const int32_t a = c.below[0], b = c.below[1], cc = c.below[2], d = c.below[3];
  // With n = 12, up to five inner symbols may be below 85. A single symbol fails here, as 0 > -1.
  if (b > 3 || cc > 2 || d >= 2 || 2 * a > n - 2) return reject(r), 0;
  // The test n >= 5 comes before the differences, which read up to three places in from either
  // end.
  const bool steady = p[0] >= 98 && p[n - 1] >= 98 && n >= 5 && diff(*r, 0, 1) < 15 &&
                      diff(*r, n - 1, n - 2) < 15 && diff(*r, 1, 2) < 15 &&
                      diff(*r, n - 2, n - 3) < 15;
  CodeRecg1DRecord r2;
  memset(&r2, 0, sizeof r2);
  if (steady) {
    if (a == 0 && cc == 0) return 0;
    const int32_t st = code1d_read_code128(strip, size, 0, 2, &r2, reader, trace);
    if (st != 0) return st;
    const int32_t m = r2.symbol_count;
    if (r2.status == 1) {
      if (m != n || !same_classes(*r, r2, n)) reject(r);
      return 0;
    }
    if (r2.status == 0 || m != n) return reject(r), 0;
    int32_t mismatches = 0;
    for (int32_t k = 1; k + 1 < n; ++k) {
      if (r2.classes[k] == r->classes[k]) continue;
      // A difference is fatal where the first reading is weak or clearly beaten: 70 against 96
      // rejects, 85 against 96 counts as one mismatch.
      if (p[k] < 40 || (p[k] < 80 && r2.confidences[k] > 95)) return reject(r), 0;
      ++mismatches;
    }
    // The one mismatch allowed needs at least 7 symbols, since 5 * 1 must not exceed n - 2.
    if (mismatches > 1 || 5 * mismatches > n - 2) reject(r);
    return 0;
  }
  const int32_t st = code1d_read_code128(strip, size, 1, 1, &r2, reader, trace);
  if (st != 0) return st;
  const int32_t m = r2.symbol_count;
  if (r2.status == 1) {
    if (m != n || !same_classes(*r, r2, n)) return reject(r), 0;
    if (n <= 4)
      for (int32_t k = 0; k < n; ++k)
        if (r->classes[k] < 85) return reject(r), 0;
    // These are integer means: ends of 60 and 80 give 70 and pass, 60 and 79 give 69 and reject.
    if ((p[0] + r2.confidences[0]) / 2 < 70 || (p[n - 1] + r2.confidences[n - 1]) / 2 < 70)
      reject(r);
    return 0;
  }
  if (r2.status == 2) {
    if (m != n) return reject(r), 0;
    int32_t mismatches = 0;
    for (int32_t k = 0; k < n; ++k) {
      if (r2.classes[k] == r->classes[k]) continue;
      if (p[k] < 40 || (p[k] < 80 && r2.confidences[k] > 95)) return reject(r), 0;
      ++mismatches;
    }
    const bool ends = r->classes[0] == r2.classes[0] && r->classes[n - 1] == r2.classes[n - 1];
    if (!(5 * mismatches <= n && ends)) reject(r);
    return 0;
  }
  reject(r);
  return 0;
}

// A refusal below returns 0 and leaves the first record as it was, with status 2.
int32_t code1d_retry_code128(const uint8_t* strip, Code2dSize size, CodeRecg1DRecord* r,
                             Code1dReader* reader, CodeRecgTraceWord* trace) {
  if (bad(strip, r, reader)) return CR_ERR_NULL;
  if (r->status != 2) return 0;
  const int32_t n = r->symbol_count;
  const uint8_t* p = r->confidences;
  if (n < 1) return 0;
  // The length tests keep the neighbour indexes inside the reading; one or two symbols are judged
  // by their ends alone.
  const bool plain = p[0] >= 50 && p[n - 1] >= 50 &&
                     (n < 3 || (diff(*r, 0, 1) < 15 && diff(*r, n - 1, n - 2) < 15)) &&
                     (n < 4 || (diff(*r, 1, 2) < 15 && diff(*r, n - 2, n - 3) < 15));
  CodeRecg1DRecord r2;
  memset(&r2, 0, sizeof r2);
  const int32_t st = code1d_read_code128(strip, size, plain ? 0 : 1, 2, &r2, reader, trace);
  if (st != 0) return st;
  if (r2.status != 1) return 0;
  const int32_t m = r2.symbol_count;
  if (m < 1) return 0;
  const uint8_t* q = r2.confidences;
  int32_t e = 0, f = 0, g = 0;
  for (int32_t k = 0; k < m; ++k) {
    e += q[k] < 95;
    f += q[k] < 90;
    g += q[k] < 50;
  }
  if (q[0] < 80 || q[m - 1] < 80) return 0;
  // An end between 80 and 89 in the new reading is accepted only if both ends of the first had 90
  // or more.
  if (!(q[0] >= 90 && q[m - 1] >= 90) && (p[0] < 90 || p[n - 1] < 90)) return 0;
  if (f > 3 || g > 0) return 0;
  int32_t mismatches = 0, sum = 0;
  for (int32_t k = 0; k < m && k < n; ++k) {
    if (r2.classes[k] == r->classes[k]) continue;
    if (q[k] < 40 || (p[k] >= 96 && q[k] < 80)) return 0;
    ++mismatches;
    sum += q[k];
  }
  // Here the shorter reading is just the start of the longer one, so nothing but the length speaks
  // for either.
  if (m != n && mismatches == 0) return 0;
  if (mismatches > 1 && 60 * mismatches > sum) return 0;
  // With equal lengths one mismatch needs 7 symbols; with unequal lengths each new confidence must
  // be 95 or more.
  if (m == n || mismatches == 0) {
    if (5 * mismatches > m - 2) return 0;
  } else if (e > 0) {
    return 0;
  }
  *r = r2;
  r->status = 1;
  return 0;
}

int32_t code1d_verify_multi(const uint8_t* strip, Code2dSize size, CodeRecg1DRecord* r,
                            int32_t width_value, Code1dReader* reader, CodeRecgTraceWord* trace) {
  if (bad(strip, r, reader)) return CR_ERR_NULL;
  if (r->status != 1) return 0;
  const int32_t n = r->symbol_count;
  const uint8_t* p = r->confidences;
  if (n < 1 || p[0] < 90 || p[n - 1] < 90 || long_table_code(*r)) return reject(r), 0;
  static const int32_t limits[4] = {93, 85, 50, 35};
  const Counts c = inner_below(*r, limits);
  const int32_t a = c.below[0], b = c.below[1], cc = c.below[2], d = c.below[3];
  if (cc > 1 || d > 0 || 2 * a > n) return reject(r), 0;
  if (is_itf(*r) && n >= 16 && (b > 1 || cc > 0)) return reject(r), 0;
  // An end below 99 needs a neighbour of 90 or more; n < 2 is tested first because p[1] would lie
  // outside the reading.
  const bool ends_sure = n < 2 || ((p[0] >= 99 || p[1] >= 90) && (p[n - 1] >= 99 || p[n - 2] >= 90));
  if (b == 0 && p[0] >= 97 && p[n - 1] >= 97 && ends_sure && n > 4 &&
      (!is_itf(*r) || n == 10 || n == 11))
    return 0;
  // Mode 1 is used for a width value below 16, except for ITF readings of 12 or more symbols,
  // which get mode 4 at any width.
  const int32_t mode = (width_value < 16 && !(is_itf(*r) && n >= 12)) ? 1 : 4;
  CodeRecg1DRecord r2;
  memset(&r2, 0, sizeof r2);
  const int32_t st = code1d_read_multi(strip, size, 1, 1, mode, &r2, reader, trace);
  if (st != 0) return st;
  const int32_t m = r2.symbol_count;
  if (r2.status != 1) return weak_second(r, r2), 0;
  if (m != n || !same_classes(*r, r2, n)) return reject(r), 0;
  const uint8_t* q = r2.confidences;
  if (is_itf(*r) && mode == 4) {
    for (int32_t k = 0; k + 1 < m; ++k)
      if (q[k] < 96) return reject(r), 0;
    return 0;
  }
  if (m < 2) return 0;
  // Both readings count together: an end of 95 needs 99 in the second, as 95 + 98 = 193 is too
  // low.
  if (!(p[0] + q[0] >= 194 && p[1] + q[1] >= 180 && p[m - 1] + q[m - 1] >= 194 &&
        p[m - 2] + q[m - 2] >= 180))
    reject(r);
  return 0;
}

int32_t code1d_verify_codabar93(const uint8_t* strip, Code2dSize size, CodeRecg1DRecord* r,
                                Code1dReader* reader, CodeRecgTraceWord* trace) {
  if (bad(strip, r, reader)) return CR_ERR_NULL;
  if (r->status != 1) return 0;
  const int32_t n = r->symbol_count;
  const uint8_t* p = r->confidences;
  if (n < 1 || p[0] < 95 || p[n - 1] < 95 || long_table_code(*r)) return reject(r), 0;
  static const int32_t limits[4] = {97, 95, 50, 35};
  const Counts c = inner_below(*r, limits);
  const int32_t a = c.below[0], b = c.below[1], cc = c.below[2], d = c.below[3];
  if (cc > 1 || d > 0 || 2 * a > n) return reject(r), 0;
  if (is_itf(*r) && n >= 16 && (b > 1 || cc > 0)) return reject(r), 0;
  // An ITF reading of 16 or more symbols goes to the second read however sure it is.
  if (b == 0 && p[0] >= 99 && p[n - 1] >= 99 && (n < 2 || (p[1] >= 95 && p[n - 2] >= 95)) &&
      !(is_itf(*r) && n >= 16))
    return 0;
  CodeRecg1DRecord r2;
  memset(&r2, 0, sizeof r2);
  const int32_t st = code1d_read_multi(strip, size, 1, 0, 4, &r2, reader, trace);
  if (st != 0) return st;
  const int32_t m = r2.symbol_count;
  if (r2.status != 1) return weak_second(r, r2), 0;
  if (m != n || !same_classes(*r, r2, n)) return reject(r), 0;
  if (m < 2) return 0;
  const uint8_t* q = r2.confidences;
  // Neighbours must sum to 190 here against 180 in the multi test, so 95 and 95 just pass.
  if (!(p[0] + q[0] >= 194 && p[1] + q[1] >= 190 && p[m - 1] + q[m - 1] >= 194 &&
        p[m - 2] + q[m - 2] >= 190))
    reject(r);
  return 0;
}
