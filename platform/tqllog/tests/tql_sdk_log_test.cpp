#include <gtest/gtest.h>

#include <string>

#include "platform/tqllog/tql_sdk_log.h"

namespace {

TEST(TqlSdkLog, LinesGoToStderrWithNameLevelAndPlace) {
  void* log = nullptr;
  ASSERT_EQ(TQL_LOG_CreateLogInstance(&log, "zrk_ocr"), TQL_LOG_OK);
  testing::internal::CaptureStderr();
  EXPECT_EQ(TQL_LOG_WriteLog(log, TQL_LOG_LEVEL_ERROR, "ocr.cpp", 42, "bad %s %d\n", "key", 7),
            TQL_LOG_OK);
  EXPECT_EQ(TQL_LOG_WriteLog(log, TQL_LOG_LEVEL_INFO, "ocr.cpp", 43, "%.3f ms", 1.5), TQL_LOG_OK);
  // Debug lines are off unless the level mask asks for them.
  EXPECT_EQ(TQL_LOG_WriteLog(log, TQL_LOG_LEVEL_DEBUG, "ocr.cpp", 44, "hidden"), TQL_LOG_OK);
  const std::string long_text(5000, 'x');
  EXPECT_EQ(TQL_LOG_WriteLog(log, TQL_LOG_LEVEL_ERROR, nullptr, 0, "%s", long_text.c_str()),
            TQL_LOG_OK);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("[zrk_ocr] ERROR ocr.cpp:42 bad key 7\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[zrk_ocr] INFO ocr.cpp:43 1.500 ms\n"), std::string::npos);
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  // The long message is cut, not overrun.
  EXPECT_NE(out.find(" ?:0 " + std::string(TQL_LOG_MAX_MESSAGE - 1, 'x') + "\n"), std::string::npos);
  EXPECT_EQ(TQL_LOG_DestroyLogInstance(log), TQL_LOG_OK);

  EXPECT_EQ(TQL_LOG_CreateLogInstance(nullptr, "x"), TQL_LOG_ERR_NULL);
  EXPECT_EQ(TQL_LOG_WriteLog(nullptr, TQL_LOG_LEVEL_ERROR, "f", 1, "x"), TQL_LOG_ERR_NULL);
  EXPECT_EQ(TQL_LOG_DestroyLogInstance(nullptr), TQL_LOG_ERR_NULL);
}

}  // namespace
