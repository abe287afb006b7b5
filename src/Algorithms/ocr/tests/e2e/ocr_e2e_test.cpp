// OCR end to end: the dispatcher, the CPU back end and the recogniser
// library on the outside CPU engine, reading test-kit packages whose nets
// plant a text.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "dispatcher/tql_algorithm.h"
#include "src/Algorithms/include/tql_ocr_records.h"
#include "testkit/ocr_test_image.h"
#include "testkit/plane.h"
#include "testkit/textline_package_writer.h"

namespace {

struct OcrHandle {
  TQL_ALGORITHM_HANDLE h = nullptr;
  explicit OcrHandle(const std::string& text) {
    TQL_ALGORITHM_CREATE_PARAM create{};
    create.nDeviceType = TQL_DEVICE_CPU;
    EXPECT_EQ(TQL_Algorithm_CreateHandle(&h, TQL_ALGORITHM_OCR, &create), 0);
    const zrk_test::Bytes model = zrk_test::textline_package_entry(text);
    TQL_ALGORITHM_MODEL_PARAM mp{};
    mp.pModelData = model.data();
    mp.nModelSize = model.size();
    mp.nModelType = TQL_MODEL_OCR;
    EXPECT_EQ(TQL_Algorithm_InitModel(h, &mp), 0);
  }
  ~OcrHandle() { TQL_Algorithm_DestroyHandle(h); }
};

// Mask pair of one character of the filter table.
TQL_OCR_MASK_PAIR mask_of(char c) {
  const char* set = TQL_OCR_CHARSET;
  const int p = (int)(strchr(set, c) - set);
  return p < TQL_OCR_WORD0_BITS ? TQL_OCR_MASK_PAIR{1ull << p, 0}
                                : TQL_OCR_MASK_PAIR{0, 1ull << (p - TQL_OCR_WORD0_BITS)};
}

TEST(OcrEndToEnd, PackagesReadAsTheirPlantedText) {
  zrk_test::Plane<uint8_t> img(400, 90);
  img.randomize(3, 0, 255);
  ZRK_IMAGE im = ocr_test::mono_record(img);

  for (const std::string text : {"Ab3-x", "HELLO7", "[]~^"}) {
    SCOPED_TRACE(text);
    OcrHandle ocr(text);
    ASSERT_NE(ocr.h, nullptr);
    TQL_OCR_PROCESS_INPUT in;
    TQL_OCR_PROCESS_OUTPUT out;
    memset(&in, 0, sizeof(in));
    in.image = &im;
    in.center_x = 200.0f;
    in.center_y = 45.0f;
    in.width = 360.0f;
    in.height = 50.0f;
    in.angle = 3.0f;
    im.plane[3] = nullptr;
    ASSERT_EQ(TQL_Algorithm_Process(ocr.h, 1, &in, &out), 0);
    EXPECT_EQ(std::string(out.text[0]), text);
    EXPECT_EQ(out.char_count[0], (int32_t)text.size());
    EXPECT_NEAR(out.char_score[0][0], 0.875f, 0.002f);
    for (int j = 0; j < 50; ++j) ASSERT_EQ(out.flag[j], 0);
    const auto* info = reinterpret_cast<const TQL_OCR_RUN_INFO*>(im.plane[3]);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->length, TQL_OCR_RUN_INFO_BYTES);
    EXPECT_EQ(info->data[0], 0xAE);

    // One filter per character, each naming that character: the repaired
    // line is the same text, every position flagged, the score their mean.
    in.filter_count = (int32_t)text.size();
    in.filter_mode = 2;
    for (size_t j = 0; j < text.size(); ++j) in.masks[j] = mask_of(text[j]);
    ASSERT_EQ(TQL_Algorithm_Process(ocr.h, 1, &in, &out), 0);
    EXPECT_EQ(std::string(out.text[0]), text);
    double sum = 0;
    for (size_t j = 0; j < text.size(); ++j) {
      EXPECT_EQ(out.flag[j], 1) << j;
      sum += out.char_score[0][j];
    }
    EXPECT_EQ(out.flag[text.size()], 0);
    EXPECT_NEAR(out.score, sum / text.size(), 1e-6);
    // Fewer filters than characters cut the line.
    in.filter_count = 2;
    ASSERT_EQ(TQL_Algorithm_Process(ocr.h, 1, &in, &out), 0);
    EXPECT_EQ(std::string(out.text[0]), text.substr(0, 2));
    EXPECT_EQ(out.char_count[3], 2);
  }
}

TEST(OcrEndToEnd, RefusedRecordsKeepTheHandleUsable) {
  OcrHandle ocr("OK");
  TQL_OCR_PROCESS_INPUT in;
  TQL_OCR_PROCESS_OUTPUT out;
  memset(&in, 0, sizeof(in));
  EXPECT_EQ(TQL_Algorithm_Process(ocr.h, 1, &in, &out), 0x10000014);  // no image
  EXPECT_EQ(TQL_Algorithm_Process(ocr.h, 7, &in, &out), (int32_t)0x80100001);
  TQL_ALGORITHM_CORE_MASK mask{};
  EXPECT_EQ(TQL_Algorithm_Process(ocr.h, TQL_PROCESS_SET_CORE_MASK, &mask, nullptr),
            (int32_t)0x80100006);
  // A model that is no text-line package is refused and the old one kept.
  const uint8_t junk[16] = {1, 2, 3, 4};
  TQL_ALGORITHM_MODEL_PARAM mp{};
  mp.pModelData = junk;
  mp.nModelSize = sizeof(junk);
  EXPECT_NE(TQL_Algorithm_InitModel(ocr.h, &mp), 0);
  zrk_test::Plane<uint8_t> img(256, 32);
  img.fill(128);
  ZRK_IMAGE im = ocr_test::mono_record(img);
  in.image = &im;
  in.center_x = 128.0f;
  in.center_y = 16.0f;
  in.width = 256.0f;
  in.height = 32.0f;
  ASSERT_EQ(TQL_Algorithm_Process(ocr.h, 1, &in, &out), 0);
  EXPECT_STREQ(out.text[0], "OK");
}

}  // namespace
