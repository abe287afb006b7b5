// Two-level plane of procedure 2's thresholding steps.
#include "grading/analysis/symverify_mask.h"
#include "grading/proc2/symverify_proc2.h"

extern "C" {

void symverify_pack_bits(const uint8_t* src, int32_t src_pitch, ZRK_SIZE size, int32_t polarity,
                         uint8_t threshold, uint8_t* dst) {
  // The same two-level mask as the analysis routine.
  symverify_threshold_mask(src, src_pitch, size, polarity, threshold, dst);
}

}  // extern "C"
