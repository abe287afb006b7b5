/*
 * Checks the 1-D decoders against zint as an independent judge, then pins their status codes.
 * Reference encoders turn a text into a class sequence, a second sequence imitates the opposite
 * reading direction, and both must decode to the same text. Code 128 goes through its own entry
 * point, while the other symbologies share one recogniser that also takes a mode and position
 * rows. The later tests feed hand-built sequences whose check values are worked out in place, so
 * that a rejection comes from the intended rule. The last test builds synthetic position rows to
 * exercise the peak checks and the recogniser's list mode.
 */
#include <gtest/gtest.h>
#include <zint.h>

#include <string>
#include <vector>

#include "codereader/oned/code1d_code128.h"
#include "codereader/oned/code1d_peaks.h"
#include "codereader/oned/code1d_symbology.h"
#include "testkit/code1d_reference_encoder.h"

using namespace code1d_test;

namespace {

// zint's human-readable text of a symbol.
std::string zint_text(int symbology, const std::string& data) {
  // The symbol owns the text buffer, so the text is copied into a std::string before the symbol is
  // deleted. A failed encode leaves the result empty, which the callers assert on.
  zint_symbol* s = ZBarcode_Create();
  s->symbology = symbology;
  std::string out;
  // Codes below ZINT_ERROR are success or warnings, and a warning still yields a usable symbol.
  if (ZBarcode_Encode(s, reinterpret_cast<const unsigned char*>(data.data()), (int)data.size()) <
      ZINT_ERROR)
    out = reinterpret_cast<const char*>(s->text);
  ZBarcode_Delete(s);
  return out;
}

// Keeps the two outcomes apart: result is the call's return value, 0 when the arguments were
// accepted, and status is the verdict on the sequence, 1 for a good read and negative for a
// rejection.
struct Decoded {
  int32_t result = 0;
  int32_t status = 0;
  CodeRecg1DRecord rec{};
};

// Gives every class the same confidence and passes no position rows, which mode 4 accepts; mode 1
// with the same null rows returns -21.
Decoded decode(const Classes& c, int32_t mode = 4, uint8_t conf = 100) {
  Decoded d;
  std::vector<uint8_t> p(c.size(), conf);
  static const uint32_t none = 0;
  static const uint8_t no_conf = 0;
  // An empty vector's data() may be null, so the static dummies supply real addresses and the
  // empty case is judged by its count of 0.
  d.result = code1d_decode_classes(c.empty() ? &none : c.data(), p.empty() ? &no_conf : p.data(), (int32_t)c.size(), nullptr, 64, mode,
                                   &d.rec, &d.status, nullptr);
  return d;
}

// Same scheme for the Code 128 entry point, which has no parameter for peak positions.
Decoded decode128(const Classes& c, uint8_t conf = 100) {
  Decoded d;
  std::vector<uint8_t> p(c.size(), conf);
  static const uint32_t none = 0;
  static const uint8_t no_conf = 0;
  d.result = code1d_code128_decode(c.empty() ? &none : c.data(), p.empty() ? &no_conf : p.data(), (int32_t)c.size(), nullptr, 64, 2, &d.rec,
                                   &d.status);
  return d;
}

// Builds the string from the stored length, so control codes inside the text are kept.
std::string text(const Decoded& d) { return std::string(d.rec.text, d.rec.text_length); }

// zint shows the start and stop characters of Code 39 and Codabar, but the decoder leaves them
// out: "*CODE39*" becomes "CODE39". Strings shorter than two characters come back unchanged.
std::string strip_ends(const std::string& s) { return s.size() >= 2 ? s.substr(1, s.size() - 2) : s; }

}  // namespace

// Texts encoded by the test's reference encoder decode to zint's text in
// both reading directions.
TEST(Code1dSymbology, ReferenceSequencesDecodeToZintText) {
  // The EAN and UPC data omit the check digit, which zint appends: "400638133393" becomes
  // "4006381333931". An odd count of interleaved 2 of 5 digits gets a leading zero, so "1234567"
  // becomes "01234567". Expected texts therefore come from zint and not from data.
  struct Case {
    int symbology;
    std::string data;
    uint8_t kind;
  } cases[] = {
      {BARCODE_CODE39, "CODE39", kCode1dCode39},
      {BARCODE_CODE39, "A-1. $/+%Z", kCode1dCode39},
      {BARCODE_EANX, "400638133393", kCode1dEan13},
      {BARCODE_EANX, "590123412345", kCode1dEan13},
      {BARCODE_EANX, "9638507", kCode1dEan8},
      {BARCODE_UPCA, "72527273070", kCode1dUpcA},
      {BARCODE_UPCE, "0123456", kCode1dUpcE},
      {BARCODE_UPCE, "1234567", kCode1dUpcE},
      {BARCODE_UPCE, "0654321", kCode1dUpcE},
      {BARCODE_C25INTER, "1234567", kCode1dItf},
      {BARCODE_C25INTER, "00998877", kCode1dItf},
      {BARCODE_CODABAR, "A123456B", kCode1dCodabar},
      {BARCODE_CODABAR, "C$-:/.+9D", kCode1dCodabar},
      {BARCODE_CODE93, "Code-93 x", kCode1dCode93},
      {BARCODE_CODE93, "TEST93/a;?", kCode1dCode93},
  };
  for (const Case& c : cases) {
    const std::string zt = zint_text(c.symbology, c.data);
    ASSERT_FALSE(zt.empty()) << c.data;
    Classes fw, bw;
    std::string want = zt;
    switch (c.kind) {
      case kCode1dCode39:
        // The Code 39 encoder gets the text without its asterisks, unlike Codabar below, whose
        // encoder needs the start and stop letters because they select classes.
        want = strip_ends(zt);
        fw = code39_classes(want);
        bw = reversed_plus(fw, 45);
        break;
      case kCode1dItf:
        fw = itf_classes(zt);
        bw = reversed_plus(fw, 102);
        break;
      case kCode1dCodabar:
        fw = codabar_classes(zt);
        bw = reversed_plus(fw, 24);
        want = strip_ends(zt);
        break;
      case kCode1dCode93:
        fw = code93_classes(zt);
        bw = reversed_plus(fw, 49);
        break;
      case kCode1dUpcA:
        // UPC-A is reported as the 13-digit EAN form, so zint's 12 digits "725272730706" are
        // expected as "0725272730706".
        want = "0" + zt;
        fw = ean_classes(want);
        bw = backward_ean(fw);
        break;
      case kCode1dUpcE:
        fw = upce_classes(zt);
        bw = backward_ean(fw);
        break;
      default:
        fw = ean_classes(zt);
        bw = backward_ean(fw);
        break;
    }
    // The kind, text and length must not depend on the reading direction.
    for (const Classes* seq : {&fw, &bw}) {
      const Decoded d = decode(*seq);
      ASSERT_EQ(0, d.result);
      EXPECT_EQ(1, d.status) << c.data << (seq == &bw ? " backward" : " forward");
      EXPECT_EQ(c.kind, d.rec.kind) << c.data;
      EXPECT_EQ(want, text(d)) << c.data << (seq == &bw ? " backward" : " forward");
      EXPECT_EQ(seq->size(), d.rec.symbol_count);
      // The record holds the forward sequence either way.
      for (size_t i = 0; i < fw.size(); ++i) ASSERT_EQ(fw[i], d.rec.classes[i]) << c.data << " " << i;
    }
  }
}

TEST(Code1dSymbology, Code128ReferenceSequencesBothWays) {
  for (const std::string data :
       {"Ab12345678cd", "HELLO-128", "123456", "12345x", "x1234567y", "ab\tc\x01" "Z", "~}|{"}) {
    // zint shows control codes as spaces in its text; compare with the data then.
    const std::string shown = zint_text(BARCODE_CODE128, data);
    ASSERT_EQ(data.size(), shown.size());
    bool control = false;
    // The cast matters where char is signed: a byte of 128 or more would be negative and pass for
    // a control code.
    for (char ch : data) control |= (unsigned char)ch < 32;
    const std::string zt = control ? data : shown;
    // Encodes the raw data rather than zint's text, where control codes have already turned into
    // spaces.
    const Classes fw = code128_values(data);
    for (const Classes& seq : {fw, backward_code128(fw)}) {
      const Decoded d = decode128(seq);
      ASSERT_EQ(0, d.result);
      EXPECT_EQ(1, d.status) << data;
      EXPECT_EQ(zt, text(d)) << data;
      EXPECT_EQ(kCode1dCode128, d.rec.kind);
      for (size_t i = 0; i < fw.size(); ++i) ASSERT_EQ(fw[i], d.rec.classes[i]);
    }
  }
}

// The table also fixes precedence: "start inside" and "stop inside" carry a check value of 0 that
// is wrong as well (33 and 39 would match), yet -7 and -8 are expected and not -9.
TEST(Code1dSymbology, Code128Statuses) {
  // Weighted sum 104 + 33 + 68 + 105 = 310, and 310 % 103 = 1, so the check class is 1. In set B a
  // value is the character code less 32, so 33 is 'A'.
  const Classes abc = {104, 33, 34, 35, (104 + 33 + 2 * 34 + 3 * 35) % 103, 106};
  // Start C reads 12 and 34 as digit pairs, 100 switches to set B, and 33 is then 'A'. The sum is
  // 617, which leaves check 102.
  const Classes c1234a = {105, 12, 34, 100, 33, (105 + 12 + 2 * 34 + 3 * 100 + 4 * 33) % 103, 106};
  Classes bad_check = abc;
  bad_check[4] = (bad_check[4] + 1) % 103;
  Classes mixed = abc;
  // Adding 108 moves one class out of the range 0 to 107 that its neighbours use; a sequence that
  // mixes the two ranges must give -5.
  mixed[2] += 108;
  struct Case {
    const char* name;
    Classes classes;
    int32_t status;
    const char* text;
  } cases[] = {
      {"ABC", abc, 1, "ABC"},
      {"ABC backward", backward_code128(abc), 1, "ABC"},
      {"start C to B", c1234a, 1, "1234A"},
      {"empty", {}, -2, ""},
      {"class 264", {104, 264, 106}, -3, ""},
      {"class 215", {104, 215, 106}, -4, ""},
      {"mixed", mixed, -5, ""},
      {"no stop", {104, 33, 34}, -6, ""},
      {"single", {104}, -6, ""},
      {"start inside", {104, 33, 103, 34, 0, 106}, -7, ""},
      {"stop inside", {104, 33, 106, 34, 0, 106}, -8, ""},
      {"check", bad_check, -9, ""},
  };
  for (const Case& c : cases) {
    const Decoded d = decode128(c.classes);
    ASSERT_EQ(0, d.result) << c.name;
    EXPECT_EQ(c.status, d.status) << c.name;
    if (c.status == 1) {
      EXPECT_EQ(c.text, text(d)) << c.name;
    }
  }
  // Set A: 64 gives 96, control codes from 65 up; FNC codes write nothing.
  const Classes seta = {103, 64, 65, 102, 96, 33, (103 + 64 + 2 * 65 + 3 * 102 + 4 * 96 + 5 * 33) % 103, 106};
  // The sum is 1152, so the check is 19. Of the five data values, 102 and 96 write nothing, which
  // leaves three characters.
  const Decoded d = decode128(seta);
  EXPECT_EQ(1, d.status);
  // The literal is split because 'A' is a hex digit: "\x01A" would be the single character 0x1A.
  EXPECT_EQ(std::string("`\x01" "A"), text(d));
  // Shift 98 in set B takes one character from set A.
  const Classes shift = {104, 98, 65, 65, (104 + 98 + 2 * 65 + 3 * 65) % 103, 106};
  // The sum 527 leaves check 12. The same value 65 is decoded twice: after the shift it is control
  // code 1, and then back in set B it is 65 + 32 = 97, 'a'.
  const Decoded s = decode128(shift);
  EXPECT_EQ(1, s.status);
  EXPECT_EQ(std::string("\x01" "a"), text(s));
}

// Statuses of the shared recogniser: -2 for no classes, -3 for content that cannot be accepted, -4
// for ends or a length that do not fit, and -5 for a wrong check. A well-formed Code 128 sequence
// gives -3 here, but one with a wrong check gives -5, so its check is looked at before it is
// turned away.
TEST(Code1dSymbology, RecogniserStatuses) {
  Classes ean = ean_classes("4006381333931");
  Classes ean_bad = ean;
  // Index 13 holds the check digit: a guard, six left digits, the centre and six right digits come
  // in that order. The step wraps within ten, so 531 becomes 532, still a right-half digit, and
  // only the checksum breaks.
  ean_bad[13] = 530 + (ean_bad[13] - 530 + 1) % 10;
  // A leading 0 puts the whole left half in set A, which is what makes the recogniser report
  // UPC-A.
  Classes upca_left_a = ean_classes("0725272730706");
  Classes ean_half_mix = ean;
  ean_half_mix[9] = 512;  // a set-A digit in the right half
  const Classes code93_pct_digit = code93_classes("AB");
  Classes pct_digit = {649, 602 + 44, 602 + 3};
  {
    // (%) followed by the digit 3, with checks made valid.
    int v[2] = {44, 3};
    // With 44 and 3 the first check is 91 % 47 = 44 and the second is (132 + 6 + 44) % 47 = 41.
    // Valid checks ensure that -3 can only come from the shift pair.
    int cs = (v[0] * 2 + v[1] * 1) % 47, ks = (v[0] * 3 + v[1] * 2 + cs) % 47;
    pct_digit.push_back(602 + cs);
    pct_digit.push_back(602 + ks);
    pct_digit.push_back(650);
  }
  Classes pct_u = {649, 602 + 44, 602 + 30};
  {
    int v[2] = {44, 30};
    // With 44 and 30 the checks are 24 and 28. This pair is accepted, but the expected text has
    // length zero.
    int cs = (v[0] * 2 + v[1]) % 47, ks = (v[0] * 3 + v[1] * 2 + cs) % 47;
    pct_u.push_back(602 + cs);
    pct_u.push_back(602 + ks);
    pct_u.push_back(650);
  }
  Classes c93_bad = code93_pct_digit;
  // The third class from the end is the first of the two check characters; the change wraps modulo
  // 47 to stay among the Code 93 data classes.
  c93_bad[c93_bad.size() - 3] = 602 + (c93_bad[c93_bad.size() - 3] - 602 + 1) % 47;
  Classes code39_wrong_inner = code39_classes("AB");
  // 306 belongs to the interleaved 2 of 5 digit pairs, so the ends say Code 39 while the content
  // does not.
  code39_wrong_inner[1] = 306;
  Classes upce_ns1_bad = upce_classes("12345670");
  upce_ns1_bad[6] = 510 + (upce_ns1_bad[6] - 510 + 1) % 10;  // same parity, other digit
  struct Case {
    const char* name;
    Classes classes;
    int32_t status;
    uint8_t kind;
    const char* text;
  } cases[] = {
      {"empty", {}, -2, 0, ""},
      {"single", {259}, -4, 0, ""},
      {"ends do not pair", {259, 216, 407}, -4, 0, ""},
      {"inner class of another code", code39_wrong_inner, -3, 0, ""},
      {"EAN-13", ean, 1, kCode1dEan13, "4006381333931"},
      {"EAN-13 check", ean_bad, -5, kCode1dEan13, ""},
      {"left half all set A", upca_left_a, 1, kCode1dUpcA, "0725272730706"},
      {"set A right", ean_half_mix, -3, 0, ""},
      {"EAN-8 wrong length", {541, 510, 540, 541}, -4, 0, ""},
      {"UPC-E number system 1", upce_classes("12345670"), 1, kCode1dUpcE, "12345670"},
      {"UPC-E check", upce_ns1_bad, -5, kCode1dUpcE, ""},
      {"Code 93 (%) digit", pct_digit, -3, kCode1dCode93, ""},
      {"Code 93 (%)U", pct_u, 1, kCode1dCode93, ""},
      {"Code 93 check", c93_bad, -5, kCode1dCode93, ""},
      {"Code 93 short", {649, 602, 602, 650}, -3, kCode1dCode93, ""},
      {"Codabar A123B", {570, 555, 556, 557, 575}, 1, kCode1dCodabar, "123"},
      {"Code 128 met here", code128_values("AB"), -3, 0, ""},
      {"Code 128 check here", {104, 33, 34, 0, 106}, -5, 0, ""},
      {"Code 128 no stop here", {104, 33, 34, 0, 105}, -4, 0, ""},
      {"high class", {259, 900, 260}, -3, 0, ""},
  };
  for (const Case& c : cases) {
    const Decoded d = decode(c.classes);
    ASSERT_EQ(0, d.result) << c.name;
    EXPECT_EQ(c.status, d.status) << c.name;
    // A kind of 0 in the table means that the reported kind is not compared.
    if (c.kind != 0) {
      EXPECT_EQ(c.kind, d.rec.kind) << c.name;
    }
    // Rejected rows skip the text comparison, except EAN-13, whose text must be empty after a
    // failed check.
    if (c.status == 1 || c.kind == kCode1dEan13) {
      EXPECT_EQ(c.text, text(d)) << c.name;
    }
  }
}

TEST(Code1dSymbology, ArgumentsAndLongTexts) {
  const Classes c = code39_classes("A");
  const uint8_t p[3] = {100, 100, 100};
  CodeRecg1DRecord rec{};
  int32_t st = 0;
  // Modes 0 and 5 lie just outside the modes 1 and 4 used elsewhere in these tests.
  EXPECT_EQ(-19, code1d_decode_classes(c.data(), p, 3, nullptr, 64, 0, &rec, &st, nullptr));
  EXPECT_EQ(-19, code1d_decode_classes(c.data(), p, 3, nullptr, 64, 5, &rec, &st, nullptr));
  EXPECT_EQ(-21, code1d_decode_classes(nullptr, p, 3, nullptr, 64, 4, &rec, &st, nullptr));
  EXPECT_EQ(-21, code1d_decode_classes(c.data(), p, 3, nullptr, 64, 1, &rec, &st, nullptr));
  // Only three classes and confidences back the count of 257, so the call has to refuse the count
  // before it reads the arrays.
  EXPECT_EQ(-26, code1d_decode_classes(c.data(), p, 257, nullptr, 64, 4, &rec, &st, nullptr));
  EXPECT_EQ(-21, code1d_code128_decode(c.data(), p, 3, nullptr, 64, 2, nullptr, &st));
  // 254 digit pairs would give 508 digits: more than the record holds.
  Classes itf{406};
  // 254 pairs plus start and stop make 256 classes, one below the refused count of 257, so the
  // text length is what fails.
  for (int i = 0; i < 254; ++i) itf.push_back(306 + 42);
  itf.push_back(407);
  EXPECT_EQ(-3, decode(itf).status);
  Classes c128{105};
  for (int i = 0; i < 150; ++i) c128.push_back(11);
  uint32_t sum = 105;
  // Weights start at 1 after the start class: 105 + 11 * 11325 = 124680, which leaves check 50.
  // With a valid check, the 300 digits are the reason for -3.
  for (int i = 1; i <= 150; ++i) sum += (uint32_t)i * 11;
  c128.push_back(sum % 103);
  c128.push_back(106);
  const Decoded d = decode128(c128);
  EXPECT_EQ(-3, d.status);
  // Even on failure the stored length must stay within the record's text.
  EXPECT_LE(d.rec.text_length, 255);
}

// Position rows: one clean peak per symbol in reading order passes.
TEST(Code1dSymbology, PeakChecks) {
  const int n = 6;
  std::vector<uint8_t> rows(n * 64, 0);
  for (int r = 0; r < n; ++r) {
    // Peaks stand 9 columns apart, at 5, 14, 23, 32, 41 and 50, each with lower neighbours that
    // belong to the same peak.
    rows[r * 64 + 5 + 9 * r] = 90;
    rows[r * 64 + 6 + 9 * r] = 40;
    rows[r * 64 + 4 + 9 * r] = 30;
  }
  std::vector<int32_t> pos(n);
  EXPECT_EQ(1, code1d_peak_check(rows.data(), n, 64));
  EXPECT_EQ(1, code1d_peak_order_check(rows.data(), n, 64, pos.data()));
  EXPECT_EQ(5, pos[0]);
  EXPECT_EQ(41, pos[4]);
  // Out of order in the middle fails the order check only.
  std::vector<uint8_t> swapped = rows;
  // Exchanges rows 2 and 3, so the positions run 5, 14, 32, 23, 41, 50 while each row keeps its
  // single peak.
  std::swap_ranges(swapped.begin() + 2 * 64, swapped.begin() + 3 * 64, swapped.begin() + 3 * 64);
  EXPECT_EQ(1, code1d_peak_check(swapped.data(), n, 64));
  EXPECT_EQ(0, code1d_peak_order_check(swapped.data(), n, 64, pos.data()));
  // Two strong peaks in every row fail both.
  std::vector<uint8_t> doubled = rows;
  // Column 60 is 10 columns from the nearest main peak, in the last row, so 80 beside 90 counts as
  // a second peak and not as a shoulder.
  for (int r = 0; r < n; ++r) doubled[r * 64 + 60] = 80;
  EXPECT_EQ(0, code1d_peak_check(doubled.data(), n, 64));
  EXPECT_EQ(0, code1d_peak_order_check(doubled.data(), n, 64, pos.data()));
  // The recogniser in list mode: -1 unless two symbols are sure.
  const Classes c39 = code39_classes("ABCD");
  CodeRecg1DRecord rec{};
  int32_t st = 0;
  std::vector<uint8_t> p(n, 80);
  ASSERT_EQ(0, code1d_decode_classes(c39.data(), p.data(), n, doubled.data(), 64, 1, &rec, &st, pos.data()));
  EXPECT_EQ(-1, st);
  // The rows still fail both peak checks; raising just the two end symbols from 80 to 94 is enough
  // to turn -1 into 1.
  p[0] = p[5] = 94;
  ASSERT_EQ(0, code1d_decode_classes(c39.data(), p.data(), n, doubled.data(), 64, 1, &rec, &st, pos.data()));
  EXPECT_EQ(1, st);
  EXPECT_EQ("ABCD", std::string(rec.text, rec.text_length));
}
