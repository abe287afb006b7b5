// The instance segmentation tool against the scripted dispatcher: the
// records it sends, the instances, contours and segment map it reads back,
// and the failure paths.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/instseg/tql_cnninstancesegment.h"
#include "testkit/scripted_dispatcher.h"
#include "testkit/scripted_tool_rig.h"
#include "testkit/tool_test_util.h"
#include "src/Algorithms/include/tql_detect_records.h"

namespace {

using namespace Tessaly::CNNInstanceSegment;

using tool_test::DebugNames;
using tool_test::EnableDebugImages;

// Makes a record whose values depend on the index, so that mixed-up items show. Item(1, 16) has
// class 1, score 0.8, centre x 11.5, height 7 and (103, 6) as its point 3.
TQL_INSTANCE_SEG_ITEM Item(int32_t index, int32_t points) {
  TQL_INSTANCE_SEG_ITEM item;
  memset(&item, 0, sizeof(item));
  item.class_index = index;
  item.score = 0.9f - 0.1f * index;
  item.center_x = 10.5f + index;
  item.center_y = 20.25f;
  item.width = 8.0f;
  item.height = 6.0f + index;
  snprintf(item.class_name, sizeof(item.class_name), "obj%d", index);
  // Fills all 16 points whatever the points argument is, so only point_count decides how many the
  // tool may read.
  for (int p = 0; p < TQL_INSTANCE_SEG_MAX_POINTS; ++p) item.contour[p] = {index * 100 + p, p * 2};
  item.point_count = points;
  return item;
}

using InstanceSegmentToolRig = tool_test::ScriptedToolTest<ICNNInstanceSegmentTool, CreateCNNInstanceSegmentToolInstance,
                                                           DestroyCNNInstanceSegmentToolInstance>;

// Runs the tool against a scripted algorithm that keeps the input record and answers with the
// items given to Run. The items live in a member because the script only passes a pointer to them,
// which the tool reads after the callback has returned.
class InstanceSegmentToolTest : public InstanceSegmentToolRig {
 protected:
  void SetUp() override {
    StartTool(80, 60, Tessaly::TQL_PIXEL_RGB_PLANAR);
    model_path_ = dir_.Write("inst.bin", {3, 1, 4, 1, 5});
    scripted::script().process = [this](int32_t type, int32_t code, void* in, void* out) {
      EXPECT_EQ(type, 10009);
      EXPECT_EQ(code, 2);
      // The record is a local of Process, so it is copied for the checks that follow the run. Its
      // pointers still lead to the pixels of the images, which must exist when they are read.
      memcpy(&input_, in, sizeof(input_));
      auto* o = static_cast<TQL_INSTANCE_SEG_OUTPUT*>(out);
      // Copies the description of the map and not its pixels, so the writes below land in the
      // tool's own map.
      map_seen_ = *o->segment_map;
      // Pixel k gets the value k + 1: two items leave 1 and 2 in the first two pixels. There must
      // be no more items than pixels.
      for (size_t k = 0; k < items_.size(); ++k)
        static_cast<uint8_t*>(map_seen_.plane[0])[k] = static_cast<uint8_t>(k + 1);
      o->items = items_.data();
      o->count = static_cast<int32_t>(items_.size());
      return 0;
    };
  }
  // Exceptions of Process pass through to the test.
  void Run(std::vector<TQL_INSTANCE_SEG_ITEM> items) {
    items_ = std::move(items);
    tool_->Process();
  }

  tool_test::ScratchDir dir_;
  std::string model_path_;
  std::vector<TQL_INSTANCE_SEG_ITEM> items_;
  TQL_INSTANCE_SEG_INPUT input_;
  ZRK_IMAGE map_seen_;
};

TEST(InstanceSegmentToolFactory, CreateAndDestroyStatuses) {
  scripted::reset();
  EXPECT_EQ((uint32_t)CreateCNNInstanceSegmentToolInstance(nullptr, 1), 0x80100006u);
  EXPECT_EQ((uint32_t)DestroyCNNInstanceSegmentToolInstance(nullptr), 0x80100006u);
  // The scripted status makes the creation of the handle fail inside the factory, which has to
  // return the code and leave the caller's pointer as it was.
  scripted::script().status["CreateHandle"] = (int32_t)0x80100009;
  ICNNInstanceSegmentTool* untouched = nullptr;
  EXPECT_EQ((uint32_t)CreateCNNInstanceSegmentToolInstance(&untouched, 1), 0x80100009u);
  EXPECT_EQ(untouched, nullptr);
  // Removes the scripted failure, so the next creation can succeed.
  scripted::reset();
  ICNNInstanceSegmentTool* tool = nullptr;
  ASSERT_EQ(CreateCNNInstanceSegmentToolInstance(&tool, 2), 0);
  EXPECT_EQ(scripted::script().Of("CreateHandle")[0].type, 10009);
  EXPECT_EQ(scripted::script().Of("CreateHandle")[0].record[4], 2);
  EXPECT_EQ(DestroyCNNInstanceSegmentToolInstance(tool), 0);
  // No handle may be left once the tool is destroyed.
  EXPECT_EQ(scripted::script().live_handles, 0);
}

TEST_F(InstanceSegmentToolTest, RunSendsTheRecordsAndReadsTheInstances) {
  tool_->GetBasicParam()->LoadModel(model_path_.c_str());
  tool_->SetInputImage(image_);
  tool_->GetPerformanceAssistant()->SetThreadNum(2);
  // There is no result before the first run, although model and image are already set.
  EXPECT_EQ(tool_->GetResult(), nullptr);
  Run({Item(0, 3), Item(1, 16)});
  ASSERT_EQ(scripted::script().Of("InitModel").size(), 1u);
  EXPECT_EQ(scripted::script().Of("InitModel")[0].record[16], 9);
  // The model bytes have to arrive just as they stand in the file.
  EXPECT_EQ(scripted::script().Of("InitModel")[0].model, (std::vector<uint8_t>{3, 1, 4, 1, 5}));
  EXPECT_EQ(scripted::script().Of("UpdateHandle").size(), 2u);
  EXPECT_EQ(scripted::script().thread_num, 2);

  // All three planes of the input, whole image as rectangle, no region.
  EXPECT_EQ(input_.image.format, 200);
  // Equal pointers show that the record refers to the image's own pixels and not to a copy.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(input_.image.plane[k], image_->GetImageData(k)->data);
  EXPECT_EQ(input_.roi.x, 0);
  EXPECT_EQ(input_.roi.width, 80);
  EXPECT_EQ(input_.roi.height, 60);
  // The region record has to be zero in all its bytes, not just flagged as unused.
  const ZRK_IMAGE zero = {};
  EXPECT_EQ(memcmp(&input_.region, &zero, sizeof(zero)), 0);
  EXPECT_EQ(input_.region_flag, 0);
  EXPECT_EQ(input_.reserved, 0);

  ICNNInstanceSegmentResult* result = tool_->GetResult();
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->GetSegmentNumber(), 2);
  Tessaly::ITQLImage* map = result->GetSegmentMap();
  EXPECT_EQ(map->GetWidth(), 80u);
  EXPECT_EQ(map->GetHeight(), 60u);
  EXPECT_EQ(map->GetPixelFormat(), 1);
  // The algorithm must have been given the very pixels that the caller sees in the result.
  EXPECT_EQ(map_seen_.plane[0], map->GetImageData(0)->data);
  // The script marked pixel 1 for the second item, hence the 2.
  EXPECT_EQ(static_cast<const uint8_t*>(map->GetImageData(0)->data)[1], 2);

  for (int i = 0; i < 2; ++i) {
    ICNNInstanceSegmentInfo* info = result->GetSegmentInfo(i);
    EXPECT_EQ(info->GetClassIndex(), i);
    EXPECT_FLOAT_EQ(info->GetScore(), 0.9f - 0.1f * i);
    char name[128];
    info->GetClassName(name);
    EXPECT_EQ(std::string(name), "obj" + std::to_string(i));
    Tessaly::ITQLRectangle* box = info->GetBox();
    EXPECT_FLOAT_EQ(box->GetCenterX(), 10.5f + i);
    EXPECT_FLOAT_EQ(box->GetCenterY(), 20.25f);
    EXPECT_FLOAT_EQ(box->GetWidth(), 8.0f);
    EXPECT_FLOAT_EQ(box->GetHeight(), 6.0f + i);
    EXPECT_FLOAT_EQ(box->GetAngle(), 0.0f);
    Tessaly::ITQLPolygon* contour = info->GetContour();
    // Item 0 also has 16 points filled in, but its count of 3 is what must be followed.
    ASSERT_EQ(contour->GetVertexNum(), i == 0 ? 3 : 16);
    for (int p = 0; p < contour->GetVertexNum(); ++p) {
      float x = 0, y = 0;
      contour->GetVertex(p, &x, &y);
      EXPECT_FLOAT_EQ(x, (float)(i * 100 + p));
      EXPECT_FLOAT_EQ(y, (float)(p * 2));
    }
  }
  // With two instances the valid indexes are 0 and 1, so the number itself is the first one out of
  // range.
  EXPECT_THROWS(result->GetSegmentInfo(result->GetSegmentNumber()), 4, 0x80100005,
                "Index is out of range.");
  EXPECT_THROWS(result->GetSegmentInfo(0)->GetClassName(nullptr), 4, 0x80100006,
                "Input param can't be null.");
}

TEST_F(InstanceSegmentToolTest, InstancesAndTheMapAreReusedAcrossRuns) {
  tool_->SetInputImage(image_);
  Run({Item(0, 5), Item(1, 5), Item(2, 5), Item(3, 5), Item(4, 5)});
  // The pointers taken here are used after later runs, which works because the tool fills the same
  // objects again.
  ICNNInstanceSegmentResult* result = tool_->GetResult();
  Tessaly::ITQLImage* map = result->GetSegmentMap();
  ICNNInstanceSegmentInfo* first = result->GetSegmentInfo(0);
  Tessaly::ITQLPolygon* contour = first->GetContour();

  // Fewer instances reuse the objects; the previous vertices are gone.
  Run({Item(7, 4), Item(8, 3)});
  ASSERT_EQ(result->GetSegmentNumber(), 2);
  EXPECT_EQ(result->GetSegmentInfo(0), first);
  EXPECT_EQ(first->GetContour(), contour);
  // Without clearing there would be 5 + 4 = 9 vertices.
  EXPECT_EQ(contour->GetVertexNum(), 4);
  EXPECT_EQ(first->GetClassIndex(), 7);

  // A count beyond the record's 16 points reads 16; a negative one none.
  TQL_INSTANCE_SEG_ITEM wild = Item(2, 300);
  TQL_INSTANCE_SEG_ITEM negative = Item(3, -5);
  // Fills the name to its last byte, so the record has no terminating zero.
  memset(negative.class_name, 'w', sizeof(negative.class_name));
  // Seven items are more than the five of the first run, so the array has to grow; the two odd
  // records sit at indexes 5 and 6.
  Run({Item(0, 3), Item(1, 3), Item(2, 3), Item(3, 3), Item(4, 3), wild, negative});
  ASSERT_EQ(result->GetSegmentNumber(), 7);
  EXPECT_EQ(result->GetSegmentInfo(5)->GetContour()->GetVertexNum(), 16);
  EXPECT_EQ(result->GetSegmentInfo(6)->GetContour()->GetVertexNum(), 0);
  // One byte more than the interface asks for. The 'z' in it must survive, which shows that
  // GetClassName stops after 128 bytes.
  char name[129];
  name[128] = 'z';
  result->GetSegmentInfo(6)->GetClassName(name);
  // The 128th byte gives way to the terminator, which leaves 127 letters.
  EXPECT_EQ(std::string(name), std::string(127, 'w'));
  EXPECT_EQ(name[128], 'z');

  // A larger image makes the same map object larger.
  image_->Reinit(120, 90, Tessaly::TQL_PIXEL_MONO8);
  // A run without instances is a success: the result stays available with the number 0 and a map
  // of the new size.
  Run({});
  EXPECT_EQ(result->GetSegmentNumber(), 0);
  EXPECT_EQ(result->GetSegmentMap(), map);
  EXPECT_EQ(map->GetWidth(), 120u);
  EXPECT_EQ(map->GetHeight(), 90u);
  // With no instances even index 0 is out of range.
  EXPECT_THROWS(result->GetSegmentInfo(0), 4, 0x80100005, "Index is out of range.");
}

TEST_F(InstanceSegmentToolTest, RegionImageCarriesAllItsPlanes) {
  Tessaly::ITQLImage* region = nullptr;
  ASSERT_EQ(CreateImageInstance(&region), 0);
  region->Reinit(80, 60, Tessaly::TQL_PIXEL_RGB_PLANAR);
  tool_->SetInputImage(image_);
  tool_->SetRegionImage(region);
  EXPECT_EQ(tool_->GetRegionImage(), region);
  Run({});
  EXPECT_EQ(input_.region_flag, 1);
  // A region image takes the place of the rectangle, so the roi stays empty.
  EXPECT_EQ(input_.roi.width, 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(input_.region.plane[k], region->GetImageData(k)->data);
  // An annular sector goes through the mask tool.
  tool_->SetRegionImage(nullptr);
  Tessaly::ITQLAnnularSector* sector = nullptr;
  ASSERT_EQ(CreateAnnularSectorInstance(&sector), 0);
  sector->SetCenter({40.0f, 30.0f});
  sector->SetOuterRadius(20.0f);
  tool_->SetROI(sector);
  Run({});
  EXPECT_EQ(input_.region_flag, 1);
  EXPECT_EQ(input_.region.format, 1);
  // Row 30, column 40 is the centre given to the sector, and the mask has to mark it.
  EXPECT_NE(static_cast<const uint8_t*>(input_.region.plane[0])[30 * input_.region.pitch[0] + 40], 0);
  DestroyShapeInstance(sector);
  DestroyImageInstance(region);
}

TEST_F(InstanceSegmentToolTest, FailuresAreThrownWithTheirTexts) {
  EXPECT_THROWS(tool_->SetInputImage(nullptr), 4, 0x80100006,
                "The input image to be processed can't be null.");
  // The refused null has set nothing, so the tool still has no image.
  EXPECT_THROWS(tool_->Process(), 4, 0x80100004, "Input image can't be null.");
  tool_->SetInputImage(image_);
  // Without a model the algorithm is called anyway.
  scripted::script().status["Process"] = 0x10000004;
  // The algorithm's own code has to reach the caller unchanged.
  EXPECT_THROWS(tool_->Process(), 7, 0x10000004, "Algorithm process fail.");
  EXPECT_TRUE(scripted::script().Of("InitModel").empty());
  // Clears the scripted status so that the next run succeeds and leaves a result for the following
  // failure to take away.
  scripted::script().status.clear();
  Run({Item(0, 3)});
  ASSERT_NE(tool_->GetResult(), nullptr);

  tool_->GetBasicParam()->LoadModel(model_path_.c_str());
  scripted::script().status["InitModel"] = 0x1000002A;
  EXPECT_THROWS(tool_->Process(), 7, 0x1000002A, "Init model fail.");
  // The earlier run was good, but a failed one must not leave its result visible.
  EXPECT_EQ(tool_->GetResult(), nullptr);
  scripted::script().status.clear();
  Run({});
  // The model stays pending after the failure, so this run hands it over a second time, which
  // makes two calls.
  EXPECT_EQ(scripted::script().Of("InitModel").size(), 2u);

  scripted::script().process = [](int32_t, int32_t, void*, void* out) {
    // Items stay null here as well, but the check for a missing array looks only at positive
    // counts, so the text is that of SetSegmentNumber.
    static_cast<TQL_INSTANCE_SEG_OUTPUT*>(out)->count = -2;
    return 0;
  };
  EXPECT_THROWS(tool_->Process(), 4, 0x80100006, "Predict number can't be less than 0.");
  scripted::script().process = [](int32_t, int32_t, void*, void* out) {
    // A positive count without an array is reported as an algorithm failure, before the number of
    // the result is changed.
    static_cast<TQL_INSTANCE_SEG_OUTPUT*>(out)->count = 3;
    return 0;
  };
  EXPECT_THROWS(tool_->Process(), 7, 0x80100006, "Algorithm process fail.");
  EXPECT_EQ(tool_->GetResult(), nullptr);

  Tessaly::ITQLShape* points = nullptr;
  ASSERT_EQ(CreatePointSetInstance(reinterpret_cast<Tessaly::ITQLPointSet**>(&points)), 0);
  // A point set encloses no area, and the tool refuses it when it is set, not when it runs.
  EXPECT_THROWS(tool_->SetROI(points), 4, 0x80100001, "Unsupported shape type.");
  DestroyShapeInstance(points);

  tool_->SetRunParam("MaskThresh", "0.4");
  char value[256];
  tool_->GetRunParam("MaskThresh", value);
  EXPECT_STREQ(value, "0.4");
  scripted::script().status["LoadConfigData"] = (int32_t)0x80100010;
  EXPECT_THROWS(tool_->LoadConfiguration("<x/>", 4), 7, 0x80100010, "Load configuration fail.");
}

TEST_F(InstanceSegmentToolTest, EmptyRunStillWritesTheSegmentMap) {
  tool_test::ScratchDir debug;
  const std::string folder = EnableDebugImages(debug) + "CNNInstanceSegment";
  image_->Reinit(80, 60, Tessaly::TQL_PIXEL_MONO8);
  tool_->SetInputImage(image_);
  Run({});
  // Unset before the checks, so that a failing one cannot leave the variable to later tests.
  unsetenv("TQLALGO_DEV_ENV");
  EXPECT_EQ(tool_->GetResult()->GetSegmentNumber(), 0);
  EXPECT_EQ(tool_->GetResult()->GetSegmentMap()->GetWidth(), 80u);
  // No region was set, so there is no region image. The map is saved even though nothing was
  // found.
  EXPECT_EQ(DebugNames(folder), (std::vector<std::string>{"InputImage", "SegmentMap"}));
}

}  // namespace
