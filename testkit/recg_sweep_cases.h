#pragma once
// Clean generated symbols of every QR version and every Data Matrix size
// through the 2-D candidate loop, the candidate on the symbol's true corners,
// so that each branch gets the box the dispatch makes. A run gives the cases
// that did not read back their exact text; a test holds them to a table of
// known misses, both ways. ZRK_SWEEP_REPORT=1 prints the misses as table rows
// (=2 with the peers that read each).
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "codereader/pipeline/recg2d.h"
#include "testkit/codegen_render.h"
#include "testkit/codegen_symbols.h"

namespace recg_sweep {

enum Family { kQr, kDm };

struct Case {
  Family family;
  int a;        // QR version, or Data Matrix rows
  int b;        // QR level 0..3, or Data Matrix columns
  double px;    // pixels per module
  int angle;    // degrees, clockwise
  int strategy;  // AppMode of the QR branch (0 fallback, 1 main, 2 alternative)
  uint32_t polarity = 0;  // CodePolarity (1: light ink on dark ground)
  // The quiet zone in modules round the (turned) symbol, kept whole in the
  // image, and the ground beyond its bounds to each image edge (left, top,
  // right, bottom, modules); a negative quiet zone: a quarter of the extent.
  double quiet = -1;
  double beyond[4] = {0, 0, 0, 0};
};

// One row of a miss table: "qr v13 H 4px 90deg m0" or "dm 144x144 2.5px 0deg".
inline std::string name_of(const Case& c) {
  char buf[96];
  if (c.family == kQr)
    snprintf(buf, sizeof buf, "qr v%d %c %gpx %ddeg m%d", c.a, "LMQH"[c.b & 3], c.px, c.angle,
             c.strategy);
  else
    snprintf(buf, sizeof buf, "dm %dx%d %gpx %ddeg", c.a, c.b, c.px, c.angle);
  std::string out = buf;
  if (c.quiet >= 0) {
    snprintf(buf, sizeof buf, " q%g %g,%g,%g,%g", c.quiet, c.beyond[0], c.beyond[1],
             c.beyond[2], c.beyond[3]);
    out += buf;
  }
  return out;
}

// Whether the case's box stays within kRecg2dMaxRegion pixels a side, the
// boxes the branches read without shrinking a copy. The QR box is the
// corners' bounds grown by a fifth each side, the Data Matrix box the bounds
// themselves.
inline bool fits(const Case& c) {
  const double rows = c.family == kQr ? 17 + 4 * c.a : c.a;
  const double cols = c.family == kQr ? rows : c.b;
  const double t = c.angle * M_PI / 180;
  const double w = c.px * (cols * fabs(cos(t)) + rows * fabs(sin(t)));
  const double h = c.px * (cols * fabs(sin(t)) + rows * fabs(cos(t)));
  const double grow = c.family == kQr ? 1.4 : 1.0;
  return std::max(w, h) * grow + 2 <= kRecg2dMaxRegion;
}

struct Rendered {
  zrk_test::GrayImage image;
  zrk_test::CodeQuad quad;
  std::string text;
};

// The symbol with a quarter of its extent of light ground around it (at
// least the quiet zone), so the dispatch box is not clipped by the image; or
// with the case's quiet zone and ground, its box then clipped where the
// quiet zone meets an image edge.
inline bool render(const Case& c, Rendered* out) {
  zrk_test::PlacedSymbol s;
  const uint32_t seed = (uint32_t)(c.a * 1000 + c.b * 10 + c.family);
  const bool made = c.family == kQr ? zrk_test::codegen_qr_full(c.a, c.b, seed, &s.matrix, &out->text)
                                    : zrk_test::codegen_dm_full(c.a, c.b, seed, &s.matrix, &out->text);
  if (!made) return false;
  const zrk_test::CodeQuad up = zrk_test::codegen_quad(s.matrix, 0, 0, c.px, c.angle, 0);
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (int k = 0; k < 4; ++k) {
    x0 = std::min(x0, up.x[k]), x1 = std::max(x1, up.x[k]);
    y0 = std::min(y0, up.y[k]), y1 = std::max(y1, up.y[k]);
  }
  double left = std::max(0.25 * std::max(x1 - x0, y1 - y0), 4 * c.px) + 4;
  double top = left, right = left, bottom = left;
  if (c.quiet >= 0) {
    // The bounds of the symbol grown by its quiet zone, the turn included.
    const double t = c.angle * M_PI / 180, grow = c.quiet * c.px * (fabs(cos(t)) + fabs(sin(t)));
    left = grow + c.beyond[0] * c.px, top = grow + c.beyond[1] * c.px;
    right = grow + c.beyond[2] * c.px, bottom = grow + c.beyond[3] * c.px;
  }
  s.quad = zrk_test::codegen_quad(s.matrix, left - x0, top - y0, c.px, c.angle, 0);
  zrk_test::CodeScene scene;
  scene.width = (int)ceil(x1 - x0 + left + right);
  scene.height = (int)ceil(y1 - y0 + top + bottom);
  scene.symbols.push_back(s);
  out->image = zrk_test::codegen_render(scene);
  out->quad = s.quad;
  return true;
}

// The 2-D sub-stage laid out for one image size, reading one candidate.
struct Dispatch {
  std::vector<uint64_t> handle_mem = std::vector<uint64_t>(kRecg2dHandleBytes / 8);
  std::vector<uint64_t> base, work;
  Recg2dHandle* handle = reinterpret_cast<Recg2dHandle*>(handle_mem.data());
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  int width = 0, height = 0;

  bool layout(int w, int h) {
    int64_t work_bytes = 0, bytes = 0;
    if (recg2d_get_work_size(handle, w, h, kRecgMask2d, &work_bytes) != 0) return false;
    work.assign((size_t)work_bytes / 8 + 1, 0);
    if (recg2d_layout(handle, w, h, nullptr, nullptr, 0, &trace, &bytes) != 0) return false;
    base.assign((size_t)bytes / 8 + 1, 0);
    width = w, height = h;
    return recg2d_layout(handle, w, h, reinterpret_cast<uint8_t*>(base.data()),
                         reinterpret_cast<uint8_t*>(work.data()), work_bytes, &trace,
                         &bytes) == 0;
  }

  // The text read from the candidate on `quad`; empty when nothing is read.
  // *status gets the loop's return.
  std::string read(const Case& c, const zrk_test::GrayImage& g, const zrk_test::CodeQuad& quad,
                   int32_t* status) {
    *status = -1;
    if ((g.width > width || g.height > height) && !layout(std::max(g.width, width),
                                                          std::max(g.height, height)))
      return "";
    // Keys 1..15: instance defaults, the family's mask, any rectangle.
    std::vector<uint32_t> cfg = {1000, 0, 4, 2, 5, 1000, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    cfg[kRecgKeyType2d - 1] = c.family == kQr ? kRecgQr : kRecgDm;
    cfg[kRecgKeyAppMode - 1] = (uint32_t)c.strategy;
    cfg[kRecgKeyDistortionFlag - 1] = c.strategy == 1 ? 1 : 0;
    cfg[kRecgKeyCodePolarity - 1] = c.polarity;
    recg2d_load_config(handle, cfg.data());
    CodeRecgCandidate cand{};
    cand.kind = 1;
    for (int k = 0; k < 4; ++k) {
      cand.corner[k] = {(int32_t)lround(quad.x[k]), (int32_t)lround(quad.y[k])};
      cand.refined[k] = cand.corner[k];
    }
    cand.module_2d = (int32_t)lround(c.px * 10);
    const int a = ((c.angle % 90) + 90) % 90;
    cand.edge_angle[0] = a;
    cand.edge_angle[1] = a + 90;
    CodeRecgImage rec{};
    rec.format = 1;
    rec.width = g.width;
    rec.height = g.height;
    rec.stride[0] = g.width;
    rec.plane[0] = const_cast<uint8_t*>(g.pixels.data());
    int32_t count = 0;
    *status = recg2d_process_candidates(&rec, 1, &cand, &count, handle->results, handle);
    if (*status != 0 || count < 1) return "";
    const CodeRecgResult2D& r = handle->results[0];
    return std::string((const char*)r.data, (size_t)std::max(r.length, 0));
  }
};

// Which peers read the image's text (for the report of a miss).
inline std::string peers_reading(const Rendered& r) {
  std::string out;
  const std::pair<zrk_test::PeerReader, const char*> peers[] = {
      {zrk_test::PeerReader::kZxing, "zxing-cpp"}, {zrk_test::PeerReader::kDmtx, "libdmtx"}};
  for (const auto& [peer, name] : peers)
    for (const std::string& t : zrk_test::codegen_peer_read(peer, r.image))
      if (t == r.text) {
        out += out.empty() ? name : std::string(", ") + name;
        break;
      }
  return out.empty() ? "no peer" : out;
}

// ZRK_SWEEP_REPORT=1 prints the misses, =2 also asks the peers about each.
inline bool reporting() { return getenv("ZRK_SWEEP_REPORT") != nullptr; }
inline bool asking_peers() { return reporting() && atoi(getenv("ZRK_SWEEP_REPORT")) >= 2; }

struct Outcome {
  std::vector<std::string> misses;     // did not read its text
  std::vector<std::string> notes;      // per miss, the peers reading it (when reporting)
  std::vector<std::string> misreads;   // read another text
  std::vector<std::string> errors;     // the loop returned an error
  int cases = 0;
};

inline Outcome run(const std::vector<Case>& cases) {
  Outcome o;
  Dispatch d;
  for (const Case& c : cases) {
    Rendered r;
    if (!render(c, &r)) {
      o.errors.push_back(name_of(c) + " (not generated)");
      continue;
    }
    ++o.cases;
    int32_t st = 0;
    const std::string got = d.read(c, r.image, r.quad, &st);
    if (st != 0) o.errors.push_back(name_of(c) + " (status " + std::to_string(st) + ")");
    if (got == r.text) continue;
    o.misses.push_back(name_of(c));
    o.notes.push_back(asking_peers() ? peers_reading(r) : "");
    if (!got.empty()) o.misreads.push_back(name_of(c));
  }
  return o;
}

// Every case reads except the table's; a table row that reads fails too, so
// the table stays exact as the decoders improve.
inline void expect_misses(const std::vector<Case>& cases, const std::vector<std::string>& known) {
  const Outcome o = run(cases);
  EXPECT_GT(o.cases, 0);
  EXPECT_TRUE(o.errors.empty()) << o.errors.size() << " errors, first: " << o.errors[0];
  EXPECT_TRUE(o.misreads.empty()) << o.misreads.size() << " misreads, first: " << o.misreads[0];
  const std::set<std::string> table(known.begin(), known.end());
  std::set<std::string> run_names;
  for (const Case& c : cases) run_names.insert(name_of(c));
  const std::set<std::string> missed(o.misses.begin(), o.misses.end());
  for (const std::string& m : o.misses)
    if (table.count(m) == 0) ADD_FAILURE() << "new miss: " << m;
  for (const std::string& k : table) {
    if (run_names.count(k) == 0) ADD_FAILURE() << "miss-table row names no case: " << k;
    else if (missed.count(k) == 0) ADD_FAILURE() << "reads now, drop it from the miss table: " << k;
  }
  if (reporting()) {
    printf("%d cases, %zu misses:\n", o.cases, o.misses.size());
    for (size_t i = 0; i < o.misses.size(); ++i)
      printf("    \"%s\",%s%s\n", o.misses[i].c_str(), o.notes[i].empty() ? "" : "  // ",
             o.notes[i].c_str());
  }
}

// Data Matrix sizes: the squares and the rectangles.
inline const std::vector<std::pair<int, int>>& dm_sizes() {
  static const std::vector<std::pair<int, int>> s = {
      {10, 10},   {12, 12},   {14, 14},   {16, 16},  {18, 18},  {20, 20},   {22, 22},
      {24, 24},   {26, 26},   {32, 32},   {36, 36},  {40, 40},  {44, 44},   {48, 48},
      {52, 52},   {64, 64},   {72, 72},   {80, 80},  {88, 88},  {96, 96},   {104, 104},
      {120, 120}, {132, 132}, {144, 144}, {8, 18},   {8, 32},   {12, 26},   {12, 36},
      {16, 36},   {16, 48}};
  return s;
}

// The rotated case of a symbol: an oblique angle where its box fits, else a
// quarter turn (which leaves the box as upright).
inline Case rotated(Case c, int oblique) {
  c.angle = oblique;
  if (fits(c)) return c;
  c.angle = 90 * (1 + (c.a + c.b) % 3);
  return c;
}

}  // namespace recg_sweep
