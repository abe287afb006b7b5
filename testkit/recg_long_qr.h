#pragma once
// Upright QR symbols of long byte-mode texts for the tests of texts past a
// result's text buffer (pipeline and module).
#include <string>

#include "testkit/codegen_render.h"
#include "testkit/codegen_symbols.h"

namespace recg_test {

// n printable bytes in a fixed order, no NUL.
inline std::string long_text(size_t n) {
  std::string t(n, ' ');
  for (size_t i = 0; i < n; ++i) t[i] = (char)('!' + (i * 7 + i / 13) % 94);
  return t;
}

// The text at level L on a side x side canvas, top-left corner at (at, at),
// `module` pixels per module; false when the encoder refuses it.
inline bool long_qr_image(const std::string& text, int side, int at, int module,
                          zrk_test::GrayImage* image, zrk_test::CodeQuad* quad) {
  zrk_test::CodeScene scene;
  scene.width = scene.height = side;
  zrk_test::PlacedSymbol s;
  if (!zrk_test::codegen_qr_matrix(text, 0, &s.matrix)) return false;
  s.quad = zrk_test::codegen_quad(s.matrix, at, at, module, 0, 0);
  if (s.quad.x[2] + 4 * module > side || s.quad.y[2] + 4 * module > side) return false;
  scene.symbols.push_back(s);
  *image = zrk_test::codegen_render(scene);
  *quad = s.quad;
  return true;
}

}  // namespace recg_test
