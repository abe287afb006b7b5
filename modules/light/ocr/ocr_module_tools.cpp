// Creation and set-up of the OCR module's two tools, and its font filters.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "modules/light/frame/module_catch.h"
#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_log.h"
#include "modules/light/ocr/ocr_module.h"

namespace {

#if ZRK_WITH_CUDA
// Prepares the two OCR tools for a run and turns the filter setting into their filter records.
// OCRInstanceInit and OCRInstanceInitEx create their tool on first use, hand it the image and load
// a model only when m_bModelChanged is set, a flag they share. The UpdateFontFilterParam pair
// works on an existing tool, so it has to be called after them.
const int32_t kDeviceType = 2;
#else
const int32_t kDeviceType = 1;
#endif

// Reads the leading hexadecimal digits; a text with none gives 0, which later means no characters
// rather than an error.
uint64_t ScanHex64(const std::string& digits) {
  uint64_t v = 0;
  if (sscanf(digits.c_str(), "%" SCNx64, &v) != 1) return 0;
  return v;
}

// The characters of the set bits: the low mask holds digits, upper- and
// lower-case letters, '!' and '"'; the high mask the rest of the printable
// punctuation in code order.
void CustomSetText(uint64_t low, uint64_t high, char* text, size_t capacity) {
  // The low mask gives at most 64 characters and the high one 30, so 94 is the most that is
  // stored.
  char chars[128];
  size_t n = 0;
  for (int b = 0; b < 64; ++b) {
    if (((low >> b) & 1u) == 0) continue;
    char c;
    if (b < 10) {
      // Bit 3 gives '3', bit 10 'A' and bit 36 'a'.
      c = static_cast<char>('0' + b);
    } else if (b < 36) {
      c = static_cast<char>('A' + b - 10);
    } else if (b < 62) {
      c = static_cast<char>('a' + b - 36);
    } else {
      c = b == 62 ? '!' : '"';
    }
    chars[n++] = c;
  }
  // Each run maps consecutive bits to consecutive ASCII codes: bit 13 is 0x3A, ':', and bit 20 is
  // 0x5B, '['. The jumps step over the digits and letters of the low mask. Bits from 30 up are
  // ignored.
  static const struct {
    int first_bit, count;
    char first;
  } kRuns[] = {{0, 13, 0x23}, {13, 7, 0x3A}, {20, 6, 0x5B}, {26, 4, 0x7B}};
  for (const auto& run : kRuns)
    for (int k = 0; k < run.count; ++k)
      if ((high >> (run.first_bit + k)) & 1u) chars[n++] = static_cast<char>(run.first + k);
  // Cut to leave room for the terminator. capacity must be at least 1, since 0 would wrap around
  // here.
  const size_t len = n < capacity - 1 ? n : capacity - 1;
  memcpy(text, chars, len);
  text[len] = '\0';
}

}  // namespace

// A refused item leaves the filter record untouched, as the checks come before the first write.
int32_t ConvertToFontFilter(const char* item, OcrCharFilter* filter) {
  if (item == nullptr || filter == nullptr) return MODU_ERR_ARG;
  const std::string s = item;
  if (s.size() == 1 && s[0] >= '0' && s[0] <= '5') {
    filter->nFilterType = s[0] - '0';
    return 0;
  }
  if (s == "7") {
    filter->nFilterType = Tessaly::CNNOCR::TQL_CNNOCR_FILTER_SPACE;
    return 0;
  }
  if (s.empty() || s[0] != '6') return MODU_ERR_ARG;
  // "6", a separator, then the hexadecimal mask; a lone "6" has no mask.
  if (s.size() < 2) return MODU_ERR_GENERAL;
  // For "6:" the start equals the length and substr gives an empty text, hence an empty character
  // set.
  const std::string digits = s.substr(2);
  uint64_t low = 0, high = 0;
  // The last 16 digits are the low mask, those before them the high one: "6:10000000000000000" has
  // 17 digits and gives high 1 and low 0, the character '#'.
  if (digits.size() > 16) {
    high = ScanHex64(digits.substr(0, digits.size() - 16));
    low = ScanHex64(digits.substr(digits.size() - 16));
  } else {
    low = ScanHex64(digits);
  }
  filter->nFilterType = Tessaly::CNNOCR::TQL_CNNOCR_FILTER_CUSTOM;
  CustomSetText(low, high, filter->szCustomChars, sizeof(filter->szCustomChars));
  return 0;
}

// Serves both tools, whose parameter classes take the same calls. An item that does not convert
// ends the update with its code, and the callers then do not run the tool.
template <typename Param, typename Filter>
int32_t CKORTOcrDlModu::ApplyFontFilter(Param* param) {
  if (m_bFontFilterEnable == 0) {
    param->SetCharFilterNum(0);
    return 0;
  }
  std::vector<std::string> items;
  int32_t ret = StringSplitVector(m_strFontFilterInfo, ',', &items);
  if (ret != 0) {
    LIGHT_LOG(m_nModuleId, "StringSplitVector fail.[%s]", m_strFontFilterInfo.c_str());
    return ret;
  }
  param->SetCharFilterNum(static_cast<int32_t>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    OcrCharFilter record{};
    ret = ConvertToFontFilter(items[i].c_str(), &record);
    if (ret != 0) {
      LIGHT_LOG(m_nModuleId, "ConvertToFontFilter fail. ret:[%d]", ret);
      return ret;
    }
    Filter f;
    // Copied by bytes, so OcrCharFilter must keep the layout of both tools' filter structs and be
    // no smaller than they are.
    memcpy(&f, &record, sizeof(f));
    param->SetCharFilter(static_cast<int32_t>(i), &f);
  }
  return 0;
}

int32_t CKORTOcrDlModu::UpdateFontFilterParam() {
  return ModuleCatch(m_nModuleId, "CKORTOcrDlModu::UpdateFontFilterParam", __LINE__,
                     [&]() -> int32_t {
                       return ApplyFontFilter<Tessaly::CNNOCR::ICNNOCRBasicParam,
                                              Tessaly::CNNOCR::TQL_CNNOCR_CHAR_FILTER>(
                           m_pOCRInstance->GetBasicParam());
                     });
}

int32_t CKORTOcrDlModu::UpdateFontFilterParamEx() {
  return ModuleCatch(m_nModuleId, "CKORTOcrDlModu::UpdateFontFilterParamEx", __LINE__,
                     [&]() -> int32_t {
                       return ApplyFontFilter<Tessaly::CNNCharRecog::ICNNCharRecogBasicParam,
                                              Tessaly::CNNCharRecog::TQL_CNNCHARRECOG_CHAR_FILTER>(
                           m_pOCRInstanceEx->GetBasicParam());
                     });
}

int32_t CKORTOcrDlModu::OCRInstanceInit(ModuInput* in) {
  return ModuleCatch(m_nModuleId, "CKORTOcrDlModu::OCRInstanceInit", __LINE__, [&]() -> int32_t {
    if (m_pOCRInstance == nullptr) {
      const int32_t ret = CreateCNNOCRToolInstance(&m_pOCRInstance, kDeviceType);
      if (ret != 0) {
        // Left null so that the next run tries the creation again.
        m_pOCRInstance = nullptr;
        LIGHT_LOG(m_nModuleId, "CreateCNNOCRToolInstance fail return[%x]",
                  static_cast<unsigned>(ret));
        throw ret;
      }
    }
    m_pOCRInstance->SetInputImage(in->pImage);
    std::lock_guard<std::mutex> lock(m_mtxParam);
    if (m_bModelChanged == 1 && m_sModelFileName[0] != '\0') {
      m_pOCRInstance->GetBasicParam()->LoadModel(m_sModelFileName);
      // Cleared after the load, so a load that throws is tried again at the next run. The lock
      // keeps the path and the flag from changing in between.
      m_bModelChanged = 0;
    }
    return 0;
  });
}

int32_t CKORTOcrDlModu::OCRInstanceInitEx(ModuInput* in) {
  return ModuleCatch(m_nModuleId, "CKORTOcrDlModu::OCRInstanceInitEx", __LINE__, [&]() -> int32_t {
    if (m_pOCRInstanceEx == nullptr) {
      const int32_t ret = CreateCNNCharRecogToolInstance(&m_pOCRInstanceEx, kDeviceType);
      if (ret != 0) {
        m_pOCRInstanceEx = nullptr;
        LIGHT_LOG(m_nModuleId, "CreateCNNCharRecogToolInstance fail return[%x]",
                  static_cast<unsigned>(ret));
        throw ret;
      }
    }
#if !ZRK_WITH_CUDA
    // Builds without CUDA apply the running policy at each run; a nonzero code is thrown and so
    // ends the set-up like a failed creation.
    if (const int32_t policy = CnnModu_ApplyRunningPolicy(
            m_hModule, m_nModuleId, __func__, m_pOCRInstanceEx->GetPerformanceAssistant(), true))
      throw policy;
#endif
    m_pOCRInstanceEx->SetInputImage(in->pImage);
    std::lock_guard<std::mutex> lock(m_mtxParam);
    if (m_bModelChanged == 1 && m_sModelFileName[0] != '\0') {
      m_pOCRInstanceEx->GetBasicParam()->LoadModel(m_sModelFileName);
      m_bModelChanged = 0;
    }
    if (m_bRunParamChanged) {
      for (const auto& kv : m_mapRunParam)
        m_pOCRInstanceEx->SetRunParam(kv.first.c_str(), kv.second.c_str());
      // Set after the map, so it wins over an entry of the same name. The flag drops last: if a
      // call throws, the whole set is sent again.
      m_pOCRInstanceEx->SetRunParam("TopN", "5");
      m_bRunParamChanged = false;
    }
    return 0;
  });
}
