/*
 * Follows a symbol edge through a binary image, starting from two points that give its direction.
 * Both tracers repeat one cycle: lay a straight probe ahead of the current point, shift it across
 * the edge until it just leaves the set pixels, store the outermost set pixels moved a little
 * inward, then advance. Each new batch of points is compared with the point before it, which can
 * make it replace the previous batch or be dropped. The wide tracer also stays inside a window,
 * jumps over a gap, looks further out after an inward step and removes dents at the end. The
 * scratch buffer is overwritten by every probe, so points must be copied out before the next one.
 */
#include "codereader/qr/qr_edge_trace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codereader/code2d/code2d_boxsum.h"
#include "codereader/code2d/code2d_lines.h"

namespace {

// Trace direction d along the main axis and outward step o across it.
struct Axis {
  // The tracers work in main coordinate a and cross coordinate c, and pt turns such a pair back
  // into x and y, so the same code serves horizontal and vertical edges.
  bool along_x;
  int32_t d;
  int32_t o;
  int32_t a(Code2dPoint p) const { return along_x ? p.x : p.y; }
  int32_t c(Code2dPoint p) const { return along_x ? p.y : p.x; }
  Code2dPoint pt(int32_t a, int32_t c) const { return along_x ? Code2dPoint{a, c} : Code2dPoint{c, a}; }
};

Axis axis_of(Code2dPoint p0, Code2dPoint p1, int32_t side) {
  Axis ax;
  // Equal distances, including two identical points, count as vertical.
  ax.along_x = std::abs((int64_t)p1.x - p0.x) > std::abs((int64_t)p1.y - p0.y);
  if (ax.along_x) {
    ax.d = p1.x < p0.x ? -1 : 1;
    // With y growing downward, side 0 puts the outward step on the left of the direction of travel
    // and any other value on the right. Going right gives o = -1 in y, going down gives o = 1 in
    // x.
    ax.o = side == 0 ? -ax.d : ax.d;
  } else {
    ax.d = p1.y < p0.y ? -1 : 1;
    ax.o = side == 0 ? ax.d : -ax.d;
  }
  return ax;
}

bool inside(Code2dPoint p, Code2dSize s) {
  return p.x >= 0 && p.y >= 0 && p.x < s.width && p.y < s.height;
}

struct Probe {
  int32_t a0, a1, c;
  bool operator==(const Probe& o) const { return a0 == o.a0 && a1 == o.a1 && c == o.c; }
};

// Cross-coordinate shift of a new batch [from, n) against the point before it.
int64_t batch_shift(const Axis& ax, const Code2dPoint* out, int32_t from, int32_t n) {
  // Needs at least one point before from and at least one in the batch. After a point at 40, a
  // batch at 42, 43, 43 averages to 42 and gives a shift of 2.
  int64_t sum = 0;
  for (int32_t i = from; i < n; ++i) sum += ax.c(out[i]);
  return sum / (n - from) - ax.c(out[from - 1]);
}

// Keeps the points up to the first jump across the edge larger than m.
void cut_at_jump(const Axis& ax, const Code2dPoint* out, int32_t* n, int32_t m) {
  for (int32_t i = 0; i + 1 < *n; ++i)
    if (std::abs(ax.c(out[i + 1]) - ax.c(out[i])) > m) {
      *n = i + 1;
      return;
    }
}

// Outcome of one batch against the previous ones (rule shared by both tracers).
struct BatchState {
  // Sign of the last shift that was not small, measured on the raw cross axis. Small shifts leave
  // it alone, so two opposite jumps are matched even with level batches between them.
  int32_t prev_start = -1;  // start of the previous accepted batch
  int32_t last_sign = 0;
};

enum class Verdict { kKept, kReplaced, kDropped };

Verdict settle_batch(const Axis& ax, Code2dPoint* out, int32_t* n, int32_t begin, int64_t shift,
                     int32_t small, int32_t m, BatchState* st, int32_t* start) {
  *start = begin;
  // Neither the sign nor the points change for a shift this small.
  if (std::llabs(shift) < small) return Verdict::kKept;
  const int32_t sign = shift < 0 ? -1 : 1;
  const int32_t prev_sign = st->last_sign;
  st->last_sign = sign;
  // A jump back in the other direction marks the previous batch as the outlier, so the new one is
  // moved over it. With prev_start 10, begin 14 and n 18, the four new points go to 10 to 13 and n
  // becomes 14. This comes before the size test, so such a batch is used even when its shift
  // exceeds 2m.
  if (prev_sign != 0 && sign != prev_sign && st->prev_start >= 0) {
    const int32_t len = *n - begin;
    std::memmove(out + st->prev_start, out + begin, sizeof(Code2dPoint) * len);
    *n = st->prev_start + len;
    *start = st->prev_start;
    return Verdict::kReplaced;
  }
  if (std::llabs(shift) > 2 * (int64_t)m) {
    *n = begin;
    return Verdict::kDropped;
  }
  (void)ax;
  return Verdict::kKept;
}

}  // namespace

void qr_trace_window(Code2dPoint p0, Code2dPoint p1, int32_t side, Code2dSize size,
                     const int32_t lengths[2], int32_t window[6]) {
  const Axis ax = axis_of(p0, p1, side);
  // The result holds the outward step in x and y, then the half-open ranges x0, x1 and y0, y1.
  // Only the range along the edge is narrowed below; across it the whole image stays allowed.
  window[0] = ax.along_x ? 0 : ax.o;
  window[1] = ax.along_x ? ax.o : 0;
  window[2] = 0;
  window[3] = size.width;
  window[4] = 0;
  window[5] = size.height;
  const int32_t start = ax.a(p0), limit = ax.along_x ? size.width : size.height;
  const int32_t len = ax.along_x ? lengths[0] : lengths[1];
  int32_t lo, hi;
  // The range runs from p0 in the direction of travel. With width 640, start 100 and length 200,
  // going right gives 100 to 300 and going left gives 0 to 100. The sums are made in 64 bits
  // before clipping, so they cannot overflow.
  if (ax.d > 0) {
    lo = std::max(start, 0);
    hi = (int32_t)std::min<int64_t>((int64_t)start + len, limit);
  } else {
    lo = (int32_t)std::max<int64_t>((int64_t)start - len, 0);
    hi = std::min(limit, start);
  }
  window[ax.along_x ? 2 : 4] = lo;
  window[ax.along_x ? 3 : 5] = hi;
}

void qr_trace_symbol_edge(Code2dPoint p0, Code2dPoint p1, const QrTraceContext* ctx, int32_t side,
                          Code2dPoint* out, Code2dPoint* scratch, int32_t* count,
                          CodeRecgTraceWord* tw) {
  code2d_trace(tw, 133340);
  const Code2dSize size = *ctx->size;
  const int32_t m = std::max(ctx->m, 1), cap = qr_trace_capacity(size);
  const Axis ax = axis_of(p0, p1, side);
  *count = 0;
  if (cap < 2) return;
  int32_t n = 2;
  // The two seeds are overwritten by the first accepted batch, which starts at index 0. If no
  // batch is ever accepted, they are the points passed on to the final steps.
  out[0] = p0;
  out[1] = p1;
  bool first = true, big_prev = false, have_probe = false;
  int32_t failures = 0;
  BatchState st;
  Probe last_probe{0, 0, 0};
  Code2dPoint cur = p1;
  auto collect = [&](const Probe& p, int32_t off) {
    return code2d_collect_set_pixels(ctx->img, ctx->stride, size, ax.pt(p.a0, p.c + ax.o * off),
                                     ax.pt(p.a1, p.c + ax.o * off), scratch);
  };
  for (int32_t guard = 0; guard < 4 * (size.width + size.height); ++guard) {
    // The probe is shorter after a large shift: with m = 4 it reaches 8 pixels ahead instead of
    // 10.
    const int32_t step = big_prev ? 2 * m : (5 * m) / 2;
    const Probe probe{ax.a(cur) + ax.d, ax.a(cur) + ax.d * step, ax.c(cur)};
    // After a failure the current point stays: the same probe again ends the trace.
    if (failures >= 1 && have_probe && probe == last_probe) break;
    last_probe = probe;
    have_probe = true;
    if (!inside(ax.pt(probe.a0, probe.c), size) || !inside(ax.pt(probe.a1, probe.c), size)) break;
    // A probe can yield as many pixels as it is long, so its length is held to the capacity of the
    // buffers.
    if (step + 1 > cap) break;
    code2d_trace(tw, 133345);
    int32_t off = 0, k = collect(probe, 0);
    bool found = true;
    // With nothing on the starting line, the search begins two lines outside and works inward,
    // down to 3m lines inside.
    if (k == 0) {
      off = 2;
      k = collect(probe, off);
      while (k == 0 && found) {
        if (off - 1 < -3 * m)
          found = false;
        else
          k = collect(probe, --off);
      }
    }
    // Moves outward to the first empty line, so off ends one past the edge. Set pixels still
    // present 3m lines out count as a failure.
    while (found && k > 0) {
      if (++off > 3 * m)
        found = false;
      else
        k = collect(probe, off);
    }
    big_prev = false;
    if (!found) {
      code2d_trace(tw, 133350);
      if (++failures >= 2) break;
      continue;
    }
    const int32_t begin = first ? 0 : n;
    int32_t end = begin;
    bool full = false;
    // Takes the two outermost set lines and stores them m / 2 further in, so the next probe starts
    // within the set area. With m = 4, o = -1 and rows 50 to 48 set, off is 3, and rows 48 and 49
    // are stored as 50 and 51.
    for (int32_t back = 1; back <= 2 && !full; ++back) {
      const int32_t got = collect(probe, off - back);
      for (int32_t i = 0; i < got; ++i) {
        if (end >= cap) {
          full = true;
          break;
        }
        const Code2dPoint q = scratch[i];
        out[end++] = ax.pt(ax.a(q), ax.c(q) - ax.o * (m >> 1));
      }
    }
    if (end == begin) {
      if (++failures >= 2) break;
      continue;
    }
    n = end;
    int32_t start = begin;
    bool big = false;
    Verdict v = Verdict::kKept;
    if (!first) {
      const int64_t shift = batch_shift(ax, out, begin, n);
      // Same limit as the (m + 1) / 2 given to settle_batch, so exactly the shifts treated as
      // large there shorten the next probe.
      big = 2 * std::llabs(shift) >= m;
      v = settle_batch(ax, out, &n, begin, shift, (m + 1) / 2, m, &st, &start);
    }
    code2d_trace(tw, 133360);
    if (v == Verdict::kDropped) {
      if (++failures >= 2) break;
      continue;
    }
    first = false;
    st.prev_start = start;
    big_prev = big;
    if (failures == 0) {
      int32_t far = start, near = start;
      for (int32_t i = start; i < n; ++i) {
        if ((ax.a(out[i]) - ax.a(out[far])) * ax.d > 0) far = i;
        if ((ax.a(out[i]) - ax.a(out[near])) * ax.d < 0) near = i;
      }
      // After a large shift the trace goes on from the middle of the batch instead of its far end,
      // which makes the next probe overlap it.
      cur = big ? Code2dPoint{(out[far].x + out[near].x) / 2, (out[far].y + out[near].y) / 2}
                : out[far];
    }
    if (full) break;
  }
  code2d_dedupe_points(out, scratch, &n);
  // The limit is at least 1, so the single step between two neighbouring lines is not a jump.
  cut_at_jump(ax, out, &n, m);
  *count = n;
  code2d_trace(tw, 133370);
}

void qr_trace_symbol_edge_wide(Code2dPoint p0, Code2dPoint p1, const QrTraceContext* ctx,
                               int32_t side, Code2dPoint* out, Code2dPoint* scratch,
                               int32_t* count, CodeRecgTraceWord* tw) {
  code2d_trace(tw, 133310);
  const Code2dSize size = *ctx->size;
  const int32_t m = std::max(ctx->m, 1), cap = qr_trace_capacity(size);
  const Axis ax = axis_of(p0, p1, side);
  const int32_t lengths[2] = {ctx->extents[0] + 2 * m, ctx->extents[1] + 2 * m};
  int32_t win[6];
  qr_trace_window(p0, p1, side, size, lengths, win);
  code2d_trace(tw, 133311);
  *count = 0;
  if (cap < 2) return;
  int32_t n = 2;
  out[0] = p0;
  out[1] = p1;
  enum Step { kNormal, kAfterShift, kAfterNothing } next = kNormal;
  bool first = true, remember = false, have_probe = false;
  int32_t failures = 0;
  const int32_t half = (m + 1) >> 1;
  BatchState st;
  Probe last_probe{0, 0, 0};
  Code2dPoint cur = p1, prev = p1;
  auto in_window = [&](Code2dPoint p) {
    return p.x >= win[2] && p.x < win[3] && p.y >= win[4] && p.y < win[5];
  };
  auto far_ok = [&](const Probe& p, int32_t off) {
    const Code2dPoint f = ax.pt(p.a1, p.c + ax.o * off);
    return f.x >= 1 && f.x <= size.width - 1 && f.y >= 1 && f.y <= size.height - 1;
  };
  auto collect = [&](const Probe& p, int32_t off) {
    return code2d_collect_set_pixels(ctx->img, ctx->stride, size, ax.pt(p.a0, p.c + ax.o * off),
                                     ax.pt(p.a1, p.c + ax.o * off), scratch);
  };
  for (int32_t guard = 0; guard < 4 * (size.width + size.height); ++guard) {
    const int32_t step = next == kAfterShift ? 3 * m : next == kAfterNothing ? 4 * m : (7 * m) / 2;
    const Probe probe{ax.a(cur) - ax.d, ax.a(cur) + ax.d * (step - 2), ax.c(cur)};
    // The same probe twice in a row makes this the last round; its points can still be accepted
    // before the loop ends.
    const bool repeat = remember && have_probe && probe == last_probe;
    last_probe = probe;
    have_probe = true;
    remember = false;
    if (!in_window(ax.pt(probe.a0, probe.c)) || !in_window(ax.pt(probe.a1, probe.c))) break;
    if (std::abs(probe.a1 - probe.a0) + 1 > cap) break;
    code2d_trace(tw, 133315);
    int32_t off = 0, k = collect(probe, 0);
    bool found = k > 0;
    // Searches inward only, down to 3m lines, and stops early when the far end of the probe would
    // come too close to the image border.
    while (!found && off > -3 * m && far_ok(probe, off - 1)) {
      k = collect(probe, --off);
      found = k > 0;
    }
    if (found) {
      remember = true;
      while (k > 0) {
        if (off + 1 > 3 * m || !far_ok(probe, off + 1)) {
          found = false;
          break;
        }
        k = collect(probe, ++off);
      }
    }
    if (!found) {
      code2d_trace(tw, 133320);
      const Code2dPoint near = ax.pt(probe.a0, probe.c);
      if (cur.x == prev.x && cur.y == prev.y && cur.x == near.x && cur.y == near.y) break;
      // Nothing usable was found, so the trace leaps to the far end of the probe and tries again
      // with the longest one, 4m. failures is never reset, so a second miss ends the trace.
      cur = prev = ax.pt(probe.a1, probe.c);
      next = kAfterNothing;
      remember = true;
      if (++failures >= 2 || repeat) break;
      continue;
    }
    const int32_t begin = first ? 0 : n;
    int32_t end = begin;
    const int32_t got = collect(probe, off - 1);
    for (int32_t i = 0; i < got && end < cap; ++i)
      out[end++] = ax.pt(ax.a(scratch[i]), ax.c(scratch[i]) - ax.o * half);
    const bool full = end >= cap;
    n = end;
    next = kNormal;
    int32_t start = begin;
    Verdict v = Verdict::kKept;
    if (!first && n > begin) {
      const int64_t shift = batch_shift(ax, out, begin, n);
      if (std::llabs(shift) > half) next = kAfterShift;
      if (std::llabs(shift) > half && shift * ax.o < 0) {
        // An inward step may be a gap in the edge: look a little further out.
        int32_t g = off - 1, hit = 0;
        // Tests up to 3m / 2 lines beyond the edge just found, 6 lines for m = 4. On a hit the
        // batch is discarded and the trace restarts from the outer line, without counting a
        // failure.
        for (int32_t t = 1; t <= (3 * m) / 2 && hit == 0; ++t) hit = collect(probe, g + t) > 0 ? g + t : 0;
        if (hit != 0) {
          code2d_trace(tw, 133325);
          n = begin;
          cur = ax.pt(probe.a0, probe.c + ax.o * hit);
          if (repeat) break;
          continue;
        }
      }
      v = settle_batch(ax, out, &n, begin, shift, half + 1, m, &st, &start);
    }
    code2d_trace(tw, 133330);
    if (v == Verdict::kDropped || n == begin) {
      if (++failures >= 2 || repeat) break;
      continue;
    }
    first = false;
    st.prev_start = start;
    int32_t far = start, nearest = start;
    for (int32_t i = start; i < n; ++i) {
      if ((ax.a(out[i]) - ax.a(out[far])) * ax.d > 0) far = i;
      if ((ax.a(out[i]) - ax.a(out[nearest])) * ax.d < 0) nearest = i;
    }
    // Advances by the full probe length even if the set pixels ended earlier, at the cross
    // position of the farthest point.
    cur = ax.pt(probe.a1, ax.c(out[far]));
    prev = out[nearest];
    if (full || repeat) break;
  }
  const int32_t sx = ax.along_x ? 0 : ax.o, sy = ax.along_x ? ax.o : 0;
  // Dents are recognised from jumps between consecutive points, so this runs on the traced order
  // before duplicates are removed.
  qr_remove_trace_dents(out, &n, m, sx, sy, scratch);
  code2d_dedupe_points(out, scratch, &n);
  *count = n;
  code2d_trace(tw, 133336);
}

void qr_remove_trace_dents(Code2dPoint* t, int32_t* count, int32_t, int32_t sx, int32_t sy,
                           Code2dPoint* scratch) {
  const int32_t n = *count;
  if (n < 2) return;
  const bool use_x = sx != 0;
  const int32_t o = use_x ? sx : sy;
  auto c = [&](const Code2dPoint& p) { return use_x ? p.x : p.y; };
  struct Jump {
    int32_t at;  // index in the kept list of the point after the jump
    bool inward;
  };
  bool has_pending = false, has_latest = false;
  Jump pending{0, false}, latest{0, false};
  int32_t k = 0;
  scratch[k++] = t[0];
  for (int32_t i = 1; i < n; ++i) {
    const int32_t diff = c(t[i]) - c(t[i - 1]);
    // A jump is a fixed 4 pixels or more between neighbours in the input list, whatever has
    // already been cut from the kept list.
    if (std::abs(diff) >= 4) {
      const bool inward = diff * o < 0;
      if (!has_pending) {
        pending = {k, inward};
        has_pending = true;
      } else if (pending.inward && !inward) {
        // An outward jump that closes a pending inward one cuts out the points between them. With
        // o = -1, the cross values 20 20 25 25 20 20 come out as 20 20 20 20.
        k = pending.at;
        pending = {k, false};
      }
      latest = {k, inward};
      has_latest = true;
    }
    scratch[k++] = t[i];
  }
  if (has_latest) {
    const Jump j = has_pending && pending.inward && latest.inward ? pending : latest;
    // An inward run that never returns is dropped only if it is the shorter part. With 10 points
    // kept, a jump at 7 leaves 7 of them, while one at 5 leaves all 10.
    if (j.inward && 2 * j.at > k) k = j.at;
  }
  std::memcpy(t, scratch, sizeof(Code2dPoint) * k);
  *count = k;
}
