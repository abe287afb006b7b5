/*
 * Renders a Data Matrix or QR module matrix as a grey image with controlled damage, and finds
 * which modules carry which codeword. The placement half builds a map that gives each data module
 * codeword * 8 + bit and other modules a special value; the public codeword functions use it to
 * count, locate, invert or grey codewords. The drawing half places the symbol's corners with
 * degrade_quad, then degrade_render takes each pixel sample back through the inverse projection
 * into module space to decide its grey. Codeword edits change the matrix or scene, so they must
 * come before rendering.
 */
#include "testkit/codegen_degrade.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace zrk_test {
namespace {

constexpr int kUnvisited = -100;

// ECC 200 placement into the mapping matrix (the symbol without its finder
// and clock border), n x n. Writes codeword * 8 + bit; `ok` drops on any
// position outside the matrix.
struct DmPlacer {
  int n;
  std::vector<int>* a;
  bool ok = true;

  void module(int row, int col, int cw, int bit) {
    // A module above the top edge re-enters at the bottom with a column shift that depends on n: 0
    // for n = 8, -2 for n = 10, 4 for n = 12. The shift can make col negative, so the column test
    // has to follow.
    if (row < 0) {
      row += n;
      col += 4 - ((n + 4) % 8);
    }
    if (col < 0) {
      col += n;
      row += 4 - ((n + 4) % 8);
    }
    if (row < 0 || col < 0 || row >= n || col >= n) {
      ok = false;
      return;
    }
    (*a)[(size_t)row * n + col] = cw * 8 + bit;
  }
  // The usual codeword shape, an L of eight modules with (row, col) as its lower right module.
  // Parts beyond the top or left edge are wrapped by module().
  void utah(int row, int col, int cw) {
    module(row - 2, col - 2, cw, 0);
    module(row - 2, col - 1, cw, 1);
    module(row - 1, col - 2, cw, 2);
    module(row - 1, col - 1, cw, 3);
    module(row - 1, col, cw, 4);
    module(row, col - 2, cw, 5);
    module(row, col - 1, cw, 6);
    module(row, col, cw, 7);
  }
  void shape(const int (&rc)[8][2], int cw) {
    for (int b = 0; b < 8; ++b) module(rc[b][0], rc[b][1], cw, b);
  }
  void corner1(int cw) {
    const int rc[8][2] = {{n - 1, 0}, {n - 1, 1}, {n - 1, 2}, {0, n - 2},
                          {0, n - 1}, {1, n - 1}, {2, n - 1}, {3, n - 1}};
    shape(rc, cw);
  }
  void corner2(int cw) {
    const int rc[8][2] = {{n - 3, 0}, {n - 2, 0}, {n - 1, 0}, {0, n - 4},
                          {0, n - 3}, {0, n - 2}, {0, n - 1}, {1, n - 1}};
    shape(rc, cw);
  }
  void corner3(int cw) {
    const int rc[8][2] = {{n - 3, 0}, {n - 2, 0}, {n - 1, 0}, {0, n - 2},
                          {0, n - 1}, {1, n - 1}, {2, n - 1}, {3, n - 1}};
    shape(rc, cw);
  }
  void corner4(int cw) {
    const int rc[8][2] = {{n - 1, 0}, {n - 1, n - 1}, {0, n - 3}, {0, n - 2},
                          {0, n - 1}, {1, n - 3}, {1, n - 2}, {1, n - 1}};
    shape(rc, cw);
  }
  // The bounds test is needed because the sweeps in dm_map step through anchors outside the
  // matrix. Only the anchor is tested, not the other seven modules.
  bool free_at(int row, int col) const {
    return row >= 0 && col >= 0 && row < n && col < n && (*a)[(size_t)row * n + col] == kUnvisited;
  }
};

// Square single-region symbols only: mapping module (r, c) is symbol (r+1, c+1).
bool dm_map(int side, std::vector<int>* map) {
  if (side < 10 || side > 26 || side % 2 != 0) return false;
  const int n = side - 2;
  std::vector<int> a((size_t)n * n, kUnvisited);
  DmPlacer p{n, &a};
  int cw = 0, row = 4, col = 0;
  do {
    // The corner shapes take their codeword number before the sweep goes on, so they must stay
    // ahead of it. The sweep then passes over anchors they already filled.
    if (row == n && col == 0) p.corner1(cw++);
    if (row == n - 2 && col == 0 && n % 4 != 0) p.corner2(cw++);
    if (row == n - 2 && col == 0 && n % 8 == 4) p.corner3(cw++);
    if (row == n + 4 && col == 2 && n % 8 == 0) p.corner4(cw++);
    do {  // up and to the right
      if (p.free_at(row, col)) p.utah(row, col, cw++);
      row -= 2;
      col += 2;
    } while (row >= 0 && col < n);
    row += 1;
    col += 3;
    do {  // down and to the left
      if (p.free_at(row, col)) p.utah(row, col, cw++);
      row += 2;
      col -= 2;
    } while (row < n && col >= 0);
    row += 3;
    col += 1;
  } while (row < n || col < n);
  // When n * n is not a multiple of 8, four modules in the lower right corner remain. Side 12 has
  // n = 10: 100 modules are 12 codewords and these 4. Side 10 has 64 modules, exactly 8 codewords.
  if (a[(size_t)n * n - 1] == kUnvisited)
    for (int r = n - 2; r < n; ++r)
      for (int c = n - 2; c < n; ++c) a[(size_t)r * n + c] = kMapFixed;
  // Accepts the placement only if no module was missed; map is still untouched when this fails.
  if (!p.ok || std::count(a.begin(), a.end(), kUnvisited) != 0) return false;
  map->assign((size_t)side * side, kMapFunction);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) (*map)[(size_t)(r + 1) * side + c + 1] = a[(size_t)r * n + c];
  return true;
}

// True for modules that carry no codeword bits. version must be 1 to 10, the range of the
// alignment table.
bool qr_function(int version, int n, int r, int c) {
  if (r < 9 && c < 9) return true;       // finder, separator, format
  if (r < 9 && c >= n - 8) return true;  // finder, separator, format
  if (r >= n - 8 && c < 9) return true;  // finder, separator, format, dark module
  if (r == 6 || c == 6) return true;     // timing
  if (version >= 7) {                    // version blocks
    if (r < 6 && c >= n - 11 && c < n - 8) return true;
    if (c < 6 && r >= n - 11 && r < n - 8) return true;
  }
  static const int kAlign[11][3] = {{0, 0, 0},   {0, 0, 0},   {6, 18, 0},  {6, 22, 0},
                                    {6, 26, 0},  {6, 30, 0},  {6, 34, 0},  {6, 22, 38},
                                    {6, 24, 42}, {6, 26, 46}, {6, 28, 50}};
  // Centres are all pairs of the listed coordinates, with 0 ending the list. Version 2 lists 6 and
  // 18; with n = 25 the three pairs at the finders are skipped and only (18, 18) is left.
  const int* pos = kAlign[version];
  for (int i = 0; i < 3 && pos[i] != 0; ++i)
    for (int j = 0; j < 3 && pos[j] != 0; ++j) {
      const int ar = pos[i], ac = pos[j], last = n - 7;
      if ((ar == 6 && ac == 6) || (ar == 6 && ac == last) || (ar == last && ac == 6)) continue;
      if (std::abs(r - ar) <= 2 && std::abs(c - ac) <= 2) return true;
    }
  return false;
}

bool qr_map(int side, std::vector<int>* map) {
  if (side < 21 || side > 57 || (side - 17) % 4 != 0) return false;
  const int version = (side - 17) / 4, n = side;
  std::vector<int> data;  // positions of the data area in placement order
  bool up = true;
  // Walks two-column strips from the right edge, reversing direction after each, with the right
  // module of a pair first. Codewords are therefore numbered as placed, and any block interleaving
  // stays as it is.
  for (int col = n - 1; col > 0; col -= 2) {
    if (col == 6) col = 5;  // the vertical timing column is skipped whole
    for (int i = 0; i < n; ++i) {
      const int r = up ? n - 1 - i : i;
      for (int k = 0; k < 2; ++k)
        if (!qr_function(version, n, r, col - k)) data.push_back(r * n + col - k);
    }
    up = !up;
  }
  map->assign((size_t)n * n, kMapFunction);
  // Only whole codewords get numbers. Version 2 has 359 data modules: 44 codewords use 352 and the
  // last 7 are marked as remainder.
  const int bits = (int)data.size() / 8 * 8;
  for (size_t i = 0; i < data.size(); ++i)
    (*map)[(size_t)data[i]] = (int)i < bits ? (int)i : kMapRemainder;
  return true;
}

bool any_map(CodeFamily family, int side, std::vector<int>* map) {
  return family == CodeFamily::kDataMatrix ? dm_map(side, map) : qr_map(side, map);
}

// Mask of the modules of the listed codewords; false when one is out of range.
bool codeword_mask(CodeFamily family, int side, const std::vector<int>& codewords,
                   std::vector<uint8_t>* mask) {
  std::vector<int> map;
  if (!any_map(family, side, &map)) return false;
  const int count = (int)(std::count_if(map.begin(), map.end(), [](int v) { return v >= 0; }) / 8);
  // All numbers are checked before mask is written, so one bad entry rejects the whole list. An
  // empty list is valid and selects nothing.
  for (int cw : codewords)
    if (cw < 0 || cw >= count) return false;
  std::vector<uint8_t> chosen((size_t)count, 0);
  // A codeword listed twice sets the same flag, so inverting it later happens once and does not
  // cancel out.
  for (int cw : codewords) chosen[(size_t)cw] = 1;
  mask->assign(map.size(), 0);
  for (size_t i = 0; i < map.size(); ++i)
    if (map[i] >= 0 && chosen[(size_t)(map[i] / 8)]) (*mask)[i] = 1;
  return true;
}

bool square_matrix(const CodeMatrix& m) {
  return m.rows > 0 && m.rows == m.cols && m.dark.size() == (size_t)m.rows * m.cols;
}

// Projective map of module space (u across, v down, in modules) to image
// pixels: p = H (u, v, 1).
struct Projective {
  double h[9];
  bool apply(double u, double v, double* x, double* y) const {
    const double w = h[6] * u + h[7] * v + h[8];
    // Leaves x and y as they were when the point has no finite image, so callers give them
    // starting values.
    if (std::fabs(w) < 1e-12) return false;
    *x = (h[0] * u + h[1] * v + h[2]) / w;
    *y = (h[3] * u + h[4] * v + h[5]) / w;
    return true;
  }
};

// Unit square (0,0) (1,0) (1,1) (0,1) onto the quad, scaled to cols x rows.
Projective module_to_quad(const CodeQuad& q, int cols, int rows) {
  const double *x = q.x, *y = q.y;
  const double dx1 = x[1] - x[2], dx2 = x[3] - x[2], dx3 = x[0] - x[1] + x[2] - x[3];
  const double dy1 = y[1] - y[2], dy2 = y[3] - y[2], dy3 = y[0] - y[1] + y[2] - y[3];
  double g = 0, h = 0;
  const double den = dx1 * dy2 - dx2 * dy1;
  // For a parallelogram dx3 and dy3 are 0 and g and h stay 0, which makes the map affine.
  if ((dx3 != 0 || dy3 != 0) && den != 0) {
    g = (dx3 * dy2 - dx2 * dy3) / den;
    h = (dx1 * dy3 - dx3 * dy1) / den;
  }
  const double a = x[1] - x[0] + g * x[1], b = x[3] - x[0] + h * x[3];
  const double d = y[1] - y[0] + g * y[1], e = y[3] - y[0] + h * y[3];
  // Dividing by cols and rows lets callers pass module coordinates: (cols, 0) lands on corner 1
  // and (cols, rows) on corner 2.
  return {{a / cols, b / rows, x[0], d / cols, e / rows, y[0], g / cols, h / rows, 1.0}};
}

Projective inverse(const Projective& p) {
  const double* m = p.h;
  Projective r{{m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]}};
  return r;  // the adjugate: the scale cancels in apply()
}

// Upright corners about the origin, keystone and rotation applied.
CodeQuad raw_quad(const DegradeScene& s) {
  const double w = s.matrix.cols * s.module_w, h = s.matrix.rows * s.module_h;
  // The right edge loses sq at each end. With h = 100 and keystone 0.2 it runs from 10 to 90; a
  // negative keystone lengthens it.
  const double sq = h * s.keystone / 2;
  const double px[4] = {0, w, w, 0}, py[4] = {0, sq, h - sq, h};
  const double a = s.angle * 3.141592653589793 / 180, ca = std::cos(a), sa = std::sin(a);
  CodeQuad q;
  for (int k = 0; k < 4; ++k) {
    const double dx = px[k] - w / 2, dy = py[k] - h / 2;
    // Rotates about the symbol's centre; y points down, so a positive angle turns clockwise in the
    // image.
    q.x[k] = w / 2 + dx * ca - dy * sa;
    q.y[k] = h / 2 + dx * sa + dy * ca;
  }
  return q;
}

// Must hold before the projection is built, which divides by cols and rows, and before the arrays
// are indexed by module.
bool scene_valid(const DegradeScene& s) {
  const CodeMatrix& m = s.matrix;
  return m.rows > 0 && m.cols > 0 && m.dark.size() == (size_t)m.rows * m.cols &&
         (s.module_grey.empty() || s.module_grey.size() == m.dark.size()) && s.module_w > 0 &&
         s.module_h > 0 && s.quiet >= 0 && std::isfinite(s.angle) && std::fabs(s.keystone) < 1;
}

// Floor that stays defined for any double.
double bounded(double v) { return v > -1e8 ? (v < 1e8 ? v : 1e8) : -1e8; }  // NaN too
int ifloor(double v) { return (int)std::floor(bounded(v)); }
int iceil(double v) { return (int)std::ceil(bounded(v)); }

// Ink at upright pixel position (x, y) of the symbol, growth included.
bool inked(const DegradeScene& s, double x, double y) {
  const CodeMatrix& m = s.matrix;
  const double mw = s.module_w, mh = s.module_h, g = s.growth;
  if (s.dots) {
    const double rx = s.dot_diameter * mw / 2 + g, ry = s.dot_diameter * mh / 2 + g;
    if (rx <= 0 || ry <= 0) return false;
    // Only modules whose centre lies within the radius can reach the point. With 10 pixel modules,
    // rx = 6 and x = 10, columns 0 and 1 are tried, both centres being 5 away.
    const int c0 = std::max(0, iceil((x - rx) / mw - 0.5)), c1 = std::min(m.cols - 1, ifloor((x + rx) / mw - 0.5));
    const int r0 = std::max(0, iceil((y - ry) / mh - 0.5)), r1 = std::min(m.rows - 1, ifloor((y + ry) / mh - 0.5));
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) {
        if (!m.at(r, c)) continue;
        const double du = (x - (c + 0.5) * mw) / rx, dv = (y - (r + 0.5) * mh) / ry;
        if (du * du + dv * dv < 1) return true;
      }
    return false;
  }
  if (g >= 0) {  // inside the dilation: some dark module within g
    // With 10 pixel modules and g = 2, x = 9 covers columns 0 to 1, so a dark module 1 already
    // inks from x = 8.
    const int c0 = std::max(0, ifloor((x - g) / mw)), c1 = std::min(m.cols - 1, ifloor((x + g) / mw));
    const int r0 = std::max(0, ifloor((y - g) / mh)), r1 = std::min(m.rows - 1, ifloor((y + g) / mh));
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c)
        if (m.at(r, c)) return true;
    return false;
  }
  // Inside the erosion: every module that the square of half side -g meets
  // is dark (outside the symbol counts as light).
  const double e = -g;
  // The ceiling less one leaves out a module that is merely touched at its edge. With 10 pixel
  // modules and g = -2, a lone dark column 1 inks from x = 12 to 18.
  const int c0 = ifloor((x - e) / mw), c1 = iceil((x + e) / mw) - 1;
  const int r0 = ifloor((y - e) / mh), r1 = iceil((y + e) / mh) - 1;
  if (c0 < 0 || r0 < 0 || c1 >= m.cols || r1 >= m.rows) return false;
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c)
      if (!m.at(r, c)) return false;
  return true;
}

// size is the full width or diameter, in the same unit as x and y; the outline itself is outside.
bool in_spot(const Spot& sp, double x, double y) {
  const double du = x - sp.x, dv = y - sp.y, half = sp.size / 2;
  return sp.round ? du * du + dv * dv < half * half : std::fabs(du) < half && std::fabs(dv) < half;
}

}  // namespace

// Gives 0 for a side that has no map. A Data Matrix of side 10 has 8 codewords, a QR symbol of
// side 21 has 26.
int degrade_codeword_count(CodeFamily family, int side) {
  std::vector<int> map;
  if (!any_map(family, side, &map)) return 0;
  return (int)(std::count_if(map.begin(), map.end(), [](int v) { return v >= 0; }) / 8);
}

bool degrade_placement_map(CodeFamily family, int side, std::vector<int>* map) {
  return map != nullptr && any_map(family, side, map);
}

// out is indexed by bit number, not by scan order. A codeword past the last one matches nothing,
// leaves out untouched and returns false.
bool degrade_codeword_modules(CodeFamily family, int side, int codeword, ModulePos out[8]) {
  std::vector<int> map;
  if (out == nullptr || codeword < 0 || !any_map(family, side, &map)) return false;
  int found = 0;
  for (size_t i = 0; i < map.size(); ++i)
    if (map[i] >= 0 && map[i] / 8 == codeword) {
      out[map[i] % 8] = {(int)i / side, (int)i % side};
      ++found;
    }
  return found == 8;
}

// The matrix side selects the layout, so m must hold the bare symbol without a quiet zone. On
// failure nothing has been changed.
bool degrade_invert_codewords(CodeFamily family, const std::vector<int>& codewords,
                              CodeMatrix* m) {
  std::vector<uint8_t> mask;
  if (m == nullptr || !square_matrix(*m) || !codeword_mask(family, m->rows, codewords, &mask))
    return false;
  for (size_t i = 0; i < mask.size(); ++i)
    if (mask[i]) m->dark[i] = m->dark[i] ? 0 : 1;
  return true;
}

bool degrade_grey_codewords(CodeFamily family, const std::vector<int>& codewords, int grey,
                            DegradeScene* scene) {
  std::vector<uint8_t> mask;
  if (scene == nullptr || grey < 0 || grey > 255 || !square_matrix(scene->matrix) ||
      (!scene->module_grey.empty() && scene->module_grey.size() != scene->matrix.dark.size()) ||
      !codeword_mask(family, scene->matrix.rows, codewords, &mask))
    return false;
  // -1 means no override, so the other modules keep their normal ink when rendered.
  if (scene->module_grey.empty()) scene->module_grey.assign(mask.size(), -1);
  for (size_t i = 0; i < mask.size(); ++i)
    if (mask[i]) scene->module_grey[i] = (int16_t)grey;
  return true;
}

// Returns the symbol's corners in image coordinates and the image size. An invalid scene or one of
// 2^26 pixels or more reports size 0 by 0, which degrade_render takes as the signal to draw
// nothing.
CodeQuad degrade_quad(const DegradeScene& scene, int* width, int* height) {
  CodeQuad q = raw_quad(scene);
  int w = 0, h = 0;
  if (scene_valid(scene)) {
    const int cols = scene.matrix.cols, rows = scene.matrix.rows;
    const Projective p = module_to_quad(q, cols, rows);
    const double qz = scene.quiet;
    // The quiet zone is projected along with the symbol, so its corners, not the symbol's, set the
    // image bounds.
    const double u[4] = {-qz, cols + qz, cols + qz, -qz}, v[4] = {-qz, -qz, rows + qz, rows + qz};
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int k = 0; k < 4; ++k) {
      double x = 0, y = 0;
      p.apply(u[k], v[k], &x, &y);
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
    // Snapped so that an upright symbol starts exactly at quiet * module size.
    x0 = std::round(x0 * 1e9) / 1e9;
    y0 = std::round(y0 * 1e9) / 1e9;
    for (int k = 0; k < 4; ++k) {
      // Moves the origin to the quiet zone's upper left bound. An upright symbol with quiet 4 and
      // 3 pixel modules has x0 = -12, so its corner lands at 12.
      q.x[k] -= x0;
      q.y[k] -= y0;
    }
    const double fw = x1 - x0, fh = y1 - y0;
    if (std::isfinite(fw) && std::isfinite(fh) && fw * fh < (double)(1 << 26)) {
      // The small allowance stops rounding error from adding a row or column: a width of
      // 100.0000000001 gives 100, not 101.
      w = std::max(1, iceil(fw - 1e-9));
      h = std::max(1, iceil(fh - 1e-9));
    }
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return q;
}

DegradeImage degrade_render(const DegradeScene& scene) {
  DegradeImage out;
  int w = 0, h = 0;
  out.quad = degrade_quad(scene, &w, &h);
  if (w < 1 || h < 1) return out;
  const CodeMatrix& m = scene.matrix;
  // Must use the shifted quad in out, since samples are taken in image coordinates.
  const Projective to_module = inverse(module_to_quad(out.quad, m.cols, m.rows));
  const int ns = std::clamp(scene.samples, 1, 16);
  const double per = 1.0 / (ns * ns);
  std::mt19937 rng(scene.seed);
  out.image.width = w;
  out.image.height = h;
  out.image.pixels.assign((size_t)w * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double sum = 0;
      for (int j = 0; j < ns; ++j)
        for (int i = 0; i < ns; ++i) {
          const double px = x + (i + 0.5) / ns, py = y + (j + 0.5) / ns;
          // If apply() fails these values stay, far outside the symbol, and the sample counts as
          // background.
          double u = -1e9, v = -1e9;
          to_module.apply(px, py, &u, &v);
          double g = inked(scene, u * scene.module_w, v * scene.module_h) ? scene.dark : scene.light;
          // A grey override fills the whole module square, whatever dots or growth did to its ink.
          if (!scene.module_grey.empty() && u >= 0 && v >= 0 && u < m.cols && v < m.rows) {
            const int16_t mg = scene.module_grey[(size_t)(int)v * m.cols + (int)u];
            if (mg >= 0) g = mg;
          }
          // Spots come last and so cover both ink and overrides; where spots overlap, the later
          // one in the list wins.
          for (const Spot& sp : scene.spots)
            if (sp.in_modules ? in_spot(sp, u, v) : in_spot(sp, px, py)) g = sp.grey;
          sum += g;
        }
      double val = sum * per;
      if (scene.noise > 0) {
        // Two uniform draws become one normal deviate (Box-Muller). The added 0.5 keeps a above 0,
        // so the logarithm stays finite. Pixels draw in row order from the seeded generator, so
        // the same scene repeats the same noise.
        const double a = (rng() + 0.5) / 4294967296.0, b = (rng() + 0.5) / 4294967296.0;
        val += scene.noise * std::sqrt(-2.0 * std::log(a)) * std::cos(6.283185307179586 * b);
      }
      out.image.pixels[(size_t)y * w + x] = (uint8_t)std::clamp((int)std::lround(val), 0, 255);
    }
  return out;
}

}  // namespace zrk_test
