#pragma once
// Status codes of the light module framework.
#include <stdint.h>

enum : int32_t {
  MODU_ERR_ARG = (int32_t)0xE0000001,           // null or unusable argument or input
  MODU_ERR_ALLOC = (int32_t)0xE0000002,         // module object or buffer not allocated
  MODU_ERR_SPLIT = (int32_t)0xE0000003,         // text split failed
  MODU_ERR_LOG_NOT_READY = (int32_t)0xE0000008, // logger holder not built yet
  MODU_ERR_LOG_SETUP = (int32_t)0xE0000203,     // log folder or logger not made
  MODU_ERR_GENERAL = (int32_t)0xE00000FF,       // unsupported format, no executable path
  MODU_ERR_NO_GPU = (int32_t)0x10200004,        // no usable CUDA device
  MODU_ERR_ROI_EMPTY = (int32_t)0x1000002D,     // ROI without an area inside the image
  MODU_ERR_RUNNING_POLICY = (int32_t)0x80100005, // thread count or core flag out of range
  MODU_HOST_NOT_CONNECTED = (int32_t)0xE000031B,
  MODU_HOST_NO_VALUE = (int32_t)0xE000031C,
};
