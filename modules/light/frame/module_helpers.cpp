/*
 * Converts text between wide characters and UTF-8, splits strings, finds the folder for temporary
 * images, tests that a path is a regular file and checks recognised text against limit records.
 * None of the functions keeps state between calls. The three checks at the end answer 1 for
 * accepted and 0 for refused, whereas the file and split functions return 0 for success.
 */
#include "modules/light/frame/module_helpers.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>

#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"
#include "platform/win/zrk_win.h"
#include "platform/win/zrk_win_module.h"
#include "platform/win/zrk_win_text.h"

std::string WideToUtf8(const wchar_t* text) {
  if (text == nullptr || text[0] == L'\0') return std::string();
  return zrk_win_wide_to_utf8(text);
}

std::string WideToUtf8CString(const wchar_t* text) { return WideToUtf8(text); }

std::wstring Utf8ToWide(const char* text) {
  if (text == nullptr || text[0] == '\0') return std::wstring();
  return zrk_win_utf8_to_wide(text);
}

int32_t StringSplitVector(const std::string& text, char delimiter,
                          std::vector<std::string>* parts) {
  if (parts == nullptr) return MODU_ERR_SPLIT;
  try {
    parts->clear();
    size_t pos = 0;
    for (size_t at; (at = text.find(delimiter, pos)) != std::string::npos; pos = at + 1)
      parts->push_back(text.substr(pos, at - pos));
    // For "a,b," the loop ends with pos at 4, the text's length, so no empty part follows the last
    // delimiter.
    if (pos < text.size()) parts->push_back(text.substr(pos));
  } catch (...) {
    parts->clear();
    return MODU_ERR_SPLIT;
  }
  return 0;
}

// From /opt/app/bin/run two cuts leave /opt/app. A bare name keeps its text and /run ends up
// empty; both give an empty result.
std::string ImageSourceTempPathFor(const std::string& executable) {
  std::string path = executable;
  for (int i = 0; i < 2; ++i) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.resize(slash);
  }
  if (path.empty() || path == executable) return std::string();
  std::ifstream in(path + "/ImageSourceTempPath.txt");
  std::string word;
  if (in) in >> word;
  return word;
}

// A host that cannot write beside its program (a command-line host run by
// hand or by tests that share a build) names the folder in its environment.
std::string GetImageSourceTempPath() {
  const char* host = getenv("ZRK_IMAGE_SOURCE_TEMP_PATH");
  if (host != nullptr && host[0] != '\0') return host;
  return ImageSourceTempPathFor(zrk_win_executable_path());
}

int32_t CheckRegularFile(const char* path) {
  struct stat st;
  if (path == nullptr || path[0] == '\0' || stat(path, &st) != 0) return MODU_ERR_OPEN;
  return S_ISREG(st.st_mode) ? 0 : MODU_ERR_EMPTY_FILE;
}

double GetTickMs() {
  return 1000.0 * static_cast<double>(zrk_win_perf_counter()) /
         static_cast<double>(zrk_win_perf_frequency());
}

int32_t CheckValueInRange(int32_t value, const CountLimitRecord* record) {
  if (record == nullptr || record->nEnable != 1) return 1;
  return record->nLow <= value && value <= record->nHigh ? 1 : 0;
}

int32_t CheckCharByFilter(char c, const CharVerifyRecord* record) {
  // No record refuses here, while CheckTextByCharFilter accepts without one and so never passes a
  // null record on.
  if (record == nullptr || record->nClassBits <= 0) return 0;
  const int32_t bits = record->nClassBits;
  const bool digit = c >= '0' && c <= '9';
  const bool lower = c >= 'a' && c <= 'z';
  const bool upper = c >= 'A' && c <= 'Z';
  if ((bits & CHAR_CLASS_DIGIT) && digit) return 1;
  if ((bits & CHAR_CLASS_LOWER) && lower) return 1;
  if ((bits & CHAR_CLASS_UPPER) && upper) return 1;
  // Bytes of a multi-byte UTF-8 character fall in this class, each judged on its own.
  if ((bits & CHAR_CLASS_OTHER) && !digit && !lower && !upper) return 1;
  // strnlen keeps the search inside the 256 bytes when no terminator is there, and leaves the
  // terminator out of the match.
  if ((bits & CHAR_CLASS_USER) && record->szUserChars[0] != '\0' &&
      memchr(record->szUserChars, c, strnlen(record->szUserChars, sizeof(record->szUserChars))))
    return 1;
  return 0;
}

int32_t CheckTextByCharFilter(const char* text, int32_t length, const CharVerifyRecord* record) {
  if (record == nullptr || record->nEnable != 1) return 1;
  // This bit overrides the class bits and length is ignored: the text must equal szUserString.
  if (record->nClassBits & CHAR_CLASS_WHOLE_STRING) {
    if (text == nullptr) return 0;
    return strncmp(text, record->szUserString, sizeof(record->szUserString)) == 0 ? 1 : 0;
  }
  // A length of zero or less accepts even a null text.
  for (int32_t i = 0; i < length; ++i)
    if (text == nullptr || !CheckCharByFilter(text[i], record)) return 0;
  return 1;
}
