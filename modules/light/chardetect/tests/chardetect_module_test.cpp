// The character detection module: parameters, the model kept with the
// solution and runs against the real tool and the CPU back end with a
// planted character grid.
#include "modules/light/chardetect/chardetect_module.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "testkit/light_module_test_util.h"
#include "testkit/temp_name.h"
#include "testkit/zrkcnn_char_net.h"

namespace {

using light_test::Get;
using light_test::OutFloat;
using light_test::OutInt;

// Opens protected members to the tests, for state that cannot be read through the module's
// parameters.
class CharDetectProbe : public CKORTCnnCharDetectModu {
 public:
  // Null until a run has created the tool, so tests call Process before they use it.
  Tessaly::CNNCharDetect::ICNNCharDetectTool* tool() { return m_pCharDetectInstance; }
  const char* model() const { return m_sModelFileName; }
  void set_temp(const std::string& dir) { m_strTempPath = dir; }
  bool run_params_changed() const { return m_bRunParamChanged; }
};

// Every 16-pixel cell of the 128 x 64 net input holds a character of half
// the cell's sides, scoring 0.9 (or `score`).
zrk_test::Bytes GridModel(float score = 0.9f, int32_t subtype = 0x40002) {
  zrk_test::CharNetSpec spec;
  // Lets a test build a model that the module takes for another type: the default subtype reads
  // back as CnnModelType 0, and 0x50001 as 1.
  spec.subtype = subtype;
  // The second probability is the one reported as ObjConf, while the first stays at 0.2.
  spec.class_probs = {0.2f, score};
  return zrk_test::char_net_model(spec);
}

TEST(CharDetectParams, TextRulesAndRunParameters) {
  light_test::Created<CharDetectProbe> c;
  ASSERT_EQ(c.init_status, 0);
  CharDetectProbe& m = c.module;
  // The read-back text shows the rules. "false" and "x" both switch a flag on and "False" switches
  // it off, so case matters. Text that is no number becomes 0.000000, and floats come back with
  // six decimals.
  const struct {
    const char* name;
    const char* value;
    const char* read_back;
  } cases[] = {
      {"NumLimitEnable", "false", "True"},
      {"NumLimitEnable", "False", "False"},
      {"NumLimitLow", "2", "2"},
      {"NumLimitHigh", "7", "7"},
      {"ScoreLimitEnable", "x", "True"},
      {"ScoreLimitLow", "0.5", "0.500000"},
      {"ScoreLimitHigh", "no", "0.000000"},
      {"SaveModelDataEnable", "False", "False"},
      {"CnnModelType", "0", "0"},
      {"SortObjectMode", "1", "1"},
      {"MaxObjNum", "100", "100"},
      {"OutRoiFilterEnable", "True", "True"},
  };
  // The second NumLimitEnable row leaves that flag off, and the buffer size checks further down
  // rely on it to read "False".
  for (const auto& k : cases) {
    EXPECT_EQ(m.SetParam(k.name, k.value, static_cast<int32_t>(strlen(k.value))), 0) << k.name;
    EXPECT_EQ(Get(&m, k.name), k.read_back) << k.name;
  }
  // No run has taken place, so the tool parameters set above are still waiting to be handed over.
  EXPECT_TRUE(m.run_params_changed());
  // Never set: refused.
  int32_t st = 0;
  Get(&m, "MinEdgeScore", 64, &st);
  EXPECT_EQ(st, MODU_ERR_ARG);
  // The version is fixed and cut to the buffer.
  EXPECT_EQ(m.SetParam("AlogrithmVersion", "V2", 2), MODU_ERR_SET_PARAM);
  EXPECT_EQ(Get(&m, "AlogrithmVersion"), "V1.0.0");
  // A buffer of 4 holds three characters and the terminator.
  EXPECT_EQ(Get(&m, "AlogrithmVersion", 4), "V1.");
  // "False" with its terminator needs 6 bytes.
  EXPECT_EQ(Get(&m, "NumLimitEnable", 6), "False");
  // A flag that does not fit is refused with an error, unlike the version text, which is cut.
  Get(&m, "NumLimitEnable", 5, &st);
  EXPECT_EQ(st, MODU_ERR_BUFFER);
  EXPECT_EQ(m.SetParam(nullptr, "1", 1), MODU_ERR_ARG);
  EXPECT_EQ(m.SetParam("NoSuchName", "1", 1), MODU_ERR_UNKNOWN_PARAM);
}

TEST(CharDetectParams, ModelPathTypeAndSolution) {
  tool_test::ScratchDir dir;
  // The two modules of this test get different ids, 12 and 13, because the id becomes part of the
  // temporary file's name.
  light_test::Created<CharDetectProbe> c(12);
  CharDetectProbe& m = c.module;
  const zrk_test::Bytes grid = GridModel();
  const std::string path = dir.Write("grid.bin", grid);
  const std::string recog = dir.Write("recog.bin", GridModel(0.9f, 0x50001));
  // The length is given as 0 here and the whole terminated path is still taken.
  EXPECT_EQ(m.SetParam("LoadModelPath", path.c_str(), 0), 0);
  EXPECT_EQ(Get(&m, "CnnModelType"), "0");
  // The model type follows the file: loading the other subtype changes CnnModelType without
  // setting that parameter.
  EXPECT_EQ(m.SetParam("LoadModelPath", recog.c_str(), 0), 0);
  EXPECT_EQ(Get(&m, "CnnModelType"), "1");
  // A refused path must leave the earlier one in place, which the next line reads back.
  EXPECT_EQ(m.SetParam("LoadModelPath", (dir.path() + "/none").c_str(), 0), MODU_ERR_NO_MODEL);
  EXPECT_EQ(Get(&m, "LoadModelPath"), recog);
  mkdir((dir.path() + "/a").c_str(), 0700);
  mkdir((dir.path() + "/b").c_str(), 0700);
  // Both long paths are made with the same valid model, so the refusal of the second one is about
  // its length and not its content. 779 characters is the longest path accepted.
  const std::string p779 = light_test::LongPath(dir.path() + "/a", 779, grid);
  const std::string p780 = light_test::LongPath(dir.path() + "/b", 780, grid);
  EXPECT_EQ(m.SetParam("LoadModelPath", p779.c_str(), 0), 0);
  EXPECT_EQ(m.SetParam("LoadModelPath", p780.c_str(), 0), MODU_ERR_ARG);
  // The refused path of 780 characters has not replaced or cut the stored one.
  EXPECT_EQ(std::string(m.model()), p779);

  // Stored with the solution and taken back by a module without a path.
  m.SetParam("LoadModelPath", path.c_str(), 0);
  // Saving is switched on in the module that writes the solution and again in the one that reads
  // it back.
  m.SetParam("SaveModelDataEnable", "True", 4);
  auto save = std::make_unique<SAVE_MODULE_DATA_PARAM>();
  ASSERT_EQ(m.SaveModuleData(save.get()), 0);
  const OvModuleDataBlock* block = light_test::FindBlock(*save, "ModelBinaryData");
  ASSERT_NE(block, nullptr);
  // The block holds the complete model file, byte for byte, with nothing added.
  EXPECT_EQ(block->nDataLen, grid.size());
  light_test::Created<CharDetectProbe> fresh(13);
  // Has to be set before LoadModuleData, which writes the stored model to a file in this directory
  // and makes that file the model path.
  fresh.module.set_temp(dir.path() + "/tmp");
  fresh.module.SetParam("SaveModelDataEnable", "True", 4);
  ASSERT_EQ(fresh.module.LoadModuleData(save.get()), 0);
  EXPECT_TRUE(zrk_test::IsTempFileName(fresh.module.model(), dir.path() + "/tmp/CnnCharDetect_13_",
                                       ".bin"))
      << fresh.module.model();
  EXPECT_EQ(tool_test::ScratchDir::Read(fresh.module.model()), grid);
  // Only released once the second module has loaded from it; block must not be used after this.
  light_test::ReleaseSave(save.get());
  EXPECT_EQ(m.SaveModuleData(nullptr), MODU_ERR_ARG);
  EXPECT_EQ(m.LoadModuleData(nullptr), MODU_ERR_ARG);
}

// Holds one module, a 300 x 140 host input with one ROI, and an output. Load only stores the path;
// the tool reads the model in the next Run.
class CharDetectRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The box is given as centre and size, so its top left corner is at (20, 10).
    light_test::SetBoxes(&in_, {{20.0f + 128.0f, 10.0f + 64.0f, 256.0f, 128.0f}});
  }
  void Load(const zrk_test::Bytes& model) {
    // The file name is the same for each model, so a second Load in one test counts on SetParam
    // marking the model as changed even for an equal path. A failed ASSERT ends only this helper,
    // not the test that called it.
    ASSERT_EQ(c_.module.SetParam("LoadModelPath", dir_.Write("m.bin", model).c_str(), 0), 0);
  }
  int32_t Run() {
    // Cleared first, so that a value found afterwards was written by this run.
    OvHost_ClearOutput(out_.get());
    return c_.module.Process(in_.get(), out_.get());
  }
  void* out() { return out_.get(); }

  // Declared before the module and so destroyed after it: the directory outlives the module whose
  // path points into it.
  tool_test::ScratchDir dir_;
  light_test::Created<CharDetectProbe> c_;
  HostInput in_{300, 140};
  HostOutput out_;
};

TEST_F(CharDetectRun, PlantedGridInImagePixels) {
  Load(GridModel());
  // Lets all 32 cells through; without it the run reports one object.
  c_.module.SetParam("MaxObjNum", "100", 3);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(OutInt(out(), "ModuStatus", 0), 1);
  ASSERT_EQ(OutInt(out(), "ObjNum", 0), 32);
  // 256 x 128 pixels seen as 128 x 64: cells of 32 x 32 pixels from (20, 10).
  for (int k = 0; k < 32; ++k) {
    const float x = OutFloat(out(), "ObjCenterX", k), y = OutFloat(out(), "ObjCenterY", k);
    // The remainder is the position within a cell, so the check doesn't depend on the order of the
    // objects. A centre at x = 68 gives 68 - 20 = 48, and 48 mod 32 = 16, the middle of the cell.
    EXPECT_NEAR(fmod(x - 20.0f, 32.0f), 16.0f, 0.5f) << k;
    EXPECT_NEAR(fmod(y - 10.0f, 32.0f), 16.0f, 0.5f) << k;
    EXPECT_NEAR(OutFloat(out(), "ObjBoxWidth", k), 16.0f, 0.5f) << k;
    EXPECT_NEAR(OutFloat(out(), "ObjBoxHeight", k), 16.0f, 0.5f) << k;
    EXPECT_NEAR(OutFloat(out(), "ObjBoxAngle", k), 0.0f, 1e-4f) << k;
    EXPECT_NEAR(OutFloat(out(), "ObjConf", k), 0.9f, 1e-6f) << k;
    EXPECT_EQ(OutInt(out(), "ObjStatus", k), 1) << k;
  }
  OvModuleRuntimeInfo info{};
  int32_t reports = 0;
  OvHost_GetRuntimeInfo(c_.handle(), &info, &reports);
  // One report for the one run so far, made in ProcessOutput before the first value is written.
  EXPECT_EQ(reports, 1);

  // Host names reach the tool under its own keys.
  char value[256];
  // Setting a parameter after a run marks the map as changed again, so the next run hands it over.
  c_.module.SetParam("SortObjectMode", "1", 1);
  ASSERT_EQ(Run(), 0);
  c_.module.tool()->GetRunParam("OrderType", value);
  EXPECT_STREQ(value, "1");
  // Handed over once: a value set on the tool since stays.
  EXPECT_FALSE(c_.module.run_params_changed());
  // Set behind the module's back. If the next run sent the map again, MaxObjNum would return to
  // 100 and 32 objects would be reported instead of 2.
  c_.module.tool()->SetRunParam("MaxObjNum", "2");
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(OutInt(out(), "ObjNum", 0), 2);
}

// Shows how the two kinds of limit combine: a failed score fails both its object and the module, a
// failed count fails the module only.
TEST_F(CharDetectRun, LimitsPerObjectAndPerCount) {
  // Each object scores 0.9 and there are 32 of them. A low score limit of 0.95 fails both columns,
  // while a high limit of exactly 0.9 passes, so the bounds are inclusive. A high count of 31
  // fails the module alone, and 32 to 32 passes.
  const struct {
    std::vector<std::pair<const char*, const char*>> params;
    int32_t modu, obj;
  } cases[] = {
      {{}, 1, 1},
      {{{"ScoreLimitEnable", "True"}, {"ScoreLimitLow", "0.95"}, {"ScoreLimitHigh", "1"}}, 0, 0},
      {{{"ScoreLimitEnable", "True"}, {"ScoreLimitLow", "0.5"}, {"ScoreLimitHigh", "0.9"}}, 1, 1},
      {{{"NumLimitEnable", "True"}, {"NumLimitLow", "1"}, {"NumLimitHigh", "31"}}, 0, 1},
      {{{"NumLimitEnable", "True"}, {"NumLimitLow", "32"}, {"NumLimitHigh", "32"}}, 1, 1},
  };
  const std::string model = dir_.Write("m.bin", GridModel());
  for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
    // A new module for each case keeps the limits of one row from carrying over into the next.
    light_test::Created<CharDetectProbe> m;
    m.module.SetParam("LoadModelPath", model.c_str(), 0);
    m.module.SetParam("MaxObjNum", "100", 3);
    for (const auto& p : cases[k].params)
      m.module.SetParam(p.first, p.second, static_cast<int32_t>(strlen(p.second)));
    OvHost_ClearOutput(out());
    ASSERT_EQ(m.module.Process(in_.get(), out()), 0) << k;
    EXPECT_EQ(OutInt(out(), "ModuStatus", 0), cases[k].modu) << k;
    // Index 31 is the last of the 32 objects, so this also shows that a status was written for
    // each of them up to the end.
    EXPECT_EQ(OutInt(out(), "ObjStatus", 31), cases[k].obj) << k;
  }
}

TEST_F(CharDetectRun, NoCharacterOrNoInputGivesZeros) {
  // No model: none of the module's outputs (the base's box is written).
  EXPECT_EQ(Run(), MODU_ERR_NO_MODEL);
  EXPECT_FALSE(light_test::Has(out(), "ModuStatus"));
  EXPECT_FALSE(light_test::Has(out(), "ObjNum"));
  ModuInput idle;
  // The calls with idle go directly to the module and not through Run, so the output has to be
  // cleared by hand.
  OvHost_ClearOutput(out());
  // Before any run there is no result to report.
  EXPECT_EQ(c_.module.Process(in_.get(), out(), &idle), MODU_ERR_ARG);
  // ProcessOutput checks for a result before its first write, so not even the status is there.
  EXPECT_EQ(OvHost_OutputCount(out()), 0);
  EXPECT_EQ(c_.module.Process(in_.get(), nullptr, &idle), MODU_ERR_ARG);

  // Scores below the net's confidence floor: nothing found, not good.
  Load(GridModel(0.1f));
  // The run itself succeeds; an empty result is not an error but gives status 0.
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(OutInt(out(), "ObjNum", 0), 0);
  EXPECT_EQ(OutInt(out(), "ModuStatus", 0), 0);
  EXPECT_FALSE(light_test::Has(out(), "ObjConf"));

  // After a run, a run without image or ROI writes zeros.
  Load(GridModel());
  ASSERT_EQ(Run(), 0);
  // MaxObjNum is not set in this test, hence one object from the same grid that gives 32
  // elsewhere.
  EXPECT_EQ(OutInt(out(), "ObjNum", 0), 1);
  OvHost_ClearOutput(out());
  // Now accepted, because the result of the earlier run is still held. The zeros come from the run
  // record that Process resets, not from that result.
  EXPECT_EQ(c_.module.Process(in_.get(), out(), &idle), 0);
  EXPECT_EQ(OutInt(out(), "ObjNum", 0), 0);
  EXPECT_EQ(OutInt(out(), "ModuStatus", 0), 0);
}

// Calls the module with a hand-made input, since the ROI list with a null entry is what this test
// is about.
TEST_F(CharDetectRun, LastOfTwoRoisIsProcessed) {
  Load(GridModel());
  c_.module.SetParam("MaxObjNum", "100", 3);
  ASSERT_EQ(Run(), 0);  // the tool exists
  Tessaly::ITQLImage* image = nullptr;
  ASSERT_EQ(CreateImageInstance(&image), 0);
  image->Reinit(300, 140, Tessaly::TQL_PIXEL_MONO8);
  Tessaly::ITQLRectangle* first = nullptr;
  Tessaly::ITQLRectangle* second = nullptr;
  ASSERT_EQ(CreateRectangleInstance(&first, 148.0f, 74.0f, 256.0f, 128.0f), 0);
  // Centre (74, 37) and size 128 x 64 put the corner at (10, 5), away from the first ROI's (20,
  // 10), so the two can be told apart.
  ASSERT_EQ(CreateRectangleInstance(&second, 64.0f + 10.0f, 32.0f + 5.0f, 128.0f, 64.0f), 0);
  ModuInput fixed;
  fixed.nImageFlag = 1;
  // Process only tests the two flags for being non-zero.
  fixed.nRoiFlag = 2;
  fixed.pImage = image;
  fixed.vtFixRoiShapeObj = {first, nullptr, second};
  OvHost_ClearOutput(out());
  ASSERT_EQ(c_.module.Process(in_.get(), out(), &fixed), 0);
  ASSERT_EQ(OutInt(out(), "ObjNum", 0), 32);
  // Cells of 16 pixels from (10, 5): the second ROI at the net's own scale.
  for (int k = 0; k < 32; ++k) {
    // Centres lie at 10 + 8 + 16 * i, which leaves a remainder of 8. The first ROI would give
    // cells of 32 pixels and widths of 16.
    EXPECT_NEAR(fmod(OutFloat(out(), "ObjCenterX", k) - 10.0f, 16.0f), 8.0f, 0.5f) << k;
    EXPECT_NEAR(OutFloat(out(), "ObjBoxWidth", k), 8.0f, 0.5f) << k;
  }
  // The test made these objects and releases them only after the last run that uses them.
  DestroyRectangleInstance(first);
  DestroyRectangleInstance(second);
  DestroyImageInstance(image);
}

// Covers the step that ProcessAlg compiles only into the build without CUDA.
TEST_F(CharDetectRun, RunningPolicyReachesTheTool) {
  Load(GridModel());
  OvRunningPolicy policy{};
  policy.nMode = 2;
  policy.nThreadNum = 2;
  policy.byCoreFlag[1] = 1;
  OvHost_SetRunningPolicy(c_.handle(), &policy);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(c_.module.tool()->GetPerformanceAssistant()->GetThreadNum(), 2);
  // Flagging core 1 sets bit 1 of the mask, and 1 << 1 is 0x2.
  EXPECT_EQ(c_.module.tool()->GetPerformanceAssistant()->GetCoreMask(), 0x2u);
  OvHost_ClearInjections();
  OvHost_InjectStatus("OV_M_GetOwnerProcedureRunningPolicy", nullptr, 1,
                      static_cast<int32_t>(0xE0000321));
  // The policy is asked for on each run, so the failure shows although the tool already exists. It
  // happens before the tool runs, and no object count is written.
  EXPECT_EQ(Run(), static_cast<int32_t>(0xE0000321));
  EXPECT_FALSE(light_test::Has(out(), "ObjNum"));
  // Injected failures belong to the host and not to this module, so they are removed before
  // another test starts.
  OvHost_ClearInjections();
}

// Makes each output fail in turn and checks that the host's code comes back unchanged.
TEST_F(CharDetectRun, FailedOutputKeepsTheEarlierOnes) {
  Load(GridModel());
  // The rows must stand in the order in which ProcessOutput writes, because the check below takes
  // each row before the failing one as written and the others as absent.
  const struct {
    const char* function;
    const char* name;
  } steps[] = {{"OV_M_SetInt", "ModuStatus"},     {"OV_M_SetInt", "ObjNum"},
               {"OV_M_SetFloat", "ObjConf"},      {"OV_M_SetFloat", "ObjCenterX"},
               {"OV_M_SetFloat", "ObjCenterY"},   {"OV_M_SetFloat", "ObjBoxWidth"},
               {"OV_M_SetFloat", "ObjBoxHeight"}, {"OV_M_SetFloat", "ObjBoxAngle"},
               {"OV_M_SetInt", "ObjStatus"}};
  const size_t n = sizeof(steps) / sizeof(steps[0]);
  for (size_t k = 0; k < n; ++k) {
    OvHost_ClearInjections();
    ASSERT_EQ(
        OvHost_InjectStatus(steps[k].function, steps[k].name, 1, static_cast<int32_t>(0xE0000556)),
        0);
    EXPECT_EQ(Run(), static_cast<int32_t>(0xE0000556)) << steps[k].name;
    // If ObjCenterX fails at k = 3, then ModuStatus, ObjNum and ObjConf are present and the six
    // names from ObjCenterX on are not.
    for (size_t j = 0; j < n; ++j)
      EXPECT_EQ(light_test::Has(out(), steps[j].name), j < k)
          << "failing " << steps[k].name << ", looking at " << steps[j].name;
  }
  OvHost_ClearInjections();
}

}  // namespace
