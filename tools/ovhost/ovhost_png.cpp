/*
 * Decodes PNG files into tightly packed 8-bit rows and encodes packed rows back to PNG, both
 * through libpng. Reading checks the size and the converted layout before it allocates pixels.
 * Writing collects the whole file in a string and passes it to OvHostWriteFile only once encoding
 * has succeeded. In both directions a libpng error jumps back to the setjmp branch, which frees
 * the structs and returns false.
 */
#include "tools/ovhost/ovhost_png.h"

#include <png.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>

#include "tools/ovhost/ovhost_files.h"

namespace {

// libpng calls this many times per image; the io pointer is the string given to png_set_write_fn.
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data),
                                                         length);
}

// Passed because a null flush function would make libpng use its default one, which treats the io
// pointer as a FILE.
void no_flush(png_structp) {}

}  // namespace

bool OvHostReadPng(const std::string& path, OvHostImage* image, std::string* error) {
  std::string why;
  const int fd = OvHostOpenRegular(path, kOvHostMaxImageFileBytes, &why);
  std::unique_ptr<FILE, int (*)(FILE*)> f(fd >= 0 ? fdopen(fd, "rb") : nullptr, fclose);
  if (!f) {
    // A failed fdopen does not take over the descriptor, so it is closed by hand; after success
    // fclose closes it.
    if (fd >= 0) close(fd);
    *error = "cannot read " + path + ": " + (why.empty() ? "cannot open" : why);
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    *error = "libpng set-up failed";
    return false;
  }
  // Declared before setjmp so that an error jump does not cross its construction and skip its
  // destructor.
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = "not a readable PNG: " + path;
    return false;
  }
  png_init_io(png, f.get());
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // The product is taken in 64 bits so it cannot wrap: 16384 x 16384 is exactly 2^28 and still
  // passes.
  if (w == 0 || h == 0 || static_cast<uint64_t>(w) * h > (1u << 28)) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = "image size out of range";
    return false;
  }
  const int type = png_get_color_type(png, info);
  // These requests must come before png_read_update_info, which makes the channel count and row
  // length describe the converted rows.
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_packing(png);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_expand_gray_1_2_4_to_8(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  // The row pointers below assume one byte per sample, so a longer row would be written past its
  // place.
  if ((channels != 1 && channels != 3) || png_get_rowbytes(png, info) != w * channels) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = "unsupported PNG layout";
    return false;
  }
  image->width = static_cast<int32_t>(w);
  image->height = static_cast<int32_t>(h);
  image->channels = channels;
  image->pixels.assign(static_cast<size_t>(w) * h * channels, 0);
  rows.resize(h);
  // At most 2^28 pixels of 3 bytes make 805306368, so the offset fits in 32 bits.
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = image->pixels.data() + y * w * channels;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool OvHostWritePng(const std::string& path, const void* pixels, int32_t width, int32_t height,
                    int32_t channels, int32_t depth, std::string* error) {
  if (width <= 0 || height <= 0 || (channels != 1 && channels != 3) ||
      (depth != 8 && depth != 16) || (channels == 3 && depth == 16)) {
    *error = "image layout not writable as PNG";
    return false;
  }
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    *error = "libpng set-up failed";
    return false;
  }
  // Five grey pixels at 16 bits take 5 * 1 * 2 = 10 bytes.
  const size_t row = static_cast<size_t>(width) * channels * (depth / 8);
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y)
    rows[y] = const_cast<png_bytep>(static_cast<const uint8_t*>(pixels) + y * row);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    *error = "PNG write failed: " + path;
    return false;
  }
  png_set_write_fn(png, &bytes, append_bytes, no_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               depth, channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // PNG stores 16-bit samples big-endian.
  const uint16_t probe = 1;
  // The probe's first byte is 1 on a little-endian host, where sample 0x0102 lies as 02 01 and has
  // to be swapped.
  if (depth == 16 && *reinterpret_cast<const uint8_t*>(&probe) == 1) png_set_swap(png);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return OvHostWriteFile(path, bytes, error);
}
