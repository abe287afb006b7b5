/*
 * Tests whether text has the form of UTF-8 and converts text from a configurable code page to
 * UTF-8 through iconv. The page name is shared by the whole process: the setter stores it under a
 * lock, and each conversion takes its own copy before opening a converter.
 */
#include "modules/heavy/codereader/cr_text.h"

#include <errno.h>
#include <iconv.h>
#include <string.h>

#include <mutex>

#include "modules/light/frame/module_status.h"

namespace code_recg_modu {

namespace {

const char kDefaultCodePage[] = "WINDOWS-1252";
std::mutex g_code_page_lock;
char g_code_page[64] = "WINDOWS-1252";

// Bytes of the sequence a lead byte announces; 0 for a byte that cannot lead.
int SequenceLength(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC0 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF7) return 4;
  if (b >= 0xF8 && b <= 0xFB) return 5;
  if (b >= 0xFC && b <= 0xFD) return 6;
  return 0;
}

bool IsUtf8(const char* text, bool strict) {
  if (text == nullptr) return false;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  while (*s != 0) {
    int n = SequenceLength(*s);
    if (n == 0) return false;
    ++s;
    for (int k = 1; k < n; ++k, ++s) {
      // The text ended inside a sequence. The bytes E2 82 followed by the terminator pass the
      // lenient test and fail the strict one.
      if (*s == 0) return !strict;
      if (*s < 0x80 || *s > 0xBF) return false;
    }
  }
  return true;
}

}  // namespace

bool IsUtf8TextStrict(const char* text) { return IsUtf8(text, true); }
bool IsUtf8Text(const char* text) { return IsUtf8(text, false); }

int32_t CodeRecgModu_SetAnsiCodePage(const char* name) {
  if (name == nullptr || name[0] == 0) name = kDefaultCodePage;
  if (strlen(name) >= sizeof(g_code_page)) return MODU_ERR_ARG;
  // Opening a converter is the test of the name; it happens before the stored page is touched, so
  // a refused name changes nothing.
  iconv_t cd = iconv_open("UTF-8", name);
  if (cd == (iconv_t)-1) return MODU_ERR_ARG;
  iconv_close(cd);
  std::lock_guard<std::mutex> lock(g_code_page_lock);
  strcpy(g_code_page, name);
  return 0;
}

const char* CodeRecgModu_GetAnsiCodePage() { return g_code_page; }

int32_t AnsiToUtf8(const char* text, std::string* out) {
  if (text == nullptr || out == nullptr) return MODU_ERR_ARG;
  out->clear();
  char page[sizeof(g_code_page)];
  {
    // Copying the name keeps the lock short; the conversion itself runs without it.
    std::lock_guard<std::mutex> lock(g_code_page_lock);
    memcpy(page, g_code_page, sizeof(page));
  }
  iconv_t cd = iconv_open("UTF-8", page);
  if (cd == (iconv_t)-1) return MODU_ERR_ARG;
  char* in = const_cast<char*>(text);
  size_t in_left = strlen(text);
  char chunk[256];
  while (in_left > 0) {
    char* o = chunk;
    size_t o_left = sizeof(chunk);
    size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out->append(chunk, sizeof(chunk) - o_left);
    // E2BIG only means the chunk is full, so the loop goes on with an empty one. Any other error
    // replaces one input byte and steps past it, which guarantees the loop ends.
    if (r == (size_t)-1 && errno != E2BIG) {
      // A byte the code page leaves undefined becomes U+FFFD.
      out->append("\xEF\xBF\xBD");
      ++in;
      --in_left;
    }
  }
  iconv_close(cd);
  return 0;
}

}  // namespace code_recg_modu
