// Region stage: creation of the two box nets, one run of either on a
// candidate box, best box above the threshold, corners back in the image.
#include "codereader/code2d/code2d_status.h"
#include "codereader/pipeline/recg_region.h"

#include <string.h>

int32_t region_net_get_handle_size() { return kRegionHandleBytes; }

// Only links the patch area to the stage; the nets are set separately.
int32_t region_net_layout(RegionStage* stage, uint8_t* patch) {
  if (stage == nullptr || patch == nullptr) return CR_ERR_NULL;
  stage->patch = patch;
  return 0;
}

// Runs with measuring or carving cursors, so the order of the parts must stay the same in both.
// The two nets share one patch area, as a run uses only one of them.
int32_t recg_region_layout(uint32_t mask, void* const models[kRecgModelCount],
                           void* const contexts[kRecgModelCount], RecgBlocks* b,
                           RegionStage** stage) {
  // Without 1-D or DM bits nothing is taken and `*stage` is not written, so the caller has to
  // preset it.
  if ((mask & (kRecgMask1d | kRecgDm)) == 0) return 0;
  auto* s = static_cast<RegionStage*>(recg_take(b, kRecgHost0, kRegionHandleBytes));
  auto* patch = static_cast<uint8_t*>(recg_take(b, kRecgHost0, kRegionPatchBytes));
  if (b->carve && b->overflow) return CR_ERR_OVERFLOW;
  if (s != nullptr) {
    // The net pointers must be null before creation starts, since the release below looks at both.
    memset(s, 0, kRegionHandleBytes);
    region_net_layout(s, patch);
  }
  const float info_1d[3] = {(float)kRegion1dHeight, (float)kRegion1dWidth, 1.0f};
  const float info_2d[3] = {(float)kRegion2dSide, (float)kRegion2dSide, 1.0f};
  const RecgNetInput in_1d[2] = {{kRegion1dHeight, kRegion1dWidth, ZNANN_TYPE_U8, patch},
                                 {1, 3, ZNANN_TYPE_F32, info_1d}};
  const RecgNetInput in_2d[2] = {{kRegion2dSide, kRegion2dSide, ZNANN_TYPE_U8, patch},
                                 {1, 3, ZNANN_TYPE_F32, info_2d}};
  void* net_1d = nullptr;
  void* net_2d = nullptr;
  int32_t st = 0;
  // Indices 4 and 10 are among those recg_select_models picks for 1-D and DM masks, so their
  // models exist when these branches run.
  if (mask & kRecgMask1d) st = recg_net_create(b, models[4], contexts[4], 2, in_1d, &net_1d);
  if (st == 0 && (mask & kRecgDm))
    st = recg_net_create(b, models[10], contexts[10], 2, in_2d, &net_2d);
  // Stored before the status is checked: if the second net fails, the release still finds the
  // first one.
  if (s != nullptr) {
    s->net_1d = net_1d;
    s->net_2d = net_2d;
  }
  if (st != 0) {
    if (s != nullptr) recg_region_release(s);
    return st;
  }
  if (stage != nullptr) *stage = s;
  return 0;
}

// Tries both nets even if the first refuses, and returns the first error. A null stage is
// accepted, which suits masks that need no region stage.
int32_t recg_region_release(RegionStage* stage) {
  if (stage == nullptr) return 0;
  const int32_t a = recg_net_release(&stage->net_1d);
  const int32_t b = recg_net_release(&stage->net_2d);
  return a != 0 ? a : b;
}

namespace {

// A net left out by the mask is null and ends here as CR_ERR_NULL.
int32_t check(const RegionInput* in, const int32_t* params, const RegionResult* out,
              const RegionStage* stage, const void* net) {
  if (in == nullptr || params == nullptr || out == nullptr || stage == nullptr ||
      stage->patch == nullptr || net == nullptr || in->image == nullptr)
    return CR_ERR_NULL;
  if (in->width < 0 || in->height < 0) return CR_ERR_RANGE;
  if (in->width == 0 || in->height == 0 || in->stride < in->width) return CR_ERR_RANGE;
  return 0;
}

// Index of the best box whose score x 100 exceeds the threshold, -1 none.
int32_t best_box(const RecgNetOutput& o, int32_t threshold) {
  // Each box is a row of kRegionBoxFloats values: four x, y corner pairs, then the score at index
  // 8. No output at all reads as no box.
  if (o.blobs < 1 || o.data[0] == nullptr) return -1;
  const int64_t boxes = o.count[0] / kRegionBoxFloats;
  int32_t best = -1;
  float score = 0.0f;
  for (int64_t i = 0; i < boxes; ++i) {
    const float s = o.data[0][i * kRegionBoxFloats + 8];
    // The negated test also rejects a score that is not a number. On equal scores the earlier box
    // stays, as the next test asks for a strictly higher one.
    if (!(s * 100.0f > (float)threshold)) continue;  // 0.2 does not pass 20
    if (best < 0 || s > score) {
      best = (int32_t)i;
      score = s;
    }
  }
  return best;
}

// Uses up one entry per completed run, found or not. The count is 8 coordinates for a box and 0
// without one; a full log is left alone.
void log_debug(CodeRecgDebugRecord* debug, const RegionResult* out) {
  if (debug == nullptr || debug->debug_flag != 1 || debug->entry_index >= kRecgDebugEntries) return;
  const uint32_t e = debug->entry_index++;
  debug->counts[e] = 8u * (uint32_t)out->found;
  for (int k = 0; k < 4; ++k) {
    debug->boxes[e][0][2 * k] = out->corner[k].x;
    debug->boxes[e][0][2 * k + 1] = out->corner[k].y;
  }
}

int32_t run(const RegionInput* in, int32_t params[2], RegionResult* out, RegionStage* stage,
            CodeRecgDebugRecord* debug, bool two_d) {
  void* net = two_d ? stage->net_2d : stage->net_1d;
  int32_t st = check(in, params, out, stage, net);
  if (st != 0) return st;
  // `params[0]` carries the threshold in and the angle out, so it is read before being
  // overwritten, and a caller must set it again before each run.
  const int32_t threshold = params[0];
  RegionGeometry g;
  // The same geometry cuts the patch and later maps the corners back, so it must not change in
  // between.
  st = two_d ? region_setup_2d(in, &g) : region_setup_1d(in, &g);
  if (st != 0) return st;
  params[0] = g.angle;
  params[1] = g.angle + 90;
  const int32_t pw = two_d ? kRegion2dSide : kRegion1dWidth;
  const int32_t ph = two_d ? kRegion2dSide : kRegion1dHeight;
  region_cut_patch(in, &g, stage->patch, pw, ph);
  const float info[3] = {(float)ph, (float)pw, 1.0f};
  const RecgNetInput input[2] = {{ph, pw, ZNANN_TYPE_U8, stage->patch},
                                 {1, 3, ZNANN_TYPE_F32, info}};
  RecgNetOutput o;
  st = recg_net_process(net, 2, input, &o);
  if (st != 0) return st;
  // Reached only after the net has run; on an earlier error `out` keeps its old content.
  out->found = 0;
  const int32_t b = best_box(o, threshold);
  if (b >= 0) {
    const float* box = o.data[0] + (int64_t)b * kRegionBoxFloats;
    out->found = 1;
    int32_t first = 0;
    if (two_d) {
      // Classes 0 to 3 name the starting corner, and 4 to 7 the same corners mirrored. Class 6
      // gives mirrored = 1 and first = 2, so the net's corners are returned in the order 2, 1, 0,
      // 3.
      const float cls = box[9];
      int32_t c = cls >= 0.0f && cls < 8.0f ? (int32_t)cls : 0;  // unknown classes read as 0
      out->mirrored = c > 3 ? 1 : 0;
      if (c > 3) c -= 4;
      out->flag = 1;
      first = c;
    }
    for (int k = 0; k < 4; ++k) {
      // 2-D: corner `first`, then first - 1, ... (mod 4); 1-D: the net's order.
      const int32_t j = two_d ? (first - k + 4) & 3 : k;
      out->corner[k] = region_map_back(box[2 * j], box[2 * j + 1], pw, ph, &g);
    }
  }
  log_debug(debug, out);
  return 0;
}

}  // namespace

int32_t recg_region_net_1d(const RegionInput* in, int32_t params[2], RegionResult* out,
                           RegionStage* stage, CodeRecgDebugRecord* debug) {
  // Tested here because `run` reads the net from the stage before its own argument check.
  if (stage == nullptr) return CR_ERR_NULL;
  return run(in, params, out, stage, debug, false);
}

int32_t recg_region_net_2d(const RegionInput* in, int32_t params[2], RegionResult* out,
                           RegionStage* stage, CodeRecgDebugRecord* debug) {
  if (stage == nullptr) return CR_ERR_NULL;
  return run(in, params, out, stage, debug, true);
}

// Kind 0 selects the 1-D net and kind 1 the 2-D net; other kinds return -1 with `params` and `out`
// untouched.
int32_t recg_run_region_net(int32_t kind, const RegionInput* in, int32_t params[2],
                            RegionResult* out, RegionStage* stage, CodeRecgDebugRecord* debug) {
  if (kind == 0) return recg_region_net_1d(in, params, out, stage, debug);
  if (kind == 1) return recg_region_net_2d(in, params, out, stage, debug);
  return -1;
}
