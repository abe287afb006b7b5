#pragma once
// Rendered Data Matrix symbols for the locating and preparation tests: zint
// module matrices of any of the 30 sizes, drawn rotated, optionally with the
// dark modules grown or shrunk, and the corner set Q0..Q3 of the drawing.
#include <stdio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "codereader/code2d/code2d_types.h"
#include "testkit/codegen_render.h"

namespace dm_locate_test {

// Whole symbol (finder and clock included) of size index 1..30 from zint's dump.
inline bool zint_matrix(int size_index, const std::string& text, zrk_test::CodeMatrix* m) {
  const std::string cmd = "zint -b 71 --dump --vers=" + std::to_string(size_index) + " -d '" +
                          text + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  std::vector<std::string> lines;
  char buf[4096];
  while (fgets(buf, sizeof buf, p) != nullptr) {
    std::string s;
    for (char* q = buf; *q; ++q)
      if (isxdigit((unsigned char)*q)) s += *q;
    if (!s.empty()) lines.push_back(s);
  }
  if (pclose(p) != 0 || lines.empty()) return false;
  // Row width from the finder: the bottom row is solid, so count its set bits.
  const std::string& last = lines.back();
  int cols = 0;
  for (size_t i = 0; i < last.size(); ++i) {
    const int nib = std::stoi(last.substr(i, 1), nullptr, 16);
    for (int b = 3; b >= 0; --b) cols += (nib >> b) & 1;
  }
  m->rows = (int)lines.size();
  m->cols = cols;
  m->dark.assign((size_t)m->rows * cols, 0);
  for (int r = 0; r < m->rows; ++r)
    for (int c = 0; c < cols; ++c) {
      if ((size_t)(c / 4) >= lines[r].size()) return false;
      const int nib = std::stoi(lines[r].substr(c / 4, 1), nullptr, 16);
      m->dark[(size_t)r * cols + c] = (nib >> (3 - c % 4)) & 1;
    }
  return true;
}

struct Drawn {
  zrk_test::GrayImage image;
  Code2dPoint q[4];  // Q0 finder corner (bottom-left), Q1, Q2, Q3
};

inline void corners_from_quad(const zrk_test::CodeQuad& quad, Code2dPoint q[4]) {
  // The quad runs top-left, top-right, bottom-right, bottom-left.
  const int from[4] = {3, 2, 1, 0};
  for (int k = 0; k < 4; ++k)
    q[k] = Code2dPoint{(int)std::lround(quad.x[from[k]]), (int)std::lround(quad.y[from[k]])};
}

// Upright symbol of `px` pixels per module turned by `angle` degrees, with
// `quiet` modules of light ground around it.
inline Drawn draw(const zrk_test::CodeMatrix& m, double px, double angle, int quiet = 3,
                  double blur = 0.0) {
  zrk_test::CodeScene scene;
  const double diag = std::hypot((double)m.cols, (double)m.rows) * px;
  scene.width = (int)std::ceil(diag + 2 * quiet * px);
  scene.height = scene.width;
  scene.blur = blur;
  zrk_test::PlacedSymbol s;
  s.matrix = m;
  s.quad = zrk_test::codegen_quad(m, (scene.width - m.cols * px) / 2,
                                  (scene.height - m.rows * px) / 2, px, angle, 0.0);
  scene.symbols.push_back(s);
  Drawn d;
  d.image = zrk_test::codegen_render(scene);
  corners_from_quad(s.quad, d.q);
  return d;
}

// The same drawing with every dark module grown (grow > 0) or shrunk (< 0) by
// that share of a module along both axes, as over- or under-inked print.
inline Drawn draw_grown(const zrk_test::CodeMatrix& m, double px, double angle, double grow,
                        int quiet = 3) {
  Drawn d = draw(m, px, angle, quiet);
  const int w = d.image.width, h = d.image.height;
  const double a = angle * 3.141592653589793 / 180, ca = std::cos(a), sa = std::sin(a);
  const double cx = w / 2.0, cy = h / 2.0, half = grow / 2;
  auto dark_at = [&](double u, double v) {
    if (u < 0 || v < 0 || u >= m.cols || v >= m.rows) return false;
    return m.at((int)v, (int)u);
  };
  constexpr int kSub = 4;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int hits = 0;
      for (int j = 0; j < kSub; ++j)
        for (int i = 0; i < kSub; ++i) {
          const double dx = x + (i + 0.5) / kSub - cx, dy = y + (j + 0.5) / kSub - cy;
          const double u = (dx * ca + dy * sa) / px + m.cols / 2.0;
          const double v = (-dx * sa + dy * ca) / px + m.rows / 2.0;
          bool ink;
          if (grow >= 0) {
            ink = dark_at(u, v) || dark_at(u - half, v) || dark_at(u + half, v) ||
                  dark_at(u, v - half) || dark_at(u, v + half) ||
                  dark_at(u - half, v - half) || dark_at(u + half, v - half) ||
                  dark_at(u - half, v + half) || dark_at(u + half, v + half);
          } else {
            const double s = -half;
            ink = dark_at(u, v) && dark_at(u - s, v) && dark_at(u + s, v) &&
                  dark_at(u, v - s) && dark_at(u, v + s);
          }
          hits += ink;
        }
      d.image.pixels[(size_t)y * w + x] = (uint8_t)std::lround(230 - (230 - 20) * hits / 16.0);
    }
  return d;
}

}  // namespace dm_locate_test
