/*
 * Builds, feeds, runs and releases the stage that reads one candidate. Measuring and carving both
 * go through recg_decode_create, so the block needs are counted in the same order as the blocks
 * are later handed out. After creation, recg_decode_set_image must fill the setup before
 * recg_decode_process runs, because both roads take their type masks from it. A candidate of kind
 * 1 goes to the 2-D road; one of kind 0 is first cut into a reading strip and then read from it.
 * The sub-stages share one work area and pass their findings on through the candidate and the
 * stage.
 */
#include "codereader/pipeline/recg_decode.h"

#include <math.h>
#include <string.h>

#include "codereader/code2d/code2d_status.h"

int32_t recg_decode_mem_size(int32_t max_width, int32_t max_height, uint32_t mask,
                             void* const models[kRecgModelCount],
                             void* const contexts[kRecgModelCount], CodeRecgMemTab* tab) {
  if (tab == nullptr) return CR_ERR_NULL;
  RecgBlocks b;
  recg_blocks_measure(&b);
  // The create call is an argument, so it has finished adding its needs to b before the table is
  // filled from b.
  return recg_blocks_measure_stage(
      &b, recg_decode_create(max_width, max_height, mask, models, contexts, &b, nullptr), tab);
}

int32_t recg_decode_create(int32_t max_width, int32_t max_height, uint32_t mask,
                           void* const models[kRecgModelCount],
                           void* const contexts[kRecgModelCount], RecgBlocks* b,
                           CodeRecgDecodeStage** stage) {
  if (mask < 1 || mask > 255) return CR_ERR_RANGE;
  auto* s = static_cast<CodeRecgDecodeStage*>(recg_take(b, kRecgHost0, sizeof(CodeRecgDecodeStage)));
  auto* setup = static_cast<RecgDecodeSetup*>(recg_take(b, kRecgHost0, sizeof(RecgDecodeSetup)));
  auto* strip = static_cast<uint8_t*>(recg_take(b, kRecgHost1, kRecgStripBytes));
  auto* rect = static_cast<uint8_t*>(recg_take(b, kRecgHost1, kRecgRectifiedBytes));
  // Tested before the first net is created, so there is nothing to release on this return.
  if (b->carve && b->overflow) return CR_ERR_OVERFLOW;
  // Handles of sub-stages the mask leaves out stay null, and the bind, process and release steps
  // test for that null.
  if (s != nullptr) memset(s, 0, sizeof(*s));
  int64_t work = 0, work_1d = 0;
  // Nets in the engine's creation order: region nets, 1-D reading nets, then
  // the Data Matrix ones.
  RegionStage* region = nullptr;
  int32_t st = recg_region_layout(mask, models, contexts, b, &region);
  if (st != 0) return st;
  if (s != nullptr) s->region = region;
  st = recg_decode_layout_1d(max_width, max_height, mask, models, contexts, b, s, &work_1d);
  if (st != 0) return st;
  st = recg_decode_layout_2d(max_width, max_height, mask, b, s, &work);
  if (st != 0) return st;
  st = recg_decode_layout_dm(mask, models, contexts, b, s);
  if (st != 0) return st;
  // One area of the larger need serves both roads: needs of 300000 and 500000 bytes take 500000,
  // not 800000.
  if (work_1d > work) work = work_1d;
  auto* shared = static_cast<uint8_t*>(recg_take(b, kRecgHost1, (uint64_t)work));
  if (b->carve && b->overflow) {
    recg_decode_release(s);  // no handle goes back: the reader's nets are let go
    return CR_ERR_OVERFLOW;
  }
  if (s != nullptr) {
    memset(setup, 0, sizeof(*setup));
    s->max_width = max_width;
    s->max_height = max_height;
    s->mask = mask;
    s->setup = setup;
    s->strip = strip;
    s->rectified = rect;
    s->work = shared;
    s->work_bytes = work;
    // The binds copy the work pointer, its size and the region stage into the sub-stages, so those
    // fields must be set first.
    recg_decode_bind_2d(s);
    st = recg_decode_bind_1d(s);
    if (st != 0) return st;
  }
  if (stage != nullptr) *stage = s;
  return 0;
}

void recg_decode_set_image(int32_t width, int32_t height, int32_t kind, CodeRecgDecodeStage* s,
                           const uint32_t config[kRecgConfigKeys]) {
  s->width = width;
  s->height = height;
  RecgDecodeSetup* u = s->setup;
  u->kind = kind;
  u->width = width;
  u->height = height;
  // Keys count from 1 and the array from 0, so key 15 is read from config[14].
  u->type_1d = config[kRecgKeyType1d - 1];
  u->type_2d = config[kRecgKeyType2d - 1];
  u->mask_union = u->type_1d | u->type_2d;
  u->bar_num = config[kRecgKeyBarCodeNum - 1];
  u->waiting_ms = config[kRecgKeyWaitingTime - 1];
  memcpy(u->config, config, sizeof(u->config));
}

void recg_decode_set_debug(CodeRecgDecodeStage* s, CodeRecgDebugRecord* debug) {
  // Two copies are kept: the 1-D road passes s->debug straight to the region net, while the 2-D
  // road reaches it through region_context. Setting one alone would leave the other road on the
  // previous record.
  s->debug = debug;
  s->region_context.debug = debug;
}

void recg_result_init(const CodeRecgCandidate* c, CodeRecgResult* r) {
  r->kind = 0;
  r->text_length = 0;
  r->symbol_count = 0;
  r->errors = 0;
  r->roots = 0;
  r->polarity = 0;
  if (r->symbols != nullptr) memset(r->symbols, 0, 1024);
  if (r->text != nullptr) memset(r->text, 0, 256);
  // A 1-D candidate already has its final angle, width and corners here, so this must run after
  // code1d_prepare_candidate. A 2-D result gets its angle and corners from the branch that reads
  // it.
  if (c->kind == 0) {
    r->angle = (int32_t)c->angle;
    r->module_10 = c->module_1d;
    memcpy(r->corner, c->refined, sizeof(r->corner));
  } else {
    r->angle = 0;
    r->module_10 = c->module_2d;
    memset(r->corner, 0, sizeof(r->corner));
  }
}

void recg_result_set_text(CodeRecgResult* r, const void* text, int32_t length, int32_t room) {
  if (length < 0) length = 0;
  // With room 300, 299 bytes and the NUL fit. A text of 400 bytes is then cut to 299 while
  // text_length says 400. The buffer must hold at least 256 bytes whatever room says.
  const int32_t fits = room > kRecgTextRoom ? room - 1 : kRecgTextRoom;
  const int32_t kept = length < fits ? length : fits;
  if (kept > 0) memcpy(r->text, text, (size_t)kept);
  r->text[kept] = 0;
  r->text_length = length;
}

int32_t recg_decode_process(const RecgPlane* image, CodeRecgCandidate* c, int32_t* success,
                            CodeRecgResult* r, CodeRecgDecodeStage* s, CodeRecgTraceWord* trace) {
  if (image == nullptr || c == nullptr || success == nullptr || r == nullptr || s == nullptr ||
      s->setup == nullptr)
    return CR_ERR_NULL;
  *success = 0;
  if (image->format != 1) return CR_ERR_FORMAT;
  // The limit is the created size rounded up to a multiple of 32, as the sub-stages were measured:
  // a maximum width of 1000 admits 1024.
  if (image->width > ((s->max_width + 31) & ~31) || image->height > ((s->max_height + 31) & ~31))
    return CR_ERR_IMAGE_SIZE;
  if (r->text == nullptr) return CR_ERR_NULL;
  if (c->kind != 0 && c->kind != 1) return CR_ERR_GENERIC;
  code2d_trace(trace, 30);
  if (c->kind == 1) return recg_decode_candidate_2d(image, c, success, r, s, trace);
  const int32_t st = code1d_prepare_candidate(image, c, s, trace);
  if (st != 0) return st;
  recg_result_init(c, r);
  // With no 1-D type configured the result still carries the geometry, but success stays 0.
  if ((s->setup->type_1d & kRecgMask1d) == 0) return 0;
  return code1d_read_candidate(c, success, r, s, trace);
}

int32_t recg_decode_release(CodeRecgDecodeStage* stage) {
  if (stage == nullptr) return 0;
  // A refusal here is kept until the end, so the readers are still released.
  const int32_t region = recg_region_release(stage->region);
  if (stage->reader_1d != nullptr) {
    code1d_reader_release(stage->reader_1d);
    stage->reader_1d = nullptr;
  }
  if (stage->dm_reader != nullptr && dmread_release(stage->dm_reader) != 0)
    return kRecgEngineRefused;
  return region != 0 ? kRecgEngineRefused : 0;
}
