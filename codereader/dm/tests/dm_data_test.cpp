// ECC 200 data decodation: the encodation rules as one table of codeword
// streams, Base 256 fields and the failures that must not pass as text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codereader/dm/dm_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Base 256 codeword of value d at 1-based stream position p.
uint8_t b256(int d, int p) { return (uint8_t)((d + (149 * p) % 255 + 1) % 256); }

struct Result {
  int32_t status;
  Bytes text;
};

// Runs the decoder on a buffer with guard bytes behind the stated capacity and checks that return
// value and status agree. The text is cut to out.length even on failure, so cases can also pin
// what was written before the error.
Result run(const Bytes& cw, int32_t capacity = kDmMaxText) {
  Bytes text((size_t)capacity + 8, 0xEE);
  DmTextOut out{0, text.data(), capacity};
  int32_t st = -9;
  const int32_t r = dm_decode_data(cw.data(), (int32_t)cw.size(), &out, &st);
  EXPECT_EQ(r, st);
  EXPECT_EQ(text[capacity], 0xEE);  // nothing past the capacity
  text.resize(out.length);
  return {st, text};
}

// Stops at the first zero byte, so expected texts containing one are written as byte lists.
Bytes str(const char* s) { return Bytes(s, s + strlen(s)); }

// ASCII codewords are the character plus 1; digit pairs are the number plus 130. C40, Text and X12
// pack three values as 1600a + 40b + c + 1: 89, 233 is 23017, giving 14, 15, 16 or "ABC". The X12
// pair 250, 1 would give a first value of 40, above the top value 39. EDIFACT packs four 6-bit
// values into three codewords; in 5, 0xF0 the second value is 31, the unlatch, and the remaining
// bits are dropped.
TEST(DmData, EncodationTable) {
  struct Case {
    const char* what;
    Bytes cw;
    int32_t status;
    Bytes text;
  } cases[] = {
      {"ascii letters", {66, 67, 1}, 0, {65, 66, 0}},
      {"digit pair", {142}, 0, str("12")},
      {"digit pairs 00 and 99", {130, 229}, 0, str("0099")},
      {"upper shift", {235, 65}, 0, {192}},
      {"upper shift 128", {235, 128}, 0, {255}},
      {"fnc1 first gives nothing", {232, 49, 50}, 0, {48, 49}},
      {"fnc1 after two bytes", {49, 50, 232, 51}, 0, {48, 49, 29, 50}},
      {"pad ends the data", {66, 129, 66, 67}, 0, str("A")},
      {"eci one-codeword designator", {241, 27, 66}, 0, str("A")},
      {"eci two-codeword designator", {241, 130, 1, 66}, 0, str("A")},
      {"eci three-codeword designator", {241, 200, 1, 1, 66}, 0, str("A")},
      {"reader programming and macros output nothing", {234, 236, 237, 66}, 0, str("A")},
      {"c40 triple", {230, 89, 233}, 0, str("ABC")},
      {"c40 lone codeword is ascii", {230, 89, 233, 66}, 0, str("ABCA")},
      {"c40 unlatch", {230, 89, 233, 254, 66, 67}, 0, str("ABCAB")},
      {"c40 shift 2 upper shift", {230, 10, 255}, 0, {193}},
      {"text triple is lower case", {239, 89, 233}, 0, str("abc")},
      {"text shift 3 capital", {239, 12, 172}, 0, str("A ")},
      {"x12 specials", {238, 6, 148}, 0, str("*> ")},
      {"edifact full triple", {240, 4, 32, 196}, 0, str("ABCD")},
      {"edifact unlatch in second value", {240, 5, 0xF0, 66, 67}, 0, str("AAB")},
      {"edifact short tail is ascii", {240, 66, 67}, 0, str("AB")},
      {"ascii zero", {66, 0, 67}, -1, str("A")},
      {"upper shift above 128", {235, 200}, -1, {}},
      {"eci designator missing", {66, 241}, -1, str("A")},
      {"base 256 beyond the data", {231, b256(5, 2), b256(1, 3)}, -1, {}},
      {"base 256 length missing", {231}, -1, {}},
      {"x12 zero pair", {238, 0, 0, 66}, -1, {}},
      {"c40 zero pair", {230, 0, 0, 66}, -1, {}},
      {"x12 pair above the triplet range", {238, 250, 1}, -1, {}},
  };
  for (const Case& c : cases) {
    const Result r = run(c.cw);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.text, c.text) << c.what;
  }
}

TEST(DmData, Base256Fields) {
  // Length 0 runs to the end; the two-codeword length 251 carries every byte value.
  Bytes to_end = {66, 231, b256(0, 3)};
  // The masking depends on the position in the whole stream, not in the field: 66, 231 and the
  // length take positions 1 to 3, so data starts at 4.
  for (int j = 0; j < 5; ++j) to_end.push_back(b256(250 + j, 4 + j));
  Result r = run(to_end);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.text, (Bytes{65, 250, 251, 252, 253, 254}));

  // Lengths from 250 up take two codewords: (250 - 249) * 250 + 1 = 251.
  Bytes field = {231, b256(250, 2), b256(1, 3)};
  Bytes expect;
  for (int j = 0; j < 251; ++j) {
    field.push_back(b256(j, 4 + j));
    expect.push_back((uint8_t)j);
  }
  field.push_back(67);  // ASCII after the field
  expect.push_back(66);
  r = run(field);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.text, expect);

  // Removes the trailing ASCII codeword and the last data byte, leaving 250 bytes for a declared
  // 251.
  field.resize(field.size() - 2);  // one byte short of the field
  EXPECT_EQ(run(field).status, -1);
}

TEST(DmData, CountAndCapacityLimits) {
  Bytes many(4096, 66);
  EXPECT_EQ(run(many).status, -1);
  many.resize(4095);
  // The capacity is passed explicitly because the default buffer is too small for 4095 characters,
  // as the 3200-digit case below shows.
  Result r = run(many, 4095);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.text.size(), 4095u);
  // Digit pairs double the text: more than the buffer holds fails, never overruns.
  Bytes digits(1600, 229);
  EXPECT_EQ(run(digits).status, -1);
  // 1558 is the data codeword count of the 144 x 144 symbol; its 3116 digits must fit the default
  // buffer.
  digits.resize(1558);
  EXPECT_EQ(run(digits).status, 0);
  // Starts at 0 so the check below proves that the status is written even without an output
  // record.
  int32_t st = 0;
  EXPECT_EQ(dm_decode_data(digits.data(), 3, nullptr, &st), -1);
  EXPECT_EQ(st, -1);
}

}  // namespace
