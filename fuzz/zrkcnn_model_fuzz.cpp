// Fuzz target: the input is a model buffer in scrambled form. It goes through
// the quick header reader, the model sizing and, when the sizing succeeds
// within a modest budget, the model build.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/model_file.h"
#include "zrkcnn/core/zrkcnn.h"

namespace {

constexpr uint64_t kMaxModelBytes = 64ull << 20;

void check(bool ok) {
  if (!ok) abort();
}

bool same(const std::vector<uint8_t>& buf, const uint8_t* data, size_t size) {
  return size == 0 || memcmp(buf.data(), data, size) == 0;
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

// Mutate the unscrambled image so that key texts and lengths the reader
// compares against can be spliced in, then scramble again with the same key.
// One mutation in eight works on the raw bytes (head included).
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  uint8_t key[8];
  int32_t version = 0;
  if ((seed & 7) == 0 || size < 9 || max_size < 9 ||
      zrkcnn_model_derive_key(data, key, &version) != 0) {
    return LLVMFuzzerMutate(data, size, max_size);
  }
  zrkcnn_scramble_bytes(data, size, key);
  const size_t n = 8 + LLVMFuzzerMutate(data + 8, size - 8, max_size - 8);
  zrkcnn_scramble_bytes(data, n, key);
  return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy: any read past the end is caught by the sanitizer.
  std::vector<uint8_t> buf(data, data + size);
  ZRKCNN_MODEL_BUF mb{buf.empty() ? nullptr : buf.data(), buf.size(), 0};

  ZRKCNN_MODEL_INFO info;
  ZRKCNN_GetModelInfo(&mb, &info);
  check(same(buf, data, size));  // the info read never writes

  ZRK_MEM_TAB tab[8];
  const int32_t st = ZRKCNN_GetModelMemSize(&mb, tab);
  check(same(buf, data, size));  // sizing scrambles back, whatever its result
  if (st != 0) return 0;

  uint64_t total = 0;
  for (const ZRK_MEM_TAB& t : tab) {
    check(t.size % 128 == 0);
    total += t.size;
    if (total > kMaxModelBytes) return 0;
  }
  if (zrk_memtab_alloc_host(tab, 8) != 0) return 0;
  ZRKCNN_MODEL* model = nullptr;
  ZRKCNN_CreateModel(&mb, tab, &model);
  zrk_memtab_free_host(tab, 8);
  return 0;
}
