/*
 * Draws placed module matrices into a grey image and converts matrices and quads to and from text.
 * Rendering works backwards: sample points of a pixel are mapped through the symbol's quad into
 * module space and looked up there. The symbols share one ink plane, which is then turned into
 * grey levels, shaded, blurred, made noisy and rounded, in that order. A single generator seeded
 * by the scene supplies first the damage and then the noise, so a change in the order or number of
 * draws changes the pixels.
 */
#include "testkit/codegen_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <opencv2/imgproc.hpp>

namespace zrk_test {
namespace {

constexpr int kSub = 4;  // sub-samples per pixel and axis

// Module-space (u right, v down, in modules) from image position.
struct InverseMap {
  cv::Matx33d m;
  bool at(double x, double y, double* u, double* v) const {
    const double w = m(2, 0) * x + m(2, 1) * y + m(2, 2);
    // A divisor near zero means the point lies on the horizon of the perspective and has no finite
    // module position.
    if (std::fabs(w) < 1e-12) return false;
    *u = (m(0, 0) * x + m(0, 1) * y + m(0, 2)) / w;
    *v = (m(1, 0) * x + m(1, 1) * y + m(1, 2)) / w;
    return true;
  }
};

InverseMap inverse_map(const PlacedSymbol& s) {
  const cv::Point2f mod[4] = {{0.f, 0.f},
                              {(float)s.matrix.cols, 0.f},
                              {(float)s.matrix.cols, (float)s.matrix.rows},
                              {0.f, (float)s.matrix.rows}};
  // Solving from image to module corners gives the inverse directly. It relies on the quad's
  // corners coming in the same order as mod.
  cv::Point2f img[4];
  for (int k = 0; k < 4; ++k) img[k] = {(float)s.quad.x[k], (float)s.quad.y[k]};
  const cv::Mat h = cv::getPerspectiveTransform(img, mod);
  InverseMap inv;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) inv.m(r, c) = h.at<double>(r, c);
  return inv;
}

// Splitmix-style 64-bit generator: the same numbers on every platform.
struct Rng {
  uint64_t s;
  uint32_t next() {
    s += 0x9E3779B97F4A7C15ull;
    uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return (uint32_t)((z ^ (z >> 31)) >> 32);
  }
  // The added half keeps the result strictly between 0 and 1, so the logarithm in normal() stays
  // finite.
  double uniform() { return (next() + 0.5) / 4294967296.0; }
  // Box-Muller transform: two uniform numbers are used up for one normal value, the sine partner
  // being dropped.
  double normal() {
    const double a = uniform(), b = uniform();
    return std::sqrt(-2.0 * std::log(a)) * std::cos(6.283185307179586 * b);
  }
};

// The matrix with its blotches applied.
CodeMatrix damaged(const PlacedSymbol& s, Rng* rng) {
  CodeMatrix m = s.matrix;
  // Positions are drawn with replacement, so a module hit twice returns to its own colour. Zero
  // damage draws nothing from the generator.
  for (int k = 0; k < s.damage && m.rows > 0 && m.cols > 0; ++k) {
    const int r = (int)(rng->next() % (uint32_t)m.rows);
    const int c = (int)(rng->next() % (uint32_t)m.cols);
    uint8_t& v = m.dark[(size_t)r * m.cols + c];
    v = v ? 0 : 1;
  }
  return m;
}

// 1-D Gaussian kernel of radius ceil(3 sigma).
std::vector<double> gaussian(double sigma) {
  // Sigma must be above 0. The radius is at least 1: sigma 0.3 gives ceil(0.9) = 1, that is three
  // weights.
  const int r = std::max(1, (int)std::ceil(3 * sigma));
  std::vector<double> k(2 * r + 1);
  double sum = 0;
  for (int i = -r; i <= r; ++i) sum += k[i + r] = std::exp(-0.5 * i * i / (sigma * sigma));
  // With weights summing to 1, an even area keeps its grey level.
  for (double& v : k) v /= sum;
  return k;
}

// Blurs along rows into tmp, then along columns back into img; a single buffer would feed already
// blurred values into their neighbours. Clamped indices repeat the border pixels, so the edges do
// not darken.
void blur(std::vector<double>& img, int w, int h, double sigma) {
  const std::vector<double> k = gaussian(sigma);
  const int r = (int)k.size() / 2;
  std::vector<double> tmp(img.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = -r; i <= r; ++i) s += k[i + r] * img[(size_t)y * w + std::clamp(x + i, 0, w - 1)];
      tmp[(size_t)y * w + x] = s;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = -r; i <= r; ++i) s += k[i + r] * tmp[(size_t)std::clamp(y + i, 0, h - 1) * w + x];
      img[(size_t)y * w + x] = s;
    }
}

}  // namespace

CodeQuad codegen_quad(const CodeMatrix& m, double x0, double y0, double module_px,
                      double angle_deg, double keystone, double height_px) {
  const double w = m.cols * module_px, h = height_px > 0 ? height_px : m.rows * module_px;
  // For h = 100 and keystone 0.2, sq is 10 and the right side runs from 10 to 90, which is 80
  // long.
  const double sq = h * keystone / 2;  // right side shortened at both ends
  const double px[4] = {0, w, w, 0}, py[4] = {0, sq, h - sq, h};
  const double a = angle_deg * 3.141592653589793 / 180, ca = std::cos(a), sa = std::sin(a);
  CodeQuad q;
  for (int k = 0; k < 4; ++k) {
    const double dx = px[k] - w / 2, dy = py[k] - h / 2;
    q.x[k] = x0 + w / 2 + dx * ca - dy * sa;
    q.y[k] = y0 + h / 2 + dx * sa + dy * ca;
  }
  return q;
}

GrayImage codegen_render(const CodeScene& scene) {
  const int w = scene.width, h = scene.height;
  GrayImage out;
  out.width = w;
  out.height = h;
  out.pixels.assign((size_t)w * h, 0);
  if (w < 1 || h < 1) return out;
  // Multiplying by an odd constant modulo 2^64 gives different seeds different states.
  Rng rng{scene.seed * 0x2545F4914F6CDD1Dull + 1};
  std::vector<double> ink((size_t)w * h, 0.0);  // ink coverage 0..1
  for (const PlacedSymbol& s : scene.symbols) {
    if (s.matrix.rows < 1 || s.matrix.cols < 1) continue;
    const CodeMatrix m = damaged(s, &rng);
    const InverseMap inv = inverse_map(s);
    double x0 = w, y0 = h, x1 = 0, y1 = 0;
    for (int k = 0; k < 4; ++k) {
      x0 = std::min(x0, s.quad.x[k]);
      x1 = std::max(x1, s.quad.x[k]);
      y0 = std::min(y0, s.quad.y[k]);
      y1 = std::max(y1, s.quad.y[k]);
    }
    // The quad's bounding box, widened by a pixel and clipped to the image, limits the work; a
    // symbol may reach past the border.
    const int ya = std::max(0, (int)std::floor(y0) - 1), yb = std::min(h - 1, (int)std::ceil(y1) + 1);
    const int xa = std::max(0, (int)std::floor(x0) - 1), xb = std::min(w - 1, (int)std::ceil(x1) + 1);
    for (int y = ya; y <= yb; ++y)
      for (int x = xa; x <= xb; ++x) {
        int hits = 0;
        for (int j = 0; j < kSub; ++j)
          for (int i = 0; i < kSub; ++i) {
            double u, v;
            // Samples sit at the centres of a 4 x 4 grid, at 1/8, 3/8, 5/8 and 7/8 of the pixel.
            if (!inv.at(x + (i + 0.5) / kSub, y + (j + 0.5) / kSub, &u, &v)) continue;
            if (u < 0 || v < 0 || u >= m.cols || v >= m.rows) continue;
            const int c = (int)u, r = (int)v;
            // Mirroring changes the column looked up, not the quad: of 10 columns, column 2 shows
            // number 7.
            if (!m.at(r, s.mirrored ? m.cols - 1 - c : c)) continue;
            if (s.dots) {
              const double du = u - c - 0.5, dv = v - r - 0.5;
              if (du * du + dv * dv > 0.45 * 0.45) continue;
            }
            ++hits;
          }
        double& p = ink[(size_t)y * w + x];
        // 4 hits of 16 give 0.25. Taking the maximum instead of the sum keeps coverage within 1
        // where symbols overlap.
        p = std::max(p, (double)hits / (kSub * kSub));
      }
  }
  const double dark = scene.inverted ? scene.light : scene.dark;
  const double light = scene.inverted ? scene.dark : scene.light;
  std::vector<double> grey(ink.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // With lighting 0.6 and width 101 the gain is 0.4 at x = 0, 0.7 at x = 50 and 1 at x = 100.
      // The inner max avoids a division by zero at width 1.
      const double gain = 1.0 - scene.lighting * (1.0 - (double)x / std::max(w - 1, 1));
      grey[(size_t)y * w + x] = (light + (dark - light) * ink[(size_t)y * w + x]) * gain;
    }
  // Blur comes before noise, which therefore stays independent from pixel to pixel.
  if (scene.blur > 0) blur(grey, w, h, scene.blur);
  for (size_t i = 0; i < grey.size(); ++i) {
    double v = grey[i];
    if (scene.noise > 0) v += scene.noise * rng.normal();
    out.pixels[i] = (uint8_t)std::clamp((int)std::lround(v), 0, 255);
  }
  return out;
}

double codegen_module_px(const PlacedSymbol& s) {
  const CodeQuad& q = s.quad;
  auto len = [&](int a, int b) { return std::hypot(q.x[b] - q.x[a], q.y[b] - q.y[a]); };
  const double across = (len(0, 1) + len(3, 2)) / 2 / std::max(s.matrix.cols, 1);
  const double down = (len(0, 3) + len(1, 2)) / 2 / std::max(s.matrix.rows, 1);
  // The height of a single row is its bar height and says nothing about module width, so it is
  // left out.
  return s.matrix.rows > 1 ? (across + down) / 2 : across;
}

double codegen_angle(const CodeQuad& q) {
  // Image y points down, so a positive angle is clockwise on screen.
  return std::atan2(q.y[1] - q.y[0], q.x[1] - q.x[0]) * 180 / 3.141592653589793;
}

std::string codegen_matrix_text(const CodeMatrix& m) {
  if (m.rows < 1 || m.cols < 1) return "-";
  std::string s = std::to_string(m.rows) + "x" + std::to_string(m.cols) + ":";
  static const char* hex = "0123456789abcdef";
  for (size_t i = 0; i < m.dark.size(); i += 4) {
    int v = 0;
    // Bits run on across row ends, and missing ones in the last digit are 0: modules 1, 0, 1, 1
    // give "b", a lone final 1 gives "8".
    for (size_t b = 0; b < 4; ++b) v = v * 2 + (i + b < m.dark.size() && m.dark[i + b] ? 1 : 0);
    s += hex[v];
  }
  return s;
}

bool codegen_parse_matrix(const std::string& text, CodeMatrix* m) {
  if (text == "-") {
    *m = CodeMatrix{};
    return true;
  }
  int rows = 0, cols = 0, used = 0;
  // sscanf does not count %n in its result, so used staying 0 is what reveals a missing colon.
  if (std::sscanf(text.c_str(), "%dx%d:%n", &rows, &cols, &used) != 2 || used == 0) return false;
  if (rows < 1 || cols < 1 || rows > 4096 || cols > 4096) return false;
  const size_t n = (size_t)rows * cols;
  // A 3 x 3 matrix has 9 modules and needs exactly (9 + 3) / 4 = 3 digits.
  if (text.size() - used != (n + 3) / 4) return false;
  m->rows = rows;
  m->cols = cols;
  m->dark.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const char ch = text[used + i / 4];
    const int v = ch >= 'a' ? ch - 'a' + 10 : ch - '0';
    // Upper-case digits come out at 17 or more and are refused. By now m has already been changed.
    if (v < 0 || v > 15) return false;
    m->dark[i] = (uint8_t)((v >> (3 - i % 4)) & 1);
  }
  return true;
}

std::string codegen_quad_text(const CodeQuad& q) {
  std::string s;
  char buf[64];
  for (int k = 0; k < 4; ++k) {
    std::snprintf(buf, sizeof buf, "%s%.6f,%.6f", k ? ";" : "", q.x[k], q.y[k]);
    s += buf;
  }
  return s;
}

bool codegen_parse_quad(const std::string& text, CodeQuad* q) {
  return std::sscanf(text.c_str(), "%lf,%lf;%lf,%lf;%lf,%lf;%lf,%lf", &q->x[0], &q->y[0],
                     &q->x[1], &q->y[1], &q->x[2], &q->y[2], &q->x[3], &q->y[3]) == 8;
}

}  // namespace zrk_test
