#pragma once
// The known-symbol reference and synthetic edge lists the 1-D stage tests
// feed the edge and alignment routines.
#include <gtest/gtest.h>
#include <stdint.h>

#include <utility>
#include <vector>

#include "grading/proc3/symverify_proc3_edges.h"
#include "grading/proc3/symverify_proc3_stage.h"

namespace proc3_rig {

// The reference built from the code values, in tables of the sizes the
// stage gives it; elements_per_char is what the region would carry (0: none).
struct RefStore {
  std::vector<float> positions = std::vector<float>(3008);
  std::vector<uint8_t> widths = std::vector<uint8_t>(3072);
  std::vector<float> c39 = std::vector<float>(768);
  std::vector<int32_t> keys = std::vector<int32_t>(3008);
  std::vector<uint8_t> table = std::vector<uint8_t>(PROC3_CODE39_KEYS);
  std::vector<int32_t> vals;
  Proc3Reference ref{};
  RefStore(int32_t kind, std::vector<int32_t> values, int32_t elements_per_char)
      : vals(std::move(values)) {
    ref.positions = positions.data();
    ref.widths = widths.data();
    ref.code39_widths = c39.data();
    ref.keys = keys.data();
    ref.key_table = table.data();
    Proc3CodeRegion g{};
    g.values = vals.data();
    g.count = (int32_t)vals.size();
    g.elements_per_char = elements_per_char;
    EXPECT_EQ(symverify_proc3_build_reference(&g, kind, &ref), 1);
  }
};

// Edges of strength 100 at the positions, directions alternating from a
// falling edge (bar start).
inline std::vector<Proc3Edge> EdgesAt(const std::vector<float>& pos) {
  std::vector<Proc3Edge> e;
  for (size_t j = 0; j < pos.size(); ++j) {
    Proc3Edge r{};
    r.position = pos[j];
    r.strength = 100;
    r.direction = j % 2 == 0 ? PROC3_DIR_FALLING : PROC3_DIR_RISING;
    e.push_back(r);
  }
  return e;
}

}  // namespace proc3_rig
