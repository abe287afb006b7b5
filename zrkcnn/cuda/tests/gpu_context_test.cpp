/*
 * Runs a GPU context through its whole life: the memory query, creation inside a caller's block,
 * destruction, and binding to a layer context. The creation tests pass a garbage-filled host block
 * through a memory-table entry and look at both the returned code and the bytes left behind. Two
 * of them are alternatives chosen by whether a CUDA device answers, so a given machine skips one.
 * The binding tests need no device, because they use placeholder handles and host memory in place
 * of the device pool.
 */
#include <gtest/gtest.h>

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <cuda_runtime_api.h>
#include <memory>
#include <vector>

#include "zrkcnn/cuda/zrkcnn_gpu.h"

namespace {

// Binding also answers with this code when the pool cannot hold the workspace, so in those tests
// it does not imply a null pointer.
constexpr int32_t kNull = 0x10000014;
constexpr int32_t kTooSmall = 0x10000004;

// A failed count query is treated as no device, so a machine without a driver takes the no-device
// test instead of reporting an error here.
bool has_device() {
  int n = 0;
  return cudaGetDeviceCount(&n) == cudaSuccess && n > 0;
}

// Comparing bytes is enough because the record is made up of pointer handles alone, with no
// padding between them that could hold stray values.
bool all_handles_null(const ZRKCUDA_CONTEXT& c) {
  ZRKCUDA_CONTEXT zero;
  memset(&zero, 0, sizeof(zero));
  return memcmp(&c, &zero, sizeof(c)) == 0;
}

// A 128-aligned host block filled with garbage, so that zero-filling shows.
struct Block {
  // The allocation is 1024 bytes whatever size is asked for; `bytes` is just the size reported in
  // the entry. Code that ignores a small reported size therefore still writes inside the
  // allocation, where the 0xA5 pattern reveals it.
  explicit Block(size_t bytes) : bytes(bytes), p(static_cast<uint8_t*>(aligned_alloc(128, 1024))) {
    memset(p, 0xA5, 1024);
  }
  ~Block() { free(p); }
  // The offset moves the base but does not reduce the reported size, so the cases below count
  // their remaining bytes from the shifted base.
  ZRK_MEM_TAB entry(size_t offset, uint32_t alignment) const {
    ZRK_MEM_TAB e;
    memset(&e, 0, sizeof(e));
    e.size = bytes;
    e.alignment = alignment;
    e.base = p + offset;
    e.space = ZRK_MEM_HOST;
    return e;
  }
  size_t bytes;
  uint8_t* p;
};

TEST(GpuContext, MemSizeFillsTheEntryAndKeepsTheAttribute) {
  EXPECT_EQ(ZRKCUDA_GetMemSize(nullptr), kNull);

  ZRK_MEM_TAB e;
  // The 0x5C fill means a field that the query forgets to write fails its check. The attribute
  // gets a value of its own because it has to survive the call.
  memset(&e, 0x5C, sizeof(e));
  e.attribute = 0xABCD1234u;
  ASSERT_EQ(ZRKCUDA_GetMemSize(&e), 0);
  EXPECT_EQ(e.size, 256u);
  EXPECT_EQ(e.alignment, 128u);
  EXPECT_EQ(e.lifetime, 0u);
  EXPECT_EQ(e.space, 1u);
  EXPECT_EQ(e.base, nullptr);
  EXPECT_EQ(e.cursor, nullptr);
  EXPECT_EQ(e.attribute, 0xABCD1234u);
}

TEST(GpuContext, CreateRefusesNullArguments) {
  Block b(256);
  ZRKCUDA_CONTEXT* out = nullptr;
  EXPECT_EQ(ZRKCUDA_Create(nullptr, &out), kNull);
  ZRK_MEM_TAB e = b.entry(0, 128);
  EXPECT_EQ(ZRKCUDA_Create(&e, nullptr), kNull);
  e.base = nullptr;
  EXPECT_EQ(ZRKCUDA_Create(&e, &out), kNull);
  EXPECT_EQ(out, nullptr);
}

// The limit is the record after alignment, not the 256 bytes of the entry. With 8-byte pointers
// the eleven handles take 88 bytes, so 128 or 129 usable bytes pass while 64 or 33 are refused.
TEST(GpuContext, CreateChecksTheBlockBeforeAnyLibraryCall) {
  struct Case {
    size_t size;
    size_t offset;  // base offset from a 128-aligned address
    uint32_t alignment;
    bool accepted;
  } cases[] = {
      {256, 0, 128, true},   // exactly the memory-table entry
      {128, 0, 128, true},   // the record itself is smaller than the entry
      {64, 0, 128, false},
      {0, 0, 128, false},
      {256, 1, 128, true},   // placed 127 bytes on, 129 remain
      {160, 1, 128, false},  // placed 127 bytes on, 33 remain
      {256, 8, 8, true},
      {256, 0, 1, true},
      {256, 0, 48, false},   // not a power of two
      {256, 0, 0, false},
      {256, 0, 0x80000001u, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "size " << k.size << " offset " << k.offset
                                    << " alignment " << k.alignment);
    Block b(k.size);
    ZRK_MEM_TAB e = b.entry(k.offset, k.alignment);
    ZRKCUDA_CONTEXT* out = nullptr;
    const int32_t code = ZRKCUDA_Create(&e, &out);
    if (!k.accepted) {
      EXPECT_EQ(code, kTooSmall);
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(b.p[k.offset], 0xA5) << "a refused block is not written";
      continue;
    }
    // An accepted block may still end in a library error on a machine without a device, so the
    // test rules out just the two argument codes.
    EXPECT_NE(code, kTooSmall);
    EXPECT_NE(code, kNull);
    const uintptr_t base = reinterpret_cast<uintptr_t>(e.base);
    const uintptr_t a = k.alignment;
    // Rounds the base up to the alignment. A base one byte past a multiple of 128 moves on by 127
    // bytes; an aligned base stays where it is.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(out), (base + a - 1) / a * a);
    ASSERT_NE(out, nullptr);
    // Create may have stopped partway, so Destroy has to accept a record in which some or all
    // handles are null.
    EXPECT_EQ(ZRKCUDA_Destroy(out), 0);
    EXPECT_TRUE(all_handles_null(*out));
  }
}

TEST(GpuContext, CreateWithoutDeviceFailsCleanly) {
  if (has_device()) GTEST_SKIP() << "a CUDA device is present";
  Block b(256);
  ZRK_MEM_TAB e = b.entry(0, 128);
  ZRKCUDA_CONTEXT* out = nullptr;
  // Without a driver the cuDNN handle is refused as not initialized, before
  // any descriptor exists; the cuBLAS handle is refused as well.
  EXPECT_EQ(ZRKCUDA_Create(&e, &out), 0x10200011);
  // The output pointer is set although Create failed, which gives the caller a record to pass to
  // Destroy.
  ASSERT_EQ(out, reinterpret_cast<ZRKCUDA_CONTEXT*>(b.p));
  EXPECT_TRUE(all_handles_null(*out)) << "no library object is left alive";
  EXPECT_EQ(ZRKCUDA_Destroy(out), 0);
  EXPECT_EQ(ZRKCUDA_Destroy(out), 0);
  EXPECT_TRUE(all_handles_null(*out));
}

TEST(GpuContext, CreateWithDeviceMakesEveryHandle) {
  if (!has_device()) GTEST_SKIP() << "no CUDA device";
  Block b(256);
  ZRK_MEM_TAB e = b.entry(0, 128);
  ZRKCUDA_CONTEXT* out = nullptr;
  ASSERT_EQ(ZRKCUDA_Create(&e, &out), 0);
  EXPECT_NE(out->cudnn, nullptr);
  for (auto* t : out->tensor_desc) EXPECT_NE(t, nullptr);
  EXPECT_NE(out->filter_desc, nullptr);
  EXPECT_NE(out->lrn_desc, nullptr);
  EXPECT_NE(out->conv_desc, nullptr);
  EXPECT_NE(out->pool_desc, nullptr);
  EXPECT_NE(out->act_desc, nullptr);
  EXPECT_NE(out->cublas, nullptr);
  EXPECT_EQ(ZRKCUDA_Destroy(out), 0);
  EXPECT_TRUE(all_handles_null(*out));
  EXPECT_EQ(ZRKCUDA_Destroy(out), 0);
}

// The record is filled by hand and its cuDNN and cuBLAS handles stay null, so this also covers
// live descriptors beside missing library handles. The second Destroy must find nothing left to
// release.
TEST(GpuContext, DestroyReleasesDescriptorsAndClearsThem) {
  // Descriptors are host objects: they can be made without a device.
  EXPECT_EQ(ZRKCUDA_Destroy(nullptr), kNull);
  EXPECT_EQ(zrkcnn_cudnn_context_destroy(nullptr), kNull);
  ZRKCUDA_CONTEXT c;
  memset(&c, 0, sizeof(c));
  for (auto& t : c.tensor_desc) ASSERT_EQ(cudnnCreateTensorDescriptor(&t), CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnCreateFilterDescriptor(&c.filter_desc), CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnCreateLRNDescriptor(&c.lrn_desc), CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnCreateConvolutionDescriptor(&c.conv_desc), CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnCreatePoolingDescriptor(&c.pool_desc), CUDNN_STATUS_SUCCESS);
  ASSERT_EQ(cudnnCreateActivationDescriptor(&c.act_desc), CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(ZRKCUDA_Destroy(&c), 0);
  EXPECT_TRUE(all_handles_null(c));
  EXPECT_EQ(ZRKCUDA_Destroy(&c), 0);
}

// ---- binding to a net ------------------------------------------------------

constexpr uint64_t kWorkspace = 0x5000000;

// Every handle gets its own address in the array, so a bind that swaps two of them is caught. The
// array is static to keep those addresses valid after the return.
ZRKCUDA_CONTEXT fake_context() {
  // Never dereferenced: the bind only copies the handles.
  static char dummy[11];
  ZRKCUDA_CONTEXT c;
  c.cudnn = reinterpret_cast<cudnnHandle_t>(&dummy[0]);
  for (int i = 0; i < 4; ++i) c.tensor_desc[i] = reinterpret_cast<cudnnTensorDescriptor_t>(&dummy[1 + i]);
  c.filter_desc = reinterpret_cast<cudnnFilterDescriptor_t>(&dummy[5]);
  c.lrn_desc = reinterpret_cast<cudnnLRNDescriptor_t>(&dummy[6]);
  c.conv_desc = reinterpret_cast<cudnnConvolutionDescriptor_t>(&dummy[7]);
  c.pool_desc = reinterpret_cast<cudnnPoolingDescriptor_t>(&dummy[8]);
  c.act_desc = reinterpret_cast<cudnnActivationDescriptor_t>(&dummy[9]);
  c.cublas = reinterpret_cast<cublasHandle_t>(&dummy[10]);
  return c;
}

// An untouched host block stands in for the device pool: the bind only carves.
struct HostPool {
  // The 128 spare bytes let the pool start at an offset of up to 128 and still end inside the
  // allocation. The pool holds raw pointers into `mem`, so it must not be used after this object
  // is gone.
  explicit HostPool(uint64_t bytes, uint64_t offset = 0) : mem(new uint8_t[bytes + 128]) {
    uint8_t* base = mem.get() + offset;
    zrkcnn_pool_init(&pool, base, base + bytes, base);
  }
  std::unique_ptr<uint8_t[]> mem;
  ZRKCNN_POOL pool;
};

TEST(GpuContext, BindCopiesEveryHandleAndCarvesTheWorkspace) {
  ZRKCUDA_CONTEXT c = fake_context();
  // Starting 3 bytes in tests the alignment of the carve. Reaching a multiple of 128 costs at most
  // 127 bytes, which the extra 128 cover.
  HostPool hp(kWorkspace + 128, 3);
  ZRKCNN_LAYER_CTX lc;
  memset(&lc, 0, sizeof(lc));
  ASSERT_EQ(zrkcnn_bind_gpu_context(&lc, &c, &hp.pool), 0);
  EXPECT_EQ(lc.cudnn, c.cudnn);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lc.tensor_desc[i], c.tensor_desc[i]) << i;
  EXPECT_EQ(lc.filter_desc, c.filter_desc);
  EXPECT_EQ(lc.lrn_desc, c.lrn_desc);
  EXPECT_EQ(lc.conv_desc, c.conv_desc);
  EXPECT_EQ(lc.pool_desc, c.pool_desc);
  EXPECT_EQ(lc.act_desc, c.act_desc);
  EXPECT_EQ(lc.cublas, c.cublas);
  EXPECT_EQ(lc.workspace_size, kWorkspace);
  const uint8_t* ws = static_cast<uint8_t*>(lc.workspace);
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ws) % 128, 0u);
  EXPECT_GE(ws, hp.pool.base);
  EXPECT_LE(ws + kWorkspace, hp.pool.end);
  EXPECT_EQ(hp.pool.cursor, ws + kWorkspace);
}

TEST(GpuContext, BindAcceptsANullCudnnHandle) {
  ZRKCUDA_CONTEXT c = fake_context();
  c.cudnn = nullptr;
  HostPool hp(kWorkspace + 128);
  ZRKCNN_LAYER_CTX lc;
  // With a non-zero fill, the null cuDNN handle must really be copied for the check below to pass.
  memset(&lc, 0x11, sizeof(lc));
  ASSERT_EQ(zrkcnn_bind_gpu_context(&lc, &c, &hp.pool), 0);
  EXPECT_EQ(lc.cudnn, nullptr);
}

TEST(GpuContext, BindRefusesMissingParts) {
  HostPool hp(kWorkspace + 128);
  ZRKCNN_LAYER_CTX lc;
  ZRKCUDA_CONTEXT c = fake_context();
  EXPECT_EQ(zrkcnn_bind_gpu_context(nullptr, &c, &hp.pool), kNull);
  EXPECT_EQ(zrkcnn_bind_gpu_context(&lc, nullptr, &hp.pool), kNull);
  EXPECT_EQ(zrkcnn_bind_gpu_context(&lc, &c, nullptr), kNull);

  // Every handle after the cuDNN one, cleared in turn.
  const size_t first = offsetof(ZRKCUDA_CONTEXT, tensor_desc) / sizeof(void*);
  // The record is treated as an array of pointers. With the cuDNN handle at index 0, the loop
  // clears indices 1 to 10, and a handle added to the record later is covered without a change
  // here.
  const size_t count = sizeof(ZRKCUDA_CONTEXT) / sizeof(void*);
  for (size_t i = first; i < count; ++i) {
    SCOPED_TRACE(testing::Message() << "handle " << i);
    c = fake_context();
    void* fields[sizeof(ZRKCUDA_CONTEXT) / sizeof(void*)];
    memcpy(fields, &c, sizeof(c));
    fields[i] = nullptr;
    memcpy(&c, fields, sizeof(c));
    uint8_t* cursor = hp.pool.cursor;
    EXPECT_EQ(zrkcnn_bind_gpu_context(&lc, &c, &hp.pool), kNull);
    EXPECT_EQ(hp.pool.cursor, cursor) << "nothing carved";
  }
}

TEST(GpuContext, BindRefusesAPoolTooSmallForTheWorkspace) {
  ZRKCUDA_CONTEXT c = fake_context();
  ZRKCNN_LAYER_CTX lc;
  memset(&lc, 0, sizeof(lc));
  // One byte less than the workspace cannot fit wherever the pool starts.
  HostPool one_short(kWorkspace - 1);
  EXPECT_EQ(zrkcnn_bind_gpu_context(&lc, &c, &one_short.pool), kNull);
  EXPECT_EQ(lc.workspace, nullptr);
  // Room for the bytes but not for the alignment of the start.
  HostPool misaligned(kWorkspace, 0);
  const uintptr_t start = reinterpret_cast<uintptr_t>(misaligned.mem.get());
  // Puts the base one byte past a multiple of 128. If `start % 128` is 16, the shift is 112 + 1 =
  // 113; if it is 0, the shift is 1. Aligning then costs 127 bytes that this pool does not have.
  // The largest shift, 128, still fits the spare bytes of HostPool.
  const uint64_t shift = (128 - start % 128) % 128 + 1;
  uint8_t* base = misaligned.mem.get() + shift;
  zrkcnn_pool_init(&misaligned.pool, base, base + kWorkspace, base);
  EXPECT_EQ(zrkcnn_bind_gpu_context(&lc, &c, &misaligned.pool), kNull);
}

}  // namespace
