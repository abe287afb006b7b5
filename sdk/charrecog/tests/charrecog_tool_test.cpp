// The character recognition tool against the scripted dispatcher: the
// record it sends, the filter table, the candidates it reads back and its
// failures.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "sdk/charrecog/tql_cnncharrecog.h"
#include "testkit/char_filter_rig.h"
#include "testkit/scripted_dispatcher.h"
#include "testkit/scripted_tool_rig.h"
#include "testkit/tool_test_util.h"
#include "src/Algorithms/include/tql_chardetect_records.h"

namespace {

using namespace Tessaly::CNNCharRecog;

TQL_CNNCHARRECOG_CHAR_FILTER Filter(int32_t type, const char* text = "") {
  return tool_test::CharFilter<TQL_CNNCHARRECOG_CHAR_FILTER>(type, text);
}

using CharRecogToolRig =
    tool_test::CapturingToolTest<ICNNCharRecogTool, CreateCNNCharRecogToolInstance,
                                 DestroyCNNCharRecogToolInstance, TQL_CHAR_RECOG_INPUT,
                                 TQL_CHAR_RECOG_OUTPUT>;

// Fixture on a rig that captures the sent records and answers with planted_. SetUp starts a 301 x
// 75 mono image, whose odd sides give a centre with halves, and plants three candidates of four
// characters.
class CharRecogToolTest : public CharRecogToolRig {
 protected:
  void SetUp() override {
    StartCapturing(301, 75, Tessaly::TQL_PIXEL_MONO8);
    Plant(3, 4);
  }
  // Fills the ten candidate slots whatever the counts say, so a test can report counts that are
  // zero, negative or too large without changing the rest. The counts are not tied to the texts:
  // candidate 0 reads "AB0", three characters, while SetUp reports four.
  void Plant(int candidates, int chars) {
    memset(&planted_, 0, sizeof(planted_));
    for (int k = 0; k < 10; ++k) {
      snprintf(planted_.text[k], 100, "AB%d", k);
      planted_.score[k] = 0.9f - 0.05f * k;
      // The value encodes its place, for example 0.207 for candidate 2 and character 7, so a
      // swapped row or column shows.
      for (int j = 0; j < 100; ++j) planted_.char_confidence[k][j] = 0.001f * (k * 100 + j);
    }
    for (int i = 0; i < 100; ++i) planted_.filter_effect[i] = i % 2;
    planted_.candidate_count = candidates;
    planted_.char_count = chars;
  }
};

TEST(CharRecogToolFactory, CreateAndDestroyStatuses) {
  tool_test::ExpectFactoryStatuses<ICNNCharRecogTool, CreateCNNCharRecogToolInstance,
                                   DestroyCNNCharRecogToolInstance>(10010);
}

// Follows one run in both directions: the settings and the record that go out, then the
// candidates, confidences and effects that come back, and last the arguments the result refuses.
TEST_F(CharRecogToolTest, WholeImageRunSendsTheRecordAndReadsTheCandidates) {
  EXPECT_EQ(tool_->GetResult(), nullptr);
  tool_->GetPerformanceAssistant()->SetThreadNum(2);
  tool_->SetInputImage(image_);
  tool_->Process();
  EXPECT_EQ(seen_type_, 10010);
  EXPECT_EQ(seen_code_, 5);
  EXPECT_EQ(scripted::script().Of("UpdateHandle").size(), 2u);
  // The second update carries the thread number 2 set above in its first byte.
  EXPECT_EQ(scripted::script().Of("UpdateHandle")[1].record[0], 2);
  EXPECT_EQ(scripted::script().Of("Process")[0].code, 0x08010002);

  tool_test::ExpectWholeImageInput(input_, 301.0f, 75.0f);
  EXPECT_EQ(image_seen_.width, 301);
  EXPECT_EQ(image_seen_.plane[0], image_->GetImageData(0)->data);

  ICNNCharRecogResult* result = tool_->GetResult();
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->GetCharRecogInfoNum(), 3);
  for (int k = 0; k < 3; ++k) {
    ICNNCharRecogInfo* info = result->GetCharRecogInfo(k);
    EXPECT_FLOAT_EQ(info->GetScore(), 0.9f - 0.05f * k);
    // Taken from the reported count, not from the text, which has three characters.
    EXPECT_EQ(info->GetCharNum(), 4);
    char text[101];
    info->GetRecogString(text);
    EXPECT_EQ(std::string(text), "AB" + std::to_string(k));
    float conf[101];
    // A guard right behind the 100 entries; it has to survive the copy of 400 bytes, that is 100
    // floats of 4 bytes.
    conf[100] = -1.0f;
    info->GetCharConfidence(conf);
    EXPECT_EQ(memcmp(conf, planted_.char_confidence[k], 400), 0);
    EXPECT_EQ(conf[100], -1.0f) << "100 confidences are copied";
  }
  int32_t effects[101];
  effects[100] = 77;
  result->GetCharFilterEffect(effects);
  EXPECT_EQ(memcmp(effects, planted_.filter_effect, 400), 0);
  EXPECT_EQ(effects[100], 77);

  EXPECT_THROWS(result->GetCharRecogInfo(3), 4, 0x80100005, "Index is out of range.");
  EXPECT_THROWS(result->GetCharRecogInfo(-1), 4, 0x80100005, "Index is out of range.");
  EXPECT_THROWS(result->GetCharFilterEffect(nullptr), 4, 0x80100006,
                "Char filter effect array can't be null.");
  EXPECT_THROWS(result->GetCharRecogInfo(0)->GetRecogString(nullptr), 4, 0x80100006,
                "Recog string can't be null.");
  EXPECT_THROWS(result->GetCharRecogInfo(0)->GetCharConfidence(nullptr), 4, 0x80100006,
                "Char confidence array can't be null.");
}

TEST_F(CharRecogToolTest, CandidateCountsAndTexts) {
  tool_->SetInputImage(image_);
  // A text that fills its whole block still ends with a zero.
  Plant(5, 100);
  // The record's block then has no closing zero of its own; the one in the copied text comes from
  // Fill.
  memset(planted_.text[0], 'Z', 100);
  tool_->Process();
  ICNNCharRecogResult* result = tool_->GetResult();
  ICNNCharRecogInfo* first = result->GetCharRecogInfo(0);
  char text[101];
  first->GetRecogString(text);
  EXPECT_EQ(std::string(text), std::string(100, 'Z'));

  Plant(2, 3);
  tool_->Process();
  // The pointer from the first run is still good because the tool keeps one result object and
  // refills it.
  EXPECT_EQ(result->GetCharRecogInfoNum(), 2);
  EXPECT_EQ(result->GetCharRecogInfo(0), first) << "infos are reused";
  // Seven exceed the five entries made so far, so the entries are replaced and first is no longer
  // valid from here on.
  Plant(7, 3);
  tool_->Process();
  EXPECT_EQ(result->GetCharRecogInfoNum(), 7);

  // No candidate: a valid, empty result (its character count is not read).
  Plant(0, -4);
  tool_->Process();
  ASSERT_NE(tool_->GetResult(), nullptr);
  EXPECT_EQ(tool_->GetResult()->GetCharRecogInfoNum(), 0);

  // Counts just outside their limits: candidates run from 0 to 10 and characters from 0 to 100.
  // Negative counts are reported as bad arguments with a text for each kind, while excessive ones
  // are out of range and share one text.
  const struct {
    int candidates;
    int chars;
    uint32_t code;
    const char* text;
  } bad[] = {
      {-1, 3, 0x80100006, "Box number can't be less than 0."},
      {2, -1, 0x80100006, "Char number can't be less than 0."},
      {11, 3, 0x80100005, "Input param is out of range."},
      {2, 101, 0x80100005, "Input param is out of range."},
  };
  for (const auto& c : bad) {
    Plant(c.candidates, c.chars);
    EXPECT_THROWS(tool_->Process(), 4, c.code, c.text);
    // The empty run above had succeeded, so null here shows that the failure withdrew the result.
    EXPECT_EQ(tool_->GetResult(), nullptr) << c.candidates << " " << c.chars;
  }
}

TEST_F(CharRecogToolTest, FilterMasksFollowTheTypeTable) {
  // A filter turns into two words of bits. Digits take bits 0 to 9 of the first word, upper-case
  // letters bits 10 to 35 and lower-case letters bits 36 to 61, so "A1" gives bit 10 plus bit 1,
  // 0x400 + 0x2 = 0x402. Symbols use the second word. Type 6 sets bit 33 there, while a space in a
  // custom text sets bit 0. An empty custom text gives no bits at all.
  const std::vector<tool_test::FilterMaskCase> cases = {
      {0, "", 0x3FFFFFFFFFFFFFFFull, 0x1FFFFFFFFull},
      {1, "", 0x3FF, 0},
      {2, "", 0x3FFFFFFFFFFFFC00ull, 0},
      {3, "", 0xFFFFFFC00ull, 0},
      {4, "", 0x3FFFFFF000000000ull, 0},
      {5, "", 0, 0x1FFFFFFFFull},
      {6, "", 0, 0x200000000ull},
      {7, "A1", 0x402, 0},
      {7, "0z", 1ull | (1ull << 61), 0},
      {7, " [~", 0, 1ull | 2ull | (1ull << 32)},
      {7, "", 0, 0},
  };
  const int n = static_cast<int>(cases.size());
  ICNNCharRecogBasicParam* param = tool_->GetBasicParam();
  tool_test::SetFilterTable<TQL_CNNCHARRECOG_CHAR_FILTER>(param, cases);
  tool_->SetInputImage(image_);
  tool_->Process();
  tool_test::ExpectFilterMasks(input_, cases, 101);
  EXPECT_STREQ(param->GetCharFilter(7).szCustomChars, "A1");
  const TQL_CNNCHARRECOG_CHAR_FILTER back = param->GetCharFilter(7);
  const uint8_t zero[28] = {};
  EXPECT_EQ(memcmp(back.reserved, zero, sizeof(zero)), 0);

  // Rejected filters keep their type and text, not their masks.
  const TQL_CNNCHARRECOG_CHAR_FILTER tab = Filter(7, "A\tB");
  EXPECT_THROWS(param->SetCharFilter(1, &tab), 4, 0x80100006, "Invalid char in custom filter type.");
  EXPECT_EQ(param->GetCharFilter(1).nFilterType, 7);
  EXPECT_STREQ(param->GetCharFilter(1).szCustomChars, "A\tB");
  const TQL_CNNCHARRECOG_CHAR_FILTER eight = Filter(8);
  EXPECT_THROWS(param->SetCharFilter(2, &eight), 4, 0x80100006, "Invalid char filter type.");
  EXPECT_EQ(param->GetCharFilter(2).nFilterType, 8);
  tool_->Process();
  EXPECT_EQ(input_.masks[1].word0, 0x3FFu);
  EXPECT_EQ(input_.masks[2].word0, 0x3FFFFFFFFFFFFC00ull);

  // The text of tab is invalid too, yet the error names the index, so the index is checked first.
  // n is 11, one past the last entry.
  EXPECT_THROWS(param->SetCharFilter(n, &tab), 4, 0x80100005, "Index is out of range.");
  EXPECT_THROWS(param->GetCharFilter(-1), 4, 0x80100005, "Index is out of range.");
}

TEST_F(CharRecogToolTest, FilterCountGrowsAndKeepsEntries) {
  ICNNCharRecogBasicParam* param = tool_->GetBasicParam();
  EXPECT_THROWS(param->SetCharFilterNum(101), 4, 0x80100005, "Char filter number is out of range.");
  EXPECT_THROWS(param->SetCharFilterNum(-1), 4, 0x80100005, "Char filter number is out of range.");
  param->SetCharFilterNum(100);
  EXPECT_EQ(param->GetCharFilterNum(), 100);
  param->SetCharFilterNum(0);
  tool_->SetInputImage(image_);
  tool_->Process();
  EXPECT_EQ(input_.filter_count, 0);
  // Masks are written up to the count, so the 100 existing entries leave nothing in the record
  // once the count is 0.
  EXPECT_EQ(input_.masks[0].word0 | input_.masks[0].word1, 0u);

  // Within the capacity the entries come back as they were.
  ICNNCharRecogTool* fresh = nullptr;
  // A new tool is needed because the fixture's own already has room for 100 filters, so growth
  // could not be observed on it.
  ASSERT_EQ(CreateCNNCharRecogToolInstance(&fresh, 1), 0);
  param = fresh->GetBasicParam();
  // Beyond it all entries start over as "all characters".
  tool_test::ExpectFilterCountKeepsEntries<TQL_CNNCHARRECOG_CHAR_FILTER>(param, 3, 5);
  EXPECT_EQ(DestroyCNNCharRecogToolInstance(fresh), 0);
}

TEST_F(CharRecogToolTest, ModelGoesOverAtOnce) {
  const std::vector<uint8_t> model(64, 0x5A);
  // The script makes the handover fail, and the error surfaces from SetModelData itself rather
  // than from a later run.
  scripted::script().status["InitModel"] = 0x1000002A;
  EXPECT_THROWS(tool_->GetBasicParam()->SetModelData(model.data(), 64), 7, 0x1000002A,
                "Init model fail.");
  // Still pending, but a run does not hand it over.
  tool_->SetInputImage(image_);
  tool_->Process();
  EXPECT_EQ(scripted::script().Of("InitModel").size(), 1u);

  scripted::script().status.erase("InitModel");
  tool_->GetBasicParam()->SetModelData(model.data(), 64);
  const auto inits = scripted::script().Of("InitModel");
  ASSERT_EQ(inits.size(), 2u);
  EXPECT_EQ(inits[1].model, model);
  int32_t type = -1;
  uint64_t size = 0;
  // In the recorded model record, bytes 8 to 15 hold the model's size and bytes 16 to 19 its type.
  memcpy(&size, &inits[1].record[8], 8);
  memcpy(&type, &inits[1].record[16], 4);
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(type, 5);

  tool_test::ScratchDir dir;
  const std::string path = dir.Write("reader.bin", std::vector<uint8_t>(17, 3));
  tool_->GetBasicParam()->LoadModel(path.c_str());
  EXPECT_EQ(scripted::script().Of("InitModel").back().model, std::vector<uint8_t>(17, 3));
  EXPECT_THROWS(tool_->GetBasicParam()->LoadModel(""), 2, 0x8010000D,
                "Illegal file path(The file path is empty or too long).");
  EXPECT_THROWS(tool_->GetBasicParam()->SetModelData(model.data(), 0), 4, 0x80100006,
                "Illegal model data or model size.");
}

TEST_F(CharRecogToolTest, RoiAndFailures) {
  EXPECT_THROWS(tool_->SetInputImage(nullptr), 4, 0x80100006,
                "Input image to be processed can't be null.");
  EXPECT_THROWS(tool_->Process(), 4, 0x80100004, "Input image can't be null.");
  tool_->SetInputImage(image_);

  Tessaly::ITQLRectangle* rect = nullptr;
  ASSERT_EQ(CreateRectangleInstance(&rect, 120.5f, 30.25f, 200.0f, 40.0f), 0);
  shapes_.push_back(rect);
  rect->SetAngle(-7.5f);
  tool_->SetROI(rect);
  // The address of the tool's copy, kept to show that the refused polygon leaves the earlier
  // region in place.
  Tessaly::ITQLShape* copy = tool_->GetROI();
  Tessaly::ITQLPolygon* polygon = nullptr;
  ASSERT_EQ(CreatePolygonInstance(&polygon), 0);
  shapes_.push_back(polygon);
  EXPECT_THROWS(tool_->SetROI(polygon), 4, 0x80100001, "Unsupported shape type.");
  EXPECT_EQ(tool_->GetROI(), copy);
  tool_->Process();
  tool_test::ExpectRegionSent(input_, 120.5f, 30.25f, 200.0f, 40.0f, -7.5f);
  // A null region returns the tool to the whole image, and the angle of 0 shows that nothing of
  // the earlier -7.5 is carried over.
  tool_->SetROI(nullptr);
  tool_->Process();
  EXPECT_FLOAT_EQ(input_.width, 301.0f);
  EXPECT_FLOAT_EQ(input_.angle, 0.0f);

  // A failed run leaves no result although the one before succeeded.
  ASSERT_NE(tool_->GetResult(), nullptr);
  scripted::script().status["Process"] = 0x1000002D;
  EXPECT_THROWS(tool_->Process(), 7, 0x1000002D, "Algorithm process fail.");
  EXPECT_EQ(tool_->GetResult(), nullptr);
  scripted::script().status.erase("Process");

  tool_->SetRunParam("TopN", "5");
  char value[256];
  tool_->GetRunParam("TopN", value);
  EXPECT_STREQ(value, "5");
  scripted::script().status["LoadConfigData"] = (int32_t)0x80100010;
  EXPECT_THROWS(tool_->LoadConfiguration("<a/>", 4), 7, 0x80100010, "Load configuration fail.");
}

}  // namespace
