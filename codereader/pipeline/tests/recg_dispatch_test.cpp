// The whole call with the true detection reads every symbol that the region
// decoders read from the box the 2-D dispatch builds for the same detection.
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "codereader/dm/dm_region.h"
#include "codereader/pipeline/recg2d_geom.h"
#include "testkit/recg_long_qr.h"
#include "testkit/recg_rig.h"
#include "codereader/qr/qr_region.h"
#include "testkit/codegen_render.h"
#include "testkit/codegen_symbols.h"

namespace {

using recg_test::Image;
using recg_test::Rig;

// Side of the square the instance is made for; make_scene refuses a larger image.
constexpr int32_t kCanvas = 640;

// One symbol to draw: length counts text bytes, module is in pixels and angle in degrees.
struct Case {
  bool qr;
  size_t length;
  double module;
  double angle;
  double quiet;  // modules of light border around the symbol's box
  double blur;
};

// A drawn symbol with its truth: quad holds the corners in image pixels and text what a reader
// must return. The image is square, so w equals h.
struct Scene {
  int32_t w = 0, h = 0;
  zrk_test::GrayImage image;
  zrk_test::CodeQuad quad{};
  std::string text;
  int modules = 0;
};

// Encodes, sizes the image around the turned symbol, then renders. It returns false when the
// encoder refuses the text or the image would exceed kCanvas. For 25 modules of 4 px at 45 degrees
// with quiet 2, side is 100, across about 141.4, and the image 158 pixels wide.
bool make_scene(const Case& c, Scene* s) {
  s->text = recg_test::long_text(c.length);
  zrk_test::PlacedSymbol p;
  if (c.qr ? !zrk_test::codegen_qr_matrix(s->text, 0, &p.matrix)
           : !zrk_test::codegen_dm_matrix(s->text, &p.matrix))
    return false;
  s->modules = p.matrix.cols;
  const double side = p.matrix.cols * c.module;
  const double r = M_PI / 180 * c.angle;
  // Width of the bounding box of a turned square; the absolute values keep it right for angles
  // past 90 such as 283.
  const double across = side * (fabs(cos(r)) + fabs(sin(r)));
  const int32_t w = (int32_t)ceil(across + 2 * c.quiet * c.module);
  if (w > kCanvas) return false;
  s->w = s->h = w;
  const double at = (w - side) / 2;
  p.quad = zrk_test::codegen_quad(p.matrix, at, at, c.module, c.angle, 0);
  zrk_test::CodeScene scene;
  scene.blur = c.blur;
  scene.width = scene.height = w;
  scene.symbols.push_back(p);
  s->image = zrk_test::codegen_render(scene);
  s->quad = p.quad;
  return true;
}

// The detection row of the quad, 2-D class, in fractions of the network's
// input, which covers every f-th pixel of the padded image from the origin.
std::vector<float> detection(const zrk_test::CodeQuad& q, int32_t padded_w, int32_t net_w,
                             int32_t net_h) {
  // The fraction comes out the same at either network size: x = 48 on a padded width of 192 gives
  // 48/192 with a 192-pixel input and 48/(2*96) with a 96-pixel one.
  const int32_t f = net_w == padded_w ? 1 : 2;
  std::vector<float> row;
  for (int k = 0; k < 4; ++k) {
    row.push_back((float)(q.x[k] / (f * net_w)));
    row.push_back((float)(q.y[k] / (f * net_h)));
  }
  // After the eight coordinates come the score and the two values that mark the class.
  row.insert(row.end(), {0.9f, 1.0f, 0.0f});
  return row;
}

int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

// The region record the dispatch hands the QR branch for these corners: the
// bounding box grown by a fifth each way, the edge direction below 90.
Code2dRegion qr_region(const Code2dPoint p[4], int32_t angle, int32_t w, int32_t h) {
  Code2dRegion r{};
  int32_t l = p[0].x, t = p[0].y, rt = p[0].x, b = p[0].y, sx = 0, sy = 0;
  for (int k = 0; k < 4; ++k) {
    r.corner[k] = p[k];
    l = std::min(l, p[k].x), rt = std::max(rt, p[k].x);
    t = std::min(t, p[k].y), b = std::max(b, p[k].y);
    sx += p[k].x, sy += p[k].y;
  }
  // Integer division drops the remainder, so a box 143 wide grows by 28 on each side. The clamps
  // below keep the limits inclusive and inside the image.
  const int32_t gx = (rt - l) / 5, gy = (b - t) / 5;
  r.left = std::max(l - gx, 0);
  r.top = std::max(t - gy, 0);
  r.right = std::min(rt + gx, w - 1);
  r.bottom = std::min(b + gy, h - 1);
  // Mean of the four corners, not the middle of the grown box, which clamping may have shifted.
  r.centre_x = sx / 4;
  r.centre_y = sy / 4;
  // The second modulo folds negative angles too: -10 becomes 80, and 283 becomes 13.
  r.angle = ((angle % 90) + 90) % 90;
  return r;
}

// One scratch buffer for both decoders, allocated on first use and sized for the hungrier of the
// two at 750 x 750. Decodes share it, so nothing in it may be relied on after the next one.
std::vector<uint8_t>& work() {
  static std::vector<uint8_t> mem = [] {
    uint64_t q = 0;
    int64_t d = 0;
    qr_get_mem_size(Code2dSize{750, 750}, 40, &q);
    const Code2dSize s{750, 750};
    dm_get_mem_size(&s, &d);
    return std::vector<uint8_t>(std::max<uint64_t>(q, (uint64_t)d) + 64);
  }();
  return mem;
}

// Decodes straight from the region, without detection or dispatch, to give the reference reading.
// A failed decode and an empty result both return "", which the callers' comparison with the true
// text then reports.
std::string region_read(const Scene& s, const Case& c, const Code2dPoint p[4]) {
  CodeRecgResult2D out;
  out.length = 0;
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  if (c.qr) {
    const Code2dImage im{s.image.pixels.data(), s.w, s.w, s.h};
    QrBranchConfig cfg{};
    cfg.version_limit = 40;
    // fmod keeps the sign of its first argument, hence the correction for negative angles.
    double a = fmod(c.angle, 90.0);
    if (a < 0) a += 90;
    // Rounding can reach 90, as 89.6 does, and the modulo turns that back into 0.
    const Code2dRegion r = qr_region(p, (int32_t)lround(a) % 90, s.w, s.h);
    QrDispatchFlags flags{};
    if (qr_decode_region(&im, &r, &cfg, &out, &flags, work().data(), &trace) != 0) return "";
  } else {
    int32_t l = p[0].x, t = p[0].y, rt = p[0].x, b = p[0].y;
    for (int k = 1; k < 4; ++k) {
      l = std::min(l, p[k].x), rt = std::max(rt, p[k].x);
      t = std::min(t, p[k].y), b = std::max(b, p[k].y);
    }
    // The margin is half the side, but is cut so that the box stays within 750: a side of 100 gets
    // 50 on each side, while a side of 600 gets 75 and fills 750 exactly. The work buffer is sized
    // for that same limit.
    const int32_t side = std::max(rt - l + 1, b - t + 1), m = std::min(750 - side, side) / 2;
    // Taken for the corners and the zero angle; the box and the centre are replaced below, the
    // centre by the middle of the ungrown bounding box.
    Code2dRegion r = qr_region(p, 0, s.w, s.h);
    r.left = std::max(l - m, 0), r.top = std::max(t - m, 0);
    r.right = std::min(rt + m, s.w - 1), r.bottom = std::min(b + m, s.h - 1);
    r.centre_x = (l + rt) / 2, r.centre_y = (t + b) / 2;
    DmBranchConfig cfg{};
    cfg.max_code_size = 300;
    const Code2dSize size{s.w, s.h};
    if (dm_decode_region(s.image.pixels.data(), s.w, &size, &r, &out, &cfg, work().data(),
                         &trace) != 0)
      return "";
  }
  return out.length > 0 ? std::string((const char*)out.data, (size_t)out.length) : "";
}

// Symbols whose image is not a multiple of 32 pixels wide, so the call pads
// it with zeros, at quiet zones of 2 and 4 modules; stride is the extra row
// bytes of the caller's image.
struct Row {
  bool qr;
  size_t length;
  double module, angle, quiet, blur;
  int32_t stride;
};
// A new row must fit kCanvas and must not give a width divisible by 32; the test asserts both.
const Row kRows[] = {
    {true, 90, 4, 45, 4, 0.6, 0},  {true, 90, 3, 33, 4, 0.6, 0}, {true, 90, 3, 0, 2, 0.6, 0},
    {true, 8, 4, 45, 4, 0, 0},     {true, 8, 4, 283, 2, 0, 13},  {true, 8, 3, 71, 2, 0, 0},
    {true, 48, 4, 45, 2, 0, 0},    {true, 24, 3, 33, 2, 0, 0},   {true, 140, 6, 12, 2, 0, 0},
    {false, 90, 4, 0, 2, 0, 0},    {false, 90, 3, 0, 4, 0.6, 0}, {false, 8, 6, 0, 2, 0, 13},
    {false, 8, 4, 0, 2, 0.6, 0},   {false, 48, 6, 0, 4, 0, 0},   {false, 24, 3, 0, 2, 0, 0},
    {false, 140, 4, 0, 4, 0, 0},   {false, 48, 4, 33, 2, 0, 0},
};

// For each row the region decoder must read the symbol first, so that a later failure points at
// the detection and dispatch path rather than at an unreadable image.
TEST(RecgDispatch, ProcessReadsWhatTheRegionDecoderReadsFromTheDispatchBox) {
  Rig rig;
  ASSERT_EQ(rig.make(kCanvas, kCanvas, 255), 0);
  for (const Row& row : kRows) {
    const Case c{row.qr, row.length, row.module, row.angle, row.quiet, row.blur};
    SCOPED_TRACE(testing::Message() << (c.qr ? "QR " : "DM ") << c.length << " bytes, "
                                    << c.module << " px, " << c.angle << " deg, quiet "
                                    << c.quiet << ", blur " << c.blur);
    Scene s;
    ASSERT_TRUE(make_scene(c, &s));
    ASSERT_NE(s.w % 32, 0) << "the image must need padding";
    Code2dPoint p[4];
    // Fractions are cut off and the corners held inside the image, so the reference starts from
    // whole-pixel corners.
    for (int k = 0; k < 4; ++k)
      p[k] = {clampi((int32_t)(s.quad.x[k]), 0, s.w - 1),
              clampi((int32_t)(s.quad.y[k]), 0, s.h - 1)};
    ASSERT_EQ(region_read(s, c, p), s.text) << "the region decoder reads it";
    // Rounds up to the next multiple of 32: 158 becomes 160.
    const int32_t pw = (s.w + 31) & ~31;
    const zrk_test::CodeQuad quad = s.quad;
    // The lambda holds copies because the script keeps it beyond this block, where the Scene of
    // one iteration no longer exists. Model 0 answers with the true quad and model 2 with fixed
    // scores; other models get an empty answer.
    znann::znann_script().answer = [quad, pw](const znann::ScriptCall& call) {
      if (call.model == 0) return znann::znann_rows({detection(quad, pw, call.width, call.height)});
      if (call.model == 2) return znann::znann_scores(66, 19, 0.9f, 20, 0.05f);
      return znann::ScriptAnswer{};
    };
    ASSERT_EQ(rig.set(kRecgKeyType2d, c.qr ? kRecgQr : kRecgDm), 0);
    const int32_t stride = s.w + row.stride;
    // Rows are copied one at a time because the caller's stride may exceed the width. With 13
    // extra bytes, code that took the width for the stride would shear the image.
    std::vector<uint8_t> caller((size_t)stride * s.h, 0);
    for (int32_t y = 0; y < s.h; ++y)
      memcpy(&caller[(size_t)y * stride], &s.image.pixels[(size_t)y * s.w], (size_t)s.w);
    ASSERT_EQ(rig.process(caller.data(), s.w, s.h, stride), 0);
    EXPECT_EQ(rig.output.count, 1);
    // Moves on instead of stopping, so one lost symbol does not hide the rows after it, and
    // results[0] is not read when there is no single result.
    if (rig.output.count != 1) continue;
    EXPECT_EQ(rig.results[0].kind, c.qr ? 130 : 129);
    // A negative length would become a huge size_t without the max.
    EXPECT_EQ(std::string(rig.results[0].text, (size_t)std::max(rig.results[0].text_length, 0)),
              s.text);
  }
}

// The region decoder on the caller's image down-sampled by `level` the way
// the dispatch down-samples, corners divided alike.
std::string region_read_at(int32_t level, const Scene& s, const Case& c, const Code2dPoint p[4]) {
  if (level == 1) return region_read(s, c, p);
  // The copy supplies a pixel buffer that is large enough, as the reduced image needs no more room
  // than the full one. Source and target stay separate buffers.
  Scene small = s;
  const Code2dSize o = code2d_downsample(s.image.pixels.data(), s.w, Code2dSize{s.w, s.h}, level,
                                         small.image.pixels.data());
  // region_read passes the width as the stride, so the new width must also be the row step of the
  // reduced pixels.
  small.w = small.image.width = o.width;
  small.h = small.image.height = o.height;
  Code2dPoint q[4];
  // Whole-number division, so a corner at 157 goes to 78 at level 2.
  for (int k = 0; k < 4; ++k) q[k] = {p[k].x / level, p[k].y / level};
  return region_read(small, c, q);
}

// At SampleLevel 2 the same holds. In the first four rows the QR edge
// estimate comes out 1 to 2 degrees off the true direction (0 as 89, 12 as
// 10, 45 as 46), which the QR branch does not read at 2 px modules; the
// dispatch reads them by retrying the neighbouring degrees.
const Row kRowsLevel2[] = {
    {true, 90, 4, 0, 2, 0, 0},     {true, 48, 4, 0, 2, 0, 0},    {true, 140, 4, 12, 4, 0, 0},
    {true, 90, 4, 45, 4, 0, 0},    {true, 8, 6, 33, 2, 0, 0},    {true, 48, 6, 104, 4, 0.6, 0},
    {true, 24, 8, 283, 2, 0, 0},   {false, 90, 4, 0, 2, 0, 0},   {false, 48, 6, 0, 4, 0, 0},
    {false, 24, 4, 33, 2, 0, 0},   {false, 140, 6, 12, 4, 0, 0},
};
// Indices into kRowsLevel2 that may fail; empty means that every row must read. The test compares
// the sets for equality, so a listed row that does read fails it as well.
const std::set<int> kLevel2Misses = {};

TEST(RecgDispatch, AtSampleLevelTwoOnlyTheKnownRowsAreLost) {
  Rig rig;
  ASSERT_EQ(rig.make(kCanvas, kCanvas, 255), 0);
  // Set once, since the value stays in the instance for all rows.
  ASSERT_EQ(rig.set(kRecgKeySampleLevel, 2), 0);
  std::set<int> missed;
  for (int i = 0; i < (int)(sizeof(kRowsLevel2) / sizeof(kRowsLevel2[0])); ++i) {
    const Row& row = kRowsLevel2[i];
    const Case c{row.qr, row.length, row.module, row.angle, row.quiet, row.blur};
    SCOPED_TRACE(testing::Message() << "row " << i);
    Scene s;
    ASSERT_TRUE(make_scene(c, &s));
    Code2dPoint p[4];
    for (int k = 0; k < 4; ++k)
      p[k] = {clampi((int32_t)(s.quad.x[k]), 0, s.w - 1),
              clampi((int32_t)(s.quad.y[k]), 0, s.h - 1)};
    ASSERT_EQ(region_read_at(2, s, c, p), s.text) << "the region decoder reads it";
    const int32_t pw = (s.w + 31) & ~31;
    const zrk_test::CodeQuad quad = s.quad;
    znann::znann_script().answer = [quad, pw](const znann::ScriptCall& call) {
      if (call.model == 0) return znann::znann_rows({detection(quad, pw, call.width, call.height)});
      if (call.model == 2) return znann::znann_scores(66, 19, 0.9f, 20, 0.05f);
      return znann::ScriptAnswer{};
    };
    ASSERT_EQ(rig.set(kRecgKeyType2d, c.qr ? kRecgQr : kRecgDm), 0);
    // The full-size image goes in; the reduction by 2 happens inside the call.
    ASSERT_EQ(rig.process(s.image.pixels.data(), s.w, s.h, s.w), 0);
    bool read = false;
    // One matching result is enough here and extra ones are tolerated, unlike the test above,
    // which wants exactly one.
    for (int32_t r = 0; r < rig.output.count; ++r)
      read |= std::string(rig.results[r].text, (size_t)std::max(rig.results[r].text_length, 0)) ==
              s.text;
    if (!read) missed.insert(i);
  }
  EXPECT_EQ(missed, kLevel2Misses);
}

// Images below the branch entries' 64-pixel floor are read on the padded
// image, which the region decoder alone refuses.
TEST(RecgDispatch, ImagesBelowTheEntryFloorStillRead) {
  Rig rig;
  ASSERT_EQ(rig.make(kCanvas, kCanvas, 255), 0);
  ASSERT_EQ(rig.set(kRecgKeyType2d, kRecgDm), 0);
  for (const double angle : {12.0, 104.0, 190.0, 283.0}) {
    SCOPED_TRACE(angle);
    Scene s;
    ASSERT_TRUE(make_scene(Case{false, 8, 3, angle, 2, 0}, &s));
    ASSERT_LT(s.w, 64);
    // Widths from 33 to 63 round up to 64, which just meets the floor.
    const int32_t pw = (s.w + 31) & ~31;
    const zrk_test::CodeQuad quad = s.quad;
    znann::znann_script().answer = [quad, pw](const znann::ScriptCall& call) {
      if (call.model == 0) return znann::znann_rows({detection(quad, pw, call.width, call.height)});
      if (call.model == 2) return znann::znann_scores(66, 19, 0.9f, 20, 0.05f);
      return znann::ScriptAnswer{};
    };
    ASSERT_EQ(rig.process(s.image.pixels.data(), s.w, s.h, s.w), 0);
    ASSERT_EQ(rig.output.count, 1);
    EXPECT_EQ(std::string(rig.results[0].text, (size_t)rig.results[0].text_length), s.text);
  }
}

}  // namespace
