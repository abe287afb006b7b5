#pragma once
// Tilted QR renderings with their truth map, a binary plane (dark 255) and a
// finder triple whose edge points lie on the truth's finder rings, labelled
// with image sides the way the run search labels them; and the first
// strategy's locating order (reference points, both tracers, fourth corner).
#include <qrencode.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "codereader/qr/qr_edge_trace.h"
#include "codereader/qr/qr_finder_geom.h"
#include "testkit/codegen_render.h"

namespace qr_loc_test {

struct TiltCase {
  int version;
  double module_px;
  double tilt_deg;  // plane turned about its vertical axis
  double rot_deg;   // then turned in the image
};

struct TiltScene {
  zrk_test::CodeMatrix matrix;
  int n = 0;
  int w = 0, h = 0;
  cv::Matx33d map;  // module coordinates (0..n) to image pixels
  zrk_test::GrayImage grey;
  std::vector<uint8_t> binary;
  std::vector<QrEdgePoint> storage;
  QrFinderCandidate triple[3];

  cv::Point2d to_image(double u, double v) const {
    const cv::Vec3d p = map * cv::Vec3d(u, v, 1.0);
    return {p[0] / p[2], p[1] / p[2]};
  }
  // Centre of module (c, r) in pixels.
  cv::Point2d module_centre(int c, int r) const { return to_image(c + 0.5, r + 0.5); }
};

// Module matrix of a short text in exactly the given version.
inline bool qr_matrix_of_version(int version, zrk_test::CodeMatrix* m) {
  QRcode* q = QRcode_encodeString8bit("location test", version, QR_ECLEVEL_M);
  if (q == nullptr) return false;
  const bool ok = q->version == version;
  m->rows = m->cols = q->width;
  m->dark.resize((size_t)q->width * q->width);
  for (size_t i = 0; i < m->dark.size(); ++i) m->dark[i] = q->data[i] & 1;
  QRcode_free(q);
  return ok;
}

// Ring lines half a module inside each finder's outline, every quarter
// module, through the truth map (module coordinates to pixels).
inline void build_truth_triple(const cv::Matx33d& map, int n, double module_px,
                               std::vector<QrEdgePoint>* storage, QrFinderCandidate triple[3]) {
  auto to_image = [&](double u, double v) {
    const cv::Vec3d p = map * cv::Vec3d(u, v, 1.0);
    return cv::Point2d(p[0] / p[2], p[1] / p[2]);
  };
  const int origin[3][2] = {{0, 0}, {n - 7, 0}, {0, n - 7}};
  storage->assign(3 * 200, QrEdgePoint{});
  for (int f = 0; f < 3; ++f) {
    QrFinderCandidate& e = triple[f];
    e.points = storage->data() + 200 * f;
    e.point_count = 0;
    const double u0 = origin[f][0], v0 = origin[f][1];
    const cv::Point2d centre = to_image(u0 + 3.5, v0 + 3.5);
    e.x = (int32_t)std::lround(4 * centre.x);
    e.y = (int32_t)std::lround(4 * centre.y);
    e.mean_reach = (int32_t)std::lround(module_px);  // quarter module in quarter pixels
    e.seed = (int32_t)std::lround(12 * module_px);
    for (int sym = 0; sym < 4; ++sym) {
      // Image side of this ring side: where its middle lies from the centre.
      const cv::Point2d mid = to_image(u0 + (sym == 0 ? 0.5 : sym == 1 ? 6.5 : 3.5),
                                       v0 + (sym == 2 ? 0.5 : sym == 3 ? 6.5 : 3.5));
      const double dx = mid.x - centre.x, dy = mid.y - centre.y;
      const int32_t code = std::fabs(dx) > std::fabs(dy) ? (dx < 0 ? 0 : 1) : (dy < 0 ? 2 : 3);
      for (double a = 0.5; a <= 6.5001; a += 0.25) {
        const double u = sym == 0 ? 0.5 : sym == 1 ? 6.5 : a;
        const double v = sym == 2 ? 0.5 : sym == 3 ? 6.5 : a;
        const cv::Point2d p = to_image(u0 + u, v0 + v);
        e.points[e.point_count++] = {(int32_t)std::lround(4 * p.x), (int32_t)std::lround(4 * p.y), 4, 0, code};
      }
    }
  }
}

inline bool make_tilt_scene(const TiltCase& c, TiltScene* s) {
  if (!qr_matrix_of_version(c.version, &s->matrix)) return false;
  s->n = s->matrix.cols;
  const double side = s->n * c.module_px;
  const double t = c.tilt_deg * CV_PI / 180, r = c.rot_deg * CV_PI / 180, dist = 2.5 * side;
  const double sq[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
  cv::Point2f img[4], mod[4];
  double minx = 1e9, miny = 1e9, maxx = -1e9, maxy = -1e9;
  for (int k = 0; k < 4; ++k) {
    const double X = sq[k][0] * side * std::cos(t), Y = sq[k][1] * side, Z = sq[k][0] * side * std::sin(t);
    const double px = dist * X / (dist + Z), py = dist * Y / (dist + Z);
    img[k] = cv::Point2f((float)(px * std::cos(r) - py * std::sin(r)), (float)(px * std::sin(r) + py * std::cos(r)));
    minx = std::min(minx, (double)img[k].x), maxx = std::max(maxx, (double)img[k].x);
    miny = std::min(miny, (double)img[k].y), maxy = std::max(maxy, (double)img[k].y);
  }
  const double margin = 6 * c.module_px + 10;
  s->w = (int)(maxx - minx + 2 * margin) + 1;
  s->h = (int)(maxy - miny + 2 * margin) + 1;
  zrk_test::PlacedSymbol ps;
  ps.matrix = s->matrix;
  for (int k = 0; k < 4; ++k) {
    img[k].x += (float)(margin - minx);
    img[k].y += (float)(margin - miny);
    ps.quad.x[k] = img[k].x;
    ps.quad.y[k] = img[k].y;
  }
  mod[0] = {0.f, 0.f};
  mod[1] = {(float)s->n, 0.f};
  mod[2] = {(float)s->n, (float)s->n};
  mod[3] = {0.f, (float)s->n};
  const cv::Mat hm = cv::getPerspectiveTransform(mod, img);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s->map(i, j) = hm.at<double>(i, j);
  zrk_test::CodeScene scene;
  scene.width = s->w;
  scene.height = s->h;
  scene.blur = 0.6;
  scene.symbols.push_back(ps);
  s->grey = zrk_test::codegen_render(scene);
  s->binary.resize(s->grey.pixels.size());
  for (size_t i = 0; i < s->binary.size(); ++i) s->binary[i] = s->grey.pixels[i] < 125 ? 255 : 0;

  build_truth_triple(s->map, s->n, c.module_px, &s->storage, s->triple);
  return true;
}

struct Solver {
  std::vector<float> matrix = std::vector<float>(64), at = std::vector<float>(48), ata = std::vector<float>(9),
                     atb = std::vector<float>(3);
  std::vector<int32_t> piv = std::vector<int32_t>(6);
  Code2dLsqWork<float> lsq{at.data(), ata.data(), atb.data(), piv.data()};
  QrCurveSolver solver{matrix.data(), &lsq};
};

// The strategy's order: both tracers on both edges, trim each pair where they
// cross, extend towards the first corner estimate, then choose the corner.
struct Corner {
  Code2dPoint ref[kQrReferencePoints];
  int32_t status = 0;
  int32_t ext[4] = {0, 0, 0, 0}, trim[4] = {0, 0, 0, 0};
};

inline bool locate_and_trace(const uint8_t* binary, int w, int h, const QrFinderCandidate* triple, int32_t m,
                             Corner* c) {
  std::vector<Code2dPoint> lists(4 * kQrSideListCapacity);
  const QrGeomImage img = {binary, w, w, h};
  const QrGeomWork gw = {lists.data(), nullptr};
  int32_t extents[2], st = 0;
  if (qr_locate_reference_points(triple, 3, c->ref, extents, &img, m, &st, &gw) != 0 || st != 1)
    return false;
  const Code2dSize size = {w, h};
  const int32_t cap = qr_trace_capacity(size);
  std::vector<Code2dPoint> r[2], b[2], scratch(cap);
  for (int k = 0; k < 2; ++k) r[k].resize(cap), b[k].resize(cap);
  const QrTraceContext ctx = {extents, binary, w, &size, m};
  qr_trace_symbol_edge(c->ref[5], c->ref[6], &ctx, 0, r[0].data(), scratch.data(), &c->trim[0], nullptr);
  qr_trace_symbol_edge(c->ref[9], c->ref[8], &ctx, 1, b[0].data(), scratch.data(), &c->trim[2], nullptr);
  qr_trace_symbol_edge_wide(c->ref[5], c->ref[6], &ctx, 0, r[1].data(), scratch.data(), &c->trim[1], nullptr);
  qr_trace_symbol_edge_wide(c->ref[9], c->ref[8], &ctx, 1, b[1].data(), scratch.data(), &c->trim[3], nullptr);
  Solver sv;
  for (int k = 0; k < 2; ++k) {
    qr_trim_crossing_traces(r[k].data(), &c->trim[k], b[k].data(), &c->trim[2 + k], &sv.solver, nullptr);
    c->ext[k] = c->trim[k];
    c->ext[2 + k] = c->trim[2 + k];
    qr_extend_trace(c->ref[5], c->ref[6], c->ref[13], size, r[k].data(), &c->ext[k]);
    qr_extend_trace(c->ref[9], c->ref[8], c->ref[13], size, b[k].data(), &c->ext[2 + k]);
  }
  const QrCornerWork work = {{r[0].data(), r[1].data()}, {b[0].data(), b[1].data()}, scratch.data(), sv.solver};
  return qr_find_fourth_corner(c->ref, m, &img, c->ext, c->trim, &c->status, &work, nullptr) == 0;
}

}  // namespace qr_loc_test
