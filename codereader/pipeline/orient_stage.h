#pragma once
// Orientation sub-stage of 2-D candidates: corners into the working image
// (inverted, down-sampled), then refined corners and orientation words from
// the 2-D region net, or, with QR as the only 2-D kind, the two edge
// directions from the image gradients.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/pipeline/recg_types.h"
#include "codereader/qr/qr_orient.h"

constexpr int32_t kOrientHandleBytes = 128;
constexpr int64_t kOrientWorkBytes = 1901640;
constexpr int32_t kOrientWorkBlocks = 24;

// Estimator output: two directions in degrees (255 none), a flag word and a further word.
using OrientAngles = OrientResult;

// Request and answer of the 2-D region net as this sub-stage uses it.
struct OrientNetRequest {
  const uint8_t* image;  // working image
  int32_t stride;
  int32_t width;
  int32_t height;
  const CodeRecgCandidate* candidate;
  Code2dPoint corner[4];  // working-image corners
  int32_t params[2];      // score threshold 20 and 1; the net writes its angle pair here
};
struct OrientNetAnswer {
  int32_t found;          // a box above the threshold
  Code2dPoint corner[4];  // working-image corners of the best box
  int32_t polarity;       // Data Matrix polarity in the working image
  int32_t corner_order;   // 1: the corners are in reading order
  int32_t boxes;          // further output word
};
// The decode stage binds its region-net stage here.
struct OrientNetContext {
  int32_t (*run)(void* stage, OrientNetRequest* request, OrientNetAnswer* answer);
  void* stage;
};

struct OrientConfig {
  uint32_t size_limit;    // MaxCodeSize, input pixels
  uint32_t kind_mask;     // 2-D bits
  uint32_t sample_level;  // 1 = none
  uint32_t polarity;      // CodePolarity
  const OrientNetContext* net;
};

struct OrientHandle {
  uint32_t kind_mask;
  uint32_t size_limit;
  uint32_t sample_level;
  uint32_t polarity;
  uint8_t* estimator_work;  // kOrientWorkBytes
  uint8_t* plane_a;         // down-sampling plane
  uint8_t* plane_b;         // inversion plane
  int64_t plane_bytes;      // each
  const OrientNetContext* net;
  CodeRecgTraceWord* trace;
};
static_assert(sizeof(OrientHandle) <= kOrientHandleBytes, "orientation handle fits 128 bytes");

// Size information of a candidate: limit, flags (low byte 1: use the larger of
// the third and fourth words), and two sizes.
struct OrientSizeInfo {
  int32_t limit;
  int32_t flags;
  int32_t width;
  int32_t height;
};

int32_t orient_get_handle_size(int64_t* bytes);
// Binds the two planes (memory null: measure only); bytes = 2 align128(w h).
int32_t orient_create(OrientHandle* handle, int32_t width, int32_t height, uint8_t* memory,
                      int64_t* bytes);
// Binds the estimator work and reports its size (that of a 512 x 512 image).
int32_t orient_get_mem_size(OrientHandle* handle, int32_t width, int32_t height, uint8_t* memory,
                            int64_t* bytes, CodeRecgTraceWord* trace);
int32_t orient_check_params(const CodeRecgImage* image, const CodeRecgCandidate* candidate,
                            const OrientConfig* config, const OrientHandle* handle,
                            const CodeRecgTraceWord* trace);
void orient_set_config(const OrientConfig* config, OrientHandle* handle);
// 0 (also for a degenerate candidate, left unchanged) or an error of the net
// or the estimator. Refined corners are written in input-image pixels.
int32_t orient_process(const CodeRecgImage* image, CodeRecgCandidate* candidate,
                       OrientHandle* handle);

// -27 side below 64, -21 missing output; else kOrientWorkBytes.
int32_t orient_get_work_size(Code2dSize size, int64_t* bytes);
// Carves the estimator work (null: measure only) into the plan.
int32_t orient_layout_work(uint8_t* work, Code2dSize size, int64_t* bytes, OrientWork* plan);
int32_t orient_estimate_qr_angles(const uint8_t* image, int32_t stride, Code2dSize size,
                                  const Code2dPoint* centre, OrientAngles* out,
                                  const OrientSizeInfo* info, uint8_t* work,
                                  CodeRecgTraceWord* trace);
