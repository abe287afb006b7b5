/*
 * Turns a sequence of class numbers, start and stop included, into barcode text.
 * code1d_decode_classes copies the sequence into the record, and recognise settles symbology and
 * direction, mainly from the first and last class. A backward reading is then reversed and mapped
 * to forward classes, the form the decoders expect. Their verdict, 1 or a negative reason, goes to
 * *status, while the return value reports bad arguments.
 */
#include "codereader/oned/code1d_symbology.h"

#include <string.h>

#include "codereader/code2d/code2d_status.h"
#include "codereader/oned/code1d_code128.h"
#include "codereader/oned/code1d_peaks.h"

namespace {

// Indexed by class minus the symbology's first forward class: 'A' at 10 is class 226 for Code 39
// and 612 for Code 93.
const char kCode39Chars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
const char kCodabarChars[] = "0123456789$-:/.+";
// The index is the leading digit, which has no class of its own; '1' marks a digit from 520..529.
const char* const kEan13Parity[10] = {"000000", "001011", "001101", "001110", "010011",
                                      "011001", "011100", "010101", "010110", "011010"};
// Entries 0..9 mean number system 0, 10..19 system 1; the index modulo 10 is the check digit.
const char* const kUpceParity[20] = {"111000", "110100", "110010", "110001", "101100",
                                     "100110", "100011", "101010", "101001", "100101",
                                     "000111", "001011", "001101", "001110", "010011",
                                     "011001", "011100", "010101", "010110", "011010"};
// (%) shifted letters A..Z.
const int kPercentShift[26] = {27,  28,  29,  30,  31,  ';', '<', '=', '>', '?', '[', '\\', ']',
                               '^', '_', '{', '|', '}', '~', 127, 0,   64,  96,  127, 127, 127};

enum Sym { kNone, k128, k39, kItf, kEan8, kEan13, kUpcE, kCodabar, k93 };

bool in(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }
bool ean_digit(uint32_t v) { return in(v, 510, 539) || in(v, 543, 552); }

// Weighted 3, 1, ... from the right over `n` digits.
int32_t ean_check_digit(const int* d, int n) {
  int32_t sum = 0;
  for (int i = 0; i < n; ++i) sum += d[n - 1 - i] * ((i & 1) ? 1 : 3);
  // The outer modulo turns 10 into 0: digits 1234567 sum to 60 and give 0.
  return (10 - sum % 10) % 10;
}

void set_text(CodeRecg1DRecord* rec, const int* digits, int n) {
  for (int i = 0; i < n; ++i) rec->text[i] = (char)('0' + digits[i]);
  rec->text[n] = 0;
  rec->text_length = (uint8_t)n;
}

int32_t fail_ean(CodeRecg1DRecord* rec) {
  rec->text_length = 0;
  rec->text[0] = 0;
  return -5;
}

// Inner classes all in [lo, hi].
bool inner_in(const uint32_t* c, int32_t n, uint32_t lo, uint32_t hi) {
  for (int32_t i = 1; i < n - 1; ++i)
    if (!in(c[i], lo, hi)) return false;
  return true;
}

// Symbology, direction and the structural verdict (0 or -3 / -4).
int32_t recognise(const uint32_t* c, int32_t n, Sym* sym, bool* backward, uint8_t* kind) {
  const uint32_t f = c[0], l = c[n - 1];
  *backward = false;
  // The end class is judged first: a wrong one gives -4, and only then does bad content give -3,
  // with sym and backward already set.
  auto pair = [&](bool last_ok, bool inner_ok, Sym s, bool back) {
    if (!last_ok) return -4;
    *sym = s;
    *backward = back;
    return inner_ok ? 0 : -3;
  };
  if (in(f, 103, 105)) return pair(l == 106, true, k128, false);
  if (f == 214) return pair(in(l, 211, 213), true, k128, true);
  if (f == 259) return pair(l == 260, inner_in(c, n, 216, 258), k39, false);
  if (f == 305) return pair(l == 304, inner_in(c, n, 261, 303), k39, true);
  if (f == 406) return pair(l == 407, inner_in(c, n, 306, 405), kItf, false);
  if (f == 509) return pair(l == 508, inner_in(c, n, 408, 507), kItf, true);
  if (in(f, 570, 573)) return pair(in(l, 574, 577), inner_in(c, n, 554, 569), kCodabar, false);
  if (in(f, 598, 601)) return pair(in(l, 594, 597), inner_in(c, n, 578, 593), kCodabar, true);
  if (f == 649) return pair(l == 650, inner_in(c, n, 602, 648), k93, false);
  if (f == 699) return pair(l == 698, inner_in(c, n, 651, 697), k93, true);
  if (f == 553) {
    if (l != 541 || n != 8) return -4;
    *sym = kUpcE;
    *backward = true;
    for (int i = 1; i <= 6; ++i)
      if (!in(c[i], 530, 539) && !in(c[i], 543, 552)) return -3;
    return 0;
  }
  if (f != 541) return -4;
  if (l == 542) {
    if (n != 8) return -4;
    *sym = kUpcE;
    for (int i = 1; i <= 6; ++i)
      if (!in(c[i], 510, 529)) return -3;
    return 0;
  }
  if (l != 541 || (n != 11 && n != 15)) return -4;
  // Digits per side, so index half + 1 is the centre guard: 1 + 4 + 1 + 4 + 1 = 11, and with six
  // digits 15.
  const int half = n == 11 ? 4 : 6;
  *sym = n == 11 ? kEan8 : kEan13;
  for (int i = 1; i <= half; ++i)
    if (!ean_digit(c[i]) || !ean_digit(c[half + 1 + i])) return -3;
  if (c[half + 1] != 540) return -3;
  if (n == 11) {
    const bool fw = in(c[1], 510, 519);
    if (!fw && !in(c[1], 520, 529)) return -3;
    *backward = !fw;
    for (int i = 1; i <= 4; ++i) {
      if (fw && (!in(c[i], 510, 519) || !in(c[5 + i], 530, 539))) return -3;
      if (!fw && (!in(c[i], 520, 529) || !in(c[5 + i], 543, 552))) return -3;
    }
    return 0;
  }
  int left_a = 0, left_b = 0, right_c = 0, right_back_a = 0;
  for (int i = 1; i <= 6; ++i) {
    const uint32_t lv = c[i], rv = c[7 + i];
    if (in(lv, 530, 539) || in(lv, 543, 552)) return -3;
    if (in(rv, 510, 529)) return -3;
    left_a += in(lv, 510, 519);
    left_b += in(lv, 520, 529);
    right_c += in(rv, 530, 539);
    right_back_a += in(rv, 543, 552);
  }
  // No entry of kEan13Parity has six ones, so six digits from 520..529 can only be the right side
  // read backwards. If the other side is all 543..552, the leading digit is 0 and the kind is
  // UPC-A.
  if (left_b == 6) {
    *backward = true;
    *kind = right_back_a == 6 ? kCode1dUpcA : kCode1dEan13;
    return 0;
  }
  if (right_c != 6) return -3;
  *kind = left_a == 6 ? kCode1dUpcA : kCode1dEan13;
  return 0;
}

// Start and stop come out right because the caller also reverses the order. In the EAN family
// 520..529 and 530..539 mirror each other and trade places, 524 becoming 534 and the reverse,
// while 543..552 go to 510..519.
uint32_t to_forward(Sym sym, uint32_t v) {
  switch (sym) {
    case k39: return v - 45;
    case k93: return v - 49;
    case kItf: return v - 102;
    case kCodabar: return v - 24;
    case kEan8:
    case kEan13:
    case kUpcE:
      if (in(v, 520, 529)) return v + 10;
      if (in(v, 530, 539)) return v - 10;
      if (in(v, 543, 552)) return v - 33;
      if (v == 553) return 542;
      return v;
    default: return v;
  }
}

// Classes must already be range-checked, as recognise does, since they index the table directly.
int32_t table_text(const uint32_t* c, int32_t n, uint32_t base, const char* table,
                   CodeRecg1DRecord* rec) {
  int32_t len = 0;
  for (int32_t i = 1; i < n - 1; ++i) rec->text[len++] = table[c[i] - base];
  rec->text[len] = 0;
  rec->text_length = (uint8_t)len;
  return 1;
}

// Holds for 510..539, so 527 gives 7; classes 543..552 must pass through to_forward first.
int digit(uint32_t cls) { return (int)((cls - 510) % 10); }

}  // namespace

// Data sits at 1..n - 4 and the check characters at n - 3 and n - 2, so n must be at least 5. The
// second check also covers the first. Data 10, 11 give 11 + 20 = 31, then 31 + 22 + 30 = 83, and
// 83 % 47 = 36.
int32_t code1d_code93_check(const uint32_t* c, int32_t n) {
  auto weighted = [&](int32_t last, int32_t cycle) {
    int32_t sum = 0;
    for (int32_t i = last, w = 1; i >= 1; --i, w = w == cycle ? 1 : w + 1)
      sum += (int32_t)(c[i] - 602) * w;
    return sum % 47;
  };
  if (weighted(n - 4, 20) != (int32_t)(c[n - 3] - 602)) return -5;
  if (weighted(n - 3, 15) != (int32_t)(c[n - 2] - 602)) return -5;
  return 1;
}

// Values 43..46 are shifts that need a letter next: 46 then 12 gives 'c'. Control codes and 127
// are consumed but not stored, so the text can be shorter than the data.
int32_t code1d_code93_text(const uint32_t* c, int32_t n, CodeRecg1DRecord* rec) {
  int32_t len = 0;
  int shift = 0;
  for (int32_t i = 1; i <= n - 4; ++i) {
    const int v = (int)(c[i] - 602);
    if (shift != 0) {
      if (v < 10 || v > 35) return -3;
      const int letter = v - 10;
      int code = 0;
      if (shift == 43) code = letter + 1;
      else if (shift == 44) code = kPercentShift[letter];
      else if (shift == 45) code = v + 23;
      else code = 'a' + letter;
      shift = 0;
      if (code >= 32 && code != 127) rec->text[len++] = (char)code;
      continue;
    }
    if (v >= 43) {
      shift = v;
      continue;
    }
    rec->text[len++] = kCode39Chars[v];
  }
  rec->text[len] = 0;
  rec->text_length = (uint8_t)len;
  return 1;
}

// Expects forward classes. The ranges of the six left digits spell the leading digit; an unknown
// pattern fails with -5 like a wrong check digit. Index 7 is the centre guard.
int32_t code1d_ean13_decode(const uint32_t* c, CodeRecg1DRecord* rec) {
  char parity[7];
  for (int i = 0; i < 6; ++i) parity[i] = in(c[1 + i], 520, 529) ? '1' : '0';
  parity[6] = 0;
  int first = -1;
  for (int k = 0; k < 10 && first < 0; ++k)
    if (strcmp(parity, kEan13Parity[k]) == 0) first = k;
  if (first < 0) return fail_ean(rec);
  int d[13];
  d[0] = first;
  for (int i = 0; i < 6; ++i) {
    d[1 + i] = digit(c[1 + i]);
    d[7 + i] = digit(c[8 + i]);
  }
  if (ean_check_digit(d, 12) != d[12]) return fail_ean(rec);
  set_text(rec, d, 13);
  rec->kind = kCode1dEan13;
  return 1;
}

// The left ranges are not tested here; recognise has done that. The leading 0 makes the text 13
// digits long.
int32_t code1d_upca_decode(const uint32_t* c, CodeRecg1DRecord* rec) {
  int d[13];
  d[0] = 0;
  for (int i = 0; i < 6; ++i) {
    d[1 + i] = digit(c[1 + i]);
    d[7 + i] = digit(c[8 + i]);
  }
  if (ean_check_digit(d, 12) != d[12]) return fail_ean(rec);
  set_text(rec, d, 13);
  rec->kind = kCode1dUpcA;
  return 1;
}

int32_t code1d_ean8_decode(const uint32_t* c, CodeRecg1DRecord* rec) {
  int d[8];
  for (int i = 0; i < 4; ++i) {
    d[i] = digit(c[1 + i]);
    d[4 + i] = digit(c[6 + i]);
  }
  if (ean_check_digit(d, 7) != d[7]) return fail_ean(rec);
  set_text(rec, d, 8);
  rec->kind = kCode1dEan8;
  return 1;
}

// The parity pattern supplies number system and check digit, and the check runs over the expanded
// 11 digits. Digits 123450 with pattern 100110 match index 5: system 0, check 5. They expand to 0
// 12000 00345, whose weighted sum 35 gives 5, so the text is 01234505.
int32_t code1d_upce_decode(const uint32_t* c, CodeRecg1DRecord* rec) {
  char parity[7];
  int d[6];
  for (int i = 0; i < 6; ++i) {
    parity[i] = in(c[1 + i], 520, 529) ? '1' : '0';
    d[i] = digit(c[1 + i]);
  }
  parity[6] = 0;
  int index = -1;
  for (int k = 0; k < 20 && index < 0; ++k)
    if (strcmp(parity, kUpceParity[k]) == 0) index = k;
  if (index < 0) return fail_ean(rec);
  const int system = index < 10 ? 0 : 1, check = index % 10;
  int e[11] = {system};
  const int* x = d;
  int* o = e + 1;
  // The last digit decides where the zeros return: 123453 becomes 12300 00045, 123454 becomes
  // 12340 00005, 123457 becomes 12345 00007.
  switch (x[5]) {
    case 0: case 1: case 2:
      o[0] = x[0]; o[1] = x[1]; o[2] = x[5]; o[3] = o[4] = o[5] = o[6] = 0;
      o[7] = x[2]; o[8] = x[3]; o[9] = x[4];
      break;
    case 3:
      o[0] = x[0]; o[1] = x[1]; o[2] = x[2]; o[3] = o[4] = o[5] = o[6] = o[7] = 0;
      o[8] = x[3]; o[9] = x[4];
      break;
    case 4:
      o[0] = x[0]; o[1] = x[1]; o[2] = x[2]; o[3] = x[3];
      o[4] = o[5] = o[6] = o[7] = o[8] = 0; o[9] = x[4];
      break;
    default:
      o[0] = x[0]; o[1] = x[1]; o[2] = x[2]; o[3] = x[3]; o[4] = x[4];
      o[5] = o[6] = o[7] = o[8] = 0; o[9] = x[5];
      break;
  }
  if (ean_check_digit(e, 11) != check) return fail_ean(rec);
  int t[8] = {system, d[0], d[1], d[2], d[3], d[4], d[5], check};
  set_text(rec, t, 8);
  rec->kind = kCode1dUpcE;
  return 1;
}

// Class 313 is pair 7 and gives "07". A sequence of 129 classes makes 254 characters and passes;
// 130 would make 256.
int32_t code1d_itf_decode(const uint32_t* c, int32_t n, CodeRecg1DRecord* rec) {
  // Two digits per pair; a text beyond the record is no valid reading.
  if (2 * (n - 2) > kCode1dMaxText) return -3;
  int32_t len = 0;
  for (int32_t i = 1; i < n - 1; ++i) {
    const uint32_t pair = c[i] - 306;
    rec->text[len++] = (char)('0' + pair / 10);
    rec->text[len++] = (char)('0' + pair % 10);
  }
  rec->text[len] = 0;
  rec->text_length = (uint8_t)len;
  rec->kind = kCode1dItf;
  return 1;
}

int32_t code1d_decode_classes(const uint32_t* classes, const uint8_t* confidences, int32_t n,
                              const uint8_t* rows, int32_t row_width, int32_t mode,
                              CodeRecg1DRecord* rec, int32_t* status, int32_t* positions) {
  if (classes == nullptr || confidences == nullptr || rec == nullptr || status == nullptr)
    return CR_ERR_NULL;
  if (mode < 1 || mode > 4) return CR_ERR_VALUE;
  if (mode == 1 && (rows == nullptr || positions == nullptr)) return CR_ERR_NULL;
  if (n < 0 || n > kCode1dMaxSymbols) return CR_ERR_PARAM;
  rec->text_length = 0;
  rec->text[0] = 0;
  rec->symbol_count = (uint8_t)(n > 255 ? 255 : n);
  // The sequence as read; a decoded backward reading is turned round below.
  if (rec->classes != classes) memmove(rec->classes, classes, sizeof(uint32_t) * (size_t)n);
  if (rec->confidences != confidences) memmove(rec->confidences, confidences, (size_t)n);
  // In mode 1 a 0 from the order check ends the reading unless at least two confidences reach 94.
  if (mode == 1 && code1d_peak_order_check(rows, n, row_width < 64 ? 64 : row_width, positions) == 0) {
    int32_t sure = 0;
    for (int32_t i = 0; i < n; ++i) sure += confidences[i] >= 94;
    if (sure <= 1) {
      *status = -1;
      return 0;
    }
  }
  if (n == 0 || n == 1) {
    *status = n == 0 ? -2 : -4;
    return 0;
  }
  Sym sym = kNone;
  bool backward = false;
  uint8_t ean_kind = kCode1dEan13;
  // On a nonzero verdict the record keeps the classes as read and its kind is not touched.
  const int32_t st = recognise(classes, n, &sym, &backward, &ean_kind);
  if (st != 0) {
    *status = st;
    return 0;
  }
  if (sym == k128) {
    CodeRecg1DRecord scratch;
    int32_t s128 = 0;
    code1d_code128_decode(classes, confidences, n, rows, row_width, 2, &scratch, &s128);
    *status = s128 == -2 ? -2 : (s128 == -6 ? -4 : (s128 == -9 ? -5 : -3));
    return 0;
  }
  uint32_t* c = rec->classes;
  uint8_t* p = rec->confidences;
  // classes may be rec->classes itself, and reversing in place would overwrite entries still to be
  // read, so both arrays are copied first.
  uint32_t tmp[kCode1dMaxSymbols];
  uint8_t tmp_p[kCode1dMaxSymbols];
  memcpy(tmp, classes, sizeof(uint32_t) * (size_t)n);
  memcpy(tmp_p, confidences, (size_t)n);
  for (int32_t i = 0; i < n; ++i) {
    // Backward Code 39 305, 261, 304 becomes 259, 216, 260 and reads "0". Confidences turn along,
    // so index i still matches its class.
    const int32_t j = backward ? n - 1 - i : i;
    c[i] = backward ? to_forward(sym, tmp[j]) : tmp[j];
    p[i] = tmp_p[j];
  }
  int32_t result = 1;
  switch (sym) {
    case k39:
      result = table_text(c, n, 216, kCode39Chars, rec);
      rec->kind = kCode1dCode39;
      break;
    case kCodabar:
      result = table_text(c, n, 554, kCodabarChars, rec);
      rec->kind = kCode1dCodabar;
      break;
    case kItf:
      rec->kind = kCode1dItf;
      result = code1d_itf_decode(c, n, rec);
      break;
    case k93:
      rec->kind = kCode1dCode93;
      if (n < 5) {
        result = -3;
        break;
      }
      result = code1d_code93_check(c, n);
      if (result == 1) result = code1d_code93_text(c, n, rec);
      break;
    case kEan8:
      rec->kind = kCode1dEan8;
      result = code1d_ean8_decode(c, rec);
      break;
    case kUpcE:
      rec->kind = kCode1dUpcE;
      result = code1d_upce_decode(c, rec);
      break;
    case kEan13:
      rec->kind = ean_kind;
      result = ean_kind == kCode1dUpcA ? code1d_upca_decode(c, rec) : code1d_ean13_decode(c, rec);
      break;
    default: result = -3; break;
  }
  *status = result;
  return 0;
}
