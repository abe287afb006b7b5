/*
 * Binds the program to the CNN_LIB_ engine by defining twin_engine().
 */
#include "zrkcnn/flaw/twin/flaw_engines.h"

namespace zrkcnn_flaw {

const engine_ops* twin_engine() { return cnnlib_engine(); }

}  // namespace zrkcnn_flaw
