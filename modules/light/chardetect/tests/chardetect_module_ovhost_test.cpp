// The character detection module library run by ovhost on a generated image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/light/frame/tests/module_library_check.h"
#include "modules/light/frame/tests/ovhost_run.h"
#include "sdk/tool/tests/tool_test_util.h"
#include "testkit/image_io.h"
#include "testkit/zrkcnn_char_net.h"

namespace {

TEST(CharDetectModuleOvHost, JsonHoldsThePlantedGrid) {
  tool_test::ScratchDir dir;
  zrk_test::CharNetSpec spec;
  spec.class_probs = {0.2f, 0.9f};
  const std::string model = dir.Write("grid.bin", zrk_test::char_net_model(spec));
  std::vector<uint8_t> px(300 * 140, 100);
  ASSERT_TRUE(zrk_test::write_png(dir.path() + "/in.png", px.data(), 300, 140, 300));
  // The ROI is twice the net's 128 x 64 input: cells of 32 pixels from (20, 10).
  const light_test::HostRun r = light_test::RunOvHost(
      std::string("--module ") + CHARDETECT_MODULE_LIB + " --image " + dir.path() +
      "/in.png --param LoadModelPath=" + model + " --param MaxObjNum=100" +
      " --param ScoreLimitEnable=True --param ScoreLimitLow=0.5 --param ScoreLimitHigh=1" +
      " --roi-box 148,74,256,128");
  ASSERT_EQ(r.exit_code, 0) << r.json;
  const auto q = [&](const char* expr) { return light_test::Query(r.json, expr, dir.path()); };
  EXPECT_EQ(
      q("d['status'], d['outputs']['ModuStatus']['values'], d['outputs']['ObjNum']['values']"),
      "0 [1] [32]");
  EXPECT_EQ(q("sorted(set((round(x), round(y)) for x, y in zip(d['outputs']['ObjCenterX']"
              "['values'], d['outputs']['ObjCenterY']['values']))) == sorted((36 + 32 * i, 26 + "
              "32 * j) for i in range(8) for j in range(4))"),
            "True");
  EXPECT_EQ(q("set(round(v, 4) for v in d['outputs']['ObjConf']['values']), "
              "set(round(v) for v in d['outputs']['ObjBoxWidth']['values']), "
              "set(d['outputs']['ObjStatus']['values'])"),
            "{0.9} {16} {1}");
}

TEST(CharDetectModuleOvHost, LibraryAndItsGpuTwin) {
  bool created = false;
  EXPECT_EQ(light_test::CreateThroughExports(CHARDETECT_MODULE_LIB, &created), 0);
  EXPECT_TRUE(created);
#ifdef CHARDETECT_MODULE_GPU_LIB
  light_test::ExpectGpuTwinNeedsDevice(CHARDETECT_MODULE_GPU_LIB);
#endif
}

}  // namespace
