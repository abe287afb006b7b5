// Format constants of the first engine's stored model forms: the mark of the
// marked form with its byte rotation, and the package header with the keyless
// transform of its payload. None of this is a secret; docs/formats.md states
// the same numbers. Self-contained so that test writers can include it.
#pragma once

#include <stdint.h>

namespace cnn_model_crypt {

// ---------------------------------------------------------------- plain image
// Every plain image starts with four zero bytes (the marked form's mark
// decodes to them).
constexpr uint64_t kLeadSize = 4;

// ---------------------------------------------------------------- marked form
// Stored byte = rotl8(plain byte, kMarkRotation); the four lead bytes are
// stored as 0xFF.
constexpr uint8_t kMarkByte = 0xFF;
constexpr uint64_t kMarkSize = 4;
constexpr unsigned kMarkRotation = 5;

inline uint8_t mark_byte(uint8_t plain) {
  return (uint8_t)((plain << kMarkRotation) | (plain >> (8 - kMarkRotation)));
}

inline uint8_t unmark_byte(uint8_t stored) {
  return (uint8_t)((stored >> kMarkRotation) | (stored << (8 - kMarkRotation)));
}

// ---------------------------------------------------------------- package
constexpr uint64_t kPackageHeaderSize = 144;
constexpr uint64_t kPackageVersionOffset = 0;    // u32 header version
constexpr uint64_t kPackageInfoSizeOffset = 4;   // u32 size of part 0 (information block)
constexpr uint64_t kPackageModelSizeOffset = 8;  // u32 size of part 1 (plain image)
constexpr uint64_t kPackageTagOffset = 12;       // u32 kPackageTag
constexpr uint32_t kPackageTag = 3266;
constexpr uint32_t kPackageVersion = 1;  // the current header

// Information block (part 0).
constexpr uint32_t kInfoSize = 68;
constexpr uint32_t kInfoVersion = 1;
constexpr uint64_t kInfoNameOffset = 16;

// Payload byte i (counted from the first byte after the header, both parts
// together): stored = plain ^ package_mask(i). Its own inverse.
inline uint8_t package_mask(uint64_t i) { return (uint8_t)(0xA5u + 0x3Bu * (uint32_t)i); }

}  // namespace cnn_model_crypt
