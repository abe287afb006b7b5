#include "sdk/common/tql_exception.h"

#include <string.h>

namespace Tessaly {

namespace {

struct CodeText {
  int32_t code;
  const char* text;
};

const CodeText kCodeTexts[] = {
#define TQL_STATUS_ENTRY(sdk, algo, value, description) {sdk, description},
#define TQL_STATUS_SDK(sdk, value, description) {sdk, description},
#define TQL_STATUS_ALGO(algo, value, description)
#include "support/tql_status.def"
#undef TQL_STATUS_ENTRY
#undef TQL_STATUS_SDK
#undef TQL_STATUS_ALGO
};

void copy_text(char (&dst)[256], const char* src) {
  memset(dst, 0, sizeof(dst));
  if (src != nullptr) strncpy(dst, src, sizeof(dst) - 1);
}

}  // namespace

const char* TQLDefaultErrorDescription(int32_t errorCode) {
  const uint32_t code = static_cast<uint32_t>(errorCode);
  if (code >= 0x10000000u && code <= 0x10FFFFFFu) return "Algorithm error.";
  if (code >= 0x80000000u && code <= 0x800004FFu) return "Camera error.";
  for (const CodeText& e : kCodeTexts)
    if (e.code == errorCode) return e.text;
  return "Undefined application error.";
}

ITQLException::ITQLException(int32_t errorType, int32_t errorCode)
    : m_nErrorCode(errorCode), m_nErrorType(errorType) {
  copy_text(m_szDescription, TQLDefaultErrorDescription(errorCode));
}

ITQLException::ITQLException(int32_t errorType, int32_t errorCode, const char* description)
    : m_nErrorCode(errorCode), m_nErrorType(errorType) {
  copy_text(m_szDescription, description);
}

ITQLException::ITQLException(const ITQLException& other)
    : std::exception(other), m_nErrorCode(other.m_nErrorCode), m_nErrorType(other.m_nErrorType) {
  memcpy(m_szDescription, other.m_szDescription, sizeof(m_szDescription));
}

ITQLException& ITQLException::operator=(const ITQLException& other) {
  std::exception::operator=(other);
  memcpy(m_szDescription, other.m_szDescription, sizeof(m_szDescription));
  m_nErrorCode = other.m_nErrorCode;
  m_nErrorType = other.m_nErrorType;
  return *this;
}

ITQLException::~ITQLException() {}

const char* ITQLException::what() const noexcept { return m_szDescription; }
int32_t ITQLException::GetErrorCode() const { return m_nErrorCode; }
int32_t ITQLException::GetErrorType() const { return m_nErrorType; }
const char* ITQLException::GetDescription() const { return m_szDescription; }

}  // namespace Tessaly
