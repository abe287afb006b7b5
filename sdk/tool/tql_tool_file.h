#pragma once
// Files of the tool libraries: path checks, a byte buffer that grows and
// never shrinks, and whole-file reading and writing with 64-bit sizes.
#include <stdint.h>

#include "sdk/common/tql_exception.h"

namespace TQLInternal {

// "Beyond the limits of ability.": a file larger than the size fields hold.
constexpr int32_t kTQLErrLimit = Tessaly::TQL_ERR_LIMIT;

// One failure of a file operation: error type, status code and text.
struct TQLFileFailure {
  int32_t type;
  int32_t code;
  const char* text;
};

// How one kind of file (model, gallery) is checked and read, and the
// failure each check raises.
struct TQLFileKind {
  const char* extension;  // compared without regard to case
  bool allowEmpty;        // an empty file gives an empty buffer
  TQLFileFailure nullPath;
  TQLFileFailure badLength;  // empty, or 256 bytes or longer
  TQLFileFailure noExtension;
  TQLFileFailure badExtension;
  TQLFileFailure missing;
  TQLFileFailure openFails;
  TQLFileFailure badSize;   // empty, when that is not allowed
  TQLFileFailure tooLarge;  // beyond the 32-bit size fields
  TQLFileFailure readFails;
};

// Bytes owned by a tool object; capacity and size are the 32-bit fields
// the algorithm records are filled from.
struct TQLByteBuffer {
  uint8_t* data = nullptr;
  int32_t capacity = 0;
  int32_t size = 0;

  TQLByteBuffer() = default;
  TQLByteBuffer(const TQLByteBuffer&) = delete;
  TQLByteBuffer& operator=(const TQLByteBuffer&) = delete;
  ~TQLByteBuffer() { Free(); }

  void Free();
  // At least n bytes of storage (a failed allocation throws std::bad_alloc
  // and leaves the buffer without storage); all capacity bytes zeroed and
  // the size 0.
  void Reserve(int32_t n);
};

// Throws the failure as a Tessaly::ITQLException.
[[noreturn]] void TQLThrow(const TQLFileFailure& failure);

// Text after the last '.' equals extension without regard to case.
bool TQLHasExtension(const char* path, const char* extension);

// The path check of the readers: the file exists as a regular file.
bool TQLFileExists(const char* path);
// The path check of the writers: a folder part holding bytes of 0x80 and
// above must exist; any other path passes (opening decides).
bool TQLFolderPartUsable(const char* path);

// Checks the path by the kind's rules and reads the whole file into buffer.
// A failure before reading leaves the buffer as it was; a failure while
// reading leaves its size 0.
void TQLReadWholeFile(const char* path, const TQLFileKind& kind, TQLByteBuffer& buffer);

// Writes size bytes to path, replacing it; false when the file cannot be
// opened, written or closed in full.
bool TQLWriteWholeFile(const char* path, const void* data, int64_t size);

}  // namespace TQLInternal
