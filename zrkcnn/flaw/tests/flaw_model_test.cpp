// The description scan, the model memory table, the model create and the
// model information query on generated flaw models.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "libcnn/net/cnn_model_crypt.h"
#include "zrkcnn/flaw/flaw_net.h"
#include "zrkcnn/flaw/tests/flaw_test_util.h"

namespace {

using flaw_test::Trace;
using zrk_test::Bytes;
using zrk_test::FlawModel;
using zrk_test::flaw_int;
using zrk_test::flaw_real;

// Takes the buffer by value, so the scan works on a copy and a caller's buffer can be scanned
// again. The status is handed out only when asked for, since most tests look at the fields.
ZRKCNN_FLAW_SCAN scan(Bytes b, int32_t* result = nullptr) {
  ZRKCNN_FLAW_MODEL_PARAM p = flaw_test::param_of(b);
  ZRKCNN_FLAW_SCAN s;
  const int32_t r = ZRKCNN_FLAW_ParseModelDesc(&p, &s);
  if (result) *result = r;
  return s;
}

// Wraps the keys in a tiny one-plane 32 by 32 network, for tests that look at the description and
// not at the network.
Bytes desc_only(const std::vector<zrk_test::FlawKey>& keys) {
  FlawModel m;
  m.net = zrk_test::cnn_input_dropout_model(1, 1, 32, 32);
  m.keys = keys;
  return zrk_test::flaw_model_bytes(m);
}

// The search for the other keys starts at "ps:". A key standing before it keeps its default, which
// the cases show to be 0 for tm and 2 for cln.
TEST(FlawDesc, KeysAfterPsAreRead) {
  ZRKCNN_FLAW_SCAN s = scan(desc_only({flaw_int("ps:", 30), flaw_int("tm:", 1),
                                       flaw_int(":cln:", 3)}));
  EXPECT_EQ(s.ps, 30);
  EXPECT_EQ(s.tm, 1);
  EXPECT_EQ(s.cln, 3);
  // Keys before "ps:" are never read.
  s = scan(desc_only({flaw_int("tm:", 1), flaw_int("ps:", 30), flaw_int(":cln:", 3)}));
  EXPECT_EQ(s.tm, 0);
  EXPECT_EQ(s.cln, 3);
  s = scan(desc_only({flaw_int(":cln:", 3), flaw_int("tm:", 1), flaw_int("ps:", 30)}));
  EXPECT_EQ(s.tm, 0);
  EXPECT_EQ(s.cln, 2);
  // Of two copies the one nearest to "ps:" wins.
  s = scan(desc_only({flaw_int("ps:", 7), flaw_int("tm:", 2), flaw_int("tm:", 4)}));
  EXPECT_EQ(s.tm, 2);
  // A negative "ps:" or none at all: kind -1.
  EXPECT_EQ(scan(desc_only({flaw_int("ps:", -1), flaw_int("tm:", 1)})).tm, -1);
  EXPECT_EQ(scan(desc_only({flaw_int("tm:", 1)})).tm, -1);
}

// With tm 4 the stored ps of 100 is not used and 32 comes out. padszie is 32 as well unless its
// key is present, as the 16 in the second case shows.
TEST(FlawDesc, MapKindDefaults) {
  ZRKCNN_FLAW_SCAN s = scan(desc_only({flaw_int("ps:", 100), flaw_int("tm:", 4)}));
  EXPECT_EQ(s.ps, 32);
  EXPECT_EQ(s.padszie, 32);
  s = scan(desc_only({flaw_int("ps:", 0), flaw_int("tm:", 4), flaw_int(":padszie:", 16)}));
  EXPECT_EQ(s.padszie, 16);
}

// From version 1.8 on, gh and gw are rounded up to padszie: with 32, 100 becomes 128 with a pad of
// 28, and 60 becomes 64 with a pad of 4. Version 1.7 leaves 100 as it is.
TEST(FlawDesc, FeatureKindPaddingAndGrid) {
  const zrk_test::CnnModel net = zrk_test::cnn_input_dropout_model(1, 1, 32, 32);
  zrk_test::FlawFeature f;
  f.gh = 100;
  f.gw = 60;
  f.padszie = 32;
  f.version = "1.8";
  ZRKCNN_FLAW_SCAN s = scan(zrk_test::flaw_model_bytes(zrk_test::flaw_feature_model(net, f)));
  EXPECT_EQ(s.ps, 32);
  EXPECT_EQ(s.desc.gh, 128);
  EXPECT_EQ(s.desc.gw, 64);
  EXPECT_EQ(s.desc.pad_h, 28);
  EXPECT_EQ(s.desc.pad_w, 4);
  EXPECT_EQ(s.ref_bytes, 100u * 60u);  // the images as stored
  f.version = "1.7";
  s = scan(zrk_test::flaw_model_bytes(zrk_test::flaw_feature_model(net, f)));
  EXPECT_EQ(s.desc.gh, 100);
  EXPECT_EQ(s.desc.pad_h, 0);

  // A 64 by 64 size with ds 8 gives 9 for fh and fw with gtype 0, but 8 with gtype 1.
  zrk_test::FlawFeature g;
  g.gh = 64;
  g.gw = 64;
  g.ds = 8;
  s = scan(zrk_test::flaw_model_bytes(zrk_test::flaw_feature_model(net, g)));
  EXPECT_EQ(s.desc.fh, 9);
  EXPECT_EQ(s.desc.fw, 9);
  EXPECT_EQ(s.bank.tile_fh, 9);
  EXPECT_EQ(s.desc.margin, 128);
  EXPECT_EQ(s.desc.strip_step, 64);
  g.gtype = 1;
  s = scan(zrk_test::flaw_model_bytes(zrk_test::flaw_feature_model(net, g)));
  EXPECT_EQ(s.desc.fh, 8);
  EXPECT_EQ(s.desc.fw, 8);
  // With gtype 1 the model carries floats in place of images, so the reference size is four bytes
  // for each of them.
  EXPECT_EQ(s.ref_bytes, (uint64_t)zrk_test::flaw_bank_floats(g) * 4);
  EXPECT_FLOAT_EQ(s.bank.scale, 0.5f);

  int32_t h, w;
  // The size is halved three times for a factor of 8, rounding up each time: 100, 50, 25, 13 and
  // 60, 30, 15, 8. A plain division would give 12 and 7.
  ZRKCNN_FLAW_HalveSize(100, 60, 8, &h, &w);
  EXPECT_EQ(h, 13);
  EXPECT_EQ(w, 8);
}

// Every refusal of the description: -100 from the scan, 0x10206000 at the
// memory query and the create.
void set_key(FlawModel& m, const std::string& key, int32_t value) {
  // Replaces the whole entry of each matching key and keeps its place in the list, which matters
  // because the scan depends on key order. A key that is not there is not added.
  for (zrk_test::FlawKey& k : m.keys)
    if (k.key == key) k = flaw_int(key, value);
}

// Each case spoils one thing in a valid description and expects three refusals: the scan, the
// memory query and the create. The bank distance is not a key, so it cannot be changed by an edit
// of the list and is patched into the finished bytes.
TEST(FlawDesc, RefusedDescriptions) {
  const zrk_test::CnnModel net = zrk_test::cnn_input_dropout_model(1, 1, 32, 32);
  struct Case {
    const char* what;
    int32_t gtype;
    void (*edit)(FlawModel&);
    int32_t bank_distance;  // 0: as written
  } cases[] = {
      {"gn 0", 0, [](FlawModel& m) { set_key(m, ":gn:", 0); }, 0},
      {"gh 0", 0, [](FlawModel& m) { set_key(m, ":gh:", 0); }, 0},
      {"gw -3", 1, [](FlawModel& m) { set_key(m, ":gw:", -3); }, 0},
      {"fc 0", 1, [](FlawModel& m) { set_key(m, ":fc:", 0); }, 0},
      {"ds 0", 0, [](FlawModel& m) { set_key(m, ":ds:", 0); }, 0},
      {"cln 289", 0, [](FlawModel& m) { set_key(m, ":cln:", 289); }, 0},
      {"cln 289, kind 0", 0,
       [](FlawModel& m) {
         set_key(m, ":cln:", 289);
         // The limit on cln must hold for a model without reference data too, so this case also
         // switches tm to 0.
         set_key(m, "tm:", 0);
       },
       0},
      {"images cut short", 0, [](FlawModel& m) { m.keys.back().value.resize(100); }, 0},
      {"no images", 0, [](FlawModel& m) { m.keys.pop_back(); }, 0},
      {"images larger than the buffer", 0, [](FlawModel& m) { set_key(m, ":gn:", 1 << 30); },
       0},
      {"bank beyond the buffer's start", 1, [](FlawModel&) {}, 1 << 20},
      {"bank distance negative", 1, [](FlawModel&) {}, -8},
      {"bank of 2^60 floats", 1, [](FlawModel& m) { set_key(m, ":gn:", 1 << 30); }, 0},
  };
  for (const Case& c : cases) {
    zrk_test::FlawFeature f;
    f.gtype = c.gtype;
    FlawModel m = zrk_test::flaw_feature_model(net, f);
    c.edit(m);
    Bytes b = zrk_test::flaw_model_bytes(m);
    if (c.bank_distance != 0) {
      // The distance word sits right before the first "ps:".
      for (size_t i = 4; i + 3 <= b.size(); ++i)
        if (memcmp(&b[i], "ps:", 3) == 0) {
          // The search starts at index 4 so that the four bytes before a match exist, and the
          // break keeps later matches untouched.
          memcpy(&b[i - 4], &c.bank_distance, 4);
          break;
        }
    }
    int32_t r = 0;
    scan(b, &r);
    EXPECT_EQ(r, -100) << c.what;
    Trace tr;
    ZRKCNN_FLAW_MODEL_PARAM p = flaw_test::param_of(b);
    ZRK_MEM_TAB tab[8];
    EXPECT_EQ(ZRKCNN_FLAW_GetModelMemSize(&p, tab, tr.get()), 0x10206000) << c.what;
    // The create gets three filled blocks, so that the status can come from the description and
    // not from a missing block.
    ZRK_MEM_TAB blocks[8] = {};
    std::vector<uint8_t> a(4096), bb(4096), cc(4096);
    uint8_t* bases[3] = {a.data(), bb.data(), cc.data()};
    for (int i = 0; i < 3; ++i) {
      blocks[i].size = 4096;
      blocks[i].alignment = 128;
      blocks[i].base = bases[i];
    }
    void* h = nullptr;
    EXPECT_EQ(ZRKCNN_FLAW_CreateModel(&p, blocks, &h, tr.get()), 0x10206000) << c.what;
    EXPECT_EQ(h, nullptr);
  }
  // The unedited descriptions pass.
  for (int32_t gtype : {0, 1}) {
    // This guards the cases above: if the unedited description failed as well, their refusals
    // would prove nothing. The status starts at -1 so that a scan that sets nothing fails the
    // test.
    zrk_test::FlawFeature f;
    f.gtype = gtype;
    int32_t r = -1;
    scan(zrk_test::flaw_model_bytes(zrk_test::flaw_feature_model(net, f)), &r);
    EXPECT_EQ(r, 0) << gtype;
  }
}

// A buffer too short to hold a description and a negative length both give 0x10206000, while a
// length of exactly 0 has its own word, 0x10206001. Null arguments give 0x10000014.
TEST(FlawDesc, ShortAndEmptyBuffers) {
  Trace tr;
  uint8_t four[4] = {'p', 's', ':', '1'};
  ZRKCNN_FLAW_MODEL_PARAM p = {four, 4};
  ZRK_MEM_TAB tab[8];
  EXPECT_EQ(ZRKCNN_FLAW_GetModelMemSize(&p, tab, tr.get()), 0x10206000);
  p.length = 0;
  EXPECT_EQ(ZRKCNN_FLAW_GetModelMemSize(&p, tab, tr.get()), 0x10206001);
  p.length = -5;
  EXPECT_EQ(ZRKCNN_FLAW_GetModelMemSize(&p, tab, tr.get()), 0x10206000);
  EXPECT_EQ(ZRKCNN_FLAW_GetModelMemSize(nullptr, tab, tr.get()), 0x10000014);
  // This trace has a step cell but no scratch. It is treated like a null argument, although the
  // buffer and its length are set.
  ZRKCNN_FLAW_TRACE no_scratch = {&tr.step, nullptr, 0};
  p.length = 4;
  EXPECT_EQ(ZRKCNN_FLAW_GetModelMemSize(&p, tab, &no_scratch), 0x10000014);
  // A failed query leaves the table zeroed.
  const std::vector<uint8_t> zero(sizeof(tab), 0);
  EXPECT_EQ(memcmp(tab, zero.data(), sizeof(tab)), 0);
}

// The engine's own model sizes for a buffer.
void engine_sizes(Bytes& b, ZRKCNN_FLAW_MEM_TAB e[3]) {
  // The engine reports success with 1, not 0. A failed ASSERT leaves just this helper, so the
  // calling test goes on with sizes that may be unset.
  ASSERT_EQ(zrkcnn_flaw::engine()->model_mem_size(b.data(), (uint32_t)b.size(), e), 1);
}

// Block 0 needs the engine's size once per network plus 256 bytes each. With tm 0 and 1 there are
// two networks, hence factor 2 and 512; with tm 2 and 4 there is one.
TEST(FlawModelTable, ExactSizesPerKind) {
  const zrk_test::CnnModel net = flaw_test::small_net();
  struct Case {
    int32_t tm;
    uint64_t e0_factor, extra;
  } cases[] = {{0, 2, 512}, {1, 2, 512}, {2, 1, 256}, {4, 1, 256}};
  for (const Case& c : cases) {
    Bytes b = zrk_test::flaw_model_bytes(zrk_test::flaw_plain_model(net, c.tm, 16, 1));
    ZRKCNN_FLAW_MEM_TAB e[3];
    engine_sizes(b, e);
    Trace tr;
    ZRKCNN_FLAW_MODEL_PARAM p = flaw_test::param_of(b);
    ZRK_MEM_TAB tab[8];
    // The fill proves that the query writes the unused entries too, which must come out with size
    // 0.
    memset(tab, 0x33, sizeof(tab));
    ASSERT_EQ(ZRKCNN_FLAW_GetModelMemSize(&p, tab, tr.get()), 0) << c.tm;
    EXPECT_EQ(tr.step, 7);
    EXPECT_EQ(tab[0].size, c.e0_factor * e[0].size + c.extra) << c.tm;
    // Block 1 also has room for a copy of the model plus 50 bytes, rounded up to 128: a buffer of
    // 1000 bytes adds 1152.
    EXPECT_EQ(tab[1].size, e[1].size + ((b.size() + 50 + 127) / 128) * 128) << c.tm;
    EXPECT_EQ(tab[2].size, e[2].size);
    EXPECT_EQ(tab[3].size, 0u);
    const uint32_t space[4] = {1, 1, 2, 2}, life[4] = {1, 0, 1, 0};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(tab[i].alignment, 128u);
      EXPECT_EQ(tab[i].space, space[i]);
      EXPECT_EQ(tab[i].lifetime, life[i]);
      EXPECT_EQ(tab[i].attribute, 5u);
    }
    for (int i = 4; i < 8; ++i) EXPECT_EQ(tab[i].size, 0u);
  }
  // Kind 3 adds its reference data, rounded to 128.
  for (int32_t gtype : {0, 1}) {
    zrk_test::FlawFeature f;
    f.gtype = gtype;
    f.gh = 40;
    f.gw = 30;
    f.gn = 3;
    Bytes b = zrk_test::flaw_model_bytes(zrk_test::flaw_feature_model(net, f));
    ZRKCNN_FLAW_MEM_TAB e[3];
    engine_sizes(b, e);
    // With gtype 0 the data is 40 * 30 * 3 = 3600 bytes, which rounds up to 3712. With gtype 1 it
    // is four bytes per float of the bank.
    const uint64_t ref = gtype == 0 ? 40u * 30u * 3u : (uint64_t)zrk_test::flaw_bank_floats(f) * 4;
    Trace tr;
    ZRKCNN_FLAW_MODEL_PARAM p = flaw_test::param_of(b);
    ZRK_MEM_TAB tab[8];
    ASSERT_EQ(ZRKCNN_FLAW_GetModelMemSize(&p, tab, tr.get()), 0);
    EXPECT_EQ(tab[0].size, e[0].size + 256 + (ref + 127) / 128 * 128) << gtype;
  }
}

// Shows that the sizes from the query are exact: each block is made 128 bytes shorter in turn and
// the create must refuse it, then the exact sizes must pass. A change to the query or the create
// alone is likely to break one side of this.
TEST(FlawModelCreate, ExactBlocksAndOneStepLess) {
  const zrk_test::CnnModel net = flaw_test::small_net();
  for (int32_t tm : {0, 2, 4}) {
    Bytes b = zrk_test::flaw_model_bytes(zrk_test::flaw_plain_model(net, tm, 16, 1, 3));
    const Bytes before = b;
    Trace tr;
    ZRKCNN_FLAW_MODEL_PARAM p = flaw_test::param_of(b);
    ZRK_MEM_TAB tab[8];
    ASSERT_EQ(ZRKCNN_FLAW_GetModelMemSize(&p, tab, tr.get()), 0);
    for (int blk = 0; blk < 3; ++blk) {
      // A block below 128 bytes cannot be made shorter by a whole step.
      if (tab[blk].size < 128) continue;
      flaw_test::ModelBlocks less(tab, blk == 0 ? 128 : 0, blk == 1 ? 128 : 0,
                                  blk == 2 ? 128 : 0);
      void* h = nullptr;
      EXPECT_EQ(ZRKCNN_FLAW_CreateModel(&p, less.tab, &h, tr.get()), 0x10000004)
          << tm << " block " << blk;
      EXPECT_EQ(h, nullptr);
    }
    flaw_test::ModelBlocks exact(tab);
    void* h = nullptr;
    ASSERT_EQ(ZRKCNN_FLAW_CreateModel(&p, exact.tab, &h, tr.get()), 0) << tm;
    EXPECT_EQ(tr.step, 27);
    // The handle is the start of block 0 itself, so it lasts as long as the caller keeps that
    // block.
    EXPECT_EQ(h, exact.tab[0].base);
    const ZRKCNN_FLAW_MODEL* m = (const ZRKCNN_FLAW_MODEL*)h;
    EXPECT_EQ(m->tm, tm);
    // With tm 4 the stored 16 gives way to 32, as in the scan.
    EXPECT_EQ(m->ps, tm == 4 ? 32 : 16);
    EXPECT_EQ(m->ch, 1);
    EXPECT_EQ(m->cln, 3);
    EXPECT_EQ(m->reserved, 0);
    // The networks present depend on tm: 0 has net_a and net_b, 2 has net_a alone and 4 has net_d
    // alone. net_c belongs to tm 3, which is tested further down.
    EXPECT_EQ(m->net_a != nullptr, tm <= 2);
    EXPECT_EQ(m->net_b != nullptr, tm <= 1);
    EXPECT_EQ(m->net_c, nullptr);
    EXPECT_EQ(m->net_d != nullptr, tm == 4);
    EXPECT_EQ(b, before);  // the caller's buffer is never written
  }
}

// The same model is scanned in plain and marked form and must give the same values. The create
// must read the marked form without changing the caller's bytes, or a second create from that
// buffer would fail.
TEST(FlawModelCreate, MarkedBufferReadsTheSameAndStaysMarked) {
  const zrk_test::CnnModel net = flaw_test::small_net();
  FlawModel fm = zrk_test::flaw_plain_model(net, 1, 24, 1, 4);
  Bytes plain = zrk_test::flaw_model_bytes(fm);
  fm.marked = true;
  Bytes marked = zrk_test::flaw_model_bytes(fm);
  ASSERT_EQ(marked[0], 0xFF);
  const Bytes before = marked;
  ZRKCNN_FLAW_SCAN a = scan(plain), b = scan(marked);
  EXPECT_EQ(b.ps, a.ps);
  EXPECT_EQ(b.tm, a.tm);
  EXPECT_EQ(b.cln, 4);
  EXPECT_EQ(b.marked, 1);
  std::unique_ptr<flaw_test::ModelBlocks> blocks;
  void* h = nullptr;
  // The blocks are the memory behind the handle, so they have to stay in scope as long as it is
  // read.
  ASSERT_EQ(flaw_test::create_model(marked, &blocks, &h), 0);
  EXPECT_EQ(marked, before);
  // A second scan of the untouched buffer reads the same keys.
  EXPECT_EQ(scan(marked).cln, 4);
  EXPECT_EQ(((const ZRKCNN_FLAW_MODEL*)h)->tm, 1);
}

// This model has no keys beyond "ps:" and "tm:". The ps of 0 comes out as 200, and ch is taken
// from the number of mean values. The rewritten model goes into block 1 and the caller's buffer
// keeps its bytes.
TEST(FlawModelCreate, LegacyModelIsRewrittenIntoBlockOne) {
  zrk_test::CnnModel net = flaw_test::small_net();
  net.mean_value = std::vector<float>{0.0f};  // "mean_value:" count 1 = the channels
  FlawModel fm;
  fm.net = net;
  fm.keys = {flaw_int("ps:", 0), flaw_int("tm:", 2)};
  for (bool mark : {false, true}) {
    fm.marked = mark;
    Bytes b = zrk_test::flaw_model_bytes(fm);
    const Bytes before = b;
    std::unique_ptr<flaw_test::ModelBlocks> blocks;
    void* h = nullptr;
    ASSERT_EQ(flaw_test::create_model(b, &blocks, &h), 0) << mark;
    const ZRKCNN_FLAW_MODEL* m = (const ZRKCNN_FLAW_MODEL*)h;
    EXPECT_EQ(m->ps, 200);
    EXPECT_EQ(m->ch, 1);
    EXPECT_NE(m->net_a, nullptr);
    EXPECT_EQ(b, before);
    // Block 1 starts with the marked copy.
    const uint8_t* copy = (const uint8_t*)blocks->tab[1].base;
    // The copy is marked whether or not the source was.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(copy[i], 0xFF);
    const Bytes plain = mark ? Bytes() : before;
    if (!mark) {
      // Compares every 97th byte, starting behind the four mark bytes. This is done for the plain
      // source only, since a marked one would have to be unmarked first.
      for (size_t i = 4; i < plain.size(); i += 97)
        EXPECT_EQ(cnn_model_crypt::unmark_byte(copy[i]), plain[i]) << i;
    }
  }
}

// The reference data must be copied into the caller's block 0, so that the model no longer depends
// on the file buffer. Both forms of data are tried, each from a plain and a marked buffer.
TEST(FlawModelCreate, ReferenceDataCopiedIntoBlockZero) {
  const zrk_test::CnnModel net = flaw_test::small_net();
  for (int32_t gtype : {0, 1})
    for (bool mark : {false, true}) {
      zrk_test::FlawFeature f;
      f.gtype = gtype;
      f.gn = 2;
      f.gh = 40;
      f.gw = 36;
      f.version = "1.8";
      f.seed = 7;
      FlawModel fm = zrk_test::flaw_feature_model(net, f);
      fm.marked = mark;
      Bytes b = zrk_test::flaw_model_bytes(fm);
      std::unique_ptr<flaw_test::ModelBlocks> blocks;
      void* h = nullptr;
      ASSERT_EQ(flaw_test::create_model(b, &blocks, &h), 0) << gtype << mark;
      const ZRKCNN_FLAW_MODEL* m = (const ZRKCNN_FLAW_MODEL*)h;
      EXPECT_NE(m->net_c, nullptr);
      EXPECT_EQ(m->ps, 32);
      const uint8_t* lo = (const uint8_t*)blocks->tab[0].base;
      const uint8_t* hi = lo + blocks->tab[0].size;
      if (gtype == 0) {
        const Bytes& img = fm.keys.back().value;
        // The whole range has to lie between the ends of block 0; a pointer into the file buffer
        // would hold the same bytes but fail here.
        ASSERT_TRUE(m->desc.ref_images >= lo && m->desc.ref_images + img.size() <= hi);
        EXPECT_EQ(memcmp(m->desc.ref_images, img.data(), img.size()), 0);
        EXPECT_EQ(m->desc.gh, 40);  // 40 is a multiple of 8
        EXPECT_EQ(m->desc.gw, 40);
        // 36 is rounded up to 40, hence the pad of 4; the height of 40 needs none.
        EXPECT_EQ(m->desc.pad_w, 4);
      } else {
        const size_t bytes = fm.bank.size() * 4;
        ASSERT_TRUE(m->desc.bank >= lo && m->desc.bank + bytes <= hi);
        EXPECT_EQ(memcmp(m->desc.bank, fm.bank.data(), bytes), 0);
      }
    }
}

// The reported type follows tm: 0 gives 0, 3 gives 1 or, with gtype 1, 2, and 4 gives 3; the
// unknown 9 falls back to 0. The class count is cln - 1, so 4 gives 3, and a missing key gives 1
// from the default of 2.
TEST(FlawModelInfo, TypesCountsAndNames) {
  const zrk_test::CnnModel net = zrk_test::cnn_input_dropout_model(1, 1, 32, 32);
  struct Case {
    std::vector<zrk_test::FlawKey> keys;
    int32_t type, count;
  } cases[] = {
      {{flaw_int("ps:", 8), flaw_int("tm:", 0), flaw_int(":cln:", 4)}, 0, 3},
      {{flaw_int("ps:", 8)}, 0, 1},
      {{flaw_int("ps:", 8), flaw_int("tm:", 3)}, 1, 1},
      {{flaw_int("ps:", 8), flaw_int("tm:", 3), flaw_int(":gtype:", 1)}, 2, 1},
      {{flaw_int("ps:", 8), flaw_int("tm:", 4), flaw_int(":cln:", 6)}, 3, 5},
      {{flaw_int("ps:", 8), flaw_int("tm:", 9)}, 0, 1},
  };
  for (const Case& c : cases) {
    FlawModel fm;
    fm.net = net;
    fm.keys = c.keys;
    fm.keys.push_back(zrk_test::flaw_bytes(":class_name:", Bytes{'a', ',', 'b'}));
    Bytes b = zrk_test::flaw_model_bytes(fm);
    std::vector<char> names(32768, 'z');
    // The odd start values 7 and 9 make a field that was not written stand out.
    ZRKCNN_FLAW_MODEL_INFO info = {7, names.data(), 9};
    Trace tr;
    ZRKCNN_FLAW_MODEL_PARAM p = flaw_test::param_of(b);
    ASSERT_EQ(ZRKCNN_FLAW_GetModelInfo(&p, &info, tr.get()), 0);
    EXPECT_EQ(tr.step, 1001);
    EXPECT_EQ(info.model_type, c.type);
    EXPECT_EQ(info.class_count, c.count);
    EXPECT_STREQ(names.data(), "a,b");
  }
  // No "ps:": model type -1 and 0x10206000.
  Bytes b = desc_only({flaw_int("tm:", 1)});
  std::vector<char> names(32768, 0);
  ZRKCNN_FLAW_MODEL_INFO info = {7, names.data(), 9};
  Trace tr;
  ZRKCNN_FLAW_MODEL_PARAM p = flaw_test::param_of(b);
  EXPECT_EQ(ZRKCNN_FLAW_GetModelInfo(&p, &info, tr.get()), 0x10206000);
  EXPECT_EQ(info.model_type, -1);
  info.class_names = nullptr;
  EXPECT_EQ(ZRKCNN_FLAW_GetModelInfo(&p, &info, tr.get()), 0x10000014);
  p.length = 0;
  info.class_names = names.data();
  EXPECT_EQ(ZRKCNN_FLAW_GetModelInfo(&p, &info, tr.get()), 0x10206001);
}

// The class text ends at its zero: bytes behind it (a file with bytes
// appended) belong to no name, however many there are. Without a zero it
// runs to the end of the buffer.
TEST(FlawModelInfo, ClassTextEndsAtItsZero) {
  const zrk_test::CnnModel net = zrk_test::cnn_input_dropout_model(1, 1, 32, 32);
  Bytes junk;
  // The bytes run from 1 to 255 and skip 0, so an unterminated text cannot end early inside them.
  for (int k = 0; k < 40000; ++k) junk.push_back((uint8_t)(1 + k % 255));
  const struct {
    const char* name;
    bool terminated;
    size_t tail;
    int32_t status;
    std::string names;
  } cases[] = {
      {"terminated", true, 0, 0, "10:a/20:b"},
      {"terminated, 1000 bytes behind", true, 1000, 0, "10:a/20:b"},
      {"terminated, 40000 bytes behind", true, 40000, 0, "10:a/20:b"},
      {"unterminated, 3 bytes behind", false, 3, 0, "10:a/20:b\x01\x02\x03"},
      {"unterminated, 40000 bytes behind", false, 40000, 0x10206006, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlawModel fm;
    fm.net = net;
    // The two helpers differ in the closing zero: one writes the text with it, the other stores
    // the nine bytes bare.
    fm.keys = {flaw_int("ps:", 8), flaw_int(":cln:", 3),
               c.terminated ? zrk_test::flaw_class_names("10:a/20:b")
                            : zrk_test::flaw_bytes(":class_name:", Bytes{'1', '0', ':', 'a', '/',
                                                                        '2', '0', ':', 'b'})};
    Bytes b = zrk_test::flaw_model_bytes(fm);
    // The extra bytes follow the finished model, directly behind the class text as the last key.
    b.insert(b.end(), junk.begin(), junk.begin() + (long)c.tail);
    std::vector<char> names(32768 + 64, 'z');
    ZRKCNN_FLAW_MODEL_INFO info = {7, names.data(), 9};
    Trace tr;
    ZRKCNN_FLAW_MODEL_PARAM p = flaw_test::param_of(b);
    ASSERT_EQ(ZRKCNN_FLAW_GetModelInfo(&p, &info, tr.get()), c.status);
    if (c.status != 0) continue;
    EXPECT_EQ(std::string(names.data()), c.names);
    // The closing zero is at names.size(), so the byte after it must still hold the fill. This
    // catches a copy of the full 32768 bytes.
    EXPECT_EQ(names[c.names.size() + 1], 'z');  // the text and its zero only
    EXPECT_EQ(info.class_count, 2);
  }
}

TEST(FlawModelInfo, ClassTextLimit) {
  const zrk_test::CnnModel net = zrk_test::cnn_input_dropout_model(1, 1, 32, 32);
  // The limit counts the closing zero: 32767 characters and the zero fill 32768 bytes exactly,
  // while 32768 characters leave no room for it.
  for (size_t len : {size_t(32767), size_t(32768)}) {
    FlawModel fm;
    fm.net = net;
    fm.keys = {flaw_int("ps:", 8), flaw_int(":cln:", 3),
               zrk_test::flaw_bytes(":class_name:", Bytes(len, 'q'))};
    for (bool mark : {false, true}) {
      fm.marked = mark;
      Bytes b = zrk_test::flaw_model_bytes(fm);
      const Bytes before = b;
      std::vector<char> names(32768 + 64, 'z');
      ZRKCNN_FLAW_MODEL_INFO info = {7, names.data(), 9};
      Trace tr;
      ZRKCNN_FLAW_MODEL_PARAM p = flaw_test::param_of(b);
      const int32_t r = ZRKCNN_FLAW_GetModelInfo(&p, &info, tr.get());
      // Checked before the status, so it covers the refused text as well as the accepted one.
      EXPECT_EQ(b, before);
      if (len == 32767) {
        ASSERT_EQ(r, 0);
        EXPECT_EQ(strlen(names.data()), len);
        EXPECT_EQ(names[len + 1], 'z');
        // The text is one long run of q, yet the count is 2: it comes from cln, not from the
        // names.
        EXPECT_EQ(info.class_count, 2);
      } else {
        EXPECT_EQ(r, 0x10206006);
        EXPECT_EQ(names[0], 'z');  // nothing written
        EXPECT_EQ(names[len], 'z');
        // A refused text leaves the count at its start value 9, as it leaves the name buffer
        // untouched.
        EXPECT_EQ(info.class_count, 9);
      }
    }
  }
}

}  // namespace
