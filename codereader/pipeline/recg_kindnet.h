#pragma once
// Per-kind nets: module-size classes of a 1-D strip patch (101 classes) and
// of a 2-D square patch (66 classes); class 0 means no usable code.
#include <stdint.h>

#include "codereader/pipeline/recg_blocks.h"
#include "codereader/pipeline/recg_types.h"

struct CodeRecgKindNetOut {
  uint8_t background;
  int32_t module_1d;  // tenths of a pixel
  int32_t module_2d;
};

struct CodeRecgKindNetStage {
  void* net_1d;
  void* net_2d;
};

// Needs per block: the record and the nets the mask enables (model 1 for
// 1-D bits, model 2 for 2-D bits).
int32_t recg_kindnet_mem_size(uint32_t mask, void* const models[2], void* const contexts[2],
                              CodeRecgMemTab* tab);
// The same parts on the block cursors, creating the nets when carving.
int32_t recg_kindnet_create(uint32_t mask, void* const models[2], void* const contexts[2],
                            RecgBlocks* b, CodeRecgKindNetStage** stage);
// Patches: the 1-D ones first, then the 2-D ones, one 9216-byte slot each.
int32_t recg_kindnet_process(const uint8_t* patches, const float* scales, int32_t count_1d,
                             int32_t count_2d, CodeRecgKindNetOut* out,
                             CodeRecgKindNetStage* stage, CodeRecgTraceWord* trace);
int32_t recg_kindnet_release(CodeRecgKindNetStage* stage);

// Read-out of one row of class scores.
void recg_kindnet_read_1d(const float* scores, int32_t classes, float scale,
                          CodeRecgKindNetOut* out);
void recg_kindnet_read_2d(const float* scores, int32_t classes, float scale,
                          CodeRecgKindNetOut* out);
