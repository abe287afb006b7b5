#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "modules/light/frame/module_status.h"
#include "modules/light/frame/ov_module_io.h"
#include "vendor/ovmodule/ov_host_api.h"

namespace {

// Host inputs by name; a name absent from the map is not connected.
using Inputs = std::map<std::string, std::vector<float>>;

struct Input {
  explicit Input(const Inputs& values) : h(OvHost_CreateInput()) {
    for (const auto& kv : values)
      OvHost_InputSetFloats(h, kv.first.c_str(), kv.second.data(),
                            static_cast<int32_t>(kv.second.size()));
  }
  ~Input() { OvHost_DestroyInput(h); }
  void* h;
};

std::vector<float> seq(int n, float start) {
  std::vector<float> v;
  for (int i = 0; i < n; ++i) v.push_back(start + i);
  return v;
}

}  // namespace

TEST(OvModuleIo, InputStatusTable) {
  struct Case {
    int32_t host, status;
  } cases[] = {{0, 1}, {MODU_HOST_NO_VALUE, 2}, {MODU_HOST_NOT_CONNECTED, 3},
               {MODU_ERR_ARG, 0}, {1, 0}};
  for (const Case& c : cases) {
    int32_t s = -7;
    OvModule_InputStatus(c.host, &s);
    EXPECT_EQ(s, c.status);
  }
  OvModule_InputStatus(0, nullptr);
}

TEST(OvModuleIo, NullArgumentsReadNothing) {
  Input in({{"x", {1}}});
  float f = 5;
  int32_t i = 5, s = 9;
  uint32_t n = 5;
  EXPECT_EQ(OvModule_GetInputScalar_32f(nullptr, "x", &f, &s), MODU_ERR_ARG);
  EXPECT_EQ(OvModule_GetInputScalar_32f(in.h, nullptr, &f, &s), MODU_ERR_ARG);
  EXPECT_EQ(OvModule_GetInputScalar_32i(in.h, "x", nullptr, &s), MODU_ERR_ARG);
  EXPECT_EQ(OvModule_GetInputNum(in.h, "x", &n, nullptr), MODU_ERR_ARG);
  EXPECT_EQ(OvModule_GetInputVector_32f(in.h, "x", &f, 0, nullptr), MODU_ERR_ARG);
  EXPECT_EQ(s, 9);
  EXPECT_EQ(f, 5);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(i, 5);
  // The float reader hides the host's result; the integer reader returns it.
  EXPECT_EQ(OvModule_GetInputScalar_32f(in.h, "missing", &f, &s), 0);
  EXPECT_EQ(s, 3);
  EXPECT_EQ(OvModule_GetInputScalar_32i(in.h, "missing", &i, &s), MODU_HOST_NOT_CONNECTED);
  EXPECT_EQ(OvModule_GetInputNum(in.h, "x", &n, &s), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(OvModule_GetInputVector_32f(in.h, "x", &f, 3, &s), MODU_HOST_NO_VALUE);
  EXPECT_EQ(s, 2);
}

TEST(OvModuleIo, RoiBoxCases) {
  const std::vector<float> none;
  struct Case {
    const char* what;
    Inputs in;
    bool multi;
    int32_t status, mode;
    std::vector<RoiBox> boxes;
  } cases[] = {
      {"no box input", {}, false, 0, 1, {}},
      {"lengths 3 2 5 4 1",
       {{"roicenterx", seq(3, 10)}, {"roicentery", seq(2, 20)}, {"roiwidth", seq(5, 30)},
        {"roiheight", seq(4, 40)}, {"roiangle", {15}}},
       true, 0, 2, {{10, 20, 30, 40, 15}}},
      {"angle not connected gives 0",
       {{"roicenterx", seq(2, 1)}, {"roicentery", seq(2, 2)}, {"roiwidth", seq(2, 3)},
        {"roiheight", seq(2, 4)}},
       true, 0, 2, {{1, 2, 3, 4, 0}, {2, 3, 4, 5, 0}}},
      {"angle folds",
       {{"roicenterx", {1, 1, 1}}, {"roicentery", {1, 1, 1}}, {"roiwidth", {1, 1, 1}},
        {"roiheight", {1, 1, 1}}, {"roiangle", {540, -190, 180}}},
       true, 0, 2, {{1, 1, 1, 1, 180}, {1, 1, 1, 1, 170}, {1, 1, 1, 1, 180}}},
      {"angle beyond 10000",
       {{"roicenterx", {1}}, {"roicentery", {1}}, {"roiwidth", {1}}, {"roiheight", {1}},
        {"roiangle", {10001}}},
       false, MODU_ERR_ARG, 0, {}},
      {"height missing",
       {{"roicenterx", {1}}, {"roicentery", {1}}, {"roiwidth", {1}}, {"roiangle", {0}}},
       false, MODU_ERR_ARG, 0, {}},
  };
  for (const Case& c : cases) {
    Input in(c.in);
    std::vector<RoiBox> boxes{{9, 9, 9, 9, 9}};
    int32_t mode = -1;
    EXPECT_EQ(OvModule_GetInputRoiBox(in.h, nullptr, &boxes, &mode, c.multi), c.status) << c.what;
    EXPECT_EQ(mode, c.mode) << c.what;
    ASSERT_EQ(boxes.size(), c.boxes.size()) << c.what;
    for (size_t i = 0; i < boxes.size(); ++i)
      EXPECT_EQ(memcmp(&boxes[i], &c.boxes[i], sizeof(RoiBox)), 0) << c.what << " box " << i;
  }
}

TEST(OvModuleIo, RoiBoxLimitAndUnusableValue) {
  Inputs twenty{{"roicenterx", seq(20, 0)}, {"roicentery", seq(20, 0)},
                {"roiwidth", seq(20, 1)},  {"roiheight", seq(20, 1)},
                {"roiangle", seq(20, 0)}};
  Input in(twenty);
  std::vector<RoiBox> boxes;
  int32_t mode = 0;
  ASSERT_EQ(OvModule_GetInputRoiBox(in.h, nullptr, &boxes, &mode, true), 0);
  EXPECT_EQ(boxes.size(), 16u);
  ASSERT_EQ(OvModule_GetInputRoiBox(in.h, nullptr, &boxes, &mode, false), 0);
  EXPECT_EQ(boxes.size(), 1u);
  // An unusable input holds no values, so no element is read.
  OvHost_InputSetUnusable(in.h, "roiangle");
  EXPECT_EQ(OvModule_GetInputRoiBox(in.h, nullptr, &boxes, &mode, true), 0);
  EXPECT_EQ(mode, 2);
  EXPECT_TRUE(boxes.empty());
  // A required input that is not connected fails the read.
  OvHost_InputRemove(in.h, "roicentery");
  EXPECT_EQ(OvModule_GetInputRoiBox(in.h, nullptr, &boxes, &mode, true), MODU_ERR_ARG);
}

TEST(OvModuleIo, RoiAnnulusCases) {
  struct Case {
    const char* what;
    Inputs in;
    int32_t status, mode;
    std::vector<RoiAnnulus> annuli;
  } cases[] = {
      {"none", {}, 0, 1, {}},
      {"no extent: full circle, no inner: 0",
       {{"roiAnnulusCenterX", {5}}, {"roiAnnulusCenterY", {6}}, {"roiAnnulusOuterRadius", {7}},
        {"roiAnnulusStartAngle", {190}}},
       0, 2, {{5, 6, 0, 7, -170, 360}}},
      {"extent clamped",
       {{"roiAnnulusCenterX", {5, 1}}, {"roiAnnulusCenterY", {6, 1}},
        {"roiAnnulusInnerRadius", {2, 1}}, {"roiAnnulusOuterRadius", {7, 1}},
        {"roiAnnulusAngleExtend", {725, -400}}},
       0, 2, {{5, 6, 2, 7, 0, 360}, {1, 1, 1, 1, 0, -360}}},
      {"outer radius missing: mode stays 2",
       {{"roiAnnulusCenterX", {5}}, {"roiAnnulusCenterY", {6}}},
       MODU_ERR_ARG, 2, {}},
      {"start beyond 10000",
       {{"roiAnnulusCenterX", {5}}, {"roiAnnulusCenterY", {6}}, {"roiAnnulusOuterRadius", {7}},
        {"roiAnnulusStartAngle", {-10001}}},
       MODU_ERR_ARG, 2, {}},
  };
  for (const Case& c : cases) {
    Input in(c.in);
    std::vector<RoiAnnulus> annuli;
    int32_t mode = -1;
    EXPECT_EQ(OvModule_GetInputRoiAnnulus(in.h, nullptr, &annuli, &mode, true), c.status)
        << c.what;
    EXPECT_EQ(mode, c.mode) << c.what;
    ASSERT_EQ(annuli.size(), c.annuli.size()) << c.what;
    for (size_t i = 0; i < annuli.size(); ++i)
      EXPECT_EQ(memcmp(&annuli[i], &c.annuli[i], sizeof(RoiAnnulus)), 0) << c.what << " " << i;
  }
}

TEST(OvModuleIo, FixtureCases) {
  const Inputs all{{"FixtureInitPointX", {1}}, {"FixtureInitPointY", {2}},
                   {"FixtureInitAngle", {181}}, {"FixtureInitScaleX", {0}},
                   {"FixtureInitScaleY", {2}},  {"FixtureRunPointX", {3}},
                   {"FixtureRunPointY", {4}},   {"FixtureRunAngle", {-541}},
                   {"FixtureRunScaleX", {1}},   {"FixtureRunScaleY", {0}}};
  {
    Input in(all);
    FixtureRecord init{}, run{};
    int32_t flag = 0;
    ASSERT_EQ(OvModule_GetInputFixture(in.h, &init, &run, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(init.fAngle, -179.0f);
    EXPECT_EQ(run.fAngle, 179.0f);
    EXPECT_EQ(init.fScaleX, 1.0f);
    EXPECT_EQ(init.fScaleY, 2.0f);
    EXPECT_EQ(run.fScaleY, 1.0f);
    EXPECT_EQ(run.fPointY, 4.0f);
  }
  {
    // Some connected, the others not: 1 & 3 = 1.
    Input in({{"FixtureInitPointX", {1}}, {"FixtureRunAngle", {0}}});
    FixtureRecord init{}, run{};
    int32_t flag = 0;
    ASSERT_EQ(OvModule_GetInputFixture(in.h, &init, &run, &flag), 0);
    EXPECT_EQ(flag, 1);
  }
  {
    Input in({});
    FixtureRecord init{}, run{};
    int32_t flag = 0;
    ASSERT_EQ(OvModule_GetInputFixture(in.h, &init, &run, &flag), 0);
    EXPECT_EQ(flag, 3);
    EXPECT_EQ(init.fScaleX, 1.0f);
  }
  {
    Inputs bad = all;
    bad["FixtureRunAngle"] = {10000.5f};
    Input in(bad);
    FixtureRecord init{}, run{};
    int32_t flag = 0;
    EXPECT_EQ(OvModule_GetInputFixture(in.h, &init, &run, &flag), MODU_ERR_ARG);
  }
  {
    // A read that fails outright ends the reader.
    Input in(all);
    OvHost_InjectStatus("OV_M_GetFloat", "FixtureRunPointX", 1, MODU_ERR_GENERAL);
    FixtureRecord init{}, run{};
    int32_t flag = 0;
    EXPECT_EQ(OvModule_GetInputFixture(in.h, &init, &run, &flag), MODU_ERR_ARG);
    OvHost_ClearInjections();
  }
}

// Image reader: pitches per format, planar planes, short data refused.
TEST(OvModuleIo, ImageCases) {
  struct Case {
    const char* what;
    int32_t host_format, width, height, bytes;
    int32_t status, valid, format, pitch0;
  } cases[] = {
      {"mono", 0x01080001, 100, 3, 300, 0, 1, 1, 100},
      {"general mono", 0x01000000, 10, 3, 30, 0, 1, 1, 10},
      {"rgb packed", 0x02180014, 100, 2, 600, 0, 1, 201, 300},
      {"rgb planar", 0x02180021, 100, 2, 600, 0, 1, 200, 100},
      {"planar short", 0x02180021, 100, 2, 599, MODU_ERR_ARG, 1, 200, 100},
      {"mono short", 0x01080001, 100, 3, 299, MODU_ERR_ARG, 1, 1, 100},
      {"zero width", 0x01080001, 0, 3, 300, 0, 0, 1, 0},
      {"unsupported format", 0x02100032, 10, 3, 90, MODU_ERR_GENERAL, 1, -1, -1},
  };
  for (const Case& c : cases) {
    void* in = OvHost_CreateInput();
    std::vector<uint8_t> data(static_cast<size_t>(c.bytes), 7);
    OvHost_InputSetImage(in, "InImage", data.data(), c.bytes);
    OvHost_InputSetInts(in, "InImageWidth", &c.width, 1);
    OvHost_InputSetInts(in, "InImageHeight", &c.height, 1);
    OvHost_InputSetInts(in, "InImagePixelFormat", &c.host_format, 1);
    ModuImageRecord img;
    memset(&img, 0, sizeof(img));
    img.nFormat = -1;
    img.nPitch[0] = -1;
    int32_t length = 0, valid = -1;
    EXPECT_EQ(OvModule_GetInputImage(in, &img, &length, &valid), c.status) << c.what;
    EXPECT_EQ(valid, c.valid) << c.what;
    EXPECT_EQ(length, c.bytes) << c.what;
    EXPECT_EQ(img.nFormat, c.format) << c.what;
    EXPECT_EQ(img.nPitch[0], c.pitch0) << c.what;
    if (c.status == 0 && c.format == 200) {
      ASSERT_NE(img.pPlane[0], nullptr);
      EXPECT_EQ(img.pPlane[1], img.pPlane[0] + 200);
      EXPECT_EQ(img.pPlane[2], img.pPlane[0] + 400);
      EXPECT_EQ(img.nPitch[1], 100);
      EXPECT_EQ(img.nPitch[2], 100);
    } else if (c.status == 0) {
      EXPECT_EQ(img.pPlane[1], nullptr) << c.what;
    }
    if (c.status == MODU_ERR_ARG) {
      EXPECT_EQ(img.pPlane[0], nullptr) << c.what;
    }
    OvHost_DestroyInput(in);
  }
  // Inputs that are not there: the host's code comes back.
  void* in = OvHost_CreateInput();
  ModuImageRecord img{};
  int32_t length = 0, valid = 0;
  EXPECT_EQ(OvModule_GetInputImage(in, &img, &length, &valid), MODU_HOST_NOT_CONNECTED);
  EXPECT_EQ(OvModule_GetInputImage(in, nullptr, &length, &valid), MODU_ERR_ARG);
  OvHost_DestroyInput(in);
}

TEST(OvModuleIo, WritersAndPixelFormats) {
  void* out = OvHost_CreateOutput();
  EXPECT_EQ(OvModule_OutputScalar_32f(out, 1.5f, "F", 2), 0);
  EXPECT_EQ(OvModule_OutputScalar_32i(out, -4, "I", 0), 0);
  EXPECT_EQ(OvModule_OutputString_char(out, "text", "S", 1), 0);
  const int32_t ints[3] = {1, 2, 3};
  const float floats[2] = {0.5f, 0.25f};
  EXPECT_EQ(OvModule_OutputVector_32i(out, ints, "V", 3), 0);
  EXPECT_EQ(OvModule_OutputVector_32f(out, floats, "W", 2), 0);
  uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
  ModuImageRecord img{};
  img.nFormat = 1;
  img.nWidth = 3;
  img.nHeight = 2;
  img.nPitch[0] = 3;
  img.pPlane[0] = pixels;
  EXPECT_EQ(OvModule_OutputDstImage_8u_C1R(out, "Img", "ImgW", "ImgH", "ImgF", &img), 0);
  EXPECT_EQ(OvModule_OutputDstImage_8u_C1R(out, "Img", nullptr, "ImgH", "ImgF", &img),
            MODU_ERR_ARG);
  float f = 0;
  int32_t i = 0;
  const char* s = nullptr;
  const void* d = nullptr;
  int32_t len = 0;
  EXPECT_EQ(OvHost_OutputGetFloat(out, "F", 2, &f), 0);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(OvHost_OutputGetString(out, "S", 1, &s), 0);
  EXPECT_STREQ(s, "text");
  EXPECT_EQ(OvHost_OutputGetInt(out, "V", 2, &i), 0);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(OvHost_OutputGetFloat(out, "W", 1, &f), 0);
  EXPECT_EQ(f, 0.25f);
  EXPECT_EQ(OvHost_OutputGetImage(out, "Img", 0, &d, &len), 0);
  EXPECT_EQ(len, 6);
  EXPECT_EQ(OvHost_OutputGetInt(out, "ImgF", 0, &i), 0);
  EXPECT_EQ(i, 0x01080001);
  // Writers pass the host's failure through.
  OvHost_InjectStatus("OV_M_SetInt", "I", 1, MODU_ERR_GENERAL);
  EXPECT_EQ(OvModule_OutputScalar_32i(out, 1, "I", 0), MODU_ERR_GENERAL);
  OvHost_ClearInjections();
  OvHost_DestroyOutput(out);

  int32_t code = 77;
  EXPECT_FALSE(ConvertPixelFormat(0x02180015, &code));
  EXPECT_EQ(code, 77);
  EXPECT_TRUE(ConvertPixelFormat(0x02180021, &code));
  EXPECT_EQ(code, 200);
}
