/*
 * Converts between UTF-8 and wide text one code point at a time. Each conversion builds a complete
 * string first; the buffer forms then pass it to deliver, which handles the size query, the cut
 * and the terminator. A size query therefore costs a full conversion. Both directions apply the
 * same validity check and put U+FFFD in place of what fails it.
 */
#include <string>

#include "platform/win/zrk_win_text.h"

namespace {

const char32_t kReplacement = 0xFFFD;

bool valid_scalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Decodes one code point at s[i] (n bytes in all), advancing i.
char32_t decode_utf8(const unsigned char* s, size_t n, size_t& i) {
  // Needs i < n. At least one byte is consumed on every path, so the loop in to_wide comes to an
  // end.
  unsigned char b = s[i++];
  if (b < 0x80) return b;
  int extra;
  char32_t c;
  // Smallest value that needs this sequence length. C0 80 decodes to 0, below 0x80, and is refused
  // as overlong.
  char32_t min;
  if ((b & 0xE0) == 0xC0) {
    extra = 1, c = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, c = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, c = b & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    // The byte that breaks the sequence is not consumed: E4 B8 41 gives U+FFFD and then "A".
    if (i >= n || (s[i] & 0xC0) != 0x80) return kReplacement;
    // Each continuation byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    c = (c << 6) | (s[i++] & 0x3F);
  }
  if (c < min || !valid_scalar(c)) return kReplacement;
  return c;
}

size_t encode_utf8(char32_t c, char out[4]) {
  if (!valid_scalar(c)) c = kReplacement;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// A length of 0 or more is taken as given, so zeros inside the text are converted too.
size_t length_of(const char* s, int32_t len) {
  if (len >= 0) return static_cast<size_t>(len);
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

size_t length_of(const wchar_t* s, int32_t len) {
  if (len >= 0) return static_cast<size_t>(len);
  size_t n = 0;
  while (s[n] != L'\0') ++n;
  return n;
}

// Copies a converted text into a caller buffer by the size-query contract.
template <typename T>
int32_t deliver(const std::basic_string<T>& text, T* dst, int32_t dst_size) {
  if (dst == nullptr || dst_size <= 0) return static_cast<int32_t>(text.size() + 1);
  // One element is kept for the terminator. With dst_size 5 and bytes 78 C3 A9 E4 B8 AD, n starts
  // at 4, on continuation byte B8, and steps back to 3.
  size_t n = text.size() < static_cast<size_t>(dst_size - 1) ? text.size()
                                                              : static_cast<size_t>(dst_size - 1);
  // A cut UTF-8 text ends before the sequence it would split.
  if (sizeof(T) == 1)
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.copy(dst, n);
  dst[n] = T(0);
  return static_cast<int32_t>(n + 1);
}

std::wstring to_wide(const char* src, size_t n) {
  std::wstring out;
  // Each code point uses at least one byte, so n elements are enough.
  out.reserve(n);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  size_t i = 0;
  while (i < n) out.push_back(static_cast<wchar_t>(decode_utf8(s, n, i)));
  return out;
}

std::string to_utf8(const wchar_t* src, size_t n) {
  std::string out;
  out.reserve(n);
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    char32_t c = static_cast<char32_t>(static_cast<uint32_t>(src[i]));
    // encode_utf8 runs before append reads buf, as arguments are evaluated before the call.
    out.append(buf, encode_utf8(c, buf));
  }
  return out;
}

}  // namespace

int32_t zrk_win_utf8_to_wide_buf(const char* src, int32_t src_len, wchar_t* dst,
                                 int32_t dst_size) {
  // Null counts as empty text, so a size query returns 1.
  if (src == nullptr) return deliver(std::wstring(), dst, dst_size);
  return deliver(to_wide(src, length_of(src, src_len)), dst, dst_size);
}

int32_t zrk_win_wide_to_utf8_buf(const wchar_t* src, int32_t src_len, char* dst,
                                 int32_t dst_size) {
  if (src == nullptr) return deliver(std::string(), dst, dst_size);
  return deliver(to_utf8(src, length_of(src, src_len)), dst, dst_size);
}

std::wstring zrk_win_utf8_to_wide(const std::string& text) {
  return to_wide(text.data(), text.size());
}

std::string zrk_win_wide_to_utf8(const std::wstring& text) {
  return to_utf8(text.data(), text.size());
}
