/*
 * Builds series of rendered symbols in which one degradation grows evenly from the first sample to
 * the last; inverted print has no strength to vary. For each sample a random text is encoded, its
 * quad is laid out around the origin and shifted into an image sized to fit, and codegen_render
 * draws it. One generator supplies the texts, geometry and scene seeds in a fixed order, so an
 * added or moved draw changes what follows.
 */
#include "testkit/codegen_sets.h"

#include <math.h>

#include <algorithm>

#include "testkit/codegen_symbols.h"

namespace zrk_test {

namespace {

// Splitmix: the same numbers on every platform.
struct Draw {
  uint64_t s;
  uint32_t next() {
    s += 0x9E3779B97F4A7C15ull;
    uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return (uint32_t)((z ^ (z >> 31)) >> 32);
  }
  double in(double lo, double hi) { return lo + (hi - lo) * ((next() + 0.5) / 4294967296.0); }
  // Both ends are included: pick(4, 60) can return 4 and 60.
  int pick(int lo, int hi) { return lo + (int)(next() % (uint32_t)(hi - lo + 1)); }
};

std::string text_of(Draw* d, int length) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz-./:";
  std::string t((size_t)length, ' ');
  // The subtracted 1 leaves out the string's terminating zero.
  for (char& c : t) c = kChars[d->next() % (sizeof kChars - 1)];
  return t;
}

// Corners of a cols x rows symbol of `px` pixels per module at the origin,
// tilted by `tilt` degrees about an in-plane axis at `axis` degrees, seen by a
// pinhole camera three symbol widths away, then turned by `angle` in the
// image. Centred on (0, 0).
CodeQuad tilted_quad(int cols, int rows, double px, double tilt, double axis, double angle) {
  const double w = cols * px, h = rows * px;
  // Distance grows with the symbol, so the same tilt gives the same distortion at any module size.
  // It also exceeds every corner's depth, keeping the divisor below positive.
  const double dist = 3 * std::max(w, h);
  const double t = tilt * M_PI / 180, a = axis * M_PI / 180, r = angle * M_PI / 180;
  const double cx[4] = {-w / 2, w / 2, w / 2, -w / 2}, cy[4] = {-h / 2, -h / 2, h / 2, h / 2};
  CodeQuad q;
  for (int k = 0; k < 4; ++k) {
    // Along the axis (u) and across it (v); the plane turns about u.
    const double u = cx[k] * cos(a) + cy[k] * sin(a), v = -cx[k] * sin(a) + cy[k] * cos(a);
    const double z = v * sin(t), v2 = v * cos(t);
    // For a square of side 1 tilted by 50 degrees about axis 0, z is about 0.383 either way: the
    // far edge shrinks to 3 / 3.383 = 0.887, the near one grows to 3 / 2.617 = 1.146.
    const double f = dist / (dist + z);
    const double x = (u * cos(a) - v2 * sin(a)) * f, y = (u * sin(a) + v2 * cos(a)) * f;
    q.x[k] = x * cos(r) - y * sin(r);
    q.y[k] = x * sin(r) + y * cos(r);
  }
  return q;
}

}  // namespace

const char* codegen_degrade_name(DegradeKind kind) {
  switch (kind) {
    case DegradeKind::kPerspective: return "perspective";
    case DegradeKind::kSmallModules: return "small_modules";
    case DegradeKind::kBlur: return "blur";
    case DegradeKind::kNoise: return "noise";
    case DegradeKind::kLowContrast: return "low_contrast";
    case DegradeKind::kUnevenLight: return "uneven_light";
    case DegradeKind::kInverted: return "inverted";
  }
  return "";
}

std::vector<DegradedSample> codegen_degraded_set(DegradeKind kind, CodeFamily family, int count,
                                                 uint32_t seed) {
  std::vector<DegradedSample> out;
  // Kind and family enter the start state, so sets with the same seed still draw different texts.
  Draw d{seed * 0x9E3779B97F4A7C15ull + (uint64_t)kind * 7919 + (family == CodeFamily::kQr)};
  for (int i = 0; i < count; ++i) {
    DegradedSample s;
    PlacedSymbol p;
    bool made = false;
    // A text the encoder refuses is replaced by a newly drawn one, up to eight attempts in all.
    for (int tries = 0; tries < 8 && !made; ++tries) {
      s.text = text_of(&d, d.pick(4, family == CodeFamily::kQr ? 90 : 60));
      made = family == CodeFamily::kQr ? codegen_qr_matrix(s.text, i % 4, &p.matrix)
                                       : codegen_dm_matrix(s.text, &p.matrix);
    }
    // A sample that could not be encoded is dropped, so the result can hold fewer than count.
    if (!made) continue;
    // A share through the set, so each set spans its whole range.
    const double share = count > 1 ? (double)i / (count - 1) : 0.5;
    CodeScene scene;
    double px = d.in(4, 5), tilt = 0;
    const double angle = d.in(0, 360);
    switch (kind) {
      case DegradeKind::kPerspective: tilt = 50 * share; break;
      case DegradeKind::kSmallModules: px = 2 + share; break;
      case DegradeKind::kBlur: scene.blur = 1.0 + 1.0 * share; break;
      case DegradeKind::kNoise: scene.noise = 15 + 25 * share; break;
      case DegradeKind::kLowContrast: {
        const int gap = (int)lround(40 - 25 * share), mid = d.pick(90, 160);
        // Light is derived from dark so that an odd gap stays exact: gap 15 around mid 100 gives
        // 93 and 108.
        scene.dark = mid - gap / 2;
        scene.light = scene.dark + gap;
        break;
      }
      case DegradeKind::kUnevenLight: scene.lighting = 0.5 + 0.35 * share; break;
      case DegradeKind::kInverted: scene.inverted = true; break;
    }
    scene.blur = std::max(scene.blur, 0.3);  // no print is perfectly sharp
    p.quad = tilted_quad(p.matrix.cols, p.matrix.rows, px, tilt, d.in(0, 180), angle);
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (int k = 0; k < 4; ++k) {
      x0 = std::min(x0, p.quad.x[k]), x1 = std::max(x1, p.quad.x[k]);
      y0 = std::min(y0, p.quad.y[k]), y1 = std::max(y1, p.quad.y[k]);
    }
    // Six modules of border plus a random part, which also varies where the symbol falls on the
    // pixel grid.
    const double margin = 6 * px + d.in(0, 8);
    // Moves the bounding box so that its top-left corner lies at (margin, margin).
    for (int k = 0; k < 4; ++k) p.quad.x[k] += margin - x0, p.quad.y[k] += margin - y0;
    scene.width = (int)ceil(x1 - x0 + 2 * margin);
    scene.height = (int)ceil(y1 - y0 + 2 * margin);
    scene.seed = d.next();
    scene.symbols.push_back(p);
    s.image = codegen_render(scene);
    s.quad = p.quad;
    // Measured on the final quad, since tilt makes the mean module size differ from px.
    s.module_px = codegen_module_px(p);
    s.angle = codegen_angle(p.quad);
    s.inverted = scene.inverted;
    s.tilt = tilt;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace zrk_test
