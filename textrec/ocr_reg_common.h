// What both builds share around the pass: the package's kind word, the
// model-info record and the last-call snapshot.
#pragma once

#include <stdint.h>

#include "textrec/textrec_lib.h"

enum {
  OCR_REG_VARIANT_SIZE_LIMIT = 0x2600000,  // CTC entries up to this size are variant 1
  OCR_REG_BAD_ENTRY_SIZE = -1,             // 0xFFFFFFFF as the size word
};

// Bits 26..31 of the entry's first word; 0 when the entry holds no word.
int32_t ocr_reg_model_kind(const OCR_REG_MODEL_ENTRY* e);

// The model-info record of a package (both builds); diagnostics: the GPU
// build's lines on standard output before a refusal.
int32_t ocr_reg_model_info(const OCR_REG_MODEL_PACKAGE* package, OCR_REG_MODEL_INFO* info,
                           int32_t size, bool diagnostics);

// Rewrites everything but the image part (the caller fills it).
void ocr_reg_write_snapshot(OCR_REG_SNAPSHOT* snap, const OCR_REG_RESULT* result,
                            const OCR_REG_RULE* rule);
// Zero-fills count bytes of dst and copies at most one snapshot.
int32_t ocr_reg_copy_snapshot(const OCR_REG_SNAPSHOT* snap, void* dst, int32_t count);
