// Image objects: owned or wrapped planes, plane queries with a selectable
// failure protocol, bitmap output and attached run information.
#include "vendor/tqlimage/tql_image.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <vector>

namespace Tessaly {
namespace {

// Largest side of an image this library lays out itself.
constexpr uint32_t kMaxSide = 1u << 15;
constexpr size_t kMaxBytes = size_t(1) << 30;

std::atomic<int32_t> g_plane_failure{TQL_PLANE_FAILURE_NULL};
std::atomic<void (*)(int32_t)> g_plane_raise{nullptr};

void require(bool ok, int32_t status = TQL_COMPANION_ERR_ARG) {
  if (!ok) throw static_cast<int32_t>(status);
}

// Planes of a format laid out by Reinit: count and bytes per pixel.
bool layout_of(int32_t format, int* planes, int* bytes_per_pixel) {
  switch (format) {
    case TQL_PIXEL_MONO8: *planes = 1, *bytes_per_pixel = 1; return true;
    case TQL_PIXEL_RGB_PLANAR: *planes = 3, *bytes_per_pixel = 1; return true;
    case TQL_PIXEL_RGB_PACKED: *planes = 1, *bytes_per_pixel = 3; return true;
    default: return false;
  }
}

void put_u16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put_u32(uint8_t* p, uint32_t v) {
  put_u16(p, v);
  put_u16(p + 2, v >> 16);
}

class Image final : public ITQLImage {
 public:
  uint32_t GetWidth() override { return width_; }
  uint32_t GetHeight() override { return height_; }
  int32_t GetPixelFormat() override { return format_; }

  const TQLImagePlane* GetImageData(int32_t plane) override {
    if (plane >= 0 && plane < planes_) return &table_.plane[plane];
    switch (g_plane_failure.load()) {
      case TQL_PLANE_FAILURE_INTEGER:
        throw static_cast<int32_t>(TQL_COMPANION_ERR_RANGE);
      case TQL_PLANE_FAILURE_CALLBACK:
        if (void (*raise)(int32_t) = g_plane_raise.load()) raise(TQL_COMPANION_ERR_RANGE);
        throw static_cast<int32_t>(TQL_COMPANION_ERR_RANGE);
      default:
        return nullptr;
    }
  }

  void WrapPlanes(uint32_t width, uint32_t height, int32_t format,
                  const TQLImagePlaneTable* planes) override {
    require(planes != nullptr && width > 0 && height > 0);
    int n = 0;
    while (n < 4 && planes->plane[n].data != nullptr) {
      const TQLImagePlane& p = planes->plane[n];
      require(p.pitch > 0 && p.size >= 0 &&
              static_cast<int64_t>(p.pitch) * height <= static_cast<int64_t>(p.size));
      ++n;
    }
    require(n > 0);
    owned_.clear();
    table_ = TQLImagePlaneTable{};
    for (int i = 0; i < n; ++i) table_.plane[i] = planes->plane[i];
    set_header(width, height, format, n);
  }

  void Reinit(uint32_t width, uint32_t height, int32_t format) override {
    int n = 0, bpp = 0;
    require(layout_of(format, &n, &bpp), TQL_COMPANION_ERR_UNSUPPORTED);
    require(width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide);
    const int32_t pitch = static_cast<int32_t>(width) * bpp;
    const size_t plane_bytes = static_cast<size_t>(pitch) * height;
    require(plane_bytes * static_cast<size_t>(n) <= kMaxBytes);
    try {
      std::vector<uint8_t> pixels(plane_bytes * static_cast<size_t>(n), 0);
      owned_.swap(pixels);
    } catch (const std::bad_alloc&) {
      throw static_cast<int32_t>(TQL_COMPANION_ERR_NOMEM);
    }
    table_ = TQLImagePlaneTable{};
    for (int i = 0; i < n; ++i) {
      TQLImagePlane& p = table_.plane[i];
      p.data = owned_.data() + plane_bytes * static_cast<size_t>(i);
      p.size = p.capacity = static_cast<int32_t>(plane_bytes);
      p.pitch = pitch;
    }
    set_header(width, height, format, n);
  }

  void SaveBitmap(const char* path, int32_t) override {
    require(path != nullptr && path[0] != '\0');
    require(planes_ > 0, TQL_COMPANION_ERR_PRECONDITION);
    const bool grey = format_ == TQL_PIXEL_MONO8;
    require(grey || format_ == TQL_PIXEL_RGB_PLANAR || format_ == TQL_PIXEL_RGB_PACKED,
            TQL_COMPANION_ERR_UNSUPPORTED);
    std::vector<uint8_t> file = bitmap(grey);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    require(fd >= 0, TQL_COMPANION_ERR_OPEN);
    size_t done = 0;
    while (done < file.size()) {
      ssize_t w = write(fd, file.data() + done, file.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    const bool closed = close(fd) == 0;
    require(done == file.size() && closed, TQL_COMPANION_ERR_OPEN);
  }

  void GetPrivateData(void** data, int32_t* length) override {
    require(data != nullptr && length != nullptr);
    *data = private_.empty() ? nullptr : private_.data();
    *length = static_cast<int32_t>(private_.size());
  }

  void SetPrivateData(const void* data, int32_t length) override {
    require(length >= 0 && (data != nullptr || length == 0));
    const uint8_t* p = static_cast<const uint8_t*>(data);
    private_.assign(p, p + length);
  }

 private:
  void set_header(uint32_t w, uint32_t h, int32_t format, int planes) {
    width_ = w;
    height_ = h;
    format_ = format;
    planes_ = planes;
  }

  // Bottom-up rows, each padded to 4 bytes; grey images carry a grey palette.
  std::vector<uint8_t> bitmap(bool grey) const {
    const uint32_t bpp = grey ? 1 : 3;
    const uint64_t row = (static_cast<uint64_t>(width_) * bpp + 3) & ~uint64_t(3);
    const uint32_t palette = grey ? 1024 : 0;
    const uint64_t offset = 54 + palette;
    const uint64_t total = offset + row * height_;
    require(total <= 0x7FFFFFFF, TQL_COMPANION_ERR_UNSUPPORTED);
    std::vector<uint8_t> f(static_cast<size_t>(total), 0);
    f[0] = 'B';
    f[1] = 'M';
    put_u32(&f[2], static_cast<uint32_t>(total));
    put_u32(&f[10], static_cast<uint32_t>(offset));
    put_u32(&f[14], 40);
    put_u32(&f[18], width_);
    put_u32(&f[22], height_);  // positive: bottom-up
    put_u16(&f[26], 1);
    put_u16(&f[28], static_cast<uint16_t>(bpp * 8));
    put_u32(&f[34], static_cast<uint32_t>(row * height_));
    if (grey) {
      put_u32(&f[46], 256);
      for (uint32_t i = 0; i < 256; ++i) f[54 + 4 * i] = f[55 + 4 * i] = f[56 + 4 * i] = uint8_t(i);
    }
    for (uint32_t y = 0; y < height_; ++y) {
      uint8_t* dst = &f[static_cast<size_t>(offset + row * (height_ - 1 - y))];
      for (uint32_t x = 0; x < width_; ++x) {
        if (grey) {
          dst[x] = pixel(0, x, y, 1, 0);
        } else if (format_ == TQL_PIXEL_RGB_PACKED) {
          for (int c = 0; c < 3; ++c) dst[3 * x + static_cast<uint32_t>(2 - c)] = pixel(0, x, y, 3, c);
        } else {
          for (int c = 0; c < 3; ++c) dst[3 * x + static_cast<uint32_t>(2 - c)] = pixel(c, x, y, 1, 0);
        }
      }
    }
    return f;
  }

  uint8_t pixel(int plane, uint32_t x, uint32_t y, uint32_t step, int channel) const {
    require(plane < planes_, TQL_COMPANION_ERR_PRECONDITION);
    const TQLImagePlane& p = table_.plane[plane];
    const uint64_t at = static_cast<uint64_t>(p.pitch) * y + uint64_t(step) * x +
                        static_cast<uint64_t>(channel);
    require(at < static_cast<uint64_t>(p.size), TQL_COMPANION_ERR_RANGE);
    return static_cast<const uint8_t*>(p.data)[at];
  }

  uint32_t width_ = 0, height_ = 0;
  int32_t format_ = 0;
  int planes_ = 0;
  TQLImagePlaneTable table_{};
  std::vector<uint8_t> owned_;
  std::vector<uint8_t> private_;
};

}  // namespace
}  // namespace Tessaly

using namespace Tessaly;

extern "C" {

int32_t CreateImageInstance(ITQLImage** image) {
  if (image == nullptr) return TQL_COMPANION_ERR_ARG;
  ITQLImage* p = new (std::nothrow) Image;
  if (p == nullptr) return TQL_COMPANION_ERR_NOMEM;
  *image = p;
  return 0;
}

int32_t DestroyImageInstance(ITQLImage* image) {
  delete image;
  return 0;
}

void TQLImageStandIn_SetPlaneFailure(int32_t mode, void (*raise)(int32_t code)) {
  g_plane_raise.store(raise);
  g_plane_failure.store(mode);
}

}  // extern "C"
