// The dispatcher as a tool library sees it: loaded by path, back ends found
// beside it. The real library answers for the real back ends; copies of it in
// temporary folders show what happens without a back end and with a scripted one.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dispatcher/tql_algorithm.h"

namespace fs = std::filesystem;

// The sanitizer runtime can take a dynamic TLS block of a dlopen'ed library
// for an old glibc layout and crash its leak check at exit; the copies of the
// dispatcher loaded here make that likely. Unused without the sanitizers.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

namespace {

// The ten entry points of one loaded copy of the dispatcher.
struct Api {
  void* lib = nullptr;
  decltype(&TQL_Algorithm_CreateHandle) create = nullptr;
  decltype(&TQL_Algorithm_DestroyHandle) destroy = nullptr;
  decltype(&TQL_Algorithm_InitModel) init_model = nullptr;
  decltype(&TQL_Algorithm_Process) process = nullptr;
  decltype(&TQL_Algorithm_GetValueByString) get_value = nullptr;
  decltype(&TQL_Algorithm_SetValueByString) set_value = nullptr;
  decltype(&TQL_Algorithm_SaveConfigData) save_config = nullptr;
  decltype(&TQL_Algorithm_LoadConfigData) load_config = nullptr;
  decltype(&TQL_Algorithm_UpdateHandle) update = nullptr;
  decltype(&TQL_Algorithm_GetAlgorithmVersion) version = nullptr;

  explicit Api(const std::string& path) {
    lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    bind(create, "TQL_Algorithm_CreateHandle");
    bind(destroy, "TQL_Algorithm_DestroyHandle");
    bind(init_model, "TQL_Algorithm_InitModel");
    bind(process, "TQL_Algorithm_Process");
    bind(get_value, "TQL_Algorithm_GetValueByString");
    bind(set_value, "TQL_Algorithm_SetValueByString");
    bind(save_config, "TQL_Algorithm_SaveConfigData");
    bind(load_config, "TQL_Algorithm_LoadConfigData");
    bind(update, "TQL_Algorithm_UpdateHandle");
    bind(version, "TQL_Algorithm_GetAlgorithmVersion");
  }
  template <class F>
  void bind(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(lib, name));
  }
  bool ok() const { return lib && create && destroy && init_model && process && get_value &&
                           set_value && save_config && load_config && update && version; }
};

// A fresh folder under the system's temporary folder, removed at the end.
struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tql_dispatch_XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path); }
  std::string Copy(const std::string& from, const std::string& name) const {
    fs::copy_file(from, path / name);
    return (path / name).string();
  }
};

TQL_ALGORITHM_CREATE_PARAM create_param(int32_t device) {
  TQL_ALGORITHM_CREATE_PARAM p{};
  p.nDeviceType = device;
  return p;
}

TQL_ALGORITHM_HANDLE const kUntouched = reinterpret_cast<TQL_ALGORITHM_HANDLE>(0x5a5a);

// The real dispatcher of the build, with the real back ends beside it.
Api& real() {
  static Api api(ZRK_DISPATCHER_PATH);
  return api;
}

// A copy of the dispatcher beside the scripted back end; each copy loads
// its own back end.
struct Scripted {
  TempFolder folder;
  std::string log;
  std::unique_ptr<Api> api;
  Scripted() {
    log = (folder.path / "loads.txt").string();
    setenv("ZRK_STUB_LOAD_LOG", log.c_str(), 1);
    folder.Copy(ZRK_STUB_BACKEND_PATH, "libTQL_DLAlgorithmCPU.so");
    api = std::make_unique<Api>(folder.Copy(ZRK_DISPATCHER_PATH, "libTQL_DLAlgorithm.so"));
  }
  int32_t Loads() const {
    std::ifstream in(log);
    std::string line;
    int32_t n = 0;
    while (std::getline(in, line)) n += line == "load";
    return n;
  }
};

Scripted& scripted() {
  static Scripted s;
  return s;
}

TEST(TqlDispatcher, ExportsTheTenEntryPoints) {
  ASSERT_TRUE(real().ok()) << dlerror();
}

TEST(TqlDispatcher, BadCallsAnswerTheirCodes) {
  Api& a = real();
  ASSERT_TRUE(a.ok());
  Api& s = *scripted().api;
  ASSERT_TRUE(s.ok());
  TQL_ALGORITHM_CREATE_PARAM cpu = create_param(TQL_DEVICE_CPU);
  TQL_ALGORITHM_HANDLE h = nullptr;
  ASSERT_EQ(s.create(&h, TQL_ALGORITHM_RETRIEVAL, &cpu), 0);
  char text[64];
  int32_t length = 0;
  uint8_t byte = 1;
  int32_t word = 0;
  TQL_ALGORITHM_MODEL_PARAM no_data{};
  no_data.nModelSize = 4;
  TQL_ALGORITHM_MODEL_PARAM no_size{};
  no_size.pModelData = &byte;

  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"create, null out", [&] { return a.create(nullptr, 10003, &cpu); }, TQL_ALGO_E_ARG},
      {"create, null record", [&] { TQL_ALGORITHM_HANDLE o = kUntouched;
         return a.create(&o, 10003, nullptr); }, TQL_ALGO_E_ARG},
      {"destroy, null", [&] { return a.destroy(nullptr); }, TQL_ALGO_E_ARG},
      {"init model, null handle", [&] { return a.init_model(nullptr, &no_size); }, TQL_ALGO_E_ARG},
      {"process, null handle", [&] { return a.process(nullptr, 1, &word, &word); }, TQL_ALGO_E_ARG},
      {"get, null handle", [&] { return a.get_value(nullptr, "TopNum", 64, text); }, TQL_ALGO_E_ARG},
      {"set, null handle", [&] { return a.set_value(nullptr, "TopNum", "1"); }, TQL_ALGO_E_ARG},
      {"save, null handle", [&] { return a.save_config(nullptr, text, 64, &length); },
       TQL_ALGO_E_ARG},
      {"load, null handle", [&] { return a.load_config(nullptr, "<a/>", 4); }, TQL_ALGO_E_ARG},
      {"update, null handle", [&] { return a.update(nullptr, &cpu, 0); }, TQL_ALGO_E_ARG},
      {"version, null handle", [&] { return a.version(nullptr, text, 64); }, TQL_ALGO_E_ARG},
      {"init model, null record", [&] { return s.init_model(h, nullptr); }, TQL_ALGO_E_ARG},
      {"init model, null data", [&] { return s.init_model(h, &no_data); }, TQL_ALGO_E_ARG},
      {"init model, size 0", [&] { TQL_ALGORITHM_MODEL_PARAM m = no_size; m.nModelSize = 0;
         return s.init_model(h, &m); }, TQL_ALGO_E_ARG},
      {"process, null input", [&] { return s.process(h, 1, nullptr, &word); }, TQL_ALGO_E_ARG},
      {"process, null output", [&] { return s.process(h, 1, &word, nullptr); }, TQL_ALGO_E_ARG},
      {"set core mask, null record", [&] { return s.process(h, TQL_PROCESS_SET_CORE_MASK, nullptr,
                                                            nullptr); }, TQL_ALGO_E_ARG},
      {"get core mask, null record", [&] { return s.process(h, TQL_PROCESS_GET_CORE_MASK, nullptr,
                                                            nullptr); }, TQL_ALGO_E_ARG},
      {"get, null name", [&] { return s.get_value(h, nullptr, 64, text); }, TQL_ALGO_E_ARG},
      {"get, null buffer", [&] { return s.get_value(h, "TopNum", 64, nullptr); }, TQL_ALGO_E_ARG},
      {"get, unknown name", [&] { return s.get_value(h, "TopN", 64, text); }, TQL_ALGO_E_ARG},
      {"set, null name", [&] { return s.set_value(h, nullptr, "1"); }, TQL_ALGO_E_ARG},
      {"set, unknown name", [&] { return s.set_value(h, "TopN", "1"); }, TQL_ALGO_E_UNKNOWN_NAME},
      {"set, not a number", [&] { return s.set_value(h, "TopNum", "two"); },
       TQL_ALGO_E_UNKNOWN_NAME},
      {"set, out of range", [&] { return s.set_value(h, "TopNum", "11"); }, TQL_ALGO_E_RANGE},
      {"load, null text", [&] { return s.load_config(h, nullptr, 4); }, TQL_ALGO_E_ARG},
      {"load, length 0", [&] { return s.load_config(h, "<a/>", 0); }, TQL_ALGO_E_ARG},
      {"update, null record", [&] { return s.update(h, nullptr, 0); }, TQL_ALGO_E_ARG},
      {"update, thread count 0", [&] { TQL_ALGORITHM_CREATE_PARAM p = cpu; p.nThreadNum = 0;
         return s.update(h, &p, 1); }, TQL_ALGO_E_RANGE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;

  // Refused creations write nothing.
  struct Refusal {
    int32_t type;
    int32_t device;
    int32_t expected;
  };
  const Refusal refusals[] = {
      {10003, 0, TQL_ALGO_E_UNSUPPORTED},     {10003, 3, TQL_ALGO_E_UNSUPPORTED},
      {10003, 8, TQL_ALGO_E_UNSUPPORTED},     {10003, -1, TQL_ALGO_E_UNSUPPORTED},
      {10000, 1, TQL_ALGO_E_UNSUPPORTED},     {10011, 1, TQL_ALGO_E_UNSUPPORTED},
      {10005, 4, TQL_ALGO_E_UNSUPPORTED},     {10001, 4, TQL_ALGO_E_ACCEL_BASE + 1},
      {10004, 4, TQL_ALGO_E_ACCEL_BASE + 1},
  };
  for (const Refusal& r : refusals) {
    TQL_ALGORITHM_HANDLE out = kUntouched;
    TQL_ALGORITHM_CREATE_PARAM p = create_param(r.device);
    EXPECT_EQ(a.create(&out, r.type, &p), r.expected) << r.type << " on kind " << r.device;
    EXPECT_EQ(out, kUntouched);
  }
  EXPECT_EQ(s.destroy(h), 0);
}

TEST(TqlDispatcher, AloneInAFolderCannotLoadABackEnd) {
  TempFolder folder;
  Api a(folder.Copy(ZRK_DISPATCHER_PATH, "libTQL_DLAlgorithm.so"));
  ASSERT_TRUE(a.ok()) << dlerror();
  for (int32_t device : {TQL_DEVICE_CPU, TQL_DEVICE_GPU, TQL_DEVICE_TSX, TQL_DEVICE_CPU}) {
    TQL_ALGORITHM_CREATE_PARAM p = create_param(device);
    TQL_ALGORITHM_HANDLE out = kUntouched;
    EXPECT_EQ(a.create(&out, TQL_ALGORITHM_OCR, &p), TQL_ALGO_E_BACKEND) << device;
    EXPECT_EQ(out, kUntouched);
  }
}

TEST(TqlDispatcher, GpuKindFailsCleanlyWithoutADevice) {
  Api& a = real();
  ASSERT_TRUE(a.ok());
  for (int round = 0; round < 2; ++round) {
    TQL_ALGORITHM_CREATE_PARAM p = create_param(TQL_DEVICE_GPU);
    TQL_ALGORITHM_HANDLE out = kUntouched;
    const int32_t status = a.create(&out, TQL_ALGORITHM_OCR, &p);
    // Without the GPU build the library is missing; with it, the device is.
    EXPECT_TRUE(status == TQL_ALGO_E_NO_DEVICE || status == TQL_ALGO_E_BACKEND)
        << std::hex << status;
    EXPECT_EQ(out, kUntouched);
  }
}

TEST(TqlDispatcher, TwoHandlesFromTwoThreadsShareOneLoad) {
  // A copy of its own, so that the two threads race for the first load.
  Scripted s;
  ASSERT_TRUE(s.api->ok());
  ASSERT_EQ(s.Loads(), 0);
  TQL_ALGORITHM_CREATE_PARAM p = create_param(TQL_DEVICE_CPU);
  TQL_ALGORITHM_HANDLE handles[2] = {nullptr, nullptr};
  int32_t status[2] = {-1, -1};
  std::atomic<int> ready{0};
  auto make = [&](int i) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    status[i] = s.api->create(&handles[i], i == 0 ? TQL_ALGORITHM_OCR : TQL_ALGORITHM_DETECT, &p);
  };
  std::thread t0(make, 0), t1(make, 1);
  t0.join();
  t1.join();
  ASSERT_EQ(status[0], 0);
  ASSERT_EQ(status[1], 0);
  EXPECT_NE(handles[0], handles[1]);
  // Each handle reaches its own algorithm object.
  int32_t in = 5, out = 0;
  EXPECT_EQ(s.api->process(handles[0], 1, &in, &out), 0);
  EXPECT_EQ(out, TQL_ALGORITHM_OCR + 5);
  EXPECT_EQ(s.api->process(handles[1], 1, &in, &out), 0);
  EXPECT_EQ(out, TQL_ALGORITHM_DETECT + 5);
  EXPECT_EQ(s.api->destroy(handles[0]), 0);
  EXPECT_EQ(s.api->destroy(handles[1]), 0);
  // With no handle left the back end stays loaded: a new handle loads nothing.
  TQL_ALGORITHM_HANDLE again = nullptr;
  ASSERT_EQ(s.api->create(&again, TQL_ALGORITHM_OCR, &p), 0);
  EXPECT_EQ(s.api->destroy(again), 0);
  EXPECT_EQ(s.Loads(), 1);
}

TEST(TqlDispatcher, ForwardsSettingsAndParametersToTheBackEnd) {
  Api& a = *scripted().api;
  ASSERT_TRUE(a.ok());
  TQL_ALGORITHM_CREATE_PARAM p = create_param(TQL_DEVICE_CPU);
  TQL_ALGORITHM_HANDLE h = nullptr;
  ASSERT_EQ(a.create(&h, TQL_ALGORITHM_RETRIEVAL, &p), 0);

  TQL_ALGORITHM_CREATE_PARAM read{};
  ASSERT_EQ(a.update(h, &read, 0), 0);
  EXPECT_EQ(read.nThreadNum, 1);
  EXPECT_EQ(read.nDeviceType, TQL_DEVICE_CPU);
  read.nThreadNum = 3;
  ASSERT_EQ(a.update(h, &read, 1), 0);
  TQL_ALGORITHM_CREATE_PARAM again{};
  ASSERT_EQ(a.update(h, &again, 0), 0);
  EXPECT_EQ(again.nThreadNum, 3);

  char value[32];
  ASSERT_EQ(a.set_value(h, "TopNum", "7"), 0);
  ASSERT_EQ(a.get_value(h, "TopNum", sizeof(value), value), 0);
  EXPECT_STREQ(value, "7");

  TQL_ALGORITHM_CORE_MASK mask{};
  mask.nCoreMask = 1;
  ASSERT_EQ(a.process(h, TQL_PROCESS_SET_CORE_MASK, &mask, nullptr), 0);
  TQL_ALGORITHM_CORE_MASK back;
  memset(&back, 0xff, sizeof(back));
  ASSERT_EQ(a.process(h, TQL_PROCESS_GET_CORE_MASK, nullptr, &back), 0);
  EXPECT_EQ(back.nCoreMask, 1u);

  char version[64];
  EXPECT_EQ(a.version(h, version, sizeof(version)), 0);
  EXPECT_GT(strlen(version), 0u);
  EXPECT_EQ(a.destroy(h), 0);
}

}  // namespace

namespace {

// The real CPU back end beside the real dispatcher: a built type answers
// with its own parameters and the CPU settings.
TEST(TqlDispatcher, RealCpuBackEndServesABuiltType) {
  Api& a = real();
  ASSERT_TRUE(a.ok());
  TQL_ALGORITHM_CREATE_PARAM p = create_param(TQL_DEVICE_CPU);
  TQL_ALGORITHM_HANDLE h = nullptr;
  ASSERT_EQ(a.create(&h, TQL_ALGORITHM_RETRIEVAL, &p), 0);
  char value[32];
  ASSERT_EQ(a.get_value(h, "TopNum", sizeof(value), value), 0);
  EXPECT_STREQ(value, "1");
  ASSERT_EQ(a.get_value(h, "MinSimilarity", sizeof(value), value), 0);
  EXPECT_STREQ(value, "0.7");
  TQL_ALGORITHM_CREATE_PARAM read{};
  ASSERT_EQ(a.update(h, &read, 0), 0);
  EXPECT_EQ(read.nThreadNum, 1);
  EXPECT_EQ(read.nDeviceType, TQL_DEVICE_CPU);
  TQL_ALGORITHM_CORE_MASK mask{};
  EXPECT_EQ(a.process(h, TQL_PROCESS_SET_CORE_MASK, &mask, nullptr), 0);
  EXPECT_EQ(a.destroy(h), 0);
}

}  // namespace
