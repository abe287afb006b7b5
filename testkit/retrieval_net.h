#pragma once
// A retrieval model for tests: a second-engine file whose first output is
// the mean-centred input averaged over cell x cell blocks, so equal images
// give equal descriptors and unrelated ones nearly orthogonal ones.
#include <string>

#include "testkit/zrkcnn_model_writer.h"

namespace zrk_test {

// Header subtype of the retrieval kind (a descriptor, no class scores).
constexpr int32_t kRetrievalKind = 0x80001;

// Input side x side, three planes; descriptor 3 x (side / cell)^2 floats.
inline Bytes retrieval_net_model(int side = 32, int cell = 4) {
  ModelWriter mw;
  mw.input_width(side).input_height(side).mean_value({128.0f, 128.0f, 128.0f});
  mw.subtype(kRetrievalKind);
  mw.layer(input_layer("data"));
  LayerSpec pool;
  pool.name = "cells";
  pool.type = "Pooling";
  pool.bottoms = {"data"};
  pool.tops = {"descriptor"};
  pool.hyper = "kernel_size:" + std::to_string(cell) + " stride:" + std::to_string(cell) +
               " pool:AVE";
  mw.layer(pool);
  return mw.build();
}

}  // namespace zrk_test
