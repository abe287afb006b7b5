#pragma once
// Decoding of one located QR symbol: grid sampling, codewords, correction, data, and the
// retries on a resampled image when a block cannot be corrected.
#include <stdint.h>

#include "codereader/qr/qr_types.h"

// The decode region: image[0] is the dark-set plane that the grid samples (non-zero = dark),
// image[1] the grey plane of the retries; selector 1 uses image[2] and image[3] instead.
using qr_symbol_region = QrDecodeImage;
using qr_decode_settings = QrDecodeOptions;

// -21 for a null output, -26 for a version outside 1 to 40, else the work size.
int32_t qr_decode_work_size(int32_t version, uint64_t* size);

// Status of the argument check when non-zero, else 0; *count is the text length, 0 when
// nothing was decoded. `work` holds qr_decode_work_size(settings->version_limit) bytes; `text`
// holds the longest text of that version (qr_text_capacity, and never more than 4095 bytes).
int32_t qr_decode_symbol(const QrDecodeImage* region, const QrDecodeOptions* settings,
                         const QrSamplingGrid* grid, QrGfTables* field, uint8_t* text,
                         int32_t* count, uint8_t* work, CodeRecgTraceWord* trace);
int32_t qr_decode_symbol_mode0(const QrDecodeImage* region, const QrDecodeOptions* settings,
                               const QrSamplingGrid* grid, QrGfTables* field, uint8_t* text,
                               int32_t* count, uint8_t* work, CodeRecgTraceWord* trace);
int32_t qr_decode_symbol_mode1(const QrDecodeImage* region, const QrDecodeOptions* settings,
                               const QrSamplingGrid* grid, QrGfTables* field, uint8_t* text,
                               int32_t* count, uint8_t* work, CodeRecgTraceWord* trace);
int32_t qr_decode_symbol_mode2(const QrDecodeImage* region, const QrDecodeOptions* settings,
                               const QrSamplingGrid* grid, QrGfTables* field, uint8_t* text,
                               int32_t* count, uint8_t* work, CodeRecgTraceWord* trace);
