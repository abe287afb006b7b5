#pragma once
// Test buffers whose last byte sits right before a PROT_NONE page, so that a
// read or write one byte past the end faults at once.
#include <stddef.h>
#include <stdint.h>

namespace zrk_test {

class GuardBuffer {
 public:
  // bytes: usable size. align: alignment of data(); the block is placed so that
  // data() + bytes is the guard page whenever bytes is a multiple of align, and
  // at most align - 1 bytes before it otherwise.
  explicit GuardBuffer(size_t bytes, size_t align = 1);
  ~GuardBuffer();
  GuardBuffer(GuardBuffer&& other) noexcept;
  GuardBuffer& operator=(GuardBuffer&& other) noexcept;
  GuardBuffer(const GuardBuffer&) = delete;
  GuardBuffer& operator=(const GuardBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return bytes_; }
  template <typename T>
  T* as() { return reinterpret_cast<T*>(data_); }

 private:
  void release();
  uint8_t* map_ = nullptr;
  size_t map_bytes_ = 0;
  uint8_t* data_ = nullptr;
  size_t bytes_ = 0;
};

}  // namespace zrk_test
