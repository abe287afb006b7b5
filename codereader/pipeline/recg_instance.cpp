// Per-image instance: the records and work areas in the caller's blocks,
// the four stages, and the process operation.
#include <string.h>

#include "codereader/code2d/code2d_status.h"
#include "codereader/pipeline/code_recg.h"
#include "codereader/pipeline/recg_config.h"
#include "codereader/pipeline/recg_decode.h"
#include "codereader/pipeline/recg_kindnet.h"
#include "codereader/pipeline/recg_patch.h"
#include "codereader/pipeline/recg_pipeline.h"

namespace {

constexpr int64_t kPatchArea = (int64_t)kRecgMaxCandidates * kRecgPatchBytes;

// Both sides are rounded up to multiples of 32 first: 100 x 50 needs 128 x 64 = 8192 bytes. The
// rounding must match pad_image, which fills this area.
int64_t padded_bytes(int32_t w, int32_t h) {
  return recg_round128((int64_t)((w + 31) & ~31) * ((h + 31) & ~31));
}

// Shared by the size query and the creation, so both refuse the same parameters. The limits on
// width and height also keep the later size arithmetic within range.
int32_t check_create(const CodeRecgCreateParam* p, const CodeRecgMemTab* tab,
                     CodeRecgTrace* trace) {
  if (p == nullptr || tab == nullptr) return CR_ERR_NULL;
  const int32_t st = recg_trace_enter(trace);
  if (st != 0) return st;
  if (p->max_width < 1 || p->max_width > 8000 || p->max_height < 1 || p->max_height > 6000 ||
      p->mask < 1 || p->mask > 255 || p->extra < 1 || p->extra > 4)
    return CR_ERR_RANGE;
  if (p->model == nullptr) return CR_ERR_NULL;
  return 0;
}

// Tests the parts walk_instance takes itself, before the stages' needs are known. The sum must
// list the same pieces as its recg_take calls; a new fixed area has to be added in both places.
bool fixed_parts_fit(const CodeRecgCreateParam* p, const RecgBlocks* b) {
  const int64_t area1 =
      256 + kRecgCandidateArea + kPatchArea + padded_bytes(p->max_width, p->max_height);
  return b->limit[kRecgHost0] >= 256 && (int64_t)b->limit[kRecgHost1] >= area1;
}

// The walk of both the query and the creation; *out is block 0's record.
int32_t walk_instance(const CodeRecgCreateParam* p, RecgBlocks* b, CodeRecgInstance** out,
                      CodeRecgTraceWord* tw) {
  if (b->carve && !fixed_parts_fit(p, b)) return CR_ERR_MEM_SMALL;
  // There are two 256-byte records: the persistent one is the caller's handle, and the working one
  // is what a run modifies. CodeRecg_Process copies between them.
  auto* persistent = static_cast<CodeRecgInstance*>(recg_take(b, kRecgHost0, 256));
  auto* working = static_cast<CodeRecgInstance*>(recg_take(b, kRecgHost1, 256));
  auto* candidates = static_cast<CodeRecgCandidate*>(recg_take(b, kRecgHost1, kRecgCandidateArea));
  auto* patches = static_cast<uint8_t*>(recg_take(b, kRecgHost1, kPatchArea));
  auto* padded = static_cast<uint8_t*>(
      recg_take(b, kRecgHost1, (uint64_t)padded_bytes(p->max_width, p->max_height)));
  if (b->carve && b->overflow) return CR_ERR_OVERFLOW;
  const uint32_t mask = (uint32_t)p->mask;
  CodeRecgModelInstance* mi = p->model;
  code2d_trace(tw, 200);
  CodeRecgDetectStage* detect = nullptr;
  CodeRecgPatchStage* patch = nullptr;
  CodeRecgKindNetStage* kindnet = nullptr;
  CodeRecgDecodeStage* decode = nullptr;
  // Model 0 belongs to detection, and 1 and 2 to the 1-D and 2-D kind nets; the decode stage gets
  // the whole arrays.
  void* const kmodels[2] = {mi->model[1], mi->model[2]};
  void* const kcontexts[2] = {mi->context[1], mi->context[2]};
  int32_t st = 0;
  if (!b->carve) {
    // The query adds up the stages' own queries.
    CodeRecgMemTab need[4]{};
    // Stages are queried in the order in which they are created below. The first error stops the
    // later queries, and nothing is added to b unless all four succeed.
    st = recg_detect_mem_size(p->max_width, p->max_height, mask, mi->model[0], mi->context[0],
                              &need[0]);
    code2d_trace(tw, 201);
    if (st == 0) st = recg_patch_mem_size(p->max_width, p->max_height, &need[1]);
    code2d_trace(tw, 202);
    if (st == 0) st = recg_kindnet_mem_size(mask, kmodels, kcontexts, &need[2]);
    code2d_trace(tw, 203);
    if (st == 0)
      st = recg_decode_mem_size(p->max_width, p->max_height, mask, mi->model, mi->context,
                                &need[3]);
    for (int k = 0; k < 4 && st == 0; ++k) st = recg_blocks_add(b, &need[k]);
    return st;
  }
  // From here the walk carves real memory, continuing on the same cursors behind the fixed parts.
  st = recg_detect_create(p->max_width, p->max_height, mask, mi->model[0], mi->context[0], b,
                          &detect);
  code2d_trace(tw, 201);
  if (st == 0) st = recg_patch_create(p->max_width, p->max_height, b, &patch);
  code2d_trace(tw, 202);
  if (st == 0) st = recg_kindnet_create(mask, kmodels, kcontexts, b, &kindnet);
  code2d_trace(tw, 203);
  if (st == 0)
    st = recg_decode_create(p->max_width, p->max_height, mask, mi->model, mi->context, b, &decode);
  if (st != 0) {
    // No handle goes back: nets made so far are let go.
    if (b->carve) {
      // Stages that failed or were not reached still hold null here, which both release functions
      // accept as nothing to do.
      recg_detect_release(detect);
      recg_kindnet_release(kindnet);
    }
    return st;
  }
  if (b->overflow) return CR_ERR_OVERFLOW;
  if (!b->carve) return 0;
  // Cleared first, so fields not set below, such as the frame counter, start at zero. The defaults
  // go in after that, or they would be wiped.
  memset(working, 0, 256);
  // The record points to itself, so the persistent copy made at the end also leads to the working
  // record.
  working->working = working;
  working->max_width = p->max_width;
  working->max_height = p->max_height;
  working->mask = mask;
  working->extra = p->extra;
  recg_config_defaults(working->config);
  // Only the pointer is stored, so the model must outlive the instance.
  working->model = mi;
  working->candidates = candidates;
  working->patches = patches;
  working->padded = padded;
  working->detect = detect;
  working->patch = patch;
  working->kindnet = kindnet;
  working->decode = decode;
  // Copied last, once all fields are set; a field assigned after this line would be missing from
  // the handle.
  memcpy(persistent, working, 256);
  *out = persistent;
  return 0;
}

int32_t check_image(const CodeRecgInstance* in, const CodeRecgImage& im) {
  if (im.format != 1) return CR_ERR_FORMAT;
  // The instance's own maxima apply as well as the fixed limits, because the padded area was sized
  // for them.
  if (im.width < 1 || im.width > 8000 || im.width > in->max_width || im.height < 1 ||
      im.height > 6000 || im.height > in->max_height)
    return CR_ERR_IMAGE_SIZE;
  // Rows may be longer than the width here; pad_image removes the surplus.
  if (im.stride[0] < im.width) return CR_ERR_BELOW_MIN;
  if (im.plane[0] == nullptr) return CR_ERR_PLANE;
  return 0;
}

// The image as the stages see it: in place when it is already padded and
// aligned, else copied with zero padding to multiples of 32.
RecgPlane pad_image(const CodeRecgImage& im, uint8_t* area) {
  // An image can be used without copying only if both sides are multiples of 32, the rows are
  // contiguous and the data starts on a 128-byte boundary.
  const bool in_place = (im.width & 31) == 0 && (im.height & 31) == 0 &&
                        im.stride[0] == im.width &&
                        (reinterpret_cast<uintptr_t>(im.plane[0]) & 127u) == 0;
  // The plane refers to the caller's pixels, which must stay unchanged while the pipeline runs.
  // The content size stays 0, meaning the whole plane.
  if (in_place) return {im.plane[0], im.width, im.width, im.height, 1};
  // A 100 x 50 image becomes 128 x 64: each row gets 28 zero bytes, and 14 zero rows of 128 bytes
  // follow. The area is reused between images, so skipping the zeros would leave old pixels in the
  // padding.
  const int32_t pw = (im.width + 31) & ~31, ph = (im.height + 31) & ~31;
  for (int32_t r = 0; r < im.height; ++r) {
    uint8_t* dst = area + (int64_t)r * pw;
    memcpy(dst, im.plane[0] + (int64_t)r * im.stride[0], (size_t)im.width);
    memset(dst + im.width, 0, (size_t)(pw - im.width));
  }
  memset(area + (int64_t)im.height * pw, 0, (size_t)(ph - im.height) * pw);
  return {area, pw, pw, ph, 1, im.width, im.height};
}

}  // namespace

int32_t CodeRecg_GetMemSize(const CodeRecgCreateParam* param, CodeRecgMemTab* tab,
                            CodeRecgTrace* trace) {
  int32_t st = check_create(param, tab, trace);
  if (st != 0) return st;
  // Cleared only after the parameters pass, so a rejected call leaves the table as it was.
  memset(tab, 0, sizeof(*tab));
  RecgBlocks b;
  recg_blocks_measure(&b);
  // No output pointer is needed: a measuring walk returns before it writes one.
  st = walk_instance(param, &b, nullptr, trace->trace);
  if (st != 0) return st;
  return recg_blocks_finish(&b, tab);
}

int32_t CodeRecg_Create(const CodeRecgCreateParam* param, CodeRecgMemTab* tab,
                        CodeRecgInstance** instance, CodeRecgTrace* trace) {
  if (instance == nullptr) return CR_ERR_NULL;
  int32_t st = check_create(param, tab, trace);
  if (st != 0) return st;
  RecgBlocks b;
  st = recg_blocks_carve(tab, &b);
  if (st != 0) return st;
  // Tested ahead of the measuring walk, so blocks too small for the fixed parts give
  // CR_ERR_MEM_SMALL, while a shortage for the stages gives CR_ERR_OVERFLOW below.
  if (!fixed_parts_fit(param, &b)) return CR_ERR_MEM_SMALL;
  // Blocks too small fail before any engine net is made.
  RecgBlocks need;
  // A dry run with the same parameters yields the exact need of each block, to compare with what
  // the caller provided.
  recg_blocks_measure(&need);
  st = walk_instance(param, &need, nullptr, trace->trace);
  if (st != 0) return st;
  if (need.overflow) return CR_ERR_OVERFLOW;
  for (int k = 0; k < 4; ++k)
    if (b.limit[k] < need.used[k]) return CR_ERR_OVERFLOW;
  CodeRecgInstance* out = nullptr;
  // The second walk repeats the first on real memory. The handle goes to the caller only after
  // this and the final bookkeeping succeed.
  st = walk_instance(param, &b, &out, trace->trace);
  if (st != 0) return st;
  st = recg_blocks_finish(&b, tab);
  if (st != 0) return st;
  *instance = out;
  return 0;
}

int32_t CodeRecg_Release(CodeRecgInstance* instance, CodeRecgTrace* trace) {
  if (instance == nullptr) return CR_ERR_NULL;
  int32_t st = recg_trace_enter(trace);
  if (st != 0) return st;
  // The stage pointers are read from the working record. The record's memory lies in the caller's
  // blocks and is not freed here.
  CodeRecgInstance* w = instance->working;
  if (w == nullptr) return CR_ERR_NULL;
  st = recg_detect_release(w->detect);
  if (st == 0) st = recg_kindnet_release(w->kindnet);
  if (st == 0) st = recg_decode_release(w->decode);
  return st;
}

// Runs one image through a coarse pass and, if required, a finer one. All checks come before the
// working record is touched, so a rejected call changes neither the record nor the results. Calls
// on one instance must not overlap, because they share the working record and the padded area.
int32_t CodeRecg_Process(CodeRecgInstance* instance, uint32_t key, const CodeRecgInput* input,
                         int32_t input_size, CodeRecgOutput* output, int32_t output_count,
                         CodeRecgTrace* trace) {
  if (instance == nullptr || input == nullptr || output == nullptr) return CR_ERR_NULL;
  int32_t st = recg_trace_enter(trace);
  if (st != 0) return st;
  code2d_trace(trace->trace, 300);
  if (key != kRecgProcessKey) return CR_ERR_KEY;
  if (input_size != kRecgInputSize || output_count != kRecgMaxResults) return CR_ERR_IO_SIZE;
  // The text room is either 0 or larger than kRecgTextRoom; values between are refused.
  if (input->text_room < 0 || (input->text_room > 0 && input->text_room <= kRecgTextRoom))
    return CR_ERR_IO_SIZE;
  const uint32_t t1d = recg_config(instance, kRecgKeyType1d);
  const uint32_t t2d = recg_config(instance, kRecgKeyType2d);
  // The configured types must be a subset of the creation mask, since nets exist only for those.
  // With mask 0011, a type mask of 0100 leaves 0100 after the masking and is refused.
  if ((t1d & ~instance->mask) != 0 || (t2d & ~instance->mask) != 0) return CR_ERR_RANGE;
  st = check_image(instance, input->image);
  if (st != 0) return st;
  if (output->results == nullptr) return CR_ERR_NULL;
  for (int32_t i = 0; i < kRecgMaxResults; ++i)
    if (output->results[i].text == nullptr) return CR_ERR_NULL;
  CodeRecgInstance* w = instance->working;
  // The run works on a fresh copy of the handle's record. If it fails, the handle keeps its values
  // and the next call starts from them again.
  memcpy(w, instance, 256);
  w->working = w;
  w->timeout = 0;
  w->remaining_ms = recg_config(w, kRecgKeyWaitingTime);
  // Reset before the work starts, so an early failure does not leave the previous image's count.
  output->count = 0;
  CodeRecgDebugRecord* dbg = trace->debug;
  dbg->debug_flag = recg_config(w, kRecgKeyDebugFlag);
  dbg->entry_index = 2;
  memset(dbg->stats, 0, sizeof(dbg->stats));
  const RecgPlane plane = pad_image(input->image, w->padded);
  w->decode->text_room = input->text_room;
  int32_t count = 0;
  w->result_count = w->found_1d = w->found_2d = 0;
  // Mode 2 makes detection halve the image at least. The count is stored even on failure, before
  // the status is returned.
  st = recg_run_pipeline(&plane, output->results, &count, w, 2, trace);
  output->count = count;
  if (st != 0) return st;
  if (recg_second_pass_needed(w)) {
    // The same plane, result array and count go in again, now with mode 1, which keeps full
    // resolution unless the image is large.
    st = recg_run_pipeline(&plane, output->results, &count, w, 1, trace);
    output->count = count;
    if (st != 0) return st;
  }
  output->tag = input->tag;
  // Counts successful images from 1 to 65535 and then returns to 1, so 0 remains only before the
  // first success.
  w->frame = w->frame >= 65535 ? 1 : w->frame + 1;
  // Commits the run's state to the handle; only a fully successful call gets here.
  memcpy(instance, w, 256);
  instance->working = w;
  code2d_trace(trace->trace, 399);
  return 0;
}
