// Single-layer first-engine models at and just past the limits of their
// hyper-parameters (sizes whose products leave 32 bits, pads at the window):
// the tests expect the ones past a limit to be refused at model creation, and
// the model fuzz target starts from them.
#pragma once

#include <string>
#include <vector>

#include "testkit/cnn_model_writer.h"

namespace zrk_test {

struct NamedCnnModel {
  std::string name;
  CnnModel model;
  bool in_range;  // true: a model the engine makes and sizes
};

std::vector<NamedCnnModel> cnn_range_models();

}  // namespace zrk_test
