// Buffers of the run profiles and finder-cluster detectors for one region, and
// renderings of QR symbols with the truth's finder centres.
#pragma once

#include <qrencode.h>
#include <stdint.h>

#include <cmath>
#include <string>
#include <vector>

#include "codereader/code2d/code2d_binarize.h"
#include "codereader/qr/qr_cluster.h"
#include "codereader/qr/qr_run_profile.h"
#include "testkit/codegen_render.h"

namespace qr_loc {

struct Profiles {
  std::vector<int32_t> counts[4];
  std::vector<QrRun> runs[4];
  QrRunProfiles p{};
  explicit Profiles(Code2dSize s) {
    const size_t pool = (size_t)s.width * s.height;
    for (int i = 0; i < 4; ++i) {
      counts[i].assign((size_t)(i % 2 == 0 ? s.height : s.width) + 1, -1);
      runs[i].resize(pool);
    }
    for (int set = 0; set < 2; ++set) {
      p.row_counts[set] = counts[2 * set].data();
      p.row_runs[set] = runs[2 * set].data();
      p.col_counts[set] = counts[2 * set + 1].data();
      p.col_runs[set] = runs[2 * set + 1].data();
    }
  }
};

struct Clusters {
  std::vector<QrEdgePoint> hits;
  QrFinderCluster slot[kQrClusterSlots];
  int32_t count = 0;
  int32_t inverted = 0;
  explicit Clusters(Code2dSize s) {
    hits.resize((size_t)kQrClusterSlots * qr_cluster_hit_limit(s));
    qr_bind_cluster_slots(s, slot, hits.data());
  }
};

// Copies headers and hits of another list (same slot size).
inline void adopt(const Clusters& from, Clusters* to) {
  to->hits = from.hits;
  for (int k = 0; k < kQrClusterSlots; ++k) {
    to->slot[k] = from.slot[k];
    to->slot[k].points = to->hits.data() + (from.slot[k].points - from.hits.data());
  }
  to->count = from.count;
  to->inverted = from.inverted;
}

enum class Detector { kVariant0, kVariant1, kTwoPolarity };

// Grey image (stride = width) with its binary image (dark 255) as a region.
struct Region {
  std::vector<uint8_t> grey, binary;
  int32_t w = 0, h = 0;
  Region(const uint8_t* px, int32_t width, int32_t height) : w(width), h(height) {
    grey.assign(px, px + (size_t)w * h);
    binary.resize(grey.size());
    std::vector<uint8_t> colsum(8 * (size_t)w);
    qr_binarize(grey.data(), w, binary.data(), w, {w, h}, 3, colsum.data(), 0);
  }
  QrImagePair pair() { return {grey.data(), binary.data(), w, w, h}; }
};

// Variant 1 reads the binary image's merged profiles; the other two the grey
// image's extended ones.
inline int32_t detect(Region* r, Detector d, Clusters* out) {
  const Code2dSize s{r->w, r->h};
  Profiles prof(s);
  int64_t bytes = 0;
  qr_run_profiles_mem_size(s, &bytes);
  std::vector<uint8_t> pwork((size_t)bytes);
  uint32_t word = 0;
  CodeRecgTraceWord trace{&word};
  QrImagePair img = r->pair();
  int32_t rc = qr_run_profiles(&img, d == Detector::kVariant1 ? 0 : 1, &prof.p, pwork.data(),
                               &trace);
  if (rc != 0 || prof.p.status != 0) return rc != 0 ? rc : -1000;
  if (d == Detector::kTwoPolarity) {
    qr_find_clusters_2p_mem_size(s, &bytes);
    std::vector<uint8_t> work((size_t)bytes);
    return qr_find_clusters_two_polarity(&s, &prof.p, out->slot, &out->count, &out->inverted,
                                         work.data(), &trace);
  }
  qr_find_clusters_mem_size(s, &bytes);
  std::vector<uint8_t> work((size_t)bytes);
  return qr_find_clusters(&s, &prof.p, d == Detector::kVariant1 ? 1 : 0, out->slot, &out->count,
                          work.data(), &trace);
}

inline zrk_test::CodeMatrix qr_symbol(const char* text, int version) {
  QRcode* q = QRcode_encodeString(text, version, QR_ECLEVEL_M, QR_MODE_8, 1);
  zrk_test::CodeMatrix m;
  m.rows = m.cols = q->width;
  for (int i = 0; i < q->width * q->width; ++i) m.dark.push_back(q->data[i] & 1);
  QRcode_free(q);
  return m;
}

// Module (u, v) of an n-module symbol through its quad (top-left, top-right,
// bottom-right, bottom-left), bilinearly.
inline void quad_point(const zrk_test::CodeQuad& q, double n, double u, double v, double* x,
                       double* y) {
  u /= n;
  v /= n;
  *x = (1 - u) * (1 - v) * q.x[0] + u * (1 - v) * q.x[1] + u * v * q.x[2] + (1 - u) * v * q.x[3];
  *y = (1 - u) * (1 - v) * q.y[0] + u * (1 - v) * q.y[1] + u * v * q.y[2] + (1 - u) * v * q.y[3];
}

// Truth finder centres: top-left, top-right, bottom-left.
inline std::vector<std::pair<double, double>> finder_centres(const zrk_test::CodeQuad& q,
                                                             int n) {
  std::vector<std::pair<double, double>> c(3);
  quad_point(q, n, 3.5, 3.5, &c[0].first, &c[0].second);
  quad_point(q, n, n - 3.5, 3.5, &c[1].first, &c[1].second);
  quad_point(q, n, 3.5, n - 3.5, &c[2].first, &c[2].second);
  return c;
}

// Distance in pixels from (x, y) to the nearest of the first `n` clusters;
// its index in *which.
inline double nearest(const Clusters& c, int32_t n, double x, double y, int32_t* which) {
  double best = 1e9;
  for (int32_t k = 0; k < n && k < c.count; ++k) {
    const double d = std::hypot(c.slot[k].x / 4.0 - x, c.slot[k].y / 4.0 - y);
    if (d < best) {
      best = d;
      *which = k;
    }
  }
  return best;
}

}  // namespace qr_loc
