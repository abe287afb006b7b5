// The CPU library on the real outside CPU engine library: packages from the
// testkit writer read as their planted text, and the library exports its
// eleven entry points only.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "testkit/textline_package_writer.h"
#include "textrec_rig.h"

namespace textrec_test {
namespace {

// Drives the built CPU library through its public calls, from package to recognized text.
// Recognizer builds a package with one entry per text, sizes and grants the memory tables, loads
// the model and creates an instance, and its destructor releases both. The expected text comes
// from the package entry, not from the pixels of the line image. The export check opens the
// library separately with dlopen.
TEST(TextrecEndToEnd, ExportsTheElevenEntryPointsOnly) {
  // RTLD_NOW resolves every function at load, so a missing dependency fails here with a dlerror
  // text.
  void* lib = dlopen(ZRK_TEXTREC_CPU_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name :
       {"OCR_REG_Create", "OCR_REG_GetMemSize", "OCR_REG_GetModelInfo", "OCR_REG_GetPosInfo",
        "OCR_REG_GetPosMemSize", "OCR_REG_GetVersion", "OCR_REG_Get_ModelSize",
        "OCR_REG_Load_Model", "OCR_REG_Proc", "OCR_REG_Release", "OCR_REG_ReleaseModel"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  // dlsym on a handle also searches the library's dependencies, so null means that none of them
  // exposes these internal names either.
  for (const char* name : {"ocr_reg_decode_ctc", "ocr_reg_fix_by_template", "ocr_reg_carve"})
    EXPECT_EQ(dlsym(lib, name), nullptr) << name;
  dlclose(lib);
}

struct Recognizer {
  OCR_REG_MODEL_PACKAGE pkg{};
  // Owns the bytes that pkg.entries points into, so it must live as long as the package is in use.
  std::vector<zrk_test::Bytes> entries;
  OCR_REG_MEM_TAB mtabs[8] = {}, itabs[8] = {};
  // Backs both table sets. Members outlive the destructor body, so this memory still exists while
  // the handles are released.
  Blocks blocks;
  OCR_REG_MODEL_HANDLE* model = nullptr;
  OCR_REG_HANDLE* handle = nullptr;

  explicit Recognizer(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) entries.push_back(zrk_test::textline_package_entry(t));
    pkg.count = (int32_t)entries.size();
    // Pointers are taken only after all entries are stored, since growth of the vector could move
    // them.
    for (size_t i = 0; i < entries.size(); ++i) {
      pkg.entries[i].type = OCR_REG_ENTRY_TYPE;
      pkg.entries[i].size = (uint32_t)entries[i].size();
      pkg.entries[i].data = entries[i].data();
    }
  }
  // Each call needs the one before it: sizes first, then memory, then the model, which the
  // instance sizes depend on. Returns 1 or the first other status.
  int32_t open() {
    stage = "Get_ModelSize";
    int32_t st = OCR_REG_Get_ModelSize(&pkg, mtabs);
    if (st != 1) return st;
    blocks.grant(mtabs, 8);
    stage = "Load_Model";
    if ((st = OCR_REG_Load_Model(&pkg, mtabs, &model)) != 1) return st;
    OCR_REG_CREATE_PARAM cp{};
    cp.model = model;
    stage = "GetMemSize";
    if ((st = OCR_REG_GetMemSize(&cp, itabs)) != 1) return st;
    blocks.grant(itabs, 8);
    stage = "Create";
    return OCR_REG_Create(&cp, itabs, &handle);
  }
  // The instance goes before the model it runs on. After a failed open a handle can still be null
  // and is skipped.
  ~Recognizer() {
    if (handle) {
      EXPECT_EQ(OCR_REG_Release(handle), 1);
    }
    if (model) {
      EXPECT_EQ(OCR_REG_ReleaseModel(model), 1);
    }
  }
  // Names the last call started, so a failed open can report where it stopped.
  const char* stage = "";
};

std::string text_of(const OCR_REG_RESULT_HALF& h) {
  std::string s;
  for (int32_t i = 0; i < h.count; ++i) s.push_back(h.cand[i][0]);
  return s;
}

TEST(TextrecEndToEnd, PlantedTextsReadBack) {
  // HELLO7 covers a doubled letter, which CTC rules keep only when a blank separates the two.
  for (const std::string& text : {std::string("Ab3-x"), std::string("HELLO7"), std::string("a"),
                                  std::string("[]~^")}) {
    SCOPED_TRACE(text);
    Recognizer r({text});
    ASSERT_EQ(r.open(), 1) << r.stage;
    std::vector<uint8_t> image = line_image(256, 32, 5);
    OCR_REG_LINE_INPUT in;
    memset(&in, 0, sizeof(in));
    in.image = image.data();
    in.width = 256;
    in.height = 32;
    in.repair_mode = OCR_REG_REPAIR_POSITION;
    in.rule.length = 50;
    // Kind 6 accepts every character of these texts, so repair has to return them unchanged.
    for (int i = 0; i < 50; ++i) in.rule.kind[i] = 6;
    OCR_REG_RESULT res;
    ASSERT_EQ(OCR_REG_Proc(r.handle, &in, &res), 1);
    EXPECT_EQ(res.decoded.flag, 1);
    EXPECT_EQ(text_of(res.decoded), text);
    EXPECT_EQ(res.decoded.mean, 875);
    EXPECT_EQ(res.decoded.score[0][1], 62);
    EXPECT_EQ(text_of(res.repaired), text);
    EXPECT_EQ(res.repaired.flag, 1);
    // Proc writes to its input: the rule length of 50 is cut to the number of characters read.
    EXPECT_EQ(in.rule.length, (int32_t)text.size());
    OCR_REG_SNAPSHOT snap;
    ASSERT_EQ(OCR_REG_GetPosInfo(r.handle, &snap, (int32_t)sizeof(snap)), 1);
    // 256 x 32 is exactly the size the snapshot stores, three planes of 8192 bytes, so the image
    // compares without padding or cutting.
    EXPECT_EQ(memcmp(snap.image, image.data(), sizeof(snap.image)), 0);
    // The comparison covers unused rows too, and res starts uninitialized, so both copies must
    // agree in every byte.
    EXPECT_EQ(memcmp(&snap.result, &res, sizeof(res)), 0);
  }
}

TEST(TextrecEndToEnd, SeveralEntriesLoadAndTheReturnedHandleReadsTheLast) {
  Recognizer r({"one", "two", "three", "four", "five", "six", "seven"});
  ASSERT_EQ(r.open(), 1) << r.stage;
  std::vector<uint8_t> image = line_image(256, 32);
  OCR_REG_LINE_INPUT in;
  // Zero also sets repair_mode to 0, which asks for no repair; only the decoded half matters here.
  memset(&in, 0, sizeof(in));
  in.image = image.data();
  in.width = 256;
  in.height = 32;
  OCR_REG_RESULT res;
  ASSERT_EQ(OCR_REG_Proc(r.handle, &in, &res), 1);
  // The instance runs on the handle Load_Model returned: the last entry's.
  EXPECT_EQ(text_of(res.decoded), "seven");
}

TEST(TextrecEndToEnd, SequenceModelsAreRefusedAfterTheEngineModel) {
  Recognizer r({"x"});
  r.entries[0] = zrk_test::textline_entry(
      zrk_test::cnn_package_model(zrk_test::textline_planted_model(
          zrk_test::textline_ctc_scores("x"), 2, 97)),
      1);
  // The new entry has its own buffer and length, so the package record must be pointed at it
  // again.
  r.pkg.entries[0].data = r.entries[0].data();
  r.pkg.entries[0].size = (uint32_t)r.entries[0].size();
  EXPECT_EQ(r.open(), OCR_REG_E_KIND);
  // A refused load hands out no model, so the destructor has nothing to release.
  EXPECT_EQ(r.model, nullptr);
}

}  // namespace
}  // namespace textrec_test
