#pragma once
// PNG images through libpng. Input: grey stays one plane, everything else
// becomes packed RGB (alpha dropped, 16-bit cut to 8, palettes expanded).
// Output: grey or RGB at 8 bits, or grey at 16 bits.
#include <stdint.h>

#include <string>
#include <vector>

struct OvHostImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;  // 1 or 3
  std::vector<uint8_t> pixels;  // rows packed
};

// Images above 2^28 pixels are refused, and files other than regular ones
// or above kOvHostMaxImageFileBytes.
bool OvHostReadPng(const std::string& path, OvHostImage* image, std::string* error);

// Writes rows packed at `channels` (1 or 3) samples of `depth` (8 or 16)
// bits; 16-bit samples are in host order. False and *error on failure,
// leaving no file at path (OvHostWriteFile).
bool OvHostWritePng(const std::string& path, const void* pixels, int32_t width, int32_t height,
                    int32_t channels, int32_t depth, std::string* error);
