// The model's classes, the per-class map and the result of the
// segmentation v2 tool.
#include <ctype.h>
#include <string.h>

#include "sdk/segmentv2/segmentv2_impl.h"
#include "sdk/tool/tql_model_file.h"
#include "sdk/tool/tql_segment_image.h"

namespace TQLInternal {
namespace CNNSegmentV2Impl {

using Tessaly::CNNSegmentV2::TQL_CNNSEGMENTV2_HIST_BINS;
using Tessaly::CNNSegmentV2::TQL_CNNSEGMENTV2_NAME_BYTES;

namespace {

[[noreturn]] void bad_format() {
  TQLFail(Tessaly::TQL_ERR_PRECONDITION, "Invalid class name foramt[Label:LabelName].");
}

// Leading blanks, an optional sign and at least one digit; the number ends
// at the first other character. Anything else, or a value beyond 32 bits,
// is no label.
bool parse_label(const std::string& text, int32_t* label) {
  // Examples: " +12" gives 12, "7x" gives 7, and "x7" or "-" gives no label.
  size_t i = 0;
  while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t first = i;
  int64_t value = 0;
  for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    // Lets 2147483648 through because a minus sign turns it into the smallest 32-bit value;
    // without the sign the range check below refuses it. Stopping here also keeps long digit
    // strings from overflowing the 64-bit value.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) return false;
  }
  if (i == first) return false;
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return false;
  *label = static_cast<int32_t>(value);
  return true;
}

// Clears the whole buffer first, so out must have room for TQL_CNNSEGMENTV2_NAME_BYTES and the
// name ends with a zero even when it is cut.
void copy_name(const std::string& name, char* out) {
  memset(out, 0, TQL_CNNSEGMENTV2_NAME_BYTES);
  const size_t n = name.size() < TQL_CNNSEGMENTV2_NAME_BYTES - 1 ? name.size()
                                                                 : TQL_CNNSEGMENTV2_NAME_BYTES - 1;
  memcpy(out, name.data(), n);
}

}  // namespace

// Splits the text at slashes and each entry at its first colon. With count 2, "1:Scratch / 2:a:b"
// gives labels 1 and 2 and names "Scratch" and "a:b". Empty entries are skipped and entries beyond
// count are ignored, but too few entries fail. count must not be negative.
void TQLParseClassNames(const char* text, int32_t count, std::vector<int32_t>* labels,
                        std::vector<std::string>* names) {
  // The search for the zero stops at the size of the text field, so a completely filled field is
  // not read past its end. Null counts as empty text.
  const size_t length = text != nullptr ? strnlen(text, TQL_SEGMENT_CLASS_TEXT_BYTES) : 0;
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= length) {
    size_t end = start;
    while (end < length && text[end] != '/') ++end;
    // Only blanks around the whole entry are dropped; one directly after the colon stays part of
    // the name.
    size_t a = start, b = end;
    while (a < b && text[a] == ' ') ++a;
    while (b > a && text[b - 1] == ' ') --b;
    if (b > a) entries.emplace_back(text + a, b - a);
    start = end + 1;
  }
  labels->assign(static_cast<size_t>(count), 0);
  names->assign(static_cast<size_t>(count), std::string());
  for (int32_t i = 0; i < count; ++i) {
    if (static_cast<size_t>(i) >= entries.size()) bad_format();
    const std::string& entry = entries[static_cast<size_t>(i)];
    const size_t colon = entry.find(':');
    if (colon == std::string::npos) bad_format();
    int32_t label = 0;
    if (!parse_label(entry.substr(0, colon), &label)) bad_format();
    if (label < 1) TQLFail(Tessaly::TQL_ERR_RANGE, "Label should be greater than 0.");
    (*labels)[static_cast<size_t>(i)] = label;
    (*names)[static_cast<size_t>(i)] = entry.substr(colon + 1);
  }
}

void CCNNSegmentV2BasicParamImpl::LoadModel(const char* path) { TQLLoadModelFile(path, m_model); }

void CCNNSegmentV2ModelInfoImpl::Fill(const TQL_SEGMENT_MODEL_INFO_OUTPUT& info) {
  m_nModelType = info.model_kind + 1;
  const int32_t count = info.class_count;
  if (count < 0) TQLFail(Tessaly::TQL_ERR_ARG, "Invalid class num.");
  m_labels.clear();
  m_names.clear();
  // A one-class model gets a fixed label and name, and its class text is not read at all.
  if (count == 1) {
    m_labels.assign(1, 1);
    m_names.assign(1, "Flaw");
    return;
  }
  // Parsed into locals and swapped in only on success. Text that fails to parse leaves both lists
  // empty, so each index is then refused.
  std::vector<int32_t> labels;
  std::vector<std::string> names;
  TQLParseClassNames(info.class_names, count, &labels, &names);
  m_labels.swap(labels);
  m_names.swap(names);
}

// Both lists always have the same length, so checking against the labels covers the names too.
void CCNNSegmentV2ModelInfoImpl::CheckIndex(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(m_labels.size()))
    TQLFail(Tessaly::TQL_ERR_RANGE, "Index is out of range.");
}

int32_t CCNNSegmentV2ModelInfoImpl::GetClassLabel(int32_t index) {
  CheckIndex(index);
  return m_labels[static_cast<size_t>(index)];
}

void CCNNSegmentV2ModelInfoImpl::GetClassName(int32_t index, char* name) {
  CheckIndex(index);
  if (name == nullptr) TQLFail(Tessaly::TQL_ERR_ARG, "Label name can't be null.");
  // A name of 128 bytes or more comes back cut to fit with its zero.
  copy_name(m_names[static_cast<size_t>(index)], name);
}

CCNNSegmentV2ClassInfoImpl::~CCNNSegmentV2ClassInfoImpl() {
  // The map is made on request, so an object that was never asked for one has nothing to destroy.
  if (m_pSegmentMap != nullptr) DestroyImageInstance(m_pSegmentMap);
}

void CCNNSegmentV2ClassInfoImpl::GetLabelName(char* name) {
  if (name == nullptr) TQLFail(Tessaly::TQL_ERR_ARG, "Label name can't be null.");
  // Copies only up to the zero; the rest of the caller's buffer is left as it was.
  memcpy(name, m_szName, strlen(m_szName) + 1);
}

Tessaly::ITQLImage* CCNNSegmentV2ClassInfoImpl::GetSegmentMap() {
  return TQLCreateImageOnce(m_pSegmentMap, nullptr);
}

// name must not be null, since it is converted to a std::string on the way to copy_name.
void CCNNSegmentV2ClassInfoImpl::Set(int32_t label, const char* name) {
  m_nLabel = label;
  copy_name(name, m_szName);
}

CCNNSegmentV2ResultImpl::~CCNNSegmentV2ResultImpl() {
  if (m_pClassMap != nullptr) DestroyImageInstance(m_pClassMap);
}

Tessaly::ITQLImage* CCNNSegmentV2ResultImpl::GetClassMap() {
  return TQLCreateImageOnce(m_pClassMap, nullptr);
}

void CCNNSegmentV2ResultImpl::GetScoreHist(int32_t* hist) {
  if (hist == nullptr) TQLFail(Tessaly::TQL_ERR_ARG, "Score hist array can't be null.");
  // hist must have room for the complete histogram, as there is no length to limit the copy.
  memcpy(hist, m_nHist, sizeof(m_nHist));
}

Tessaly::CNNSegmentV2::ICNNSegmentV2ClassInfo* CCNNSegmentV2ResultImpl::GetClassInfo(
    const char* name) {
  // The lookup is left to the tool, so the result depends on its tool still being alive.
  return m_pTool->QueryClass(name);
}

void CCNNSegmentV2ResultImpl::SetRun(const int32_t* hist, int32_t classNum) {
  // Checked before anything is stored, so a refused count leaves the earlier histogram and class
  // number together.
  if (classNum < 0) TQLFail(Tessaly::TQL_ERR_ARG, "Invalid class num.");
  memcpy(m_nHist, hist, sizeof(m_nHist));
  m_nClassNum = classNum;
}

static_assert(TQL_CNNSEGMENTV2_HIST_BINS == 256, "histogram of the run record");

}  // namespace CNNSegmentV2Impl
}  // namespace TQLInternal
