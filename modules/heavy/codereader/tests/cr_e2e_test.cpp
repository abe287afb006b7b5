// A QR sample read through the whole module on the scripted engine: the
// detection script places the truth quad inside a ROI that starts away from
// the image origin, so the outputs show the crop offset added back.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "modules/heavy/codereader/cr_module.h"
#include "modules/heavy/codereader/standin/symbol_verify_standin.h"
#include "modules/heavy/frame/roi_geometry.h"
#include "vendor/ovmodule/ov_host_api.h"
#include "platform/win/zrk_win_module.h"
#include "testkit/codegen_record.h"
#include "testkit/image_io.h"
#include "testkit/znann_script.h"
#include "testkit/alloc_hook.h"

using namespace code_recg_modu;

namespace {

const std::string kSet = zrk_test::codegen_samples_dir();

// The crop spans 32 to 288 on a 320-pixel canvas, and the sample starts 64 pixels inside it, at 96
// in the image.
constexpr int kCanvas = 320, kCrop = 32, kSide = 256, kAt = 64;

// Finds the record for the named file and loads its picture; returns false when no record matches
// or the picture cannot be read.
bool LoadSample(const std::string& file, zrk_test::CodeTruth* truth, zrk_test::GrayImage* png) {
  std::ifstream in(kSet + "/expected.tsv");
  std::string line;
  while (std::getline(in, line)) {
    zrk_test::CodeTruth t;
    if (zrk_test::codegen_parse_record(line, &t) && t.file == file) {
      *truth = t;
      return zrk_test::read_png(kSet + "/" + file, png);
    }
  }
  return false;
}

// Writes the scripted models into a Models folder beside the test executable, where the module's
// own loading is to find them. A failed ASSERT in here ends only this helper, not the calling
// test.
void WriteModels() {
  const std::string dir = zrk_win_dirname(zrk_win_executable_path()) + "/Models";
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  for (int i = 0; i < kRecgModelCount; ++i) {
    std::vector<uint8_t> bytes = znann::znann_model_bytes(i);
    std::ofstream(dir + "/zna_idr_model_" + std::to_string(i) + ".bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  }
}

TEST(CodeRecgModuEndToEnd, QrOutputsInImageCoordinatesAndGraded) {
  zrk_test::CodeTruth truth;
  zrk_test::GrayImage png;
  ASSERT_TRUE(LoadSample("nominal/qr/000.png", &truth, &png)) << "sample set missing: " << kSet;
  WriteModels();
  znann::znann_script_reset();
  symbol_verify_standin_reset();
  // The algorithm sees the crop: the sample at kAt inside it.
  std::vector<float> row;
  // Corners are scaled to the crop, not the canvas: a sample corner at x = 32 becomes (32 + 64) /
  // 256 = 0.375.
  for (int k = 0; k < 4; ++k) {
    row.push_back((float)((truth.symbol.quad.x[k] + kAt) / kSide));
    row.push_back((float)((truth.symbol.quad.y[k] + kAt) / kSide));
  }
  row.insert(row.end(), {0.9f, 1.0f, 0.0f});
  // The script object is global, so the lambda captures row by value and does not depend on this
  // local. Model 0 answers with the one detection row; the other models answer with score tables,
  // 101 wide for model 1 and 66 otherwise.
  znann::znann_script().answer = [row](const znann::ScriptCall& c) {
    if (c.model == 0) return znann::znann_rows({row});
    return znann::znann_scores(c.model == 1 ? 101 : 66, 19, 0.9f, 20, 0.05f);
  };
  // A uniform light canvas surrounds the sample.
  std::vector<uint8_t> pixels((size_t)kCanvas * kCanvas, 230);
  const int at = kCrop + kAt;
  // Rows and columns that would run past the canvas are cut off, so a larger sample cannot write
  // outside pixels.
  for (int r = 0; r < png.height && r + at < kCanvas; ++r)
    memcpy(&pixels[(size_t)(r + at) * kCanvas + at], &png.pixels[(size_t)r * png.width],
           (size_t)std::min(png.width, kCanvas - at));

  void* module = OvHost_CreateModuleHandle(9, 0, nullptr);
  void* in = OvHost_CreateInput();
  void* out = OvHost_CreateOutput();
  {
    // The manager lives in this inner scope so that it is destroyed before the live model count is
    // checked and before the module handle goes away.
    CMyAlgorithmManager m;
    m.m_hModule = module;
    // Without this flag Process skips both the reordering and the grading checked below.
    m.SetParam("GradeFlag", "True", 4);
    _ALGORITHM_BASE_MODU_INPUT input;
    input.stImage.format = 1;
    input.stImage.width = input.stImage.height = kCanvas;
    input.stImage.pitch[0] = kCanvas;
    input.stImage.plane[0] = pixels.data();
    // The box is given by its centre: 32 + 128 = 160 with a side of 256, which covers 32 to 288.
    input.stFixBox = {kCrop + kSide / 2.0f, kCrop + kSide / 2.0f, (float)kSide, (float)kSide, 0};
    input.nImageInputStatus = input.nROIInputStatus = 1;
    ZRK_RECT crop{};
    // Repeats the module's own rectangle calculation. The scripted row assumes this crop, so a
    // different rectangle should stop the test here rather than show up as a wrong corner later.
    RoiBox_GetBoundingRect(&input.stFixBox, {kCanvas, kCanvas}, &crop);
    ASSERT_EQ(crop.x, kCrop);
    ASSERT_NEAR(crop.width, kSide, 1);
    ASSERT_EQ(m.Process(in, out, &input), 0);

    int32_t v = -1;
    ASSERT_EQ(OvHost_OutputGetInt(out, "CodeNum", 0, &v), 0);
    ASSERT_EQ(v, 1);
    EXPECT_EQ(OvHost_OutputGetInt(out, "ModuStatus", 0, &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(OvHost_OutputGetInt(out, "CodeType", 0, &v), 0);
    EXPECT_EQ(v, 102);
    const char* text = nullptr;
    EXPECT_EQ(OvHost_OutputGetString(out, "CodeStr", 0, &text), 0);
    EXPECT_EQ(std::string(text ? text : ""), truth.text);
    float ppm = 0;
    EXPECT_EQ(OvHost_OutputGetFloat(out, "PPM", 0, &ppm), 0);
    // The estimate may be off by a quarter of the true module size.
    EXPECT_NEAR(ppm, truth.module_px, 0.25 * truth.module_px);
    // Corners back in image coordinates, near the truth quad moved by the paste.
    double cx = 0, cy = 0, tx = 0, ty = 0;
    // Comparing the mean of the four corners makes the check independent of corner order. A lost
    // crop offset would move the mean by 32 pixels, far beyond the tolerance of 3.
    for (int k = 0; k < 4; ++k) {
      int32_t x = 0, y = 0;
      EXPECT_EQ(OvHost_OutputGetInt(out, "CodePosX", k, &x), 0);
      EXPECT_EQ(OvHost_OutputGetInt(out, "CodePosY", k, &y), 0);
      cx += x / 4.0;
      cy += y / 4.0;
      tx += (truth.symbol.quad.x[k] + at) / 4.0;
      ty += (truth.symbol.quad.y[k] + at) / 4.0;
    }
    EXPECT_NEAR(cx, tx, 3.0);
    EXPECT_NEAR(cy, ty, 3.0);
    // Graded as QR: key 2, and the library's grades at index 0.
    int process_calls = 0;
    for (const auto& c : symbol_verify_standin().calls) {
      if (c.function == "Process") {
        ++process_calls;
        EXPECT_EQ(c.key, 2);
      }
    }
    // A single code belongs to one dimension, so the other grading pass finds nothing and makes no
    // call.
    EXPECT_EQ(process_calls, 1);
    EXPECT_EQ(OvHost_OutputGetInt(out, "OverQuality", 0, &v), 0);
    // The call number was reset above, so this is call 1, whose first grade byte is 1.
    EXPECT_EQ(v, 1);
    // Checked while the manager is still alive: memory lent by the host must be back when Process
    // returns, not only after destruction.
    EXPECT_EQ(OvHost_OutstandingAlgMemory(module), 0);
  }
  EXPECT_EQ(znann::znann_script().live_models, 0);
  OvHost_DestroyOutput(out);
  OvHost_DestroyInput(in);
  OvHost_DestroyModuleHandle(module);
}

// Failing the i-th heap block of a graded run, and the host's lent block, for
// every i: a clean status, and the next run reads the code again.
TEST(CodeRecgModuEndToEnd, EveryAllocationFailureThenGoodRun) {
  zrk_test::CodeTruth truth;
  zrk_test::GrayImage png;
  ASSERT_TRUE(LoadSample("nominal/qr/000.png", &truth, &png)) << "sample set missing: " << kSet;
  WriteModels();
  znann::znann_script_reset();
  symbol_verify_standin_reset();
  std::vector<float> row;
  for (int k = 0; k < 4; ++k) {
    row.push_back((float)((truth.symbol.quad.x[k] + kAt) / kSide));
    row.push_back((float)((truth.symbol.quad.y[k] + kAt) / kSide));
  }
  row.insert(row.end(), {0.9f, 1.0f, 0.0f});
  znann::znann_script().answer = [row](const znann::ScriptCall& c) {
    if (c.model == 0) return znann::znann_rows({row});
    return znann::znann_scores(c.model == 1 ? 101 : 66, 19, 0.9f, 20, 0.05f);
  };
  std::vector<uint8_t> pixels((size_t)kCanvas * kCanvas, 230);
  const int at = kCrop + kAt;
  for (int r = 0; r < png.height && r + at < kCanvas; ++r)
    memcpy(&pixels[(size_t)(r + at) * kCanvas + at], &png.pixels[(size_t)r * png.width],
           (size_t)std::min(png.width, kCanvas - at));
  void* module = OvHost_CreateModuleHandle(9, 0, nullptr);
  void* in = OvHost_CreateInput();
  void* out = OvHost_CreateOutput();
  _ALGORITHM_BASE_MODU_INPUT input;
  input.stImage.format = 1;
  input.stImage.width = input.stImage.height = kCanvas;
  input.stImage.pitch[0] = kCanvas;
  input.stImage.plane[0] = pixels.data();
  input.stFixBox = {kCrop + kSide / 2.0f, kCrop + kSide / 2.0f, (float)kSide, (float)kSide, 0};
  input.nImageInputStatus = input.nROIInputStatus = 1;
  // Clears the outputs first, so values left from an earlier run cannot satisfy the checks.
  auto good_run = [&](CMyAlgorithmManager& m) {
    OvHost_ClearOutput(out);
    ASSERT_EQ(m.Process(in, out, &input), 0);
    int32_t v = -1;
    EXPECT_EQ(OvHost_OutputGetInt(out, "CodeNum", 0, &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(OvHost_OutputGetInt(out, "OverQuality", 0, &v), 0);
  };
  // Count the heap blocks of a first graded run.
  int32_t blocks = 0;
  {
    CMyAlgorithmManager m;
    m.m_hModule = module;
    m.SetParam("GradeFlag", "True", 4);
    // The limit lies far beyond any real count, so nothing fails and the hook only counts.
    AllocHook_Arm(1 << 30);
    good_run(m);
    blocks = AllocHook_Count();
    AllocHook_Disarm();
  }
  // A hook that counted nothing would leave the loop below without a single pass, and the test
  // would succeed without testing.
  ASSERT_GT(blocks, 10);
  for (int32_t i = 1; i <= blocks; ++i) {
    // A fresh manager each time repeats the model loading and first allocation, so the i-th block
    // falls in the same sequence that was counted.
    CMyAlgorithmManager m;
    m.m_hModule = module;
    m.SetParam("GradeFlag", "True", 4);
    OvHost_ClearOutput(out);
    AllocHook_Arm(i);
    const int32_t st = m.Process(in, out, &input);
    // Disarmed before the checks, so that allocations made by the test framework cannot trigger
    // the failure.
    AllocHook_Disarm();
    // Zero is accepted too, since a run may get by without the failed block. Otherwise the status
    // must be negative or have E as its top hex digit, as 0xE0000002 has.
    EXPECT_TRUE(st == 0 || (st & 0xF0000000) == 0xE0000000 || st < 0) << i << " " << st;
    // The same manager is used again, which shows that it recovers without being rebuilt.
    good_run(m);
    EXPECT_EQ(OvHost_OutstandingAlgMemory(module), 0) << i;
  }
  {
    CMyAlgorithmManager m;
    m.m_hModule = module;
    m.SetParam("GradeFlag", "True", 4);
    OvHost_InjectStatus("OV_M_AllocateAlgMemory", nullptr, 1, (int32_t)0xE0000002);
    // The host's status must reach the caller unchanged, not replaced by a module error.
    EXPECT_EQ(m.Process(in, out, &input), (int32_t)0xE0000002);
    // Removed before the next run so that it cannot meet the injected failure again.
    OvHost_ClearInjections();
    good_run(m);
  }
  // All managers are gone by now, so any model or net still alive was leaked on one of the failure
  // paths.
  EXPECT_EQ(znann::znann_script().live_models, 0);
  EXPECT_EQ(znann::znann_script().live_nets, 0);
  OvHost_DestroyOutput(out);
  OvHost_DestroyInput(in);
  OvHost_DestroyModuleHandle(module);
}

}  // namespace
