#pragma once
// Shared by the companion image, shape, position-fix and mask libraries:
// the export macro, the status codes their objects throw (as a bare
// int32_t) and the small value records of their interfaces.
#include <stdint.h>

#define TQL_COMPANION_API __attribute__((visibility("default")))

namespace Tessaly {

enum : int32_t {
  TQL_COMPANION_ERR_UNSUPPORTED = (int32_t)0x80100001,  // shape kind, format or mode
  TQL_COMPANION_ERR_PRECONDITION = (int32_t)0x80100004, // no image, no input shape
  TQL_COMPANION_ERR_RANGE = (int32_t)0x80100005,        // index or count out of range
  TQL_COMPANION_ERR_ARG = (int32_t)0x80100006,          // null or illegal argument
  TQL_COMPANION_ERR_NOMEM = (int32_t)0x80100009,
  TQL_COMPANION_ERR_OPEN = (int32_t)0x80100010,         // file cannot be opened or written
};

struct TQLPoint {
  float x;
  float y;
};

struct TQLSize {
  int32_t width;
  int32_t height;
};

// Upright bounding rectangle: top-left corner and size.
struct TQLBoundingBox {
  float x;
  float y;
  float width;
  float height;
};

}  // namespace Tessaly
