#include <string.h>

#include <new>

#include "sdk/ocr/cnnocr_impl.h"

namespace TQLInternal {
namespace CNNOCRImpl {

using Tessaly::ITQLException;
using Tessaly::CNNOCR::TQL_CNNOCR_CUSTOM_BYTES;
using Tessaly::CNNOCR::TQL_CNNOCR_MAX_FILTERS;

namespace {

// The characters the masks name, bit by bit: digits, upper and lower case
// (word 0), then the space and the symbols (word 1).
const char kCharTable[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    " []+-#$()@=_!?,:;/.%&\"'*<>\\^`{|}~";
static_assert(sizeof(kCharTable) - 1 == 95, "95 characters");
constexpr int kWord0Chars = 62;

// Masks of filter types 0 to 6; type 7 is made from its text.
const TQL_OCR_MASK_PAIR kTypeMasks[] = {
    {0x3FFFFFFFFFFFFFFFull, 0x1FFFFFFFFull},  // all
    {0x3FFull, 0},                            // digits
    {0x3FFFFFFFFFFFFC00ull, 0},               // letters
    {0xFFFFFFC00ull, 0},                      // upper case
    {0x3FFFFFF000000000ull, 0},               // lower case
    {0, 0x1FFFFFFFFull},                      // space and symbols
    {0, 1},                                   // space
};

const TQLFileKind kModelFile = {
    "bin",
    false,
    {Tessaly::TQL_ERRTYPE_INPUT, Tessaly::TQL_ERR_ARG, "File path cannot be NULL."},
    {Tessaly::TQL_ERRTYPE_INPUT, Tessaly::TQL_ERR_PATH,
     "Illegal file path(The file path is empty or too long)."},
    {Tessaly::TQL_ERRTYPE_INPUT, Tessaly::TQL_ERR_PATH,
     "Illegal file path(The file path has no extension)."},
    {Tessaly::TQL_ERRTYPE_INTERNAL, Tessaly::TQL_ERR_FORMAT,
     "The path of importing model file is error."},
    {Tessaly::TQL_ERRTYPE_INPUT, Tessaly::TQL_ERR_ARG, "Illegal file path(The file does not exist)."},
    {Tessaly::TQL_ERRTYPE_INTERNAL, Tessaly::TQL_ERR_FILE, "Failed to open file."},
    {Tessaly::TQL_ERRTYPE_INTERNAL, Tessaly::TQL_ERR_ARG, "Model file can't be empty."},
    {Tessaly::TQL_ERRTYPE_INTERNAL, kTQLErrLimit, "Model file is too large."},
    {Tessaly::TQL_ERRTYPE_INTERNAL, Tessaly::TQL_ERR_RESOURCE,
     "Read buffer from local file failed."},
};

[[noreturn]] void fail(int32_t code, const char* text) {
  throw ITQLException(Tessaly::TQL_ERRTYPE_INTERNAL, code, text);
}

}  // namespace

CCNNOCRBasicParamImpl::CCNNOCRBasicParamImpl() {
  for (int p = 0; p < 95; ++p) {
    TQL_OCR_MASK_PAIR mask = {0, 0};
    if (p < kWord0Chars)
      mask.word0 = 1ull << p;
    else
      mask.word1 = 1ull << (p - kWord0Chars);
    m_charTable[kCharTable[p]] = mask;
  }
}

CCNNOCRBasicParamImpl::~CCNNOCRBasicParamImpl() { FreeFilters(); }

void CCNNOCRBasicParamImpl::FreeFilters() {
  delete[] m_pFilters;
  m_pFilters = nullptr;
  m_nFilterCapacity = 0;
  m_nFilterNum = 0;
}

void CCNNOCRBasicParamImpl::SetCharFilterNum(int32_t count) {
  if (count < 0 || count > TQL_CNNOCR_MAX_FILTERS)
    fail(Tessaly::TQL_ERR_RANGE, "Char filter number is out of range.");
  if (count > m_nFilterCapacity) {
    FreeFilters();
    m_pFilters = new (std::nothrow) CCNNOCRCharFilterEntry[count];
    if (m_pFilters == nullptr)
      fail(Tessaly::TQL_ERR_RESOURCE, "Alloc buffer for char filter array fail.");
    m_nFilterCapacity = count;
  }
  m_nFilterNum = count;
}

Tessaly::CNNOCR::TQL_CNNOCR_CHAR_FILTER CCNNOCRBasicParamImpl::GetCharFilter(int32_t index) {
  if (index < 0 || index >= m_nFilterNum) fail(Tessaly::TQL_ERR_RANGE, "Index is out of range.");
  TQL_CNNOCR_CHAR_FILTER filter;
  memset(&filter, 0, sizeof(filter));
  filter.nFilterType = m_pFilters[index].nFilterType;
  memcpy(filter.szCustomChars, m_pFilters[index].szCustomChars, TQL_CNNOCR_CUSTOM_BYTES);
  return filter;
}

void CCNNOCRBasicParamImpl::SetCharFilter(int32_t index, const TQL_CNNOCR_CHAR_FILTER* filter) {
  if (index < 0 || index >= m_nFilterNum) fail(Tessaly::TQL_ERR_RANGE, "Index is out of range.");
  if (filter == nullptr) fail(Tessaly::TQL_ERR_ARG, "Input param can't be null.");
  CCNNOCRCharFilterEntry& entry = m_pFilters[index];
  entry.nFilterType = filter->nFilterType;
  if (filter->nFilterType == Tessaly::CNNOCR::TQL_CNNOCR_FILTER_CUSTOM) {
    memcpy(entry.szCustomChars, filter->szCustomChars, TQL_CNNOCR_CUSTOM_BYTES);
    TQL_OCR_MASK_PAIR mask = {0, 0};
    // The text ends at its zero or at the end of its 128 bytes.
    for (int i = 0; i < TQL_CNNOCR_CUSTOM_BYTES && entry.szCustomChars[i] != '\0'; ++i) {
      const auto found = m_charTable.find(entry.szCustomChars[i]);
      if (found == m_charTable.end())
        fail(Tessaly::TQL_ERR_ARG, "Invalid char in custom filter type.");
      mask.word0 |= found->second.word0;
      mask.word1 |= found->second.word1;
    }
    entry.nMask0 = mask.word0;
    entry.nMask1 = mask.word1;
    return;
  }
  if (filter->nFilterType < 0 || filter->nFilterType > Tessaly::CNNOCR::TQL_CNNOCR_FILTER_CUSTOM)
    fail(Tessaly::TQL_ERR_ARG, "Invalid char filter type.");
  entry.nMask0 = kTypeMasks[filter->nFilterType].word0;
  entry.nMask1 = kTypeMasks[filter->nFilterType].word1;
}

void CCNNOCRBasicParamImpl::FillMasks(TQL_OCR_PROCESS_INPUT* input) const {
  for (int32_t i = 0; i < m_nFilterNum; ++i) {
    input->masks[i].word0 = m_pFilters[i].nMask0;
    input->masks[i].word1 = m_pFilters[i].nMask1;
  }
  input->filter_count = m_nFilterNum;
  input->filter_mode = m_nFilterNum > 0 ? 2 : 0;
}

void CCNNOCRBasicParamImpl::HandOver() {
  if (m_pTool == nullptr) fail(Tessaly::TQL_ERR_PRECONDITION, "Algorithm tool can't be null.");
  m_pTool->InitModel();
}

void CCNNOCRBasicParamImpl::SetModelData(const uint8_t* data, uint32_t size) {
  m_model.Set(data, size);
  HandOver();
}

void CCNNOCRBasicParamImpl::LoadModel(const char* path) {
  TQLReadWholeFile(path, kModelFile, m_model.buffer);
  m_model.pending = true;
  HandOver();
}

}  // namespace CNNOCRImpl
}  // namespace TQLInternal
