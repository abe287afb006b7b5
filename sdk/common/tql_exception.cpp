#include "sdk/common/tql_exception.h"

#include <string.h>

namespace Tessaly {

namespace {

struct CodeText {
  uint32_t code;
  const char* text;
};

const CodeText kCodeTexts[] = {
    {0x80100001u, "Not supported function."},
    {0x80100002u, "Beyond the limits of ability."},
    {0x80100003u, "Function call order is wrong."},
    {0x80100004u, "Precondition error for current processing."},
    {0x80100005u, "Parameter out of range limit."},
    {0x80100006u, "Illegal parameter. Such as a null pointer."},
    {0x80100007u, "Parameters do not match each other."},
    {0x80100008u, "General parameter error."},
    {0x80100009u, "Applying resource failed."},
    {0x8010000Au, "Out of memory."},
    {0x8010000Bu, "No Avaliable Buffer."},
    {0x8010000Cu, "Insufficient memory prepared."},
    {0x8010000Du, "Unsupported file path."},
    {0x8010000Eu, "Unsupported file format."},
    {0x8010000Fu, "Corrupted file."},
    {0x80100010u, "General file error."},
    {0x80100011u, "No data."},
    {0x80100012u, "Abnormal image."},
    {0x80100013u, "Version mismatches."},
    {0x80100014u, "Load library failed."},
    {0x80100015u, "Wrong with running environment."},
    {0x80100016u, "No available device."},
    {0x80100201u, "Unknown error on algorithms."},
    {0x80100202u, "Wrong configuration."},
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
    if (e.code == code) return e.text;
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
