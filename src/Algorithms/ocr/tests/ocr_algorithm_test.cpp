// CZRKOCR over the scripted recogniser: model package, records, rule, run
// information and status paths.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "src/Algorithms/include/tql_algo_status.h"
#include "src/Algorithms/ocr/ocr_task.h"
#include "testkit/ocr_test_image.h"
#include "src/Algorithms/ocr/tests/scripted_textrec.h"
#include "src/Algorithms/ocr/zrk_ocr.h"
#include "testkit/plane.h"

namespace {

using scripted_textrec::script;
using zrk_test::Plane;

// The input record holds the address of im, a member of the same object, so a Fixture has to stay
// where it was built: a copy would still point at the old im.
struct Fixture {
  Plane<uint8_t> img{320, 60};
  ZRK_IMAGE im{};
  TQL_OCR_PROCESS_INPUT in{};
  TQL_OCR_PROCESS_OUTPUT out{};
  std::unique_ptr<CZRKOCR> ocr{new CZRKOCR(TQL_DEVICE_CPU)};
  std::vector<uint8_t> model{1, 2, 3, 4, 5, 6, 7, 8, 9};

  Fixture() {
    // The script is shared between tests, and the release and create counts are compared as
    // absolute numbers, so it is reset before the handle makes its first library call.
    scripted_textrec::reset();
    img.randomize(5, 0, 255);
    im = ocr_test::mono_record(img);
    memset(&in, 0, sizeof(in));
    in.image = &im;
    // The region spans x 10 to 310 and y 10 to 50 of the 320 x 60 image, with angle 0 from the
    // memset. A test that changes nothing therefore gets past the image and region checks.
    in.center_x = 160.0f;
    in.center_y = 30.0f;
    in.width = 300.0f;
    in.height = 40.0f;
    TQL_ALGORITHM_CREATE_PARAM create{};
    create.nDeviceType = TQL_DEVICE_CPU;
    EXPECT_EQ(ocr->Init(create), 0);
    TQL_ALGORITHM_MODEL_PARAM mp{};
    mp.pModelData = model.data();
    mp.nModelSize = model.size();
    mp.nModelType = TQL_MODEL_OCR;
    EXPECT_EQ(ocr->InitModel(&mp), 0);
  }
  int32_t run() { return ocr->Process(1, &in, &out); }
};

// Fills only candidate 0 of each position, with one score for all of them; candidates 1 to 4 stay
// as they were. Scores and mean are in thousandths, so 950 is reported as 0.95. The mean is stored
// as given, not worked out from the scores, which lets a test tell which of the two was reported.
void plant(OCR_REG_RESULT_HALF* h, const char* text, int16_t score, int32_t mean) {
  h->flag = 1;
  h->count = (int32_t)strlen(text);
  h->mean = mean;
  for (int j = 0; j < h->count; ++j) {
    h->cand[j][0] = text[j];
    h->score[j][0] = score;
  }
}

TEST(OcrAlgorithm, ModelIsAOneEntryPackageOfItsBytes) {
  Fixture f;
  EXPECT_EQ(script().package_count, 1);
  EXPECT_EQ(script().package_type, OCR_REG_ENTRY_TYPE);
  EXPECT_EQ(script().model_bytes, f.model);
  // A failed load keeps the model before it in use.
  script().load_status = OCR_REG_E_KIND;
  TQL_ALGORITHM_MODEL_PARAM mp{};
  mp.pModelData = f.model.data();
  // The same bytes cut to three make a second, different model. The scripted status decides
  // whether it loads, not its content.
  mp.nModelSize = 3;
  EXPECT_EQ(f.ocr->InitModel(&mp), OCR_REG_E_KIND);
  plant(&script().result.decoded, "OK", 900, 900);
  EXPECT_EQ(f.run(), 0);
  EXPECT_STREQ(f.out.text[0], "OK");
  // A new model releases the recogniser made on the old one and the old model.
  script().load_status = OCR_REG_OK;
  EXPECT_EQ(f.ocr->InitModel(&mp), 0);
  // The recogniser made for the run above goes as soon as the new model is accepted, before
  // another run asks for one. The refused load has not added to either count.
  EXPECT_EQ(script().releases, 1);
  EXPECT_EQ(script().model_releases, 1);
  EXPECT_EQ(f.run(), 0);
  // One create for each model that was run: the nine-byte one, then the three-byte one.
  EXPECT_EQ(script().creates, 2);
}

TEST(OcrAlgorithm, WithoutFiltersTheDecodedLineIsReported) {
  Fixture f;
  // Both halves get a text, so reporting the wrong one would show as WRONG instead of passing as
  // an empty line.
  plant(&script().result.decoded, "LOT42", 950, 930);
  plant(&script().result.repaired, "WRONG", 100, 100);
  ASSERT_EQ(f.run(), 0);
  EXPECT_EQ(script().width, 256);
  EXPECT_EQ(script().height, 32);
  EXPECT_NE(script().repair_mode, OCR_REG_REPAIR_TEMPLATE);
  EXPECT_NE(script().repair_mode, OCR_REG_REPAIR_POSITION);
  EXPECT_EQ(script().rule.length, 0);
  EXPECT_STREQ(f.out.text[0], "LOT42");
  EXPECT_EQ(f.out.char_count[0], 5);
  // This is the planted line mean, 930 / 1000, and not the character score of 950.
  EXPECT_FLOAT_EQ(f.out.score, 0.93f);
  EXPECT_EQ(f.out.flag[0], 0);
  // The line the recogniser saw is the prepared crop.
  ZrkOcrLineScratch s;
  std::vector<uint8_t> line(ZRK_OCR_LINE_BYTES);
  const float roi[5] = {f.in.center_x, f.in.center_y, f.in.width, f.in.height, f.in.angle};
  ASSERT_EQ(zrk_ocr_prepare_line(&f.im, roi, &s, line.data()), 0);
  EXPECT_EQ(script().line, line);
}

TEST(OcrAlgorithm, FiltersBecomeARuleAndTheRepairedHalfIsReported) {
  Fixture f;
  f.in.filter_count = 3;
  f.in.filter_mode = 2;
  // Bits count along the character table: 0 to 9 are the digits and 10 to 35 the capitals, which
  // gives 0xFFFFFFC00 for A to Z. Bit 0 of the second word is the space.
  f.in.masks[0] = TQL_OCR_MASK_PAIR{0xFFFFFFC00ull, 0};
  f.in.masks[1] = TQL_OCR_MASK_PAIR{0x3FF, 0};
  f.in.masks[2] = TQL_OCR_MASK_PAIR{0, 1};
  plant(&script().result.decoded, "WRONG", 100, 100);
  plant(&script().result.repaired, "A1 Z", 800, 800);
  // A zero score at position 1 turns the planted '1' into '?' and leaves that position unflagged.
  script().result.repaired.score[1][0] = 0;
  ASSERT_EQ(f.run(), 0);
  EXPECT_EQ(script().repair_mode, OCR_REG_REPAIR_POSITION);
  EXPECT_EQ(script().rule.length, 3);
  EXPECT_STREQ(script().rule.set[0], "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_STREQ(script().rule.set[1], "0123456789");
  EXPECT_STREQ(script().rule.set[2], " ");
  EXPECT_STREQ(f.out.text[0], "A? ");  // capped at the filter count
  EXPECT_EQ(f.out.char_count[0], 3);
  EXPECT_EQ(f.out.flag[0], 1);
  EXPECT_EQ(f.out.flag[1], 0);
  EXPECT_EQ(f.out.flag[2], 1);
  EXPECT_EQ(f.out.flag[3], 0);
  // With filters the score is the average over the reported positions, 1.6 / 3 or about 0.533, so
  // the planted mean of 800 must not appear here.
  EXPECT_FLOAT_EQ(f.out.score, (0.8f + 0.0f + 0.8f) / 3.0f);
}

TEST(OcrAlgorithm, RunInformationGoesToPlaneThreeOnEveryCall) {
  Fixture f;
  plant(&script().result.decoded, "X", 500, 500);
  ASSERT_EQ(f.run(), 0);
  const auto* info = reinterpret_cast<const TQL_OCR_RUN_INFO*>(f.im.plane[3]);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->length, 32768);
  const uint8_t marker[8] = {0xAE, 0xAF, 0xB0, 0xB1, 0xCE, 0xCF, 0xCF, 0xCF};
  EXPECT_EQ(memcmp(info->data, marker, 8), 0);
  // The prepared line follows a 32-byte head: three planes of 256 x 32 make 24576 bytes.
  EXPECT_EQ(memcmp(info->data + 32, script().line.data(), 24576), 0);
  for (int i = (int)sizeof(OCR_REG_SNAPSHOT); i < 32768; ++i) ASSERT_EQ(info->data[i], 0) << i;
  // A call refused on its filters still hands the record out, the output cleared.
  f.im.plane[3] = nullptr;
  // One filter is announced but its mask is still zero from the fixture, and a filter that allows
  // no character is refused.
  f.in.filter_count = 1;
  f.in.filter_mode = 2;
  // A stale value, so that the zero below proves the refused call cleared the output.
  f.out.score = 5.0f;
  EXPECT_EQ(f.run(), TQL_ALGO_ST_PARAM);
  EXPECT_EQ(reinterpret_cast<const TQL_OCR_RUN_INFO*>(f.im.plane[3]), info);
  EXPECT_EQ(f.out.score, 0.0f);
}

TEST(OcrAlgorithm, StatusPaths) {
  Fixture f;
  EXPECT_EQ(f.ocr->Process(2, &f.in, &f.out), TQL_ALGO_E_UNSUPPORTED);
  EXPECT_EQ(f.ocr->Process(1, nullptr, &f.out), TQL_ALGO_E_ARG);
  // The core-mask codes are no settings here: a null output is refused.
  TQL_ALGORITHM_CORE_MASK mask{};
  EXPECT_EQ(f.ocr->Process(TQL_PROCESS_SET_CORE_MASK, &mask, nullptr), TQL_ALGO_E_ARG);
  f.in.image = nullptr;
  EXPECT_EQ(f.run(), TQL_ALGO_ST_NULL);
  f.in.image = &f.im;
  f.im.format = 202;
  EXPECT_EQ(f.run(), TQL_ALGO_ST_FORMAT);
  f.im.format = ZRK_IMG_MONO8;
  // 0.2 rounds to a crop width of 0.
  f.in.width = 0.2f;
  EXPECT_EQ(f.run(), TQL_ALGO_ST_ROI);
  // The region is usable again, so the call reaches the recogniser and its own status comes back
  // unchanged.
  f.in.width = 100.0f;
  script().proc_status = OCR_REG_E_ENTRY;
  EXPECT_EQ(f.run(), OCR_REG_E_ENTRY);

  // Record sizes, through the task module itself.
  ZrkOcrTask task;
  // The model is null in all three calls, yet the first two report the record size: sizes are
  // checked before the model.
  EXPECT_EQ(task.Process(nullptr, &f.in, sizeof(f.in) - 1, &f.out, sizeof(f.out)),
            TQL_ALGO_ST_RECORD);
  EXPECT_EQ(task.Process(nullptr, &f.in, sizeof(f.in), &f.out, sizeof(f.out) + 8),
            TQL_ALGO_ST_RECORD);
  EXPECT_EQ(task.Process(nullptr, &f.in, sizeof(f.in), &f.out, sizeof(f.out)), TQL_ALGO_ST_NULL);

  // A handle without a model refuses the run.
  CZRKOCR bare(TQL_DEVICE_CPU);
  TQL_ALGORITHM_CREATE_PARAM create{};
  create.nDeviceType = TQL_DEVICE_CPU;
  ASSERT_EQ(bare.Init(create), 0);
  EXPECT_EQ(bare.Process(1, &f.in, &f.out), TQL_ALGO_ST_NULL);
}

}  // namespace
