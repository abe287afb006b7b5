#pragma once
// ECC 200 codeword reading from the sampled data region, in the standard's
// placement order (codereader/dm/dm_walk.h), with the module-to-codeword map
// the grading stages use to relate damaged modules to codewords.
//
// Matrix: n x n bytes, row stride n; bit 0 is the module (1 = foreground, a 1
// bit), bit 1 the read flag, set on every module read. Map: n x n u32, row
// stride n; a read module gets the 1-based number of its codeword.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Clears codewords[0 .. total) and the map, then reads in placement order;
// codeword k lands at index k - 1 (shapes past total are walked and mapped,
// not stored). 0 when exactly total codewords were read, 0xFFFFFFFF otherwise
// (also for null pointers, a negative total or n outside 1 .. 144).
uint32_t symverify_dm_read_codewords(uint8_t* matrix, uint32_t* map, int32_t total, uint32_t n,
                                     uint8_t* codewords);

// The utah shape whose last module is (row, column): ORs its eight modules
// into *codeword, bit 7 first, maps them to k and sets their read flags.
// Returns the bit of the last module. Positions that wrap to no module of the
// area are skipped.
uint32_t symverify_dm_utah(uint8_t* matrix, uint32_t n, uint32_t* map, int32_t k, int32_t row,
                           int32_t column, uint8_t* codeword);

// The four corner shapes, read like the utah shape.
void symverify_dm_corner1(uint8_t* matrix, uint32_t n, uint32_t* map, int32_t k,
                          uint8_t* codeword);
void symverify_dm_corner2(uint8_t* matrix, uint32_t n, uint32_t* map, int32_t k,
                          uint8_t* codeword);
void symverify_dm_corner3(uint8_t* matrix, uint32_t n, uint32_t* map, int32_t k,
                          uint8_t* codeword);
void symverify_dm_corner4(uint8_t* matrix, uint32_t n, uint32_t* map, int32_t k,
                          uint8_t* codeword);

#ifdef __cplusplus
}
#endif
