#pragma once
// Controlled degradations of a code symbol for the grading tests: exact grey
// levels and module sizes, print growth with area coverage, codewords
// inverted or set to grey, spots, noise and round (dot peen) modules.
//
// The codeword walks here are written apart from the reader and the grader
// so that a test can check theirs against it.
#include <stdint.h>

#include <vector>

#include "testkit/codegen_render.h"

namespace zrk_test {

enum class CodeFamily { kDataMatrix, kQr };

// Entries of a placement map other than codeword * 8 + bit (bit 0 the most
// significant, placed first).
constexpr int kMapFunction = -1;   // finder, clock, timing, format, version, alignment
constexpr int kMapFixed = -2;      // Data Matrix unplaced 2 x 2 corner
constexpr int kMapRemainder = -3;  // QR remainder bits

struct ModulePos {
  int row;
  int col;
};

// Codewords of a symbol whose matrix side is `side` (Data Matrix ECC 200
// squares 10..26, QR versions 1..10, i.e. sides 21..57); 0 when not covered.
int degrade_codeword_count(CodeFamily family, int side);

// Row-major side x side map, symbol coordinates (row 0 at the top). Codewords
// count in placement order (for QR the interleaved order). False when the side
// is not covered.
bool degrade_placement_map(CodeFamily family, int side, std::vector<int>* map);

// The 8 modules of one codeword, most significant bit first.
bool degrade_codeword_modules(CodeFamily family, int side, int codeword, ModulePos out[8]);

// Flips every module of the listed codewords. False, matrix untouched, when
// the matrix is not a covered square or a codeword is out of range.
bool degrade_invert_codewords(CodeFamily family, const std::vector<int>& codewords,
                              CodeMatrix* m);

// A blotch drawn over the symbol. In module units the centre and size are in
// modules of the symbol (x across, y down, 0 at the symbol's top-left corner)
// and follow rotation and keystone; otherwise in image pixels.
struct Spot {
  bool in_modules = true;
  double x = 0;
  double y = 0;
  double size = 1;     // side of the square, or diameter when round
  bool round = false;
  int grey = 0;
};

struct DegradeScene {
  CodeMatrix matrix;
  // Empty, or rows * cols: -1 leaves the module as printed, 0..255 paints its
  // whole cell that grey after growth.
  std::vector<int16_t> module_grey;
  int dark = 20;
  int light = 230;
  double module_w = 6;  // pixels across one module
  double module_h = 6;  // pixels down one module (bar height of a 1-D row)
  double quiet = 4;     // light border in modules; the image is its bounding box
  double angle = 0;     // degrees, clockwise on screen, about the symbol's centre
  double keystone = 0;  // right side shorter by this share
  // Print growth in pixels of the upright symbol: dark area dilated (> 0) or
  // eroded (< 0) by a square of this half side; with dots, the dot radius.
  double growth = 0;
  bool dots = false;
  double dot_diameter = 0.9;  // in modules
  std::vector<Spot> spots;    // drawn in order, over everything
  double noise = 0;           // Gaussian sigma in grey levels
  uint32_t seed = 1;
  int samples = 8;            // area samples per pixel and axis (1..16)
};

// Sets module_grey of every module of the listed codewords (module_grey is
// sized first when empty). False, scene untouched, as degrade_invert_codewords.
bool degrade_grey_codewords(CodeFamily family, const std::vector<int>& codewords, int grey,
                            DegradeScene* scene);

// Image size and the symbol's corners in it (top-left, top-right,
// bottom-right, bottom-left, quiet zone outside). Upright, the symbol's
// top-left corner is at (quiet * module_w, quiet * module_h).
CodeQuad degrade_quad(const DegradeScene& scene, int* width, int* height);

struct DegradeImage {
  GrayImage image;
  CodeQuad quad;
};

// Each pixel is the mean of its area samples, then noise, rounded and clamped.
// An empty matrix or a module_grey of the wrong size gives an empty image.
DegradeImage degrade_render(const DegradeScene& scene);

}  // namespace zrk_test
