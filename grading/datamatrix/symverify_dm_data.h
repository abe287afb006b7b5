#pragma once
// ECC 200 data decoding of the grader: ASCII, C40, Text, X12, EDIFACT and
// Base 256 segments and the 05/06 macro header. Stricter than the reader's:
// FNC1, structured append, reader programming, ECI and shift values out of
// range make the decoding fail, so that a symbol graded as decoded holds
// plain data only.
#include <stdint.h>

// The result record belongs to the decode stage (symverify_dm_decode.h).
typedef struct ZRKSYMBOLVERIFY_DM_RESULT ZRKSYMBOLVERIFY_DM_RESULT;

#if !__has_include("grading/datamatrix/symverify_dm_decode.h")
// Stand-in with the decode stage's fields until its header lands.
struct ZRKSYMBOLVERIFY_DM_RESULT {
  uint32_t decoded;
  uint32_t length;
  uint8_t* text;  // at least 2 x (data codewords) + 9 bytes, not terminated
  uint32_t errors;
  uint32_t located;
  uint32_t positions[14];
};
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Decodes codewords[0 .. d) into result->text, setting result->length; clears
// result->decoded and leaves setting it to the caller. 0 on success,
// 0xFFFFFFFF on failure (also for a null pointer or a negative d), with the
// text and length holding what was written so far. Writes stay within
// 2 d + 9 bytes of text.
uint32_t symverify_dm_decode_data(const uint8_t* codewords, int32_t d,
                                  ZRKSYMBOLVERIFY_DM_RESULT* result);

#ifdef __cplusplus
}
#endif
