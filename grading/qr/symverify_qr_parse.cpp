// Segment parser of the corrected QR data stream.
#include "grading/qr/symverify_qr_decode.h"

namespace {

// A segment that brings the text to this length fails the parse, so at most 4095 characters can
// succeed.
constexpr int32_t kTextLimit = 4096;
constexpr char kAlnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

struct BitReader {
  const uint8_t* data;
  int64_t total;
  int64_t pos;

  int64_t left() const { return total - pos; }
  // Reads the most significant bit first. A short read returns false and leaves both the position
  // and the value untouched.
  bool take(int32_t count, uint32_t* value) {
    if (left() < count) return false;
    uint32_t v = 0;
    for (int32_t i = 0; i < count; ++i, ++pos)
      v = (v << 1) | ((data[pos >> 3] >> (7 - (pos & 7))) & 1u);
    *value = v;
    return true;
  }
};

struct Output {
  ZRKSYMBOLVERIFY_QR_PARSE* parse;
  bool put(uint32_t c) {
    if (parse->length >= parse->capacity) return false;
    parse->out[parse->length++] = (uint8_t)c;
    return true;
  }
};

// Count widths of numeric, alphanumeric and byte segments per version class.
constexpr int32_t kCountBits[3][3] = {{10, 9, 8}, {12, 11, 16}, {14, 13, 16}};

bool numeric(BitReader& in, Output& out, uint32_t n) {
  // The whole segment must be present before any digit is written: 8 digits need two groups of 10
  // bits plus 7, so 27.
  const int64_t need = 10 * (int64_t)(n / 3) + (n % 3 == 1 ? 4 : n % 3 == 2 ? 7 : 0);
  if (in.left() < need) return false;
  uint32_t v = 0;
  for (; n >= 3; n -= 3) {
    if (!in.take(10, &v) || v >= 1000) return false;
    // Leading zeros are kept, so a group value of 7 becomes 007.
    if (!out.put('0' + v / 100) || !out.put('0' + v / 10 % 10) || !out.put('0' + v % 10))
      return false;
  }
  if (n == 2) {
    if (!in.take(7, &v) || v >= 100) return false;
    return out.put('0' + v / 10) && out.put('0' + v % 10);
  }
  if (n == 1) {
    if (!in.take(4, &v) || v >= 10) return false;
    return out.put('0' + v);
  }
  return true;
}

bool alphanumeric(BitReader& in, Output& out, uint32_t n) {
  const int64_t need = 11 * (int64_t)(n / 2) + (n % 2 ? 6 : 0);
  if (in.left() < need) return false;
  uint32_t v = 0;
  // A pair is 45 times the first index plus the second: 462 gives 10 and 12, the characters AC.
  for (; n >= 2; n -= 2) {
    if (!in.take(11, &v) || v >= 45 * 45) return false;
    if (!out.put((uint8_t)kAlnum[v / 45]) || !out.put((uint8_t)kAlnum[v % 45])) return false;
  }
  if (n == 1) {
    if (!in.take(6, &v) || v >= 45) return false;
    return out.put((uint8_t)kAlnum[v]);
  }
  return true;
}

bool bytes_segment(BitReader& in, Output& out, uint32_t n) {
  if (in.left() < 8 * (int64_t)n) return false;
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (!in.take(8, &v) || !out.put(v)) return false;
  return true;
}

// The assignment number is read past and not used.
bool eci(BitReader& in) {
  uint32_t first = 0, rest = 0;
  if (!in.take(8, &first)) return false;
  // The leading bits give the length: 0 means one byte in all, 10 two and 110 three. Other
  // prefixes fail the parse.
  if ((first & 0x80u) == 0) return true;
  if ((first & 0xC0u) == 0x80u) return in.take(8, &rest);
  if ((first & 0xE0u) == 0xC0u) return in.take(16, &rest);
  return false;
}

}  // namespace

extern "C" {

// Returns 0 at a zero mode or once fewer than 4 bits remain, and -1 for bad arguments or a bad
// segment. After a failed segment parse->length still counts the characters already written, so
// the result must be tested first. No terminator is appended.
int32_t symverify_qr_parse_bits(const uint8_t* data, int32_t bytes, int32_t version,
                                ZRKSYMBOLVERIFY_QR_PARSE* parse) {
  if (parse == nullptr || parse->out == nullptr || parse->capacity < 0 || bytes < 0 ||
      (bytes > 0 && data == nullptr) || version < 1 || version > 40)
    return -1;
  parse->length = 0;
  // The class selects the count width: version 9 reads a byte count of 8 bits, version 10 one of
  // 16.
  const int32_t cls = version <= 9 ? 0 : version <= 26 ? 1 : 2;
  BitReader in = {data, 8 * (int64_t)bytes, 0};
  Output out = {parse};
  while (in.left() >= 4) {
    uint32_t mode = 0, count = 0;
    in.take(4, &mode);
    bool ok = false;
    switch (mode) {
      case 0:
        return 0;
      case 1:
        ok = in.take(kCountBits[cls][0], &count) && numeric(in, out, count);
        break;
      case 2:
        ok = in.take(kCountBits[cls][1], &count) && alphanumeric(in, out, count);
        break;
      case 4:
        ok = in.take(kCountBits[cls][2], &count) && bytes_segment(in, out, count);
        break;
      case 7:
        ok = eci(in);
        break;
      default:
        break;
    }
    if (!ok || parse->length >= kTextLimit) return -1;
  }
  return 0;
}

}  // extern "C"
