#pragma once
// One 1-D reading: the class sequence read by a net, its decoding and status.
#include <stdint.h>

// Internal 1-D kinds.
enum : uint8_t {
  kCode1dEan8 = 8,
  kCode1dUpcE = 9,
  kCode1dUpcA = 12,
  kCode1dEan13 = 13,
  kCode1dCodabar = 20,
  kCode1dItf = 25,
  kCode1dCode39 = 39,
  kCode1dCode93 = 93,
  kCode1dCode128 = 128,
};

constexpr int32_t kCode1dMaxSymbols = 256;
constexpr int32_t kCode1dMaxText = 255;
constexpr int32_t kCode1dRowWidth = 64;  // position scores per symbol

struct CodeRecg1DRecord {
  int32_t status;  // 0 rejected, 1 decoded, 2 check character failed, 3 not a valid structure
  uint8_t kind;
  uint8_t text_length;
  uint8_t symbol_count;
  char text[257];
  uint32_t classes[kCode1dMaxSymbols];     // forward order after decoding
  uint8_t confidences[kCode1dMaxSymbols];  // percent
};
