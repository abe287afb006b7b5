// The detection tool against the scripted dispatcher: the records it sends,
// the ROI and region choice, the result it reads back and its failures.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/detect/tql_cnndetect.h"
#include "testkit/scripted_dispatcher.h"
#include "testkit/scripted_tool_rig.h"
#include "testkit/tool_test_util.h"
#include "src/Algorithms/include/tql_detect_records.h"

namespace {

using namespace Tessaly::CNNDetect;

// A shape of a kind no tool takes.
class OddShape : public Tessaly::ITQLShape {
 public:
  int32_t GetShapeType() override { return 2; }
  Tessaly::ITQLShape* Clone() override { return new OddShape; }
};

using DetectToolRig = tool_test::ScriptedToolTest<ICNNDetectTool, CreateCNNDetectToolInstance,
                                                  DestroyCNNDetectToolInstance>;

// Runs the tool with a scripted Process callback in place of an algorithm. The callback keeps the
// input record for the test to inspect and answers with the planted items, so a test plants items,
// calls Process and then checks input_ and the tool's result.
class DetectToolTest : public DetectToolRig {
 protected:
  void SetUp() override {
    StartTool(320, 200, Tessaly::TQL_PIXEL_MONO8);
    scripted::script().process = [this](int32_t type, int32_t code, void* in, void* out) {
      seen_type_ = type;
      seen_code_ = code;
      // The copy lets tests look at the record after Process has returned. It is shallow: the
      // plane pointers in input_ still refer to the pixels of the image or of the tool's mask.
      memcpy(&input_, in, sizeof(input_));
      auto* output = static_cast<TQL_DETECT_OUTPUT*>(out);
      // The output refers straight to the fixture's vector, so items_ must not be changed while
      // Process is running.
      output->items = null_items_ ? nullptr : items_.data();
      output->count = has_count_ ? count_ : static_cast<int32_t>(items_.size());
      return 0;
    };
  }
  // The plane failure mode is set through a free function and not held by the fixture, so it is
  // put back here even when a test stops early; otherwise later tests would inherit it.
  void TearDown() override {
    ScriptedToolTest::TearDown();
    TQLImageStandIn_SetPlaneFailure(TQL_PLANE_FAILURE_NULL, nullptr);
  }

  // Gives each item values derived from its index, so swapped or mixed-up items show. Item 2, for
  // example, has class index 3, centre (21, 22.25), width 32 and the name "class2". Zero leaves an
  // empty list.
  void Plant(int n) {
    items_.assign(static_cast<size_t>(n), TQL_DETECT_ITEM{});
    for (int k = 0; k < n; ++k) {
      TQL_DETECT_ITEM& item = items_[static_cast<size_t>(k)];
      item.class_index = k + 1;
      item.score = 0.9f - 0.1f * k;
      item.center_x = 10.5f * k;
      item.center_y = 20.25f + k;
      item.width = 30.0f + k;
      item.height = 12.0f;
      item.angle = -35.5f;
      snprintf(item.class_name, sizeof(item.class_name), "class%d", k);
    }
  }
  // Takes the upper left corner, while the factory wants the centre: left 10, top 20, size 100 x
  // 50 becomes centre (60, 45). The shape is recorded in shapes_, and the tests do not destroy it
  // themselves.
  Tessaly::ITQLRectangle* Rect(float left, float top, float w, float h, float angle) {
    Tessaly::ITQLRectangle* r = nullptr;
    EXPECT_EQ(CreateRectangleInstance(&r, left + w / 2, top + h / 2, w, h), 0);
    r->SetAngle(angle);
    shapes_.push_back(r);
    return r;
  }
  // A right triangle whose long side runs along x + y = 110. Points such as (90, 90) lie in its
  // bounding box but outside the shape, which lets a test tell a true polygon mask from a filled
  // box.
  Tessaly::ITQLPolygon* Triangle() {
    Tessaly::ITQLPolygon* p = nullptr;
    EXPECT_EQ(CreatePolygonInstance(&p), 0);
    p->AddVertex(10, 10, -1);
    p->AddVertex(100, 10, -1);
    p->AddVertex(10, 100, -1);
    shapes_.push_back(p);
    return p;
  }

  std::vector<TQL_DETECT_ITEM> items_;
  bool has_count_ = false;  // else the planted items' number
  int32_t count_ = 0;
  // Sends a null item pointer whatever has been planted; together with count_ this forms a record
  // whose count has no array behind it.
  bool null_items_ = false;
  // Holds the record of the latest run that reached the callback, and has no meaningful content
  // before the first one.
  TQL_DETECT_INPUT input_;
  int32_t seen_type_ = 0;
  int32_t seen_code_ = 0;
};

TEST(DetectToolFactory, CreateAndDestroyStatuses) {
  scripted::reset();
  EXPECT_EQ((uint32_t)CreateCNNDetectToolInstance(nullptr, 1), 0x80100006u);
  EXPECT_EQ((uint32_t)DestroyCNNDetectToolInstance(nullptr), 0x80100006u);
  scripted::script().status["CreateHandle"] = (int32_t)0x80100001;
  // A made-up address that is only compared and never dereferenced. It shows that a failed
  // creation leaves the caller's pointer as it was.
  ICNNDetectTool* untouched = reinterpret_cast<ICNNDetectTool*>(0x1234);
  EXPECT_EQ((uint32_t)CreateCNNDetectToolInstance(&untouched, 3), 0x80100001u);
  EXPECT_EQ(untouched, reinterpret_cast<ICNNDetectTool*>(0x1234));

  // Clears the planted CreateHandle status, which would make the next creation fail as well.
  scripted::reset();
  ICNNDetectTool* tool = nullptr;
  ASSERT_EQ(CreateCNNDetectToolInstance(&tool, 4), 0);
  const auto creates = scripted::script().Of("CreateHandle");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].type, 10004);
  // The creation record is 32 bytes, zero except for the device type at byte 4. The whole record
  // is compared, so a stray value in any other byte fails the test.
  std::vector<uint8_t> expected(32, 0);
  expected[4] = 4;
  EXPECT_EQ(creates[0].record, expected);
  EXPECT_EQ(DestroyCNNDetectToolInstance(tool), 0);
  EXPECT_EQ(scripted::script().live_handles, 0);
}

TEST_F(DetectToolTest, WholeImageRunSendsTheRecordAndReadsTheItems) {
  // There is no result object to read before the first run, and callers have to expect null here.
  EXPECT_EQ(tool_->GetResult(), nullptr);
  tool_->GetPerformanceAssistant()->SetThreadNum(3);
  tool_->GetPerformanceAssistant()->SetCoreMask(0xF0);
  Plant(3);
  tool_->SetInputImage(image_);
  EXPECT_EQ(tool_->GetInputImage(), image_);
  tool_->Process();
  EXPECT_EQ(seen_type_, 10004);
  EXPECT_EQ(seen_code_, 2);

  // Run settings: read back, write the thread count, send the core mask.
  const auto updates = scripted::script().Of("UpdateHandle");
  // The thread count is changed by reading and then writing: flag 0 fetches the current settings
  // and flag 1 sends them back with the first byte set to 3.
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].flag, 0);
  EXPECT_EQ(updates[1].flag, 1);
  EXPECT_EQ(updates[1].record[0], 3);
  std::vector<uint8_t> mask(40, 0);
  mask[0] = 0xF0;
  const auto processes = scripted::script().Of("Process");
  // Two dispatcher calls belong to one run. The core mask goes first, in a 40-byte record with no
  // output, and the detection call follows with code 2.
  ASSERT_EQ(processes.size(), 2u);
  EXPECT_EQ(processes[0].code, 0x08010002);
  EXPECT_EQ(processes[0].record, mask);
  EXPECT_TRUE(processes[0].null_output);

  TQL_DETECT_INPUT expected;
  // Cleared with memset because the comparison below is bytewise and covers padding too. The
  // tool's record must therefore be zero wherever no field is set, including the unused planes and
  // the region.
  memset(&expected, 0, sizeof(expected));
  expected.image.format = 1;
  expected.image.width = 320;
  expected.image.height = 200;
  expected.image.pitch[0] = 320;
  expected.image.plane[0] = static_cast<uint8_t*>(image_->GetImageData(0)->data);
  // With neither ROI nor region image the rectangle covers the whole image and the region part
  // stays zero.
  expected.roi = {0, 0, 320, 200};
  EXPECT_EQ(memcmp(&expected, &input_, sizeof(expected)), 0);

  ICNNDetectResult* result = tool_->GetResult();
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->GetPredictNumber(), 3);
  for (int k = 0; k < 3; ++k) {
    ICNNDetectPredInfo* pred = result->GetPredictInfo(k);
    EXPECT_EQ(pred->GetClassIndex(), k + 1);
    EXPECT_FLOAT_EQ(pred->GetScore(), 0.9f - 0.1f * k);
    Tessaly::ITQLRectangle* box = pred->GetBox();
    EXPECT_FLOAT_EQ(box->GetCenterX(), 10.5f * k);
    EXPECT_FLOAT_EQ(box->GetCenterY(), 20.25f + k);
    EXPECT_FLOAT_EQ(box->GetWidth(), 30.0f + k);
    EXPECT_FLOAT_EQ(box->GetHeight(), 12.0f);
    EXPECT_FLOAT_EQ(box->GetAngle(), -35.5f);
    char name[128];
    // The buffer is prefilled with a non-zero character, so the zero found at index 127 can only
    // have come from copying the full 128 bytes rather than stopping at the terminator.
    memset(name, 'x', sizeof(name));
    pred->GetClassName(name);
    EXPECT_EQ(std::string(name), "class" + std::to_string(k));
    EXPECT_EQ(name[127], '\0') << "the whole field is copied";
  }
  // Valid indexes run from 0 to count - 1, so with three predictions both 3 and -1 are refused.
  EXPECT_THROWS(result->GetPredictInfo(3), 4, 0x80100005, "Index is out of range.");
  EXPECT_THROWS(result->GetPredictInfo(-1), 4, 0x80100005, "Index is out of range.");
  EXPECT_THROWS(result->GetPredictInfo(0)->GetClassName(nullptr), 4, 0x80100006,
                "Input param can't be null.");
}

TEST_F(DetectToolTest, PredictionsGrowOnlyAndAreReused) {
  tool_->SetInputImage(image_);
  Plant(5);
  tool_->Process();
  ICNNDetectPredInfo* first = tool_->GetResult()->GetPredictInfo(0);
  Tessaly::ITQLRectangle* box = first->GetBox();
  // Two items fit into the five predictions already allocated, so the same objects are filled
  // again. Pointers held by a caller stay usable but show the new run's values, and index 2 is
  // refused although its object still exists.
  Plant(2);
  tool_->Process();
  EXPECT_EQ(tool_->GetResult()->GetPredictNumber(), 2);
  EXPECT_EQ(tool_->GetResult()->GetPredictInfo(0), first);
  EXPECT_EQ(first->GetBox(), box) << "boxes are overwritten in place";
  EXPECT_THROWS(tool_->GetResult()->GetPredictInfo(2), 4, 0x80100005, "Index is out of range.");
  // Seven exceeds the capacity of five and makes the array grow, which replaces the prediction
  // objects. The pointers taken earlier are not used past this point.
  Plant(7);
  tool_->Process();
  EXPECT_EQ(tool_->GetResult()->GetPredictNumber(), 7);
  EXPECT_EQ(tool_->GetResult()->GetPredictInfo(6)->GetClassIndex(), 7);

  // Nothing found is a valid, empty result.
  Plant(0);
  tool_->Process();
  ASSERT_NE(tool_->GetResult(), nullptr);
  EXPECT_EQ(tool_->GetResult()->GetPredictNumber(), 0);
  EXPECT_THROWS(tool_->GetResult()->GetPredictInfo(0), 4, 0x80100005, "Index is out of range.");

  has_count_ = true;
  // A negative count fails the run, and the result of the successful run before it is no longer
  // offered.
  count_ = -2;
  EXPECT_THROWS(tool_->Process(), 4, 0x80100006, "Predict number can't be less than 0.");
  EXPECT_EQ(tool_->GetResult(), nullptr);
}

TEST_F(DetectToolTest, ClassNamesKeepAtMost127Characters) {
  tool_->SetInputImage(image_);
  Plant(2);
  // The first name fills the field exactly, 127 characters and a terminator. The second uses all
  // 128 bytes, so the tool has to drop the last character and end the name itself; otherwise
  // reading it as a string would run past the buffer.
  memset(items_[0].class_name, 'a', 127);
  items_[0].class_name[127] = '\0';
  memset(items_[1].class_name, 'b', 128);  // no terminator in the record
  tool_->Process();
  char name[128];
  tool_->GetResult()->GetPredictInfo(0)->GetClassName(name);
  EXPECT_EQ(std::string(name), std::string(127, 'a'));
  tool_->GetResult()->GetPredictInfo(1)->GetClassName(name);
  EXPECT_EQ(std::string(name), std::string(127, 'b'));
}

TEST_F(DetectToolTest, RoiTravelsAsRectangleOrMask) {
  tool_->SetInputImage(image_);
  // An upright rectangle travels as four integers, each truncated toward zero on its own: left
  // 10.9 becomes 10, width 100.6 becomes 100, and left -10.3 becomes -10, not -11. The limit for
  // upright lies between 0.0005 and 0.002 in either direction; beyond it a mask is sent and the
  // rectangle is all zero.
  const struct {
    const char* what;
    float left, top, w, h, angle;
    bool mask;
    ZRK_RECT rect;
  } cases[] = {
      {"upright, truncated", 10.9f, 20.7f, 100.6f, 50.2f, 0.0f, false, {10, 20, 100, 50}},
      {"within the upright tolerance", 10.9f, 20.7f, 100.6f, 50.2f, 0.0005f, false, {10, 20, 100, 50}},
      {"turned", 10.9f, 20.7f, 100.6f, 50.2f, 0.002f, true, {0, 0, 0, 0}},
      {"turned the other way", 10.0f, 20.0f, 100.0f, 50.0f, -0.002f, true, {0, 0, 0, 0}},
      {"left of the image: truncated, not clipped", -10.3f, 5.5f, 60.0f, 40.0f, 0.0f, false, {-10, 5, 60, 40}},
  };
  for (const auto& c : cases) {
    tool_->SetROI(Rect(c.left, c.top, c.w, c.h, c.angle));
    tool_->Process();
    EXPECT_EQ(input_.region_flag, c.mask ? 1 : 0) << c.what;
    EXPECT_EQ(memcmp(&input_.roi, &c.rect, sizeof(ZRK_RECT)), 0)
        << c.what << ": " << input_.roi.x << "," << input_.roi.y << " " << input_.roi.width << "x"
        << input_.roi.height;
    if (c.mask) {
      EXPECT_EQ(input_.region.format, 1) << c.what;
      EXPECT_EQ(input_.region.width, 320) << c.what;
      EXPECT_EQ(input_.region.height, 200) << c.what;
      ASSERT_NE(input_.region.plane[0], nullptr) << c.what;
      // Mask pixels are found through the mask's own pitch. Point (60, 40) lies inside both turned
      // rectangles and (300, 150) lies far outside them.
      const uint8_t* m = input_.region.plane[0];
      EXPECT_NE(m[40 * input_.region.pitch[0] + 60], 0) << c.what << ": inside";
      EXPECT_EQ(m[150 * input_.region.pitch[0] + 300], 0) << c.what << ": outside";
    } else {
      const ZRK_IMAGE zero = {};
      EXPECT_EQ(memcmp(&input_.region, &zero, sizeof(zero)), 0) << c.what;
    }
  }

  // A polygon always goes as a mask; dropping it brings the whole image back.
  tool_->SetROI(Triangle());
  tool_->Process();
  EXPECT_EQ(input_.region_flag, 1);
  // Point (20, 20) is inside the triangle. Point (90, 90) is inside its bounding box but beyond
  // the long side, so a mask that merely filled the box would fail here.
  EXPECT_NE(input_.region.plane[0][20 * input_.region.pitch[0] + 20], 0);
  EXPECT_EQ(input_.region.plane[0][90 * input_.region.pitch[0] + 90], 0);
  tool_->SetROI(nullptr);
  EXPECT_EQ(tool_->GetROI(), nullptr);
  tool_->Process();
  EXPECT_EQ(input_.region_flag, 0);
  const ZRK_RECT whole = {0, 0, 320, 200};
  EXPECT_EQ(memcmp(&input_.roi, &whole, sizeof(whole)), 0);
}

TEST_F(DetectToolTest, MaskIsRebuiltOnlyAfterImageOrRoiChanges) {
  tool_->SetInputImage(image_);
  tool_->SetROI(Triangle());
  tool_->Process();
  EXPECT_EQ(input_.region.width, 320);
  // The same image object grown behind the tool's back: the mask stays.
  image_->Reinit(400, 300, Tessaly::TQL_PIXEL_MONO8);
  tool_->Process();
  // The image record is read afresh on each run and shows 400, while the cached mask is still 320
  // wide. A caller that resizes an image in place must set the image or the ROI again to get a
  // matching mask.
  EXPECT_EQ(input_.image.width, 400);
  EXPECT_EQ(input_.region.width, 320);
  // Setting the very same pointer counts as a change, so the tool must not skip the rebuild
  // because the address is equal.
  tool_->SetInputImage(image_);
  tool_->Process();
  EXPECT_EQ(input_.region.width, 400);
  EXPECT_EQ(input_.region.height, 300);
  // A new ROI also rebuilds it.
  image_->Reinit(330, 210, Tessaly::TQL_PIXEL_MONO8);
  // The rectangle is turned by 30 so that it travels as a mask; an upright one would leave no
  // region to measure.
  tool_->SetROI(Rect(5, 5, 50, 50, 30.0f));
  tool_->Process();
  EXPECT_EQ(input_.region.width, 330);
}

TEST_F(DetectToolTest, SetRoiKeepsACopyAndRefusesOtherKinds) {
  Tessaly::ITQLRectangle* rect = Rect(1, 2, 30, 40, 0);
  tool_->SetROI(rect);
  Tessaly::ITQLShape* copy = tool_->GetROI();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, rect);
  // Handing the tool its own copy must keep that object in place. Releasing the old shape before
  // cloning the new one would read freed memory in this case.
  tool_->SetROI(copy);  // its own copy: nothing happens
  EXPECT_EQ(tool_->GetROI(), copy);
  OddShape odd;
  // The kind is checked before the stored shape is replaced, so a refused shape leaves the
  // previous ROI in force.
  EXPECT_THROWS(tool_->SetROI(&odd), 4, 0x80100001, "Unsupported shape type.");
  EXPECT_EQ(tool_->GetROI(), copy);
  Tessaly::ITQLPointSet* points = nullptr;
  ASSERT_EQ(CreatePointSetInstance(&points), 0);
  shapes_.push_back(points);
  EXPECT_THROWS(tool_->SetROI(points), 4, 0x80100001, "Unsupported shape type.");
  Tessaly::ITQLAnnularSector* sector = nullptr;
  ASSERT_EQ(CreateAnnularSectorInstance(&sector), 0);
  shapes_.push_back(sector);
  tool_->SetROI(sector);
  EXPECT_EQ(tool_->GetROI()->GetShapeType(), 10);
}

TEST_F(DetectToolTest, RegionImageWinsOverTheRoi) {
  Tessaly::ITQLImage* region = nullptr;
  ASSERT_EQ(CreateImageInstance(&region), 0);
  // Three planes: only the first travels.
  region->Reinit(320, 200, Tessaly::TQL_PIXEL_RGB_PLANAR);
  tool_->SetInputImage(image_);
  tool_->SetROI(Triangle());
  tool_->SetRegionImage(region);
  EXPECT_EQ(tool_->GetRegionImage(), region);
  tool_->Process();
  EXPECT_EQ(input_.region_flag, 1);
  // Everything beyond the first plane stays zero in the expected record, although the region image
  // has three planes. The format is passed on as it is, and the triangle set as ROI has no effect.
  ZRK_IMAGE expected = {};
  expected.format = 200;
  expected.width = 320;
  expected.height = 200;
  expected.pitch[0] = region->GetImageData(0)->pitch;
  expected.plane[0] = static_cast<uint8_t*>(region->GetImageData(0)->data);
  EXPECT_EQ(memcmp(&input_.region, &expected, sizeof(expected)), 0);
  const ZRK_RECT zero = {};
  EXPECT_EQ(memcmp(&input_.roi, &zero, sizeof(zero)), 0);

  // Without the region image the ROI is in force again.
  tool_->SetRegionImage(nullptr);
  tool_->Process();
  EXPECT_EQ(input_.region_flag, 1);
  // The region flag is 1 in both cases, so the plane address is what shows that the mask now comes
  // from the triangle and not from the former region image.
  EXPECT_NE(input_.region.plane[0], expected.plane[0]);
  DestroyImageInstance(region);
}

TEST_F(DetectToolTest, PendingModelGoesOverAtTheNextRun) {
  std::vector<uint8_t> big(100, 0xAB), small(10, 0xCD);
  tool_->GetBasicParam()->SetModelData(big.data(), 100);
  // The second call replaces the waiting model, so the 100 bytes of the first are never sent.
  tool_->GetBasicParam()->SetModelData(small.data(), 10);
  EXPECT_TRUE(scripted::script().Of("InitModel").empty()) << "not before the run";
  tool_->SetInputImage(image_);

  // A failed hand-over leaves the model pending. The next run sends it again without a new
  // SetModelData call, which is why two InitModel calls are recorded, the failed one included.
  scripted::script().status["InitModel"] = 0x10000019;
  EXPECT_THROWS(tool_->Process(), 7, 0x10000019, "Init model fail.");
  EXPECT_EQ(tool_->GetResult(), nullptr);
  scripted::script().status.erase("InitModel");
  tool_->Process();
  const auto inits = scripted::script().Of("InitModel");
  ASSERT_EQ(inits.size(), 2u) << "a failed hand-over is tried again";
  EXPECT_EQ(inits[1].model, small);
  ASSERT_EQ(inits[1].record.size(), 40u);
  uint64_t size = 0;
  int32_t type = -1;
  // The fields are copied out of the byte record with memcpy, which needs no alignment: the model
  // size is eight bytes at offset 8 and the type four bytes at offset 16.
  memcpy(&size, &inits[1].record[8], 8);
  memcpy(&type, &inits[1].record[16], 4);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(type, 2);
  tool_->Process();
  EXPECT_EQ(scripted::script().Of("InitModel").size(), 2u) << "handed over once";

  EXPECT_THROWS(tool_->GetBasicParam()->SetModelData(nullptr, 5), 4, 0x80100006,
                "Illegal model data or model size.");
  EXPECT_THROWS(tool_->GetBasicParam()->SetModelData(small.data(), 0), 4, 0x80100006,
                "Illegal model data or model size.");
  // Only the end of the path counts: ".bin" in the middle of the name is not enough. The file
  // "net.BIN" further down is accepted, so case does not matter.
  EXPECT_THROWS(tool_->GetBasicParam()->LoadModel("/tmp/model.bin.txt"), 4, 0x8010000E,
                "The path of importing model file is error.");
  EXPECT_THROWS(tool_->GetBasicParam()->LoadModel(nullptr), 2, 0x80100006,
                "File path cannot be NULL.");

  tool_test::ScratchDir dir;
  const std::string path = dir.Write("net.BIN", std::vector<uint8_t>(33, 7));
  tool_->GetBasicParam()->LoadModel(path.c_str());
  tool_->Process();
  EXPECT_EQ(scripted::script().Of("InitModel").back().model, std::vector<uint8_t>(33, 7));
}

// Throws a bare integer, as an image source may do, and not an exception object. The tool is
// expected to catch it and throw its own exception with the same code.
void raise_open_failure(int32_t) { throw static_cast<int32_t>(0x80100010); }

TEST_F(DetectToolTest, FailuresAreThrownWithTheirTexts) {
  EXPECT_THROWS(tool_->SetInputImage(nullptr), 4, 0x80100006,
                "The input image to be processed can't be null.");
  EXPECT_THROWS(tool_->Process(), 4, 0x80100004, "Input image can't be null.");
  tool_->SetInputImage(image_);
  Plant(1);
  tool_->Process();
  ASSERT_NE(tool_->GetResult(), nullptr);

  // Makes one stage of the run fail at a time and removes the planted status afterwards, so each
  // pass meets a single failure. The code has to come through unchanged.
  const struct {
    const char* fn;
    int32_t type;
    const char* text;
  } cases[] = {
      {"UpdateHandleGet", 7, nullptr},
      {"UpdateHandleSet", 7, nullptr},
      {"CoreMask", 7, nullptr},
      {"Process", 7, "Algorithm process fail."},
  };
  for (const auto& c : cases) {
    scripted::script().status[c.fn] = 0x10000008;
    const tool_test::Thrown t = tool_test::Catch([&] { tool_->Process(); });
    EXPECT_TRUE(t.thrown) << c.fn;
    EXPECT_EQ(t.type, c.type) << c.fn;
    EXPECT_EQ((uint32_t)t.code, 0x10000008u) << c.fn;
    // A null text in the table marks a stage without a message of its own, where the default
    // description of the code is expected.
    const std::string text =
        c.text != nullptr ? c.text : Tessaly::TQLDefaultErrorDescription(0x10000008);
    EXPECT_EQ(t.text, text) << c.fn;
    EXPECT_EQ(tool_->GetResult(), nullptr) << c.fn;
    scripted::script().status.erase(c.fn);
  }

  // Image planes: the end-of-planes integer ends them, any other fails.
  TQLImageStandIn_SetPlaneFailure(TQL_PLANE_FAILURE_INTEGER, nullptr);
  tool_->Process();
  TQLImageStandIn_SetPlaneFailure(TQL_PLANE_FAILURE_CALLBACK, raise_open_failure);
  EXPECT_THROWS(tool_->Process(), 2, 0x80100010, "Get image data fail.");
  TQLImageStandIn_SetPlaneFailure(TQL_PLANE_FAILURE_NULL, nullptr);

  // A count without an item array is refused, not read.
  null_items_ = true;
  has_count_ = true;
  count_ = 3;
  EXPECT_THROWS(tool_->Process(), 4, 0x80100006, "Input param can't be null.");
}

// Cuts each name to 11 characters, the length of both "InputImage_" and "RegionImage", so that
// whatever follows the prefix does not matter. The list is sorted because readdir promises no
// order, and a folder that cannot be opened gives an empty list.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(std::string(e->d_name).substr(0, 11));
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(DetectToolTest, DebugImagesOfInputAndRegion) {
  tool_test::ScratchDir dir;
  const std::string env = dir.path() + "/env";
  ASSERT_EQ(system(("mkdir -p '" + env + "/TQLTools/Log' '" + dir.path() + "/base'").c_str()), 0);
  std::ofstream(env + "/TQLTools/Log/LogConfig.ini")
      << "[LogConfig]\nSaveImageFlag=1\nPath=" << dir.path() << "/base\n";
  // The rig's tool was created before this variable is set, so the test also relies on the setting
  // being picked up after construction.
  setenv("TQLALGO_DEV_ENV", env.c_str(), 1);
  tool_->SetInputImage(image_);
  tool_->SetROI(Triangle());
  tool_->Process();
  EXPECT_EQ(Names(dir.path() + "/base/TQLSDKLog/DebugImage/CNNDetect"),
            (std::vector<std::string>{"InputImage_", "RegionImage"}));

  // A region image without pixels cannot be written.
  Tessaly::ITQLImage* empty = nullptr;
  ASSERT_EQ(CreateImageInstance(&empty), 0);
  tool_->SetRegionImage(empty);
  const tool_test::Thrown t = tool_test::Catch([&] { tool_->Process(); });
  EXPECT_TRUE(t.thrown);
  EXPECT_EQ(t.type, 4);
  // Only a non-zero code is required here; the exception type and the text are what the test pins
  // down.
  EXPECT_NE(t.code, 0);
  EXPECT_EQ(t.text, "Failed to save region image.");
  EXPECT_EQ(tool_->GetResult(), nullptr);
  tool_->SetRegionImage(nullptr);
  DestroyImageInstance(empty);

  // A base that is a file: the input image cannot be written.
  const std::string file = dir.Write("plain", {1});
  std::ofstream(env + "/TQLTools/Log/LogConfig.ini")
      << "[LogConfig]\nSaveImageFlag=1\nPath=" << file << "\n";
  ICNNDetectTool* other = nullptr;
  ASSERT_EQ(CreateCNNDetectToolInstance(&other, 1), 0);
  other->SetInputImage(image_);
  const tool_test::Thrown u = tool_test::Catch([&] { other->Process(); });
  EXPECT_TRUE(u.thrown);
  EXPECT_EQ(u.type, 4);
  EXPECT_NE(u.code, 0);
  EXPECT_EQ(u.text, "Failed to save input image.");
  EXPECT_EQ(DestroyCNNDetectToolInstance(other), 0);
  unsetenv("TQLALGO_DEV_ENV");
}

TEST_F(DetectToolTest, RunParametersPassThrough) {
  tool_->SetRunParam("MaxObjNum", "12");
  auto sets = scripted::script().Of("SetValueByString");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].name, "MaxObjNum");
  EXPECT_EQ(sets[0].value, "12");
  char value[256] = {};
  tool_->GetRunParam("MaxObjNum", value);
  EXPECT_STREQ(value, "12");
  // The tool passes a fixed size of 256 to the dispatcher and cannot know the caller's real
  // buffer, so a smaller one could be overrun.
  EXPECT_EQ(scripted::script().Of("GetValueByString")[0].size, 256);
  char xml[64];
  int32_t length = 0;
  tool_->SaveConfiguration(xml, sizeof(xml), &length);
  EXPECT_EQ(length, 9);
  tool_->LoadConfiguration("<config/>", 9);
  EXPECT_EQ(scripted::script().Of("LoadConfigData")[0].value, "<config/>");

  EXPECT_THROWS(tool_->GetRunParam("NoSuchKey", value), 7, 0x80100006, "Get run param fail.");
  // The statuses planted from here on are not removed. Each belongs to a different dispatcher
  // function, so they do not disturb one another.
  scripted::script().status["SetValueByString"] = (int32_t)0x80100008;
  EXPECT_THROWS(tool_->SetRunParam("NoSuchKey", "1"), 7, 0x80100008, "Set run param fail.");
  scripted::script().status["SaveConfigData"] = (int32_t)0x80100006;
  EXPECT_THROWS(tool_->SaveConfiguration(xml, sizeof(xml), &length), 7, 0x80100006,
                "Save configuration fail.");
  scripted::script().status["LoadConfigData"] = (int32_t)0x80100010;
  EXPECT_THROWS(tool_->LoadConfiguration("<x/>", 4), 7, 0x80100010, "Load configuration fail.");
}

}  // namespace
