#pragma once
// The two engine tables: the linked first engine's CNN_LIB_ calls (the GPU
// twin) and the ZNANN_ calls of the outside CPU engine library (the CPU
// twin). Each build links the one it runs on; twin_engine() names it.
#include "zrkcnn/flaw/flaw_net.h"

namespace zrkcnn_flaw {

const engine_ops* cnnlib_engine();
const engine_ops* znann_engine();
const engine_ops* twin_engine();

}  // namespace zrkcnn_flaw
