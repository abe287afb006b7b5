// The GPU context on the host back end: its record, sizes, creation in a
// caller block, refusals, release and stream binding; the status mappers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "libcuda/qdev.h"
#include "libcuda/qdev_context.h"
#include "libcuda/qdev_status.h"

namespace {

// Pins the cuDNN part to the start of the context, so a pointer to the context is also a pointer
// to that part.
static_assert(offsetof(cuda_handle, cudnn_handle) == 0, "cuda_handle layout");
// The three parts together have to fit the size that callers are told to reserve.
static_assert(sizeof(cnn_cudnn_handle) + sizeof(cnn_cublas_handle) + sizeof(cnn_stream_record) <=
                  CUDA_HANDLE_SIZE,
              "cuda_handle layout");

// Failures have the top bit set, so as int32_t they are negative, while success is 1. The casts
// let them compare directly with the returned values.
constexpr int32_t kOk = 1, kMem = (int32_t)0x80000001, kNull = (int32_t)0x80000002,
                  kArg = (int32_t)0x80000003;

// Caller memory for one context. aligned_alloc wants a size that is a multiple of the alignment,
// and 4096 is 32 * 128. The 0xA5 fill means a field that Create forgets to write does not pass for
// null or zero.
struct block {
  explicit block(size_t bytes = 4096) : p(static_cast<char*>(std::aligned_alloc(128, bytes))) {
    std::memset(p, 0xA5, bytes);
  }
  ~block() { std::free(p); }
  // Describes the block without giving up ownership of it. The offset and size can be made wrong
  // on purpose, while the alignment field keeps saying 128, so a test can present a short or
  // shifted block.
  mem_tab tab(size_t offset = 0, uint64_t size = CUDA_HANDLE_SIZE) const {
    mem_tab t;
    std::memset(&t, 0, sizeof(t));
    t.size = size;
    t.alignment = 128;
    t.base = p + offset;
    return t;
  }
  // Owned by this struct. Entries and contexts only point into it, so the block must outlive them.
  char* p;
};

TEST(Context, SizeQueriesReportOneAlignedRecord) {
  mem_tab t;
  // The 0x5C fill makes sure both fields are really written by the query.
  std::memset(&t, 0x5C, sizeof(t));
  ASSERT_EQ(QORCUDA_GetMemSize(&t), kOk);
  // 2432 is 19 * 128, so records laid end to end stay aligned. The 32-byte entry form has to
  // report the same numbers.
  EXPECT_EQ(t.size, 2432u);
  EXPECT_EQ(t.alignment, 128u);
  cnn_mem_tab32 t32;
  std::memset(&t32, 0x5C, sizeof(t32));
  ASSERT_EQ(QORCUDA_GetMemSizeTab32(&t32), kOk);
  EXPECT_EQ(t32.size, 2432u);
  EXPECT_EQ(t32.alignment, 128u);
  EXPECT_EQ(QORCUDA_GetMemSize(nullptr), kNull);
  EXPECT_EQ(QORCUDA_GetMemSizeTab32(nullptr), kNull);
}

TEST(Context, CreateLaysEveryHandleInTheBlockAndReleaseClearsThem) {
  block b;
  const mem_tab t = b.tab();
  cuda_handle* h = nullptr;
  ASSERT_EQ(QORCUDA_Create(&t, &h), kOk);
  ASSERT_EQ(static_cast<void*>(h), b.p);
  // A reference into the block, not a copy. It is still readable after the release because b owns
  // the memory, and that is how the cleared fields are checked below.
  const cnn_cudnn_handle& d = h->cudnn_handle;
  EXPECT_NE(d.cudnn_handle, nullptr);
  EXPECT_NE(h->cublas_handle.cublas_handle, nullptr);
  // The descriptors have different types, so each is cast to const void* to share one list.
  for (const void* p : {(const void*)d.srcTensorDesc, (const void*)d.dstTensorDesc,
                        (const void*)d.biasTensorDesc, (const void*)d.alphaTensorDesc,
                        (const void*)d.filterDesc, (const void*)d.convDesc, (const void*)d.poolingDesc,
                        (const void*)d.activationDesc, (const void*)d.convConstPack,
                        (const void*)d.convVarPack, (const void*)d.convPlan, (const void*)d.curnn_hxDesc,
                        (const void*)d.curnn_cxDesc, (const void*)d.curnn_hyDesc,
                        (const void*)d.curnn_cyDesc, (const void*)d.curnn_dropoutDesc,
                        (const void*)d.curnn_rnnDesc, (const void*)d.curnn_wDesc,
                        (const void*)d.curnn_xData, (const void*)d.curnn_yData})
    EXPECT_NE(p, nullptr);
  for (int i = 0; i < CUDA_HANDLE_RNN_DESC_NUM; ++i) {
    EXPECT_NE(d.curnn_xDest[i], nullptr) << i;
    EXPECT_NE(d.curnn_yDest[i], nullptr) << i;
  }
  // The work space and the stream are the net's to set.
  EXPECT_EQ(d.cudnn_mem, nullptr);
  EXPECT_EQ(d.cudnn_mem_size, 0u);
  EXPECT_EQ(h->stream.stream_flag, 0);
  EXPECT_EQ(h->stream.qor_stream_handle, nullptr);
  // The descriptors are live ones.
  EXPECT_EQ(qdev::cudnnSetTensor4dDescriptor(d.srcTensorDesc, qdev::CUDNN_TENSOR_NCHW,
                                             qdev::CUDNN_DATA_FLOAT, 1, 3, 8, 8),
            qdev::CUDNN_STATUS_SUCCESS);

  EXPECT_EQ(QORCUDA_Release(h), kOk);
  EXPECT_EQ(d.cudnn_handle, nullptr);
  EXPECT_EQ(h->cublas_handle.cublas_handle, nullptr);
  // Looks far into the array, so a release that clears only its first entries is noticed.
  EXPECT_EQ(d.curnn_yDest[127], nullptr);
  EXPECT_EQ(QORCUDA_Release(h), kArg);  // released: no longer a context
  EXPECT_EQ(QORCUDA_Release(nullptr), kNull);
}

// Blocks that are not a live context: released, zeroed, garbage, and a live
// context's bytes with the tag cleared. Release and the stream setter refuse
// each before touching it, and a live context beside them is unaffected.
TEST(Context, ReleaseAndStreamBindingRefuseWhatIsNotALiveContext) {
  // junk_b is never written again and keeps its 0xA5 fill as the garbage case.
  block live_b, gone_b, zero_b, junk_b, untagged_b;
  const mem_tab live_t = live_b.tab(), gone_t = gone_b.tab(), untagged_t = untagged_b.tab();
  cuda_handle *live = nullptr, *gone = nullptr, *untagged = nullptr;
  ASSERT_EQ(QORCUDA_Create(&live_t, &live), kOk);
  ASSERT_EQ(QORCUDA_Create(&gone_t, &gone), kOk);
  ASSERT_EQ(QORCUDA_Release(gone), kOk);
  ASSERT_EQ(QORCUDA_Create(&untagged_t, &untagged), kOk);
  untagged->tag = 0;  // its handles are live: a release must not reach them
  std::memset(zero_b.p, 0, CUDA_HANDLE_SIZE);
  struct other {
    const char* what;
    char* p;
  };
  const other cases[] = {{"released", gone_b.p},
                         {"zeroed", zero_b.p},
                         {"garbage", junk_b.p},
                         {"tag cleared", untagged_b.p}};
  qdev::cudaStream_t s = nullptr;
  ASSERT_EQ(qdev::cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), qdev::cudaSuccess);
  const cnn_stream_record r{CNN_STREAM_KIND_OWN, 0, s};
  for (const other& c : cases) {
    // Snapshot of the record, compared after the calls: a refusal must leave every byte as it was.
    const std::vector<char> before(c.p, c.p + CUDA_HANDLE_SIZE);
    cuda_handle* h = reinterpret_cast<cuda_handle*>(c.p);
    EXPECT_EQ(QORCUDA_Release(h), kArg) << c.what;
    EXPECT_EQ(cnn_cuda_set_stream(h, &r), kArg) << c.what;
    EXPECT_EQ(QORCUDA_Valid(h), 0) << c.what;
    EXPECT_EQ(std::vector<char>(c.p, c.p + CUDA_HANDLE_SIZE), before) << c.what;
  }
  // The refused release left the untagged context's handles alive.
  qdev::cudaStream_t got = nullptr;
  // Setting a stream and reading it back shows that the cuDNN handle still works, which a pointer
  // comparison could not show.
  EXPECT_EQ(qdev::cudnnSetStream(untagged->cudnn_handle.cudnn_handle, s),
            qdev::CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(qdev::cudnnGetStream(untagged->cudnn_handle.cudnn_handle, &got),
            qdev::CUDNN_STATUS_SUCCESS);
  EXPECT_EQ(got, s);
  // With the tag back, the block counts as a context again and Release can free the handles it
  // holds.
  untagged->tag = CUDA_HANDLE_TAG;
  EXPECT_EQ(QORCUDA_Release(untagged), kOk);

  ASSERT_EQ(cnn_cuda_set_stream(live, &r), kOk);
  EXPECT_EQ(live->stream.qor_stream_handle, s);
  EXPECT_EQ(QORCUDA_Release(live), kOk);
  // The stream goes last, after the context bound to it has been released.
  qdev::cudaStreamDestroy(s);
}

TEST(Context, CreateRefusesMissingSmallOrMisalignedBlocks) {
  block b;
  // A non-null start value, so that clearing the out pointer is visible.
  cuda_handle* h = reinterpret_cast<cuda_handle*>(0x1);
  const mem_tab good = b.tab();
  mem_tab no_base = good;
  no_base.base = nullptr;
  struct bad {
    const char* what;
    const mem_tab* tab;
    cuda_handle** out;
    int32_t want;
  };
  // The short entry offers 2431 bytes. The shifted one starts 64 bytes in, and since 64 + 2432
  // still fits in 4096, alignment is its only flaw.
  const mem_tab small = b.tab(0, CUDA_HANDLE_SIZE - 1), shifted = b.tab(64);
  const bad cases[] = {
      {"no entry", nullptr, &h, kNull},     {"no out", &good, nullptr, kNull},
      {"no base", &no_base, &h, kNull},     {"one byte short", &small, &h, kMem},
      {"misaligned", &shifted, &h, kArg},
  };
  for (const bad& c : cases) {
    EXPECT_EQ(QORCUDA_Create(c.tab, c.out), c.want) << c.what;
  }
  EXPECT_EQ(h, nullptr);  // cleared by the first refusal that had an out pointer

  // The 32-byte entry form lays the same context.
  cnn_mem_tab32 t32;
  std::memset(&t32, 0, sizeof(t32));
  t32.size = CUDA_HANDLE_SIZE;
  t32.alignment = 128;
  t32.base = b.p;
  ASSERT_EQ(QORCUDA_CreateTab32(&t32, &h), kOk);
  EXPECT_EQ(static_cast<void*>(h), b.p);
  EXPECT_EQ(QORCUDA_Release(h), kOk);
  EXPECT_EQ(QORCUDA_CreateTab32(nullptr, &h), kNull);
}

TEST(Context, StreamBindingReachesBothHandlesAndSetsTheFlagForOwnStreams) {
  block b;
  const mem_tab t = b.tab();
  cuda_handle* h = nullptr;
  ASSERT_EQ(QORCUDA_Create(&t, &h), kOk);
  qdev::cudaStream_t s = nullptr;
  ASSERT_EQ(qdev::cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), qdev::cudaSuccess);
  struct bind {
    int32_t kind;
    qdev::cudaStream_t stream;
    int32_t flag;
  };
  // The flag follows the kind and not the pointer: kind 2 gives 1 even with a null stream, kinds 1
  // and 0 give 0. All four bindings reuse one context, so the third must also remove the stream
  // that the second left.
  for (const bind& c : {bind{2, s, 1}, bind{1, s, 0}, bind{0, nullptr, 0}, bind{2, nullptr, 1}}) {
    const cnn_stream_record r{c.kind, 0, c.stream};
    ASSERT_EQ(cnn_cuda_set_stream(h, &r), kOk);
    EXPECT_EQ(h->stream.kind, c.kind);
    EXPECT_EQ(h->stream.stream_flag, c.flag) << c.kind;
    EXPECT_EQ(h->stream.qor_stream_handle, c.stream);
    // Both start at a dummy non-null value; otherwise a getter that wrote nothing would pass the
    // null stream cases.
    qdev::cudaStream_t dnn = reinterpret_cast<qdev::cudaStream_t>(0x1), blas = dnn;
    EXPECT_EQ(qdev::cudnnGetStream(h->cudnn_handle.cudnn_handle, &dnn), qdev::CUDNN_STATUS_SUCCESS);
    EXPECT_EQ(qdev::cublasGetStream(h->cublas_handle.cublas_handle, &blas),
              qdev::CUBLAS_STATUS_SUCCESS);
    EXPECT_EQ(dnn, c.stream);
    EXPECT_EQ(blas, c.stream);
  }
  const cnn_stream_record r{2, 0, s};
  EXPECT_EQ(cnn_cuda_set_stream(nullptr, &r), kNull);
  EXPECT_EQ(cnn_cuda_set_stream(h, nullptr), kNull);
  EXPECT_EQ(QORCUDA_Release(h), kOk);
  // A released context cannot take a stream.
  EXPECT_EQ(cnn_cuda_set_stream(h, &r), kArg);
  qdev::cudaStreamDestroy(s);
}

TEST(Context, StatusMappersAddTheirBase) {
  struct map {
    int32_t (*fn)(int32_t);
    int32_t in;
    uint32_t want;
  };
  // Each mapper adds the code to a fixed base, and zero is not special: cuda 0 gives 0x86000000.
  // The cuBLAS base lies 10000 above that, so 7 becomes 0x86000000 + 10007 = 0x86002717. The cuDNN
  // base lies 11000 above it, so 2000 becomes 0x86000000 + 13000 = 0x860032C8.
  const map cases[] = {
      {cnn_error_from_cuda, 0, 0x86000000u},       {cnn_error_from_cuda, 9, 0x86000009u},
      {cnn_error_from_cuda, 100, 0x86000064u},     {cnn_error_from_cublas, 7, 0x86002717u},
      {cnn_error_from_cublas, 15, 0x8600271Fu},    {cnn_error_from_cudnn, 2000, 0x860032C8u},
      {cnn_error_from_cudnn, 3000, 0x860036B0u},
  };
  for (const map& m : cases) EXPECT_EQ((uint32_t)m.fn(m.in), m.want) << m.in;
}

TEST(Context, MallocGivesDeviceBlocksAndNullForNothing) {
  EXPECT_EQ(QORCUDA_Malloc(0), nullptr);
  // A size that cannot be met has to come back as null. The next check makes sure that the failure
  // does not stay behind as the last error of the runtime.
  EXPECT_EQ(QORCUDA_Malloc(UINT64_MAX), nullptr);
  EXPECT_EQ(qdev::cudaGetLastError(), qdev::cudaSuccess);  // reported as null only
  void* p = QORCUDA_Malloc(300);
  ASSERT_NE(p, nullptr);
  // On the host back end the block is ordinary memory, so the CPU can write all 300 bytes
  // directly.
  std::memset(p, 0, 300);
  EXPECT_EQ(qdev::cudaFree(p), qdev::cudaSuccess);
}

}  // namespace
