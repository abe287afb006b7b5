#pragma once
// The factory exports of every tool library: construct or delete one
// object and turn any exception into the export's status.
#include <stdint.h>

#include <new>

#include "sdk/common/tql_exception.h"

namespace TQLInternal {

template <class Impl, class Interface, class... Args>
int32_t TQLFactoryCreate(Interface** out, Args... args) {
  if (out == nullptr) return Tessaly::TQL_ERR_ARG;
  try {
    Interface* object = new Impl(args...);
    *out = object;
    return 0;
  } catch (const Tessaly::ITQLException& e) {
    return e.GetErrorCode();
  } catch (...) {
    return Tessaly::TQL_ERR_UNKNOWN;
  }
}

template <class Interface>
int32_t TQLFactoryDestroy(Interface* object) {
  if (object == nullptr) return Tessaly::TQL_ERR_ARG;
  try {
    delete object;
    return 0;
  } catch (const Tessaly::ITQLException& e) {
    return e.GetErrorCode();
  } catch (...) {
    return Tessaly::TQL_ERR_UNKNOWN;
  }
}

}  // namespace TQLInternal
