// The device side of an algorithm object: made once on first need in the GPU
// back end, released once with the object, never made for the CPU back end;
// and the engine tables' split between host and device blocks.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "src/Algorithms/tests/test_algorithm.h"
#include "src/Algorithms/tql_device_context.h"

namespace {

using tql_test::TestAlgorithm;

// Device memory that is host memory, with every block accounted for.
struct FakeDevice {
  // fail_after is the number of blocks that may be had: with 1 the first request succeeds and the
  // next returns null.
  static int32_t allocs, releases, fail_after;  // fail_after < 0: never fail
  static std::set<void*> live;

  static void* alloc(uint64_t bytes) {
    if (fail_after >= 0 && allocs >= fail_after) return nullptr;
    ++allocs;
    // aligned_alloc wants a size that is a multiple of the alignment, so 384 bytes become (384 +
    // 255) / 256 * 256 = 512.
    void* p = aligned_alloc(256, (size_t)((bytes + 255) / 256 * 256));
    live.insert(p);
    return p;
  }
  static void release(void* p) {
    if (!p) return;
    ++releases;
    // Erasing from the set catches a block released twice as well as a host block sent to the
    // device side.
    EXPECT_EQ(live.erase(p), 1u) << "released a block it did not give";
    free(p);
  }
  // The set of live blocks is left alone, as TearDown has already checked that it is empty.
  static void reset() {
    allocs = releases = 0;
    fail_after = -1;
  }
};
int32_t FakeDevice::allocs = 0, FakeDevice::releases = 0, FakeDevice::fail_after = -1;
std::set<void*> FakeDevice::live;
const TQL_DeviceAllocator kFakeMemory = {FakeDevice::alloc, FakeDevice::release};

// An engine whose context is a marker written into its host block.
struct FakeEngine {
  // creates counts attempts, failed ones included, while fail_status decides what the next attempt
  // returns. order, when set, collects the engines' numbers as their contexts are released.
  int32_t creates = 0, releases = 0, fail_status = 0;
  uint64_t block_bytes = 0;
  std::vector<int32_t>* order = nullptr;
  int32_t id = 0;
};
// The engine callbacks carry no user pointer, so the template number below tells each one which of
// these records is its own.
FakeEngine g_engines[2];

template <int N>
int32_t fake_size(uint64_t* bytes, uint32_t* alignment) {
  *bytes = 2432;
  *alignment = 128;
  return 0;
}
template <int N>
int32_t fake_create(void* block, uint64_t bytes, void** context) {
  FakeEngine& e = g_engines[N];
  ++e.creates;
  // Stored so that a test can compare it with the 2432 bytes that fake_size asked for.
  e.block_bytes = bytes;
  EXPECT_EQ((uintptr_t)block % 128, 0u);
  if (e.fail_status != 0) return e.fail_status;
  // Four bytes include the terminating zero, so the release can read the marker as a string and
  // prove that the block still exists at that moment.
  memcpy(block, "CTX", 4);
  *context = block;
  return 0;
}
template <int N>
void fake_release(void* context) {
  FakeEngine& e = g_engines[N];
  ++e.releases;
  EXPECT_STREQ(static_cast<const char*>(context), "CTX");
  if (e.order) e.order->push_back(N);
}
const TQL_DeviceContextKind kEngineA = {fake_size<0>, fake_create<0>, fake_release<0>};
const TQL_DeviceContextKind kEngineB = {fake_size<1>, fake_create<1>, fake_release<1>};

// Gives each test fresh counters and an installed fake allocator.
class DeviceContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeDevice::reset();
    for (FakeEngine& e : g_engines) e = FakeEngine{};
    TQL_SetDeviceAllocator(&kFakeMemory);
  }
  void TearDown() override {
    // The allocator setting is global, so it is cleared for later tests. TearDown runs after the
    // test body's locals are destroyed, so a block still live here was really left behind.
    TQL_SetDeviceAllocator(nullptr);
    EXPECT_TRUE(FakeDevice::live.empty()) << "device blocks left behind";
  }
};

TEST_F(DeviceContextTest, MadeOnceOnFirstNeedAndReleasedOnceWithTheObject) {
  std::vector<int32_t> order;
  // The engines write to this local vector on release, so the object is destroyed in the inner
  // block, while the vector still exists.
  g_engines[0].order = g_engines[1].order = &order;
  {
    std::unique_ptr<TestAlgorithm> a = tql_test::make(TQL_DEVICE_GPU);
    ASSERT_TRUE(a);
    CTQL_DeviceContext* holder = a->DeviceContext();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(a->DeviceContext(), holder);
    EXPECT_EQ(holder->Allocator(), &kFakeMemory);

    void* first = nullptr;
    void* again = nullptr;
    void* other = nullptr;
    ASSERT_EQ(holder->Context(&kEngineA, &first), 0);
    ASSERT_EQ(holder->Context(&kEngineA, &again), 0);
    ASSERT_EQ(holder->Context(&kEngineB, &other), 0);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    EXPECT_EQ(g_engines[0].creates, 1);
    EXPECT_EQ(g_engines[1].creates, 1);
    // The size reported by the kind's first callback reaches the create callback unchanged.
    EXPECT_EQ(g_engines[0].block_bytes, 2432u);
    EXPECT_EQ(g_engines[0].releases + g_engines[1].releases, 0);
  }
  // The last made goes first; no device memory was touched for contexts.
  EXPECT_EQ(g_engines[0].releases, 1);
  EXPECT_EQ(g_engines[1].releases, 1);
  // Engine 0 was made before engine 1, so release in reverse order records 1, then 0.
  EXPECT_EQ(order, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(FakeDevice::allocs, 0);
}

TEST_F(DeviceContextTest, NeverMadeOutsideTheGpuBackEndNorWithoutAnAllocator) {
  for (int32_t device : {TQL_DEVICE_CPU, TQL_DEVICE_TSX}) {
    std::unique_ptr<TestAlgorithm> a = tql_test::make(device);
    ASSERT_TRUE(a) << device;
    EXPECT_EQ(a->DeviceContext(), nullptr) << device;
  }
  // Every algorithm the CPU back end builds.
  TQL_ALGORITHM_CREATE_PARAM p{};
  p.nDeviceType = TQL_DEVICE_CPU;
  p.nThreadNum = 1;
  for (int32_t type = TQL_ALGORITHM_TYPE_FIRST; type <= TQL_ALGORITHM_TYPE_LAST; ++type) {
    CTQL_BaseAlgorithm* made = nullptr;
    // Types the factory will not build in this setup are passed over.
    if (TQL_CreateAlgorithm(type, TQL_DEVICE_CPU, p, &made) != TQL_ALGO_OK) continue;
    std::unique_ptr<CTQL_BaseAlgorithm> a(made);
    const std::string junk(64, 'x');
    TQL_ALGORITHM_MODEL_PARAM m{};
    m.pModelData = junk.data();
    m.nModelSize = junk.size();
    // The status is ignored on purpose: whether or not the junk is accepted, trying to load it
    // must not make a device context.
    a->InitModel(&m);
    EXPECT_EQ(a->DeviceContext(), nullptr) << type;
  }
  // With the allocator gone even a GPU object gets no holder, and callers have to expect null.
  TQL_SetDeviceAllocator(nullptr);
  std::unique_ptr<TestAlgorithm> gpu = tql_test::make(TQL_DEVICE_GPU);
  ASSERT_TRUE(gpu);
  EXPECT_EQ(gpu->DeviceContext(), nullptr);
  EXPECT_EQ(FakeDevice::allocs, 0);
  EXPECT_EQ(g_engines[0].creates + g_engines[1].creates, 0);
}

TEST_F(DeviceContextTest, FailedContextIsReportedKeptNowhereAndTriedAgain) {
  std::unique_ptr<TestAlgorithm> a = tql_test::make(TQL_DEVICE_GPU);
  ASSERT_TRUE(a);
  CTQL_DeviceContext* holder = a->DeviceContext();
  ASSERT_NE(holder, nullptr);
  g_engines[0].fail_status = 0x10200011;
  // Starts as a non-null marker, so the null found afterwards was written by the failing call.
  void* c = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(holder->Context(&kEngineA, &c), 0x10200011);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(holder->Context(&kEngineA, &c), 0x10200011);
  // Two requests, two attempts: a failure is not remembered as an answer.
  EXPECT_EQ(g_engines[0].creates, 2);
  g_engines[0].fail_status = 0;
  ASSERT_EQ(holder->Context(&kEngineA, &c), 0);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(holder->Context(nullptr, &c), TQL_ALGO_E_ARG);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(holder->Context(&kEngineA, nullptr), TQL_ALGO_E_ARG);
  a.reset();
  // Two failed attempts and one that worked; the refused null arguments never reached the engine.
  EXPECT_EQ(g_engines[0].creates, 3);
  EXPECT_EQ(g_engines[0].releases, 1);  // only the one that was made
}

// Builds an entry as a size query would leave it: base and cursor stay null until the grant.
ZRK_MEM_TAB entry(uint64_t size, uint32_t space) {
  ZRK_MEM_TAB t;
  memset(&t, 0, sizeof(t));
  t.size = size;
  t.alignment = ZRK_MEM_ALIGN;
  t.space = space;
  return t;
}

TEST_F(DeviceContextTest, EngineTablesTakeDeviceBlocksForDeviceSpaceOnly) {
  ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT];
  memset(tab, 0, sizeof(tab));
  tab[0] = entry(256, ZRK_MEM_HOST);
  tab[1] = entry(384, ZRK_MEM_HOST);
  tab[2] = entry(1024, ZRK_MEM_DEVICE);
  tab[3] = entry(128, ZRK_MEM_DEVICE);
  tab[4] = entry(0, ZRK_MEM_DEVICE);  // nothing asked, nothing given
  ASSERT_EQ(TQL_GrantEngineTable(tab, ZRK_MEM_TAB_COUNT, &kFakeMemory), 0);
  // Entries 2 and 3; entry 4 is in device space too but has size 0.
  EXPECT_EQ(FakeDevice::allocs, 2);
  for (int32_t i = 0; i < ZRK_MEM_TAB_COUNT; ++i) {
    EXPECT_EQ(tab[i].base != nullptr, tab[i].size != 0) << i;
    EXPECT_EQ(tab[i].cursor, tab[i].base) << i;
    // The set knows device blocks alone, so this separates entries 2 and 3 from host blocks and
    // from null bases.
    EXPECT_EQ(FakeDevice::live.count(tab[i].base) == 1, i == 2 || i == 3) << i;
    if (tab[i].base) {
      EXPECT_EQ((uintptr_t)tab[i].base % ZRK_MEM_ALIGN, 0u) << i;
    }
  }
  memset(tab[0].base, 0xAB, 256);  // the host blocks are host memory
  TQL_FreeEngineTable(tab, ZRK_MEM_TAB_COUNT, &kFakeMemory);
  EXPECT_EQ(FakeDevice::releases, 2);
  for (const ZRK_MEM_TAB& t : tab) EXPECT_EQ(t.base, nullptr);

  // Without a device allocator (the CPU builds) every entry is host memory.
  ASSERT_EQ(TQL_GrantEngineTable(tab, ZRK_MEM_TAB_COUNT, nullptr), 0);
  EXPECT_EQ(FakeDevice::allocs, 2);
  // Entry 2 asks for device space, yet without an allocator its block must be ordinary writable
  // memory.
  memset(tab[2].base, 0xCD, 1024);
  TQL_FreeEngineTable(tab, ZRK_MEM_TAB_COUNT, nullptr);
}

TEST_F(DeviceContextTest, EngineTableFailureKeepsNothing) {
  ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT];
  memset(tab, 0, sizeof(tab));
  tab[0] = entry(256, ZRK_MEM_HOST);
  tab[1] = entry(512, ZRK_MEM_DEVICE);
  tab[2] = entry(128, ZRK_MEM_HOST);
  tab[3] = entry(512, ZRK_MEM_DEVICE);
  // Entry 1 gets the one device block and entry 3 is refused, after host blocks for entries 0 and
  // 2 may already have been taken.
  FakeDevice::fail_after = 1;  // the second device block cannot be had
  EXPECT_NE(TQL_GrantEngineTable(tab, ZRK_MEM_TAB_COUNT, &kFakeMemory), 0);
  EXPECT_EQ(FakeDevice::allocs, 1);
  // The failed grant itself gives back entry 1's block, so the caller has nothing to free.
  EXPECT_EQ(FakeDevice::releases, 1);
  for (const ZRK_MEM_TAB& t : tab) EXPECT_EQ(t.base, nullptr);
}

// A reset frees only what was granted, and leaves a zeroed table either way,
// so a second reset (or one after a failed grant) frees nothing twice.
TEST_F(DeviceContextTest, EngineTableResetFreesOnlyAGrantedTable) {
  ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT];
  memset(tab, 0, sizeof(tab));
  tab[0] = entry(256, ZRK_MEM_HOST);
  tab[1] = entry(512, ZRK_MEM_DEVICE);
  bool granted = TQL_GrantEngineTable(tab, ZRK_MEM_TAB_COUNT, &kFakeMemory) == 0;
  ASSERT_TRUE(granted);
  TQL_ResetEngineTable(tab, ZRK_MEM_TAB_COUNT, &kFakeMemory, &granted);
  EXPECT_FALSE(granted);
  EXPECT_EQ(FakeDevice::releases, 1);
  for (const ZRK_MEM_TAB& t : tab) {
    EXPECT_EQ(t.base, nullptr);
    EXPECT_EQ(t.size, 0u);
  }
  // The flag is false by now, so this call has nothing to release and the count stays at 1.
  TQL_ResetEngineTable(tab, ZRK_MEM_TAB_COUNT, &kFakeMemory, &granted);
  EXPECT_EQ(FakeDevice::releases, 1);

  // Sizes of a query that was never granted are cleared without a free.
  tab[1] = entry(512, ZRK_MEM_DEVICE);
  // Freeing here would be wrong, as the entry has a size but no block; the reset has to go by the
  // flag and not by the size.
  TQL_ResetEngineTable(tab, ZRK_MEM_TAB_COUNT, &kFakeMemory, &granted);
  EXPECT_EQ(tab[1].size, 0u);
  EXPECT_EQ(FakeDevice::releases, 1);
}

}  // namespace
