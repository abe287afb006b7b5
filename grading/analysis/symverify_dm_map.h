#pragma once
// Data Matrix (ECC 200) codeword map: which codeword owns each module of the
// mapping area, by the standard's placement (utah shape, four corner shapes,
// diagonal walk). The map is nrow x ncol signed 32-bit values, row stride
// ncol; 0 means no codeword, codewords count from 1 in placement order.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Each writes the codeword number into its eight modules after wrapping;
// a module that wraps to no position of the area is dropped.
void symverify_place_utah(int32_t row, int32_t column, int32_t codeword, int32_t nrow,
                          int32_t ncol, int32_t* map);
void symverify_place_corner1(int32_t codeword, int32_t nrow, int32_t ncol, int32_t* map);
void symverify_place_corner2(int32_t codeword, int32_t nrow, int32_t ncol, int32_t* map);
void symverify_place_corner3(int32_t codeword, int32_t nrow, int32_t ncol, int32_t* map);
void symverify_place_corner4(int32_t codeword, int32_t nrow, int32_t ncol, int32_t* map);

// Clears the map and runs the placement walk (codereader/dm/dm_walk.h); returns
// the number of codewords placed, the symbol's total codeword count for the
// standard sizes. 0 for a null map or a side below 1.
int32_t symverify_dm_codeword_map(int32_t* map, int32_t nrow, int32_t ncol);

#ifdef __cplusplus
}
#endif
