// The two status maps and the tag test.
#include <string.h>

#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/zrkcnn_flaw.h"

extern "C" {

// Codes -2 to -29 map in order: -2 gives 0x10000001 and -29 gives 0x1000001C, with 1 taking the
// next value, 0x1000001D. Whatever falls outside these, such as -1 or 2, gives the bare
// 0x10000000.
int32_t ZRKCNN_FLAW_ErrorFromInternal(int32_t code) {
  if (code == 0) return 0;
  if (code == 1) return 0x1000001D;
  if (code <= -2 && code >= -29) return (int32_t)(0x10000000 + (-code - 1));
  return 0x10000000;
}

// Several runtime codes can share one public error; a code without a case of its own falls through
// to the internal map.
int32_t ZRKCNN_FLAW_ErrorFromRuntime(int32_t code) {
  switch (code) {
    case zrkcnn_flaw::FLAW_MODEL:
    case zrkcnn_flaw::FLAW_MODEL_ALT:
    case (int32_t)0x80000031:
      return ZRKCNN_FLAW_ERR_MODEL;
    case zrkcnn_flaw::FLAW_EMPTY_MODEL:
      return ZRKCNN_FLAW_ERR_EMPTY_MODEL;
    case zrkcnn_flaw::FLAW_MODEL_2:
      return ZRKCNN_FLAW_ERR_2;
    case zrkcnn_flaw::FLAW_KIND_KEYS:
      return ZRKCNN_FLAW_ERR_KIND_KEYS;
    case zrkcnn_flaw::FLAW_RESERVED:
      return ZRKCNN_FLAW_ERR_RESERVED;
    default:
      return ZRKCNN_FLAW_ErrorFromInternal(code);
  }
}

// A null handle and a wrong tag both give 0, so callers can't tell them apart.
int32_t ZRKCNN_FLAW_CheckTag(const void* handle) {
  if (!handle) return 0;
  return strcmp((const char*)handle, ZRKCNN_FLAW_TAG) == 0 ? 1 : 0;
}

}  // extern "C"
