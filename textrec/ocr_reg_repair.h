// Repair of a decoded string against a per-position character rule. Both
// modes fill the repaired half of the result from the decoded half and
// shorten the rule length to the positions they used.
#pragma once

#include <stdint.h>

#include "textrec/textrec_lib.h"

enum { OCR_REG_ALIGN_DIM = OCR_REG_MAX_CHARS + 1 };  // alignment table is 51 x 51

// 1 when character c may stand at rule position pos, else 0.
int32_t ocr_reg_char_fits_rule(const OCR_REG_RULE* rule, int32_t pos, char c);
// Edit-distance alignment to the rule (delete, insert, replace); table holds
// 51 x 51 cells. Returns 1.
int32_t ocr_reg_fix_by_template(OCR_REG_RULE* rule, OCR_REG_RESULT* result, uint8_t* table);
// Position by position, replacements only. Returns 1.
int32_t ocr_reg_fix_by_position(OCR_REG_RULE* rule, OCR_REG_RESULT* result);
// The repair of one call by its mode (others leave everything as it is).
int32_t ocr_reg_repair(int32_t mode, OCR_REG_RULE* rule, OCR_REG_RESULT* result, uint8_t* table);
