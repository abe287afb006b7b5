// Data Matrix road of the decode stage: size estimate, upright resampling
// and the CNN module reader.
#include <string.h>

#include "codereader/code2d/code2d_status.h"
#include "codereader/pipeline/recg_decode.h"

int32_t recg_decode_layout_dm(uint32_t mask, void* const models[kRecgModelCount],
                              void* const contexts[kRecgModelCount], RecgBlocks* b,
                              CodeRecgDecodeStage* s) {
  if ((mask & kRecgDm) == 0) return 0;
  auto* size_stage = static_cast<DmcnnHandle*>(recg_take(b, kRecgHost0, kDmcnnHandleBytes));
  DmcnnHandle probe{};
  int64_t bytes = 0;
  int32_t st = dmcnn_layout(&probe, nullptr, &bytes);
  if (st != 0) return st;
  auto* base = static_cast<uint8_t*>(recg_take(b, kRecgHost1, (uint64_t)bytes));
  if (b->carve && b->overflow) return CR_ERR_OVERFLOW;
  // Net A reads 160 x 160 symbols, net B 320 x 320 ones (models 12 and 14).
  const DmreadSetup setup{160, 160, 320, 320, (uint32_t)kDmreadEnable};
  void* const m[2] = {models[12], models[14]};
  void* const c[2] = {contexts[12], contexts[14]};
  if (!b->carve) return dmread_mem_size(&setup, mask, m, c, b);
  memset(size_stage, 0, kDmcnnHandleBytes);
  st = dmcnn_layout(size_stage, base, &bytes);
  if (st != 0) return st;
  DmreadHandle* reader = nullptr;
  st = dmread_create(&setup, mask, m, c, b, &reader);
  if (st != 0) return st;
  if (s != nullptr) {
    s->dm_size = size_stage;
    s->dm_reader = reader;
  }
  return 0;
}

int32_t dmsize_rectify(const RecgPlane* image, CodeRecgCandidate* c, CodeRecgDecodeStage* s,
                       CodeRecgTraceWord* trace) {
  if (image == nullptr || image->pixels == nullptr || c == nullptr || s == nullptr ||
      s->dm_size == nullptr || s->rectified == nullptr)
    return CR_ERR_NULL;
  if (image->stride < image->width) return CR_ERR_STRIDE;
  c->too_large = 0;
  s->dm_size->trace = trace;
  const int32_t st = dmcnn_estimate_size(c, s->dm_size, trace);
  if (st != 0) return st;
  if (c->module_count[0] > 52.0f || c->module_count[1] > 52.0f) {
    c->too_large = 1;
    return 0;
  }
  CodeRecgImage im{};
  im.format = 1;
  im.width = image->width;
  im.height = image->height;
  im.stride[0] = image->stride;
  im.plane[0] = const_cast<uint8_t*>(image->pixels);
  // This build makes no corner net: small symbols take the medium road into
  // 160 x 160, the others into 320 x 320.
  const bool small = c->module_count[0] <= 26.0f && c->module_count[1] <= 26.0f;
  return dmcnn_rectify_medium(&im, c, small ? 160 : 320, s->rectified, s->dm_size, trace);
}
