#pragma once
// Patch stage: a 96 x 96 square crop of a 2-D candidate and a 96 x 32 strip
// along a 1-D candidate's direction, each with its scale (crop pixels / 96).
#include <stdint.h>

#include "codereader/pipeline/recg_blocks.h"
#include "codereader/pipeline/recg_detect.h"
#include "codereader/pipeline/recg_types.h"

constexpr int32_t kRecgPatchBytes = 96 * 96;

struct CodeRecgPatchStage {
  int32_t width;  // min(max width, 960)
  int32_t height;
  uint8_t* work;  // edge-angle estimator
};

// Needs per block for min(max size, 960): the record and the edge-angle
// estimator's work; -2 outside 96..960 x 32..960.
int32_t recg_patch_mem_size(int32_t max_width, int32_t max_height, CodeRecgMemTab* tab);
// The same parts on the block cursors (measuring cursors only count).
int32_t recg_patch_create(int32_t max_width, int32_t max_height, RecgBlocks* b,
                          CodeRecgPatchStage** stage);
// The pipeline passes one candidate: its patch at the start of the area.
int32_t recg_patch_process(const RecgPlane* image, int32_t count, CodeRecgCandidate* candidates,
                           uint8_t* patches, float* scales, CodeRecgPatchStage* stage,
                           CodeRecgTraceWord* trace);
void recg_count_kinds(int32_t count, const CodeRecgCandidate* candidates, int32_t counts[2]);

// The two crops (exposed for their tests).
void recg_patch_square(const RecgPlane* image, const CodeRecgCandidate* c, uint8_t* patch,
                       float* scale);
// Code angle of a 1-D quadrilateral in degrees, 255 when its sides disagree.
float recg_patch_code_angle(const Code2dPoint p[4]);
void recg_patch_strip(const RecgPlane* image, CodeRecgCandidate* c, uint8_t* patch, float* scale,
                      uint8_t* work, CodeRecgTraceWord* trace);
