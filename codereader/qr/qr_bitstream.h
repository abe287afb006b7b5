#pragma once
// Data segments of a corrected QR symbol: numeric, alphanumeric, byte and ECI.
#include <stdint.h>

#include "codereader/qr/qr_types.h"

// Texts of this length or more are refused.
constexpr int32_t kQrTextLimit = 4096;

struct QrBitCursor {
  const uint8_t* data;
  int32_t byte_pos;
  int32_t bit_pos;  // 0 to 7 from the most significant bit
  int32_t length;
};

// 0 with the text appended to `text` (whose length the caller sets to 0), or -1. The buffer
// needs at most kQrTextLimit - 1 bytes: a segment that would reach the limit fails before it
// writes.
int32_t qr_decode_bitstream(const uint8_t* data, int32_t length, int32_t version,
                            QrDecodedText* text);

// The next n bits (0 to 16) as a big-endian value, or -1 when fewer remain.
int32_t qr_read_bits(QrBitCursor* cursor, int32_t n);
int32_t qr_decode_numeric(QrBitCursor* cursor, int32_t version_class, uint8_t* text,
                          int32_t* length);
int32_t qr_decode_alnum(QrBitCursor* cursor, int32_t version_class, uint8_t* text,
                        int32_t* length);
int32_t qr_decode_byte(QrBitCursor* cursor, int32_t version_class, uint8_t* text,
                       int32_t* length);
// The designator (0 to 2097151), or -1.
int32_t qr_decode_eci(QrBitCursor* cursor);
