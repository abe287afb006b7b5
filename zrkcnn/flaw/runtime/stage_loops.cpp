// Stage dispatch and the strip loops: the image is cut into horizontal
// strips by the model kind's rule, each strip is run, and the strips' rows
// are joined into one result of the image's height.
#include <string.h>

#include <algorithm>

#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/runtime/flaw_dispatch.h"
#include "zrkcnn/flaw/runtime/runtime_internal.h"
#include "zrkcnn/flaw/stages/flaw_stages.h"

using namespace zrkcnn_flaw;

namespace {

// Joins strip results: rows of every class plane go to the image result
// planes at the current row.
struct row_join {
  ZRKCNN_FLAW_RUNTIME* rt;
  int32_t height;  // rows of the whole result
  int32_t row = 0;
  void take(const ZRKCNN_FLAW_STAGE_OUT* out, int32_t from, int32_t rows) {
    const int64_t pitch = out->pitch;
    rows = std::min(rows, out->height - from);
    rows = std::min(rows, height - row);
    if (rows <= 0 || from < 0) return;
    for (int32_t j = 0; j < rt->cln - 1; ++j) {
      const uint8_t* src = out->data + (int64_t)j * out->height * pitch + (int64_t)from * pitch;
      uint8_t* dst = rt->image_result + (int64_t)j * height * pitch + (int64_t)row * pitch;
      memcpy(dst, src, (size_t)(rows * pitch));
    }
    row += rows;
  }
  // The joined planes become the stage result.
  void finish(ZRKCNN_FLAW_STAGE_OUT* out) {
    memcpy(out->data, rt->image_result, (size_t)((int64_t)(rt->cln - 1) * out->pitch * row));
    out->height = row;
  }
};

int32_t begin(ZRKCNN_FLAW_RUNTIME* rt, int32_t kind, const ZRKCNN_FLAW_STAGE_IN* in,
              int32_t in_size, ZRKCNN_FLAW_STAGE_OUT* out, int32_t out_size,
              const ZRKCNN_FLAW_TRACE* trace) {
  const int32_t r = ZRKCNN_FLAW_CheckStageInput(rt, kind, in, in_size, out, out_size, trace);
  if (r != 0) return r;
  rt_link(trace);
  out->planes = rt->cln - 1;
  return 0;
}

int32_t run_rows(ZRKCNN_FLAW_RUNTIME* rt, const ZRKCNN_FLAW_STAGE_IN* in, int32_t first,
                 int32_t end, ZRKCNN_FLAW_STAGE_OUT* out, const ZRKCNN_FLAW_TRACE* trace) {
  ZRKCNN_FLAW_DIMS dims = {};
  const int32_t r = ZRKCNN_FLAW_CopyStripRows(in, rt->ch, &dims, rt->image_buf, first, end, trace);
  if (r != 0) return r;
  const ZRKCNN_FLAW_IMG strip = {rt->image_buf, dims};
  return ZRKCNN_FLAW_RunStrip(&strip, rt, out, trace);
}

}  // namespace

extern "C" {

int32_t ZRKCNN_FLAW_RunStage(ZRKCNN_FLAW_RUNTIME* rt, int32_t kind, const ZRKCNN_FLAW_STAGE_IN* in,
                             int32_t in_size, ZRKCNN_FLAW_STAGE_OUT* out, int32_t out_size,
                             const ZRKCNN_FLAW_TRACE* trace) {
  if (!rt) return FLAW_NULL;
  if (rt->tm == 3) return ZRKCNN_FLAW_StageFeature(rt, kind, in, in_size, out, out_size, trace);
  if (rt->tm == 4) return ZRKCNN_FLAW_StageMap(rt, kind, in, in_size, out, out_size, trace);
  if (rt->tm >= 0 && rt->tm <= 2)
    return ZRKCNN_FLAW_StageSegment(rt, kind, in, in_size, out, out_size, trace);
  return FLAW_NULL;
}

int32_t ZRKCNN_FLAW_StageFeature(ZRKCNN_FLAW_RUNTIME* rt, int32_t kind,
                                 const ZRKCNN_FLAW_STAGE_IN* in, int32_t in_size,
                                 ZRKCNN_FLAW_STAGE_OUT* out, int32_t out_size,
                                 const ZRKCNN_FLAW_TRACE* trace) {
  int32_t r = begin(rt, kind, in, in_size, out, out_size, trace);
  if (r != 0) return r;
  step(trace, 600);
  const ZRKCNN_FLAW_DESC& d = rt->desc;
  const int32_t H = in->image.height;
  if (H != d.gh - d.pad_h || in->image.width != d.gw - d.pad_w) return FLAW_IMAGE_SIZE;
  step(trace, 601);
  const int32_t n = d.strip_count, t = d.strip_step, m = d.margin;
  row_join join{rt, H};
  for (int32_t i = 0; i < n; ++i) {
    int32_t first = 0, end = 0;
    ZRKCNN_FLAW_StripBounds(d.gh, t, m, n, i, &first, &end);
    end = std::min(end, H);
    rt->bank.current_strip = i;
    r = run_rows(rt, in, first, end, out, trace);
    if (r != 0) return r;
    step(trace, 603);
    if (n == 1) break;
    if (i == 0)
      join.take(out, 0, t);
    else if (i < n - 1)
      join.take(out, m, t);
    else
      join.take(out, 2 * m, H - (n - 1) * t);
  }
  step(trace, 604);
  if (n > 1) join.finish(out);
  step(trace, 605);
  return 0;
}

int32_t ZRKCNN_FLAW_StageMap(ZRKCNN_FLAW_RUNTIME* rt, int32_t kind, const ZRKCNN_FLAW_STAGE_IN* in,
                             int32_t in_size, ZRKCNN_FLAW_STAGE_OUT* out, int32_t out_size,
                             const ZRKCNN_FLAW_TRACE* trace) {
  int32_t r = begin(rt, kind, in, in_size, out, out_size, trace);
  if (r != 0) return r;
  step(trace, 600);
  const int32_t H = in->image.height, e = rt->strip_height;
  if (e < 1) return FLAW_RANGE;
  const int32_t q = H / e;
  step(trace, 601);
  if (q == 0) {
    r = run_rows(rt, in, 0, H, out, trace);
    if (r != 0) return r;
    step(trace, 605);
    return 0;
  }
  row_join join{rt, H};
  for (int32_t first = 0; first < H; first += e) {
    // The remainder runs as the last full strip of the image, of which only
    // its own rows are kept: a few rows alone may be lower than the border.
    const int32_t rows = std::min(e, H - first);
    r = run_rows(rt, in, first + rows - e, first + rows, out, trace);
    if (r != 0) return r;
    step(trace, 603);
    join.take(out, e - rows, rows);
  }
  step(trace, 604);
  join.finish(out);
  step(trace, 605);
  return 0;
}

int32_t ZRKCNN_FLAW_StageSegment(ZRKCNN_FLAW_RUNTIME* rt, int32_t kind,
                                 const ZRKCNN_FLAW_STAGE_IN* in, int32_t in_size,
                                 ZRKCNN_FLAW_STAGE_OUT* out, int32_t out_size,
                                 const ZRKCNN_FLAW_TRACE* trace) {
  int32_t r = begin(rt, kind, in, in_size, out, out_size, trace);
  if (r != 0) return r;
  step(trace, 500);
  rt->img_pad_type = in->img_pad_type;
  const int32_t H = in->image.height, e = rt->strip_height;
  const int32_t s = rt->stride > 0 ? rt->stride : 1;
  int32_t m = ZRKCNN_FLAW_BorderMargin(rt->ps);
  int32_t g = H, c = 1;
  if (e < H) {
    // Strips start on the grid nets' sampling grid, or every later strip's
    // samples would move: at stride 1 the fine net works at scale 2, in the
    // coarse-to-fine path the coarse net at 8. Step and margin are multiples
    // of that cell (a wider margin only widens the overlap).
    int32_t unit = s;
    if (rt->tm != 2) {
      ZRKCNN_FLAW_FineNetScale(s, &unit);
      if (rt->run_mode == 1 && s >= 2 && s <= 4) ZRKCNN_FLAW_CoarseNetScale(s, &unit);
      m = (m + unit - 1) / unit * unit;
    }
    g = unit * ((e - 2 * m) / unit);
    if (g <= 0) return FLAW_RANGE;
    c = (H + g - 1) / g;
    if (c > 1 && m + (int64_t)g * (c - 1) >= H) --c;
  }
  row_join join{rt, H};
  for (int32_t i = 0; i < c; ++i) {
    int32_t first = 0, end = H, from = 0, rows = 0;
    if (c > 1) {
      if (i == 0) {
        end = m + g;
        rows = g / s;
      } else if (i < c - 1) {
        first = g * i - m;
        end = m + g * (i + 1);
        from = m / s;
        rows = g / s;
      } else {
        first = g * i - m;
        from = m / s;
        rows = (H - g * i) / s;
        if (H - first <= 32) {
          first = H - 32;
          from = (g * i - H + 32) / s;
        }
      }
    }
    ZRKCNN_FLAW_DIMS dims = {};
    r = ZRKCNN_FLAW_CopyStripRows(in, rt->ch, &dims, rt->image_buf, first, end, trace);
    if (r != 0) return r;
    step(trace, 501);
    if (kind == 0) {
      const ZRKCNN_FLAW_IMG strip = {rt->image_buf, dims};
      if (rt->tm == 2) {
        r = ZRKCNN_FLAW_RunPatchStrip(&strip, rt, out, trace);
        if (r != 0) return r;
        step(trace, 504);
      } else {
        step(trace, 502);
        r = ZRKCNN_FLAW_RunStrip(&strip, rt, out, trace);
        if (r != 0) return r;
        step(trace, 503);
      }
    }
    if (c > 1) join.take(out, from, rows);
  }
  if (c > 1) join.finish(out);
  return 0;
}

}  // extern "C"
