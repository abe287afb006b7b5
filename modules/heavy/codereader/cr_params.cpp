// The parameter vocabulary: names, text forms, defaults and members.
#include "modules/heavy/codereader/cr_params.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <cstddef>

#include "modules/heavy/codereader/cr_log.h"
#include "modules/heavy/codereader/cr_module.h"
#include "modules/heavy/frame/alg_common.h"

namespace code_recg_modu {

namespace {

// Maps the host's parameter names and texts onto fields of three records and back. A row of
// kParams joins a name to a text form, a record, a byte offset and a bit or scale; SetParam and
// GetParam find the row, add the offset to the record's address and switch on the form. Names
// without a row go to the base class. A new parameter of a known form in CodeRecgModuParams
// therefore needs a field, a row and, unless it starts at 0, a line in CodeRecgModuParams_Reset.
enum Form {
  kVersion,   // read-only version text
  kTypeMask,  // integer replacing the whole mask, write only
  kBit,       // one code-type bit: only "False" clears it
  kInt,
  kSwitch,      // "True" in any case in the first four characters
  kEnable,      // only "False" gives 0
  kFilterBit,   // one filter bit: only "True" sets it
  kUserString,
  kScaled,
};

// Selects m_stParams, m_stNumLimit or m_stTextFilter. SetParam and GetParam treat whatever is not
// one of the first two as the filter, so a further target needs a change in both.
enum Target { kParam, kNumLimit, kFilter };

// The field at the offset is accessed as an int32_t whatever its declared type, so a row must name
// a four-byte integer, except for the user string and the version, which has no field.
struct ParamEntry {
  const char* name;
  Form form;
  Target target;
  size_t offset;   // of the member in its record
  int32_t value;   // bit or scale
};

#define P(field) offsetof(CodeRecgModuParams, field)
// Steps to one element of the switch array; PT does the same for the thresholds, so PT(5) lies 20
// bytes past the start of grade_threshold.
#define PS(i) (offsetof(CodeRecgModuParams, grade_switch) + (i) * sizeof(int32_t))
#define PT(i) (offsetof(CodeRecgModuParams, grade_threshold) + (i) * sizeof(int32_t))

// Names are compared letter by letter, so their spelling is part of the interface to the host. The
// eight code-type rows share code_type, and the five filter rows share nClassBits, each with a bit
// of its own.
const ParamEntry kParams[] = {
    {"AlogrithmVersion", kVersion, kParam, 0, 0},
    {"CodeType", kTypeMask, kParam, P(code_type), 0},
    {"CODE39", kBit, kParam, P(code_type), 0x1},
    {"CODE128", kBit, kParam, P(code_type), 0x2},
    {"CODABAR", kBit, kParam, P(code_type), 0x4},
    {"EAN", kBit, kParam, P(code_type), 0x8},
    {"ITF25", kBit, kParam, P(code_type), 0x10},
    {"CODE93", kBit, kParam, P(code_type), 0x20},
    {"QRCode", kBit, kParam, P(code_type), 0x40},
    {"DMCode", kBit, kParam, P(code_type), 0x80},
    {"WaitingTime", kInt, kParam, P(waiting_time), 0},
    {"DebugFlag", kSwitch, kParam, P(debug_flag), 0},
    {"BarCodeNum", kInt, kParam, P(bar_code_num), 0},
    {"LocCodeNum", kInt, kParam, P(loc_code_num), 0},
    {"MaxCodeSize", kInt, kParam, P(max_code_size), 0},
    {"MirrorMode", kInt, kParam, P(mirror_mode), 0},
    {"SampleLevel", kInt, kParam, P(sample_level), 0},
    {"CodePolarity", kInt, kParam, P(code_polarity), 0},
    {"DiscreteFlag", kInt, kParam, P(discrete_flag), 0},
    {"DistortionFlag", kInt, kParam, P(distortion_flag), 0},
    {"Rectangle", kInt, kParam, P(rectangle), 0},
    {"AdvanceParam", kInt, kParam, P(advance_param), 0},
    {"AppMode", kInt, kParam, P(app_mode), 0},
    {"NumLimitEnable", kEnable, kNumLimit, offsetof(CountLimitRecord, nEnable), 0},
    {"NumLimitLow", kInt, kNumLimit, offsetof(CountLimitRecord, nLow), 0},
    {"NumLimitHigh", kInt, kNumLimit, offsetof(CountLimitRecord, nHigh), 0},
    {"VerifyEnable", kEnable, kFilter, offsetof(CharVerifyRecord, nEnable), 0},
    {"NumVerifyEnable", kFilterBit, kFilter, offsetof(CharVerifyRecord, nClassBits), 0x1},
    {"SmallAlphabetVerify", kFilterBit, kFilter, offsetof(CharVerifyRecord, nClassBits), 0x10},
    {"BigAlphabetVerify", kFilterBit, kFilter, offsetof(CharVerifyRecord, nClassBits), 0x100},
    {"SpecialCharVerify", kFilterBit, kFilter, offsetof(CharVerifyRecord, nClassBits), 0x1000},
    {"UserStringVerify", kFilterBit, kFilter, offsetof(CharVerifyRecord, nClassBits), 0x10000},
    {"UserString", kUserString, kFilter, offsetof(CharVerifyRecord, szUserString), 0},
    {"GradeFlag", kSwitch, kParam, P(grade_flag), 0},
    {"Polarity", kInt, kParam, P(polarity), 0},
    {"SymbolCols", kInt, kParam, P(symbol_cols), 0},
    {"SymbolRows", kInt, kParam, P(symbol_rows), 0},
    {"Aperture", kInt, kParam, P(aperture), 0},
    {"Mirror", kInt, kParam, P(mirror), 0},
    {"StdAperture", kScaled, kParam, P(std_aperture), 1000},
    {"SystemMag", kScaled, kParam, P(system_mag), 10},
    {"EdgeFeature", kInt, kParam, P(edge_feature), 0},
    {"DecodeFlag", kSwitch, kParam, PS(0), 0},
    {"EdgeDeterminationFlag", kSwitch, kParam, PS(1), 0},
    {"SymbolContrastFlag", kSwitch, kParam, PS(2), 0},
    {"MinReflectanceFlag", kSwitch, kParam, PS(3), 0},
    {"MinEdgeContrastFlag", kSwitch, kParam, PS(4), 0},
    {"ModulationFlag", kSwitch, kParam, PS(5), 0},
    {"DecodabilityFlag", kSwitch, kParam, PS(6), 0},
    {"DefectsFlag", kSwitch, kParam, PS(7), 0},
    {"QuietZoneFlag", kSwitch, kParam, PS(8), 0},
    {"DecodabilityThrA", kInt, kParam, PT(0), 0},
    {"DecodabilityThrB", kInt, kParam, PT(1), 0},
    {"DecodabilityThrC", kInt, kParam, PT(2), 0},
    {"DecodabilityThrD", kInt, kParam, PT(3), 0},
    {"DefectsThrA", kInt, kParam, PT(4), 0},
    {"DefectsThrB", kInt, kParam, PT(5), 0},
    {"DefectsThrC", kInt, kParam, PT(6), 0},
    {"DefectsThrD", kInt, kParam, PT(7), 0},
    {"MinReflectanceThrA", kInt, kParam, PT(8), 0},
    {"MinReflectanceThrB", kInt, kParam, PT(9), 0},
    {"MinReflectanceThrC", kInt, kParam, PT(10), 0},
    {"MinReflectanceThrD", kInt, kParam, PT(11), 0},
    {"MinEdgeContrastThrA", kInt, kParam, PT(12), 0},
    {"MinEdgeContrastThrB", kInt, kParam, PT(13), 0},
    {"MinEdgeContrastThrC", kInt, kParam, PT(14), 0},
    {"MinEdgeContrastThrD", kInt, kParam, PT(15), 0},
    {"ModulationThrA", kInt, kParam, PT(16), 0},
    {"ModulationThrB", kInt, kParam, PT(17), 0},
    {"ModulationThrC", kInt, kParam, PT(18), 0},
    {"ModulationThrD", kInt, kParam, PT(19), 0},
    {"SymbolContrastThrA", kInt, kParam, PT(20), 0},
    {"SymbolContrastThrB", kInt, kParam, PT(21), 0},
    {"SymbolContrastThrC", kInt, kParam, PT(22), 0},
    {"SymbolContrastThrD", kInt, kParam, PT(23), 0},
    {"ApertureEnable", kSwitch, kParam, P(aperture_enable), 0},
    {"ApertureIn", kInt, kParam, P(aperture_in), 0},
    {"StandardType", kInt, kParam, P(standard_type), 0},
    {"VerifyLabelType", kInt, kParam, P(verify_label_type), 0},
    {"ClassificationType", kInt, kParam, P(classification_type), 0},
};

#undef P
#undef PS
#undef PT

// Expects a non-null name, which both callers check. Case matters, and null means that the base
// class should handle the name.
const ParamEntry* FindParam(const char* name) {
  for (const ParamEntry& e : kParams) {
    if (strcmp(e.name, name) == 0) return &e;
  }
  return nullptr;
}

// "%d": leading blanks, a sign and digits; false when no digit follows.
// Values beyond the 32-bit range saturate rather than wrap.
bool ScanInt(const char* text, int32_t* out) {
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text, &end, 10);
  // The output is left alone here, so a text such as "abc" keeps the old value, while "12abc"
  // stores 12.
  if (end == text) return false;
  // strtoll stops at the 64-bit limits by itself, so even longer numbers end up in these two
  // clamps: 3000000000 becomes 2147483647.
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  *out = (int32_t)v;
  return true;
}

// Text plus terminator into the host's buffer, or 0xE0000012 when it is too small.
int32_t CopyOut(const char* text, char* buff, int32_t size) {
  size_t need = strlen(text) + 1;
  // "True" needs five bytes, and a buffer of four is refused with nothing written. The sign is
  // tested first because a negative size would turn into a huge size_t.
  if (size <= 0 || need > (size_t)size) return kModuErrBuffer;
  memcpy(buff, text, need);
  return 0;
}

}  // namespace

void CodeRecgModuParams_Reset(CodeRecgModuParams* p) {
  // Fields not named below start at 0, among them the debug and grade flags.
  memset(p, 0, sizeof(*p));
  // 66 is 0x40 + 0x2, the bits of "QRCode" and "CODE128" in the table.
  p->code_type = 66;
  p->waiting_time = 1000;
  p->bar_code_num = 4;
  p->loc_code_num = 5;
  p->max_code_size = 300;
  p->sample_level = 1;
  p->symbol_cols = 16;
  p->symbol_rows = 16;
  p->fixed_value = 1;
  p->aperture = 10;
  p->mirror = 2;
  // Scaled fields hold the multiplied value: 400 at scale 1000 reads back as 0.4, and the 150
  // below at scale 10 as 15.
  p->std_aperture = 400;
  p->system_mag = 150;
  for (int32_t& s : p->grade_switch) s = 1;
  // Six groups of four, A to D, in the order of the PT indexes: decodability starts at 0, defects
  // at 4, minimum reflectance at 8, edge contrast at 12, modulation at 16 and symbol contrast at
  // 20. Moving a group means moving its rows in kParams too.
  static const int32_t kThresholds[24] = {62, 50, 37, 25, 15, 20, 25, 30, 50, 50, 50, 50,
                                          15, 15, 15, 15, 70, 60, 50, 40, 70, 55, 40, 20};
  memcpy(p->grade_threshold, kThresholds, sizeof(kThresholds));
  p->aperture_in = 3;
  p->standard_type = 1;
  p->verify_label_type = 1;
  p->classification_type = 1;
}

// A number that cannot be parsed still returns 0 and leaves the field as it was. For names in the
// table pData must end with a terminator, since nDataLen is only passed on to the base class.
int32_t CMyAlgorithmManager::SetParam(const char* szParamName, const char* pData,
                                      int32_t nDataLen) {
  if (szParamName == nullptr || pData == nullptr) {
    CR_LOG_ERR("SetParam", kModuErrArg);
    return kModuErrArg;
  }
  const ParamEntry* e = FindParam(szParamName);
  if (e == nullptr) return CKORTAlgorithmBaseModu::SetParam(szParamName, pData, nDataLen);
  uint8_t* record = e->target == kParam      ? reinterpret_cast<uint8_t*>(&m_stParams)
                    : e->target == kNumLimit ? reinterpret_cast<uint8_t*>(&m_stNumLimit)
                                             : reinterpret_cast<uint8_t*>(&m_stTextFilter);
  int32_t* member = reinterpret_cast<int32_t*>(record + e->offset);
  switch (e->form) {
    // Returns before anything is written; the row's offset of 0 would otherwise hit the first
    // field of m_stParams.
    case kVersion:
      return kModuErrReadOnly;
    case kTypeMask:
    case kInt:
      // Only the 32-bit range is enforced. For "CodeType" the number replaces all bits at once, so
      // it undoes single code types set before it.
      ScanInt(pData, member);
      return 0;
    case kBit:
      // With the mask at 66, "False" for "QRCode" leaves 2. Other texts set the bit, even "false"
      // in lower case.
      if (strcmp(pData, "False") == 0)
        *member &= ~e->value;
      else
        *member |= e->value;
      return 0;
    // "true" and "TRUE" give 1, whereas "1" gives 0.
    case kSwitch:
      *member = strncasecmp(pData, "True", 4) == 0 ? 1 : 0;
      return 0;
    case kEnable:
      *member = strcmp(pData, "False") == 0 ? 0 : 1;
      return 0;
    case kFilterBit:
      // The reverse of the code-type bits: a text that is not exactly "True" clears the bit.
      if (strcmp(pData, "True") == 0)
        *member |= e->value;
      else
        *member &= ~e->value;
      return 0;
    case kUserString: {
      // The field keeps its terminator: at most 255 characters are kept.
      char* field = reinterpret_cast<char*>(record + e->offset);
      // Clearing the whole field first leaves no tail of a longer earlier string and supplies the
      // terminator.
      memset(field, 0, sizeof(m_stTextFilter.szUserString));
      size_t n = strnlen(pData, sizeof(m_stTextFilter.szUserString) - 1);
      memcpy(field, pData, n);
      return 0;
    }
    case kScaled: {
      float v = 0.0f;
      if (sscanf(pData, "%f", &v) != 1) return 0;
      // The 0.5 makes the cast round positive values to the nearest integer: 0.29 read as a float
      // is slightly less, and times 1000 would be cut to 289 instead of 290. NaN passes both range
      // comparisons below, so isfinite has to catch it.
      double scaled = (double)v * e->value + 0.5;
      // A value the member cannot hold leaves it unchanged.
      if (!isfinite(scaled) || scaled >= 2147483648.0 || scaled <= -2147483649.0) return 0;
      *member = (int32_t)scaled;
      return 0;
    }
  }
  return 0;
}

int32_t CMyAlgorithmManager::GetParam(const char* szParamName, char* pBuff, int32_t nBuffSize,
                                      uint32_t* pDataLen) {
  if (szParamName == nullptr || pBuff == nullptr) {
    CR_LOG_ERR("GetParam", kModuErrArg);
    return kModuErrArg;
  }
  const ParamEntry* e = FindParam(szParamName);
  // "CodeType" can be written but not read here, so it takes the same way as an unknown name.
  if (e == nullptr || e->form == kTypeMask)
    return CKORTAlgorithmBaseModu::GetParam(szParamName, pBuff, nBuffSize, pDataLen);
  const uint8_t* record = e->target == kParam ? reinterpret_cast<const uint8_t*>(&m_stParams)
                          : e->target == kNumLimit
                              ? reinterpret_cast<const uint8_t*>(&m_stNumLimit)
                              : reinterpret_cast<const uint8_t*>(&m_stTextFilter);
  // Read for every form alike; the version and user string cases do not use it.
  const int32_t member = *reinterpret_cast<const int32_t*>(record + e->offset);
  char text[160];
  switch (e->form) {
    case kVersion:
      GetAlgorithmVersionString(text);
      return CopyOut(text, pBuff, nBuffSize);
    case kTypeMask:
    case kInt:
      snprintf(text, sizeof(text), "%d", member);
      return CopyOut(text, pBuff, nBuffSize);
    case kBit:
    case kFilterBit:
      // With the mask at 66, "QRCode" tests 66 & 64 and reads "True", while "DMCode" tests 66 &
      // 128 and reads "False".
      return CopyOut((member & e->value) ? "True" : "False", pBuff, nBuffSize);
    case kSwitch:
      return CopyOut(member != 0 ? "True" : "False", pBuff, nBuffSize);
    case kEnable:
      // Only exactly 1 reads as "True", unlike the switches above, where any non-zero value does.
      // SetParam stores nothing but 0 or 1 in either.
      return CopyOut(member == 1 ? "True" : "False", pBuff, nBuffSize);
    case kUserString: {
      const char* field = reinterpret_cast<const char*>(record + e->offset);
      // The extra zero byte ends the copy even if the field is filled to its last byte, which
      // strlen in CopyOut relies on.
      char copy[sizeof(m_stTextFilter.szUserString) + 1] = {};
      memcpy(copy, field, sizeof(m_stTextFilter.szUserString));
      return CopyOut(copy, pBuff, nBuffSize);
    }
    case kScaled:
      // Undoes the scaling of SetParam: 400 at scale 1000 gives "0.400000", and setting that text
      // again stores 400.
      snprintf(text, sizeof(text), "%f", (double)((float)member / (float)e->value));
      return CopyOut(text, pBuff, nBuffSize);
  }
  return 0;
}

}  // namespace code_recg_modu
