// The classification module library as the host loads it: parameters,
// model path, solution data, and runs on the real tool and CPU back end
// with a net whose scores are softmax(planted logits).
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "testkit/module_library_check.h"
#include "testkit/light_module_rig.h"
#include "testkit/image_io.h"
#include "testkit/retrieval_net.h"
#include "testkit/temp_name.h"
#include "testkit/zrkcnn_char_net.h"
#include "testkit/zrkcnn_head_net.h"
#include "testkit/zrkcnn_inspect_net.h"

namespace {

using modu_rig::Input;
using modu_rig::Library;
using modu_rig::Module;
using modu_rig::Output;

// The CPU build of the module library, shared by the tests that create a Module.
const Library& Cpu() { return modu_rig::BuiltLibrary("libKORTCnnClassifyModuC.so"); }

const std::vector<float> kLogits = {0.5f, 2.0f, -1.0f, 1.0f, -2.0f};
// Indexed by class, in step with kLogits: label 1 is scratch and label 3 is dent.
const char* const kNames[5] = {"ok", "scratch", "stain", "dent", "hole"};

// A scratch folder holding a classification model, plus an even grey image of 48 x 40 pixels at
// one byte each. The member dir is declared first because the constructor writes the model into
// it.
struct Scene {
  tool_test::ScratchDir dir;
  std::string model;
  std::vector<uint8_t> pixels = std::vector<uint8_t>(48 * 40, 90);
  Scene() {
    zrk_test::HeadNetInput hin;
    model = dir.Write("classify.bin",
                      zrk_test::classify_head_net(hin, kLogits, {kNames, kNames + 5}));
  }
};

// Softmax worked out apart from the tool, in double. For k = 1 this is exp(2) / 12.2593, about
// 0.6027.
double Prob(int k) {
  double sum = 0.0;
  for (float l : kLogits) sum += exp((double)l);
  return exp((double)kLogits[(size_t)k]) / sum;
}

// Checks how texts are stored and read back, which buffer sizes are accepted, and which calls are
// refused.
TEST(ClassifyModule, ParameterTable) {
  ASSERT_TRUE(Cpu().ok()) << Cpu().error();
  Module m(Cpu());
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(m.get("TopClassK"), "1");
  // Each row gives name, text to set, expected status and text read back. The rows share one
  // module, so order matters: the empty TopClassK reads back the 3 set one row earlier. Of the
  // flag texts tried, just the exact "False" switches a flag off; "false", "no" and the empty text
  // read back as True. A number that can't be read, such as "abc", is stored as 0 without an
  // error.
  const modu_rig::ParamRow rows[] = {
      {"NumLimitEnable", "True", 0, "True"},
      {"NumLimitEnable", "false", 0, "True"},
      {"NumLimitEnable", "False", 0, "False"},
      {"LabelLimitEnable", "no", 0, "True"},
      {"ProbLimitEnable", "False", 0, "False"},
      {"CategoryNameLimitEnable", "", 0, "True"},
      {"SaveModelDataEnable", "TRUE", 0, "True"},
      {"SaveModelDataEnable", "False", 0, "False"},
      {"NumLimitLow", "2", 0, "2"},
      {"NumLimitHigh", "abc", 0, "0"},
      {"LabelLimitLow", "-1", 0, "-1"},
      {"LabelLimitHigh", "4", 0, "4"},
      {"ProbLimitLow", "0.9", 0, "0.900000"},
      {"ProbLimitHigh", "x", 0, "0.000000"},
      {"TopClassK", "3", 0, "3"},
      {"TopClassK", "", 0, "3"},
      {"CategoryNameLimit", "scratch", 0, "scratch"},
      {"AlogrithmVersion", "1", (int32_t)0xE0000007, "<code e0000007>"},
      {"Unknown", "1", (int32_t)0xE000030D, "<code e000030d>"},
  };
  for (const modu_rig::ParamRow& r : rows) modu_rig::ExpectParamRow(m, r);
  // Accepted by the module although no value is read back for it here.
  EXPECT_EQ(m.set("RoiSelect", "1"), 0);
  // "0.900000" has 8 characters, so 8 bytes leave no room for the terminating zero and 9 are just
  // enough.
  EXPECT_EQ(m.get("ProbLimitLow", 8), "<code e0000012>");
  EXPECT_EQ(m.get("ProbLimitLow", 9), "0.900000");
  // "True" needs 5 bytes with its terminator, and the flag is on because of the "no" row above.
  EXPECT_EQ(m.get("LabelLimitEnable", 4), "<code e0000012>");
  EXPECT_EQ(m.get("CategoryNameLimit", 7), "<code e0000012>");
  // A name of 256 characters is refused as a whole, not cut, and the name stored before it stays.
  EXPECT_EQ(m.set("CategoryNameLimit", std::string(256, 'c')), (int32_t)0xE0000001);
  EXPECT_EQ(m.get("CategoryNameLimit"), "scratch");
  uint32_t len = 0;
  EXPECT_EQ(m->GetParam(nullptr, nullptr, 0, &len), (int32_t)0xE0000001);
  EXPECT_EQ(m->SetParam("TopClassK", nullptr, 0), (int32_t)0xE0000001);
}

TEST(ClassifyModule, ModelPathRule) {
  Scene s;
  Module m(Cpu());
  // The helper must leave s.model as the path in use, since the run below relies on it.
  ASSERT_NO_FATAL_FAILURE(modu_rig::ExpectModelPathRule(m, s.dir.path(), s.model, "none.bin"));
  Input in(48, 40, s.pixels);
  Output out;
  ASSERT_EQ(m->Process(in.get(), out.get()), 0);
  // Class 1 has the largest logit, 2.0.
  EXPECT_EQ(out.i("ClassLabel"), 1);
  // Setting an empty path succeeds but leaves the module without a model, so the next run stops at
  // ProcessAlg's path check, before the first output.
  EXPECT_EQ(m.set("LoadModelPath", ""), 0);
  out.clear();
  EXPECT_EQ(m->Process(in.get(), out.get()), (int32_t)0xE0000001);
  EXPECT_FALSE(out.has("ModuStatus"));
}

// A model whose output is not a class score is refused when its path is
// set, like a missing file: the model in use stays and still runs. The test
// kit's nets carry their kinds in the header.
TEST(ClassifyModule, ModelsOfOtherKindsAreRefusedAtLoad) {
  Scene s;
  zrk_test::HeadNetInput hin;
  zrk_test::CharNetSpec chars;
  zrk_test::CharNetSpec recog;
  // With this subtype the character net is accepted in the table below, while the default
  // CharNetSpec is refused.
  recog.subtype = 0x50001;
  zrk_test::HeadNetInput old;
  old.subtype = 1;  // no header kind: the version digit
  const struct {
    const char* name;
    zrk_test::Bytes bytes;
    int32_t status;
  } cases[] = {
      {"classification", zrk_test::classify_head_net(hin, kLogits, {kNames, kNames + 5}), 0},
      {"detection", zrk_test::detect_head_net(hin, zrk_test::DetectHead{}, {"nut"}),
       (int32_t)0xE0001101},
      {"character detection", zrk_test::char_net_model(chars), (int32_t)0xE0001101},
      {"inspection", zrk_test::inspect_net(zrk_test::InspectNetSpec{}), (int32_t)0xE0001101},
      {"retrieval", zrk_test::retrieval_net_model(), (int32_t)0xE0001101},
      {"instance", [] {
         // The lambda is called on the spot, so this entry can set its own subtype without
         // touching the shared hin.
         zrk_test::HeadNetInput in;
         in.subtype = 0x90001;
         return zrk_test::instance_head_net(in, 4.0f, 8);
       }(), (int32_t)0xE0001101},
      {"character recognition", zrk_test::char_net_model(recog), 0},
      {"version digit 1", zrk_test::classify_head_net(old, kLogits, {kNames, kNames + 5}), 0},
      {"not a model", zrk_test::Bytes(64, 7), 0},  // left to the tool at the run
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each kind gets a new module that first takes a good model, so that a refusal has a path to
    // fall back on.
    Module m(Cpu());
    ASSERT_EQ(m.set("LoadModelPath", s.model), 0);
    const std::string file = s.dir.Write("other.bin", c.bytes);
    EXPECT_EQ(m.set("LoadModelPath", file), c.status);
    // An accepted path replaces the earlier one; a refused path leaves s.model in place.
    EXPECT_EQ(m.get("LoadModelPath"), c.status == 0 ? file : s.model);
    // Accepted files are not run, because a status of 0 here does not mean that the tool can use
    // them: the 64 equal bytes are accepted too.
    if (c.status == 0) continue;
    Input in(48, 40, s.pixels);
    Output out;
    ASSERT_EQ(m->Process(in.get(), out.get()), 0);
    // One class, because TopClassK has its default of 1.
    EXPECT_EQ(out.i("ClassNum"), 1);
    EXPECT_EQ(out.s("ClassName"), "scratch");
    EXPECT_NEAR(out.f("ClassProb"), Prob(1), 1e-5);
  }
  // A stored model of another kind is refused as well and leaves no model.
  Module saving(Cpu(), 21);
  const std::string detect =
      s.dir.Write("detect.bin", zrk_test::detect_head_net(hin, zrk_test::DetectHead{}, {"nut"}));
  modu_rig::SaveRecord save;
  ASSERT_EQ(saving.set("SaveModelDataEnable", "True"), 0);
  ASSERT_EQ(saving.set("LoadModelPath", s.model), 0);
  ASSERT_EQ(saving->SaveModuleData(save.p), 0);
  const OvModuleDataBlock* block = save.block("ModelBinaryData");
  ASSERT_NE(block, nullptr);
  const std::vector<uint8_t> detectBytes = tool_test::ScratchDir::Read(detect);
  // The lookup returns a pointer to const, so its distance from the start of stData is used as an
  // index to reach the same block for writing.
  OvModuleDataBlock& stored = save.p->stData[block - save.p->stData];
  // The block just points at detectBytes, which therefore has to live until LoadModuleData has
  // read it.
  stored.pData = const_cast<uint8_t*>(detectBytes.data());
  stored.nDataLen = static_cast<uint32_t>(detectBytes.size());
  Module loaded(Cpu(), 22);
  EXPECT_EQ(loaded->LoadModuleData(save.p), (int32_t)0xE0001101);
  EXPECT_EQ(loaded.get("LoadModelPath"), "");
}

// Checks values and order of the outputs for three classes, then moves each limit across its
// boundary and watches ModuStatus.
TEST(ClassifyModule, RunReportsTheBestClassesAndJudgesTheFirst) {
  Scene s;
  Module m(Cpu());
  ASSERT_EQ(m.set("LoadModelPath", s.model), 0);
  ASSERT_EQ(m.set("TopClassK", "3"), 0);
  Input in(48, 40, s.pixels);
  Output out;
  ASSERT_EQ(m->Process(in.get(), out.get()), 0);
  EXPECT_EQ(out.i("ModuStatus"), 1);
  ASSERT_EQ(out.i("ClassNum"), 3);
  // The logits 2.0, 1.0 and 0.5 belong to classes 1, 3 and 0.
  const int order[3] = {1, 3, 0};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(out.i("ClassLabel", k), order[k]);
    EXPECT_NEAR(out.f("ClassProb", k), Prob(order[k]), 1e-5);
    EXPECT_EQ(out.s("ClassName", k), kNames[order[k]]);
  }
  EXPECT_EQ(out.count("ClassLabel"), 3);
  // Confidence is the lead of the best class over the second: about 0.6027 - 0.2217 = 0.3810.
  EXPECT_NEAR(out.f("Confidence"), Prob(1) - Prob(3), 1e-5);
  // Half of the image width of 48.
  EXPECT_FLOAT_EQ(out.f("DetectCenterX"), 24);
  // The order of the outputs: status, count, confidence, then per class.
  const std::vector<std::string> names = out.names();
  std::vector<std::string> own;
  // The region box outputs start with "Detect" and are left out of the comparison. Each remaining
  // name is expected once, although ClassLabel was written three times.
  for (const std::string& n : names)
    if (n.compare(0, 6, "Detect") != 0) own.push_back(n);
  const std::vector<std::string> expect = {"ModuStatus", "ClassNum", "Confidence", "ClassLabel",
                                           "ClassProb", "ClassName"};
  EXPECT_EQ(own, expect);

  struct Case {
    std::vector<std::pair<const char*, const char*>> params;
    int32_t modu;
  };
  // The cases run on one module and their settings add up, so each case that expects 0 is followed
  // by one that moves the same limit until it passes. For example, a score of 0.6027 fails the
  // range 0.9 to 1 and passes 0.1 to 1. "Scratch" against "scratch" shows that names are compared
  // with regard to case, and a count of 1 fails the range 2 to 9 until TopClassK becomes 2.
  const Case cases[] = {
      {{{"ProbLimitEnable", "True"}, {"ProbLimitLow", "0.9"}, {"ProbLimitHigh", "1"}}, 0},
      {{{"ProbLimitLow", "0.1"}}, 1},
      {{{"LabelLimitEnable", "True"}, {"LabelLimitLow", "2"}, {"LabelLimitHigh", "2"}}, 0},
      {{{"LabelLimitLow", "1"}, {"LabelLimitHigh", "1"}}, 1},
      {{{"CategoryNameLimitEnable", "True"}, {"CategoryNameLimit", "Scratch"}}, 0},
      {{{"CategoryNameLimit", "scratch"}}, 1},
      {{{"NumLimitEnable", "True"}, {"NumLimitLow", "2"}, {"NumLimitHigh", "9"}, {"TopClassK", "1"}}, 0},
      {{{"TopClassK", "2"}}, 1},
  };
  for (const Case& c : cases) {
    for (const auto& p : c.params) ASSERT_EQ(m.set(p.first, p.second), 0) << p.first;
    out.clear();
    ASSERT_EQ(m->Process(in.get(), out.get()), 0);
    EXPECT_EQ(out.i("ModuStatus"), c.modu) << c.params[0].first;
    // A failed limit changes the status alone; the classes are still output.
    EXPECT_TRUE(out.has("ClassName")) << c.params[0].first;
  }
  // No best class at all: every run fails in the tool, nothing of the module written.
  ASSERT_EQ(m.set("TopClassK", "0"), 0);
  out.clear();
  EXPECT_EQ((uint32_t)m->Process(in.get(), out.get()), 0x80100005u);
  EXPECT_FALSE(out.has("ModuStatus"));
  EXPECT_FALSE(out.has("ClassNum"));
}

TEST(ClassifyModule, EachFailingOutputStopsTheRest) {
  Scene s;
  Module m(Cpu());
  ASSERT_EQ(m.set("LoadModelPath", s.model), 0);
  // Two classes are needed so that the second ClassLabel call further down takes place.
  ASSERT_EQ(m.set("TopClassK", "2"), 0);
  Input in(48, 40, s.pixels);
  // Follows the order of the calls in ProcessOutput, ending with two values of the region box. A
  // change of that order has to be made here too.
  const std::vector<modu_rig::OutputStep> order = {
      {"OV_M_SetInt", "ModuStatus"},   {"OV_M_SetInt", "ClassNum"},
      {"OV_M_SetFloat", "Confidence"}, {"OV_M_SetInt", "ClassLabel"},
      {"OV_M_SetFloat", "ClassProb"},  {"OV_M_SetString", "ClassName"},
      {"OV_M_SetFloat", "DetectCenterX"}, {"OV_M_SetFloat", "DetectAngle"},
  };
  const int32_t code = (int32_t)0xE000BEEF;
  modu_rig::ExpectEachFailingOutputStopsTheRest(m, in, order, {code});
  // The second class's label fails: the first class's outputs stay.
  OvHost_ClearInjections();
  ASSERT_EQ(OvHost_InjectStatus("OV_M_SetInt", "ClassLabel", 2, code), 0);
  Output out;
  EXPECT_EQ(m->Process(in.get(), out.get()), code);
  // The first class was written in full, and the second stopped at its label, so each name counts
  // 1.
  EXPECT_EQ(out.count("ClassName"), 1);
  EXPECT_EQ(out.count("ClassLabel"), 1);
  OvHost_ClearInjections();
  // RunTool throws this code, and Process must return it unchanged without writing an output.
  ASSERT_EQ(OvHost_InjectStatus("OV_M_GetOwnerProcedureRunningPolicy", nullptr, 1, code), 0);
  Output none;
  EXPECT_EQ(m->Process(in.get(), none.get()), code);
  EXPECT_FALSE(none.has("ModuStatus"));
  // Injections are kept by the host, not by the module, so they are cleared before another test
  // runs.
  OvHost_ClearInjections();
}

// Saves the model's bytes with one module and restores them in a second one, which must then run
// without being given a path.
TEST(ClassifyModule, SolutionCarriesTheModel) {
  Scene s;
  const std::vector<uint8_t> bytes = tool_test::ScratchDir::Read(s.model);
  modu_rig::SaveRecord save;
  // The saving module lives on: the base's blocks point into it.
  Module m(Cpu(), 21);
  ASSERT_EQ(m.set("LoadModelPath", s.model), 0);
  ASSERT_EQ(m.set("SaveModelDataEnable", "True"), 0);
  ASSERT_EQ(m->SaveModuleData(save.p), 0);
  ASSERT_NO_FATAL_FAILURE(modu_rig::ExpectModelBlock(save, bytes));
  // The id 22 returns in the name of the temporary file checked below.
  Module r(Cpu(), 22);
  ASSERT_EQ(r.set("SaveModelDataEnable", "True"), 0);
  ASSERT_EQ(r->LoadModuleData(save.p), 0);
  const std::string restored = r.get("LoadModelPath");
  EXPECT_TRUE(zrk_test::IsTempFileName(restored, modu_rig::TempFolder() + "/CnnClassifyModel_22_",
                                       ".bin"))
      << restored;
  // The restored file must match the original byte for byte, not merely load.
  EXPECT_EQ(tool_test::ScratchDir::Read(restored), bytes);
  Input in(48, 40, s.pixels);
  Output out;
  ASSERT_EQ(r->Process(in.get(), out.get()), 0);
  EXPECT_EQ(out.s("ClassName"), "scratch");
  // A path already set is kept over the stored block.
  Module k(Cpu(), 23);
  ASSERT_EQ(k.set("SaveModelDataEnable", "True"), 0);
  // With a path set before the load, k has to keep that path instead of pointing at a file made
  // from the block.
  ASSERT_EQ(k.set("LoadModelPath", s.model), 0);
  ASSERT_EQ(k->LoadModuleData(save.p), 0);
  EXPECT_EQ(k.get("LoadModelPath"), s.model);
}

TEST(ClassifyModule, GpuTwinNeedsADevice) {
  modu_rig::ExpectGpuTwinNeedsDeviceOrSkip("libKORTCnnClassifyModu.so");
}

// Runs the library through the host on a PNG file and compares the whole report as one line of
// text.
TEST(ClassifyModule, OvHostRunGivesThePlantedClasses) {
  Scene s;
  // The last argument is the row length in bytes, equal to the width at one byte per pixel.
  ASSERT_TRUE(zrk_test::write_png(s.dir.path() + "/in.png", s.pixels.data(), 48, 40, 48));
  const std::string json = modu_rig::RunOnPng("libKORTCnnClassifyModuC.so", s.dir.path() + "/in.png",
                                              s.model, " --param TopClassK=3");
  char probs[128];
  // Gives "[0.6027, 0.2217, 0.1345]", in the order of rank.
  snprintf(probs, sizeof(probs), "[%.4f, %.4f, %.4f]", Prob(1), Prob(3), Prob(0));
  using namespace zrk_test;
  const Json d = light_test::ParseReport(json);
  const Json& o = d["outputs"];
  std::vector<std::string> shown;
  // Rounded to four decimals like probs, so that the last digits of a float can't break the text
  // comparison.
  for (const Json& v : o["ClassProb"]["values"].a) shown.push_back(PyFixed(v.num(), 4));
  // Status, ModuStatus, ClassNum, labels, names and probabilities are joined in this order; the
  // probabilities go in as one quoted text, hence the quotes around probs.
  EXPECT_EQ(PyList({PyRepr(d["status"]), PyRepr(o["ModuStatus"]["values"]),
                    PyRepr(o["ClassNum"]["values"]), PyRepr(o["ClassLabel"]["values"]),
                    PyRepr(o["ClassName"]["values"]), PyQuote(PyList(shown))}),
            std::string("[0, [1], [3], [1, 3, 0], ['scratch', 'dent', 'ok'], '") + probs + "']")
      << json;
}

}  // namespace
