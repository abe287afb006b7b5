// Fuzz target: the input is a text-line model package. The first byte gives
// the entry count, each entry a header of {type byte, size word} and data cut
// from the rest of the input (the size word may claim more or less than the
// data; a claim past the input is cut to it, as a caller's buffer would
// bound it). The package is sized, loaded into blocks of exactly the sized
// bytes on the real engine, and released; a load must never run past its
// blocks, and what sizes must load or fail with a status.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "textrec/textrec_lib.h"

namespace {

constexpr uint64_t kMaxBlock = 64u << 20;

struct Block {
  std::vector<uint8_t> bytes;
  void* aligned(uint64_t size) {
    bytes.assign((size_t)size + 128, 0xA5);
    uintptr_t p = reinterpret_cast<uintptr_t>(bytes.data());
    return reinterpret_cast<void*>((p + 127) & ~uintptr_t{127});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  OCR_REG_MODEL_PACKAGE pkg;
  memset(&pkg, 0, sizeof(pkg));
  pkg.count = (int8_t)data[0];
  size_t pos = 1;
  std::vector<std::vector<uint8_t>> entries(OCR_REG_MAX_ENTRIES);
  const int32_t n = pkg.count < 0 ? 0 : pkg.count > OCR_REG_MAX_ENTRIES ? OCR_REG_MAX_ENTRIES
                                                                        : pkg.count;
  for (int32_t i = 0; i < n && pos + 5 <= size; ++i) {
    OCR_REG_MODEL_ENTRY& e = pkg.entries[i];
    e.type = data[pos] & 1 ? OCR_REG_ENTRY_TYPE : data[pos];
    uint32_t claim;
    memcpy(&claim, data + pos + 1, 4);
    pos += 5;
    const size_t take = claim < size - pos ? claim : size - pos;
    entries[i].assign(data + pos, data + pos + take);
    pos += take;
    e.size = (uint32_t)take;
    e.data = entries[i].empty() ? nullptr : entries[i].data();
  }

  OCR_REG_MODEL_INFO info;
  OCR_REG_GetModelInfo(&pkg, &info, (int32_t)sizeof(info));
  OCR_REG_MEM_TAB tabs[OCR_REG_TABLE_NUM_CPU];
  if (OCR_REG_Get_ModelSize(&pkg, tabs) != OCR_REG_OK) return 0;
  Block blocks[OCR_REG_TABLE_NUM_CPU];
  for (int t = 0; t < OCR_REG_TABLE_NUM_CPU; ++t) {
    if (tabs[t].size == 0) continue;
    if (tabs[t].size % 128 != 0 || tabs[t].alignment != 128) abort();
    if (tabs[t].size > kMaxBlock) return 0;
    tabs[t].base = blocks[t].aligned(tabs[t].size);
  }
  OCR_REG_MODEL_HANDLE* model = nullptr;
  const int32_t st = OCR_REG_Load_Model(&pkg, tabs, &model);
  if ((st == OCR_REG_OK) != (model != nullptr)) abort();
  // The 128 bytes behind every block stay as they were.
  for (int t = 0; t < OCR_REG_TABLE_NUM_CPU; ++t) {
    if (tabs[t].size == 0) continue;
    const uint8_t* end = static_cast<const uint8_t*>(tabs[t].base) + tabs[t].size;
    const uint8_t* stop = blocks[t].bytes.data() + blocks[t].bytes.size();
    for (const uint8_t* p = end; p < stop; ++p)
      if (*p != 0xA5) abort();
  }
  if (model != nullptr && OCR_REG_ReleaseModel(model) != OCR_REG_OK) abort();
  return 0;
}
