#pragma once
// Decoding of a ready module matrix (interior of the symbol, one byte per
// module, 1 dark), as a network or a sampler delivers it.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

constexpr int64_t kDmModuleMatrixWork = 89432;

// -21 for a null output, else 0 with kDmModuleMatrixWork.
int32_t dm_decode_module_matrix_get_mem_size(int64_t* bytes);

// Tries both reading orientations. *status: -1 size index outside 1..30, 0 not
// decoded, 1 decoded with the text (kDmMaxText bytes) and its whole length.
// The matrix is left as given. Returns 0, or -21 for a missing pointer.
int32_t dm_decode_module_matrix(const uint8_t* matrix, int32_t size_index, int32_t* status,
                                int32_t* orientation, int32_t* errors, int32_t* roots,
                                int32_t* length, uint8_t* text, uint8_t* work,
                                CodeRecgTraceWord* trace);
