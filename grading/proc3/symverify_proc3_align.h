#pragma once
// One final scan line: edges of its three-row profile aligned with the known
// symbol, giving every symbol edge (found or predicted), the module width
// and the two quiet-zone limits.
#include <stdint.h>

#include "grading/proc3/symverify_proc3_edges.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { PROC3_LINE_EDGES = 3008 };

typedef struct Proc3LineResult {
  Proc3Edge* edges;  // PROC3_LINE_EDGES records: quiet-zone start, symbol edges, quiet-zone end
  float module_width;
  int32_t count;     // symbol edges + 2, or 0
} Proc3LineResult;

// Reference module position x maps to pixel slope x + intercept.
typedef struct Proc3Mapping {
  float slope;
  float intercept;
} Proc3Mapping;

// pairs: {reference position, measured position}; n >= 1.
void symverify_fit_two_point_line(const ZRK_POINT_F* pairs, int32_t n, Proc3Mapping* out);

// Scratch of symverify_proc3_align_symbol for lists and outputs of up to n
// records: 2 R(4n) + R(12n) + 384.
void symverify_align_mem_size(int32_t n, uint64_t* bytes);

// Aligns the list edges[0, m) (keys rewritten) with the symbol: writes e
// records into out and *out_count = e with *score 0..100, or 0 and 0. The
// list, the output and the scratch (symverify_align_mem_size(capacity)) all
// hold capacity records; a symbol of more edges or characters than that
// does not align.
void symverify_proc3_align_symbol(Proc3Edge* edges, int32_t m, Proc3Reference* ref,
                                  Proc3Edge* out, int32_t capacity, int32_t* out_count,
                                  int32_t* score, void* scratch);

// Scratch of symverify_proc3_line_profile for profiles of up to n samples.
void symverify_proc3_profile_mem_size(int32_t n, uint64_t* bytes);

// rows: three rows of n samples (row-major). Writes the line result and its
// score 0..100. scratch: symverify_proc3_profile_mem_size(n) bytes or more.
void symverify_proc3_line_profile(const uint8_t* rows, int32_t n, Proc3Reference* ref,
                                  Proc3LineResult* line, int32_t* score, void* scratch);

#ifdef __cplusplus
}
#endif
