// The Data Matrix decode stage on rendered, binarised symbols: corner and grid
// variants, mirror modes, error counts and positions, the fallback read on a
// symbol of uneven module pitch, its profile and quadrant-grid steps, and
// hostile inputs in exact-size guarded work.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "grading/analysis/symverify_dm_map.h"
#include "grading/analysis/symverify_fit.h"
#include "grading/analysis/symverify_worksize.h"
#include "grading/datamatrix/symverify_dm_decode.h"
#include "grading/datamatrix/symverify_dm_fallback.h"
#include "grading/datamatrix/symverify_dm_read.h"
#include "grading/datamatrix/symverify_dm_rs.h"
#include "grading/tests/dm_symbol_rig.h"
#include "support/zrk_status.h"
#include "testkit/codegen_degrade.h"
#include "testkit/codegen_render.h"
#include "testkit/guard_buffer.h"

namespace {

using zrk_test::CodeMatrix;
using zrk_test::GuardBuffer;

// The return value of symverify_dm_rs_decode that the fallback test takes to mean uncorrectable.
// The usable error count comes back through a separate output argument, so this value is compared
// and never used as a number.
constexpr uint32_t kFail = 0xFFFFFFFFu;

// One square symbol size: side counts modules with the finder and timing border, while data and
// total count codewords. Buffer sizes, error limits and expected maps in the tests are derived
// from these four numbers, so a wrong entry would shift several expectations at once.
struct Size {
  int index, side, data, total;
  // Side of the data area, which loses one module at each edge to the border. Side 10 gives 8, and
  // 8 x 8 = 64 modules hold exactly the 8 codewords; side 12 gives 10, where 100 modules hold 12
  // codewords (96) with 4 modules left over.
  int n() const { return side - 2; }
  // Number of check codewords. Correcting one wrong codeword at an unknown position costs two of
  // them, so t() / 2 is the limit the tests use: side 12 has t = 7 and corrects 3, side 26 has t =
  // 28 and corrects 14.
  int t() const { return total - data; }
};
// The index is the array position plus one, so kSizes[5] is index 6, side 20. Tests pick entries
// by array position, and inserting a row would silently change which sizes they cover.
const Size kSizes[] = {{1, 10, 3, 8},   {2, 12, 5, 12},  {3, 14, 8, 18},
                       {4, 16, 12, 24}, {5, 18, 18, 32}, {6, 20, 22, 40},
                       {7, 22, 30, 50}, {8, 24, 36, 60}, {9, 26, 44, 72}};

// Reflection about the anti-diagonal: the finder stays at the left and the
// bottom, the reading order is mirrored.
CodeMatrix mirrored(const CodeMatrix& m) {
  CodeMatrix o = m;
  // Only one dimension is read, so the matrix must be square. Cell (r, 0) takes its value from (S
  // - 1, S - 1 - r) and cell (S - 1, c) from (S - 1 - c, 0): the left column and the bottom row
  // swap, and the bottom-left corner stays in place.
  const int S = m.rows;
  for (int r = 0; r < S; ++r)
    for (int c = 0; c < S; ++c) o.dark[(size_t)r * S + c] = m.at(S - 1 - c, S - 1 - r);
  return o;
}

// Letters and punctuation only, one ASCII codeword each.
std::string random_text(std::mt19937& rng, int length) {
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz !#%&*+-./:;<=>?";
  std::string t;
  // The raw generator output is reduced by modulo instead of through a library distribution,
  // because the sequence of mt19937 is fixed by the standard while distributions may differ
  // between libraries. The same seed therefore gives the same text everywhere.
  for (int i = 0; i < length; ++i) t += alphabet[rng() % alphabet.size()];
  return t;
}

// A binarised image with the true geometry of its symbol. The corner order runs top-left,
// bottom-left, bottom-right, top-right, which is the order the stage is called with and not the
// order of a rendered quad.
struct Plane {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // 0/1
  float corners[8] = {};    // p0 top-left, p1 bottom-left, p2 bottom-right, p3 top-right
  // Filled by render only. A plane from uneven keeps the zero matrix, because no single homography
  // describes its modules, so module_centres must not be used on such a plane.
  cv::Matx33d module_to_pixel;  // module space (column, row) to pixel indices
  ZRK_SIZE size() const { return ZRK_SIZE{w, h}; }
};

// Renders the matrix at module_px pixels per module through codegen_render and
// binarises it (1 = dark). Corners and module centres are in pixel-index
// coordinates (the pixel's centre at its index).
Plane render(const CodeMatrix& m, double module_px, double angle, double keystone) {
  // The margin grows with the symbol to leave room for rotation and keystone. Side 10 at 9 pixels
  // per module has extent 90 and margin 31.5 + 27 = 58.5, which gives a plane of 207 x 207 pixels.
  const double extent = m.rows * module_px, margin = 0.35 * extent + 3 * module_px;
  zrk_test::CodeScene scene;
  scene.width = scene.height = (int)ceil(extent + 2 * margin);
  zrk_test::PlacedSymbol ps;
  ps.matrix = m;
  ps.quad = zrk_test::codegen_quad(m, margin, margin, module_px, angle, keystone);
  scene.symbols.push_back(ps);
  const zrk_test::GrayImage img = zrk_test::codegen_render(scene);
  Plane p;
  p.w = img.width;
  p.h = img.height;
  p.px.resize(img.pixels.size());
  for (size_t i = 0; i < p.px.size(); ++i) p.px[i] = img.pixels[i] < 125 ? 1 : 0;
  // Swaps the second and fourth quad points to get the corner order of Plane. Without it the stage
  // would see the symbol reflected about its main diagonal.
  const int order[4] = {0, 3, 2, 1};  // quad: TL, TR, BR, BL
  for (int k = 0; k < 4; ++k) {
    // The quad measures from pixel edges, where the first pixel's centre is at 0.5. Subtracting
    // 0.5 puts that centre at 0, the convention the stage samples with.
    p.corners[2 * k] = (float)(ps.quad.x[order[k]] - 0.5);
    p.corners[2 * k + 1] = (float)(ps.quad.y[order[k]] - 0.5);
  }
  // These points follow the quad's own order, top-left, top-right, bottom-right, bottom-left, and
  // are paired with px index by index. The reordering used for the corners must not be applied
  // here.
  const cv::Point2f mod[4] = {{0.f, 0.f}, {(float)m.cols, 0.f}, {(float)m.cols, (float)m.rows},
                              {0.f, (float)m.rows}};
  cv::Point2f px[4];
  for (int k = 0; k < 4; ++k) px[k] = {(float)ps.quad.x[k] - 0.5f, (float)ps.quad.y[k] - 0.5f};
  const cv::Mat h = cv::getPerspectiveTransform(mod, px);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) p.module_to_pixel(r, c) = h.at<double>(r, c);
  return p;
}

// Axis-aligned symbol whose module edges sit d sin(pi k / S) pixels off a
// uniform pitch: the corners are where one homography puts them, the centre
// lines d pixels away.
Plane uneven(const CodeMatrix& m, double pitch, double d) {
  const int S = m.rows, margin = 24;
  // The sine is zero at k = 0 and k = S, so the outer edges stay where a uniform pitch puts them.
  // With S = 16, pitch 9 and d = 6 the first module is about 10.2 pixels wide and the last about
  // 7.8, and the middle edge is off by 6, more than half a module. Edges must keep increasing with
  // k for band to work, so d has to stay small against pitch * S / pi.
  auto edge = [&](int k) { return margin + pitch * k + d * sin(3.141592653589793 * k / S); };
  auto band = [&](double v) {
    // Intervals are half open, so a coordinate exactly on an edge belongs to the module after it
    // and no pixel falls into two modules. Anything outside the symbol gives -1 and stays light.
    for (int k = 0; k < S; ++k)
      if (v >= edge(k) && v < edge(k + 1)) return k;
    return -1;
  };
  Plane p;
  p.w = p.h = (int)ceil(edge(S)) + margin;
  p.px.assign((size_t)p.w * p.h, 0);
  for (int y = 0; y < p.h; ++y) {
    // Pixels are classified by their centre, half a pixel in from their index. A row outside the
    // symbol gives r = -1, which ends the inner loop before it starts.
    const int r = band(y + 0.5);
    for (int x = 0; x < p.w && r >= 0; ++x) {
      const int c = band(x + 0.5);
      if (c >= 0) p.px[(size_t)y * p.w + x] = m.at(r, c);
    }
  }
  // Back to pixel-index coordinates: with margin 24 the low corner is 23.5. Rows and columns share
  // the same edges, so two values describe all four corners.
  const float lo = (float)(edge(0) - 0.5), hi = (float)(edge(S) - 0.5);
  const float c[8] = {lo, lo, lo, hi, hi, hi, hi, lo};
  std::copy(c, c + 8, p.corners);
  return p;
}

// (S + 2) x (S + 2) module centres, the outer ring one module outside.
std::vector<float> module_centres(const Plane& p, int S) {
  std::vector<float> g;
  for (int r = 0; r < S + 2; ++r)
    for (int c = 0; c < S + 2; ++c) {
      // Module k has its centre at k + 0.5. Index c = 1 is the symbol's first column and gives
      // 0.5, while c = 0 gives -0.5, the ring outside. The division by q[2] is what makes the
      // points right under perspective.
      const cv::Vec3d q = p.module_to_pixel * cv::Vec3d(c - 0.5, r - 0.5, 1.0);
      g.push_back((float)(q[0] / q[2]));
      g.push_back((float)(q[1] / q[2]));
    }
  return g;
}

// Exact-size guarded buffers for one call of the stage.
struct Stage {
  // Sized to what one call may use, so that a write past the end meets the guard instead of slack
  // memory. The map takes four bytes per data module, and the text 2 * data + 9 bytes, which is 15
  // for side 10.
  GuardBuffer work, map, text;
  ZRKSYMBOLVERIFY_DM_RESULT result{};
  ZRKSYMBOLVERIFY_DM_PARAM param{};
  int n;
  static uint64_t work_size(ZRK_SIZE s) {
    uint64_t b = 0;
    // A refused size yields 0 bytes instead of a failure here, so a test that uses Stage has to
    // pass a plane size the stage accepts.
    return symverify_dm_decode_mem_size(s, &b) == 0 ? b : 0;
  }
  Stage(ZRK_SIZE size, const Size& sz)
      : work(work_size(size), 128), map(4 * (size_t)sz.n() * sz.n(), 4),
        text(2 * (size_t)sz.data + 9), n(sz.n()) {
    // The caller owns the text buffer, and the stage returns ZRK_ERR_NULL without it. The pointer
    // has to be set before either decode call.
    result.text = text.data();
    param.size_index = (uint32_t)sz.index;
  }
  uint32_t decode(const Plane& p, const float* corners, uint32_t mirror) {
    // Set on each call because param is also an output: the grid variant writes the mirror field
    // back, and a value left by an earlier call would otherwise carry over.
    param.mirror = mirror;
    return symverify_dm_decode(p.px.data(), p.size(), corners, &result, map.as<uint32_t>(), &param,
                               work.data());
  }
  uint32_t decode_grid(const Plane& p, const std::vector<float>& grid, uint32_t mirror) {
    param.mirror = mirror;
    return symverify_dm_decode_grid(p.px.data(), p.size(), p.corners, grid.data(), &result,
                                    map.as<uint32_t>(), &param, work.data());
  }
  std::string decoded_text() const { return std::string((const char*)result.text, result.length); }
  std::vector<uint32_t> map_copy() { return {map.as<uint32_t>(), map.as<uint32_t>() + n * n}; }
};

std::vector<uint32_t> placement_map(int n) {
  std::vector<int32_t> m((size_t)n * n);
  // Expected maps come from the library's own placement function. Comparing with them shows that
  // the stage hands out this map unchanged, not that the placement itself is right; the round
  // trips through symbols made elsewhere cover that.
  symverify_dm_codeword_map(m.data(), n, n);
  return std::vector<uint32_t>(m.begin(), m.end());
}

struct Made {
  CodeMatrix m;
  std::string text;
};

// A negative length means a text that fills the data codewords exactly, which works because each
// character takes one codeword. If the symbol cannot be made, the failure is recorded but the
// function still returns, so callers check the number of rows before using the matrix.
Made make(const Size& sz, uint32_t seed, int length = -1) {
  std::mt19937 rng(seed);
  Made out;
  out.text = random_text(rng, length < 0 ? sz.data : length);
  EXPECT_TRUE(dm_rig::dmtx_matrix(out.text, sz.side, &out.m)) << "dmtxwrite " << sz.side;
  return out;
}

// ---- argument tests ---------------------------------------------------------------------

TEST(SymverifyDmDecode, StatusOrder) {
  const Size& sz = kSizes[0];
  std::vector<uint8_t> plane(100 * 100, 0);
  float corners[8] = {10, 10, 10, 90, 90, 90, 90, 10};
  // Two floats for each of the 12 x 12 points that a side 10 symbol needs with its outer ring. The
  // map likewise has the 8 x 8 entries of that size.
  std::vector<float> grid(2 * 12 * 12, 50.f);
  std::vector<uint8_t> work(1 << 20);
  uint32_t map[64];
  uint8_t text[32];
  // Faults can be combined in one case. A case with several shows which test runs first, since
  // only the status of the earliest one can come back.
  enum Fault { kNone, kPlane, kCorners, kGrid, kWork, kResult, kText, kParam, kIndex0, kIndex10,
               kMirror3, kNarrow, kLow };
  struct Case {
    std::vector<Fault> faults;
    uint32_t status;
  };
  // A missing parameter block has its own status, distinct from ZRK_ERR_NULL, so the cases can
  // tell where its test stands among the other pointer tests.
  const uint32_t kNullParam = (uint32_t)ZRKSYMBOLVERIFY_DM_PARAM_NULL;
  const Case cases[] = {
      {{kPlane}, ZRK_ERR_NULL},
      {{kCorners}, ZRK_ERR_NULL},
      {{kWork}, ZRK_ERR_NULL},
      {{kResult}, ZRK_ERR_NULL},
      {{kText}, ZRK_ERR_NULL},
      {{kParam}, kNullParam},
      {{kIndex0}, ZRK_ERR_PARAM},
      {{kIndex10}, ZRK_ERR_PARAM},
      {{kMirror3}, ZRK_ERR_PARAM},
      {{kNarrow}, ZRK_ERR_PLANE_SIZE},
      {{kLow}, ZRK_ERR_PLANE_SIZE},
      // Each test comes before the next one.
      {{kText, kParam, kIndex10, kNarrow}, ZRK_ERR_NULL},
      {{kParam, kIndex10, kNarrow}, kNullParam},
      {{kMirror3, kLow}, ZRK_ERR_PARAM},
      {{kNone}, ZRK_OK},
  };
  for (int variant = 0; variant < 2; ++variant) {
    for (const Case& c : cases) {
      auto has = [&](Fault f) { return std::count(c.faults.begin(), c.faults.end(), f) > 0; };
      ZRKSYMBOLVERIFY_DM_RESULT res{};
      res.text = has(kText) ? nullptr : text;
      // A value the stage does not produce, since decoded is 0 or 1. If it is still 7 after a
      // refused call, the result was not touched.
      res.decoded = 7;
      ZRKSYMBOLVERIFY_DM_PARAM param{has(kIndex0) ? 0u : has(kIndex10) ? 10u : (uint32_t)sz.index,
                                     has(kMirror3) ? 3u : 0u};
      // 63 is one below the smallest side accepted, and width and height are lowered separately so
      // that each limit is tested alone.
      const ZRK_SIZE size{has(kNarrow) ? 63 : 100, has(kLow) ? 63 : 100};
      const uint8_t* pl = has(kPlane) ? nullptr : plane.data();
      const float* co = has(kCorners) ? nullptr : corners;
      uint8_t* wk = has(kWork) ? nullptr : work.data();
      ZRKSYMBOLVERIFY_DM_RESULT* rp = has(kResult) ? nullptr : &res;
      ZRKSYMBOLVERIFY_DM_PARAM* pp = has(kParam) ? nullptr : &param;
      const float* gp = grid.data();
      const uint32_t st = variant == 0
                              ? symverify_dm_decode(pl, size, co, rp, map, pp, wk)
                              : symverify_dm_decode_grid(pl, size, co, gp, rp, map, pp, wk);
      EXPECT_EQ(st, c.status) << "variant " << variant << " case " << (&c - cases);
      if (st != ZRK_OK) {
        EXPECT_EQ(res.decoded, 7u) << "refused calls leave the result";
      }
    }
  }
  // No map to fill: nothing is read, the call itself succeeds.
  {
    ZRKSYMBOLVERIFY_DM_RESULT res{};
    res.text = text;
    // Starting from 7 makes the expected 0 meaningful: the stage has to clear the field even
    // though it reads nothing.
    res.decoded = 7;
    ZRKSYMBOLVERIFY_DM_PARAM param{1, 2};
    EXPECT_EQ(symverify_dm_decode(plane.data(), ZRK_SIZE{100, 100}, corners, &res, nullptr, &param,
                                  work.data()),
              (uint32_t)ZRK_OK);
    EXPECT_EQ(res.decoded, 0u);
  }
  // The grid variant also needs its points.
  ZRKSYMBOLVERIFY_DM_RESULT res{};
  res.text = text;
  ZRKSYMBOLVERIFY_DM_PARAM param{1, 0};
  EXPECT_EQ(symverify_dm_decode_grid(plane.data(), ZRK_SIZE{100, 100}, corners, nullptr, &res, map,
                                     &param, work.data()),
            (uint32_t)ZRK_ERR_NULL);
  // Both the points and the parameter block are missing. ZRK_ERR_NULL in place of the parameter
  // status shows that the points are tested first.
  EXPECT_EQ(symverify_dm_decode_grid(plane.data(), ZRK_SIZE{100, 100}, corners, nullptr, &res, map,
                                     nullptr, work.data()),
            (uint32_t)ZRK_ERR_NULL);
}

// ---- decoding ---------------------------------------------------------------------------

// Every size, rotated and in perspective, from the true corners and from the
// true module centres: the text comes back, nothing corrected, the map is the
// placement map.
TEST(SymverifyDmDecode, EverySizeRoundTrip) {
  for (const Size& sz : kSizes) {
    for (int variant = 0; variant < 2; ++variant) {
      // The second variant uses one character fewer than the symbol holds, so a padded symbol is
      // read as well as a full one.
      const Made s = make(sz, 100 + sz.side + variant, sz.data - variant);
      // The failure was already recorded in make. Going on to the next size keeps one missing
      // symbol from hiding the results of the others.
      if (s.m.rows != sz.side) continue;
      const Plane p = render(s.m, 9.0, variant ? -23.0 : 7.0, variant ? 0.08 : 0.0);
      Stage st(p.size(), sz);
      ASSERT_EQ(st.decode(p, p.corners, 0), (uint32_t)ZRK_OK);
      EXPECT_EQ(st.result.decoded, 1u) << sz.side;
      EXPECT_EQ(st.decoded_text(), s.text) << sz.side;
      EXPECT_EQ(st.result.errors, 0u);
      EXPECT_EQ(st.result.located, 0u);
      EXPECT_EQ(st.map_copy(), placement_map(sz.n())) << sz.side;

      Stage sg(p.size(), sz);
      // Mirror mode 2 is passed on purpose: the later expectation that param.mirror is 0 would
      // prove nothing if 0 had been passed in.
      ASSERT_EQ(sg.decode_grid(p, module_centres(p, sz.side), 2), (uint32_t)ZRK_OK);
      EXPECT_EQ(sg.result.decoded, 1u) << sz.side;
      EXPECT_EQ(sg.decoded_text(), s.text) << sz.side;
      EXPECT_EQ(sg.result.errors, 0u);
      EXPECT_EQ(sg.param.mirror, 0u) << "the grid variant reads unmirrored only";
      EXPECT_EQ(sg.map_copy(), placement_map(sz.n())) << sz.side;
    }
  }
}

TEST(SymverifyDmDecode, MirrorModes) {
  const Size& sz = kSizes[5];
  const Made s = make(sz, 7);
  ASSERT_EQ(s.m.rows, sz.side);
  const Plane normal = render(s.m, 9.0, 12.0, 0.0);
  const Plane flipped = render(mirrored(s.m), 9.0, 12.0, 0.0);
  // Mode 0 tries the normal reading, mode 1 the mirrored one and mode 2 accepts either. The two
  // single modes must each refuse the other orientation, which shows that mode 2 really makes a
  // second attempt.
  struct Case {
    const Plane* plane;
    uint32_t mode;
    uint32_t decoded;
  } cases[] = {
      {&normal, 0, 1}, {&normal, 1, 0}, {&normal, 2, 1},
      {&flipped, 0, 0}, {&flipped, 1, 1}, {&flipped, 2, 1},
  };
  for (const Case& c : cases) {
    Stage st(c.plane->size(), sz);
    ASSERT_EQ(st.decode(*c.plane, c.plane->corners, c.mode), (uint32_t)ZRK_OK);
    EXPECT_EQ(st.result.decoded, c.decoded) << (c.plane == &normal ? "normal" : "mirrored")
                                            << " mode " << c.mode;
    if (c.decoded) {
      EXPECT_EQ(st.decoded_text(), s.text);
      // The map is the same for a mirrored symbol, because it is expressed in the symbol's own
      // reading order and not in image order.
      EXPECT_EQ(st.map_copy(), placement_map(sz.n()));
    } else {
      EXPECT_EQ(st.result.errors, 0u);
      EXPECT_EQ(st.result.located, 0u);
    }
  }
}

// Corners the fit cannot use end the stage with decoded 0 in every mode.
TEST(SymverifyDmDecode, FitFailure) {
  const Size& sz = kSizes[3];
  const Made s = make(sz, 3);
  ASSERT_EQ(s.m.rows, sz.side);
  const Plane p = render(s.m, 9.0, 0.0, 0.0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Three ways to have no usable homography: all corners in one point, all on one line, and a
  // coordinate that is not a number.
  const float same[8] = {50, 50, 50, 50, 50, 50, 50, 50};
  const float line[8] = {10, 10, 20, 20, 30, 30, 40, 40};
  const float not_finite[8] = {nan, 10, 10, 90, 90, 90, 90, 10};
  for (const float* corners : {same, line, not_finite})
    for (uint32_t mode = 0; mode <= 2; ++mode) {
      Stage st(p.size(), sz);
      // All outputs start at 9, so the zeros expected below must have been written by the stage.
      st.result.decoded = st.result.errors = st.result.located = st.result.length = 9;
      ASSERT_EQ(st.decode(p, corners, mode), (uint32_t)ZRK_OK);
      EXPECT_EQ(st.result.decoded, 0u) << "mode " << mode;
      EXPECT_EQ(st.result.errors, 0u);
      EXPECT_EQ(st.result.located, 0u);
      EXPECT_EQ(st.result.length, 0u);
    }
}

// k inverted codewords: errors = located = k with their positions while the
// correction can take them; beyond that both variants report decoded 0.
TEST(SymverifyDmDecode, CorrectedCodewords) {
  for (const Size& sz : {kSizes[1], kSizes[6], kSizes[8]}) {
    const Made s = make(sz, 40 + sz.side);
    ASSERT_EQ(s.m.rows, sz.side);
    std::mt19937 rng(sz.side);
    // One error, the most that can be corrected, and two more than that: 1, 3 and 5 for side 12,
    // 1, 10 and 12 for side 22, 1, 14 and 16 for side 26.
    for (int k : {1, sz.t() / 2, sz.t() / 2 + 2}) {
      std::vector<int> order(sz.total);
      for (int i = 0; i < sz.total; ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), rng);
      // A prefix of a shuffled list gives k different codewords. Drawing indices independently
      // could repeat one, and inverting a codeword twice would restore it and make the error count
      // smaller than k.
      std::vector<int> bad(order.begin(), order.begin() + k);
      CodeMatrix m = s.m;
      ASSERT_TRUE(zrk_test::degrade_invert_codewords(zrk_test::CodeFamily::kDataMatrix, bad, &m));
      const Plane p = render(m, 9.0, 4.0, 0.0);
      Stage st(p.size(), sz), sg(p.size(), sz);
      ASSERT_EQ(st.decode(p, p.corners, 0), (uint32_t)ZRK_OK);
      ASSERT_EQ(sg.decode_grid(p, module_centres(p, sz.side), 0), (uint32_t)ZRK_OK);
      for (Stage* x : {&st, &sg}) {
        const char* which = x == &st ? "corners" : "grid";
        if (k <= sz.t() / 2) {
          EXPECT_EQ(x->result.decoded, 1u) << which << " k " << k;
          EXPECT_EQ(x->decoded_text(), s.text) << which;
          EXPECT_EQ(x->result.errors, (uint32_t)k) << which;
          EXPECT_EQ(x->result.located, (uint32_t)k) << which;
          std::vector<uint32_t> got(x->result.positions, x->result.positions + k);
          std::vector<uint32_t> want(bad.begin(), bad.end());
          // The decoder may report positions in any order, so both lists are sorted. Positions
          // count codewords from zero across data and check codewords alike.
          std::sort(got.begin(), got.end());
          std::sort(want.begin(), want.end());
          EXPECT_EQ(got, want) << which;
        } else {
          EXPECT_EQ(x->result.decoded, 0u) << which << " k " << k;
          EXPECT_EQ(x->result.errors, 0u) << which;
          EXPECT_EQ(x->result.located, 0u) << which;
        }
      }
    }
  }
}

// ---- sampling ---------------------------------------------------------------------------

// Points off the plane read the clamped 3 x 3 block; five set pixels make a 1
// through H and a 0 at grid points, six make a 1 in both.
TEST(SymverifyDmSample, ClampAndThreshold) {
  const int w = 70, h = 66, S = 10, n = S - 2;
  struct Case {
    // H works in half-module steps, so module centres are odd numbers: the border module is at 1
    // and the first data module at 3. With du = -53 that module lands at u = -50 and is clamped to
    // 1, so its block covers pixels 0 to 2; with du = 77 it lands at 80 and is clamped to 68 in a
    // plane 70 wide.
    float du, dv;         // H: u = x + du, v = y + dv (module (0, 0) at x = y = 3)
    int bu, bv, set;      // set pixels of the block centred on (bu, bv)
    uint8_t via_h, via_grid;
  } cases[] = {
      {-53, -53, 1, 1, 5, 1, 0},
      {-53, -53, 1, 1, 6, 1, 1},
      {-53, -53, 1, 1, 4, 0, 0},
      {(float)(w + 10 - 3), 2, w - 2, 5, 5, 1, 0},
      {(float)(w + 10 - 3), 2, w - 2, 5, 6, 1, 1},
      {0, (float)(h + 40), 3, h - 2, 6, 1, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> plane((size_t)w * h, 0);
    int placed = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (placed < c.set) plane[(size_t)(c.bv + dy) * w + c.bu + dx] = 1, ++placed;
    const float H[9] = {1, 0, c.du, 0, 1, c.dv, 0, 0, 1};
    // Prefilled with 9, so the closing loop finds any module that was not written as well as any
    // value other than 0 or 1.
    std::vector<uint8_t> mh((size_t)n * n, 9), mg((size_t)n * n, 9);
    symverify_sample_modules_h(plane.data(), ZRK_SIZE{w, h}, H, S, mh.data());
    std::vector<float> grid(2 * (S + 2) * (S + 2));
    for (int r = 0; r < S + 2; ++r)
      for (int k = 0; k < S + 2; ++k) {
        // Point (r, k) where H puts module (r - 1, k - 1)'s centre.
        grid[2 * (r * (S + 2) + k)] = (float)(2 * (k - 1) + 1) + c.du;
        grid[2 * (r * (S + 2) + k) + 1] = (float)(2 * (r - 1) + 1) + c.dv;
      }
    symverify_sample_modules_grid(plane.data(), ZRK_SIZE{w, h}, grid.data(), S, mg.data());
    EXPECT_EQ(mh[0], c.via_h) << "H, case " << (&c - cases);
    EXPECT_EQ(mg[0], c.via_grid) << "grid, case " << (&c - cases);
    for (size_t i = 0; i < mh.size(); ++i) ASSERT_LE(mh[i], 1) << "only the module bit";
  }
}

// ---- fallback ---------------------------------------------------------------------------

// The corner read of the uneven symbol is uncorrectable; the stage then
// decodes it through the fallback, in the normal and the mirrored pass.
TEST(SymverifyDmFallback, UnevenPitchDecodes) {
  for (const Size& sz : {kSizes[3], kSizes[5], kSizes[7], kSizes[8]}) {
    const Made s = make(sz, 60 + sz.side);
    ASSERT_EQ(s.m.rows, sz.side);
    for (int mirror = 0; mirror < 2; ++mirror) {
      // A peak shift of 6 pixels against modules of 9 puts samples near the middle into the
      // neighbouring module, while the corners stay exact.
      const Plane p = uneven(mirror ? mirrored(s.m) : s.m, 9.0, 6.0);
      Stage st(p.size(), sz);
      ZRKSYMBOLVERIFY_DM_WORK l;
      // Splits the stage's work buffer into its blocks, so the single steps can be called on the
      // same memory the stage uses. The later call to decode overwrites these blocks.
      symverify_dm_decode_layout(st.work.data(), p.size(), &l);

      // The corner read alone.
      float img[8], grid[8];
      symverify_dm_corner_pairs(p.corners, 2 * sz.side, mirror, img, grid);
      ZRK_POINT_F src[4], dst[4];
      for (int i = 0; i < 4; ++i) {
        // The homography goes from module grid to image, so the grid points are the source.
        // Swapping the two would make the sampler map in the wrong direction.
        src[i] = {grid[2 * i], grid[2 * i + 1]};
        dst[i] = {img[2 * i], img[2 * i + 1]};
      }
      float H[9];
      ASSERT_EQ(symverify_fit_homography(src, dst, 4, H, l.fit_work), 1);
      symverify_sample_modules_h(p.px.data(), p.size(), H, sz.side, l.module_matrix);
      // Reading the codewords succeeds even with wrong modules; only the error correction after it
      // can notice them. This step also fills the map that the fallback is given next.
      ASSERT_EQ(symverify_dm_read_codewords(l.module_matrix, st.map.as<uint32_t>(), sz.total,
                                            sz.n(), l.codewords),
                0u);
      ZRKSYMBOLVERIFY_DM_GF gf{l.log_table, l.exp_table};
      symverify_dm_gf_init(&gf, 45);
      // Fourteen positions are enough for every size used here: side 26 has 28 check codewords and
      // so at most 14 correctable errors.
      uint32_t e = 0, loc = 0, pos[14];
      ASSERT_EQ(symverify_dm_rs_decode(l.codewords, sz.total, sz.t(), &gf, 1, &e, pos, &loc,
                                       l.ec_work),
                kFail)
          << "the distortion must defeat the corner read, side " << sz.side;

      // The fallback alone, then the whole stage.
      const ZRKSYMBOLVERIFY_DM_COUNTS counts{sz.side, sz.total, sz.data, sz.t()};
      // The failed corner read may have left anything in the two counters, so they get a known
      // nonzero value before the fallback runs.
      e = loc = 77;
      symverify_dm_decode_fallback(sz.n(), p.px.data(), st.map.as<uint32_t>(), p.size(),
                                   p.corners, mirror, &counts, &gf, &e, st.result.positions, &loc,
                                   &st.result, &l);
      EXPECT_EQ(st.result.decoded, 1u) << "fallback, side " << sz.side << " mirror " << mirror;
      EXPECT_EQ(st.decoded_text(), s.text);

      // The mirrored symbol is read in mode 2, so the stage has to get past the normal pass before
      // the mirrored one can succeed.
      ASSERT_EQ(st.decode(p, p.corners, mirror ? 2 : 0), (uint32_t)ZRK_OK);
      EXPECT_EQ(st.result.decoded, 1u) << "stage, side " << sz.side << " mirror " << mirror;
      EXPECT_EQ(st.decoded_text(), s.text);
      EXPECT_EQ(st.result.errors, st.result.located);
      EXPECT_EQ(st.map_copy(), placement_map(sz.n()));
    }
  }
}

TEST(SymverifyDmFallback, FailsWithoutSplitOrFit) {
  const Size& sz = kSizes[4];
  const int w = 120, h = 120;
  std::vector<uint8_t> blank((size_t)w * h, 0), full((size_t)w * h, 1);
  const float corners[8] = {10, 10, 10, 110, 110, 110, 110, 10};
  const float same[8] = {10, 10, 10, 10, 10, 10, 10, 10};
  struct Case {
    const std::vector<uint8_t>* plane;
    const float* corners;
  } cases[] = {{&blank, corners}, {&full, corners}, {&blank, same}};
  // An even plane, light or dark, has no transitions from which to find module boundaries, and
  // four equal corners allow no fit. The error count starts at 5 and decoded at 1, so the function
  // has to reset both when it gives up.
  for (const Case& c : cases) {
    Stage st(ZRK_SIZE{w, h}, sz);
    ZRKSYMBOLVERIFY_DM_WORK l;
    symverify_dm_decode_layout(st.work.data(), ZRK_SIZE{w, h}, &l);
    ZRKSYMBOLVERIFY_DM_GF gf{l.log_table, l.exp_table};
    symverify_dm_gf_init(&gf, 45);
    const ZRKSYMBOLVERIFY_DM_COUNTS counts{sz.side, sz.total, sz.data, sz.t()};
    uint32_t e = 5, loc = 0;
    st.result.decoded = 1;
    symverify_dm_decode_fallback(sz.n(), c.plane->data(), st.map.as<uint32_t>(), ZRK_SIZE{w, h},
                                 c.corners, 0, &counts, &gf, &e, st.result.positions, &loc,
                                 &st.result, &l);
    EXPECT_EQ(st.result.decoded, 0u) << "case " << (&c - cases);
    EXPECT_EQ(e, 0u);
  }
}

TEST(SymverifyDmFallback, TransitionProfiles) {
  struct Case {
    int w, h;
    int x0, x1, y0, y1;  // the set rectangle [x0, x1) x [y0, y1)
    std::vector<int32_t> rows, cols;
  } cases[] = {
      // One vertical edge over five rows, smoothed left to right in place.
      {6, 5, 2, 6, 0, 5, {0, 0, 0, 0, 0}, {0, 80, 180, 45, 11, 0}},
      // Edge over two rows only: dropped; the horizontal edge over four columns stays.
      {6, 5, 2, 6, 0, 2, {0, 64, 144, 36, 0}, {0, 0, 0, 0, 0, 0}},
      // Profiles shorter than three are not smoothed.
      {2, 5, 1, 2, 0, 5, {0, 0, 0, 0, 0}, {0, 320}},
  };
  for (const Case& c : cases) {
    // Three extra bytes per row separate stride from width. Code that steps by the width, or looks
    // past the last column, meets the value 7 and produces a false transition.
    const int stride = c.w + 3;
    std::vector<uint8_t> plane((size_t)stride * c.h, 7);  // padding differs from both values
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        plane[(size_t)y * stride + x] = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
    // One element more than the profile, kept at -1 to show that nothing is written behind the
    // last entry.
    std::vector<int32_t> rp(c.h + 1, -1), cp(c.w + 1, -1);
    symverify_transition_profiles(plane.data(), stride, ZRK_SIZE{c.w, c.h}, rp.data(), cp.data());
    EXPECT_EQ(rp.back(), -1);
    EXPECT_EQ(cp.back(), -1);
    rp.pop_back();
    cp.pop_back();
    EXPECT_EQ(rp, c.rows) << "case " << (&c - cases);
    EXPECT_EQ(cp, c.cols) << "case " << (&c - cases);
  }
}

// Synthetic quadrants whose bands change value at the listed edges: the
// boundary walk's gap rules give the listed module centres.
TEST(SymverifyDmFallback, QuadrantGrid) {
  using Fn = void (*)(const uint8_t*, uint32_t, ZRK_SIZE, uint8_t*, ZRK_SIZE*,
                      const ZRKSYMBOLVERIFY_DM_WORK*);
  // An edge e means the value changes between pixel e - 1 and pixel e. Edges 2, 7, 12, 17, 22
  // yield centres 9, 14, 19 between the inner edges and 24 between edge 22 and the last pixel 27;
  // the outermost gap, 2 to 7, yields none. The second list is the counterpart for quadrants whose
  // outer side is at the high end: 2, 7, 12, 17, with none for 20 to 25.
  const std::vector<int> tl5 = {2, 7, 12, 17, 22}, out5 = {5, 10, 15, 20, 25};
  const std::vector<int> c_in = {9, 14, 19, 24}, c_out = {2, 7, 12, 17};
  std::vector<int> every4;
  for (int e = 1; e < 134; e += 4) every4.push_back(e);
  struct Case {
    const char* what;
    Fn fn;
    int h;
    std::vector<int> row_edges;
    int w;
    std::vector<int> col_edges;
    int R, C;  // expected dims
    std::vector<int> row_centres, col_centres;
  } cases[] = {
      {"gaps of 5", symverify_quadrant_grid_tl, 28, tl5, 28, tl5, 4, 4, c_in, c_in},
      {"gap of 10 split", symverify_quadrant_grid_tl, 28, {2, 7, 12, 22}, 28, tl5, 4, 4, c_in,
       c_in},
      {"gap of 7 skipped", symverify_quadrant_grid_tl, 28, {2, 7, 12, 17, 20}, 28, tl5, 4, 4, c_in,
       c_in},
      {"gap of 3 skipped", symverify_quadrant_grid_tl, 28, {2, 7, 12, 17, 22, 24}, 28, tl5, 4, 4,
       c_in, c_in},
      {"top right", symverify_quadrant_grid_tr, 28, tl5, 28, out5, 4, 4, c_in, c_out},
      {"bottom left", symverify_quadrant_grid_bl, 28, out5, 28, tl5, 4, 4, c_out, c_in},
      {"bottom right", symverify_quadrant_grid_br, 28, out5, 28, out5, 4, 4, c_out, c_out},
      {"no edges", symverify_quadrant_grid_tl, 28, {}, 28, tl5, 0, 0, {}, {}},
      {"one row centre", symverify_quadrant_grid_tl, 10, {4}, 28, tl5, 0, 4, {}, c_in},
      {"28 boundaries", symverify_quadrant_grid_tl, 134, every4, 28, tl5, 0, 0, {}, {}},
      {"side above the profile", symverify_quadrant_grid_tl, 135, tl5, 28, tl5, 0, 0, {}, {}},
  };
  std::vector<uint8_t> work(64 * 64 + 40000);
  ZRKSYMBOLVERIFY_DM_WORK l;
  // With null pointers the layout call only reports the size it needs, so the buffer is checked
  // before any block in it is used.
  ASSERT_LE(symverify_dm_decode_layout(nullptr, ZRK_SIZE{64, 64}, nullptr), work.size());
  symverify_dm_decode_layout(work.data(), ZRK_SIZE{64, 64}, &l);
  for (const Case& c : cases) {
    auto band = [](const std::vector<int>& edges, int v) {
      return (int)std::count_if(edges.begin(), edges.end(), [v](int e) { return e <= v; });
    };
    std::vector<uint8_t> q((size_t)c.w * c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        q[(size_t)y * c.w + x] = (uint8_t)(1 + 16 * band(c.row_edges, y) + band(c.col_edges, x));
    GuardBuffer matrix(625);
    ZRK_SIZE dims{-1, -1};
    c.fn(q.data(), c.w, ZRK_SIZE{c.w, c.h}, matrix.data(), &dims, &l);
    EXPECT_EQ(dims.height, c.R) << c.what;
    EXPECT_EQ(dims.width, c.C) << c.what;
    // Without row centres there is no matrix to compare. The column count is still checked first:
    // a single row edge leaves 4 columns, while no row edges at all leave 0.
    if (c.R < 1) continue;
    const int32_t* rc = reinterpret_cast<const int32_t*>(l.row_centres);
    const int32_t* cc = reinterpret_cast<const int32_t*>(l.column_centres);
    EXPECT_EQ(std::vector<int>(rc, rc + c.R), c.row_centres) << c.what;
    EXPECT_EQ(std::vector<int>(cc, cc + c.C), c.col_centres) << c.what;
    for (int r = 0; r < c.R; ++r)
      for (int k = 0; k < c.C; ++k)
        EXPECT_EQ(matrix.data()[r * c.C + k],
                  q[(size_t)c.row_centres[r] * c.w + c.col_centres[k]])
            << c.what;
  }
}

// ---- hostile inputs ----------------------------------------------------------------------

// Random planes, corners and grid points in exact-size guarded work: nothing
// is written past a block (guard page, sanitizers), the reserved blocks keep
// their contents, and the outputs stay in range.
TEST(SymverifyDmDecode, RandomInputsStayInBlocks) {
  std::mt19937 rng(2024);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 0.f};
  // A real uneven symbol to damage, so that the fallback's later steps run.
  const Made base = make(kSizes[6], 5);
  ASSERT_EQ(base.m.rows, kSizes[6].side);
  const Plane sym = uneven(base.m, 9.0, 5.5);
  for (int it = 0; it < 400; ++it) {
    // The kind also decides the entry point, because even iterations call the corner variant and
    // odd ones the grid variant. Kinds 0 and 2 therefore go through the corners, kinds 1 and 3
    // through grid points.
    const int kind = it % 4;
    const Size& sz = kind >= 2 ? kSizes[6] : kSizes[rng() % 9];
    Plane p;
    if (kind >= 2) {
      p = sym;
      // Stamps 40 or 80 squares of 5 x 5 pixels, all light or all dark. The start stays at least 7
      // pixels from the far edge, so the stamp itself never leaves the plane.
      for (int k = 0; k < 40 * (kind - 1); ++k) {
        const int x = (int)(rng() % (p.w - 6)), y = (int)(rng() % (p.h - 6));
        const uint8_t v = rng() & 1;
        for (int dy = 0; dy < 5; ++dy)
          for (int dx = 0; dx < 5; ++dx) p.px[(size_t)(y + dy) * p.w + x + dx] = v;
      }
      for (float& c : p.corners) c += (float)((int)(rng() % 9) - 4);
    } else {
      p.w = 64 + (int)(rng() % 120);
      p.h = 64 + (int)(rng() % 120);
      p.px.resize((size_t)p.w * p.h);
      // Kind 0 is sparse with about one pixel in five set. Kind 1 holds arbitrary bytes, so the
      // stage also meets values other than 0 and 1.
      for (uint8_t& v : p.px) v = kind == 0 ? (uint8_t)(rng() % 5 == 0) : (uint8_t)rng();
      for (int k = 0; k < 8; ++k)
        p.corners[k] = (float)((int)(rng() % (3 * p.w)) - p.w);
      if (rng() % 4 == 0) p.corners[rng() % 8] = specials[rng() % 6];
    }
    // The plane itself in a guarded buffer, too.
    GuardBuffer plane(p.px.size());
    // The Stage helpers pass the unguarded vector, so this test calls the entry points directly
    // with the guarded copy to catch reads past the plane.
    std::copy(p.px.begin(), p.px.end(), plane.data());
    Stage st(p.size(), sz);
    // The pattern has to be in place before the stage runs. Taking the layout afterwards only
    // computes where the blocks lie, so the reserved ones still hold it for the check at the end.
    memset(st.work.data(), 0xA5, st.work.size());
    ZRKSYMBOLVERIFY_DM_WORK l;
    symverify_dm_decode_layout(st.work.data(), p.size(), &l);
    st.param.mirror = rng() % 3;
    uint32_t status;
    if (it % 2 == 0) {
      status = symverify_dm_decode(plane.data(), p.size(), p.corners, &st.result,
                                   st.map.as<uint32_t>(), &st.param, st.work.data());
    } else {
      GuardBuffer grid(4 * 2 * (size_t)(sz.side + 2) * (sz.side + 2), 4);
      float* g = grid.as<float>();
      for (int k = 0; k < 2 * (sz.side + 2) * (sz.side + 2); ++k)
        g[k] = rng() % 50 == 0 ? specials[rng() % 6]
                               : (float)((int)(rng() % (2 * p.w)) - p.w / 2);
      status = symverify_dm_decode_grid(plane.data(), p.size(), p.corners, g, &st.result,
                                        st.map.as<uint32_t>(), &st.param, st.work.data());
    }
    ASSERT_EQ(status, (uint32_t)ZRK_OK);
    EXPECT_LE(st.result.decoded, 1u);
    // The limit is the size of the text buffer, so a longer length would claim characters that
    // were never stored.
    EXPECT_LE(st.result.length, (uint32_t)(2 * sz.data + 9));
    EXPECT_LE(st.result.errors, (uint32_t)(sz.t() / 2));
    if (!st.result.decoded) {
      EXPECT_EQ(st.result.errors, 0u);
    }
    // The two lengths are taken as the distance to the block that follows in the layout,
    // module_matrix and exp_table. If the order of the blocks changes, these neighbours have to
    // change too, or the loop would check the wrong range.
    const uint64_t reserved_4w = (uint64_t)(l.module_matrix - l.reserved_4w);
    const uint64_t reserved_plane = (uint64_t)(l.exp_table - l.reserved_plane);
    for (const auto& blk : {std::make_pair(l.reserved_plane, reserved_plane),
                            std::make_pair(l.reserved_4w, reserved_4w),
                            std::make_pair(l.reserved_buffer, (uint64_t)640)})
      for (uint64_t i = 0; i < blk.second; ++i)
        ASSERT_EQ(blk.first[i], 0xA5) << "reserved block written, iteration " << it;
  }
}

}  // namespace
