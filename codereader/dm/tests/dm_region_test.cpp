// Branch entry, work plan and symbol decoder: argument tables, the small-image
// and small-box exits, the memory plan and the candidate passes.
#include <gtest/gtest.h>
#include <string.h>

#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "codereader/code2d/code2d_image_buf.h"
#include "codereader/dm/dm_candidate.h"
#include "codereader/dm/dm_data.h"
#include "codereader/dm/dm_quad_refine.h"
#include "codereader/dm/dm_region.h"
#include "codereader/dm/dm_sizes.h"
#include "codereader/dm/dm_symbol.h"
#include "testkit/dm_sample_region.h"
#include "testkit/guard_buffer.h"

namespace {

// Root of the sample set. load() joins it with a truth's file name, so those names are relative to
// this root and not to the folder the truths were read from.
const std::string kSet = zrk_test::codegen_samples_dir();

// A valid call that each case spoils in one place.
struct Call {
  // Image, stride and size have to agree with each other and with the box set in the constructor,
  // because a case breaks one of them and expects the code for that fault alone. A 100 x 100 image
  // at stride 100 leaves no slack: stride 99 already fails.
  std::vector<uint8_t> image = std::vector<uint8_t>(100 * 100, 200);
  int32_t stride = 100;
  Code2dSize size{100, 100};
  Code2dRegion region{};
  CodeRecgResult2D result{};
  DmBranchConfig config = dm_sample::config(0, 0);
  // 64 bytes, far too little for a decode. That is enough here because the calls made with this
  // struct stop at the argument checks; a case that passed them through dm_decode_region would
  // need the size from dm_get_mem_size. The uint64_t elements give 8-byte alignment.
  std::vector<uint64_t> work = std::vector<uint64_t>(8);
  uint32_t word = 0;
  // Points at this object's own word, so a copied Call would still trace into the object it was
  // copied from. The tests build one in place and hand it on by reference.
  CodeRecgTraceWord trace{&word};
  // Flags for null arguments. They are applied when check() builds its call, since the members
  // themselves are objects and cannot be null. no_word differs from no_trace: the trace is passed,
  // but the word pointer inside it is null.
  bool no_image = false, no_size = false, no_region = false, no_result = false,
       no_config = false, no_work = false, no_trace = false, no_word = false;
  Call() {
    // Edges are inclusive: 10..89 is a box of 80 pixels with a 10-pixel border inside the image's
    // 0..99. The centre must lie within these edges too, so 9 and 90 are the nearest values that
    // fail.
    region.left = 10, region.top = 10, region.right = 89, region.bottom = 89;
    region.centre_x = 50, region.centre_y = 50;
  }
  int32_t check() {
    if (no_word) trace.word = nullptr;
    return dm_check_params(no_image ? nullptr : image.data(), stride, no_size ? nullptr : &size,
                           no_region ? nullptr : &region, no_result ? nullptr : &result,
                           no_config ? nullptr : &config,
                           no_work ? nullptr : reinterpret_cast<uint8_t*>(work.data()),
                           no_trace ? nullptr : &trace);
  }
};

struct CheckCase {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing; all they
  // change is the Call they are given.
  void (*spoil)(Call&);
  int32_t expected;
};

// The codes are -21 for a null pointer, -28 for a stride below the width, -27 for a negative size
// and -26 for a value out of range. Rows with two faults pin the order of the checks: a null
// result with stride 10 gives -21, stride 99 with height -1 gives -28, and height -1 with left -1
// gives -27. Mode 2 is stricter than mode 1: it refuses discrete 2, which mode 1 accepts.
const CheckCase kCheckCases[] = {
    {"valid", [](Call&) {}, 0},
    {"no trace", [](Call& c) { c.no_trace = true; }, -21},
    {"no trace word", [](Call& c) { c.no_word = true; }, -21},
    {"no image", [](Call& c) { c.no_image = true; }, -21},
    {"no region", [](Call& c) { c.no_region = true; }, -21},
    {"no size", [](Call& c) { c.no_size = true; }, -21},
    {"no work", [](Call& c) { c.no_work = true; }, -21},
    {"no config", [](Call& c) { c.no_config = true; }, -21},
    {"no result", [](Call& c) { c.no_result = true; }, -21},
    {"missing pointer before stride", [](Call& c) { c.no_result = true, c.stride = 10; }, -21},
    {"stride below width", [](Call& c) { c.stride = 99; }, -28},
    {"stride before negative size", [](Call& c) { c.stride = 99, c.size.height = -1; }, -28},
    {"negative height", [](Call& c) { c.size.height = -1; }, -27},
    {"negative before box", [](Call& c) { c.size.height = -1, c.region.left = -1; }, -27},
    {"left below 0", [](Call& c) { c.region.left = -1; }, -26},
    {"bottom at height", [](Call& c) { c.region.bottom = 100; }, -26},
    {"right at width", [](Call& c) { c.region.right = 100; }, -26},
    {"top below 0", [](Call& c) { c.region.top = -1; }, -26},
    {"left above right", [](Call& c) { c.region.left = 90, c.region.centre_x = 89; }, -26},
    {"centre left of box", [](Call& c) { c.region.centre_x = 9; }, -26},
    {"centre below box", [](Call& c) { c.region.centre_y = 90; }, -26},
    {"mirror 3", [](Call& c) { c.config.mirror_mode = 3; }, -26},
    {"mode 3", [](Call& c) { c.config.app_mode = 3; }, -26},
    {"discrete 3", [](Call& c) { c.config.discrete = 3; }, -26},
    {"size 1001", [](Call& c) { c.config.max_code_size = 1001; }, -26},
    {"word 5 is 5", [](Call& c) { c.config.option5 = 5; }, -26},
    {"word 6 is 129", [](Call& c) { c.config.option6 = 129; }, -26},
    {"rectangle 3", [](Call& c) { c.config.rectangle = 3; }, -26},
    {"polarity 3", [](Call& c) { c.config.polarity = 3; }, -26},
    {"mode 2 discrete 2", [](Call& c) { c.config.app_mode = 2, c.config.discrete = 2; }, -26},
    {"mode 2 rectangle 2", [](Call& c) { c.config.app_mode = 2, c.config.rectangle = 2; }, -26},
    {"mode 2 polarity 2", [](Call& c) { c.config.app_mode = 2, c.config.rectangle = 1,
                                        c.config.polarity = 2; }, -26},
    {"mode 1 discrete 2", [](Call& c) { c.config.app_mode = 1, c.config.discrete = 2; }, 0},
    {"word 6 is 128", [](Call& c) { c.config.option6 = 128; }, 0},
};

TEST(DmRegionCheck, FailuresInOrder) {
  for (const CheckCase& k : kCheckCases) {
    // A fresh Call for each row, so that what one case spoils cannot reach the next.
    Call c;
    k.spoil(c);
    EXPECT_EQ(c.check(), k.expected) << k.name;
  }
}

TEST(DmRegionCheck, EntryPassesCheckErrorsUp) {
  Call c;
  c.config.polarity = 3;
  // A marker value: a call refused by the checks must leave the caller's result length as it was.
  c.result.length = 77;
  EXPECT_EQ(dm_decode_region(c.image.data(), c.stride, &c.size, &c.region, &c.result, &c.config,
                             reinterpret_cast<uint8_t*>(c.work.data()), &c.trace),
            -26);
  EXPECT_EQ(c.result.length, 77);
}

TEST(DmRegion, ImageBelow64PixelsIsTriedInsideTheQueriedWork) {
  // A blank image below 64 pixels a side is tried from its framed copy with the
  // work the query gives for the box; a strip whose box stays over 750 pixels
  // long once framed is not tried, and nothing of the result is touched.
  struct Case {
    Code2dSize size;
    // Inclusive edges, so 40 means a box of 41 pixels and 799 one of 800. The first two cases have
    // a 1000-pixel image side but a small box, which shows that the box decides whether the region
    // is tried, not the image.
    int32_t right, bottom;  // region from (0, 0)
    int32_t length;
  };
  const Case cases[] = {
      {{63, 1000}, 40, 40, kCode2dResultDmNoneDecoded},
      {{1000, 63}, 40, 40, kCode2dResultDmNoneDecoded},
      {{20, 30}, 19, 29, kCode2dResultDmNoneDecoded},
      {{40, 800}, 39, 799, kCode2dResultNothing},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image((size_t)c.size.width * c.size.height, 128);
    Code2dRegion region{};
    region.right = c.right, region.bottom = c.bottom;
    region.centre_x = c.right / 2, region.centre_y = c.bottom / 2;
    CodeRecgResult2D result{};
    // Markers. The length has to be replaced by the case's code, while symbol_size must still be 9
    // afterwards in all four cases, since nothing is decoded.
    result.length = 77;
    result.symbol_size = 9;
    DmBranchConfig config = dm_sample::config(2, 2);
    const Code2dSize box{c.right + 1, c.bottom + 1};
    int64_t bytes = 0;
    ASSERT_EQ(dm_get_mem_size(&box, &bytes), 0);
    // Exactly as many bytes as the query returned for the region's box, although the image is
    // framed to a larger one; the query has to account for that framing.
    zrk_test::GuardBuffer work((size_t)bytes, 8);
    uint32_t word = 0;
    CodeRecgTraceWord trace{&word};
    EXPECT_EQ(dm_decode_region(image.data(), c.size.width, &c.size, &region, &result, &config,
                               work.data(), &trace),
              0)
        << c.size.width << "x" << c.size.height;
    EXPECT_EQ(result.length, c.length) << c.size.width << "x" << c.size.height;
    EXPECT_EQ(result.symbol_size, 9) << c.size.width << "x" << c.size.height;
  }
}

TEST(DmRegionPlan, BlocksFollowTheLayout) {
  const Code2dSize size{120, 80};
  int64_t bytes = 0;
  ASSERT_EQ(dm_get_mem_size(&size, &bytes), 0);
  std::vector<uint8_t> work((size_t)bytes);
  DmWorkPlan plan{};
  int64_t again = 0;
  ASSERT_EQ(dm_layout_work(&size, &plan, &again, work.data()), 0);
  EXPECT_EQ(again, bytes);
  // For 120 x 80, n is 14400 + 6400 = 20800. Rounded up to a multiple of 128, an is 20864; 4 * n =
  // 83200 is already such a multiple, so a4n stays 83200.
  const int64_t n = 120 * 120 + 80 * 80, an = (n + 127) & ~127, a4n = (4 * n + 127) & ~127;
  // The total beyond the shared block is 5 * 20864 + 2 * 83200 + 48 = 270768 bytes. The 48 covers
  // the 8-byte gaps: four of them lie before the end of the last block, which leaves 16 bytes
  // behind it.
  EXPECT_EQ(bytes, plan.shared_bytes + 5 * an + 2 * a4n + 48);
  uint8_t* base = work.data();
  EXPECT_EQ(plan.shared, base + 8);
  // These five start at the same address, so they are alternative uses of one block. Data that one
  // of them keeps there does not survive the next one's work, and a stage must not rely on two of
  // them at once.
  for (uint8_t* p : {plan.locator, plan.decoder, plan.image_buf, plan.prepass, plan.a})
    EXPECT_EQ(p, plan.shared);
  // From here to plan.h the blocks lie one after another inside the shared block, each 8 bytes
  // past the end of the one before. Two of the steps depend on the box through an; the others are
  // fixed sizes.
  EXPECT_EQ(plan.b, plan.a + 27008 + 8);
  EXPECT_EQ(plan.c, plan.b + 53888 + 8);
  EXPECT_EQ(plan.d, plan.c + 27008 + 8);
  EXPECT_EQ(plan.e, plan.d + 27008 + 8);
  EXPECT_EQ(plan.f, plan.e + an + 8);
  EXPECT_EQ(plan.g, plan.f + an + 8);
  EXPECT_EQ(plan.h, plan.g + 6400 + 8);
  // The shared block is sized for the largest of its uses, so the chain a to h has to fit but need
  // not fill it.
  EXPECT_LE(plan.h + 8, plan.shared + plan.shared_bytes);
  // The blocks from i on lie behind the shared block and therefore keep their contents while its
  // uses change. There is no gap between k and l.
  EXPECT_EQ(plan.i, plan.shared + plan.shared_bytes + 8);
  EXPECT_EQ(plan.j, plan.i + an + 8);
  EXPECT_EQ(plan.k, plan.j + 4 * an + 8);
  EXPECT_EQ(plan.l, plan.k + a4n);
  EXPECT_LE(plan.l + a4n + 8, base + bytes);
  // The shared block holds the symbol decoder for the search image.
  int64_t decoder = 0;
  // The square root of width squared plus height squared is the box's diagonal, so the search
  // image has a side of about twice the diagonal, capped at 750. Here it is 144.2, cut to 144,
  // plus 1, doubled: 290.
  const int32_t s = std::min(2 * ((int32_t)std::sqrt((double)n) + 1), 750);
  ASSERT_EQ(dm_symbol_get_mem_size({s, s}, &decoder), 0);
  EXPECT_GE(plan.shared_bytes, decoder);
}

TEST(DmRegionPlan, SizeQueries) {
  int64_t bytes = 0;
  // The square of INT32_MAX is already close to 2 to the 62nd, so a work size of several such
  // areas does not fit in 64 bits. The queries must answer -22 instead of returning a wrapped,
  // small number.
  const Code2dSize neg{-1, 10}, huge{INT32_MAX, INT32_MAX}, ok{10, 10};
  EXPECT_EQ(dm_get_mem_size(nullptr, &bytes), -21);
  EXPECT_EQ(dm_get_mem_size(&ok, nullptr), -21);
  EXPECT_EQ(dm_get_mem_size(&neg, &bytes), -27);
  EXPECT_EQ(dm_get_mem_size(&huge, &bytes), -22);
  EXPECT_EQ(dm_symbol_get_mem_size(ok, nullptr), -21);
  EXPECT_EQ(dm_symbol_get_mem_size(neg, &bytes), -27);
  ASSERT_EQ(dm_symbol_get_mem_size({1022, 10}, &bytes), 0);
  // A lower bound only: the work must exceed the fixed part by more than one byte per pixel of the
  // box, here 10220 bytes.
  EXPECT_GT(bytes, kDmSymbolFixedWork + 10 * 1022);
  EXPECT_EQ(code2d_image_buf_size(nullptr, &bytes), -21);
  EXPECT_EQ(code2d_image_buf_size(&neg, &bytes), -27);
  EXPECT_EQ(code2d_image_buf_size(&huge, &bytes), -22);
  ASSERT_EQ(code2d_image_buf_size(&ok, &bytes), 0);
  EXPECT_EQ(bytes, 2 * 256 + 1704);
}

// Symbol decoder argument table and its not-tried exits.
TEST(DmSymbolDecoder, ArgumentsAndRanges) {
  std::vector<uint8_t> image(100 * 100, 200);
  int64_t bytes = 0;
  // Queried for the full 100 x 100 image, the largest box in the table that gets past the argument
  // checks, so one buffer serves all cases.
  ASSERT_EQ(dm_symbol_get_mem_size({100, 100}, &bytes), 0);
  std::vector<uint64_t> work((size_t)bytes / 8 + 1);
  uint8_t* w = reinterpret_cast<uint8_t*>(work.data());
  // In the decoder's corner order: bottom left, bottom right, top right, top left, with y growing
  // downwards.
  const Code2dPoint corners[4] = {{10, 90}, {90, 90}, {90, 10}, {10, 10}};
  uint8_t text[kDmMaxText];
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word}, no_word{nullptr};
  // The table varies the first four values: size index, mirror, eroded and code size. Index 3 with
  // code size 1000 is accepted, so a case can spoil a single value.
  const dm_symbol_params good{3, 0, 0, 1000, 0};
  struct Case {
    const char* name;
    const uint8_t* image;
    int32_t stride;
    Code2dSize box;
    const Code2dPoint* corners;
    bool out;
    uint8_t* text;
    dm_symbol_params params;
    bool params_given;
    uint8_t* work;
    CodeRecgTraceWord* trace;
    int32_t expected;
    // -1 means the symbol was not tried, 0 that it was tried and nothing was decoded, as for the
    // blank image.
    int32_t status;  // out->status when the call returns 0
  };
  // Two kinds of refusal are kept apart. Bad arguments return a negative code, whereas a box below
  // 64 pixels, a size index outside 1..30 or a code size of 19 is a valid call that returns 0 and
  // reports -1 in the output's status.
  const Case cases[] = {
      {"no trace", image.data(), 100, {100, 100}, corners, true, text, good, true, w, nullptr, -21, 0},
      {"no word", image.data(), 100, {100, 100}, corners, true, text, good, true, w, &no_word, -21, 0},
      {"no image", nullptr, 100, {100, 100}, corners, true, text, good, true, w, &trace, -21, 0},
      {"no corners", image.data(), 100, {100, 100}, nullptr, true, text, good, true, w, &trace, -21, 0},
      {"no work", image.data(), 100, {100, 100}, corners, true, text, good, true, nullptr, &trace, -21, 0},
      {"no output", image.data(), 100, {100, 100}, corners, false, text, good, true, w, &trace, -21, 0},
      {"no text", image.data(), 100, {100, 100}, corners, true, nullptr, good, true, w, &trace, -21, 0},
      {"no params", image.data(), 100, {100, 100}, corners, true, text, good, false, w, &trace, -21, 0},
      {"box above stride", image.data(), 99, {100, 100}, corners, true, text, good, true, w, &trace, -28, 0},
      {"negative box", image.data(), 100, {100, -1}, corners, true, text, good, true, w, &trace, -27, 0},
      {"mirror 3", image.data(), 100, {100, 100}, corners, true, text, {3, 3, 0, 1000, 0}, true, w, &trace, -26, 0},
      {"eroded 2", image.data(), 100, {100, 100}, corners, true, text, {3, 0, 2, 1000, 0}, true, w, &trace, -26, 0},
      {"box of 63", image.data(), 100, {63, 100}, corners, true, text, good, true, w, &trace, 0, -1},
      {"size 31", image.data(), 100, {100, 100}, corners, true, text, {31, 0, 0, 1000, 0}, true, w, &trace, 0, -1},
      {"size 0", image.data(), 100, {100, 100}, corners, true, text, {0, 0, 0, 1000, 0}, true, w, &trace, 0, -1},
      {"code size 19", image.data(), 100, {100, 100}, corners, true, text, {3, 0, 0, 19, 0}, true, w, &trace, 0, -1},
      {"blank image", image.data(), 100, {100, 100}, corners, true, text, good, true, w, &trace, 0, 0},
  };
  for (const Case& c : cases) {
    // The leading 7s are neither a status nor a length that any case expects, so a stale value
    // cannot pass for an answer.
    dm_symbol_result out{7, 7, 0, c.text, 0, 0};
    const int32_t st = dm_decode_symbol(c.image, c.stride, c.box, c.corners, c.out ? &out : nullptr,
                                        c.params_given ? &c.params : nullptr, c.work, c.trace);
    EXPECT_EQ(st, c.expected) << c.name;
    if (st == 0) {
      EXPECT_EQ(out.status, c.status) << c.name;
      EXPECT_EQ(out.length, 0) << c.name;
    }
  }
}

// One sample symbol with its truth, for the candidate behaviours.
struct Sample {
  zrk_test::CodeTruth truth;
  // The truth's coordinates refer to the image before padding. Add img.dx and img.dy to get
  // positions in this image, as the quad refinement test does.
  dm_sample::PaddedImage img;
  // Stays 0 if no table entry matches. As a preset size, 0 means locating the symbol, so a failed
  // match would turn a preset case into a locating one.
  int size_index = 0;
};

Sample load(const std::string& folder, size_t index) {
  Sample s;
  const auto truths = dm_sample::load_truths(folder);
  // at() throws when the folder holds too few samples, which ends the test with an error instead
  // of reading past the list.
  s.truth = truths.at(index);
  zrk_test::GrayImage png;
  EXPECT_TRUE(zrk_test::read_png(kSet + "/" + s.truth.file, &png));
  s.img = dm_sample::pad_to(png, 72);
  // Rows and columns are both compared because the table holds rectangular sizes as well as square
  // ones.
  for (int i = 1; i <= 30; ++i) {
    const DmSymbolSize* z = dm_symbol_size(i);
    if (z->rows == s.truth.symbol.matrix.rows && z->cols == s.truth.symbol.matrix.cols)
      s.size_index = i;
  }
  return s;
}

// The sample enlarged by `f` (nearest pixel), truth scaled alike.
Sample enlarged(const Sample& s, int f) {
  // Start from a full copy, then rewrite the pixels. The loop below has to read from s, since e's
  // buffer and width have already changed. With f = 3, target column 7 takes source column 7 / 3 =
  // 2.
  Sample e = s;
  zrk_test::GrayImage& g = e.img.image;
  g.width *= f, g.height *= f;
  g.pixels.resize((size_t)g.width * g.height);
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x)
      g.pixels[(size_t)y * g.width + x] = s.img.image.pixels[(size_t)(y / f) * s.img.image.width + x / f];
  // The padding offset and the quad are scaled by the same factor, so their sum, the position in
  // the padded image, scales with the pixels.
  e.img.dx *= f, e.img.dy *= f;
  for (int k = 0; k < 4; ++k) e.truth.symbol.quad.x[k] *= f, e.truth.symbol.quad.y[k] *= f;
  e.truth.module_px *= f;
  return e;
}

TEST(DmCandidate, BoxOf63WithPresetSizeLeavesResultUntouched) {
  Sample s = load("nominal/datamatrix", 0);  // 78 x 78 image
  std::mt19937 rng(5);
  Code2dRegion region = dm_sample::region_of(s.truth, s.img, 0, &rng);
  region.left = 8, region.right = 70;  // 63 pixels: even width 62
  region.centre_x = 39;
  // The core takes even sides: clearing the lowest bit rounds an odd height down, just as the
  // 63-pixel width becomes 62. That puts the box below the decoder's minimum of 64.
  const Code2dSize box{62, (region.bottom - region.top + 1) & ~1};
  DmBranchConfig cfg = dm_sample::config(2, 0);
  cfg.preset_size = (uint32_t)s.size_index;
  int64_t bytes = 0;
  ASSERT_EQ(dm_get_mem_size(&box, &bytes), 0);
  std::vector<uint64_t> work((size_t)bytes / 8 + 1);
  DmWorkPlan plan{};
  ASSERT_EQ(dm_layout_work(&box, &plan, &bytes, reinterpret_cast<uint8_t*>(work.data())), 0);
  CodeRecgResult2D result;
  // A byte pattern over the whole struct, so that a write to any field shows up in the memcmp
  // below and not just a changed length.
  memset(&result, 0xA5, sizeof(result));
  const CodeRecgResult2D before = result;
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  // The core gets a pointer to the region's top-left pixel together with the stride of the whole
  // image; the box is a window into the image, not a copy.
  const uint8_t* origin =
      s.img.image.pixels.data() + (size_t)region.top * s.img.image.width + region.left;
  // Every pass with the preset size is refused by the decoder: nothing is written.
  ASSERT_EQ(dm_decode_candidate_core(origin, s.img.image.width, box, &region, &result, &cfg,
                                     &plan, &trace),
            0);
  EXPECT_EQ(memcmp(&result, &before, sizeof(result)), 0);
  // The entry widens the box to 64 pixels inside the image, so the symbol the
  // region holds reads (work as the query gives it for the region's box).
  const Code2dSize size{s.img.image.width, s.img.image.height};
  // The region's full 63 pixels, not the evened 62 the core was given. The work is queried anew
  // because the entry starts from the region and widens it, so the earlier buffer does not apply.
  const Code2dSize region_box{region.right - region.left + 1, region.bottom - region.top + 1};
  ASSERT_EQ(dm_get_mem_size(&region_box, &bytes), 0);
  std::vector<uint64_t> entry_work((size_t)bytes / 8 + 1);
  ASSERT_EQ(dm_decode_region(s.img.image.pixels.data(), size.width, &size, &region, &result, &cfg,
                             reinterpret_cast<uint8_t*>(entry_work.data()), &trace),
            0);
  ASSERT_GE(result.length, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.data), (size_t)result.length),
            s.truth.text);
}

TEST(DmCandidate, WrongPresetSizeIsLocatedOnTheSecondPass) {
  // Modules of 9 pixels survive the second pass's erosion pre-pass.
  Sample s = enlarged(load("nominal/datamatrix", 1), 3);
  // A fixed seed keeps the region the same from run to run.
  std::mt19937 rng(9);
  const Code2dRegion region = dm_sample::region_of(s.truth, s.img, 2, &rng);
  dm_sample::Reader reader;
  DmBranchConfig cfg = dm_sample::config(0, 0);
  // Read without a preset first: this shows that the sample and region are readable, so a failure
  // further down is due to the preset.
  EXPECT_EQ(reader.read(s.img.image, region, cfg), s.truth.text);
  // Any size but the right one: 10, or 11 if the symbol itself has index 10.
  cfg.preset_size = (uint32_t)(s.size_index == 10 ? 11 : 10);
  EXPECT_EQ(reader.read(s.img.image, region, cfg), s.truth.text);
}

TEST(DmCandidate, PassesAndSettings) {
  struct Case {
    const char* name;
    const char* folder;
    uint32_t polarity, mirror, corner_order;
    int preset;  // 0 locate, 1 the right size
    bool reads;
  };
  // The rows that must not read are the counterparts of rows that do. The inverted sample reads
  // with polarity 1 or 2 but not with 0, and the mirrored one with mirror mode 2 but not with 0,
  // so the setting is what makes the difference.
  const Case cases[] = {
      {"located", "nominal/datamatrix", 0, 0, 0, 0, true},
      {"right preset", "nominal/datamatrix", 0, 0, 0, 1, true},
      {"light on dark, polarity 2", "inverted/datamatrix", 2, 0, 0, 0, true},
      {"light on dark, polarity 1", "inverted/datamatrix", 1, 0, 0, 0, true},
      {"light on dark, plain", "inverted/datamatrix", 0, 0, 0, 0, false},
      {"mirrored, mirror mode 2", "mirrored/datamatrix", 0, 2, 0, 0, true},
      {"mirrored, as sampled only", "mirrored/datamatrix", 0, 0, 0, 0, false},
      {"corners as given, right rotation", "nominal/datamatrix", 0, 0, 1, 0, true},
  };
  dm_sample::Reader reader;
  for (const Case& c : cases) {
    Sample s = load(c.folder, 1);
    std::mt19937 rng(9);
    // Rotation 3 turns the truth order into the decoder's own corner order.
    const Code2dRegion region = dm_sample::region_of(s.truth, s.img, c.corner_order ? 3 : 2, &rng);
    DmBranchConfig cfg = dm_sample::config(c.polarity, c.mirror);
    cfg.corner_order = c.corner_order;
    if (c.preset == 1) cfg.preset_size = (uint32_t)s.size_index;
    int32_t st = -1;
    const std::string text = reader.read(s.img.image, region, cfg, &st);
    // Finding no symbol is not an error: the status is 0 in the failing rows as well, and the
    // empty text is what tells them apart.
    EXPECT_EQ(st, 0) << c.name;
    if (c.reads)
      EXPECT_EQ(text, s.truth.text) << c.name;
    else
      EXPECT_EQ(text, "") << c.name;
  }
}

TEST(DmQuadRefine, CornersMoveOntoTheOutline) {
  const Sample s = load("nominal/datamatrix", 3);
  const zrk_test::GrayImage& g = s.img.image;
  const Code2dSize box{g.width, g.height};
  // Counted in 32-bit words for alignment; the extra word covers the remainder of the division by
  // 4.
  std::vector<uint32_t> work(kDmRefineWork / 4 + 1);
  // Truth in the decoder's order: Q0 bottom-left, Q1 bottom-right, Q2 top-right, Q3 top-left.
  const int order[4] = {3, 2, 1, 0};
  double tx[4], ty[4];
  for (int k = 0; k < 4; ++k) {
    tx[k] = s.truth.symbol.quad.x[order[k]] + s.img.dx;
    ty[k] = s.truth.symbol.quad.y[order[k]] + s.img.dy;
  }
  // The centre is the midpoint of the diagonal from Q0 to Q2, from which the cases push the
  // corners outward or inward.
  const double m = s.truth.module_px, cx = (tx[0] + tx[2]) / 2, cy = (ty[0] + ty[2]) / 2;
  struct Case {
    const char* name;
    double grow;    // modules outward along the diagonal (negative: inward)
    double dx, dy;  // modules of shift
  };
  const Case cases[] = {{"as given", 0, 0, 0},     {"one module out", 1, 0, 0},
                        {"one module in", -1, 0, 0}, {"shifted a module", 0, 1, -1},
                        {"half out, shifted", 0.5, -1, 0}};
  for (const Case& c : cases) {
    Code2dPoint q[4];
    for (int k = 0; k < 4; ++k) {
      // For an upright square symbol the unit vector to a corner has components of about 0.707,
      // and times 1.414 this is 1. A grow of 1 therefore moves the corner one module along each
      // axis, not one module along the diagonal.
      const double ux = tx[k] - cx, uy = ty[k] - cy, len = std::hypot(ux, uy);
      q[k] = {(int32_t)std::lround(tx[k] + c.grow * m * 1.414 * ux / len + c.dx * m),
              (int32_t)std::lround(ty[k] + c.grow * m * 1.414 * uy / len + c.dy * m)};
    }
    // The corners are refined in place. 1 means that they were fitted to the outline, 0 that they
    // were left alone.
    ASSERT_EQ(dm_refine_quad(g.pixels.data(), g.width, box, q,
                             reinterpret_cast<uint8_t*>(work.data()), nullptr),
              1)
        << c.name;
    for (int k = 0; k < 4; ++k) {
      // The tolerance is in pixels and the same for each start, so a corner that began a module
      // off has to land as close as one that began on the truth.
      EXPECT_NEAR(q[k].x, tx[k], 1.5) << c.name << " corner " << k;
      EXPECT_NEAR(q[k].y, ty[k], 1.5) << c.name << " corner " << k;
    }
  }
  // Nothing to fit on a blank image: the corners stay.
  const std::vector<uint8_t> blank(g.pixels.size(), 200);
  Code2dPoint q[4] = {{10, 60}, {60, 60}, {60, 10}, {10, 10}};
  // A copy is needed for the comparison, because the call may write to q.
  const Code2dPoint before[4] = {q[0], q[1], q[2], q[3]};
  EXPECT_EQ(dm_refine_quad(blank.data(), g.width, box, q, reinterpret_cast<uint8_t*>(work.data()),
                           nullptr),
            0);
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(q[k].x == before[k].x && q[k].y == before[k].y);
}

}  // namespace
