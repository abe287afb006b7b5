#pragma once
// The per-position character filters of the text-reading tools: filter
// types 0 to 6 stand for fixed character sets, type 7 for the characters of
// its custom text; each filter travels to the algorithm as a mask pair.
#include <stdint.h>
#include <string.h>

#include <map>

#include "src/Algorithms/include/tql_ocr_records.h"

namespace TQLInternal {

enum : int32_t { TQL_CHAR_FILTER_CUSTOM = 7, TQL_CHAR_FILTER_TEXT_BYTES = 128 };

struct TQLCharFilterEntry {
  uint64_t nMask0 = 0x3FFFFFFFFFFFFFFFull;
  uint64_t nMask1 = 0x1FFFFFFFFull;
  int32_t nFilterType = 0;
  char szCustomChars[TQL_CHAR_FILTER_TEXT_BYTES] = {};
};

class CTQLCharFilterTable {
 public:
  // spaceWord1: word 1 of the space-only type (6); maxFilters: the most
  // filters SetCount accepts.
  CTQLCharFilterTable(uint64_t spaceWord1, int32_t maxFilters);
  ~CTQLCharFilterTable();
  CTQLCharFilterTable(const CTQLCharFilterTable&) = delete;
  CTQLCharFilterTable& operator=(const CTQLCharFilterTable&) = delete;

  int32_t Count() const { return m_nFilterNum; }
  // Grows only; a count outside 0 .. maxFilters throws 0x80100004.
  void SetCount(int32_t count);

  // Filter is the tool's public record: nFilterType and 128 bytes of text.
  template <class Filter>
  Filter Get(int32_t index) const {
    const TQLCharFilterEntry& entry = At(index);
    Filter filter;
    memset(&filter, 0, sizeof(filter));
    filter.nFilterType = entry.nFilterType;
    memcpy(filter.szCustomChars, entry.szCustomChars, TQL_CHAR_FILTER_TEXT_BYTES);
    return filter;
  }
  template <class Filter>
  void Set(int32_t index, const Filter* filter) {
    static_assert(sizeof(filter->szCustomChars) == TQL_CHAR_FILTER_TEXT_BYTES, "text bytes");
    SetEntry(index, filter == nullptr ? nullptr : &filter->nFilterType,
             filter == nullptr ? nullptr : filter->szCustomChars);
  }

  // The masks of filters 0 .. count - 1 and their count into an input record.
  template <class Input>
  void Fill(Input* input) const {
    for (int32_t i = 0; i < m_nFilterNum; ++i) {
      input->masks[i].word0 = m_pFilters[i].nMask0;
      input->masks[i].word1 = m_pFilters[i].nMask1;
    }
    input->filter_count = m_nFilterNum;
  }

 private:
  void Free();
  TQLCharFilterEntry& At(int32_t index) const;
  // Type and text are stored before they are judged; a rejected filter
  // keeps its previous masks.
  void SetEntry(int32_t index, const int32_t* type, const char* text);

  TQL_OCR_MASK_PAIR m_typeMasks[TQL_CHAR_FILTER_CUSTOM];
  int32_t m_nMaxFilters;
  int32_t m_nFilterCapacity = 0;
  int32_t m_nFilterNum = 0;
  TQLCharFilterEntry* m_pFilters = nullptr;
  std::map<char, TQL_OCR_MASK_PAIR> m_charTable;
};

}  // namespace TQLInternal
