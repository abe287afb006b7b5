/*
 * Turns the bit stream of a corrected QR symbol into text bytes. One cursor runs through the data:
 * qr_decode_bitstream reads a 4-bit mode, hands the cursor to the decoder for that mode, and
 * repeats until a terminator or until fewer than 4 bits remain. The text decoders first go through
 * open_segment, which checks the whole segment against the stream and the text limit, so they
 * write by position without further bounds checks.
 */
#include "codereader/qr/qr_bitstream.h"

namespace {

// Character count bits by version class: numeric, alphanumeric, byte, Kanji.
constexpr int32_t kCountBits[4][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}, {8, 10, 12}};

constexpr char kAlnum[46] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

// Negative after a read that ran short, because qr_read_bits moves the cursor on even then.
int64_t bits_left(const QrBitCursor* c) {
  return (static_cast<int64_t>(c->length) - c->byte_pos) * 8 - c->bit_pos;
}

int32_t version_class(int32_t version) { return version <= 9 ? 0 : version <= 26 ? 1 : 2; }

// Reads the count and reserves room for it; -1 when the characters cannot fit the stream or
// the text would reach the limit. `start` receives the write position.
int32_t open_segment(QrBitCursor* c, int32_t count_bits, int64_t (*bits_for)(int32_t),
                     int32_t* length, int32_t* count, int32_t* start) {
  const int32_t n = qr_read_bits(c, count_bits);
  if (n < 0) return -1;
  if (bits_left(c) < bits_for(n)) return -1;
  // The length grows before any character is decoded, so after a later -1 it already counts
  // characters that may not have been written.
  if (static_cast<int64_t>(*length) + n >= kQrTextLimit) return -1;
  *start = *length;
  *length += n;
  *count = n;
  return 0;
}

// The segment decoders can be called directly with any class; this keeps the index inside the
// three columns of kCountBits.
int32_t clamp_class(int32_t vc) { return vc < 0 ? 0 : vc > 2 ? 2 : vc; }

}  // namespace

int32_t qr_read_bits(QrBitCursor* c, int32_t n) {
  if (c == nullptr || n < 0 || n > 16) return -1;
  const int32_t end = c->bit_pos + n;
  const int64_t bytes_left = static_cast<int64_t>(c->length) - c->byte_pos;
  // Three bytes cover the worst case, 7 bits already used plus 16 wanted, so the exact check
  // matters only near the end.
  if (bytes_left < 3) {
    if (n == 0 && c->bit_pos == 0) return 0;
    if (bytes_left * 8 < end) {
      c->byte_pos += end / 8;
      c->bit_pos = end % 8;
      return -1;
    }
  }
  uint32_t v = c->data[c->byte_pos];
  if (end > 8) v = (v << 8) | c->data[c->byte_pos + 1];
  if (end > 16) v = (v << 8) | c->data[c->byte_pos + 2];
  const int32_t width = end > 16 ? 24 : end > 8 ? 16 : 8;
  // With bit_pos 6 and n 4, end is 10 and width 16: the shift by 6 drops the bits after the field,
  // the mask 15 those before it. The cursor moves to bit 2 of the next byte.
  v = (v >> (width - end)) & ((1u << n) - 1u);
  c->byte_pos += end / 8;
  c->bit_pos = end % 8;
  return static_cast<int32_t>(v);
}

int32_t qr_decode_numeric(QrBitCursor* c, int32_t vc, uint8_t* text, int32_t* length) {
  int32_t count = 0, pos = 0;
  // Three digits take 10 bits, a last pair 7, a last single digit 4: 8 digits need 2 * 10 + 7 = 27
  // bits.
  auto need = [](int32_t k) -> int64_t {
    return 10 * static_cast<int64_t>(k / 3) + (k % 3 == 1 ? 4 : k % 3 == 2 ? 7 : 0);
  };
  if (open_segment(c, kCountBits[0][clamp_class(vc)], need, length, &count, &pos) < 0)
    return -1;
  for (int32_t k = 0; k + 3 <= count; k += 3) {
    const int32_t v = qr_read_bits(c, 10);
    if (v < 0 || v >= 1000) return -1;
    text[pos++] = static_cast<uint8_t>('0' + v / 100);
    text[pos++] = static_cast<uint8_t>('0' + v / 10 % 10);
    text[pos++] = static_cast<uint8_t>('0' + v % 10);
  }
  if (count % 3 == 2) {
    const int32_t v = qr_read_bits(c, 7);
    if (v < 0 || v >= 100) return -1;
    text[pos++] = static_cast<uint8_t>('0' + v / 10);
    text[pos++] = static_cast<uint8_t>('0' + v % 10);
  } else if (count % 3 == 1) {
    const int32_t v = qr_read_bits(c, 4);
    if (v < 0 || v >= 10) return -1;
    text[pos++] = static_cast<uint8_t>('0' + v);
  }
  return 0;
}

int32_t qr_decode_alnum(QrBitCursor* c, int32_t vc, uint8_t* text, int32_t* length) {
  int32_t count = 0, pos = 0;
  auto need = [](int32_t k) -> int64_t { return 11 * static_cast<int64_t>(k / 2) + 6 * (k % 2); };
  if (open_segment(c, kCountBits[1][clamp_class(vc)], need, length, &count, &pos) < 0)
    return -1;
  for (int32_t k = 0; k + 2 <= count; k += 2) {
    const int32_t v = qr_read_bits(c, 11);
    // A pair is 45 * first + second: 462 gives 10 and 12, the characters A and C. The bound keeps
    // both indexes inside the 45 characters.
    if (v < 0 || v >= 45 * 45) return -1;
    text[pos++] = static_cast<uint8_t>(kAlnum[v / 45]);
    text[pos++] = static_cast<uint8_t>(kAlnum[v % 45]);
  }
  if (count % 2 == 1) {
    const int32_t v = qr_read_bits(c, 6);
    if (v < 0 || v >= 45) return -1;
    text[pos++] = static_cast<uint8_t>(kAlnum[v]);
  }
  return 0;
}

int32_t qr_decode_byte(QrBitCursor* c, int32_t vc, uint8_t* text, int32_t* length) {
  int32_t count = 0, pos = 0;
  auto need = [](int32_t k) -> int64_t { return 8 * static_cast<int64_t>(k); };
  if (open_segment(c, kCountBits[2][clamp_class(vc)], need, length, &count, &pos) < 0)
    return -1;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t v = qr_read_bits(c, 8);
    if (v < 0) return -1;
    text[pos++] = static_cast<uint8_t>(v);
  }
  return 0;
}

// The leading bits of the first byte give the size: 0 for 7 value bits, 10 for 14, 110 for 21.
// Bytes 0x81 0x05 give 1 * 256 + 5 = 261.
int32_t qr_decode_eci(QrBitCursor* c) {
  const int32_t b = qr_read_bits(c, 8);
  if (b < 0) return -1;
  if ((b & 0x80) == 0) return b;
  if ((b & 0xC0) == 0x80) {
    const int32_t lo = qr_read_bits(c, 8);
    return lo < 0 ? -1 : (b & 0x3F) * 256 + lo;
  }
  if ((b & 0xE0) == 0xC0) {
    const int32_t lo = qr_read_bits(c, 16);
    return lo < 0 ? -1 : (b & 0x1F) * 65536 + lo;
  }
  return -1;
}

int32_t qr_decode_bitstream(const uint8_t* data, int32_t length, int32_t version,
                            QrDecodedText* text) {
  if (text == nullptr || length < 0) return -1;
  // An empty stream succeeds before data is looked at, so data may be null here.
  if (length == 0) return 0;
  if (data == nullptr || text->text == nullptr || text->length < 0) return -1;
  QrBitCursor c{data, 0, 0, length};
  const int32_t vc = version_class(version);
  for (;;) {
    const int32_t mode = qr_read_bits(&c, 4);
    int32_t r = -1;
    switch (mode) {
      case 0: return 0;
      case 1: r = qr_decode_numeric(&c, vc, text->text, &text->length); break;
      case 2: r = qr_decode_alnum(&c, vc, text->text, &text->length); break;
      case 4: r = qr_decode_byte(&c, vc, text->text, &text->length); break;
      // The designator is checked for form and then dropped; it does not change how later bytes
      // are copied.
      case 7: r = qr_decode_eci(&c) < 0 ? -1 : 0; break;
      default: return -1;  // structured append, FNC1, Kanji and the rest
    }
    if (r < 0 || text->length >= kQrTextLimit) return -1;
    if (bits_left(&c) < 4) return 0;
  }
}
