// The model size query refuses what creation refuses, with the same status:
// records that a size query once passed and creation then refused.
#include <gtest/gtest.h>

#include <cstring>

#include "testkit/layer_rig.h"
#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/layers/layer_shell.h"

namespace {

struct Case {
  const char* what;
  zrk_test::LayerSlots slots;
  int32_t bottoms, tops;
  const char* hyper;
  int32_t status;
};

TEST(LayerShell, SizingRefusesWhatCreationRefuses) {
  const Case cases[] = {
      {"ReLU slope that cannot be read", ZRK_LAYER_SLOTS(relu), 1, 1, "negative_slope: x",
       ZRKCNN_ERR_GRAPH},
      {"ReLU slope read", ZRK_LAYER_SLOTS(relu), 1, 1, "negative_slope: 0.5", 0},
      {"SeglinkDetectionOutput on three bottoms", ZRK_LAYER_SLOTS(seglink_output), 3, 1,
       "conf_thresh: 0.5", ZRKCNN_ERR_VALUE},
      {"SeglinkDetectionOutput text that cannot be read", ZRK_LAYER_SLOTS(seglink_output), 4, 1,
       "layers_num: 2 layers_size: a", ZRKCNN_ERR_GRAPH},
      {"Crop on one bottom", ZRK_LAYER_SLOTS(crop), 1, 1, "axis: 1", ZRKCNN_ERR_GRAPH},
      {"Concat axis that cannot be read", ZRK_LAYER_SLOTS(concat), 2, 1, "axis: x",
       ZRKCNN_ERR_GRAPH},
  };
  for (const Case& c : cases) {
    zrk_test::LayerRig rig(c.slots, c.bottoms, c.tops);
    EXPECT_EQ(rig.build_model(c.hyper), c.status) << c.what;
    EXPECT_EQ(rig.model_need_status, c.status) << c.what;
  }
}

// The defaults column, read back through the registry that the same list
// makes: a row that names the shape copy is an in-place type whose reshape
// hands every top the bottom of its index, and refuses counts that do not pair.
TEST(LayerShell, RowsThatNameTheShapeCopyReshapeByIt) {
  int32_t count = 0;
  const ZRKCNN_LAYER_TYPE* types = zrkcnn_layer_types(&count);
  const int32_t rows = (int32_t)(sizeof(zrkcnn_shell::kRowDefaults) /
                                 sizeof(zrkcnn_shell::kRowDefaults[0]));
  ASSERT_EQ(count, rows);
  struct Refusal {
    const char* type;
    int32_t status;
  };
  const Refusal refusals[] = {{"ReLU", ZRKCNN_ERR_GRAPH}, {"PReLU", ZRKCNN_ERR_LAYER_IO}};
  int32_t copies = 0;
  for (int32_t i = 0; i < rows; ++i) {
    if (!(zrkcnn_shell::kRowDefaults[i].defaults & zrkcnn_shell::kDefaultShapeCopy)) continue;
    const ZRKCNN_LAYER_TYPE& t = types[i];
    ++copies;
    EXPECT_EQ(t.alias, 1) << t.name;
    int32_t refused = 0;
    for (const Refusal& r : refusals) {
      if (std::strcmp(r.type, t.name) == 0) refused = r.status;
    }
    ASSERT_NE(refused, 0) << t.name << " has no refusal in this table";

    ZRKCNN_BLOB in[3] = {};
    for (int32_t b = 0; b < 3; ++b) {
      in[b].ndim = 4;
      in[b].n = 1;
      in[b].c = 2 + b;
      in[b].h = 3;
      in[b].w = 5 + b;
      in[b].data_type = ZRKCNN_DT_F32;
      in[b].host = &in[b];  // any address: the storage is handed on, not read
    }
    struct Counts {
      int32_t bottoms, tops, status;
    };
    const Counts counts[] = {{1, 1, 0},        {3, 3, 0},       {0, 0, refused},
                             {2, 1, refused},  {1, 2, refused},
                             {ZRKCNN_MAX_BLOBS_PER_LAYER + 1, ZRKCNN_MAX_BLOBS_PER_LAYER + 1,
                              refused}};
    for (const Counts& c : counts) {
      ZRKCNN_LAYER layer{};
      layer.bottom_count = c.bottoms;
      layer.top_count = c.tops;
      for (int32_t b = 0; b < c.bottoms && b < 3; ++b) layer.bottoms[b] = &in[b];
      EXPECT_EQ(t.reshape(nullptr, &layer), c.status)
          << t.name << " " << c.bottoms << " bottoms, " << c.tops << " tops";
      if (c.status != 0) continue;
      for (int32_t b = 0; b < c.bottoms; ++b) {
        EXPECT_EQ(std::memcmp(&layer.tops[b], &in[b], sizeof(ZRKCNN_BLOB)), 0)
            << t.name << " top " << b;
      }
    }
    ZRKCNN_LAYER missing{};
    missing.bottom_count = 2;
    missing.top_count = 2;
    missing.bottoms[0] = &in[0];
    EXPECT_EQ(t.reshape(nullptr, &missing), ZRKCNN_ERR_NULL) << t.name << " bottom 1 missing";
    EXPECT_EQ(t.reshape(nullptr, nullptr), ZRKCNN_ERR_NULL) << t.name;
  }
  EXPECT_EQ(copies, (int32_t)(sizeof(refusals) / sizeof(refusals[0])));
}

}  // namespace
