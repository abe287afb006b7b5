/*
 * Checks paths and moves whole files between disk and memory. A read tests the path's text, then
 * the file system, then the size of the opened file, and each failed step throws the failure its
 * kind supplies. The buffer is touched only after all those checks, and its size is set last, so a
 * size above 0 means a complete read. Writing reports failure by its result instead.
 */
#include "sdk/tool/tql_tool_file.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <new>
#include <string>

#include "sdk/common/tql_exception.h"

namespace TQLInternal {

namespace {

// Leaves room for a terminator: 255 bytes pass, 256 are refused.
constexpr size_t kMaxPathBytes = 256;

bool has_high_byte(const std::string& text) {
  // Must be unsigned: as a signed char, a byte such as 0xE4 is negative and would never reach
  // 0x80.
  for (unsigned char c : text)
    if (c >= 0x80) return true;
  return false;
}

struct FileCloser {
  FILE* file;
  ~FileCloser() {
    if (file != nullptr) fclose(file);
  }
};

}  // namespace

void TQLByteBuffer::Free() {
  delete[] data;
  data = nullptr;
  capacity = 0;
  size = 0;
}

void TQLByteBuffer::Reserve(int32_t n) {
  if (capacity < n) {
    // Resets the fields before the allocation, so a throwing new leaves no stale pointer or
    // capacity. Old bytes are not carried over.
    Free();
    data = new uint8_t[static_cast<size_t>(n)];
    capacity = n;
  }
  // Clears the whole capacity, not just n: reserving 10 bytes in a buffer of 100 zeroes all 100.
  // The pointer is still null when the first request is for 0 bytes.
  if (data != nullptr) memset(data, 0, static_cast<size_t>(capacity));
  size = 0;
}

void TQLThrow(const TQLFileFailure& failure) {
  if (failure.text == nullptr) throw Tessaly::ITQLException(failure.type, failure.code);
  throw Tessaly::ITQLException(failure.type, failure.code, failure.text);
}

bool TQLHasExtension(const char* path, const char* extension) {
  const char* dot = strrchr(path, '.');
  return dot != nullptr && strcasecmp(dot + 1, extension) == 0;
}

bool TQLFileExists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool TQLFolderPartUsable(const char* path) {
  const std::string text(path);
  const size_t cut = text.find_last_of("/\\");
  if (cut == std::string::npos) return true;
  const std::string folder = text.substr(0, cut);
  if (folder.empty() || folder == "." || folder == ".." || !has_high_byte(folder)) return true;
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void TQLReadWholeFile(const char* path, const TQLFileKind& kind, TQLByteBuffer& buffer) {
  if (path == nullptr) TQLThrow(kind.nullPath);
  const size_t length = strlen(path);
  if (length == 0 || length >= kMaxPathBytes) TQLThrow(kind.badLength);
  if (strchr(path, '.') == nullptr) TQLThrow(kind.noExtension);
  if (!TQLHasExtension(path, kind.extension)) TQLThrow(kind.badExtension);
  if (!TQLFileExists(path)) TQLThrow(kind.missing);

  FileCloser file{fopen(path, "rb")};
  if (file.file == nullptr) TQLThrow(kind.openFails);
  struct stat st;
  // Asks the open file rather than the path, so the size belongs to the file that is read even if
  // the path was replaced meanwhile.
  if (fstat(fileno(file.file), &st) != 0 || st.st_size < 0) TQLThrow(kind.badSize);
  // The size fields are 32-bit: a larger file is refused before any byte
  // is read or any storage is taken.
  const int64_t size = static_cast<int64_t>(st.st_size);
  if (size > INT32_MAX) TQLThrow(kind.tooLarge);
  if (size == 0 && !kind.allowEmpty) TQLThrow(kind.badSize);

  buffer.Reserve(static_cast<int32_t>(size));
  if (size > 0 && fread(buffer.data, 1, static_cast<size_t>(size), file.file) !=
                      static_cast<size_t>(size))
    TQLThrow(kind.readFails);
  buffer.size = static_cast<int32_t>(size);
}

bool TQLWriteWholeFile(const char* path, const void* data, int64_t size) {
  FILE* file = fopen(path, "wb");
  if (file == nullptr) return false;
  bool ok = true;
  if (size > 0) ok = fwrite(data, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
  ok = fflush(file) == 0 && ok;
  // fclose stands first so that the file is closed even after a failed write; it can also report a
  // late write error itself.
  return fclose(file) == 0 && ok;
}

}  // namespace TQLInternal
