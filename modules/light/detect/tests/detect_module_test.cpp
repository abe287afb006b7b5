// The detection module library as the host loads it: parameters, model
// path, solution data, and runs on the real tool and CPU back end with a
// net that boxes the bright blocks of the image.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "testkit/module_library_check.h"
#include "testkit/light_module_rig.h"
#include "testkit/image_io.h"
#include "testkit/temp_name.h"
#include "testkit/zrkcnn_head_net.h"

namespace {

using modu_rig::Input;
using modu_rig::Library;
using modu_rig::Module;
using modu_rig::Output;

const Library& Cpu() { return modu_rig::BuiltLibrary("libKORTCnnDetectModuC.so"); }

// Holds what a run needs: a scratch folder, a model file written into it, and a black 64 x 64
// image of one byte per pixel stored row by row, so pixel (x, y) is at index y * 64 + x. The
// folder is declared first because the constructor writes the model through it.
struct Scene {
  tool_test::ScratchDir dir;
  std::string model;
  std::vector<uint8_t> pixels = std::vector<uint8_t>(64 * 64, 0);
  Scene() {
    zrk_test::HeadNetInput hin;
    zrk_test::DetectHead head;
    model = dir.Write("detect.bin", zrk_test::detect_head_net(hin, head, {"nut"}));
    // Two bright 6 x 6 blocks centred on (41, 11) and (7, 35): the 32 x 32
    // net sees the 64 x 64 image at 2:1 and boxes each 8 x 8.
    block(38, 8);
    // Covers x 4 to 9 and y 32 to 37, which puts the centre at 4 + 3 = 7 and 32 + 3 = 35. The call
    // above gives 38 + 3 = 41 and 8 + 3 = 11 in the same way.
    block(4, 32);
  }
  // Nothing is clipped, so x0 and y0 must lie between 0 and 58 for the 6 x 6 block to stay inside
  // the image.
  void block(int x0, int y0) {
    for (int y = y0; y < y0 + 6; ++y) memset(&pixels[(size_t)y * 64 + x0], 255, 6);
  }
};

// Copied byte for byte into the "RoiType" message, so the field order is part of the message
// format. Five floats make 20 bytes, or 22 with the two bytes put in front.
struct RoiBoxValues {
  float cx, cy, w, h, angle;
};

// A failed assertion here ends this helper, not the test that called it. SortObjectMode 1 fixes
// the order of the results: the box at x 7 comes before the one at x 41, and the checks by index
// depend on that.
void Ready(Module& m, const Scene& s) {
  ASSERT_EQ(m.set("LoadModelPath", s.model), 0);
  ASSERT_EQ(m.set("MaxObjNum", "4"), 0);
  ASSERT_EQ(m.set("SortObjectMode", "1"), 0);
}

// One module takes all the rows in turn, so the text a row expects can come from an earlier row:
// "x7" still reads "2" because the row above it set 2. Moving rows changes what they must expect.
TEST(DetectModule, ParameterTable) {
  ASSERT_TRUE(Cpu().ok()) << Cpu().error();
  Module m(Cpu());
  ASSERT_NE(m.get(), nullptr);
  // Name, text to set, code expected from the set, and text expected when read back. Exactly
  // "False" switches a flag off; "false", "FALSE" and the empty text all read back as "True".
  // Float limits come back with six decimals, while MinScore comes back as the text that was
  // given.
  const modu_rig::ParamRow rows[] = {
      {"NumLimitEnable", "True", 0, "True"},
      {"NumLimitEnable", "false", 0, "True"},
      {"NumLimitEnable", "", 0, "True"},
      {"NumLimitEnable", "False", 0, "False"},
      {"ClassLimitEnable", "FALSE", 0, "True"},
      {"CategoryNameLimitEnable", "1", 0, "True"},
      {"ScoreLimitEnable", "False", 0, "False"},
      {"SaveModelDataEnable", "false", 0, "True"},
      {"SaveModelDataEnable", "False", 0, "False"},
      {"NumLimitLow", "2", 0, "2"},
      {"NumLimitLow", "x7", 0, "2"},  // does not scan: unchanged
      {"NumLimitHigh", "-5", 0, "-5"},
      {"ClassLimitLow", "3", 0, "3"},
      {"ClassLimitHigh", "9", 0, "9"},
      {"ScoreLimitLow", "0.5", 0, "0.500000"},
      {"ScoreLimitHigh", "1", 0, "1.000000"},
      {"ObjRadiusRate", "0.25", 0, "0.250000"},
      {"CategoryNameLimit", "cat", 0, "cat"},
      {"MinScore", "0.7", 0, "0.7"},
      {"SortObjectMode", "2", 0, "2"},
      {"OutRoiFilterEnable", "True", 0, "True"},
      {"MinEdgeScore", "any text", 0, "any text"},
      {"AlogrithmVersion", "1", (int32_t)0xE0000007, "<code e0000007>"},
      {"RoiSelect", "3", 0, ""},
      {"NoSuchParam", "1", (int32_t)0xE000030D, "<code e000030d>"},
  };
  for (const modu_rig::ParamRow& r : rows) {
    // Reading RoiSelect succeeds without touching the buffer, so this row cannot go through the
    // common check. The buffer starts as "keep" to prove that nothing was written.
    if (strcmp(r.name, "RoiSelect") == 0) {
      EXPECT_EQ(m.set(r.name, r.value), r.set) << r.name << "=" << r.value;
      char buf[8] = "keep";
      uint32_t len = 99;
      EXPECT_EQ(m->GetParam("RoiSelect", buf, sizeof(buf), &len), 0);
      EXPECT_STREQ(buf, "keep");
      continue;
    }
    modu_rig::ExpectParamRow(m, r);
  }
  // 0.15 is the rate the radius check in the run test counts on; here it also shows the
  // six-decimal form.
  ASSERT_EQ(m.set("ObjRadiusRate", "0.15"), 0);
  EXPECT_EQ(m.get("ObjRadiusRate"), "0.150000");
  // The tool's key is not a module parameter; a key never set is refused.
  EXPECT_EQ(m.get("OrderType"), "<code e000030d>");
  EXPECT_EQ(m.get("MaxOverlap"), "<code e0000001>");
  // Answers that do not fit give 0xE0000012 and write nothing.
  ASSERT_EQ(m.set("MaxOverlap", "0.3"), 0);
  // "0.3" needs three characters and a terminator, so 3 bytes are refused and 4 are enough.
  EXPECT_EQ(m.get("MaxOverlap", 3), "<code e0000012>");
  EXPECT_EQ(m.get("MaxOverlap", 4), "0.3");
  // The flag is still "False" from the rows above, which needs 6 bytes. Once it is "True", the
  // same 5 bytes are enough.
  EXPECT_EQ(m.get("NumLimitEnable", 5), "<code e0000012>");
  ASSERT_EQ(m.set("NumLimitEnable", "True"), 0);
  EXPECT_EQ(m.get("NumLimitEnable", 5), "True");
  EXPECT_EQ(m.get("CategoryNameLimit", 3), "<code e0000012>");
  // Preloaded with other text than the stored "cat", so a partial write by the refused call would
  // show.
  char buf[4] = "abc";
  uint32_t len = 0;
  EXPECT_EQ(m->GetParam("CategoryNameLimit", buf, 3, &len), (int32_t)0xE0000012);
  EXPECT_STREQ(buf, "abc");
  // Names of 256 characters or more are refused; 255 are kept whole.
  EXPECT_EQ(m.set("CategoryNameLimit", std::string(256, 'n')), (int32_t)0xE0000001);
  // The refused name must leave the earlier one in place, neither cleared nor cut to fit.
  EXPECT_EQ(m.get("CategoryNameLimit"), "cat");
  EXPECT_EQ(m.set("CategoryNameLimit", std::string(255, 'n')), 0);
  EXPECT_EQ(m.get("CategoryNameLimit"), std::string(255, 'n'));
  // Null arguments.
  EXPECT_EQ(m->SetParam(nullptr, "1", 1), (int32_t)0xE0000001);
  EXPECT_EQ(m->SetParam("NumLimitLow", nullptr, 1), (int32_t)0xE0000001);
  EXPECT_EQ(m->GetParam("NumLimitLow", nullptr, 8, &len), (int32_t)0xE0000001);
}

TEST(DetectModule, DefaultsFileAppliesUnlessCauseTwo) {
  tool_test::ScratchDir cfg;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // module looks for the file.
  std::ofstream(cfg.path() + "/KORTCnnDetectModuCAlgorithm.xml")
      << "<?xml version=\"1.0\"?>\n<ModuleConfig>\n"
         "  <Param Name=\"MinScore\" Value=\"0.7\"/>\n"
         "  <Param Name=\"NumLimitEnable\" Value=\"True\"/>\n"
         "  <Param Name=\"AlogrithmVersion\" Value=\"2\"/>\n</ModuleConfig>\n";
  // A refused entry does not stop the others.
  Module m(Cpu(), 5, 0, cfg.path().c_str());
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(m.get("MinScore"), "0.7");
  EXPECT_EQ(m.get("NumLimitEnable"), "True");
  Module restored(Cpu(), 6, 2, cfg.path().c_str());
  ASSERT_NE(restored.get(), nullptr);
  // With cause 2 the file is not applied: MinScore was never set and is refused, and
  // NumLimitEnable shows its built-in "False".
  EXPECT_EQ(restored.get("MinScore"), "<code e0000001>");
  EXPECT_EQ(restored.get("NumLimitEnable"), "False");
}

TEST(DetectModule, ModelPathRule) {
  Scene s;
  Module m(Cpu());
  EXPECT_EQ(m.get("LoadModelPath"), "");
  // The tool itself takes shorter paths than 779.
  ASSERT_NO_FATAL_FAILURE(modu_rig::ExpectModelPathRule(m, s.dir.path(), s.model, "missing.bin"));
  ASSERT_EQ(m.set("MaxObjNum", "4"), 0);
  Input in(64, 64, s.pixels);
  Output out;
  // The path checks above must leave the good model loaded, which this run proves by finding both
  // blocks.
  ASSERT_EQ(m->Process(in.get(), out.get()), 0);
  EXPECT_EQ(out.i("ObjNum"), 2);
  // An empty path is a valid request to drop the model, so the set returns 0. It is the next run
  // that fails.
  EXPECT_EQ(m.set("LoadModelPath", ""), 0);
  EXPECT_EQ(m.get("LoadModelPath"), "");
  // Without this the ObjNum of the good run would still be there and the last check could not tell
  // the runs apart.
  out.clear();
  EXPECT_EQ(m->Process(in.get(), out.get()), (int32_t)0xE0000001);
  EXPECT_FALSE(out.has("ObjNum"));
}

TEST(DetectModule, RunBoxesThePlantedBlocks) {
  Scene s;
  Module m(Cpu());
  Ready(m, s);
  Input in(64, 64, s.pixels);
  Output out;
  ASSERT_EQ(m->Process(in.get(), out.get()), 0);
  EXPECT_EQ(out.i("ModuStatus"), 1);
  ASSERT_EQ(out.i("ObjNum"), 2);
  // Listed in the sorted order, left block first, not in the order the blocks were drawn.
  const float cx[2] = {7, 41}, cy[2] = {35, 11};
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(out.i("ObjClass", k), 0);
    EXPECT_GT(out.f("ObjConf", k), 0.5f);
    EXPECT_EQ(out.s("ClassName", k), "nut");
    EXPECT_NEAR(out.f("ObjCenterX", k), cx[k], 0.5);
    EXPECT_NEAR(out.f("ObjCenterY", k), cy[k], 0.5);
    EXPECT_NEAR(out.f("ObjBoxWidth", k), 8, 0.5);
    EXPECT_NEAR(out.f("ObjBoxHeight", k), 8, 0.5);
    EXPECT_FLOAT_EQ(out.f("ObjBoxAngle", k), 0);
    EXPECT_EQ(out.i("ObjStatus", k), 1);
    // The radius is the rate times the shorter side. Ready sets no rate, so the default 0.15
    // applies and an 8 x 8 box gives about 1.2.
    EXPECT_NEAR(out.f("ObjRadius", k), 0.15f * std::min(out.f("ObjBoxWidth", k), out.f("ObjBoxHeight", k)), 1e-5);
  }
  // With no region set, the region box is the whole image: centre 64 / 2 = 32, width 64.
  EXPECT_FLOAT_EQ(out.f("DetectCenterX"), 32);
  EXPECT_FLOAT_EQ(out.f("DetectWidth"), 64);
  OvModuleRuntimeInfo info;
  int32_t reports = 0;
  ASSERT_EQ(OvHost_GetRuntimeInfo(m.handle(), &info, &reports), 0);
  EXPECT_EQ(reports, 1);
  EXPECT_GE(info.fAlgorithmTimeMs, 0.0f);

  // Limits judge each object and the count; every output is still written.
  struct Case {
    std::vector<std::pair<const char*, const char*>> params;
    int32_t modu;
    int32_t obj0, obj1;
  };
  // Settings carry over from case to case, so the order matters. The first case fails the count,
  // as 2 is below 3, but passes both objects. The second lowers the limit to 2 and passes. The
  // class case fails because class 0 lies outside 1 to 2, and the score case first switches the
  // class limit off so that the score alone decides.
  const Case cases[] = {
      {{{"NumLimitEnable", "True"}, {"NumLimitLow", "3"}, {"NumLimitHigh", "5"}}, 0, 1, 1},
      {{{"NumLimitLow", "2"}}, 1, 1, 1},
      {{{"CategoryNameLimitEnable", "True"}, {"CategoryNameLimit", "cat"}}, 0, 0, 0},
      {{{"CategoryNameLimit", "nut"}}, 1, 1, 1},
      {{{"ClassLimitEnable", "True"}, {"ClassLimitLow", "1"}, {"ClassLimitHigh", "2"}}, 0, 0, 0},
      {{{"ClassLimitEnable", "False"}, {"ScoreLimitEnable", "True"}, {"ScoreLimitLow", "0.9999"},
        {"ScoreLimitHigh", "1"}}, 0, 0, 0},
      {{{"ScoreLimitLow", "0.1"}}, 1, 1, 1},
  };
  for (const Case& c : cases) {
    for (const auto& p : c.params) ASSERT_EQ(m.set(p.first, p.second), 0) << p.first;
    out.clear();
    ASSERT_EQ(m->Process(in.get(), out.get()), 0);
    EXPECT_EQ(out.i("ModuStatus"), c.modu) << c.params[0].first;
    EXPECT_EQ(out.i("ObjStatus", 0), c.obj0) << c.params[0].first;
    EXPECT_EQ(out.i("ObjStatus", 1), c.obj1) << c.params[0].first;
    // Both radii are written even when the objects or the count fail.
    EXPECT_EQ(out.count("ObjRadius"), 2);
  }

  // Nothing found is not a failure.
  std::vector<uint8_t> dark(64 * 64, 0);
  // The limits of the last case are still in force. The run itself returns 0; the empty result
  // shows in ModuStatus 0 and ObjNum 0, the outputs per object are left out, and the region box is
  // still written.
  Input none(64, 64, dark);
  out.clear();
  ASSERT_EQ(m->Process(none.get(), out.get()), 0);
  EXPECT_EQ(out.i("ModuStatus"), 0);
  EXPECT_EQ(out.i("ObjNum"), 0);
  EXPECT_FALSE(out.has("ObjClass"));
  EXPECT_TRUE(out.has("DetectAngle"));
}

TEST(DetectModule, TheLastFixedRegionIsTheOneRun) {
  Scene s;
  Module m(Cpu());
  Ready(m, s);
  // "RoiType" items: kind 2, a spare byte, then a normalised box.
  auto boxes = [](std::initializer_list<RoiBoxValues> list) {
    std::string msg;
    for (const RoiBoxValues& b : list) {
      // The length is given because the second byte is zero; built from the bare literal, the
      // string would end after one byte.
      msg += std::string("\x02\x00", 2);
      msg.append(reinterpret_cast<const char*>(&b), sizeof(b));
    }
    return msg;
  };
  // Each region holds one block; at 1:1 a block may give several boxes.
  const RoiBoxValues left{0.25f, 0.625f, 0.5f, 0.5f, 0.0f}, right{0.75f, 0.25f, 0.5f, 0.5f, 0.0f};
  struct Case {
    std::string msg;
    float cx, cy;
  };
  // In pixels, left is centred on (16, 40) and spans x 0 to 32 and y 24 to 56, around the block at
  // (7, 35). Right is centred on (48, 16) and spans x 32 to 64 and y 0 to 32, around (41, 11).
  // Swapping the two must swap which block is found.
  const Case cases[] = {{boxes({left, right}), 41, 11}, {boxes({right, left}), 7, 35}};
  Input in(64, 64, s.pixels);
  for (const Case& c : cases) {
    // The size goes with the data because the message contains zero bytes, so its end cannot be
    // found by looking for a terminator. Two items make 44 bytes.
    ASSERT_EQ(m->SetParam("RoiType", c.msg.data(), (int32_t)c.msg.size()), 0);
    Output out;
    ASSERT_EQ(m->Process(in.get(), out.get()), 0);
    const int32_t n = out.i("ObjNum");
    ASSERT_GE(n, 1);
    for (int32_t k = 0; k < n; ++k) {
      EXPECT_NEAR(out.f("ObjCenterX", k), c.cx, 3.0) << k;
      EXPECT_NEAR(out.f("ObjCenterY", k), c.cy, 3.0) << k;
    }
    // The region box is the last fixed box.
    EXPECT_FLOAT_EQ(out.f("DetectCenterX"), c.cx < 32 ? 16 : 48);
  }
}

TEST(DetectModule, EachFailingOutputStopsTheRest) {
  Scene s;
  Module m(Cpu());
  Ready(m, s);
  Input in(64, 64, s.pixels);
  // This list follows the order in which the module writes its outputs, so a change to that order
  // has to be made here too.
  const std::vector<modu_rig::OutputStep> order = {
      {"OV_M_SetInt", "ModuStatus"},    {"OV_M_SetInt", "ObjNum"},
      {"OV_M_SetInt", "ObjClass"},      {"OV_M_SetFloat", "ObjConf"},
      {"OV_M_SetString", "ClassName"},  {"OV_M_SetFloat", "ObjCenterX"},
      {"OV_M_SetFloat", "ObjCenterY"},  {"OV_M_SetFloat", "ObjBoxWidth"},
      {"OV_M_SetFloat", "ObjBoxHeight"}, {"OV_M_SetFloat", "ObjBoxAngle"},
      {"OV_M_SetInt", "ObjStatus"},     {"OV_M_SetFloat", "ObjRadius"},
      {"OV_M_SetFloat", "DetectCenterX"}, {"OV_M_SetFloat", "DetectAngle"},
  };
  const int32_t code = (int32_t)0xE000F00D;
  modu_rig::ExpectEachFailingOutputStopsTheRest(m, in, order, {code});
  // The host's running policy cannot be read: the run fails before any output.
  ASSERT_EQ(OvHost_InjectStatus("OV_M_GetOwnerProcedureRunningPolicy", nullptr, 1, code), 0);
  Output out;
  EXPECT_EQ(m->Process(in.get(), out.get()), code);
  EXPECT_FALSE(out.has("ModuStatus"));
  // Removes the injected failure, so the policy run below starts from a working host.
  OvHost_ClearInjections();
  // A policy of mode 2 is applied and the run goes on.
  OvRunningPolicy policy;
  memset(&policy, 0, sizeof(policy));
  policy.nMode = 2;
  policy.nThreadNum = 4;
  for (int c = 0; c < 4; ++c) policy.byCoreFlag[c] = 1;
  OvHost_SetRunningPolicy(m.handle(), &policy);
  Output again;
  EXPECT_EQ(m->Process(in.get(), again.get()), 0);
  EXPECT_EQ(again.i("ObjNum"), 2);
}

TEST(DetectModule, SolutionCarriesTheModel) {
  Scene s;
  // The file's bytes are kept to compare with both the saved block and the restored file.
  const std::vector<uint8_t> bytes = tool_test::ScratchDir::Read(s.model);
  modu_rig::SaveRecord save;
  // The saving module lives on: the base's blocks point into it.
  Module m(Cpu(), 11);
  Ready(m, s);
  // Saving off: no model block.
  ASSERT_EQ(m->SaveModuleData(save.p), 0);
  EXPECT_EQ(save.block("ModelBinaryData"), nullptr);
  ASSERT_EQ(m.set("SaveModelDataEnable", "True"), 0);
  ASSERT_EQ(m->SaveModuleData(save.p), 0);
  ASSERT_NO_FATAL_FAILURE(modu_rig::ExpectModelBlock(save, bytes));
  EXPECT_NE(save.block("RoiType"), nullptr);
  EXPECT_EQ(m->SaveModuleData(nullptr), (int32_t)0xE0000001);
  Module r(Cpu(), 12);
  // The saved record turns saving on by its parameters.
  EXPECT_EQ(save.param("SaveModelDataEnable"), "True");
  const int32_t listed = save.p->stParamList.nNum;
  // Setting the count to 0 hides the saved parameters without losing them. The load then finds
  // nothing that turns saving on, and the new module keeps its empty path.
  save.p->stParamList.nNum = 0;  // a record that leaves saving off
  ASSERT_EQ(r->LoadModuleData(save.p), 0);  // saving off: nothing restored
  EXPECT_EQ(r.get("LoadModelPath"), "");
  save.p->stParamList.nNum = listed;
  ASSERT_EQ(r.set("SaveModelDataEnable", "True"), 0);
  ASSERT_EQ(r->LoadModuleData(save.p), 0);
  const std::string restored = r.get("LoadModelPath");
  // The restored file's name carries the id of the loading module, 12, not that of the saving
  // module, 11.
  EXPECT_TRUE(zrk_test::IsTempFileName(restored, modu_rig::TempFolder() + "/CnnDetctModel_12_",
                                       ".bin"))
      << restored;
  EXPECT_EQ(tool_test::ScratchDir::Read(restored), bytes);
  struct stat st;
  ASSERT_EQ(stat(restored.c_str(), &st), 0);
  // The restored model may be read and written by its owner and by nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(r.set("MaxObjNum", "4"), 0);
  Input in(64, 64, s.pixels);
  Output out;
  // Proves the restored copy works as a model, beyond having equal bytes.
  ASSERT_EQ(r->Process(in.get(), out.get()), 0);
  EXPECT_EQ(out.i("ObjNum"), 2);
  EXPECT_EQ(r->LoadModuleData(nullptr), (int32_t)0xE0000001);

  modu_rig::ExpectGoneModelFailsTheSave(Cpu(), 13, s.dir, bytes);
}

TEST(DetectModule, LibraryExportsAndGpuTwin) {
  // These helpers are internal to the library and must not appear among its exported symbols.
  EXPECT_EQ(Cpu().symbol("CheckFloatInRange"), nullptr);
  EXPECT_EQ(Cpu().symbol("CnnModu_PutText"), nullptr);
  // The skip comes after the CPU checks, so those still run in a build without the GPU library.
  if (!CNN_MODULE_GPU_BUILT) {
    GTEST_SKIP() << "GPU twin not built (CPU-only build); the CPU library was checked";
  }
  light_test::ExpectGpuTwinNeedsDevice(std::string(CNN_MODULE_LIB_DIR) + "/libKORTCnnDetectModu.so");
}

TEST(DetectModule, OvHostRunGivesThePlantedBoxes) {
  Scene s;
  ASSERT_TRUE(zrk_test::write_png(s.dir.path() + "/in.png", s.pixels.data(), 64, 64, 64));
  const std::string json =
      modu_rig::RunOnPng("libKORTCnnDetectModuC.so", s.dir.path() + "/in.png", s.model,
                         " --param MaxObjNum=4 --param SortObjectMode=1 --param ObjRadiusRate=0.5");
  using namespace zrk_test;
  const Json d = light_test::ParseReport(json);
  const Json& o = d["outputs"];
  // Rounds the measured values to whole numbers so that they can be compared as text.
  const auto rounded = [](const Json& list) {
    std::vector<std::string> items;
    for (const Json& v : list.a) items.push_back(PyStr(PyRound(v.num())));
    return PyList(items);
  };
  // The whole report is checked as one string, so a difference in any listed output fails the test
  // and prints the JSON. The radii are 4 because the rate is 0.5 here: 0.5 * 8 = 4.
  EXPECT_EQ(PyList({PyRepr(d["status"]), PyRepr(o["ModuStatus"]["values"]),
                    PyRepr(o["ObjNum"]["values"]), rounded(o["ObjCenterX"]["values"]),
                    rounded(o["ObjCenterY"]["values"]), rounded(o["ObjRadius"]["values"]),
                    PyRepr(o["ClassName"]["values"]), PyRepr(o["ObjStatus"]["values"])}),
            "[0, [1], [2], [7, 41], [35, 11], [4, 4], ['nut', 'nut'], [1, 1]]")
      << json;
}

}  // namespace
