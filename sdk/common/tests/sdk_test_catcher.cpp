/*
 * Calls the given thrower and reports a caught ITQLException as plain values, with -1 for any
 * other exception and 0 for none.
 */
#include <string.h>

#include "sdk/common/tests/sdk_test_lib.h"
#include "sdk/common/tql_exception.h"

int32_t sdk_test_catch(void (*thrower)(int32_t, int32_t, const char*), int32_t type,
                       int32_t code, int32_t* caught_type, char* text, int32_t text_size) {
  try {
    thrower(type, code, nullptr);
  } catch (const Tessaly::ITQLException& e) {
    *caught_type = e.GetErrorType();
    strncpy(text, e.GetDescription(), static_cast<size_t>(text_size) - 1);
    // strncpy adds no zero when the text fills the space.
    text[text_size - 1] = '\0';
    return e.GetErrorCode();
  } catch (...) {
    return -1;
  }
  return 0;
}
