// The character recognition library through the real dispatcher and the
// CPU back end: a planted line of eight characters read under filters.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "sdk/charrecog/tql_cnncharrecog.h"
#include "testkit/tool_test_util.h"
#include "testkit/zrkcnn_char_net.h"

namespace {

using namespace Tessaly::CNNCharRecog;

// GetRecogString copies a block of fixed size, so 101 bytes are needed even for a short text: 100
// characters and the closing zero.
std::string Text(ICNNCharRecogResult* result, int k) {
  char text[101];
  result->GetCharRecogInfo(k)->GetRecogString(text);
  return text;
}

TEST(CharRecogEndToEnd, PlantedLineReadsUnderFilters) {
  // Each character reads 'A', then '1', then 'a'.
  zrk_test::CharNetSpec spec;
  spec.subtype = 0x50001;
  // Cells of 16 x 32 divide the 128 x 32 input into one row of 128 / 16 = 8, hence the eight
  // characters expected below.
  spec.input_w = 128;
  spec.input_h = 32;
  spec.cell_w = 16;
  spec.cell_h = 32;
  spec.class_probs.assign(40, 0.01f);
  // By the texts expected below, class 10 reads 'A', class 1 reads '1' and class 36 reads 'a'. The
  // remaining classes get 0.01, so the planted 0.9, 0.6 and 0.3 fix the order of the candidates.
  spec.class_probs[10] = 0.9f;
  spec.class_probs[1] = 0.6f;
  spec.class_probs[36] = 0.3f;
  const zrk_test::Bytes model = zrk_test::char_net_model(spec);

  Tessaly::ITQLImage* image = nullptr;
  ASSERT_EQ(CreateImageInstance(&image), 0);
  // No pixels are written, since the scores are planted in the model.
  image->Reinit(220, 120, Tessaly::TQL_PIXEL_RGB_PACKED);
  Tessaly::ITQLRectangle* roi = nullptr;
  ASSERT_EQ(CreateRectangleInstance(&roi, 110.0f, 60.0f, 128.0f, 32.0f), 0);
  roi->SetAngle(30.0f);

  ICNNCharRecogTool* tool = nullptr;
  ASSERT_EQ(CreateCNNCharRecogToolInstance(&tool, 1), 0);
  tool->GetBasicParam()->SetModelData(model.data(), static_cast<uint32_t>(model.size()));
  tool->SetInputImage(image);
  tool->SetROI(roi);
  const tool_test::Thrown t = tool_test::Catch([&] { tool->Process(); });
  ASSERT_FALSE(t.thrown) << std::hex << t.code << " " << t.text;
  ICNNCharRecogResult* result = tool->GetResult();
  ASSERT_NE(result, nullptr);
  // Two candidates score above the default 0.5.
  ASSERT_EQ(result->GetCharRecogInfoNum(), 2);
  EXPECT_EQ(Text(result, 0), "AAAAAAAA");
  EXPECT_EQ(Text(result, 1), "11111111");
  EXPECT_EQ(result->GetCharRecogInfo(0)->GetCharNum(), 8);
  EXPECT_NEAR(result->GetCharRecogInfo(0)->GetScore(), 0.9f, 1e-6f);
  float conf[100];
  result->GetCharRecogInfo(1)->GetCharConfidence(conf);
  // Index 7 is the eighth and last character; the entry behind the line stays zero.
  EXPECT_NEAR(conf[7], 0.6f, 1e-6f);
  EXPECT_EQ(conf[8], 0.0f);

  tool->SetRunParam("TopN", "3");
  // The third candidate scores 0.3, which the default of 0.5 held back and 0.25 lets through.
  tool->SetRunParam("MinScore", "0.25");
  // Letters, a space, digits, only 'Z', everything.
  ICNNCharRecogBasicParam* param = tool->GetBasicParam();
  param->SetCharFilterNum(5);
  const int32_t types[5] = {TQL_CNNCHARRECOG_FILTER_LETTER, TQL_CNNCHARRECOG_FILTER_SPACE,
                            TQL_CNNCHARRECOG_FILTER_DIGIT, TQL_CNNCHARRECOG_FILTER_CUSTOM,
                            TQL_CNNCHARRECOG_FILTER_ALL};
  for (int i = 0; i < 5; ++i) {
    TQL_CNNCHARRECOG_CHAR_FILTER f = {};
    f.nFilterType = types[i];
    if (types[i] == TQL_CNNCHARRECOG_FILTER_CUSTOM) strcpy(f.szCustomChars, "Z");
    param->SetCharFilter(i, &f);
  }
  roi->SetAngle(0.0f);
  // The tool works on a copy of the region, so the new angle takes effect through a second SetROI.
  tool->SetROI(roi);
  tool->Process();
  result = tool->GetResult();
  ASSERT_EQ(result->GetCharRecogInfoNum(), 3);
  // Five filters leave five of the eight characters, and the second filter puts a space at the
  // second place.
  EXPECT_EQ(Text(result, 0), "A AAA");
  EXPECT_EQ(Text(result, 1), "1 111");
  EXPECT_EQ(Text(result, 2), "a aaa");
  EXPECT_EQ(result->GetCharRecogInfo(2)->GetCharNum(), 5);
  int32_t effects[100];
  result->GetCharFilterEffect(effects);
  // The 'Z' filter reports the effect 0, as none of the three high classes reads 'Z'; the sixth
  // entry lies beyond the five filters.
  const int32_t want[6] = {1, 1, 1, 0, 1, 0};
  for (int j = 0; j < 6; ++j) EXPECT_EQ(effects[j], want[j]) << j;

  // A detection model is refused when it is handed over.
  zrk_test::CharNetSpec boxes;
  boxes.class_probs = {0.2f, 0.9f};
  const zrk_test::Bytes other = zrk_test::char_net_model(boxes);
  EXPECT_THROWS(param->SetModelData(other.data(), static_cast<uint32_t>(other.size())), 7,
                0x1000002A, "Init model fail.");

  EXPECT_EQ(DestroyCNNCharRecogToolInstance(tool), 0);
  DestroyRectangleInstance(roi);
  DestroyImageInstance(image);
}

}  // namespace
