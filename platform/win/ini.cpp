/*
 * Looks up settings in INI text, held in memory or read from a file. The two file readers load the
 * whole file into a string, hand it to zrk_win_ini_find, then cut the value into the caller's
 * buffer or parse it as an integer. Nothing is kept between calls, so each lookup opens and scans
 * the file again. A file that cannot be opened and a key that is not found end the same way, in
 * the caller's default.
 */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <limits>
#include <string>

#include "platform/win/zrk_win_ini.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Narrows the range in place; e is exclusive. A range of blanks only ends with b == e.
void trim(const char*& b, const char*& e) {
  while (b < e && is_blank(*b)) ++b;
  while (e > b && is_blank(e[-1])) --e;
}

bool same_name(const char* b, const char* e, const char* name) {
  size_t n = strlen(name);
  return static_cast<size_t>(e - b) == n && strncasecmp(b, name, n) == 0;
}

bool read_file(const char* path, std::string* text) {
  if (path == nullptr) return false;
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  char buf[4096];
  size_t n;
  bool ok = true;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    // Tested before the append, so text never grows past the limit; a file of exactly that size is
    // still accepted.
    if (text->size() + n > ZRK_WIN_INI_MAX_FILE) {
      ok = false;
      break;
    }
    text->append(buf, n);
  }
  fclose(f);
  return ok;
}

}  // namespace

bool zrk_win_ini_find(const char* text, size_t length, const char* section, const char* key,
                      std::string* value) {
  if (text == nullptr || section == nullptr || key == nullptr) return false;
  const char* p = text;
  const char* end = text + length;
  bool in_section = false;
  while (p < end) {
    const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* b = p;
    const char* e = nl ? nl : end;
    // p moves on before the line is examined, so no continue below can repeat a line.
    p = nl ? nl + 1 : end;
    trim(b, e);
    if (b == e || *b == ';' || *b == '#') continue;
    if (*b == '[') {
      const char* close = static_cast<const char*>(memchr(b, ']', static_cast<size_t>(e - b)));
      // A header without "]" leaves in_section as it was, so the keys after it still count for the
      // previous section.
      if (close == nullptr) continue;
      const char* nb = b + 1;
      const char* ne = close;
      trim(nb, ne);
      in_section = same_name(nb, ne, section);
      continue;
    }
    if (!in_section) continue;
    // The first "=" splits the line: "a=b=c" gives key "a" and value "b=c".
    const char* eq = static_cast<const char*>(memchr(b, '=', static_cast<size_t>(e - b)));
    if (eq == nullptr) continue;
    const char* kb = b;
    const char* ke = eq;
    trim(kb, ke);
    if (!same_name(kb, ke, key)) continue;
    const char* vb = eq + 1;
    const char* ve = e;
    trim(vb, ve);
    // Two characters are needed, so a lone quote stays a value. Blanks inside the quotes survive
    // because trimming came first.
    if (ve - vb >= 2 && (*vb == '"' || *vb == '\'') && ve[-1] == *vb) ++vb, --ve;
    if (value) value->assign(vb, static_cast<size_t>(ve - vb));
    return true;
  }
  return false;
}

uint32_t zrk_win_ini_get_string(const char* section, const char* key,
                                const char* default_value, char* buffer, uint32_t size,
                                const char* path) {
  if (buffer == nullptr || size == 0) return 0;
  std::string text;
  std::string value;
  bool found = read_file(path, &text) &&
               zrk_win_ini_find(text.data(), text.size(), section, key, &value);
  if (!found) value = default_value ? default_value : "";
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}

int32_t zrk_win_ini_get_int(const char* section, const char* key, int32_t default_value,
                            const char* path) {
  std::string text;
  std::string value;
  if (!read_file(path, &text) || !zrk_win_ini_find(text.data(), text.size(), section, key, &value))
    return default_value;
  size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  int64_t v = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    v = v * 10 + (value[i] - '0');
    // Held at 2147483648, one past the maximum, so further digits cannot overflow v and
    // "-2147483648" still negates to the exact minimum.
    if (v > std::numeric_limits<int32_t>::max()) v = std::numeric_limits<int32_t>::max() + int64_t(1);
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max()) v = std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) v = std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}
