#include "codereader/qr/qr_region.h"

#include <math.h>

#include <algorithm>
#include <utility>
#include <stdlib.h>

#include "codereader/code2d/code2d_binarize.h"
#include "codereader/code2d/code2d_image_buf.h"
#include "codereader/code2d/code2d_morph.h"
#include "codereader/qr/qr_line_profile.h"
#include "codereader/qr/qr_prepare.h"
#include "codereader/qr/qr_prepare_detect.h"
#include "codereader/qr/qr_rotate.h"
#include "codereader/qr/qr_strategy.h"

namespace {

constexpr int32_t kMinSide = 64;
constexpr int32_t kMaxSide = 750;
constexpr int32_t kMaxRotated = 1000;
constexpr int32_t kEnlargeBelow = 250;
constexpr int32_t kEnlargeBy = 15;
constexpr int32_t kDistortedLayout = 540;

struct WorkBox {
  int32_t left, top, right, bottom;
};

int32_t even_side(int32_t lo, int32_t hi) { return (hi - lo + 1) & ~1; }

// Mean of the four sides P0P1, P1P2, P2P3, P3P0 over the module count.
void set_module_size(CodeRecgResult2D* r) {
  static const int kSide[4][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
  double sum = 0.0;
  for (const auto& s : kSide) {
    const Code2dPoint& a = r->corner[s[0]];
    const Code2dPoint& b = r->corner[s[1]];
    const double dx = (double)a.x - b.x, dy = (double)a.y - b.y;
    sum += sqrt(dx * dx + dy * dy);
  }
  const int32_t mean = (int32_t)(sum * 0.25);
  const int32_t n = 4 * r->symbol_size + 17;
  if (n > 0) r->module_size = (int32_t)((float)mean * 10.0f / (float)n);
}

// Smallest module that a scale change may leave: thinner modules merge.
constexpr double kMinModule = 2.0;
// The run estimate falls short by up to this much (edge pixels lost to the threshold).
constexpr double kEstimateSlack = 0.25;

bool keeps_modules(double module, int32_t factor) {
  return module + kEstimateSlack >= kMinModule * factor;
}

// Module along the line from a candidate corner toward the centre, from the
// dark-light-dark-light-dark runs (1:1:3:1:1) of a finder met there; the line
// crosses the finder diagonally. 0 when no such runs start the line.
double finder_module_on_line(const Code2dImage* image, Code2dPoint from, Code2dPoint to) {
  const double dx = (double)to.x - from.x, dy = (double)to.y - from.y;
  const int32_t n = (int32_t)sqrt(dx * dx + dy * dy);
  if (n < 14) return 0.0;
  int32_t lo = 255, hi = 0;
  auto at = [&](int32_t i) {
    const int32_t x = (int32_t)lround(from.x + dx * i / n), y = (int32_t)lround(from.y + dy * i / n);
    return (int32_t)image->pixels[(int64_t)y * image->stride + x];
  };
  for (int32_t i = 0; i <= n; ++i) {
    lo = std::min(lo, at(i));
    hi = std::max(hi, at(i));
  }
  if (hi - lo < 32) return 0.0;
  const int32_t mid = (lo + hi) / 2;
  for (int32_t dark_low = 1; dark_low >= 0; --dark_low) {
    auto dark = [&](int32_t i) { return (at(i) < mid) == (dark_low == 1); };
    int32_t i = 0;
    while (i <= n && !dark(i)) ++i;
    int32_t run[5], k = 0;
    while (k < 5 && i <= n) {
      const bool colour = dark(i);
      int32_t len = 0;
      while (i <= n && dark(i) == colour) ++i, ++len;
      run[k++] = len;
    }
    if (k < 5 || i > n) continue;
    // The line can enter the first dark ring by a pixel's corner and cut it
    // short: the unit comes from the three inner runs (1:3:1).
    const double unit = (run[1] + run[2] + run[3]) / 5.0;
    bool ok = run[2] >= 2.0 * unit && run[2] <= 4.0 * unit;
    for (int j : {1, 3}) ok = ok && run[j] >= 0.5 * unit && run[j] <= 1.5 * unit;
    for (int j : {0, 4}) ok = ok && run[j] >= 0.4 * unit && run[j] <= 1.5 * unit;
    if (ok) return unit / sqrt(2.0);
  }
  return 0.0;
}

// Module size of the candidate in pixels from the finder runs seen from the
// corners: the smallest of two, the second smallest of three or four (the
// corner without a finder can meet finder-like runs of the data, narrower
// than a module); else the quad's mean side over the module count of the
// version limit (never above the true module).
double module_estimate(const Code2dImage* image, const Code2dRegion* region,
                       int32_t version_limit) {
  const Code2dPoint centre{region->centre_x, region->centre_y};
  double seen[4];
  int32_t n = 0;
  for (const Code2dPoint& p : region->corner) {
    const double m = finder_module_on_line(image, p, centre);
    if (m > 0.0) seen[n++] = m;
  }
  for (int32_t i = 1; i < n; ++i)
    for (int32_t j = i; j > 0 && seen[j] < seen[j - 1]; --j) std::swap(seen[j], seen[j - 1]);
  if (n >= 3) return seen[1];
  if (n == 2) return seen[0];
  double sum = 0.0;
  for (int k = 0; k < 4; ++k) {
    const Code2dPoint& a = region->corner[k];
    const Code2dPoint& b = region->corner[(k + 1) & 3];
    const double dx = (double)a.x - b.x, dy = (double)a.y - b.y;
    sum += sqrt(dx * dx + dy * dy);
  }
  return sum * 0.25 / (4.0 * version_limit + 17.0);
}

// Fixed-point unit of a fractional shrink step (source pixels per output pixel).
constexpr int32_t kStepOne = 1024;

// dst (out.width x out.height, rows packed) = rounded area means of the input
// over cells `step` / kStepOne source pixels wide and high, from its top-left
// (pixels cut by a cell count by the part inside); the input holds at least
// out * step pixels each way.
void reduce_mean_fractional(const uint8_t* in, int32_t stride, Code2dSize out, int32_t step,
                            uint8_t* dst) {
  const uint64_t area = (uint64_t)step * (uint64_t)step;
  for (int32_t y = 0; y < out.height; ++y) {
    const int64_t y0 = (int64_t)y * step, y1 = y0 + step;
    for (int32_t x = 0; x < out.width; ++x) {
      const int64_t x0 = (int64_t)x * step, x1 = x0 + step;
      uint64_t s = 0;
      for (int64_t j = y0 / kStepOne; j * kStepOne < y1; ++j) {
        const int64_t wy = std::min(y1, (j + 1) * kStepOne) - std::max(y0, j * kStepOne);
        const uint8_t* row = in + j * stride;
        uint64_t r = 0;
        for (int64_t i = x0 / kStepOne; i * kStepOne < x1; ++i) {
          const int64_t wx = std::min(x1, (i + 1) * kStepOne) - std::max(x0, i * kStepOne);
          r += (uint64_t)wx * row[i];
        }
        s += (uint64_t)wy * r;
      }
      dst[(int64_t)y * out.width + x] = (uint8_t)((s + area / 2) / area);
    }
  }
}

}  // namespace

int32_t qr_decode_region(const Code2dImage* image, const Code2dRegion* region,
                         const QrBranchConfig* config, CodeRecgResult2D* result,
                         QrDispatchFlags* flags, uint8_t* work, CodeRecgTraceWord* trace) {
  int32_t st = qr_check_params(image, region, config, result, flags, work, trace);
  if (st != 0) return st;
  code2d_trace(trace, 101000);
  result->length = 0;
  const int32_t polarity = config->polarity == 1 ? 1 : 0;
  if (image->width < kMinSide || image->height < kMinSide) return 0;

  WorkBox box{region->left, region->top, region->right, region->bottom};
  Code2dSize size{even_side(box.left, box.right), even_side(box.top, box.bottom)};
  int32_t enlarged = 0;
  if (config->mode == 1 && config->distortion == 1 && config->discrete == 0 &&
      size.width < kEnlargeBelow && size.height < kEnlargeBelow) {
    box.left = box.left - kEnlargeBy > 0 ? box.left - kEnlargeBy : 0;
    box.top = box.top - kEnlargeBy > 0 ? box.top - kEnlargeBy : 0;
    box.right = box.right + kEnlargeBy < image->width - 1 ? box.right + kEnlargeBy
                                                           : image->width - 1;
    box.bottom = box.bottom + kEnlargeBy < image->height - 1 ? box.bottom + kEnlargeBy
                                                              : image->height - 1;
    size = Code2dSize{even_side(box.left, box.right), even_side(box.top, box.bottom)};
    enlarged = 1;
  }
  // A box above the work areas' side is read from a copy shrunk by the finest
  // step that fits them, turned too, so the modules stay as large as the plan
  // allows: the copy holds the corners with a tenth of their extent around
  // them, not the whole box. When that reads nothing, the box at the smallest
  // integer reduction that fits is tried. Each as long as the modules keep
  // kMinModule pixels.
  int32_t sn = 0, cs = 0;
  qr_sin_cos_4096((float)region->angle, &sn, &cs);
  auto turned_fits = [&](Code2dSize z) {
    const Code2dSize t = qr_rotated_frame(z, sn, cs);
    return t.width <= kMaxRotated && t.height <= kMaxRotated;
  };
  int32_t factor = 1, step = 0;
  bool whole_fits = false;
  Code2dSize fine{};
  WorkBox near = box;
  // So is a box within that side whose thin modules would merge when halved
  // but whose turn leaves the rotated frame.
  const bool thin_unturnable =
      !turned_fits(size) &&
      module_estimate(image, region, (int32_t)config->version_limit) < 2 * kMinModule;
  if (size.width > kMaxSide || size.height > kMaxSide || thin_unturnable) {
    factor = 2;
    while (size.width / factor > kMaxSide || size.height / factor > kMaxSide ||
           !turned_fits(Code2dSize{size.width / factor, size.height / factor}))
      ++factor;
    WorkBox q{region->corner[0].x, region->corner[0].y, region->corner[0].x,
              region->corner[0].y};
    for (const Code2dPoint& p : region->corner) {
      q = WorkBox{std::min(q.left, p.x), std::min(q.top, p.y), std::max(q.right, p.x),
                  std::max(q.bottom, p.y)};
    }
    const int32_t m = std::max(q.right - q.left, q.bottom - q.top) / 10;
    near = WorkBox{std::max(box.left, q.left - m), std::max(box.top, q.top - m),
                   std::min(box.right, q.right + m), std::min(box.bottom, q.bottom + m)};
    const Code2dSize nsize{even_side(near.left, near.right), even_side(near.top, near.bottom)};
    auto shrunk_to = [&](int32_t st) {
      return Code2dSize{(int32_t)((int64_t)nsize.width * kStepOne / st) & ~1,
                        (int32_t)((int64_t)nsize.height * kStepOne / st) & ~1};
    };
    const Code2dSize turned = qr_rotated_frame(nsize, sn, cs);
    const int64_t need = std::max<int64_t>(
        std::max<int64_t>(nsize.width, nsize.height) * kStepOne / kMaxSide,
        std::max<int64_t>(turned.width, turned.height) * kStepOne / kMaxRotated);
    step = (int32_t)std::max<int64_t>(need, kStepOne);
    for (fine = shrunk_to(step); fine.width > kMaxSide || fine.height > kMaxSide ||
                                 !turned_fits(fine);
         fine = shrunk_to(step))
      step += std::max(step / 256, 1);
    const double module = module_estimate(image, region, (int32_t)config->version_limit);
    whole_fits = keeps_modules(module, factor);
    if (step >= factor * kStepOne || fine.width < kMinSide || fine.height < kMinSide) step = 0;
    if (step == 0 ? !whole_fits : module + kEstimateSlack < kMinModule * step / kStepOne)
      return 0;
  }
  const Code2dSize full = size;
  if (factor > 1)
    size = step > 0 ? fine : Code2dSize{(full.width / factor) & ~1, (full.height / factor) & ~1};
  if (size.width < kMinSide || size.width > kMaxSide || size.height < kMinSide ||
      size.height > kMaxSide) {
    return 0;
  }
  Code2dImage reg{image->pixels + (int64_t)box.top * image->stride + box.left, image->stride,
                  size.width, size.height};
  Code2dSize layout = size;
  if (factor > 1) {
    // The plan serves both the fine copy and the whole box's reduction.
    layout.width = std::max(layout.width, (full.width / factor) & ~1);
    layout.height = std::max(layout.height, (full.height / factor) & ~1);
  }
  if (config->distortion == 1) {
    layout.width = layout.width < kDistortedLayout ? kDistortedLayout : layout.width;
    layout.height = layout.height < kDistortedLayout ? kDistortedLayout : layout.height;
  }
  QrWorkPlan plan;
  uint64_t bytes = 0;
  st = qr_layout_work(layout, (int32_t)config->version_limit, &plan, &bytes, work);
  if (st != 0) return st;
  code2d_trace(trace, 101001);

  // Thin modules merge when halved: a region whose modules may drop below
  // kMinModule is read whole first, and halved as before when that reads
  // nothing; any other region that fits turned is read whole when its halved
  // copy reads nothing (halving can leave too few pixels for the version and
  // format bits).
  const Code2dImage reg0 = reg;
  const Code2dSize size0 = size;
  const WorkBox box0 = box;
  bool whole = false;
  for (int32_t pass = 0; pass < 2; ++pass) {
    if (pass == 1 && !whole) break;
    reg = reg0;
    size = size0;
    box = box0;
    Code2dPoint centre{region->centre_x, region->centre_y};
    Code2dPoint corners[4];
    for (int k = 0; k < 4; ++k) corners[k] = region->corner[k];
    int32_t shrunk = 0, not_shrunk = 0;
    if (factor > 1 && step > 0 && pass == 0) {
      // Positions keep their offset from the copied box's top-left, scaled;
      // the result's corners, relative to that box, scale back.
      whole = whole_fits;
      reduce_mean_fractional(image->pixels + (int64_t)near.top * image->stride + near.left,
                             image->stride, size, step, plan.image[1]);
      reg = Code2dImage{plan.image[1], size.width, size.width, size.height};
      const Code2dPoint at{(int32_t)((int64_t)near.left * kStepOne / step),
                           (int32_t)((int64_t)near.top * kStepOne / step)};
      auto to_fine = [&](Code2dPoint p) {
        return Code2dPoint{at.x + (int32_t)((int64_t)(p.x - near.left) * kStepOne / step),
                           at.y + (int32_t)((int64_t)(p.y - near.top) * kStepOne / step)};
      };
      centre = to_fine(centre);
      for (Code2dPoint& p : corners) p = to_fine(p);
      box = WorkBox{at.x, at.y, at.x + size.width - 1, at.y + size.height - 1};
      centre = Code2dPoint{std::min(std::max(centre.x, box.left), box.right),
                           std::min(std::max(centre.y, box.top), box.bottom)};
    } else if (factor > 1) {
      if (step > 0) size = Code2dSize{(full.width / factor) & ~1, (full.height / factor) & ~1};
      code2d_reduce_mean(reg.pixels, reg.stride, size, factor, plan.image[1]);
      reg = Code2dImage{plan.image[1], size.width, size.width, size.height};
      box = WorkBox{box.left / factor, box.top / factor, box.left / factor + size.width - 1,
                    box.top / factor + size.height - 1};
      centre = Code2dPoint{centre.x / factor, centre.y / factor};
      for (Code2dPoint& p : corners) p = Code2dPoint{p.x / factor, p.y / factor};
    } else if (size.width >= 400 && size.height >= 400 && size.width + size.height >= 900) {
      int32_t b[4] = {box.left, box.top, box.right, box.bottom};
      Code2dPoint c = centre, q[4] = {corners[0], corners[1], corners[2], corners[3]};
      int32_t shrink = 0;
      qr_shrink_test(size, (float)region->angle, (int32_t)config->distortion, &c, b, q, &shrink,
                     trace);
      const bool fits = shrink == 1 && turned_fits(size);
      const bool thin =
          fits && module_estimate(image, region, (int32_t)config->version_limit) < 2 * kMinModule;
      const bool read_whole = pass == 0 ? thin : fits && !thin;
      whole = pass == 0 && fits;
      if (!read_whole) {
        box = WorkBox{b[0], b[1], b[2], b[3]};
        centre = c;
        for (int k = 0; k < 4; ++k) corners[k] = q[k];
        if (shrink == 1) {
          qr_half_size(reg.pixels, reg.stride, size, plan.image[1], size.width / 2);
          size = Code2dSize{size.width / 2, size.height / 2};
          reg = Code2dImage{plan.image[1], size.width, size.width, size.height};
          shrunk = 1;
        } else {
          not_shrunk = 1;
          size = Code2dSize{even_side(box.left, box.right), even_side(box.top, box.bottom)};
          reg = Code2dImage{image->pixels + (int64_t)box.top * image->stride + box.left,
                            image->stride, size.width, size.height};
        }
      }
    }
    code2d_trace(trace, 101002);

    if (config->morphology != 0) {
      st = code2d_morphology(reg.pixels, reg.stride, size, plan.wide[kQrWideMorphology],
                             plan.scratch, (int32_t)config->morphology, trace);
      if (st != 0) return st;
      reg = Code2dImage{plan.wide[kQrWideMorphology], size.width, size.width, size.height};
    }
    int32_t angle = region->angle;
    if (config->mirror == 1) {
      qr_mirror_image(reg.pixels, reg.stride, plan.image[0], size, size.width);
      reg = Code2dImage{plan.image[0], size.width, size.width, size.height};
      angle = -angle;
      // The corners and the centre describe the mirrored region from here on.
      const int32_t flip = 2 * box.left + size.width - 1;
      for (Code2dPoint& p : corners) p.x = flip - p.x;
      centre.x = flip - centre.x;
    }

    int32_t s, c;
    qr_sin_cos_4096((float)angle, &s, &c);
    const Code2dSize frame = qr_rotated_frame(size, s, c);
    if (frame.width <= kMinSide || frame.width > kMaxRotated || frame.height <= kMinSide ||
        frame.height > kMaxRotated) {
      if (whole) continue;
      return 0;
    }
    QrCandidateRecord cand{};
    for (int k = 0; k < 4; ++k) cand.corner[k] = corners[k];
    cand.box = QrBox{box.left, box.top, box.right, box.bottom};
    cand.centre = centre;
    cand.enlarged = enlarged;
    Code2dImage rotated{};
    QrRotationRecord rec{};
    qr_upright_region(&reg, angle, &cand, frame, plan.wide[kQrWideRotated], &rotated, &rec, trace);
    const Code2dSize rsize{rotated.width, rotated.height};
    uint8_t* binary = plan.wide[kQrWideBinary];
    qr_binarize(rotated.pixels, rotated.stride, binary, rotated.width, rsize,
                config->mode == 1 ? 3 : 0, plan.line16, 0);
    code2d_trace(trace, 101003);

    int32_t discrete = (int32_t)config->discrete;
    int32_t prepared = 0;
    if (config->mode == 1 && discrete == 2) {
      if (polarity == 1) {
        QrDiscreteDecision decision{};
        st = qr_decide_polarity_discrete(&rotated, (int32_t)config->distortion, &discrete,
                                         &decision, &plan, trace);
        if (st != 0) return st;
        prepared = 1;
      } else {
        if (qr_decide_discrete_work_bytes(size) <= plan.bytes[0]) {
          qr_decide_discrete(reg.pixels, reg.stride, size,
                             Code2dPoint{centre.x - box.left, centre.y - box.top}, &discrete,
                             plan.frame[0], trace);
        }
        if (discrete == 2) {
          st = qr_decide_discrete_by_detection(&rotated, (int32_t)config->distortion, &discrete,
                                               &plan, trace);
          if (st != 0) return st;
          prepared = 1;
        }
      }
    }
    code2d_trace(trace, 101004);

    QrPreparedImage prep{const_cast<uint8_t*>(rotated.pixels), binary, rotated.stride,
                         rotated.width, rotated.height};
    int32_t rotated_frame = 1;
    const int32_t limit = (int32_t)config->version_limit;
    const int32_t mirror = (int32_t)config->mirror;
    if (config->mode == 3) {
      QrAltParams p{discrete, 1, limit, mirror};
      st = qr_strategy_alt(&prep, &p, flags, result, &plan, trace);
    } else if (config->mode == 1 && config->distortion == 1) {
      QrMainParams p{discrete, prepared, 1, mirror, polarity, 0, limit, rec};
      st = qr_strategy_main(&prep, &p, flags, result, &plan, trace);
    } else {
      QrFallbackParams p{discrete, limit, (int32_t)config->outline_search, mirror,
                         (int32_t)config->extra_pass, polarity, prepared, rec, angle,
                         frame.width, frame.height};
      st = qr_strategy_fallback(&prep, &p, &reg, flags, result, &plan, &rotated_frame, trace);
    }
    if (st != 0) return st;
    code2d_trace(trace, 101005);
    if (result->length < 1) {
      result->length = 0;
      if (whole) continue;
      return 0;
    }
    if (rotated_frame == 1) {
      qr_rotate_corners_back(angle, frame, size, Code2dPoint{rec.box.x0, rec.box.y0},
                             result->corner, -1);
    }
    qr_map_corners_back(result->corner, result->corner, config->mirror == 1 ? 1 : 0, enlarged,
                        not_shrunk, Code2dPoint{box.left, box.top},
                        Code2dPoint{region->left, region->top}, size);
    if (factor > 1 && step > 0 && pass == 0) {
      for (Code2dPoint& p : result->corner) {
        p.x = (int32_t)lround((double)p.x * step / kStepOne) + near.left - box0.left;
        p.y = (int32_t)lround((double)p.y * step / kStepOne) + near.top - box0.top;
      }
    }
    const int32_t scale = shrunk == 1 ? 2 : (step > 0 && pass == 0 ? 1 : factor);
    if (scale > 1) {
      for (Code2dPoint& p : result->corner) {
        p.x *= scale;
        p.y *= scale;
      }
    }
    // The grid builders give top-left, top-right, bottom-left, bottom-right;
    // the result goes around the symbol, as the Data Matrix result and every
    // reader of the corners (sides, boxes, point-in-quad tests) take it.
    std::swap(result->corner[2], result->corner[3]);
    set_module_size(result);
    code2d_trace(trace, 101006);
    return 0;
  }
  return 0;
}
