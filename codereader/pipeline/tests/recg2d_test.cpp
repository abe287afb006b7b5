// 2-D sub-stage: geometry helpers, collection, configuration words, argument
// checks, and the Data Matrix and QR sample folders through the candidate
// loop with the truth quads as candidates.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codereader/pipeline/recg2d.h"
#include "testkit/recg_long_qr.h"
#include "testkit/codegen_record.h"
#include "testkit/image_io.h"

namespace {

// Root folder of the sample pictures. Truth records name their file relative to it, so a picture
// path is this string, a slash and the truth's file name.
const std::string kSet = zrk_test::codegen_samples_dir();

// Border in unscaled pixels on each side. pad() adds it to the picture, while candidate_of() and
// corner_error() add it to the truth corners, so all three must use the same value.
constexpr int kPad = 48;

// Keys 1..15 with the instance defaults, a larger code size and any rectangle.
std::vector<uint32_t> default_config(uint32_t mask2d) {
  // Word i holds key i + 1, which is why the tests write cfg[key - 1]. The 2-D type mask takes the
  // fifteenth word.
  std::vector<uint32_t> c = {1000, 0, 4, 2, 5, 1000, 0, 1, 0, 0, 0, 2, 0, 0, mask2d};
  return c;
}

struct Image {
  std::vector<uint8_t> pixels;
  int width = 0, height = 0, stride = 0;
  // The record borrows the pixel buffer instead of owning it, so this Image must stay alive and
  // its vector must not be resized while the record is in use.
  CodeRecgImage record() {
    CodeRecgImage r{};
    r.format = 1;
    r.width = width;
    r.height = height;
    r.stride[0] = stride;
    r.plane[0] = pixels.data();
    return r;
  }
};

// The picture inside a border of its corner value, rows `extra` bytes longer
// than the width so that every routine honours the stride.
// `scale` repeats every pixel scale x scale times (nearest up-sampling).
Image pad(const zrk_test::GrayImage& g, int extra = 0, int scale = 1) {
  // A picture 100 pixels wide at scale 2 becomes (100 + 96) * 2 = 392 wide, and with extra 8 its
  // stride is 400. The border is scaled along with the picture, so a source point x lands at (x +
  // kPad) * scale.
  Image p;
  p.width = (g.width + 2 * kPad) * scale;
  p.height = (g.height + 2 * kPad) * scale;
  p.stride = p.width + extra;
  p.pixels.assign((size_t)p.stride * p.height, g.pixels[0]);
  // Walks the scaled picture area only. The integer divisions x / scale and y / scale pick the
  // source pixel, so at scale 2 output columns 0 and 1 both take source column 0. The border and
  // the bytes past the width keep the fill value.
  for (int y = 0; y < g.height * scale; ++y)
    for (int x = 0; x < g.width * scale; ++x)
      p.pixels[(size_t)(y + kPad * scale) * p.stride + x + kPad * scale] =
          g.pixels[(size_t)(y / scale) * g.width + x / scale];
  return p;
}

// Owns all the memory one 2-D dispatch needs, laid out for images up to w x h. The buffers are
// vectors of 64-bit words so that their starts are 8-byte aligned. The trace holds the address of
// this object's own word, so build the object in place and do not copy it.
struct Dispatch {
  std::vector<uint64_t> handle_mem = std::vector<uint64_t>(kRecg2dHandleBytes / 8);
  std::vector<uint64_t> base, work;
  // Points into handle_mem, so it must be declared after it: members are initialised in
  // declaration order.
  Recg2dHandle* handle = reinterpret_cast<Recg2dHandle*>(handle_mem.data());
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};

  Dispatch(int w, int h, uint32_t mask) {
    // Layout takes two passes. With a null base it only reports the bytes needed; once the buffer
    // exists, the second call places the blocks in it. Dividing by 8 and adding 1 covers any
    // remainder: 100 bytes give 13 words, or 104 bytes. The checks are EXPECT because ASSERT
    // cannot be used in a constructor.
    int64_t work_bytes = 0, bytes = 0;
    EXPECT_EQ(recg2d_get_work_size(handle, w, h, mask, &work_bytes), 0);
    work.resize((size_t)work_bytes / 8 + 1);
    EXPECT_EQ(recg2d_layout(handle, w, h, nullptr, nullptr, 0, &trace, &bytes), 0);
    base.resize((size_t)bytes / 8 + 1);
    EXPECT_EQ(recg2d_layout(handle, w, h, reinterpret_cast<uint8_t*>(base.data()),
                            reinterpret_cast<uint8_t*>(work.data()), work_bytes, &trace, &bytes),
              0);
  }
  int32_t run(Image& img, const std::vector<uint32_t>& cfg, std::vector<CodeRecgCandidate>& c,
              int32_t* count) {
    // The configuration is loaded before every run, so one Dispatch can serve several runs with
    // different keys. Results land in handle->results, and the next run writes to the same
    // records.
    recg2d_load_config(handle, cfg.data());
    *count = 0;
    CodeRecgImage rec = img.record();
    return recg2d_process_candidates(&rec, (int32_t)c.size(), c.data(), count, handle->results,
                                     handle);
  }
};


// A candidate on the truth quad (padded), as the earlier stages would leave it
// without a region-net box.
CodeRecgCandidate candidate_of(const zrk_test::CodeTruth& t, uint32_t polarity, int scale = 1) {
  CodeRecgCandidate c{};
  c.kind = 1;
  for (int k = 0; k < 4; ++k) {
    // Truth corners are in unpadded source pixels, so the border is added before scaling. A corner
    // at x = 12.4 with scale 2 becomes (12.4 + 48) * 2 = 120.8, stored as 121.
    c.corner[k] = {(int32_t)lround((t.symbol.quad.x[k] + kPad) * scale),
                   (int32_t)lround((t.symbol.quad.y[k] + kPad) * scale)};
    c.refined[k] = c.corner[k];
  }
  // Module size goes in as tenths of a pixel of the scaled image: 4 px at scale 2 is stored as 80.
  c.module_2d = (int32_t)lround(t.module_px * 10 * scale);
  // Only polarity setting 2 marks the candidate itself; for 0 and 1 the word stays 0 and the
  // configuration key alone carries the setting.
  c.region_word[0] = polarity == 2 ? 2 : 0;
  // The first edge angle is folded into 0..89 and the second is 90 more. fmod keeps the sign, so
  // -30 becomes 60. The final % 90 handles rounding: 89.7 rounds to 90 and wraps to 0.
  double a = fmod(t.angle, 90.0);
  if (a < 0) a += 90.0;
  c.edge_angle[0] = (int32_t)lround(a) % 90;
  c.edge_angle[1] = c.edge_angle[0] + 90;
  return c;
}

// Takes the distance from each result corner to its nearest truth corner and returns the largest
// of the four. The corner order does not matter, so a result that starts at another corner or runs
// the other way round is measured the same.
double corner_error(const CodeRecgResult2D& r, const zrk_test::CodeTruth& t, int scale = 1) {
  double worst = 0;
  for (const Code2dPoint& p : r.corner) {
    double best = 1e9;
    for (int k = 0; k < 4; ++k)
      best = std::min(best, hypot(p.x - (t.symbol.quad.x[k] + kPad) * scale,
                                  p.y - (t.symbol.quad.y[k] + kPad) * scale));
    worst = std::max(worst, best);
  }
  return worst;
}

}  // namespace

TEST(Recg2dGeometry, VectorAngleQuadTestAndDownsample) {
  struct AngleCase {
    Code2dPoint p0, p1;
    float want;
  };
  // Image rows grow downwards, yet angles grow counter-clockwise as seen on the screen: a vector
  // pointing down is 270 and one pointing up is 90. A vector of zero length must give 0.
  const AngleCase angles[] = {
      {{0, 0}, {10, 0}, 0.0f},    {{0, 0}, {0, 10}, 270.0f}, {{0, 0}, {-10, 0}, 180.0f},
      {{0, 0}, {0, -10}, 90.0f},  {{5, 5}, {5, 5}, 0.0f},    {{0, 0}, {10, -10}, 45.0f},
      {{0, 0}, {-10, 10}, 225.0f}, {{0, 0}, {10, 10}, 315.0f}, {{0, 0}, {-10, -10}, 135.0f},
  };
  for (const auto& c : angles)
    EXPECT_NEAR(code2d_vector_angle(c.p0, c.p1), c.want, 1e-3)
        << c.p1.x - c.p0.x << "," << c.p1.y - c.p0.y;

  const Code2dPoint quad[4] = {{10, 10}, {50, 10}, {50, 50}, {10, 50}};
  // The same square with the opposite winding. Every point is tested against both, since the
  // answer must not depend on the direction in which the corners are listed.
  const Code2dPoint reversed[4] = {quad[3], quad[2], quad[1], quad[0]};
  struct InCase {
    int32_t factor;
    Code2dPoint p;
    int32_t want;
  };
  // The factor multiplies the point, not the quad: (16, 16) with factor 3 is tested as (48, 48)
  // and is inside, while (30, 30) with factor 2 becomes (60, 60) and is outside. A point on a
  // corner counts as outside, as one on an edge does.
  const InCase in[] = {{1, {30, 30}, 1}, {1, {10, 30}, 0},  // on an edge: not strictly inside
                       {1, {9, 30}, 0},  {2, {15, 15}, 1},  // 30, 30 after scaling
                       {2, {30, 30}, 0}, {3, {16, 16}, 1}, {1, {50, 50}, 0}};
  for (const auto& c : in) {
    EXPECT_EQ(code2d_point_in_quad_scaled(c.factor, c.p, quad), c.want) << c.p.x << "," << c.p.y;
    EXPECT_EQ(code2d_point_in_quad_scaled(c.factor, c.p, reversed), c.want);
  }

  // 7 x 5 with stride 9 by 3: 2 x 1, taking pixels (1, 1), (4, 1).
  std::vector<uint8_t> src(9 * 5, 0), out(4, 77);
  // Each pixel value spells its own position, 10 * y + x, so an output of 14 can only have come
  // from x = 4, y = 1. The two bytes after each row stay 0 and would reveal a wrong stride.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) src[y * 9 + x] = (uint8_t)(10 * y + x);
  // The output size is the integer quotient: 7 / 3 = 2 columns and 5 / 3 = 1 row. The incomplete
  // last column and rows are dropped.
  const Code2dSize o = code2d_downsample(src.data(), 9, {7, 5}, 3, out.data());
  EXPECT_EQ(o.width, 2);
  EXPECT_EQ(o.height, 1);
  EXPECT_EQ(out[0], 11);
  EXPECT_EQ(out[1], 14);
  EXPECT_EQ(out[2], 77);  // nothing past the output
  // A factor of 0 must return an empty size instead of being used as a divisor.
  const Code2dSize none = code2d_downsample(src.data(), 9, {7, 5}, 0, out.data());
  EXPECT_EQ(none.width, 0);
}

TEST(Recg2dCollect, DuplicatesScalingAndCapacity) {
  // One record more than the collector may fill. It stays zeroed, so a write past the limit shows
  // up in the last check.
  std::vector<CodeRecgResult2D> list(kRecg2dMaxResults + 1);
  CodeRecgResult2D rec{};
  rec.length = 3;
  rec.kind = kCode2dKindQr;
  rec.branch[1] = 7;
  int32_t count = 0;
  const Code2dPoint a[4] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};  // centre (20, 20)
  // The first argument scales the corners back to full-size coordinates: (30, 30) becomes (60, 60)
  // and the centre (20, 20) becomes (40, 40). Fields unrelated to position, such as the length and
  // the branch words, must arrive unchanged.
  EXPECT_EQ(recg2d_collect_result(2, &rec, &count, list.data(), a), 1);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(list[0].corner[2].x, 60);
  EXPECT_EQ(list[0].centre_x, 40);
  EXPECT_EQ(list[0].centre_y, 40);
  EXPECT_EQ(list[0].angle, 0.0f);
  EXPECT_EQ(list[0].branch[1], 7);
  EXPECT_EQ(list[0].length, 3);
  // Restarts the list at factor 1, so that its first record has its centre at (20, 20), the point
  // the distance cases below are measured from.
  count = 0;
  ASSERT_EQ(recg2d_collect_result(1, &rec, &count, list.data(), a), 1);
  // Centres at L1 distance 39 are one symbol; 40 are two.
  struct Case {
    int dx, dy;
    int32_t kept;
  };
  // The distance is |dx| + |dy|, so (20, 19) gives 39 and is dropped, while (0, -40) gives 40 and
  // is kept. Negative shifts check that the absolute values are taken.
  const Case cases[] = {{39, 0, 0}, {20, 19, 0}, {-19, -20, 0}, {40, 0, 1}, {0, -40, 1}};
  for (const auto& c : cases) {
    const Code2dPoint b[4] = {{10 + c.dx, 10 + c.dy}, {30 + c.dx, 10 + c.dy},
                              {30 + c.dx, 30 + c.dy}, {10 + c.dx, 30 + c.dy}};
    // Every case starts again with a list of one, so it is compared with the first record only and
    // not with squares kept by earlier cases.
    int32_t n = 1;
    EXPECT_EQ(recg2d_collect_result(1, &rec, &n, list.data(), b), c.kept) << c.dx << "," << c.dy;
    EXPECT_EQ(n, 1 + c.kept);
  }
  // The list never grows past its 200 records.
  count = 0;
  // Centres lie 100 apart, well beyond the duplicate distance, so only the capacity can turn a
  // record away. The last five calls arrive at a full list.
  for (int i = 0; i < kRecg2dMaxResults + 5; ++i) {
    const Code2dPoint p[4] = {{100 * i, 0}, {100 * i + 10, 0}, {100 * i + 10, 10}, {100 * i, 10}};
    recg2d_collect_result(1, &rec, &count, list.data(), p);
  }
  EXPECT_EQ(count, kRecg2dMaxResults);
  EXPECT_EQ(list[kRecg2dMaxResults].length, 0);
}

TEST(Recg2dConfig, KeysFeedTheBranchWords) {
  Dispatch d(128, 128, kRecgDm | kRecgQr);
  // The first five fields are the keys put in; the others are the words expected in the Data
  // Matrix and QR branch settings after unpacking.
  struct Case {
    uint32_t app, polarity, level, max_size, advance;
    uint32_t dm_mode, dm_polarity, dm_size, dm_option5;
    uint32_t qr_mode, qr_polarity, qr_morph, qr_w6, qr_w7, qr_w8, qr_w9;
  };
  // A two-bit value of 3 at bits 7 and 8. Depending on the enable bits it must appear as 3 in the
  // Data Matrix option, as 3 in the QR morphology, or nowhere.
  const uint32_t a7 = 3u << 7;
  // The code size is divided by the sample level and rounded down: 301 at level 2 gives 150 and
  // 1000 at level 3 gives 333. App mode 2 stays 2 for Data Matrix but becomes 3 for QR. Polarity 2
  // becomes 1 for QR, and polarity 1 becomes 0.
  const Case cases[] = {
      {0, 0, 1, 300, 0, 0, 0, 300, 0, 0, 0, 0, 0, 0, 0, 0},
      {1, 1, 2, 301, 0, 1, 1, 150, 0, 1, 0, 0, 0, 0, 0, 0},
      {2, 2, 3, 1000, 0, 2, 2, 333, 0, 3, 1, 0, 0, 0, 0, 0},
      // Expert fields without the master bit do nothing.
      {0, 0, 1, 300, a7 | 0x30 | (1u << 18) | (1u << 22), 0, 0, 300, 0, 0, 0, 0, 0, 0, 0, 0},
      // Master and the Data Matrix bit: the value goes to the Data Matrix only.
      {0, 0, 1, 300, 1 | 0x20 | a7, 0, 0, 300, 3, 0, 0, 0, 0, 0, 0, 0},
      // Master and the QR bit: morphology kind and the fallback option bit.
      {0, 0, 1, 300, 1 | 0x10 | a7 | (1u << 18), 0, 0, 300, 0, 0, 0, 3, 1, 0, 0, 0},
      {0, 0, 1, 300, 1 | (1u << 19) | (2u << 20) | (1u << 22), 0, 0, 300, 0, 0, 0, 0, 0, 1, 2, 1},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> cfg = default_config(0xC0);
    cfg[kRecgKeyAppMode - 1] = c.app;
    cfg[kRecgKeyCodePolarity - 1] = c.polarity;
    cfg[kRecgKeySampleLevel - 1] = c.level;
    cfg[kRecgKeyMaxCodeSize - 1] = c.max_size;
    cfg[kRecgKeyAdvanceParam - 1] = c.advance;
    // These four keys are the same in every case and must reach the branch settings whatever the
    // mode and expert fields are.
    cfg[kRecgKeyMirrorMode - 1] = 2;
    cfg[kRecgKeyDiscreteFlag - 1] = 1;
    cfg[kRecgKeyDistortionFlag - 1] = 1;
    cfg[kRecgKeyRectangle - 1] = 1;
    // Loading stores the raw words and unpacking derives the branch settings from them, in that
    // order. The handle is shared by all cases, so unpacking must also overwrite old values: the
    // third case leaves QR mode 3 and the fourth expects 0.
    recg2d_load_config(d.handle, cfg.data());
    recg2d_unpack_config(d.handle);
    const DmBranchConfig& dm = d.handle->dm;
    const QrBranchConfig& qr = d.handle->qr;
    SCOPED_TRACE(::testing::Message() << "app " << c.app << " advance " << std::hex << c.advance);
    EXPECT_EQ(dm.app_mode, c.dm_mode);
    EXPECT_EQ(dm.polarity, c.dm_polarity);
    EXPECT_EQ(dm.max_code_size, c.dm_size);
    EXPECT_EQ(dm.option5, c.dm_option5);
    EXPECT_EQ(dm.mirror_mode, 2u);
    EXPECT_EQ(dm.discrete, 1u);
    EXPECT_EQ(dm.rectangle, 1u);
    EXPECT_EQ(dm.option6, 0u);
    EXPECT_EQ(qr.mode, c.qr_mode);
    EXPECT_EQ(qr.polarity, c.qr_polarity);
    EXPECT_EQ(qr.morphology, c.qr_morph);
    EXPECT_EQ(qr.outline_search, c.qr_w6);
    EXPECT_EQ(qr.option7, c.qr_w7);
    EXPECT_EQ(qr.option8, c.qr_w8);
    EXPECT_EQ(qr.extra_pass, c.qr_w9);
    EXPECT_EQ(qr.version_limit, 40u);
    EXPECT_EQ(qr.mirror, 2u);
    EXPECT_EQ(qr.discrete, 1u);
    EXPECT_EQ(qr.distortion, 1u);
  }
}

TEST(Recg2dChecks, InputsMemoryAndDegenerateCandidates) {
  Dispatch d(200, 100, kRecgDm | kRecgQr);
  Image img;
  img.width = 200, img.height = 100, img.stride = 200;
  img.pixels.assign(200 * 100, 200);
  CodeRecgImage rec = img.record();
  std::vector<CodeRecgCandidate> cands(2);
  int32_t count = 0;
  CodeRecgResult2D* res = d.handle->results;
  // The valid call comes first; each later call spoils one argument, so its code can be tied to
  // that argument. Null pointers give -21, an unsupported format -8, and a width or height beyond
  // the laid-out size -9.
  EXPECT_EQ(recg2d_check_input(&rec, cands.data(), &count, d.handle, res), 0);
  EXPECT_EQ(recg2d_check_input(nullptr, cands.data(), &count, d.handle, res), -21);
  EXPECT_EQ(recg2d_check_input(&rec, nullptr, &count, d.handle, res), -21);
  EXPECT_EQ(recg2d_check_input(&rec, cands.data(), nullptr, d.handle, res), -21);
  EXPECT_EQ(recg2d_check_input(&rec, cands.data(), &count, nullptr, res), -21);
  EXPECT_EQ(recg2d_check_input(&rec, cands.data(), &count, d.handle, nullptr), -21);
  CodeRecgImage bad = rec;
  bad.format = 2;
  EXPECT_EQ(recg2d_check_input(&bad, cands.data(), &count, d.handle, res), -8);
  bad = rec;
  bad.width = 201;
  EXPECT_EQ(recg2d_check_input(&bad, cands.data(), &count, d.handle, res), -9);
  bad = rec;
  bad.height = 101;
  EXPECT_EQ(recg2d_check_input(&bad, cands.data(), &count, d.handle, res), -9);
  bad = rec;
  bad.plane[0] = nullptr;
  EXPECT_EQ(recg2d_check_input(&bad, cands.data(), &count, d.handle, res), -21);

  // Memory: the work is the largest of the three needs, each branch only when enabled.
  int64_t both = 0, dm = 0, qr = 0, none = 0, dm750 = 0;
  uint64_t qr750 = 0;
  const Code2dSize big{750, 750}, twice{1500, 1500};
  int64_t dm_twice = 0;
  ASSERT_EQ(dm_get_mem_size(&big, &dm750), 0);
  ASSERT_EQ(dm_get_mem_size(&twice, &dm_twice), 0);
  // Boxes above 750 are read from a shrunk copy ahead of the 750 carving.
  EXPECT_EQ(dm_twice, dm750 + ((750 * 750 + 127) & ~127));
  ASSERT_EQ(qr_get_mem_size(big, 40, &qr750), 0);
  EXPECT_EQ(recg2d_get_work_size(d.handle, 200, 100, 0xC0, &both), 0);
  EXPECT_EQ(recg2d_get_work_size(d.handle, 200, 100, 0x80, &dm), 0);
  EXPECT_EQ(recg2d_get_work_size(d.handle, 200, 100, 0x40, &qr), 0);
  EXPECT_EQ(recg2d_get_work_size(d.handle, 200, 100, 0x00, &none), 0);
  // The Data Matrix need equals that of a 1500 x 1500 box although the image is only 200 x 100,
  // and the QR need equals that of a 750 x 750 box at version 40. When both are enabled the
  // branches share one block, so the larger need is enough and they are not added.
  EXPECT_EQ(dm, dm_twice);
  EXPECT_EQ(qr, (int64_t)qr750);
  EXPECT_EQ(both, std::max(dm, qr));
  EXPECT_EQ(none, 2 * 40064 + 1704);  // the work image of 200 x 100
  EXPECT_EQ(recg2d_get_work_size(d.handle, 200, 100, 0xC0, nullptr), -21);
  int64_t bytes = 0;
  // A null base makes this a pure size query, which also accepts a null trace. The result records
  // form the last term, rounded up to a multiple of 128 bytes.
  EXPECT_EQ(recg2d_layout(d.handle, 100, 50, nullptr, nullptr, 0, nullptr, &bytes), 0);
  EXPECT_EQ(bytes, 5120 + 5120 + (int64_t)((sizeof(CodeRecgResult2D) * 200 + 127) / 128 * 128));
  EXPECT_EQ(recg2d_layout(d.handle, -1, 50, nullptr, nullptr, 0, nullptr, &bytes), -27);

  // Degenerate candidates (one column, one row after clamping) make no attempt.
  cands[0].corner[0] = {-5, 10}, cands[0].corner[1] = {-9, 40};
  // Every x is 0 or less, so clamping leaves only column 0.
  cands[0].corner[2] = {-1, 60}, cands[0].corner[3] = {0, 80};
  // Rows run from 0 to 99 here, so y values of 100, 120 and 140 clamp to 99 and meet the fourth
  // corner on the last row.
  cands[1].corner[0] = {10, 100}, cands[1].corner[1] = {60, 120};
  cands[1].corner[2] = {90, 140}, cands[1].corner[3] = {20, 99};
  res[0].length = 12345;  // a branch attempt would clear the free slot
  EXPECT_EQ(d.run(img, default_config(0xC0), cands, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(res[0].length, 12345);
}

namespace {

struct FolderCase {
  const char* folder;
  uint32_t mask;      // 2-D type mask
  uint32_t polarity;  // CodePolarity
  uint32_t mirror;
  int level;          // SampleLevel; the image is up-sampled by it
  bool pinned;        // held to the folder's threshold
  int floor = 0;      // else held to this measured count
};

// Symbols counts the truths, reads those found at least once, and extra those found more than
// once. Misreads counts results whose text matches no truth of the image, so it is counted per
// result and not per symbol.
struct Tally {
  int symbols = 0, reads = 0, misreads = 0, extra = 0;
};

// One folder: every image's truths as candidates, each twice (the second a
// pixel off, as a second detection of one symbol would be).
Tally read_folder(const FolderCase& fc) {
  Tally tally;
  const auto truths = zrk_test::codegen_load_truths(fc.folder);
  EXPECT_FALSE(truths.empty()) << fc.folder << " in " << kSet;
  // Grouping by file lets each picture run once with all its symbols as candidates.
  std::map<std::string, std::vector<zrk_test::CodeTruth>> by_file;
  for (const auto& t : truths) by_file[t.file].push_back(t);
  std::unique_ptr<Dispatch> d;
  int dw = 0, dh = 0;
  for (auto& [file, ts] : by_file) {
    zrk_test::GrayImage png;
    EXPECT_TRUE(zrk_test::read_png(kSet + "/" + file, &png)) << file;
    Image img = pad(png, 8, fc.level);
    // The dispatch is rebuilt only when a picture exceeds the laid-out size in either direction,
    // and the size never shrinks: 300 x 200 followed by 200 x 300 gives 300 x 300. Smaller
    // pictures reuse it, which also exercises a handle that has already been run.
    if (!d || img.width > dw || img.height > dh) {
      dw = std::max(dw, img.width), dh = std::max(dh, img.height);
      d.reset(new Dispatch(dw, dh, fc.mask));
    }
    std::vector<CodeRecgCandidate> cands;
    for (const auto& t : ts) {
      cands.push_back(candidate_of(t, fc.polarity, fc.level));
      CodeRecgCandidate again = cands.back();
      // One source pixel is fc.level pixels in the scaled image. The shift is far below the
      // duplicate distance of 40, so if both candidates are read the collector must keep only one
      // result.
      for (auto& p : again.corner) p.x += fc.level;
      for (auto& p : again.refined) p.x += fc.level;
      cands.push_back(again);
    }
    std::vector<uint32_t> cfg = default_config(fc.mask);
    cfg[kRecgKeyCodePolarity - 1] = fc.polarity;
    cfg[kRecgKeyMirrorMode - 1] = fc.mirror;
    cfg[kRecgKeySampleLevel - 1] = (uint32_t)fc.level;
    // Set to the capacity of the result list, so that the requested code count does not end the
    // loop early and hide a duplicate or a misread.
    cfg[kRecgKeyLocCodeNum - 1] = 200;
    int32_t count = -1;
    const int32_t st = d->run(img, cfg, cands, &count);
    EXPECT_EQ(st, 0) << file;
    std::vector<int> hits(ts.size(), 0);
    for (int32_t i = 0; i < count; ++i) {
      const CodeRecgResult2D& r = d->handle->results[i];
      // A negative length is clamped to 0, as it would turn into a huge size when cast.
      const std::string text((const char*)r.data, (size_t)std::max(r.length, 0));
      bool matched = false;
      // The search goes on after a match, so a result credits every truth with the same text.
      // Symbols within one picture therefore need different texts, or they would be counted as
      // extra reads.
      for (size_t k = 0; k < ts.size(); ++k) {
        if (ts[k].text != text) continue;
        matched = true;
        ++hits[k];
        EXPECT_EQ(r.kind, ts[k].family == "qr" ? kCode2dKindQr : kCode2dKindDataMatrix) << file;
        // Allows two modules plus two source pixels, scaled: for 4 px modules at level 2 that is
        // (8 + 2) * 2 = 20 pixels.
        EXPECT_LE(corner_error(r, ts[k], fc.level), (2.0 * ts[k].module_px + 2.0) * fc.level)
            << file;
        EXPECT_EQ(r.centre_x, (r.corner[0].x + r.corner[1].x + r.corner[2].x + r.corner[3].x) / 4);
        EXPECT_EQ(r.angle, code2d_vector_angle(r.corner[0], r.corner[1]));
      }
      if (!matched) ++tally.misreads;
    }
    for (int h : hits) {
      ++tally.symbols;
      if (h >= 1) ++tally.reads;
      if (h > 1) ++tally.extra;
    }
  }
  return tally;
}

class Recg2dSampleFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(Recg2dSampleFolders, TruthQuadsReadOncePerSymbol) {
  const FolderCase& fc = GetParam();
  // The minimum comes from the sample set itself; a negative value ends the test before any
  // picture is read.
  const int need = zrk_test::codegen_min_reads(fc.folder);
  ASSERT_GE(need, 0) << fc.folder;
  const Tally t = read_folder(fc);
  printf("%-24s mask %02x pol %u mirror %u level %d: %d/%d read (need %d), %d misread, %d extra\n",
         fc.folder, fc.mask, fc.polarity, fc.mirror, fc.level, t.reads, t.symbols, need,
         t.misreads, t.extra);
  EXPECT_EQ(t.misreads, 0);
  EXPECT_EQ(t.extra, 0) << "a symbol was reported twice";
  if (fc.pinned) {
    EXPECT_GE(t.reads, need);
  } else {
    EXPECT_GE(t.reads, fc.floor);
  }
}

// Mask 0x80 enables Data Matrix, 0x40 QR and 0xC0 both. The rows with both check that the other
// branch neither blocks a read nor adds a false one. Level 2 rows use the same pictures with
// doubled pixels.
const FolderCase kFolders[] = {
    {"nominal/datamatrix", 0x80, 0, 0, 1, true},
    {"nominal/datamatrix", 0xC0, 0, 0, 1, true},
    {"rotation/datamatrix", 0xC0, 0, 0, 1, true},
    {"perspective/datamatrix", 0x80, 0, 0, 1, true},
    {"blur/datamatrix", 0x80, 0, 0, 1, true},
    {"noise/datamatrix", 0x80, 0, 0, 1, true},
    {"low_contrast/datamatrix", 0x80, 0, 0, 1, true},
    {"lighting/datamatrix", 0x80, 0, 0, 1, true},
    {"small_modules/datamatrix", 0x80, 0, 0, 1, true},
    {"damage/datamatrix", 0x80, 0, 0, 1, true},
    {"inverted/datamatrix", 0x80, 1, 0, 1, true},
    {"inverted/datamatrix", 0xC0, 2, 0, 1, true},
    {"mirrored/datamatrix", 0x80, 0, 2, 1, true},
    {"dot_peen/datamatrix", 0x80, 0, 0, 1, true},
    {"several/datamatrix", 0xC0, 0, 0, 1, true},
    {"nominal/datamatrix", 0xC0, 0, 0, 2, true},
    {"rotation/datamatrix", 0x80, 0, 0, 2, true},
    {"nominal/qr", 0x40, 0, 0, 1, true},
    {"nominal/qr", 0xC0, 0, 0, 1, true},
    {"rotation/qr", 0xC0, 0, 0, 1, true},
    {"perspective/qr", 0x40, 0, 0, 1, true},
    {"blur/qr", 0x40, 0, 0, 1, true},
    {"noise/qr", 0x40, 0, 0, 1, true},
    {"low_contrast/qr", 0x40, 0, 0, 1, true},
    {"lighting/qr", 0x40, 0, 0, 1, true},
    {"damage/qr", 0x40, 0, 0, 1, true},
    {"inverted/qr", 0x40, 1, 0, 1, true},
    // Both polarities tried: 8 of 10, where light-on-dark alone reads all 10.
    {"inverted/qr", 0xC0, 2, 0, 1, false, 8},
    {"mirrored/qr", 0x40, 0, 2, 1, true},
    {"several/qr", 0xC0, 0, 0, 1, true},
    {"nominal/qr", 0xC0, 0, 0, 2, true},
    {"rotation/qr", 0x40, 0, 0, 2, true},
};

INSTANTIATE_TEST_SUITE_P(Folders, Recg2dSampleFolders, ::testing::ValuesIn(kFolders),
                         [](const ::testing::TestParamInfo<FolderCase>& info) {
                           std::string n = info.param.folder;
                           // Test names may hold only letters, digits and underscores, so the
                           // slash in the folder has to go.
                           std::replace(n.begin(), n.end(), '/', '_');
                           char buf[64];
                           // The first row becomes nominal_datamatrix_m80_p0_r0_s1. Names must be
                           // unique, so a new row has to differ from the others in folder, mask,
                           // polarity, mirror or level.
                           snprintf(buf, sizeof buf, "_m%02x_p%u_r%u_s%d", info.param.mask,
                                    info.param.polarity, info.param.mirror, info.param.level);
                           return n + buf;
                         });

}  // namespace

TEST(Recg2dLimits, LocCodeNumStopsTheLoop) {
  const auto truths = zrk_test::codegen_load_truths("several/qr");
  std::map<std::string, std::vector<zrk_test::CodeTruth>> by_file;
  for (const auto& t : truths) by_file[t.file].push_back(t);
  int checked = 0;
  for (auto& [file, ts] : by_file) {
    // With at least three symbols, the limits 1 and 2 really cut the list short.
    if (ts.size() < 3) continue;
    zrk_test::GrayImage png;
    ASSERT_TRUE(zrk_test::read_png(kSet + "/" + file, &png));
    Image img = pad(png);
    Dispatch d(img.width, img.height, 0xC0);
    std::vector<CodeRecgCandidate> cands;
    for (const auto& t : ts) cands.push_back(candidate_of(t, 0));
    // The same dispatch runs three times, and each run must start counting afresh. For a picture
    // with four symbols the expected counts are 1, 2 and 4, the last because 200 is more than
    // there are.
    for (uint32_t loc : {1u, 2u, 200u}) {
      std::vector<uint32_t> cfg = default_config(0xC0);
      cfg[kRecgKeyLocCodeNum - 1] = loc;
      int32_t count = -1;
      ASSERT_EQ(d.run(img, cfg, cands, &count), 0);
      EXPECT_EQ(count, (int32_t)std::min<size_t>(loc, ts.size())) << file << " loc " << loc;
    }
    ++checked;
  }
  // Without this the test would pass when no picture had enough symbols.
  EXPECT_GT(checked, 0);
}

// Long byte-mode texts on the truth quad (versions 10 and 17): the 2-D
// record holds the whole text.
TEST(Recg2dLongText, QrTextsPastTheResultBufferArriveWhole) {
  for (const size_t n : {256u, 600u}) {
    SCOPED_TRACE(n);
    const std::string text = recg_test::long_text(n);
    zrk_test::CodeTruth t;
    t.family = "qr";
    t.module_px = 6;
    zrk_test::GrayImage g;
    ASSERT_TRUE(recg_test::long_qr_image(text, 800, 48, 6, &g, &t.symbol.quad));
    Image img;
    img.width = img.height = img.stride = 800;
    img.pixels = g.pixels;
    // candidate_of() adds the border, but this picture does not go through pad(). Taking kPad off
    // first cancels it: a corner at 48 is stored as 0 and comes out as 48 again.
    for (int k = 0; k < 4; ++k) t.symbol.quad.x[k] -= kPad, t.symbol.quad.y[k] -= kPad;
    Dispatch d(img.width, img.height, kRecgQr);
    std::vector<CodeRecgCandidate> cands = {candidate_of(t, 0)};
    int32_t count = -1;
    ASSERT_EQ(d.run(img, default_config(kRecgQr), cands, &count), 0);
    // Must hold before the first record is read, because with no result that record means nothing.
    ASSERT_EQ(count, 1) << "the symbol is not read";
    const CodeRecgResult2D& r = d.handle->results[0];
    EXPECT_EQ(r.length, (int32_t)n);
    EXPECT_EQ(std::string((const char*)r.data, (size_t)std::max(r.length, 0)), text);
  }
}
