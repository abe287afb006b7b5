#pragma once
// The one exception type of every tool library. Each library links its own
// copy; default visibility lets a handler in one library catch a throw from
// another by type.
#include <stdint.h>

#include <exception>

#define TQL_SDK_API __attribute__((visibility("default")))

namespace Tessaly {

// Where a failure arose.
enum : int32_t {
  TQL_ERRTYPE_INPUT = 2,     // caller's file path or image data unusable
  TQL_ERRTYPE_SHAPE = 3,     // a result shape could not be made
  TQL_ERRTYPE_INTERNAL = 4,  // a check inside the tool
  TQL_ERRTYPE_ALGORITHM = 7, // a dispatcher call failed; the code is its status
};

// Status codes of the tool checks; the list is support/tql_status.def.
enum : int32_t {
#define TQL_STATUS_ENTRY(sdk, algo, value, description) sdk = (int32_t)value,
#define TQL_STATUS_SDK(sdk, value, description) sdk = (int32_t)value,
#define TQL_STATUS_ALGO(algo, value, description)
#include "support/tql_status.def"
#undef TQL_STATUS_ENTRY
#undef TQL_STATUS_SDK
#undef TQL_STATUS_ALGO
};

class TQL_SDK_API ITQLException : public std::exception {
 public:
  // Description from the code's default text.
  ITQLException(int32_t errorType, int32_t errorCode);
  // Description copied from the text (at most 255 characters).
  ITQLException(int32_t errorType, int32_t errorCode, const char* description);
  ITQLException(const ITQLException& other);
  ITQLException& operator=(const ITQLException& other);
  ~ITQLException() override;

  const char* what() const noexcept override;
  virtual int32_t GetErrorCode() const;
  virtual int32_t GetErrorType() const;
  virtual const char* GetDescription() const;

 private:
  char m_szDescription[256];
  int32_t m_nErrorCode;
  int32_t m_nErrorType;
};

// The default description of a status code.
const char* TQLDefaultErrorDescription(int32_t errorCode);

}  // namespace Tessaly
