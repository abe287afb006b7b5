// The instance segmentation library through the real dispatcher and the
// CPU back end on a net that marks pixels of the value 255 as instances.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "sdk/instseg/tql_cnninstancesegment.h"
#include "testkit/tool_test_util.h"
#include "testkit/zrkcnn_head_net.h"

namespace {

using namespace Tessaly::CNNInstanceSegment;

// Writes w bytes per row, so the image must have one byte per pixel. Nothing is clipped: the
// rectangle has to lie inside the image.
void Fill(Tessaly::ITQLImage* image, int x, int y, int w, int h, uint8_t v) {
  const Tessaly::TQLImagePlane* p = image->GetImageData(0);
  for (int r = y; r < y + h; ++r) memset(static_cast<uint8_t*>(p->data) + r * p->pitch + x, v, (size_t)w);
}

TEST(InstanceSegmentEndToEnd, PlantedInstancesComeBackWithMapAndContours) {
  zrk_test::HeadNetInput hin;
  hin.width = hin.height = 64;
  hin.subtype = 0x90001;
  tool_test::ScratchDir dir;
  const std::string path =
      dir.Write("inst.bin", zrk_test::instance_head_net(hin, 8, 8, {"washer"}));

  Tessaly::ITQLImage* image = nullptr;
  ASSERT_EQ(CreateImageInstance(&image), 0);
  image->Reinit(64, 64, Tessaly::TQL_PIXEL_MONO8);
  // A block of 5 by 5 pixels from 20 to 24 with a core of 255 from 21 to 23. The core is written
  // second, or the 200 would cover it.
  Fill(image, 20, 20, 5, 5, 200);
  Fill(image, 21, 21, 3, 3, 255);
  // Starts at column 44 and row 40, far enough from the first block that the two share no pixel.
  Fill(image, 44, 40, 5, 5, 200);
  Fill(image, 45, 41, 3, 3, 255);

  ICNNInstanceSegmentTool* tool = nullptr;
  ASSERT_EQ(CreateCNNInstanceSegmentToolInstance(&tool, 1), 0);
  tool->GetBasicParam()->LoadModel(path.c_str());
  tool->SetRunParam("MaxObjNum", "5");
  tool->SetRunParam("MaxOverlap", "0.1");  // one instance per bright block
  tool->SetInputImage(image);
  // Catching the exception lets the assertion print its code and text if the run fails.
  const tool_test::Thrown t = tool_test::Catch([&] { tool->Process(); });
  ASSERT_FALSE(t.thrown) << std::hex << t.code << " " << t.text;
  ICNNInstanceSegmentResult* result = tool->GetResult();
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->GetSegmentNumber(), 2);
  Tessaly::ITQLImage* map = result->GetSegmentMap();
  ASSERT_EQ(map->GetWidth(), 64u);
  const Tessaly::TQLImagePlane* m = map->GetImageData(0);
  const auto* px = static_cast<const uint8_t*>(m->data);
  // Row 5, column 5 lies outside both blocks, so it has to be background.
  EXPECT_EQ(px[5 * m->pitch + 5], 0);
  for (int i = 0; i < 2; ++i) {
    ICNNInstanceSegmentInfo* info = result->GetSegmentInfo(i);
    char name[128];
    info->GetClassName(name);
    EXPECT_STREQ(name, "washer");
    Tessaly::ITQLRectangle* box = info->GetBox();
    // The order of the instances is left open. Half the image width, 32, tells them apart by their
    // centres.
    const bool first = box->GetCenterX() < 32.0f;
    // A block of 5 pixels from 20 has its centre at 20 + 2.5 = 22.5; the one from 44 has it at
    // 46.5.
    EXPECT_NEAR(box->GetCenterX(), first ? 22.5 : 46.5, 1.5);
    EXPECT_NEAR(box->GetCenterY(), first ? 22.5 : 42.5, 1.5);
    EXPECT_FLOAT_EQ(box->GetAngle(), 0.0f);
    // The map numbers the instance's own pixels with its 1-based place.
    const int cx = first ? 22 : 46, cy = first ? 22 : 42;
    EXPECT_EQ(px[cy * m->pitch + cx], i + 1);
    Tessaly::ITQLPolygon* contour = info->GetContour();
    // Three vertices are the fewest that enclose an area, and 16 is the most an item can carry.
    EXPECT_GE(contour->GetVertexNum(), 3);
    EXPECT_LE(contour->GetVertexNum(), 16);
    for (int v = 0; v < contour->GetVertexNum(); ++v) {
      float x = 0, y = 0;
      contour->GetVertex(v, &x, &y);
      // A loose bound: it catches a contour given to the wrong instance, as the two centres are 24
      // columns apart.
      EXPECT_NEAR(x, cx, 8.0f);
      EXPECT_NEAR(y, cy, 8.0f);
    }
  }
  // A region image limited to the first instance finds only that one.
  Tessaly::ITQLImage* region = nullptr;
  ASSERT_EQ(CreateImageInstance(&region), 0);
  region->Reinit(64, 64, Tessaly::TQL_PIXEL_MONO8);
  // Covers rows and columns 0 to 33, which hold the whole first block and nothing of the second.
  Fill(region, 0, 0, 34, 34, 255);
  tool->SetRegionImage(region);
  // The tool reuses its result object, so the pointer in result now shows this run too.
  tool->Process();
  ASSERT_EQ(tool->GetResult()->GetSegmentNumber(), 1);
  EXPECT_NEAR(tool->GetResult()->GetSegmentInfo(0)->GetBox()->GetCenterX(), 22.5, 1.5);
  // Detaches the region before it is destroyed. The test made both images and destroys them itself
  // once the tool is gone.
  tool->SetRegionImage(nullptr);

  EXPECT_EQ(DestroyCNNInstanceSegmentToolInstance(tool), 0);
  DestroyImageInstance(region);
  DestroyImageInstance(image);
}

}  // namespace
