#pragma once
// The retrieval net on the second engine: an image region in, the net's first
// output blob out as an L2-normalised descriptor; and the class sample image
// (the region at 256 x 256 in three planes).
#include <stdint.h>

#include <memory>
#include <vector>

#include "src/Algorithms/common/engine_model.h"
#include "src/Algorithms/tql_base_algorithm.h"
#include "src/Algorithms/tql_device_context.h"
#include "support/zrk_memtab.h"
#include "support/zrk_types.h"
#include "zrkcnn/core/zrkcnn.h"

// Image checks of both retrieval modes: formats 1, 200, 201 (else
// 0x10000007), at least 16 x 16 (else 0x10000008), the record sound; the
// region inside the image with a positive size (else 0x1000002D).
int32_t zrk_retrieval_check_image(const ZRK_IMAGE* image, const ZRK_RECT& region);

// The region resized to 256 x 256 in three planes (a grey image repeated).
void zrk_retrieval_sample_image(const ZRK_IMAGE& image, const ZRK_RECT& region,
                                std::vector<uint8_t>* planes);

// Copies a class sample image (three 256 x 256 planes) into a caller's
// planar-RGB 256 x 256 record; 0x10000007 / 0x10000008 for another record.
int32_t zrk_retrieval_copy_sample(const uint8_t* planes, const ZRK_IMAGE* dst);

class ZrkRetrievalNet {
 public:
  ZrkRetrievalNet();
  ~ZrkRetrievalNet();
  ZrkRetrievalNet(const ZrkRetrievalNet&) = delete;
  ZrkRetrievalNet& operator=(const ZrkRetrievalNet&) = delete;

  // Drops the engine instance (a new model, or another worker pool).
  void Reset();
  // Descriptor of a checked image region: 0 or the engine's status; a blob
  // of zero length or norm 0x10000019.
  int32_t Describe(const ZrkRetrievalModel* model, int32_t threads, ZRKTHREAD_HANDLE pool,
                   const ZrkEngineDevice& device, const ZRK_IMAGE& image, const ZRK_RECT& region,
                   std::vector<float>* descriptor);

 private:
  int32_t Ensure(const ZrkRetrievalModel* model, int32_t threads, ZRKTHREAD_HANDLE pool,
                 const ZrkEngineDevice& device);

  const ZrkRetrievalModel* made_on_ = nullptr;
  ZrkEngineDevice device_;
  ZRKTHREAD_HANDLE made_with_ = nullptr;
  int32_t made_threads_ = 0;
  ZRK_MEM_TAB tab_[ZRK_MEM_TAB_COUNT];
  bool granted_ = false;
  ZRKCNN_NET* net_ = nullptr;
  ZRKCNN_INPUT_SHAPE shape_{};
  std::vector<uint8_t> planes_;  // the region in up to three planes
  std::vector<uint8_t> resized_;
  std::vector<uint8_t> work_;
  std::vector<float> input_;
};
