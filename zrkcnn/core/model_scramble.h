#pragma once
// Constants of the model file's scramble (format constants, not secrets; the
// whole format is written down in docs/formats.md). Header-only so that the
// test kit's model writer can produce files without linking the engine.
//
// The first 8 file bytes give the 8-byte file key, byte by byte:
//   key[i] = rotl8(head[i], 3) ^ ZRKCNN_SCRAMBLE_HEAD_MASK
// key[0..2] must be the magic, key[3] the version digit '1'..'9'; key[4..7]
// are free. Every byte i of the file is unscrambled (and scrambled again) by
//   byte[i] ^= key[i % 8] ^ ZRKCNN_SCRAMBLE_FIXED
#include <stdint.h>

#define ZRKCNN_SCRAMBLE_MAGIC "ZCM"
enum {
  ZRKCNN_SCRAMBLE_MAGIC_LEN = 3,
  ZRKCNN_SCRAMBLE_HEAD_BYTES = 8,
  ZRKCNN_SCRAMBLE_HEAD_MASK = 0xC5,
  ZRKCNN_SCRAMBLE_FIXED = 0x3C,
};

// Key byte of one head byte.
static inline uint8_t zrkcnn_scramble_key_byte(uint8_t head) {
  return (uint8_t)(((uint8_t)(head << 3) | (uint8_t)(head >> 5)) ^ ZRKCNN_SCRAMBLE_HEAD_MASK);
}

// Head byte that yields the given key byte (inverse of the above).
static inline uint8_t zrkcnn_scramble_head_byte(uint8_t key) {
  uint8_t v = (uint8_t)(key ^ ZRKCNN_SCRAMBLE_HEAD_MASK);
  return (uint8_t)((uint8_t)(v >> 3) | (uint8_t)(v << 5));
}
