// RoiType and ExternRoiType messages, FixtureInfo, the parameter list and the
// module's part of a solution.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "modules/light/frame/module_helpers.h"
#include "modules/light/frame/module_log.h"

#include "modules/heavy/frame/tests/heavy_host_rig.h"

namespace {

// Distinct points, so a changed order or a lost point shows: points(3) gives (0.1, 0.9), (0.11,
// 0.88), (0.12, 0.86).
std::vector<ZRK_POINT_F> points(int n, float base = 0.1f) {
  std::vector<ZRK_POINT_F> p;
  for (int i = 0; i < n; ++i) p.push_back({base + 0.01f * i, 0.9f - 0.02f * i});
  return p;
}

// Builds a fixed payload of 48 bytes: the floats, the count right after them, then zeros. With
// seven floats the count sits at offset 28, and the header brings the message to 50 bytes.
std::string record48(const std::vector<float>& f, int32_t count) {
  std::string s;
  put_bytes(&s, f.data(), f.size() * 4);
  put_bytes(&s, &count, 4);
  s.resize(48, '\0');
  return s;
}

}  // namespace

// Sends each message to a new module and checks status, kind, mode and the bytes read back. A
// refused message leaves the starting state: kind 1, mode 0.
TEST(HeavyMessages, RoiTypeTable) {
  const std::string ring = msg_header(6) + record48({0.5f, 0.4f, 0.3f, 90, 0, 0.1f, 0.05f}, 12);
  const std::string row = msg_header(5) + record48({0.1f, 0.2f, 0.8f, 0.2f, 0.05f, 0.1f, 3}, 9);
  struct Case {
    const char* what;
    std::string msg;
    int32_t status;
    int32_t kind, mode;  // after the call
    std::string readback;  // empty: the message itself
  };
  const std::string box = msg_box(0.4f, 0.6f, 0.2f, 0.3f, 15);
  // The short rows sit just below the limit: a box needs 22 bytes and gets 21, and five points
  // need 6 + 8 * 5 = 46 and get 45. Bytes past the end of a box are accepted but dropped from the
  // readback. An unknown kind has a status of its own, and kind 255 puts back the whole image.
  const Case cases[] = {
      {"whole image", msg_header(1), 0, 1, 0, ""},
      {"box", box, 0, 2, 0, ""},
      {"box of 21 bytes", box.substr(0, 21), (int32_t)0xE0000001, 1, 0, msg_header(1)},
      {"annulus", msg_floats(3, {0.5f, 0.5f, 0.1f, 0.4f, 30, 120}), 0, 3, 1, ""},
      {"annulus short", msg_floats(3, {0.5f, 0.5f, 0.1f, 0.4f, 30}), (int32_t)0xE0000001, 1, 0,
       msg_header(1)},
      {"polygon of 32", msg_polygon(4, points(32)), 0, 4, 2, ""},
      {"polygon of 33", msg_polygon(4, points(33)), (int32_t)0xE0000001, 1, 0, msg_header(1)},
      {"polygon cut short", msg_polygon(4, points(5)).substr(0, 6 + 8 * 5 - 1),
       (int32_t)0xE0000001, 1, 0, msg_header(1)},
      {"polygon of 0", msg_polygon(4, {}), 0, 4, 2, ""},
      {"box row", row, 0, 5, 3, ""},
      {"box ring", ring, 0, 6, 4, ""},
      {"reset", msg_header(255), 0, 1, 0, msg_header(1)},
      {"kind 0", msg_header(0), (int32_t)0xE0000514, 1, 0, msg_header(1)},
      {"kind 7", msg_box(1, 1, 1, 1, 1).replace(0, 1, "\x07"), (int32_t)0xE0000514, 1, 0,
       msg_header(1)},
      {"one byte", std::string("\x02", 1), (int32_t)0xE0000001, 1, 0, msg_header(1)},
      {"trailing bytes", box + "xyz", 0, 2, 0, box},
  };
  for (const Case& c : cases) {
    // A new rig for each row keeps the state of one message from hiding the result of the next.
    HeavyRig rig;
    EXPECT_EQ(rig.Set("RoiType", c.msg), c.status) << c.what;
    EXPECT_EQ(rig.module.RoiKind(), c.kind) << c.what;
    EXPECT_EQ(rig.module.RoiMode(), c.mode) << c.what;
    const std::string back = rig.Get("RoiType");
    EXPECT_EQ(back, c.readback.empty() ? c.msg : c.readback) << c.what;
  }
  // -1 points: refused, the ROI stays as it was.
  HeavyRig rig;
  // Built by hand, since msg_polygon takes a negative count to mean the real number of points.
  std::string neg = msg_header(4);
  const int32_t minus = -1;
  put_bytes(&neg, &minus, 4);
  EXPECT_EQ(rig.Set("RoiType", neg), (int32_t)0xE0000001);
  EXPECT_EQ(rig.module.RoiMode(), 0);
}

TEST(HeavyMessages, RoiTypeDerivedShapes) {
  HeavyRig rig;
  ASSERT_EQ(rig.Set("RoiType", msg_header(6) +
                                   record48({0.5f, 0.4f, 0.3f, 90, 0, 0.1f, 0.05f}, 12)),
            0);
  // The ring of boxes also yields an annulus around its path: radius 0.3 and box height 0.1 give
  // 0.3 - 0.05 = 0.25 and 0.3 + 0.05 = 0.35. The angles 90 to 0 give an extent of 270.
  const RoiAnnulus& a = rig.module.StoredAnnulus();
  EXPECT_FLOAT_EQ(a.fInnerRadius, 0.25f);
  EXPECT_FLOAT_EQ(a.fOuterRadius, 0.35f);
  EXPECT_FLOAT_EQ(a.fStartAngle, 90);
  EXPECT_FLOAT_EQ(a.fAngleOrExtent, 270);
  EXPECT_FLOAT_EQ(a.fCenterY, 0.4f);

  ASSERT_EQ(rig.Set("RoiType", msg_floats(3, {0.5f, 0.5f, 0.1f, 0.4f, 30, 30})), 0);
  EXPECT_FLOAT_EQ(rig.module.StoredAnnulus().fAngleOrExtent, 360);  // equal angles: full circle
  // The stored message keeps the end angle as it was sent, while the derived annulus holds the
  // extent.
  EXPECT_FLOAT_EQ(rig.module.StoredAnnulusMsg().fAngleOrExtent, 30);

  // A failed message keeps the previous ROI.
  ASSERT_EQ(rig.Set("RoiType", msg_box(0.4f, 0.6f, 0.2f, 0.3f, 15)), 0);
  EXPECT_EQ(rig.Set("RoiType", msg_box(0.1f, 0.1f, 0.1f, 0.1f, 0).substr(0, 21)),
            (int32_t)0xE0000001);
  EXPECT_FLOAT_EQ(rig.module.StoredBox().fCenterX, 0.4f);
  EXPECT_EQ(rig.module.RoiKind(), 2);
}

// Shows how a shield list is read: record by record, keeping those before the first bad one.
// Whether the call also reports an error depends on what is wrong with that record.
TEST(HeavyMessages, ShieldTable) {
  auto shield = [](int n, float base) { return msg_polygon(4, points(n, base)); };
  std::string nine;
  // The shields have 3 to 11 points. The ninth takes 6 + 8 * 11 = 94 bytes, which is the part cut
  // from the expected readback.
  for (int i = 0; i < 9; ++i) nine += shield(3 + i, 0.01f * i);
  struct Case {
    const char* what;
    std::string msg;
    int32_t status;
    int32_t count;
    std::string readback;
  };
  // At most eight shields are kept, and a ninth is dropped without an error. A wrong kind in the
  // second record gives an error status, whereas too many points or a record cut short just ends
  // the list with status 0. In all three cases the first shield stays. An empty list reads back as
  // two zero bytes.
  const Case cases[] = {
      {"empty list", std::string("\0\0", 2), 0, 0, std::string("\0\0", 2)},
      {"two shields", shield(4, 0.1f) + shield(32, 0.2f), 0, 2, ""},
      {"nine records", nine, 0, 8, nine.substr(0, nine.size() - (6 + 8 * 11))},
      {"kind 3 second", shield(4, 0.1f) + msg_polygon(3, points(4)), (int32_t)0xE0000018, 1,
       shield(4, 0.1f)},
      {"33 points second", shield(4, 0.1f) + shield(33, 0.2f), 0, 1, shield(4, 0.1f)},
      {"second cut short", shield(4, 0.1f) + shield(5, 0.2f).substr(0, 20), 0, 1,
       shield(4, 0.1f)},
  };
  for (const Case& c : cases) {
    HeavyRig rig;
    // Starts with three shields, so the counts below prove that a new message replaces the old
    // list and does not add to it.
    ASSERT_EQ(rig.Set("ExternRoiType", shield(5, 0.3f) + shield(6, 0.3f) + shield(7, 0.3f)), 0);
    EXPECT_EQ(rig.Set("ExternRoiType", c.msg), c.status) << c.what;
    EXPECT_EQ(rig.module.Shields().nCount, c.count) << c.what;
    EXPECT_EQ(rig.Get("ExternRoiType"), c.readback.empty() ? c.msg : c.readback) << c.what;
  }
}

TEST(HeavyMessages, GetParamBuffersAndNames) {
  HeavyRig rig;
  ASSERT_EQ(rig.Set("RoiType", msg_box(0.4f, 0.6f, 0.2f, 0.3f, 15)), 0);
  std::vector<char> buf(22, 'q');
  uint32_t length = 0;
  // The message has 22 bytes, but the buffer must hold one more: 22 is refused and 23 is accepted.
  // The length is reported even when the call refuses.
  EXPECT_EQ(rig.module.GetParam("RoiType", buf.data(), 22, &length), (int32_t)0xE0000012);
  EXPECT_EQ(length, 22u);
  EXPECT_EQ(rig.module.GetParam("RoiType", buf.data(), -5, &length), (int32_t)0xE0000012);
  buf.assign(23, 'q');
  EXPECT_EQ(rig.module.GetParam("RoiType", buf.data(), 23, &length), 0);
  EXPECT_EQ(rig.module.GetParam("Nothing", buf.data(), 23, &length), (int32_t)0xE000030D);
  EXPECT_EQ(rig.module.SetParam("Nothing", "1", 1), (int32_t)0xE000030D);
  EXPECT_EQ(rig.module.GetParam(nullptr, buf.data(), 23, &length), (int32_t)0xE0000001);
  EXPECT_EQ(rig.module.GetParam("RoiType", nullptr, 23, &length), (int32_t)0xE0000001);
  EXPECT_EQ(rig.module.SetParam("RoiType", nullptr, 2), (int32_t)0xE0000001);
  // A failed message still marks the ROI as changed, so nothing else moves.
  EXPECT_EQ(rig.module.SetParam("RoiType", "\x09\x00", 2), (int32_t)0xE0000514);
}

// Covers the text form of the pose: an Init line with three numbers sets both the init and the run
// pose, and scales left out become 1.
TEST(HeavyMessages, FixtureInfo) {
  HeavyRig rig;
  ASSERT_EQ(rig.Set("FixtureInfo", "Init 10 20 30"), 0);
  const ZRKALIGN_POSE& p = rig.module.InitPose();
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 20);
  EXPECT_EQ(p.angle, 30);
  EXPECT_EQ(p.scale_x, 1);
  EXPECT_EQ(p.scale_y, 1);
  EXPECT_EQ(rig.module.RunPose().angle, 30);
  EXPECT_EQ(rig.Get("FixtureInfo"), "Init 10.000000 20.000000 30.000000 1.000000 1.000000");
  // Too small for the text: refused, nothing written.
  std::vector<char> buf(20, 'q');
  // A marker value: unlike RoiType above, this parameter leaves the length untouched when the
  // buffer is too small.
  uint32_t length = 77;
  EXPECT_EQ(rig.module.GetParam("FixtureInfo", buf.data(), 20, &length), (int32_t)0xE0000012);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(20, 'q'));
  EXPECT_EQ(length, 77u);
  // A value without a terminating NUL is read within its length only.
  const char text[] = {'I', 'n', 'i', 't', ' ', '5', '9'};
  // Six bytes cover \"Init 5\" only. Reading on into the 9 would give 59.
  ASSERT_EQ(rig.module.SetParam("FixtureInfo", text, 6), 0);
  EXPECT_EQ(rig.module.InitPose().x, 5);
  // Setting an ROI makes it relative to the last run pose.
  ASSERT_EQ(rig.Set("FixtureInfo", "Init 1 2 3 4 5"), 0);
  // The init pose is taken from the run pose, which the line above set to the same values, so
  // scale_y stays 5.
  ASSERT_EQ(rig.Set("RoiType", msg_header(1)), 0);
  EXPECT_EQ(rig.module.InitPose().scale_y, 5);
}

// Follows the parameters through the host's list and through a saved solution, with both
// containers also tried when full.
TEST(HeavyMessages, ParamListAndSolution) {
  HeavyRig rig;
  std::unique_ptr<OvParamValueList> list(new OvParamValueList());
  ASSERT_EQ(rig.module.GetAllParamList(list.get()), 0);
  ASSERT_EQ(list->nNum, 1);
  EXPECT_STREQ(list->stParam[0].szName, "FixtureInfo");
  // Before any fixture is set the scales read 0 and not 1; the default of 1 applies only when an
  // Init line is parsed.
  EXPECT_STREQ(list->stParam[0].szValue, "Init 0.000000 0.000000 0.000000 0.000000 0.000000");
  {
    // A configuration of 256 parameters leaves no room for the fixture entry.
    char dir[] = "/tmp/heavy_params_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file =
        std::string(dir) + "/" + WideToUtf8CString(GetAlgorithmXmlName().c_str());
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "<?xml version=\"1.0\"?>\n<ModuleConfig>\n");
    for (int i = 0; i < 256; ++i) fprintf(f, "<Param Name=\"P%d\" Value=\"%d\"/>\n", i, i);
    fprintf(f, "</ModuleConfig>\n");
    fclose(f);
    // Created after the file is closed, because the directory is handed over during construction.
    HeavyRig full(dir);
    // With no free entry the call still succeeds; the fixture is left out and the last configured
    // parameter stays in place.
    EXPECT_EQ(full.module.GetAllParamList(list.get()), 0);
    EXPECT_EQ(list->nNum, 256);
    EXPECT_STREQ(list->stParam[255].szName, "P255");
    // The file goes first, as rmdir removes only empty directories.
    remove(file.c_str());
    rmdir(dir);
  }
  EXPECT_EQ(rig.module.GetAllParamList(nullptr), (int32_t)0xE0000001);

  ASSERT_EQ(rig.Set("FixtureInfo", "Init 3 4 5 2 2"), 0);
  const std::string roi = msg_polygon(4, points(7));
  const std::string shields = msg_polygon(4, points(3)) + msg_polygon(4, points(4));
  ASSERT_EQ(rig.Set("RoiType", roi), 0);
  ASSERT_EQ(rig.Set("ExternRoiType", shields), 0);
  std::unique_ptr<SAVE_MODULE_DATA_PARAM> save(new SAVE_MODULE_DATA_PARAM());
  save->nDataNum = 1;  // a blob of someone else's stays first
  ASSERT_EQ(rig.module.SaveModuleData(save.get()), 0);
  EXPECT_EQ(save->bHasData, 1u);
  ASSERT_EQ(save->nDataNum, 3);
  EXPECT_STREQ(save->stData[1].szName, "RoiType");
  // Compared by length, since the blob is binary and contains zeros.
  EXPECT_EQ(std::string(static_cast<char*>(save->stData[1].pData), save->stData[1].nDataLen), roi);
  EXPECT_STREQ(save->stData[2].szName, "ExternRoiType");

  // A second module loads what the first one saved. The pose arrives as well, although the save
  // added only two blobs, so it does not travel as a blob of its own.
  HeavyRig other;
  ASSERT_EQ(other.module.LoadModuleData(save.get()), 0);
  EXPECT_EQ(other.Get("RoiType"), roi);
  EXPECT_EQ(other.Get("ExternRoiType"), shields);
  EXPECT_EQ(other.Get("FixtureInfo"), "Init 3.000000 4.000000 5.000000 2.000000 2.000000");

  // A full blob list takes no more entries.
  std::unique_ptr<SAVE_MODULE_DATA_PARAM> full(new SAVE_MODULE_DATA_PARAM());
  // One slot is free: the first blob takes it and the second finds no room, so the call reports an
  // error with the count at the maximum.
  full->nDataNum = OV_MODULE_DATA_BLOCK_MAX - 1;
  EXPECT_EQ(rig.module.SaveModuleData(full.get()), (int32_t)0xE0000012);
  EXPECT_EQ(full->nDataNum, OV_MODULE_DATA_BLOCK_MAX);
  // With no slot free the count must not move past the maximum.
  full->nDataNum = OV_MODULE_DATA_BLOCK_MAX;
  EXPECT_EQ(rig.module.SaveModuleData(full.get()), (int32_t)0xE0000012);
  EXPECT_EQ(full->nDataNum, OV_MODULE_DATA_BLOCK_MAX);
  EXPECT_EQ(rig.module.SaveModuleData(nullptr), (int32_t)0xE0000001);
  EXPECT_EQ(rig.module.LoadModuleData(nullptr), (int32_t)0xE0000001);
}
