#pragma once
// UTF-8 and wide text (wchar_t holds one code point). Malformed input
// becomes U+FFFD; neither direction fails.
#include <stddef.h>
#include <stdint.h>

#include <string>

// Size-query forms: with dst null (or dst_size 0) they return the size the
// result needs, terminator included; otherwise they write at most dst_size
// elements, always terminated, and return the number written with the
// terminator. src_len < 0 means "up to the terminator".
int32_t zrk_win_utf8_to_wide_buf(const char* src, int32_t src_len, wchar_t* dst,
                                 int32_t dst_size);
int32_t zrk_win_wide_to_utf8_buf(const wchar_t* src, int32_t src_len, char* dst,
                                 int32_t dst_size);

std::wstring zrk_win_utf8_to_wide(const std::string& text);
std::string zrk_win_wide_to_utf8(const std::wstring& text);
