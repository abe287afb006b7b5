// Casts between this layer's cuDNN types and cuDNN's, for the cuda back end.
#pragma once

#include <cudnn.h>

#include "libcuda/qdev_dnn.h"

namespace qdev {
namespace dev {

inline cudnnStatus_t st(::cudnnStatus_t s) { return static_cast<cudnnStatus_t>(s); }

// Same-shaped opaque pointers; T is cuDNN's pointer type.
template <class T, class U>
T raw(U p) {
  return reinterpret_cast<T>(p);
}

// Creation through a cuDNN creator into one of this layer's slots.
template <class Raw, class Mine, class Fn>
cudnnStatus_t create_into(Mine* out, Fn fn) {
  if (!out) return CUDNN_STATUS_BAD_PARAM;
  Raw r = nullptr;
  const ::cudnnStatus_t s = fn(&r);
  if (s == ::CUDNN_STATUS_SUCCESS) *out = reinterpret_cast<Mine>(r);
  return st(s);
}

}  // namespace dev
}  // namespace qdev
