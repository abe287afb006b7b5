// Region nets: patch geometry there and back, the patch pixels, the best box
// and the 2-D orientation class, errors, and a Data Matrix symbol read
// through the whole call with a scripted 2-D box.
#include <math.h>

#include <string>
#include <utility>
#include <vector>

#include "testkit/code1d_reference_encoder.h"
#include "codereader/pipeline/recg_decode.h"
#include "codereader/pipeline/recg_region.h"
#include "testkit/recg_rig.h"
#include "testkit/codegen_record.h"
#include "testkit/image_io.h"

namespace {

using recg_test::Image;
using recg_test::Rig;

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// A rectangle of w x h centred at (cx, cy), turned by `deg`.
void rect(double cx, double cy, double w, double h, double deg, Code2dPoint out[4]) {
  const double c = cos(deg * kDeg), s = sin(deg * kDeg);
  const double dx[4] = {-w / 2, w / 2, w / 2, -w / 2}, dy[4] = {-h / 2, -h / 2, h / 2, h / 2};
  for (int k = 0; k < 4; ++k)
    out[k] = {(int32_t)lround(cx + dx[k] * c - dy[k] * s), (int32_t)lround(cy + dx[k] * s + dy[k] * c)};
}

// Normalised patch position of an image point under the geometry.
std::pair<float, float> to_patch(Code2dPoint p, const RegionGeometry& g, int32_t stride,
                                 int32_t rows) {
  Code2dPoint rel[4], up[4];
  for (auto& r : rel) r = {p.x - g.window[0], p.y - g.window[1]};
  int32_t fw = 0, fh = 0;
  region_rotate_points(rel, g.window[2] - g.window[0] + 1, g.window[3] - g.window[1] + 1, g.angle,
                       up, &fw, &fh);
  const double u = (up[0].x - g.crop[0] + 0.5) * 1024.0 / g.inverse_x + g.offset_x;
  const double v = (up[0].y - g.crop[1] + 0.5) * 1024.0 / g.inverse_y + g.offset_y;
  return {(float)(u / stride), (float)(v / rows)};
}

// A 10-float box with the given image corners (in box order), score and class.
std::vector<float> box_of(const Code2dPoint c[4], const RegionGeometry& g, int32_t stride,
                          int32_t rows, float score, float cls) {
  std::vector<float> b;
  for (int k = 0; k < 4; ++k) {
    const auto p = to_patch(c[k], g, stride, rows);
    b.push_back(p.first);
    b.push_back(p.second);
  }
  b.push_back(score);
  b.push_back(cls);
  return b;
}

struct RegionRig : Rig {
  Image im{512, 512, 512, 255};
  bool ready = false;
  explicit RegionRig(uint32_t mask = 255) { ready = make(512, 512, mask) == 0; }
  RegionStage* stage() { return inst->decode->region; }
  RegionInput input(const Code2dPoint c[4], int32_t element = 0) {
    RegionInput in{im.px.get(), im.stride, im.w, im.h, {}, element};
    for (int k = 0; k < 4; ++k) in.corner[k] = c[k];
    return in;
  }
  void answer(const std::vector<std::vector<float>>& boxes) {
    znann::znann_script().answer = [boxes](const znann::ScriptCall&) {
      return znann::znann_rows(boxes);
    };
  }
};

// Image -> patch -> image: the net's corners come back where they were, for
// both nets and codes turned every way.
TEST(RecgRegion, CornersMapBackThroughThePatch) {
  RegionRig rig;
  ASSERT_TRUE(rig.ready);
  struct Case {
    int32_t kind;
    double w, h, deg;
    int32_t element;
  };
  const Case cases[] = {{0, 200, 40, 0, 3},   {0, 200, 40, 30, 3},   {0, 180, 50, -60, 25},
                        {0, 300, 30, 120, 0}, {0, 120, 40, 179, 12}, {1, 100, 100, 0, 0},
                        {1, 90, 90, 37, 0},   {1, 120, 60, -80, 0},  {1, 60, 140, 200, 0}};
  for (const Case& c : cases) {
    Code2dPoint q[4];
    rect(256, 256, c.w, c.h, c.deg, q);
    const RegionInput in = rig.input(q, c.element);
    RegionGeometry g;
    ASSERT_EQ(c.kind == 0 ? region_setup_1d(&in, &g) : region_setup_2d(&in, &g), 0);
    const int32_t pw = c.kind == 0 ? kRegion1dWidth : kRegion2dSide;
    const int32_t ph = c.kind == 0 ? kRegion1dHeight : kRegion2dSide;
    EXPECT_LE(g.patch_width + g.offset_x, pw);
    EXPECT_LE(g.patch_height + g.offset_y, ph);
    rig.answer({box_of(q, g, pw, ph, 0.9f, 0.0f)});
    int32_t params[2] = {20, 1};
    RegionResult out{};
    ASSERT_EQ(recg_run_region_net(c.kind, &in, params, &out, rig.stage(), nullptr), 0);
    ASSERT_EQ(out.found, 1);
    EXPECT_EQ(params[0], g.angle);
    EXPECT_EQ(params[1], g.angle + 90);
    // 1-D: the net's order; 2-D class 0: corners 0, 3, 2, 1.
    const int order[2][4] = {{0, 1, 2, 3}, {0, 3, 2, 1}};
    const double tol = c.kind == 0 ? 4.0 : 3.0;
    for (int k = 0; k < 4; ++k) {
      const Code2dPoint want = q[order[c.kind][k]];
      EXPECT_NEAR(out.corner[k].x, want.x, tol) << "kind " << c.kind << " angle " << c.deg << " corner " << k;
      EXPECT_NEAR(out.corner[k].y, want.y, tol) << "kind " << c.kind << " angle " << c.deg << " corner " << k;
    }
    // The net saw the patch and its size record.
    const auto& call = znann::znann_script().calls.back();
    EXPECT_EQ(call.model, c.kind == 0 ? 4 : 10);
    EXPECT_EQ(call.height, ph);
    EXPECT_EQ(call.width, pw);
    ASSERT_EQ(call.info.size(), 3u);
    EXPECT_EQ(call.info[0], (float)ph);
    EXPECT_EQ(call.info[1], (float)pw);
  }
}

// Scales of the 1-D patch: narrow elements are not scaled while the crop
// fits, wide ones become 10 pixels, a long crop is held to 336 x 80.
TEST(RecgRegion, OneDimensionalScales) {
  RegionRig rig;
  ASSERT_TRUE(rig.ready);
  struct Case {
    double w, h;
    int32_t element;
    int32_t scale_x, max_width;
  };
  const Case cases[] = {{150, 30, 8, 1024, 336}, {150, 30, 20, 512, 336}, {400, 40, 8, 0, 336}};
  for (const Case& c : cases) {
    Code2dPoint q[4];
    rect(256, 256, c.w, c.h, 0, q);
    const RegionInput in = rig.input(q, c.element);
    RegionGeometry g;
    ASSERT_EQ(region_setup_1d(&in, &g), 0);
    if (c.scale_x != 0) EXPECT_EQ(g.scale_x, c.scale_x) << c.w << " " << c.element;
    else EXPECT_LT(g.scale_x, 1024) << c.w;
    EXPECT_LE(g.patch_width, c.max_width);
    EXPECT_LE(g.patch_height, 80);
    EXPECT_GT(g.patch_width, 0);
  }
}

// Patch pixels: white stays 255, black becomes 1, outside the window is 0.
TEST(RecgRegion, PatchPixels) {
  RegionRig rig;
  ASSERT_TRUE(rig.ready);
  Code2dPoint q[4];
  rect(256, 256, 100, 100, 0, q);
  for (uint8_t value : {(uint8_t)255, (uint8_t)0, (uint8_t)128}) {
    memset(rig.im.px.get(), value, (size_t)rig.im.stride * rig.im.h);
    const RegionInput in = rig.input(q);
    RegionGeometry g;
    ASSERT_EQ(region_setup_2d(&in, &g), 0);
    std::vector<uint8_t> patch(kRegionPatchBytes, 77);
    region_cut_patch_2d(&in, &g, patch.data());
    const uint8_t want = value == 255 ? 255 : (uint8_t)(value + 1);
    EXPECT_EQ(patch[(size_t)96 * kRegion2dSide + 96], want) << (int)value;
    EXPECT_EQ(patch[(size_t)191 * kRegion2dSide + 191], want) << (int)value;
  }
  // A candidate at the image edge: the window is clamped, the rest stays 0.
  memset(rig.im.px.get(), 255, (size_t)rig.im.stride * rig.im.h);
  rect(40, 256, 80, 80, 0, q);
  const RegionInput in = rig.input(q);
  RegionGeometry g;
  ASSERT_EQ(region_setup_2d(&in, &g), 0);
  std::vector<uint8_t> patch(kRegionPatchBytes, 77);
  region_cut_patch_2d(&in, &g, patch.data());
  int zeros = 0, whites = 0;
  for (uint8_t v : patch) {
    zeros += v == 0;
    whites += v == 255;
  }
  EXPECT_GT(zeros, 0);
  EXPECT_GT(whites, 0);
  EXPECT_EQ(zeros + whites, kRegionPatchBytes);
}

// The best box: above the threshold (0.2 is not), highest score, first on
// ties; the 2-D class gives the mirrored flag and the first corner.
TEST(RecgRegion, BestBoxAndOrientationClass) {
  RegionRig rig;
  ASSERT_TRUE(rig.ready);
  Code2dPoint q[4];
  rect(256, 256, 100, 100, 0, q);
  const RegionInput in = rig.input(q);
  RegionGeometry g;
  ASSERT_EQ(region_setup_2d(&in, &g), 0);
  const float nan = std::nanf("");
  struct Box {
    float score, cls;
  };
  struct Case {
    std::vector<Box> boxes;
    int32_t found, mirrored, first;
  };
  const Case cases[] = {
      {{{0.2f, 0}}, 0, 0, 0},
      {{}, 0, 0, 0},
      {{{0.21f, 0}}, 1, 0, 0},
      {{{0.5f, 1}, {0.9f, 6}}, 1, 1, 2},
      {{{0.9f, 6}, {0.9f, 1}}, 1, 1, 2},
      {{{nan, 3}, {0.3f, 3}}, 1, 0, 3},
      {{{0.8f, 7}}, 1, 1, 3},
      {{{0.8f, 9}}, 1, 0, 0},  // no such class: read as 0
  };
  for (const Case& c : cases) {
    std::vector<std::vector<float>> boxes;
    for (const Box& b : c.boxes) boxes.push_back(box_of(q, g, 192, 192, b.score, b.cls));
    rig.answer(boxes);
    int32_t params[2] = {20, 1};
    RegionResult out{};
    ASSERT_EQ(recg_region_net_2d(&in, params, &out, rig.stage(), nullptr), 0);
    EXPECT_EQ(out.found, c.found) << c.boxes.size();
    if (!c.found) continue;
    EXPECT_EQ(out.mirrored, c.mirrored);
    EXPECT_EQ(out.flag, 1);
    for (int k = 0; k < 4; ++k) {
      const Code2dPoint want = q[(c.first - k + 4) & 3];
      EXPECT_NEAR(out.corner[k].x, want.x, 3) << "first " << c.first << " k " << k;
      EXPECT_NEAR(out.corner[k].y, want.y, 3) << "first " << c.first << " k " << k;
    }
  }
}

TEST(RecgRegion, ErrorsAndDebugEntries) {
  RegionRig rig;
  ASSERT_TRUE(rig.ready);
  Code2dPoint q[4];
  rect(256, 256, 100, 100, 0, q);
  RegionInput in = rig.input(q);
  int32_t params[2] = {20, 1};
  RegionResult out{};
  EXPECT_EQ(recg_run_region_net(2, &in, params, &out, rig.stage(), nullptr), -1);
  EXPECT_EQ(recg_run_region_net(1, nullptr, params, &out, rig.stage(), nullptr), -21);
  EXPECT_EQ(recg_run_region_net(1, &in, params, &out, nullptr, nullptr), -21);
  RegionInput bad = in;
  bad.width = -1;
  EXPECT_EQ(recg_run_region_net(1, &bad, params, &out, rig.stage(), nullptr), -2);
  // A refusing engine is returned.
  znann::znann_script().refuse_model = 10;
  EXPECT_EQ(recg_region_net_2d(&in, params, &out, rig.stage(), nullptr), kRecgEngineRefused);
  znann::znann_script().refuse_model = -1;
  // Debug on: 8 x found as the count and the corners as the first box.
  CodeRecgDebugRecord& dbg = *rig.debug;
  dbg.debug_flag = 1;
  dbg.entry_index = 5;
  RegionGeometry g;
  ASSERT_EQ(region_setup_2d(&in, &g), 0);
  rig.answer({box_of(q, g, 192, 192, 0.9f, 0.0f)});
  params[0] = 20;
  ASSERT_EQ(recg_region_net_2d(&in, params, &out, rig.stage(), &dbg), 0);
  EXPECT_EQ(dbg.entry_index, 6u);
  EXPECT_EQ(dbg.counts[5], 8u);
  EXPECT_EQ(dbg.boxes[5][0][0], out.corner[0].x);
  EXPECT_EQ(dbg.boxes[5][0][7], out.corner[3].y);
  dbg.entry_index = kRecgDebugEntries;  // full: nothing written
  ASSERT_EQ(recg_region_net_2d(&in, params, &out, rig.stage(), &dbg), 0);
  EXPECT_EQ(dbg.entry_index, (uint32_t)kRecgDebugEntries);
}

// Only the enabled nets exist: QR alone makes no region stage, 1-D alone no
// 2-D net; the decode stage makes the region nets before the 1-D reading
// nets and those before the Data Matrix reader's.
TEST(RecgRegion, NetsFollowTheMask) {
  {
    RegionRig rig;
    ASSERT_TRUE(rig.ready);
    std::string order;
    for (int32_t m : znann::znann_script().nets_created) order += std::to_string(m) + " ";
    EXPECT_NE(order.find("4 10 5 6 7 8 9 12 14"), std::string::npos) << order;
  }
  {
    RegionRig rig(kRecgQr);
    ASSERT_TRUE(rig.ready);
    EXPECT_EQ(rig.stage(), nullptr);
  }
  {
    RegionRig rig(kRecgCode128);
    ASSERT_TRUE(rig.ready);
    ASSERT_NE(rig.stage(), nullptr);
    EXPECT_NE(rig.stage()->net_1d, nullptr);
    EXPECT_EQ(rig.stage()->net_2d, nullptr);
  }
}

}  // namespace

namespace {

constexpr int32_t kSide = 320, kAt = 64;

// A Data Matrix symbol through the whole call: the 2-D net's box (from the
// truth corners, listed from the L corner on, whichever box corner the
// orientation class names first) gives the refined corners; a class above 3
// says the symbol is light on dark in the working image. With DebugFlag on,
// every net call leaves one debug entry from entry 2 on.
TEST(RecgRegionEndToEnd, DataMatrixWithAScriptedBox) {
  struct Case {
    const char* folder;
    int32_t cls;  // -1: no box
    int32_t reads;
    uint32_t debug = 1;
  };
  const Case cases[] = {{"nominal/datamatrix", -1, 1}, {"nominal/datamatrix", 0, 1},
                        {"nominal/datamatrix", 1, 1},  {"nominal/datamatrix", 2, 1},
                        {"nominal/datamatrix", 3, 1},  {"nominal/datamatrix", 6, 0},
                        {"inverted/datamatrix", 6, 1}, {"inverted/datamatrix", 1, 0},
                        {"nominal/datamatrix", 0, 1, 0}};
  for (const Case& cs : cases) {
    Rig rig;
    ASSERT_EQ(rig.make(kSide, kSide, 255), 0);
    ASSERT_EQ(rig.set(kRecgKeyType2d, kRecgDm), 0);
    ASSERT_EQ(rig.set(kRecgKeyDebugFlag, cs.debug), 0);
    const auto truths = zrk_test::codegen_load_truths(cs.folder);
    ASSERT_FALSE(truths.empty());
    const zrk_test::CodeTruth& t = truths[0];
    zrk_test::GrayImage png;
    ASSERT_TRUE(zrk_test::read_png(zrk_test::codegen_samples_dir() + "/" + t.file, &png));
    Image im(kSide, kSide, kSide, png.pixels[0]);
    for (int r = 0; r < png.height && r + kAt < kSide; ++r)
      for (int x = 0; x < png.width && x + kAt < kSide; ++x)
        im.px.get()[(r + kAt) * kSide + kAt + x] = png.pixels[(size_t)r * png.width + x];
    Code2dPoint l_first[4];  // the truth from its L corner on, same winding
    std::vector<float> det;
    for (int k = 0; k < 4; ++k) {
      const int j = (k + 3) & 3;
      l_first[k] = {(int32_t)lround(t.symbol.quad.x[j] + kAt), (int32_t)lround(t.symbol.quad.y[j] + kAt)};
      // The detection box is loose: 6 pixels out at every corner.
      const double ox = k == 0 || k == 3 ? -6 : 6, oy = k < 2 ? -6 : 6;
      det.push_back((float)((t.symbol.quad.x[k] + kAt + ox) / kSide));
      det.push_back((float)((t.symbol.quad.y[k] + kAt + oy) / kSide));
    }
    det.insert(det.end(), {0.9f, 1.0f, 0.0f});
    int32_t boxes = 0;
    Rig* r = &rig;
    const uint8_t* px = im.px.get();
    const int32_t cls = cs.cls;
    znann::znann_script().answer = [&, r, px, cls](const znann::ScriptCall& c) {
      if (c.model == 0) return znann::znann_rows({det});
      if (c.model == 2) return znann::znann_scores(66, 19, 0.9f, 20, 0.05f);
      if (c.model != 10) return znann::ScriptAnswer{};
      ++boxes;
      if (cls < 0) return znann::ScriptAnswer{};
      const CodeRecgCandidate& cand = r->inst->candidates[0];
      RegionInput in{px, kSide, kSide, kSide, {}, 0};
      for (int k = 0; k < 4; ++k) in.corner[k] = cand.corner[k];
      RegionGeometry g;
      region_setup_2d(&in, &g);
      // Box corner o is the first output corner, o - 1 the next, ...
      const int o = cls & 3;
      Code2dPoint order[4];
      for (int k = 0; k < 4; ++k) order[(o - k + 4) & 3] = l_first[k];
      return znann::znann_rows({box_of(order, g, 192, 192, 0.9f, (float)cls)});
    };
    ASSERT_EQ(rig.process(px, kSide, kSide, kSide), 0);
    EXPECT_GE(boxes, 1);
    EXPECT_EQ(rig.output.count, cs.reads) << cs.folder << " class " << cls;
    const CodeRecgDebugRecord& dbg = *rig.debug;
    EXPECT_EQ(dbg.entry_index, 2u + (cs.debug == 1 ? (uint32_t)boxes : 0u));
    for (int32_t e = 2; e < 2 + boxes; ++e)
      EXPECT_EQ(dbg.counts[e], cs.debug == 1 && cls >= 0 ? 8u : 0u) << e;
    if (cls >= 0) {
      // The last candidate that ran the net holds the box's corners and words.
      const CodeRecgCandidate& cand = rig.inst->candidates[0];
      if (cand.region_boxes == 1) {
        for (int k = 0; k < 4; ++k) {
          EXPECT_NEAR(cand.refined[k].x, l_first[k].x, 3) << k;
          EXPECT_NEAR(cand.refined[k].y, l_first[k].y, 3) << k;
          // The last entry's first box: the same corners (sample level 1).
          const int32_t* last = cs.debug == 1 ? dbg.boxes[dbg.entry_index - 1][0] : nullptr;
          if (last != nullptr) {
            EXPECT_EQ(last[2 * k], cand.refined[k].x) << k;
            EXPECT_EQ(last[2 * k + 1], cand.refined[k].y) << k;
          }
        }
        EXPECT_EQ(cand.region_word[0], cls > 3 ? 1 : 0);
        EXPECT_EQ(cand.region_word[1], 1);
      }
    }
    if (rig.output.count != 1) continue;
    const CodeRecgResult& res = rig.results[0];
    EXPECT_EQ(std::string(res.text, (size_t)res.text_length), t.text);
    EXPECT_EQ(res.kind, 129);
  }
}

}  // namespace

namespace {

// A wide-element 1-D code through the whole call: the 1-D net runs, and its
// box (from the truth corners) becomes the result's corners; with the box
// withheld the detection corners stay. Each net call leaves a debug entry.
TEST(RecgRegionEndToEnd, WideElementOneDimensionalCode) {
  for (bool withhold : {false, true}) {
    Rig rig;
    ASSERT_EQ(rig.make(512, 320, 255), 0);
    ASSERT_EQ(rig.set(kRecgKeyType1d, kRecgCode128), 0);
    ASSERT_EQ(rig.set(kRecgKeyDebugFlag, 1), 0);
    const auto truths = zrk_test::codegen_load_truths("nominal/code128");
    ASSERT_FALSE(truths.empty());
    const zrk_test::CodeTruth& t = truths[0];
    zrk_test::GrayImage png;
    ASSERT_TRUE(zrk_test::read_png(zrk_test::codegen_samples_dir() + "/" + t.file, &png));
    constexpr int kZoom = 2, kX = 32, kY = 64;
    Image im(512, 320, 512, png.pixels[0]);
    for (int r = 0; r < png.height * kZoom; ++r)
      for (int x = 0; x < png.width * kZoom; ++x)
        im.px.get()[(r + kY) * 512 + kX + x] = png.pixels[(size_t)(r / kZoom) * png.width + x / kZoom];
    Code2dPoint truth[4];
    std::vector<float> det;
    for (int k = 0; k < 4; ++k) {
      truth[k] = {(int32_t)lround(t.symbol.quad.x[k] * kZoom + kX),
                  (int32_t)lround(t.symbol.quad.y[k] * kZoom + kY)};
      const double ox = k == 0 || k == 3 ? -10 : 10, oy = k < 2 ? -5 : 5;  // loose box
      det.push_back((float)((truth[k].x + ox) / 512.0));
      det.push_back((float)((truth[k].y + oy) / 320.0));
    }
    det.insert(det.end(), {0.9f, 0.0f, 0.0f});
    const code1d_test::Classes classes = code1d_test::code128_values(t.text);
    int32_t region_calls = 0;
    Rig* r = &rig;
    const uint8_t* px = im.px.get();
    znann::znann_script().answer = [&, r, px, withhold](const znann::ScriptCall& c) {
      if (c.model == 0) return znann::znann_rows({det});
      if (c.model == 1) return znann::znann_scores(101, 100, 0.9f, 99, 0.05f);  // wide elements
      if (c.model == 5) {
        znann::ScriptAnswer a;
        a.width = 66;
        a.blobs.assign(1, std::vector<float>((classes.size() + 1) * 66, 0.0f));
        for (size_t i = 0; i <= classes.size(); ++i) {
          a.blobs[0][i * 66] = i < classes.size() ? (float)classes[i] : 219.0f;
          a.blobs[0][i * 66 + 1] = 1.0f;
        }
        return a;
      }
      if (c.model != 4) return znann::ScriptAnswer{};
      ++region_calls;
      if (withhold) return znann::ScriptAnswer{};
      const CodeRecgCandidate& cand = r->inst->candidates[0];
      RegionInput in{px, 512, 512, 320, {}, cand.module_1d / 10};
      for (int k = 0; k < 4; ++k) in.corner[k] = cand.corner[k];
      RegionGeometry g;
      region_setup_1d(&in, &g);
      return znann::znann_rows({box_of(truth, g, kRegion1dWidth, kRegion1dHeight, 0.9f, 0.0f)});
    };
    ASSERT_EQ(rig.process(px, 512, 320, 512), 0);
    EXPECT_GE(region_calls, 1);
    const CodeRecgDebugRecord& dbg = *rig.debug;
    EXPECT_EQ(dbg.entry_index, 2u + (uint32_t)region_calls);
    EXPECT_EQ(dbg.counts[2], withhold ? 0u : 8u);
    for (int k = 0; k < 4 && !withhold; ++k) {  // the box's corners, back in the image
      EXPECT_NEAR(dbg.boxes[2][0][2 * k], truth[k].x, 4.0) << k;
      EXPECT_NEAR(dbg.boxes[2][0][2 * k + 1], truth[k].y, 4.0) << k;
    }
    ASSERT_EQ(rig.output.count, 1) << (withhold ? "withheld" : "box");
    const CodeRecgResult& res = rig.results[0];
    EXPECT_EQ(std::string(res.text, (size_t)res.text_length), t.text);
    EXPECT_GT(res.module_10, 20);
    for (int k = 0; k < 4; ++k) {
      const double ox = k == 0 || k == 3 ? -10 : 10, oy = k < 2 ? -5 : 5;
      const double wx = withhold ? truth[k].x + ox : truth[k].x;
      const double wy = withhold ? truth[k].y + oy : truth[k].y;
      EXPECT_NEAR(res.corner[k].x, wx, withhold ? 1.5 : 4.0) << k;
      EXPECT_NEAR(res.corner[k].y, wy, withhold ? 1.5 : 4.0) << k;
    }
  }
}

}  // namespace
