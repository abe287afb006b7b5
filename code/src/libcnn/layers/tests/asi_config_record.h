// The net's layer configuration record as the all-shift layers read it:
// entry 0 current, a sample interval written into it.
#pragma once

#include <cstdint>
#include <vector>

namespace asi_test {

struct Record {
  std::vector<int32_t> cells = std::vector<int32_t>(1020, 0);
  int32_t* set(int32_t value) {
    cells[0] = 1;
    cells[1] = 0;
    cells[202] = value;
    return cells.data();
  }
};

}  // namespace asi_test
