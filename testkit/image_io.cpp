/*
 * Stores 8-bit grey images as binary PGM by hand and as PNG through libpng, and loads them back
 * into tightly packed rows. The writers take a pitch and drop the padding after each row. A
 * reader's output is meaningful only when it returned true, since the size is stored before the
 * pixels are read.
 */
#include "testkit/image_io.h"

#include <png.h>
#include <stdio.h>

#include <memory>

namespace zrk_test {

namespace {
struct FileCloser {
  void operator()(FILE* f) const { if (f) fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;
}  // namespace

bool write_pgm(const std::string& path, const uint8_t* data, int width, int height, int pitch) {
  if (!data || width <= 0 || height <= 0 || pitch < width) return false;
  File f(fopen(path.c_str(), "wb"));
  if (!f) return false;
  fprintf(f.get(), "P5\n%d %d\n255\n", width, height);
  for (int y = 0; y < height; ++y)
    if (fwrite(data + (size_t)y * pitch, 1, (size_t)width, f.get()) != (size_t)width) return false;
  return true;
}

// Skips whitespace and # comments up to the end of their line, then gathers decimal digits. The
// character that ends the number is consumed too, so after maxval the stream stands at the first
// pixel.
static bool read_token(FILE* f, int* v) {
  int c = fgetc(f);
  while (c == '#' || c == ' ' || c == '\n' || c == '\r' || c == '\t') {
    if (c == '#')
      while (c != '\n' && c != EOF) c = fgetc(f);
    c = fgetc(f);
  }
  if (c < '0' || c > '9') return false;
  long n = 0;
  while (c >= '0' && c <= '9') {
    n = n * 10 + (c - '0');
    // Stopping above 1048576 while digits still arrive keeps a long number from overflowing.
    if (n > 1 << 20) return false;
    c = fgetc(f);
  }
  *v = (int)n;
  return true;  // the single whitespace after the token has been consumed
}

bool read_pgm(const std::string& path, GrayImage* out) {
  File f(fopen(path.c_str(), "rb"));
  if (!f || !out) return false;
  if (fgetc(f.get()) != 'P' || fgetc(f.get()) != '5') return false;
  int w, h, maxval;
  if (!read_token(f.get(), &w) || !read_token(f.get(), &h) || !read_token(f.get(), &maxval))
    return false;
  if (w <= 0 || h <= 0 || maxval != 255) return false;
  out->width = w;
  out->height = h;
  out->pixels.resize((size_t)w * h);
  return fread(out->pixels.data(), 1, out->pixels.size(), f.get()) == out->pixels.size();
}

bool write_png(const std::string& path, const uint8_t* data, int width, int height, int pitch) {
  if (!data || width <= 0 || height <= 0 || pitch < width) return false;
  File f(fopen(path.c_str(), "wb"));
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so one branch cleans up for every later call.
  // Objects with destructors must be created before this point, because the jump would skip them.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, f.get());
  png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(data + (size_t)y * pitch));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool read_png(const std::string& path, GrayImage* out) {
  File f(fopen(path.c_str(), "rb"));
  if (!f || !out) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_init_io(png, f.get());
  png_read_info(png, info);
  // The transforms must be requested before png_read_update_info, which applies them to the
  // reported row size.
  png_set_strip_16(png);
  png_set_packing(png);
  png_set_expand_gray_1_2_4_to_8(png);
  png_uint_32 ct = png_get_color_type(png, info);
  if (ct & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  // A palette type carries the colour bit as well, so it is expanded to RGB and also turned to
  // grey. Negative weights select libpng's defaults.
  if (ct & PNG_COLOR_MASK_COLOR) png_set_rgb_to_gray_fixed(png, 1, -1, -1);
  if (ct == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  png_read_update_info(png, info);
  int w = (int)png_get_image_width(png, info), h = (int)png_get_image_height(png, info);
  // Rows go into a buffer of one byte per pixel: a 640-wide image must report 640 bytes, and 1280
  // would overrun it.
  if (png_get_rowbytes(png, info) != (size_t)w) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  out->width = w;
  out->height = h;
  out->pixels.resize((size_t)w * h);
  for (int y = 0; y < h; ++y) png_read_row(png, out->pixels.data() + (size_t)y * w, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace zrk_test
