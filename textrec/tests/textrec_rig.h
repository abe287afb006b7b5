// Test rig of the text-line library: packages of fake entries, blocks of
// exactly the asked sizes (each ending at a guard page) and line images.
#pragma once

#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "testkit/guard_buffer.h"
#include "textrec/textrec_lib.h"

namespace textrec_test {

// Entries whose data is a kind word and `bytes` filler bytes.
struct Package {
  OCR_REG_MODEL_PACKAGE rec{};
  std::vector<std::vector<uint8_t>> data;

  Package(int32_t count, int32_t kind, uint32_t bytes = 60) {
    data.resize(OCR_REG_MAX_ENTRIES);
    rec.count = count;
    for (int32_t i = 0; i < count && i < OCR_REG_MAX_ENTRIES; ++i) set(i, kind, bytes);
  }
  void set(int32_t i, int32_t kind, uint32_t bytes, int32_t type = OCR_REG_ENTRY_TYPE) {
    data[i].assign(4 + bytes, (uint8_t)(0x11 * (i + 1)));
    const uint32_t word = (uint32_t)kind << 26 | 0x123u;
    memcpy(data[i].data(), &word, 4);
    rec.entries[i].type = type;
    rec.entries[i].size = (uint32_t)data[i].size();
    rec.entries[i].data = data[i].data();
  }
};

// Grants each entry of size > 0 a 128-aligned block of exactly its size,
// ending at a guard page; entry `shrink` gets (and declares) `by` bytes less.
class Blocks {
 public:
  template <typename Tab>
  void grant(Tab* tab, int n, int shrink = -1, uint64_t by = 0) {
    for (int k = 0; k < n; ++k) {
      if (tab[k].size == 0) continue;
      const uint64_t size = tab[k].size - (k == shrink ? by : 0);
      tab[k].size = (decltype(tab[k].size))size;
      bufs_.push_back(std::make_unique<zrk_test::GuardBuffer>((size_t)size, 128));
      tab[k].base = bufs_.back()->data();
    }
  }

 private:
  std::vector<std::unique_ptr<zrk_test::GuardBuffer>> bufs_;
};

// Three planes of a w x h line with a fixed pattern, each plane its own.
inline std::vector<uint8_t> line_image(int32_t w, int32_t h, uint32_t seed = 1) {
  const size_t n = (size_t)w * h;
  std::vector<uint8_t> px(n * 3);
  for (size_t p = 0; p < 3; ++p)
    for (size_t i = 0; i < n; ++i)
      px[p * n + i] = (uint8_t)(((i * 31u + seed * 17u) ^ (i >> 5)) + 40u * p);
  return px;
}

}  // namespace textrec_test
