// Runs of the OCR module against the real tools and the CPU back end, with
// planted models whose texts are known.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "testkit/light_module_test_util.h"
#include "modules/light/ocr/tests/ocr_test_probe.h"
#include "testkit/textline_package_writer.h"
#include "testkit/zrkcnn_char_net.h"

namespace {

using light_test::OutFloat;
using light_test::OutInt;
using light_test::OutText;

// The planted char net reads every position as 'A' (0.9), then '1' (0.6),
// then 'a' (0.3).
zrk_test::Bytes CharModel() {
  // Texts have eight characters because the 128-wide input is cut into 16-wide cells: 128 / 16 = 8
  // positions. The class index gives the character: digits take 0 to 9, capitals start at 10 and
  // small letters at 36, so entries 10, 1 and 36 plant 'A', '1' and 'a'. The other classes stay at
  // 0.01, well under the three planted ones.
  zrk_test::CharNetSpec spec;
  spec.subtype = 0x50001;
  spec.input_w = 128;
  spec.input_h = 32;
  spec.cell_w = 16;
  spec.cell_h = 32;
  spec.class_probs.assign(40, 0.01f);
  spec.class_probs[10] = 0.9f;
  spec.class_probs[1] = 0.6f;
  spec.class_probs[36] = 0.3f;
  return zrk_test::char_net_model(spec);
}

// Googletest builds a new fixture for each test, so modules, files and outputs are not shared
// between tests. Members are destroyed in reverse order, so the module goes before the scratch
// directory holding its model file.
class OcrRun : public ::testing::Test {
 protected:
  // The fixed name m.bin matters: tests that create a fresh module load the file again from
  // dir_.path() + "/m.bin", so Load must come first there. A failed assertion ends only this
  // helper, not the calling test.
  void Load(const zrk_test::Bytes& model) {
    ASSERT_EQ(c_.module.SetParam("LoadModelPath", dir_.Write("m.bin", model).c_str(), 0), 0);
  }
  // The second coordinate takes 30, 90 and 150 in turn, so box 3 lies exactly on box 0. Large
  // counts, such as the 12 of the debug block test, therefore still fit the 200-high image.
  void Boxes(int n) {
    std::vector<std::vector<float>> boxes;
    for (int i = 0; i < n; ++i) boxes.push_back({150.0f, 30.0f + 60.0f * (i % 3), 256.0f, 40.0f});
    light_test::SetBoxes(&in_, boxes);
  }
  // Clearing first makes each check see this run's outputs only; otherwise a value left by an
  // earlier run could satisfy Has or OutText.
  int32_t Run() {
    OvHost_ClearOutput(out_.get());
    return c_.module.Process(in_.get(), out_.get());
  }
  void* out() { return out_.get(); }

  tool_test::ScratchDir dir_;
  light_test::Created<OcrProbe> c_;
  HostInput in_{300, 200};
  HostOutput out_;
};

// Covers both kinds of output: one value per ROI, at index i, and one value per candidate, at two
// slots per ROI.
TEST_F(OcrRun, OcrToolReadsEveryRoi) {
  Load(zrk_test::textline_package_entry("LOT42"));
  Boxes(3);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(OutInt(out(), "ModuStatus", 0), 1);
  EXPECT_EQ(OutInt(out(), "RoiNum", 0), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(OutInt(out(), "ROIStatus", i), 1);
    EXPECT_EQ(OutText(out(), "OptimalTextOfROI", i), "LOT42");
    EXPECT_EQ(OutInt(out(), "CharNumOfROI", i), 5);
    EXPECT_NEAR(OutFloat(out(), "TextConfOfROI", i), 0.875f, 1e-5f);
    // ROI i owns slots 2 * i and 2 * i + 1. The third ROI (i = 2) has its best text in slot 4 with
    // the sequence "3-1", and slot 5 stays a gap, so the slots of later ROIs never shift.
    EXPECT_EQ(OutText(out(), "RoiSeq", 2 * i), std::to_string(i + 1) + "-1");
    EXPECT_EQ(OutText(out(), "Text", 2 * i), "LOT42");
    EXPECT_EQ(OutText(out(), "CharConf", 2 * i), "0.875,0.875,0.875,0.875,0.875");
    // The second candidate's mean lies below "MinConfidence" 0.5: a gap.
    EXPECT_EQ(OutText(out(), "RoiSeq", 2 * i + 1), "<none>");
  }
  OvModuleRuntimeInfo info{};
  int32_t reports = 0;
  EXPECT_EQ(OvHost_GetRuntimeInfo(c_.handle(), &info, &reports), 0);
  EXPECT_EQ(reports, 1);
  EXPECT_GE(info.fAlgorithmTimeMs, 0.0f);
  EXPECT_EQ(c_.module.process_type(), OCR_PROCESS_OCR);
  // The OCR tool takes no run parameters: the map waits.
  c_.module.SetParam("MinConfidence", "0.5", 3);
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(c_.module.run_params_changed());
}

// Unlike the text line model, this one yields a second candidate of 0.6 that passes the floor, so
// both slots of each ROI are filled: odd k is the '1' text, even k the 'A' text.
TEST_F(OcrRun, CharRecogToolGivesBothCandidatesAndTakesTheRunParameters) {
  Load(CharModel());
  EXPECT_EQ(c_.module.process_type(), OCR_PROCESS_CHARRECOG);
  Boxes(2);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(OutInt(out(), "ModuStatus", 0), 1);
  EXPECT_EQ(OutInt(out(), "RoiNum", 0), 2);
  const char* seq[] = {"1-1", "1-2", "2-1", "2-2"};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(OutText(out(), "RoiSeq", k), seq[k]);
    EXPECT_EQ(OutText(out(), "Text", k), k % 2 ? "11111111" : "AAAAAAAA");
    EXPECT_EQ(OutInt(out(), "CharNum", k), 8);
    EXPECT_NEAR(OutFloat(out(), "TextConf", k), k % 2 ? 0.6f : 0.9f, 1e-5f);
  }
  // Confidences are printed with three decimals and joined by commas, one for each of the eight
  // characters.
  EXPECT_EQ(OutText(out(), "CharConf", 1), "0.600,0.600,0.600,0.600,0.600,0.600,0.600,0.600");

  // "MinConfidence" reaches the tool as "MinScore" with "TopN" 5, once.
  c_.module.SetParam("MinConfidence", "0.8", 3);
  // With the floor at 0.8 the 0.9 candidate stays and the 0.6 one drops out, which leaves slot 1
  // empty while slot 0 keeps its text.
  ASSERT_EQ(Run(), 0);
  EXPECT_FALSE(c_.module.run_params_changed());
  char value[256];
  c_.module.recog_tool()->GetRunParam("MinScore", value);
  // Compared as a number, so the tool may store the value as "0.8" or "0.800000" alike.
  EXPECT_EQ(std::atof(value), 0.8);
  c_.module.recog_tool()->GetRunParam("TopN", value);
  EXPECT_STREQ(value, "5");
  EXPECT_EQ(OutText(out(), "Text", 0), "AAAAAAAA");
  EXPECT_EQ(OutText(out(), "Text", 1), "<none>");
  // A run without changes hands nothing over: a value set on the tool stays.
  c_.module.recog_tool()->SetRunParam("TopN", "3");
  ASSERT_EQ(Run(), 0);
  c_.module.recog_tool()->GetRunParam("TopN", value);
  EXPECT_STREQ(value, "3");
}

// One expected value serves both ROIStatus and ModuStatus, which works because these cases run
// with a single ROI. The default text is the whole planted line; only cases whose character
// filters change the reading name another.
struct LimitCase {
  std::vector<std::pair<const char*, const char*>> params;
  int32_t good;
  const char* text = "LOT42";
};

TEST_F(OcrRun, LimitsJudgeTheBestText) {
  Load(zrk_test::textline_package_entry("LOT42"));
  Boxes(1);
  // "LOT42" holds three capitals and two digits, so allowing digits alone fails and adding
  // capitals passes. It has five characters: the range 3 to 5 includes its upper end and passes,
  // while 6 to 8 and 1 to 4 both miss. A digit filter on the first position cannot accept 'L',
  // which is then read as '?' and makes the ROI bad.
  const LimitCase cases[] = {
      {{}, 1},
      {{{"VerifyEnable", "True"}}, 0},  // no class enabled
      {{{"VerifyEnable", "True"}, {"NumVerifyEnable", "True"}}, 0},
      {{{"VerifyEnable", "True"}, {"NumVerifyEnable", "True"}, {"BigAlphabetVerify", "True"}}, 1},
      {{{"VerifyEnable", "True"}, {"UserStringVerify", "True"}, {"UserString", "LOT42"}}, 1},
      {{{"VerifyEnable", "True"}, {"UserStringVerify", "True"}, {"UserString", "LOT4"}}, 0},
      {{{"NumLimitEnable", "True"}, {"NumLimitLow", "3"}, {"NumLimitHigh", "5"}}, 1},
      {{{"NumLimitEnable", "True"}, {"NumLimitLow", "6"}, {"NumLimitHigh", "8"}}, 0},
      {{{"NumLimitEnable", "True"}, {"NumLimitLow", "1"}, {"NumLimitHigh", "4"}}, 0},
      // The score limit is kept but judges nothing.
      {{{"ScoreLimitEnable", "True"}, {"ScoreLimitLow", "0.99"}, {"ScoreLimitHigh", "1"}}, 1},
      // Upper-case letters then digits read the line; the tool reads no
      // more characters than there are filters.
      {{{"FontFilterEnable", "True"}, {"FontFilterInfo", "3,3,3,1,1"}}, 1},
      {{{"FontFilterEnable", "True"}, {"FontFilterInfo", "3,3,3"}}, 1, "LOT"},
      {{{"FontFilterEnable", "True"}, {"FontFilterInfo", "1,3,3,1,1"}}, 0, "?OT42"},
      {{{"FontFilterEnable", "False"}, {"FontFilterInfo", "3,3,3"}}, 1},
  };
  for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
    // A new module per case keeps switches set by one case from leaking into the next; on a shared
    // module "VerifyEnable" would stay on for the length cases.
    light_test::Created<OcrProbe> fresh;
    fresh.module.SetParam("LoadModelPath", (dir_.path() + "/m.bin").c_str(), 0);
    for (const auto& p : cases[k].params)
      ASSERT_EQ(fresh.module.SetParam(p.first, p.second, static_cast<int32_t>(strlen(p.second))),
                0);
    OvHost_ClearOutput(out());
    ASSERT_EQ(fresh.module.Process(in_.get(), out()), 0) << k;
    EXPECT_EQ(OutInt(out(), "ROIStatus", 0), cases[k].good) << k;
    EXPECT_EQ(OutInt(out(), "ModuStatus", 0), cases[k].good) << k;
    EXPECT_EQ(OutText(out(), "OptimalTextOfROI", 0), cases[k].text) << k;
  }
}

// The filters on the tool are rebuilt from the two parameters at each run, so the tool's own
// filter count shows whether the switch was honoured.
TEST_F(OcrRun, FilterCountFollowsTheSwitchAtEveryRun) {
  Load(zrk_test::textline_package_entry("LOT42"));
  Boxes(1);
  c_.module.SetParam("FontFilterEnable", "True", 4);
  c_.module.SetParam("FontFilterInfo", "3,3,3,1,1", 9);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(c_.module.ocr_tool()->GetBasicParam()->GetCharFilterNum(), 5);
  // Filter indexes start at zero: index 4 is the fifth and last item of the list, the digit filter
  // 1.
  EXPECT_EQ(c_.module.ocr_tool()->GetBasicParam()->GetCharFilter(4).nFilterType, 1);
  c_.module.SetParam("FontFilterEnable", "False", 5);
  ASSERT_EQ(Run(), 0);
  // "FontFilterInfo" still holds five items here. Only the switch changed, and the run must take
  // the earlier filters off the tool again.
  EXPECT_EQ(c_.module.ocr_tool()->GetBasicParam()->GetCharFilterNum(), 0);
  // An item that is not a filter ends the run before any ROI.
  c_.module.SetParam("FontFilterEnable", "True", 4);
  c_.module.SetParam("FontFilterInfo", "3,8", 3);
  EXPECT_EQ(Run(), MODU_ERR_ARG);
  EXPECT_FALSE(light_test::Has(out(), "ModuStatus"));
  // More items than the tool takes: its own refusal.
  std::string many = "0";
  // One item plus fifty more makes 51.
  for (int i = 0; i < 50; ++i) many += ",0";
  c_.module.SetParam("FontFilterInfo", many.c_str(), static_cast<int32_t>(many.size()));
  // The cast is needed because the code has its top bit set and is negative as an int32_t.
  EXPECT_EQ(static_cast<uint32_t>(Run()), 0x80100005u);
}

// The planted line scores 0.875, below the floor of 0.95, so no candidate is left. The per-ROI
// outputs are still written, but with empty values, and both statuses turn to 0 although the run
// itself returns 0.
TEST_F(OcrRun, ConfidenceBelowTheFloorClearsTheRoi) {
  Load(zrk_test::textline_package_entry("LOT42"));
  Boxes(2);
  c_.module.SetParam("MinConfidence", "0.95", 4);
  ASSERT_EQ(Run(), 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(OutText(out(), "OptimalTextOfROI", i), "");
    EXPECT_EQ(OutInt(out(), "CharNumOfROI", i), 0);
    EXPECT_EQ(OutFloat(out(), "TextConfOfROI", i), 0.0f);
    EXPECT_EQ(OutInt(out(), "ROIStatus", i), 0);
  }
  // The candidate outputs, in contrast, are not written at all when no ROI has a candidate.
  EXPECT_FALSE(light_test::Has(out(), "Text"));
  EXPECT_EQ(OutInt(out(), "ModuStatus", 0), 0);
}

TEST_F(OcrRun, RunsThatStopEarlyWriteNothing) {
  Boxes(1);
  // No model.
  EXPECT_EQ(Run(), MODU_ERR_NO_MODEL);
  EXPECT_FALSE(light_test::Has(out(), "ModuStatus"));
  Load(zrk_test::textline_package_entry("LOT42"));
  // Nothing to read: the module's own run refuses without outputs.
  ModuInput fixed;
  // The fixed-shape test runs with image flag 1 and ROI flag 2. Each pair here departs from that
  // in one flag, first the image's, then the ROI's, and both give the same code.
  fixed.nImageFlag = 2;
  fixed.nRoiFlag = 2;
  OvHost_ClearOutput(out());
  EXPECT_EQ(c_.module.Process(in_.get(), out(), &fixed), MODU_ERR_SET_PARAM);
  fixed.nImageFlag = 1;
  fixed.nRoiFlag = 0;
  EXPECT_EQ(c_.module.Process(in_.get(), out(), &fixed), MODU_ERR_SET_PARAM);
  EXPECT_EQ(c_.module.Process(nullptr, out(), &fixed), MODU_ERR_ARG);
  EXPECT_EQ(c_.module.Process(in_.get(), out(), nullptr), MODU_ERR_ARG);
  // The output was cleared once, before the first refused call, so this single count covers all
  // four refusals.
  EXPECT_EQ(OvHost_OutputCount(out()), 0);
}

// Guards against stale results: the tool keeps its last result, so a ROI that fails before
// processing could otherwise report the text of the one before it.
TEST_F(OcrRun, FailedRoiHasNoResultOfItsOwn) {
  Load(zrk_test::textline_package_entry("LOT42"));
  Boxes(2);
  ASSERT_EQ(Run(), 0);  // the tool now holds a result
  Tessaly::ITQLImage* image = nullptr;
  ASSERT_EQ(CreateImageInstance(&image), 0);
  image->Reinit(300, 200, Tessaly::TQL_PIXEL_MONO8);
  Tessaly::ITQLRectangle* good = nullptr;
  Tessaly::ITQLAnnularSector* ring = nullptr;
  ASSERT_EQ(CreateRectangleInstance(&good, 150.0f, 30.0f, 256.0f, 40.0f), 0);
  ASSERT_EQ(CreateAnnularSectorInstance(&ring), 0);
  ModuInput fixed;
  fixed.nImageFlag = 1;
  fixed.nRoiFlag = 2;
  fixed.pImage = image;
  // The tool takes rectangles only: the ring fails at SetROI and must not
  // show the good ROI's text.
  fixed.vtFixRoiShapeObj = {good, ring};
  OvHost_ClearOutput(out());
  // One good ROI is enough for the run to return 0. The failure shows only in ROIStatus of the
  // second ROI and in ModuStatus, which needs all ROIs good.
  EXPECT_EQ(c_.module.Process(in_.get(), out(), &fixed), 0);
  EXPECT_EQ(OutInt(out(), "ROIStatus", 0), 1);
  EXPECT_EQ(OutInt(out(), "ROIStatus", 1), 0);
  EXPECT_EQ(OutText(out(), "OptimalTextOfROI", 1), "");
  EXPECT_EQ(OutInt(out(), "ModuStatus", 0), 0);
  // A null shape is skipped and not good.
  fixed.vtFixRoiShapeObj = {nullptr, good};
  OvHost_ClearOutput(out());
  EXPECT_EQ(c_.module.Process(in_.get(), out(), &fixed), 0);
  // The null shape keeps its index, so the good rectangle reports at 1 and does not move up to 0.
  EXPECT_EQ(OutInt(out(), "ROIStatus", 0), 0);
  EXPECT_EQ(OutInt(out(), "ROIStatus", 1), 1);
  // Every ROI failing: the last one's code and no outputs.
  fixed.vtFixRoiShapeObj = {ring, ring};
  OvHost_ClearOutput(out());
  EXPECT_NE(c_.module.Process(in_.get(), out(), &fixed), 0);
  EXPECT_EQ(OvHost_OutputCount(out()), 0);
  // The input holds plain pointers to the shapes and the image, and the test created them, so it
  // destroys them itself, after the last Process call that uses them.
  DestroyRectangleInstance(good);
  DestroyShapeInstance(ring);
  DestroyImageInstance(image);
}

TEST_F(OcrRun, DebugBlocksFollowTheRoiCount) {
  Load(zrk_test::textline_package_entry("LOT42"));
  c_.module.SetParam("DebugFlag", "True", 4);
  // A first run makes one block per ROI; a second run with 3 ROIs shows what becomes of the
  // surplus. Going from 12 to 3 leaves 9 spare blocks and trims the list to 3, while going from 8
  // to 3 leaves 5 spare and keeps all 8.
  const struct {
    int first, second;
    size_t kept;
  } cases[] = {{12, 3, 3}, {8, 3, 8}};
  for (const auto& k : cases) {
    light_test::Created<OcrProbe> fresh;
    fresh.module.SetParam("LoadModelPath", (dir_.path() + "/m.bin").c_str(), 0);
    fresh.module.SetParam("DebugFlag", "True", 4);
    Boxes(k.first);
    OvHost_ClearOutput(out());
    ASSERT_EQ(fresh.module.Process(in_.get(), out()), 0);
    EXPECT_EQ(fresh.module.debug_blocks(), static_cast<size_t>(k.first));
    Boxes(k.second);
    OvHost_ClearOutput(out());
    ASSERT_EQ(fresh.module.Process(in_.get(), out()), 0);
    EXPECT_EQ(fresh.module.debug_blocks(), k.kept);
    for (int i = 0; i < k.second; ++i) {
      EXPECT_EQ(OutInt(out(), "DebugInfoSize", i), 32768);
      // The block's address goes out as decimal text, so it is good only while the module keeps
      // that block in place.
      EXPECT_EQ(OutText(out(), "DebugInfoAddr", i),
                std::to_string(reinterpret_cast<intptr_t>(fresh.module.debug_block(i).pBlock)));
    }
  }
}

TEST_F(OcrRun, RunningPolicyConfiguresTheRecogniser) {
  Load(CharModel());
  Boxes(1);
  OvRunningPolicy policy{};
  policy.nMode = 2;
  policy.nThreadNum = 3;
  // Core i sets bit i of the mask: cores 0 and 5 give 1 + 32 = 33, which is 0x21. Core 6 would add
  // 64 if its flag counted.
  policy.byCoreFlag[0] = 1;
  policy.byCoreFlag[5] = 1;
  policy.byCoreFlag[6] = 2;  // only 1 marks a usable core
  OvHost_SetRunningPolicy(c_.handle(), &policy);
  ASSERT_EQ(Run(), 0);
  Tessaly::ITQLPerformanceAssistant* pa = c_.module.recog_tool()->GetPerformanceAssistant();
  EXPECT_EQ(pa->GetThreadNum(), 3);
  EXPECT_EQ(pa->GetCoreMask(), 0x21u);
  // Any other mode: one thread, the mask as it was.
  policy.nMode = 1;
  OvHost_SetRunningPolicy(c_.handle(), &policy);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(pa->GetThreadNum(), 1);
  EXPECT_EQ(pa->GetCoreMask(), 0x21u);
  // A policy that cannot be read stops the run before any output.
  OvHost_ClearInjections();
  OvHost_InjectStatus("OV_M_GetOwnerProcedureRunningPolicy", nullptr, 1,
                      static_cast<int32_t>(0xE0000321));
  // Two runs have already succeeded on this module, so the failure also shows that the policy is
  // read again at each run and not kept from the first.
  EXPECT_EQ(Run(), static_cast<int32_t>(0xE0000321));
  EXPECT_FALSE(light_test::Has(out(), "ModuStatus"));
  OvHost_ClearInjections();
}

// Output calls in the order of a one-ROI run of the OCR tool.
struct OutputStep {
  const char* function;
  const char* name;
};
// The order is part of what is tested: an entry must stand where the module makes that call, or
// the test of failed outputs breaks.
const OutputStep kOcrOutputs[] = {
    {"OV_M_SetFloat", "TextConfOfROI"}, {"OV_M_SetString", "OptimalTextOfROI"},
    {"OV_M_SetInt", "CharNumOfROI"},    {"OV_M_SetFloat", "TextConf"},
    {"OV_M_SetString", "RoiSeq"},       {"OV_M_SetInt", "CharNum"},
    {"OV_M_SetString", "Text"},         {"OV_M_SetString", "CharConf"},
    {"OV_M_SetInt", "ROIStatus"},       {"OV_M_BatchSetInt", "ModuStatus"},
    {"OV_M_BatchSetInt", "RoiNum"},
};

// Fails each output call in turn. At k = 3 "TextConf" fails, so the three per-ROI values before it
// must be there, and neither it nor anything later, "ModuStatus" included, may appear.
TEST_F(OcrRun, FailedOutputKeepsTheEarlierOnes) {
  Load(zrk_test::textline_package_entry("LOT42"));
  Boxes(1);
  const size_t n = sizeof(kOcrOutputs) / sizeof(kOcrOutputs[0]);
  for (size_t k = 0; k < n; ++k) {
    // Without this the failure planted for the previous step could strike first and hide the
    // present one.
    OvHost_ClearInjections();
    ASSERT_EQ(OvHost_InjectStatus(kOcrOutputs[k].function, kOcrOutputs[k].name, 1,
                                  static_cast<int32_t>(0xE0000555)),
              0);
    EXPECT_EQ(Run(), static_cast<int32_t>(0xE0000555)) << kOcrOutputs[k].name;
    for (size_t j = 0; j < n; ++j)
      EXPECT_EQ(light_test::Has(out(), kOcrOutputs[j].name), j < k)
          << "failing " << kOcrOutputs[k].name << ", looking at " << kOcrOutputs[j].name;
  }
  OvHost_ClearInjections();
}

}  // namespace
