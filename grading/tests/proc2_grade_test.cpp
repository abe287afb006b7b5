// Procedure 2 end to end through the public entry points (key 2): QR Code
// versions 1 to 10 and Data Matrix 10 x 10 to 26 x 26, rendered and degraded
// so that each grade follows from its rule over the rendered geometry, with
// zxing-cpp agreeing on whether each image still decodes; then blank
// regions, records the entry skips or refuses, and several records in one
// call.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "codereader/qr/qr_tables.h"
#include "testkit/proc2_grade_rig.h"
#include "support/zrk_status.h"
#include "testkit/codegen_degrade.h"
#include "testkit/codegen_symbols.h"

namespace {

using zrk_test::CodeFamily;
using zrk_test::ModulePos;

// ---- grade scales -----------------------------------------------------------

const double kLimSc1[4] = {0.70, 0.55, 0.40, 0.20};  // strictly above
const double kLimSc2[4] = {0.30, 0.25, 0.20, 0.15};
const double kLimAn[4] = {0.06, 0.08, 0.10, 0.12};      // strictly below
const double kLimGn[4] = {0.38, 0.50, 0.63, 0.75};
const double kLimPg[4] = {0.5, 0.7, 0.85, 1.0};          // |value| strictly below
const double kLimCap[4] = {0.62, 0.50, 0.37, 0.25};  // at or above
const double kLimMod[4] = {0.5, 0.4, 0.3, 0.2};    // at or above

int grade_above(double v, const double (&lim)[4]) {
  for (int i = 0; i < 4; ++i)
    if (v > lim[i]) return 4 - i;
  return 0;
}
int grade_below(double v, const double (&lim)[4]) {
  for (int i = 0; i < 4; ++i)
    if (v < lim[i]) return 4 - i;
  return 0;
}
int grade_at_least(double v, const double (&lim)[4]) {
  for (int i = 0; i < 4; ++i)
    if (v >= lim[i]) return 4 - i;
  return 0;
}
double margin(double v, const double (&lim)[4]) {
  double m = 1e9;
  for (double l : lim) m = std::min(m, fabs(v - l));
  return m;
}

// ---- codeword structure -------------------------------------------------------

// Blocks of a QR version and level, and the block of every codeword in
// placement (interleaved) order.
struct QrBlocks {
  int count = 0, ec = 0, t = 0;
  std::vector<int> length;    // codewords per block
  std::vector<int> block_of;  // per codeword, from 0
  int d() const { return count * ec; }
};

QrBlocks qr_blocks(int version, int level) {
  QrBlocks b;
  const QrEcEntry e = QrEcTables[version - 1][level];
  int32_t total = 0;
  qr_total_codewords(version, &total);
  b.count = e.blocks;
  b.ec = e.ec_per_block;
  // Capacity per block; versions 1 and 2 keep codewords against misdecodes.
  b.t = b.ec / 2;
  if (version == 1 && level == 0) b.t = 2;
  if ((version == 1 && level == 1) || (version == 2 && level == 0)) b.t = 4;
  const int data = total - b.count * b.ec, shorter = data / b.count, longer = data % b.count;
  std::vector<int> data_len(b.count);
  for (int i = 0; i < b.count; ++i) data_len[i] = shorter + (i >= b.count - longer ? 1 : 0);
  for (int i = 0; i <= shorter; ++i)
    for (int k = 0; k < b.count; ++k)
      if (i < data_len[k]) b.block_of.push_back(k);
  for (int i = 0; i < b.ec; ++i)
    for (int k = 0; k < b.count; ++k) b.block_of.push_back(k);
  for (int k = 0; k < b.count; ++k) b.length.push_back(data_len[k] + b.ec);
  return b;
}

// Data Matrix squares 10 .. 26: check codewords (d) and capacity (d / 2).
int dm_check_words(int side) {
  static const int kD[9] = {5, 7, 10, 12, 14, 18, 20, 24, 28};
  return kD[(side - 10) / 2];
}

// Modulation and reflectance-margin grades of one block: codeword grades
// (4 unless listed) and the corrected codewords; the capacity values met on
// the way go to `values`.
// scores: the capacity share at the first level that gives each grade
// (level 1 when none does), at least 0.
std::pair<int, int> codeword_rule(const std::vector<int>& g, const std::vector<bool>& corrected, int t,
                                  std::vector<double>* values, double scores[2]) {
  const int n = (int)g.size();
  int mod = 0, rm = 0;
  for (int k = 1; k <= 4; ++k) {
    int a = 0, b = 0;
    for (int i = 0; i < n; ++i)
      if (g[i] >= k) {
        ++a;
        if (!corrected[i]) ++b;
      }
    const double u = (double)(a - n + t) / t, v = (double)(b - n + t) / t;
    values->push_back(u);
    values->push_back(v);
    if (k == 1) {
      scores[0] = u;
      scores[1] = v;
    }
    if (std::min(k, grade_at_least(u, kLimCap)) > mod) {
      mod = std::min(k, grade_at_least(u, kLimCap));
      scores[0] = u;
    }
    if (std::min(k, grade_at_least(v, kLimCap)) > rm) {
      rm = std::min(k, grade_at_least(v, kLimCap));
      scores[1] = v;
    }
  }
  scores[0] = std::max(scores[0], 0.0);
  scores[1] = std::max(scores[1], 0.0);
  return {mod, rm};
}

// ---- geometry of the rendering ----------------------------------------------

// Module space (x across, y down, in modules) to image pixels.
struct Geometry {
  cv::Matx33d h;
  Geometry(const zrk_test::CodeQuad& q, int n) {
    const cv::Point2f src[4] = {{0, 0}, {(float)n, 0}, {(float)n, (float)n}, {0, (float)n}};
    const cv::Point2f dst[4] = {{(float)q.x[0], (float)q.y[0]}, {(float)q.x[1], (float)q.y[1]},
                                {(float)q.x[2], (float)q.y[2]}, {(float)q.x[3], (float)q.y[3]}};
    cv::Mat m = cv::getPerspectiveTransform(src, dst);
    for (int i = 0; i < 9; ++i) h.val[i] = m.at<double>(i / 3, i % 3);
  }
  // Centre of module (row i, column j).
  cv::Point2d centre(int i, int j) const {
    const cv::Vec3d p = h * cv::Vec3d(j + 0.5, i + 0.5, 1.0);
    return {p[0] / p[2], p[1] / p[2]};
  }
};

double dist(cv::Point2d a, cv::Point2d b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Data Matrix: mean neighbour spacing across and down, and the largest
// distance from the grid the four corner centres span.
template <class Centre>
void dm_axial_grid(Centre centre, int n, double* an, double* gn) {
  double x = 0, y = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j + 1 < n; ++j) {
      x += dist(centre(i, j), centre(i, j + 1));
      y += dist(centre(j, i), centre(j + 1, i));
    }
  x /= n * (n - 1.0);
  y /= n * (n - 1.0);
  *an = fabs(x - y) / ((x + y) * 0.5);
  const cv::Point2d p00 = centre(0, 0), p0n = centre(0, n - 1), pn0 = centre(n - 1, 0),
                    pnn = centre(n - 1, n - 1);
  double d = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const cv::Point2d t = p00 + (p0n - p00) * (j / (n - 1.0));
      const cv::Point2d b = pn0 + (pnn - pn0) * (j / (n - 1.0));
      d = std::max(d, dist(t + (b - t) * (i / (n - 1.0)), centre(i, j)));
    }
  *gn = 2 * d / (x + y);
}

// QR Code: full width along the finder rows against full height along the
// finder columns.
double qr_axial(const Geometry& g, int n) {
  double x = 0, y = 0;
  for (int i = 0; i < 7; ++i) {
    x += dist(g.centre(i, 0), g.centre(i, n - 1));
    y += dist(g.centre(0, i), g.centre(n - 1, i));
  }
  x /= 7 * (n - 1.0);
  y /= 7 * (n - 1.0);
  return fabs(x - y) / ((x + y) * 0.5);
}

// QR Code grid deviation by the grid check's rule, over the rendering: the
// light module-sized blobs of the opened image (area 0.5 to 2 modules
// squared, rectangle within 1.3 : 1) that the module centres fall on, first
// come in raster order up to the cap, each blob counted once.
double qr_blob_deviation(const zrk_test::DegradeImage& img, int light, int dark, int version,
                         const Geometry& geo, double module) {
  const int n = 4 * version + 17;
  const zrk_test::GrayImage& im = img.image;
  cv::Mat grey(im.height, im.width, CV_8U, const_cast<uint8_t*>(im.pixels.data()));
  cv::Mat bin, opened, labels, stats, centroids;
  cv::threshold(grey, bin, (light + dark) / 2, 255, cv::THRESH_BINARY);
  cv::morphologyEx(bin, opened, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_CROSS, {3, 3}),
                   cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  const int count = cv::connectedComponentsWithStats(opened, labels, stats, centroids, 8, CV_32S);
  const int amin = (int)(0.5 * module * module), amax = (int)(2 * module * module);
  std::vector<int> square(count, -1);  // -1 unknown, 0 no, 1 yes
  auto is_square = [&](int lab) {
    if (square[lab] < 0) {
      std::vector<cv::Point> pts;
      const int* st = stats.ptr<int>(lab);
      for (int y = st[cv::CC_STAT_TOP]; y < st[cv::CC_STAT_TOP] + st[cv::CC_STAT_HEIGHT]; ++y)
        for (int x = st[cv::CC_STAT_LEFT]; x < st[cv::CC_STAT_LEFT] + st[cv::CC_STAT_WIDTH]; ++x)
          if (labels.at<int>(y, x) == lab) pts.push_back({x, y});
      const cv::RotatedRect r = cv::minAreaRect(pts);
      const double lo = std::min(r.size.width, r.size.height), hi = std::max(r.size.width, r.size.height);
      square[lab] = hi / (lo + 1.1920929e-7) <= 1.3;
    }
    return square[lab] == 1;
  };
  const int refs = 3 + (version < 2 ? 0 : version <= 6 ? 1 : 6);
  const int limit = (version < 2 ? 47 : 46) - refs;
  std::vector<int> taken;
  double sum = 0;
  const int offsets[9][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, 1}, {0, -1}, {-2, 0}, {2, 0}, {0, 2}, {0, -2}};
  for (int r = 0; r < n && (int)taken.size() < limit; ++r)
    for (int c = 0; c < n && (int)taken.size() < limit; ++c) {
      const cv::Point2d p = geo.centre(r, c) - cv::Point2d(0.5, 0.5);  // pixel centres at integers
      const int px = (int)lround(p.x), py = (int)lround(p.y);
      int lab = 0;
      for (const auto& o : offsets) {
        const int x = px + o[0], y = py + o[1];
        if (x < 0 || y < 0 || x >= im.width || y >= im.height || opened.at<uint8_t>(y, x) == 0) continue;
        lab = labels.at<int>(y, x);
        break;
      }
      if (lab <= 0) continue;
      const int area = stats.at<int>(lab, cv::CC_STAT_AREA);
      if (area < amin || area > amax || !is_square(lab)) continue;
      if (std::find(taken.begin(), taken.end(), lab) != taken.end()) continue;
      taken.push_back(lab);
      sum += std::hypot(p.x - centroids.at<double>(lab, 0), p.y - centroids.at<double>(lab, 1));
    }
  return taken.empty() ? 0 : sum / taken.size();
}

// QR Code module pitch along the finder rows and columns, (X + Y) / 2.
double qr_pitch(const Geometry& g, int n) {
  double x = 0, y = 0;
  for (int i = 0; i < 7; ++i) {
    x += dist(g.centre(i, 0), g.centre(i, n - 1));
    y += dist(g.centre(0, i), g.centre(n - 1, i));
  }
  return (x + y) / (14 * (n - 1.0));
}

// ---- fixed patterns -----------------------------------------------------------

// Damaged cells are symbol modules (row, column), quiet zone included.
int qr_fpd(int version, int label, const std::vector<ModulePos>& damaged) {
  const int n = 4 * version + 17;
  std::set<std::pair<int, int>> bad;  // table cells
  for (const ModulePos& p : damaged) bad.insert({p.row + 4, p.col + 4});
  struct Rect {
    int r0, r1, c0, c1;
  };
  auto count = [&](const std::vector<Rect>& rs) {
    int c = 0;
    for (const auto& cell : bad)
      for (const Rect& r : rs)
        if (cell.first >= r.r0 && cell.first <= r.r1 && cell.second >= r.c0 && cell.second <= r.c1) {
          ++c;
          break;
        }
    return c;
  };
  std::vector<std::vector<Rect>> finders;
  if (label == 1) {
    finders = {{{0, 3, 0, 14}, {4, 11, 0, 11}, {12, 14, 0, 3}},
               {{0, 3, n - 7, n + 7}, {4, 11, n - 4, n + 7}, {12, 14, n + 4, n + 7}},
               {{n - 7, n - 5, 0, 3}, {n - 4, n + 3, 0, 11}, {n + 4, n + 7, 0, 14}}};
  } else {
    finders = {{{4, 11, 4, 11}}, {{4, 11, n - 4, n + 3}}, {{n - 4, n + 3, 4, 11}}};
  }
  int result = 4;
  for (const auto& f : finders) result = std::min(result, std::max(0, 4 - count(f)));
  for (int vertical = 0; vertical < 2; ++vertical) {
    auto at = [&](int i) { return vertical ? bad.count({i, 10}) != 0 : bad.count({10, i}) != 0; };
    int c = 0;
    for (int i = 12; i <= n - 5; ++i) c += at(i);
    const double p = c / (n - 16 + 1.1920929e-07);
    int g = p < 1.1920929e-07 ? 4 : p <= 0.07 ? 3 : p <= 0.11 ? 2 : p <= 0.14 ? 1 : 0;
    for (int s = 12; s <= n - 9; ++s) {
      int w = 0;
      for (int i = s; i < s + 5; ++i) w += at(i);
      if (w >= 3) g = 0;
    }
    result = std::min(result, g);
  }
  if (version >= 2) {
    std::vector<std::pair<int, int>> centres;
    const int c = n - 7;
    if (version <= 6) {
      centres = {{c, c}};
    } else {
      const int b = 22 + 2 * (version - 7);
      centres = {{6, b}, {b, 6}, {b, b}, {b, c}, {c, b}, {c, c}};
    }
    int hit = 0;
    for (const auto& a : centres) {
      bool any = false;
      for (int dr = -2; dr <= 2; ++dr)
        for (int dc = -2; dc <= 2; ++dc) any = any || bad.count({a.first + 4 + dr, a.second + 4 + dc});
      hit += any;
    }
    const double p = version <= 6 ? hit : hit / 6.0;
    result = std::min(result, p < 1.1920929e-07 ? 4 : p <= 0.1 ? 3 : p <= 0.2 ? 2 : p <= 0.3 ? 1 : 0);
  }
  return result;
}

// Data Matrix: the finder L, its quiet-zone lines and both clock sides; the
// matrix gives the colours the clock and quiet lines show.
int dm_fpd(const zrk_test::CodeMatrix& m, int label, const std::vector<ModulePos>& damaged) {
  const int n = m.rows, N = n + 2;
  std::set<std::pair<int, int>> bad;
  for (const ModulePos& p : damaged) bad.insert({p.row, p.col});
  auto is_bad = [&](int r, int c) { return bad.count({r, c}) != 0; };
  auto proportion = [](double p) {
    return p == 0 ? 4 : p <= 0.09 ? 3 : p <= 0.13 ? 2 : p <= 0.17 ? 1 : 0;
  };
  int l1 = 0, l2 = 0, qz1 = 0, qz2 = 0;
  for (int i = 0; i < n; ++i) {
    l1 += is_bad(i, 0);
    l2 += is_bad(n - 1, i);
  }
  if (label == 1) {
    l1 += is_bad(n, 0);
    l2 += is_bad(n - 1, -1);
  }
  for (int i = -1; i <= n; ++i) {
    qz1 += is_bad(i, -1);
    qz2 += is_bad(n, i);
  }
  const int gl1 = proportion((double)l1 / (n + 1)), gl2 = proportion((double)l2 / (n + 1));
  const int gq1 = label == 1 ? proportion((double)qz1 / N) : 4;
  const int gq2 = label == 1 ? proportion((double)qz2 / N) : 4;
  auto h = [](double x) { return x < 0.10 ? 4 : x < 0.15 ? 3 : x < 0.20 ? 2 : x < 0.25 ? 1 : 0; };
  int ct = 4;
  for (int side = 0; side < 2; ++side) {
    // Positions 0 .. N - 1 along the quiet line and the clock line; the
    // matrix is the rendered one, flips included.
    auto quiet_at = [&](int p) { return side == 0 ? ModulePos{-1, p - 1} : ModulePos{n - p, n}; };
    auto clock_at = [&](int p) { return side == 0 ? ModulePos{0, p - 1} : ModulePos{n - p, n - 1}; };
    auto quiet_dark = [&](int p) { return is_bad(quiet_at(p).row, quiet_at(p).col); };
    auto clock_dark = [&](int p) { return m.at(clock_at(p).row, clock_at(p).col); };
    int fq = 0, fc = 0, a = 0, b = 0;
    std::vector<int> fail(N, 0);
    for (int p = 1; p <= N - 1; ++p) fq += quiet_dark(p);
    for (int p = 1; p <= N - 2; ++p) fc += fail[p] = is_bad(clock_at(p).row, clock_at(p).col);
    for (int p = 1; p <= N - 2; ++p) a += quiet_dark(p) != quiet_dark(p + 1);
    for (int p = 1; p <= N - 3; ++p) b += clock_dark(p) != clock_dark(p + 1);
    int run = 4;
    for (int s = 1; s <= N - 6; ++s) {
      int w = 0;
      for (int p = s; p < s + 5; ++p) w += fail[p];
      if (w > 2) run = 0;
    }
    const double tr = b < 1 ? 0 : std::max(a - 1, 0) / (double)b;
    const int tr_grade = label != 1 ? 4 : grade_below(tr, kLimAn);
    const int g = std::min({run, h((double)fc / n), label == 1 ? h((double)fq / (n + 1)) : 4});
    ct = std::min(ct, std::min(g, tr_grade));
  }
  const double mean = (gl1 + gq1 + gl2 + gq2 + ct) / 5.0;
  const int ag = mean == 4.0 ? 4 : mean >= 3.5 ? 3 : mean >= 3.0 ? 2 : mean >= 2.5 ? 1 : 0;
  return std::min({gl1, gq1, gl2, gq2, ct, ag});
}

// ---- the table ----------------------------------------------------------------

struct Row {
  const char* what;
  bool qr;
  int size;       // QR version or Data Matrix side
  int level = 1;  // QR level, 0 L .. 3 H
  uint32_t standard = 1, label = 1;
  int dark = 20, light = 230;
  double px = 8, py = 0;  // module width and height (0: square)
  double keystone = 0, growth = 0;
  std::vector<int> inverted;  // codewords from 0 in placement order
  int grey_count = 0;         // codewords whose dark modules are set to `grey`
  int grey = 0;
  std::vector<ModulePos> flipped;  // symbol modules
  std::vector<ModulePos> spots;    // quiet-zone modules painted dark
  int peer = -1;                   // 0: the peer reader fails where we read (reported); -1: as we
  bool finder_lines = true;        // false: flips in a finder's middle row or column, print growth not predicted
};

Row row(const char* what, bool qr, int size) {
  Row r;
  r.what = what;
  r.qr = qr;
  r.size = size;
  return r;
}

// Record order of the grade bytes and the scores.
enum { kOver, kDecode, kSc, kMod, kFpd, kAn, kGn, kUec, kPgh, kPgv, kRm, kGrades };
const char* const kGradeName[kGrades] = {"overall", "decode", "sc",  "mod", "fpd", "an",
                                         "gn",      "uec",    "pgh", "pgv", "rm"};

struct Expect {
  int grade[kGrades];
  double sc = 0, uec = 0, mod_score = -1, rm_score = -1;  // below 0: not checked
  double an = 0, gn = 0, pgh = 0, pgv = 0;
  double an_tol = -1, gn_tol = -1, pg_tol = -1;  // below 0: score not checked
  bool decodes = true;
  std::vector<double> values;         // rule values that must keep clear of their limits
  std::vector<const double*> limits;
};

struct Rendered {
  zrk_test::DegradeScene scene;
  zrk_test::DegradeImage image;
  std::string text;
  bool ok = false;
};

// Codewords (from 0) spread over the symbol, `per_block` in each of the
// first `blocks` blocks (QR) or `count` in all (Data Matrix), each holding at
// least one dark module when `dark_only`.
std::vector<int> pick_codewords(const Row& r, const zrk_test::CodeMatrix& m, int count, bool dark_only) {
  const CodeFamily fam = r.qr ? CodeFamily::kQr : CodeFamily::kDataMatrix;
  const int total = zrk_test::degrade_codeword_count(fam, m.rows);
  std::vector<int> out;
  for (int step = 0; (int)out.size() < count && step < 4 * total; ++step) {
    const int cw = (step * 7 + 3 + step / total) % total;
    if (std::find(out.begin(), out.end(), cw) != out.end()) continue;
    zrk_test::ModulePos mods[8];
    if (!zrk_test::degrade_codeword_modules(fam, m.rows, cw, mods)) continue;
    bool dark = false;
    for (const auto& p : mods) dark = dark || m.at(p.row, p.col);
    if (dark_only && !dark) continue;
    out.push_back(cw);
  }
  return out;
}

Rendered render(const Row& r) {
  Rendered out;
  zrk_test::DegradeScene& sc = out.scene;
  if (r.qr ? !proc2_rig::qr_symbol(r.size, r.level, &sc.matrix, &out.text)
           : !proc2_rig::dm_symbol(r.size, &sc.matrix, &out.text))
    return out;
  const CodeFamily fam = r.qr ? CodeFamily::kQr : CodeFamily::kDataMatrix;
  if (!r.inverted.empty() && !zrk_test::degrade_invert_codewords(fam, r.inverted, &sc.matrix)) return out;
  const zrk_test::CodeMatrix nominal = sc.matrix;
  for (const ModulePos& p : r.flipped) sc.matrix.dark[(size_t)p.row * sc.matrix.cols + p.col] ^= 1;
  if (r.grey_count > 0) {
    sc.module_grey.assign(sc.matrix.dark.size(), -1);
    for (int cw : pick_codewords(r, nominal, r.grey_count, true)) {
      zrk_test::ModulePos mods[8];
      zrk_test::degrade_codeword_modules(fam, sc.matrix.rows, cw, mods);
      for (const auto& p : mods)
        if (sc.matrix.at(p.row, p.col)) sc.module_grey[(size_t)p.row * sc.matrix.cols + p.col] = (int16_t)r.grey;
    }
  }
  for (const ModulePos& p : r.spots) {
    zrk_test::Spot s;
    s.x = p.col + 0.5;
    s.y = p.row + 0.5;
    s.size = 1;
    s.grey = r.dark;
    sc.spots.push_back(s);
  }
  sc.dark = r.dark;
  sc.light = r.light;
  sc.module_w = r.px;
  sc.module_h = r.py > 0 ? r.py : r.px;
  sc.keystone = r.keystone;
  sc.growth = r.growth;
  sc.quiet = r.qr ? 6 : 5;
  out.image = zrk_test::degrade_render(sc);
  out.ok = out.image.image.width > 0;
  return out;
}

Expect predict(const Row& r, const Rendered& img) {
  Expect e;
  const zrk_test::CodeMatrix& m = img.scene.matrix;
  const int n = m.rows;
  for (int& g : e.grade) g = 4;
  // Contrast from the two levels.
  e.sc = r.standard == 1 ? (r.light - r.dark) / 255.0 : (r.light - r.dark) / (r.light + 1.1920929e-07);
  e.grade[kSc] = grade_above(e.sc, r.standard == 1 ? kLimSc1 : kLimSc2);
  e.values.push_back(e.sc);
  e.limits.push_back(r.standard == 1 ? kLimSc1 : kLimSc2);

  // Codewords: inverted ones are corrected, grey ones take the modulation
  // of their grey dark modules.
  const int threshold = (r.light + r.dark) / 2;
  const double mgrey = 2.0 * fabs(r.grey - threshold) / (r.light - r.dark);
  const int grey_grade = grade_at_least(mgrey, kLimMod);
  if (r.grey_count > 0) {
    e.values.push_back(mgrey);
    e.limits.push_back(kLimMod);
  }
  std::vector<int> grey_cw;
  {
    zrk_test::CodeMatrix nominal = m;
    for (const ModulePos& p : r.flipped) nominal.dark[(size_t)p.row * nominal.cols + p.col] ^= 1;
    if (r.grey_count > 0) grey_cw = pick_codewords(r, nominal, r.grey_count, true);
  }
  const int k = (int)r.inverted.size();
  double d = 0;
  std::vector<std::vector<int>> grades;
  std::vector<std::vector<bool>> corrected;
  std::vector<int> t;
  if (r.qr) {
    const QrBlocks b = qr_blocks(r.size, r.level);
    d = b.d();
    grades.resize(b.count);
    corrected.resize(b.count);
    std::vector<int> at(b.block_of.size());
    for (int i = 0; i < b.count; ++i) {
      grades[i].assign(b.length[i], 4);
      corrected[i].assign(b.length[i], false);
      t.push_back(b.t);
    }
    std::vector<int> next(b.count, 0);
    for (size_t i = 0; i < b.block_of.size(); ++i) at[i] = next[b.block_of[i]]++;
    std::vector<int> per_block(b.count, 0);
    for (int cw : r.inverted) {
      corrected[b.block_of[cw]][at[cw]] = true;
      ++per_block[b.block_of[cw]];
    }
    for (int cw : grey_cw) grades[b.block_of[cw]][at[cw]] = grey_grade;
    for (int i = 0; i < b.count; ++i) e.decodes = e.decodes && per_block[i] <= b.ec / 2;
    // Block by block, e0 = e1 = the block's corrections, d = 2 t (the
    // misdecode protection left out); the lowest block counts.
    e.uec = 1.0;
    for (int i = 0; i < b.count; ++i) {
      const int kb = per_block[i];
      e.uec = std::min(e.uec, kb > 2 * b.t - kb ? 0.0 : 1.0 - 2.0 * kb / (2.0 * b.t));
    }
  } else {
    d = dm_check_words(n);
    const int total = zrk_test::degrade_codeword_count(CodeFamily::kDataMatrix, n);
    grades.assign(1, std::vector<int>(total, 4));
    corrected.assign(1, std::vector<bool>(total, false));
    t.push_back((int)d / 2);
    for (int cw : r.inverted) corrected[0][cw] = true;
    for (int cw : grey_cw) grades[0][cw] = grey_grade;
    e.decodes = k <= (int)d / 2;
    // e0 = e1 = k.
    e.uec = (k > d - k) ? 0 : 1.0 - 2.0 * k / d;
  }
  if (e.decodes) {
    e.grade[kUec] = grade_at_least(e.uec, kLimCap);
    e.values.push_back(e.uec);
    e.limits.push_back(kLimCap);
    int mod = 4, rm = 4;
    double mod_score = 1, rm_score = 1;
    for (size_t i = 0; i < grades.size(); ++i) {
      std::vector<double> v;
      double scores[2];
      const std::pair<int, int> g = codeword_rule(grades[i], corrected[i], t[i], &v, scores);
      for (double x : v) {
        e.values.push_back(x);
        e.limits.push_back(kLimCap);
      }
      // The lowest block gives the grade and its number.
      if (g.first < mod || (g.first == mod && scores[0] < mod_score)) mod_score = scores[0];
      if (g.second < rm || (g.second == rm && scores[1] < rm_score)) rm_score = scores[1];
      mod = std::min(mod, g.first);
      rm = std::min(rm, g.second);
    }
    e.grade[kMod] = mod;
    e.grade[kRm] = rm;
    e.mod_score = mod_score;
    e.rm_score = rm_score;
  }

  // Geometry.
  const Geometry geo(img.image.quad, n);
  if (r.qr) {
    e.an = qr_axial(geo, n);
    const double module = 0.5 * (r.px + (r.py > 0 ? r.py : r.px));
    e.gn = qr_blob_deviation(img.image, r.light, r.dark, r.size, geo, module) / qr_pitch(geo, n);
    // The grid sits about half a pixel off the blob centroids of a perfect
    // rendering.
    e.gn_tol = std::max(0.08, 0.75 / module);
    e.an_tol = 0.008;
  } else {
    // The measured Data Matrix grid strays by up to a quarter of a module.
    dm_axial_grid([&](int i, int j) { return geo.centre(i, j); }, n, &e.an, &e.gn);
    e.gn_tol = 0.25;
    e.an_tol = 0.02;
  }
  e.grade[kAn] = grade_below(e.an, kLimAn);
  e.grade[kGn] = grade_below(e.gn, kLimGn);
  e.values.push_back(e.an);
  e.limits.push_back(kLimAn);
  e.values.push_back(e.gn);
  e.limits.push_back(kLimGn);

  // Print growth: QR from the dark share of the finders' middle rows,
  // Data Matrix from the dark runs of the clock tracks over two modules.
  const double sx = r.px, sy = r.py > 0 ? r.py : r.px, g = r.growth;
  if (r.qr) {
    e.pgh = ((5 * sx + 4 * g) / (7 * sx) - 0.62785715) * 4;
    e.pgv = ((5 * sy + 4 * g) / (7 * sy) - 0.62785715) * 4;
    e.pg_tol = std::max(0.05, 0.5 / std::min(sx, sy));  // the line ends on a pixel either side
  } else {
    // The measured outline, and with it the span over the clock track,
    // follows the ink: n s + 2 g.
    e.pgh = ((sx + 2 * g) / (2 * (n * sx + 2 * g - 1) / n) - 0.5) / 0.15;
    e.pgv = ((sy + 2 * g) / (2 * (n * sy + 2 * g - 1) / n) - 0.5) / 0.15;
    e.pg_tol = 0.07;
  }
  if (sx != floor(sx) || sy != floor(sy)) e.pg_tol = -1;  // blurred edges: grades only
  e.grade[kPgh] = grade_below(fabs(e.pgh), kLimPg);
  e.grade[kPgv] = grade_below(fabs(e.pgv), kLimPg);
  if (!r.finder_lines) {
    e.grade[kPgh] = e.grade[kPgv] = -1;
    e.pg_tol = -1;
  } else if (r.keystone == 0) {
    for (double v : {fabs(e.pgh), fabs(e.pgv)}) {
      e.values.push_back(v);
      e.limits.push_back(kLimPg);
    }
  } else {
    e.pg_tol = -1;  // the lines run askew; only the grades are kept
  }

  // Fixed patterns: flipped modules show the wrong colour, spots darken the
  // quiet zone.
  std::vector<ModulePos> damaged = r.flipped;
  damaged.insert(damaged.end(), r.spots.begin(), r.spots.end());
  e.grade[kFpd] = r.qr ? qr_fpd(r.size, (int)r.label, damaged) : dm_fpd(m, (int)r.label, damaged);

  if (!e.decodes) {
    // Nothing decoded, nothing taken from the reader: Decode, UEC and the
    // overall grade fail; the codeword grades have no error list to go by.
    e.uec = 0;
    e.grade[kDecode] = e.grade[kUec] = 0;
    e.grade[kMod] = e.grade[kRm] = -1;
  }
  int over = 4;
  for (int i : {(int)kDecode, (int)kRm, (int)kUec, (int)kGn, (int)kAn, (int)kFpd, (int)kMod, (int)kSc}) over = std::min(over, e.grade[i] < 0 ? 4 : e.grade[i]);
  e.grade[kOver] = over;
  return e;
}

const uint8_t* grade_bytes(const ZRKSYMBOLVERIFY_GRADE_2D& g) { return &g.over_quality; }

struct Outcome {
  int32_t status = -1;
  ZRKSYMBOLVERIFY_GRADE_2D g{};
};

// One record graded by key 2. The reader's values say one corrected
// codeword and no located one, which no grade here gives: a grade that
// shows otherwise comes from the grader's own decode.
Outcome grade_rendered(const Row& r, const Rendered& img) {
  Outcome o;
  const zrk_test::GrayImage& im = img.image.image;
  proc2_rig::Grader h(im.width, im.height);
  if (h.status != ZRK_OK) return o;
  // StdAperture 0.467 x SystemMag 15: a 7-pixel smoothing box for Data Matrix.
  if (h.configure(r.qr ? 0 : 2, 0, {{0xE0007, 467}, {0xE0008, 150}}) != ZRK_OK) return o;
  std::vector<uint8_t> store(sizeof(ZRKSYMBOLVERIFY_CODE_2D));
  ZRKSYMBOLVERIFY_CODE_2D* code = (ZRKSYMBOLVERIFY_CODE_2D*)store.data();
  proc2_rig::code_record(code, r.qr, r.size, img.image.quad, 0, 1, 0);
  memset(&o.g, 0xEE, sizeof(o.g));
  o.status = proc2_rig::grade(h.h, im, code, 1, r.standard, r.label, &o.g);
  return o;
}

bool zxing_reads(const zrk_test::GrayImage& im, const std::string& text) {
  for (const std::string& t : zrk_test::codegen_peer_read(zrk_test::PeerReader::kZxing, im))
    if (t == text) return true;
  return false;
}

void check_row(const Row& r) {
  SCOPED_TRACE(r.what);
  const Rendered img = render(r);
  ASSERT_TRUE(img.ok);
  const Expect e = predict(r, img);
  // The row keeps its values clear of every limit.
  for (size_t i = 0; i < e.values.size(); ++i)
    EXPECT_GE(margin(e.values[i], *(const double(*)[4])e.limits[i]), 0.01 - 1e-6)
        << "value " << e.values[i] << " too near a limit";
  EXPECT_EQ(zxing_reads(img.image.image, img.text), r.peer < 0 ? e.decodes : r.peer != 0) << "peer reader";
  const Outcome o = grade_rendered(r, img);
  ASSERT_EQ(o.status, ZRK_OK);
  const uint8_t* got = grade_bytes(o.g);
  for (int i = 0; i < kGrades; ++i)
    if (e.grade[i] >= 0) {
      EXPECT_EQ(got[i], e.grade[i]) << kGradeName[i];
    }
  EXPECT_NEAR(o.g.sc_score, e.sc, 0.005);
  if (e.mod_score >= 0) {
    EXPECT_NEAR(o.g.mod_score, e.mod_score, 1e-5);
    EXPECT_NEAR(o.g.rm_score, e.rm_score, 1e-5);
  }
  // The mean of the pattern grades: 4 exactly when every part is whole.
  if (e.grade[kFpd] == 4) {
    EXPECT_EQ(o.g.fpd_score, 4.0f);
  } else {
    EXPECT_LT(o.g.fpd_score, 4.0f);
    EXPECT_GE(o.g.fpd_score, (float)e.grade[kFpd]);
  }
  EXPECT_NEAR(o.g.uec_score, e.uec, 1e-4) << "the grader's own decode";
  if (e.an_tol >= 0) {
    EXPECT_NEAR(o.g.an_score, e.an, e.an_tol);
  }
  if (e.gn_tol >= 0) {
    EXPECT_NEAR(o.g.gn_score, e.gn, e.gn_tol);
  }
  if (e.pg_tol >= 0) {
    EXPECT_NEAR(o.g.pgh_score, e.pgh, e.pg_tol);
    EXPECT_NEAR(o.g.pgv_score, e.pgv, e.pg_tol);
  }
  for (int i = 11; i < 20; ++i) EXPECT_EQ(got[i], 0) << "byte " << i;  // graded, zero padding
}

TEST(Proc2Grade, CleanSymbolsGradeA) {
  std::vector<Row> rows;
  static const char* const kQrNames[10] = {"qr v1", "qr v2", "qr v3", "qr v4", "qr v5",
                                           "qr v6", "qr v7", "qr v8", "qr v9", "qr v10"};
  for (int v = 1; v <= 10; ++v) {
    Row r = row(kQrNames[v - 1], true, v);
    r.level = (v - 1) % 4;
    r.standard = 1 + (v % 2);
    r.label = 1 + (v / 2) % 2;
    r.px = v <= 4 ? 8 : 6;
    rows.push_back(r);
  }
  static const char* const kDmNames[9] = {"dm 10", "dm 12", "dm 14", "dm 16", "dm 18",
                                          "dm 20", "dm 22", "dm 24", "dm 26"};
  for (int s = 10; s <= 26; s += 2) {
    Row r = row(kDmNames[(s - 10) / 2], false, s);
    r.standard = 1 + (s / 2) % 2;
    r.label = 1 + (s / 4) % 2;
    r.px = 10;
    rows.push_back(r);
  }
  for (const Row& r : rows) {
    check_row(r);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// One degradation a row; the varied grade and score are predicted from the
// rule over the rendering, every other grade stays 4.
TEST(Proc2Grade, PredictedGrades) {
  std::vector<Row> rows;
  auto add = [&](const Row& r) { rows.push_back(r); };
  // Symbol contrast from the two levels.
  {
    Row r = row("qr sc 3", true, 3);
    r.dark = 40, r.light = 200;
    add(r);
    r.what = "qr sc 2", r.dark = 60, r.light = 180;
    add(r);
    r.what = "qr sc 1", r.dark = 40, r.light = 120;
    add(r);
    r.what = "qr sc 0", r.dark = 20, r.light = 65;
    add(r);
    // Too flat for the peer's binariser.
    r.what = "qr sc 3 std 2", r.size = 4, r.level = 0, r.standard = 2, r.dark = 160, r.light = 220;
    r.peer = 0;
    add(r);
    Row d = row("dm sc 2", false, 16);
    d.px = 10, d.dark = 60, d.light = 180;
    add(d);
    // Not 40 / 120: the threshold 80 is then hit exactly and tie pixels bridge
    // this symbol's checkerboard junctions into a false edge one module in.
    d.what = "dm sc 1", d.size = 14, d.dark = 40, d.light = 121;
    add(d);
  }
  // Unused error correction and reflectance margin from k corrected codewords.
  {
    static const char* const kNames[4] = {"qr v2-Q 5 inverted", "qr v2-Q 6 inverted",
                                          "qr v2-Q 8 inverted", "qr v2-Q 11 inverted"};
    const int ks[4] = {5, 6, 8, 11};
    for (int i = 0; i < 4; ++i) {
      Row q = row(kNames[i], true, 2);
      q.level = 2;
      q.standard = 1 + i % 2;
      q.label = 1 + i / 2;
      for (int j = 0; j < ks[i]; ++j) q.inverted.push_back(3 + 4 * j);
      add(q);
    }
    // Two blocks of 22 check codewords: five in each.
    Row h = row("qr v3-H 5 + 5 inverted", true, 3);
    h.level = 3;
    const QrBlocks b = qr_blocks(3, 3);
    int in[2] = {0, 0};
    for (int cw = 0; cw < (int)b.block_of.size(); cw += 3)
      if (in[b.block_of[cw]] < 5) h.inverted.push_back(cw), ++in[b.block_of[cw]];
    add(h);
    // Four in one block of four: that block's margin falls, the symbol's
    // unused correction hardly.
    Row q = row("qr v5-Q 4 inverted in block 0", true, 5);
    q.level = 2;
    q.px = 6;
    const QrBlocks b5 = qr_blocks(5, 2);
    for (int cw = 0; cw < (int)b5.block_of.size() && q.inverted.size() < 4; cw += 5)
      if (b5.block_of[cw] == 0) q.inverted.push_back(cw);
    add(q);
    static const char* const kDm[3] = {"dm 18 3 inverted", "dm 18 4 inverted", "dm 18 5 inverted"};
    for (int k = 3; k <= 5; ++k) {
      Row x = row(kDm[k - 3], false, 18);
      x.px = 10;
      x.standard = k == 4 ? 2 : 1;
      x.label = k == 5 ? 2 : 1;
      for (int i = 0; i < k; ++i) x.inverted.push_back(2 + 5 * i);
      add(x);
    }
    // Eight of the first block's 18 check codewords (t = 9): that block has
    // 1 - 16 / 18 left, an F, though the symbol's 72 would leave 0.89.
    Row q8 = row("qr v5-Q 8 inverted in block 0", true, 5);
    q8.level = 2;
    q8.px = 6;
    for (int cw = 0; cw < (int)b5.block_of.size() && q8.inverted.size() < 8; ++cw)
      if (b5.block_of[cw] == 0) q8.inverted.push_back(cw);
    add(q8);
    // Beyond the capacity: no peer reads it, and the grader's failed decode
    // gives Decode, UEC and the overall grade 0 whatever the record says.
    const struct {
      const char* what;
      bool qr;
      int size, level, count, first, step;
    } beyond[] = {{"qr v2-M 14 inverted", true, 2, 1, 14, 2, 3},
                  {"qr v2-Q 12 inverted", true, 2, 2, 12, 1, 3},
                  {"dm 16 9 of 24 inverted", false, 16, 0, 9, 1, 2},
                  {"dm 16 all 24 inverted", false, 16, 0, 24, 0, 1},
                  {"dm 18 8 inverted", false, 18, 0, 8, 1, 4}};
    for (const auto& b : beyond) {
      Row x = row(b.what, b.qr, b.size);
      x.level = b.qr ? b.level : 1;
      if (!b.qr) x.px = 10;
      for (int i = 0; i < b.count; ++i) x.inverted.push_back(b.first + b.step * i);
      add(x);
    }
  }
  // Modulation (and with it the margin) from grey dark modules.
  {
    Row r = row("qr v2-Q 5 grey codewords grade 2", true, 2);
    r.level = 2, r.grey_count = 5, r.grey = 88;
    add(r);
    r.what = "qr v2-Q 6 grey codewords grade 2", r.grey_count = 6;
    add(r);
    r.what = "qr v2-Q 8 grey codewords grade 0", r.grey_count = 8, r.grey = 115;
    add(r);
    Row d = row("dm 18 3 grey codewords grade 2", false, 18);
    d.px = 10, d.grey_count = 3, d.grey = 88;
    add(d);
    d.what = "dm 18 4 grey codewords grade 1", d.grey_count = 4, d.grey = 99;
    add(d);
  }
  // Axial nonuniformity from unequal module width and height.
  {
    Row r = row("qr an 3", true, 2);
    r.px = 10, r.py = 10 * 1.035 / 0.965;
    add(r);
    r.what = "qr an 1", r.size = 6, r.level = 0, r.px = 8, r.py = 8 * 1.055 / 0.945;
    add(r);
    Row d = row("dm an 2", false, 16);
    d.px = 10, d.py = 10 * 1.045 / 0.955;
    add(d);
    d.what = "dm an 0", d.size = 12, d.px = 12, d.py = 13.7;
    add(d);
  }
  // A keystone: the Data Matrix grid bends away from the corners' grid; the
  // QR grid follows the projection.
  {
    Row d = row("dm keystone 0.06", false, 16);
    d.px = 10, d.keystone = 0.06;
    add(d);
    d.what = "dm keystone 0.09", d.keystone = 0.09;
    add(d);
    Row r = row("qr keystone 0.04", true, 4);
    r.keystone = 0.04;
    add(r);
    r.what = "qr keystone 0.08", r.keystone = 0.08;
    add(r);
  }
  // Print growth: dark modules grown by g of s pixels.
  {
    Row r = row("qr growth 2 of 16", true, 1);
    r.px = 16, r.growth = 2;
    add(r);
    r.what = "qr growth 3 of 16", r.level = 2, r.growth = 3;
    add(r);
    // Grown light corners of three modules pass for module blobs: the grid
    // deviation rises with the print growth.
    r.what = "qr growth 3 of 16, v3", r.size = 3;
    add(r);
    struct Dm {
      const char* what;
      int n, s, g;
    } dms[] = {{"dm growth 2 of 20", 12, 20, 2},
               {"dm growth -2 of 20", 12, 20, -2},
               {"dm growth 2 of 15", 10, 15, 2},
               {"dm growth 2 of 13", 10, 13, 2},
               {"dm growth 4 of 20", 12, 20, 4}};
    for (const Dm& m : dms) {
      Row x = row(m.what, false, m.n);
      x.px = m.s, x.growth = m.g;
      add(x);
    }
  }
  // Fixed pattern damage from flipped finder, timing and alignment modules
  // and from dark quiet-zone modules.
  {
    Row r = row("qr finder ring", true, 4);
    r.flipped = {{1, 4}};
    add(r);
    r.what = "qr timing", r.flipped = {{6, 9}};
    add(r);
    r.what = "qr timing label 2", r.label = 2;
    add(r);
    r.what = "qr alignment v2", r.size = 2, r.label = 1, r.flipped = {{18, 18}};
    add(r);
    // Three flips in one finder: its core fuses with the outer ring and
    // its light ring with the quiet zone, and the row scan confirms nothing
    // there. The finder keeps its expected centre. zxing-cpp misses them.
    r.what = "qr finder x3 v2-M", r.flipped = {{0, 2}, {1, 3}, {3, 0}}, r.px = 10;
    r.finder_lines = false, r.peer = 0;
    add(r);
    r.what = "qr finder x3 v2-M 12 px", r.px = 12;
    add(r);
    r.what = "qr finder x3 v2-M 8 px", r.px = 8;
    add(r);
    r.what = "qr alignment v7", r.size = 7, r.px = 6, r.flipped = {{22, 22}};
    r.finder_lines = true, r.peer = -1;
    add(r);
    Row q = row("qr quiet zone label 1", true, 3);
    q.spots = {{-2, 2}};
    add(q);
    q.what = "qr quiet zone label 2", q.label = 2;
    add(q);
    Row d = row("dm finder", false, 16);
    d.px = 10, d.flipped = {{5, 0}};
    add(d);
    d.what = "dm finder twice", d.flipped = {{6, 0}, {7, 0}};
    add(d);
    d.what = "dm finder both sides", d.flipped = {{5, 0}, {15, 6}};
    add(d);
    d.what = "dm clock", d.flipped = {{0, 4}, {7, 15}};
    add(d);
    // Three flipped clock modules merge their runs: the track falls back to
    // its nominal module starts, pitch included. zxing-cpp misses the first.
    d.what = "dm clock x3 top", d.flipped = {{0, 3}, {0, 8}, {0, 13}}, d.peer = 0;
    add(d);
    d.what = "dm clock x3 right", d.flipped = {{4, 15}, {8, 15}, {12, 15}}, d.peer = -1;
    add(d);
    d.what = "dm quiet zone label 1", d.flipped = {}, d.spots = {{8, -1}};
    add(d);
    d.what = "dm quiet zone label 2", d.label = 2;
    add(d);
  }
  for (const Row& r : rows) check_row(r);
}

// ---- regions without a symbol, refusals, several records -----------------------

struct Fixture {
  Rendered qr, dm;
  Fixture() {
    Row q = row("qr", true, 2);
    qr = render(q);
    Row d = row("dm", false, 14);
    d.px = 10;
    dm = render(d);
  }
};

ZRKSYMBOLVERIFY_CODE_2D record_of(const Rendered& r, bool qr, int size) {
  ZRKSYMBOLVERIFY_CODE_2D c;
  proc2_rig::code_record(&c, qr, size, r.image.quad, 0, 1, 0);
  return c;
}

// A region that holds no symbol: the Data Matrix path finds no finder and
// leaves the record zero; the QR path finds no format, so nothing decodes:
// Decode, UEC and the overall grade fail whatever decoder values the record
// carries (one corrected, none, or the out-of-range 0xFFFFFFFF pair).
TEST(Proc2Grade, BlankRegionsFail) {
  const Fixture f;
  const ZRKSYMBOLVERIFY_GRADE_2D zero{};
  for (int kind = 0; kind < 2; ++kind) {
    const Rendered& r = kind ? f.qr : f.dm;
    for (uint8_t level : {230, 20}) {
      zrk_test::GrayImage blank = r.image.image;
      std::fill(blank.pixels.begin(), blank.pixels.end(), level);
      proc2_rig::Grader h(blank.width, blank.height);
      ASSERT_EQ(h.status, ZRK_OK);
      ASSERT_EQ(h.configure(0, 0), ZRK_OK);
      ZRKSYMBOLVERIFY_CODE_2D code = record_of(r, kind == 1, kind ? 2 : 14);
      const uint32_t values[3][2] = {{1, 0}, {0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
      for (uint32_t standard : {1u, 2u})
        for (const auto& v : values) {
        code.decoder[0] = v[0];
        code.decoder[1] = v[1];
        ZRKSYMBOLVERIFY_GRADE_2D g;
        memset(&g, 0xEE, sizeof(g));
        ASSERT_EQ(proc2_rig::grade(h.h, blank, &code, 1, standard, 1, &g), ZRK_OK);
        SCOPED_TRACE(::testing::Message() << (kind ? "qr" : "dm") << " level " << (int)level
                                          << " standard " << standard << " decoder " << v[0]);
        if (kind == 0) {
          EXPECT_EQ(memcmp(&g, &zero, sizeof(g)), 0);
          continue;
        }
        EXPECT_EQ(g.over_quality, 0);
        EXPECT_EQ(g.decode, 0);
        EXPECT_EQ(g.not_graded, 0);
        EXPECT_EQ(g.fixed_pattern_damage, 0);
        EXPECT_EQ(g.unused_error_correction, 0);
        EXPECT_EQ(g.uec_score, 0.0f);
        if (standard == 1) {
          EXPECT_EQ(g.symbol_contrast, 0);
          EXPECT_EQ(g.sc_score, 0.0f);
        }
      }
    }
  }
}

TEST(Proc2Grade, SkippedRecordsGradeZeroAndBadRecordsAreRefused) {
  const Fixture f;
  const zrk_test::GrayImage& im = f.qr.image.image;
  proc2_rig::Grader h(im.width, im.height);
  ASSERT_EQ(h.status, ZRK_OK);
  ASSERT_EQ(h.configure(0, 0), ZRK_OK);
  const ZRKSYMBOLVERIFY_CODE_2D good = record_of(f.qr, true, 2);
  const ZRKSYMBOLVERIFY_GRADE_2D zero{};
  // Outside what the procedure grades: every grade 0 and marked so, apart
  // from a measured F.
  ZRKSYMBOLVERIFY_GRADE_2D not_graded{};
  not_graded.not_graded = 1;
  struct Skip {
    const char* what;
    void (*change)(ZRKSYMBOLVERIFY_CODE_2D*);
  } skips[] = {
      {"version 0", [](ZRKSYMBOLVERIFY_CODE_2D* c) { c->size = 0; }},
      {"version 11", [](ZRKSYMBOLVERIFY_CODE_2D* c) { c->size = 11; }},
      {"dm 32 x 32", [](ZRKSYMBOLVERIFY_CODE_2D* c) { c->kind = 1, c->size = 11; }},
      {"kind 0", [](ZRKSYMBOLVERIFY_CODE_2D* c) { c->kind = 0; }},
      {"kind 3", [](ZRKSYMBOLVERIFY_CODE_2D* c) { c->kind = 3; }},
      {"corner outside", [](ZRKSYMBOLVERIFY_CODE_2D* c) { c->region.shape.corner[2].x = 100000; }},
      {"region of 10 pixels",
       [](ZRKSYMBOLVERIFY_CODE_2D* c) {
         for (int k = 0; k < 4; ++k) c->region.shape.corner[k] = {40 + 10 * (k == 2 || k == 3), 40 + 10 * (k == 1 || k == 2)};
       }},
  };
  for (const Skip& s : skips) {
    ZRKSYMBOLVERIFY_CODE_2D c = good;
    s.change(&c);
    ZRKSYMBOLVERIFY_GRADE_2D g;
    memset(&g, 0xEE, sizeof(g));
    EXPECT_EQ(proc2_rig::grade(h.h, im, &c, 1, 1, 1, &g), ZRK_OK) << s.what;
    EXPECT_EQ(memcmp(&g, &not_graded, sizeof(g)), 0) << s.what;
  }
  // Mirror or EdgeFeature set: QR Code is not graded; Data Matrix is.
  for (int which = 0; which < 2; ++which) {
    ASSERT_EQ(h.configure(which == 0 ? 2 : 0, which == 1 ? 1 : 0), ZRK_OK);
    ZRKSYMBOLVERIFY_GRADE_2D g;
    memset(&g, 0xEE, sizeof(g));
    EXPECT_EQ(proc2_rig::grade(h.h, im, &good, 1, 1, 1, &g), ZRK_OK);
    EXPECT_EQ(memcmp(&g, &not_graded, sizeof(g)), 0) << which;
  }
  ASSERT_EQ(h.configure(0, 0), ZRK_OK);
  // Bad records: the call fails and every slot is cleared.
  struct Bad {
    const char* what;
    void (*change)(ZRKSYMBOLVERIFY_CODE_2D*);
    int32_t want;
  } bads[] = {
      {"polarity 3", [](ZRKSYMBOLVERIFY_CODE_2D* c) { c->polarity = 3; }, ZRK_ERR_PARAM},
      {"form 2", [](ZRKSYMBOLVERIFY_CODE_2D* c) { c->region.form = 2; }, ZRK_ERR_PARAM},
      {"qr field 64", [](ZRKSYMBOLVERIFY_CODE_2D* c) { c->qr_field64 = 4; }, ZRK_ERR_PARAM},
      {"qr field 68", [](ZRKSYMBOLVERIFY_CODE_2D* c) { c->qr_field68 = 8; }, ZRK_ERR_PARAM},
  };
  for (const Bad& b : bads) {
    std::vector<ZRKSYMBOLVERIFY_CODE_2D> two(2, good);
    b.change(&two[1]);
    ZRKSYMBOLVERIFY_GRADE_2D g[2];
    memset(g, 0xEE, sizeof(g));
    EXPECT_EQ(proc2_rig::grade(h.h, im, two.data(), 2, 1, 1, g), b.want) << b.what;
    EXPECT_EQ(memcmp(&g[0], &zero, sizeof(zero)), 0) << b.what;
    EXPECT_EQ(memcmp(&g[1], &zero, sizeof(zero)), 0) << b.what;
  }
  // A QR region larger than the handle was made for.
  {
    proc2_rig::Grader small(64, 64);
    ASSERT_EQ(small.status, ZRK_OK);
    ASSERT_EQ(small.configure(0, 0), ZRK_OK);
    ZRKSYMBOLVERIFY_GRADE_2D g;
    EXPECT_EQ(proc2_rig::grade(small.h, im, &good, 1, 1, 1, &g), ZRK_ERR_IMG_SIZE);
  }
  // The Data Matrix path refuses an expected module size above a twelfth of
  // the shorter image side: 100 x 15 = 1500 pixels.
  {
    const zrk_test::GrayImage& dm = f.dm.image.image;
    proc2_rig::Grader d(dm.width, dm.height);
    ASSERT_EQ(d.status, ZRK_OK);
    ASSERT_EQ(d.configure(2, 0, {{0xE0007, 100000}}), ZRK_OK);
    const ZRKSYMBOLVERIFY_CODE_2D c = record_of(f.dm, false, 14);
    ZRKSYMBOLVERIFY_GRADE_2D g;
    memset(&g, 0xEE, sizeof(g));
    EXPECT_EQ(proc2_rig::grade(d.h, dm, &c, 1, 1, 1, &g), ZRK_ERR_PARAM);
    EXPECT_EQ(memcmp(&g, &zero, sizeof(zero)), 0);
  }
}

// A Data Matrix drawn reflected left to right: its L's corner is the
// bottom-right one, the solid row runs left to the bottom-left corner and the
// solid column up to the top-right. Named by the L (corner, row end, opposite,
// column end) or counter-clockwise in the image (corner, column end,
// opposite, row end), it grades A with Mirror 1 or 2; with Mirror 0 the
// grader does not read it mirrored and its decode fails. A QR Code's corners
// given clockwise (top-left, top-right, bottom-right, bottom-left) grade as
// the counter-clockwise ones do.
TEST(Proc2Grade, CornersEitherWayRoundGradeTheSame) {
  Row d = row("dm 16 mirrored", false, 16);
  d.px = 10;
  Rendered r = render(d);
  ASSERT_TRUE(r.ok);
  // Reflect the image within the symbol's own columns.
  zrk_test::GrayImage& im = r.image.image;
  const int x0 = (int)lround(r.image.quad.x[0]), x1 = (int)lround(r.image.quad.x[1]);
  for (int y = 0; y < im.height; ++y)
    std::reverse(im.pixels.begin() + (size_t)y * im.width + x0,
                 im.pixels.begin() + (size_t)y * im.width + x1);
  const zrk_test::CodeQuad& q = r.image.quad;  // top-left, top-right, bottom-right, bottom-left
  const int by_l[4] = {2, 3, 0, 1}, ccw[4] = {2, 1, 0, 3};
  for (const int* order : {by_l, ccw})
    for (uint32_t mirror : {0u, 1u, 2u}) {
      SCOPED_TRACE(::testing::Message() << (order == by_l ? "by the L" : "counter-clockwise")
                                        << " mirror " << mirror);
      ZRKSYMBOLVERIFY_CODE_2D code;
      proc2_rig::code_record(&code, false, 16, q, 0, 1, 0);
      for (int k = 0; k < 4; ++k)
        code.region.shape.corner[k] =
            ZRK_POINT{(int32_t)lround(q.x[order[k]]), (int32_t)lround(q.y[order[k]])};
      proc2_rig::Grader h(im.width, im.height);
      ASSERT_EQ(h.status, ZRK_OK);
      ASSERT_EQ(h.configure(mirror, 0, {{0xE0007, 467}, {0xE0008, 150}}), ZRK_OK);
      ZRKSYMBOLVERIFY_GRADE_2D g;
      ASSERT_EQ(proc2_rig::grade(h.h, im, &code, 1, 1, 1, &g), ZRK_OK);
      if (mirror == 0) {
        EXPECT_EQ(g.decode, 0);
        EXPECT_EQ(g.over_quality, 0);
        continue;
      }
      const uint8_t* b = &g.over_quality;
      for (int i = 0; i < kGrades; ++i) EXPECT_EQ(b[i], 4) << kGradeName[i];
    }
  Row qr = row("qr v2", true, 2);
  const Rendered rq = render(qr);
  ASSERT_TRUE(rq.ok);
  proc2_rig::Grader h(rq.image.image.width, rq.image.image.height);
  ASSERT_EQ(h.status, ZRK_OK);
  ASSERT_EQ(h.configure(0, 0), ZRK_OK);
  ZRKSYMBOLVERIFY_CODE_2D ccw_code, cw_code;
  proc2_rig::code_record(&ccw_code, true, 2, rq.image.quad, 0, 1, 0);
  cw_code = ccw_code;
  for (int k = 0; k < 4; ++k)
    cw_code.region.shape.corner[k] =
        ZRK_POINT{(int32_t)lround(rq.image.quad.x[k]), (int32_t)lround(rq.image.quad.y[k])};
  ZRKSYMBOLVERIFY_GRADE_2D a, b;
  ASSERT_EQ(proc2_rig::grade(h.h, rq.image.image, &ccw_code, 1, 1, 1, &a), ZRK_OK);
  ASSERT_EQ(proc2_rig::grade(h.h, rq.image.image, &cw_code, 1, 1, 1, &b), ZRK_OK);
  EXPECT_EQ(a.over_quality, 4);
  EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
}

// Records of both kinds in one call, one the entry skips between them: each
// slot holds what that record gets alone.
TEST(Proc2Grade, SeveralRecordsGradeAsAlone) {
  Row q = row("qr", true, 3);
  q.level = 0;
  Row d = row("dm", false, 12);
  d.px = 10;
  const Rendered rq = render(q), rd = render(d);
  ASSERT_TRUE(rq.ok && rd.ok);
  // Both symbols side by side in one image.
  zrk_test::GrayImage im;
  im.width = rq.image.image.width + rd.image.image.width;
  im.height = std::max(rq.image.image.height, rd.image.image.height);
  im.pixels.assign((size_t)im.width * im.height, 230);
  for (int y = 0; y < rq.image.image.height; ++y)
    memcpy(&im.pixels[(size_t)y * im.width], &rq.image.image.pixels[(size_t)y * rq.image.image.width],
           rq.image.image.width);
  for (int y = 0; y < rd.image.image.height; ++y)
    memcpy(&im.pixels[(size_t)y * im.width + rq.image.image.width],
           &rd.image.image.pixels[(size_t)y * rd.image.image.width], rd.image.image.width);
  zrk_test::CodeQuad dq = rd.image.quad;
  for (double& x : dq.x) x += rq.image.image.width;
  std::vector<ZRKSYMBOLVERIFY_CODE_2D> codes(3);
  proc2_rig::code_record(&codes[0], true, 3, rq.image.quad, 0, 1, 0);
  codes[1] = codes[0];
  codes[1].kind = 3;
  proc2_rig::code_record(&codes[2], false, 12, dq, 0, 1, 0);
  proc2_rig::Grader h(im.width, im.height);
  ASSERT_EQ(h.status, ZRK_OK);
  ASSERT_EQ(h.configure(0, 0), ZRK_OK);
  ZRKSYMBOLVERIFY_GRADE_2D all[3];
  memset(all, 0xEE, sizeof(all));
  const ZRK_IMAGE image = proc2_rig::image_of(im);
  ZRKSYMBOLVERIFY_PROC_IN in{&image, codes.data(), 3, 1, 1, 0};
  ZRKSYMBOLVERIFY_PROC_OUT out{all, 0, 0};
  ASSERT_EQ(ZRKSYMBOLVERIFY_Process(h.h, 2, &in, sizeof(in), &out, sizeof(out)), ZRK_OK);
  EXPECT_EQ(out.count, 3);
  for (int i : {0, 2}) {
    ZRKSYMBOLVERIFY_GRADE_2D alone;
    ASSERT_EQ(proc2_rig::grade(h.h, im, &codes[i], 1, 1, 1, &alone), ZRK_OK);
    EXPECT_EQ(memcmp(&alone, &all[i], sizeof(alone)), 0) << i;
    EXPECT_EQ(alone.over_quality, 4) << i;
  }
  ZRKSYMBOLVERIFY_GRADE_2D not_graded{};
  not_graded.not_graded = 1;
  EXPECT_EQ(memcmp(&all[1], &not_graded, sizeof(not_graded)), 0);
}

}  // namespace


// ---- grid non-uniformity of exact renderings ------------------------------------

// A Data Matrix drawn exactly (8 x 8 area samples a pixel): module (u, v) at
// s (w(u), v) turned by `angle`, shifted by `offset` pixels, with
// the columns bent by w(u) = u + bend u (n - u) / n (their pitch runs from
// 1 + bend to 1 - bend modules across the symbol).
struct Drawn {
  zrk_test::GrayImage image;
  zrk_test::CodeQuad quad;
  double gn = 0;  // by the rule, over the module centres drawn
};

Drawn draw_exact(const zrk_test::CodeMatrix& m, double s, double angle, double offset, double bend,
                 double shear = 0) {
  const int n = m.rows, quiet = 5;
  const double c = cos(angle * M_PI / 180), sn = sin(angle * M_PI / 180);
  auto bent = [&](double u) { return u + bend * u * (n - u) / n; };
  auto unbent = [&](double x) {
    if (bend == 0) return x;
    const double a = bend / n, b = 1 + bend;
    return (b - sqrt(b * b - 4 * a * x)) / (2 * a);
  };
  const double ox = (n / 2.0 + quiet + 1) * s * 1.5 + offset, oy = ox + 0.7 * offset;
  auto at = [&](double u, double v) {
    const double x = s * bent(u) + shear * (s * v - n * s / 2), y = s * v;
    return cv::Point2d(ox + c * (x - n * s / 2) - sn * (y - n * s / 2), oy + sn * (x - n * s / 2) + c * (y - n * s / 2));
  };
  Drawn d;
  const int size = (int)(2 * ox);
  d.image.width = d.image.height = size;
  d.image.pixels.assign((size_t)size * size, 230);
  const int k = 8;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      int hits = 0;
      for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i) {
          const double dx = x + (i + 0.5) / k - ox, dy = y + (j + 0.5) / k - oy;
          const double v = (-sn * dx + c * dy) / s + n / 2.0;
          const double u = unbent((c * dx + sn * dy - shear * (-sn * dx + c * dy)) / s + n / 2.0);
          if (u >= 0 && v >= 0 && u < n && v < n) hits += m.at((int)v, (int)u);
        }
      d.image.pixels[(size_t)y * size + x] = (uint8_t)lround(230 - 210.0 * hits / (k * k));
    }
  const double cu[4] = {0, (double)n, (double)n, 0}, cv4[4] = {0, 0, (double)n, (double)n};
  for (int i = 0; i < 4; ++i) {
    const cv::Point2d p = at(cu[i], cv4[i]);
    d.quad.x[i] = p.x;
    d.quad.y[i] = p.y;
  }
  // Centre of a module: midway between its drawn edges.
  std::vector<cv::Point2d> centre((size_t)n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) centre[(size_t)i * n + j] = (at(j, i + 0.5) + at(j + 1, i + 0.5)) * 0.5;
  double an = 0;
  dm_axial_grid([&](int i, int j) { return centre[(size_t)i * n + j]; }, n, &an, &d.gn);
  return d;
}

// Exact renderings keep GN within the grade-4 share of what is due; a bent
// grid reads its bend, so a fit that flattens every grid fails too.
TEST(Proc2Grade, ExactRenderingsGridNonUniformity) {
  const struct {
    int n;
    double s, angle, offset, bend, tol;
  } rows[] = {
      {16, 12, 0, 0, 0, 0.05},     {16, 12, 0, 0.5, 0, 0.05},  {20, 12, 0, 0, 0, 0.05},
      {20, 12, 0, 0.5, 0, 0.05},   {16, 16, 0, 0, 0, 0.05},    {16, 16, 0, 0.5, 0, 0.05},
      {20, 16, 0, 0, 0, 0.05},     {20, 16, 0, 0.5, 0, 0.05},  {20, 16, 3, 0, 0, 0.05},
      {20, 16, 3, 0.5, 0, 0.05},   {16, 16, 10, 0, 0, 0.05},   {16, 16, 10, 0.5, 0, 0.05},
      // Edges at a fraction of a pixel: pixel-bound edges read these from
      // 0.066 to 0.134.
      {16, 8, 0, 0, 0, 0.05},      {20, 8, 0, 0.5, 0, 0.05},   {16, 9.5, 0, 0, 0, 0.05},
      {16, 10, 0, 0, 0, 0.05},     {20, 8, 3, 0.5, 0, 0.05},   {16, 9.5, 3, 0.75, 0, 0.05},
      {20, 10, 3, 0.5, 0, 0.05},   {16, 12, 3, 0, 0, 0.05},    {16, 16, 3, 0, 0, 0.05},
      {20, 8, 10, 0.5, 0, 0.05},   {20, 9.5, 10, 0.5, 0, 0.05}, {20, 10, 10, 0, 0, 0.05},
      {16, 12, 10, 0.25, 0, 0.05}, {20, 16, 10, 0.25, 0, 0.05}, {16, 8, 3, 0.25, 0, 0.05},
      {16, 10, 3, 0, 0, 0.05},     {20, 10, 3, 0.75, 0, 0.05}, {16, 8, 10, 0.25, 0, 0.05},
      // The walk's running period lags a pitch that changes along the
      // track: the bend reads up to 0.1 high.
      {16, 12, 0, 0, 0.1, 0.1},    {20, 16, 0, 0, 0.15, 0.1},  {16, 12, 0, 0, -0.15, 0.1},
  };
  // Sheared by 0.05 and turned -2 degrees: an affine grid still, so GN 0
  // is due (pixel-bound edges read these above 0.05).
  const struct {
    int n;
    double s, offset;
  } sheared[] = {{16, 8, 0},    {16, 9.5, 0.25}, {20, 10, 0.5},
                 {16, 12, 0},   {20, 12, 0.75},  {16, 16, 0.75}};
  auto check = [](int n, double s, double angle, double offset, double bend, double shear,
                  double tol) {
    SCOPED_TRACE(::testing::Message() << n << " x " << n << " at " << s << " px, turned " << angle
                                      << ", offset " << offset << ", bend " << bend << ", shear "
                                      << shear);
    zrk_test::CodeMatrix m;
    std::string text;
    ASSERT_TRUE(proc2_rig::dm_symbol(n, &m, &text));
    const Drawn d = draw_exact(m, s, angle, offset, bend, shear);
    proc2_rig::Grader h(d.image.width, d.image.height);
    ASSERT_EQ(h.status, ZRK_OK);
    ASSERT_EQ(h.configure(2, 0, {{0xE0007, 467}, {0xE0008, 150}}), ZRK_OK);
    ZRKSYMBOLVERIFY_CODE_2D code;
    proc2_rig::code_record(&code, false, n, d.quad, 0, 1, 0);
    ZRKSYMBOLVERIFY_GRADE_2D g;
    memset(&g, 0xEE, sizeof(g));
    ASSERT_EQ(proc2_rig::grade(h.h, d.image, &code, 1, 1, 1, &g), ZRK_OK);
    EXPECT_EQ(g.decode, 4);
    if (bend == 0) {
      EXPECT_LE(g.gn_score, tol);
      EXPECT_EQ(g.grid, 4);
    } else {
      EXPECT_GE(g.gn_score, d.gn - 0.02);
      EXPECT_LE(g.gn_score, d.gn + tol);
    }
  };
  for (const auto& r : rows) check(r.n, r.s, r.angle, r.offset, r.bend, 0, r.tol);
  for (const auto& r : sheared) check(r.n, r.s, -2, r.offset, 0, 0.05, 0.05);
}
