// Keys 11 and 12: storing user frames and converting items into them.
#include <string.h>

#include <vector>

#include "testkit/align_test_util.h"
#include "support/zrk_status.h"

using namespace align_test;

namespace {

// Stores frames in a table through key 11 and converts items into them through key 12, comparing
// the results with values worked out by hand. The tests share one handle and one table through the
// fixture: set() writes an entry, and convert() then reads it by index and changes the caller's
// items in place. A frame therefore has to be stored before it can be used, except where a test
// wants the refusal. The refusal tests also check that items, table and result fields keep their
// earlier values.
class Frames : public ::testing::Test {
 protected:
  // The handle is checked with EXPECT because the ASSERT macros return from the function, which a
  // constructor does not allow. The 0xEE fill makes bytes that no call has written recognisable
  // later.
  Frames() : h_(4) {
    EXPECT_EQ(h_.status(), 0);
    memset(&table_, 0xEE, sizeof(table_));
  }
  // The index comes before the kind here but after it in the record, so the braces below must keep
  // the record's order. The output record only points at table_; the entry is written through that
  // pointer.
  int32_t set(float x, float y, float angle, float scale, uint32_t mx, uint32_t my, int32_t index,
              uint32_t kind = ZRKALIGN_FRAME_USABLE) {
    ZRKALIGN_SET_FRAME_IN in{x, y, angle, scale, mx, my, kind, index};
    ZRKALIGN_SET_FRAME_OUT out{&table_};
    return run(h_.get(), 11, &in, &out);
  }
  // The layout of an item follows from type, not from Item, and count is the number of whole
  // items: a segment of five floats has count 1.
  template <typename Item>
  int32_t convert(int32_t index, uint32_t type, Item* items, int32_t count,
                  ZRKALIGN_TO_FRAME_REC* rec_out = nullptr) {
    // Key 12 returns the frame's values in the input record. Starting from zero lets a caller tell
    // a field that was filled in from one that was not.
    ZRKALIGN_TO_FRAME_REC rec{};
    rec.table = &table_;
    rec.index = index;
    rec.items = items;
    rec.count = count;
    rec.type = type;
    ZRKALIGN_TO_FRAME_REC out;
    memset(&out, 0x42, sizeof(out));
    const ZRKALIGN_TO_FRAME_REC out_before = out;
    const int32_t s = run(h_.get(), 12, &rec, &out);
    EXPECT_EQ(memcmp(&out, &out_before, sizeof(out)), 0) << "the output record is not written";
    // Copied on failure too, so that the refusal tests can look at the result fields.
    if (rec_out) *rec_out = rec;
    return s;
  }
  Handle h_;
  ZRKALIGN_FRAME_TABLE table_;
};

TEST_F(Frames, StoreKeepsOtherEntries) {
  ASSERT_EQ(set(100, 50, 90, 2, 0, 0, 3), 0);
  EXPECT_EQ(table_.marker, 100u);
  EXPECT_EQ(table_.user, 0xEEEEEEEEu);
  // The first store into a table without the marker also sets up entry 0 as the identity frame: no
  // shift, no turn, scale 1.
  const ZRKALIGN_FRAME& id = table_.entry[0];
  EXPECT_EQ(id.x, 0.0f);
  EXPECT_EQ(id.angle, 0.0f);
  EXPECT_EQ(id.scale, 1.0f);
  EXPECT_EQ(id.mirror_x, 0u);
  EXPECT_EQ(id.index, 0);
  EXPECT_EQ(id.kind, 4097u);
  EXPECT_EQ(table_.entry[3].x, 100.0f);
  EXPECT_EQ(table_.entry[3].index, 3);
  // The table has its marker now, so this store, at the highest index, must leave entry 3 alone.
  ASSERT_EQ(set(1, 2, -30, 1, 1, 1, 50, ZRKALIGN_FRAME_STORED), 0);
  EXPECT_EQ(table_.entry[3].scale, 2.0f);
  EXPECT_EQ(table_.entry[50].kind, 4098u);
  EXPECT_EQ(table_.entry[50].mirror_y, 1u);
  // Entries never written keep the caller's bytes.
  EXPECT_EQ(table_.entry[4].kind, 0xEEEEEEEEu);
}

TEST_F(Frames, PointsLengthsAndAreas) {
  ASSERT_EQ(set(100, 50, 90, 2, 0, 0, 1), 0);
  ASSERT_EQ(set(100, 50, 90, 2, 1, 0, 2), 0);
  ASSERT_EQ(set(100, 50, 90, 2, 0, 1, 3), 0);
  // Relative to the origin (100, 50) this is (0, 20). Turned back by 90 degrees it is (20, 0), and
  // divided by the scale 2 it is (10, 0). Mirror x then makes it (-10, 0).
  float p[2] = {100, 70};
  ZRKALIGN_TO_FRAME_REC rec;
  ASSERT_EQ(convert(1, ZRKALIGN_ITEM_POINT, p, 1, &rec), 0);
  EXPECT_NEAR(p[0], 10.0f, 1e-5);
  EXPECT_NEAR(p[1], 0.0f, 1e-5);
  EXPECT_EQ(rec.frame_x, 100.0f);
  EXPECT_EQ(rec.frame_angle, 90.0f);
  EXPECT_EQ(rec.frame_scale, 2.0f);
  EXPECT_EQ(rec.frame_kind, 4097u);
  float m[2] = {100, 70};
  ASSERT_EQ(convert(2, ZRKALIGN_ITEM_POINT, m, 1, &rec), 0);
  EXPECT_NEAR(m[0], -10.0f, 1e-5);
  EXPECT_NEAR(m[1], 0.0f, 1e-5);
  EXPECT_EQ(rec.frame_mirror_x, 1u);
  float my[2] = {120, 50};  // dx 20: x' = c*20 ~ 0, y' = -n*20 = -10, mirrored 10
  ASSERT_EQ(convert(3, ZRKALIGN_ITEM_POINT, my, 1), 0);
  EXPECT_NEAR(my[1], 10.0f, 1e-5);
  float len[3] = {8, 3, 1};
  ASSERT_EQ(convert(1, ZRKALIGN_ITEM_LENGTH, len, 3), 0);
  EXPECT_EQ(len[0], 4.0f);
  EXPECT_EQ(len[2], 0.5f);
  // An area is divided by the scale squared: 12 / 4 = 3.
  float area = 12;
  ASSERT_EQ(convert(1, ZRKALIGN_ITEM_AREA, &area, 1), 0);
  EXPECT_EQ(area, 3.0f);
}

TEST_F(Frames, AnglesAndOrientations) {
  ASSERT_EQ(set(100, 50, 90, 2, 0, 0, 1), 0);
  ASSERT_EQ(set(100, 50, 90, 2, 1, 0, 2), 0);
  ASSERT_EQ(set(0, 0, -170, 1, 0, 1, 3), 0);
  // Angles fold by 360: -100 - 90 = -190 becomes 170. Orientations fold by 180: -10 - 90 = -100
  // becomes 80, while -80 + 170 = 90 stays 90. In these rows mirror x adds 180 to an angle (30 -
  // 90 + 180 = 120) and 90 to an orientation (-60 + 90 = 30); mirror y adds nothing.
  struct Case {
    int32_t frame;
    uint32_t type;
    float in, want;
  } cases[] = {
      {1, ZRKALIGN_ITEM_ANGLE, 30, -60},        {2, ZRKALIGN_ITEM_ANGLE, 30, 120},
      {1, ZRKALIGN_ITEM_ORIENTATION, 30, -60},  {2, ZRKALIGN_ITEM_ORIENTATION, 30, 30},
      {1, ZRKALIGN_ITEM_ANGLE, -100, 170},      {3, ZRKALIGN_ITEM_ANGLE, 20, -170},
      {1, ZRKALIGN_ITEM_ORIENTATION, -10, 80},  {3, ZRKALIGN_ITEM_ORIENTATION, -80, 90},
      {2, ZRKALIGN_ITEM_ANGLE, 100, -170},
  };
  for (const Case& k : cases) {
    float a = k.in;
    ASSERT_EQ(convert(k.frame, k.type, &a, 1), 0);
    // A plain comparison, so the folded range is checked too: 190 would not pass for -170.
    EXPECT_NEAR(a, k.want, 1e-4) << k.frame << " " << k.type << " " << k.in;
  }
}

TEST_F(Frames, CompoundItems) {
  ASSERT_EQ(set(100, 50, 90, 2, 0, 0, 1), 0);
  ASSERT_EQ(set(100, 50, 90, 2, 1, 0, 2), 0);
  // Segment: end points by the point rule, the angle from them, so that the
  // mirror shows in it: (10, 0) to (0, -10), mirrored (-10, 0) to (0, -10).
  for (int32_t f : {1, 2}) {
    // The 99 must be replaced, since the angle is computed from the converted ends: the direction
    // (-10, -10) gives -135, and the mirrored (10, -10) gives -45.
    float seg[5] = {100, 70, 120, 50, 99};
    ASSERT_EQ(convert(f, ZRKALIGN_ITEM_SEGMENT, seg, 1), 0);
    EXPECT_NEAR(seg[0], f == 1 ? 10.0f : -10.0f, 1e-5);
    EXPECT_NEAR(seg[2], 0.0f, 1e-5);
    EXPECT_NEAR(seg[3], -10.0f, 1e-5);
    EXPECT_NEAR(seg[4], f == 1 ? -135.0f : -45.0f, 1e-3) << f;
  }
  // Centre, two lengths and an angle, each by its own rule: 8 / 2, 6 / 2 and 30 - 90.
  float rect[5] = {100, 70, 8, 6, 30};
  ASSERT_EQ(convert(1, ZRKALIGN_ITEM_ROTATED_RECT, rect, 1), 0);
  EXPECT_NEAR(rect[0], 10.0f, 1e-5);
  EXPECT_EQ(rect[2], 4.0f);
  EXPECT_EQ(rect[3], 3.0f);
  EXPECT_NEAR(rect[4], -60.0f, 1e-4);
  // Types 4 and 8 keep their last four bytes.
  for (uint32_t type : {4u, 8u}) {
    // Five floats and four more bytes. The floats go in and out by memcpy, as a byte array may not
    // be read as floats directly.
    uint8_t item[24];
    const float head[5] = {100, 70, 8, 6, 30};
    memcpy(item, head, 20);
    memset(item + 20, 0x99, 4);
    ASSERT_EQ(convert(1, type, item, 1), 0);
    float got[5];
    memcpy(got, item, 20);
    EXPECT_NEAR(got[4], -60.0f, 1e-4);
    EXPECT_EQ(item[20], 0x99);
    EXPECT_EQ(item[23], 0x99);
  }
  // The fourth value turns with the frame like an angle; the fifth is left as it is.
  float arc[5] = {100, 70, 8, 30, 45};
  ASSERT_EQ(convert(1, ZRKALIGN_ITEM_ARC, arc, 1), 0);
  EXPECT_EQ(arc[2], 4.0f);
  EXPECT_NEAR(arc[3], -60.0f, 1e-4);
  EXPECT_EQ(arc[4], 45.0f);
  float circle[3] = {100, 70, 8};
  ASSERT_EQ(convert(1, ZRKALIGN_ITEM_CIRCLE, circle, 1), 0);
  EXPECT_EQ(circle[2], 4.0f);
  float two[4] = {100, 70, 8, 6};
  ASSERT_EQ(convert(1, ZRKALIGN_ITEM_POINT_LENGTHS, two, 1), 0);
  EXPECT_EQ(two[3], 3.0f);
  float three[9] = {100, 70, 100, 70, 120, 50, 8, 6, 30};
  ASSERT_EQ(convert(1, ZRKALIGN_ITEM_THREE_POINTS, three, 1), 0);
  EXPECT_NEAR(three[2], 10.0f, 1e-5);
  EXPECT_NEAR(three[5], -10.0f, 1e-5);
  EXPECT_EQ(three[7], 3.0f);
  EXPECT_NEAR(three[8], -60.0f, 1e-4);
  // Point lists: every point of every list.
  ZRK_POINT_F a[2] = {{100, 70}, {100, 70}}, b[1] = {{120, 50}};
  // The count passed to convert() is the number of lists, and each list has its own point count.
  // The points change in a and b themselves.
  ZRKALIGN_ITEM_POINT_LIST_REC lists[2] = {{2, 0, a}, {1, 0, b}};
  ASSERT_EQ(convert(1, ZRKALIGN_ITEM_POINT_LIST, lists, 2), 0);
  EXPECT_NEAR(a[1].x, 10.0f, 1e-5);
  EXPECT_NEAR(b[0].y, -10.0f, 1e-5);
}

// Each row one fault; nothing is written: not the items, not the result area.
TEST_F(Frames, RefusedConversions) {
  ASSERT_EQ(set(100, 50, 90, 2, 0, 0, 1), 0);
  ASSERT_EQ(set(100, 50, 90, 2, 0, 0, 2, ZRKALIGN_FRAME_STORED), 0);
  ZRK_POINT_F pts[1] = {{1, 2}};
  struct Case {
    const char* what;
    int32_t index;
    uint32_t type;
    int32_t count;
    void (*edit)(ZRKALIGN_FRAME_TABLE&);
    int32_t status;
  } cases[] = {
      {"count 0", 1, 0, 0, nullptr, ZRK_ERR_PARAM},
      {"frame index 0", 0, 0, 1, nullptr, ZRK_ERR_PARAM},
      {"frame index 51", 51, 0, 1, nullptr, ZRK_ERR_PARAM},
      {"stored kind 4098", 2, 0, 1, nullptr, ZRK_ERR_PARAM},
      {"frame never stored", 7, 0, 1, nullptr, ZRK_ERR_PARAM},
      {"item type 10", 1, 10, 1, nullptr, ZRK_ERR_PARAM},
      {"item type 512", 1, 512, 1, nullptr, ZRK_ERR_PARAM},
      {"no marker", 1, 0, 1, [](ZRKALIGN_FRAME_TABLE& t) { t.marker = 99; }, ZRK_ERR_PARAM},
      {"entry angle 181", 1, 0, 1, [](ZRKALIGN_FRAME_TABLE& t) { t.entry[1].angle = 181; },
       ZRK_ERR_PARAM},
      {"entry scale 0", 1, 0, 1, [](ZRKALIGN_FRAME_TABLE& t) { t.entry[1].scale = 0; },
       ZRK_ERR_PARAM},
      {"entry mirror 2", 1, 0, 1, [](ZRKALIGN_FRAME_TABLE& t) { t.entry[1].mirror_y = 2; },
       ZRK_ERR_PARAM},
      {"entry index 0", 1, 0, 1, [](ZRKALIGN_FRAME_TABLE& t) { t.entry[1].index = 0; },
       ZRK_ERR_PARAM},
  };
  for (const Case& k : cases) {
    // Restored after each row, so that an edit to the table does not become a second fault in the
    // next one.
    ZRKALIGN_FRAME_TABLE saved = table_;
    if (k.edit) k.edit(table_);
    float item[2] = {5, 6};
    ZRKALIGN_TO_FRAME_REC rec;
    EXPECT_EQ(convert(k.index, k.type, item, k.count, &rec), k.status) << k.what;
    EXPECT_EQ(item[0], 5.0f) << k.what;
    // Frame 1 has x = 100, so a 0 here shows that the frame was not copied into the record.
    EXPECT_EQ(rec.frame_x, 0.0f) << k.what;
    table_ = saved;
  }
  // Null items of a known type; a null points array inside a point list,
  // found before any list is converted.
  EXPECT_EQ(convert<float>(1, 0, nullptr, 1), ZRK_ERR_NULL);
  ZRK_POINT_F a[1] = {{100, 70}};
  ZRKALIGN_ITEM_POINT_LIST_REC lists[2] = {{1, 0, a}, {3, 0, nullptr}};
  EXPECT_EQ(convert(1, ZRKALIGN_ITEM_POINT_LIST, lists, 2), ZRK_ERR_NULL);
  // Still 100, where a conversion would have left 10: the first list is valid, but the fault in
  // the second stops both.
  EXPECT_EQ(a[0].x, 100.0f);
  lists[1] = {-1, 0, pts};
  EXPECT_EQ(convert(1, ZRKALIGN_ITEM_POINT_LIST, lists, 2), ZRK_ERR_PARAM);
  lists[1] = {0, 0, nullptr};  // an empty list needs no array
  EXPECT_EQ(convert(1, ZRKALIGN_ITEM_POINT_LIST, lists, 2), 0);

  // Null table.
  ZRKALIGN_TO_FRAME_REC rec{};
  // Built by hand because convert() fills in the table pointer itself.
  rec.index = 1;
  rec.count = 1;
  rec.items = pts;
  ZRKALIGN_TO_FRAME_REC out{};
  EXPECT_EQ(run(h_.get(), 12, &rec, &out), ZRK_ERR_NULL);
}

TEST_F(Frames, RefusedFrames) {
  struct Case {
    const char* what;
    ZRKALIGN_SET_FRAME_IN in;
  } cases[] = {
      {"angle 180.5", {0, 0, 180.5f, 1, 0, 0, 4097, 1}},
      {"angle NaN", {0, 0, NAN, 1, 0, 0, 4097, 1}},
      {"scale tiny", {0, 0, 0, 1e-8f, 0, 0, 4097, 1}},
      {"mirror x 2", {0, 0, 0, 1, 2, 0, 4097, 1}},
      {"mirror y 2", {0, 0, 0, 1, 0, 2, 4097, 1}},
      {"kind 4096", {0, 0, 0, 1, 0, 0, 4096, 1}},
      {"index 0", {0, 0, 0, 1, 0, 0, 4097, 0}},
      {"index 51", {0, 0, 0, 1, 0, 0, 4097, 51}},
  };
  // The table is never stored to before this loop, so the marker must still hold the fill bytes
  // after every refusal. The NaN row matters because NaN compares false with everything: a check
  // written only as angle > 180 would let it through.
  for (const Case& k : cases) {
    ZRKALIGN_SET_FRAME_IN in = k.in;
    ZRKALIGN_SET_FRAME_OUT out{&table_};
    EXPECT_EQ(run(h_.get(), 11, &in, &out), ZRK_ERR_PARAM) << k.what;
    EXPECT_EQ(table_.marker, 0xEEEEEEEEu) << k.what;
  }
  // Values at the edge that must be accepted: angle -180, index 50, both mirrors on, and a scale
  // just above the refused 1e-8. The same record fails first for its null table alone, then
  // succeeds.
  ZRKALIGN_SET_FRAME_IN in{0, 0, -180, 1.1920929e-7f, 1, 1, 4098, 50};
  ZRKALIGN_SET_FRAME_OUT out{nullptr};
  EXPECT_EQ(run(h_.get(), 11, &in, &out), ZRK_ERR_NULL);
  out.table = &table_;
  EXPECT_EQ(run(h_.get(), 11, &in, &out), 0);
}

}  // namespace
