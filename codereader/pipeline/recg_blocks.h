#pragma once
// Block cursors of the four caller blocks. The memory queries and the create
// operations run the same walk: measuring (no bases) sums the parts, carving
// hands each part its address and refuses a part that does not fit.
#include <stdint.h>

#include "codereader/pipeline/recg_types.h"
#include "libcnn/interface/znann_lib_interface.h"

enum : int32_t { kRecgHost0 = 0, kRecgHost1 = 1, kRecgDevice0 = 2, kRecgDevice1 = 3 };

struct RecgBlocks {
  uint8_t* base[4];
  uint64_t used[4];
  uint64_t limit[4];
  bool carve;
  bool overflow;  // a part did not fit (carving) or a sum passed 2^63 (measuring)
};

int64_t recg_round128(int64_t bytes);

void recg_blocks_measure(RecgBlocks* b);
// Checks the caller's table (-3 size without base, -4 alignment, -7 unaligned base).
int32_t recg_blocks_carve(const CodeRecgMemTab* tab, RecgBlocks* b);
// The next part of a block, rounded up to 128 bytes; null when measuring or
// when it does not fit (the walk then ends with -22).
void* recg_take(RecgBlocks* b, int32_t block, uint64_t bytes);
// Measuring: adds a stage's four entries to the cursors (-22 past 2^63).
int32_t recg_blocks_add(RecgBlocks* b, const CodeRecgMemTab* tab);
// Measuring: writes the four entries (-22 for a need of 2^63 or more).
// Carving: -22 when a part did not fit.
int32_t recg_blocks_finish(RecgBlocks* b, CodeRecgMemTab* tab);

// The end of a stage's memory query: `status` of its create walked on the
// measuring cursors b, then the four entries into tab.
int32_t recg_blocks_measure_stage(RecgBlocks* b, int32_t status, CodeRecgMemTab* tab);

// Places every non-empty engine entry in the block of its space and usage
// (-4 alignment other than 128, -1 space or usage other than 0/1).
int32_t recg_place_engine_table(RecgBlocks* b, mem_tab tab[ZNANN_MEM_TAB_NUM]);

// One input of a net: 1 x 1 x height x width, 8-bit or f32.
struct RecgNetInput {
  int32_t height;
  int32_t width;
  int32_t type;  // ZNANN_TYPE_U8 or ZNANN_TYPE_F32
  const void* data;
};

// Net on a model: memory query, placement and (carving) creation.
int32_t recg_net_create(RecgBlocks* b, void* model, void* context, int32_t inputs,
                        const RecgNetInput* input, void** net);
int32_t recg_net_release(void** net);

// One forward pass; per output blob its floats and their count (the product
// of its dimensions, 0 for a blob without data or with a bad dimension).
struct RecgNetOutput {
  int32_t blobs;
  const float* data[ZNANN_MAX_OUT_BLOBS];
  int64_t count[ZNANN_MAX_OUT_BLOBS];
};
int32_t recg_net_process(void* net, int32_t inputs, const RecgNetInput* input,
                         RecgNetOutput* out);
