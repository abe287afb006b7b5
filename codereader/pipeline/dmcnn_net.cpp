// The corner net of small Data Matrix symbols on the first engine.
#include "codereader/code2d/code2d_status.h"
#include "codereader/pipeline/dmcnn.h"
#include "codereader/pipeline/recg_blocks.h"

// Runs the corner net over a 256 x 256 patch and turns its answer into a resampled symbol.
// dmcnn_rectify_small cuts the patch into the handle, runs the net on it, then hands the six
// values and the corner positions from the cut to the resampling step. The patch buffer is
// overwritten by each call, so one handle serves one call at a time.
int32_t dmcnn_net_get_handle_size(int64_t* bytes) {
  if (bytes == nullptr) return CR_ERR_NULL;
  *bytes = 512;
  return 0;
}

int32_t dmcnn_net_mem_size(int64_t* bytes) {
  if (bytes == nullptr) return CR_ERR_NULL;
  *bytes = 0;
  return 0;
}

int32_t dmcnn_net_create(RecgBlocks* blocks, void* model, void* context, void** net) {
  if (blocks == nullptr || net == nullptr) return CR_ERR_NULL;
  const RecgNetInput in{kDmcnnPatch, kDmcnnPatch, ZNANN_TYPE_U8, nullptr};
  return recg_net_create(blocks, model, context, 1, &in, net);
}

int32_t dmcnn_run_corner_net(void* net, const uint8_t* patch, float out[6]) {
  if (net == nullptr || patch == nullptr || out == nullptr) return CR_ERR_NULL;
  const RecgNetInput in{kDmcnnPatch, kDmcnnPatch, ZNANN_TYPE_U8, patch};
  RecgNetOutput o;
  const int32_t st = recg_net_process(net, 1, &in, &o);
  if (st != 0) return st;
  // The loop below reads six floats from the first blob, so a shorter output stops here; values
  // after the sixth are ignored.
  if (o.blobs < 1 || o.data[0] == nullptr || o.count[0] < 6) return CR_ERR_GENERIC;
  for (int i = 0; i < 6; ++i) out[i] = o.data[0][i];
  return 0;
}

int32_t dmcnn_rectify_small(const CodeRecgImage* image, CodeRecgCandidate* candidate,
                            uint8_t* out, void* net, DmcnnHandle* handle,
                            CodeRecgTraceWord* trace) {
  if (handle == nullptr || handle->patch == nullptr) return CR_ERR_NULL;
  Code2dSize patch_size;
  Code2dPoint corners[4];
  int32_t st = dmcnn_cut_patch_small(image, candidate, handle->patch, &patch_size, corners, handle,
                                     trace);
  if (st != 0) return st;
  float map[6];
  st = dmcnn_run_corner_net(net, handle->patch, map);
  if (st != 0) return st;
  int32_t status = -1;
  // A hard error comes back in st, while an unusable map gives st 0 with status still -1.
  st = dmcnn_apply_corner_net(image, candidate, out, map, corners, &status, handle, trace);
  if (st != 0) return st;
  return status;
}
