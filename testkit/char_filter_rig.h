#pragma once
// The character filters of the text tools: a filter record, and the masks
// a run sends for a table of filters.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "testkit/tool_test_util.h"

namespace tool_test {

// A filter record of `type`, the custom text cut to the record.
template <class Filter>
Filter CharFilter(int32_t type, const char* text = "") {
  Filter f;
  memset(&f, 0, sizeof(f));
  f.nFilterType = type;
  strncpy(f.szCustomChars, text, sizeof(f.szCustomChars) - 1);
  return f;
}

// One filter and the two mask words it stands for.
struct FilterMaskCase {
  int32_t type;
  const char* text;
  uint64_t word0;
  uint64_t word1;
};

// Sets the table as the tool's filters, in order.
template <class Filter, class Param>
void SetFilterTable(Param* param, const std::vector<FilterMaskCase>& cases) {
  param->SetCharFilterNum(static_cast<int32_t>(cases.size()));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Filter f = CharFilter<Filter>(cases[i].type, cases[i].text);
    param->SetCharFilter(static_cast<int32_t>(i), &f);
  }
}

// The run's masks: the table's, then zero words up to the record's capacity.
template <class Input>
void ExpectFilterMasks(const Input& in, const std::vector<FilterMaskCase>& cases, size_t capacity) {
  EXPECT_EQ(in.filter_count, static_cast<int32_t>(cases.size()));
  for (size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(in.masks[k].word0, cases[k].word0) << k;
    EXPECT_EQ(in.masks[k].word1, cases[k].word1) << k;
  }
  for (size_t k = cases.size(); k < capacity; ++k)
    EXPECT_EQ(in.masks[k].word0 | in.masks[k].word1, 0u) << k;
}

// Five filters of types 1 to 5: shrinking the count to `shrink` and
// growing it to `grow` (within the capacity) keeps the entries; growing to
// six starts every entry over as type 0.
template <class Filter, class Param>
void ExpectFilterCountKeepsEntries(Param* param, int32_t shrink, int32_t grow) {
  param->SetCharFilterNum(5);
  for (int i = 0; i < 5; ++i) {
    const Filter f = CharFilter<Filter>(i + 1);
    param->SetCharFilter(i, &f);
  }
  param->SetCharFilterNum(shrink);
  EXPECT_THROWS(param->GetCharFilter(shrink), 4, 0x80100005, "Index is out of range.");
  param->SetCharFilterNum(grow);
  for (int32_t i = shrink; i < grow; ++i) EXPECT_EQ(param->GetCharFilter(i).nFilterType, i + 1);
  param->SetCharFilterNum(6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(param->GetCharFilter(i).nFilterType, 0) << i;
}

}  // namespace tool_test
