// Test build only: the scripted engine's detection net answers with the
// row given in CR_SCRIPT_ROW (eight normalised corner values), so that a
// host program can run the module on one sample image.
#include <stdlib.h>

#include <sstream>
#include <vector>

#include "testkit/znann_script.h"

namespace {

struct EnvScript {
  EnvScript() {
    const char* text = getenv("CR_SCRIPT_ROW");
    if (text == nullptr) return;
    std::vector<float> row;
    std::istringstream in(text);
    float v;
    while (row.size() < 8 && in >> v) row.push_back(v);
    if (row.size() != 8) return;
    row.insert(row.end(), {0.9f, 1.0f, 0.0f});
    znann::znann_script().answer = [row](const znann::ScriptCall& c) {
      if (c.model == 0) return znann::znann_rows({row});
      return znann::znann_scores(c.model == 1 ? 101 : 66, 19, 0.9f, 20, 0.05f);
    };
  }
} g_env_script;

}  // namespace
