#pragma once
// Module reading of an upright resampled Data Matrix symbol (7 pixels per
// module, one module of margin): grid fit, grid-line reconciliation and the
// cascade of readings, each followed by codeword extraction.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/dm/dm_codewords.h"

constexpr int32_t kDmMaxSide = 146;  // line entries per axis (144 modules + 2)

// Grid lines as the readers use them: x of the column lines near the top and
// bottom edge, y of the row lines near the left and right edge (modules + 1
// entries each), and the split indices of the four quadrants.
struct DmGridLines {
  int32_t* top;
  int32_t* bottom;
  int32_t* left;
  int32_t* right;
  int32_t split[4];  // s0 top columns, s1 bottom columns, s2 left rows, s3 right rows
};

// Buffers of the module reader, all from the caller.
struct DmModuleReadWork {
  uint8_t* matrix[3];      // interior readings M, M2, M3 (kDmMaxMatrix each)
  uint8_t* copy[2];        // S and T (kDmMaxMatrix each)
  uint8_t* greys;          // grey module matrix, full grid (kDmMaxMatrix)
  uint8_t* full;           // full-matrix scratch (kDmMaxMatrix)
  int16_t* ambiguous;      // (column, row) pairs, 2 kDmMaxMatrix entries
  int32_t* lines;          // 4 kDmMaxSide entries
  int32_t* centres;        // clock-grid x then y centres, 2 kDmMaxSide entries
  uint32_t* sums;          // summed-area table of the binary image (W H words)
  uint8_t* grid;           // code2d_grid_work_bytes of the image
  uint8_t* codewords;      // kDmReadCodewordsWork; codewords at + kDmCwCodewords
};

// Module counts of the reading: across = columns, down = rows, exchanged when
// the swap flag is set.
struct DmModuleGrid {
  int32_t across;
  int32_t down;
};

// 1 when the reader samples the symbol turned (rows across).
int32_t dm_swap_flag(const dm_symbol_params* params);

// status 0 when a reading corrected (codewords in work->codewords +
// kDmCwCodewords, the record holds orientation and counts), else -1.
void dm_sample_and_decode(const uint8_t* grey, const uint8_t* binary, Code2dSize size,
                          int32_t module_px, DmSizeRecord* rec, const dm_symbol_params* params,
                          int32_t skip_reconcile, int32_t* status, const DmModuleReadWork* work,
                          CodeRecgTraceWord* trace);

// Centre of full column c / row r from the quadrant's line arrays.
void dm_module_centre(const DmGridLines* g, DmModuleGrid n, int32_t c, int32_t r, int32_t* x,
                      int32_t* y);

void dm_reconcile_grid_lines(const uint8_t* grey, Code2dSize size, DmModuleGrid n,
                             DmGridLines* g);
// a[1 .. n - 1] evenly between a[0] and a[n] (10-bit fixed point).
void dm_respace_lines(int32_t* a, int32_t n);

// Interior readings (one byte per module, 1 dark). The binary reading lists
// the modules whose 3 x 3 window holds exactly 4 dark pixels.
void dm_read_modules_binary(const uint8_t* binary, Code2dSize size, const DmGridLines* g,
                            DmModuleGrid n, int32_t dx, int32_t dy, uint8_t* out, int16_t* list,
                            int32_t* count);
void dm_read_modules_clock_threshold(const uint8_t* grey, Code2dSize size, const DmGridLines* g,
                                     DmModuleGrid n, int32_t dx, int32_t dy, uint8_t* out);
// Even-column (dark) and odd-column (light) means of the top clock row.
void dm_clock_row_means(const uint8_t* grey, Code2dSize size, const DmGridLines* g,
                        DmModuleGrid n, int32_t dx, int32_t dy, int32_t* dark, int32_t* light);
void dm_sample_module_greys(const uint8_t* grey, Code2dSize size, const DmGridLines* g,
                            DmModuleGrid n, int32_t dx, int32_t dy, uint8_t* greys);
// Fills `greys` (full grid) and writes the interior reading into out.
void dm_read_modules_adaptive(const uint8_t* grey, Code2dSize size, const DmGridLines* g,
                              DmModuleGrid n, int32_t dx, int32_t dy, uint8_t* greys,
                              uint8_t* full, uint8_t* out);
