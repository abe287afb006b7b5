// The character detection module library run by ovhost on a generated image.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testkit/module_library_check.h"
#include "testkit/ovhost_run.h"
#include "testkit/tool_test_util.h"
#include "testkit/image_io.h"
#include "testkit/zrkcnn_char_net.h"

namespace {

// Checks the built library from the outside: ovhost loads it, runs it once and prints a JSON
// report, which is compared with the grid the model is made to return.
TEST(CharDetectModuleOvHost, JsonHoldsThePlantedGrid) {
  tool_test::ScratchDir dir;
  zrk_test::CharNetSpec spec;
  spec.class_probs = {0.2f, 0.9f};
  const std::string model = dir.Write("grid.bin", zrk_test::char_net_model(spec));
  // A uniform image has no features, so the positions found come from the model's planted outputs
  // and not from the pixels.
  std::vector<uint8_t> px(300 * 140, 100);
  ASSERT_TRUE(zrk_test::write_png(dir.path() + "/in.png", px.data(), 300, 140, 300));
  // The ROI is twice the net's 128 x 64 input: cells of 32 pixels from (20, 10).
  const light_test::HostRun r = light_test::RunOvHost(
      std::string("--module ") + CHARDETECT_MODULE_LIB + " --image " + dir.path() +
      "/in.png --param LoadModelPath=" + model + " --param MaxObjNum=100" +
      " --param ScoreLimitEnable=True --param ScoreLimitLow=0.5 --param ScoreLimitHigh=1" +
      " --roi-box 148,74,256,128");
  ASSERT_EQ(r.exit_code, 0) << r.json;
  using namespace zrk_test;
  const Json d = light_test::ParseReport(r.json);
  const Json& o = d["outputs"];
  // All 32 objects appear only because MaxObjNum is raised to 100; the module tests get a single
  // object when it is left unset.
  EXPECT_EQ(PyLine({PyStr(d["status"]), PyRepr(o["ModuStatus"]["values"]),
                    PyRepr(o["ObjNum"]["values"])}),
            "0 [1] [32]");
  // The rounded centres, as a set, are the 8 x 4 grid.
  std::set<std::pair<long long, long long>> centres, grid;
  // Comparing sets ignores the order of the objects. Duplicates can't hide either, because 32
  // reported objects must then give 32 different centres.
  const Json& cx = o["ObjCenterX"]["values"];
  const Json& cy = o["ObjCenterY"]["values"];
  for (size_t k = 0; k < cx.a.size() && k < cy.a.size(); ++k)
    centres.insert({PyRound(cx.a[k].num()), PyRound(cy.a[k].num())});
  // The first centre is half a cell in from the ROI corner, 20 + 16 = 36 and 10 + 16 = 26. The
  // last is 36 + 32 * 7 = 260 and 26 + 32 * 3 = 122.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) grid.insert({36 + 32 * i, 26 + 32 * j});
  EXPECT_EQ(PyStr(centres == grid), "True");
  Json conf, width;
  conf.kind = width.kind = Json::Arr;
  for (const Json& v : o["ObjConf"]["values"].a) {
    Json r4;
    if (!ParseJson(PyRound(v, 4), &r4)) r4 = Json();
    conf.a.push_back(r4);
  }
  // A character fills half of its 32-pixel cell, so each width rounds to 16.
  for (const Json& v : o["ObjBoxWidth"]["values"].a) {
    Json n;
    n.kind = Json::Int;
    n.i = PyRound(v.num());
    width.a.push_back(n);
  }
  // Sorting out duplicates leaves one value per set only if all objects agree. The status is 1
  // because 0.9 lies within 0.5 and 1.
  EXPECT_EQ(PyLine({PySet(PySortedUnique(conf)), PySet(PySortedUnique(width)),
                    PySet(PySortedUnique(o["ObjStatus"]["values"]))}),
            "{0.9} {16} {1}");
}

TEST(CharDetectModuleOvHost, LibraryAndItsGpuTwin) {
  // Starts false, so the later check proves that the call itself reported a created module.
  bool created = false;
  EXPECT_EQ(light_test::CreateThroughExports(CHARDETECT_MODULE_LIB, &created), 0);
  EXPECT_TRUE(created);
  // The CPU library is checked before this point, so the skip leaves out only the GPU half of the
  // test.
  if (std::string(CHARDETECT_MODULE_GPU_LIB).empty()) {
    GTEST_SKIP() << "GPU twin not built (CPU-only build); the CPU library was checked";
  }
  light_test::ExpectGpuTwinNeedsDevice(CHARDETECT_MODULE_GPU_LIB);
}

}  // namespace
