// Module libraries loaded as the host loads them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "modules/light/frame/module_log.h"
#include "modules/light/frame/module_status.h"
#include "vendor/ovmodule/ov_host_api.h"
#include "platform/win/zrk_win_text.h"

namespace {

using CreateFn = CAbstractUserModule* (*)(void*);
using DestroyFn = void (*)(void*, CAbstractUserModule*);

// Owns one loaded library and its two entry points. Modules must be destroyed before this object
// goes, since unloading can take their code away. A failed load leaves the pointers null, which
// the constructor reports without stopping the test.
struct Library {
  explicit Library(const char* file) {
    // RTLD_NOW makes an unresolved function fail here, not at its first call; RTLD_LOCAL keeps one
    // library's symbols from serving another.
    h = dlopen((std::string(FRAME_TEST_LIB_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(h, nullptr) << dlerror();
    if (h) {
      create = reinterpret_cast<CreateFn>(dlsym(h, "CreateModule"));
      destroy = reinterpret_cast<DestroyFn>(dlsym(h, "DestroyModule"));
    }
  }
  ~Library() {
    if (h) dlclose(h);
  }
  void* h = nullptr;
  CreateFn create = nullptr;
  DestroyFn destroy = nullptr;
};

std::string log_file(const char* module) {
  std::wstring dir;
  // ASSERT_EQ cannot be used here, because it returns without a value and this function returns a
  // string.
  EXPECT_EQ(ModuleLog_GetLogDir(nullptr, &dir), 0);
  return zrk_win_wide_to_utf8(dir) + "/" + module + ".log";
}

// A missing file gives empty text, so a search that expects no match also passes then; the
// searches that expect a match catch that case.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Process reads the level and the length by input name and logs a run of that many letters, so 5
// gives "xxxxx". Differing lengths let the callers tell the runs apart in the file.
void run_log(CAbstractUserModule* m, int32_t level, int32_t length) {
  void* in = OvHost_CreateInput();
  void* out = OvHost_CreateOutput();
  OvHost_InputSetInts(in, "LogLevel", &level, 1);
  OvHost_InputSetInts(in, "LogLength", &length, 1);
  m->Process(in, out);
  OvHost_DestroyOutput(out);
  OvHost_DestroyInput(in);
}

}  // namespace

TEST(ModuleLibrary, ExportsOnlyTheEntryPoints) {
  Library lib("libFrameTestModuC.so");
  ASSERT_NE(lib.create, nullptr);
  ASSERT_NE(lib.destroy, nullptr);
  EXPECT_EQ(dlsym(lib.h, "ModuleLog_Write"), nullptr);
  // C++ functions are exported under their mangled names, so the plain name above would be absent
  // even if the function were visible. These two lookups are the ones that detect a leaked symbol.
  EXPECT_EQ(dlsym(lib.h, "_Z15ModuleLog_WriteP15ModuleLogHolderiPKcz"), nullptr);
  EXPECT_EQ(dlsym(lib.h, "_Z27OvModule_GetInputScalar_32iPvPKcPiS2_"), nullptr);
}

// Two libraries in one process: a logger and a file each.
TEST(ModuleLibrary, TwoLibrariesTwoLoggers) {
  // Old files are removed before the libraries load, so that lines from an earlier run cannot
  // satisfy the searches.
  const std::string fa = log_file("FrameTestModuC"), fb = log_file("FrameEchoModuC");
  unlink(fa.c_str());
  unlink(fb.c_str());
  Library a("libFrameTestModuC.so"), b("libFrameEchoModuC.so");
  void* ha = OvHost_CreateModuleHandle(11, 1, nullptr);
  void* hb = OvHost_CreateModuleHandle(12, 1, nullptr);
  // A second module of the first library: ids 11 and 13 must end up in the same file, id 12 in the
  // other.
  void* ha2 = OvHost_CreateModuleHandle(13, 1, nullptr);
  CAbstractUserModule* ma = a.create(ha);
  CAbstractUserModule* mb = b.create(hb);
  CAbstractUserModule* ma2 = a.create(ha2);
  ASSERT_NE(ma, nullptr);
  ASSERT_NE(mb, nullptr);
  ASSERT_NE(ma2, nullptr);
  run_log(ma, MODULE_LOG_INFO, 5);
  run_log(ma, MODULE_LOG_ERROR, 6);
  run_log(ma2, MODULE_LOG_ERROR, 7);
  run_log(mb, MODULE_LOG_ERROR, 8);
  // Read while the modules are still alive, so the error lines must already be in the files.
  const std::string ta = read_file(fa), tb = read_file(fb);
  // The bracket and the line feed pin the exact length; a bare search for five letters would also
  // match the six-letter error line.
  EXPECT_EQ(ta.find("] xxxxx\n"), std::string::npos) << ta;
  EXPECT_NE(ta.find("[ModuId:11] [CFrameTestModu::Process@"), std::string::npos) << ta;
  EXPECT_NE(ta.find("] xxxxxx\n"), std::string::npos) << ta;
  EXPECT_NE(ta.find("[ModuId:13]"), std::string::npos) << ta;
  EXPECT_NE(tb.find("[ModuId:12] [CFrameEchoModu::Process@"), std::string::npos) << tb;
  EXPECT_NE(tb.find("] eeeeeeee\n"), std::string::npos) << tb;
  EXPECT_EQ(ta.find("eeee"), std::string::npos);
  a.destroy(ha, ma);
  a.destroy(ha2, ma2);
  b.destroy(hb, mb);
  // Destroying a null module must be harmless; the handle is still valid at this point.
  a.destroy(ha, nullptr);
  OvHost_DestroyModuleHandle(ha);
  OvHost_DestroyModuleHandle(hb);
  OvHost_DestroyModuleHandle(ha2);
}

TEST(ModuleLibrary, FailingInitIsReported) {
  Library b("libFrameEchoModuC.so");
  void* h = OvHost_CreateModuleHandle(204, 1, nullptr);
  EXPECT_EQ(b.create(h), nullptr);
  // The same library accepts id 12 above, but 204 makes its start-up fail. Creation returns null
  // and the code stays in the handle, so it is read before the handle is destroyed. The cast is
  // needed because the constant does not fit a signed 32-bit integer.
  EXPECT_EQ(OvHost_GetLastError(h), static_cast<int32_t>(0xE0000204));
  OvHost_DestroyModuleHandle(h);
}

TEST(ModuleLibrary, GpuModuleWithoutDeviceFails) {
  // Skipping leaves the whole test, so the CPU half below does not run either.
  if (!FRAME_TEST_HAVE_GPU_MODULE) GTEST_SKIP() << "GPU test module not built (CPU-only build)";
  Library g("libFrameTestModuG.so");
  void* h = OvHost_CreateModuleHandle(1, 1, nullptr);
  EXPECT_EQ(g.create(h), nullptr);
  EXPECT_EQ(OvHost_GetLastError(h), MODU_ERR_NO_GPU);
  OvHost_DestroyModuleHandle(h);
  // The CPU build of the same module is not affected.
  Library c("libFrameTestModuC.so");
  void* hc = OvHost_CreateModuleHandle(1, 1, nullptr);
  CAbstractUserModule* m = c.create(hc);
  EXPECT_NE(m, nullptr);
  c.destroy(hc, m);
  OvHost_DestroyModuleHandle(hc);
}
