// The segmentation tool against the scripted dispatcher: the records of
// its one run code, the segment map and the failure paths.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "sdk/segment/tql_cnnsegment.h"
#include "testkit/scripted_dispatcher.h"
#include "testkit/scripted_tool_rig.h"
#include "testkit/tool_test_util.h"
#include "src/Algorithms/include/tql_segment_records.h"

namespace {

using namespace Tessaly::CNNSegment;

using SegmentToolRig = tool_test::ScriptedToolTest<ICNNSegmentTool, CreateCNNSegmentToolInstance,
                                                   DestroyCNNSegmentToolInstance>;

// Replaces the algorithm with a callback that records what each run passes in and paints a known
// pattern into the map, so the tests can check both directions of the exchange.
class SegmentToolTest : public SegmentToolRig {
 protected:
  void SetUp() override {
    StartTool(70, 52, Tessaly::TQL_PIXEL_MONO8);
    scripted::script().process = [this](int32_t type, int32_t code, void* in, void* out) {
      EXPECT_EQ(type, 10005);
      codes_.push_back(code);
      memcpy(&input_, in, sizeof(input_));
      // The descriptors live on the stack of Process, so they are copied here; input_.image and
      // input_.region must not be followed after the run. The plane pointers inside the copies
      // still refer to the images' own pixels.
      memcpy(&image_seen_, input_.image, sizeof(image_seen_));
      if (input_.region != nullptr) memcpy(&region_seen_, input_.region, sizeof(region_seen_));
      auto* o = static_cast<TQL_SEGMENT_OUTPUT*>(out);
      map_seen_ = o->map;
      // Sets one pixel per row, at column y modulo the width. In a 70 by 52 map this is the
      // diagonal, so row 3 has 255 at column 3 and 0 at column 4.
      for (int32_t y = 0; y < o->map.height; ++y)
        static_cast<uint8_t*>(o->map.plane[0])[y * o->map.pitch[0] + y % o->map.width] = 255;
      o->class_count = 1;
      return 0;
    };
  }

  std::vector<int32_t> codes_;
  TQL_SEGMENT_INPUT input_;
  ZRK_IMAGE image_seen_, region_seen_, map_seen_;
};

TEST(SegmentToolFactory, CreateAndDestroyStatuses) {
  scripted::reset();
  // The statuses have their top bit set and are negative as int32_t, hence the casts to unsigned.
  EXPECT_EQ((uint32_t)CreateCNNSegmentToolInstance(nullptr, 1), 0x80100006u);
  EXPECT_EQ((uint32_t)DestroyCNNSegmentToolInstance(nullptr), 0x80100006u);
  // A handle that cannot be created must surface as the factory's own status and leave the
  // caller's pointer as it was.
  scripted::script().status["CreateHandle"] = (int32_t)0x80100014;
  ICNNSegmentTool* untouched = nullptr;
  EXPECT_EQ((uint32_t)CreateCNNSegmentToolInstance(&untouched, 1), 0x80100014u);
  EXPECT_EQ(untouched, nullptr);
  scripted::reset();
  ICNNSegmentTool* tool = nullptr;
  ASSERT_EQ(CreateCNNSegmentToolInstance(&tool, 2), 0);
  EXPECT_EQ(scripted::script().Of("CreateHandle")[0].type, 10005);
  // The device type given to the factory has to reach the create record unchanged.
  EXPECT_EQ(scripted::script().Of("CreateHandle")[0].record[4], 2);
  EXPECT_EQ(DestroyCNNSegmentToolInstance(tool), 0);
  EXPECT_EQ(scripted::script().live_handles, 0);
}

// Follows two successful runs: the first on the whole image, the second with a rectangle and a
// resized image.
TEST_F(SegmentToolTest, RunWritesTheMapOfTheImageSize) {
  const uint8_t model[5] = {9, 8, 7, 6, 5};
  tool_->GetBasicParam()->SetModelData(model, 5);
  tool_->SetInputImage(image_);
  EXPECT_EQ(tool_->GetResult(), nullptr);
  tool_->Process();
  // One Process call must reach the algorithm exactly once, with run code 2.
  ASSERT_EQ(codes_, std::vector<int32_t>{2});
  const auto inits = scripted::script().Of("InitModel");
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].model, std::vector<uint8_t>(model, model + 5));
  EXPECT_EQ(inits[0].record[16], 0);
  EXPECT_TRUE(scripted::script().Of("UpdateHandle").empty());

  EXPECT_EQ(input_.roi.x, 0);
  EXPECT_EQ(input_.roi.y, 0);
  EXPECT_EQ(input_.roi.width, 70);
  EXPECT_EQ(input_.roi.height, 52);
  EXPECT_EQ(input_.region, nullptr);
  EXPECT_EQ(input_.region_flag, 0);
  EXPECT_EQ(input_.reserved, 0);
  // Equal addresses show that the algorithm reads the caller's pixels directly and not a copy.
  EXPECT_EQ(image_seen_.plane[0], image_->GetImageData(0)->data);

  ICNNSegmentResult* result = tool_->GetResult();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetClassNum(), 1);
  Tessaly::ITQLImage* map = result->GetSegmentMap();
  // The algorithm also writes straight into the map the caller gets, so no copying step follows
  // the run.
  EXPECT_EQ(map_seen_.plane[0], map->GetImageData(0)->data);
  EXPECT_EQ(map_seen_.format, 1);
  EXPECT_EQ(map->GetWidth(), 70u);
  EXPECT_EQ(map->GetHeight(), 52u);
  const auto* p = static_cast<const uint8_t*>(map->GetImageData(0)->data);
  const int32_t pitch = map->GetImageData(0)->pitch;
  EXPECT_EQ(p[3 * pitch + 3], 255);
  EXPECT_EQ(p[3 * pitch + 4], 0);

  // A later run on a smaller ROI still maps the whole image, in the same object.
  Tessaly::ITQLRectangle* roi = nullptr;
  // The expected values fit a rectangle given by centre and size and cut to whole pixels: left 20
  // - 5.3 = 14.7 gives 14, top 20 - 4.2 = 15.8 gives 15, and 10.6 by 8.4 gives 10 by 8.
  ASSERT_EQ(CreateRectangleInstance(&roi, 20.0f, 20.0f, 10.6f, 8.4f), 0);
  tool_->SetROI(roi);
  image_->Reinit(90, 60, Tessaly::TQL_PIXEL_MONO8);
  tool_->Process();
  EXPECT_EQ(input_.roi.x, 14);
  EXPECT_EQ(input_.roi.y, 15);
  EXPECT_EQ(input_.roi.width, 10);
  EXPECT_EQ(input_.roi.height, 8);
  // The map is resized in place, so a pointer kept from the first run now shows the second run's
  // map.
  EXPECT_EQ(tool_->GetResult()->GetSegmentMap(), map);
  EXPECT_EQ(map->GetWidth(), 90u);
  EXPECT_EQ(map->GetHeight(), 60u);
  // The model did not change between the runs, so it must not be handed over a second time.
  EXPECT_EQ(scripted::script().Of("InitModel").size(), 1u);
  DestroyRectangleInstance(roi);
}

// Covers the order of precedence: a region image wins over a polygon, a polygon is turned into a
// mask, and with neither the rectangle covers the whole image.
TEST_F(SegmentToolTest, RegionImageOrMaskTravelsAsDescriptor) {
  Tessaly::ITQLImage* region = nullptr;
  ASSERT_EQ(CreateImageInstance(&region), 0);
  region->Reinit(70, 52, Tessaly::TQL_PIXEL_MONO8);
  tool_->SetInputImage(image_);
  tool_->SetRegionImage(region);
  Tessaly::ITQLPolygon* polygon = nullptr;
  ASSERT_EQ(CreatePolygonInstance(&polygon), 0);
  polygon->AddVertex(10, 10, -1);
  polygon->AddVertex(40, 10, -1);
  polygon->AddVertex(25, 40, -1);
  tool_->SetROI(polygon);
  tool_->Process();
  EXPECT_EQ(input_.region_flag, 1);
  EXPECT_EQ(region_seen_.plane[0], region->GetImageData(0)->data);
  // The rectangle stays zero when a region image is passed; the algorithm gets one or the other.
  EXPECT_EQ(input_.roi.width, 0);
  // Without the region image the polygon's mask is used.
  tool_->SetRegionImage(nullptr);
  tool_->Process();
  EXPECT_EQ(input_.region_flag, 1);
  EXPECT_NE(region_seen_.plane[0], region->GetImageData(0)->data);
  // In row 20 the triangle spans columns 15 to 35, so column 25 is inside. Row 50 lies below its
  // lowest vertex at 40, so column 60 there is outside.
  EXPECT_NE(static_cast<const uint8_t*>(region_seen_.plane[0])[20 * region_seen_.pitch[0] + 25], 0);
  EXPECT_EQ(static_cast<const uint8_t*>(region_seen_.plane[0])[50 * region_seen_.pitch[0] + 60], 0);
  // Without ROI the whole image again.
  tool_->SetROI(nullptr);
  tool_->Process();
  EXPECT_EQ(input_.region_flag, 0);
  EXPECT_EQ(input_.roi.width, 70);
  DestroyPolygonInstance(polygon);
  DestroyImageInstance(region);
}

// Each failure is scripted, checked and cleared in turn, so the order matters: later steps count
// on the model and result state left by earlier ones.
TEST_F(SegmentToolTest, FailuresLeaveNoResult) {
  EXPECT_THROWS(tool_->SetInputImage(nullptr), 4, 0x80100006,
                "Input image to be processed can't be null.");
  // The refused null image was not stored as an input, so the run stops at its own check with a
  // different message.
  EXPECT_THROWS(tool_->Process(), 4, 0x80100004, "Input image can't be null.");
  tool_->SetInputImage(image_);
  // Without any model the algorithm is asked anyway and its status is thrown.
  scripted::script().status["Process"] = 0x10206000;
  EXPECT_THROWS(tool_->Process(), 7, 0x10206000, "Algorithm process fail.");
  EXPECT_TRUE(scripted::script().Of("InitModel").empty());
  EXPECT_EQ(tool_->GetResult(), nullptr);
  scripted::script().status.clear();
  tool_->Process();
  ASSERT_NE(tool_->GetResult(), nullptr);
  // Failing after a success shows that the earlier result is withdrawn, not just that none was
  // ever made.
  scripted::script().status["Process"] = 0x10000008;
  EXPECT_THROWS(tool_->Process(), 7, 0x10000008, "Algorithm process fail.");
  EXPECT_EQ(tool_->GetResult(), nullptr);
  scripted::script().status.clear();

  // SetModelData then LoadModel before a run hands only the file's model over.
  tool_test::ScratchDir dir;
  // The upper-case extension must be accepted, while the same path with .txt added is refused
  // further down.
  const std::string path = dir.Write("seg.BIN", {4, 4, 4});
  const uint8_t data[10] = {};
  ICNNSegmentBasicParam* param = tool_->GetBasicParam();
  param->SetModelData(data, 10);
  param->LoadModel(path.c_str());
  // A refused call must leave the loaded model in place; the bytes 4, 4, 4 checked below prove it.
  EXPECT_THROWS(param->SetModelData(data, 0), 4, 0x80100006, "Illegal model data or model size.");
  // A model whose handover failed still counts as pending, so the next run tries again. That makes
  // two InitModel records, and the second carries the file's bytes.
  scripted::script().status["InitModel"] = 0x10000019;
  EXPECT_THROWS(tool_->Process(), 7, 0x10000019, "Init model fail.");
  scripted::script().status.clear();
  tool_->Process();
  const auto inits = scripted::script().Of("InitModel");
  ASSERT_EQ(inits.size(), 2u);
  EXPECT_EQ(inits[1].model, (std::vector<uint8_t>{4, 4, 4}));
  EXPECT_THROWS(param->LoadModel((path + ".txt").c_str()), 4, 0x8010000E,
                "The path of importing model file is error.");

  tool_->SetRunParam("SampleInterval", "3");
  char value[256];
  tool_->GetRunParam("SampleInterval", value);
  EXPECT_STREQ(value, "3");
  // Only the read is made to fail here, after the same key was set and read back successfully.
  scripted::script().status["GetValueByString"] = (int32_t)0x80100003;
  EXPECT_THROWS(tool_->GetRunParam("SampleInterval", value), 7, 0x80100003, "Get run param fail.");
}

}  // namespace
