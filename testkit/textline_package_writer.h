#pragma once
// Writer of text-line model packages: entry data is a 32-bit kind word
// (model kind in bits 26..31) followed by a first-engine model container.
// The planted nets ignore the line: their one output blob (T, 1, C, 1) holds
// CTC scores that read as a given text.
#include <stdint.h>

#include <string>
#include <vector>

#include "testkit/cnn_model_writer.h"

namespace zrk_test {

// The class of a character in the recognition table, -1 when it has none.
int32_t textline_class_of(char c);

// T x C scores (C = classes, 97 with the blank) reading `text`: a step per
// character at probability 0.875, then a blank step at 0.75, the next five
// classes of each step at 0.0625 down to 0.03125.
std::vector<float> textline_ctc_scores(const std::string& text, int32_t classes = 97);

// Input 1 x 3 x 32 x 256 -> max pooling to 1 x 3 x 1 x 8 -> a zero 1 x 1
// convolution to one channel -> InnerProduct over the last axis with zero
// weights and the scores as bias -> Reshape (steps, 1, classes, 1).
CnnModel textline_planted_model(const std::vector<float>& scores, int32_t steps,
                                int32_t classes);

// The kind word, then the engine model bytes.
Bytes textline_entry(const Bytes& engine_model, int32_t kind = 2);

// Entry data of a CTC package that reads `text` (the model in its package form).
Bytes textline_package_entry(const std::string& text);

}  // namespace zrk_test
