// The class-score drivers: the feature network compared with the reference
// bank (kind 3) and the map network (kind 4), their flaw-class planes turned
// into bytes with the strip padding removed.
#include <algorithm>
#include <cstring>

#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/regions/flaw_step.h"
#include "zrkcnn/flaw/stages/flaw_stages.h"
#include "zrkcnn/flaw/stages/stage_check.h"

using namespace zrkcnn_flaw;

namespace {

// Planes 1 .. cln - 1 of `prob` as bytes, the padding cropped away.
int32_t to_bytes(const ZRKCNN_FLAW_PROB& prob, const ZRKCNN_FLAW_IMG* strip,
                 const ZRKCNN_FLAW_STAGE_PARAM* p, ZRKCNN_FLAW_STAGE_RESULT* result,
                 int32_t** step) {
  // Padding is subtracted once per axis: a 1000 x 600 strip with pad_cols 40 and pad_rows 24 gives
  // a 960 x 576 result. Negative padding, or padding that leaves no rows or columns, is refused
  // before anything is written.
  const int32_t rows = strip->dims.height, width = strip->dims.width;
  const int32_t h = rows - p->pad_rows, w = width - p->pad_cols;
  if (p->pad_rows < 0 || p->pad_cols < 0 || h <= 0 || w <= 0) return FLAW_SIZE;
  // The strip size is passed beside prob because prob may still be on the smaller feature grid, as
  // in the single-strip gtype 1 case of FeatureMap.
  ZRKCNN_FLAW_ScoreToBytes(&prob, rows, width, p->pad_rows, p->pad_cols, result->data, step);
  // The count leaves out the background plane. SimilarityStage and MapStage both replace it with 1
  // once this returns.
  result->dims = ZRKCNN_FLAW_DIMS{w, h, w, p->cln - 1};
  return 0;
}

}  // namespace

extern "C" int32_t ZRKCNN_FLAW_SimilarityDriver(const ZRKCNN_FLAW_IMG* strip,
                                                const ZRKCNN_FLAW_STAGE_PARAM* param,
                                                const ZRKCNN_FLAW_BLOCK* work,
                                                ZRKCNN_FLAW_STAGE_RESULT* result, float* slot,
                                                const ZRKCNN_FLAW_INSTANCES* nets,
                                                int32_t** step) {
  int32_t rc = driver_check(strip, param, work, result, nets, step);
  if (rc != 0) return rc;
  // driver_check also passes kinds 0, 1 and 4, and it has tested nets->c only for kind 3, so the
  // kind must be settled before that network is used.
  if (param->tm != 3) return FLAW_GENERIC;
  step_mark(step, 3301);
  ZRKCNN_FLAW_STRIP_LAYOUT layout;
  uint64_t host[4];
  rc = ZRKCNN_FLAW_StripStageLayout(work->host, &strip->dims, param, &layout, host, step);
  if (rc != 0) return rc;
  step_mark(step, 3304);
  // The network gets its own slice, not work->host, because the layout for kind 3 places a
  // reserved score area in front of it.
  const ZRKCNN_FLAW_BLOCK sim = {layout.net_work, work->device};
  return ZRKCNN_FLAW_SimilarityStage(strip, param, &sim, result, slot, nets->c, step);
}

// Wraps FeatureMap: it hands over a private parameter copy and the optional slot, then reduces the
// reported dims to a single packed plane.
extern "C" int32_t ZRKCNN_FLAW_SimilarityStage(const ZRKCNN_FLAW_IMG* strip,
                                               const ZRKCNN_FLAW_STAGE_PARAM* param,
                                               const ZRKCNN_FLAW_BLOCK* work,
                                               ZRKCNN_FLAW_STAGE_RESULT* result, float* slot,
                                               void* feature, int32_t** step) {
  step_mark(step, 1500);
  if (param == nullptr || result == nullptr) return FLAW_NULL;
  // FeatureMap writes the real feature grid into its parameters, so it works on a copy and the
  // caller's bank description keeps the planned grid.
  ZRKCNN_FLAW_STAGE_PARAM p = *param;
  result->slot = slot;
  step_mark(step, 1501);
  const int32_t rc = ZRKCNN_FLAW_FeatureMap(strip, &p, work, result, feature, step);
  if (rc != 0) return rc;
  step_mark(step, 1502);
  result->dims.pitch = result->dims.width;
  result->dims.planes = 1;
  return 0;
}

// Runs the feature network once and turns its output into class planes in one of two ways. With
// gtype 0, or gtype 1 over several strips, the features are compared with the bank, passed through
// softmax and enlarged to the strip size. With gtype 1 and a single strip, the output already
// holds class planes and is used where it lies.
extern "C" int32_t ZRKCNN_FLAW_FeatureMap(const ZRKCNN_FLAW_IMG* strip,
                                          ZRKCNN_FLAW_STAGE_PARAM* param,
                                          const ZRKCNN_FLAW_BLOCK* work,
                                          ZRKCNN_FLAW_STAGE_RESULT* result, void* feature,
                                          int32_t** step) {
  // The argument check expects an image, so one is built around result->data. A null result is
  // passed on as null and is not dereferenced here.
  const ZRKCNN_FLAW_IMG out_img = {result ? result->data : nullptr, {}};
  int32_t rc =
      ZRKCNN_FLAW_CheckSimilarityArgs(strip, param, work, result ? &out_img : nullptr, feature,
                                      step);
  if (rc != 0) return rc;
  step_mark(step, 10601);
  const int32_t rows = strip->dims.height, width = strip->dims.width;
  // This copy is taken before param->bank is overwritten below, so bank.fh and bank.fw keep
  // meaning the planned grid for the rest of the function.
  const ZRKCNN_FLAW_BANK bank = param->bank;
  // Counts of zero or less are treated as one strip. For groups this also keeps the division of
  // bank.entries from dividing by zero.
  const int32_t strips = std::max(param->desc.strip_count, 1);
  const int32_t groups = std::max(bank.strips, 1);
  const int32_t gtype = param->desc.gtype, cln = param->cln;
  ZRKCNN_FLAW_SIM_BUFS bufs = {};
  uint64_t inst = 0, block = 0;
  rc = ZRKCNN_FLAW_SimilarityLayout(work->host, &strip->dims, param, &inst, &block, &bufs, step);
  if (rc != 0) return rc;
  step_mark(step, 10602);
  ZRKCNN_FLAW_NET_IN in = {};
  in.skip = param->host_only;
  in.n = 1, in.c = strip->dims.planes, in.h = rows, in.w = width;
  in.data = strip->data;
  // The condition matches the gtype 1 half of the bank branch below, so the two must change
  // together: there the output is compared with the bank, while a single strip reads class planes
  // from it.
  const int32_t last = gtype == 1 && strips > 1 ? -4 : -1;
  step_mark(step, 10606);
  ZRKCNN_FLAW_NET_OUT out = {};
  step_mark(step, 10607);
  rc = ZRKCNN_FLAW_NetProcessTo(feature, 0, &in, ZRKCNN_FLAW_NET_IN_BYTES, &out,
                                ZRKCNN_FLAW_NET_OUT_BYTES, last);
  if (rc != 0) return rc;
  // A zero return code alone does not prove that there is output to read.
  if (out.data == nullptr) return FLAW_NULL;
  step_mark(step, 10608);
  const int64_t oh = out.h, ow = out.w, oc = out.c, positions = oh * ow;
  // The bank entries and the float buffers are laid out for the planned
  // feature grid; a larger output would be read or written past them.
  const int64_t grid = int64_t(bank.fh) * bank.fw;
  if (positions <= 0 || positions > grid) return FLAW_SIZE;
  // From here on param carries the grid the network really produced, while the local bank still
  // has the planned one.
  param->bank.fh = int32_t(oh);
  param->bank.fw = int32_t(ow);
  ZRKCNN_FLAW_PROB prob = {1, cln - 1, rows, width, bufs.resized};
  const int64_t area = int64_t(rows) * width;
  if (gtype == 0 || (gtype == 1 && strips > 1)) {
    // gtype 0 scores two classes, so one plane remains after the background is dropped. gtype 1
    // scores all cln classes and keeps cln - 1.
    const int32_t k = gtype == 0 ? 2 : cln;
    const int32_t mode = gtype == 0 ? 0 : 1;
    if (bank.data == nullptr) return FLAW_NULL;
    if (bank.current_strip < 0 || bank.current_strip >= groups) return FLAW_SIZE;
    // Logits need k floats per grid position and the enlarged map k - 1 floats per strip pixel. A
    // 64 x 32 grid with k = 2 needs 4096 logit floats, and a 1024 x 512 strip then needs 524288
    // resized floats.
    if (oc < bank.fc || uint64_t(positions) * k > bufs.logit_floats ||
        uint64_t(area) * (k - 1) > bufs.resized_floats)
      return FLAW_SIZE;
    // The entries are divided evenly among the strips: 120 entries in 4 groups give 30 for
    // current_strip. The real grid and the planned grid are both passed, since the output may be
    // smaller than the grid the bank was laid out for.
    ZRKCNN_FLAW_CosineScores(out.data, bufs.logits, bank.data, 1, bank.entries / groups, bank.fc,
                             int32_t(oh), int32_t(ow), bank.scale, bank.current_strip, bank.fh,
                             bank.fw, k, mode);
    ZRKCNN_FLAW_Softmax(bufs.logits, bufs.probs, k, int32_t(oh), int32_t(ow));
    // Starting at probs + positions skips plane 0, the background, which is why only k - 1 planes
    // are enlarged. Softmax has to run first because it needs the background logits too.
    ZRKCNN_FLAW_ResizeBilinear(bufs.probs + positions, bufs.resized, k - 1, int32_t(oh),
                               int32_t(ow), rows, width);
    prob.planes = k - 1;
  } else if (gtype == 1) {
    if (oc < cln) return FLAW_SIZE;
    // Neither softmax nor resizing is applied here. The planes stay on the feature grid, and the
    // pointer skips the background plane.
    prob = ZRKCNN_FLAW_PROB{1, cln - 1, int32_t(oh), int32_t(ow), out.data + positions};
  } else {
    return FLAW_GENERIC;
  }
  result->net_dims = ZRKCNN_FLAW_DIMS{int32_t(ow), int32_t(oh), int32_t(ow), int32_t(oc)};
  if (result->slot != nullptr) {
    // One bank entry: fc planes of the planned grid.
    if (oc * positions > int64_t(bank.fc) * grid) return FLAW_SIZE;
    std::memcpy(result->slot, out.data, size_t(oc * positions) * sizeof(float));
  }
  return to_bytes(prob, strip, param, result, step);
}

// Kind 4 carves no strip layout, because MapStage takes nothing from the work memory; driver_check
// still insists on a host block.
extern "C" int32_t ZRKCNN_FLAW_MapDriver(const ZRKCNN_FLAW_IMG* strip,
                                         const ZRKCNN_FLAW_STAGE_PARAM* param,
                                         const ZRKCNN_FLAW_BLOCK* work,
                                         ZRKCNN_FLAW_STAGE_RESULT* result,
                                         const ZRKCNN_FLAW_INSTANCES* nets, int32_t** step) {
  const int32_t rc = driver_check(strip, param, work, result, nets, step);
  if (rc != 0) return rc;
  if (param->tm != 4) return FLAW_GENERIC;
  step_mark(step, 3301);
  step_mark(step, 3304);
  return ZRKCNN_FLAW_MapStage(strip, param, work, result, nullptr, nets->d, step);
}

extern "C" int32_t ZRKCNN_FLAW_MapStage(const ZRKCNN_FLAW_IMG* strip,
                                        const ZRKCNN_FLAW_STAGE_PARAM* param,
                                        const ZRKCNN_FLAW_BLOCK* work,
                                        ZRKCNN_FLAW_STAGE_RESULT* result, float* slot, void* map,
                                        int32_t** step) {
  (void)work;  // the map network's output is read where the engine left it
  (void)slot;  // no caller asks for the raw map
  step_mark(step, 1500);
  if (param == nullptr || result == nullptr) return FLAW_NULL;
  const ZRKCNN_FLAW_STAGE_PARAM p = *param;
  step_mark(step, 1501);
  const int32_t rc = ZRKCNN_FLAW_MapOutput(strip, &p, result, map, step);
  if (rc != 0) return rc;
  step_mark(step, 1502);
  // The cropped map is reported as one packed plane, as in SimilarityStage.
  result->dims.pitch = result->dims.width;
  result->dims.planes = 1;
  return 0;
}

// Runs the map network on the strip and crops its class planes straight from the engine's output,
// with no bank comparison, softmax or resizing.
extern "C" int32_t ZRKCNN_FLAW_MapOutput(const ZRKCNN_FLAW_IMG* strip,
                                         const ZRKCNN_FLAW_STAGE_PARAM* param,
                                         ZRKCNN_FLAW_STAGE_RESULT* result, void* map,
                                         int32_t** step) {
  step_mark(step, 10601);
  if (strip == nullptr || strip->data == nullptr || param == nullptr || result == nullptr ||
      result->data == nullptr || map == nullptr)
    return FLAW_NULL;
  step_mark(step, 10606);
  const int32_t rows = strip->dims.height, width = strip->dims.width;
  ZRKCNN_FLAW_NET_IN in = {};
  in.skip = param->host_only;
  in.n = 1, in.c = strip->dims.planes, in.h = rows, in.w = width;
  in.data = strip->data;
  ZRKCNN_FLAW_NET_OUT out = {};
  step_mark(step, 10607);
  const int32_t rc =
      ZRKCNN_FLAW_NetProcess(map, 0, &in, ZRKCNN_FLAW_NET_IN_BYTES, &out, ZRKCNN_FLAW_NET_OUT_BYTES);
  if (rc != 0) return rc;
  if (out.data == nullptr) return FLAW_NULL;
  step_mark(step, 10608);
  // The raw output size is recorded before it is tested, so it is available even when the call
  // returns FLAW_SIZE.
  result->net_dims = ZRKCNN_FLAW_DIMS{int32_t(out.w), int32_t(out.h), int32_t(out.w),
                                      int32_t(out.c)};
  // The map holds class probabilities at the strip size, background first.
  if (int64_t(out.h) != rows || int64_t(out.w) != width || int64_t(out.c) < param->cln ||
      param->cln < 2)
    return FLAW_SIZE;
  // One plane of rows x width floats is skipped to pass the background: for a strip 512 wide and
  // 256 high, class 1 starts at float 131072.
  const ZRKCNN_FLAW_PROB prob = {1, param->cln - 1, rows, width,
                                 out.data + int64_t(rows) * width};
  return to_bytes(prob, strip, param, result, step);
}
