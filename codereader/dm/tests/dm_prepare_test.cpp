// Data Matrix image preparation: the sampling quad puts the finder corner at
// the bottom left, the print-growth ratios of over- and under-inked
// renderings, the run ratio of hand-made profiles and the pre-filter choice.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codereader/code2d/code2d_homography.h"
#include "codereader/code2d/code2d_morph.h"
#include "codereader/dm/dm_locate_filters.h"
#include "codereader/dm/dm_prepare.h"
#include "codereader/dm/dm_sizes.h"
#include "codereader/dm/tests/dm_locate_render.h"
#include "testkit/guard_buffer.h"

namespace {

using dm_locate_test::Drawn;

zrk_test::CodeMatrix matrix(int index) {
  zrk_test::CodeMatrix m;
  EXPECT_TRUE(dm_locate_test::zint_matrix(index, "12", &m)) << index;
  return m;
}

struct Ratios {
  int32_t status = -99;
  int32_t r[2] = {-1, -1};
};

Ratios refine(const Drawn& d, int index) {
  zrk_test::GuardBuffer work((size_t)dm_refine_corners_work_bytes(), 4);
  uint32_t word = 0;
  CodeRecgTraceWord tr{&word};
  Ratios out;
  out.status = dm_refine_corners(d.image.pixels.data(), d.image.width,
                                 {d.image.width, d.image.height}, d.q, dm_symbol_size(index),
                                 work.data(), out.r, &tr);
  return out;
}

TEST(DmPrepare, SquareQuadResamplesTheSymbolUpright) {
  // At 7 pixels per module with one module of margin, every module centre of
  // the warped image shows the module of the matrix (finder L bottom-left).
  for (int index : {1, 9, 25, 29}) {
    const zrk_test::CodeMatrix m = matrix(index);
    const Drawn d = dm_locate_test::draw(m, 5, index % 2 ? 4.0 : -3.0);
    const Code2dSize out{(m.cols + 2) * 7, (m.rows + 2) * 7};
    Code2dQuad src, dst;
    code2d_square_quad(d.q, out, 7, &src, &dst);
    EXPECT_EQ(dst.p[0].x, 7);
    EXPECT_EQ(dst.p[3].x, out.width - 8);
    EXPECT_EQ(dst.p[3].y, out.height - 8);
    CodeHomography map;
    code2d_compute_homography(&dst, &src, &map, nullptr);
    std::vector<uint8_t> up((size_t)out.width * out.height);
    code2d_warp_perspective(d.image.pixels.data(), d.image.width,
                            {d.image.width, d.image.height}, &map, out, up.data());
    int wrong = 0;
    for (int r = 0; r < m.rows; ++r)
      for (int c = 0; c < m.cols; ++c) {
        const bool dark = up[(size_t)(7 * (r + 1) + 3) * out.width + 7 * (c + 1) + 3] < 125;
        wrong += dark != m.at(r, c);
      }
    EXPECT_EQ(wrong, 0) << index;
  }
}

TEST(DmPrepare, PrintGrowthRatiosOfRenderings) {
  // Dark modules grown or shrunk by 30-40 % of a module along both axes give
  // ratios above 161 or below 61 on both clock edges; nominal print lies
  // between. Sizes square and rectangular, 3..8 pixels, within 5 degrees.
  struct Case {
    int index;
    double px, angle;
  };
  const Case cases[] = {{1, 8, 0.0}, {4, 6, 3.0}, {9, 5, -5.0}, {16, 3, 2.0},
                        {25, 7, -2.0}, {28, 4, 5.0}, {30, 3, -1.0}};
  for (const Case& c : cases) {
    const zrk_test::CodeMatrix m = matrix(c.index);
    const Ratios nominal = refine(dm_locate_test::draw(m, c.px, c.angle), c.index);
    ASSERT_EQ(nominal.status, 0);
    for (int k = 0; k < 2; ++k) {
      EXPECT_GE(nominal.r[k], 61) << c.index << " edge " << k;
      EXPECT_LE(nominal.r[k], 161) << c.index << " edge " << k;
    }
    for (double g : {0.3, 0.4, -0.3, -0.4}) {
      const Ratios r = refine(dm_locate_test::draw_grown(m, c.px, c.angle, g), c.index);
      ASSERT_EQ(r.status, 0);
      for (int k = 0; k < 2; ++k) {
        if (g > 0)
          EXPECT_GT(r.r[k], 161) << c.index << " grown " << g << " edge " << k;
        else
          EXPECT_LT(r.r[k], 61) << c.index << " shrunk " << g << " edge " << k;
      }
    }
  }
}

TEST(DmPrepare, BlankEdgesGiveOneHundred) {
  Drawn d;
  d.image.width = d.image.height = 120;
  // Level 0: the warp's per-term rounding leaves no texture on it.
  d.image.pixels.assign(120 * 120, 0);
  const Code2dPoint q[4] = {{10, 100}, {100, 100}, {100, 10}, {10, 10}};
  std::copy(q, q + 4, d.q);
  const Ratios r = refine(d, 3);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.r[0], 100);
  EXPECT_EQ(r.r[1], 100);
}

TEST(DmPrepare, RunRatioOfHandMadeEdges) {
  // Edges as peaks of the absolute profile, their direction from the signed
  // one (negative: light to dark). A run counts only between alternating
  // edges, so a doubled edge drops the run that follows it.
  struct Edge {
    int pos, sign;
  };
  struct Case {
    const char* what;
    std::vector<Edge> edges;
    int32_t ratio;
  };
  const Case cases[] = {
      {"even", {{10, -1}, {20, 1}, {30, -1}, {40, 1}, {50, -1}}, 100},
      {"dark 8 and 4, light 8", {{10, -1}, {18, 1}, {26, -1}, {30, 1}, {38, -1}}, 75},
      {"first edge rising", {{10, 1}, {22, -1}, {28, 1}, {40, -1}}, 50},
      // The 20-pixel dark run after the doubled edge would give 217.
      {"doubled falling edge", {{10, -1}, {14, -1}, {34, 1}, {40, -1}, {46, 1}, {52, -1}}, 100},
      {"no light run", {{10, -1}, {20, 1}}, 100},
      {"no edges", {}, 100},
  };
  const int n = 64;
  for (const Case& c : cases) {
    std::vector<int32_t> s(n, 0), a(n, 0);
    for (const Edge& e : c.edges) {
      a[e.pos] = 1000;
      a[e.pos - 1] = a[e.pos + 1] = 300;
      s[e.pos] = e.sign * 1000;
    }
    EXPECT_EQ(dm_run_ratio(s.data(), a.data(), n), c.ratio) << c.what;
  }
  // Peaks at 1/16 of the largest or below, and outside 3 .. n - 4, are no edges.
  std::vector<int32_t> s(n, 0), a(n, 0);
  const Edge strong[] = {{10, -1}, {20, 1}, {30, -1}, {40, 1}};
  for (const Edge& e : strong) {
    a[e.pos] = 1600;
    s[e.pos] = e.sign;
  }
  a[35] = 100;  // exactly 1600 >> 4
  s[35] = -1;
  a[n - 3] = 1600;
  s[n - 3] = -1;
  EXPECT_EQ(dm_run_ratio(s.data(), a.data(), n), 100);
}

TEST(DmPrepare, PrefilterFollowsTheRatios) {
  const int w = 37, h = 23;
  std::mt19937 rng(5);
  std::vector<uint8_t> img((size_t)w * h);
  for (auto& v : img) v = (uint8_t)rng();
  const Code2dSize size{w, h};
  auto h_max = [&](std::vector<uint8_t> v) {
    std::vector<uint8_t> o(v.size());
    code2d_max_filter_3h(v.data(), w, o.data(), w, size);
    return o;
  };
  auto h_min = [&](std::vector<uint8_t> v) {
    std::vector<uint8_t> o(v.size());
    code2d_min_filter_3h(v.data(), w, o.data(), w, size);
    return o;
  };
  auto v_max = [&](std::vector<uint8_t> v) {
    std::vector<uint8_t> o(v.size());
    code2d_max_filter_3v(v.data(), w, o.data(), w, size);
    return o;
  };
  auto v_min = [&](std::vector<uint8_t> v) {
    std::vector<uint8_t> o(v.size());
    code2d_min_filter_3v(v.data(), w, o.data(), w, size);
    return o;
  };
  struct Case {
    int32_t top, right;
    std::vector<uint8_t> expect;
  };
  const Case cases[] = {
      {200, 50, v_min(h_max(img))}, {161, 61, img},          {162, 100, h_max(img)},
      {60, 100, h_min(img)},        {100, 170, v_max(img)}, {40, 300, v_max(h_min(img))},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> im = img, scratch(img.size());
    const int32_t ratios[2] = {c.top, c.right};
    dm_prefilter_a(im.data(), size, ratios, scratch.data(), nullptr);
    EXPECT_EQ(im, c.expect) << c.top << "/" << c.right;
  }
}

TEST(DmPrepare, RefineArgumentChecks) {
  std::vector<uint8_t> img(100 * 100, 100), work((size_t)dm_refine_corners_work_bytes());
  const Code2dPoint q[4] = {{10, 90}, {90, 90}, {90, 10}, {10, 10}};
  const DmSymbolSize good = *dm_symbol_size(3);
  DmSymbolSize big = good, small = good;
  big.cols = 146;
  small.rows = 6;
  int32_t r[2];
  const Code2dSize box{100, 100};
  EXPECT_EQ(dm_refine_corners(nullptr, 100, box, q, &good, work.data(), r, nullptr), -21);
  EXPECT_EQ(dm_refine_corners(img.data(), 100, box, nullptr, &good, work.data(), r, nullptr), -21);
  EXPECT_EQ(dm_refine_corners(img.data(), 100, box, q, nullptr, work.data(), r, nullptr), -21);
  EXPECT_EQ(dm_refine_corners(img.data(), 100, box, q, &good, nullptr, r, nullptr), -21);
  EXPECT_EQ(dm_refine_corners(img.data(), 100, box, q, &good, work.data(), nullptr, nullptr), -21);
  EXPECT_EQ(dm_refine_corners(img.data(), 100, {-1, 100}, q, &good, work.data(), r, nullptr), -27);
  EXPECT_EQ(dm_refine_corners(img.data(), 99, box, q, &good, work.data(), r, nullptr), -28);
  EXPECT_EQ(dm_refine_corners(img.data(), 100, box, q, &big, work.data(), r, nullptr), -26);
  EXPECT_EQ(dm_refine_corners(img.data(), 100, box, q, &small, work.data(), r, nullptr), -26);
  EXPECT_EQ(dm_refine_corners(img.data(), 100, box, q, &good, work.data(), r, nullptr), 0);
}

// Dark pixels along the middle line of the top clock row and of the right
// clock column of an upright image at 7 pixels per module.
std::pair<int, int> clock_dark_pixels(const std::vector<uint8_t>& up, Code2dSize s) {
  int top = 0, right = 0;
  for (int x = 7; x < s.width - 7; ++x) top += up[(size_t)10 * s.width + x] < 125;
  for (int y = 7; y < s.height - 7; ++y) right += up[(size_t)y * s.width + s.width - 11] < 125;
  return {top, right};
}

TEST(DmPrepare, PrefilterUndoesPrintGrowth) {
  // Over-inked print: the measured ratios pick the 3-tap maxima and the
  // clocks lose dark pixels; under-inked print picks the minima and gains them.
  for (int index : {6, 27}) {
    const zrk_test::CodeMatrix m = matrix(index);
    for (double g : {0.35, -0.35}) {
      const Drawn d = dm_locate_test::draw_grown(m, 5, 3.0, g);
      const Ratios r = refine(d, index);
      ASSERT_EQ(r.status, 0);
      const Code2dSize out{(m.cols + 2) * 7, (m.rows + 2) * 7};
      Code2dQuad src, dst;
      code2d_square_quad(d.q, out, 7, &src, &dst);
      CodeHomography map;
      code2d_compute_homography(&dst, &src, &map, nullptr);
      std::vector<uint8_t> up((size_t)out.width * out.height), scratch(up.size());
      code2d_warp_perspective(d.image.pixels.data(), d.image.width,
                              {d.image.width, d.image.height}, &map, out, up.data());
      const auto before = clock_dark_pixels(up, out);
      dm_prefilter_a(up.data(), out, r.r, scratch.data(), nullptr);
      const auto after = clock_dark_pixels(up, out);
      if (g > 0) {
        EXPECT_LT(after.first, before.first) << index;
        EXPECT_LT(after.second, before.second) << index;
      } else {
        EXPECT_GT(after.first, before.first) << index;
        EXPECT_GT(after.second, before.second) << index;
      }
    }
  }
}

}  // namespace
