// The detection library through the real dispatcher and the CPU back end:
// a net that boxes the bright blocks of the image.
#include <gtest/gtest.h>
#include <string.h>

#include "sdk/detect/tql_cnndetect.h"
#include "testkit/tool_test_util.h"
#include "testkit/zrkcnn_head_net.h"

namespace {

using namespace Tessaly::CNNDetect;

// Rows are addressed through the plane's pitch, which may exceed the width in bytes. One byte is
// written per pixel, so this suits 8-bit planes only, and nothing is clipped: the rectangle has to
// lie inside the image.
void Fill(Tessaly::ITQLImage* image, int x0, int y0, int w, int h, uint8_t v) {
  const Tessaly::TQLImagePlane* p = image->GetImageData(0);
  for (int y = y0; y < y0 + h; ++y)
    memset(static_cast<uint8_t*>(p->data) + y * p->pitch + x0, v, static_cast<size_t>(w));
}

TEST(DetectEndToEnd, BrightBlocksComeBackAsBoxes) {
  zrk_test::HeadNetInput hin;
  zrk_test::DetectHead head;
  const zrk_test::Bytes model = zrk_test::detect_head_net(hin, head, {"nut"});
  Tessaly::ITQLImage* image = nullptr;
  ASSERT_EQ(CreateImageInstance(&image), 0);
  image->Reinit(96, 80, Tessaly::TQL_PIXEL_MONO8);
  // Blocks around net pixels (20, 5) and (3, 17) of the 64 x 64 ROI, 2:1.
  Fill(image, 16 + 2 * 19, 8 + 2 * 4, 6, 6, 253);
  Fill(image, 16 + 2 * 2, 8 + 2 * 16, 6, 6, 255);
  Tessaly::ITQLImage* region = nullptr;
  ASSERT_EQ(CreateImageInstance(&region), 0);
  region->Reinit(96, 80, Tessaly::TQL_PIXEL_MONO8);
  Fill(region, 16, 8, 64, 64, 255);
  Tessaly::ITQLRectangle* roi = nullptr;
  ASSERT_EQ(CreateRectangleInstance(&roi, 48.0f, 40.0f, 64.0f, 64.0f), 0);

  ICNNDetectTool* tool = nullptr;
  ASSERT_EQ(CreateCNNDetectToolInstance(&tool, 1), 0);
  // The model has to be set before the loop, because it is handed over only when Process runs.
  tool->GetBasicParam()->SetModelData(model.data(), static_cast<uint32_t>(model.size()));
  tool->SetRunParam("MaxObjNum", "4");
  tool->SetRunParam("OrderType", "1");
  tool->GetPerformanceAssistant()->SetThreadNum(2);
  tool->SetInputImage(image);
  tool->SetROI(roi);
  // One tool runs twice. The first pass uses the ROI, centre (48, 40) and size 64, which spans x
  // 16 to 80 and y 8 to 72. The second adds a mask that is 255 over that same square, so both
  // passes must give the same boxes.
  for (bool with_region : {false, true}) {
    tool->SetRegionImage(with_region ? region : nullptr);
    const tool_test::Thrown t = tool_test::Catch([&] { tool->Process(); });
    ASSERT_FALSE(t.thrown) << std::hex << t.code << " " << t.text;
    ICNNDetectResult* result = tool->GetResult();
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->GetPredictNumber(), 2) << with_region;
    Tessaly::ITQLRectangle* a = result->GetPredictInfo(0)->GetBox();
    Tessaly::ITQLRectangle* b = result->GetPredictInfo(1)->GetBox();
    // Expected centres are in image pixels: ROI corner plus twice the middle of the net pixel. Net
    // pixel (3, 17) gives 2 * 3.5 = 7 and 2 * 17.5 = 35, hence (23, 43); net pixel (20, 5) gives
    // 41 and 11, hence (57, 19).
    EXPECT_NEAR(a->GetCenterX(), 16 + 7, 0.5) << with_region;
    EXPECT_NEAR(a->GetCenterY(), 8 + 35, 0.5) << with_region;
    EXPECT_NEAR(b->GetCenterX(), 16 + 41, 0.5) << with_region;
    EXPECT_NEAR(b->GetCenterY(), 8 + 11, 0.5) << with_region;
    EXPECT_NEAR(b->GetWidth(), 8, 0.5);
    EXPECT_EQ(result->GetPredictInfo(1)->GetClassIndex(), 0);
    char name[128];
    result->GetPredictInfo(1)->GetClassName(name);
    EXPECT_STREQ(name, "nut");
  }
  char value[256];
  tool->GetRunParam("MaxObjNum", value);
  EXPECT_STREQ(value, "4");

  // The tool goes first because it still holds the borrowed region image from the last pass.
  EXPECT_EQ(DestroyCNNDetectToolInstance(tool), 0);
  DestroyRectangleInstance(roi);
  DestroyImageInstance(region);
  DestroyImageInstance(image);
}

}  // namespace
