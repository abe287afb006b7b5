/*
 * Maps whole pages plus one inaccessible page and places the block as close to that page as its
 * alignment allows, handing the mapping from owner to owner by move.
 */
#include "testkit/guard_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <utility>

namespace zrk_test {

GuardBuffer::GuardBuffer(size_t bytes, size_t align) : bytes_(bytes) {
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  if (align == 0) align = 1;
  // Adding align to the size leaves room for the start to be rounded down without leaving the
  // mapping.
  size_t body = ((bytes + align + page - 1) / page) * page;
  map_bytes_ = body + page;
  void* m = mmap(nullptr, map_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  map_ = static_cast<uint8_t*>(m);
  uint8_t* guard = map_ + body;
  mprotect(guard, page, PROT_NONE);
  uintptr_t start = reinterpret_cast<uintptr_t>(guard) - bytes;
  // Rounding goes down, so the block never reaches into the guard page. With 100 bytes and align
  // 128, start moves back 28 more bytes, leaving that gap before the guard.
  start -= start % align;
  data_ = reinterpret_cast<uint8_t*>(start);
}

GuardBuffer::~GuardBuffer() { release(); }

GuardBuffer::GuardBuffer(GuardBuffer&& o) noexcept
    : map_(std::exchange(o.map_, nullptr)),
      map_bytes_(std::exchange(o.map_bytes_, 0)),
      data_(std::exchange(o.data_, nullptr)),
      bytes_(std::exchange(o.bytes_, 0)) {}

GuardBuffer& GuardBuffer::operator=(GuardBuffer&& o) noexcept {
  if (this != &o) {
    release();
    map_ = std::exchange(o.map_, nullptr);
    map_bytes_ = std::exchange(o.map_bytes_, 0);
    data_ = std::exchange(o.data_, nullptr);
    bytes_ = std::exchange(o.bytes_, 0);
  }
  return *this;
}

void GuardBuffer::release() {
  if (map_) munmap(map_, map_bytes_);
  map_ = nullptr;
}

}  // namespace zrk_test
