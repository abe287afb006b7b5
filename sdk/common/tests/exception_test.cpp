/*
 * Checks the text an ITQLException carries, whether looked up from its code or given by the
 * thrower, and that copies keep every field. The last test sends exceptions through sdk_test_throw
 * and sdk_test_catch to show that catching by type works between libraries.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "sdk/common/tests/sdk_test_lib.h"
#include "sdk/common/tql_exception.h"

using Tessaly::ITQLException;

TEST(SdkException, DefaultDescriptionTable) {
  // Many codes sit at the edges of a range: 0x10FFFFFF is still an algorithm error, 0x11000000 is
  // not. They are kept unsigned because those from 0x80000000 up exceed int32_t, and are cast when
  // used.
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {
      {0x10000000u, "Algorithm error."},
      {0x1000000Eu, "Algorithm error."},
      {0x10FFFFFFu, "Algorithm error."},
      {0x11000000u, "Undefined application error."},
      {0x0FFFFFFFu, "Undefined application error."},
      {0x80000000u, "Camera error."},
      {0x800004FFu, "Camera error."},
      {0x80000500u, "Undefined application error."},
      {0x80100001u, "Not supported function."},
      {0x80100006u, "Illegal parameter. Such as a null pointer."},
      {0x8010000Bu, "No Avaliable Buffer."},
      {0x80100016u, "No available device."},
      {0x80100017u, "Undefined application error."},
      {0x80100200u, "Undefined application error."},
      {0x80100201u, "Unknown error on algorithms."},
      {0x80100202u, "Wrong configuration."},
      {0x80100203u, "Undefined application error."},
      {0x801000FFu, "Undefined application error."},
      {0u, "Undefined application error."},
  };
  for (const Case& c : cases) {
    ITQLException e(4, static_cast<int32_t>(c.code));
    EXPECT_STREQ(e.what(), c.text) << std::hex << c.code;
    EXPECT_STREQ(e.GetDescription(), e.what());
    EXPECT_EQ(e.GetErrorCode(), static_cast<int32_t>(c.code));
    EXPECT_EQ(e.GetErrorType(), 4);
  }
}

TEST(SdkException, GivenTextWinsAndIsCutAt255) {
  // This code has a table text of its own, "Wrong configuration.", so the check shows that the
  // given text takes precedence.
  ITQLException e(7, static_cast<int32_t>(0x80100202u), "own text");
  EXPECT_STREQ(e.what(), "own text");
  EXPECT_EQ(e.GetErrorType(), 7);

  const std::string longText(400, 'x');
  ITQLException cut(2, 1, longText.c_str());
  EXPECT_EQ(strlen(cut.GetDescription()), 255u);

  // An explicit null text gives an empty description; the table is used only when the argument is
  // left out.
  ITQLException none(2, 1, nullptr);
  EXPECT_STREQ(none.what(), "");
}

TEST(SdkException, CopyKeepsAllFields) {
  ITQLException a(3, 0x10000021, "shape");
  ITQLException b(a);
  EXPECT_EQ(b.GetErrorType(), 3);
  EXPECT_EQ(b.GetErrorCode(), 0x10000021);
  EXPECT_STREQ(b.what(), "shape");
  // c starts with another type, code and text, so the assignment has to replace them.
  ITQLException c(4, 0);
  c = a;
  EXPECT_STREQ(c.GetDescription(), "shape");
  EXPECT_EQ(c.GetErrorCode(), 0x10000021);
}

// Thrown in one library, caught by type in another, each with its own copy.
TEST(SdkException, CaughtByTypeAcrossLibraries) {
  int32_t type = 0;
  char text[256] = {};
  const int32_t code =
      sdk_test_catch(&sdk_test_throw, 7, static_cast<int32_t>(0x80100014u), &type, text, 256);
  EXPECT_EQ(code, static_cast<int32_t>(0x80100014u));
  EXPECT_EQ(type, 7);
  // The catcher passes a null text to the thrower, yet the table text for the code is expected,
  // not an empty one.
  EXPECT_STREQ(text, "Load library failed.");

  try {
    sdk_test_throw(2, 5, "from the thrower");
    FAIL() << "nothing thrown";
  } catch (const ITQLException& e) {
    // Here the exception passes directly from the thrower into this test, without the catcher
    // between.
    EXPECT_EQ(e.GetErrorCode(), 5);
    EXPECT_STREQ(e.what(), "from the thrower");
  }
}
