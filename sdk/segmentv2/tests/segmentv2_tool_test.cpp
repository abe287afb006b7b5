// The segmentation v2 tool against the scripted dispatcher: the model
// information it reads, the class table and records it sends, the maps it
// reads back and every failure path.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/segmentv2/tql_cnnsegmentv2.h"
#include "testkit/scripted_dispatcher.h"
#include "testkit/scripted_tool_rig.h"
#include "testkit/tool_test_util.h"
#include "src/Algorithms/include/tql_segment_records.h"

namespace {

using namespace Tessaly::CNNSegmentV2;

using tool_test::DebugNames;
using tool_test::EnableDebugImages;

// Returns the first plane and its pitch. Pixel (x, y) is at y * pitch + x; the pitch may exceed
// the width, so tests must not index by width.
uint8_t* Pixels(Tessaly::ITQLImage* image, int32_t* pitch) {
  const Tessaly::TQLImagePlane* plane = image->GetImageData(0);
  *pitch = plane->pitch;
  return static_cast<uint8_t*>(plane->data);
}

// Answers the model query with a scripted class text, a class run with a
// map of k + 1 at column k % 4 and a class query with the position.
using SegmentV2ToolRig = tool_test::ScriptedToolTest<ICNNSegmentV2Tool, CreateCNNSegmentV2ToolInstance,
                                                     DestroyCNNSegmentV2ToolInstance>;

// Starts a tool on a 64 x 48 mono image with a model file of seven bytes. The members below are
// both the script's answers and its records of what the tool sent, so a test sets the answers
// before a call and reads the records after it.
class SegmentV2ToolTest : public SegmentV2ToolRig {
 protected:
  void SetUp() override {
    StartTool(64, 48, Tessaly::TQL_PIXEL_MONO8);
    model_path_ = dir_.Write("model.bin", {1, 2, 3, 4, 5, 6, 7});
    // The lambda reads the fixture's members when it is called, so a test can change names_ or
    // run_count_ between two calls without installing a new script.
    scripted::script().process = [this](int32_t type, int32_t code, void* in, void* out) {
      EXPECT_EQ(type, 10008);
      codes_.push_back(code);
      if (code == TQL_SEGMENT_CODE_MODEL_INFO) {
        // Copies the record because the tool builds it on its stack. The model pointer inside
        // still refers to the tool's own buffer, so its bytes may be read only until a run frees
        // that buffer.
        memcpy(&info_in_, in, sizeof(info_in_));
        auto* o = static_cast<TQL_SEGMENT_MODEL_INFO_OUTPUT*>(out);
        o->model_kind = kind_;
        // Points into names_, so the string must stay unchanged until the tool has parsed it into
        // its own copies.
        o->class_names = names_.c_str();
        o->class_count = class_count_;
        return 0;
      }
      if (code == TQL_SEGMENT_CODE_CLASSES) {
        memcpy(&run_in_, in, sizeof(run_in_));
        // The image and region descriptors are copied too, since the tool clears its own at the
        // start of the next run. The pixel planes stay shared.
        memcpy(&image_seen_, run_in_.image, sizeof(image_seen_));
        // Without a region the previous copy stays in region_seen_, so a test should look at
        // run_in_.region or the flag before trusting it.
        if (run_in_.region != nullptr) memcpy(&region_seen_, run_in_.region, sizeof(region_seen_));
        auto* o = static_cast<TQL_SEGMENTV2_OUTPUT*>(out);
        map_seen_ = o->class_map;
        // Columns repeat the values 0, 2, 3, 4. No column gives 1, so a 1 in a class map can only
        // come from the tool's own marking in the one-class case.
        for (int32_t y = 0; y < o->class_map.height; ++y)
          for (int32_t x = 0; x < o->class_map.width; ++x)
            static_cast<uint8_t*>(o->class_map.plane[0])[y * o->class_map.pitch[0] + x] =
                x % 4 == 0 ? 0 : static_cast<uint8_t>(x % 4 + 1);
        // An 8 x 6 map with pitch 8 covers exactly the 48 bytes of score_. It differs from the
        // image size on purpose of the checks: a class query must pass this descriptor on
        // unchanged.
        o->score_map = {1, 8, 6, {8, 0, 0, 0}, {score_, nullptr, nullptr, nullptr}};
        o->class_count = run_count_;
        for (int i = 0; i < 256; ++i) o->histogram[i] = i * 3;
        return 0;
      }
      if (code == TQL_SEGMENT_CODE_CLASS_MAP) {
        memcpy(&class_in_, in, sizeof(class_in_));
        auto* o = static_cast<TQL_SEGMENTV2_CLASS_OUTPUT*>(out);
        class_map_seen_ = o->map;
        // Fills the whole map with ten times the position, so position 2 gives 20 and the pixels
        // show which class was asked for.
        for (int32_t y = 0; y < o->map.height; ++y)
          memset(static_cast<uint8_t*>(o->map.plane[0]) + y * o->map.pitch[0],
                 class_in_.class_position * 10, (size_t)o->map.width);
        return 0;
      }
      // A code outside the three above fails the call, so an unexpected request surfaces as an
      // exception in the test.
      return (int32_t)0x80100001;
    };
  }
  void LoadAndRun() {
    tool_->GetBasicParam()->LoadModel(model_path_.c_str());
    tool_->SetInputImage(image_);
    tool_->Process();
  }

  tool_test::ScratchDir dir_;
  std::string model_path_;
  std::string names_ = " 1:Scratch / 2:Dirt ";
  int32_t class_count_ = 2;
  // The tool reports this value plus 1, so kind 3 is read back as model type 4.
  int32_t kind_ = 3;
  int32_t run_count_ = 2;
  uint8_t score_[48] = {};
  std::vector<int32_t> codes_;
  TQL_SEGMENT_MODEL_INFO_INPUT info_in_;
  TQL_SEGMENTV2_INPUT run_in_;
  TQL_SEGMENTV2_CLASS_INPUT class_in_;
  ZRK_IMAGE image_seen_, region_seen_, map_seen_, class_map_seen_;
};

// The factory functions return statuses and do not throw. The last check counts live handles, so a
// tool that kept its algorithm handle after destruction would fail here.
TEST(SegmentV2ToolFactory, CreateAndDestroyStatuses) {
  scripted::reset();
  EXPECT_EQ((uint32_t)CreateCNNSegmentV2ToolInstance(nullptr, 1), 0x80100006u);
  EXPECT_EQ((uint32_t)DestroyCNNSegmentV2ToolInstance(nullptr), 0x80100006u);
  scripted::script().status["CreateHandle"] = (int32_t)0x80100001;
  // A marker value that is never dereferenced. It shows that a failed creation leaves the caller's
  // pointer as it was.
  ICNNSegmentV2Tool* untouched = reinterpret_cast<ICNNSegmentV2Tool*>(0x1234);
  EXPECT_EQ((uint32_t)CreateCNNSegmentV2ToolInstance(&untouched, 3), 0x80100001u);
  EXPECT_EQ(untouched, reinterpret_cast<ICNNSegmentV2Tool*>(0x1234));
  scripted::reset();
  ICNNSegmentV2Tool* tool = nullptr;
  ASSERT_EQ(CreateCNNSegmentV2ToolInstance(&tool, 2), 0);
  ASSERT_EQ(scripted::script().Of("CreateHandle").size(), 1u);
  EXPECT_EQ(scripted::script().Of("CreateHandle")[0].type, 10008);
  // The creation record is 32 zero bytes except byte 4, which holds the device type 2 passed
  // above.
  std::vector<uint8_t> expected(32, 0);
  expected[4] = 2;
  EXPECT_EQ(scripted::script().Of("CreateHandle")[0].record, expected);
  EXPECT_EQ(DestroyCNNSegmentV2ToolInstance(tool), 0);
  EXPECT_EQ(scripted::script().live_handles, 0);
}

// With no model loaded, nothing is pending and no info is stored: the query returns null without
// asking the algorithm, and the run stops before sending anything.
TEST_F(SegmentV2ToolTest, ANewToolRefusesToRunWithoutModelInfo) {
  EXPECT_EQ(tool_->GetModelInfo(), nullptr);
  tool_->SetInputImage(image_);
  EXPECT_THROWS(tool_->Process(), 4, 0x80100004, "Invalid model info.");
  EXPECT_TRUE(codes_.empty());
  EXPECT_EQ(tool_->GetResult(), nullptr);
}

TEST_F(SegmentV2ToolTest, ModelInfoIsReadWhilePendingAndKeptAfterTheRun) {
  tool_->GetBasicParam()->LoadModel(model_path_.c_str());
  ICNNSegmentV2ModelInfo* info = tool_->GetModelInfo();
  ASSERT_NE(info, nullptr);
  // Reading the info alone must not hand the model over; that is left to the run.
  EXPECT_TRUE(scripted::script().Of("InitModel").empty());
  ASSERT_EQ(codes_, std::vector<int32_t>{TQL_SEGMENT_CODE_MODEL_INFO});
  EXPECT_EQ(info_in_.model_size, 7);
  EXPECT_EQ(info_in_.model[6], 7);
  EXPECT_EQ(info->GetModelType(), 4);  // the reported kind + 1
  ASSERT_EQ(info->GetClassNum(), 2);
  EXPECT_EQ(info->GetClassLabel(0), 1);
  EXPECT_EQ(info->GetClassLabel(1), 2);
  char name[128];
  memset(name, 'x', sizeof(name));
  info->GetClassName(0, name);
  EXPECT_STREQ(name, "Scratch");
  // The buffer was filled with x before, so a zero in the last byte shows that the call writes up
  // to the end of the 128 bytes and not just the text.
  EXPECT_EQ(name[127], 0);
  info->GetClassName(1, name);
  EXPECT_STREQ(name, "Dirt");
  EXPECT_THROWS(info->GetClassLabel(2), 4, 0x80100005, "Index is out of range.");
  EXPECT_THROWS(info->GetClassName(-1, name), 4, 0x80100005, "Index is out of range.");
  EXPECT_THROWS(info->GetClassName(0, nullptr), 4, 0x80100006, "Label name can't be null.");

  // The run hands the model over (type 0), queries again and drops its copy.
  tool_->SetInputImage(image_);
  tool_->Process();
  const auto inits = scripted::script().Of("InitModel");
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].model, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(inits[0].record[16], 0);
  // The first query comes from the test's GetModelInfo, the second from Process, which asks again
  // because the model was still pending. The class run follows only after both.
  EXPECT_EQ(codes_, (std::vector<int32_t>{TQL_SEGMENT_CODE_MODEL_INFO, TQL_SEGMENT_CODE_MODEL_INFO,
                                          TQL_SEGMENT_CODE_CLASSES}));
  // The same address as before: the second query refilled the existing object, so pointers a
  // caller already holds stay usable.
  EXPECT_EQ(tool_->GetModelInfo(), info);
  tool_->Process();
  EXPECT_EQ(scripted::script().Of("InitModel").size(), 1u);
  // The second run adds only its class request, 3 + 1 = 4 codes, with no new hand-over and no new
  // query.
  EXPECT_EQ(codes_.size(), 4u);
  // Neither the thread count nor the core mask is sent.
  EXPECT_TRUE(scripted::script().Of("UpdateHandle").empty());
}

struct NamesCase {
  const char* text;
  int32_t count;
  std::vector<int32_t> labels;
  std::vector<std::string> names;
  uint32_t code;  // 0: the query succeeds
  const char* error;
};

// Covers the parser through GetModelInfo. Blank entries are skipped, entries beyond the count are
// ignored, the first colon splits label from name, so 300:B:C gives the name B:C, and 7x is read
// as 7. With one class the text is not used and the class is Flaw with label 1.
TEST_F(SegmentV2ToolTest, ClassNameTextRules) {
  const char* kFormat = "Invalid class name foramt[Label:LabelName].";
  const std::string long_name(200, 'n');
  const NamesCase cases[] = {
      {" 1:Scratch / 2:Dirt ", 2, {1, 2}, {"Scratch", "Dirt"}, 0, ""},
      {"1:A//  /3:C", 2, {1, 3}, {"A", "C"}, 0, ""},
      {" 7x:A/ 300:B:C/9:extra", 2, {7, 300}, {"A", "B:C"}, 0, ""},
      {"whatever the text says", 1, {1}, {"Flaw"}, 0, ""},
      {"", 0, {}, {}, 0, ""},
      {"1Scratch/2:Dirt", 2, {}, {}, 0x80100004, kFormat},
      {"abc:A/2:B", 2, {}, {}, 0x80100004, kFormat},
      {"99999999999:A/2:B", 2, {}, {}, 0x80100004, kFormat},
      {"1:A", 2, {}, {}, 0x80100004, kFormat},
      {"1:A/0:B", 2, {}, {}, 0x80100005, "Label should be greater than 0."},
      {"1:A/-4:B", 2, {}, {}, 0x80100005, "Label should be greater than 0."},
      {"1:A", -1, {}, {}, 0x80100006, "Invalid class num."},
  };
  for (const NamesCase& c : cases) {
    SCOPED_TRACE(c.text);
    names_ = c.text;
    class_count_ = c.count;
    // Loading again makes the model pending, without which GetModelInfo would return the info of
    // the previous case and not read the new text.
    tool_->GetBasicParam()->LoadModel(model_path_.c_str());
    if (c.code != 0) {
      EXPECT_THROWS(tool_->GetModelInfo(), 4, c.code, c.error);
      continue;
    }
    ICNNSegmentV2ModelInfo* info = tool_->GetModelInfo();
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->GetClassNum(), (int32_t)c.labels.size());
    for (size_t i = 0; i < c.labels.size(); ++i) {
      EXPECT_EQ(info->GetClassLabel((int32_t)i), c.labels[i]);
      char name[128];
      info->GetClassName((int32_t)i, name);
      EXPECT_EQ(std::string(name), c.names[i]);
    }
  }
  // A name beyond the buffer comes back cut at 127 characters.
  names_ = "1:" + long_name + "/2:B";
  class_count_ = 2;
  tool_->GetBasicParam()->LoadModel(model_path_.c_str());
  // One byte more than the call may write. The z in byte 128 must survive while the 200-character
  // name is cut to 127 characters and a zero.
  char name[129];
  name[128] = 'z';
  tool_->GetModelInfo()->GetClassName(0, name);
  EXPECT_EQ(std::string(name), long_name.substr(0, 127));
  EXPECT_EQ(name[128], 'z');
  // A failing query is the algorithm's status.
  scripted::script().status["Process"] = 0x10000019;
  // The model is still pending because no run took it, so the call does reach the algorithm and
  // meets the scripted status. Type 7 marks errors that came from the algorithm.
  EXPECT_THROWS(tool_->GetModelInfo(), 7, 0x10000019, "Get model info fail.");
}

TEST_F(SegmentV2ToolTest, RunSendsTheClassTableAndReadsTheMaps) {
  names_ = "1:A/2:B/300:C/4:D";
  class_count_ = 4;
  run_count_ = 4;
  LoadAndRun();
  // Position i + 1 carries the low byte of class i's label; others themselves.
  EXPECT_EQ(run_in_.class_table[0], 0);
  EXPECT_EQ(run_in_.class_table[1], 1);
  EXPECT_EQ(run_in_.class_table[2], 2);
  // The third class has label 300, and 300 & 0xFF = 44, while position 4 happens to equal its
  // label.
  EXPECT_EQ(run_in_.class_table[3], 44);
  EXPECT_EQ(run_in_.class_table[4], 4);
  for (int i = 5; i < 256; ++i) EXPECT_EQ(run_in_.class_table[i], i) << i;
  for (uint8_t b : run_in_.reserved) EXPECT_EQ(b, 0);
  // Whole image as rectangle, no region.
  EXPECT_EQ(run_in_.roi.x, 0);
  EXPECT_EQ(run_in_.roi.y, 0);
  EXPECT_EQ(run_in_.roi.width, 64);
  EXPECT_EQ(run_in_.roi.height, 48);
  EXPECT_EQ(run_in_.region, nullptr);
  EXPECT_EQ(run_in_.region_flag, 0);
  EXPECT_EQ(image_seen_.width, 64);
  EXPECT_EQ(image_seen_.plane[0], image_->GetImageData(0)->data);

  ICNNSegmentV2Result* result = tool_->GetResult();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetClassNum(), 4);
  Tessaly::ITQLImage* map = result->GetClassMap();
  // Equal addresses show that the algorithm wrote straight into the result's image, with no copy
  // in between.
  EXPECT_EQ(map_seen_.plane[0], map->GetImageData(0)->data);
  EXPECT_EQ(map_seen_.format, 1);
  EXPECT_EQ(map->GetWidth(), 64u);
  EXPECT_EQ(map->GetHeight(), 48u);
  int32_t pitch = 0;
  const uint8_t* p = Pixels(map, &pitch);
  // Last row, column 2: the script writes 2 % 4 + 1 = 3. Reaching row 47 by pitch also checks that
  // the full height was filled.
  EXPECT_EQ(p[47 * pitch + 2], 3);
  EXPECT_EQ(p[4], 0);
  int32_t hist[256];
  result->GetScoreHist(hist);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(hist[i], i * 3);
  EXPECT_THROWS(result->GetScoreHist(nullptr), 4, 0x80100006, "Score hist array can't be null.");
}

// A one-class model takes a separate path: the algorithm writes into the class info's map and the
// tool derives the class map from it. The label 5 in the text has no effect.
TEST_F(SegmentV2ToolTest, OneClassModelMarksDefectPixelsWithOne) {
  names_ = "5:Ignored";
  class_count_ = 1;
  run_count_ = 1;
  LoadAndRun();
  ICNNSegmentV2ModelInfo* info = tool_->GetModelInfo();
  ASSERT_EQ(info->GetClassNum(), 1);
  EXPECT_EQ(info->GetClassLabel(0), 1);
  EXPECT_EQ(run_in_.class_table[1], 1);
  ICNNSegmentV2Result* result = tool_->GetResult();
  ASSERT_NE(result, nullptr);
  int32_t pitch = 0;
  const uint8_t* p = Pixels(result->GetClassMap(), &pitch);
  // The script's 0, 2, 3, 4 must arrive as 0, 1, 1, 1.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(p[10 * pitch + x], x % 4 == 0 ? 0 : 1) << x;

  // The run wrote the class's map itself: the query asks nothing more.
  ICNNSegmentV2ClassInfo* cls = result->GetClassInfo("Flaw");
  EXPECT_EQ(codes_.back(), TQL_SEGMENT_CODE_CLASSES);
  EXPECT_EQ(cls->GetLabel(), 1);
  char name[128];
  cls->GetLabelName(name);
  EXPECT_STREQ(name, "Flaw");
  // The output map of the run was the segment map itself, which is why the query above needs no
  // further request.
  EXPECT_EQ(map_seen_.plane[0], cls->GetSegmentMap()->GetImageData(0)->data);
  const uint8_t* s = Pixels(cls->GetSegmentMap(), &pitch);
  // The segment map keeps the raw value, 3 % 4 + 1 = 4, where the class map holds 1.
  EXPECT_EQ(s[3], 4);
}

// Runs with a region image and two classes, so each name lookup sends a class request. The second
// answer replaces the first in the shared object, and failures are then checked from argument
// errors to a lost result.
TEST_F(SegmentV2ToolTest, ClassQueriesShareOneObject) {
  image_->Reinit(40, 30, Tessaly::TQL_PIXEL_MONO8);
  Tessaly::ITQLImage* region = nullptr;
  ASSERT_EQ(CreateImageInstance(&region), 0);
  region->Reinit(40, 30, Tessaly::TQL_PIXEL_MONO8);
  tool_->SetRegionImage(region);
  LoadAndRun();
  ICNNSegmentV2Result* result = tool_->GetResult();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(run_in_.region_flag, 1);
  // With a region image the rectangle stays zero; the mask alone says where to look.
  EXPECT_EQ(run_in_.roi.width, 0);
  EXPECT_EQ(region_seen_.plane[0], region->GetImageData(0)->data);

  ICNNSegmentV2ClassInfo* first = result->GetClassInfo("Dirt");
  EXPECT_EQ(class_in_.class_position, 2);
  EXPECT_EQ(class_in_.class_count, 2);
  EXPECT_EQ(class_in_.score_map.plane[0], score_);
  EXPECT_EQ(class_in_.score_map.width, 8);
  EXPECT_EQ(class_in_.region_flag, 1);
  // The class query must repeat the region and rectangle of the run, or its map would cover
  // another area than the class map.
  EXPECT_EQ(memcmp(&class_in_.region, &region_seen_, sizeof(ZRK_IMAGE)), 0);
  EXPECT_EQ(memcmp(&class_in_.roi, &run_in_.roi, sizeof(ZRK_RECT)), 0);
  for (uint8_t b : class_in_.reserved) EXPECT_EQ(b, 0);
  EXPECT_EQ(first->GetLabel(), 2);
  EXPECT_EQ(first->GetSegmentMap()->GetWidth(), 40u);
  EXPECT_EQ(class_map_seen_.plane[0], first->GetSegmentMap()->GetImageData(0)->data);
  int32_t pitch = 0;
  // Dirt is the second class, so the script filled its map with 2 * 10 = 20.
  EXPECT_EQ(Pixels(first->GetSegmentMap(), &pitch)[0], 20);

  ICNNSegmentV2ClassInfo* second = result->GetClassInfo("Scratch");
  // From here on first also answers for Scratch; a caller who needs both classes must copy the
  // first answer before asking again.
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->GetLabel(), 1);
  char name[128];
  second->GetLabelName(name);
  EXPECT_STREQ(name, "Scratch");
  EXPECT_EQ(Pixels(second->GetSegmentMap(), &pitch)[0], 10);
  EXPECT_THROWS(second->GetLabelName(nullptr), 4, 0x80100006, "Label name can't be null.");

  EXPECT_THROWS(result->GetClassInfo(nullptr), 4, 0x80100006, "Invalid label name.");
  EXPECT_THROWS(result->GetClassInfo(""), 4, 0x80100005,
                "The length of the label name is out of range.");
  // 128 characters leave no room for the final zero. 127 is the longest name accepted.
  EXPECT_THROWS(result->GetClassInfo(std::string(128, 'a').c_str()), 4, 0x80100005,
                "The length of the label name is out of range.");
  EXPECT_THROWS(result->GetClassInfo("Rust"), 4, 0x80100006,
                "Label name doesn't exist in the model.");
  // A failed query keeps the previous answer.
  scripted::script().status["Process"] = 0x10000008;
  EXPECT_THROWS(result->GetClassInfo("Dirt"), 7, 0x10000008, "Algorithm process fail.");
  EXPECT_EQ(second->GetLabel(), 1);
  // After a failed run there is no result to query.
  EXPECT_THROWS(tool_->Process(), 7, 0x10000008, "Algorithm process fail.");
  EXPECT_EQ(tool_->GetResult(), nullptr);
  // The result pointer from the earlier run still works as an object, but it asks the tool, whose
  // result is no longer valid.
  EXPECT_THROWS(result->GetClassInfo("Dirt"), 4, 0x80100004, "Invalid result.");
  // Takes the region out of the tool before the image is destroyed, so the tool is not left with a
  // dangling pointer.
  tool_->SetRegionImage(nullptr);
  DestroyImageInstance(region);
}

// A rectangle turned by 30 degrees cannot be sent as an upright roi, so the tool draws it into a
// mask of the image's size. Back at angle 0 it travels as plain numbers with no region.
TEST_F(SegmentV2ToolTest, TurnedRoiTravelsAsTheMask) {
  Tessaly::ITQLRectangle* roi = nullptr;
  ASSERT_EQ(CreateRectangleInstance(&roi, 32.0f, 24.0f, 20.0f, 10.0f), 0);
  roi->SetAngle(30.0f);
  tool_->SetROI(roi);
  LoadAndRun();
  EXPECT_EQ(run_in_.region_flag, 1);
  EXPECT_EQ(region_seen_.width, 64);
  EXPECT_EQ(region_seen_.format, 1);
  // Row 24, column 32 is the rectangle's centre and must be set in the mask; the image corner lies
  // outside and must be 0.
  int32_t centre = static_cast<const uint8_t*>(region_seen_.plane[0])[24 * region_seen_.pitch[0] + 32];
  EXPECT_NE(centre, 0);
  EXPECT_EQ(static_cast<const uint8_t*>(region_seen_.plane[0])[0], 0);
  roi->SetAngle(0.0f);
  roi->SetCenterX(20.9f);
  tool_->SetROI(roi);
  tool_->Process();
  EXPECT_EQ(run_in_.region_flag, 0);
  EXPECT_EQ(run_in_.region, nullptr);
  // The left edge is 20.9 - 20 / 2 = 10.9, cut to 10, and the top edge is 24 - 10 / 2 = 19.
  EXPECT_EQ(run_in_.roi.x, 10);
  EXPECT_EQ(run_in_.roi.y, 19);
  EXPECT_EQ(run_in_.roi.width, 20);
  EXPECT_EQ(run_in_.roi.height, 10);
  Tessaly::ITQLShape* point_set = nullptr;
  ASSERT_EQ(CreatePointSetInstance(reinterpret_cast<Tessaly::ITQLPointSet**>(&point_set)), 0);
  EXPECT_THROWS(tool_->SetROI(point_set), 4, 0x80100001, "Unsupported shape type.");
  // Refusing the point set must not clear the ROI set before.
  EXPECT_NE(tool_->GetROI(), nullptr);
  DestroyShapeInstance(point_set);
  DestroyRectangleInstance(roi);
}

// The model's copy may go only when hand-over and query have both succeeded, so after either
// failure a plain Process tries again without a new LoadModel.
TEST_F(SegmentV2ToolTest, FailedHandOverOrQueryKeepsTheModelPending) {
  tool_->GetBasicParam()->LoadModel(model_path_.c_str());
  tool_->SetInputImage(image_);
  scripted::script().status["InitModel"] = 0x1000002A;
  EXPECT_THROWS(tool_->Process(), 7, 0x1000002A, "Init model fail.");
  // A failed hand-over stops the run before the model query.
  EXPECT_TRUE(codes_.empty());
  scripted::script().status.clear();
  names_ = "1:A/B";
  EXPECT_THROWS(tool_->Process(), 4, 0x80100004, "Invalid class name foramt[Label:LabelName].");
  names_ = "1:A/2:B";
  tool_->Process();
  // One hand-over failed, one succeeded but its class text was refused, and the third went
  // through. It still carried all 7 bytes, so the copy survived both failures.
  EXPECT_EQ(scripted::script().Of("InitModel").size(), 3u);
  EXPECT_EQ(scripted::script().Of("InitModel")[2].model.size(), 7u);
  ASSERT_NE(tool_->GetResult(), nullptr);
  // A negative class count from the run is refused.
  run_count_ = -1;
  EXPECT_THROWS(tool_->Process(), 4, 0x80100006, "Invalid class num.");
  // The algorithm call itself succeeded here, yet the refused count must still leave no result.
  EXPECT_EQ(tool_->GetResult(), nullptr);
}

TEST_F(SegmentV2ToolTest, ChecksAndPassThroughs) {
  EXPECT_THROWS(tool_->SetInputImage(nullptr), 4, 0x80100006,
                "Input image to be processed can't be null.");
  // The refused null image was not stored as input, and the run reports the missing image before
  // it looks at the model.
  EXPECT_THROWS(tool_->Process(), 4, 0x80100004, "Input image can't be null.");
  EXPECT_THROWS(tool_->GetBasicParam()->LoadModel(""), 2, 0x8010000D,
                "Illegal file path(The file path is empty or too long).");
  const std::string empty = dir_.Write("empty.bin", {});
  EXPECT_THROWS(tool_->GetBasicParam()->LoadModel(empty.c_str()), 4, 0x80100006,
                "Model file can't be empty.");

  tool_->SetRunParam("MinScore", "70");
  char value[256] = {};
  tool_->GetRunParam("MinScore", value);
  EXPECT_STREQ(value, "70");
  EXPECT_EQ(scripted::script().Of("GetValueByString")[0].size, 256);
  char xml[64];
  int32_t length = 0;
  tool_->SaveConfiguration(xml, sizeof(xml), &length);
  EXPECT_EQ(length, 9);
  tool_->LoadConfiguration(xml, length);
  scripted::script().status["SetValueByString"] = (int32_t)0x80100008;
  EXPECT_THROWS(tool_->SetRunParam("Nope", "1"), 7, 0x80100008, "Set run param fail.");
  // No status is scripted for reading a parameter; the error comes from asking for a key that was
  // not set.
  EXPECT_THROWS(tool_->GetRunParam("Nope", value), 7, 0x80100006, "Get run param fail.");
  scripted::script().status["SaveConfigData"] = (int32_t)0x80100006;
  EXPECT_THROWS(tool_->SaveConfiguration(xml, 64, &length), 7, 0x80100006,
                "Save configuration fail.");
  scripted::script().status["LoadConfigData"] = (int32_t)0x80100010;
  EXPECT_THROWS(tool_->LoadConfiguration(xml, 9), 7, 0x80100010, "Load configuration fail.");
}

// The polygon reaches the algorithm as a mask, so the run also saves a RegionImage. The query then
// adds a file that carries the class name, because a two-class model makes a map per query.
TEST_F(SegmentV2ToolTest, DebugImagesOfTheRunAndTheQueries) {
  tool_test::ScratchDir debug;
  const std::string folder = EnableDebugImages(debug) + "CNNSegmentV2";
  Tessaly::ITQLPolygon* roi = nullptr;
  ASSERT_EQ(CreatePolygonInstance(&roi), 0);
  roi->AddVertex(5, 5, -1);
  roi->AddVertex(50, 5, -1);
  roi->AddVertex(20, 40, -1);
  tool_->SetROI(roi);
  LoadAndRun();
  tool_->GetResult()->GetClassInfo("Dirt");
  // The environment belongs to the whole process, so the variable is removed before later tests
  // could save images as well.
  unsetenv("TQLALGO_DEV_ENV");
  EXPECT_EQ(DebugNames(folder), (std::vector<std::string>{"ClassMap", "InputImage", "RegionImage",
                                                          "SegmentMap_Dirt"}));
  DestroyPolygonInstance(roi);
}

}  // namespace
