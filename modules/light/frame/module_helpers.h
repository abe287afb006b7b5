#pragma once
// Text, path, timer and result-limit helpers shared by the module libraries.
#include <stdint.h>

#include <string>
#include <vector>

// A count or class limit: judged only when enable is 1.
struct CountLimitRecord {
  int32_t nEnable;
  int32_t nLow;
  int32_t nHigh;
};

// Character verification of a recognised text.
struct CharVerifyRecord {
  int32_t nEnable;
  int32_t nClassBits;
  char szUserString[256];
  char szUserChars[256];
};

enum : int32_t {
  CHAR_CLASS_DIGIT = 0x1,
  CHAR_CLASS_LOWER = 0x10,
  CHAR_CLASS_UPPER = 0x100,
  CHAR_CLASS_OTHER = 0x1000,
  CHAR_CLASS_WHOLE_STRING = 0x10000,
  CHAR_CLASS_USER = 0x100000,
};

// UTF-8 of a wide text (empty for a null text).
std::string WideToUtf8CString(const wchar_t* text);
std::wstring Utf8ToWide(const char* text);
std::string WideToUtf8(const wchar_t* text);

// Splits at every delimiter: "a,,b" gives a, "", b; "a,b," gives a, b;
// "" gives nothing. 0 or 0xE0000003.
int32_t StringSplitVector(const std::string& text, char delimiter,
                          std::vector<std::string>* parts);

// The host's ZRK_IMAGE_SOURCE_TEMP_PATH when set, else the first word of
// ImageSourceTempPath.txt two folders above the executable's folder; empty
// when there is none.
std::string GetImageSourceTempPath();
// Same, for a given executable path.
std::string ImageSourceTempPathFor(const std::string& executable);

// Whether a model or gallery path names a regular file (links followed),
// asked without opening it: opening a FIFO blocks and a device reads without
// end. 0; 0xE0000201 nothing there (or not reachable); 0xE0000204 something
// else than a regular file.
int32_t CheckRegularFile(const char* path);

// Milliseconds of the high-resolution counter; only differences matter.
double GetTickMs();

int32_t CheckValueInRange(int32_t value, const CountLimitRecord* record);
int32_t CheckCharByFilter(char c, const CharVerifyRecord* record);
int32_t CheckTextByCharFilter(const char* text, int32_t length, const CharVerifyRecord* record);
