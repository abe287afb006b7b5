#pragma once
// ECC 200 data decodation: corrected data codewords to the raw message bytes
// (ASCII, C40, Text, X12, EDIFACT and Base 256 encodation).
#include <stdint.h>

// Longest text 1558 data codewords can carry.
constexpr int32_t kDmMaxText = 3116;

// Decoding appends at `length`; a byte that would land at or past `capacity`
// fails the decoding.
struct DmTextOut {
  int32_t length;
  uint8_t* text;
  int32_t capacity;
};

// 0 success, -1 failure, also in *status; the text keeps what was written.
int32_t dm_decode_data(const uint8_t* codewords, int32_t count, DmTextOut* out, int32_t* status);

// Mode decoders: read from pos up to end, append, report the codewords used.
void dm_decode_ascii(const uint8_t* pos, const uint8_t* end, int32_t* consumed, DmTextOut* out,
                     int32_t* status);
// set 1 C40, 2 Text.
void dm_decode_c40_text(const uint8_t* pos, const uint8_t* end, int32_t set, int32_t* consumed,
                        DmTextOut* out, int32_t* status);
void dm_decode_x12(const uint8_t* pos, const uint8_t* end, int32_t* consumed, DmTextOut* out,
                   int32_t* status);
void dm_decode_edifact(const uint8_t* pos, const uint8_t* end, int32_t* consumed, DmTextOut* out,
                       int32_t* status);
// `start` is the first data codeword: the unrandomising uses positions from it.
void dm_decode_base256(const uint8_t* pos, const uint8_t* end, const uint8_t* start,
                       int32_t* consumed, DmTextOut* out, int32_t* status);
