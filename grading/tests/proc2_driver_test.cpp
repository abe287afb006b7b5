// Procedure 2's driver: work sizes and carving, argument checks, the early
// stops of both paths, the grade copy and whole symbols through the row-2
// drivers.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "grading/proc2/symverify_proc2.h"
#include "grading/symverify_internal.h"
#include "testkit/proc2_grade_rig.h"
#include "support/zrk_status.h"
#include "testkit/codegen_degrade.h"
#include "testkit/guard_buffer.h"

namespace {

// Null layout and null block with an unlimited size: nothing is carved, the call only adds up the
// bytes a region needs.
uint64_t layout_total(ZRK_SIZE region) {
  uint64_t total = 0;
  EXPECT_EQ(symverify_proc2_layout(nullptr, region, nullptr, UINT64_MAX, &total), ZRK_OK);
  return total;
}

uint64_t mem_size(ZRK_SIZE create) {
  uint64_t bytes = 0;
  EXPECT_EQ(symverify_proc2_mem_size(create, &bytes), ZRK_OK);
  return bytes;
}

// The cases fix three outcomes. Both sides at most 690 give a 690 x 690 plane, both sides above
// 690 give a square of the longer side (800 x 700 becomes 800 x 800), and one side on each side of
// the limit leaves the region as it is.
TEST(Proc2DriverLayout, PlaneSizeRule) {
  struct Case {
    ZRK_SIZE region, planes;
  } cases[] = {
      {{100, 100}, {690, 690}}, {{689, 21}, {690, 690}},  {{690, 690}, {690, 690}},
      {{700, 100}, {700, 100}}, {{100, 700}, {100, 700}}, {{691, 690}, {691, 690}},
      {{691, 691}, {691, 691}}, {{800, 700}, {800, 800}}, {{700, 900}, {900, 900}},
  };
  for (const Case& c : cases) {
    const ZRK_SIZE p = symverify_proc2_plane_size(c.region);
    EXPECT_EQ(p.width, c.planes.width) << c.region.width << "x" << c.region.height;
    EXPECT_EQ(p.height, c.planes.height) << c.region.width << "x" << c.region.height;
  }
}

TEST(Proc2DriverLayout, MemSizeStatuses) {
  // The 7 is a marker. The refused calls below must leave it alone, which is checked before the
  // next call that writes.
  uint64_t bytes = 7;
  EXPECT_EQ(symverify_proc2_mem_size(ZRK_SIZE{100, 100}, nullptr), ZRK_ERR_NULL);
  EXPECT_EQ(symverify_proc2_mem_size(ZRK_SIZE{0, 100}, &bytes), ZRK_ERR_PARAM);
  EXPECT_EQ(symverify_proc2_mem_size(ZRK_SIZE{100, -1}, &bytes), ZRK_ERR_PARAM);
  // One plane of this size is close to 2^62 bytes, so five of them no longer fit in 64 bits. The
  // sum has to be refused rather than wrap to a small total.
  EXPECT_EQ(symverify_proc2_mem_size(ZRK_SIZE{INT32_MAX, INT32_MAX}, &bytes), ZRK_ERR_OVERFLOW);
  EXPECT_EQ(bytes, 7u);
  EXPECT_EQ(symverify_proc2_extra_size(nullptr), ZRK_ERR_NULL);
  EXPECT_EQ(symverify_proc2_extra_size(&bytes), ZRK_OK);
  // Fixture and Drive both write this 1280 out by hand for their extra arrays, so a changed size
  // has to be changed there too.
  EXPECT_EQ(bytes, 1280u);
}

// The plane rule is not monotone: a 700 x 100 create size has smaller planes
// than any region below 690 on both sides. Raising each side to 690 first
// covers every region up to the create size.
TEST(Proc2DriverLayout, MemSizeCoversEveryRegionOfTheCreateSize) {
  // 600 x 90 is planned with 690 x 690 = 476100 pixels a plane, 700 x 100 with only 70000.
  EXPECT_GT(layout_total(ZRK_SIZE{600, 90}), layout_total(ZRK_SIZE{700, 100}));
  EXPECT_EQ(mem_size(ZRK_SIZE{700, 100}), layout_total(ZRK_SIZE{700, 690}));
  EXPECT_EQ(mem_size(ZRK_SIZE{64, 64}), layout_total(ZRK_SIZE{690, 690}));
  // A 21 x 21 region and a 690 x 690 region share the same plane size, so every create size up to
  // 690 on both sides costs the same.
  EXPECT_EQ(mem_size(ZRK_SIZE{64, 64}), layout_total(ZRK_SIZE{21, 21}));
  const ZRK_SIZE creates[] = {{700, 100}, {100, 700}, {64, 64}, {690, 690}, {900, 720}};
  for (const ZRK_SIZE c : creates) {
    const uint64_t have = mem_size(c);
    // Smallest region, half, one short of full and full on each side. The mixed pairs matter most,
    // since one side above 690 and one below is where the plane size drops.
    for (int32_t w : {21, c.width / 2, c.width - 1, c.width})
      for (int32_t h : {21, c.height / 2, c.height - 1, c.height}) {
        if (w < 21 || h < 21) continue;
        EXPECT_LE(layout_total(ZRK_SIZE{w, h}), have) << w << "x" << h << " in " << c.width << "x"
                                                      << c.height;
      }
  }
}

TEST(Proc2DriverLayout, CarvesInOrderInsideTheBlockOrRefuses) {
  const ZRK_SIZE region{300, 200};
  const uint64_t total = layout_total(region);
  zrk_test::GuardBuffer block(total, 128);
  ZRKSYMBOLVERIFY_PROC2_LAYOUT l;
  // Filled with a pattern so that a refused call which still stored a pointer would show.
  memset(&l, 0xAB, sizeof(l));
  uint64_t seen = 0;
  // One byte short is refused, yet the needed total is still reported, so a caller can learn the
  // size from the failure.
  EXPECT_EQ(symverify_proc2_layout(&l, region, block.data(), total - 1, &seen), ZRK_ERR_MEM_SIZE);
  EXPECT_EQ(seen, total);
  EXPECT_EQ(l.binary, (uint8_t*)(uintptr_t)0xABABABABABABABABull);  // nothing carved

  ASSERT_EQ(symverify_proc2_layout(&l, region, block.data(), total, &seen), ZRK_OK);
  EXPECT_EQ(l.planes.width, 690);
  EXPECT_EQ(l.planes.height, 690);
  // 690 * 690 = 476100 is rounded up to the next multiple of 128, which is 3720 * 128 = 476160.
  const uint64_t wh = (690 * 690 + 127) / 128 * 128;
  const uint8_t* base = block.data();
  // The blocks in the order they must lie in memory. A new block has to be entered at its place
  // here, or the distances checked below no longer describe neighbours.
  const uint8_t* order[] = {l.binary, l.region_work, l.clean, l.smooth, (uint8_t*)l.grid,
                            l.stage_table, (uint8_t*)l.codeword_map, l.shared, l.scratch};
  for (size_t i = 0; i < sizeof(order) / sizeof(order[0]); ++i) {
    // The offset is taken from the start of the block, so this holds the carving to steps of 128
    // whatever address the buffer has.
    EXPECT_EQ((uintptr_t)(order[i] - base) % 128, 0u) << i;
    if (i > 0) {
      EXPECT_GT(order[i], order[i - 1]) << i;
    }
  }
  EXPECT_EQ((uint64_t)(l.region_work - l.binary), wh);
  EXPECT_EQ((uint64_t)(l.smooth - l.clean), wh);
  EXPECT_EQ(l.stage_table - (uint8_t*)l.grid, ZRKSYMBOLVERIFY_PROC2_GRID_BYTES);
  EXPECT_EQ((uint8_t*)l.codeword_map - l.stage_table, ZRKSYMBOLVERIFY_PROC2_TABLE_BYTES);
  EXPECT_EQ(l.shared - (uint8_t*)l.codeword_map, ZRKSYMBOLVERIFY_PROC2_MAP_BYTES);
  EXPECT_EQ((uint64_t)(l.scratch - l.shared), l.shared_bytes);
  // The scratch area comes last and ends exactly at the total, so the plan leaves no unclaimed
  // bytes behind it.
  EXPECT_EQ((uint64_t)(l.scratch - base) + l.scratch_bytes, total);
  // The Data Matrix blocks follow each other inside the shared area; the QR
  // tables overlay its start.
  EXPECT_EQ((uint8_t*)l.blobs, l.shared);
  // 86528 is 676 * 128, so the label area keeps the 128-byte step inside the shared area as well.
  EXPECT_EQ(l.label_area - l.shared, 86528);
  EXPECT_EQ((uint64_t)(l.binary_copy - l.binarised), wh);
  // The second binary plane must end within the shared area, or writing it would run into scratch.
  EXPECT_LE((uint64_t)(l.binary_copy + wh - l.shared), l.shared_bytes);
  EXPECT_EQ((uint8_t*)l.block_orders, l.shared);
  // The text block, taken at its full length, ends before the offset of the label area. The QR
  // tables and the blobs use the same bytes, so data of one path does not outlive a run of the
  // other.
  EXPECT_LT(l.text + ZRKSYMBOLVERIFY_PROC2_TEXT_BYTES, l.shared + 86528);
  // Every block can be written end to end.
  memset(block.data(), 0, total);
}

// Arguments for status tests: a flat image of value 200 with no symbol in it, a record whose
// corners are plausible, and a valid parameter block. A test spoils one thing and calls dm() or
// qr(), which go to the prepare and run entry points. The grade starts as 0x5A bytes so that a
// write can be seen.
struct Fixture {
  std::vector<uint8_t> image;
  ZRK_SIZE size{160, 160};
  ZRKSYMBOLVERIFY_CODE_2D code;
  ZRKSYMBOLVERIFY_PARAM_2D param;
  ZRKSYMBOLVERIFY_GRADE_2D grade;
  uint8_t extra[1280] = {0};
  zrk_test::GuardBuffer work;
  Fixture() : image(160 * 160, 200), work(mem_size(ZRK_SIZE{160, 160}), 128) {
    memset(&code, 0, sizeof(code));
    // Form 1 goes with the four corner points. The test with a rotated box sets form 0 and fills
    // the box instead.
    code.region.form = 1;
    code.kind = ZRKSYMBOLVERIFY_KIND_DM;
    code.size = 1;
    // Lower left, lower right, upper right, upper left, with y growing downwards. The sides are
    // 120 pixels, 12 for each of 10 modules.
    const ZRK_POINT c[4] = {{20, 140}, {140, 140}, {140, 20}, {20, 20}};
    for (int i = 0; i < 4; ++i) code.region.shape.corner[i] = c[i];
    // The values stand in the field order of the struct, here and in Drive, so a field inserted
    // there shifts every value after it.
    param = ZRKSYMBOLVERIFY_PARAM_2D{0, 10, 10, 1, 0.5f, 0, 0.5f, 10.0f, 1, 0};
    memset(&grade, 0x5A, sizeof(grade));
  }
  // Bounds are inclusive: 159 is the last column and row of a 160 pixel image.
  ZRKSYMBOLVERIFY_BOUNDS box() const { return ZRKSYMBOLVERIFY_BOUNDS{0, 0, 159, 159}; }
  // The size passed is that of the fixture's own block even when w is null, so a null pointer is
  // not hidden behind a size error.
  int32_t dm(const uint8_t* plane, int32_t pitch, ZRKSYMBOLVERIFY_GRADE_2D* g,
             const ZRKSYMBOLVERIFY_PARAM_2D* p, void* w, const void* e) {
    return symverify_proc2_prepare(plane, pitch, size, box(), 1, 1, &code, g, p, w, work.size(), e);
  }
  int32_t qr(const uint8_t* plane, int32_t pitch, ZRKSYMBOLVERIFY_GRADE_2D* g,
             const ZRKSYMBOLVERIFY_PARAM_2D* p, void* w) {
    return symverify_proc2_run(plane, pitch, size, box(), 1, 1, &code, g, p, w, work.size());
  }
  int32_t dm() { return dm(image.data(), 160, &grade, &param, work.data(), extra); }
  int32_t qr() { return qr(image.data(), 160, &grade, &param, work.data()); }
};

// Looks at every byte of the record, padding included, so it holds only when the whole record was
// cleared and not just its named fields.
bool all_zero(const ZRKSYMBOLVERIFY_GRADE_2D& g) {
  const uint8_t* b = (const uint8_t*)&g;
  for (size_t i = 0; i < sizeof(g); ++i)
    if (b[i] != 0) return false;
  return true;
}

// Each field one step outside its range, then at both ends of it.
TEST(Proc2DriverParams, RangesOfTheParameterBlock) {
  using P = ZRKSYMBOLVERIFY_PARAM_2D;
  // Each entry changes one field of a block that is otherwise valid, so the status can come from
  // that field alone. The setters capture nothing and therefore convert to plain function
  // pointers.
  struct Case {
    const char* name;
    void (*set)(P*);
    int32_t status;
  } cases[] = {
      {"polarity 3", [](P* p) { p->polarity = 3; }, ZRK_ERR_PARAM},
      {"polarity -1", [](P* p) { p->polarity = -1; }, ZRK_ERR_PARAM},
      {"polarity 2", [](P* p) { p->polarity = 2; }, ZRK_OK},
      {"cols 9", [](P* p) { p->symbol_cols = 9; }, ZRK_ERR_PARAM},
      {"cols 27", [](P* p) { p->symbol_cols = 27; }, ZRK_ERR_PARAM},
      {"rows 9", [](P* p) { p->symbol_rows = 9; }, ZRK_ERR_PARAM},
      {"rows 26", [](P* p) { p->symbol_rows = 26; }, ZRK_OK},
      {"setting4 0", [](P* p) { p->grade_setting4 = 0; }, ZRK_ERR_PARAM},
      {"setting4 256", [](P* p) { p->grade_setting4 = 256; }, ZRK_ERR_PARAM},
      {"setting4 255", [](P* p) { p->grade_setting4 = 255; }, ZRK_OK},
      {"mirror 3", [](P* p) { p->mirror = 3; }, ZRK_ERR_PARAM},
      {"mirror 2", [](P* p) { p->mirror = 2; }, ZRK_OK},
      {"aperture 0.094", [](P* p) { p->aperture = 0.094f; }, ZRK_ERR_PARAM},
      {"aperture 0.096", [](P* p) { p->aperture = 0.096f; }, ZRK_OK},
      {"aperture 1.006", [](P* p) { p->aperture = 1.006f; }, ZRK_ERR_PARAM},
      {"aperture NaN", [](P* p) { p->aperture = NAN; }, ZRK_ERR_PARAM},
      {"std aperture 0.0094", [](P* p) { p->std_aperture = 0.0094f; }, ZRK_ERR_PARAM},
      {"std aperture 0.01", [](P* p) { p->std_aperture = 0.01f; }, ZRK_OK},
      {"system mag 0.94", [](P* p) { p->system_mag = 0.94f; }, ZRK_ERR_PARAM},
      {"system mag 10000.06", [](P* p) { p->system_mag = 10000.06f; }, ZRK_ERR_PARAM},
      {"edge feature 2", [](P* p) { p->edge_feature = 2; }, ZRK_ERR_PARAM},
      {"edge feature 1", [](P* p) { p->edge_feature = 1; }, ZRK_OK},
      {"size flag ignored", [](P* p) { p->size_flag = -5; }, ZRK_OK},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.set(&f.param);
    // The last argument tells the Data Matrix rules (1) from the QR ones (0). The ranges in this
    // table must give the same answer for both.
    EXPECT_EQ(symverify_proc2_check_params(&f.param, f.size, 1), c.status) << c.name;
    EXPECT_EQ(symverify_proc2_check_params(&f.param, f.size, 0), c.status) << c.name;
    // The drivers must answer like the check itself. The accepted cases also show that a flat
    // image without a symbol ends with status 0 and not with an error.
    EXPECT_EQ(f.dm(), c.status) << c.name;
    EXPECT_EQ(f.qr(), c.status) << c.name;
  }
}

// The expected module size against a twelfth of the shorter image side
// counts on the Data Matrix path only.
TEST(Proc2DriverParams, ExpectedModuleSizeLimitIsDataMatrixOnly) {
  Fixture f;
  // The expected module size is std_aperture times system_mag. With a factor of 1, system_mag is
  // the size in pixels.
  f.param.std_aperture = 1.0f;
  f.param.system_mag = 160.0f / 12.0f;  // exactly a twelfth
  EXPECT_EQ(f.dm(), ZRK_OK);
  // 160 / 12 is about 13.33, so 13.4 is just over the limit.
  f.param.system_mag = 13.4f;
  EXPECT_EQ(f.dm(), ZRK_ERR_PARAM);
  EXPECT_EQ(f.qr(), ZRK_OK);
  // The shorter side decides: 161 / 12 is about 13.42 and lets 13.4 pass, 160 / 12 does not,
  // though the width is 200 in both calls.
  EXPECT_EQ(symverify_proc2_check_params(&f.param, ZRK_SIZE{200, 161}, 1), ZRK_OK);
  EXPECT_EQ(symverify_proc2_check_params(&f.param, ZRK_SIZE{200, 160}, 1), ZRK_ERR_PARAM);
}

// Plane check first, then the records, then the parameters, then the box
// and the work size.
TEST(Proc2DriverParams, StatusOrder) {
  Fixture f;
  // The bad polarity stays in place through the first block of calls. Any other status than
  // ZRK_ERR_PARAM there proves that its check ran before the parameter check.
  f.param.polarity = 9;
  uint8_t* img = f.image.data();
  EXPECT_EQ(f.dm(nullptr, 160, nullptr, &f.param, f.work.data(), f.extra), ZRK_ERR_NULL);
  // The pitch is one byte less than the width while the grade is null as well, so the pitch answer
  // shows that the plane is checked before the records.
  EXPECT_EQ(f.dm(img, 159, nullptr, &f.param, f.work.data(), f.extra), ZRK_ERR_PLANE_PITCH);
  EXPECT_EQ(f.qr(img, 159, nullptr, &f.param, f.work.data()), ZRK_ERR_PLANE_PITCH);
  EXPECT_EQ(f.dm(img, 160, nullptr, &f.param, f.work.data(), f.extra), ZRK_ERR_NULL);
  EXPECT_EQ(f.dm(img, 160, &f.grade, nullptr, f.work.data(), f.extra), ZRK_ERR_NULL);
  EXPECT_EQ(f.dm(img, 160, &f.grade, &f.param, nullptr, f.extra), ZRK_ERR_NULL);
  EXPECT_EQ(f.dm(img, 160, &f.grade, &f.param, f.work.data(), nullptr), ZRK_ERR_NULL);
  EXPECT_EQ(f.qr(img, 160, &f.grade, &f.param, nullptr), ZRK_ERR_NULL);
  EXPECT_EQ(f.dm(), ZRK_ERR_PARAM);
  EXPECT_EQ(f.qr(), ZRK_ERR_PARAM);
  // Nothing was written on a refusal.
  EXPECT_EQ(((uint8_t*)&f.grade)[0], 0x5A);
  // The parameters must be valid again, or the box and work size checks further down would not be
  // reached.
  f.param.polarity = 0;
  EXPECT_EQ(f.qr(img, 160, &f.grade, &f.param, f.work.data()), ZRK_OK);  // no extra block
  const ZRK_SIZE zero{0, 160};
  EXPECT_EQ(symverify_proc2_run(img, 160, zero, f.box(), 1, 1, &f.code, &f.grade, &f.param,
                                f.work.data(), f.work.size()),
            ZRK_ERR_PLANE_SIZE);
  // A box beyond the image, and a work block smaller than the region's plan.
  const ZRKSYMBOLVERIFY_BOUNDS wide{0, 0, 160, 159};
  EXPECT_EQ(symverify_proc2_prepare(img, 160, f.size, wide, 1, 1, &f.code, &f.grade, &f.param,
                                    f.work.data(), f.work.size(), f.extra),
            ZRK_ERR_PARAM);
  EXPECT_EQ(symverify_proc2_run(img, 160, f.size, f.box(), 1, 1, &f.code, &f.grade, &f.param,
                                f.work.data(), f.work.size() - 128),
            ZRK_ERR_MEM_SIZE);
}

// The expected size, std_aperture * system_mag, is used when it is at least 4 and not above the
// measured size; factor and scale are then the two inputs. Below 4 the result is 4. Above the
// measured size it is 0.65 of that, rounded and at least 4: 10 gives 6.5 and so 7. Both fallbacks
// return scale 15 and factor m / 15, so factor times scale is the module size in each case.
TEST(Proc2DriverEdges, ModuleSizeRules) {
  struct Case {
    int32_t measured;
    float std_aperture, system_mag;
    int32_t m;
    float factor, scale;
  } cases[] = {
      {20, 0.3f, 10.0f, 4, 4.0f / 15.0f, 15.0f},  // expected 3: below 4, not used
      {20, 1.2f, 10.0f, 12, 1.2f, 10.0f},         // expected 12 is used
      {20, 0.4f, 10.0f, 4, 0.4f, 10.0f},          // expected 4 is used
      {20, 2.0f, 10.0f, 20, 2.0f, 10.0f},         // equal to the measured size
      {10, 1.2f, 10.0f, 7, 7.0f / 15.0f, 15.0f},  // larger: round(6.5)
      {7, 1.0f, 10.0f, 5, 5.0f / 15.0f, 15.0f},   // round(4.55)
      {5, 1.0f, 10.0f, 4, 4.0f / 15.0f, 15.0f},   // round(3.25), raised to 4
  };
  for (const auto& c : cases) {
    float factor = 0, scale = 0;
    EXPECT_EQ(symverify_proc2_module_size(c.measured, c.std_aperture, c.system_mag, &factor, &scale),
              c.m)
        << c.measured << " " << c.std_aperture;
    EXPECT_FLOAT_EQ(factor, c.factor) << c.measured << " " << c.std_aperture;
    EXPECT_FLOAT_EQ(scale, c.scale) << c.measured << " " << c.std_aperture;
  }
}

// The factor is capped at 690 divided by the longer side, rounded down but at least 1: 200 gives
// 3, 300 gives 2, 21 gives 32, and 700 stays at 1. With 100 pixels the cap is 6 and the module
// size decides, 5 for modules of 2 pixels and 2 for 4.4. A module size that is not a number means
// no scaling.
TEST(Proc2DriverEdges, QrScaleFactor) {
  struct Case {
    float module;
    ZRK_SIZE size;
    int32_t k;
  } cases[] = {
      {3.0f, {200, 200}, 3},  {2.0f, {200, 200}, 3}, {2.0f, {100, 100}, 5},
      {1.0f, {100, 300}, 2},  {4.4f, {100, 100}, 2}, {4.4f, {400, 400}, 1},
      {0.0f, {21, 21}, 32},   {3.0f, {700, 21}, 1},  {NAN, {100, 100}, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(symverify_proc2_scale_factor(c.module, c.size), c.k)
        << c.module << " " << c.size.width << "x" << c.size.height;
}

TEST(Proc2DriverCopy, GradesAndScoresGoToTheirNamesakes) {
  ZRKSYMBOLVERIFY_STAGE_GRADE s;
  // Walks the nine scores, and below the eleven grades, as arrays from their first member. This
  // relies on the members lying next to each other in the struct.
  float* scores = &s.sc_score;
  for (int i = 0; i < 9; ++i) scores[i] = 10.0f + (float)i;  // stage order
  uint8_t* grades = &s.overall;
  for (int i = 0; i < 11; ++i) grades[i] = (uint8_t)(100 + i);
  ZRKSYMBOLVERIFY_GRADE_2D g;
  memset(&g, 0, sizeof(g));
  symverify_proc2_copy_grade(&s, &g);
  const uint8_t* out = (const uint8_t*)&g;
  // The two records order their grades differently. Stage byte 10 goes to place 7 and stage bytes
  // 7 to 9 each move up by one, so output byte 7 must read 110. A plain memcpy would fail here.
  const int grade_from[11] = {0, 1, 2, 3, 4, 5, 6, 10, 7, 8, 9};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(out[i], 100 + grade_from[i]) << "grade byte " << i;
  // The bytes between the grades and the scores do not belong to the copy and must keep the zeros
  // set above.
  for (int i = 11; i < 20; ++i) EXPECT_EQ(out[i], 0) << "byte " << i;
  const float* record = &g.sc_score;
  // Same idea for the scores: stage score 7 goes to place 5, and 5 and 6 move up by one, so
  // record[5] must be 17.
  const int score_from[9] = {0, 1, 2, 3, 4, 7, 5, 6, 8};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(record[i], 10.0f + (float)score_from[i]) << "score " << i;
}

TEST(Proc2DriverPackBits, PolarityAndThreshold) {
  const ZRK_SIZE size{5, 2};
  const uint8_t src[2 * 8] = {0, 99, 100, 101, 255, 7, 7, 7, 100, 101, 0, 0, 0, 0, 0, 0};
  struct Case {
    int32_t polarity;
    uint8_t threshold;
    uint8_t expect[10];
  } cases[] = {
      {1, 100, {0, 0, 0, 255, 255, 0, 255, 0, 0, 0}},
      {2, 100, {0, 0, 0, 255, 255, 0, 255, 0, 0, 0}},
      {0, 100, {255, 255, 255, 0, 0, 255, 0, 255, 255, 255}},
      {-3, 100, {255, 255, 255, 0, 0, 255, 0, 255, 255, 255}},
      {1, 255, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0, 0, {255, 0, 0, 0, 0, 0, 0, 255, 255, 255}},
  };
  for (const auto& c : cases) {
    // Two bytes longer than the ten pixels written, so that a write past the last row shows.
    uint8_t dst[12];
    memset(dst, 0x77, sizeof(dst));
    // Source rows 8 apart, destination rows 5 apart.
    symverify_pack_bits(src + 1, 8, size, c.polarity, c.threshold, dst);
    const uint8_t* s = src + 1;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 5; ++x) {
        const bool above = s[y * 8 + x] > c.threshold;
        // The comparison is strict: a pixel equal to the threshold counts as not above. With
        // threshold 100 and polarity 1, the first row 99, 100, 101, 255, 7 gives 0, 0, 255, 255,
        // 0. Zero and negative polarities both invert that.
        const uint8_t want = (c.polarity > 0) == above ? 255 : 0;
        EXPECT_EQ(dst[y * 5 + x], want) << c.polarity << " " << (int)c.threshold << " " << x << "," << y;
      }
    EXPECT_EQ(dst[10], 0x77);
  }
  uint8_t dst = 0x77;
  // With no rows not a single byte may be written.
  symverify_pack_bits(src, 8, ZRK_SIZE{5, 0}, 1, 0, &dst);
  EXPECT_EQ(dst, 0x77);
}

// ---- whole symbols ---------------------------------------------------------

struct Symbol {
  zrk_test::DegradeImage img;
  // Its corners are taken from the quad of the rendered image, so the record only fits the image
  // it is stored with.
  ZRKSYMBOLVERIFY_CODE_2D code;
};

// Builds the matrix, draws it and fills the matching record. For Data Matrix, size is the side in
// modules. It returns false when no matrix can be made or the image is empty, so callers assert on
// it before using s.
bool render(bool qr, int size, double module_px, Symbol* s, double quiet = 4, bool dots = false,
            bool inverted = false, double angle = 0) {
  zrk_test::DegradeScene scene;
  std::string text;
  if (qr ? !proc2_rig::qr_symbol(size, 1, &scene.matrix, &text)
         : !proc2_rig::dm_symbol(size, &scene.matrix, &text))
    return false;
  scene.module_w = scene.module_h = module_px;
  scene.quiet = quiet;
  scene.dots = dots;
  scene.dot_diameter = 0.7;
  scene.angle = angle;
  // Swapping the two grey levels gives a light symbol on dark ground. The record below gets the
  // inverted flag as well, since Drive::run takes the polarity from the record.
  if (inverted) std::swap(scene.dark, scene.light);
  s->img = zrk_test::degrade_render(scene);
  proc2_rig::code_record(&s->code, qr, size, s->img.quad, inverted ? 1 : 0, 0, 0);
  return s->img.image.width > 0;
}

struct Drive {
  ZRKSYMBOLVERIFY_PARAM_2D param{0, 10, 10, 1, 0.5f, 0, 0.5f, 10.0f, 1, 0};
  ZRKSYMBOLVERIFY_GRADE_2D grade;
  uint8_t extra[1280] = {0};
  // The whole-symbol tests grade with 1 and 2; a value of 3 ends in a zero grade.
  uint32_t standard = 1;
  // Fills a drive record and calls the driver of the chosen path. The polarity goes from the
  // symbol's record into param, the edge feature from param into a copy of the record, so a test
  // sets the first on the symbol and the second on param. The work block is sized for create and
  // not for roi.
  int32_t run(const Symbol& s, bool qr, ZRKSYMBOLVERIFY_BOUNDS roi, ZRK_SIZE create,
              int64_t work_delta = 0) {
    const zrk_test::GrayImage& im = s.img.image;
    uint64_t need = 0;
    EXPECT_EQ(symverify_proc2_mem_size(create, &need), ZRK_OK);
    // A negative work_delta turns into a large unsigned value, and the sum wraps round to need
    // minus that amount, as intended.
    zrk_test::GuardBuffer work(need + work_delta, 128);
    ZRKSYMBOLVERIFY_CODE_2D copy = s.code;
    copy.edge_feature = (uint32_t)param.edge_feature;
    param.polarity = (int32_t)copy.polarity;
    ZRKSYMBOLVERIFY_DRIVE r;
    memset(&r, 0, sizeof(r));
    r.key = 2;
    r.plane = im.pixels.data();
    r.pitch = im.width;
    r.image = ZRK_SIZE{im.width, im.height};
    r.standard = standard;
    r.label_type = 1;
    r.code = &copy;
    r.roi = roi;
    // Refilled before each run, so a zero grade found afterwards was written by this run and is
    // not left from an earlier one.
    memset(&grade, 0x5A, sizeof(grade));
    r.grade = &grade;
    r.param_2d = &param;
    r.work = work.data();
    r.work_size = work.size();
    r.extra = qr ? nullptr : extra;
    r.create_size = create;
    return qr ? symverify_proc2_drive_qr(&r) : symverify_proc2_drive_dm(&r);
  }
  // Grades the full image, with the same size as create size and the last row and column included
  // in the box.
  int32_t run(const Symbol& s, bool qr) {
    const ZRK_SIZE size{s.img.image.width, s.img.image.height};
    return run(s, qr, ZRKSYMBOLVERIFY_BOUNDS{0, 0, size.width - 1, size.height - 1}, size);
  }
};

TEST(Proc2DriverSymbols, CleanSymbolsGradeFour) {
  struct Case {
    bool qr;
    int size;
    double px;
    uint32_t standard;
    bool inverted;
    double angle;
    int32_t mirror;
  } cases[] = {
      {false, 10, 8, 1, false, 0, 0}, {false, 18, 7, 2, false, 0, 0},
      {false, 26, 6, 1, false, 0, 0}, {false, 16, 8, 1, true, 0, 0},
      {false, 16, 8, 2, false, 20, 2},
      {true, 1, 6, 1, false, 0, 0},   {true, 4, 5, 2, false, 0, 0},
      {true, 2, 3, 1, false, 0, 0},  // 3-pixel modules are up-scaled
      {true, 3, 6, 1, true, 0, 0},    {true, 3, 6, 2, false, 20, 0},
  };
  // The parameter block keeps its 10 x 10 module counts for all sizes here. The symbol size that
  // counts for the grade is the one in the code record.
  for (const auto& c : cases) {
    Symbol s;
    ASSERT_TRUE(render(c.qr, c.size, c.px, &s, 4, false, c.inverted, c.angle)) << c.size;
    Drive d;
    d.standard = c.standard;
    d.param.mirror = c.mirror;
    EXPECT_EQ(d.run(s, c.qr), ZRK_OK);
    const char* kind = c.qr ? "QR " : "DM ";
    EXPECT_EQ(d.grade.over_quality, 4) << kind << c.size << " std " << c.standard << " angle " << c.angle;
    EXPECT_EQ(d.grade.decode, 4) << kind << c.size << " std " << c.standard << " angle " << c.angle;
  }
}

// Dots of 0.7 modules are labelled one by one and joined along the edge
// directions: light dots as well as dark ones, and the joined symbol grades
// better for print growth than the same dots measured without joining.
TEST(Proc2DriverSymbols, DottedSymbolsAreBridged) {
  for (bool inverted : {false, true}) {
    Symbol s;
    ASSERT_TRUE(render(false, 16, 8, &s, 4, true, inverted));
    // Both drives start from the same parameters and differ only in edge_feature, so a better
    // grade is due to the joining.
    Drive joined, plain;
    joined.param.edge_feature = 1;
    ASSERT_EQ(joined.run(s, false), ZRK_OK);
    ASSERT_EQ(plain.run(s, false), ZRK_OK);
    EXPECT_EQ(joined.grade.decode, 4) << inverted;
    EXPECT_GE(joined.grade.over_quality, 3) << inverted;
    EXPECT_GT(joined.grade.over_quality, plain.grade.over_quality) << inverted;
    EXPECT_GT(joined.grade.print_growth_hor, plain.grade.print_growth_hor) << inverted;
  }
}

// The early stops leave the record all zero and still answer 0.
TEST(Proc2DriverEdges, StopsWithAZeroGrade) {
  Symbol dm, qr;
  ASSERT_TRUE(render(false, 10, 8, &dm));
  ASSERT_TRUE(render(true, 2, 6, &qr));
  {
    Drive d;  // the reference: graded
    ASSERT_EQ(d.run(dm, false), ZRK_OK);
    EXPECT_GT(d.grade.over_quality, 0);
  }
  {
    // 6-pixel modules, symbol rows 24 .. 83: rows 12 .. 94 hold it with two
    // modules to spare but give 83 / (10 + 2) = 6 pixels a module; one row
    // more gives 7.
    Symbol s;
    ASSERT_TRUE(render(false, 10, 6, &s));
    const int32_t w = s.img.image.width;
    // The create size covers the whole image for both runs, so only the box changes between them
    // and the work block is large enough for either.
    const ZRK_SIZE create{w, s.img.image.height};
    Drive d;
    EXPECT_EQ(d.run(s, false, ZRKSYMBOLVERIFY_BOUNDS{0, 12, w - 1, 94}, create), ZRK_OK);
    EXPECT_TRUE(all_zero(d.grade));
    EXPECT_EQ(d.run(s, false, ZRKSYMBOLVERIFY_BOUNDS{0, 12, w - 1, 95}, create), ZRK_OK);
    EXPECT_GT(d.grade.over_quality, 0);
  }
  // Index 1 is the smallest one graded here, so 0 lies just below the range. The last value reads
  // as -1 when taken as signed, which a check of the upper end alone would let through.
  for (uint32_t index : {0u, 25u, 26u, 0xFFFFFFFFu}) {
    Symbol s = dm;
    s.code.size = index;
    Drive d;
    EXPECT_EQ(d.run(s, false), ZRK_OK);
    EXPECT_TRUE(all_zero(d.grade)) << index;
  }
  {
    // An EdgeFeature the entry never stores skips the measuring stage.
    Symbol s = dm;
    Drive d;
    const ZRK_SIZE size{s.img.image.width, s.img.image.height};
    ZRKSYMBOLVERIFY_CODE_2D copy = s.code;
    // Drive::run cannot produce this: it copies the value from param, where 2 is outside the
    // range. So prepare is called directly, with a valid param and only the record changed.
    copy.edge_feature = 2;
    // The null work block is refused even though this record would stop early, and the answer is
    // the null status although the size is 0 too.
    EXPECT_EQ(symverify_proc2_prepare(s.img.image.pixels.data(), size.width, size,
                                      ZRKSYMBOLVERIFY_BOUNDS{0, 0, size.width - 1, size.height - 1},
                                      1, 1, &copy, &d.grade, &d.param, nullptr, 0, d.extra),
              ZRK_ERR_NULL);
    uint64_t need = 0;
    ASSERT_EQ(symverify_proc2_mem_size(size, &need), ZRK_OK);
    zrk_test::GuardBuffer work(need, 128);
    memset(&d.grade, 0x5A, sizeof(d.grade));
    EXPECT_EQ(symverify_proc2_prepare(s.img.image.pixels.data(), size.width, size,
                                      ZRKSYMBOLVERIFY_BOUNDS{0, 0, size.width - 1, size.height - 1},
                                      1, 1, &copy, &d.grade, &d.param, work.data(), need, d.extra),
              ZRK_OK);
    EXPECT_TRUE(all_zero(d.grade));
  }
  {
    Drive d;
    ASSERT_EQ(d.run(qr, true), ZRK_OK);
    EXPECT_GT(d.grade.over_quality, 0);
    d.standard = 3;  // neither statistics method
    EXPECT_EQ(d.run(qr, true), ZRK_OK);
    EXPECT_TRUE(all_zero(d.grade));
    // Set back to a valid method so that the next zero grade can only come from the size.
    d.standard = 1;
    Symbol s = qr;
    s.code.size = 11;  // beyond the grid area
    EXPECT_EQ(d.run(s, true), ZRK_OK);
    EXPECT_TRUE(all_zero(d.grade));
  }
}

// Corners the reader would never report: degenerate, tiny, crossed, off
// the region or at the ends of the integer range, and a rotated box that is
// not a number. Every path stays inside its blocks and answers 0; corners
// off the region give no grade.
TEST(Proc2DriverSymbols, HostileCornersStayInsideTheBlocks) {
  Symbol dm, qr;
  ASSERT_TRUE(render(false, 10, 8, &dm));
  ASSERT_TRUE(render(true, 1, 3, &qr));  // small modules: the up-scaling path
  struct Set {
    ZRK_POINT c[4];
    // True when the corners lie in the image, here between 0 and 70. For those sets only the
    // status is checked, since a grade of any value is allowed; the others must give an all-zero
    // record.
    bool inside;
  } sets[] = {
      {{{50, 50}, {50, 50}, {50, 50}, {50, 50}}, true},
      {{{0, 0}, {3, 0}, {3, 3}, {0, 3}}, true},
      {{{70, 20}, {20, 20}, {20, 70}, {70, 70}}, true},
      {{{0, 0}, {70, 70}, {0, 70}, {70, 0}}, true},
      {{{-5000, -5000}, {5000, -5000}, {5000, 5000}, {-5000, 5000}}, false},
      {{{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MAX}},
       false},
      {{{1, 1}, {1000000, 1}, {1000000, 1000000}, {1, 1000000}}, false},
  };
  for (const Symbol* base : {&dm, &qr}) {
    const bool is_qr = base == &qr;
    for (const Set& set : sets) {
      // Data Matrix runs once without joining and once with it; QR takes the first only.
      for (int32_t edge : {0, 1}) {
        if (is_qr && edge == 1) continue;
        Symbol s = *base;
        for (int i = 0; i < 4; ++i) s.code.region.shape.corner[i] = set.c[i];
        Drive d;
        d.param.edge_feature = edge;
        EXPECT_EQ(d.run(s, is_qr), ZRK_OK) << set.c[1].x;
        if (!set.inside) {
          EXPECT_TRUE(all_zero(d.grade)) << set.c[1].x;
        }
      }
    }
    Symbol s = *base;
    s.code.region.form = 0;
    // A NaN compares false with every number, so a test for too small or too large does not catch
    // it. Converting it, or the 1e30 below, to int32_t has no defined result, so both must be
    // stopped before that.
    s.code.region.shape.box.center_x = NAN;
    s.code.region.shape.box.width = 1e30f;
    Drive d;
    EXPECT_EQ(d.run(s, is_qr), ZRK_OK);
    EXPECT_TRUE(all_zero(d.grade));
  }
}

// A work block one step short of the region's plan is refused, never overrun.
TEST(Proc2DriverSymbols, RefusesAShortWorkBlock) {
  Symbol s;
  ASSERT_TRUE(render(false, 10, 8, &s));
  Drive d;
  const ZRK_SIZE size{s.img.image.width, s.img.image.height};
  const ZRKSYMBOLVERIFY_BOUNDS all{0, 0, size.width - 1, size.height - 1};
  EXPECT_EQ(d.run(s, false, all, size, -128), ZRK_ERR_MEM_SIZE);
  // The QR driver is handed the Data Matrix symbol on purpose: the short block must be refused
  // whatever the record holds.
  EXPECT_EQ(d.run(s, true, all, size, -128), ZRK_ERR_MEM_SIZE);
}

// Through the public entry points: the memory plan of key 2 and its grades.
TEST(Proc2DriverSymbols, KeyTwoThroughTheHandle) {
  Symbol dm, qr;
  ASSERT_TRUE(render(false, 14, 7, &dm));
  ASSERT_TRUE(render(true, 3, 6, &qr));
  // One handle serves both symbols, so it is created with the larger width and the larger height
  // of the two images.
  const int32_t w = std::max(dm.img.image.width, qr.img.image.width);
  const int32_t h = std::max(dm.img.image.height, qr.img.image.height);
  proc2_rig::Grader g(w, h);
  ASSERT_EQ(g.status, ZRK_OK);
  uint64_t need = 0;
  ASSERT_EQ(symverify_proc2_mem_size(ZRK_SIZE{std::max(w, 64), std::max(h, 64)}, &need), ZRK_OK);
  // At least and not equal, because the handle may plan more memory than this procedure needs. The
  // extra block on the next line has a fixed size and must match exactly.
  EXPECT_GE(g.tab[1].size, need);
  EXPECT_EQ(g.tab[2].size, 1280u);
  ASSERT_EQ(g.configure(0, 0), ZRK_OK);
  for (const Symbol* s : {&dm, &qr}) {
    ZRKSYMBOLVERIFY_GRADE_2D out;
    memset(&out, 0x5A, sizeof(out));
    EXPECT_EQ(proc2_rig::grade(g.h, s->img.image, &s->code, 1, 1, 1, &out), ZRK_OK);
    EXPECT_EQ(out.over_quality, 4) << (s == &qr ? "QR" : "DM");
  }
}

}  // namespace
