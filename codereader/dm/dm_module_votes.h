#pragma once
// Module-matrix clean-up steps of the module reader that need no image: the
// ambiguity vote, the grey classification and the relaxation. Full matrices
// are across x down (border included), interior ones (across-2) x (down-2);
// one byte per module, 1 dark, row by row.
#include <stdint.h>

// Border of a full matrix: solid finder left and bottom, clocks on top and right.
void dm_fill_fixed_border(uint8_t* full, int32_t across, int32_t down);

// out = in, then every listed interior module (column, row pairs) takes the
// majority of its four neighbours (border from the fixed pattern); a tie keeps it.
void dm_vote_ambiguous_modules(const uint8_t* in, int32_t across, int32_t down,
                               const int16_t* list, int32_t count, uint8_t* out);

// Interior modules from their greys (full grid), deciding each from the
// already decided up-left, up, up-right and right neighbours, or from the two
// clock references when those agree. `full` receives the whole matrix.
void dm_classify_module_greys(const uint8_t* greys, int32_t across, int32_t down,
                              int32_t dark_ref, int32_t light_ref, uint8_t* full);

// Up to two sweeps flipping interior modules that disagree with their
// neighbourhood's greys; `full` is scratch of across x down bytes.
void dm_relax_modules(const uint8_t* in, const uint8_t* greys, int32_t across, int32_t down,
                      uint8_t* out, uint8_t* full);
