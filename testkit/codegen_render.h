#pragma once
// Rendering of code symbols from their module matrices into grey test images,
// with the distortions of the generated sample set. Deterministic: the same
// scene always gives the same pixels (own random source, no library noise).
#include <stdint.h>

#include <string>
#include <vector>

#include "testkit/image_io.h"

namespace zrk_test {

// Module matrix, row-major, 1 = dark. A 1-D symbol is one row of bars.
struct CodeMatrix {
  int rows = 0;
  int cols = 0;
  std::vector<uint8_t> dark;
  bool at(int r, int c) const { return dark[(size_t)r * cols + c] != 0; }
};

// Corners in pixels, in order top-left, top-right, bottom-right, bottom-left
// of the symbol itself (quiet zone outside).
struct CodeQuad {
  double x[4];
  double y[4];
};

struct PlacedSymbol {
  CodeMatrix matrix;
  CodeQuad quad;
  bool mirrored = false;  // columns drawn right to left
  bool dots = false;      // round modules (dot peen)
  int damage = 0;         // module-sized blotches of the wrong colour
};

struct CodeScene {
  int width = 0;
  int height = 0;
  int dark = 20;           // ink level
  int light = 230;         // background level
  double lighting = 0.0;   // brightness ramp, 0 .. 1 (left side darker by that share)
  double blur = 0.0;       // Gaussian sigma in pixels
  double noise = 0.0;      // Gaussian sigma in grey levels
  bool inverted = false;   // light ink on dark ground
  uint32_t seed = 1;
  std::vector<PlacedSymbol> symbols;
};

// Quad of an upright symbol whose top-left corner is (x0, y0), rotated by
// `angle_deg` about its centre, with a perspective squeeze: the right side is
// shorter by the share `keystone`. height_px 0: rows x module_px (a 1-D
// symbol gives its bar height).
CodeQuad codegen_quad(const CodeMatrix& m, double x0, double y0, double module_px,
                      double angle_deg, double keystone, double height_px = 0);

GrayImage codegen_render(const CodeScene& scene);

// Mean side length over modules, and the angle of the top side (degrees).
double codegen_module_px(const PlacedSymbol& s);
double codegen_angle(const CodeQuad& q);

// Text forms of the truth record fields ("rows x cols:hex" or "-" for none,
// "x,y;x,y;...").
std::string codegen_matrix_text(const CodeMatrix& m);
bool codegen_parse_matrix(const std::string& text, CodeMatrix* m);
std::string codegen_quad_text(const CodeQuad& q);
bool codegen_parse_quad(const std::string& text, CodeQuad* q);

}  // namespace zrk_test
