// Test build only: the scripted engine's detection net answers with the
// row given in CR_SCRIPT_ROW (eight normalised corner values), so that a
// host program can run the module on one sample image. For a 1-D sample,
// CR_SCRIPT_KIND is the kind net's class (the module size) and
// CR_SCRIPT_CLASSES the true Code 128 class sequence, which the list and
// column nets answer with; the other reading nets then find nothing.
// CR_SCRIPT_TRACE names a file that gets one line per net call.
// The row is read against each detection net's own input, so an image
// whose sides are not multiples of 32 (padded there) moves the quad.
#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <vector>

#include "testkit/znann_script.h"

namespace {

std::vector<float> Numbers(const char* name, size_t most) {
  std::vector<float> out;
  const char* text = getenv(name);
  if (text == nullptr) return out;
  std::istringstream in(text);
  float v;
  while (out.size() < most && in >> v) out.push_back(v);
  return out;
}

// A column output: each class in a column of its own, blank columns between
// them so that repeats stay apart; no classes gives one blank column.
znann::ScriptAnswer Columns(const std::vector<float>& classes, int32_t width) {
  znann::ScriptAnswer a;
  a.width = width;
  const size_t cols = classes.empty() ? 1 : classes.size() * 2;
  a.blobs.assign(1, std::vector<float>(cols * (size_t)width, 0.001f));
  if (classes.empty()) a.blobs[0][(size_t)width - 1] = 1.0f;
  for (size_t k = 0; k < classes.size(); ++k) {
    a.blobs[0][2 * k * width + (size_t)classes[k]] = 1.0f;
    a.blobs[0][(2 * k + 1) * width + width - 1] = 1.0f;
  }
  return a;
}

struct EnvScript {
  EnvScript() {
    std::vector<float> row = Numbers("CR_SCRIPT_ROW", 8);
    if (row.size() != 8) return;
    const std::vector<float> kind = Numbers("CR_SCRIPT_KIND", 1);
    const int32_t kind_class = kind.empty() ? 19 : (int32_t)kind[0];
    const std::vector<float> classes = Numbers("CR_SCRIPT_CLASSES", 256);
    const bool one_d = !classes.empty();
    // Score, then the detection's class: 1 a 2-D symbol, 0 a 1-D one.
    row.insert(row.end(), {0.9f, one_d ? 0.0f : 1.0f, 0.0f});
    znann::znann_script().answer = [row, kind_class, classes, one_d](const znann::ScriptCall& c) {
      if (FILE* f = getenv("CR_SCRIPT_TRACE") ? fopen(getenv("CR_SCRIPT_TRACE"), "a") : nullptr) {
        fprintf(f, "net %d %dx%d\n", c.model, c.width, c.height);
        fclose(f);
      }
      if (c.model == 0) return znann::znann_rows({row});
      if (c.model == 1) return znann::znann_scores(101, kind_class, 0.9f, kind_class + 1, 0.05f);
      if (!one_d) return znann::znann_scores(66, 19, 0.9f, 20, 0.05f);
      if (c.model == 5)
        return znann::znann_list(std::vector<uint32_t>(classes.begin(), classes.end()),
                                 std::vector<uint8_t>(classes.size(), 100), 219);
      if (c.model == 6) return Columns(classes, 220);
      if (c.model == 7) return znann::znann_list({}, {}, 873);
      if (c.model == 8 || c.model == 9) return Columns({}, 874);
      return znann::ScriptAnswer{};
    };
  }
} g_env_script;

}  // namespace
