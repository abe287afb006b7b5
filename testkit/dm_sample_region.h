#pragma once
// Sample-set helpers shared by the Data Matrix sample tests and the reading
// benchmark: truths of one folder, the search region built from a truth quad
// (corners jittered, in a chosen rotation) and one read through the branch entry.
#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codereader/dm/dm_region.h"
#include "testkit/codegen_record.h"
#include "testkit/image_io.h"

namespace dm_sample {

// Truths of the set whose file lies in `folder` (category/family) and whose
// family is `family`, in file order.
// The Data Matrix records of one sample folder.
inline std::vector<zrk_test::CodeTruth> load_truths(const std::string& folder,
                                                    const std::string& family = "datamatrix") {
  std::vector<zrk_test::CodeTruth> out;
  for (const zrk_test::CodeTruth& t : zrk_test::codegen_load_truths(folder))
    if (t.family == family) out.push_back(t);
  return out;
}

// An image padded by edge repetition so that a 64-pixel box fits around the
// symbol, as the reading pipeline pads small images; `dx`, `dy` the shift.
struct PaddedImage {
  zrk_test::GrayImage image;
  int dx = 0;
  int dy = 0;
};

inline PaddedImage pad_to(const zrk_test::GrayImage& src, int least) {
  PaddedImage p;
  p.dx = std::max(0, (least - src.width + 1) / 2);
  p.dy = std::max(0, (least - src.height + 1) / 2);
  p.image.width = src.width + 2 * p.dx;
  p.image.height = src.height + 2 * p.dy;
  p.image.pixels.resize((size_t)p.image.width * p.image.height);
  for (int y = 0; y < p.image.height; ++y)
    for (int x = 0; x < p.image.width; ++x) {
      const int sx = std::min(std::max(x - p.dx, 0), src.width - 1);
      const int sy = std::min(std::max(y - p.dy, 0), src.height - 1);
      p.image.pixels[(size_t)y * p.image.width + x] = src.pixels[(size_t)sy * src.width + sx];
    }
  return p;
}

// Region of the truth quad (shifted by the padding): each corner moved by up to
// one module, the corner list rotated by `rotation`, the box two modules
// around the corners and at least 65 pixels, inside the image.
inline Code2dRegion region_of(const zrk_test::CodeTruth& t, const PaddedImage& img, int rotation,
                              std::mt19937* rng) {
  std::uniform_real_distribution<double> jitter(-t.module_px, t.module_px);
  Code2dPoint p[4];
  for (int k = 0; k < 4; ++k) {
    p[k].x = (int32_t)std::lround(t.symbol.quad.x[k] + img.dx + jitter(*rng));
    p[k].y = (int32_t)std::lround(t.symbol.quad.y[k] + img.dy + jitter(*rng));
  }
  Code2dRegion r{};
  for (int k = 0; k < 4; ++k) r.corner[k] = p[(k + rotation) & 3];
  int x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (const Code2dPoint& q : p) {
    x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
  }
  const int margin = (int)std::ceil(2 * t.module_px);
  x0 -= margin, y0 -= margin, x1 += margin, y1 += margin;
  const int W = img.image.width, H = img.image.height;
  auto grow = [](int* lo, int* hi, int least, int limit) {
    while (*hi - *lo + 1 < least) {
      if (*lo > 0) --*lo;
      if (*hi - *lo + 1 < least && *hi < limit - 1) ++*hi;
      if (*lo == 0 && *hi == limit - 1) break;
    }
    *lo = std::max(*lo, 0);
    *hi = std::min(*hi, limit - 1);
  };
  grow(&x0, &x1, 65, W);
  grow(&y0, &y1, 65, H);
  r.left = x0, r.top = y0, r.right = x1, r.bottom = y1;
  r.centre_x = std::min(std::max((p[0].x + p[1].x + p[2].x + p[3].x) / 4, x0), x1);
  r.centre_y = std::min(std::max((p[0].y + p[1].y + p[2].y + p[3].y) / 4, y0), y1);
  return r;
}

inline DmBranchConfig config(uint32_t polarity, uint32_t mirror) {
  DmBranchConfig c{};
  c.app_mode = 0;
  c.mirror_mode = mirror;
  c.max_code_size = 1000;
  c.polarity = polarity;
  c.rectangle = 2;
  return c;
}

// Work memory of the largest search region the readers see here.
struct Reader {
  std::vector<uint64_t> work;
  Reader() {
    const Code2dSize big{750, 750};
    int64_t bytes = 0;
    dm_get_mem_size(&big, &bytes);
    work.resize((size_t)bytes / 8 + 1);
  }
  // Text read from the region, empty when nothing was decoded; status out.
  std::string read(const zrk_test::GrayImage& img, const Code2dRegion& region,
                   DmBranchConfig cfg, int32_t* status = nullptr) {
    const Code2dSize size{img.width, img.height};
    CodeRecgResult2D result{};
    uint32_t word = 0;
    CodeRecgTraceWord trace{&word};
    const Code2dSize box{region.right - region.left + 1, region.bottom - region.top + 1};
    int64_t need = 0;
    dm_get_mem_size(&box, &need);
    if ((size_t)need > work.size() * 8) work.resize((size_t)need / 8 + 1);
    const int32_t st = dm_decode_region(img.pixels.data(), img.width, &size, &region, &result,
                                        &cfg, reinterpret_cast<uint8_t*>(work.data()), &trace);
    if (status != nullptr) *status = st;
    if (st != 0 || result.length < 1) return std::string();
    return std::string(reinterpret_cast<const char*>(result.data),
                       (size_t)std::min<int32_t>(result.length, 4096));
  }
};

}  // namespace dm_sample
