#include "sdk/common/tests/sdk_test_lib.h"
#include "sdk/common/tql_exception.h"

void sdk_test_throw(int32_t type, int32_t code, const char* text) {
  if (text == nullptr) throw Tessaly::ITQLException(type, code);
  throw Tessaly::ITQLException(type, code, text);
}
