#pragma once
// Symbol visibility: every library builds with hidden visibility and marks its
// documented entry points with its own export macro defined from this one.
#define ZRK_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define ZRK_EXTERN_C_BEGIN extern "C" {
#define ZRK_EXTERN_C_END }
#else
#define ZRK_EXTERN_C_BEGIN
#define ZRK_EXTERN_C_END
#endif
