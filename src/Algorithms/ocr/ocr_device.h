#pragma once
// The first engine's GPU context as the recogniser library of the GPU build
// takes it (compiled into that build only).
#include "src/Algorithms/tql_device_context.h"

const TQL_DeviceContextKind* zrk_ocr_gpu_context_kind();
