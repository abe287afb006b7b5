#include "codereader/qr/qr_binarize_choice.h"

#include <algorithm>
#include <cstring>

#include "codereader/code2d/code2d_binarize.h"
#include "codereader/code2d/code2d_carve.h"
#include "codereader/code2d/code2d_intmath.h"
#include "codereader/code2d/code2d_morph.h"
#include "codereader/code2d/code2d_status.h"
#include "codereader/qr/qr_profile_binarize.h"

namespace {

constexpr int64_t kMax = INT64_MAX / 4;

// Carves (or measures, with base null) the work; sizes saturate so that an
// overflow shows as `over`.
struct Carver {
  uint8_t* base;
  int64_t at = 0;
  bool over = false;
  uint8_t* take(int64_t bytes) {
    if (bytes < 0 || bytes > kMax || at > kMax - bytes - 256) {
      over = true;
      return nullptr;
    }
    at += 8;
    uint8_t* p = base != nullptr ? base + at : nullptr;
    at += code2d_align128(bytes);
    return p;
  }
};

int64_t mul(int64_t a, int64_t b) { return (a != 0 && b > kMax / a) ? -1 : a * b; }

}  // namespace

int32_t qr_choose_binarisation_layout(Code2dSize s, void* base, QrChoiceWork* k,
                                      int64_t* total) {
  const int64_t w = s.width, h = s.height, wh = mul(w, h), big = std::max(w, h);
  Carver c{(uint8_t*)base};
  *k = QrChoiceWork{};
  k->scratch = c.take(std::max(wh, 4 * w));
  k->colsum = (uint32_t*)c.take(8 * w);
  k->window = c.take(std::max<int64_t>(wh, 101 * 101));
  uint8_t** planes[7] = {&k->e1, &k->ei, &k->e2, &k->ei2, &k->e3, &k->opened, &k->bin};
  for (uint8_t** p : planes) *p = c.take(wh);
  k->integral = (uint32_t*)c.take(std::max<int64_t>(mul(4, wh), 4 * 101 * 101 + 8 * big + 16));
  k->hist = (uint32_t*)c.take(1664);
  c.take(4 * w);
  k->row_runs = (QrRun*)c.take(mul(8, wh));
  k->col_runs = (QrRun*)c.take(mul(8, wh));
  k->col_counts = (int32_t*)c.take(4 * w);
  k->row_counts = (int32_t*)c.take(4 * h);
  k->values = c.take(big + 2);
  *total = c.at + 8;
  return c.over || wh < 0 || w < 0 || h < 0 ? CR_ERR_OVERFLOW : 0;
}

namespace {

using Work = QrChoiceWork;

struct Score {
  int32_t count = 0;
  int32_t size = 1020;
};

class Chooser {
 public:
  Chooser(const Work& k, Code2dSize s) : k_(k), s_(s) {}

  void erode(const uint8_t* src, int32_t stride, uint8_t* dst) const {
    code2d_erode3x3(src, stride, dst, s_.width, s_, k_.scratch);
  }
  void open(const uint8_t* src, uint8_t* dst) const {
    code2d_erode3x3(src, s_.width, k_.bin, s_.width, s_, k_.scratch);
    code2d_dilate3x3(k_.bin, s_.width, dst, s_.width, s_, k_.scratch);
  }
  void binarise(const uint8_t* src, int32_t ex, int32_t ey, uint8_t* dst) const {
    qr_local_mean_binarize_255(src, s_.width, dst, s_.width, s_, k_.colsum, 1, ex, ey);
  }
  // Finder widths of the variant, on every second row and column.
  Score measure(const uint8_t* src, int32_t ex, int32_t ey) const {
    binarise(src, ex, ey, k_.bin);
    Score r;
    if (qr_scan_run_tables(k_.bin, s_.width, s_, k_.row_counts, k_.row_runs, k_.col_counts,
                           k_.col_runs) != 0)
      return r;
    qr_finder_module_histogram(s_, k_.hist, k_.row_counts, k_.row_runs, k_.col_counts,
                               k_.col_runs, &r.size, &r.count);
    return r;
  }

 private:
  const Work& k_;
  Code2dSize s_;
};

int32_t polarity_score(const QrImagePair* img, Code2dPoint c, int32_t ex, int32_t ey,
                       const Work& k) {
  const int32_t x0 = std::max(c.x - 50, 0), y0 = std::max(c.y - 50, 0);
  const int32_t x1 = std::min(c.x + 50, img->width - 1), y1 = std::min(c.y + 50, img->height - 1);
  if (x1 < x0 || y1 < y0) return 90;
  const Code2dSize win{x1 - x0 + 1, y1 - y0 + 1};
  qr_local_mean_binarize(img->grey + (int64_t)y0 * img->stride + x0, img->stride, k.window,
                         win.width, win, k.colsum, 1, ex, ey);
  code2d_integral_image(k.window, win.width, win, k.integral);
  return qr_polarity_vote({c.x - x0, c.y - y0}, win, k.integral, win.width);
}

}  // namespace

int32_t qr_choose_binarisation_mem_size(Code2dSize size, int64_t* bytes) {
  if (bytes == nullptr) return CR_ERR_NULL;
  if (size.width < 0 || size.height < 0) return CR_ERR_SIZE;
  QrChoiceWork k;
  return qr_choose_binarisation_layout(size, nullptr, &k, bytes);
}

int32_t qr_choose_binarisation_check(const QrImagePair* img, const QrPreparedErosion* prepared,
                                     const QrChoiceParams* params, const QrChoiceOutput* out,
                                     const void* work, const CodeRecgTraceWord* trace) {
  if (img == nullptr || img->grey == nullptr || img->binary == nullptr || params == nullptr ||
      out == nullptr || out->grey == nullptr || out->binary == nullptr ||
      out->profiles.row_counts[0] == nullptr || out->profiles.row_runs[0] == nullptr ||
      out->profiles.col_counts[0] == nullptr || out->profiles.col_runs[0] == nullptr ||
      work == nullptr || trace == nullptr)
    return CR_ERR_NULL;
  if (img->stride < img->width) return CR_ERR_STRIDE;
  if (img->width < 0 || img->height < 0) return CR_ERR_SIZE;
  for (int32_t f : {params->profile_flag, params->polarity_flag, params->prepared_flag})
    if (f < 0 || f > 1) return CR_ERR_PARAM;
  if (params->prepared_flag == 1) {
    if (prepared == nullptr || prepared->image[0] == nullptr) return CR_ERR_NULL;
    if (params->polarity_flag == 1 && prepared->image[1] == nullptr) return CR_ERR_NULL;
  }
  return 0;
}

int32_t qr_choose_binarisation(const QrImagePair* img, const QrPreparedErosion* prepared,
                               const QrChoiceParams* params, QrChoiceOutput* out, void* work,
                               CodeRecgTraceWord* trace) {
  const int32_t rc = qr_choose_binarisation_check(img, prepared, params, out, work, trace);
  if (rc != 0) return rc;
  code2d_trace(trace, 132100);
  out->status = 0;
  out->kind = 0;
  out->inverted = 0;
  const Code2dSize s{img->width, img->height};
  if (s.width < 64 || s.width > 750 || s.height < 64 || s.height > 750) {
    out->status = -1;
    return 0;
  }
  int64_t total = 0;
  Work k;
  if (qr_choose_binarisation_layout(s, work, &k, &total) != 0) return CR_ERR_OVERFLOW;
  int32_t ex0 = 0, ey0 = 0;
  qr_window_logs(s, &ex0, &ey0);
  const Chooser ch(k, s);
  const bool given = params->prepared_flag == 1;
  const bool small = s.width < 300 && s.height < 300;
  const int64_t plane = (int64_t)s.width * s.height;
  auto take_prepared = [&](int i, uint8_t* dst) {
    for (int32_t y = 0; y < s.height; ++y)
      std::memcpy(dst + (int64_t)y * s.width, prepared->image[i] + (int64_t)y * prepared->stride,
                  (size_t)s.width);
  };

  uint8_t* e1 = k.e1;
  uint8_t* e2 = k.e2;
  Score c1, c2, c3;
  if (params->polarity_flag == 1) {
    const int32_t score = polarity_score(img, params->centre, ex0, ey0, k);
    code2d_trace(trace, 132101);
    if (given) take_prepared(0, k.e1); else ch.erode(img->grey, img->stride, k.e1);
    c1 = ch.measure(k.e1, ex0, ey0);
    if (given) {
      take_prepared(1, k.ei);
    } else {
      for (int32_t y = 0; y < s.height; ++y)
        code2d_invert_image(img->grey + (int64_t)y * img->stride, img->stride, {s.width, 1},
                            k.opened + (int64_t)y * s.width, nullptr);
      ch.erode(k.opened, s.width, k.ei);
    }
    const Score ci = ch.measure(k.ei, ex0, ey0);
    bool inverted = false, tie_break = false;
    Score ci2;
    if (ci.count <= c1.count && score >= 100) {
    } else if (c1.count < ci.count && score < 100) {
      inverted = true;
    } else {
      tie_break = true;
      ch.erode(k.e1, s.width, k.e2);
      ch.erode(k.ei, s.width, k.ei2);
      c2 = ch.measure(k.e2, ex0 + 1, ey0 + 1);
      ci2 = ch.measure(k.ei2, ex0 + 1, ey0 + 1);
      inverted = c2.count < ci2.count;
    }
    code2d_trace(trace, 132102);
    if (inverted) {
      qr_invert_in_place(img->grey, img->stride, s);
      qr_invert_in_place(img->binary, img->stride, s);
      e1 = k.ei;
      c1 = ci;
      if (tie_break) {
        e2 = k.ei2;
        c2 = ci2;
      }
      out->inverted = 1;
    }
    if (!tie_break) {
      ch.erode(e1, s.width, e2);
      c2 = ch.measure(e2, ex0 + 1, ey0 + 1);
    }
    if ((c1.count >= 20 || c2.count >= 20) && small) {
      ch.erode(e2, s.width, k.e3);
      c3 = ch.measure(k.e3, ex0 + 2, ey0 + 2);
    }
  } else {
    if (given) take_prepared(0, k.e1); else ch.erode(img->grey, img->stride, k.e1);
    ch.erode(k.e1, s.width, k.e2);
    c1 = ch.measure(k.e1, ex0, ey0);
    c2 = ch.measure(k.e2, ex0 + 1, ey0 + 1);
    if (c1.count >= 20 || c2.count >= 20) {
      ch.erode(k.e2, s.width, k.e3);
      c3 = ch.measure(k.e3, ex0 + 2, ey0 + 2);
    }
  }
  code2d_trace(trace, 132103);
  int32_t kind = 1;
  Score best = c1;
  if (c2.count > best.count) { kind = 2; best = c2; }
  if (c3.count > best.count) { kind = 3; best = c3; }
  if (best.count == 0) {
    out->status = -1;
    return 0;
  }
  const uint8_t* chosen = kind == 1 ? e1 : kind == 2 ? e2 : k.e3;
  const int32_t ex = ex0 + kind - 1, ey = ey0 + kind - 1;
  Score opened;
  if (params->polarity_flag == 0 || small) {
    ch.open(chosen, k.opened);
    opened = ch.measure(k.opened, ex, ey);
  }
  if (opened.count >= best.count + 10) {
    chosen = k.opened;
    best = opened;
  }
  out->kind = kind;
  out->stride = out->width = s.width;
  out->height = s.height;
  code2d_trace(trace, 132104);
  ch.binarise(chosen, ex, ey, out->binary);
  const int32_t built = qr_profile_rows_cols(out->binary, s.width, s, &out->profiles);
  if (built != 0) return built;
  qr_decrement_dark(out->binary, s, s.width);
  std::memcpy(out->grey, chosen, (size_t)plane);
  if (params->profile_flag == 0) {
    out->module_px = best.size >> 2;
    out->module_q[0] = out->module_q[1] = best.size;
    return 0;
  }
  // Dark runs flattened to their mean grey, so the edge scan sees clean steps.
  std::memcpy(k.window, out->grey, (size_t)plane);
  qr_fill_runs_with_mean(k.window, out->binary, s.width, s, (int32_t*)k.integral, k.values);
  code2d_trace(trace, 132105);
  return qr_profile_rows_cols_extended(k.window, s.width, s, &out->profiles);
}
