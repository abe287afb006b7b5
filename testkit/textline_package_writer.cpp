/*
 * Builds text-line packages whose answer is known beforehand. A text becomes a table of CTC
 * scores, the table becomes the bias of a net with zero weights, and the packed net gets its kind
 * word in front. The character table here fixes the class numbers, so it has to agree with the one
 * the recogniser decodes with.
 */
#include "testkit/textline_package_writer.h"

#include <string.h>

namespace zrk_test {

namespace {

// The order is the class order: '[' is class 62 and '^' is class 93. Moving a character changes
// what the planted scores read as.
const char kPunctuation[] = "[]+-#$()@=_!?,:;/.%&\\'\">*|<`{~}^";
constexpr int32_t kBlank = 96;

}  // namespace

int32_t textline_class_of(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return 10 + (c - 'A');
  if (c >= 'a' && c <= 'z') return 36 + (c - 'a');
  // strchr also finds the terminating zero, so without this test '\0' would get a class instead of
  // -1.
  const char* p = c == '\0' ? nullptr : strchr(kPunctuation, c);
  return p == nullptr ? -1 : 62 + (int32_t)(p - kPunctuation);
}

// The blank after each character keeps doubled letters apart, since CTC decoding merges equal
// neighbours. The blank is class 96, so classes must be at least 97.
std::vector<float> textline_ctc_scores(const std::string& text, int32_t classes) {
  const int32_t steps = 2 * (int32_t)text.size();
  std::vector<float> s((size_t)steps * classes, 0.0f);
  for (int32_t t = 0; t < steps; ++t) {
    const int32_t best = t % 2 == 0 ? textline_class_of(text[t / 2]) : kBlank;
    float* step = s.data() + (size_t)t * classes;
    // The runners-up wrap round the table: after blank 96 they land on classes 0 to 4.
    for (int32_t r = 1; r <= 5; ++r) step[(best + r) % classes] = 0.0625f - 0.0078125f * (r - 1);
    // Written after the runners-up so that the peak wins. A character without a class has best =
    // -1 and peaks at class 0, which one of the runners-up has just filled.
    step[best < 0 ? 0 : best] = t % 2 == 0 ? 0.875f : 0.75f;
  }
  return s;
}

CnnModel textline_planted_model(const std::vector<float>& scores, int32_t steps,
                                int32_t classes) {
  CnnModel m;
  m.input_num = 1;
  m.input_shapes = {{1, 3, 32, 256}};
  m.layers.push_back(cnn_input_layer({"data"}));
  m.layers.push_back(cnn_chain_layer("pool", "Pooling", "data", "kernel_size:32,stride:32,pool:MAX"));
  // One channel, so that the product over the last axis leaves one row.
  CnnLayer mix = cnn_chain_layer("mix", "Convolution", "pool",
                                 "num_output:1,kernel_size:1,stride:1,pad:0,group:1");
  mix.blobs = {{{1, 3, 1, 1}, {0.0f, 0.0f, 0.0f}}, {{1, 1, 1, 1}, {0.0f}}};
  m.layers.push_back(mix);
  // Eight is the pooled width, 256 / 32. The score count must equal steps * classes for the final
  // reshape to fit: "AB" needs 4 * 97 = 388.
  const int32_t n = (int32_t)scores.size(), k = 8;
  CnnLayer fc = cnn_chain_layer("fc", "InnerProduct", "mix",
                                "num_output:" + std::to_string(n) + ",axis:3");
  fc.blobs = {{{n, k, 1, 1}, std::vector<float>((size_t)n * k, 0.0f)}, {{n, 1, 1, 1}, scores}};
  m.layers.push_back(fc);
  m.layers.push_back(cnn_chain_layer(
      "steps", "Reshape", "fc",
      "dim:" + std::to_string(steps) + " 1 " + std::to_string(classes) + " 1"));
  return m;
}

Bytes textline_entry(const Bytes& engine_model, int32_t kind) {
  Bytes b;
  // Shifts as unsigned, since a kind of 32 or more would reach the sign bit. Kind 2 gives
  // 0x08000000.
  append_i32(b, (int32_t)((uint32_t)kind << 26));
  b.insert(b.end(), engine_model.begin(), engine_model.end());
  return b;
}

Bytes textline_package_entry(const std::string& text) {
  const std::vector<float> scores = textline_ctc_scores(text);
  const int32_t steps = 2 * (int32_t)text.size();
  return textline_entry(cnn_package_model(textline_planted_model(scores, steps, 97)));
}

}  // namespace zrk_test
