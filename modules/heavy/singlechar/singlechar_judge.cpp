// Font-filter codes, the judgement of the found lines and the outputs.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "modules/heavy/singlechar/cnn_module_common.h"
#include "modules/heavy/singlechar/singlechar_log.h"
#include "modules/heavy/singlechar/singlechar_module.h"
#include "modules/light/frame/ov_module_io.h"

namespace singlechar {

namespace {

// Bits 0 to 61, the character part of a filter. The fixed codes split it: "1" takes bits 0 to 9,
// "3" bits 10 to 35, "4" bits 36 to 61, and "2" is "3" and "4" together.
constexpr uint64_t kAnyChar = 0x3FFFFFFFFFFFFFFFull;
// Bits 0 to 32 of the class word. Bit 0 is what code "7" selects; a custom code reaches only bits
// 1 to 32, through kOtherClassBit.
constexpr uint64_t kAllOthers = 0x1FFFFFFFFull;
// Two 64-bit words of 16 digits each.
constexpr int kMaxHexDigits = 32;
// Slack at both ends of the score range, so that rounding does not fail a score that equals its
// limit.
constexpr float kEpsilon = 1.1920929e-7f;

// Class bit of each printable non-alphanumeric character in ASCII order
// (bits 62.. of a custom code).
constexpr uint8_t kOtherClassBit[32] = {12, 21, 5,  6,  19, 20, 22, 7,  8,  23, 3,
                                        14, 4,  18, 17, 15, 16, 24, 10, 25, 13, 9,
                                        1,  26, 2,  27, 11, 28, 29, 30, 31, 32};

// Takes at most 16 digits, which is what 64 bits hold. Empty text, or text that does not start as
// a hexadecimal number, gives 0; reading stops at the first other character.
uint64_t read_hex(const std::string& digits) {
  if (digits.empty()) return 0;
  uint64_t v = 0;
  if (sscanf(digits.c_str(), "%" SCNx64, &v) != 1) return 0;
  return v;
}

}  // namespace

// Keeps the reported count within 0 to SC_MAX_CHARS. LimitJudge and ProcessOutput both count with
// it, so their running character indexes agree.
int32_t LineCharCount(const ZRKCNN_CHAR_DETECT_LINE& line) {
  const int32_t most = SC_MAX_CHARS;
  return line.char_count < 0 ? 0 : (line.char_count > most ? most : line.char_count);
}

// Turns one filter code into a character mask and a class mask. On an error both masks stay
// untouched.
int32_t ConvertToFontFilter(const char* text, uint64_t* charMask, uint64_t* classMask) {
  if (text == nullptr || charMask == nullptr || classMask == nullptr) return HCNN_ERR_ARG;
  struct Fixed {
    const char* code;
    uint64_t chars, classes;
  };
  static const Fixed fixed[] = {
      {"0", kAnyChar, kAllOthers},          {"1", 0x3FF, 0},
      {"2", 0x3FFFFFFFFFFFFC00ull, 0},      {"3", 0xFFFFFFC00ull, 0},
      {"4", 0x3FFFFFF000000000ull, 0},      {"5", 0, kAllOthers},
      {"7", 0, 1},
  };
  for (const Fixed& f : fixed) {
    if (strcmp(text, f.code) == 0) {
      *charMask = f.chars;
      *classMask = f.classes;
      return 0;
    }
  }
  if (text[0] != '6') return HCNN_ERR_ARG;
  // "6" and one more character, then up to 32 hexadecimal digits.
  const size_t length = strlen(text);
  if (length < 2) return HCNN_ERR_ARG;
  const std::string digits(text + 2);
  if (digits.size() > kMaxHexDigits) return HCNN_ERR_ARG;
  uint64_t low = 0, high = 0;
  // The last 16 digits are the low word and whatever stands before them the high word: 17 digits,
  // a 1 and sixteen zeros, give high 1 and low 0.
  if (digits.size() > 16) {
    high = read_hex(digits.substr(0, digits.size() - 16));
    low = read_hex(digits.substr(digits.size() - 16));
  } else {
    low = read_hex(digits);
  }
  *charMask = low & kAnyChar;
  uint64_t classes = 0;
  // Moves bits 62 to 93 of the code to their class bits. Bit 64, for example, is k = 2 and sets
  // class bit 5 (0x20).
  for (int k = 0; k < 32; ++k) {
    const int bit = 62 + k;
    // Two cases, because shifting a 64-bit word by 64 or more is undefined.
    const bool set = bit < 64 ? ((low >> bit) & 1u) != 0 : ((high >> (bit - 64)) & 1u) != 0;
    if (set) classes |= 1ull << kOtherClassBit[k];
  }
  *classMask = classes;
  return 0;
}

// Returns 1 for a character that passes, which includes every character when there is no enabled
// record.
int32_t CheckCharByFontFilter(char c, const VerifyRecord* record) {
  if (record == nullptr || record->nEnable != 1) return 1;
  // The user string decides alone when its flag is set and it is not empty; otherwise the class
  // bits decide. The flag is masked off below because it is no class.
  if ((record->nClassFlags & CHAR_CLASS_WHOLE_STRING) != 0 && record->szUserString[0] != '\0')
    return memchr(record->szUserString, c, strnlen(record->szUserString, 255)) != nullptr ? 1 : 0;
  CharVerifyRecord classes;
  memset(&classes, 0, sizeof(classes));
  classes.nEnable = 1;
  classes.nClassBits = static_cast<int32_t>(record->nClassFlags & ~CHAR_CLASS_WHOLE_STRING);
  return CheckCharByFilter(c, &classes);
}

// Judges count, score and characters after ProcessAlg has set m_nStatus. It can only lower that
// status, so a run that found nothing stays at 0.
int32_t CMyAlgorithmManager::LimitJudge(const _SINGLE_CHAR_MODU_OUTPUT* summary) {
  const uint32_t most = SC_MAX_LINES;
  const uint32_t n = summary->nLineNum > most ? most : summary->nLineNum;
  memset(modu_buf.pLineStatus, 0, n);
  memset(modu_buf.pCharStatus, 0, SC_MAX_LINES * SC_MAX_CHARS);
  if (m_stNumLimit.nEnable == 1 && !CheckValueInRange(static_cast<int32_t>(n), &m_stNumLimit))
    m_nStatus = 0;
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const ZRKCNN_CHAR_DETECT_LINE& line = modu_buf.pResult[i];
    const int32_t count = LineCharCount(line);
    const float score = line.candidate_conf[0];
    bool good = m_stScoreLimit.nEnable != 1 || (m_stScoreLimit.fLow - kEpsilon <= score &&
                                                score <= m_stScoreLimit.fHigh + kEpsilon);
    // A line outside the score range skips the character check, and its characters keep the 0 from
    // the memset.
    if (good) {
      for (int32_t j = 0; j < count; ++j) {
        const uint8_t ok =
            CheckCharByFontFilter(line.text[0][j], &m_stVerify) == 1 && line.verdict[j] == 1;
        modu_buf.pCharStatus[k + j] = ok;
        if (!ok) good = false;
      }
    }
    // Advances for failed lines too, or the later statuses would no longer match the index in
    // ProcessOutput.
    k += static_cast<uint32_t>(count);
    modu_buf.pLineStatus[i] = good ? 1 : 0;
    if (!good) m_nStatus = 0;
  }
  return 0;
}

// Writes the status and line count first, then the values of each line. A zeroed summary, as for a
// run without valid input, gives just the first two and the runtime report.
int32_t CMyAlgorithmManager::ProcessOutput(_ALGORITHM_BASE_MODU_INPUT* input,
                                           const _SINGLE_CHAR_MODU_OUTPUT* summary,
                                           void* hOutput) {
  (void)input;
  CnnModu_ReportRuntime(m_hModule, summary->fTime);
  int32_t status = OvModule_OutputScalar_32i(hOutput, static_cast<int32_t>(m_nStatus),
                                             "ModuStatus", 0);
  if (status != 0) return status;
  const uint32_t most = SC_MAX_LINES;
  const uint32_t n = summary->nLineNum > most ? most : summary->nLineNum;
  if ((status = OvModule_OutputScalar_32i(hOutput, static_cast<int32_t>(n), "TextLineNum", 0)) != 0)
    return status;
  const int32_t topNum = m_nTopNum < 0 ? 0 : (m_nTopNum > 10 ? 10 : m_nTopNum);
  int32_t k = 0;
// Leaves ProcessOutput at the first output that fails; the values written before it stay written.
#define SC_PUT(call) \
  do {               \
    if ((status = (call)) != 0) return status; \
  } while (0)
  for (uint32_t i = 0; i < n; ++i) {
    const ZRKCNN_CHAR_DETECT_LINE& line = modu_buf.pResult[i];
    const int32_t count = LineCharCount(line);
    for (int32_t j = 0; j < count; ++j, ++k) {
      const char text[2] = {line.text[0][j], '\0'};
      const float* box = line.char_box[j];
      SC_PUT(OvModule_OutputString_char(hOutput, text, "Text", k));
      SC_PUT(OvModule_OutputScalar_32f(hOutput, line.char_conf[j], "CharConf", k));
      SC_PUT(OvModule_OutputScalar_32f(hOutput, box[0], "StringCenterX", k));
      SC_PUT(OvModule_OutputScalar_32f(hOutput, box[1], "StringCenterY", k));
      SC_PUT(OvModule_OutputScalar_32f(hOutput, box[2], "StringBoxWidth", k));
      SC_PUT(OvModule_OutputScalar_32f(hOutput, box[3], "StringBoxHeight", k));
      SC_PUT(OvModule_OutputScalar_32f(hOutput, box[4], "StringBoxAngle", k));
      SC_PUT(OvModule_OutputScalar_32i(hOutput, modu_buf.pCharStatus[k], "MarkStatus", k));
    }
    for (int32_t s = 0; s < topNum; ++s) {
      const float conf = line.candidate_conf[s];
      if (conf < m_fMinScore) continue;
      const int32_t at = static_cast<int32_t>(i) * topNum + s;
      char seq[32];
      snprintf(seq, sizeof(seq), "%d-%d", static_cast<int>(i) + 1, s + 1);
      // One byte more than the text field, so that a field filled to its end is still terminated.
      char info[ZRKCNN_CHAR_DETECT_TEXT_BYTES + 1];
      memcpy(info, line.text[s], ZRKCNN_CHAR_DETECT_TEXT_BYTES);
      info[ZRKCNN_CHAR_DETECT_TEXT_BYTES] = '\0';
      SC_PUT(OvModule_OutputString_char(hOutput, seq, "RoiSeq", at));
      SC_PUT(OvModule_OutputScalar_32i(hOutput, count, "CharNum", at));
      SC_PUT(OvModule_OutputString_char(hOutput, info, "StringInfo", at));
      SC_PUT(OvModule_OutputScalar_32f(hOutput, conf, "TextConf", at));
    }
    const float* box = line.text_box;
    const int32_t ii = static_cast<int32_t>(i);
    SC_PUT(OvModule_OutputScalar_32f(hOutput, box[0], "TextBoxCenterX", ii));
    SC_PUT(OvModule_OutputScalar_32f(hOutput, box[1], "TextBoxCenterY", ii));
    SC_PUT(OvModule_OutputScalar_32f(hOutput, box[2], "TextBoxWidth", ii));
    SC_PUT(OvModule_OutputScalar_32f(hOutput, box[3], "TextBoxHeight", ii));
    SC_PUT(OvModule_OutputScalar_32f(hOutput, box[4], "TextBoxAngle", ii));
    SC_PUT(OvModule_OutputScalar_32i(hOutput, modu_buf.pLineStatus[i], "TextLineStatus", ii));
  }
#undef SC_PUT
  return 0;
}

}  // namespace singlechar
