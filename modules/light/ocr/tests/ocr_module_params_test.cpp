// The OCR module's parameters, model path rule and model kept with the
// solution.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/light_module_test_util.h"
#include "modules/light/ocr/tests/ocr_test_probe.h"
#include "testkit/temp_name.h"
#include "testkit/textline_package_writer.h"
#include "testkit/zrkcnn_char_net.h"

namespace {

using light_test::Get;

// Tests the OCR module's parameter texts, its model path and the model saved with a solution.
// OcrProbe shows state that GetParam does not, such as the process type, the pending model load
// and the run parameters. Checks within a test often share one module, so later ones build on
// values set earlier. Model files go to scratch folders, except where relative paths are looked up
// beside the executable.
struct ParamCase {
  const char* name;
  const char* value;
  const char* read_back;
};

// Each value is set as text and read back as the module renders it: a switch as True or False, a
// number that does not parse as 0, a float with six decimals.
TEST(OcrModuleParams, TextRulesOfEveryParameter) {
  light_test::Created<OcrProbe> c;
  ASSERT_EQ(c.init_status, 0);
  CKORTOcrDlModu& m = c.module;
  // Only "False" switches off, only "True" switches on, "DebugFlag" reads
  // its first four letters in any case.
  const ParamCase cases[] = {
      {"NumLimitEnable", "false", "True"},
      {"NumLimitEnable", "False", "False"},
      {"NumLimitLow", "3", "3"},
      {"NumLimitHigh", "x", "0"},
      {"VerifyEnable", "", "True"},
      {"VerifyEnable", "False", "False"},
      {"NumVerifyEnable", "true", "False"},
      {"NumVerifyEnable", "True", "True"},
      {"SmallAlphabetVerify", "True", "True"},
      {"BigAlphabetVerify", "TRUE", "False"},
      {"SpecialCharVerify", "True", "True"},
      {"UserStringVerify", "True", "True"},
      {"UserString", "AB12", "AB12"},
      {"ScoreLimitEnable", "0", "True"},
      {"ScoreLimitLow", "0.25", "0.250000"},
      {"ScoreLimitHigh", "bad", "0.000000"},
      {"MinConfidence", "0.8", "0.800000"},
      {"FontFilterEnable", "true", "False"},
      {"FontFilterEnable", "True", "True"},
      {"FontFilterNum", "4", "4"},
      {"FontFilterInfo", "1,1,6:3FF", "1,1,6:3FF"},
      {"DebugFlag", "TRUE", "True"},
      {"DebugFlag", "Trueish", "True"},
      {"DebugFlag", "Tru", "False"},
      {"SaveModelDataEnable", "no", "True"},
      {"SaveModelDataEnable", "False", "False"},
  };
  // The rows run in order on one module, so two rows for one switch show it moving both ways.
  for (const ParamCase& k : cases) {
    EXPECT_EQ(m.SetParam(k.name, k.value, static_cast<int32_t>(strlen(k.value))), 0) << k.name;
    EXPECT_EQ(Get(&m, k.name), k.read_back) << k.name << "=" << k.value;
  }
  // The five class switches are independent bits.
  m.SetParam("SmallAlphabetVerify", "False", 5);
  // This and the next switch were left True by the table; clearing the bit of another class must
  // not touch them.
  EXPECT_EQ(Get(&m, "NumVerifyEnable"), "True");
  EXPECT_EQ(Get(&m, "SpecialCharVerify"), "True");
  EXPECT_EQ(Get(&m, "SmallAlphabetVerify"), "False");

  // "RoiSelect" is taken and leaves the buffer as it was.
  EXPECT_EQ(m.SetParam("RoiSelect", "2", 1), 0);
  // The call answers 0 although it writes nothing, so only the old content can show that the
  // buffer was left alone.
  char buf[8] = "keep";
  uint32_t len = 0;
  EXPECT_EQ(m.GetParam("RoiSelect", buf, sizeof(buf), &len), 0);
  EXPECT_STREQ(buf, "keep");
}

// A null argument, an unknown name and a buffer that is too small are told apart by three
// different codes.
TEST(OcrModuleParams, RefusalsAndBufferSizes) {
  light_test::Created<OcrProbe> c;
  CKORTOcrDlModu& m = c.module;
  uint32_t len = 0;
  char buf[16];
  EXPECT_EQ(m.SetParam(nullptr, "1", 1), MODU_ERR_ARG);
  EXPECT_EQ(m.SetParam("NumLimitLow", nullptr, 0), MODU_ERR_ARG);
  EXPECT_EQ(m.GetParam(nullptr, buf, sizeof(buf), &len), MODU_ERR_ARG);
  EXPECT_EQ(m.GetParam("NumLimitLow", nullptr, 16, &len), MODU_ERR_ARG);
  EXPECT_EQ(m.SetParam("NoSuchName", "1", 1), MODU_ERR_UNKNOWN_PARAM);
  EXPECT_EQ(m.GetParam("NoSuchName", buf, sizeof(buf), &len), MODU_ERR_UNKNOWN_PARAM);

  // A user string of 255 characters fits its field, 256 is refused and
  // the old one stays.
  const std::string s255(255, 'u'), s256(256, 'v');
  EXPECT_EQ(m.SetParam("UserString", s255.c_str(), 255), 0);
  EXPECT_EQ(m.SetParam("UserString", s256.c_str(), 256), MODU_ERR_ARG);
  EXPECT_EQ(Get(&m, "UserString"), s255);

  // Answers that do not fit write nothing: "True" needs 5 bytes, "False" 6.
  struct {
    const char* name;
    const char* value;
    // Counts the terminator, so "12345" needs 6 bytes.
    int32_t fits;
  } sizes[] = {{"VerifyEnable", "True", 5},
               {"VerifyEnable", "False", 6},
               {"UserString", "abc", 4},
               {"FontFilterInfo", "1,2,3", 6},
               {"NumLimitHigh", "12345", 6}};
  for (const auto& k : sizes) {
    m.SetParam(k.name, k.value, static_cast<int32_t>(strlen(k.value)));
    int32_t st = 0;
    // The exact size must work and one byte less must fail, which ties the terminator into the
    // size check.
    EXPECT_EQ(Get(&m, k.name, k.fits, &st), k.value) << k.name;
    std::vector<char> small(static_cast<size_t>(k.fits), 'z');
    EXPECT_EQ(m.GetParam(k.name, small.data(), k.fits - 1, &len), MODU_ERR_BUFFER) << k.name;
    // The filler is still there, so not even the start of the answer was written before the
    // refusal.
    EXPECT_EQ(small[0], 'z') << k.name;
  }
  // Base names still answer.
  EXPECT_EQ(Get(&m, "FixtureInfo").empty(), false);
}

// Holds one module and the bytes of two models, one for each tool, which the tests write to files
// as they need. The folder is declared before the module and is therefore destroyed after it, so
// the module's files outlive it.
class OcrModelPath : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running on a module that failed to initialise.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_EQ(c_.init_status, 0);
    zrk_test::CharNetSpec spec;
    spec.subtype = 0x50001;
    char_model_ = zrk_test::char_net_model(spec);
    ocr_model_ = zrk_test::textline_package_entry("LOT42");
  }
  tool_test::ScratchDir dir_;
  light_test::Created<OcrProbe> c_;
  zrk_test::Bytes char_model_, ocr_model_;
};

// The model file decides the process type. A refused path leaves the former one in place, and a
// missing file also cancels the pending load.
TEST_F(OcrModelPath, TypeChoosesTheToolAndRefusalsKeepThePath) {
  OcrProbe& m = c_.module;
  const std::string ocr = dir_.Write("ocr.bin", ocr_model_);
  const std::string chr = dir_.Write("chr.bin", char_model_);
  // The length is passed as 0 and the path is still taken, so for this parameter the text's own
  // end counts.
  EXPECT_EQ(m.SetParam("LoadModelPath", chr.c_str(), 0), 0);
  EXPECT_EQ(m.process_type(), OCR_PROCESS_CHARRECOG);
  EXPECT_EQ(m.model_changed(), 1);
  EXPECT_EQ(Get(&m, "LoadModelPath"), chr);
  EXPECT_EQ(m.SetParam("LoadModelPath", ocr.c_str(), 0), 0);
  EXPECT_EQ(m.process_type(), OCR_PROCESS_OCR);

  // A missing file clears the pending load and keeps the path.
  EXPECT_EQ(m.SetParam("LoadModelPath", (dir_.path() + "/none.bin").c_str(), 0), MODU_ERR_NO_MODEL);
  // The load of ocr.bin was still pending, as no run has taken place; the failed attempt cancels
  // it.
  EXPECT_EQ(m.model_changed(), 0);
  EXPECT_EQ(Get(&m, "LoadModelPath"), ocr);

  // The answer needs the path and its terminator.
  int32_t st = 0;
  // One byte short, with no room for the terminator. This parameter answers MODU_ERR_ARG where
  // those in the size table give MODU_ERR_BUFFER.
  Get(&m, "LoadModelPath", static_cast<int32_t>(ocr.size()), &st);
  EXPECT_EQ(st, MODU_ERR_ARG);
  EXPECT_EQ(Get(&m, "LoadModelPath", static_cast<int32_t>(ocr.size() + 1)), ocr);

  // 779 characters are taken, 780 refused with the old path kept.
  mkdir((dir_.path() + "/a").c_str(), 0700);
  mkdir((dir_.path() + "/b").c_str(), 0700);
  // The two paths differ by one character: 779 and the terminator make 780 bytes, the most that is
  // taken.
  const std::string p779 = light_test::LongPath(dir_.path() + "/a", 779, char_model_);
  const std::string p780 = light_test::LongPath(dir_.path() + "/b", 780, char_model_);
  ASSERT_EQ(p779.size(), 779u);
  ASSERT_EQ(p780.size(), 780u);
  EXPECT_EQ(m.SetParam("LoadModelPath", p779.c_str(), 0), 0);
  EXPECT_EQ(m.model(), p779);
  EXPECT_EQ(m.SetParam("LoadModelPath", p780.c_str(), 0), MODU_ERR_ARG);
  EXPECT_EQ(m.model(), p779);

  // The empty text resets to no model.
  EXPECT_EQ(m.SetParam("LoadModelPath", "", 0), 0);
  EXPECT_EQ(Get(&m, "LoadModelPath"), "");
  EXPECT_EQ(m.model_changed(), 0);
}

TEST_F(OcrModelPath, RelativePathsAndTheDefaultModel) {
  OcrProbe& m = c_.module;
  // Not loaded as a library here: relative paths are taken beside the
  // executable.
  const std::string exe_dir = WideToUtf8(GetCurrentDllPath(OCR_MODULE_LIBRARY).c_str());
  const std::string sub = exe_dir + "/ocr_rel_test";
  mkdir(sub.c_str(), 0700);
  // The temporary stream closes with the statement, so the file is complete before SetParam looks
  // for it.
  std::ofstream(sub + "/m.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(ocr_model_.data()),
             static_cast<std::streamsize>(ocr_model_.size()));
  EXPECT_EQ(m.SetParam("LoadModelPath", "ocr_rel_test/m.bin", 0), 0);
  EXPECT_EQ(std::string(m.model()), exe_dir + "/ocr_rel_test/m.bin");

  // Short enough as given, too long once the folder is put in front.
  const std::string rel(775, 'r');
  EXPECT_EQ(m.SetParam("LoadModelPath", rel.c_str(), 0), MODU_ERR_ARG);
  EXPECT_EQ(std::string(m.model()), exe_dir + "/ocr_rel_test/m.bin");

  // The default model reads back by its short name and is never saved.
  std::ofstream(exe_dir + "/lpr_ocr.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(ocr_model_.data()),
             static_cast<std::streamsize>(ocr_model_.size()));
  EXPECT_EQ(m.SetParam("LoadModelPath", "./lpr_ocr.bin", 0), 0);
  EXPECT_EQ(Get(&m, "LoadModelPath"), "./lpr_ocr.bin");
  m.SetParam("SaveModelDataEnable", "True", 4);
  auto save = std::make_unique<SAVE_MODULE_DATA_PARAM>();
  EXPECT_EQ(m.SaveModuleData(save.get()), 0);
  // The save switch is on, so the block is missing because of the default model and not because of
  // the switch.
  EXPECT_EQ(light_test::FindBlock(*save, "ModelBinaryData"), nullptr);
  light_test::ReleaseSave(save.get());
  // These files lie outside the scratch folder and are removed by hand, so that no later test
  // finds a left-over default model.
  remove((exe_dir + "/lpr_ocr.bin").c_str());
  remove((sub + "/m.bin").c_str());
  rmdir(sub.c_str());
}

// Saves the model of one module and offers it to two others: the one without a path takes it, the
// one with its own path ignores it.
TEST_F(OcrModelPath, ModelTravelsWithTheSolution) {
  OcrProbe& m = c_.module;
  const std::string chr = dir_.Write("chr.bin", char_model_);
  m.SetParam("LoadModelPath", chr.c_str(), 0);
  auto save = std::make_unique<SAVE_MODULE_DATA_PARAM>();
  EXPECT_EQ(m.SaveModuleData(nullptr), MODU_ERR_ARG);
  // Off: the ROI blocks only.
  EXPECT_EQ(m.SaveModuleData(save.get()), 0);
  EXPECT_EQ(light_test::FindBlock(*save, "ModelBinaryData"), nullptr);
  light_test::ReleaseSave(save.get());
  save = std::make_unique<SAVE_MODULE_DATA_PARAM>();
  m.SetParam("SaveModelDataEnable", "True", 4);
  ASSERT_EQ(m.SaveModuleData(save.get()), 0);
  const OvModuleDataBlock* block = light_test::FindBlock(*save, "ModelBinaryData");
  ASSERT_NE(block, nullptr);
  // The length is asserted first because the memcmp below reads that many bytes from both sides.
  ASSERT_EQ(block->nDataLen, char_model_.size());
  EXPECT_EQ(memcmp(block->pData, char_model_.data(), char_model_.size()), 0);

  // A fresh module without a path takes the stored model from a temporary
  // file of its own id; one with a path keeps it.
  light_test::Created<OcrProbe> fresh(31);
  fresh.module.set_temp(dir_.path() + "/tmp");
  fresh.module.SetParam("SaveModelDataEnable", "True", 4);
  EXPECT_EQ(fresh.module.LoadModuleData(nullptr), MODU_ERR_ARG);
  ASSERT_EQ(fresh.module.LoadModuleData(save.get()), 0);
  const std::string copy = fresh.module.model();
  EXPECT_TRUE(zrk_test::IsTempFileName(copy, dir_.path() + "/tmp/CnnOcrRecog_31_", ".bin"))
      << copy;
  EXPECT_EQ(tool_test::ScratchDir::Read(copy), char_model_);
  // Type and pending load come out as if the path had been set by SetParam, so the next run loads
  // the copy.
  EXPECT_EQ(fresh.module.process_type(), OCR_PROCESS_CHARRECOG);
  EXPECT_EQ(fresh.module.model_changed(), 1);

  light_test::Created<OcrProbe> kept(32);
  kept.module.set_temp(dir_.path() + "/tmp");
  kept.module.SetParam("SaveModelDataEnable", "True", 4);
  const std::string own = dir_.Write("own.bin", ocr_model_);
  kept.module.SetParam("LoadModelPath", own.c_str(), 0);
  ASSERT_EQ(kept.module.LoadModuleData(save.get()), 0);
  EXPECT_EQ(std::string(kept.module.model()), own);
  // rfind from position 0 is a prefix test. No file for 32 may exist, so the stored model was not
  // even written out.
  for (const auto& f : std::filesystem::directory_iterator(dir_.path() + "/tmp"))
    EXPECT_NE(f.path().filename().string().rfind("CnnOcrRecog_32_", 0), 0u) << f.path();
  // Released last, since both loads read from these blocks.
  light_test::ReleaseSave(save.get());
}

// Init applies the file depending on the creation cause that the host reports. The unknown name in
// the middle must not stop the UserString after it from being set.
TEST(OcrModuleParams, InitAppliesTheDefaultFile) {
  tool_test::ScratchDir dir;
  std::ofstream(dir.path() + "/" + WideToUtf8(GetAlgorithmXmlName().c_str()))
      << "<?xml version=\"1.0\"?>\n<ModuleConfig>\n"
         "  <Param Name=\"NumLimitHigh\" Value=\"9\"/>\n"
         "  <Param Name=\"NoSuchName\" Value=\"1\"/>\n"
         "  <Param Name=\"UserString\" Value=\"XY\"/>\n</ModuleConfig>\n";
  // cause 1: defaults; cause 2: none; an unreadable cause counts as not 2.
  const struct {
    int32_t cause;
    bool inject;
    const char* high;
  } cases[] = {{1, false, "9"}, {2, false, "0"}, {2, true, "9"}};
  for (const auto& k : cases) {
    void* handle = OvHost_CreateModuleHandle(5, k.cause, dir.path().c_str());
    // Cleared in each round, so a status injected elsewhere cannot decide this case.
    OvHost_ClearInjections();
    // The handle says 2, but the query for it fails, and the file is then applied as for cause 1.
    if (k.inject)
      OvHost_InjectStatus("OV_M_GetCreateModuleCause", nullptr, 1,
                          static_cast<int32_t>(0xE0000322));
    OcrProbe m;
    m.m_hModule = handle;
    EXPECT_EQ(m.Init(), 0);
    EXPECT_EQ(Get(&m, "NumLimitHigh"), k.high) << k.cause << k.inject;
    // "9" means the file was read, so both values follow it; otherwise both keep their initial
    // state.
    EXPECT_EQ(Get(&m, "UserString"), std::string(k.high) == "9" ? "XY" : "");
    OvHost_DestroyModuleHandle(handle);
  }
  OvHost_ClearInjections();
  // A malformed file fails the creation with the host's code.
  std::ofstream(dir.path() + "/" + WideToUtf8(GetAlgorithmXmlName().c_str())) << "<ModuleConfig";
  // Cause 1 again, since with cause 2 the file's values would not be applied.
  void* handle = OvHost_CreateModuleHandle(5, 1, dir.path().c_str());
  OcrProbe m;
  m.m_hModule = handle;
  EXPECT_EQ(m.Init(), static_cast<int32_t>(OV_M_ERR_CONFIG));
  OvHost_DestroyModuleHandle(handle);
}

// OCRInstanceInitEx sends the run parameters only while the changed flag is set, so SetParam has
// to raise it as well as store the entry.
TEST(OcrModuleParams, MinConfidenceFeedsTheRunParameters) {
  light_test::Created<OcrProbe> c;
  EXPECT_FALSE(c.module.run_params_changed());
  c.module.SetParam("MinConfidence", "0.80", 4);
  EXPECT_TRUE(c.module.run_params_changed());
  ASSERT_EQ(c.module.run_params().count("MinScore"), 1u);
  EXPECT_EQ(c.module.run_params().at("MinScore"), "0.80");  // the text as given
}

}  // namespace
