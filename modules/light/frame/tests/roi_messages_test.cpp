// The "RoiType" and "ExternRoiType" messages: parse, generate, and what a
// malformed message leaves behind.
#include <gtest/gtest.h>

#include <vector>

#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"
#include "testkit/base_test_module.h"

namespace {

using Bytes = std::vector<uint8_t>;

const RoiBox kBox = {0.25f, 0.5f, 0.2f, 0.1f, 30.0f};
const RoiAnnulus kSector = {0.5f, 0.5f, 0.1f, 0.3f, 350.0f, 10.0f};
const LineCaliperRoi kLine = {0.1f, 0.2f, 0.9f, 0.2f, 0.05f, 0.1f, 90.0f, 3};
const CircleCaliperRoi kCircle = {0.5f, 0.5f, 0.2f, 0.0f, 360.0f, 0.1f, 0.05f, 4};

// Concatenates the parts in order with no separator or count between them, so a message is simply
// its items end to end.
Bytes items(std::initializer_list<Bytes> parts) {
  Bytes m;
  for (const Bytes& p : parts) m.insert(m.end(), p.begin(), p.end());
  return m;
}
// Kind 1 with a zero second byte and no values: the whole item is two bytes.
Bytes whole() { return {1, 0}; }
// An item is two leading bytes and then the raw record, so a box takes 2 + 20 = 22 bytes and a
// sector 2 + 24 = 26. Tests that cut messages or check lengths rely on these sizes.
Bytes box(const RoiBox& b = kBox) {
  Bytes m;
  put_item(&m, 2, &b, 20);
  return m;
}
Bytes sector(const RoiAnnulus& a = kSector) {
  Bytes m;
  put_item(&m, 3, &a, 24);
  return m;
}
// An explicit count lets a test declare more points than it supplies: polygon({}, 40) announces 40
// points and carries none. Without one, the number of points in pts is what the parser reads back.
Bytes polygon(const std::vector<RoiPoint>& pts, uint32_t count = UINT32_MAX) {
  Bytes m;
  put_polygon(&m, pts, count);
  return m;
}
Bytes line() {
  Bytes m;
  put_item(&m, 5, &kLine, 32);
  return m;
}
Bytes circle() {
  Bytes m;
  put_item(&m, 6, &kCircle, 32);
  return m;
}
// Meant for n below the current size; a larger n would append zero bytes instead of shortening the
// message.
Bytes cut(Bytes m, size_t n) {
  m.resize(n);
  return m;
}

const std::vector<RoiPoint> kTriangle = {{0.1f, 0.2f}, {0.5f, 0.2f}, {0.3f, 0.6f}};

// One row gives a message and the full state expected after it. On a failing status the mode and
// list sizes are those of a fresh module: mode 1 and one box.
struct RoiCase {
  const char* name;
  Bytes msg;
  int32_t status;
  int32_t mode;  // after the parse (unchanged on failure)
  size_t boxes, sectors, polygons;
  bool round_trip;  // generating again gives the message back
};

// The table pins three outcomes. A broken first item or an unknown kind fails and changes neither
// mode nor lists. A broken item after a good one is dropped with status 0, yet its kind still sets
// the mode: a box and a cut sector give mode 3 with no sector. Several good items give mode 7,
// even when they are all boxes.
TEST(RoiTypeMessage, ParsesEachCase) {
  Bytes seventeen;
  // The list copies the bytes so far before the assignment replaces them, so building from itself
  // works. Seventeen boxes are one over the 16 that are kept; the extra one is dropped without an
  // error.
  for (int i = 0; i < 17; ++i) seventeen = items({seventeen, box()});
  Bytes sixteen;
  for (int i = 0; i < 16; ++i) sixteen = items({sixteen, box()});
  const RoiCase cases[] = {
      {"whole image", whole(), 0, 1, 1, 0, 0, true},
      {"box then sector", items({box(), sector()}), 0, 7, 1, 1, 0, true},
      {"box cut short", cut(box(), 12), MODU_ERR_ROI_VALUE, 1, 1, 0, 0, false},
      {"box then cut sector", items({box(), cut(sector(), 14)}), 0, 3, 1, 0, 0, false},
      {"polygon", polygon(kTriangle), 0, 4, 0, 0, 1, true},
      {"polygon of 40 points", items({polygon({}, 40), box()}), 0, 2, 1, 0, 0, false},
      {"polygon cut short", items({box(), cut(polygon(kTriangle), 20)}), 0, 4, 1, 0, 0, false},
      {"reset then anything", items({{255, 0}, {77, 1, 2, 3}}), 0, 1, 1, 0, 0, false},
      {"line caliper", line(), 0, 5, 0, 0, 0, true},
      {"circle caliper", circle(), 0, 6, 0, 1, 0, true},
      {"unknown kind", items({box(), {7, 0}}), MODU_ERR_ROI_KIND, 1, 1, 0, 0, false},
      {"kind zero", {0, 0}, MODU_ERR_ROI_KIND, 1, 1, 0, 0, false},
      {"empty", {}, MODU_ERR_ROI_VALUE, 1, 1, 0, 0, false},
      {"one byte", {2}, MODU_ERR_ROI_VALUE, 1, 1, 0, 0, false},
      {"17 boxes", seventeen, 0, 7, 16, 0, 0, false},
      {"16 boxes", sixteen, 0, 7, 16, 0, 0, true},
      {"mixed kinds", items({box(), sector(), polygon(kTriangle)}), 0, 7, 1, 1, 1, true},
  };
  for (const RoiCase& c : cases) {
    SCOPED_TRACE(c.name);
    BaseTestModule m;  // starts with the whole-image box, mode 1
    const uint8_t spare = 0;  // an empty message still has a place
    // data() of an empty vector may be null, and null is refused with MODU_ERR_ARG. A real address
    // with size 0 reaches the length check, which gives MODU_ERR_ROI_VALUE.
    const uint8_t* data = c.msg.empty() ? &spare : c.msg.data();
    EXPECT_EQ(m.AnalyzeMultipleROIMsg(data, static_cast<int32_t>(c.msg.size()), &m.roi()),
              c.status);
    EXPECT_EQ(m.roi().nRoiMode, c.mode);
    EXPECT_EQ(m.roi().vtBox.size(), c.boxes);
    EXPECT_EQ(m.roi().vtAnnulus.size(), c.sectors);
    EXPECT_EQ(m.roi().vtPolygon.size(), c.polygons);
    // Compared byte for byte, so order and header bytes count too. Rows where something was
    // dropped or reset cannot pass this and carry false.
    if (c.round_trip) {
      uint8_t buf[MODU_ROI_MSG_CAPACITY];
      uint32_t len = 0;
      ASSERT_EQ(m.GenerateMultipleROIMsg(&m.roi(), buf, sizeof(buf), &len), 0);
      EXPECT_EQ(Bytes(buf, buf + len), c.msg);
    }
  }
}

TEST(RoiTypeMessage, KeepsValuesOfItems) {
  BaseTestModule m;
  Bytes msg = items({box(), sector(), polygon(kTriangle)});
  ASSERT_EQ(m.AnalyzeMultipleROIMsg(msg.data(), static_cast<int32_t>(msg.size()), &m.roi()), 0);
  // Compares bits and not rounded values: the parser has to copy the record unchanged. This works
  // because the record is five floats, 20 bytes, without padding.
  EXPECT_EQ(memcmp(&m.roi().vtBox[0], &kBox, sizeof(kBox)), 0);
  EXPECT_EQ(memcmp(&m.roi().vtAnnulus[0], &kSector, sizeof(kSector)), 0);
  // Stops the test here if the count is wrong, before point 2 is read.
  ASSERT_EQ(m.roi().vtPolygon[0].nPointNum, 3u);
  EXPECT_FLOAT_EQ(m.roi().vtPolygon[0].stPoint[2].fY, 0.6f);

  // The circle caliper adds its ring: radius -/+ half the box width.
  msg = circle();
  // Parses into the ROI that still holds a sector from the first message. One annulus afterwards
  // shows that a parse replaces the lists. The ring comes from radius 0.2 and width 0.1: 0.2 -
  // 0.05 = 0.15 and 0.2 + 0.05 = 0.25.
  ASSERT_EQ(m.AnalyzeMultipleROIMsg(msg.data(), static_cast<int32_t>(msg.size()), &m.roi()), 0);
  ASSERT_EQ(m.roi().vtAnnulus.size(), 1u);
  EXPECT_FLOAT_EQ(m.roi().vtAnnulus[0].fInnerRadius, 0.15f);
  EXPECT_FLOAT_EQ(m.roi().vtAnnulus[0].fOuterRadius, 0.25f);
  EXPECT_EQ(m.roi().stCircleCaliper.nBoxNum, 4);
}

// Mode and lists change only when the whole message is accepted, but a caliper record goes
// straight into the ROI. After a failure, callers can therefore find new caliper values beside the
// old mode 1.
TEST(RoiTypeMessage, CaliperRecordIsWrittenEvenWhenALaterItemFails) {
  BaseTestModule m;
  const Bytes msg = items({line(), {9, 0}});
  EXPECT_EQ(m.AnalyzeMultipleROIMsg(msg.data(), static_cast<int32_t>(msg.size()), &m.roi()),
            MODU_ERR_ROI_KIND);
  EXPECT_EQ(m.roi().nRoiMode, 1);
  EXPECT_EQ(m.roi().stLineCaliper.nBoxNum, 3);
  EXPECT_FLOAT_EQ(m.roi().stLineCaliper.fEndX, 0.9f);
}

TEST(RoiTypeMessage, NullArgumentsAndSmallBuffers) {
  BaseTestModule m;
  const Bytes msg = whole();
  EXPECT_EQ(m.AnalyzeMultipleROIMsg(nullptr, 2, &m.roi()), MODU_ERR_ARG);
  EXPECT_EQ(m.AnalyzeMultipleROIMsg(msg.data(), 2, nullptr), MODU_ERR_ARG);
  uint8_t buf[8];
  // Starts at a value no call would produce, so the later check for 0 proves that the refused call
  // wrote the length.
  uint32_t len = 99;
  EXPECT_EQ(m.GenerateMultipleROIMsg(&m.roi(), nullptr, 8, &len), MODU_ERR_ARG);
  // A box item needs 22 bytes: refused, nothing left in the buffer.
  const Bytes b = box();
  ASSERT_EQ(m.AnalyzeMultipleROIMsg(b.data(), static_cast<int32_t>(b.size()), &m.roi()), 0);
  // The fill makes untouched bytes visible: zeros afterwards can only come from the generator
  // clearing the buffer.
  memset(buf, 0xAA, sizeof(buf));
  EXPECT_EQ(m.GenerateMultipleROIMsg(&m.roi(), buf, sizeof(buf), &len), MODU_ERR_BUFFER);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(Bytes(buf, buf + 8), Bytes(8, 0));
}

// The module's own ROI is in mode 2 after parsing a box, while the record passed in claims mixed.
// Two boxes give 2 * 22 = 44 bytes; had the record's mode counted, the sector would add 26 and
// make 70.
TEST(RoiTypeMessage, GenerationFollowsTheModulesOwnMode) {
  // The kinds written follow the stored ROI's mode, the values the record given.
  BaseTestModule m;
  const Bytes b = box();
  ASSERT_EQ(m.AnalyzeMultipleROIMsg(b.data(), static_cast<int32_t>(b.size()), &m.roi()), 0);
  ModuRoiInfo other;
  other.vtBox = {{0.1f, 0.1f, 0.1f, 0.1f, 0.0f}, {0.2f, 0.2f, 0.2f, 0.2f, 0.0f}};
  other.vtAnnulus = {kSector};
  other.nRoiMode = MODU_ROI_MIXED;
  uint8_t buf[256];
  uint32_t len = 0;
  ASSERT_EQ(m.GenerateMultipleROIMsg(&other, buf, sizeof(buf), &len), 0);
  EXPECT_EQ(len, 44u);  // two boxes, no sector
}

// Clearing and resetting end in different states: clearing leaves mode 0 with no shapes and a
// zeroed caliper, resetting gives mode 1 with one box of full width.
TEST(RoiTypeMessage, ClearAndReset) {
  BaseTestModule m;
  const Bytes msg = items({box(), sector(), line()});
  ASSERT_EQ(m.AnalyzeMultipleROIMsg(msg.data(), static_cast<int32_t>(msg.size()), &m.roi()), 0);
  ASSERT_EQ(m.ClearRoiData(&m.roi()), 0);
  EXPECT_EQ(m.roi().nRoiMode, 0);
  EXPECT_TRUE(m.roi().vtBox.empty() && m.roi().vtAnnulus.empty() && m.roi().vtPolygon.empty());
  EXPECT_EQ(m.roi().stLineCaliper.nBoxNum, 0);
  ASSERT_EQ(m.ResetDefaultRoi(&m.roi()), 0);
  EXPECT_EQ(m.roi().nRoiMode, 1);
  ASSERT_EQ(m.roi().vtBox.size(), 1u);
  EXPECT_FLOAT_EQ(m.roi().vtBox[0].fWidth, 1.0f);
  EXPECT_EQ(m.ClearRoiData(nullptr), MODU_ERR_ARG);
  EXPECT_EQ(m.ResetDefaultRoi(nullptr), MODU_ERR_ARG);
}

// A count of -1 means that the parse failed before it touched the set.
struct ShieldCase {
  const char* name;
  Bytes msg;
  int32_t status;
  int32_t count;
};

// Unlike the ROI message, zero bytes are a valid empty set here. Polygons with too many points or
// cut short are dropped with status 0, and a ninth polygon is ignored. Any other shape fails the
// whole message, even after a good triangle.
TEST(ExternRoiTypeMessage, ParsesEachCase) {
  Bytes nine;
  for (int i = 0; i < 9; ++i) nine = items({nine, polygon(kTriangle)});
  const ShieldCase cases[] = {
      {"empty set", {0, 0}, 0, 0},
      {"no bytes", {}, 0, 0},
      {"one triangle", polygon(kTriangle), 0, 1},
      {"two polygons", items({polygon(kTriangle), polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}})}), 0,
       2},
      {"nine polygons", nine, 0, 8},
      {"a sector", sector(), MODU_ERR_ROI_VALUE, -1},
      {"triangle then a box", items({polygon(kTriangle), box()}), MODU_ERR_ROI_VALUE, -1},
      {"too many points", polygon({}, 33), 0, 0},
      {"cut short", cut(polygon(kTriangle), 20), 0, 0},
  };
  for (const ShieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    BaseTestModule m;
    ShieldPolygonSet set{};
    set.nPolygonNum = -1;  // a failed parse leaves it
    const uint8_t spare = 0;
    const uint8_t* data = c.msg.empty() ? &spare : c.msg.data();
    EXPECT_EQ(m.AnalyzePlygonShieldMsg(data, static_cast<int32_t>(c.msg.size()), &set), c.status);
    EXPECT_EQ(set.nPolygonNum, c.count);
  }
}

// An empty set is written as two zero bytes, not as nothing. The second polygon has just two
// points, so neither direction asks for a closed area.
TEST(ExternRoiTypeMessage, GeneratesEmptySetAndPolygons) {
  BaseTestModule m;
  ShieldPolygonSet set{};
  uint8_t buf[MODU_SHIELD_MSG_CAPACITY];
  uint32_t len = 0;
  ASSERT_EQ(m.GeneratePlygonShieldMsg(&set, buf, sizeof(buf), &len), 0);
  EXPECT_EQ(Bytes(buf, buf + len), Bytes({0, 0}));
  const Bytes two = items({polygon(kTriangle), polygon({{0, 0}, {1, 1}})});
  ASSERT_EQ(m.AnalyzePlygonShieldMsg(two.data(), static_cast<int32_t>(two.size()), &set), 0);
  ASSERT_EQ(m.GeneratePlygonShieldMsg(&set, buf, sizeof(buf), &len), 0);
  EXPECT_EQ(Bytes(buf, buf + len), two);
  // Fewer polygons later: the count shrinks, later slots keep their contents.
  const Bytes one = polygon({{0.9f, 0.9f}});
  ASSERT_EQ(m.AnalyzePlygonShieldMsg(one.data(), static_cast<int32_t>(one.size()), &set), 0);
  EXPECT_EQ(set.nPolygonNum, 1);
  // Slot 1 still holds the two-point polygon of the earlier message, so readers must stop at
  // nPolygonNum and not look for an empty slot.
  EXPECT_EQ(set.stPolygon[1].nPointNum, 2u);
  EXPECT_EQ(m.GeneratePlygonShieldMsg(&set, nullptr, 8, &len), MODU_ERR_ARG);
  EXPECT_EQ(m.AnalyzePlygonShieldMsg(nullptr, 2, &set), MODU_ERR_ARG);
}

}  // namespace
