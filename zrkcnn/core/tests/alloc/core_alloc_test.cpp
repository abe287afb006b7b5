// Heap use of the size queries and the model build, counted and made to fail
// through the global allocation functions, which this binary replaces (hence
// a binary of its own). Only calls made while a Heap scope is armed count.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "testkit/zrkcnn_test_util.h"

namespace {

thread_local bool g_armed = false;
thread_local int g_calls = 0;
thread_local uint64_t g_bytes = 0;
thread_local int g_fail_at = 0;  // 1-based call that fails; 0 none

void* take(size_t size, size_t alignment, bool nothrow) {
  if (g_armed) {
    ++g_calls;
    g_bytes += size;
    if (g_calls == g_fail_at) {
      if (nothrow) return nullptr;
      throw std::bad_alloc();
    }
  }
  if (size == 0) size = 1;
  void* p = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    p = malloc(size);
  } else if (posix_memalign(&p, alignment, size) != 0) {
    p = nullptr;
  }
  if (!p && !nothrow) throw std::bad_alloc();
  return p;
}

// Counts the calls of one engine call; fail_at makes that call fail.
struct Heap {
  explicit Heap(int fail_at = 0) {
    g_calls = 0;
    g_bytes = 0;
    g_fail_at = fail_at;
    g_armed = true;
  }
  ~Heap() { g_armed = false; }
  int calls() const { return g_calls; }
  uint64_t bytes() const { return g_bytes; }
};

}  // namespace

void* operator new(size_t n) { return take(n, 0, false); }
void* operator new[](size_t n) { return take(n, 0, false); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return take(n, 0, true); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return take(n, 0, true); }
void* operator new(size_t n, std::align_val_t a) { return take(n, (size_t)a, false); }
void* operator new[](size_t n, std::align_val_t a) { return take(n, (size_t)a, false); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return take(n, (size_t)a, true);
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return take(n, (size_t)a, true);
}
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }

namespace {

using namespace core_test;

Bytes weighted_file() {
  ModelWriter w = writer(4, 4);
  w.layer(layer("in", "Input", {}, {"data"}));
  LayerSpec p = layer("p", "PReLU", {"data"}, {"p"});
  p.blobs = {zrk_test::ParamBlob{1, 3, 1, 1, {0.5f, 0.25f, 2.0f}}};
  w.layer(p);
  return w.build();
}

// What the public header says these calls borrow, and nothing more.
TEST(CoreAlloc, SizeQueriesAndCreateBorrowWhatTheHeaderSays) {
  const Bytes file = weighted_file();
  std::unique_ptr<Model> warm;
  ASSERT_EQ(make_model(file, &warm), 0);  // first-use work of the process stays outside

  Bytes bytes = file;
  ZRKCNN_MODEL_BUF buf{bytes.data(), bytes.size(), 0};
  ZRK_MEM_TAB tab[8];
  int calls = 0;
  uint64_t total = 0;
  {
    Heap h;
    ASSERT_EQ(ZRKCNN_GetModelMemSize(&buf, tab), 0);
    calls = h.calls();
    total = h.bytes();
  }
  int blocks = 0;
  uint64_t reported = 0;
  for (int i = 0; i < 3; ++i) {
    if (tab[i].size == 0) continue;
    ++blocks;
    reported += tab[i].size;
  }
  EXPECT_EQ(calls, 2 + blocks);
  EXPECT_EQ(total, sizeof(ZRKCNN_MODEL) + reported + sizeof(ZRKCNN_NET));

  Blocks granted;
  granted.grant(tab);
  ZRKCNN_MODEL* model = nullptr;
  {
    Heap h;
    ASSERT_EQ(ZRKCNN_CreateModel(&buf, tab, &model), 0);
    calls = h.calls();
    total = h.bytes();
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(total, sizeof(ZRKCNN_NET));

  ZRKCNN_CREATE_PARAM param = create_param(model);
  ZRK_MEM_TAB net_tab[8];
  {
    Heap h;
    ASSERT_EQ(ZRKCNN_GetMemSize(&param, net_tab), 0);
    calls = h.calls();
    total = h.bytes();
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(total, sizeof(ZRKCNN_NET));
}

// Heap memory that cannot be had is not a block that is too small: each call
// answers its own status, writes nothing, and the caller's buffer is as it
// was; the same call succeeds once memory is there.
TEST(CoreAlloc, MemoryThatCannotBeHadHasItsOwnStatus) {
  const Bytes file = weighted_file();
  std::unique_ptr<Model> warm;
  ASSERT_EQ(make_model(file, &warm), 0);

  Bytes bytes = file;
  ZRKCNN_MODEL_BUF buf{bytes.data(), bytes.size(), 0};
  ZRK_MEM_TAB tab[8];
  int calls = 0;
  {
    Heap h;
    ASSERT_EQ(ZRKCNN_GetModelMemSize(&buf, tab), 0);
    calls = h.calls();
  }
  ASSERT_GE(calls, 3);
  for (int k = 1; k <= calls; ++k) {
    memset(tab, 0x5A, sizeof(tab));
    int32_t s = 0;
    {
      Heap h(k);
      s = ZRKCNN_GetModelMemSize(&buf, tab);
    }
    EXPECT_EQ(s, ZRKCNN_ERR_NO_MEMORY) << "size query, allocation " << k;
    EXPECT_EQ(tab[0].size, 0u) << "size query, allocation " << k;
    EXPECT_EQ(tab[1].size, 0u) << "size query, allocation " << k;
    EXPECT_EQ(bytes, file) << "size query, allocation " << k;
  }

  ASSERT_EQ(ZRKCNN_GetModelMemSize(&buf, tab), 0);
  Blocks granted;
  granted.grant(tab);
  ZRKCNN_MODEL* model = reinterpret_cast<ZRKCNN_MODEL*>(0x1);
  int32_t s = 0;
  {
    Heap h(1);
    s = ZRKCNN_CreateModel(&buf, tab, &model);
  }
  EXPECT_EQ(s, ZRKCNN_ERR_NO_MEMORY);
  EXPECT_EQ(model, reinterpret_cast<ZRKCNN_MODEL*>(0x1));
  EXPECT_EQ(bytes, file);
  ASSERT_EQ(ZRKCNN_CreateModel(&buf, tab, &model), 0);

  ZRKCNN_CREATE_PARAM param = create_param(model);
  ZRK_MEM_TAB net_tab[8];
  memset(net_tab, 0x5A, sizeof(net_tab));
  {
    Heap h(1);
    s = ZRKCNN_GetMemSize(&param, net_tab);
  }
  EXPECT_EQ(s, ZRKCNN_ERR_NO_MEMORY);
  EXPECT_EQ(net_tab[0].size, 0u);
  EXPECT_EQ(net_tab[3].size, 0u);
  std::unique_ptr<Net> n;
  EXPECT_EQ(make_net(param, &n), 0);
}

}  // namespace
