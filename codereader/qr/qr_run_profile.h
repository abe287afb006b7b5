#pragma once
// Run profiles of a QR region from its binary image (merged thin runs) or its
// grey image (extended lines), with the argument check and the work query.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/qr/qr_line_profile.h"

// The region's grey image and its binary image (dark 255), one stride.
struct QrImagePair {
  uint8_t* grey;
  uint8_t* binary;
  int32_t stride;
  int32_t width;
  int32_t height;
};

// Work bytes: align128(4 max(w, h)) + 16 into *bytes. -27 negative extents, -21 null.
int32_t qr_run_profiles_mem_size(Code2dSize size, int64_t* bytes);
// -21 null (image, either plane, the record or one of its eight pointers, work,
// trace), -28 stride below width, -26 kind above 1.
int32_t qr_run_profiles_check(const QrImagePair* img, int32_t kind, const QrRunProfiles* p,
                              const void* work, const CodeRecgTraceWord* trace);
// Kind 0 from the binary image (merged), kind 1 from the grey image (extended).
// A region outside 64..750 sets p->status = -1 and returns 0.
int32_t qr_run_profiles(const QrImagePair* img, int32_t kind, QrRunProfiles* p, void* work,
                        CodeRecgTraceWord* trace);
