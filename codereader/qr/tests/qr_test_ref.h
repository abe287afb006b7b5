// Symbols for the QR tests: qrencode matrices, an ISO-layout function mask, the format word
// read back from the matrix and the codeword placement, all written here without the decoder.
#pragma once

#include <qrencode.h>
#include <stdint.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace qr_ref {

struct Symbol {
  int version = 0;
  int n = 0;
  std::vector<uint8_t> dark;      // n x n, row-major, 1 dark
  std::vector<uint8_t> function;  // n x n, qrencode's non-data flag
};

inline Symbol from_qrcode(QRcode* code) {
  Symbol s;
  if (code == nullptr) return s;
  s.version = code->version;
  s.n = code->width;
  s.dark.resize(static_cast<size_t>(s.n * s.n));
  s.function.resize(s.dark.size());
  for (size_t i = 0; i < s.dark.size(); ++i) {
    s.dark[i] = code->data[i] & 1;
    s.function[i] = (code->data[i] & 0x80) ? 1 : 0;
  }
  QRcode_free(code);
  return s;
}

// One input segment: a mode and its bytes; ECI segments carry the designator in `eci`.
struct Segment {
  QRencodeMode mode;
  std::string data;
  unsigned eci = 0;
};

inline Symbol encode(const std::vector<Segment>& segs, int version, QRecLevel level) {
  QRinput* in = QRinput_new2(version, level);
  if (in == nullptr) return {};
  for (const Segment& g : segs) {
    const int r = g.mode == QR_MODE_ECI
                      ? QRinput_appendECIheader(in, g.eci)
                      : QRinput_append(in, g.mode, static_cast<int>(g.data.size()),
                                       reinterpret_cast<const unsigned char*>(g.data.data()));
    if (r != 0) {
      QRinput_free(in);
      return {};
    }
  }
  Symbol s = from_qrcode(QRcode_encodeInput(in));
  QRinput_free(in);
  return s;
}

// Alignment-pattern centres of a version.
inline std::vector<int> alignment_positions(int v) {
  if (v < 2) return {};
  const int count = v / 7 + 2;
  const int step = v == 32 ? 26 : (v * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
  std::vector<int> p(static_cast<size_t>(count));
  p[0] = 6;
  for (int i = count - 1, pos = v * 4 + 10; i >= 1; --i, pos -= step) p[static_cast<size_t>(i)] = pos;
  return p;
}

// Function modules of ISO/IEC 18004, row-major n x n.
inline std::vector<uint8_t> iso_function_modules(int v) {
  const int n = 4 * v + 17;
  std::vector<uint8_t> f(static_cast<size_t>(n * n), 0);
  auto rect = [&](int r0, int c0, int h, int w) {
    for (int r = r0; r < r0 + h; ++r)
      for (int c = c0; c < c0 + w; ++c)
        if (r >= 0 && r < n && c >= 0 && c < n) f[static_cast<size_t>(r * n + c)] = 1;
  };
  rect(0, 0, 9, 9);          // finder, separator, format
  rect(0, n - 8, 9, 8);      // top-right finder and format
  rect(n - 8, 0, 8, 9);      // bottom-left finder, format, dark module
  rect(6, 0, 1, n);          // timing row
  rect(0, 6, n, 1);          // timing column
  const std::vector<int> ap = alignment_positions(v);
  for (int r : ap)
    for (int c : ap) {
      const bool on_finder = (r == 6 && c == 6) || (r == 6 && c == ap.back()) ||
                             (r == ap.back() && c == 6);
      if (!on_finder) rect(r - 2, c - 2, 5, 5);
    }
  if (v >= 7) {
    rect(0, n - 11, 6, 3);
    rect(n - 11, 0, 3, 6);
  }
  return f;
}

// Bit matrix of the decoder's layout: row = column of the symbol, bit = row of the symbol.
inline std::vector<uint32_t> to_bits(const std::vector<uint8_t>& m, int n) {
  const int w = (n + 31) / 32;
  std::vector<uint32_t> bits(static_cast<size_t>(w * n), 0);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      if (m[static_cast<size_t>(r * n + c)]) bits[static_cast<size_t>(c * w + r / 32)] |= 1u << (r % 32);
  return bits;
}

// The format word (level bits << 3 | mask) of the first copy, or -1.
inline int format_word(const Symbol& s) {
  const int n = s.n;
  auto at = [&](int r, int c) { return s.dark[static_cast<size_t>(r * n + c)]; };
  // Along the top-left finder: row 8 left to right, then column 8 upwards, timing skipped.
  std::vector<int> seq;
  for (int c = 0; c <= 8; ++c)
    if (c != 6) seq.push_back(at(8, c));
  for (int r = 7; r >= 0; --r)
    if (r != 6) seq.push_back(at(r, 8));
  for (int order = 0; order < 2; ++order) {
    uint32_t read = 0;
    for (int i = 0; i < 15; ++i) read = (read << 1) | static_cast<uint32_t>(seq[static_cast<size_t>(order ? 14 - i : i)]);
    for (uint32_t d = 0; d < 32; ++d) {
      uint32_t rem = d << 10;
      for (int b = 14; b >= 10; --b)
        if (rem & (1u << b)) rem ^= 0x537u << (b - 10);
      if ((((d << 10) | rem) ^ 0x5412u) == read) return static_cast<int>(d);
    }
  }
  return -1;
}

// (row, column) of every bit of the codeword stream, in placement order.
inline std::vector<std::pair<int, int>> placement(const std::vector<uint8_t>& function, int n) {
  std::vector<std::pair<int, int>> out;
  int dir = -1;
  for (int c = n - 1; c >= 1; c -= 2) {
    if (c == 6) c = 5;
    for (int k = 0; k < n; ++k) {
      const int r = dir < 0 ? n - 1 - k : k;
      for (int dc = 0; dc < 2; ++dc)
        if (!function[static_cast<size_t>(r * n + c - dc)]) out.emplace_back(r, c - dc);
    }
    dir = -dir;
  }
  return out;
}

// Block of every codeword of the interleaved stream (data first, then check codewords).
inline std::vector<int> stream_blocks(int blocks, int short_len, int short_blocks, int ec) {
  std::vector<int> owner;
  const int short_data = short_len - ec;
  for (int i = 0; i <= short_data; ++i)
    for (int b = 0; b < blocks; ++b)
      if (i < short_data || b >= short_blocks) owner.push_back(b);
  for (int i = 0; i < ec; ++i)
    for (int b = 0; b < blocks; ++b) owner.push_back(b);
  return owner;
}

}  // namespace qr_ref
