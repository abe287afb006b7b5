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

}  // namespace tool_test
