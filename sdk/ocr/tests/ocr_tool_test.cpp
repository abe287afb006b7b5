// The OCR tool against the scripted dispatcher: the records it sends, the
// filter tables, the result it reads back and every failure path.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sdk/ocr/tql_cnnocr.h"
#include "testkit/char_filter_rig.h"
#include "testkit/scripted_dispatcher.h"
#include "testkit/scripted_tool_rig.h"
#include "testkit/tool_test_util.h"
#include "src/Algorithms/include/tql_ocr_records.h"

namespace {

using Tessaly::ITQLException;
using namespace Tessaly::CNNOCR;

using tool_test::Catch;
using tool_test::Thrown;

TQL_CNNOCR_CHAR_FILTER Filter(int32_t type, const char* text = "") {
  return tool_test::CharFilter<TQL_CNNOCR_CHAR_FILTER>(type, text);
}

using OcrToolRig =
    tool_test::CapturingToolTest<ICNNOCRTool, CreateCNNOCRToolInstance, DestroyCNNOCRToolInstance,
                                 TQL_OCR_PROCESS_INPUT, TQL_OCR_PROCESS_OUTPUT>;

// Gives each test a tool, a 640 by 480 image and a planted output that the scripted algorithm
// returns. Tests change planted_ before a run and inspect input_ and image_seen_ after it.
class OcrToolTest : public OcrToolRig {
 protected:
  void SetUp() override {
    // Plant a plain reading unless a test says otherwise.
    StartCapturing(640, 480, Tessaly::TQL_PIXEL_MONO8);
    memset(&planted_, 0, sizeof(planted_));
    for (int k = 0; k < 5; ++k) {
      // "LINE0" to "LINE4" have five characters each, matching the planted count, and the digit
      // shows which candidate a text came from.
      snprintf(planted_.text[k], 51, "LINE%d", k);
      planted_.char_count[k] = 5;
      // Every score in the table is different, so a mixed-up row or column is noticed: candidate
      // 1, character 2 gets 0.01 * 53 = 0.53.
      for (int j = 0; j < 51; ++j) planted_.char_score[k][j] = 0.01f * (k * 51 + j);
    }
    for (int i = 0; i < 50; ++i) planted_.flag[i] = i % 3;
    planted_.score = 0.75f;
  }
  // The plane failure is set through a free function and not through the fixture, so it is put
  // back here to keep it from reaching the next test.
  void TearDown() override {
    ScriptedToolTest::TearDown();
    TQLImageStandIn_SetPlaneFailure(TQL_PLANE_FAILURE_NULL, nullptr);
  }
};

TEST(OcrToolFactory, CreateAndDestroyStatuses) {
  // The create record: thread count 0, the device type, 24 zero bytes.
  tool_test::ExpectFactoryStatuses<ICNNOCRTool, CreateCNNOCRToolInstance,
                                   DestroyCNNOCRToolInstance>(10003);
}

// Follows one default run from the record sent to the result read back, then checks the index and
// null rules of the result and the reuse of its objects.
TEST_F(OcrToolTest, RunWithoutFiltersOrRoiSendsTheWholeImage) {
  // Before the first run there is no result to hand out.
  EXPECT_EQ(tool_->GetResult(), nullptr);
  tool_->SetInputImage(image_);
  tool_->Process();
  EXPECT_EQ(seen_type_, 10003);
  EXPECT_EQ(seen_code_, 1);
  // The OCR tool has no run settings and hands no model over at the run.
  EXPECT_TRUE(scripted::script().Of("UpdateHandle").empty());
  EXPECT_TRUE(scripted::script().Of("InitModel").empty());

  EXPECT_EQ(image_seen_.format, 1);
  EXPECT_EQ(image_seen_.width, 640);
  EXPECT_EQ(image_seen_.height, 480);
  EXPECT_EQ(image_seen_.plane[0], image_->GetImageData(0)->data);
  // The pitch equals the width here: one byte per pixel and no padding.
  EXPECT_EQ(image_seen_.pitch[0], 640);
  // A mono image has a single plane, so the second pointer must stay null.
  EXPECT_EQ(image_seen_.plane[1], nullptr);

  // Byte for byte past the image pointer.
  tool_test::ExpectWholeImageInput(input_, 640.0f, 480.0f);

  ICNNOCRResult* result = tool_->GetResult();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetStringInfoNum(), 5);
  EXPECT_FLOAT_EQ(result->GetScore(), 0.75f);
  // Index 49 is the last valid flag and was planted as 49 % 3 = 1; index 50 is refused further
  // down.
  EXPECT_EQ(result->GetCharFlag(49), 49 % 3);
  for (int k = 0; k < 5; ++k) {
    ICNNOCRStringInfo* info = result->GetStringInfo(k);
    EXPECT_EQ(info->GetCharNum(), 5);
    char text[51];
    info->GetString(text);
    // All 51 bytes are compared, including those after the terminating zero, because the text
    // buffer is copied whole.
    EXPECT_EQ(memcmp(text, planted_.text[k], 51), 0);
    float scores[51];
    // A marker just behind the 50 scores; a copy of one float too many would overwrite it.
    scores[50] = -1.0f;
    info->GetCharScore(scores);
    EXPECT_EQ(memcmp(scores, planted_.char_score[k], 50 * sizeof(float)), 0);
    EXPECT_EQ(scores[50], -1.0f) << "only 50 scores are copied";
  }
  // Five candidates make 0 to 4 the valid indexes, so 5 and -1 test both edges.
  EXPECT_THROWS(result->GetStringInfo(5), 4, 0x80100005, "Index is out of range.");
  EXPECT_THROWS(result->GetStringInfo(-1), 4, 0x80100005, "Index is out of range.");
  EXPECT_THROWS(result->GetCharFlag(50), 4, 0x80100005, "Index is out of range.");
  EXPECT_THROWS(result->GetStringInfo(0)->GetString(nullptr), 4, 0x80100006,
                "Input param can't be null.");
  EXPECT_THROWS(result->GetStringInfo(0)->GetCharScore(nullptr), 4, 0x80100006,
                "Input param can't be null.");

  // Later runs reuse the objects handed out before.
  ICNNOCRStringInfo* first = result->GetStringInfo(0);
  strcpy(planted_.text[0], "NEW");
  planted_.char_count[0] = 3;
  tool_->Process();
  // The same address with new contents shows that a pointer taken before a run reads the values of
  // the latest run.
  EXPECT_EQ(tool_->GetResult()->GetStringInfo(0), first);
  EXPECT_EQ(first->GetCharNum(), 3);
}

// Each row gives a filter type, its custom text and the two mask words expected for it. A row's
// place in the table is also its text position, so position 7 holds the custom filter "AB".
TEST_F(OcrToolTest, FilterMasksFollowTheTypeTable) {
  // In the first word bits 0 to 9 are the digits, 10 to 35 the capitals and 36 to 61 the small
  // letters. "AB" therefore gives bits 10 and 11, which is 0xC00, and "0z" gives bits 0 and 61.
  // The second word holds the space in bit 0 and the symbols in bits 1 to 32. An empty custom text
  // allows no character, so both words are zero.
  const std::vector<tool_test::FilterMaskCase> cases = {
      {0, "", 0x3FFFFFFFFFFFFFFFull, 0x1FFFFFFFFull},
      {1, "", 0x3FF, 0},
      {2, "", 0x3FFFFFFFFFFFFC00ull, 0},
      {3, "", 0xFFFFFFC00ull, 0},
      {4, "", 0x3FFFFFF000000000ull, 0},
      {5, "", 0, 0x1FFFFFFFFull},
      {6, "", 0, 1},
      {7, "AB", 0xC00, 0},
      {7, "0z", 1ull | (1ull << 61), 0},
      {7, " [~", 0, 1ull | 2ull | (1ull << 32)},
      {7, "", 0, 0},
  };
  ICNNOCRBasicParam* param = tool_->GetBasicParam();
  tool_test::SetFilterTable<TQL_CNNOCR_CHAR_FILTER>(param, cases);
  tool_->SetInputImage(image_);
  tool_->Process();
  EXPECT_EQ(input_.filter_mode, 2);
  tool_test::ExpectFilterMasks(input_, cases, 50);

  // Type 7 keeps its text; other types come back with an empty one.
  EXPECT_STREQ(param->GetCharFilter(7).szCustomChars, "AB");
  EXPECT_EQ(param->GetCharFilter(1).nFilterType, 1);
  EXPECT_STREQ(param->GetCharFilter(1).szCustomChars, "");
}

// Covers the limits on the filter count and on single entries, and checks through the masks sent
// at a run that a refused entry has no effect there.
TEST_F(OcrToolTest, FilterCountAndEntryRules) {
  ICNNOCRBasicParam* param = tool_->GetBasicParam();
  EXPECT_THROWS(param->SetCharFilterNum(51), 4, 0x80100005, "Char filter number is out of range.");
  EXPECT_THROWS(param->SetCharFilterNum(-1), 4, 0x80100005, "Char filter number is out of range.");
  // A count of zero is accepted, but it leaves no entry, so even index 0 is out of range.
  param->SetCharFilterNum(0);
  EXPECT_THROWS(param->GetCharFilter(0), 4, 0x80100005, "Index is out of range.");

  // Shrinking and growing within the capacity keeps the entries; growing
  // beyond it starts over with type 0.
  tool_test::ExpectFilterCountKeepsEntries<TQL_CNNOCR_CHAR_FILTER>(param, 2, 4);

  // A refused entry keeps its old masks (the type and text as stored).
  const TQL_CNNOCR_CHAR_FILTER digits = Filter(1);
  param->SetCharFilter(0, &digits);
  // The tab is a control character with no bit in either mask word, so the whole text is refused,
  // although "A" and "B" alone would pass.
  const TQL_CNNOCR_CHAR_FILTER tab = Filter(7, "A\tB");
  EXPECT_THROWS(param->SetCharFilter(0, &tab), 4, 0x80100006, "Invalid char in custom filter type.");
  // Type 7, the custom one, is the highest valid type, which makes 8 the first value to be
  // refused.
  const TQL_CNNOCR_CHAR_FILTER bad = Filter(8);
  EXPECT_THROWS(param->SetCharFilter(1, &bad), 4, 0x80100006, "Invalid char filter type.");
  EXPECT_THROWS(param->SetCharFilter(6, &digits), 4, 0x80100005, "Index is out of range.");
  EXPECT_THROWS(param->SetCharFilter(0, nullptr), 4, 0x80100006, "Input param can't be null.");
  tool_->SetInputImage(image_);
  tool_->Process();
  // Entry 0 still sends the digit mask set before the refused custom text.
  EXPECT_EQ(input_.masks[0].word0, 0x3FFu);
  // Entry 1 was never set successfully and still sends the first word of type 0: 62 bits for
  // digits and letters.
  EXPECT_EQ(input_.masks[1].word0, 0x3FFFFFFFFFFFFFFFull);

  // An unterminated custom text is read to its 128th byte only.
  TQL_CNNOCR_CHAR_FILTER full = Filter(7);
  // The text field is filled to its end without a zero, and the reserved bytes behind it hold
  // tabs. Reading one byte too far would meet a tab and be refused, so the accepted call proves
  // the stop at 128.
  memset(full.szCustomChars, 'a', sizeof(full.szCustomChars));
  memset(full.reserved, '\t', sizeof(full.reserved));
  param->SetCharFilter(2, &full);
  tool_->Process();
  // Repeated characters set the same bit again: 128 times "a" gives only bit 36, the first small
  // letter.
  EXPECT_EQ(input_.masks[2].word0, 1ull << 36);
}

// Shows that the region the tool uses is its own copy, that a refused shape leaves it in place and
// that null removes it.
TEST_F(OcrToolTest, RoiTakesRectanglesOnlyAndKeepsACopy) {
  Tessaly::ITQLRectangle* rect = nullptr;
  ASSERT_EQ(CreateRectangleInstance(&rect, 100.5f, 60.0f, 200.0f, 32.0f), 0);
  rect->SetAngle(-12.5f);
  tool_->SetROI(rect);
  Tessaly::ITQLShape* copy = tool_->GetROI();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, rect);
  // The caller's rectangle is gone before the run, so the values sent later can only come from the
  // copy.
  DestroyRectangleInstance(rect);
  tool_->SetROI(copy);  // its own copy: nothing happens
  EXPECT_EQ(tool_->GetROI(), copy);

  Tessaly::ITQLPolygon* polygon = nullptr;
  ASSERT_EQ(CreatePolygonInstance(&polygon), 0);
  EXPECT_THROWS(tool_->SetROI(polygon), 4, 0x80100001, "Unsupported shape type.");
  // The type is checked before the old region is given up, so the refused polygon costs nothing.
  EXPECT_EQ(tool_->GetROI(), copy);
  DestroyPolygonInstance(polygon);

  tool_->SetInputImage(image_);
  tool_->Process();
  tool_test::ExpectRegionSent(input_, 100.5f, 60.0f, 200.0f, 32.0f, -12.5f);

  tool_->SetROI(nullptr);
  EXPECT_EQ(tool_->GetROI(), nullptr);
  tool_->Process();
  // With the region cleared, the centre is that of the whole image again: 640 * 0.5 = 320.
  EXPECT_FLOAT_EQ(input_.center_x, 320.0f);
}

// Setting or loading a model reaches the dispatcher without any Process call. The test also goes
// through the refusals for bad data, bad paths and a failing hand-over.
TEST_F(OcrToolTest, ModelIsHandedOverAtOnce) {
  ICNNOCRBasicParam* param = tool_->GetBasicParam();
  const uint8_t model[] = {1, 2, 3, 4, 5};
  param->SetModelData(model, sizeof(model));
  auto inits = scripted::script().Of("InitModel");
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].model, std::vector<uint8_t>(model, model + 5));
  // Model record: pointer, size 5, type 5, 20 zero bytes.
  TQL_ALGORITHM_MODEL_PARAM record;
  // The record arrives as plain bytes and is copied into a typed object, which avoids reading it
  // through a misaligned pointer.
  memcpy(&record, inits[0].record.data(), sizeof(record));
  EXPECT_EQ(record.nModelSize, 5u);
  EXPECT_EQ(record.nModelType, 5);
  // The tail from byte 20 must be exactly 20 zero bytes, which also fixes the record length at 40.
  EXPECT_EQ(std::vector<uint8_t>(inits[0].record.begin() + 20, inits[0].record.end()),
            std::vector<uint8_t>(20, 0));

  EXPECT_THROWS(param->SetModelData(model, 0), 4, 0x80100006, "Illegal model data or model size.");
  EXPECT_THROWS(param->SetModelData(nullptr, 5), 4, 0x80100006, "Illegal model data or model size.");
  // Still one call: empty and null data are refused before the dispatcher is reached.
  EXPECT_EQ(scripted::script().Of("InitModel").size(), 1u);

  // A dispatcher failure is thrown with its own status and type 7, unlike the type 4 of a refused
  // argument.
  scripted::script().status["InitModel"] = 0x1000002A;
  EXPECT_THROWS(param->SetModelData(model, 3), 7, 0x1000002A, "Init model fail.");

  // A model file, its extension in capitals.
  char dir[] = "/tmp/sdk_ocr_model_XXXXXX";
  // mkdtemp replaces the six X characters in place, so the path must be a writable array and not a
  // literal.
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/m.BIN";
  std::ofstream(path, std::ios::binary).write("\x09\x08\x07", 3);
  // The scripted failure stays until it is changed; without this reset the load below would throw.
  scripted::script().status["InitModel"] = 0;
  param->LoadModel(path.c_str());
  inits = scripted::script().Of("InitModel");
  EXPECT_EQ(inits.back().model, (std::vector<uint8_t>{9, 8, 7}));
  // A UTF-8 name with characters beyond ASCII.
  const std::string wide = std::string(dir) + "/mod\xC3\xA8le.bin";
  std::ofstream(wide, std::ios::binary).write("\x01", 1);
  param->LoadModel(wide.c_str());
  EXPECT_EQ(scripted::script().Of("InitModel").back().model, (std::vector<uint8_t>{1}));
  unlink(wide.c_str());
  const std::string empty = std::string(dir) + "/e.bin";
  std::ofstream(empty, std::ios::binary).flush();
  EXPECT_THROWS(param->LoadModel(empty.c_str()), 4, 0x80100006, "Model file can't be empty.");
  // This file does not exist either, yet the extension error is expected: the extension is judged
  // before existence. The missing "gone.bin" further down gets the other message.
  EXPECT_THROWS(param->LoadModel((path + ".txt").c_str()), 4, 0x8010000E,
                "The path of importing model file is error.");
  EXPECT_THROWS(param->LoadModel(""), 2, 0x8010000D,
                "Illegal file path(The file path is empty or too long).");
  EXPECT_THROWS(param->LoadModel(nullptr), 2, 0x80100006, "File path cannot be NULL.");
  EXPECT_THROWS(param->LoadModel((std::string(dir) + "/gone.bin").c_str()), 2, 0x80100006,
                "Illegal file path(The file does not exist).");
  // The files go first because rmdir removes only an empty directory.
  unlink(path.c_str());
  unlink(empty.c_str());
  rmdir(dir);
}

// A run that fails, at the algorithm or while its output is read, must also withdraw the result of
// an earlier good run.
TEST_F(OcrToolTest, ProcessFailuresLeaveNoResult) {
  EXPECT_THROWS(tool_->SetInputImage(nullptr), 4, 0x80100006,
                "Input image to be processed can't be null.");
  EXPECT_THROWS(tool_->Process(), 4, 0x80100004, "Input image can't be null.");
  tool_->SetInputImage(image_);
  tool_->Process();
  // A result has to exist first, or the null expected after the failure would prove nothing.
  ASSERT_NE(tool_->GetResult(), nullptr);

  scripted::script().status["Process"] = 0x10000007;
  EXPECT_THROWS(tool_->Process(), 7, 0x10000007, "Algorithm process fail.");
  EXPECT_EQ(tool_->GetResult(), nullptr);
  scripted::script().status.clear();

  // Counts 0 and 50 are read; 51 would name a score the record lacks.
  for (int32_t count : {0, 50, 51, -1}) {
    // Only candidate 2 is changed, so one bad count is enough to refuse the whole output.
    planted_.char_count[2] = count;
    const Thrown t = Catch([&] { tool_->Process(); });
    const bool ok = count == 0 || count == 50;
    EXPECT_EQ(t.thrown, !ok) << count;
    if (ok) {
      EXPECT_EQ(tool_->GetResult()->GetStringInfo(2)->GetCharNum(), count);
    } else {
      EXPECT_EQ((uint32_t)t.code, 0x80100005u);
      EXPECT_EQ(t.text, "Input param is out of range.");
      // The run with count 50 succeeded just before the one with 51, so null here shows that its
      // result was withdrawn.
      EXPECT_EQ(tool_->GetResult(), nullptr);
    }
  }
}

TEST_F(OcrToolTest, RunInformationComesOnlyFromTheAlgorithm) {
  // A four-plane image: its fourth plane must never be taken for the
  // run information.
  std::vector<uint8_t> pixels(4 * 64 * 32, 0x5A);
  Tessaly::TQLImagePlaneTable table;
  memset(&table, 0, sizeof(table));
  // The planes are four consecutive blocks of 64 * 32 = 2048 bytes in one buffer; plane 3 starts
  // at byte 6144.
  for (int k = 0; k < 4; ++k) {
    table.plane[k].data = pixels.data() + k * 64 * 32;
    table.plane[k].size = table.plane[k].capacity = 64 * 32;
    table.plane[k].pitch = 64;
  }
  image_->WrapPlanes(64, 32, 1, &table);
  tool_->SetInputImage(image_);
  scripted::script().status["Process"] = 0x10000007;
  EXPECT_THROWS(tool_->Process(), 7, 0x10000007, "Algorithm process fail.");
  void* data = nullptr;
  int32_t length = -1;
  image_->GetPrivateData(&data, &length);
  // The failing script writes no run information. A length of 0 shows that the pixels of plane 3
  // were not read as such a record.
  EXPECT_EQ(length, 0);
  scripted::script().status.clear();

  // What the algorithm writes is attached to the image, also on failure.
  static uint8_t snapshot[TQL_OCR_RUN_INFO_BYTES];
  // The values wrap at 256, for example 20 * 13 = 260 becomes 4, which gives a pattern that a
  // shifted copy would not match.
  for (size_t i = 0; i < sizeof(snapshot); ++i) snapshot[i] = static_cast<uint8_t>(i * 13);
  static TQL_OCR_RUN_INFO info = {snapshot, TQL_OCR_RUN_INFO_BYTES};
  int32_t status = 0;
  // This hook stands in for the algorithm and takes status by reference, so the loop below can
  // change its answer. It leaves the output zeroed; counts of 0 are valid, so a run with status 0
  // succeeds.
  scripted::script().process = [&](int32_t, int32_t, void* in, void*) {
    auto* input = static_cast<TQL_OCR_PROCESS_INPUT*>(in);
    EXPECT_EQ(input->image->plane[3], nullptr);
    EXPECT_EQ(input->image->pitch[3], 0);
    EXPECT_EQ(input->image->plane[2], pixels.data() + 2 * 64 * 32);
    input->image->plane[3] = reinterpret_cast<uint8_t*>(&info);
    return status;
  };
  for (int32_t s : {0, 0x10000019}) {
    // Clears what the previous pass attached, so that the second pass cannot succeed on old data.
    image_->SetPrivateData(nullptr, 0);
    status = s;
    // The second status makes Process throw. Catch absorbs it, because only the attached data
    // matters here.
    Catch([&] { tool_->Process(); });
    image_->GetPrivateData(&data, &length);
    ASSERT_EQ(length, TQL_OCR_RUN_INFO_BYTES);
    EXPECT_EQ(memcmp(data, snapshot, sizeof(snapshot)), 0);
  }
}

// Throws a bare int32_t and not an ITQLException; the cast fixes the type that a handler has to
// match.
void raise_open_failure(int32_t) { throw static_cast<int32_t>(0x80100010); }

TEST_F(OcrToolTest, ImagePlaneStatusesFollowTheProtocol) {
  tool_->SetInputImage(image_);
  // The end-of-planes status as a bare integer ends the planes.
  TQLImageStandIn_SetPlaneFailure(TQL_PLANE_FAILURE_INTEGER, nullptr);
  tool_->Process();
  EXPECT_EQ(image_seen_.plane[1], nullptr);
  // Any other integer is the image's failure.
  TQLImageStandIn_SetPlaneFailure(TQL_PLANE_FAILURE_CALLBACK, raise_open_failure);
  // The integer is turned into an ITQLException that keeps the value as its code, with type 2 and
  // a message of its own.
  EXPECT_THROWS(tool_->Process(), 2, 0x80100010, "Get image data fail.");
  EXPECT_EQ(tool_->GetResult(), nullptr);
}

}  // namespace
