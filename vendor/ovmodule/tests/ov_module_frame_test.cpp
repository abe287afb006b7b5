#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "vendor/ovmodule/ov_host_api.h"
#include "vendor/ovmodule/ov_module_frame.h"

namespace {

struct InputHandle {
  void* h = OvHost_CreateInput();
  ~InputHandle() { OvHost_DestroyInput(h); }
};
struct OutputHandle {
  void* h = OvHost_CreateOutput();
  ~OutputHandle() { OvHost_DestroyOutput(h); }
};

class OvFrame : public ::testing::Test {
 protected:
  void TearDown() override {
    OvHost_ClearInjections();
    OvHost_ResetCallCounts();
  }
};

TEST_F(OvFrame, InputReadStatuses) {
  InputHandle in;
  const int32_t ints[] = {7, -3};
  const float floats[] = {1.5f, -2.75f, 3e10f};
  ASSERT_EQ(OvHost_InputSetInts(in.h, "InImageWidth", ints, 2), 0);
  ASSERT_EQ(OvHost_InputSetFloats(in.h, "roicenterx", floats, 3), 0);
  ASSERT_EQ(OvHost_InputSetUnusable(in.h, "roiangle"), 0);
  ASSERT_EQ(OvHost_InputSetImage(in.h, "InImage", "abc", 3), 0);

  struct Case {
    const char* name;
    int32_t index;
    bool as_int;
    int32_t status;
    uint32_t count;
    double value;
  };
  const Case cases[] = {
      {"InImageWidth", 1, true, 0, 2, -3},
      {"InImageWidth", 0, false, 0, 2, 7},          // int read as float
      {"roicenterx", 1, false, 0, 3, -2.75},
      {"roicenterx", 1, true, 0, 3, -2},            // float read as int, truncated
      {"roicenterx", 2, true, OV_M_ERR_NO_VALUE, 3, 0},  // does not fit an int
      {"roicenterx", 3, false, OV_M_ERR_NO_VALUE, 3, 0}, // past the end
      {"roicenterx", -1, false, OV_M_ERR_NO_VALUE, 3, 0},
      {"roiangle", 0, false, OV_M_ERR_NO_VALUE, 0, 0},
      {"InImage", 0, true, OV_M_ERR_NO_VALUE, 0, 0},     // image is not a number
      {"roicentery", 0, false, OV_M_ERR_NOT_CONNECTED, 0, 0},
      {"RoiCenterX", 0, false, OV_M_ERR_NOT_CONNECTED, 0, 0},  // names are case-sensitive
  };
  for (const Case& c : cases) {
    uint32_t count = 99;
    int32_t iv = 0;
    float fv = 0;
    int32_t st = c.as_int ? OV_M_GetInt(in.h, c.name, c.index, &iv, &count)
                          : OV_M_GetFloat(in.h, c.name, c.index, &fv, &count);
    EXPECT_EQ(st, c.status) << c.name << "[" << c.index << "]";
    EXPECT_EQ(count, c.count) << c.name;
    if (st == 0) {
      EXPECT_EQ(c.as_int ? double(iv) : double(fv), c.value) << c.name;
    }
  }

  OvImageRecord rec{};
  uint32_t count = 0;
  ASSERT_EQ(OV_M_GetImage(in.h, "InImage", 0, &rec, &count), 0);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(rec.nDataLen, 3);
  EXPECT_EQ(memcmp(rec.pData, "abc", 3), 0);
  EXPECT_EQ(OV_M_GetImage(in.h, "roicenterx", 0, &rec, &count), OV_M_ERR_NO_VALUE);
  EXPECT_EQ(OV_M_GetImage(in.h, "nothing", 0, &rec, &count), OV_M_ERR_NOT_CONNECTED);

  // Bad handles and pointers never crash.
  float f;
  EXPECT_EQ(OV_M_GetFloat(nullptr, "roicenterx", 0, &f, &count), OV_M_ERR_NULL);
  EXPECT_EQ(OV_M_GetFloat(in.h, nullptr, 0, &f, &count), OV_M_ERR_NULL);
  EXPECT_EQ(OV_M_GetFloat(in.h, "roicenterx", 0, nullptr, &count), OV_M_ERR_NULL);
  EXPECT_EQ(OV_M_GetFloat(in.h, "roicenterx", 0, &f, nullptr), 0);
  OutputHandle out;
  EXPECT_EQ(OV_M_GetFloat(out.h, "roicenterx", 0, &f, &count), OV_M_ERR_NULL);  // wrong kind
}

TEST_F(OvFrame, OutputsKeptByNameAndIndex) {
  OutputHandle out;
  ASSERT_EQ(OV_M_SetFloat(out.h, "DetectCenterX", 2, 4.5f), 0);
  ASSERT_EQ(OV_M_SetFloat(out.h, "DetectCenterX", 0, 1.5f), 0);
  ASSERT_EQ(OV_M_SetString(out.h, "OcrText", 0, "AB12"), 0);
  const int32_t v[] = {1, 2, 3};
  ASSERT_EQ(OV_M_BatchSetInt(out.h, "Classes", v, 3), 0);
  ASSERT_EQ(OV_M_BatchSetInt(out.h, "Classes", v, 2), 0);  // replaces the whole output
  const float fv[] = {0.25f};
  ASSERT_EQ(OV_M_BatchSetFloat(out.h, "Scores", fv, 1), 0);
  ASSERT_EQ(OV_M_BatchSetFloat(out.h, "Empty", nullptr, 0), 0);
  uint8_t pixels[4] = {9, 8, 7, 6};
  OvImageRecord rec{};
  rec.pData = pixels;
  rec.nDataLen = 4;
  ASSERT_EQ(OV_M_SetImage(out.h, "OutImage", 0, &rec), 0);
  pixels[0] = 0;  // the host keeps its own copy

  ASSERT_EQ(OvHost_OutputCount(out.h), 6);
  OvHostOutputInfo info{};
  ASSERT_EQ(OvHost_OutputInfo(out.h, 0, &info), 0);
  EXPECT_STREQ(info.name, "DetectCenterX");
  EXPECT_EQ(info.kind, OV_HOST_KIND_FLOAT);
  EXPECT_EQ(info.count, 3);
  ASSERT_EQ(OvHost_OutputFind(out.h, "Classes", &info), 0);
  EXPECT_EQ(info.count, 2);
  ASSERT_EQ(OvHost_OutputFind(out.h, "Empty", &info), 0);
  EXPECT_EQ(info.count, 0);
  EXPECT_EQ(OvHost_OutputInfo(out.h, 6, &info), OV_M_ERR_INDEX);

  float f = 0;
  EXPECT_EQ(OvHost_OutputGetFloat(out.h, "DetectCenterX", 2, &f), 0);
  EXPECT_EQ(f, 4.5f);
  EXPECT_EQ(OvHost_OutputGetFloat(out.h, "DetectCenterX", 1, &f), OV_M_ERR_NO_VALUE);  // hole
  EXPECT_EQ(OvHost_OutputGetFloat(out.h, "Nothing", 0, &f), OV_M_ERR_NOT_CONNECTED);
  int32_t i = 0;
  EXPECT_EQ(OvHost_OutputGetInt(out.h, "Classes", 1, &i), 0);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(OvHost_OutputGetInt(out.h, "Classes", 2, &i), OV_M_ERR_NO_VALUE);
  EXPECT_EQ(OvHost_OutputGetInt(out.h, "Scores", 0, &i), OV_M_ERR_NO_VALUE);  // other kind
  const char* text = nullptr;
  EXPECT_EQ(OvHost_OutputGetString(out.h, "OcrText", 0, &text), 0);
  EXPECT_STREQ(text, "AB12");
  const void* data = nullptr;
  int32_t len = 0;
  ASSERT_EQ(OvHost_OutputGetImage(out.h, "OutImage", 0, &data, &len), 0);
  ASSERT_EQ(len, 4);
  EXPECT_EQ(static_cast<const uint8_t*>(data)[0], 9);

  // Refused writes leave the outputs as they were.
  EXPECT_EQ(OV_M_SetInt(out.h, "X", -1, 0), OV_M_ERR_INDEX);
  EXPECT_EQ(OV_M_SetInt(out.h, "X", (1 << 20) + 1, 0), OV_M_ERR_INDEX);
  EXPECT_EQ(OV_M_SetString(out.h, "X", 0, nullptr), OV_M_ERR_NULL);
  EXPECT_EQ(OV_M_BatchSetInt(out.h, "X", nullptr, 2), OV_M_ERR_NULL);
  EXPECT_EQ(OV_M_BatchSetInt(out.h, "X", v, -1), OV_M_ERR_INDEX);
  rec.nDataLen = -1;
  EXPECT_EQ(OV_M_SetImage(out.h, "X", 0, &rec), OV_M_ERR_INDEX);
  EXPECT_EQ(OV_M_SetInt(nullptr, "X", 0, 0), OV_M_ERR_NULL);
  EXPECT_EQ(OvHost_OutputCount(out.h), 6);
  OvHost_ClearOutput(out.h);
  EXPECT_EQ(OvHost_OutputCount(out.h), 0);
}

TEST_F(OvFrame, InjectionHitsTheNthCallOnce) {
  InputHandle in;
  const float x[] = {1, 2};
  OvHost_InputSetFloats(in.h, "a", x, 2);
  OvHost_InputSetFloats(in.h, "b", x, 2);
  float f;
  uint32_t n;
  // Third call for "b" only; calls for "a" do not count.
  ASSERT_EQ(OvHost_InjectStatus("OV_M_GetFloat", "b", 3, 0x12345), 0);
  // Second call of OV_M_GetInt, any name.
  ASSERT_EQ(OvHost_InjectStatus("OV_M_GetInt", nullptr, 2, OV_M_ERR_NO_VALUE), 0);
  const struct {
    bool as_int;
    const char* name;
    int32_t status;
  } calls[] = {
      {false, "b", 0}, {false, "a", 0}, {false, "b", 0}, {false, "a", 0},
      {false, "b", 0x12345}, {false, "b", 0},  // fired once, then gone
      {true, "a", 0}, {true, "zz", OV_M_ERR_NO_VALUE}, {true, "zz", OV_M_ERR_NOT_CONNECTED},
  };
  for (size_t k = 0; k < sizeof calls / sizeof calls[0]; ++k) {
    int32_t iv;
    int32_t st = calls[k].as_int ? OV_M_GetInt(in.h, calls[k].name, 0, &iv, &n)
                                 : OV_M_GetFloat(in.h, calls[k].name, 0, &f, &n);
    EXPECT_EQ(st, calls[k].status) << "call " << k;
  }
  EXPECT_EQ(OvHost_CallCount("OV_M_GetFloat", nullptr), 6);
  EXPECT_EQ(OvHost_CallCount("OV_M_GetFloat", "b"), 4);
  EXPECT_EQ(OvHost_CallCount("OV_M_GetInt", "zz"), 2);

  // An injected status replaces the call: nothing is written.
  OutputHandle out;
  ASSERT_EQ(OvHost_InjectStatus("OV_M_SetInt", "ModuStatus", 1, OV_M_ERR_INDEX), 0);
  EXPECT_EQ(OV_M_SetInt(out.h, "ModuStatus", 0, 1), OV_M_ERR_INDEX);
  EXPECT_EQ(OvHost_OutputCount(out.h), 0);

  EXPECT_EQ(OvHost_InjectStatus("OV_M_NoSuchCall", nullptr, 1, 1), OV_M_ERR_NULL);
  EXPECT_EQ(OvHost_InjectStatus("OV_M_SetInt", nullptr, 0, 1), OV_M_ERR_INDEX);
  OvHost_InjectStatus("OV_M_SetInt", nullptr, 1, 5);
  OvHost_ClearInjections();
  EXPECT_EQ(OV_M_SetInt(out.h, "ModuStatus", 0, 1), 0);
}

TEST_F(OvFrame, ModuleHandleRecords) {
  void* m = OvHost_CreateModuleHandle(17, 2, nullptr);
  int32_t v = 0;
  EXPECT_EQ(OV_M_GetModuleId(m, &v), 0);
  EXPECT_EQ(v, 17);
  EXPECT_EQ(OV_M_GetCreateModuleCause(m, &v), 0);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(OV_M_GetModuleId(nullptr, &v), OV_M_ERR_NULL);
  EXPECT_EQ(OV_M_GetModuleId(m, nullptr), OV_M_ERR_NULL);

  OvRunningPolicy policy{};
  EXPECT_EQ(OV_M_GetOwnerProcedureRunningPolicy(m, &policy), 0);
  EXPECT_EQ(policy.nThreadNum, 1);
  policy.nMode = 2;
  policy.nThreadNum = 4;
  policy.byCoreFlag[3] = 1;
  OvHost_SetRunningPolicy(m, &policy);
  OvRunningPolicy back{};
  EXPECT_EQ(OV_M_GetOwnerProcedureRunningPolicy(m, &back), 0);
  EXPECT_EQ(memcmp(&back, &policy, sizeof policy), 0);

  EXPECT_EQ(OvHost_GetLastError(m), 0);
  EXPECT_EQ(OV_M_SetLastError(m, OV_M_ERR_CONFIG), 0);
  EXPECT_EQ(OvHost_GetLastError(m), OV_M_ERR_CONFIG);

  OvModuleRuntimeInfo info{};
  info.fAlgorithmTimeMs = 12.5f;
  EXPECT_EQ(OV_M_SetModuleRuntimeInfo(m, &info), 0);
  EXPECT_EQ(OV_M_SetModuleRuntimeInfo(m, &info), 0);
  OvModuleRuntimeInfo got{};
  int32_t reports = 0;
  EXPECT_EQ(OvHost_GetRuntimeInfo(m, &got, &reports), 0);
  EXPECT_EQ(got.fAlgorithmTimeMs, 12.5f);
  EXPECT_EQ(reports, 2);

  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(OV_M_AllocateAlgMemory(m, 1000, 128, &a), 0);
  ASSERT_EQ(OV_M_AllocateAlgMemory(m, 10, 0, &b), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 128, 0u);
  memset(a, 1, 1000);
  EXPECT_EQ(OvHost_OutstandingAlgMemory(m), 2);
  EXPECT_EQ(OV_M_AllocateAlgMemory(m, 10, 96, &b), OV_M_ERR_ALLOC);  // not a power of two
  EXPECT_EQ(OV_M_AllocateAlgMemory(m, 0, 16, &b), OV_M_ERR_ALLOC);
  EXPECT_EQ(OV_M_ReleaseAlgMemory(m, a), 0);
  EXPECT_EQ(OV_M_ReleaseAlgMemory(m, a), OV_M_ERR_NULL);  // twice
  int local;
  EXPECT_EQ(OV_M_ReleaseAlgMemory(m, &local), OV_M_ERR_NULL);
  EXPECT_EQ(OvHost_OutstandingAlgMemory(m), 1);
  OvHost_DestroyModuleHandle(m);  // frees what is still lent
  EXPECT_EQ(OV_M_GetModuleId(m, &v), OV_M_ERR_NULL);
}

// A module whose current values differ from the file's.
class FakeModule : public CAbstractUserModule {
 public:
  int32_t GetParam(const char* name, char* buf, int32_t size, uint32_t* len) override {
    if (strcmp(name, "MinConfidence") != 0) return CAbstractUserModule::GetParam(name, buf, size, len);
    snprintf(buf, static_cast<size_t>(size), "%s", "0.75");
    *len = 5;
    return 0;
  }
  int32_t GetAllParamList(OvParamValueList* list) override {
    return OV_M_GetCurrentConfigByFile(m_hModule, "FakeAlgorithm.xml", list, 0);
  }
};

class OvConfig : public OvFrame {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "ovcfg_" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p '" + dir_ + "'").c_str()), 0);
    module_ = OvHost_CreateModuleHandle(3, 0, dir_.c_str());
    list_.reset(new OvParamValueList);
  }
  void TearDown() override {
    OvHost_DestroyModuleHandle(module_);
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
    OvFrame::TearDown();
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name) << text;
  }
  std::string dir_;
  void* module_ = nullptr;
  std::unique_ptr<OvParamValueList> list_;
};

TEST_F(OvConfig, DefaultAndCurrentFiles) {
  write("FakeAlgorithm.xml",
        "<?xml version=\"1.0\"?>\n<ModuleConfig>\n"
        "  <Param Name=\"MinConfidence\" Value=\"0.5\"/>\n"
        "  <Param Name=\"FontFilterInfo\" Value=\"6,1FF&amp;x\"/>\n"
        "  <Param Name=\"NoValue\"/>\n"
        "</ModuleConfig>\n");
  list_->byReserved[0] = 0x5A;
  ASSERT_EQ(OV_M_GetDefaultConfigByFile(module_, "FakeAlgorithm.xml", list_.get(), 0), 0);
  ASSERT_EQ(list_->nNum, 3);
  EXPECT_STREQ(list_->stParam[0].szName, "MinConfidence");
  EXPECT_STREQ(list_->stParam[0].szValue, "0.5");
  EXPECT_STREQ(list_->stParam[1].szValue, "6,1FF&x");
  EXPECT_STREQ(list_->stParam[2].szValue, "");
  EXPECT_EQ(list_->byReserved[0], 0x5A);  // the tail is not touched

  // Current values: the module object's where it answers, the file's elsewhere.
  FakeModule mod;
  mod.m_hModule = module_;
  OvHost_AttachModule(module_, &mod);
  ASSERT_EQ(OV_M_GetCurrentConfigByFile(module_, "FakeAlgorithm.xml", list_.get(), 0), 0);
  EXPECT_STREQ(list_->stParam[0].szValue, "0.75");
  EXPECT_STREQ(list_->stParam[1].szValue, "6,1FF&x");
  // The base's save fills the record's list through GetAllParamList.
  std::unique_ptr<SAVE_MODULE_DATA_PARAM> save(new SAVE_MODULE_DATA_PARAM{});
  ASSERT_EQ(mod.SaveModuleData(save.get()), 0);
  EXPECT_EQ(save->stParamList.nNum, 3);
  EXPECT_STREQ(save->stParamList.stParam[0].szValue, "0.75");
  OvHost_AttachModule(module_, nullptr);
}

TEST_F(OvConfig, MissingMalformedAndRefusedFiles) {
  std::string many = "<ModuleConfig>";
  for (int i = 0; i < 257; ++i) many += "<Param Name=\"p" + std::to_string(i) + "\" Value=\"1\"/>";
  many += "</ModuleConfig>";
  write("Many.xml", many);
  write("Broken.xml", "<ModuleConfig><Param Name=\"a\" Value=\"1\">");
  write("Root.xml", "<Other><Param Name=\"a\" Value=\"1\"/></Other>");
  write("Long.xml", "<ModuleConfig><Param Name=\"a\" Value=\"" + std::string(1024, 'v') +
                        "\"/></ModuleConfig>");
  write("Nameless.xml", "<ModuleConfig><Param Value=\"1\"/></ModuleConfig>");
  const struct {
    const char* file;
    int32_t status;
  } cases[] = {
      {"Missing.xml", 0}, {"Many.xml", OV_M_ERR_CONFIG}, {"Broken.xml", OV_M_ERR_CONFIG},
      {"Root.xml", OV_M_ERR_CONFIG}, {"Long.xml", OV_M_ERR_CONFIG},
      {"Nameless.xml", OV_M_ERR_CONFIG}, {"../Many.xml", OV_M_ERR_NULL}, {"", OV_M_ERR_NULL},
  };
  for (const auto& c : cases) {
    list_->nNum = 77;
    EXPECT_EQ(OV_M_GetDefaultConfigByFile(module_, c.file, list_.get(), 0), c.status) << c.file;
    if (c.status != OV_M_ERR_NULL) {
      EXPECT_EQ(list_->nNum, 0) << c.file;
    }
  }
  // Exactly 256 is fine.
  many = "<ModuleConfig>";
  for (int i = 0; i < 256; ++i) many += "<Param Name=\"p" + std::to_string(i) + "\" Value=\"1\"/>";
  write("Full.xml", many + "</ModuleConfig>");
  EXPECT_EQ(OV_M_GetDefaultConfigByFile(module_, "Full.xml", list_.get(), 0), 0);
  EXPECT_EQ(list_->nNum, 256);
  // No configuration folder: an empty list.
  void* bare = OvHost_CreateModuleHandle(1, 0, nullptr);
  list_->nNum = 5;
  EXPECT_EQ(OV_M_GetDefaultConfigByFile(bare, "Full.xml", list_.get(), 0), 0);
  EXPECT_EQ(list_->nNum, 0);
  OvHost_DestroyModuleHandle(bare);
}

}  // namespace
