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

// Status codes of the tool checks.
enum : int32_t {
  TQL_ERR_UNSUPPORTED = (int32_t)0x80100001,
  TQL_ERR_PRECONDITION = (int32_t)0x80100004,
  TQL_ERR_RANGE = (int32_t)0x80100005,
  TQL_ERR_ARG = (int32_t)0x80100006,
  TQL_ERR_RESOURCE = (int32_t)0x80100009,
  TQL_ERR_PATH = (int32_t)0x8010000D,
  TQL_ERR_FORMAT = (int32_t)0x8010000E,
  TQL_ERR_FILE = (int32_t)0x80100010,
  TQL_ERR_UNKNOWN = (int32_t)0x801000FF,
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
