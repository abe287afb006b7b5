// The character detection library through the real dispatcher and the CPU
// back end: a planted character grid comes back in image pixels.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "sdk/chardetect/tql_cnnchardetect.h"
#include "testkit/tool_test_util.h"
#include "testkit/zrkcnn_char_net.h"

namespace {

using namespace Tessaly::CNNCharDetect;

// Every 16-pixel cell of the 128 x 64 net input holds a character of half
// the cell's sides.
void ExpectGrid(ICNNCharDetectResult* result, float x, float y, float w, float h, int want) {
  ASSERT_EQ(result->GetPredictNumber(), want);
  const double sx = 128.0 / w, sy = 64.0 / h;
  for (int k = 0; k < want; ++k) {
    Tessaly::ITQLRectangle* box = result->GetPredictInfo(k)->GetBox();
    const double j = std::round((box->GetCenterX() - x) * sx / 16.0 - 0.5);
    const double i = std::round((box->GetCenterY() - y) * sy / 16.0 - 0.5);
    EXPECT_NEAR(box->GetCenterX(), x + (j + 0.5) * 16.0 / sx, 0.5) << k;
    EXPECT_NEAR(box->GetCenterY(), y + (i + 0.5) * 16.0 / sy, 0.5) << k;
    EXPECT_NEAR(box->GetWidth(), 8.0 / sx, 0.5) << k;
    EXPECT_NEAR(box->GetHeight(), 8.0 / sy, 0.5) << k;
    EXPECT_NEAR(box->GetAngle(), 0.0f, 1e-4f) << k;
    EXPECT_NEAR(result->GetPredictInfo(k)->GetScore(), 0.9f, 1e-6f) << k;
  }
}

TEST(CharDetectEndToEnd, PlantedGridInImagePixels) {
  zrk_test::CharNetSpec spec;
  spec.class_probs = {0.2f, 0.9f};
  const zrk_test::Bytes model = zrk_test::char_net_model(spec);
  Tessaly::ITQLImage* image = nullptr;
  ASSERT_EQ(CreateImageInstance(&image), 0);
  image->Reinit(300, 140, Tessaly::TQL_PIXEL_MONO8);
  memset(image->GetImageData(0)->data, 100, static_cast<size_t>(image->GetImageData(0)->size));
  Tessaly::ITQLRectangle* roi = nullptr;
  ASSERT_EQ(CreateRectangleInstance(&roi, 20.0f + 128.0f, 10.0f + 64.0f, 256.0f, 128.0f), 0);

  ICNNCharDetectTool* tool = nullptr;
  ASSERT_EQ(CreateCNNCharDetectToolInstance(&tool, 1), 0);
  tool->GetBasicParam()->SetModelData(model.data(), static_cast<uint32_t>(model.size()));
  tool->SetInputImage(image);
  tool->SetROI(roi);
  const tool_test::Thrown t = tool_test::Catch([&] { tool->Process(); });
  ASSERT_FALSE(t.thrown) << std::hex << t.code << " " << t.text;
  ExpectGrid(tool->GetResult(), 20, 10, 256, 128, 1);  // one item by default

  tool->SetRunParam("MaxObjNum", "100");
  tool->Process();
  ExpectGrid(tool->GetResult(), 20, 10, 256, 128, 32);

  // A region image: the bounding box of its pixels is the processing rectangle.
  Tessaly::ITQLImage* region = nullptr;
  ASSERT_EQ(CreateImageInstance(&region), 0);
  region->Reinit(300, 140, Tessaly::TQL_PIXEL_MONO8);
  const Tessaly::TQLImagePlane* p = region->GetImageData(0);
  for (int y = 30; y < 30 + 96; ++y) memset(static_cast<uint8_t*>(p->data) + y * p->pitch + 40, 1, 200);
  tool->SetRegionImage(region);
  tool->Process();
  ExpectGrid(tool->GetResult(), 40, 30, 200, 96, 32);

  // The algorithm's own check comes back as the run's failure.
  tool->SetRegionImage(nullptr);
  roi->SetCenterX(500.0f);  // left edge 372: beside the image
  tool->SetROI(roi);
  EXPECT_THROWS(tool->Process(), 7, 0x1000002D, "Algorithm process fail.");
  EXPECT_EQ(tool->GetResult(), nullptr);

  EXPECT_EQ(DestroyCNNCharDetectToolInstance(tool), 0);
  DestroyRectangleInstance(roi);
  DestroyImageInstance(region);
  DestroyImageInstance(image);
}

}  // namespace
