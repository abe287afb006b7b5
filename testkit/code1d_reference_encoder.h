#pragma once
// Reference encoder of the tests: texts to the class sequences a reading net
// gives, forward and read from the far end.
#include <stdint.h>

#include <string>
#include <vector>

namespace code1d_test {

using Classes = std::vector<uint32_t>;

inline Classes code128_values(const std::string& text) {
  // Set B, with set C for runs of four or more digits and set A for control codes.
  Classes v;
  auto digits_at = [&](size_t i) {
    size_t k = i;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
    return k - i;
  };
  int set = -1;  // 0 A, 1 B, 2 C
  size_t i = 0;
  while (i < text.size()) {
    const size_t run = digits_at(i);
    const unsigned char ch = (unsigned char)text[i];
    int want = run >= 4 ? 2 : (ch < 32 ? 0 : 1);
    if (want == 2 && run % 2 == 1 && set != 2) {
      want = ch < 32 ? 0 : 1;  // odd run: one digit first in A or B
      if (set < 0) v.push_back(want == 0 ? 103 : 104);
      else if (set != want) v.push_back(want == 0 ? 101 : 100);
      set = want;
      v.push_back((uint32_t)(ch - 32));
      ++i;
      continue;
    }
    if (set < 0) v.push_back(103 + (want == 0 ? 0 : (want == 1 ? 1 : 2)));
    else if (set != want) v.push_back(want == 2 ? 99 : (want == 1 ? 100 : 101));
    set = want;
    if (set == 2) {
      while (digits_at(i) >= 2) {
        v.push_back((uint32_t)((text[i] - '0') * 10 + text[i + 1] - '0'));
        i += 2;
      }
    } else {
      v.push_back(ch < 32 ? (uint32_t)ch + 64 : (uint32_t)(ch - 32));
      ++i;
    }
  }
  uint32_t sum = v[0];
  for (size_t k = 1; k < v.size(); ++k) sum += (uint32_t)k * v[k];
  v.push_back(sum % 103);
  v.push_back(106);
  return v;
}

inline Classes backward_code128(const Classes& f) {
  Classes b(f.rbegin(), f.rend());
  for (uint32_t& c : b) c += 108;
  return b;
}

// Forward classes with a fixed offset of the backward form (Code 39, ITF,
// Codabar, Code 93).
inline Classes reversed_plus(const Classes& f, uint32_t add) {
  Classes b(f.rbegin(), f.rend());
  for (uint32_t& c : b) c += add;
  return b;
}

inline int index_of(const char* table, char c) {
  for (int i = 0; table[i]; ++i)
    if (table[i] == c) return i;
  return -1;
}

inline Classes code39_classes(const std::string& text) {
  Classes c{259};
  for (char ch : text) c.push_back(216 + (uint32_t)index_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%", ch));
  c.push_back(260);
  return c;
}

inline Classes itf_classes(const std::string& digits) {
  Classes c{406};
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    c.push_back(306 + (uint32_t)((digits[i] - '0') * 10 + digits[i + 1] - '0'));
  c.push_back(407);
  return c;
}

// "A123B": start and stop letters included.
inline Classes codabar_classes(const std::string& text) {
  Classes c{570 + (uint32_t)(text.front() - 'A')};
  for (size_t i = 1; i + 1 < text.size(); ++i)
    c.push_back(554 + (uint32_t)index_of("0123456789$-:/.+", text[i]));
  c.push_back(574 + (uint32_t)(text.back() - 'A'));
  return c;
}

inline Classes code93_classes(const std::string& text) {
  const char* base = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
  std::vector<int> v;
  for (char ch : text) {
    const int k = index_of(base, ch);
    if (k >= 0 && !(ch >= 'a' && ch <= 'z')) {
      v.push_back(k);
    } else if (ch >= 'a' && ch <= 'z') {
      v.push_back(46);
      v.push_back(10 + ch - 'a');
    } else if (ch >= 33 && ch <= 47) {
      v.push_back(45);
      v.push_back(10 + ch - 33);
    } else {
      v.push_back(44);  // a few (%) codes: ; < = > ?
      v.push_back(15 + ch - ';');
    }
  }
  auto check = [&](int cycle) {
    int sum = 0, w = 1;
    for (size_t i = v.size(); i-- > 0;) {
      sum += v[i] * w;
      w = w == cycle ? 1 : w + 1;
    }
    return sum % 47;
  };
  v.push_back(check(20));
  v.push_back(check(15));
  Classes c{649};
  for (int x : v) c.push_back(602 + (uint32_t)x);
  c.push_back(650);
  return c;
}

// EAN-13 / UPC-A (13 digits, the first giving the left parity), EAN-8 (8).
inline Classes ean_classes(const std::string& d) {
  static const char* parity[10] = {"000000", "001011", "001101", "001110", "010011",
                                   "011001", "011100", "010101", "010110", "011010"};
  Classes c{541};
  const bool eight = d.size() == 8;
  const int half = eight ? 4 : 6;
  const size_t from = eight ? 0 : 1;
  for (int i = 0; i < half; ++i) {
    const uint32_t x = (uint32_t)(d[from + i] - '0');
    const bool b = !eight && parity[d[0] - '0'][i] == '1';
    c.push_back((b ? 520 : 510) + x);
  }
  c.push_back(540);
  for (int i = 0; i < half; ++i) c.push_back(530 + (uint32_t)(d[from + half + i] - '0'));
  c.push_back(541);
  return c;
}

// Eight digits: number system, six digits, check.
inline Classes upce_classes(const std::string& d) {
  static const char* ns0[10] = {"111000", "110100", "110010", "110001", "101100",
                                "100110", "100011", "101010", "101001", "100101"};
  const int check = d[7] - '0';
  const char* pattern = ns0[check];
  std::string ns1;
  if (d[0] == '1') {
    for (int i = 0; i < 6; ++i) ns1 += pattern[i] == '1' ? '0' : '1';
    pattern = ns1.c_str();
  }
  Classes c{541};
  for (int i = 0; i < 6; ++i) c.push_back((pattern[i] == '1' ? 520 : 510) + (uint32_t)(d[1 + i] - '0'));
  c.push_back(542);
  return c;
}

// A reading from the far end: set A reads as backward set A, B as C, C as B,
// the UPC-E end guard as its backward class.
inline Classes backward_ean(const Classes& f) {
  Classes b(f.rbegin(), f.rend());
  for (uint32_t& c : b) {
    if (c >= 510 && c <= 519) c += 33;
    else if (c >= 520 && c <= 529) c += 10;
    else if (c >= 530 && c <= 539) c -= 10;
    else if (c == 542) c = 553;
  }
  return b;
}

}  // namespace code1d_test
