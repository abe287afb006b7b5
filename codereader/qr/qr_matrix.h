#pragma once
// Module matrices: data-mask patterns, grid sampling, unmasking, codeword read order.
#include <stdint.h>

#include "codereader/qr/qr_types.h"

// Fills all words of the n rows with the data mask `mask & 7` (bit i of row j set where the
// module at symbol row i, column j is inverted).
void qr_fill_mask_pattern(int32_t n, int32_t mask, QrBitMatrix* bits);

// Sample the grid through its cells into an unmasked bit matrix (`format` low 3 bits); _a
// stores grid position (a, b) at row b, bit a; _b at row a, bit b. Function modules keep the
// mask bit. Pixels are read clamped to the image.
void qr_sample_grid_a(const uint8_t* image, int32_t stride, Code2dSize size,
                      const QrSamplingGrid* grid, int32_t n, int32_t format, QrBitMatrix* out,
                      CodeRecgTraceWord* trace);
void qr_sample_grid_b(const uint8_t* image, int32_t stride, Code2dSize size,
                      const QrSamplingGrid* grid, int32_t n, int32_t format, QrBitMatrix* out,
                      CodeRecgTraceWord* trace);

// Unmask an n x n module value matrix (row-major, 1 dark): m[i][j] goes to row j, bit i
// (qr_unmask_module_matrix) or row i, bit j (_t).
void qr_unmask_module_matrix(int32_t n, int32_t format, const QrSamplingGrid* grid,
                             const int32_t* modules, QrBitMatrix* out);
void qr_unmask_module_matrix_t(int32_t n, int32_t format, const QrSamplingGrid* grid,
                               const int32_t* modules, QrBitMatrix* out);

// Reads the codewords in placement order and deals them into the blocks; each pointer ends
// behind what it received. Never writes more than the version's codewords (n = 4V + 17), nor
// past a block of the plan given by the short data length and the short block count.
void qr_read_codewords(const QrBitMatrix* bits, const uint32_t* function_mask, int32_t n,
                       int32_t short_data, int32_t short_blocks, uint8_t** block_ptrs,
                       int32_t blocks);
