/*
 * Turns strings, numbers and status codes into JSON text. Strings keep whole UTF-8 characters and
 * escape stray bytes one by one, so even text in another encoding gives valid JSON. The functions
 * share no state.
 */
#include "tools/ovhost/ovhost_json.h"

#include <math.h>
#include <stdio.h>

namespace {

// Length of the whole UTF-8 character at text[at] (shortest form, no
// surrogate, at most U+10FFFF), 0 when the byte starts none.
size_t utf8_length(const std::string& text, size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  size_t n = 0;
  uint32_t low = 0;
  uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, low = 0x80, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, low = 0x800, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, low = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  // A character cut off by the end of the text counts as none.
  if (text.size() - at < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char d = static_cast<unsigned char>(text[at + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (d & 0x3F);
  }
  // The low bound refuses overlong forms: E0 80 80 decodes to 0, below 0x800.
  if (cp < low || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string OvHostJsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t n = utf8_length(text, i);
      if (n > 0) {
        out.append(text, i, n);
        i += n;
        continue;
      }
    }
    // Only one byte is consumed here, so after a stray byte the scan resumes at the next one.
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Control bytes, and bytes outside a whole UTF-8 character (as the
        // character of the byte's value).
        if (c < 0x20 || c >= 0x80) {
          char buf[8];
          snprintf(buf, sizeof(buf), "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string OvHostJsonFloat(double v) {
  // JSON has no number for NaN or infinity.
  if (!isfinite(v)) return "null";
  char buf[40];
  // Nine significant digits are enough to get any 32-bit float back exactly.
  snprintf(buf, sizeof(buf), "%.9g", v);
  return buf;
}

std::string OvHostHex(int32_t status) {
  char buf[16];
  // The quotes are part of the result, as JSON has no hex numbers; -1 gives "0xFFFFFFFF".
  snprintf(buf, sizeof(buf), "\"0x%08X\"", static_cast<uint32_t>(status));
  return buf;
}
