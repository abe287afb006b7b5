#pragma once
// Block structure and capacities of the forty QR versions.
#include <stdint.h>

#include "codereader/qr/qr_types.h"

struct QrEcEntry {
  uint8_t blocks;
  uint8_t ec_per_block;
};
// [version - 1][level index: L, M, Q, H].
extern const QrEcEntry QrEcTables[40][4];

// Largest block count over the levels of a version (1 to 40).
int32_t qr_max_blocks(int32_t version);
// Digits that fit the version at level L (the longest text of any stream).
int32_t qr_text_capacity(int32_t version);

// Raw codewords of a version; 0 outside 1 to 40.
void qr_total_codewords(int32_t version, int32_t* count);

// Level index of a format word: 0 L, 1 M, 2 Q, 3 H.
inline int32_t qr_level_index(int32_t format) { return ((format ^ 8) >> 3) & 3; }

// -26 for a version outside 1 to 40, else 0 and the plan.
int32_t qr_block_plan(int32_t version, int32_t format, QrBlockPlan* plan);
