/*
 * Checks the rules that accept, reject or replace a first barcode reading, using scripted network
 * answers in place of real ones. Each case builds a record through the real decoders, queues the
 * answers a second reading should receive and runs one verify or retry function. It then compares
 * the record's status, which network was asked, and whether that network saw the strip mirrored.
 * Queued answers must be pushed before the call, and a case that expects no second reading also
 * asserts that no network ran.
 */
#include <gtest/gtest.h>

#include <string>

#include "codereader/oned/code1d_accept.h"
#include "codereader/oned/code1d_code128.h"
#include "codereader/oned/code1d_symbology.h"
#include "codereader/oned/tests/code1d_reader_rig.h"
#include "testkit/code1d_reference_encoder.h"

using namespace code1d_test;

namespace {

// A decoded first reading with the given confidences.
CodeRecg1DRecord first_reading(const Classes& c, const std::vector<uint8_t>& p, bool code128) {
  // Runs the decoder without position rows, which modes 2 and 4 do not need, and then fills in the
  // fields the acceptance functions take from a finished reading.
  CodeRecg1DRecord r{};
  int32_t st = 0;
  if (code128) code1d_code128_decode(c.data(), p.data(), (int32_t)c.size(), nullptr, 64, 2, &r, &st);
  else code1d_decode_classes(c.data(), p.data(), (int32_t)c.size(), nullptr, 64, 4, &r, &st, nullptr);
  // Maps decoder statuses to record statuses: 1 stays 1, -5 and -9 become 2, the state the retry
  // test starts from, and everything else becomes 3.
  r.status = st == 1 ? 1 : (st == -9 || st == -5 ? 2 : 3);
  r.symbol_count = (uint8_t)c.size();
  for (size_t i = 0; i < c.size(); ++i) {
    r.classes[i] = c[i];
    r.confidences[i] = p[i];
  }
  return r;
}

// Works on a copy, so the caller's confidences stay as they were. at() turns a wrong index in a
// case table into an exception instead of a stray write.
std::vector<uint8_t> with(std::vector<uint8_t> p, std::initializer_list<std::pair<int, uint8_t>> set) {
  for (const auto& s : set) p.at((size_t)s.first) = s.second;
  return p;
}

// Columns of net 2 for a Code 128 sequence.
EngineAnswer net2_answer(const Classes& classes, const std::vector<uint8_t>& conf) {
  // Two columns are produced per class, the class itself and then 219 with confidence 99: classes
  // {40, 50} become {40, 219, 50, 219}.
  Classes cols;
  std::vector<uint8_t> p;
  for (size_t i = 0; i < classes.size(); ++i) {
    cols.insert(cols.end(), {classes[i], 219});
    p.insert(p.end(), {conf[i], 99});
  }
  return column_answer(cols, p, 220);
}

}  // namespace

// Accepted readings keep status 1 and rejected ones drop to 0. Very low confidences are rejected
// at once, a single inner doubt asks net 2 on the strip as it is, and a doubtful end asks the list
// net on the mirrored strip.
TEST(Code1dAccept, Code128FirstReading) {
  const Classes c = code128_values("ACCEPT-128");
  const size_t n = c.size();
  // Another valid reading of the same length.
  const Classes other = code128_values("ACCEPT-129");
  // Equal lengths make sure that the differing cases are decided by the content and not by a
  // different number of symbols.
  ASSERT_EQ(n, other.size());
  struct Case {
    const char* name;
    std::vector<uint8_t> conf;
    // Answers for the network calls in the order they are made; empty when the first reading alone
    // must decide.
    std::vector<EngineAnswer> second;
    int expect_slot;  // net of the second reading, -1 none
    bool mirrored;
    int32_t status;
  } cases[] = {
      {"all 100", confs(n, 100), {}, -1, false, 1},
      {"first 19", with(confs(n, 100), {{0, 19}}), {}, -1, false, 0},
      {"two below 30", with(confs(n, 100), {{3, 29}, {4, 25}}), {}, -1, false, 0},
      {"steady, one doubt, net 2 agrees", with(confs(n, 100), {{3, 80}}),
       {net2_answer(c, confs(n, 99))}, kNetCode128Columns, false, 1},
      {"steady, one doubt, net 2 differs", with(confs(n, 100), {{3, 80}}),
       {net2_answer(other, confs(n, 99))}, kNetCode128Columns, false, 0},
      {"unsteady ends, mirrored read agrees", with(confs(n, 100), {{0, 90}}),
       {znann_list(backward_code128(c), confs(n, 95), 219)}, kNetCode128List, true, 1},
      {"unsteady ends, mirrored read differs", with(confs(n, 100), {{0, 90}}),
       {znann_list(backward_code128(other), confs(n, 95), 219)}, kNetCode128List, true, 0},
      {"unsteady ends, mirrored read weak ends", with(confs(n, 100), {{0, 40}}),
       {znann_list(backward_code128(c), confs(n, 60), 219)}, kNetCode128List, true, 0},
  };
  for (const Case& k : cases) {
    ReaderRig rig;
    for (const EngineAnswer& a : k.second) rig.push(a);
    CodeRecg1DRecord r = first_reading(c, k.conf, true);
    ASSERT_EQ(1, r.status) << k.name;
    // The return value only reports that the check ran; the verdict is in r.status.
    ASSERT_EQ(0, code1d_verify_code128(rig.strip.data(), rig.size, &r, rig.reader, nullptr)) << k.name;
    EXPECT_EQ(k.status, r.status) << k.name;
    const auto& calls = rig.calls();
    // Counting calls catches an unneeded second reading as well as a missing one.
    ASSERT_EQ(k.expect_slot < 0 ? 0u : 1u, calls.size()) << k.name;
    if (k.expect_slot >= 0) {
      EXPECT_EQ(k.expect_slot, rig.slot_of_call(0)) << k.name;
      // The strip is 512 pixels wide, so a mirrored input begins with the pixel at index 511 of
      // the first row.
      EXPECT_EQ(k.mirrored ? rig.strip[511] : rig.strip[0], calls[0].bytes.at(0)) << k.name;
    }
  }
}

// Both cases differ from the second reading at one symbol, and only the length decides: nine
// symbols tolerate the mismatch and take over the second reading, six do not and keep status 2.
TEST(Code1dAccept, Code128RetryWithSecondNet) {
  struct Case {
    const char* name;
    int n;
    bool replaced;
  } cases[] = {{"nine symbols, one mismatch", 9, true}, {"six symbols, one mismatch", 6, false}};
  for (const Case& k : cases) {
    // A status-2 first reading; the second (net 2) decodes and differs at one symbol.
    std::string data = k.n == 9 ? "ABCDEF" : "ABC";
    const Classes good = code128_values(data);
    // Start, check and stop symbols add three to the data, so six characters give 9 symbols and
    // three give 6. The case names and the index arithmetic below depend on it.
    ASSERT_EQ((size_t)k.n, good.size());
    Classes first = good;
    // Adding 5 modulo 96 always gives a different value below 96, which spoils the check symbol's
    // match and leads to status 2.
    first[2] = (first[2] + 5) % 96;
    std::vector<uint8_t> p = with(confs(good.size(), 95), {{2, 60}});
    ReaderRig rig;
    // The first reading's ends are unsteady (60 next to 95): the mirrored strip
    // is read, and the net sees the code from its far end.
    std::vector<uint8_t> p2 = with(confs(good.size(), 99), {{k.n - 1 - 2, 70}});
    rig.push(net2_answer(backward_code128(good), p2));
    CodeRecg1DRecord r = first_reading(first, p, true);
    ASSERT_EQ(2, r.status) << k.name;
    ASSERT_EQ(0, code1d_retry_code128(rig.strip.data(), rig.size, &r, rig.reader, nullptr));
    EXPECT_EQ(kNetCode128Columns, rig.slot_of_call(0));
    EXPECT_EQ(rig.strip[511], rig.first_pixel(0)) << "mirrored";
    EXPECT_EQ(k.replaced ? 1 : 2, r.status) << k.name;
    // A replaced record must carry the second reading in forward order, although the network read
    // it backward.
    if (k.replaced) {
      EXPECT_EQ(data, std::string(r.text, r.text_length));
      EXPECT_EQ(good[2], r.classes[2]);
    }
  }
}

// Runs two verifiers over one table. Clean readings pass unaided, weak ends or very weak inner
// symbols fail without a network call, and a moderate doubt is settled by a mirrored second
// reading that must agree in content and be confident enough.
TEST(Code1dAccept, MultiAndCodabar93) {
  const Classes c39 = code39_classes("ACCEPT39");
  // Start and stop symbols bring the 26 characters to 28 symbols, a length that is rejected even
  // at full confidence.
  const Classes long39 = code39_classes(std::string(26, 'A'));
  // Each symbol holds two digits, so 20 digits plus start and stop make 12 symbols and the 16
  // digits below make 10. The shorter one must pass without a second reading, while the longer one
  // needs it even at full confidence.
  const Classes itf12 = itf_classes("12345678901234567890");
  const Classes itf10 = itf_classes("1234567890123456");
  const Classes cb = codabar_classes("A1234567B");
  struct Case {
    const char* name;
    Classes classes;
    std::vector<uint8_t> conf;
    // Selects the network for the second Code 39 reading: 10 leads to the list net and 16 to the
    // column net. The Codabar cases do not use it.
    int32_t width_value;
    std::vector<EngineAnswer> second;
    int expect_slot;
    int32_t status;
    // Chooses the verifier, since both kinds of record are built by the same decoder.
    bool codabar93;
  } cases[] = {
      {"clean Code 39", c39, confs(c39.size(), 100), 10, {}, -1, 1, false},
      {"28 symbols", long39, confs(long39.size(), 100), 10, {}, -1, 0, false},
      {"first 89", c39, with(confs(c39.size(), 100), {{0, 89}}), 10, {}, -1, 0, false},
      {"one inner at 34", c39, with(confs(c39.size(), 100), {{3, 34}}), 10, {}, -1, 0, false},
      {"doubt, mirrored list agrees", c39, with(confs(c39.size(), 100), {{3, 84}}), 10,
       {znann_list(reversed_plus(c39, 45), confs(c39.size(), 99), 873)}, kNetMultiList, 1, false},
      {"doubt, mirrored list agrees weakly", c39, with(confs(c39.size(), 100), {{3, 84}, {1, 90}}), 10,
       {znann_list(reversed_plus(c39, 45), confs(c39.size(), 85), 873)}, kNetMultiList, 0, false},
      {"doubt, wide elements: columns", c39, with(confs(c39.size(), 100), {{3, 84}}), 16,
       {column_answer(reversed_plus(c39, 45), confs(c39.size(), 99), 874)}, kNetMultiColumns, 1, false},
      {"ITF of 12 needs net B", itf12, confs(itf12.size(), 100), 10,
       {column_answer(reversed_plus(itf12, 102), confs(itf12.size(), 97), 874)}, kNetMultiColumns, 1, false},
      {"ITF of 12, net B below 96", itf12, confs(itf12.size(), 100), 10,
       {column_answer(reversed_plus(itf12, 102), confs(itf12.size(), 95), 874)}, kNetMultiColumns, 0, false},
      {"ITF of 10 accepted", itf10, confs(itf10.size(), 100), 10, {}, -1, 1, false},
      {"clean Codabar", cb, confs(cb.size(), 100), 10, {}, -1, 1, true},
      {"Codabar end 94", cb, with(confs(cb.size(), 100), {{0, 94}}), 10, {}, -1, 0, true},
      {"Codabar doubt, mirrored agrees", cb, with(confs(cb.size(), 100), {{2, 94}}), 10,
       {column_answer(reversed_plus(cb, 24), confs(cb.size(), 99), 874)}, kNetCodabar93, 1, true},
      {"Codabar doubt, mirrored differs by length", cb, with(confs(cb.size(), 100), {{2, 94}}), 10,
       {column_answer(Classes{598, 580, 594}, confs(3, 99), 874)}, kNetCodabar93, 0, true},
  };
  for (const Case& k : cases) {
    ReaderRig rig;
    for (const EngineAnswer& a : k.second) rig.push(a);
    CodeRecg1DRecord r = first_reading(k.classes, k.conf, false);
    ASSERT_EQ(1, r.status) << k.name;
    const int32_t st = k.codabar93
                           ? code1d_verify_codabar93(rig.strip.data(), rig.size, &r, rig.reader, nullptr)
                           : code1d_verify_multi(rig.strip.data(), rig.size, &r, k.width_value, rig.reader, nullptr);
    ASSERT_EQ(0, st) << k.name;
    EXPECT_EQ(k.status, r.status) << k.name;
    const auto& calls = rig.calls();
    ASSERT_EQ(k.expect_slot < 0 ? 0u : 1u, calls.size()) << k.name;
    if (k.expect_slot >= 0) {
      EXPECT_EQ(k.expect_slot, rig.slot_of_call(0)) << k.name;
      // Unlike the Code 128 cases, every second reading in this table is taken from the mirrored
      // strip.
      EXPECT_EQ(rig.strip[511], calls[0].bytes.at(0)) << k.name << ": mirrored";
    }
  }
}

// Covers failures that must come back as return codes, and records that must pass through
// untouched.
TEST(Code1dAccept, ErrorsAndOtherStatuses) {
  ReaderRig rig;
  const Classes c = code128_values("ERR");
  // The confidence of 80 forces a second reading; with a clean record the network would not be
  // asked and its failure could not show.
  CodeRecg1DRecord r = first_reading(c, with(confs(c.size(), 100), {{2, 80}}), true);
  EngineAnswer refuse;
  // A status of 0 makes the scripted network report failure, which the verifier has to pass on as
  // its own return code.
  refuse.status = 0;
  rig.push(refuse);
  EXPECT_EQ((int32_t)kCode1dEngineFailure, code1d_verify_code128(rig.strip.data(), rig.size, &r, rig.reader, nullptr));
  EXPECT_EQ(-21, code1d_verify_code128(nullptr, rig.size, &r, rig.reader, nullptr));
  EXPECT_EQ(-21, code1d_verify_multi(rig.strip.data(), rig.size, nullptr, 0, rig.reader, nullptr));
  EXPECT_EQ(-21, code1d_retry_code128(rig.strip.data(), rig.size, &r, nullptr, nullptr));
  EXPECT_EQ(-21, code1d_verify_codabar93(rig.strip.data(), rig.size, &r, nullptr, nullptr));
  // A record without the expected status is left alone and runs no net.
  r.status = 3;
  // Taken after the failing call above, so the comparison at the end counts only calls made for
  // the status 3 record.
  const size_t calls = rig.calls().size();
  EXPECT_EQ(0, code1d_verify_code128(rig.strip.data(), rig.size, &r, rig.reader, nullptr));
  EXPECT_EQ(0, code1d_retry_code128(rig.strip.data(), rig.size, &r, rig.reader, nullptr));
  EXPECT_EQ(0, code1d_verify_multi(rig.strip.data(), rig.size, &r, 0, rig.reader, nullptr));
  EXPECT_EQ(3, r.status);
  EXPECT_EQ(calls, rig.calls().size());
}
