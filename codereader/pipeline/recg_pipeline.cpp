/*
 * Runs detection and then takes each candidate through patch, net and decoder, adding accepted
 * codes to one result array. The working instance links the two passes: the found counts and the
 * timeout mark left by one pass decide whether another is worthwhile, and the remaining time
 * becomes the second pass's budget. Stage times and counts go to the debug record. An error from a
 * stage ends the pass at once, before the instance's counts or `*count` are updated.
 */
#include "codereader/pipeline/recg_pipeline.h"

#include "codereader/code2d/code2d_status.h"
#include "codereader/pipeline/recg_decode.h"
#include "codereader/pipeline/recg_geometry.h"
#include "codereader/pipeline/recg_kindnet.h"
#include "codereader/pipeline/recg_patch.h"
#include "platform/win/zrk_win.h"

namespace {

// These are the kinds of decoded results, not the 0 and 1 used for candidates.
bool is_1d_kind(int32_t kind) {
  switch (kind) {
    case 8: case 9: case 12: case 13: case 20: case 25: case 39: case 93: case 128:
      return true;
    default:
      return false;
  }
}

Code2dPoint quad_centre(const Code2dPoint p[4]) {
  return {(p[0].x + p[1].x + p[2].x + p[3].x) >> 2, (p[0].y + p[1].y + p[2].y + p[3].y) >> 2};
}

// Result corners keep their reader's order, which need not go around.
bool inside_any(const CodeRecgResult* results, int32_t n, Code2dPoint q) {
  // Used twice per candidate: with the detected centre before the costly stages, and with the
  // decoded quad's centre afterwards.
  for (int32_t i = 0; i < n; ++i)
    if (recg_point_in_corners(results[i].corner, q)) return true;
  return false;
}

}  // namespace

int64_t recg_clock_now() { return zrk_win_perf_counter(); }

// Whole milliseconds, rounded down: 15000 ticks at 10 MHz give 1.
int64_t recg_clock_ms(int64_t start, int64_t end) {
  return (end - start) * 1000 / zrk_win_perf_frequency();
}

// A kind counts only if both the instance mask and the current configuration enable it and fewer
// codes than wanted were found. With 2 bar codes wanted and 1 found the answer is true.
bool recg_second_pass_needed(const CodeRecgInstance* w) {
  const bool more_1d = (w->mask & kRecgMask1d) && (recg_config(w, kRecgKeyType1d) & kRecgMask1d) &&
                       w->found_1d < (int32_t)recg_config(w, kRecgKeyBarCodeNum);
  const bool more_2d = (w->mask & kRecgMask2d) && (recg_config(w, kRecgKeyType2d) & kRecgMask2d) &&
                       w->found_2d < (int32_t)recg_config(w, kRecgKeyLocCodeNum);
  return more_1d || more_2d;
}

int32_t recg_run_pipeline(const RecgPlane* image, CodeRecgResult* results, int32_t* count,
                          CodeRecgInstance* w, int32_t mode, CodeRecgTrace* trace) {
  if (image == nullptr || results == nullptr || count == nullptr || w == nullptr ||
      trace == nullptr || trace->debug == nullptr)
    return CR_ERR_NULL;
  if (mode != 1 && mode != 2) return CR_ERR_GENERIC;
  CodeRecgDebugRecord* dbg = trace->debug;
  CodeRecgTraceWord* tw = trace->trace;
  const int64_t waiting = recg_config(w, kRecgKeyWaitingTime);
  int64_t budget = waiting;
  int32_t n = 0, found_1d = 0, found_2d = 0;
  if (mode == 1) {
    // The second pass keeps the earlier results and appends after them, so `*count` is an input
    // here and the found counts are rebuilt from the result kinds.
    budget = w->remaining_ms;
    n = *count;
    for (int32_t i = 0; i < n; ++i) {
      if (is_1d_kind(results[i].kind)) ++found_1d;
      else if (results[i].kind == 129 || results[i].kind == 130) ++found_2d;
    }
  }
  // With 1 to 9 ms left, or after a timeout, the pass is skipped as a success and `*count` stays
  // as it was.
  if ((budget >= 1 && budget <= 9) || w->timeout != 0) return 0;
  // Mode 1 uses statistics slots 0 to 5, mode 2 slots 6 to 11.
  const int32_t stat = mode == 1 ? 0 : 6;
  const uint32_t bar_num = recg_config(w, kRecgKeyBarCodeNum);
  const uint32_t loc_num = recg_config(w, kRecgKeyLocCodeNum);
  const uint32_t type_1d = recg_config(w, kRecgKeyType1d);
  const uint32_t type_2d = recg_config(w, kRecgKeyType2d);

  RecgDetectParams dp = {*image, type_1d | type_2d, 20, 20, (int32_t)bar_num, (int32_t)loc_num,
                         mode, dbg};
  int32_t candidates = 0;
  int64_t t0 = recg_clock_now();
  int32_t st = recg_detect_process(&dp, &candidates, w->candidates, w->detect, tw);
  if (st != 0) return st;
  int64_t t1 = recg_clock_now();
  dbg->stats[stat + 0] += (uint32_t)recg_clock_ms(t0, t1);

  // The budget is measured from here, so detection time is not charged to it.
  const int64_t loop_start = t1;
  int32_t attempts = 0;
  // Both passes write into the same 200 records: a full array ends the loop.
  for (int32_t i = 0; i < candidates && n < kRecgMaxResults; ++i) {
    CodeRecgCandidate* c = &w->candidates[i];
    if (budget != 0) {
      const int64_t remaining = budget - recg_clock_ms(loop_start, recg_clock_now());
      // Each waiting candidate must have at least one whole millisecond: 30 ms for 31 candidates
      // divides to 0 and ends the loop. A budget of 0 means no limit.
      if (remaining / (candidates - i) <= 0) {
        w->timeout = 1;
        break;
      }
    }
    if (inside_any(results, n, {c->centre_x, c->centre_y})) continue;
    if (c->kind == 0) {
      if (!(w->mask & kRecgMask1d) || !(type_1d & kRecgMask1d) || found_1d >= (int32_t)bar_num)
        continue;
    } else if (!(w->mask & kRecgMask2d) || !(type_2d & kRecgMask2d) ||
               found_2d >= (int32_t)loc_num) {
      continue;
    }
    float scale = 0.0f;
    t0 = recg_clock_now();
    // One patch area serves all candidates in turn, so the net must read it before the next round
    // overwrites it.
    st = recg_patch_process(image, 1, c, w->patches, &scale, w->patch, tw);
    if (st != 0) return st;
    t1 = recg_clock_now();
    dbg->stats[stat + 1] += (uint32_t)recg_clock_ms(t0, t1);
    int32_t kinds[2];
    recg_count_kinds(1, c, kinds);
    CodeRecgKindNetOut out = {};
    st = recg_kindnet_process(w->patches, &scale, kinds[0], kinds[1], &out, w->kindnet, tw);
    if (st != 0) return st;
    t0 = recg_clock_now();
    dbg->stats[stat + 2] += (uint32_t)recg_clock_ms(t1, t0);
    // A background verdict drops only candidates scoring below 0.8; stronger ones still go to the
    // decoder.
    if (out.background && (double)c->score < 0.8) continue;
    c->background = out.background;
    c->module_1d = out.module_1d;
    c->module_2d = out.module_2d;
    recg_decode_set_image(image->width, image->height, c->kind, w->decode, w->config);
    recg_decode_set_debug(w->decode, dbg);
    ++attempts;
    int32_t success = 0;
    // The decoder writes straight into the next free record. It counts only once n is raised, so a
    // failed or duplicate read is overwritten by the next attempt.
    st = recg_decode_process(image, c, &success, &results[n], w->decode, tw);
    if (st != 0) return st;
    t1 = recg_clock_now();
    dbg->stats[stat + 3] += (uint32_t)recg_clock_ms(t0, t1);
    if (success != 1) continue;
    if (inside_any(results, n, quad_centre(results[n].corner))) continue;
    ++n;
    if (c->kind == 0) ++found_1d;
    else ++found_2d;
  }
  dbg->stats[stat + 4] += (uint32_t)candidates;
  dbg->stats[stat + 5] += (uint32_t)attempts;
  if (waiting != 0) w->remaining_ms = waiting - recg_clock_ms(loop_start, recg_clock_now());
  w->result_count = n;
  w->found_1d = found_1d;
  w->found_2d = found_2d;
  *count = n;
  return 0;
}
