// CPU build: the recognition pass on the scripted engine: the records it
// hands over, the decoded text, the snapshot bytes, the refusals and the
// engine's failures.
#include <gtest/gtest.h>

#include <string>

#include "scripted_znann.h"
#include "textrec/cpu/ocr_reg_cpu.h"
#include "textrec_rig.h"

namespace textrec_test {
namespace {

// Classes of the recognition table for a text (digits, capitals, small letters).
std::vector<int32_t> classes_of(const std::string& text) {
  std::vector<int32_t> c;
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') c.push_back(ch - '0');
    if (ch >= 'A' && ch <= 'Z') c.push_back(10 + ch - 'A');
    if (ch >= 'a' && ch <= 'z') c.push_back(36 + ch - 'a');
  }
  return c;
}

std::string text_of(const OCR_REG_RESULT_HALF& h) {
  std::string s;
  for (int32_t i = 0; i < h.count; ++i) s.push_back(h.cand[i][0]);
  return s;
}

class CpuProc : public ::testing::Test {
 protected:
  void SetUp() override {
    znann_reset();
    ASSERT_EQ(OCR_REG_Get_ModelSize(&package.rec, mtabs), 1);
    blocks.grant(mtabs, 8);
    ASSERT_EQ(OCR_REG_Load_Model(&package.rec, mtabs, &model), 1);
    cp.model = model;
    ASSERT_EQ(OCR_REG_GetMemSize(&cp, itabs), 1);
    blocks.grant(itabs, 8);
    ASSERT_EQ(OCR_REG_Create(&cp, itabs, &handle), 1);
    memset(&input, 0, sizeof(input));
    input.image = image.data();
    input.width = 256;
    input.height = 32;
  }
  void TearDown() override {
    EXPECT_EQ(OCR_REG_Release(handle), 1);
    EXPECT_EQ(OCR_REG_ReleaseModel(model), 1);
    for (const std::string& f : znann_script().faults) ADD_FAILURE() << f;
  }

  Package package{1, OCR_REG_KIND_CTC};
  OCR_REG_MEM_TAB mtabs[8] = {}, itabs[8] = {};
  Blocks blocks;
  OCR_REG_MODEL_HANDLE* model = nullptr;
  OCR_REG_CREATE_PARAM cp{};
  OCR_REG_HANDLE* handle = nullptr;
  std::vector<uint8_t> image = line_image(256, 32);
  OCR_REG_LINE_INPUT input;
  OCR_REG_RESULT result;
};

TEST_F(CpuProc, ReadsThePlantedTextAndRecordsTheCall) {
  // Before any pass the snapshot is all zero.
  std::vector<uint8_t> snap(31772 + 100, 0xEE);
  ASSERT_EQ(OCR_REG_GetPosInfo(handle, snap.data(), 31772), 1);
  for (size_t i = 0; i < 31772; ++i) ASSERT_EQ(snap[i], 0) << i;

  // "Ab3" with a repeat and blanks: A A _ b 3 3 _ -> A b 3.
  std::vector<int32_t> best = classes_of("AAb33");
  best.insert(best.begin() + 2, 96);
  best.push_back(96);
  znann_plant_ctc(best);
  memset(&result, 0xEE, sizeof(result));
  ASSERT_EQ(OCR_REG_Proc(handle, &input, &result), 1);
  EXPECT_EQ(result.decoded.flag, 1);
  EXPECT_EQ(text_of(result.decoded), "Ab3");
  EXPECT_EQ(result.decoded.mean, 900);
  EXPECT_EQ(result.decoded.score[0][0], 900);
  // The next ranks are the following classes, 45 down to 25.
  EXPECT_EQ(std::string(result.decoded.cand[0], 5), "ABCDE");
  EXPECT_EQ(result.decoded.score[0][1], 45);
  EXPECT_EQ(result.decoded.score[0][4], 30);
  for (int i = 964; i < 1928; ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(&result)[i], 0) << i;
  ASSERT_EQ(znann_script().images.size(), 1u);
  EXPECT_EQ(znann_script().images[0], std::vector<uint8_t>(image.begin(), image.begin() + 24576));

  // Snapshot bytes; a count beyond one snapshot zero-fills the rest.
  ASSERT_EQ(OCR_REG_GetPosInfo(handle, snap.data(), (int32_t)snap.size()), 1);
  const uint8_t marker[16] = {0xAE, 0xAF, 0xB0, 0xB1, 0xCE, 0xCF, 0xCF, 0xCF,
                              0x73, 0x29, 0x40, 0x18, 0x4F, 0x22, 0x20, 0x04};
  EXPECT_EQ(memcmp(snap.data(), marker, 16), 0);
  for (int i = 16; i < 32; ++i) EXPECT_EQ(snap[i], 0);
  EXPECT_EQ(memcmp(snap.data() + 32, image.data(), 24576), 0);
  EXPECT_EQ(memcmp(snap.data() + 24608, &result, 1928), 0);
  EXPECT_EQ(memcmp(snap.data() + 26536, &input.rule, 5204), 0);
  for (size_t i = 31740; i < snap.size(); ++i) ASSERT_EQ(snap[i], 0) << i;
  // A count of 0 copies nothing; a negative count is refused.
  uint8_t one = 0x5A;
  EXPECT_EQ(OCR_REG_GetPosInfo(handle, &one, 0), 1);
  EXPECT_EQ(one, 0x5A);
  EXPECT_EQ(OCR_REG_GetPosInfo(handle, &one, -1), OCR_REG_E_NULL);
  EXPECT_EQ(OCR_REG_GetPosInfo(nullptr, &one, 1), OCR_REG_E_NULL);
  EXPECT_EQ(OCR_REG_GetPosInfo(handle, nullptr, 1), OCR_REG_E_NULL);
}

TEST_F(CpuProc, RepairModesWorkOnTheCallersRule) {
  znann_plant_ctc(classes_of("A1B2C"));
  struct Case {
    int32_t mode, rule_length, want_length;
    bool repaired;
  } cases[] = {{0, 5, 5, false}, {3, 9, 9, false}, {1, 9, 5, true}, {2, 3, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    input.repair_mode = c.mode;
    input.rule.length = c.rule_length;
    for (int i = 0; i < 50; ++i) input.rule.kind[i] = 6;
    ASSERT_EQ(OCR_REG_Proc(handle, &input, &result), 1);
    EXPECT_EQ(input.rule.length, c.want_length);
    if (!c.repaired) {
      for (int i = 964; i < 1928; ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(&result)[i], 0) << i;
      continue;
    }
    EXPECT_EQ(result.repaired.flag, 1);
    EXPECT_EQ(result.repaired.count, c.want_length);
    EXPECT_EQ(text_of(result.repaired), std::string("A1B2C").substr(0, c.want_length));
    // The snapshot holds the rule as the repair left it.
    OCR_REG_SNAPSHOT snap;
    ASSERT_EQ(OCR_REG_GetPosInfo(handle, &snap, (int32_t)sizeof(snap)), 1);
    EXPECT_EQ(snap.rule.length, c.want_length);
  }
}

TEST_F(CpuProc, RefusalsLeaveResultAndSnapshotAlone) {
  znann_plant_ctc(classes_of("Q7"));
  ASSERT_EQ(OCR_REG_Proc(handle, &input, &result), 1);
  OCR_REG_SNAPSHOT before;
  ASSERT_EQ(OCR_REG_GetPosInfo(handle, &before, (int32_t)sizeof(before)), 1);
  struct Case {
    const char* what;
    void (*edit)(OCR_REG_LINE_INPUT&);
    int32_t status;
  } cases[] = {
      {"width 255", [](OCR_REG_LINE_INPUT& in) { in.width = 255; }, OCR_REG_E_LINE_SIZE},
      {"height 33", [](OCR_REG_LINE_INPUT& in) { in.height = 33; }, OCR_REG_E_LINE_SIZE},
      {"width 512 height 16",
       [](OCR_REG_LINE_INPUT& in) {
         in.width = 512;
         in.height = 16;
       },
       OCR_REG_E_LINE_SIZE},
      {"no image", [](OCR_REG_LINE_INPUT& in) { in.image = nullptr; }, OCR_REG_E_NULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OCR_REG_LINE_INPUT in = input;
    c.edit(in);
    memset(&result, 0xEE, sizeof(result));
    EXPECT_EQ(OCR_REG_Proc(handle, &in, &result), c.status);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&result)[0], 0xEE);
  }
  EXPECT_EQ(OCR_REG_Proc(nullptr, &input, &result), OCR_REG_E_NULL);
  EXPECT_EQ(OCR_REG_Proc(handle, nullptr, &result), OCR_REG_E_NULL);
  EXPECT_EQ(OCR_REG_Proc(handle, &input, nullptr), OCR_REG_E_NULL);
  EXPECT_EQ(znann_script().processes, 1);

  // Engine failures and unusable outputs: the status, a zero result, the
  // snapshot of the last good call.
  struct Out {
    const char* what;
    std::vector<int32_t> dims;
    int32_t data_type, process_status, status;
  } outs[] = {
      {"engine failure", {2, 1, 97, 1}, ZNANN_TYPE_F32, (int32_t)0x80000003, (int32_t)0x80000003},
      {"11 classes", {2, 1, 11, 1}, ZNANN_TYPE_F32, 1, OCR_REG_E_ENTRY},
      {"98 classes", {2, 1, 98, 1}, ZNANN_TYPE_F32, 1, OCR_REG_E_ENTRY},
      {"fewer floats than T x C", {2, 0, 97, 1}, ZNANN_TYPE_F32, 1, OCR_REG_E_ENTRY},
      {"two dimensions", {2, 97}, ZNANN_TYPE_F32, 1, OCR_REG_E_ENTRY},
      {"8-bit output", {2, 1, 97, 1}, ZNANN_TYPE_U8, 1, OCR_REG_E_ENTRY},
  };
  for (const Out& o : outs) {
    SCOPED_TRACE(o.what);
    znann_plant_ctc({1, 2});
    znann_script().dims = o.dims;
    znann_script().data_type = o.data_type;
    znann_script().process_status = o.process_status;
    memset(&result, 0xEE, sizeof(result));
    EXPECT_EQ(OCR_REG_Proc(handle, &input, &result), o.status);
    for (size_t i = 0; i < sizeof(result); ++i)
      ASSERT_EQ(reinterpret_cast<uint8_t*>(&result)[i], 0) << i;
    OCR_REG_SNAPSHOT after;
    ASSERT_EQ(OCR_REG_GetPosInfo(handle, &after, (int32_t)sizeof(after)), 1);
    EXPECT_EQ(memcmp(&before, &after, sizeof(after)), 0);
  }
}

}  // namespace
}  // namespace textrec_test
