#pragma once
// The OCR algorithm's record work around one recogniser call: input checks,
// filters as a repair rule, and the recogniser's result as the output record.
#include <stdint.h>

#include "src/Algorithms/include/tql_ocr_records.h"
#include "textrec/textrec_lib.h"

// Filter count 0..50, mode 0..2, and per filter word 0 with no bit above 61,
// word 1 with no bit above 32, not both zero: else 0x10000019.
int32_t zrk_ocr_check_filters(const TQL_OCR_PROCESS_INPUT& in);

// Per filter position one rule entry of kind 0 holding the mask's characters;
// the rule length is the filter count.
void zrk_ocr_rule_from_filters(const TQL_OCR_PROCESS_INPUT& in, OCR_REG_RULE* rule);

// Fills the (zeroed) output from one half of the recogniser's result. With
// filters (filter_count > 0) the line is capped at the filter count, the
// flags mark its positions whose best character scored, and the overall
// score is the mean of the best characters' scores; without, the flags stay 0
// and the score is the recogniser's line score.
void zrk_ocr_fill_output(const OCR_REG_RESULT_HALF& half, int32_t filter_count,
                         TQL_OCR_PROCESS_OUTPUT* out);
