// The character detection tool against the scripted dispatcher: its record
// carries the image records by address; its texts differ from the
// detection tool's.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "sdk/chardetect/tql_cnnchardetect.h"
#include "testkit/scripted_dispatcher.h"
#include "testkit/scripted_tool_rig.h"
#include "testkit/tool_test_util.h"
#include "src/Algorithms/include/tql_chardetect_records.h"

namespace {

using namespace Tessaly::CNNCharDetect;

using CharDetectToolRig = tool_test::ScriptedToolTest<ICNNCharDetectTool, CreateCNNCharDetectToolInstance,
                                                      DestroyCNNCharDetectToolInstance>;

// Fixture that stands between the tool and a scripted algorithm. A test plants items and runs
// Process; the hook installed in SetUp saves the record the tool sent and answers with the planted
// items, so both directions can be checked afterwards.
class CharDetectToolTest : public CharDetectToolRig {
 protected:
  void SetUp() override {
    StartTool(256, 128, Tessaly::TQL_PIXEL_RGB_PACKED);
    // The hook reads items_ and count_ at call time, so a test may replant between runs without
    // reinstalling it. The output gets the address of the fixture's own storage, which has to stay
    // unchanged until Process returns.
    scripted::script().process = [this](int32_t type, int32_t code, void* in, void* out) {
      seen_type_ = type;
      seen_code_ = code;
      memcpy(&input_, in, sizeof(input_));
      // The records are read during the call: copy them now.
      memcpy(&image_seen_, input_.image, sizeof(image_seen_));
      // Cleared first so that a run without a region cannot show the region record of the run
      // before.
      memset(&region_seen_, 0, sizeof(region_seen_));
      if (input_.region != nullptr) memcpy(&region_seen_, input_.region, sizeof(region_seen_));
      auto* output = static_cast<TQL_CHAR_DETECT_OUTPUT*>(out);
      output->items = items_.data();
      // has_count_ lets a test report a count that disagrees with the planted items, such as the
      // -1 of the failure test.
      output->count = has_count_ ? count_ : static_cast<int32_t>(items_.size());
      return 0;
    };
  }
  // Neighbouring items differ in centre x, angle and score, so a mix-up of items shows: item 1 has
  // centre x 6, angle 11.5 and score 0.51.
  void Plant(int n) {
    items_.assign(static_cast<size_t>(n), TQL_CHAR_DETECT_ITEM{});
    for (int k = 0; k < n; ++k)
      items_[static_cast<size_t>(k)] = {5.0f + k, 6.5f, 8.0f, 14.0f, 12.5f - k, 0.5f + 0.01f * k};
  }
  Tessaly::ITQLRectangle* Rect(float cx, float cy, float w, float h, float angle) {
    Tessaly::ITQLRectangle* r = nullptr;
    EXPECT_EQ(CreateRectangleInstance(&r, cx, cy, w, h), 0);
    r->SetAngle(angle);
    shapes_.push_back(r);
    return r;
  }

  std::vector<TQL_CHAR_DETECT_ITEM> items_;
  bool has_count_ = false;
  int32_t count_ = 0;
  // A byte copy of the sent record. Its image and region members are addresses that were meant for
  // the call, so the tests compare them with null and read the contents from the two copies below.
  TQL_CHAR_DETECT_INPUT input_;
  ZRK_IMAGE image_seen_;
  ZRK_IMAGE region_seen_;
  int32_t seen_type_ = 0;
  int32_t seen_code_ = 0;
};

TEST(CharDetectToolFactory, CreateAndDestroyStatuses) {
  scripted::reset();
  EXPECT_EQ((uint32_t)CreateCNNCharDetectToolInstance(nullptr, 1), 0x80100006u);
  EXPECT_EQ((uint32_t)DestroyCNNCharDetectToolInstance(nullptr), 0x80100006u);
  scripted::script().status["CreateHandle"] = (int32_t)0x80100014;
  // A marker address that is never dereferenced: a failed creation has to leave the caller's
  // pointer as it was.
  ICNNCharDetectTool* untouched = reinterpret_cast<ICNNCharDetectTool*>(0x1234);
  EXPECT_EQ((uint32_t)CreateCNNCharDetectToolInstance(&untouched, 2), 0x80100014u);
  EXPECT_EQ(untouched, reinterpret_cast<ICNNCharDetectTool*>(0x1234));
  scripted::reset();
  ICNNCharDetectTool* tool = nullptr;
  ASSERT_EQ(CreateCNNCharDetectToolInstance(&tool, 2), 0);
  ASSERT_EQ(scripted::script().Of("CreateHandle").size(), 1u);
  EXPECT_EQ(scripted::script().Of("CreateHandle")[0].type, 10002);
  // The creation record is 32 bytes long; the requested device type 2 stands in byte 4 and the
  // rest is zero.
  std::vector<uint8_t> expected(32, 0);
  expected[4] = 2;
  EXPECT_EQ(scripted::script().Of("CreateHandle")[0].record, expected);
  EXPECT_EQ(DestroyCNNCharDetectToolInstance(tool), 0);
  EXPECT_EQ(scripted::script().live_handles, 0);
}

TEST_F(CharDetectToolTest, RectangleRunPassesNoRegionAddress) {
  Plant(2);
  tool_->SetInputImage(image_);
  // Rounding would give a corner of 10 and 15 and a width of 101, so these values tell truncation
  // from rounding. The angle of 0.0005 still counts as upright, while the 0.002 used in the region
  // test does not.
  tool_->SetROI(Rect(60.0f, 40.0f, 100.6f, 50.2f, 0.0005f));
  tool_->Process();
  EXPECT_EQ(seen_type_, 10002);
  EXPECT_EQ(seen_code_, 2);
  EXPECT_EQ(input_.region, nullptr);
  EXPECT_EQ(input_.region_flag, 0);
  // Upper-left corner (9.7, 14.9) and the size, truncated.
  EXPECT_EQ(input_.roi.x, 9);
  EXPECT_EQ(input_.roi.y, 14);
  EXPECT_EQ(input_.roi.width, 100);
  EXPECT_EQ(input_.roi.height, 50);
  const uint8_t zero[7] = {};
  EXPECT_EQ(memcmp(input_.reserved, zero, sizeof(zero)), 0);
  EXPECT_EQ(image_seen_.format, 201);
  EXPECT_EQ(image_seen_.width, 256);
  EXPECT_EQ(image_seen_.height, 128);
  EXPECT_EQ(image_seen_.plane[0], image_->GetImageData(0)->data);
  EXPECT_EQ(image_seen_.pitch[0], image_->GetImageData(0)->pitch);

  ICNNCharDetectResult* result = tool_->GetResult();
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->GetPredictNumber(), 2);
  for (int k = 0; k < 2; ++k) {
    ICNNCharDetectPredInfo* pred = result->GetPredictInfo(k);
    EXPECT_FLOAT_EQ(pred->GetScore(), 0.5f + 0.01f * k);
    Tessaly::ITQLRectangle* box = pred->GetBox();
    EXPECT_FLOAT_EQ(box->GetCenterX(), 5.0f + k);
    EXPECT_FLOAT_EQ(box->GetCenterY(), 6.5f);
    EXPECT_FLOAT_EQ(box->GetWidth(), 8.0f);
    EXPECT_FLOAT_EQ(box->GetHeight(), 14.0f);
    EXPECT_FLOAT_EQ(box->GetAngle(), 12.5f - k) << "degrees, as returned";
  }
}

TEST_F(CharDetectToolTest, RegionRunPassesBothAddressesAndNoRectangle) {
  Plant(1);
  tool_->SetInputImage(image_);
  Tessaly::ITQLImage* region = nullptr;
  ASSERT_EQ(CreateImageInstance(&region), 0);
  region->Reinit(256, 128, Tessaly::TQL_PIXEL_MONO8);
  tool_->SetRegionImage(region);
  tool_->Process();
  EXPECT_NE(input_.image, nullptr);
  EXPECT_NE(input_.region, nullptr);
  EXPECT_EQ(input_.region_flag, 1);
  const ZRK_RECT zero = {};
  EXPECT_EQ(memcmp(&input_.roi, &zero, sizeof(zero)), 0);
  // The byte comparison covers the whole record, so the tool has to leave the unused planes and
  // pitches at zero.
  ZRK_IMAGE expected = {};
  expected.format = 1;
  expected.width = 256;
  expected.height = 128;
  expected.pitch[0] = region->GetImageData(0)->pitch;
  expected.plane[0] = static_cast<uint8_t*>(region->GetImageData(0)->data);
  EXPECT_EQ(memcmp(&region_seen_, &expected, sizeof(expected)), 0);

  // A turned ROI without region image goes as the mask tool's image.
  tool_->SetRegionImage(nullptr);
  tool_->SetROI(Rect(128.0f, 64.0f, 60.0f, 20.0f, 0.002f));
  tool_->Process();
  EXPECT_EQ(input_.region_flag, 1);
  ASSERT_NE(input_.region, nullptr);
  EXPECT_EQ(region_seen_.format, 1);
  EXPECT_NE(region_seen_.plane[0], expected.plane[0]);
  // The 60 x 20 box around (128, 64) covers x 98 to 158 and y 54 to 74: its centre pixel is set
  // and (5, 5) is not. The mask is read after Process has returned, so its pixels have to outlive
  // the run.
  EXPECT_NE(region_seen_.plane[0][64 * region_seen_.pitch[0] + 128], 0);
  EXPECT_EQ(region_seen_.plane[0][5 * region_seen_.pitch[0] + 5], 0);
  DestroyImageInstance(region);
}

TEST_F(CharDetectToolTest, FewerCharactersKeepTheCapacity) {
  tool_->SetInputImage(image_);
  Plant(12);
  tool_->Process();
  ICNNCharDetectPredInfo* first = tool_->GetResult()->GetPredictInfo(0);
  Plant(3);
  tool_->Process();
  EXPECT_EQ(tool_->GetResult()->GetPredictNumber(), 3);
  // A smaller run reuses the entry objects, so the pointer from the first run still holds; the
  // index limit follows the current count of 3, not the earlier 12.
  EXPECT_EQ(tool_->GetResult()->GetPredictInfo(0), first);
  EXPECT_THROWS(tool_->GetResult()->GetPredictInfo(3), 4, 0x80100005, "Index is out of range.");
}

TEST_F(CharDetectToolTest, FailuresCarryTheToolsOwnTexts) {
  EXPECT_THROWS(tool_->SetInputImage(nullptr), 4, 0x80100006,
                "Input image to be processed can not be null.");
  // The refused null left the tool without an image, which the run reports with a text of its own.
  EXPECT_THROWS(tool_->Process(), 4, 0x80100004, "Input image can't be null.");
  tool_->SetInputImage(image_);
  has_count_ = true;
  count_ = -1;
  EXPECT_THROWS(tool_->Process(), 4, 0x80100006, "Predict number can not be less than 0.");
  EXPECT_EQ(tool_->GetResult(), nullptr);
  has_count_ = false;

  const uint8_t model[4] = {1, 2, 3, 4};
  tool_->GetBasicParam()->SetModelData(model, 4);
  scripted::script().status["Process"] = 0x1000002D;
  EXPECT_THROWS(tool_->Process(), 7, 0x1000002D, "Algorithm process fail.");
  // The model went over before the failing run, with model type 4.
  const auto inits = scripted::script().Of("InitModel");
  ASSERT_EQ(inits.size(), 1u);
  int32_t type = -1;
  memcpy(&type, &inits[0].record[16], 4);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(inits[0].model, std::vector<uint8_t>(model, model + 4));
  scripted::script().status.erase("Process");
  tool_->Process();
  // One handover in total: the model was accepted before the failed run, so the next run does not
  // send it again.
  EXPECT_EQ(scripted::script().Of("InitModel").size(), 1u);

  char value[256];
  scripted::script().values["BoxScore"] = "0.3";
  tool_->GetRunParam("BoxScore", value);
  EXPECT_STREQ(value, "0.3");
  EXPECT_THROWS(tool_->GetRunParam("NoKey", value), 7, 0x80100006, "Get run param fail.");
}

}  // namespace
