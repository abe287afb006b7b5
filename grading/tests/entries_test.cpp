// The process entries through ZRKSYMBOLVERIFY_Process with a recording
// procedure row: what each entry hands a driver, which codes it grades,
// clears or refuses, and how driver statuses end a call.
#include <gtest/gtest.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <vector>

#include "grading/tests/grading_rig.h"
#include "support/geometry/zrk_geometry.h"

using grading_test::DriveCall;
using grading_test::Handle;
using grading_test::recorder;
using grading_test::RecordingRows;

namespace {

// Holds the pixel bytes and a descriptor that points into them. The pitch is 8 bytes more than the
// width, so code that mistakes the width for the pitch gives a visible difference. desc.plane[0]
// points into this object's own vector, so a copied Image would still describe the pixels of the
// one it was copied from. The buffer has one byte per pixel; a test that asks for a wider format
// must supply its own plane and pitch.
struct Image {
  std::vector<uint8_t> pixels;
  ZRK_IMAGE desc{};
  Image(int32_t w, int32_t h, int32_t format = ZRK_IMG_MONO8) : pixels((size_t)(w + 8) * h, 128) {
    desc.format = format;
    desc.width = w;
    desc.height = h;
    desc.pitch[0] = w + 8;
    desc.plane[0] = pixels.data();
  }
};

// Builds a square code by its corner points, running top-left, top-right, bottom-right,
// bottom-left with y downwards. Form 1 makes the region use the corners instead of the box. The
// far corner lies at x0 + side, so with inclusive pixels the square covers side + 1 columns. The
// memset leaves the fields not set here at zero, so a test can switch on one field at a time.
ZRKSYMBOLVERIFY_CODE_2D Dm(int x0, int y0, int side, uint32_t size = 5, uint32_t polarity = 1) {
  ZRKSYMBOLVERIFY_CODE_2D c;
  memset(&c, 0, sizeof(c));
  c.region.shape.corner[0] = {x0, y0};
  c.region.shape.corner[1] = {x0 + side, y0};
  c.region.shape.corner[2] = {x0 + side, y0 + side};
  c.region.shape.corner[3] = {x0, y0 + side};
  c.region.form = 1;
  c.kind = ZRKSYMBOLVERIFY_KIND_DM;
  c.size = size;
  c.polarity = polarity;
  return c;
}

// The version travels in the same size field that holds the size number of a Data Matrix code, and
// the polarity is left at 0.
ZRKSYMBOLVERIFY_CODE_2D Qr(int x0, int y0, int side, uint32_t version = 2) {
  ZRKSYMBOLVERIFY_CODE_2D c = Dm(x0, y0, side, version, 0);
  c.kind = ZRKSYMBOLVERIFY_KIND_QR;
  return c;
}

// One 2-D call together with the arrays it needs. A test sets codes, calls Process, then reads out
// and grades.
struct Run2d {
  std::vector<ZRKSYMBOLVERIFY_CODE_2D> codes;
  std::vector<ZRKSYMBOLVERIFY_GRADE_2D> grades;
  ZRKSYMBOLVERIFY_PROC_OUT out{};
  int32_t Process(void* h, uint32_t key, const ZRK_IMAGE* img, uint32_t standard = 1,
                  uint32_t label = 1) {
    // The records are filled with 0xEE before the call so that three outcomes can be told apart
    // afterwards: cleared (all zero), written by a driver, and not reached. This also wipes the
    // results of an earlier call on the same Run2d.
    grades.assign(codes.size(), ZRKSYMBOLVERIFY_GRADE_2D{});
    memset(grades.data(), 0xEE, grades.size() * sizeof(grades[0]));
    ZRKSYMBOLVERIFY_PROC_IN in{img, codes.data(), (int32_t)codes.size(), standard, label, 0};
    // The count starts at -1, so a call that fails before it stores a count still shows -1, while
    // an empty success shows 0.
    out = ZRKSYMBOLVERIFY_PROC_OUT{grades.data(), -1, 0};
    return ZRKSYMBOLVERIFY_Process(h, key, &in, sizeof(in), &out, sizeof(out));
  }
  bool Cleared(size_t i) const {
    const uint8_t* p = (const uint8_t*)&grades[i];
    for (size_t k = 0; k < sizeof(grades[i]); ++k)
      if (p[k] != 0) return false;
    return true;
  }
  // Cleared and marked as outside what the procedure grades.
  bool NotGraded(size_t i) const {
    const uint8_t* p = (const uint8_t*)&grades[i];
    // The 1 is expected in the byte at the field's offset, with zero in all other bytes, padding
    // included. If the field is wider than a byte, this matches the little-endian form of 1.
    for (size_t k = 0; k < sizeof(grades[i]); ++k)
      if (p[k] != (k == offsetof(ZRKSYMBOLVERIFY_GRADE_2D, not_graded) ? 1 : 0)) return false;
    return true;
  }
  // One byte is enough here, because a cleared or not-graded record starts with 0 or 1 and so
  // cannot start with 0xEE.
  bool Untouched(size_t i) const { return ((const uint8_t*)&grades[i])[0] == 0xEE; }
};

TEST(SymverifyEntries, HeadChecks) {
  RecordingRows rows;
  // In these tests the third argument has bit key - 1 set for the keys that the handle then
  // processes: 1 for key 1, 2 for key 2, 4 for key 3, and 7 for all three.
  Handle g(256, 256, 7);
  ASSERT_EQ(g.status, 0);
  Image img(128, 128);
  ZRKSYMBOLVERIFY_PROC_IN in{&img.desc, nullptr, 0, 1, 1, 0};
  ZRKSYMBOLVERIFY_PROC_OUT out{nullptr, -1, 0};
  // The record sizes must match exactly and depend on the key. The input is 32 bytes throughout;
  // the output is 16 bytes for keys 1 and 2 but 56 for key 3, so the next two calls fail by using
  // the other key's size.
  EXPECT_EQ(ZRKSYMBOLVERIFY_Process(g.h, 1, &in, 31, &out, 16), ZRK_ERR_IO_SIZE);
  EXPECT_EQ(ZRKSYMBOLVERIFY_Process(g.h, 1, &in, 32, &out, 56), ZRK_ERR_IO_SIZE);
  EXPECT_EQ(ZRKSYMBOLVERIFY_Process(g.h, 3, &in, 32, &out, 16), ZRK_ERR_IO_SIZE);

  // One edit to an otherwise good call, with the status expected from key 1 and from key 3. The
  // edit is a plain function pointer, so the lambdas in the table cannot capture anything.
  struct Case {
    const char* what;
    void (*edit)(ZRKSYMBOLVERIFY_PROC_IN* in, ZRK_IMAGE* d);
    int32_t key1, key3;
  };
  // The two keys differ on purpose. Key 3 accepts a width of 63 and an unknown standard or label
  // and returns 0, whereas key 1 refuses them. An image wider than the handle's 256 is the
  // reverse: key 3 refuses it, while key 1 lets it through here because it limits the region
  // around a code and not the image.
  const Case cases[] = {
      {"fine", [](ZRKSYMBOLVERIFY_PROC_IN*, ZRK_IMAGE*) {}, 0, 0},
      {"null image", [](ZRKSYMBOLVERIFY_PROC_IN* i, ZRK_IMAGE*) { i->image = nullptr; }, ZRK_ERR_NULL, ZRK_ERR_NULL},
      {"unknown format", [](ZRKSYMBOLVERIFY_PROC_IN*, ZRK_IMAGE* d) { d->format = 7; }, ZRK_ERR_IMG_FORMAT, ZRK_ERR_IMG_FORMAT},
      {"null plane", [](ZRKSYMBOLVERIFY_PROC_IN*, ZRK_IMAGE* d) { d->plane[0] = nullptr; }, ZRK_ERR_IMG_PLANE, ZRK_ERR_IMG_PLANE},
      {"pitch below width", [](ZRKSYMBOLVERIFY_PROC_IN*, ZRK_IMAGE* d) { d->pitch[0] = 100; }, ZRK_ERR_IMG_PITCH, ZRK_ERR_IMG_PITCH},
      {"width 63", [](ZRKSYMBOLVERIFY_PROC_IN*, ZRK_IMAGE* d) { d->width = 63; }, ZRK_ERR_IMG_SIZE, 0},
      {"standard 4", [](ZRKSYMBOLVERIFY_PROC_IN* i, ZRK_IMAGE*) { i->standard = 4; }, ZRK_ERR_PARAM, 0},
      {"standard 0", [](ZRKSYMBOLVERIFY_PROC_IN* i, ZRK_IMAGE*) { i->standard = 0; }, ZRK_ERR_PARAM, 0},
      {"label 3", [](ZRKSYMBOLVERIFY_PROC_IN* i, ZRK_IMAGE*) { i->label_type = 3; }, ZRK_ERR_PARAM, 0},
      {"wider than created", [](ZRKSYMBOLVERIFY_PROC_IN*, ZRK_IMAGE* d) { d->width = 257; d->pitch[0] = 300; }, 0, ZRK_ERR_IMG_SIZE},
  };
  for (const Case& c : cases) {
    for (uint32_t key : {1u, 3u}) {
      // Image and input are built afresh for each key, because the edits change them in place.
      Image im(128, 128);
      // Large enough for the case that raises the pitch to 300: 300 x 128 bytes, where the Image's
      // own buffer has only 136 x 128.
      std::vector<uint8_t> big(300 * 128);
      im.desc.plane[0] = big.data();
      ZRKSYMBOLVERIFY_PROC_IN i{&im.desc, nullptr, 0, 1, 1, 0};
      c.edit(&i, &im.desc);
      ZRKSYMBOLVERIFY_PROC_OUT o{nullptr, -1, 0};
      const int32_t st = ZRKSYMBOLVERIFY_Process(g.h, key, &i, 32, &o, key == 3 ? 56 : 16);
      EXPECT_EQ(st, key == 1 ? c.key1 : c.key3) << c.what << " key " << key;
      EXPECT_EQ(o.count, st == 0 ? 0 : -1) << c.what;
    }
  }
  // A colour image is refused by the 2-D keys only.
  Image rgb(128, 128, ZRK_IMG_RGB_PACKED);
  std::vector<uint8_t> px(3 * 128 * 128);
  // Three bytes per pixel need their own pitch and buffer, since Image allocates for one byte per
  // pixel. With both correct, the format is the only thing left to refuse.
  rgb.desc.pitch[0] = 3 * 128;
  rgb.desc.plane[0] = px.data();
  in.image = &rgb.desc;
  EXPECT_EQ(ZRKSYMBOLVERIFY_Process(g.h, 2, &in, 32, &out, 16), ZRK_ERR_IMG_FORMAT);
  // Records are needed once there is something to grade.
  in.image = &img.desc;
  // The code list and the record list are still null; they were accepted above only because the
  // count was 0.
  in.count = 1;
  EXPECT_EQ(ZRKSYMBOLVERIFY_Process(g.h, 1, &in, 32, &out, 16), ZRK_ERR_NULL);
  // None of the calls in this test may get as far as a driver, neither the refused ones nor those
  // with nothing to grade.
  EXPECT_TRUE(recorder().calls.empty());
}

TEST(SymverifyEntries, ProcedureOneHandsTheDriverItsRequest) {
  RecordingRows rows;
  Handle g(256, 256, 1);
  ASSERT_EQ(g.status, 0);
  // Settings are integers and are stored in the handle, so they must be sent before Process. The
  // driver sees some of them scaled: 50 arrives as aperture 0.5, 1500 as 1.5 and 25 as 2.5, while
  // 7 is passed on unchanged.
  const ZRKSYMBOLVERIFY_PARAM_PAIR set[] = {{0xE0005, 50}, {0xE0007, 1500}, {0xE0008, 25}, {0xE0004, 7}};
  for (const auto& s : set) ASSERT_EQ(ZRKSYMBOLVERIFY_Config(g.h, 1, &s, 8), 0);
  Image img(200, 180);
  Run2d run;
  run.codes = {Dm(50, 40, 60, 5, 1)};
  ASSERT_EQ(run.Process(g.h, 1, &img.desc, 2, 2), 0);
  EXPECT_EQ(run.out.count, 1);
  ASSERT_EQ(recorder().calls.size(), 1u);
  const DriveCall& c = recorder().calls[0];
  const ZRKSYMBOLVERIFY_DRIVE& r = c.request;
  EXPECT_EQ(r.plane, img.desc.plane[0]);
  // 200 + 8: the pitch of the image, not its width.
  EXPECT_EQ(r.pitch, 208);
  EXPECT_EQ(r.image.width, 200);
  EXPECT_EQ(r.standard, 2u);
  EXPECT_EQ(r.label_type, 2u);
  EXPECT_EQ(r.size_index, 5);
  // The size numbers used in these tests follow 8 + 2 x size: 2 gives 12 modules, 5 gives 18 and 6
  // gives 20.
  EXPECT_EQ(r.modules, 18);
  EXPECT_EQ(r.polarity, 1);
  // Upright square, angle 0: the box is turned by 180 degrees, so the order
  // is top-left, bottom-left, bottom-right, top-right.
  const ZRK_POINT_F want[4] = {{50, 40}, {50, 100}, {110, 100}, {110, 40}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(r.corners[k].x, want[k].x) << k;
    EXPECT_FLOAT_EQ(r.corners[k].y, want[k].y) << k;
  }
  // A quarter of the perimeter, 240 / 4.
  EXPECT_EQ(r.side_length, 60);
  // margin max(20, 120 / 18 = 6) = 20, clipped to the image.
  EXPECT_EQ(r.region.x, 30);
  EXPECT_EQ(r.region.y, 20);
  EXPECT_EQ(r.region.width, 101);
  EXPECT_EQ(r.region.height, 101);
  EXPECT_EQ(c.param_2d.polarity, 1);
  EXPECT_EQ(c.param_2d.symbol_cols, 16);
  EXPECT_EQ(c.param_2d.grade_setting4, 7);
  EXPECT_FLOAT_EQ(c.param_2d.aperture, 0.5f);
  EXPECT_EQ(c.param_2d.mirror, 2);
  EXPECT_FLOAT_EQ(c.param_2d.std_aperture, 1.5f);
  EXPECT_FLOAT_EQ(c.param_2d.system_mag, 2.5f);
  EXPECT_EQ(c.param_2d.size_flag, 1);
  EXPECT_EQ(r.work, g.tab[1].base);
  EXPECT_EQ(r.work_size, g.tab[1].size);
  // The size the handle was created with, which differs from the image's 200 x 180.
  EXPECT_EQ(r.create_size.width, 256);
  // A 1 can come neither from the 0xEE fill nor from a clear, so the driver's result did reach the
  // caller's record.
  EXPECT_EQ(run.grades[0].over_quality, 1);
  EXPECT_EQ(run.grades[0].rm_grade, 1);
}

TEST(SymverifyEntries, ProcedureOneSizeFromTheParameters) {
  RecordingRows rows;
  Handle g(256, 256, 1);
  // The code below has size 0, which makes key 1 fall back on these settings. The first two are
  // the bounds 12 and 15 from which the module count is taken; the third becomes the polarity 2,
  // even though the code itself says 1.
  const ZRKSYMBOLVERIFY_PARAM_PAIR set[] = {{0xE0002, 12}, {0xE0003, 15}, {0xE0001, 2}};
  for (const auto& s : set) ASSERT_EQ(ZRKSYMBOLVERIFY_Config(g.h, 1, &s, 8), 0);
  Image img(200, 200);
  Run2d run;
  run.codes = {Dm(50, 50, 80, 0, 1)};
  ASSERT_EQ(run.Process(g.h, 1, &img.desc), 0);
  ASSERT_EQ(recorder().calls.size(), 1u);
  const DriveCall& c = recorder().calls[0];
  EXPECT_EQ(c.request.modules, 12);  // (12 + 15) / 2 = 13, down to even
  EXPECT_EQ(c.request.size_index, 2);
  EXPECT_EQ(c.param_2d.polarity, 2);
  EXPECT_EQ(c.param_2d.size_flag, 0);
  // 320 is the perimeter, 4 x 80, so the factor here is an eighth. The test above, with the size
  // given in the code, gets a quarter.
  EXPECT_EQ(c.request.side_length, 40);  // 320 x 0.125
}

TEST(SymverifyEntries, ProcedureOneRotatedBoxCorners) {
  RecordingRows rows;
  Handle g(256, 256, 1);
  Image img(200, 200);
  Run2d run;
  ZRKSYMBOLVERIFY_CODE_2D code = Dm(0, 0, 0, 3, 0);
  // Form 0 makes the entry read the box, so the corners that Dm set do not matter.
  code.region.form = 0;
  code.region.shape.box = {100.0f, 90.0f, 50.0f, 40.0f, 150.0f};
  run.codes = {code};
  ASSERT_EQ(run.Process(g.h, 1, &img.desc), 0);
  ASSERT_EQ(recorder().calls.size(), 1u);
  ZRK_POINT_F b[4];
  // The box angle is in degrees and the corner service takes radians. The entry turns the box by
  // 180 - 150 = 30 degrees, so the expected corners are computed with that angle.
  zrkutil_rotated_rect_corners(ZRK_ROTATED_RECT{100.0f, 90.0f, 50.0f, 40.0f, 30.0f * 0.017453292f}, b);
  // Driver corner k is service corner order[k]. At a turn of 180 degrees the service returns
  // bottom-right, bottom-left, top-left, top-right; picking 2, 1, 0, 3 gives the top-left,
  // bottom-left, bottom-right, top-right order of the upright case.
  const int order[4] = {2, 1, 0, 3};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(recorder().calls[0].request.corners[k].x, b[order[k]].x) << k;
    EXPECT_FLOAT_EQ(recorder().calls[0].request.corners[k].y, b[order[k]].y) << k;
  }
}

TEST(SymverifyEntries, ProcedureOneSkipsAndRefusals) {
  RecordingRows rows;
  // The handle is smaller than the image on purpose: key 1 accepts that as long as the region
  // around the code fits into 200.
  Handle g(200, 200, 3);
  Image img(256, 256);
  Run2d run;
  ZRKSYMBOLVERIFY_CODE_2D qr = Qr(30, 30, 60);
  ZRKSYMBOLVERIFY_CODE_2D outside = Dm(-5, 30, 60);
  // A side of 19 covers 20 pixels and is still too small; RegionBounds shows that 20 is the first
  // side accepted.
  ZRKSYMBOLVERIFY_CODE_2D small = Dm(30, 30, 19);
  ZRKSYMBOLVERIFY_CODE_2D bad_size = Dm(30, 30, 60, 10);
  run.codes = {qr, outside, small, bad_size, Dm(30, 30, 60)};
  ASSERT_EQ(run.Process(g.h, 1, &img.desc), 0);
  // The count covers all records, including the four marked as not graded.
  EXPECT_EQ(run.out.count, 5);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(run.NotGraded(i)) << i;
  EXPECT_EQ(recorder().calls.size(), 1u);
  EXPECT_EQ(run.grades[4].decode, 1);
  // Standard 3 grades nothing on key 1.
  recorder().calls.clear();
  ASSERT_EQ(run.Process(g.h, 1, &img.desc, 3), 0);
  EXPECT_TRUE(recorder().calls.empty());

  // A region of interest wider than the create width ends the call; the
  // records before it stay, the ones after it are not touched.
  run.codes = {Dm(20, 20, 60), Dm(10, 10, 230), Dm(20, 20, 60)};
  recorder().calls.clear();
  EXPECT_EQ(run.Process(g.h, 1, &img.desc), ZRK_ERR_IMG_SIZE);
  EXPECT_EQ(run.out.count, -1);
  EXPECT_EQ(run.grades[0].decode, 1);
  EXPECT_TRUE(run.Untouched(2));
  EXPECT_EQ(recorder().calls.size(), 1u);

  // A failing driver clears its record and ends the call with its status.
  run.codes = {Dm(20, 20, 60), Dm(20, 20, 60), Dm(20, 20, 60)};
  recorder().calls.clear();
  // Statuses are used up one per driver call, in order: the first code succeeds and the second
  // fails.
  recorder().statuses = {0, ZRK_ERR_PARAM};
  EXPECT_EQ(run.Process(g.h, 1, &img.desc), ZRK_ERR_PARAM);
  EXPECT_EQ(run.grades[0].decode, 1);
  EXPECT_TRUE(run.Cleared(1));
  EXPECT_TRUE(run.Untouched(2));
}

TEST(SymverifyEntries, ProcedureTwoRequestAndClearRules) {
  RecordingRows rows;
  Handle g(256, 256, 2);
  ZRKSYMBOLVERIFY_PARAM_PAIR ef{0xE0009, 1};
  ASSERT_EQ(ZRKSYMBOLVERIFY_Config(g.h, 1, &ef, 8), 0);
  Image img(240, 240);
  Run2d run;
  ZRKSYMBOLVERIFY_CODE_2D dm = Dm(60, 50, 90, 6, 2);
  // The code says 0 while the handle's setting is 1, so a 1 seen by the driver can only come from
  // the setting.
  dm.edge_feature = 0;
  run.codes = {dm, Qr(60, 60, 80)};
  ASSERT_EQ(run.Process(g.h, 2, &img.desc, 1, 2), 0);
  EXPECT_EQ(run.out.count, 2);
  // The QR Code is not graded while Mirror (default 2) or EdgeFeature is set.
  EXPECT_TRUE(run.NotGraded(1));
  ASSERT_EQ(recorder().calls.size(), 1u);
  const DriveCall& c = recorder().calls[0];
  EXPECT_FALSE(c.qr);
  EXPECT_EQ(c.code_2d.edge_feature, 1u);  // the entry's own copy
  // The caller's code must keep its 0: the setting is applied to the copy and not written back.
  EXPECT_EQ(run.codes[0].edge_feature, 0u);
  EXPECT_EQ(c.param_2d.polarity, 2);
  EXPECT_EQ(c.param_2d.size_flag, 0);
  EXPECT_EQ(c.param_2d.edge_feature, 1);
  EXPECT_EQ(c.request.modules, 20);
  // margin 2 x (90 / 20) = 8
  EXPECT_EQ(c.request.roi.x0, 52);
  EXPECT_EQ(c.request.roi.y0, 42);
  EXPECT_EQ(c.request.roi.x1, 158);
  EXPECT_EQ(c.request.roi.y1, 148);
  // A Data Matrix code is given this extra memory from the handle; the QR Code further down gets
  // null.
  EXPECT_EQ(c.request.extra, g.tab[2].base);

  // Mirror and EdgeFeature 0, as the module sends them before a QR Code.
  const ZRKSYMBOLVERIFY_PARAM_PAIR zero[] = {{0xE0006, 0}, {0xE0009, 0}};
  // Settings stay in the handle between calls. The 1 sent at the start of this test would keep
  // blocking QR Codes without this loop.
  for (const auto& s : zero) ASSERT_EQ(ZRKSYMBOLVERIFY_Config(g.h, 1, &s, 8), 0);
  recorder().calls.clear();
  run.codes = {Qr(60, 60, 100, 3), Qr(60, 60, 100, 11), Qr(60, 60, 100, 0)};
  ASSERT_EQ(run.Process(g.h, 2, &img.desc), 0);
  ASSERT_EQ(recorder().calls.size(), 1u);
  EXPECT_TRUE(recorder().calls[0].qr);
  // A QR Code has 17 + 4 x version modules, so version 3 gives 29. Versions 0 and 11 are marked as
  // not graded and do not end the call.
  EXPECT_EQ(recorder().calls[0].request.modules, 29);
  EXPECT_EQ(recorder().calls[0].request.extra, nullptr);
  // margin 6 x (100 / 29) = 18
  EXPECT_EQ(recorder().calls[0].request.roi.x0, 42);
  EXPECT_EQ(recorder().calls[0].request.roi.x1, 178);
  EXPECT_EQ(run.grades[0].decode, 1);
  EXPECT_TRUE(run.NotGraded(1));
  EXPECT_TRUE(run.NotGraded(2));
}

TEST(SymverifyEntries, ProcedureTwoFieldChecksAndDriverStatuses) {
  RecordingRows rows;
  Handle g(160, 160, 2);
  const ZRKSYMBOLVERIFY_PARAM_PAIR zero[] = {{0xE0006, 0}, {0xE0009, 0}};
  for (const auto& s : zero) ASSERT_EQ(ZRKSYMBOLVERIFY_Config(g.h, 1, &s, 8), 0);
  Image img(240, 240);
  Run2d run;
  struct Case {
    const char* what;
    void (*edit)(ZRKSYMBOLVERIFY_CODE_2D* c);
  };
  const Case bad[] = {
      {"region form 2", [](ZRKSYMBOLVERIFY_CODE_2D* c) { c->region.form = 2; }},
      {"polarity 3", [](ZRKSYMBOLVERIFY_CODE_2D* c) { c->polarity = 3; }},
      {"QR byte 64 at 4", [](ZRKSYMBOLVERIFY_CODE_2D* c) { c->kind = 2; c->qr_field64 = 4; }},
      {"QR byte 68 at 8", [](ZRKSYMBOLVERIFY_CODE_2D* c) { c->kind = 2; c->qr_field68 = 8; }},
  };
  for (const Case& c : bad) {
    ZRKSYMBOLVERIFY_CODE_2D code = Dm(60, 60, 40);
    c.edit(&code);
    // The bad code stands between two good ones to show that a bad field costs the whole call: the
    // records before and after it are zeroed too. They are plainly cleared, without the not-graded
    // mark.
    run.codes = {Dm(60, 60, 40), code, Dm(60, 60, 40)};
    EXPECT_EQ(run.Process(g.h, 2, &img.desc), ZRK_ERR_PARAM) << c.what;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(run.Cleared(i)) << c.what << " " << i;
  }
  // Byte 64 above 3 on a Data Matrix code is not checked.
  ZRKSYMBOLVERIFY_CODE_2D dm64 = Dm(60, 60, 40);
  dm64.qr_field64 = 9;
  run.codes = {dm64};
  EXPECT_EQ(run.Process(g.h, 2, &img.desc), 0);

  // Too wide a region: a Data Matrix code is cleared, a QR Code ends the call.
  run.codes = {Dm(10, 10, 150), Dm(60, 60, 40)};
  recorder().calls.clear();
  EXPECT_EQ(run.Process(g.h, 2, &img.desc), 0);
  EXPECT_TRUE(run.NotGraded(0));
  EXPECT_EQ(run.grades[1].decode, 1);
  // 21 modules give a margin of 6 x (150 / 21) = 42, which is again too wide. Here the QR Code's
  // own record is cleared, the grade before it stays and the record after it is left alone.
  run.codes = {Dm(60, 60, 40), Qr(10, 10, 150, 1), Dm(60, 60, 40)};
  recorder().calls.clear();
  EXPECT_EQ(run.Process(g.h, 2, &img.desc), ZRK_ERR_IMG_SIZE);
  EXPECT_EQ(run.grades[0].decode, 1);
  EXPECT_TRUE(run.Cleared(1));
  EXPECT_TRUE(run.Untouched(2));

  // Driver statuses: 0x10000008 clears its own record, anything else all.
  run.codes = {Dm(60, 60, 40), Dm(60, 60, 40), Dm(60, 60, 40)};
  recorder().calls.clear();
  recorder().statuses = {0, ZRK_ERR_IMG_SIZE};
  EXPECT_EQ(run.Process(g.h, 2, &img.desc), ZRK_ERR_IMG_SIZE);
  EXPECT_EQ(run.grades[0].decode, 1);
  EXPECT_TRUE(run.Cleared(1));
  EXPECT_TRUE(run.Untouched(2));
  recorder().calls.clear();
  // With this status even record 0, which was graded successfully, is wiped. A caller can keep
  // partial results after ZRK_ERR_IMG_SIZE but not after this one.
  recorder().statuses = {0, ZRK_ERR_GENERIC};
  EXPECT_EQ(run.Process(g.h, 2, &img.desc), ZRK_ERR_GENERIC);
  EXPECT_TRUE(run.Cleared(0));
  EXPECT_TRUE(run.Cleared(1));
  EXPECT_TRUE(run.Cleared(2));
}

// The counterpart of Run2d for key 3. It keeps the output record as raw bytes, because key 3 wants
// 56 bytes where ZRKSYMBOLVERIFY_PROC_OUT describes only the start.
struct Run1d {
  std::vector<ZRKSYMBOLVERIFY_CODE_1D> codes;
  std::vector<ZRKSYMBOLVERIFY_GRADE_1D> grades;
  ZRKSYMBOLVERIFY_PROC_OUT out{};
  uint8_t out_record[56] = {};
  int32_t Process(void* h, const ZRK_IMAGE* img, uint32_t standard = 3, uint32_t label = 1) {
    grades.assign(codes.size(), ZRKSYMBOLVERIFY_GRADE_1D{});
    memset(grades.data(), 0xEE, grades.size() * sizeof(grades[0]));
    ZRKSYMBOLVERIFY_PROC_IN in{img, codes.data(), (int32_t)codes.size(), standard, label, 0};
    // The fill must come before the pointer is stored, or it would overwrite it. The bytes that
    // are still 0xCC afterwards show which part of the record the call left alone.
    memset(out_record, 0xCC, sizeof(out_record));
    void* p = grades.data();
    // Copies the record pointer into the first eight bytes, which presumes 64-bit pointers. Using
    // memcpy avoids reading or writing the byte array through a struct pointer.
    memcpy(out_record, &p, 8);
    const int32_t st = ZRKSYMBOLVERIFY_Process(h, 3, &in, sizeof(in), out_record, 56);
    memcpy(&out, out_record, sizeof(out));
    return st;
  }
  bool Cleared(size_t i) const {
    const uint8_t* p = (const uint8_t*)&grades[i];
    for (size_t k = 0; k < sizeof(grades[i]); ++k)
      if (p[k] != 0) return false;
    return true;
  }
  // Cleared and marked as outside what the procedure grades.
  bool NotGraded(size_t i) const {
    const uint8_t* p = (const uint8_t*)&grades[i];
    for (size_t k = 0; k < sizeof(grades[i]); ++k)
      if (p[k] != (k == offsetof(ZRKSYMBOLVERIFY_GRADE_1D, not_graded) ? 1 : 0)) return false;
    return true;
  }
};

// The code only borrows the vector's storage, so the vector must outlive the call and must not be
// resized after this.
ZRKSYMBOLVERIFY_CODE_1D Code128(std::vector<int32_t>* values) {
  ZRKSYMBOLVERIFY_CODE_1D c;
  memset(&c, 0, sizeof(c));
  c.kind = ZRKSYMBOLVERIFY_KIND_C128;
  c.values = values->data();
  c.length = (int32_t)values->size();
  return c;
}

TEST(SymverifyEntries, ProcedureThreeGradesOnlyWellFormedCodes) {
  RecordingRows rows;
  Handle g(256, 256, 4);
  // Ids 0xE0109 and 0xE0120 are 23 apart and land in threshold[0] and threshold[23], as fractions:
  // 80 becomes 0.8 and 5 becomes 0.05. Entries that are not set keep their defaults, such as 0.5
  // in threshold[1]. The aperture value 7 is not scaled.
  const ZRKSYMBOLVERIFY_PARAM_PAIR set[] = {{0xE0109, 80}, {0xE0120, 5}, {0xE0121, 1}, {0xE0122, 7}, {0xE0108, 0}};
  for (const auto& s : set) ASSERT_EQ(ZRKSYMBOLVERIFY_Config(g.h, 1, &s, 8), 0);
  Image img(200, 100);
  // 104 is Code 128's Start B and 106 its stop. The 50 is not the matching check value, since 104
  // + 33 + 2 x 34 + 3 x 35 = 310 leaves 1 modulo 103. The list is graded all the same, so a
  // correct check character is not a condition here.
  std::vector<int32_t> good = {104, 33, 34, 35, 50, 106};
  std::vector<int32_t> not_stop = {104, 33, 105};
  std::vector<int32_t> too_big = {104, 107, 106};
  std::vector<int32_t> negative = {104, -3, 106};
  std::vector<int32_t> long_list(513, 5);
  // With the stop value in place, the missing stop cannot be the reason why this list of 513
  // values is refused.
  long_list.back() = 106;
  Run1d run;
  ZRKSYMBOLVERIFY_CODE_1D c39 = Code128(&good);
  c39.kind = ZRKSYMBOLVERIFY_KIND_C39;
  ZRKSYMBOLVERIFY_CODE_1D no_values = Code128(&good);
  no_values.values = nullptr;
  ZRKSYMBOLVERIFY_CODE_1D qr = Code128(&good);
  qr.kind = 2;
  run.codes = {Code128(&good), Code128(&not_stop), Code128(&too_big), Code128(&negative),
               Code128(&long_list), c39, no_values, qr};
  ASSERT_EQ(run.Process(g.h, &img.desc), 0);
  EXPECT_EQ(run.out.count, 8);
  // Only the first twelve bytes of the output record are the library's.
  for (int k = 12; k < 56; ++k) EXPECT_EQ(run.out_record[k], 0xCC) << k;
  // Only the good Code 128 code and the Code 39 code reach the procedure; the others are marked
  // and the call goes on.
  ASSERT_EQ(recorder().calls.size(), 2u);
  EXPECT_EQ(run.grades[0].over_quality, 1);
  EXPECT_EQ(run.grades[5].quiet_zone, 2);
  for (int i : {1, 2, 3, 4, 6, 7}) EXPECT_TRUE(run.NotGraded(i)) << i;
  const ZRKSYMBOLVERIFY_PARAM_1D& p = recorder().calls[0].param_1d;
  EXPECT_EQ(p.flag[0], 1);
  EXPECT_EQ(p.flag[8], 0);
  EXPECT_FLOAT_EQ(p.threshold[0], 0.8f);
  EXPECT_FLOAT_EQ(p.threshold[1], 0.5f);
  EXPECT_FLOAT_EQ(p.threshold[23], 0.05f);
  EXPECT_EQ(p.aperture_enable, 1);
  EXPECT_FLOAT_EQ(p.aperture_in, 7.0f);
  // The request points at the caller's own code, not at a copy as on key 2, so this has to be
  // compared before codes is assigned again.
  EXPECT_EQ(recorder().calls[0].request.code, &run.codes[0]);

  // Standard 1 clears every record; label type 3 likewise.
  recorder().calls.clear();
  ASSERT_EQ(run.Process(g.h, &img.desc, 1), 0);
  ASSERT_EQ(run.Process(g.h, &img.desc, 3, 3), 0);
  EXPECT_TRUE(recorder().calls.empty());
  // Process refills the records, so these are the ones from the second call, with label type 3.
  // The empty call list above covers both calls.
  for (size_t i = 0; i < run.codes.size(); ++i) EXPECT_TRUE(run.NotGraded(i)) << i;

  // A failing procedure ends the call with its status.
  run.codes = {Code128(&good), Code128(&good)};
  recorder().statuses = {ZRK_ERR_GENERIC};
  EXPECT_EQ(run.Process(g.h, &img.desc), ZRK_ERR_GENERIC);
  EXPECT_TRUE(run.Cleared(0));
  EXPECT_EQ(((uint8_t*)&run.grades[1])[0], 0xEE);
}

TEST(SymverifyEntries, RegionBounds) {
  // Corner coordinates are inclusive and the image is 100 x 100. So 99 is the last valid
  // coordinate, and a side from 0 to 20 passes where 0 to 19 does not.
  const struct {
    ZRK_POINT c[4];
    int32_t want;
  } cases[] = {
      {{{0, 0}, {20, 0}, {20, 20}, {0, 20}}, 1},
      {{{0, 0}, {19, 0}, {19, 20}, {0, 20}}, 0},     // 20 pixels across
      {{{0, 0}, {99, 0}, {99, 99}, {0, 99}}, 1},
      {{{0, 0}, {100, 0}, {100, 99}, {0, 99}}, 0},   // reaches x = width
      {{{-1, 0}, {50, 0}, {50, 50}, {0, 50}}, 0},
      {{{10, 10}, {60, 10}, {60, 10}, {10, 10}}, 0}, // no height
  };
  for (const auto& c : cases) {
    ZRKSYMBOLVERIFY_REGION r;
    memset(&r, 0, sizeof(r));
    for (int k = 0; k < 4; ++k) r.shape.corner[k] = c.c[k];
    r.form = 1;
    // Starts at a value that is neither answer, so a call that stored nothing would fail the
    // check.
    int32_t flag = -1;
    symverify_region_bounds(&r, 100, 100, &flag);
    EXPECT_EQ(flag, c.want) << c.c[1].x << "," << c.c[2].y;
  }
  // A rotated box turned by (180 - angle) degrees; non-finite boxes are refused.
  ZRKSYMBOLVERIFY_REGION r;
  memset(&r, 0, sizeof(r));
  // The memset left form at 0, which selects the box. An angle of 180 means no turn: the box
  // covers 30 to 70 across and 35 to 65 down. At 90 degrees the two extents change places and it
  // still fits.
  r.shape.box = {50.0f, 50.0f, 40.0f, 30.0f, 180.0f};
  int32_t flag = -1;
  symverify_region_bounds(&r, 100, 100, &flag);
  EXPECT_EQ(flag, 1);
  r.shape.box = {50.0f, 50.0f, 40.0f, 30.0f, 90.0f};
  symverify_region_bounds(&r, 100, 100, &flag);
  EXPECT_EQ(flag, 1);
  // Half of 120 on either side of 50 reaches from -10 to 110, beyond both edges.
  r.shape.box = {50.0f, 50.0f, 120.0f, 30.0f, 180.0f};
  symverify_region_bounds(&r, 100, 100, &flag);
  EXPECT_EQ(flag, 0);
  // Comparisons with NaN are false, so a test that only looks for values out of range would let
  // this box through.
  r.shape.box = {NAN, 50.0f, 40.0f, 30.0f, 0.0f};
  symverify_region_bounds(&r, 100, 100, &flag);
  EXPECT_EQ(flag, 0);
  // This width is finite but far beyond int32_t. Converting such a float to an integer is
  // undefined in C++, so it has to be refused before any conversion.
  r.shape.box = {50.0f, 50.0f, 1e30f, 30.0f, 0.0f};
  symverify_region_bounds(&r, 100, 100, &flag);
  EXPECT_EQ(flag, 0);
}

}  // namespace

namespace {

// The corner service the entries use, against its contract: with c = cos/2
// and s = sin/2, P0 = (cx - w c + h s, cy - w s - h c), P1 = (cx + w c + h s,
// cy + w s - h c), P2 and P3 their mirror images through the centre.
TEST(SymverifyEntries, RotatedBoxCornerService) {
  // Angles are in radians here. For the first box, with no turn, the corners are (6, 18), (14,
  // 18), (14, 22) and (6, 22). The entries rely on this order when they rearrange the corners for
  // the driver.
  const float boxes[][5] = {{10, 20, 8, 4, 0}, {50, 40, 30, 12, 0.7f}, {-3, 7, 1, 90, -2.5f}};
  for (const auto& b : boxes) {
    ZRK_POINT_F p[4];
    zrkutil_rotated_rect_corners(ZRK_ROTATED_RECT{b[0], b[1], b[2], b[3], b[4]}, p);
    // The expected values are computed in double, and the tolerance of 1e-4 leaves room for the
    // rounding of the float results.
    const double c = cos((double)b[4]) / 2, s = sin((double)b[4]) / 2;
    const double want[4][2] = {{b[0] - b[2] * c + b[3] * s, b[1] - b[2] * s - b[3] * c},
                               {b[0] + b[2] * c + b[3] * s, b[1] + b[2] * s - b[3] * c},
                               {b[0] + b[2] * c - b[3] * s, b[1] + b[2] * s + b[3] * c},
                               {b[0] - b[2] * c - b[3] * s, b[1] - b[2] * s + b[3] * c}};
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(p[k].x, want[k][0], 1e-4) << k;
      EXPECT_NEAR(p[k].y, want[k][1], 1e-4) << k;
    }
  }
}

}  // namespace
