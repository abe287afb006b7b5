/*
 * Runs the algorithm manager directly, without the library's entry functions, against a scripted
 * network runtime that counts live models and nets. The tests first write the model files they
 * need, then use a small harness that owns the manager, the host handles and one input image. They
 * cover failures of model loading, the limits on image format and size, the order of results
 * before grading, and the path of parameters into the recognition instance. When the harness goes
 * out of scope it shuts the manager down and checks that no model or net is left alive.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "modules/heavy/codereader/cr_module.h"
#include "modules/heavy/frame/alg_common.h"
#include "vendor/ovmodule/ov_host_api.h"
#include "platform/win/zrk_win_module.h"
#include "testkit/znann_script.h"

using namespace code_recg_modu;

namespace {

// The models are looked for beside the running test program, so the tests share one directory and
// each writes the set it needs.
std::string ModelsDir() { return zrk_win_dirname(zrk_win_executable_path()) + "/Models"; }

std::string ModelPath(int i) { return ModelsDir() + "/zna_idr_model_" + std::to_string(i) + ".bin"; }

// Writes the fifteen tagged model files; `skip` is left out, `empty` written empty.
void WriteModels(int skip = -1, int empty = -1) {
  // The quotes keep a path with spaces in one piece, and -p accepts a directory that already
  // exists. A failed assertion here leaves only this helper, not the test that called it.
  std::string cmd = "mkdir -p '" + ModelsDir() + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  for (int i = 0; i < kRecgModelCount; ++i) {
    // Removing first matters for the skipped index: a file from an earlier test would otherwise
    // still be found.
    std::remove(ModelPath(i).c_str());
    if (i == skip) continue;
    // Opening the stream already creates the file, so leaving the loop step after this line gives
    // a file of zero bytes, while the skip above gives no file at all.
    std::ofstream f(ModelPath(i), std::ios::binary);
    if (i == empty) continue;
    std::vector<uint8_t> bytes = znann::znann_model_bytes(i);
    f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  }
}

// Owns everything one manager needs for its runs. Several calls to Process on one object share the
// loaded models and buffers, which lets a test look at what carries over between runs.
struct ModuRun {
  CMyAlgorithmManager m;
  void* module = OvHost_CreateModuleHandle(3, 0, nullptr);
  void* in = OvHost_CreateInput();
  void* out = OvHost_CreateOutput();
  std::vector<uint8_t> pixels;
  _ALGORITHM_BASE_MODU_INPUT input;
  // The script's counters are shared by all tests, so they are reset before this manager can load
  // anything.
  ModuRun() {
    znann::znann_script_reset();
    m.m_hModule = module;
  }
  // The order matters: DeInit must release the networks before the counts are read, and the host
  // handles go last because the manager still holds the module handle.
  ~ModuRun() {
    m.DeInit();
    EXPECT_EQ(znann::znann_script().live_models, 0);
    EXPECT_EQ(znann::znann_script().live_nets, 0);
    OvHost_DestroyOutput(out);
    OvHost_DestroyInput(in);
    OvHost_DestroyModuleHandle(module);
  }
  // Builds a uniform image with its box over the full area: 100 by 100 gives centre 50,50 and size
  // 100 by 100. The plane pointer is taken after assign, which may move the pixels. Clearing the
  // output first means that Has reports on this run alone.
  int32_t Process(int w, int h, int format = 1, int image_status = 1) {
    pixels.assign((size_t)w * h, 200);
    input.stImage.format = format;
    input.stImage.width = w;
    input.stImage.height = h;
    input.stImage.pitch[0] = w;
    input.stImage.plane[0] = pixels.data();
    input.stFixBox = {w / 2.0f, h / 2.0f, (float)w, (float)h, 0.0f};
    input.nImageInputStatus = image_status;
    input.nROIInputStatus = 1;
    OvHost_ClearOutput(out);
    return m.Process(in, out, &input);
  }
  bool Has(const char* name) {
    OvHostOutputInfo info{};
    return OvHost_OutputFind(out, name, &info) == 0;
  }
};

TEST(CodeRecgModuLife, MissingOrEmptyModelFile) {
  WriteModels(13);
  {
    ModuRun r;
    r.m.SetParam("CodeType", "64", 2);  // QR only: file 13 is still required
    // Two runs in a row must give the same error, so the first failure may not leave the manager
    // looking loaded.
    EXPECT_EQ(r.Process(100, 100), (int32_t)0xE0001100);
    EXPECT_EQ(r.Process(100, 100), (int32_t)0xE0001100);
    EXPECT_FALSE(r.Has("ModuStatus"));
  }
  // File 4 now exists with no content, which must give a different error from a missing file.
  WriteModels(-1, 4);
  {
    ModuRun r;
    EXPECT_EQ(r.Process(100, 100), (int32_t)0xE0000204);
  }
  // Leaves a full set behind for whatever runs next in this directory.
  WriteModels();
}

// All cases go through one manager, so a refused image must not spoil the accepted ones after it.
// The limits are 7936 by 5888: one pixel more in either direction is refused even when the other
// side is tiny, and the exact maximum passes.
TEST(CodeRecgModuLife, InputAndSizeChecks) {
  WriteModels();
  ModuRun r;
  const struct {
    int w, h, format, image_status;
    int32_t want;
  } cases[] = {
      {100, 100, 1, 0, (int32_t)0xE0000503},   // no image input
      {100, 100, 200, 1, (int32_t)0xE0000503}, // not 8-bit grey
      {7937, 8, 1, 1, (int32_t)0xE0000502},
      {8, 5889, 1, 1, (int32_t)0xE0000502},
      {100, 100, 1, 1, 0},
      {7936, 64, 1, 1, 0},
      {7936, 5888, 1, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r.Process(c.w, c.h, c.format, c.image_status), c.want) << c.w << "x" << c.h;
    // An input refused this early must leave no module status in the output.
    if (c.want == (int32_t)0xE0000503) {
      EXPECT_FALSE(r.Has("ModuStatus"));
    }
    if (c.want == 0) {
      int32_t v = -1;
      EXPECT_EQ(OvHost_OutputGetInt(r.out, "CodeNum", 0, &v), 0);
      EXPECT_EQ(v, 0);
      EXPECT_EQ(OvHost_OutputGetInt(r.out, "ModuStatus", 0, &v), 0);
      EXPECT_EQ(v, 0);
    }
  }
  // One image instance, made for the largest accepted image.
  EXPECT_EQ(r.m.m_stRecgBuf.image_width, 7936u);
  EXPECT_EQ(r.m.m_stRecgBuf.image_height, 5888u);
  // Despite all these runs the models are read from disk once.
  EXPECT_EQ(r.m.m_nModelsRead, 1);
}

// Expects the 2-D kinds 2 and 1 first, then 128 and 39, each group in the order found. The input
// 93, 128, 2, 13, 1, 39, 2 therefore becomes 2, 1, 2, 128, 39. Kinds 93 and 13 belong to neither
// group and fall into the last two slots, whose order is not checked.
TEST(CodeRecgModuLife, GradeOrderPartition) {
  ModuRun r;
  const int32_t kinds[] = {93, 128, 2, 13, 1, 39, 2};
  CodeRecgResult results[7] = {};
  for (int i = 0; i < 7; ++i) {
    results[i].kind = kinds[i];
    // The index is stored in an otherwise idle field, to show that whole records move and that
    // equal kinds keep their order.
    results[i].angle = i;  // found order
  }
  r.m.m_stRecgBuf.results = results;
  r.m.ReorderForGrading(7);
  const int32_t want_kind[] = {2, 1, 2, 128, 39};
  const int32_t want_found[] = {2, 4, 6, 1, 5};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(results[i].kind, want_kind[i]) << i;
    EXPECT_EQ(results[i].angle, want_found[i]) << i;
  }
  // The array lives on this test's stack, so the pointer is cleared before the harness's
  // destructor calls DeInit.
  r.m.m_stRecgBuf.results = nullptr;
}

// Sets parameters by name, runs once, then reads them back by key from the recognition instance.
// The run has to come in between, because it carries the values over.
TEST(CodeRecgModuLife, ConfigurationKeysReachTheAlgorithm) {
  WriteModels();
  ModuRun r;
  const struct {
    const char* name;
    const char* value;
    uint32_t key;
    uint32_t want;
  } cases[] = {
      {"WaitingTime", "250", kRecgKeyWaitingTime, 250},
      {"DebugFlag", "true", kRecgKeyDebugFlag, 1},
      {"BarCodeNum", "2", kRecgKeyBarCodeNum, 2},
      {"LocCodeNum", "3", kRecgKeyLocCodeNum, 3},
      {"MaxCodeSize", "400", kRecgKeyMaxCodeSize, 400},
      {"SampleLevel", "2", kRecgKeySampleLevel, 2},
      {"AppMode", "1", kRecgKeyAppMode, 1},
  };
  // The length is given as 1 even for longer values, yet 250 is expected in full below, so this
  // argument must not cut the text.
  for (const auto& c : cases) ASSERT_EQ(r.m.SetParam(c.name, c.value, 1), 0) << c.name;
  r.m.SetParam("DMCode", "True", 4);
  ASSERT_EQ(r.Process(100, 100), 0);
  const CodeRecgInstance* inst = r.m.m_stRecgBuf.image_handle;
  ASSERT_NE(inst, nullptr);
  for (const auto& c : cases) EXPECT_EQ(recg_config(inst, c.key), c.want) << c.name;
  EXPECT_EQ(recg_config(inst, kRecgKeyType1d), 0xC2u);
  EXPECT_EQ(recg_config(inst, kRecgKeyType2d), 0xC2u);
  // With the debug flag on, the debug outputs follow the code outputs.
  int32_t size = 0;
  EXPECT_EQ(OvHost_OutputGetInt(r.out, "DebugInfoSize", 0, &size), 0);
  EXPECT_EQ(size, 409600);
}

}  // namespace
