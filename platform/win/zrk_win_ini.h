#pragma once
// INI settings files as the profile-string service reads them: "[section]"
// headers, "key=value" lines, ';' or '#' comments, names compared without
// regard to case, the first matching key wins, blanks around names and
// values dropped, one pair of matching quotes around a value removed.
#include <stddef.h>
#include <stdint.h>

#include <string>

// Files larger than this are not read (treated as missing).
enum { ZRK_WIN_INI_MAX_FILE = 1 << 20 };

// Looks the key up in INI text held in memory. True and *value when found.
bool zrk_win_ini_find(const char* text, size_t length, const char* section, const char* key,
                      std::string* value);

// The value of section/key from the file at path, or default_value when the
// file, the section or the key is missing. The text is cut to size - 1
// characters and terminated; the result is the number of characters written
// without the terminator.
uint32_t zrk_win_ini_get_string(const char* section, const char* key,
                                const char* default_value, char* buffer, uint32_t size,
                                const char* path);
// The value read as a decimal integer (optional sign, leading digits; no
// digits gives 0), or default_value when the key is missing.
int32_t zrk_win_ini_get_int(const char* section, const char* key, int32_t default_value,
                            const char* path);
