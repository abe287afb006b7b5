/*
 * Turns character filters into pairs of 64-bit masks with one bit per character of a 95-character
 * set. The constructor prepares a mask for each fixed type and a map from character to bit.
 * SetCount must make room before an entry can be set or read, since At checks each index against
 * the current count. SetEntry then takes the masks from the fixed table or ORs them together from
 * the custom text, and failures leave as exceptions of the internal type.
 */
#include "sdk/tool/tql_char_filter.h"

#include <new>

#include "sdk/common/tql_exception.h"

namespace TQLInternal {

using Tessaly::ITQLException;

namespace {

[[noreturn]] void fail(int32_t code, const char* text) {
  throw ITQLException(Tessaly::TQL_ERRTYPE_INTERNAL, code, text);
}

}  // namespace

// The position in this list is the filter type, so the order must not change. The first pair has
// 62 bits in word 0 and 33 in word 1, together the 95 characters.
CTQLCharFilterTable::CTQLCharFilterTable(uint64_t spaceWord1, int32_t maxFilters)
    : m_typeMasks{
          {0x3FFFFFFFFFFFFFFFull, 0x1FFFFFFFFull},  // all
          {0x3FFull, 0},                            // digits
          {0x3FFFFFFFFFFFFC00ull, 0},               // letters
          {0xFFFFFFC00ull, 0},                      // upper case
          {0x3FFFFFF000000000ull, 0},               // lower case
          {0, 0x1FFFFFFFFull},                      // space and symbols
          {0, spaceWord1},                          // space
      },
      m_nMaxFilters(maxFilters) {
  // The characters the masks name, bit by bit: digits, upper and lower case
  // (word 0), then the space and the symbols (word 1).
  static const char kChars[] = TQL_OCR_CHARSET;
  // One is taken off for the literal's terminating zero.
  static_assert(sizeof(kChars) - 1 == TQL_OCR_CHARSET_SIZE, "95 characters");
  for (int p = 0; p < TQL_OCR_CHARSET_SIZE; ++p) {
    TQL_OCR_MASK_PAIR mask = {0, 0};
    if (p < TQL_OCR_WORD0_BITS)
      mask.word0 = 1ull << p;
    else
      mask.word1 = 1ull << (p - TQL_OCR_WORD0_BITS);
    m_charTable[kChars[p]] = mask;
  }
}

CTQLCharFilterTable::~CTQLCharFilterTable() { Free(); }

void CTQLCharFilterTable::Free() {
  delete[] m_pFilters;
  m_pFilters = nullptr;
  m_nFilterCapacity = 0;
  m_nFilterNum = 0;
}

// Growing throws the old filters away, and the new entries start as type 0 with the full masks.
// Shrinking only lowers the count: going from 4 to 2 and back to 4 brings entries 2 and 3 back
// with their earlier settings.
void CTQLCharFilterTable::SetCount(int32_t count) {
  if (count < 0 || count > m_nMaxFilters)
    fail(Tessaly::TQL_ERR_RANGE, "Char filter number is out of range.");
  if (count > m_nFilterCapacity) {
    Free();
    m_pFilters = new (std::nothrow) TQLCharFilterEntry[count];
    if (m_pFilters == nullptr)
      fail(Tessaly::TQL_ERR_RESOURCE, "Alloc buffer for char filter array fail.");
    // Set only after the allocation has succeeded, so a failure leaves an empty table with count
    // and capacity 0.
    m_nFilterCapacity = count;
  }
  m_nFilterNum = count;
}

TQLCharFilterEntry& CTQLCharFilterTable::At(int32_t index) const {
  if (index < 0 || index >= m_nFilterNum) fail(Tessaly::TQL_ERR_RANGE, "Index is out of range.");
  return m_pFilters[index];
}

void CTQLCharFilterTable::SetEntry(int32_t index, const int32_t* type, const char* text) {
  TQLCharFilterEntry& entry = At(index);
  if (type == nullptr) fail(Tessaly::TQL_ERR_ARG, "Input param can't be null.");
  entry.nFilterType = *type;
  if (*type == TQL_CHAR_FILTER_CUSTOM) {
    memcpy(entry.szCustomChars, text, TQL_CHAR_FILTER_TEXT_BYTES);
    // The masks are gathered locally and stored only once the whole text has passed. Repeated
    // characters change nothing, and a text of all ten digits gives word 0 = 0x3FF, the same as
    // type 1.
    TQL_OCR_MASK_PAIR mask = {0, 0};
    // The text ends at its zero or at the end of its 128 bytes.
    for (int i = 0; i < TQL_CHAR_FILTER_TEXT_BYTES && entry.szCustomChars[i] != '\0'; ++i) {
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
  // Type 7 has returned above, so a type that passes here is 0 to 6 and fits the seven pairs of
  // m_typeMasks.
  if (*type < 0 || *type > TQL_CHAR_FILTER_CUSTOM)
    fail(Tessaly::TQL_ERR_ARG, "Invalid char filter type.");
  entry.nMask0 = m_typeMasks[*type].word0;
  entry.nMask1 = m_typeMasks[*type].word1;
}

}  // namespace TQLInternal
