// The similarity and map stages' argument check, blocks and device needs.
// The feature network's request is the runtime's strip geometry (the strip
// step, widened by the margins when there are several strips).
#include <algorithm>

#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/regions/flaw_regions.h"
#include "zrkcnn/flaw/regions/flaw_step.h"
#include "zrkcnn/flaw/regions/stage_request.h"

using namespace zrkcnn_flaw;

namespace {

// Checks arguments and computes memory needs for the similarity and map stages. Similarity queries
// model_c with a geometry built from the parameters' descriptor, while the map stage queries
// model_d with the strip's own dimensions. Both layouts place float buffers at the front of the
// block and the engine's second entry behind them, with the first entry returned as the instance
// size. The device size functions repeat the same request and return the third entry, so layout
// and device size must be called with the same parameters.
struct FeatureRequest {
  int32_t width, height, planes, output;
};

// With several strips the height grows by the margin on both sides: step 512 and margin 32 give
// 576, while a single strip keeps 512. The output selector is -4 only when gtype is 1 and there
// are several strips.
int32_t feature_request(const ZRKCNN_FLAW_STAGE_PARAM* p, FeatureRequest* r) {
  const ZRKCNN_FLAW_DESC& d = p->desc;
  const bool strips = d.strip_count > 1;
  const int64_t h = int64_t(d.strip_step) + (strips ? 2 * p->margin : 0);
  // The sum is formed in 64 bits and range-checked before it is narrowed to int32_t.
  if (h < 0 || h > INT32_MAX) return FLAW_OVERFLOW;
  *r = FeatureRequest{d.strip_width, int32_t(h), d.ch, d.gtype == 1 && strips ? -4 : 0};
  return 0;
}

// Shared by the similarity layout and device size so that both describe the same network request.
// The request is handed back because the layout also needs its width and height.
int32_t feature_sizes(const ZRKCNN_FLAW_STAGE_PARAM* p, ZRKCNN_FLAW_MEM_TAB tab[3],
                      FeatureRequest* r) {
  const int32_t rc = feature_request(p, r);
  if (rc != 0) return rc;
  return stage_net_sizes(p, p->model_c, r->width, r->height, r->planes, 1, r->output, tab);
}

}  // namespace

extern "C" int32_t ZRKCNN_FLAW_CheckSimilarityArgs(const ZRKCNN_FLAW_IMG* strip,
                                                   const ZRKCNN_FLAW_STAGE_PARAM* param,
                                                   const ZRKCNN_FLAW_BLOCK* block,
                                                   const ZRKCNN_FLAW_IMG* out,
                                                   const void* instance, int32_t** step) {
  // Tested before the first mark, which is written through this pointer.
  if (!step_ok(step)) return FLAW_NULL;
  step_mark(step, 10600);
  if (strip == nullptr || strip->data == nullptr || param == nullptr || instance == nullptr ||
      block == nullptr || block->host == nullptr || out == nullptr || out->data == nullptr ||
      param->model_c == nullptr)
    return FLAW_NULL;
  // Device memory and a context, unless the stage is host-only or the engine
  // lays its own.
  if (param->host_only == 0 && engine()->needs_context &&
      (param->gpu_context == nullptr || block->device == nullptr))
    return FLAW_NULL;
  if (strip->dims.pitch < strip->dims.width) return FLAW_STRIDE;
  // Exactly three planes are accepted here, whereas the region check also lets one plane through.
  if (strip->dims.planes != 3) return FLAW_SIZE;
  return 0;
}

// The strip is only tested for null; the sizes come from the parameters. The block holds logits,
// probabilities, resized planes and the engine entry, in that order.
extern "C" int32_t ZRKCNN_FLAW_SimilarityLayout(uint8_t* base, const ZRKCNN_FLAW_DIMS* strip,
                                                const ZRKCNN_FLAW_STAGE_PARAM* param,
                                                uint64_t* instance_size, uint64_t* block_size,
                                                ZRKCNN_FLAW_SIM_BUFS* bufs, int32_t** step) {
  step_mark(step, 10100);
  if (strip == nullptr || param == nullptr || instance_size == nullptr || block_size == nullptr)
    return FLAW_NULL;
  // At least two classes are laid out, so a cln of 0 or 1 still yields two logit planes and one
  // resized plane.
  const int64_t k = std::max(param->cln, 2), fh = param->bank.fh, fw = param->bank.fw;
  if (fh < 0 || fw < 0) return FLAW_OVERFLOW;
  ZRKCNN_FLAW_MEM_TAB tab[3];
  FeatureRequest req;
  const int32_t rc = feature_sizes(param, tab, &req);
  if (rc != 0) return rc;
  step_mark(step, 10101);
  uint64_t logit_floats = 0, resized_floats = 0, logit_bytes = 0, resized_bytes = 0;
  // Logits cover the bank grid with k planes, the resized maps cover the network input with k - 1.
  // A 10 x 10 bank grid with k = 2 gives 200 floats, or 800 bytes. Negative request sides count as
  // 0 rather than wrapping to huge unsigned values.
  if (!size_mul(uint64_t(fw) * uint64_t(fh), uint64_t(k), &logit_floats) ||
      !size_mul(uint64_t(std::max(req.width, 0)) * uint64_t(std::max(req.height, 0)),
                uint64_t(k - 1), &resized_floats) ||
      !size_mul(logit_floats, 4, &logit_bytes) || !size_mul(resized_floats, 4, &resized_bytes))
    return FLAW_OVERFLOW;
  uint64_t logits, resized, inst, entry1, total;
  // The logit size is added twice because the probabilities take a buffer of equal size.
  if (!size128(logit_bytes, &logits) || !size128(resized_bytes, &resized) ||
      !size128(tab[0].size, &inst) || !size128(tab[1].size, &entry1) ||
      !size_add(logits, logits, &total) || !size_add(total, resized, &total) ||
      !size_add(total, entry1, &total))
    return FLAW_OVERFLOW;
  step_mark(step, 10102);
  *instance_size = inst;
  *block_size = total;
  if (bufs != nullptr && base != nullptr) {
    bufs->logits = reinterpret_cast<float*>(base);
    bufs->probs = reinterpret_cast<float*>(base + logits);
    // Offsets use the rounded size: 800 bytes of logits become 896, so the probabilities start at
    // 896 and the resized planes at 1792.
    bufs->resized = reinterpret_cast<float*>(base + 2 * logits);
    // The counts are in floats and exclude the padding.
    bufs->logit_floats = logit_floats;
    bufs->resized_floats = resized_floats;
  }
  step_mark(step, 10103);
  return 0;
}

extern "C" int32_t ZRKCNN_FLAW_SimilarityDeviceSize(const ZRKCNN_FLAW_DIMS* strip,
                                                    const ZRKCNN_FLAW_STAGE_PARAM* param,
                                                    uint64_t* size, int32_t** step) {
  step_mark(step, 10000);
  if (strip == nullptr || param == nullptr || size == nullptr) return FLAW_NULL;
  ZRKCNN_FLAW_MEM_TAB tab[3];
  FeatureRequest req;
  const int32_t rc = feature_sizes(param, tab, &req);
  if (rc != 0) return rc;
  step_mark(step, 10001);
  if (!size128(tab[2].size, size)) return FLAW_OVERFLOW;
  step_mark(step, 10002);
  return 0;
}

// The block is one float map of width * height * cln followed by the engine entry. For 100 x 50
// and two classes the map takes 40000 bytes, rounded to 40064. A cln of 0 is accepted and leaves
// just the engine entry.
extern "C" int32_t ZRKCNN_FLAW_MapLayout(uint8_t* base, const ZRKCNN_FLAW_DIMS* strip,
                                         const ZRKCNN_FLAW_STAGE_PARAM* param,
                                         uint64_t* instance_size, uint64_t* block_size,
                                         float** result, int32_t** step) {
  step_mark(step, 10100);
  if (strip == nullptr || param == nullptr || instance_size == nullptr || block_size == nullptr)
    return FLAW_NULL;
  // Rejected before the unsigned casts below, where a negative value would become enormous.
  if (strip->width < 0 || strip->height < 0 || param->cln < 0) return FLAW_OVERFLOW;
  ZRKCNN_FLAW_MEM_TAB tab[3];
  const int32_t rc = stage_net_sizes(param, param->model_d, strip->width, strip->height,
                                     strip->planes, 1, 0, tab);
  if (rc != 0) return rc;
  step_mark(step, 10101);
  uint64_t bytes = 0, map, inst, entry1, total;
  if (!size_mul(uint64_t(strip->width) * uint64_t(strip->height), uint64_t(param->cln) * 4,
                &bytes) ||
      !size128(bytes, &map) || !size128(tab[0].size, &inst) ||
      !size128(tab[1].size, &entry1) || !size_add(map, entry1, &total))
    return FLAW_OVERFLOW;
  step_mark(step, 10102);
  *instance_size = inst;
  *block_size = total;
  // The map sits at the start of the block, so the result equals base, including a null base on a
  // sizing call.
  if (result != nullptr) *result = reinterpret_cast<float*>(base);
  step_mark(step, 10103);
  return 0;
}

// The request matches the one in MapLayout, of which this returns the third entry, rounded up to
// 128.
extern "C" int32_t ZRKCNN_FLAW_MapDeviceSize(const ZRKCNN_FLAW_DIMS* strip,
                                             const ZRKCNN_FLAW_STAGE_PARAM* param,
                                             uint64_t* size, int32_t** step) {
  step_mark(step, 10000);
  if (strip == nullptr || param == nullptr || size == nullptr) return FLAW_NULL;
  ZRKCNN_FLAW_MEM_TAB tab[3];
  const int32_t rc = stage_net_sizes(param, param->model_d, strip->width, strip->height,
                                     strip->planes, 1, 0, tab);
  if (rc != 0) return rc;
  step_mark(step, 10001);
  if (!size128(tab[2].size, size)) return FLAW_OVERFLOW;
  step_mark(step, 10002);
  return 0;
}
