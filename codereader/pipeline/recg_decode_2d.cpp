// 2-D road of the decode stage: the orientation sub-stage refines the
// candidate, the 2-D dispatch tries the Data Matrix and QR branches on it.
#include <string.h>

#include <algorithm>

#include "codereader/code2d/code2d_status.h"
#include "codereader/pipeline/recg_decode.h"

namespace {

// Wraps the same pixels without copying them. The const is cast away only because the plane field
// is not const.
CodeRecgImage as_image(const RecgPlane* p) {
  CodeRecgImage im{};
  im.format = p->format;
  im.width = p->width;
  im.height = p->height;
  im.stride[0] = p->stride;
  im.plane[0] = const_cast<uint8_t*>(p->pixels);
  return im;
}

int32_t round32(int32_t v) { return (v + 31) & ~31; }

// The 2-D road reads inside the caller's image: the edge of the zero padding
// would pass for a symbol edge to the angle estimate and to the locators.
// Below the branch entries' 64-pixel floor it keeps the padding that the floor
// needs, so a small image still gets its attempt.
constexpr int32_t kEntryFloor = 64;

// Only the sides shrink; pixels and stride stay, so rows are still found correctly. A content side
// of 100 in 128 gives 100, one of 40 in 64 gives 64, and one of 40 in 50 gives 50. A content side
// below 1, or not smaller than the padded side, gives the padded side.
RecgPlane content_view(const RecgPlane* p) {
  auto side = [](int32_t content, int32_t padded) {
    if (content < 1 || content >= padded) return padded;
    return std::max(content, std::min(padded, kEntryFloor));
  };
  RecgPlane v = *p;
  v.width = side(p->content_width, p->width);
  v.height = side(p->content_height, p->height);
  return v;
}

}  // namespace

int32_t recg_decode_layout_2d(int32_t max_width, int32_t max_height, uint32_t mask,
                              RecgBlocks* b, CodeRecgDecodeStage* s, int64_t* work_bytes) {
  *work_bytes = 0;
  if ((mask & kRecgMask2d) == 0) return 0;
  const int32_t pw = round32(max_width), ph = round32(max_height);
  // Stand-alone handles for measuring, because the carved ones may not exist in that pass.
  OrientHandle probe_o{};
  Recg2dHandle probe_d{};
  auto* oh = static_cast<OrientHandle*>(recg_take(b, kRecgHost0, kOrientHandleBytes));
  auto* dh = static_cast<Recg2dHandle*>(recg_take(b, kRecgHost0, kRecg2dHandleBytes));
  int64_t planes = 0, estimator = 0, areas = 0, dispatch_work = 0;
  // Each step runs only if the one before succeeded, so the first error is the one returned. The
  // estimator's need is asked of the probe that orient_create has just set up.
  int32_t st = orient_create(&probe_o, pw, ph, nullptr, &planes);
  if (st == 0) st = orient_get_mem_size(&probe_o, pw, ph, nullptr, &estimator, nullptr);
  if (st == 0) st = recg2d_layout(&probe_d, pw, ph, nullptr, nullptr, 0, nullptr, &areas);
  if (st == 0) st = recg2d_get_work_size(&probe_d, pw, ph, mask & kRecgMask2d, &dispatch_work);
  if (st != 0) return st;
  auto* plane_mem = static_cast<uint8_t*>(recg_take(b, kRecgHost1, (uint64_t)planes));
  auto* area_mem = static_cast<uint8_t*>(recg_take(b, kRecgHost1, (uint64_t)areas));
  if (b->carve && b->overflow) return CR_ERR_OVERFLOW;
  *work_bytes = std::max(estimator, dispatch_work);
  if (s == nullptr || !b->carve) return 0;
  memset(oh, 0, kOrientHandleBytes);
  st = orient_create(oh, pw, ph, plane_mem, &planes);
  if (st != 0) return st;
  // The dispatch's areas are placed now; its work pointer follows in the bind.
  st = recg2d_layout(dh, pw, ph, area_mem, nullptr, 0, nullptr, &areas);
  if (st != 0) return st;
  s->orient = oh;
  s->dispatch = dh;
  return 0;
}

void recg_decode_bind_2d(CodeRecgDecodeStage* s) {
  s->region_context = {s->region, s->debug};
  // The callback keeps a pointer into the stage itself, so the stage must stay at its address
  // after this.
  s->region_net = {recg_region_orient_run, &s->region_context};
  if (s->orient != nullptr) s->orient->estimator_work = s->work;
  if (s->dispatch != nullptr) {
    // The orientation estimator and the dispatch use the same bytes, so nothing the estimator
    // leaves there may be relied on once the dispatch runs.
    s->dispatch->work = s->work;
    s->dispatch->work_bytes = s->work_bytes;
  }
}

int32_t recg_decode_candidate_2d(const RecgPlane* padded, CodeRecgCandidate* c, int32_t* success,
                                 CodeRecgResult* r, CodeRecgDecodeStage* s,
                                 CodeRecgTraceWord* trace) {
  const RecgDecodeSetup* u = s->setup;
  // Both handles are null when the creation mask had no 2-D type; a 2-D candidate then ends with
  // an error, whatever the configuration asks for.
  if (s->orient == nullptr || s->dispatch == nullptr) return CR_ERR_NULL;
  const RecgPlane view = content_view(padded);
  const RecgPlane* image = &view;
  const CodeRecgImage im = as_image(image);
  const OrientConfig oc = {u->config[kRecgKeyMaxCodeSize - 1], u->type_2d & kRecgMask2d,
                           u->config[kRecgKeySampleLevel - 1],
                           u->config[kRecgKeyCodePolarity - 1], &s->region_net};
  orient_set_config(&oc, s->orient);
  s->orient->trace = trace;
  int32_t st = orient_process(&im, c, s->orient);
  if (st != 0) return st;
  // The configuration must ask for Data Matrix and the creation mask must have built both parts;
  // otherwise the candidate goes on to the dispatch.
  const bool dm = (u->type_2d & kRecgDm) != 0 && s->dm_size != nullptr && s->dm_reader != nullptr;
  // A failure here or in the reader below ends the candidate with no result and no error, and the
  // dispatch is not tried, even with QR enabled. An orientation failure, in contrast, is returned.
  if (dm && dmsize_rectify(image, c, s, trace) != 0) return 0;
  recg_result_init(c, r);
  if ((u->type_2d & kRecgMask2d) == 0) return 0;
  // Symbols above 52 modules are not rectified: the classic branches read them.
  if (dm && c->too_large == 0) {
    DmreadOutput out{};
    if (dmread_candidate(s->rectified, c->work_width, c->work_height, c, 8, &out, s->dm_reader,
                         trace) != 0)
      return 0;
    // With another status the candidate falls through to the dispatch for a second attempt.
    if (out.status == 1) {
      // recg_result_init left the corners of a 2-D result at zero, so they are filled only once a
      // reading exists.
      memcpy(r->corner, c->refined, sizeof(r->corner));
      recg_result_set_text(r, out.text, out.length, s->text_room);
      r->angle = out.angle;
      r->kind = 129;
      r->errors = out.errors;
      r->roots = out.roots;
      r->symbol_size = out.size_index;
      r->polarity = out.polarity;
      *success = 1;
      return 0;
    }
  }
  Recg2dHandle* d = s->dispatch;
  d->trace = trace;
  int32_t count = 0;
  st = recg2d_check_input(&im, c, &count, d, d->results);
  if (st != 0) return st;
  // These are the sizes of the content view, matching im, not those of the padded image.
  d->width = image->width;
  d->height = image->height;
  // The configuration is loaded before it is unpacked, and both come before the branches run.
  recg2d_load_config(d, u->config);
  recg2d_unpack_config(d);
  st = recg2d_process_candidates(&im, 1, c, &count, d->results, d);
  // Status 1 is let through like 0, and the count then decides whether there is a result.
  if (st != 0 && st != 1) return st;
  if (count < 1) return 0;
  const CodeRecgResult2D& x = d->results[0];
  memcpy(r->corner, x.corner, sizeof(r->corner));
  recg_result_set_text(r, x.data, x.length, s->text_room);
  r->angle = (int32_t)x.angle;
  r->kind = x.kind;
  // The module size is scaled by the sample level, with level 0 counted as 1: a size of 5 gives 10
  // at level 2 and stays 5 at level 0.
  r->module_10 = x.module_size * (int32_t)std::max<uint32_t>(u->config[kRecgKeySampleLevel - 1], 1);
  r->errors = x.branch[1];
  r->roots = x.branch[2];
  r->symbol_size = x.symbol_size;
  *success = 1;
  return 0;
}
