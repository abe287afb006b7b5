/*
 * Checks the reader from net output to decoded record, with the engine's answers written by hand
 * or built from reference encoders. A test queues one answer per expected net run, calls a read
 * function, then compares the record, the returned status and sometimes the pixels the net was
 * given. The return value tells whether the reading ran at all, while rec.status tells how the
 * decoding went, so the two are checked apart. Memory sizing, creation and release are tested
 * through the script's settings and its count of live nets.
 */
#include <gtest/gtest.h>
#include <zint.h>

#include <limits>
#include <string>

#include "codereader/oned/code1d_reader.h"
#include "codereader/oned/tests/code1d_reader_rig.h"
#include "testkit/code1d_reference_encoder.h"

using namespace code1d_test;

namespace {

std::string text(const CodeRecg1DRecord& r) { return std::string(r.text, r.text_length); }

// Gives the text zint prints with the symbol, which for EAN includes the check digit it adds.
// Results below ZINT_ERROR, warnings among them, still count as encoded; a real error gives an
// empty string. The text is copied out before the symbol is deleted.
std::string zint_text(int symbology, const std::string& data) {
  zint_symbol* s = ZBarcode_Create();
  s->symbology = symbology;
  std::string out;
  if (ZBarcode_Encode(s, reinterpret_cast<const unsigned char*>(data.data()), (int)data.size()) <
      ZINT_ERROR)
    out = reinterpret_cast<const char*>(s->text);
  ZBarcode_Delete(s);
  return out;
}

// Columns spelling `classes` with each symbol two columns wide and a blank between.
EngineAnswer ctc_answer(const Classes& classes, uint8_t conf) {
  Classes cols;
  for (uint32_t c : classes) {
    cols.push_back(c);
    cols.push_back(c);
    // Without this blank two equal neighbours would merge: {40, 40} becomes 40 40 219 40 40 219,
    // which reads as two symbols.
    cols.push_back(219);
  }
  return column_answer(cols, confs(cols.size(), conf), 220);
}

}  // namespace

// Net outputs from reference sequences, forward and backward, read and decode
// to zint's text on every net.
TEST(Code1dReader, ReadsReferenceSequencesOnEveryNet) {
  ReaderRig rig;
  CodeRecg1DRecord rec{};
  const std::string data = "Ab12345678cd";
  const Classes c128 = code128_values(data);
  for (const Classes& seq : {c128, backward_code128(c128)}) {
    rig.push(znann_list(seq, confs(seq.size(), 99), 219));
    ASSERT_EQ(0, code1d_read_code128(rig.strip.data(), rig.size, 0, 1, &rec, rig.reader, nullptr));
    EXPECT_EQ(1, rec.status);
    EXPECT_EQ(zint_text(BARCODE_CODE128, data), text(rec));
    rig.push(ctc_answer(seq, 97));
    ASSERT_EQ(0, code1d_read_code128(rig.strip.data(), rig.size, 0, 2, &rec, rig.reader, nullptr));
    EXPECT_EQ(1, rec.status);
    EXPECT_EQ(data, text(rec));
    // The column score 0.97 has to come back as 97 for the symbol, not rescaled.
    EXPECT_EQ(97, rec.confidences[3]);
  }
  // Twelve digits go in and thirteen come out: the weighted sum is 20 + 3 * 23 = 89, so the check
  // digit is 1 and the text 4006381333931.
  const std::string ean = zint_text(BARCODE_EANX, "400638133393");
  const Classes e = ean_classes(ean);
  for (const Classes& seq : {e, backward_ean(e)}) {
    // The multi list uses 873 as its end class where the Code 128 list uses 219.
    rig.push(znann_list(seq, confs(seq.size(), 99), 873));
    ASSERT_EQ(0, code1d_read_multi(rig.strip.data(), rig.size, 0, 0, 1, &rec, rig.reader, nullptr));
    EXPECT_EQ(1, rec.status);
    EXPECT_EQ(kCode1dEan13, rec.kind);
    EXPECT_EQ(ean, text(rec));
  }
  const Classes itf = itf_classes("12345678");
  // In mode 4 the argument before the mode picks the net: 1 here runs kNetMultiColumns, while the
  // 0 in the Code 93 reading below runs kNetCodabar93. The slot list at the end of the test checks
  // this.
  rig.push(column_answer(reversed_plus(itf, 102), confs(itf.size(), 98), 874));
  ASSERT_EQ(0, code1d_read_multi(rig.strip.data(), rig.size, 0, 1, 4, &rec, rig.reader, nullptr));
  EXPECT_EQ(1, rec.status);
  EXPECT_EQ("12345678", text(rec));
  const Classes c93 = code93_classes("Code-93 x");
  rig.push(column_answer(c93, confs(c93.size(), 98), 874));
  ASSERT_EQ(0, code1d_read_multi(rig.strip.data(), rig.size, 0, 0, 4, &rec, rig.reader, nullptr));
  EXPECT_EQ(1, rec.status);
  EXPECT_EQ(kCode1dCode93, rec.kind);
  EXPECT_EQ("Code-93 x", text(rec));
  // Two directions on two Code 128 nets make four calls, then come two for EAN and one each for
  // ITF and Code 93. The equal count also shows that no reading ran a second net.
  const int want[] = {kNetCode128List, kNetCode128Columns, kNetCode128List, kNetCode128Columns,
                      kNetMultiList,   kNetMultiList,      kNetMultiColumns, kNetCodabar93};
  ASSERT_EQ(8u, rig.calls().size());
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(want[i], rig.slot_of_call(i)) << i;
}

TEST(Code1dReader, ReadOutForms) {
  ReaderRig rig;
  CodeRecg1DRecord rec{};
  // Pins how raw net output becomes symbols before any decoding. Code 128 columns merge runs and
  // use 219 as blank, so 40 40 219 40 is two symbols and 40 40 40 is one. Multi columns keep
  // repeats, so 5 5 873 is two symbols before the end class. A class above the end class gives
  // status 0.
  struct Case {
    const char* name;
    int net;  // 1, 2: Code 128 nets; 3: multi list; 4: multi columns
    EngineAnswer answer;
    int32_t status;
    int32_t symbols;
  } cases[] = {
      {"list starting with the end class", 1, znann_list({}, {}, 219), 3, 0},
      {"multi list starting with the end", 3, znann_list({}, {}, 873), 3, 0},
      {"blank splits a repeat", 2, column_answer({40, 40, 219, 40}, confs(4, 90), 220), 3, 2},
      {"three columns are one", 2, column_answer({40, 40, 40}, confs(3, 90), 220), 3, 1},
      {"multi columns not merged", 4, column_answer({5, 5, 873}, confs(3, 90), 874), 3, 2},
      {"multi class above end", 4, column_answer({259, 900, 873}, confs(3, 90), 901), 0, 1},
      {"list class above end", 3, znann_list({259, 880}, confs(2, 90), 873), 0, 1},
      {"Code 128 list class above end", 1, znann_list({104, 230}, confs(2, 90), 219), 0, 1},
  };
  for (const Case& c : cases) {
    rig.push(c.answer);
    int32_t st = 0;
    if (c.net <= 2)
      st = code1d_read_code128(rig.strip.data(), rig.size, 0, c.net, &rec, rig.reader, nullptr);
    else
      st = code1d_read_multi(rig.strip.data(), rig.size, 0, 1, c.net == 3 ? 1 : 4, &rec, rig.reader, nullptr);
    ASSERT_EQ(0, st) << c.name;
    EXPECT_EQ(c.status, rec.status) << c.name;
    // With status 0 the symbol count is left unchecked, so the count given in those cases has no
    // effect.
    if (c.status != 0) {
      EXPECT_EQ(c.symbols, rec.symbol_count) << c.name;
    }
  }
  // Code 128 classes are taken modulo 256 from the list.
  const Classes abc = {104, 33, 34, 35, (104 + 33 + 2 * 34 + 3 * 35) % 103, 106};
  // The check value of abc is (104 + 33 + 68 + 105) % 103 = 310 % 103 = 1. Adding 256 turns 104
  // into 360 and 1 into 257, and the reading must still be ABC.
  Classes wrapped = abc;
  for (uint32_t& v : wrapped) v += 256;
  rig.push(znann_list(wrapped, confs(6, 99), 219));
  ASSERT_EQ(0, code1d_read_code128(rig.strip.data(), rig.size, 0, 1, &rec, rig.reader, nullptr));
  EXPECT_EQ(1, rec.status);
  EXPECT_EQ("ABC", text(rec));
  // A wrong check character is status 2.
  Classes bad = abc;
  // Moves the check from 1 to 2; the modulo keeps it a legal check value, so the checksum is what
  // fails.
  bad[4] = (bad[4] + 1) % 103;
  rig.push(znann_list(bad, confs(6, 99), 219));
  ASSERT_EQ(0, code1d_read_code128(rig.strip.data(), rig.size, 0, 1, &rec, rig.reader, nullptr));
  EXPECT_EQ(2, rec.status);
}

TEST(Code1dReader, MirroredStripAndNaNOutputs) {
  ReaderRig rig;
  CodeRecg1DRecord rec{};
  rig.push(znann_list({}, {}, 219));
  ASSERT_EQ(0, code1d_read_code128(rig.strip.data(), rig.size, 1, 1, &rec, rig.reader, nullptr));
  // Use this reference before the next net run, as the list of recorded calls may move when it
  // grows.
  const std::vector<uint8_t>& seen = rig.calls().back().bytes;
  ASSERT_EQ(512u * 32, seen.size());
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 512; ++x) ASSERT_EQ(rig.strip[y * 512 + 511 - x], seen[y * 512 + x]);
  // A smaller strip goes in at the top left, zeros around it.
  std::vector<uint8_t> small(300 * 20, 9);
  rig.push(znann_list({}, {}, 219));
  ASSERT_EQ(0, code1d_read_code128(small.data(), Code2dSize{300, 20}, 0, 1, &rec, rig.reader, nullptr));
  const std::vector<uint8_t>& s2 = rig.calls().back().bytes;
  // The source rows are 300 bytes apart and the net's rows 512, so the last copied pixel sits at
  // 19 * 512 + 299. The next column and the next row must be zero.
  EXPECT_EQ(9, s2[19 * 512 + 299]);
  EXPECT_EQ(0, s2[19 * 512 + 300]);
  EXPECT_EQ(0, s2[20 * 512]);
  // NaN classes and scores reject the reading, never index past the buffers.
  EngineAnswer nan = znann_list({259, 216, 260}, confs(3, 99), 873);
  // Float 66 opens the second 66-float row, so the class of the middle entry is the one that turns
  // into NaN.
  nan.blobs[0][66] = std::numeric_limits<float>::quiet_NaN();
  rig.push(nan);
  ASSERT_EQ(0, code1d_read_multi(rig.strip.data(), rig.size, 0, 0, 1, &rec, rig.reader, nullptr));
  EXPECT_EQ(0, rec.status);
  EngineAnswer cols = column_answer({259, 216, 260, 873}, confs(4, 99), 874);
  // This NaN is the score of class 5 in the first column, beside class 259 at 0.99. It must not
  // win the column, so the reading still succeeds.
  cols.blobs[0][5] = std::numeric_limits<float>::quiet_NaN();
  rig.push(cols);
  ASSERT_EQ(0, code1d_read_multi(rig.strip.data(), rig.size, 0, 0, 4, &rec, rig.reader, nullptr));
  EXPECT_EQ(1, rec.status);
  EXPECT_EQ("0", text(rec));
  // More columns than the strip has: no valid reading.
  EngineAnswer wide = column_answer(Classes(600, 5), confs(600, 99), 874);
  rig.push(wide);
  ASSERT_EQ(0, code1d_read_multi(rig.strip.data(), rig.size, 0, 0, 4, &rec, rig.reader, nullptr));
  EXPECT_EQ(3, rec.status);
}

TEST(Code1dReader, Errors) {
  {
    // The inner scope destroys this rig before the next one resets the shared script.
    ReaderRig rig;
    CodeRecg1DRecord rec{};
    // An unknown net number gives -26 and an unknown mode -1. A strip one pixel too wide or too
    // high gives -9, and a null strip -21. No answer is queued for these calls.
    EXPECT_EQ(-26, code1d_read_code128(rig.strip.data(), rig.size, 0, 3, &rec, rig.reader, nullptr));
    EXPECT_EQ(-1, code1d_read_multi(rig.strip.data(), rig.size, 0, 0, 2, &rec, rig.reader, nullptr));
    EXPECT_EQ(-9, code1d_read_code128(rig.strip.data(), Code2dSize{513, 32}, 0, 1, &rec, rig.reader, nullptr));
    EXPECT_EQ(-9, code1d_read_multi(rig.strip.data(), Code2dSize{512, 33}, 0, 0, 1, &rec, rig.reader, nullptr));
    EXPECT_EQ(-21, code1d_read_code128(nullptr, rig.size, 0, 1, &rec, rig.reader, nullptr));
    EngineAnswer refuse;
    refuse.status = 0;
    rig.push(refuse);
    EXPECT_EQ((int32_t)kCode1dEngineFailure,
              code1d_read_code128(rig.strip.data(), rig.size, 0, 1, &rec, rig.reader, nullptr));
    EngineAnswer no_data;  // no output blob at all
    rig.push(no_data);
    EXPECT_EQ((int32_t)kCode1dEngineFailure,
              code1d_read_code128(rig.strip.data(), rig.size, 0, 1, &rec, rig.reader, nullptr));
  }
  // One scripted engine at a time: the rig above is gone.
  CodeRecg1DRecord rec{};
  // Only the Code 128 nets: the others are missing.
  ReaderRig only128(2);
  // Mask 2 creates just the two Code 128 nets. Both multi modes must find their net slot empty and
  // return -21 instead of running the engine.
  EXPECT_EQ(-21, code1d_read_multi(only128.strip.data(), only128.size, 0, 0, 1, &rec, only128.reader, nullptr));
  EXPECT_EQ(-21, code1d_read_multi(only128.strip.data(), only128.size, 0, 0, 4, &rec, only128.reader, nullptr));
}

TEST(Code1dReader, MemoryAndCreation) {
  ReaderRig rig(4);  // the scripted models, and a reader to create again
  znann::Script& script = znann::znann_script();
  // These sizes take effect after the rig has made its own net. Each net now asks for 1000 bytes
  // in space 0, the host, and 300 in space 1, the device, which round up to 1024 and 384 at
  // 128-byte alignment.
  script.net_entries = {{1000, 128, 0, 0}, {300, 128, 0, 1}};
  int64_t h = 0, d = 0;
  // Codabar/Code 93 only: one net; Code 39/EAN/ITF: two; everything: five.
  ASSERT_EQ(0, code1d_reader_mem_size(512, 32, 4, rig.models, &h, &d));
  EXPECT_EQ(1024, h);
  EXPECT_EQ(384, d);
  ASSERT_EQ(0, code1d_reader_mem_size(512, 32, 255, rig.models, &h, &d));
  EXPECT_EQ(5 * 1024, h);
  EXPECT_EQ(5 * 384, d);
  ASSERT_EQ(0, code1d_reader_mem_size(512, 32, 1, rig.models, &h, &d));
  EXPECT_EQ(2 * 1024, h);
  EXPECT_EQ(-26, code1d_reader_mem_size(512, 32, 0, rig.models, &h, &d));
  EXPECT_EQ(-26, code1d_reader_mem_size(511, 32, 1, rig.models, &h, &d));
  // From here one setting at a time is spoiled and then put back, so each status has a single
  // cause: alignment 64 gives -4, an unknown space -1 and a refused query the engine failure.
  script.net_entries[1].alignment = 64;
  EXPECT_EQ(-4, code1d_reader_mem_size(512, 32, 1, rig.models, &h, &d));
  script.net_entries[1].alignment = 128;
  script.net_entries[1].space = 2;
  EXPECT_EQ(-1, code1d_reader_mem_size(512, 32, 1, rig.models, &h, &d));
  script.net_entries[1].space = 1;
  script.net_query_status = 0;
  EXPECT_EQ((int32_t)kCode1dEngineFailure, code1d_reader_mem_size(512, 32, 1, rig.models, &h, &d));
  script.net_query_status = 1;
  // Creation carves the areas in order: each net's handle is its host entry.
  std::vector<uint64_t> block((size_t)(kCode1dReaderHandleBytes + code1d_reader_work_size()) / 8 + 1);
  Code1dReader* r = nullptr;
  ASSERT_EQ(0, code1d_reader_layout(block.data(), (int64_t)block.size() * 8, &r));
  EXPECT_EQ(-5, code1d_reader_layout(block.data(), kCode1dReaderHandleBytes, &r));
  std::vector<uint8_t> host_keep, dev_keep;
  // Exactly enough for the two nets of mask 2: 2 * 1024 host bytes and 2 * 384 device bytes.
  uint8_t* hb = aligned_area(&host_keep, 2048);
  uint8_t* db = aligned_area(&dev_keep, 768);
  // The rig's own net is already alive, so the counts below are taken relative to this one.
  const int32_t live = script.live_nets;
  ASSERT_EQ(0, code1d_reader_create(512, 32, r, 2, rig.models, nullptr, hb, 2048, db, 768));
  EXPECT_EQ(hb, r->nets[kNetCode128List]);
  EXPECT_EQ(hb + 1024, r->nets[kNetCode128Columns]);
  EXPECT_EQ(nullptr, r->nets[kNetMultiList]);
  EXPECT_EQ(live + 2, script.live_nets);
  code1d_reader_release(r);
  EXPECT_EQ(live, script.live_nets);
  // One byte short in either area is refused, which shows that the sizes reported by the query are
  // the true minimum.
  EXPECT_EQ(-5, code1d_reader_create(512, 32, r, 2, rig.models, nullptr, hb, 2047, db, 768));
  EXPECT_EQ(-5, code1d_reader_create(512, 32, r, 2, rig.models, nullptr, hb, 2048, db, 767));
  // Eight bytes off the boundary breaks the alignment. The area is also too short at 2040 bytes,
  // yet -26 is reported, not -5.
  EXPECT_EQ(-26, code1d_reader_create(512, 32, r, 2, rig.models, nullptr, hb + 8, 2040, db, 768));
  void* no_models[kCode1dNets] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(-21, code1d_reader_create(512, 32, r, 2, no_models, nullptr, hb, 2048, db, 768));
  script.create_status = 0;
  EXPECT_EQ((int32_t)kCode1dEngineFailure,
            code1d_reader_create(512, 32, r, 2, rig.models, nullptr, hb, 2048, db, 768));
  script.create_status = 1;
  // r was released once already and its later creations failed, so release has to cope with a
  // reader that holds no nets.
  code1d_reader_release(r);
}

// In the first row 0.5 stands at classes 1 and 2, so 1 wins; in the second 0.9 stands at 0, 2 and
// 3, so 0 wins. The word and byte forms must agree.
TEST(Code1dReader, ArgmaxFirstOnTies) {
  const float s[2 * 4] = {0.1f, 0.5f, 0.5f, 0.2f, 0.9f, 0.0f, 0.9f, 0.9f};
  uint32_t w[2];
  uint8_t b[2];
  code1d_argmax_words(s, 2, 4, w);
  code1d_argmax_bytes(s, 2, 4, b);
  EXPECT_EQ(1u, w[0]);
  EXPECT_EQ(0u, w[1]);
  EXPECT_EQ(1, b[0]);
  EXPECT_EQ(0, b[1]);
}
