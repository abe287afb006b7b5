// The "operation" hyper-parameter of the element-wise layers: a number
// (0 product, 1 sum, 2 maximum) or a word whose first three characters are
// "PRO", "SUM" or "MAX" (another word keeps the sum).
#pragma once

#include <cstdint>

enum cnn_layer_operation : int32_t { CNN_OP_PROD = 0, CNN_OP_SUM = 1, CNN_OP_MAX = 2 };

// 1 with *op set (CNN_OP_SUM when the key is absent); 0x80000031 for a
// number outside 0..2 or a key without a value.
int32_t cnn_layer_read_operation(const char* text, int32_t* op);
