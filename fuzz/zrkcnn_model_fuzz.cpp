// Fuzz target: the input is a model buffer in scrambled form. It goes through
// the quick header reader, the model sizing, the model build and the sizing
// and build of a net on it. A model is refused by the first call that reads
// it: a size query and its create must agree (blocks of exactly the reported
// sizes), and a model that was built must give a net; anything else aborts.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/model_file.h"
#include "zrkcnn/core/zrkcnn.h"

namespace {

constexpr uint64_t kMaxModelBytes = 64ull << 20;
// Blocks for a create whose size query failed; untouched pages cost nothing.
constexpr uint64_t kGenerousBlock = 16ull << 20;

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

namespace {

// Host blocks of the sizes in `tab`, freed on every way out.
struct Granted {
  ZRK_MEM_TAB* tab;
  bool ok;
  explicit Granted(ZRK_MEM_TAB* t) : tab(t), ok(zrk_memtab_alloc_host(t, 8) == 0) {}
  ~Granted() { zrk_memtab_free_host(tab, 8); }
};

bool within_budget(const ZRK_MEM_TAB tab[8]) {
  uint64_t total = 0;
  for (int i = 0; i < 8; ++i) {
    check(tab[i].size % 128 == 0);
    total += tab[i].size;
    if (total > kMaxModelBytes) return false;
  }
  return true;
}

// A model the size query refused: a create into generous blocks refuses it too.
void create_refuses(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buf(data, data + size);
  ZRKCNN_MODEL_BUF mb{buf.empty() ? nullptr : buf.data(), buf.size(), 0};
  ZRK_MEM_TAB tab[8];
  memset(tab, 0, sizeof(tab));
  for (int i = 0; i < 3; ++i) {
    tab[i].size = kGenerousBlock;
    tab[i].alignment = 128;
  }
  Granted blocks(tab);
  if (!blocks.ok) return;
  ZRKCNN_MODEL* model = nullptr;
  check(ZRKCNN_CreateModel(&mb, tab, &model) != 0);
}

}  // namespace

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
  if (st != 0) {
    if (size <= kGenerousBlock / 4) create_refuses(data, size);
    return 0;
  }
  if (!within_budget(tab)) return 0;
  Granted model_blocks(tab);
  if (!model_blocks.ok) return 0;
  ZRKCNN_MODEL* model = nullptr;
  check(ZRKCNN_CreateModel(&mb, tab, &model) == 0);

  ZRKCNN_CREATE_PARAM param;
  memset(&param, 0, sizeof(param));
  param.model = model;
  param.thread_count = 1;
  ZRK_MEM_TAB net_tab[8];
  check(ZRKCNN_GetMemSize(&param, net_tab) == 0);
  if (!within_budget(net_tab)) return 0;
  Granted net_blocks(net_tab);
  if (!net_blocks.ok) return 0;
  ZRKCNN_NET* net = nullptr;
  check(ZRKCNN_Create(&param, net_tab, &net) == 0);
  check(ZRKCNN_Destroy(net) == 0);
  return 0;
}
