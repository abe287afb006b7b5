#pragma once
// PNG input images through libpng: grey stays one plane, everything else
// becomes packed RGB (alpha dropped, 16-bit cut to 8, palettes expanded).
#include <stdint.h>

#include <string>
#include <vector>

struct OvHostImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;  // 1 or 3
  std::vector<uint8_t> pixels;  // rows packed
};

// Images above 2^28 pixels are refused.
bool OvHostReadPng(const std::string& path, OvHostImage* image, std::string* error);
