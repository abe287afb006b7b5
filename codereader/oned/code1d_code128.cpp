/*
 * Turns a class sequence from a reading net into Code 128 text. code1d_code128_decode tests the
 * sequence step by step, brings a backward reading into forward order, and only then calls the
 * checksum and text routines, which rely on its framing: a start value first, the check value next
 * to last and the stop last. A sequence that cannot be decoded is reported through *status with
 * return value 0; negative returns are kept for bad arguments.
 */
#include "codereader/oned/code1d_code128.h"

#include <string.h>

#include "codereader/code2d/code2d_status.h"
#include "codereader/oned/code1d_peaks.h"

namespace {

// Character of value v in set A (0) or B (1).
char set_char(uint32_t v, int set) {
  if (set == 1) return (char)(v + 32);
  return (char)(v <= 64 ? v + 32 : v - 64);
}

}  // namespace

void code1d_code128_digits(uint32_t value, char* out) {
  out[0] = (char)('0' + value / 10);
  out[1] = (char)('0' + value % 10);
}

// Example: 104, 33, 34, 106 gives 104 + 1 x 33 = 137, and 137 mod 103 = 34 matches the value
// before the stop.
int32_t code1d_code128_checksum(const uint32_t* v, int32_t n) {
  if (n < 2) return 0;
  uint64_t sum = v[0];
  for (int32_t i = 1; i <= n - 3; ++i) sum += (uint64_t)i * v[i];
  return sum % 103 == v[n - 2] ? 1 : 0;
}

int32_t code1d_code128_text(const uint32_t* v, int32_t n, char* text, int32_t capacity) {
  int set = v[0] == 103 ? 0 : (v[0] == 104 ? 1 : 2);  // 0 A, 1 B, 2 C
  int32_t len = 0;
  bool shift = false;
  auto put = [&](char c) {
    if (len + 1 >= capacity) return false;
    text[len++] = c;
    return true;
  };
  for (int32_t i = 1; i <= n - 3; ++i) {
    const uint32_t x = v[i];
    if (set == 2 && x < 100) {
      // One byte stays reserved for the closing zero: with capacity 4 and len 2 a further digit
      // pair is refused.
      if (len + 2 >= capacity) return -1;
      code1d_code128_digits(x, text + len);
      len += 2;
      continue;
    }
    if (x == 96 || x == 97 || x == 102) continue;
    if (x == 99) { set = 2; continue; }
    if (x == 100) { set = 1; continue; }
    if (x == 101) { set = 0; continue; }
    if (x == 98 && !shift) {
      shift = true;
      continue;
    }
    if (x > 95) continue;
    // A shift swaps A and B for one character. Set C never gets here, since its values below 100
    // are digits and the others are skipped or switch the set.
    const int use = shift ? 1 - set : set;
    shift = false;
    if (!put(set_char(x, use))) return -1;
  }
  text[len] = 0;
  return len;
}

int32_t code1d_code128_decode(const uint32_t* classes, const uint8_t* confidences, int32_t n,
                              const uint8_t* rows, int32_t row_width, int32_t mode,
                              CodeRecg1DRecord* rec, int32_t* status) {
  if (classes == nullptr || confidences == nullptr || rec == nullptr || status == nullptr)
    return CR_ERR_NULL;
  if (mode == 1 && rows == nullptr) return CR_ERR_NULL;
  if (n < 0 || n > kCode1dMaxSymbols) return CR_ERR_PARAM;
  rec->text_length = 0;
  rec->text[0] = 0;
  rec->symbol_count = (uint8_t)(n > 255 ? 255 : n);
  if (mode == 1 && code1d_peak_check(rows, n, row_width < 64 ? 64 : row_width) == 0) {
    *status = -1;
    return 0;
  }
  if (n == 0) {
    *status = -2;
    return 0;
  }
  int forward = 0, backward = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (classes[i] == 264) {
      *status = -3;
      return 0;
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    // 107 is no symbol value either.
    if (classes[i] > 214 || classes[i] == 107) {
      *status = -4;
      return 0;
    }
    (classes[i] < 108 ? forward : backward)++;
  }
  if (forward > 0 && backward > 0) {
    *status = -5;
    return 0;
  }
  uint32_t v[kCode1dMaxSymbols];
  uint8_t p[kCode1dMaxSymbols];
  // Backward classes are value + 108, so 214 is the stop 106 and 211..213 are the starts 103..105.
  // A backward sequence without this frame keeps its raw classes and fails the start test below
  // with -6.
  const bool reverse = classes[0] == 214 && classes[n - 1] >= 211 && classes[n - 1] <= 213;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t j = reverse ? n - 1 - i : i;
    v[i] = reverse ? classes[j] - 108 : classes[j];
    p[i] = confidences[j];
  }
  memcpy(rec->classes, v, sizeof(uint32_t) * (size_t)n);
  memcpy(rec->confidences, p, (size_t)n);
  rec->kind = kCode1dCode128;
  if (v[0] < 103 || v[0] > 105 || v[n - 1] != 106 || n < 2) {
    *status = -6;
    return 0;
  }
  // The stop test runs before the start test, so a sequence with both inside reports -8, which
  // code1d_read_code128 turns into status 0, while -7 becomes 3.
  for (int32_t i = 1; i < n - 1; ++i) {
    if (v[i] == 106) {
      *status = -8;
      return 0;
    }
  }
  for (int32_t i = 1; i < n - 1; ++i) {
    if (v[i] >= 103 && v[i] <= 105) {
      *status = -7;
      return 0;
    }
  }
  if (!code1d_code128_checksum(v, n)) {
    *status = -9;
    return 0;
  }
  const int32_t len = code1d_code128_text(v, n, rec->text, kCode1dMaxText + 1);
  if (len < 0) {
    rec->text[0] = 0;
    *status = -3;
    return 0;
  }
  rec->text_length = (uint8_t)len;
  *status = 1;
  return 0;
}
