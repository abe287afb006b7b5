// GPU build on the host, over a scripted CNN_LIB_ engine: table sizes, the
// model kinds and output selectors, the line sizes, the planes the pass
// reads (and that it never writes the caller's buffer), and the decoders of
// the three model kinds end to end.
#include <gtest/gtest.h>

#include <string>

#include "scripted_cnn_lib.h"
#include "textrec/gpu/ocr_reg_gpu.h"
#include "textrec_rig.h"

namespace textrec_test {
namespace {

using Sel = std::vector<std::pair<int32_t, int32_t>>;

// Runs the GPU build against a scripted engine held in global state. A test plants an output blob,
// its shape and a status through cnn_script(), runs OCR_REG_Proc, then checks the result along
// with the inputs and selectors the engine recorded. open() takes the instance through sizing,
// granting, loading and creating, in that order, and must come before any Proc call. SetUp clears
// the script, and tests that open several kinds clear it again in between.
class GpuPass : public ::testing::Test {
 protected:
  void SetUp() override { cnn_reset(); }
  void TearDown() override {
    // Faults the engine noted fail the test even when all assertions in its body passed.
    for (const std::string& f : cnn_script().faults) ADD_FAILURE() << f;
  }
  // Loads a one-entry package of the given kind and creates one instance.
  void open(int32_t kind) {
    package = std::make_unique<Package>(1, kind);
    ASSERT_EQ(OCR_REG_Get_ModelSize(&package->rec, mtabs), 1);
    // The tables have sizes but no memory until this grant, and Load_Model needs their bases. The
    // instance tables below follow the same order.
    blocks.grant(mtabs, 3);
    ASSERT_EQ(OCR_REG_Load_Model(&package->rec, mtabs, &model), 1);
    cp.gpu_context = context;
    cp.model = model;
    ASSERT_EQ(OCR_REG_GetMemSize(&cp, itabs), 1);
    blocks.grant(itabs, 3);
    ASSERT_EQ(OCR_REG_Create(&cp, itabs, &handle), 1);
  }

  alignas(128) unsigned char context[256] = {};
  std::unique_ptr<Package> package;
  OCR_REG_MEM_TAB32 mtabs[3] = {}, itabs[3] = {};
  Blocks blocks;
  OCR_REG_MODEL_HANDLE* model = nullptr;
  OCR_REG_CREATE_PARAM cp{};
  OCR_REG_HANDLE* handle = nullptr;
};

TEST_F(GpuPass, TableSizes) {
  Package p(1, 2);
  ASSERT_EQ(OCR_REG_Get_ModelSize(&p.rec, mtabs), 1);
  EXPECT_EQ(mtabs[0].size, 768u);
  EXPECT_EQ(mtabs[1].size, 2048u);
  EXPECT_EQ(mtabs[2].size, 512u);
  EXPECT_EQ(mtabs[2].kind, 1u);
  for (auto& t : mtabs) EXPECT_EQ(t.alignment, 128u);
  open(2);
  EXPECT_EQ(itabs[0].size, 1638400u);
  EXPECT_EQ(itabs[1].size, 0xC00000u + 0x1000000u + 4096u);
  EXPECT_EQ(itabs[2].size, 1024u);
  EXPECT_EQ(cnn_script().create_outputs, (Sel{{-1, -1}}));
  OCR_REG_MEM_TAB32 again[3];
  ASSERT_EQ(OCR_REG_GetMemSize(&cp, again), 1);
  EXPECT_EQ(cnn_script().query_outputs, (Sel{{-1, -1}, {0, 0}}));
  // The handle lives at the start of table 1 in the caller's memory and keeps the base of table 0,
  // so both blocks must outlast it.
  EXPECT_EQ(static_cast<void*>(handle), itabs[1].base);
  EXPECT_EQ(handle->table0, itabs[0].base);
}

TEST_F(GpuPass, PackageAndCreateRefusals) {
  OCR_REG_MODEL_HANDLE* m = nullptr;
  {
    Package p(2, 2);
    p.rec.entries[0].type = 33;  // skipped; one network entry remains
    ASSERT_EQ(OCR_REG_Get_ModelSize(&p.rec, mtabs), 1);
    p.rec.entries[1].type = 33;
    EXPECT_EQ(OCR_REG_Get_ModelSize(&p.rec, mtabs), OCR_REG_E_ENTRY);
    // With both entries skipped there was no network entry, here there are two; each gives the
    // same status, so exactly one is accepted.
    Package two(2, 2);
    EXPECT_EQ(OCR_REG_Get_ModelSize(&two.rec, mtabs), OCR_REG_E_ENTRY);
    two.rec.count = 17;
    EXPECT_EQ(OCR_REG_Get_ModelSize(&two.rec, mtabs), OCR_REG_E_COUNT);
    two.rec.count = 1;
    // An entry that is too small shares the status of a bad count.
    two.rec.entries[0].size = 4;
    EXPECT_EQ(OCR_REG_Get_ModelSize(&two.rec, mtabs), OCR_REG_E_COUNT);
    // The size is still 4, so this status shows that the data pointer is checked before the size.
    two.rec.entries[0].data = nullptr;
    EXPECT_EQ(OCR_REG_Get_ModelSize(&two.rec, mtabs), OCR_REG_E_NO_MODEL);
    EXPECT_EQ(OCR_REG_Get_ModelSize(nullptr, mtabs), OCR_REG_E_NO_MODEL);
    // Both entries of p are of the skipped type by now, so the missing tables are noticed before
    // the entries are examined.
    EXPECT_EQ(OCR_REG_Get_ModelSize(&p.rec, nullptr), OCR_REG_E_NO_TABLES);
  }
  Package p(1, 2);
  ASSERT_EQ(OCR_REG_Get_ModelSize(&p.rec, mtabs), 1);
  OCR_REG_MEM_TAB32 t[3];
  memcpy(t, mtabs, sizeof(t));
  // 0x1040 is not a multiple of 128, while the other two bases are. The addresses are not backed
  // by memory, so the refusal has to come before any write.
  t[1].base = reinterpret_cast<void*>((uintptr_t)0x1040);
  t[0].base = reinterpret_cast<void*>((uintptr_t)0x1000);
  t[2].base = reinterpret_cast<void*>((uintptr_t)0x2000);
  EXPECT_EQ(OCR_REG_Load_Model(&p.rec, t, &m), OCR_REG_E_NULL);
  blocks.grant(mtabs, 3);
  ASSERT_EQ(OCR_REG_Load_Model(&p.rec, mtabs, &m), 1);

  OCR_REG_CREATE_PARAM c{};
  c.model = m;
  // The model is set, so the missing context alone causes the refusal.
  EXPECT_EQ(OCR_REG_GetMemSize(&c, itabs), OCR_REG_E_NO_CONTEXT);
  c.gpu_context = context;
  ASSERT_EQ(OCR_REG_GetMemSize(&c, itabs), 1);
  blocks.grant(itabs, 3);
  struct Case {
    const char* what;
    int table;
    uintptr_t shift;
    bool clear;
    int32_t status;
  } cases[] = {
      {"table 1 at 0x40", 1, 0x40, false, OCR_REG_E_ALIGN},
      {"table 0 at 0x40", 0, 0x40, false, OCR_REG_E_ALIGN},
      {"table 2 without base", 2, 0, true, OCR_REG_E_NO_BASE},
      {"table 1 without base", 1, 0, true, OCR_REG_E_NO_BASE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    OCR_REG_MEM_TAB32 it[3];
    memcpy(it, itabs, sizeof(it));
    // Moving a base by 64 bytes breaks the 128-byte alignment. Only the copy changes, so each case
    // starts from good tables.
    it[k.table].base = k.clear ? nullptr : static_cast<uint8_t*>(it[k.table].base) + k.shift;
    OCR_REG_HANDLE* h = nullptr;
    EXPECT_EQ(OCR_REG_Create(&c, it, &h), k.status);
    // A refused Create must leave the caller's handle pointer alone.
    EXPECT_EQ(h, nullptr);
  }
  OCR_REG_HANDLE* h = nullptr;
  OCR_REG_CREATE_PARAM no_ctx = c;
  no_ctx.gpu_context = nullptr;
  EXPECT_EQ(OCR_REG_Create(&no_ctx, itabs, &h), OCR_REG_E_NO_CONTEXT);
  OCR_REG_CREATE_PARAM no_model = c;
  no_model.model = nullptr;
  EXPECT_EQ(OCR_REG_Create(&no_model, itabs, &h), OCR_REG_E_NO_MODEL);
  // Room for the handle but not the float buffer.
  OCR_REG_MEM_TAB32 it[3];
  memcpy(it, itabs, sizeof(it));
  // 98304 bytes are 3 x 8192 floats, the planes of one pass, so the table is one byte short of
  // 150400.
  it[1].size = 52096 + 98304 - 1;
  EXPECT_EQ(OCR_REG_Create(&c, it, &h), OCR_REG_E_NO_BASE);
  // Too small for the handle itself, which has a status of its own.
  it[1].size = 52071;
  EXPECT_EQ(OCR_REG_Create(&c, it, &h), OCR_REG_E_NO_FIT);
  EXPECT_EQ(h, nullptr);
}

TEST_F(GpuPass, ModelKindsAndOutputSelectors) {
  struct Case {
    int32_t kind, decode;
    Sel outputs;
  } cases[] = {{0, 1, {{-1, -1}}}, {1, 1, {{-1, -1}}}, {2, 2, {{-1, -1}}},
               {3, 3, {{-1, 0}, {-1, 1}}}, {4, 1, {{-1, -1}}}, {63, 1, {{-1, -1}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Clears the selectors recorded for the previous kind, since the list is compared as a whole.
    cnn_reset();
    open(c.kind);
    // Kinds 0, 4 and 63 fall back to the sequence decoder, like kind 1. Kind 3 alone asks the
    // engine for two outputs.
    EXPECT_EQ(model->decode_kind, c.decode);
    EXPECT_EQ(handle->decode_kind, c.decode);
    EXPECT_EQ(cnn_script().create_outputs, c.outputs);
  }
}

// A sequence output reading "Hi" (then the end mark).
void plant_sequence() {
  std::vector<float>& out = cnn_script().output;
  out.assign(10 * 97, 0.0f);
  // Plane 0 holds the rank-0 classes. Filling it with the end mark stops the line after the two
  // positions set below.
  for (int p = 0; p < 97; ++p) out[p] = 96.0f;
  out[0] = 17;   // H
  out[1] = 44;   // i
  // Ranks 1 to 4 get classes 1 to 4 at both positions, so the candidates of the first row read
  // H1234.
  for (int q = 1; q < 5; ++q) {
    out[2 * q * 97 + 0] = (float)q;
    out[2 * q * 97 + 1] = (float)q;
  }
  // Plane 1 holds the rank-0 probabilities, which become scores 500 and 250.
  out[97 + 0] = 0.5f;
  out[97 + 1] = 0.25f;
  const int32_t shape[4] = {1, 10, 97, 1};
  memcpy(cnn_script().shape, shape, sizeof(shape));
}

TEST_F(GpuPass, LineSizesAndThePlanesRead) {
  open(1);
  // The planted output stays the same for every size, so each accepted line must read Hi whatever
  // its pixels are.
  plant_sequence();
  struct Case {
    int32_t w, h, status;
  } cases[] = {{1, 32, OCR_REG_E_LINE_SIZE},    {2049, 32, OCR_REG_E_LINE_SIZE},
               {256, 1, OCR_REG_E_LINE_SIZE},   {256, 2049, OCR_REG_E_LINE_SIZE},
               {2, 2, 1},                       {2, 2048, 1},
               {256, 32, 1},                    {100, 3, 1},
               {2048, 2048, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    // The size of one plane in the caller's image; the three planes follow each other without
    // gaps.
    const size_t n = (size_t)c.w * c.h;
    const std::vector<uint8_t> px = line_image(c.w, c.h, 3);
    // The buffer ends at a guard page right after its 3n bytes.
    zrk_test::GuardBuffer buf(3 * n);
    memcpy(buf.data(), px.data(), 3 * n);
    OCR_REG_LINE_INPUT in;
    memset(&in, 0, sizeof(in));
    in.image = buf.data();
    in.width = c.w;
    in.height = c.h;
    OCR_REG_RESULT res;
    // Counts engine runs, to show that a refused size never reaches the engine and an accepted one
    // does so once.
    const size_t calls = cnn_script().inputs.size();
    ASSERT_EQ(OCR_REG_Proc(handle, &in, &res), c.status);
    EXPECT_EQ(memcmp(buf.data(), px.data(), 3 * n), 0) << "the caller's buffer changed";
    if (c.status != 1) {
      EXPECT_EQ(cnn_script().inputs.size(), calls);
      continue;
    }
    ASSERT_EQ(cnn_script().inputs.size(), calls + 1);
    const std::vector<float>& f = cnn_script().inputs.back();
    OCR_REG_SNAPSHOT snap;
    ASSERT_EQ(OCR_REG_GetPosInfo(handle, &snap, (int32_t)sizeof(snap)), 1);
    // A pass takes at most the first 8192 bytes of each plane and pads with zeros, without
    // scaling: 2 x 2 gives 4 bytes and 8188 zeros, while 2048 x 2048 is cut. Source planes lie n
    // bytes apart, engine planes 8192.
    const size_t m = n < 8192 ? n : 8192;
    for (size_t p = 0; p < 3; ++p) {
      for (size_t i = 0; i < 8192; ++i) {
        const uint8_t want = i < m ? px[p * n + i] : 0;
        // Pixels reach the engine as plain float values from 0 to 255, not normalized.
        ASSERT_EQ(f[p * 8192 + i], (float)want) << "plane " << p << " byte " << i;
        ASSERT_EQ(snap.image[p * 8192 + i], want) << "plane " << p << " byte " << i;
      }
    }
    EXPECT_EQ(handle->width, c.w);
    EXPECT_EQ(handle->height, c.h);
    EXPECT_EQ(std::string(res.decoded.cand[0], 1) + res.decoded.cand[1][0], "Hi");
  }
}

TEST_F(GpuPass, DecodersOfTheThreeKinds) {
  const std::vector<uint8_t> px = line_image(256, 32);
  OCR_REG_LINE_INPUT in;
  memset(&in, 0, sizeof(in));
  // The input field is not const, but Proc leaves the pixels alone, as the line size test checks.
  in.image = const_cast<uint8_t*>(px.data());
  in.width = 256;
  in.height = 32;
  OCR_REG_RESULT res;

  open(1);
  plant_sequence();
  ASSERT_EQ(OCR_REG_Proc(handle, &in, &res), 1);
  EXPECT_EQ(res.decoded.count, 2);
  EXPECT_EQ(res.decoded.score[0][0], 500);
  EXPECT_EQ(res.decoded.score[1][0], 250);
  EXPECT_EQ(res.decoded.mean, 375);
  EXPECT_EQ(std::string(res.decoded.cand[0], 5), "H1234");
  cnn_script().shape[2] = 96;  // 960 floats: fewer than 10 planes of 97
  EXPECT_EQ(OCR_REG_Proc(handle, &in, &res), OCR_REG_E_ENTRY);

  // CTC: T and C are the first two dimensions other than 1.
  cnn_reset();
  open(2);
  // This reference is used again for the pair list, so it relies on cnn_reset clearing the script
  // in place.
  std::vector<float>& out = cnn_script().output;
  out.assign(3 * 97, 0.0f);
  out[0 * 97 + 12] = 0.5f;  // C
  // The blank step keeps the two C steps from merging into one.
  out[1 * 97 + 96] = 0.5f;
  out[2 * 97 + 12] = 0.5f;
  const int32_t ctc[4] = {1, 3, 1, 97};
  memcpy(cnn_script().shape, ctc, sizeof(ctc));
  ASSERT_EQ(OCR_REG_Proc(handle, &in, &res), 1);
  EXPECT_EQ(res.decoded.count, 2);
  EXPECT_EQ(std::string(res.decoded.cand[0], 1) + res.decoded.cand[1][0], "CC");
  // T and C still read as 3 and 97, but the 0 makes the blob empty where 291 floats are needed.
  const int32_t short_blob[4] = {3, 97, 0, 1};  // fewer floats than T x C
  memcpy(cnn_script().shape, short_blob, sizeof(short_blob));
  // The garbage shows that a failed pass still clears the result: the count below must be 0.
  memset(&res, 0xEE, sizeof(res));
  EXPECT_EQ(OCR_REG_Proc(handle, &in, &res), OCR_REG_E_ENTRY);
  EXPECT_EQ(res.decoded.count, 0);

  // Pair list: N entries of 8 floats.
  cnn_reset();
  open(3);
  out.assign(3 * 8, 0.0f);
  // Pair classes count from 1 with upper case starting at 37; the CTC table has 'A' at 10.
  out[4] = 37;  // A
  out[5] = 0.75f;
  out[6] = 38;  // B
  out[7] = 0.125f;
  out[8 + 4] = 0;  // no row
  out[16 + 4] = 2;  // 1
  out[16 + 5] = 0.5f;
  const int32_t pairs[4] = {3, 8, 1, 1};
  memcpy(cnn_script().shape, pairs, sizeof(pairs));
  ASSERT_EQ(OCR_REG_Proc(handle, &in, &res), 1);
  EXPECT_EQ(res.decoded.count, 2);
  EXPECT_EQ(std::string(res.decoded.cand[0], 5), std::string("AB\0\0\0", 5));
  EXPECT_EQ(res.decoded.cand[1][0], '1');
  // The entry without a row stays out of the mean, which is 1250 / 2 = 625 and not 1250 / 3.
  EXPECT_EQ(res.decoded.mean, (750 + 500) / 2);
  // Four entries need 32 floats.
  const int32_t short_pairs[4] = {4, 7, 1, 1};  // 4 entries in 28 floats
  memcpy(cnn_script().shape, short_pairs, sizeof(short_pairs));
  EXPECT_EQ(OCR_REG_Proc(handle, &in, &res), OCR_REG_E_ENTRY);
  // Restores a valid shape, so the next failure can come only from the engine status.
  memcpy(cnn_script().shape, pairs, sizeof(pairs));

  // Engine failures pass through.
  cnn_script().process_status = (int32_t)0x86000002;
  EXPECT_EQ(OCR_REG_Proc(handle, &in, &res), (int32_t)0x86000002);
  // The engine is still set to fail, so E_NULL here and below shows that the arguments are checked
  // before it runs.
  EXPECT_EQ(OCR_REG_Proc(handle, nullptr, &res), OCR_REG_E_NULL);
  in.image = nullptr;
  EXPECT_EQ(OCR_REG_Proc(handle, &in, &res), OCR_REG_E_NULL);
}

}  // namespace
}  // namespace textrec_test
