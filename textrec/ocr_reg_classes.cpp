/*
 * Maps class numbers to characters through two differently ordered tables, where class 10 is 'A'
 * in one and '9' in the other, and narrows engine floats with range checks before each cast.
 */
#include "textrec/ocr_reg_classes.h"

namespace {

const char kRecognition[OCR_REG_CLASSES + 1] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    "[]+-#$()@=_!?,:;/.%&\\'\">*|<`{~}^";
const char kPairs[OCR_REG_CLASSES + 1] =
    " 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "-+&:/#[]$()@=_!?,;.%\\'\">*|<`{~}^";
static_assert(sizeof("[]+-#$()@=_!?,:;/.%&\\'\">*|<`{~}^") == 33, "32 punctuation classes");

}  // namespace

const char kOcrRegPunctuation[33] = "[]+-#$()@=_!?,:;/.%&\\'\">*|<`{~}^";

char ocr_reg_class_char(int32_t cls) { return cls >= 0 && cls < 94 ? kRecognition[cls] : '\0'; }

char ocr_reg_pair_char(int32_t cls) { return cls >= 0 && cls < 95 ? kPairs[cls] : '\0'; }

int32_t ocr_reg_class_index(float v) {
  // Written as negations so that NaN, which fails both comparisons, is refused too; -0.5 passes
  // and becomes class 0.
  if (!(v > -1.0f) || !(v < 256.0f)) return -1;
  return (int32_t)v;
}

int16_t ocr_reg_score(float probability) {
  const float s = probability * 1000.0f;
  if (!(s == s)) return 0;
  if (s >= 32767.0f) return 32767;
  if (s <= -32768.0f) return -32768;
  return (int16_t)s;
}
