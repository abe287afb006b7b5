// Base parameters, parameter lists and the solution blocks.
#include <gtest/gtest.h>
#include <math.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"
#include "testkit/base_test_module.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The buffer starts zeroed, so a refused read records a failure and gives an empty string instead
// of stray bytes.
std::string fixture_text(COvAlgModuleBase* m) {
  char buf[256] = {};
  uint32_t len = 0;
  EXPECT_EQ(m->GetParam("FixtureInfo", buf, sizeof(buf), &len), 0);
  return buf;
}

// The length passed leaves the terminator out.
int32_t set_text(COvAlgModuleBase* m, const char* name, const char* text) {
  return m->SetParam(name, text, static_cast<int32_t>(strlen(text)));
}

// One box item as the parameter carries it: two leading bytes, then the record's five floats, 22
// bytes in all.
Bytes box_msg(const RoiBox& b) {
  Bytes msg;
  put_item(&msg, 2, &b, 20);
  return msg;
}

// Numbers missing at the end of an "Init" text read as 0. Text with another leading word is
// accepted with status 0 but leaves the pose at zero. Either way the run pose equals the init pose
// afterwards, so no ROI would be moved.
TEST(ModuleBaseParams, FixtureInfoText) {
  struct Case {
    const char* set;
    const char* get;
  } cases[] = {
      {"Init 10 20 30 1 1", "Init 10.000000 20.000000 30.000000 1.000000 1.000000"},
      {"Pose 10 20 30 1 1", "Init 0.000000 0.000000 0.000000 0.000000 0.000000"},
      {"Init 1.5 -2", "Init 1.500000 -2.000000 0.000000 0.000000 0.000000"},
  };
  for (const Case& c : cases) {
    BaseTestModule m;
    ASSERT_EQ(set_text(&m, "FixtureInfo", c.set), 0);
    EXPECT_EQ(fixture_text(&m), c.get);
    EXPECT_TRUE(FixtureEqual(m.fixture_init(), m.fixture_run()));
  }
  // A buffer too small for the text: refused, nothing written.
  BaseTestModule m;
  ASSERT_EQ(set_text(&m, "FixtureInfo", "Init 10 20 30 1 1"), 0);
  // The text has 52 characters, so a buffer of 52 is one byte short for the terminator and 53 is
  // the smallest that works.
  const size_t need = strlen("Init 10.000000 20.000000 30.000000 1.000000 1.000000");
  std::vector<char> buf(need, 'z');
  uint32_t len = 0;
  EXPECT_EQ(m.GetParam("FixtureInfo", buf.data(), static_cast<int32_t>(need), &len),
            MODU_ERR_BUFFER);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(need, 'z'));
  buf.assign(need + 1, 'z');
  EXPECT_EQ(m.GetParam("FixtureInfo", buf.data(), static_cast<int32_t>(need + 1), &len), 0);
}

TEST(ModuleBaseParams, MessageAnswersMustFitTheBuffer) {
  BaseTestModule m;
  const Bytes msg = box_msg({0.5f, 0.5f, 0.2f, 0.2f, 0});
  ASSERT_EQ(set_msg(&m, "RoiType", msg), 0);
  std::vector<char> buf(64, 'z');
  uint32_t len = 0;
  // A message needs one byte more than its own length, as text does: 22 bytes are refused in a
  // buffer of 22 and fit in 23. The refusal still reports the length, so a caller can learn the
  // size to allocate.
  EXPECT_EQ(m.GetParam("RoiType", buf.data(), 22, &len), MODU_ERR_BUFFER);
  EXPECT_EQ(len, 22u);
  EXPECT_EQ(buf[0], 'z');
  EXPECT_EQ(m.GetParam("RoiType", buf.data(), 23, &len), 0);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), msg);
  // A fresh module's shields: the two-byte empty message.
  BaseTestModule fresh;
  EXPECT_EQ(get_msg(&fresh, "ExternRoiType"), Bytes({0, 0}));
  EXPECT_EQ(get_msg(&fresh, "RoiType"), Bytes({1, 0}));
  // The spare byte is asked for even with the two-byte empty message.
  EXPECT_EQ(fresh.GetParam("ExternRoiType", buf.data(), 2, &len), MODU_ERR_BUFFER);
}

TEST(ModuleBaseParams, NamesAndMissingArguments) {
  BaseTestModule m;
  char buf[64];
  uint32_t len = 0;
  // Names must match exactly: other case, a trailing space, a mere beginning of a name and the
  // empty name are each unknown, for reading and for writing.
  for (const char* name : {"roitype", "RoiType ", "Fixture", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(m.GetParam(name, buf, sizeof(buf), &len), MODU_ERR_UNKNOWN_PARAM);
    EXPECT_EQ(m.SetParam(name, "x", 1), MODU_ERR_UNKNOWN_PARAM);
  }
  EXPECT_EQ(m.GetParam(nullptr, buf, sizeof(buf), &len), MODU_ERR_ARG);
  EXPECT_EQ(m.GetParam("RoiType", nullptr, 64, &len), MODU_ERR_ARG);
  EXPECT_EQ(m.SetParam(nullptr, "x", 1), MODU_ERR_ARG);
  EXPECT_EQ(m.SetParam("RoiType", nullptr, 1), MODU_ERR_ARG);
  EXPECT_EQ(m.GetAllParamList(nullptr), MODU_ERR_ARG);
  EXPECT_EQ(m.SetAllParamList(nullptr), MODU_ERR_ARG);
  EXPECT_EQ(m.SaveModuleData(nullptr), MODU_ERR_ARG);
  EXPECT_EQ(m.LoadModuleData(nullptr), MODU_ERR_ARG);
  // An unparsable message: refused, the stored ROI stays.
  const Bytes bad = {9, 0};
  // The first byte is the item's kind, and 9 is none the module takes. The message is refused
  // before it replaces anything, so the fresh module's answer still comes back.
  EXPECT_EQ(set_msg(&m, "RoiType", bad), MODU_ERR_ROI_KIND);
  EXPECT_EQ(get_msg(&m, "RoiType"), Bytes({1, 0}));
  EXPECT_EQ(set_msg(&m, "ExternRoiType", Bytes({2, 0, 1, 1})), MODU_ERR_ROI_VALUE);
}

// After a run whose run pose differs from the init pose: the ROI reads back
// moved, the saved block stays unmoved, and setting the read-back message
// makes the poses equal with the shields moved too.
TEST(ModuleBaseParams, RoiTypeReadsBackMovedWhileTheSavedBlockStaysUnmoved) {
  BaseTestModule m;
  const RoiBox stored = {0.5f, 0.5f, 0.2f, 0.1f, 0};
  const Bytes msg = box_msg(stored);
  ASSERT_EQ(set_msg(&m, "RoiType", msg), 0);
  Bytes shield;
  put_polygon(&shield, {{0.4f, 0.4f}, {0.6f, 0.4f}, {0.5f, 0.6f}});
  ASSERT_EQ(set_msg(&m, "ExternRoiType", shield), 0);

  // Width and height differ on purpose: a mix-up of the two when turning fractions into pixels
  // would show in the results.
  HostInput in(200, 100);
  // A pose is given as x, y, angle in degrees, then the two scales.
  const float init[5] = {100, 50, 0, 1, 1}, run[5] = {120, 60, 90, 1, 1};
  in.fixture(init, run);
  HostOutput out;
  ASSERT_EQ(m.Process(in.get(), out.get()), 0);
  ASSERT_FALSE(FixtureEqual(m.fixture_init(), m.fixture_run()));

  // Rotated 90 degrees about (100, 50), moved to (120, 60).
  const Bytes moved = get_msg(&m, "RoiType");
  ASSERT_EQ(moved.size(), 22u);
  RoiBox b;
  memcpy(&b, moved.data() + 2, 20);
  // The box centre, (0.5 * 200, 0.5 * 100) = (100, 50), is the init point itself, so it lands on
  // the run point whatever the turn. Both scales are 1, so the width stays 0.2, and the angle
  // becomes 0 + 90.
  EXPECT_NEAR(b.fCenterX, 120.0f / 200, 1e-5);
  EXPECT_NEAR(b.fCenterY, 60.0f / 100, 1e-5);
  EXPECT_NEAR(b.fWidth, 0.2f, 1e-5);
  EXPECT_NEAR(b.fAngle, 90, 1e-4);

  SAVE_MODULE_DATA_PARAM* save = new SAVE_MODULE_DATA_PARAM();
  // The holder frees the record even when an ASSERT below leaves the test early.
  std::unique_ptr<SAVE_MODULE_DATA_PARAM> holder(save);
  ASSERT_EQ(m.SaveModuleData(save), 0);
  EXPECT_EQ(save->bHasData, 1u);
  ASSERT_EQ(save->nDataNum, 2);
  EXPECT_STREQ(save->stData[0].szName, "RoiType");
  // The block is compared with the message first set, not with the moved one: saving moved data
  // would shift the ROI again at the next load.
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(save->stData[0].pData),
                  static_cast<uint8_t*>(save->stData[0].pData) + save->stData[0].nDataLen),
            msg);
  EXPECT_STREQ(save->stData[1].szName, "ExternRoiType");
  EXPECT_EQ(save->stData[1].nDataLen, shield.size());
  // The parameter list has "FixtureInfo" appended.
  ASSERT_EQ(save->stParamList.nNum, 1);
  EXPECT_STREQ(save->stParamList.stParam[0].szName, "FixtureInfo");

  // The moved shields, read back before the set below.
  const Bytes movedShield = get_msg(&m, "ExternRoiType");
  RoiPoint p0;
  // The first vertex starts after six leading bytes of the polygon message.
  memcpy(&p0, movedShield.data() + 6, 8);
  // (80, 40) relative (-20, -10), turned: (10, -20), at (130, 40).
  EXPECT_NEAR(p0.fX, 130.0f / 200, 1e-5);
  EXPECT_NEAR(p0.fY, 40.0f / 100, 1e-5);

  ASSERT_EQ(set_msg(&m, "RoiType", moved), 0);
  EXPECT_TRUE(FixtureEqual(m.fixture_init(), m.fixture_run()));
  // With equal poses nothing is moved on reading, so the bytes come back exactly. Were the old
  // poses kept, the ROI would be turned and shifted a second time.
  EXPECT_EQ(get_msg(&m, "RoiType"), moved);
  EXPECT_EQ(get_msg(&m, "ExternRoiType"), movedShield);
}

// Angles read back moved by the turn and brought down by 360 when above 180: 350 reads as -10, and
// 170 + 20 = 190 as -170. Equal start and end angles, a full turn, stay equal after the move.
TEST(ModuleBaseParams, MovedSectorAnglesAndCalipersReadBack) {
  struct Case {
    const char* name;
    float start, end, turn;
    float want_start, want_end;
  } cases[] = {
      {"sweep across zero", 350, 10, 0.0f, -10, 10},
      {"full turn", 30, 30, 10, 40, 40},
      {"end past 180", 100, 170, 20, 120, -170},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BaseTestModule m;
    Bytes msg;
    const RoiAnnulus a = {0.5f, 0.5f, 0.1f, 0.2f, c.start, c.end};
    // A sector is kind 3 with six floats, so its message is 2 + 24 = 26 bytes.
    put_item(&msg, 3, &a, 24);
    ASSERT_EQ(set_msg(&m, "RoiType", msg), 0);
    HostInput in(100, 100);
    // A shift as well, so the poses differ even without a turn.
    const float init[5] = {50, 50, 0, 1, 1}, run[5] = {55, 50, c.turn, 1, 1};
    in.fixture(init, run);
    HostOutput out;
    ASSERT_EQ(m.Process(in.get(), out.get()), 0);
    const Bytes back = get_msg(&m, "RoiType");
    ASSERT_EQ(back.size(), 26u);
    RoiAnnulus r;
    memcpy(&r, back.data() + 2, 24);
    // The centre at 50 pixels moves by 55 - 50 = 5, which is 0.55 of the width.
    EXPECT_NEAR(r.fCenterX, 0.55f, 1e-5);
    EXPECT_NEAR(r.fStartAngle, c.want_start, 1e-3);
    // In a message this field holds the end angle; in the shapes of a run it holds the sweep.
    EXPECT_NEAR(r.fAngleOrExtent, c.want_end, 1e-3);
    EXPECT_NEAR(r.fOuterRadius, 0.2f, 1e-5);
  }

  // Calipers move their points and keep their counts.
  BaseTestModule m;
  Bytes msg;
  // The line runs from (0.2, 0.5) to (0.6, 0.5) with 3 boxes. The poses shift it by (10, -10)
  // pixels in a 100 x 100 image, so the start is expected at (0.3, 0.4) and the end at x = 0.7.
  const LineCaliperRoi line = {0.2f, 0.5f, 0.6f, 0.5f, 0.1f, 0.05f, 0, 3};
  put_item(&msg, 5, &line, 32);
  ASSERT_EQ(set_msg(&m, "RoiType", msg), 0);
  HostInput in(100, 100);
  const float init[5] = {50, 50, 0, 1, 1}, run[5] = {60, 40, 0, 1, 1};
  in.fixture(init, run);
  HostOutput out;
  ASSERT_EQ(m.Process(in.get(), out.get()), 0);
  const Bytes back = get_msg(&m, "RoiType");
  ASSERT_EQ(back.size(), 34u);
  LineCaliperRoi r;
  memcpy(&r, back.data() + 2, 32);
  EXPECT_NEAR(r.fStartX, 0.3f, 1e-5);
  EXPECT_NEAR(r.fStartY, 0.4f, 1e-5);
  EXPECT_NEAR(r.fEndX, 0.7f, 1e-5);
  EXPECT_NEAR(r.fBoxWidth, 0.1f, 1e-5);
  EXPECT_EQ(r.nBoxNum, 3);
}

TEST(ModuleBaseParams, ParameterLists) {
  BaseTestModule m;
  std::unique_ptr<OvParamValueList> list(new OvParamValueList());
  // 300 entries: only the first 256 are applied (the last applied wins).
  list->nNum = 300;
  for (int i = 0; i < 256; ++i) {
    strcpy(list->stParam[i].szName, "FixtureInfo");
    snprintf(list->stParam[i].szValue, sizeof(list->stParam[i].szValue), "Init %d 0 0 1 1", i);
  }
  EXPECT_EQ(m.SetAllParamList(list.get()), 0);
  EXPECT_FLOAT_EQ(m.fixture_init().fPointX, 255);

  // A list the host left full gets nothing added.
  list->nNum = 256;
  void* handle = OvHost_CreateModuleHandle(3, 0, nullptr);
  m.m_hModule = handle;
  OvHost_ClearInjections();
  // The injected status 0 stands in for the host's own answer, so the list keeps the 256 entries
  // set above and has no room for the module's own.
  ASSERT_EQ(OvHost_InjectStatus("OV_M_GetCurrentConfigByFile", nullptr, 1, 0), 0);
  EXPECT_EQ(m.GetAllParamList(list.get()), 0);
  OvHost_ClearInjections();
  EXPECT_EQ(list->nNum, 256);
  memset(list.get(), 0, sizeof(OvParamValueList));
  // Now the host call is real and adds nothing, so the module's pose text becomes the first and
  // only entry.
  EXPECT_EQ(m.GetAllParamList(list.get()), 0);
  ASSERT_EQ(list->nNum, 1);
  EXPECT_STREQ(list->stParam[0].szValue, "Init 255.000000 0.000000 0.000000 1.000000 1.000000");
  // The handle is taken out of the module before it is destroyed, so the module keeps no pointer
  // to it.
  m.m_hModule = nullptr;
  OvHost_DestroyModuleHandle(handle);
}

TEST(ModuleBaseParams, LoadModuleDataAppliesListThenBlocks) {
  std::unique_ptr<SAVE_MODULE_DATA_PARAM> rec(new SAVE_MODULE_DATA_PARAM());
  rec->stParamList.nNum = 1;
  strcpy(rec->stParamList.stParam[0].szName, "FixtureInfo");
  strcpy(rec->stParamList.stParam[0].szValue, "Init 5 6 7 1 1");
  Bytes roi = box_msg({0.3f, 0.3f, 0.1f, 0.1f, 0});
  Bytes shield;
  put_polygon(&shield, {{0.1f, 0.1f}, {0.2f, 0.2f}, {0.1f, 0.2f}});
  // The first block has a name but neither data nor length, and loading must still return 0 and go
  // on to the two blocks behind it.
  rec->nDataNum = 3;
  strcpy(rec->stData[0].szName, "ModelBinaryData");
  strcpy(rec->stData[1].szName, "RoiType");
  // The record only points into these vectors, so they have to live, unchanged, until the last
  // load is done.
  rec->stData[1].pData = roi.data();
  rec->stData[1].nDataLen = static_cast<uint32_t>(roi.size());
  strcpy(rec->stData[2].szName, "ExternRoiType");
  rec->stData[2].pData = shield.data();
  rec->stData[2].nDataLen = static_cast<uint32_t>(shield.size());

  for (uint32_t flag : {0u, 1u}) {
    SCOPED_TRACE(flag);
    BaseTestModule m;
    // The parameter list applies with either flag, while the blocks count only when the flag is
    // set: with 0 the ROI stays that of a fresh module and no shield polygon appears.
    rec->bHasData = flag;
    EXPECT_EQ(m.LoadModuleData(rec.get()), 0);
    EXPECT_FLOAT_EQ(m.fixture_init().fPointX, 5);
    EXPECT_EQ(get_msg(&m, "RoiType"), flag ? roi : Bytes({1, 0}));
    EXPECT_EQ(m.shield().nPolygonNum, flag ? 1 : 0);
  }
}

TEST(ModuleBaseParams, MovingThatFailsGivesTheUnmovedRoi) {
  BaseTestModule m;
  const Bytes msg = box_msg({0.5f, 0.5f, 0.2f, 0.1f, 0});
  ASSERT_EQ(set_msg(&m, "RoiType", msg), 0);
  HostInput in(100, 100);
  // A scale ratio beyond the float range: the moved values are not finite.
  const float init[5] = {50, 50, 0, 1e-6f, 1e-6f}, run[5] = {60, 50, 0, 3e38f, 3e38f};
  in.fixture(init, run);
  HostOutput out;
  // The run's status is left unchecked, as only the two poses it stores matter here.
  m.Process(in.get(), out.get());
  ASSERT_FALSE(FixtureEqual(m.fixture_init(), m.fixture_run()));
  EXPECT_EQ(get_msg(&m, "RoiType"), msg);
  // Without shields the moved shield message is the empty one.
  EXPECT_EQ(get_msg(&m, "ExternRoiType"), Bytes({0, 0}));
}

}  // namespace
