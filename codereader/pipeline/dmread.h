#pragma once
// CNN Data Matrix module reader: a segmentation net labels the module cells
// of the rectified symbol, the estimated size and its neighbours are tried,
// the matrix is turned upright by its border transitions and decoded in both
// polarities.
#include <stdint.h>

#include "codereader/pipeline/recg_types.h"

struct RecgBlocks;

constexpr int32_t kDmreadEnable = 8;      // enable bit of the set-up record
constexpr int32_t kDmreadTextBytes = 3116;  // the decoder's whole text
constexpr int32_t kDmreadMaxSizes = 8;

struct DmreadSetup {
  int32_t height_a;  // net A input, 160 x 160
  int32_t width_a;
  int32_t height_b;  // net B input, 320 x 320
  int32_t width_b;
  uint32_t enable;   // bit 3 must be set
};

struct DmreadOutput {
  uint8_t status;     // 1 decoded
  int32_t length;     // true length; text keeps the first 255 bytes
  char text[256];     // NUL-terminated
  int32_t angle;      // degrees, first to second refined corner, truncated
  int32_t errors;
  int32_t roots;
  int32_t size_index;  // 1..30
  int32_t kind;        // 129
  int32_t polarity;    // 1 when class-0 cells are brighter on average
};

struct DmreadHandle {
  void* net[2];        // A (160), B (320)
  uint8_t* input;      // copy of the rectified image, 320 x 320
  uint8_t* classes;    // class map, 80 x 80
  uint8_t* matrix[2];  // oriented matrix, data modules
  uint8_t* work;       // module-matrix decoder work
  uint8_t* text;       // kDmreadTextBytes
  DmreadSetup setup;
};

// One walk for both: measuring blocks sum the parts, carving blocks place
// them and create the two nets (models 12 and 14) when mask has DMCode and
// the enable bit is set.
int32_t dmread_mem_size(const DmreadSetup* setup, uint32_t mask, void* const models[2],
                        void* const contexts[2], RecgBlocks* blocks);
int32_t dmread_create(const DmreadSetup* setup, uint32_t mask, void* const models[2],
                      void* const contexts[2], RecgBlocks* blocks, DmreadHandle** reader);

// Sizes tried for an estimated size index (0-based), in order; the count.
int32_t dmread_size_list(int32_t index, int32_t list[kDmreadMaxSizes]);
// Class map cells (C x R, row-major) turned into the standard orientation
// (alternating borders top and right) into out.
void dmread_orient(const uint8_t* cells, int32_t rows, int32_t cols, uint8_t* out);

// 0 or an error (-21, -26 a fourth argument other than 8 or a rectified size
// the nets were not made for, 0x80000031); a decode is reported in out->status.
int32_t dmread_candidate(const uint8_t* image, int32_t width, int32_t height,
                         const CodeRecgCandidate* candidate, int32_t eight, DmreadOutput* out,
                         DmreadHandle* reader, CodeRecgTraceWord* trace);

int32_t dmread_release(DmreadHandle* reader);
