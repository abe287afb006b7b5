// The OCR module library run by ovhost on a generated image.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "testkit/module_library_check.h"
#include "testkit/ovhost_run.h"
#include "testkit/tool_test_util.h"
#include "testkit/image_io.h"
#include "testkit/textline_package_writer.h"

namespace {

// Runs the built OCR library in ovhost and compares the JSON report with fixed texts, then creates
// the module through the library's exports. The recognition test plants its text in the model
// package, and the defaults test writes its own parameter file, so neither depends on files from
// outside its scratch folder.
TEST(OcrModuleOvHost, JsonHoldsThePlantedText) {
  tool_test::ScratchDir dir;
  const std::string model = dir.Write("lot.bin", zrk_test::textline_package_entry("LOT42"));
  std::vector<uint8_t> px(300 * 120);
  // A repeating ramp of 0, 7, 14 and so on, modulo 256, gives the same image each time. It holds
  // no letters; the expected text comes from the model package.
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 7) & 0xFF);
  ASSERT_TRUE(zrk_test::write_png(dir.path() + "/in.png", px.data(), 300, 120, 300));
  const light_test::HostRun r = light_test::RunOvHost(
      std::string("--module ") + OCR_MODULE_LIB + " --image " + dir.path() +
      "/in.png --param LoadModelPath=" + model +
      " --param MinConfidence=0.5 --roi-box 150,30,256,40 --roi-box 150,90,256,40");
  ASSERT_EQ(r.exit_code, 0) << r.json;
  using namespace zrk_test;
  const Json d = light_test::ParseReport(r.json);
  const Json& o = d["outputs"];
  // Host status 0, module status passed, two ROIs.
  EXPECT_EQ(PyLine({PyStr(d["status"]), PyRepr(o["ModuStatus"]["values"]),
                    PyRepr(o["RoiNum"]["values"])}),
            "0 [1] [2]");
  EXPECT_EQ(PyLine({PyRepr(o["OptimalTextOfROI"]["values"]), PyRepr(o["CharNumOfROI"]["values"])}),
            "['LOT42', 'LOT42'] [5, 5]");
  EXPECT_EQ(PyLine({PyRepr(o["ROIStatus"]["values"]), PyStr(o["CharConf"]["values"][0])}),
            "[1, 1] 0.875,0.875,0.875,0.875,0.875");
  // Compared as text with three decimals, so float digits beyond those do not matter.
  std::vector<std::string> conf;
  for (const Json& v : o["TextConfOfROI"]["values"].a) conf.push_back(PyQuote(PyFixed(v.num(), 3)));
  EXPECT_EQ(PyList(conf), "['0.875', '0.875']");
}

TEST(OcrModuleOvHost, DefaultsComeFromTheParameterFileUnlessCopied) {
  tool_test::ScratchDir dir;
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // host starts.
  std::ofstream(dir.path() + "/KORTOcrDlModuCAlgorithm.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ModuleConfig>\n"
         "  <Param Name=\"MinConfidence\" Value=\"0.7\"/>\n"
         "  <Param Name=\"NumLimitEnable\" Value=\"True\"/>\n</ModuleConfig>\n";
  const std::string base = std::string("--module ") + OCR_MODULE_LIB + " --config-dir " +
                           dir.path() + " --get MinConfidence --get NumLimitEnable";
  // Cause 1 takes both values from the file; cause 2 shows 0.5 and False, which the module has
  // without it.
  for (const auto& c :
       {std::make_pair("1", "0.700000 True"), std::make_pair("2", "0.500000 False")}) {
    const light_test::HostRun r = light_test::RunOvHost(base + " --cause " + c.first);
    const zrk_test::Json d = light_test::ParseReport(r.json);
    EXPECT_EQ(zrk_test::PyLine({zrk_test::PyStr(d["get"]["MinConfidence"]),
                                zrk_test::PyStr(d["get"]["NumLimitEnable"])}),
              c.second)
        << "cause " << c.first << ": " << r.json;
  }
}

TEST(OcrModuleOvHost, LibraryAndItsGpuTwin) {
  bool created = false;
  EXPECT_EQ(light_test::CreateThroughExports(OCR_MODULE_LIB, &created), 0);
  EXPECT_TRUE(created);
  // Tested after the CPU checks, so a build without the GPU library still covers creation.
  if (std::string(OCR_MODULE_GPU_LIB).empty()) {
    GTEST_SKIP() << "GPU twin not built (CPU-only build); the CPU library was checked";
  }
  light_test::ExpectGpuTwinNeedsDevice(OCR_MODULE_GPU_LIB);
}

}  // namespace
