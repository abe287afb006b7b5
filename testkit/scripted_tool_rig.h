#pragma once
// The life cycle every tool test fixture shares: a fresh script, the tool
// on the scripted dispatcher, an input image, and at the end the tool, the
// shapes a test made and the image gone with no handle left behind.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "vendor/tqlimage/tql_image.h"
#include "vendor/tqlimage/tql_shape.h"
#include "testkit/scripted_dispatcher.h"
#include "support/zrk_types.h"

namespace tool_test {

template <class Tool, int32_t (*Create)(Tool**, int32_t), int32_t (*Destroy)(Tool*)>
class ScriptedToolTest : public ::testing::Test {
 protected:
  // Clears the script, then creates the tool and the image.
  void StartTool(uint32_t width, uint32_t height, int32_t format) {
    scripted::reset();
    CreateTool();
    CreateImage(width, height, format);
  }
  void CreateTool() { ASSERT_EQ(Create(&tool_, 1), 0); }
  void CreateImage(uint32_t width, uint32_t height, int32_t format) {
    ASSERT_EQ(CreateImageInstance(&image_), 0);
    image_->Reinit(width, height, format);
  }
  void TearDown() override {
    EXPECT_EQ(Destroy(tool_), 0);
    for (Tessaly::ITQLShape* s : shapes_) DestroyShapeInstance(s);
    DestroyImageInstance(image_);
    EXPECT_EQ(scripted::script().live_handles, 0);
  }

  Tool* tool_ = nullptr;
  Tessaly::ITQLImage* image_ = nullptr;
  std::vector<Tessaly::ITQLShape*> shapes_;  // destroyed after the tool
};

// A process stand-in that keeps the call's type and code, its input record
// and the image record the input points at (read during the call), and
// answers with planted.
template <class Input, class Output>
scripted::ProcessFn CaptureAndPlant(int32_t* type, int32_t* code, Input* input, ZRK_IMAGE* image,
                                    const Output* planted) {
  return [=](int32_t t, int32_t c, void* in, void* out) {
    *type = t;
    *code = c;
    memcpy(input, in, sizeof(*input));
    memcpy(image, input->image, sizeof(*image));
    memcpy(out, planted, sizeof(*planted));
    return 0;
  };
}

// A tool fixture whose process stand-in keeps what each run sent (type,
// code, input record, image record) and answers with planted_.
template <class Tool, int32_t (*Create)(Tool**, int32_t), int32_t (*Destroy)(Tool*), class Input,
          class Output>
class CapturingToolTest : public ScriptedToolTest<Tool, Create, Destroy> {
 protected:
  void StartCapturing(uint32_t width, uint32_t height, int32_t format) {
    this->StartTool(width, height, format);
    scripted::script().process =
        CaptureAndPlant(&seen_type_, &seen_code_, &input_, &image_seen_, &planted_);
  }

  Output planted_;
  Input input_;
  ZRK_IMAGE image_seen_;
  int32_t seen_type_ = 0;
  int32_t seen_code_ = 0;
};

// The whole-image input record of a run, byte for byte past the image
// pointer: the region is the image, unturned, and every other byte zero.
template <class Input>
void ExpectWholeImageInput(const Input& in, float width, float height) {
  Input expected;
  memset(&expected, 0, sizeof(expected));
  expected.image = in.image;
  expected.center_x = width / 2;
  expected.center_y = height / 2;
  expected.width = width;
  expected.height = height;
  EXPECT_EQ(memcmp(&expected, &in, sizeof(expected)), 0);
}

// The factory of a tool: null arguments refused, a failed create leaving
// the caller's pointer alone, then one create record of `type` (thread
// count 0, the device type 2, zero bytes after) and a clean destroy.
template <class Tool, int32_t (*Create)(Tool**, int32_t), int32_t (*Destroy)(Tool*)>
void ExpectFactoryStatuses(int32_t type) {
  scripted::reset();
  EXPECT_EQ((uint32_t)Create(nullptr, 1), 0x80100006u);
  EXPECT_EQ((uint32_t)Destroy(nullptr), 0x80100006u);
  scripted::script().status["CreateHandle"] = (int32_t)0x80100001;
  Tool* untouched = reinterpret_cast<Tool*>(0x1234);
  EXPECT_EQ((uint32_t)Create(&untouched, 3), 0x80100001u);
  EXPECT_EQ(untouched, reinterpret_cast<Tool*>(0x1234));
  scripted::reset();
  Tool* tool = nullptr;
  ASSERT_EQ(Create(&tool, 2), 0);
  const auto creates = scripted::script().Of("CreateHandle");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].type, type);
  std::vector<uint8_t> expected(32, 0);
  expected[4] = 2;
  EXPECT_EQ(creates[0].record, expected);
  EXPECT_EQ(Destroy(tool), 0);
  EXPECT_EQ(scripted::script().Of("DestroyHandle").size(), 1u);
  EXPECT_EQ(scripted::script().live_handles, 0);
}

// The region a run sent: centre, size and angle.
template <class Input>
void ExpectRegionSent(const Input& in, float cx, float cy, float width, float height, float angle) {
  EXPECT_FLOAT_EQ(in.center_x, cx);
  EXPECT_FLOAT_EQ(in.center_y, cy);
  EXPECT_FLOAT_EQ(in.width, width);
  EXPECT_FLOAT_EQ(in.height, height);
  EXPECT_FLOAT_EQ(in.angle, angle);
}

}  // namespace tool_test
