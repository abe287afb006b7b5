#pragma once
// PGM and PNG read and write for test fixtures and example output.
#include <stdint.h>

#include <string>
#include <vector>

namespace zrk_test {

struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height, no padding
};

// Binary PGM (P5, maxval 255). Return false on any I/O or format error.
bool write_pgm(const std::string& path, const uint8_t* data, int width, int height, int pitch);
bool read_pgm(const std::string& path, GrayImage* out);

// 8-bit grey PNG through libpng.
bool write_png(const std::string& path, const uint8_t* data, int width, int height, int pitch);
bool read_png(const std::string& path, GrayImage* out);

}  // namespace zrk_test
