#pragma once
// 1-D symbologies beyond those of codegen_symbols.h, made by zint (one row
// of bars).
#include <string>

#include "testkit/codegen_render.h"

namespace zrk_test {

enum class LinearMoreKind { kCode93, kEan8, kUpcA, kUpcE };
// The matrix and zint's human-readable text (check digits included).
bool codegen_linear_more_matrix(LinearMoreKind kind, const std::string& text, CodeMatrix* m,
                                std::string* shown = nullptr);

}  // namespace zrk_test
