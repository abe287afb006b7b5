/*
 * Renders a single linear symbol in the middle of a grey image and returns the image with the
 * geometry that a test needs to aim at it.
 */
#pragma once
// Rendered 1-D symbols for the strip and width tests.
#include <string>

#include "testkit/codegen_render.h"
#include "testkit/codegen_symbols.h"

namespace code1d_test {

struct LinearScene {
  zrk_test::GrayImage image;
  zrk_test::CodeQuad quad;
  double cx = 0, cy = 0;  // symbol centre
  int cols = 0;           // modules
};

inline bool render_linear(zrk_test::LinearKind kind, const std::string& text, double module_px,
                          double angle, int width, int height, LinearScene* out,
                          double blur = 0.6) {
  zrk_test::PlacedSymbol s;
  // A text that cannot be encoded returns false before *out is touched.
  if (!zrk_test::codegen_linear_matrix(kind, text, &s.matrix)) return false;
  const double w = s.matrix.cols * module_px, h = 80;
  // The unrotated corner is chosen to centre the symbol: 95 modules of 4 pixels are 380 wide, so
  // in a 600-pixel image it starts at x = 110.
  s.quad = zrk_test::codegen_quad(s.matrix, width / 2.0 - w / 2, height / 2.0 - h / 2, module_px,
                                  angle, 0.0, h);
  zrk_test::CodeScene scene;
  scene.width = width;
  scene.height = height;
  scene.blur = blur;
  scene.symbols.push_back(s);
  out->image = zrk_test::codegen_render(scene);
  out->quad = s.quad;
  out->cx = width / 2.0;
  out->cy = height / 2.0;
  out->cols = s.matrix.cols;
  return true;
}

}  // namespace code1d_test
