// Data segments decoded from streams written bit by bit in the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codereader/qr/qr_bitstream.h"

namespace {

// Writes QR segment streams bit by bit, most significant bit first, and checks the status and text
// that qr_decode_bitstream returns for them, along with the cursor arithmetic of qr_read_bits. A
// Bits value collects mode, count and payload fields through chained calls; decode hands its bytes
// to the decoder and packs the outcome into a Result. The cases set valid segments beside
// out-of-range, truncated and unsupported ones.
struct Bits {
  std::vector<uint8_t> bytes;
  int nbits = 0;
  Bits& put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      // A zero byte is appended at multiples of 8 bits, so the unused low bits of the last byte
      // read as 0: 12 bits written give 2 bytes with 4 padding bits.
      if (nbits % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1u) bytes.back() |= static_cast<uint8_t>(0x80 >> (nbits % 8));
      ++nbits;
    }
    return *this;
  }
  // The caller picks the width of the count field to suit the version passed to decode: 8 bits up
  // to version 9, 16 bits from version 10.
  Bits& text8(const std::string& s, int count_bits) {
    put(4, 4).put(static_cast<uint32_t>(s.size()), count_bits);
    for (unsigned char c : s) put(c, 8);
    return *this;
  }
};

struct Result {
  int status;
  std::string text;
};

Result decode(const Bits& b, int version = 1) {
  std::vector<uint8_t> buf(8192, 0);
  QrDecodedText t{buf.data(), 0};
  const int r = qr_decode_bitstream(b.bytes.data(), static_cast<int32_t>(b.bytes.size()), version, &t);
  return {r, std::string(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(t.length))};
}

}  // namespace

TEST(QrBitstream, SegmentsTable) {
  struct Case {
    const char* what;
    Bits bits;
    int version;
    int status;
    std::string text;
  };
  // Digit groups take 10, 7 or 4 bits, so 1000, 100 and 10 fit their fields yet stand for no group
  // and must fail. The alphanumeric pair 10 * 45 + 36 = 486 splits into 10, 'A', and 36, a space;
  // 44 is ':'.
  const Case cases[] = {
      {"empty data", Bits{}, 1, 0, ""},
      {"numeric 999 and 12 and 7", Bits{}.put(1, 4).put(3, 10).put(999, 10)
           .put(1, 4).put(2, 10).put(12, 7).put(1, 4).put(1, 10).put(7, 4).put(0, 4), 1, 0, "999127"},
      {"numeric group 1000", Bits{}.put(1, 4).put(3, 10).put(1000, 10).put(0, 4), 1, -1, ""},
      {"numeric pair 100", Bits{}.put(1, 4).put(2, 10).put(100, 7).put(0, 4), 1, -1, ""},
      {"numeric digit 10", Bits{}.put(1, 4).put(1, 10).put(10, 4).put(0, 4), 1, -1, ""},
      {"alnum pair and single", Bits{}.put(2, 4).put(3, 9).put(10 * 45 + 36, 11).put(44, 6).put(0, 4), 1, 0, "A :"},
      {"alnum pair 2025", Bits{}.put(2, 4).put(2, 9).put(2025, 11).put(0, 4), 1, -1, ""},
      {"alnum single 45", Bits{}.put(2, 4).put(1, 9).put(45, 6).put(0, 4), 1, -1, ""},
      {"byte count 0 then byte", Bits{}.text8("", 8).text8("ok", 8).put(0, 4), 1, 0, "ok"},
      {"byte with 16-bit count", Bits{}.text8("class one", 16).put(0, 4), 10, 0, "class one"},
      {"count beyond the data", Bits{}.put(4, 4).put(5, 8).put('a', 8), 1, -1, ""},
      {"three bits left are ignored", Bits{}.put(1, 4).put(2, 10).put(12, 7).put(5, 3), 1, 0, "12"},
      {"four bits left read as a mode", Bits{}.text8("x", 8).put(3, 4).put(0, 4), 1, -1, ""},
      {"structured append", Bits{}.put(3, 4).put(0, 16).text8("x", 8), 1, -1, ""},
      {"FNC1", Bits{}.put(5, 4).text8("x", 8), 1, -1, ""},
      {"kanji", Bits{}.put(8, 4).put(1, 8).put(0x1AAA, 13), 1, -1, ""},
      {"ECI one byte", Bits{}.put(7, 4).put(26, 8).text8("\xC3\xA9", 8).put(0, 4), 1, 0, "\xC3\xA9"},
      {"ECI two bytes", Bits{}.put(7, 4).put(0x80 | 3, 8).put(0x21, 8).text8("y", 8), 1, 0, "y"},
      {"ECI three bytes", Bits{}.put(7, 4).put(0xC0 | 0x1F, 8).put(0xFFFF, 16).text8("z", 8), 1, 0, "z"},
      {"ECI bad prefix", Bits{}.put(7, 4).put(0xE0, 8).text8("z", 8), 1, -1, ""},
      {"ECI cut short", Bits{}.put(7, 4).put(0x80, 8), 1, -1, ""},
  };
  for (const Case& c : cases) {
    const Result r = decode(c.bits, c.version);
    EXPECT_EQ(r.status, c.status) << c.what;
    // A failed decode is judged by its status alone; the text it leaves behind is not compared.
    if (c.status == 0) {
      EXPECT_EQ(r.text, c.text) << c.what;
    }
  }
}

TEST(QrBitstream, TextLimit) {
  // 4095 bytes succeed; one more byte in a second segment reaches the limit.
  const std::string big(4095, 'q');
  Bits ok;
  ok.text8(big, 16).put(0, 4);
  const Result a = decode(ok, 10);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.text, big);
  Bits over;
  over.text8(big, 16).text8("!", 16).put(0, 4);
  EXPECT_EQ(decode(over, 10).status, -1);
  // A single segment that would reach the limit fails before it writes: a 4096-byte buffer
  // is never overrun.
  std::vector<uint8_t> buf(kQrTextLimit - 1, 0);
  Bits one;
  one.text8(std::string(4096, 'r'), 16);
  QrDecodedText t{buf.data(), 0};
  EXPECT_EQ(qr_decode_bitstream(one.bytes.data(), static_cast<int32_t>(one.bytes.size()), 10, &t), -1);
}

TEST(QrBitstream, ReadBits) {
  const uint8_t data[4] = {0xA5, 0x3C, 0xFF, 0x01};
  QrBitCursor c{data, 0, 0, 4};
  EXPECT_EQ(qr_read_bits(&c, 3), 5);
  EXPECT_EQ(qr_read_bits(&c, 16), 0x29E7);  // 0 0101 0011 1100 111
  // A zero-width read returns 0 and must leave the cursor at bit 19, or the next 13 bits would not
  // come out as 0x1F01.
  EXPECT_EQ(qr_read_bits(&c, 0), 0);
  EXPECT_EQ(qr_read_bits(&c, 13), 0x1F01 & 0x1FFF);
  EXPECT_EQ(qr_read_bits(&c, 1), -1);  // past the end; the cursor still moves
  EXPECT_EQ(c.byte_pos, 4);
  EXPECT_EQ(c.bit_pos, 1);
  EXPECT_EQ(qr_read_bits(&c, 17), -1);
}
