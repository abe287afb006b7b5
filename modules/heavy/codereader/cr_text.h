#pragma once
// Code texts for the host: UTF-8 tests and the ANSI code page road.
#include <stdint.h>

#include <string>

namespace code_recg_modu {

// Well-formed by lead and continuation bytes, up to the terminator. The
// strict form also refuses a text that ends inside a sequence.
bool IsUtf8TextStrict(const char* text);
bool IsUtf8Text(const char* text);

// The system's ANSI code page (an iconv name, "WINDOWS-1252" unless set).
// Setting null or "" restores the default; a name iconv does not know is
// refused with 0xE0000001 and the old one kept.
int32_t CodeRecgModu_SetAnsiCodePage(const char* name);
const char* CodeRecgModu_GetAnsiCodePage();

// Zero-terminated ANSI text to UTF-8; a byte the code page leaves undefined
// becomes U+FFFD. 0, or 0xE0000001 for a null argument or no converter.
int32_t AnsiToUtf8(const char* text, std::string* out);

}  // namespace code_recg_modu
