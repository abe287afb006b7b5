#pragma once
// Images and algorithm handles for the second-engine algorithm tests.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "dispatcher/tql_algorithm.h"
#include "src/Algorithms/tql_base_algorithm.h"
#include "support/zrk_types.h"
#include "testkit/zrkcnn_model_writer.h"

namespace cnn_test {

// An owned image of format 1 (one plane), 200 (three planes) or 201.
struct Image {
  std::vector<uint8_t> bytes[3];
  ZRK_IMAGE rec{};
  // pad: bytes after each row (images of the algorithms' own tests have some).
  Image(int32_t w, int32_t h, int32_t format = ZRK_IMG_MONO8, uint8_t value = 0, int32_t pad = 3) {
    rec.format = format;
    rec.width = w;
    rec.height = h;
    const int32_t planes = format == ZRK_IMG_RGB_PLANAR ? 3 : 1;
    const int32_t pitch = (format == ZRK_IMG_RGB_PACKED ? 3 * w : w) + pad;
    for (int32_t k = 0; k < planes; ++k) {
      bytes[k].assign((size_t)pitch * h, value);
      rec.pitch[k] = pitch;
      rec.plane[k] = bytes[k].data();
    }
  }
  // Sets a block to (r, g, b); a grey image takes r.
  void Fill(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t r, uint8_t g = 0, uint8_t b = 0) {
    for (int32_t j = y; j < y + h; ++j) {
      for (int32_t i = x; i < x + w; ++i) {
        const size_t at = (size_t)j * rec.pitch[0];
        if (rec.format == ZRK_IMG_MONO8) {
          bytes[0][at + i] = r;
        } else if (rec.format == ZRK_IMG_RGB_PACKED) {
          bytes[0][at + 3 * i] = r, bytes[0][at + 3 * i + 1] = g, bytes[0][at + 3 * i + 2] = b;
        } else {
          bytes[0][at + i] = r, bytes[1][at + i] = g, bytes[2][at + i] = b;
        }
      }
    }
  }
};

// The model record of a model file, for InitModel on an object or a handle.
inline TQL_ALGORITHM_MODEL_PARAM model_param(const zrk_test::Bytes& model, int32_t model_type) {
  TQL_ALGORITHM_MODEL_PARAM m{};
  m.pModelData = model.data();
  m.nModelSize = model.size();
  m.nModelType = model_type;
  return m;
}

// An algorithm object of the CPU back end with a model.
struct Algo {
  CTQL_BaseAlgorithm* a = nullptr;
  // made: the object from its folder's creator.
  Algo(CTQL_BaseAlgorithm* made, const zrk_test::Bytes& model, int32_t model_type) : a(made) {
    TQL_ALGORITHM_CREATE_PARAM p{};
    p.nDeviceType = TQL_DEVICE_CPU;
    EXPECT_EQ(a->Init(p), 0);
    if (model.empty()) return;
    const TQL_ALGORITHM_MODEL_PARAM m = model_param(model, model_type);
    EXPECT_EQ(a->InitModel(&m), 0);
  }
  ~Algo() { delete a; }
  int32_t Set(const char* name, const char* value) { return a->SetValueByString(name, value); }
};

}  // namespace cnn_test
