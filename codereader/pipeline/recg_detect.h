#pragma once
// Detection stage: one net over a subsampled copy of the padded image; its
// rows become quadrilateral candidates, thinned and limited per kind.
#include <stdint.h>

#include "codereader/pipeline/recg_blocks.h"
#include "codereader/pipeline/recg_types.h"

struct CodeRecgDetectStage {
  int32_t max_width;
  int32_t max_height;
  int32_t net_width;
  int32_t net_height;
  void* net;
  uint8_t* small;
  CodeRecgCandidate* raw;  // kRecgRawCandidates
  int32_t* order;          // sort indices (the two 4096-byte stacks)
  int32_t* kept;           // kept indices, 4096 bytes
};

struct RecgPlane {
  const uint8_t* pixels;
  int32_t stride;
  int32_t width;
  int32_t height;
  int32_t format;
  // The caller's image inside the zero padding (0: all of it).
  int32_t content_width = 0;
  int32_t content_height = 0;
};

struct RecgDetectParams {
  RecgPlane image;
  uint32_t mask;  // union of the 1-D and 2-D type masks
  int32_t threshold_1d;  // percent
  int32_t threshold_2d;
  int32_t bar_num;
  int32_t loc_num;
  int32_t mode;  // 2 first pass, 1 second pass
  CodeRecgDebugRecord* debug;
};

// Caps per kind for the configured counts and the type mask.
void recg_detect_caps(uint32_t mask, int32_t bar_num, int32_t loc_num, int32_t* l1, int32_t* l2);
// Network input size for an image and a mode (the scale factor out).
void recg_detect_input_size(int32_t width, int32_t height, int32_t mode, int32_t* f,
                            int32_t* in_width, int32_t* in_height);

// The stage's needs per block: its record, the work area and the net's
// engine entries; -2 for sizes or mask out of range, -22 past 2^63.
int32_t recg_detect_mem_size(int32_t max_width, int32_t max_height, uint32_t mask, void* model,
                             void* context, CodeRecgMemTab* tab);
// Lays the stage out on the block cursors and creates its net (on measuring
// cursors it only counts); -2 for sizes or mask out of range.
int32_t recg_detect_create(int32_t max_width, int32_t max_height, uint32_t mask, void* model,
                           void* context, RecgBlocks* b, CodeRecgDetectStage** stage);
int32_t recg_detect_process(const RecgDetectParams* p, int32_t* count,
                            CodeRecgCandidate* candidates, CodeRecgDetectStage* stage,
                            CodeRecgTraceWord* trace);
int32_t recg_detect_release(CodeRecgDetectStage* stage);

// Sorting, suppression, per-kind filling and the centre clean-up of raw
// candidates; returns the candidate count (at most 200).
int32_t recg_detect_select(const CodeRecgCandidate* raw, int32_t raw_count, int32_t width,
                           int32_t height, const RecgDetectParams* p, int32_t* order,
                           int32_t* kept, CodeRecgCandidate* candidates);
