// The single-character module library through its exports and in ovhost on
// a sample photograph.
#include <gtest/gtest.h>

#include <string>

#include "testkit/module_library_check.h"
#include "testkit/ovhost_run.h"
#include "testkit/tool_test_util.h"
#include "testkit/zrkcnn_char_net.h"

namespace {

// Checks the built libraries from outside: creation through their exports, then a full run of
// ovhost with a small generated network. The report that ovhost prints as JSON is parsed and
// compared as short texts.
TEST(SingleCharOvHost, LibraryExportsOnlyItsEntries) {
  bool created = false;
  EXPECT_EQ(light_test::CreateThroughExports(SINGLECHAR_MODULE_LIB, &created), 0);
  EXPECT_TRUE(created);
  if (std::string(SINGLECHAR_MODULE_GPU_LIB).empty()) {
    GTEST_SKIP() << "GPU twin not built (CPU-only build); the CPU library was checked";
  }
  light_test::ExpectGpuTwinNeedsDevice(SINGLECHAR_MODULE_GPU_LIB);
}

// The box is given as centre and size: 64,32,128,64 covers x from 0 to 128 and y from 0 to 64.
TEST(SingleCharOvHost, RunsOnASamplePhotograph) {
  tool_test::ScratchDir dir;
  zrk_test::CharNetSpec spec;
  // With MinScore at 0.15 the first class falls away, and TopNum=2 leaves room for the other two,
  // hence both strings below.
  spec.class_probs = {0.1f, 0.2f, 0.9f};
  const std::string model = dir.Write("net.bin", zrk_test::char_net_model(spec));
  const std::string image =
      std::string(ZRK_SOURCE_DIR) + "/codereader/tests/samples/blur/code128/000.png";
  // The ROI is the 228 x 75 photograph's left 128 x 64 region.
  const light_test::HostRun r = light_test::RunOvHost(
      std::string("--module ") + SINGLECHAR_MODULE_LIB + " --image " + image +
      " --temp-dir " + dir.path() + " --param LoadModelPath=" + model +
      " --param MaxObjNum=100 --param TopNum=2 --param MinScore=0.15 --roi-box 64,32,128,64");
  ASSERT_EQ(r.exit_code, 0) << r.json;
  using namespace zrk_test;
  const Json d = light_test::ParseReport(r.json);
  const Json& o = d["outputs"];
  EXPECT_EQ(PyLine({PyStr(d["status"]), PyRepr(o["ModuStatus"]["values"]),
                    PyRepr(o["TextLineNum"]["values"]), PyStr(o["Text"]["values"].size())}),
            "0 [1] [4] 32");
  // The strings are sorted first, so their order is not part of the check.
  EXPECT_EQ(PyLine({PyHead(o["RoiSeq"]["values"], 4), PySorted(o["StringInfo"]["values"])}),
            "['1-1', '1-2', '2-1', '2-2'] ['11111111', '22222222']");
}

}  // namespace
