#pragma once
// Entry points of the two test libraries that each carry a copy of the base.
#include <stdint.h>

#define SDK_TEST_API __attribute__((visibility("default")))

extern "C" {
// Throws Tessaly::ITQLException (type, code, text; text null: default text).
SDK_TEST_API void sdk_test_throw(int32_t type, int32_t code, const char* text);
// Calls thrower and catches by type: the exception's code, type and text, or
// -1 when something else arrived and 0 when nothing was thrown.
SDK_TEST_API int32_t sdk_test_catch(void (*thrower)(int32_t, int32_t, const char*),
                                    int32_t type, int32_t code, int32_t* caught_type,
                                    char* text, int32_t text_size);
}
