// Character detection end to end: the dispatcher, the CPU back end it loads
// and the task module running the test kit's planted character nets.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dispatcher/tql_algorithm.h"
#include "src/Algorithms/include/tql_chardetect_records.h"
#include "testkit/zrkcnn_char_net.h"

namespace {

using zrk_test::CharNetSpec;

// An image that owns its pixels. The plane pointers lead into px, so px must keep its size for as
// long as im is in use.
struct Image {
  std::vector<uint8_t> px;
  ZRK_IMAGE im{};
  Image(int32_t w, int32_t h, int32_t format = ZRK_IMG_MONO8, uint8_t v = 100) {
    const int32_t planes = format == ZRK_IMG_RGB_PLANAR ? 3 : 1;
    // Mono and planar rows get one spare byte, so code that takes the width for the pitch reads
    // skewed rows: 300 pixels are 301 bytes apart. Packed rows have no spare byte.
    const int32_t pitch = format == ZRK_IMG_RGB_PACKED ? 3 * w : w + 1;
    px.assign((size_t)pitch * h * planes, v);
    im.format = format;
    im.width = w;
    im.height = h;
    for (int32_t k = 0; k < planes; ++k) {
      im.pitch[k] = pitch;
      im.plane[k] = px.data() + (size_t)k * pitch * h;
    }
  }
};

// Creates an algorithm and gives it a model. A constructor can't use the fatal ASSERT macros, so
// the load status is kept for the test to judge; one test expects a refusal.
struct Handle {
  TQL_ALGORITHM_HANDLE h = nullptr;
  int32_t model_status = -1;
  Handle(int32_t type, const CharNetSpec& spec, int32_t model_type) {
    TQL_ALGORITHM_CREATE_PARAM create{};
    create.nDeviceType = TQL_DEVICE_CPU;
    create.nThreadNum = 2;
    EXPECT_EQ(TQL_Algorithm_CreateHandle(&h, type, &create), 0);
    // These bytes die with the constructor, so later runs also show that the handle works without
    // the caller's copy.
    const zrk_test::Bytes model = zrk_test::char_net_model(spec);
    TQL_ALGORITHM_MODEL_PARAM mp{};
    mp.pModelData = const_cast<uint8_t*>(model.data());
    mp.nModelSize = model.size();
    mp.nModelType = model_type;
    model_status = TQL_Algorithm_InitModel(h, &mp);
  }
  ~Handle() { TQL_Algorithm_DestroyHandle(h); }
  int32_t set(const char* key, const char* value) {
    return TQL_Algorithm_SetValueByString(h, key, value);
  }
};

// ---- mode 1: character boxes ---------------------------------------------------------

struct Detect {
  // The items in out belong to the handle: a further run on the same handle may overwrite them, so
  // results are checked before the next run.
  TQL_CHAR_DETECT_INPUT in{};
  TQL_CHAR_DETECT_OUTPUT out{};
  int32_t run(Handle& h, int32_t code = 2) {
    memset(&out, 0, sizeof(out));
    return TQL_Algorithm_Process(h.h, code, &in, &out);
  }
};

// The planted grid: every 16-pixel cell of the 128 x 64 net input holds a
// character of half the cell's sides.
CharNetSpec detect_spec() {
  CharNetSpec s;
  // The larger probability wins the cell, which is why the expected score is 0.9.
  s.class_probs = {0.2f, 0.9f};
  return s;
}

// Works back from each item to its cell, so the items may come in any order. For a rectangle of
// 256 x 128 at (20, 10) both scales are 0.5: cells are 32 pixels wide, boxes 16, and the first
// centre is at (36, 26), where u and v come out as 0.
void expect_grid(const TQL_CHAR_DETECT_OUTPUT& out, const ZRK_RECT& r, size_t want) {
  ASSERT_EQ((size_t)out.count, want);
  const double sx = 128.0 / r.width, sy = 64.0 / r.height;
  for (int32_t k = 0; k < out.count; ++k) {
    const TQL_CHAR_DETECT_ITEM& it = out.items[k];
    // Which cell: the nearest planted centre.
    const double u = (it.center_x - r.x) * sx / 16.0 - 0.5,
                 v = (it.center_y - r.y) * sy / 16.0 - 0.5;
    const double j = std::round(u), i = std::round(v);
    EXPECT_NEAR(it.center_x, r.x + (j + 0.5) * 16.0 / sx, 0.5) << k;
    EXPECT_NEAR(it.center_y, r.y + (i + 0.5) * 16.0 / sy, 0.5) << k;
    EXPECT_NEAR(it.width, 8.0 / sx, 0.5);
    EXPECT_NEAR(it.height, 8.0 / sy, 0.5);
    EXPECT_NEAR(it.angle, 0.0f, 1e-4f);
    EXPECT_NEAR(it.score, 0.9f, 1e-6f);
  }
}

// One handle serves the whole test and settings persist between runs, so the order of the steps
// matters.
TEST(CharDetectEndToEnd, CharacterBoxesInImagePixels) {
  Handle h(TQL_ALGORITHM_CHAR_DETECT, detect_spec(), TQL_MODEL_CHAR_DETECT);
  ASSERT_EQ(h.model_status, 0);
  Image im(300, 140);
  Detect d;
  d.in.image = &im.im;
  d.in.roi = ZRK_RECT{20, 10, 256, 128};

  // Defaults: one item.
  ASSERT_EQ(d.run(h), 0);
  expect_grid(d.out, d.in.roi, 1);

  // A limit above the 8 x 4 = 32 planted characters lets the whole grid through. Codes 1 and 2
  // both run detection, and the runs here use each of them.
  ASSERT_EQ(h.set("MaxObjNum", "100"), 0);
  ASSERT_EQ(h.set("OrderType", "1"), 0);
  ASSERT_EQ(d.run(h, 1), 0);
  expect_grid(d.out, d.in.roi, 32);
  for (int32_t k = 1; k < d.out.count; ++k)
    EXPECT_LE(d.out.items[k - 1].center_x, d.out.items[k].center_x);
  ASSERT_EQ(h.set("OrderType", "2"), 0);
  ASSERT_EQ(d.run(h), 0);
  for (int32_t k = 1; k < d.out.count; ++k)
    EXPECT_LE(d.out.items[k - 1].center_y, d.out.items[k].center_y);

  // A region image: the bounding box of its pixels is the processing rectangle.
  Image region(300, 140, ZRK_IMG_MONO8, 0);
  // Scaled to this box, a cell is 200 / 8 = 25 by 96 / 4 = 24 pixels and a character 12.5 by 12.
  // The earlier roi stays set but no longer decides the rectangle.
  const ZRK_RECT box{40, 30, 200, 96};
  for (int32_t y = box.y; y < box.y + box.height; ++y)
    for (int32_t x = box.x; x < box.x + box.width; ++x)
      region.im.plane[0][(size_t)y * region.im.pitch[0] + x] = 1;
  d.in.region = &region.im;
  d.in.region_flag = 1;
  ASSERT_EQ(d.run(h), 0);
  expect_grid(d.out, box, 32);

  // Items must lie inside the region's own pixels: of an L whose foot widens
  // the box, only the four columns over the filled part stay.
  Image ell(300, 140, ZRK_IMG_MONO8, 0);
  // The filled part is 100 pixels wide, four columns of 25, and four rows of those make 16. The
  // single full-width row at y = 30 stretches the bounding box but misses the characters, whose
  // first row starts at y = 36.
  for (int32_t y = box.y; y < box.y + box.height; ++y)
    for (int32_t x = box.x; x < 140; ++x) ell.im.plane[0][(size_t)y * ell.im.pitch[0] + x] = 7;
  for (int32_t x = box.x; x < box.x + box.width; ++x)
    ell.im.plane[0][(size_t)box.y * ell.im.pitch[0] + x] = 7;
  d.in.region = &ell.im;
  ASSERT_EQ(d.run(h), 0);
  expect_grid(d.out, box, 16);
  // The fourth column is centred at 127.5 and the fifth at 152.5, so 140 separates kept from
  // dropped.
  for (int32_t k = 0; k < d.out.count; ++k) EXPECT_LT(d.out.items[k].center_x, 140.0f);
  // With this filter off, characters outside the filled part come back. It stays off from here on,
  // which changes nothing for the full region restored below.
  ASSERT_EQ(h.set("OutFilterEnable", "False"), 0);
  ASSERT_EQ(d.run(h), 0);
  EXPECT_EQ(d.out.count, 32);
  d.in.region = &region.im;

  // The filters on the rows.
  const struct {
    const char* key;
    const char* value;
    size_t count;
  } filters[] = {{"MaxObjNum", "5", 5},   {"MaxObjNum", "100", 32},    {"MinScore", "0.95", 0},
                 {"MinScore", "0.3", 32}, {"WidthEnable", "True", 32}, {"MinWidth", "13", 0},
                 {"MinWidth", "1", 32}};
  // Each row builds on the ones before, so a row that cuts the count is followed by one that lifts
  // the limit again. Enabling the width filter drops nothing at its default range of 1 to 4000,
  // while a minimum of 13 is just above the 12.5 pixel characters and drops them all.
  for (const auto& f : filters) {
    ASSERT_EQ(h.set(f.key, f.value), 0) << f.key;
    ASSERT_EQ(d.run(h), 0) << f.key;
    EXPECT_EQ((size_t)d.out.count, f.count) << f.key << "=" << f.value;
  }
  // The character threshold of the output layer.
  ASSERT_EQ(h.set("BoxScore", "0.95"), 0);
  ASSERT_EQ(d.run(h), 0);
  EXPECT_EQ(d.out.count, 0);
}

TEST(CharDetectEndToEnd, DetectionInputChecks) {
  Handle h(TQL_ALGORITHM_CHAR_DETECT, detect_spec(), TQL_MODEL_CHAR_DETECT);
  ASSERT_EQ(h.model_status, 0);
  // Each image departs from the sound one in one respect, so a case has one reason to fail. The
  // value 1 in a region marks its pixels as selected, and 0 leaves it empty.
  Image ok(200, 100), small(63, 100), region(200, 100, ZRK_IMG_MONO8, 1);
  Image empty(200, 100, ZRK_IMG_MONO8, 0), other_size(199, 100, ZRK_IMG_MONO8, 1);
  Image colour_region(200, 100, ZRK_IMG_RGB_PLANAR, 1);
  struct Case {
    const char* name;
    ZRK_IMAGE* image;
    ZRK_IMAGE* region;
    uint8_t flag;
    ZRK_RECT roi;
    int32_t status;
  };
  // The region cases have an empty roi, which shows that the rectangle comes from the region
  // image. In the last case the roi starts at x = 200, one past the final column of a 200 pixel
  // wide image.
  const Case cases[] = {
      {"sound", &ok.im, nullptr, 0, {0, 0, 200, 100}, 0},
      {"sound region", &ok.im, &region.im, 1, {0, 0, 0, 0}, 0},
      {"small", &small.im, nullptr, 0, {0, 0, 10, 10}, 0x10000008},
      {"flag", &ok.im, nullptr, 2, {0, 0, 10, 10}, 0x10000019},
      {"region format", &ok.im, &colour_region.im, 1, {0, 0, 0, 0}, 0x10000007},
      {"region size", &ok.im, &other_size.im, 1, {0, 0, 0, 0}, 0x10000008},
      {"empty region", &ok.im, &empty.im, 1, {0, 0, 0, 0}, 0x10000019},
      {"no overlap", &ok.im, nullptr, 0, {200, 0, 10, 10}, 0x1000002D},
  };
  for (const Case& c : cases) {
    Detect d;
    d.in.image = c.image;
    d.in.region = c.region;
    d.in.region_flag = c.flag;
    d.in.roi = c.roi;
    EXPECT_EQ(d.run(h), c.status) << c.name;
  }
  Detect d;
  d.in.image = &ok.im;
  d.in.roi = ZRK_RECT{0, 0, 200, 100};
  // Code 3 belongs to neither mode. The null input has to be refused before RunProcess, which
  // dereferences it.
  EXPECT_EQ(d.run(h, 3), (int32_t)0x80100001);
  EXPECT_EQ(TQL_Algorithm_Process(h.h, 2, nullptr, &d.out), (int32_t)0x80100006);
}

// ---- mode 4: candidate readings of one line ---------------------------------------------

// One line of eight characters that read 'A', then '1', then 'a'.
CharNetSpec recog_spec() {
  CharNetSpec s;
  s.subtype = 0x50001;
  s.input_w = 128;
  s.input_h = 32;
  s.cell_w = 16;
  s.cell_h = 32;
  s.class_probs.assign(40, 0.01f);
  s.class_probs[10] = 0.9f;
  s.class_probs[1] = 0.6f;
  s.class_probs[36] = 0.3f;
  return s;
}

struct Recognise {
  TQL_CHAR_RECOG_INPUT in{};
  TQL_CHAR_RECOG_OUTPUT out{};
  int32_t run(Handle& h, int32_t code = 5) {
    // Filled with a pattern rather than zeros, so the zero checks pass only if the call clears the
    // record itself.
    memset(&out, 0x5A, sizeof(out));
    return TQL_Algorithm_Process(h.h, code, &in, &out);
  }
};

TEST(CharRecogEndToEnd, CandidatesScoresAndFilterEffects) {
  Handle h(TQL_ALGORITHM_CHAR_RECOG, recog_spec(), TQL_MODEL_OCR);
  ASSERT_EQ(h.model_status, 0);
  Image im(220, 120, ZRK_IMG_RGB_PACKED);
  Recognise r;
  r.in.image = &im.im;
  r.in.center_x = 110;
  r.in.center_y = 60;
  r.in.width = 128;
  r.in.height = 32;
  // At -90 degrees the line covers 128 rows of a 120 row image, so 4 pixels at each end come from
  // the border fill; the reading has to stay the same.
  for (float angle : {0.0f, 30.0f, -90.0f}) {
    r.in.angle = angle;
    ASSERT_EQ(r.run(h), 0) << angle;
    EXPECT_EQ(r.out.char_count, 8);
    EXPECT_STREQ(r.out.text[0], "AAAAAAAA");
    EXPECT_STREQ(r.out.text[1], "11111111");
    EXPECT_STREQ(r.out.text[2], "aaaaaaaa");
    // Ten candidates are written by default, so the tenth is filled too and must end after its
    // eighth character.
    EXPECT_EQ(r.out.text[9][8], 0);
    // Scores are the mean character confidences; two of them exceed 0.5.
    EXPECT_NEAR(r.out.score[0], 0.9f, 1e-6f);
    EXPECT_NEAR(r.out.score[1], 0.6f, 1e-6f);
    EXPECT_NEAR(r.out.char_confidence[2][7], 0.3f, 1e-6f);
    EXPECT_EQ(r.out.candidate_count, 2);
    EXPECT_EQ(r.out.char_confidence[0][8], 0.0f);
    for (int j = 0; j < 100; ++j) EXPECT_EQ(r.out.filter_effect[j], 0);
  }

  ASSERT_EQ(h.set("TopN", "3"), 0);
  // Lowered so that the third candidate, with characters of 0.3, also counts.
  ASSERT_EQ(h.set("MinScore", "0.25"), 0);
  // Letters, a space marker, digits, only 'Z', everything.
  r.in.filter_count = 5;
  // One mask per position. Bits 10 to 61 are the letters, the low ten bits the digits, and bit 35
  // is 'Z'.
  r.in.masks[0] = {0x3FFFFFFFFFFFFC00ull, 0};
  r.in.masks[1] = {0, TQL_CHAR_RECOG_SPACE_WORD1};
  r.in.masks[2] = {0x3FF, 0};
  r.in.masks[3] = {1ull << 35, 0};
  r.in.masks[4] = {0x3FFFFFFFFFFFFFFFull, 0x1FFFFFFFFull};
  r.in.angle = 0;
  ASSERT_EQ(r.run(h), 0);
  // Five filters bring the line down to five characters. The space mask puts a blank at its
  // position, while the digits position still shows 'A' in the first reading.
  EXPECT_EQ(r.out.char_count, 5);
  EXPECT_STREQ(r.out.text[0], "A AAA");
  EXPECT_STREQ(r.out.text[1], "1 111");
  EXPECT_STREQ(r.out.text[2], "a aaa");
  // TopN is 3, so the fourth candidate stays empty.
  EXPECT_EQ(r.out.text[3][0], 0);
  EXPECT_EQ(r.out.candidate_count, 3);
  // The blank counts with confidence 1.0, so the mean is (4 * 0.3 + 1.0) / 5 = 0.44.
  EXPECT_NEAR(r.out.score[2], (0.3f * 4 + 1.0f) / 5, 1e-6f);
  // Position 2 gets 1 from the second reading, '1'. Position 3 gets 0 because no reading has a 'Z'
  // there.
  const int32_t effects[5] = {1, 1, 1, 0, 1};
  for (int j = 0; j < 5; ++j) EXPECT_EQ(r.out.filter_effect[j], effects[j]) << j;
  EXPECT_EQ(r.out.filter_effect[5], 0);

  // Checks.
  Recognise bad = r;
  bad.in.width = 0.5f;
  EXPECT_EQ(bad.run(h), 0x1000002D);
  bad = r;
  bad.in.filter_count = 101;
  EXPECT_EQ(bad.run(h), 0x10000019);
  Image odd(100, 100);
  odd.im.format = 2;
  bad = r;
  bad.in.image = &odd.im;
  EXPECT_EQ(bad.run(h), 0x10000007);
  // A handle of the recognition type refuses the detection codes.
  EXPECT_EQ(r.run(h, 2), (int32_t)0x80100001);
}

TEST(CharRecogEndToEnd, TakesRecognitionModelsOnly) {
  Handle detect_model(TQL_ALGORITHM_CHAR_RECOG, detect_spec(), TQL_MODEL_OCR);
  EXPECT_EQ(detect_model.model_status, 0x1000002A);
  // The detection type also reads lines on code 5.
  Handle both(TQL_ALGORITHM_CHAR_DETECT, recog_spec(), TQL_MODEL_CHAR_DETECT);
  ASSERT_EQ(both.model_status, 0);
  Image im(200, 80);
  Recognise r;
  r.in.image = &im.im;
  r.in.center_x = 100;
  r.in.center_y = 40;
  r.in.width = 128;
  r.in.height = 32;
  ASSERT_EQ(r.run(both), 0);
  EXPECT_STREQ(r.out.text[0], "AAAAAAAA");
  // Run parameters by the type's description.
  char v[256] = {0};
  EXPECT_EQ(TQL_Algorithm_GetValueByString(both.h, "LinkThreshold", sizeof(v), v), 0);
  // This handle's model was refused, yet its parameters can be read: they come from the algorithm
  // type, not from a loaded model. LinkThreshold isn't among those of the recognition type.
  EXPECT_EQ(TQL_Algorithm_GetValueByString(detect_model.h, "TopN", sizeof(v), v), 0);
  EXPECT_EQ(TQL_Algorithm_GetValueByString(detect_model.h, "LinkThreshold", sizeof(v), v),
            (int32_t)0x80100006);
}

}  // namespace
