#pragma once
// The retrieval task: matching an image against a gallery block (process
// code 1) and editing a gallery block (process code 3: query, delete,
// register). Blocks made by an edit belong to the task until the next edit.
#include <stdint.h>

#include <vector>

#include "src/Algorithms/include/tql_retrieval_records.h"
#include "src/Algorithms/retrieval/gallery_block.h"
#include "src/Algorithms/retrieval/retrieval_net.h"

struct ZrkRetrievalSettings {
  float min_similarity = 0.7f;
  int32_t top_num = 1;  // clamped to 1..10
  int32_t threads = 1;
  ZRKTHREAD_HANDLE pool = nullptr;
  ZrkEngineDevice device;  // the GPU build's memory and context
};

// Block routines handed out in the gallery input.
void* zrk_gallery_alloc_block(int64_t size);
void zrk_gallery_free_block(void* block);

class ZrkRetrievalTask {
 public:
  ZrkRetrievalTask() = default;
  ~ZrkRetrievalTask();
  ZrkRetrievalTask(const ZrkRetrievalTask&) = delete;
  ZrkRetrievalTask& operator=(const ZrkRetrievalTask&) = delete;

  void Reset() { net_.Reset(); }
  // Records of 160 and 10,968 bytes (else 0x1000000E).
  int32_t Match(const ZrkRetrievalModel* model, const ZrkRetrievalSettings& settings,
                const void* input, uint64_t input_size, void* output, uint64_t output_size);
  // Records of 1,944 and 1,120 bytes (else 0x1000000E).
  int32_t Edit(const ZrkRetrievalModel* model, const ZrkRetrievalSettings& settings, void* input,
               uint64_t input_size, void* output, uint64_t output_size);

 private:
  int32_t Query(const TQL_GALLERY_INPUT& in, const ZrkGalleryView& view, TQL_GALLERY_OUTPUT* out);
  int32_t Delete(const TQL_GALLERY_INPUT& in, const ZrkGalleryView& view, TQL_GALLERY_OUTPUT* out);
  int32_t Register(const ZrkRetrievalModel* model, const ZrkRetrievalSettings& settings,
                   const TQL_GALLERY_INPUT& in, const ZrkGalleryView& view,
                   TQL_GALLERY_OUTPUT* out);
  // Writes the classes as the new kept block (the old one is freed after).
  int32_t Keep(const std::vector<ZrkGalleryClass>& classes, int32_t dim, TQL_GALLERY_OUTPUT* out);

  ZrkRetrievalNet net_;
  uint8_t* kept_ = nullptr;
  std::vector<float> descriptor_;
};
