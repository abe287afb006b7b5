/*
 * Hands out 128-byte aligned parts of four memory blocks and runs the neural nets placed in them.
 * A walk starts with recg_blocks_measure or recg_blocks_carve, takes its parts through recg_take
 * and ends with recg_blocks_finish. Both kinds of walk must take the same parts in the same order,
 * or the measured sizes will not fit the carving. The overflow flag is sticky, so a failure in the
 * middle still shows at the end.
 */
#include "codereader/pipeline/recg_blocks.h"

#include <string.h>

#include "codereader/code2d/code2d_status.h"

namespace {
constexpr uint64_t kLimit = (uint64_t)1 << 63;

void fill_blob(ZNANN_BLOB_DESC* d, const RecgNetInput& in, bool with_data) {
  memset(d, 0, sizeof(*d));
  d->ndims = 4;
  const int32_t dims[4] = {1, 1, in.height, in.width};
  for (int k = 0; k < 4; ++k) d->dims[k] = dims[k];
  d->size[2] = in.height;
  d->size[3] = in.width;
  d->data_type = in.type;
  d->mem_kind = ZNANN_MEM_HOST;
  d->format = ZNANN_FORMAT_PLANE;
  d->data = with_data ? const_cast<void*>(in.data) : nullptr;
}
}  // namespace

int64_t recg_round128(int64_t bytes) { return (bytes + 127) & ~(int64_t)127; }

void recg_blocks_measure(RecgBlocks* b) { memset(b, 0, sizeof(*b)); }

int32_t recg_blocks_carve(const CodeRecgMemTab* tab, RecgBlocks* b) {
  memset(b, 0, sizeof(*b));
  b->carve = true;
  for (int k = 0; k < 4; ++k) {
    const CodeRecgMemEntry& e = tab->entry[k];
    // An empty block may have no base; its limit stays 0, so a non-empty part asked of it is
    // refused.
    if (e.size == 0) continue;
    if (e.base == nullptr) return CR_ERR_NO_BASE;
    if (e.alignment != 128) return CR_ERR_ALIGN;
    if ((reinterpret_cast<uintptr_t>(e.base) & 127u) != 0) return CR_ERR_MISALIGNED;
    b->base[k] = static_cast<uint8_t*>(e.base);
    b->limit[k] = e.size;
  }
  return 0;
}

void* recg_take(RecgBlocks* b, int32_t block, uint64_t bytes) {
  const uint64_t rounded = (bytes + 127) & ~(uint64_t)127;
  // A request close to 2^64 wraps when rounded up and comes out smaller than it went in.
  if (rounded < bytes || b->used[block] > kLimit - rounded) {
    b->overflow = true;
    return nullptr;
  }
  const uint64_t at = b->used[block];
  // The cursor moves in both modes, which keeps offsets equal: parts of 100 and 200 bytes start at
  // 0 and 128 and leave it at 384. It is not moved back after a refusal, so later parts of that
  // block fail too.
  b->used[block] += rounded;
  // Null is the normal answer when measuring; only the overflow flag tells a failure.
  if (!b->carve) return nullptr;
  if (b->used[block] > b->limit[block]) {
    b->overflow = true;
    return nullptr;
  }
  return b->base[block] + at;
}

int32_t recg_blocks_add(RecgBlocks* b, const CodeRecgMemTab* tab) {
  for (int k = 0; k < 4; ++k) {
    const uint64_t s = tab->entry[k].size;
    if (b->used[k] > kLimit - s) b->overflow = true;
    else b->used[k] += s;
  }
  return b->overflow ? CR_ERR_OVERFLOW : 0;
}

// A stage's own query: its create walked on measuring cursors.
int32_t recg_blocks_measure_stage(RecgBlocks* b, int32_t status, CodeRecgMemTab* tab) {
  if (status != 0) return status;
  memset(tab, 0, sizeof(*tab));
  return recg_blocks_finish(b, tab);
}

int32_t recg_blocks_finish(RecgBlocks* b, CodeRecgMemTab* tab) {
  if (b->overflow) return CR_ERR_OVERFLOW;
  if (b->carve) return 0;
  for (int k = 0; k < 4; ++k) {
    // The cursors may reach exactly 2^63, which is refused here.
    if (b->used[k] >= kLimit) return CR_ERR_OVERFLOW;
    CodeRecgMemEntry& e = tab->entry[k];
    e.size = b->used[k];
    e.alignment = 128;
    // The low bit of the block number is the usage and the high bit the space, so block 2 is usage
    // 0 in space 1. recg_place_engine_table builds the number the other way round and must keep to
    // the same coding.
    e.usage = (uint32_t)(k & 1);
    e.space = (uint32_t)(k >> 1);
    e.base = nullptr;
  }
  return 0;
}

int32_t recg_place_engine_table(RecgBlocks* b, mem_tab tab[ZNANN_MEM_TAB_NUM]) {
  for (int k = 0; k < ZNANN_MEM_TAB_NUM; ++k) {
    mem_tab& e = tab[k];
    if (e.size == 0) continue;
    if (e.alignment != 128) return CR_ERR_ALIGN;
    // The engine reports the usage in `kind` and the space in `location`.
    if (e.location > 1 || e.kind > 1) return CR_ERR_GENERIC;
    e.base = recg_take(b, (int32_t)(e.location * 2 + e.kind), e.size);
    if (b->carve && e.base == nullptr) return CR_ERR_OVERFLOW;
  }
  return b->overflow ? CR_ERR_OVERFLOW : 0;
}

int32_t recg_net_create(RecgBlocks* b, void* model, void* context, int32_t inputs,
                        const RecgNetInput* input, void** net) {
  ZNANN_CREATE_PARAM p;
  memset(&p, 0, sizeof(p));
  p.input_num = inputs;
  // Only shape and type are described here; the data pointers stay null until a forward pass.
  for (int32_t k = 0; k < inputs; ++k) fill_blob(&p.inputs[k], input[k], false);
  p.item_num = 1;
  p.items[0].kind = ZNANN_ITEM_MODEL;
  p.items[0].ptr = model;
  if (context != nullptr) {
    p.item_num = 2;
    p.items[1].kind = ZNANN_ITEM_GPU_CONTEXT;
    p.items[1].ptr = context;
  }
  mem_tab tab[ZNANN_MEM_TAB_NUM];
  memset(tab, 0, sizeof(tab));
  // Needed when carving as well, since the creation call takes this table with its bases filled
  // in.
  if (ZNANN_GetMemSize(&p, tab) != 1) return kRecgEngineRefused;
  const int32_t st = recg_place_engine_table(b, tab);
  if (st != 0) return st;
  // A measuring walk ends here and leaves *net untouched.
  if (!b->carve) return 0;
  void* handle = nullptr;
  if (ZNANN_Create(&p, tab, &handle) != 1) return kRecgEngineRefused;
  *net = handle;
  return 0;
}

int32_t recg_net_release(void** net) {
  if (*net == nullptr) return 0;
  // The pointer is cleared even if the engine refuses, so a second release does nothing and
  // returns 0.
  const int32_t r = ZNANN_Release(*net);
  *net = nullptr;
  return r == 1 ? 0 : kRecgEngineRefused;
}

int32_t recg_net_process(void* net, int32_t inputs, const RecgNetInput* input,
                         RecgNetOutput* out) {
  ZNANN_PROC_IN in;
  memset(&in, 0, sizeof(in));
  in.blob_num = inputs;
  in.last_layer = -1;
  for (int32_t k = 0; k < inputs; ++k) fill_blob(&in.blobs[k], input[k], true);
  ZNANN_PROC_OUT o;
  memset(&o, 0, sizeof(o));
  // Cleared before the run, so a refused pass leaves zero blobs and not stale pointers.
  memset(out, 0, sizeof(*out));
  if (ZNANN_Process(net, 0, &in, ZNANN_PROC_IN_SIZE, &o, ZNANN_PROC_OUT_SIZE) != 1)
    return kRecgEngineRefused;
  constexpr int32_t kMaxBlobs = ZNANN_MAX_OUT_BLOBS, kMaxDims = ZNANN_MAX_DIMS;
  // The engine's count is limited to the size of the arrays it indexes.
  const int32_t blobs = o.blob_num < 0 ? 0 : (o.blob_num > kMaxBlobs ? kMaxBlobs : o.blob_num);
  out->blobs = blobs;
  for (int32_t b = 0; b < blobs; ++b) {
    const ZNANN_OUT_DESC& d = o.blobs[b];
    const int32_t nd = d.ndims < 0 ? 0 : (d.ndims > kMaxDims ? kMaxDims : d.ndims);
    int64_t count = nd > 0 && d.data != nullptr ? 1 : 0;
    for (int32_t k = 0; k < nd && count > 0; ++k) {
      // Dimensions 1, 1, 64, 64 give 4096 floats; a dimension of 0 or less makes the count 0 and
      // ends the loop.
      count = d.dims[k] <= 0 ? 0 : count * d.dims[k];
      if (count > ((int64_t)1 << 40)) count = 0;  // no net answers that much
    }
    // The floats are not copied: the pointer leads into the engine's own output.
    out->data[b] = count > 0 ? static_cast<const float*>(d.data) : nullptr;
    out->count[b] = count;
  }
  return 0;
}
