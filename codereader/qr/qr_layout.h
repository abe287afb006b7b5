#pragma once
// The decoder's work memory and the argument check of a decode request.
#include <stdint.h>

#include "codereader/qr/qr_types.h"

// Lays the work blocks for version V from `base` (nullptr measures only); 0 and the total in
// *size, -21 for a missing record or size, -26 for a version outside 1 to 40, -22 when the
// total does not fit a signed 64-bit size.
int32_t qr_layout_decode(int32_t version, uint64_t* size, QrDecodeWork* work, uint8_t* base);

// Lays `count` blocks of the given sizes, each behind an 8-byte gap and rounded up to 128
// bytes, with 8 bytes after the last; -22 when the total does not fit a signed 64-bit size.
int32_t qr_layout_blocks(const uint64_t* sizes, int32_t count, uint64_t* total,
                         QrDecodeWork* work, uint8_t* base);

// 0 when the request may run; -21 missing pointer, -26 value out of range, -28 stride below
// width. `length` and `work` are only checked for presence.
int32_t qr_check_decode_args(const QrDecodeImage* image, const QrDecodeOptions* options,
                             const QrSamplingGrid* grid, const QrGfTables* tables,
                             const uint8_t* text, const int32_t* length, const void* work,
                             CodeRecgTraceWord* trace);
