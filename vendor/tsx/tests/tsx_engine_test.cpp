#include <gtest/gtest.h>

#include <string>

#include "vendor/tsx/tsx_engine.h"
#include "platform/win/zrk_win_module.h"

namespace {

TEST(TsxEngine, NoDeviceAndNoEngine) {
  void* h = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(TSX_Create(&h, 0), TSX_ERR_NO_DEVICE);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(TSX_Create(nullptr, 0), TSX_ERR_NULL);
  int dummy = 0;
  void* fake = &dummy;
  EXPECT_EQ(TSX_LoadModel(nullptr, "m", 1), TSX_ERR_NULL);
  EXPECT_EQ(TSX_LoadModel(fake, "m", 1), TSX_ERR_HANDLE);
  EXPECT_EQ(TSX_SetConfig(fake, 1, &dummy, 4), TSX_ERR_HANDLE);
  EXPECT_EQ(TSX_GetConfig(fake, 1, &dummy, 4), TSX_ERR_HANDLE);
  EXPECT_EQ(TSX_SetInput(fake, 0, &dummy, 4), TSX_ERR_HANDLE);
  EXPECT_EQ(TSX_Run(fake, &dummy, 4), TSX_ERR_HANDLE);
  EXPECT_EQ(TSX_Destroy(nullptr), TSX_ERR_NULL);
}

// The stand-ins sit side by side: one is found beside the other by the
// caller's own address, never through a search path.
TEST(TsxEngine, LibraryBesideTheCaller) {
  const void* inside = reinterpret_cast<const void*>(&TSX_Create);
  const std::string path = zrk_win_module_path(inside);
  EXPECT_EQ(zrk_win_basename(path), "libTessalyBooster.so");
  void* log = zrk_win_load_library_beside(inside, "libTQLSDKLogC.so");
  ASSERT_NE(log, nullptr) << zrk_win_last_load_error();
  void* create = zrk_win_get_symbol(log, "TQL_LOG_CreateLogInstance");
  EXPECT_NE(create, nullptr);
  EXPECT_EQ(zrk_win_module_path(create), zrk_win_dirname(path) + "/libTQLSDKLogC.so");
  EXPECT_EQ(zrk_win_get_symbol(log, "no_such_symbol"), nullptr);
  zrk_win_free_library(log);
}

}  // namespace
