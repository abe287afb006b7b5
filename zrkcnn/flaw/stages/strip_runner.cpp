// The strip runners: pad the strip copied into the image buffer, run the
// kind's driver on it and say where the strip's result lies.
#include <cstring>

#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/regions/flaw_step.h"
#include "zrkcnn/flaw/regions/flaw_strip_ops.h"
#include "zrkcnn/flaw/stages/flaw_stages.h"
#include "zrkcnn/flaw/stages/stage_trace.h"

using namespace zrkcnn_flaw;

namespace {

// Returns what n lacks to the next multiple of unit: 100 with unit 32 gives 28, and 96 gives 0. A
// unit of zero or less means no padding and keeps the division from failing.
int32_t pad_to(int32_t n, int32_t unit) {
  if (unit <= 0) return 0;
  return int32_t((int64_t(n) + unit - 1) / unit * unit - n);
}

// The result is not copied: data points at the runtime's strip_result, which the next strip run on
// the same runtime writes again. A null out is accepted, and the result then simply stays in that
// buffer.
void fill_out(ZRKCNN_FLAW_STAGE_OUT* out, const ZRKCNN_FLAW_RUNTIME* rt, int32_t w, int32_t h) {
  if (out == nullptr) return;
  out->kind = 1;
  out->width = w;
  out->height = h;
  out->pitch = w;
  out->data = rt->strip_result;
}

// Kinds 3 and 4: mirrored (reflect-101) rows and columns up to multiples of
// padszie, the smaller half first.
int32_t pad_multiple(const ZRKCNN_FLAW_IMG* strip, const ZRKCNN_FLAW_RUNTIME* rt,
                     ZRKCNN_FLAW_IMG* padded, int32_t* pad_h, int32_t* pad_w, int32_t** step) {
  const ZRKCNN_FLAW_DIMS& d = strip->dims;
  // With tm 4 the strip is padded whatever the version; otherwise padding starts at version 1.8,
  // and an older model gets its strip at the size it came.
  const bool pads = rt->tm == 4 || rt->version >= 1.8f;
  const int32_t ph = pads ? pad_to(d.height, rt->padszie) : 0;
  const int32_t pw = pads ? pad_to(d.width, rt->padszie) : 0;
  if (d.planes != 1 && d.planes != 3) return FLAW_SIZE;
  // The strip buffer holds a strip of the working size.
  if (int64_t(d.width) + pw > rt->work_width || int64_t(d.height) + ph > rt->work_height)
    return FLAW_IMAGE_SIZE;
  // The mirror reads inside the strip only: every pad narrower than the strip.
  if (d.pitch != d.width) return FLAW_STRIDE;  // the mirror reads packed rows
  // The larger half of the pad decides: a pad of 5 splits into 2 and 3. Reflect-101 does not
  // repeat the edge row, so 3 mirrored rows need at least 4 rows in the strip; with 3 the mirror
  // would read past the end.
  if (ph - (ph >> 1) >= d.height || pw - (pw >> 1) >= d.width) return FLAW_SIZE;
  const int64_t plane = int64_t(d.width) * d.height;
  if (ph == 0 && pw == 0) {
    step_mark(step, 1015);
    // One block copy is enough because the pitch was checked to equal the width. The copy is still
    // needed, since the drivers read the strip from the padded buffer.
    std::memcpy(padded->data, strip->data, size_t(plane * d.planes));
  } else {
    step_mark(step, 1010);
    if (rt->tm == 4)
      ZRKCNN_FLAW_PadToMultipleEven(&d, ph, pw, d.planes, strip->data, padded->data, step);
    else
      ZRKCNN_FLAW_PadToMultiple(&d, ph, pw, 0, d.planes, strip->data, padded->data, step);
    step_mark(step, 1011);
  }
  // The padded strip is packed as well, so its pitch is the new width. A 100 by 60 strip with pads
  // 28 and 4 becomes 128 by 64.
  padded->dims = ZRKCNN_FLAW_DIMS{d.width + pw, d.height + ph, d.width + pw, d.planes};
  *pad_h = ph, *pad_w = pw;
  return 0;
}

}  // namespace

// Clears the whole record before filling it, so pad_rows and pad_cols are zero until a runner sets
// them. RunStrip does so after this call; doing it before would lose them. A null argument leaves
// the record as it was.
extern "C" void ZRKCNN_FLAW_StageParamOf(const ZRKCNN_FLAW_RUNTIME* rt,
                                         ZRKCNN_FLAW_STAGE_PARAM* p) {
  if (rt == nullptr || p == nullptr) return;
  std::memset(p, 0, sizeof(*p));
  p->host_only = rt->host_only;
  p->border = rt->border;
  p->stride = rt->stride;
  p->run_mode = rt->run_mode;
  p->cln = rt->cln;
  p->gpu_context = rt->gpu_context;
  p->model_a = rt->model_a;
  p->model_b = rt->model_b;
  p->model_c = rt->model_c;
  p->model_d = rt->model_d;
  p->tm = rt->tm;
  p->desc = rt->desc;
  p->margin = rt->desc.margin;
  p->bank = rt->bank;
}

// Pads the strip into strip_buf, then picks the driver by tm: 0 and 1 go to the segment driver, 3
// to the similarity driver and 4 to the map driver. Other values are refused with FLAW_GENERIC
// before anything is padded. The output record is filled only after the driver succeeds, so on an
// error it keeps its old contents.
extern "C" int32_t ZRKCNN_FLAW_RunStrip(const ZRKCNN_FLAW_IMG* strip, ZRKCNN_FLAW_RUNTIME* rt,
                                        ZRKCNN_FLAW_STAGE_OUT* out,
                                        const ZRKCNN_FLAW_TRACE* trace) {
  int32_t** step = stage_cell(trace);
  if (step == nullptr) return FLAW_NULL;
  step_mark(step, 1000);
  step_mark(step, 1001);
  if (strip == nullptr || strip->data == nullptr || rt == nullptr || rt->strip_buf == nullptr ||
      rt->strip_result == nullptr)
    return FLAW_NULL;
  ZRKCNN_FLAW_IMG padded = {rt->strip_buf, {}};
  int32_t pad_h = 0, pad_w = 0, rc = 0;
  if (rt->tm == 3 || rt->tm == 4) {
    rc = pad_multiple(strip, rt, &padded, &pad_h, &pad_w, step);
  } else if (rt->tm == 0 || rt->tm == 1) {
    // The border is the total added to each dimension, not the amount per side: a width of 800
    // with border 32 becomes 832.
    const int32_t b = rt->border;
    rc = ZRKCNN_FLAW_CheckBorderArgs(strip, uint32_t(b), rt->stage_work,
                                     uint32_t(rt->img_pad_type), &padded, step);
    if (rc == 0 && strip->dims.pitch != strip->dims.width) rc = FLAW_STRIDE;
    // The strip buffer holds a strip of the working size.
    if (rc == 0 && (int64_t(strip->dims.width) + b > rt->work_width ||
                    int64_t(strip->dims.height) + b > rt->work_height))
      rc = FLAW_IMAGE_SIZE;
    // The size tests have to be behind us here, because the padding writes width + b by height + b
    // bytes per plane into strip_buf.
    if (rc == 0) {
      step_mark(step, 1200);
      ZRKCNN_FLAW_PadBorder(&strip->dims, ZRK_SIZE{b, b}, strip->dims.planes, rt->img_pad_type,
                            strip->data, padded.data, step);
      step_mark(step, 1201);
      const int32_t w = strip->dims.width + b, h = strip->dims.height + b;
      padded.dims = ZRKCNN_FLAW_DIMS{w, h, w, strip->dims.planes};
      step_mark(step, 1202);
    }
  } else {
    return FLAW_GENERIC;
  }
  if (rc != 0) return rc;
  ZRKCNN_FLAW_STAGE_PARAM param;
  ZRKCNN_FLAW_StageParamOf(rt, &param);
  // Both pads stay zero for tm 0 and 1, whose border is already in the parameter record.
  param.pad_rows = pad_h;
  param.pad_cols = pad_w;
  const ZRKCNN_FLAW_BLOCK work = {rt->stage_work, rt->device_work};
  const ZRKCNN_FLAW_INSTANCES nets = {rt->inst_a, rt->inst_b, rt->inst_c, rt->inst_d};
  ZRKCNN_FLAW_STAGE_RESULT result = {rt->strip_result, {}, {}, nullptr};
  if (rt->tm == 0 || rt->tm == 1) {
    step_mark(step, 1003);
    rc = ZRKCNN_FLAW_SegmentDriver(&padded, &param, &work, &result, &nets, step);
  } else if (rt->tm == 3) {
    step_mark(step, 1004);
    const ZRKCNN_FLAW_BANK& bank = rt->bank;
    float* slot = nullptr;
    // Entries are filled from the front: with 10 entries and 7 remaining, the next one is entry 3,
    // starting 3 * fc * fh * fw floats into the bank. The slot stays null when no entry remains,
    // when gtype is not 0 or when the bank has no data. The remaining count is read here and not
    // changed.
    const int32_t entry = bank.entries - bank.remaining;
    if (bank.remaining > 0 && rt->desc.gtype == 0 && bank.data != nullptr && entry >= 0 &&
        entry < bank.entries)
      slot = bank.data + int64_t(entry) * bank.fc * bank.fh * bank.fw;
    rc = ZRKCNN_FLAW_SimilarityDriver(&padded, &param, &work, &result, slot, &nets, step);
  } else {
    step_mark(step, 1005);
    rc = ZRKCNN_FLAW_MapDriver(&padded, &param, &work, &result, &nets, step);
  }
  if (rc != 0) return rc;
  step_mark(step, 1005);
  fill_out(out, rt, result.dims.width, result.dims.height);
  return 0;
}

// Runs a strip as a batch of tiles: reduce to one plane, pad, split into strip_buf, run the driver
// into strip_buf2, join the tile maps and crop the middle into strip_result. The steps share
// stage_work, so their order matters. The output record is filled at the very end.
extern "C" int32_t ZRKCNN_FLAW_RunPatchStrip(const ZRKCNN_FLAW_IMG* strip,
                                             ZRKCNN_FLAW_RUNTIME* rt, ZRKCNN_FLAW_STAGE_OUT* out,
                                             const ZRKCNN_FLAW_TRACE* trace) {
  int32_t** step = stage_cell(trace);
  if (step == nullptr) return FLAW_NULL;
  if (strip == nullptr || strip->data == nullptr || rt == nullptr || rt->strip_buf == nullptr ||
      rt->strip_buf2 == nullptr || rt->stage_work == nullptr || rt->strip_result == nullptr)
    return FLAW_NULL;
  const ZRKCNN_FLAW_TILING tiling = {rt->border, rt->overlap};
  ZRKCNN_FLAW_IMG grid = {rt->strip_buf, {}};
  int32_t rc = ZRKCNN_FLAW_CheckTileArgs(strip, &tiling, rt->strip_buf, rt->img_pad_type, &grid,
                                         step);
  if (rc != 0) return rc;
  if (strip->dims.pitch != strip->dims.width) return FLAW_STRIDE;
  step_mark(step, 2600);
  uint64_t bytes = 0;
  uint8_t *grey = nullptr, *pad = nullptr;
  // The grey and padded planes get their places from a layout over stage_work. The driver is
  // handed the same block later, so both planes must be used up by then; the split into strip_buf
  // sees to that.
  rc = ZRKCNN_FLAW_TileLayout(rt->stage_work, &strip->dims, &tiling, &bytes, &grey, &pad, step);
  if (rc != 0) return rc;
  step_mark(step, 2601);
  // A one-plane strip is used where it lies; just the three-plane strip is turned to grey first.
  ZRKCNN_FLAW_IMG plane = *strip;
  if (strip->dims.planes == 3) {
    ZRKCNN_FLAW_IMG g = {grey, {}};
    rc = ZRKCNN_FLAW_ToGrey(strip, &g, step);
    if (rc != 0) return rc;
    plane = g;
  }
  step_mark(step, 2602);
  ZRKCNN_FLAW_DIMS padded = {};
  rc = ZRKCNN_FLAW_PadForTiles(plane.data, &plane.dims, &tiling, rt->img_pad_type, pad, &padded,
                               step);
  if (rc != 0) return rc;
  step_mark(step, strip->dims.planes == 3 ? 2603 : 2604);
  ZRKCNN_FLAW_DIMS tiles = {};
  rc = ZRKCNN_FLAW_SplitTiles(pad, ZRK_SIZE{padded.width, padded.height}, &tiling, rt->strip_buf,
                              &tiles, step);
  if (rc != 0) return rc;
  step_mark(step, 2605);

  ZRKCNN_FLAW_STAGE_PARAM param;
  ZRKCNN_FLAW_StageParamOf(rt, &param);
  const ZRKCNN_FLAW_IMG batch = {rt->strip_buf, tiles};
  const ZRKCNN_FLAW_BLOCK work = {rt->stage_work, rt->device_work};
  const ZRKCNN_FLAW_INSTANCES nets = {rt->inst_a, rt->inst_b, rt->inst_c, rt->inst_d};
  // The maps go to a second buffer, apart from the tiles the driver reads from strip_buf.
  ZRKCNN_FLAW_STAGE_RESULT maps = {rt->strip_buf2, {}, {}, nullptr};
  rc = ZRKCNN_FLAW_PatchDriver(&batch, &param, &work, &maps, &nets, step);
  if (rc != 0) return rc;

  const int32_t w = strip->dims.width, rows = strip->dims.height;
  const ZRKCNN_FLAW_MERGE merge = {w, rows, rt->overlap};
  const ZRKCNN_FLAW_IMG map_img = {rt->strip_buf2, maps.dims};
  const ZRKCNN_FLAW_IMG res = {rt->strip_result, {}};
  rc = ZRKCNN_FLAW_CheckMergeArgs(&map_img, &merge, 1, rt->stage_work, &res, step);
  if (rc != 0) return rc;
  step_mark(step, 2300);
  uint8_t* joined = nullptr;
  // stage_work is laid out afresh for the joined map. This is possible because the driver has
  // finished and its maps lie in strip_buf2.
  rc = ZRKCNN_FLAW_MergeLayout(rt->stage_work, &maps.dims, &merge, &bytes, &joined, step);
  if (rc != 0) return rc;
  step_mark(step, 2301);
  ZRKCNN_FLAW_DIMS jd = {};
  rc = ZRKCNN_FLAW_MergeTiles(rt->strip_buf2, &maps.dims, &merge, joined, &jd, step);
  if (rc != 0) return rc;
  step_mark(step, 2302);
  // The joined map must cover the strip; a smaller one would give negative offsets below and a
  // copy from outside the map.
  if (jd.height < rows || jd.width < w) return FLAW_SIZE;
  // The strip is cut from the centre: a joined height of 300 for 256 rows gives top 22. An odd
  // surplus leaves its extra row at the bottom, so a surplus of 5 gives top 2.
  const int32_t top = (jd.height - rows) / 2, left = (jd.width - w) / 2;
  for (int32_t y = 0; y < rows; ++y)
    std::memcpy(rt->strip_result + int64_t(y) * w, joined + int64_t(top + y) * jd.width + left,
                size_t(w));
  step_mark(step, 2303);
  fill_out(out, rt, w, rows);
  return 0;
}
