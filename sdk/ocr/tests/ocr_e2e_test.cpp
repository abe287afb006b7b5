// The OCR library through the real dispatcher and the CPU back end: a
// planted text-line package reads as its text.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "sdk/ocr/tql_cnnocr.h"
#include "testkit/tool_test_util.h"
#include "testkit/textline_package_writer.h"

namespace {

using namespace Tessaly::CNNOCR;

// Runs the full path twice, first over the whole image and then inside a rotated region, and once
// more with character filters. The pixels are only a ramp, so the expected text comes from the
// planted package and not from the picture.
TEST(OcrEndToEnd, PlantedPackageReadsAsItsText) {
  tool_test::ScratchDir dir;
  const std::string path = dir.Write("line.bin", zrk_test::textline_package_entry("LOT42"));
  Tessaly::ITQLImage* image = nullptr;
  ASSERT_EQ(CreateImageInstance(&image), 0);
  image->Reinit(300, 60, Tessaly::TQL_PIXEL_MONO8);
  const Tessaly::TQLImagePlane* p = image->GetImageData(0);
  // Rows are addressed through the pitch, which may be larger than the width of 300.
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 300; ++x)
      static_cast<uint8_t*>(p->data)[y * p->pitch + x] = static_cast<uint8_t>((x * 3 + y) & 0xFF);

  ICNNOCRTool* tool = nullptr;
  ASSERT_EQ(CreateCNNOCRToolInstance(&tool, 1), 0);
  tool->GetBasicParam()->LoadModel(path.c_str());
  tool->SetInputImage(image);
  Tessaly::ITQLRectangle* roi = nullptr;
  // The box is centred on the 300 by 60 image. Turned by 3 degrees it reaches about 27 pixels
  // above and below the centre, so it stays inside the 30 available.
  ASSERT_EQ(CreateRectangleInstance(&roi, 150.0f, 30.0f, 256.0f, 40.0f), 0);
  roi->SetAngle(3.0f);
  for (bool with_roi : {false, true}) {
    tool->SetROI(with_roi ? roi : nullptr);
    const tool_test::Thrown t = tool_test::Catch([&] { tool->Process(); });
    ASSERT_FALSE(t.thrown) << std::hex << t.code << " " << t.text;
    ICNNOCRResult* result = tool->GetResult();
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->GetStringInfoNum(), 5);
    // GetString writes 51 bytes even for a five-letter text; a smaller array would be overrun.
    char text[51];
    result->GetStringInfo(0)->GetString(text);
    EXPECT_STREQ(text, "LOT42") << with_roi;
    EXPECT_EQ(result->GetStringInfo(0)->GetCharNum(), 5);
    float scores[50];
    result->GetStringInfo(0)->GetCharScore(scores);
    // Only the first five scores belong to characters of "LOT42".
    for (int j = 0; j < 5; ++j) EXPECT_GT(scores[j], 0.5f) << j;
    // The recogniser's run information is attached to the image.
    void* info = nullptr;
    int32_t length = 0;
    image->GetPrivateData(&info, &length);
    EXPECT_EQ(length, 32768);
  }

  // With filters the line is read under them: digits only at position 0
  // cannot read "L".
  tool->GetBasicParam()->SetCharFilterNum(5);
  // Positions 0 to 2 take capitals for "LOT" and positions 3 and 4 take digits for "42". The count
  // is set first because entries are addressed within it.
  TQL_CNNOCR_CHAR_FILTER upper = {};
  upper.nFilterType = TQL_CNNOCR_FILTER_UPPER;
  for (int i = 0; i < 3; ++i) tool->GetBasicParam()->SetCharFilter(i, &upper);
  TQL_CNNOCR_CHAR_FILTER digits = {};
  digits.nFilterType = TQL_CNNOCR_FILTER_DIGIT;
  for (int i = 3; i < 5; ++i) tool->GetBasicParam()->SetCharFilter(i, &digits);
  tool->Process();
  char text[51];
  tool->GetResult()->GetStringInfo(0)->GetString(text);
  EXPECT_STREQ(text, "LOT42");

  DestroyRectangleInstance(roi);
  EXPECT_EQ(DestroyCNNOCRToolInstance(tool), 0);
  DestroyImageInstance(image);
}

}  // namespace
