// The character-detection task module on nets whose heads are bias-only
// convolutions: every head cell decodes to the planted character, so the
// lines, candidates, verdicts and boxes are known in advance.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "testkit/zrkcnn_char_net.h"
#include "zrkcnn/tasks/char_detect/char_detect_lines.h"
#include "zrkcnn/tasks/char_detect/zrkcnn_char_detect.h"

namespace {

using zrk_test::CharNetSpec;

// Bits 0 to 9 are the digits. The letters take bits 10 to 61, the rest of the 62 positions held in
// word0, so 'A' is class 10 and 'z' class 61.
constexpr int32_t kDigits0 = 0x3FF;
constexpr uint64_t kLetters0 = 0x3FFFFFFFFFFFFC00ull;

struct Image {
  std::vector<uint8_t> px;
  ZRK_IMAGE im{};
  Image(int32_t w, int32_t h, int32_t format = ZRK_IMG_MONO8, uint8_t v = 128) {
    const int32_t planes = format == ZRK_IMG_RGB_PLANAR ? 3 : 1;
    // Rows are padded on purpose: a packed image 100 pixels wide has a pitch of 305 bytes, not
    // 300, so code that steps by width instead of pitch reads the wrong pixels.
    const int32_t pitch = format == ZRK_IMG_RGB_PACKED ? 3 * w + 5 : w + 3;
    px.assign((size_t)pitch * h * planes, v);
    im.format = format;
    im.width = w;
    im.height = h;
    for (int32_t k = 0; k < planes; ++k) {
      im.pitch[k] = pitch;
      // The planes lie one after another in px and these pointers refer into it, so a copied Image
      // would still point at the pixels of its source.
      im.plane[k] = px.data() + (size_t)k * pitch * h;
    }
  }
};

// A model and an instance in host blocks, freed in reverse.
struct Module {
  zrk_test::Bytes file;
  ZRKCNN_MODEL_BUF buf{};
  ZRK_MEM_TAB mtab[8];
  ZRK_MEM_TAB itab[8];
  ZRKCNN_MODEL* model = nullptr;
  ZRKCNN_CHAR_DETECT* inst = nullptr;
  // Stays non-zero until the last step of the constructor succeeds, so a test has to assert it
  // before using inst.
  int32_t status = -1;

  Module(const CharNetSpec& spec, int32_t max_w, int32_t max_h,
         int32_t flags = ZRKCNN_CHAR_DETECT_FLAG_LINES) {
    // The destructor frees both tables even after an early return below, so they need defined
    // contents before the first step that can fail.
    memset(mtab, 0, sizeof(mtab));
    memset(itab, 0, sizeof(itab));
    file = zrk_test::char_net_model(spec);
    // buf points into file, which is why file is a member and not a local of the constructor.
    buf.data = file.data();
    buf.length = file.size();
    // Model and instance follow the same three steps: ask for block sizes, allocate the blocks,
    // build in them. The model comes first because the instance's parameters refer to it.
    if ((status = ZRKCNN_CHAR_DETECT_GetModelMemSize(&buf, mtab)) != 0) return;
    if ((status = zrk_memtab_alloc_host(mtab, 8)) != 0) return;
    if ((status = ZRKCNN_CHAR_DETECT_CreateModel(&buf, mtab, &model)) != 0) return;
    ZRKCNN_CHAR_DETECT_CREATE_PARAM p{};
    p.max_width = max_w;
    p.max_height = max_h;
    p.process_flags = flags;
    p.model = model;
    p.thread_count = 1;
    if ((status = ZRKCNN_CHAR_DETECT_GetMemSize(&p, itab)) != 0) return;
    if ((status = zrk_memtab_alloc_host(itab, 8)) != 0) return;
    status = ZRKCNN_CHAR_DETECT_Create(&p, itab, &inst);
  }
  ~Module() {
    // The instance lives in the itab blocks, so it is destroyed before they are freed.
    if (inst) ZRKCNN_CHAR_DETECT_Destroy(inst);
    zrk_memtab_free_host(itab, 8);
    zrk_memtab_free_host(mtab, 8);
  }
  int32_t keys(const std::vector<ZRKCNN_CHAR_DETECT_PAIR>& pairs) {
    ZRKCNN_CHAR_DETECT_KEY_LIST l{};
    l.count = (int32_t)pairs.size();
    // The pairs are copied into the list's fixed array without a bound check, so callers must pass
    // no more than it holds.
    for (size_t i = 0; i < pairs.size(); ++i) l.pairs[i] = pairs[i];
    return ZRKCNN_CHAR_DETECT_SetConfig(inst, ZRKCNN_CHAR_DETECT_CFG_KEYS, &l, sizeof(l));
  }
  int32_t run(const ZRKCNN_CHAR_DETECT_PROC_IN& in, ZRKCNN_CHAR_DETECT_PROC_OUT* out) {
    return ZRKCNN_CHAR_DETECT_Process(inst, ZRKCNN_CHAR_DETECT_PROC_LINES, &in, sizeof(in), out,
                                      sizeof(*out));
  }
};

ZRKCNN_CHAR_DETECT_PROC_IN rect_input(const ZRK_IMAGE* im, ZRK_RECT r) {
  // Zero initialisation leaves the mask null, its flag 0 and the filter count 0, so a test only
  // sets the inputs it is about.
  ZRKCNN_CHAR_DETECT_PROC_IN in{};
  in.image = im;
  in.roi = r;
  return in;
}

// ---- key list ------------------------------------------------------------------

TEST(CharDetectKeys, EveryKeyHasItsRangeAndTheFirstBadPairNamesTheList) {
  struct Row {
    int32_t key, bad, good;
  };
  // Each bad value lies outside one end of its key's range and each good one inside it.
  const Row rows[] = {
      {ZRKCNN_CDK_MAX_OBJ_NUM, 101, 100}, {ZRKCNN_CDK_BOX_SCORE, 0, 1},
      {ZRKCNN_CDK_MAX_OVERLAP, 101, 100}, {ZRKCNN_CDK_MIN_WIDTH, 0, 1},
      {ZRKCNN_CDK_MAX_WIDTH, 0, 1},       {ZRKCNN_CDK_MIN_HEIGHT, -5, 1},
      {ZRKCNN_CDK_MAX_HEIGHT, 0, 7},      {ZRKCNN_CDK_WIDTH_ENABLE, 2, 1},
      {ZRKCNN_CDK_HEIGHT_ENABLE, -1, 0},  {ZRKCNN_CDK_TOP_N, 11, 10},
      {ZRKCNN_CDK_SORT_MODE, 0, 3},       {ZRKCNN_CDK_FILTER_ENABLE, 2, 0},
      {ZRKCNN_CDK_LINK_THRESH, 0, 100},
  };
  // A new key needs its own row here, or this count fails.
  ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), 13u);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    zrkcd::Settings s;
    s.top_n = 4;
    ZRKCNN_CHAR_DETECT_KEY_LIST l{};
    // A good pair first, then the bad one, then another bad one: the first
    // bad pair names the failure and nothing is taken.
    l.count = 3;
    l.pairs[0] = {ZRKCNN_CDK_TOP_N, 7};
    l.pairs[1] = {r.key, r.bad};
    l.pairs[2] = {ZRKCNN_CDK_SORT_MODE, 9};
    // The literals pin the numeric codes, so a changed constant shows up here. The last key, for
    // instance, must give 0x10204016 + 12.
    EXPECT_EQ(zrkcd::apply_keys(l, &s), 0x10204016 + (r.key - 0x1040101));
    // The valid first pair asked for 7, so the unchanged 4 shows that nothing is stored before the
    // whole list has been checked.
    EXPECT_EQ(s.top_n, 4);
    // Cuts the third pair, still bad, off the list; pairs beyond count must not be looked at.
    l.count = 2;
    l.pairs[1].value = r.good;
    EXPECT_EQ(zrkcd::apply_keys(l, &s), 0);
    // When the row is the top-n key itself the list names it twice, first with 7 and then with 10,
    // and the later value has to win.
    EXPECT_EQ(s.top_n, r.key == ZRKCNN_CDK_TOP_N ? r.good : 7);
  }
  zrkcd::Settings s;
  ZRKCNN_CHAR_DETECT_KEY_LIST l{};
  l.count = 1;
  // One past the last key: 0x1040101 + 13.
  l.pairs[0] = {0x104010E, 1};
  EXPECT_EQ(zrkcd::apply_keys(l, &s), 0x10000019);
  // One above the limit of 256. The count must be refused before any pair is read, or the loop
  // would run past the array.
  l.count = 257;
  EXPECT_EQ(zrkcd::apply_keys(l, &s), 0x10000019);
}

TEST(CharDetectKeys, SetConfigChecksTypeSizeAndInstance) {
  CharNetSpec spec;
  Module m(spec, 256, 128);
  ASSERT_EQ(m.status, 0);
  ZRKCNN_CHAR_DETECT_KEY_LIST l{};
  // The list is one 4-byte count and 256 pairs of 8 bytes, 2052 in all, so 2051 is one byte short.
  EXPECT_EQ(ZRKCNN_CHAR_DETECT_SetConfig(m.inst, 2, &l, 2051), ZRKCNN_ERR_CFG_SIZE);
  EXPECT_EQ(ZRKCNN_CHAR_DETECT_SetConfig(m.inst, 1, &l, 2052), ZRKCNN_ERR_CFG_TYPE);
  EXPECT_EQ(ZRKCNN_CHAR_DETECT_SetConfig(m.inst, 2, nullptr, 2052), ZRKCNN_ERR_NULL);
  EXPECT_NE(ZRKCNN_CHAR_DETECT_SetConfig(nullptr, 2, &l, 2052), 0);
  EXPECT_EQ(m.keys({{ZRKCNN_CDK_MAX_OBJ_NUM, 0}}), 0x10204016);
  // The code names the second pair's key, the thirteenth, although the pair before it is valid.
  EXPECT_EQ(m.keys({{ZRKCNN_CDK_MAX_OBJ_NUM, 3}, {ZRKCNN_CDK_LINK_THRESH, 101}}), 0x10204016 + 12);
}

// ---- lines from characters --------------------------------------------------------

zrkcd::Char make_char(float x, float y, float w, float h,
                      std::vector<std::pair<int32_t, float>> alts) {
  // Starts zeroed, so the angle is 0 and alternatives that are not given hold class 0 with score
  // 0. alts must not be longer than kMaxAlternatives.
  zrkcd::Char c{};
  c.box[0] = x;
  c.box[1] = y;
  c.box[2] = w;
  c.box[3] = h;
  for (size_t k = 0; k < alts.size(); ++k) {
    c.cls[k] = alts[k].first;
    c.score[k] = alts[k].second;
  }
  return c;
}

// Owns the scratch arrays and the record buffer that build_lines expects from its caller. The
// buffer holds eight records, and that size is passed on as the cap.
struct LineRig {
  std::vector<int32_t> a[6];
  std::vector<float> f[3];
  std::vector<int32_t> order;
  std::vector<ZRKCNN_CHAR_DETECT_LINE> out = std::vector<ZRKCNN_CHAR_DETECT_LINE>(8);
  LineRig() {
    for (auto& v : a) v.assign(zrkcd::kMaxChars, 0);
    for (auto& v : f) v.assign(zrkcd::kMaxChars, 0);
  }
  // chars is taken by value because build_lines packs the characters in place; the tests use the
  // same vector for several builds.
  int32_t build(const zrkcd::Settings& s, std::vector<zrkcd::Char> chars, int32_t alts,
                const std::vector<ZRKCNN_CHAR_FILTER>& filters = {}) {
    // The initialisers follow the member order of Work, so a[5] comes last, after the three float
    // arrays, as line_order.
    const zrkcd::Work w{a[0].data(), a[1].data(), a[2].data(), a[3].data(), a[4].data(),
                        f[0].data(), f[1].data(), f[2].data(), a[5].data()};
    return zrkcd::build_lines(s, chars.data(), (int32_t)chars.size(), alts, filters.data(),
                              (int32_t)filters.size(), w, out.data(), (int32_t)out.size());
  }
};

TEST(CharDetectLines, SortModesOrderTheLines) {
  // Three lines given out of order: the top one right-most and weakest, the
  // middle one left-most and strongest.
  std::vector<zrkcd::Char> chars;
  // Rows are 30 apart and characters 10 high, so no two rows overlap. Class 10 + i makes the rows
  // read A, B and C, with mean x of 62, 22 and 42.
  const struct { float x0, y, score; } lines[] = {{50, 10, 0.5f}, {10, 40, 0.9f}, {30, 70, 0.7f}};
  for (int i = 2; i >= 0; --i)
    for (int j = 0; j < 3; ++j)
      chars.push_back(make_char(lines[i].x0 + 12.0f * (float)j, lines[i].y, 10, 10,
                                {{10 + i, lines[i].score}}));
  // By x the means 22, 42, 62 give B, C, A; by score 0.9, 0.7, 0.5 give the same. Only y follows
  // the order of the table.
  const struct {
    int32_t mode;
    const char* first_chars;  // candidate 0's first character per line, in order
  } cases[] = {
      {ZRKCNN_CHAR_SORT_X, "BCA"}, {ZRKCNN_CHAR_SORT_Y, "ABC"}, {ZRKCNN_CHAR_SORT_SCORE, "BCA"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    zrkcd::Settings s;
    s.max_lines = 3;
    s.sort = c.mode;
    LineRig rig;
    ASSERT_EQ(rig.build(s, chars, 1), 3);
    std::string got;
    for (int l = 0; l < 3; ++l) {
      got += rig.out[l].text[0][0];
      EXPECT_EQ(rig.out[l].char_count, 3);
      // Each row repeats one letter, so a character linked into the wrong line would break the
      // string.
      EXPECT_STREQ(rig.out[l].text[0], std::string(3, rig.out[l].text[0][0]).c_str());
    }
    EXPECT_EQ(got, c.first_chars);
  }
  // Ties keep the order in which the lines were formed.
  int32_t idx[3];
  // Equal values under every mode leave the stable sort as the only thing that decides the order.
  const float same[3] = {1, 1, 1};
  zrkcd::order_lines(ZRKCNN_CHAR_SORT_SCORE, same, same, same, 3, idx);
  EXPECT_EQ(idx[0], 0);
  EXPECT_EQ(idx[2], 2);
  // MaxObjNum keeps the first lines of the order.
  zrkcd::Settings s;
  s.max_lines = 1;
  s.sort = ZRKCNN_CHAR_SORT_Y;
  LineRig rig;
  ASSERT_EQ(rig.build(s, chars, 1), 1);
  // The top row is the weakest of the three, so this also shows that the limit is applied after
  // sorting by y and not by score.
  EXPECT_EQ(rig.out[0].text[0][0], 'A');
  EXPECT_NEAR(rig.out[0].text_box[0], 62.0f, 1e-4f);  // 50 - 5 .. 74 + 5
  EXPECT_NEAR(rig.out[0].text_box[2], 34.0f, 1e-4f);
}

TEST(CharDetectLines, LinkingFollowsTheVerticalOverlap) {
  // Two characters a third of a height apart: linked at 0.5, split at 0.8.
  const std::vector<zrkcd::Char> chars = {make_char(10, 30, 10, 30, {{1, 0.9f}}),
                                          make_char(25, 40, 10, 30, {{2, 0.9f}})};
  // The boxes span 15..45 and 25..55, so they share 20 of 30, about 0.67: over a threshold of 0.5
  // and under 0.8.
  for (const auto& c : {std::make_pair(50, 1), std::make_pair(80, 2)}) {
    zrkcd::Settings s;
    s.max_lines = 5;
    s.link = c.first;
    LineRig rig;
    EXPECT_EQ(rig.build(s, chars, 1), c.second) << c.first;
  }
  // Size filters drop characters before they are linked.
  zrkcd::Settings s;
  s.max_lines = 5;
  s.width_enable = 1;
  // Both characters are 10 wide, so none is left to link and the result is zero lines, not one
  // empty line.
  s.min_width = 11;
  LineRig rig;
  EXPECT_EQ(rig.build(s, chars, 1), 0);
}

TEST(CharDetectLines, FontVerdictsCandidatesAndTheSpaceMarker) {
  // Four characters read 'A' first, '1' second.
  std::vector<zrkcd::Char> chars;
  for (int j = 0; j < 4; ++j)
    chars.push_back(make_char(10.0f + 20.0f * (float)j, 20, 12, 16, {{10, 0.8f}, {1, 0.4f}}));
  const ZRKCNN_CHAR_FILTER digits{kDigits0, 0}, letters{kLetters0, 0};
  const ZRKCNN_CHAR_FILTER space{0, ZRKCNN_CHAR_DETECT_SPACE_WORD1};
  const ZRKCNN_CHAR_FILTER only_b{1ull << 11, 0};

  zrkcd::Settings s;
  s.top_n = 2;
  LineRig rig;
  // Position 0 takes the first character, position 1 is the space, and positions 2 and 3 take the
  // second and third characters. Four filters are then used up, so the fourth character is not
  // read.
  ASSERT_EQ(rig.build(s, chars, 2, {digits, space, letters, only_b}), 1);
  const ZRKCNN_CHAR_DETECT_LINE& l = rig.out[0];
  // The marker takes a position of its own; positions stop at the filter count.
  EXPECT_EQ(l.char_count, 4);
  EXPECT_EQ(l.candidate_count, 2);
  EXPECT_STREQ(l.text[0], "A AA");
  EXPECT_STREQ(l.text[1], "1 11");
  // Only the best reading is judged. At position 0 the second candidate '1' is a digit, yet the
  // verdict is 0 because 'A' is not; at position 3 'A' is bit 10 while the filter admits bit 11.
  const uint32_t verdicts[4] = {0, 1, 1, 0};
  for (int j = 0; j < 4; ++j) EXPECT_EQ(l.verdict[j], verdicts[j]) << j;
  EXPECT_FLOAT_EQ(l.candidate_char_conf[0][1], 1.0f);
  EXPECT_NEAR(l.candidate_conf[0], (0.8f * 3 + 1.0f) / 4, 1e-6f);
  EXPECT_NEAR(l.candidate_conf[1], (0.4f * 3 + 1.0f) / 4, 1e-6f);
  EXPECT_FLOAT_EQ(l.char_box[1][2], 0.0f);  // the space has no box
  // The second character, centred at x 30, sits at position 2 because the space used up no
  // character.
  EXPECT_FLOAT_EQ(l.char_box[2][0], 30.0f);

  // Without filters, or with them switched off, every character is read and good.
  for (bool off : {false, true}) {
    zrkcd::Settings t;
    t.top_n = 1;
    // The switched-off case still passes one digits filter. If it had any effect, the line would
    // stop after one character and fail its verdict.
    t.filter_enable = off ? 0 : 1;
    LineRig r2;
    ASSERT_EQ(
        r2.build(t, chars, 2,
                 off ? std::vector<ZRKCNN_CHAR_FILTER>{digits} : std::vector<ZRKCNN_CHAR_FILTER>{}),
        1);
    EXPECT_STREQ(r2.out[0].text[0], "AAAA");
    // Two alternatives are supplied but top_n is 1, so the second row has to stay empty.
    EXPECT_EQ(r2.out[0].text[1][0], 0);
    EXPECT_EQ(r2.out[0].candidate_count, 1);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(r2.out[0].verdict[j], 1u);
  }
}

TEST(CharDetectLines, FilterBitsNameTheCharacters) {
  // The single bits test the edges of both words: bit 61 is the last in word0, bit 0 of word1 is
  // the character at index 62, and bit 32 of word1 is index 94, the last one. The two full filters
  // show that characters outside the set are refused whatever the bits say, the terminator
  // included.
  const struct {
    ZRKCNN_CHAR_FILTER f;
    char c;
    int32_t admits;
  } cases[] = {
      {{kDigits0, 0}, '7', 1},
      {{kDigits0, 0}, 'a', 0},
      {{1ull << 61, 0}, 'z', 1},
      {{0, 1}, ' ', 1},
      {{0, 1ull << 32}, '~', 1},
      {{0, 0x1FFFFFFFFull}, 'Z', 0},
      {{0, ZRKCNN_CHAR_DETECT_SPACE_WORD1}, ' ', 1},
      {{0, ZRKCNN_CHAR_DETECT_SPACE_WORD1}, 'A', 0},
      {{~0ull, ~0ull}, '\t', 0},
      {{~0ull, ~0ull}, '\0', 0},
  };
  for (const auto& c : cases) EXPECT_EQ(zrkcnn_char_filter_admits(c.f, c.c), c.admits) << c.c;
}

TEST(CharDetectShape, BlobShapeChecks) {
  // The first four values must be positive, and the fifth is taken at 0 and 2 but refused at -1
  // and 3. A null blob has a code of its own, different from a bad shape.
  const struct {
    ZRKCNN_IO_BLOB b;
    int32_t status;
  } cases[] = {
      {{1, 1, 1, 1, 0, 0, nullptr}, 0},          {{2, 3, 4, 5, 2, 0, nullptr}, 0},
      {{0, 1, 1, 1, 0, 0, nullptr}, 0x10000019}, {{1, 0, 1, 1, 0, 0, nullptr}, 0x10000019},
      {{1, 1, 0, 1, 0, 0, nullptr}, 0x10000019}, {{1, 1, 1, -1, 0, 0, nullptr}, 0x10000019},
      {{1, 1, 1, 1, 3, 0, nullptr}, 0x10000019}, {{1, 1, 1, 1, -1, 0, nullptr}, 0x10000019},
  };
  for (const auto& c : cases) EXPECT_EQ(zrkcnn_check_blob_shape(&c.b), c.status);
  EXPECT_EQ(zrkcnn_check_blob_shape(nullptr), 0x10000014);
}

// ---- whole runs on planted nets ------------------------------------------------------

TEST(CharDetectProcess, ModelSubtypes) {
  // The values lie at the ends of the two accepted ranges and just beyond them, with 4 as the one
  // version digit that is accepted and 2 as one that is not.
  for (int32_t t : {4, 0x40001, 0x40009, 0x50001, 0x50005, 0x20001, 0x40010, 0x50006, 2}) {
    CharNetSpec spec;
    // Types below 0x10001 are the file's version digit.
    spec.subtype = t < 0x10001 ? 0 : t;
    // For t = 4 this writes '4'. Larger types keep a digit of '2', which is refused by itself, so
    // acceptance must come from the subtype.
    spec.version_digit = t < 0x10001 ? (char)('0' + t) : '2';
    const zrk_test::Bytes file = zrk_test::char_net_model(spec);
    ZRKCNN_MODEL_BUF buf{const_cast<uint8_t*>(file.data()), file.size(), 0};
    ZRK_MEM_TAB tab[8];
    memset(tab, 0, sizeof(tab));
    const bool ok = t == 4 || (t >= 0x40001 && t <= 0x40009) || (t >= 0x50001 && t <= 0x50005);
    const int32_t s = ZRKCNN_CHAR_DETECT_GetModelMemSize(&buf, tab);
    EXPECT_EQ(s, ok ? 0 : 0x1000002a) << std::hex << t;
    if (ok) {
      // The call reports back through buf which type it found; for a file known only by its
      // version digit that is the digit's value.
      EXPECT_EQ(buf.subtype, t);
    }
  }
}

// Where character (row i, column j) of the planted grid lands in the image.
struct Expect {
  double x, y, w, h;
};
Expect expected_box(const CharNetSpec& s, const ZRK_RECT& r, int i, int j) {
  // Scale from region to net input, separate for x and y as plain stretching needs; the other
  // modes replace one or both factors.
  double sx = (double)s.input_w / r.width, sy = (double)s.input_h / r.height;
  if (s.resize_mode == 3) {
    // One factor for both axes, taken from the longer side, as if the region were padded to a
    // square.
    const double m = std::max(r.width, r.height);
    sx = s.input_w / m;
    sy = s.input_h / m;
  } else if (s.resize_mode == 2) {
    // The placed image has whole sides.
    if (sy >= sx) {
      // A 260 x 60 region on the 128 x 64 net scales by 0.492, which makes it 29.5 rows high. That
      // rounds to 30, so the vertical factor becomes 30 / 60 = 0.5.
      sy = std::floor(r.height * sx + 0.5) / r.height;
    } else {
      sx = std::floor(r.width * sy + 0.5) / r.width;
    }
  }
  // The cell's centre, shifted by the planted offset, in net pixels. Dividing by the scale and
  // adding the region's corner leads back to the image; no padding offset is needed because the
  // placed image starts at the top left.
  const double u = ((double)j + 0.5 + s.dx) * s.cell_w, v = ((double)i + 0.5 + s.dy) * s.cell_h;
  return {r.x + u / sx, r.y + v / sy, s.box_w * s.cell_w / sx, s.box_h * s.cell_h / sy};
}

TEST(CharDetectProcess, BoxesComeBackInImagePixels) {
  struct Case {
    const char* name;
    int32_t mode;
    int32_t channels, format;
    ZRK_RECT roi;
    bool masked;
  };
  const Case cases[] = {
      {"stretch", 1, 1, ZRK_IMG_MONO8, {0, 0, 300, 140}, false},
      {"stretch offset", 1, 1, ZRK_IMG_MONO8, {37, 21, 181, 77}, false},
      {"stretch clipped", 1, 1, ZRK_IMG_MONO8, {150, 90, 400, 400}, false},
      {"letterbox tall", 2, 1, ZRK_IMG_MONO8, {10, 5, 90, 120}, false},
      {"letterbox wide", 2, 3, ZRK_IMG_RGB_PLANAR, {13, 7, 260, 60}, false},
      {"square", 3, 3, ZRK_IMG_RGB_PACKED, {20, 11, 150, 99}, false},
      {"square masked", 3, 1, ZRK_IMG_RGB_PLANAR, {41, 17, 133, 71}, true},
      {"stretch masked", 1, 1, ZRK_IMG_MONO8, {65, 33, 97, 88}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CharNetSpec spec;
    spec.resize_mode = c.mode;
    spec.channels = c.channels;
    spec.dx = 0.25f;
    spec.dy = -0.125f;
    Module m(spec, 320, 200);
    ASSERT_EQ(m.status, 0);
    // The default keeps a single line, so the limit is raised to get every grid row back, and
    // sorting by y makes record i the same as row i.
    ASSERT_EQ(m.keys({{ZRKCNN_CDK_MAX_OBJ_NUM, 100},
                      {ZRKCNN_CDK_SORT_MODE, ZRKCNN_CHAR_SORT_Y},
                      {ZRKCNN_CDK_TOP_N, 3}}),
              0);
    Image im(300, 140, c.format);
    Image mask(300, 140, ZRK_IMG_MONO8, 0);
    ZRKCNN_CHAR_DETECT_PROC_IN in = rect_input(&im.im, c.roi);
    ZRK_RECT r = c.roi;
    if (c.masked) {
      // An L of two strips whose bounding box is the case's rectangle.
      for (int y = r.y; y < r.y + r.height; ++y)
        mask.im.plane[0][(size_t)y * mask.im.pitch[0] + r.x] = 255;
      // The bottom strip uses 9 where the left one uses 255, so any non-zero value has to count as
      // inside; otherwise the bounding box would shrink to one column.
      for (int x = r.x; x < r.x + r.width; ++x)
        mask.im.plane[0][(size_t)(r.y + r.height - 1) * mask.im.pitch[0] + x] = 9;
      in.mask = &mask.im;
      in.mask_flag = 1;
      // With an empty rectangle the region can only come from the mask.
      in.roi = ZRK_RECT{0, 0, 0, 0};
    }
    // The expectation follows the part of the region inside the image: 400 x 400 at (150, 90)
    // becomes 150 x 50.
    r.width = std::min(r.width, 300 - r.x);
    r.height = std::min(r.height, 140 - r.y);
    ZRKCNN_CHAR_DETECT_PROC_OUT out{};
    ASSERT_EQ(m.run(in, &out), 0);
    const int hw = zrk_test::char_net_head_w(spec), hh = zrk_test::char_net_head_h(spec);
    ASSERT_EQ(out.count, hh);
    for (int i = 0; i < hh; ++i) {
      const ZRKCNN_CHAR_DETECT_LINE& l = out.lines[i];
      ASSERT_EQ(l.char_count, hw);
      EXPECT_EQ(l.candidate_count, 3);
      // The planted cells rank '2' first with 0.9 and '0' third; the second candidate is checked
      // by its score of 0.2 below.
      EXPECT_EQ(std::string(l.text[0]), std::string((size_t)hw, '2'));
      EXPECT_EQ(std::string(l.text[2]), std::string((size_t)hw, '0'));
      EXPECT_NEAR(l.score, 0.9f, 1e-6f);
      for (int j = 0; j < hw; ++j) {
        const Expect e = expected_box(spec, r, i, j);
        EXPECT_NEAR(l.char_box[j][0], e.x, 0.5) << i << "," << j;
        EXPECT_NEAR(l.char_box[j][1], e.y, 0.5) << i << "," << j;
        EXPECT_NEAR(l.char_box[j][2], e.w, 0.5);
        EXPECT_NEAR(l.char_box[j][3], e.h, 0.5);
        EXPECT_NEAR(l.char_box[j][4], 0.0f, 1e-4f);
        EXPECT_NEAR(l.candidate_char_conf[1][j], 0.2f, 1e-6f);
        EXPECT_EQ(l.verdict[j], 1u);
      }
    }
  }
}

// Characters of every line as (row, column, score), by row then column, for
// a grid whose cells are 16 image pixels from (x0, y0).
std::vector<std::tuple<int, int, float>> cells_of(const ZRKCNN_CHAR_DETECT_PROC_OUT& out, float x0,
                                                  float y0) {
  std::vector<std::tuple<int, int, float>> got;
  for (int32_t l = 0; l < out.count; ++l) {
    for (int32_t j = 0; j < out.lines[l].char_count; ++j) {
      const float* b = out.lines[l].char_box[j];
      // Maps a centre back to its grid cell: 24 pixels below y0 gives 24 / 16 = 1.5, so row 1.
      got.emplace_back((int)std::floor((b[1] - y0) / 16.0f), (int)std::floor((b[0] - x0) / 16.0f),
                       out.lines[l].char_conf[j]);
      EXPECT_EQ(out.lines[l].text[0][j], '1');
    }
  }
  // Lines arrive in the order of the sort setting, so sorting by row and column lets the caller
  // compare entry by entry.
  std::sort(got.begin(), got.end());
  return got;
}

TEST(CharDetectProcess, TheNetSeesTheRegionInGreyOrPlanesWithTheMaskFilled) {
  // Class '1' reads the mean of its cell; class '0' stays below the threshold.
  const ZRK_RECT r{10, 20, 128, 64};  // the net's own size: no resize
  struct Paint {
    int i, j;
    uint8_t rgb[3];
  };
  const Paint paints[] = {
      {0, 0, {255, 0, 0}}, {1, 3, {0, 255, 0}}, {3, 7, {0, 0, 255}}, {2, 2, {200, 200, 200}}};
  struct Case {
    const char* name;
    int32_t format, channels;
    bool masked;
    std::vector<std::tuple<int, int, float>> want;
  };
  // One plane at 255 and two at 0 average to a third of full scale, which is what a pure colour
  // scores on the three-plane net.
  const float third = 255.0f / 3.0f / 255.0f;
  const Case cases[] = {
      // Grey (299 R + 587 G + 114 B + 500) / 1000: red 76 and blue 29 stay dark.
      {"grey of planes",
       ZRK_IMG_RGB_PLANAR,
       1,
       false,
       {{1, 3, 150 / 255.0f}, {2, 2, 200 / 255.0f}}},
      {"grey of packed",
       ZRK_IMG_RGB_PACKED,
       1,
       false,
       {{1, 3, 150 / 255.0f}, {2, 2, 200 / 255.0f}}},
      {"three planes",
       ZRK_IMG_RGB_PLANAR,
       3,
       false,
       {{0, 0, third}, {1, 3, third}, {2, 2, 200 / 255.0f}, {3, 7, third}}},
      {"masked", ZRK_IMG_RGB_PLANAR, 3, true, {{0, 0, third}, {3, 7, third}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CharNetSpec spec;
    spec.channels = c.channels;
    spec.class_probs = {0.1f, 0.0f};
    spec.pixel_class = 1;
    // The threshold has to fall between two close values: red as grey is 76 / 255 = 0.298 and
    // drops out, while a pure colour over three planes scores 0.333 and stays.
    spec.conf = 0.3f;
    Module m(spec, 200, 100);
    ASSERT_EQ(m.status, 0);
    ASSERT_EQ(m.keys({{ZRKCNN_CDK_MAX_OBJ_NUM, 100}, {ZRKCNN_CDK_BOX_SCORE, 30}}), 0);
    // The background is 0, so unpainted cells score nothing for class '1' and cannot appear in the
    // result.
    Image im(200, 100, c.format, 0);
    for (const Paint& p : paints) {
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          for (int k = 0; k < 3; ++k) {
            const int ix = r.x + 16 * p.j + x, iy = r.y + 16 * p.i + y;
            if (c.format == ZRK_IMG_RGB_PACKED) {
              // Packed pixels keep their three values side by side in plane 0, so the column steps
              // by 3; the planar branch picks the plane by k instead.
              im.im.plane[0][(size_t)iy * im.im.pitch[0] + 3 * ix + k] = p.rgb[k];
            } else {
              im.im.plane[k][(size_t)iy * im.im.pitch[k] + ix] = p.rgb[k];
            }
          }
    }
    ZRKCNN_CHAR_DETECT_PROC_IN in = rect_input(&im.im, r);
    Image mask(200, 100, ZRK_IMG_MONO8, 0);
    if (c.masked) {
      // The whole rectangle but the two middle cells.
      for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) {
          const int i = (y - r.y) / 16, j = (x - r.x) / 16;
          // These are the green and the grey cell, both found in the unmasked three-plane case, so
          // their absence shows that the mask reached the net's input. The holes lie inside the
          // rectangle, so its bounding box and the grid stay where they were.
          const bool hole = (i == 1 && j == 3) || (i == 2 && j == 2);
          mask.im.plane[0][(size_t)y * mask.im.pitch[0] + x] = hole ? 0 : 1;
        }
      in.mask = &mask.im;
      in.mask_flag = 1;
    }
    ZRKCNN_CHAR_DETECT_PROC_OUT out{};
    ASSERT_EQ(m.run(in, &out), 0);
    const auto got = cells_of(out, (float)r.x, (float)r.y);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(std::get<0>(got[k]), std::get<0>(c.want[k])) << k;
      EXPECT_EQ(std::get<1>(got[k]), std::get<1>(c.want[k])) << k;
      EXPECT_NEAR(std::get<2>(got[k]), std::get<2>(c.want[k]), 2e-3f) << k;
    }
  }
}

TEST(CharDetectProcess, AnOutputThatIsNoCharacterLayerIsRefused) {
  CharNetSpec spec;
  spec.output_layer = false;
  spec.cell_w = 32;  // a head four values wide
  Module m(spec, 200, 100);
  // Creating the instance must still succeed; the refusal is expected only when the net's output
  // is read during the run.
  ASSERT_EQ(m.status, 0);
  Image im(128, 64);
  ZRKCNN_CHAR_DETECT_PROC_OUT out{};
  EXPECT_EQ(m.run(rect_input(&im.im, {0, 0, 128, 64}), &out), 0x10000019);
  EXPECT_EQ(out.count, 0);
}

TEST(CharDetectProcess, ThresholdsReachTheOutputLayer) {
  CharNetSpec spec;
  // Boxes 1.5 cells wide and one cell apart share 0.5 of a combined 2.5 cells, an overlap of 0.2.
  // A limit of 10 hundredths drops every second of the eight characters and leaves four; a limit
  // of 100 drops none.
  spec.box_w = 1.5f;  // neighbours overlap by a half
  Module m(spec, 256, 128);
  ASSERT_EQ(m.status, 0);
  Image im(128, 64);
  ZRKCNN_CHAR_DETECT_PROC_OUT out{};
  // Characters scored 0.9 pass a threshold of 0.89 but not 0.91.
  const struct {
    int32_t score, overlap, lines, chars;
  } cases[] = {{89, 100, 1, 8}, {91, 100, 0, 0}, {89, 10, 1, 4}};
  for (const auto& c : cases) {
    // Settings stay with the instance between runs, so each case sets both thresholds again.
    ASSERT_EQ(m.keys({{ZRKCNN_CDK_BOX_SCORE, c.score},
                      {ZRKCNN_CDK_MAX_OVERLAP, c.overlap},
                      {ZRKCNN_CDK_MAX_OBJ_NUM, 1}}),
              0);
    ASSERT_EQ(m.run(rect_input(&im.im, {0, 0, 128, 64}), &out), 0);
    ASSERT_EQ(out.count, c.lines == 0 ? 0 : 1) << c.score;
    if (c.lines) {
      EXPECT_EQ(out.lines[0].char_count, c.chars) << c.overlap;
    }
  }
}

TEST(CharDetectProcess, InputChecks) {
  CharNetSpec spec;
  Module m(spec, 256, 128);
  ASSERT_EQ(m.status, 0);
  // The two bad widths are one below the smallest side of 64 and one above this instance's maximum
  // of 256.
  Image ok(100, 80), narrow(63, 80), big(257, 80), colour(100, 80, ZRK_IMG_RGB_PACKED);
  Image mask(100, 80, ZRK_IMG_MONO8, 0), small_mask(99, 80, ZRK_IMG_MONO8, 1);
  Image full_mask(100, 80, ZRK_IMG_MONO8, 1);
  Image wrong_format(100, 80);
  // Changed after construction, so the pixels and pitch stay valid and the format code is the only
  // thing wrong.
  wrong_format.im.format = 2;
  Image mask_format(100, 80, ZRK_IMG_RGB_PLANAR, 1);
  struct Case {
    const char* name;
    const ZRK_IMAGE* image;
    const ZRK_IMAGE* mask;
    int32_t flag;
    ZRK_RECT roi;
    int32_t filters;
    int32_t status;
  };
  // The refused regions test the borders: x = 100 is the first column outside a 100-wide image,
  // and {-20, -20, 20, 30} ends at x = 0, so it covers no column although its rows reach into the
  // image. The accepted row with 100 filters pairs with the refused 101, and the sound mask comes
  // with an empty rectangle.
  const Case cases[] = {
      {"sound", &ok.im, nullptr, 0, {0, 0, 100, 80}, 0, 0},
      {"colour", &colour.im, nullptr, 0, {5, 5, 50, 50}, 100, 0},
      {"sound mask", &ok.im, &full_mask.im, 1, {0, 0, 0, 0}, 0, 0},
      {"no image", nullptr, nullptr, 0, {0, 0, 10, 10}, 0, 0x10000014},
      {"narrow", &narrow.im, nullptr, 0, {0, 0, 10, 10}, 0, 0x10000008},
      {"beyond the maxima", &big.im, nullptr, 0, {0, 0, 10, 10}, 0, 0x10000008},
      {"format", &wrong_format.im, nullptr, 0, {0, 0, 10, 10}, 0, 0x10000007},
      {"mask flag", &ok.im, nullptr, 2, {0, 0, 10, 10}, 0, 0x10000019},
      {"mask missing", &ok.im, nullptr, 1, {0, 0, 10, 10}, 0, 0x10000014},
      {"mask format", &ok.im, &mask_format.im, 1, {0, 0, 10, 10}, 0, 0x10000007},
      {"mask size", &ok.im, &small_mask.im, 1, {0, 0, 10, 10}, 0, 0x10000008},
      {"empty mask", &ok.im, &mask.im, 1, {0, 0, 10, 10}, 0, 0x10000019},
      {"ROI outside", &ok.im, nullptr, 0, {100, 0, 10, 10}, 0, 0x1000002D},
      {"ROI empty", &ok.im, nullptr, 0, {10, 10, 0, 10}, 0, 0x1000002D},
      {"ROI before", &ok.im, nullptr, 0, {-20, -20, 20, 30}, 0, 0x1000002D},
      {"filters", &ok.im, nullptr, 0, {0, 0, 10, 10}, 101, 0x10000019},
      {"negative filters", &ok.im, nullptr, 0, {0, 0, 10, 10}, -1, 0x10000019},
  };
  for (const Case& c : cases) {
    ZRKCNN_CHAR_DETECT_PROC_IN in = rect_input(c.image, c.roi);
    in.mask = c.mask;
    in.mask_flag = c.flag;
    in.filter_count = c.filters;
    ZRKCNN_CHAR_DETECT_PROC_OUT out{};
    // A value no run would leave behind, so the zero checked below must have been written by the
    // refused call itself.
    out.count = 77;
    EXPECT_EQ(m.run(in, &out), c.status) << c.name;
    if (c.status != 0) {
      EXPECT_EQ(out.count, 0) << c.name;
    }
  }
  ZRKCNN_CHAR_DETECT_PROC_IN in = rect_input(&ok.im, {0, 0, 100, 80});
  ZRKCNN_CHAR_DETECT_PROC_OUT out{};
  EXPECT_EQ(ZRKCNN_CHAR_DETECT_Process(m.inst, 3, &in, sizeof(in), &out, sizeof(out)), 0x1000000d);
  EXPECT_EQ(ZRKCNN_CHAR_DETECT_Process(m.inst, 4, &in, 1639, &out, sizeof(out)), 0x1000000E);
  EXPECT_EQ(ZRKCNN_CHAR_DETECT_Process(m.inst, 4, &in, sizeof(in), &out, 8), 0x1000000E);
  // The output size is wrong here as well, so the code shows that null pointers are reported ahead
  // of sizes.
  EXPECT_EQ(ZRKCNN_CHAR_DETECT_Process(m.inst, 4, nullptr, sizeof(in), &out, 16), 0x10000014);
  // Without the lines flag the instance is created normally but refuses the run with the same code
  // as an unknown process type.
  Module no_lines(spec, 256, 128, 0);
  ASSERT_EQ(no_lines.status, 0);
  EXPECT_EQ(no_lines.run(in, &out), 0x1000000d);
}

TEST(CharDetectProcess, CreateChecksAndLifecycle) {
  CharNetSpec spec;
  const zrk_test::Bytes file = zrk_test::char_net_model(spec);
  Module m(spec, 64, 64);
  ASSERT_EQ(m.status, 0);
  ZRKCNN_CHAR_DETECT_CREATE_PARAM p{};
  p.model = m.model;
  // One below the smallest size, while the module above was created at exactly 64 x 64.
  p.max_width = 63;
  p.max_height = 64;
  ZRK_MEM_TAB tab[8];
  EXPECT_EQ(ZRKCNN_CHAR_DETECT_GetMemSize(&p, tab), 0x10000001);
  // The width is put right before the thread count is spoiled, so each refusal has one cause.
  p.max_width = 64;
  p.thread_count = 65;
  EXPECT_EQ(ZRKCNN_CHAR_DETECT_GetMemSize(&p, tab), 0x10000001);
  p.thread_count = 1;
  p.model = nullptr;
  EXPECT_EQ(ZRKCNN_CHAR_DETECT_GetMemSize(&p, tab), 0x10000014);
  p.model = m.model;
  ASSERT_EQ(ZRKCNN_CHAR_DETECT_GetMemSize(&p, tab), 0);
  EXPECT_EQ(tab[0].size % 128, 0u);
  EXPECT_GE(tab[0].size, (uint64_t)100 * 7900);
  // A block short of its size is refused before anything is built.
  ASSERT_EQ(zrk_memtab_alloc_host(tab, 8), 0);
  // Only the recorded size shrinks and the block itself stays as allocated, so the size can be
  // restored and the same table used for the create that succeeds.
  tab[1].size -= 128;
  ZRKCNN_CHAR_DETECT* inst = nullptr;
  EXPECT_EQ(ZRKCNN_CHAR_DETECT_Create(&p, tab, &inst), 0x10000004);
  EXPECT_EQ(inst, nullptr);
  tab[1].size += 128;
  ASSERT_EQ(ZRKCNN_CHAR_DETECT_Create(&p, tab, &inst), 0);
  EXPECT_EQ(ZRKCNN_CHAR_DETECT_Destroy(inst), 0);
  // A destroyed instance is no longer taken.
  EXPECT_NE(ZRKCNN_CHAR_DETECT_Destroy(inst), 0);
  // The blocks are freed only now because the second Destroy above is still handed the old
  // instance pointer.
  zrk_memtab_free_host(tab, 8);
}

}  // namespace
