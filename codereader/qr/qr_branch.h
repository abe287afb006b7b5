#pragma once
// Records of the QR branch: configuration, work plan, the prepared image and
// the parameter records of the three decoding strategies.
#include <stdint.h>

#include "codereader/code2d/code2d_region.h"
#include "codereader/code2d/code2d_morph.h"
#include "codereader/code2d/code2d_types.h"
#include "codereader/qr/qr_rotate.h"

// Eleven unsigned words in the dispatch's order.
struct QrBranchConfig {
  uint32_t mode;           // 0, 1 or 3
  uint32_t mirror;         // 0 normal, 1 mirrored, 2 either
  uint32_t version_limit;  // 1..40
  uint32_t discrete;       // 0 solid, 1 discrete, 2 undecided
  uint32_t distortion;     // 0 or 1
  uint32_t morphology;     // code2d_morphology kind, 0 none
  uint32_t outline_search; // fallback: final outline family
  uint32_t option7;        // carried, not read
  uint32_t option8;        // carried, not read
  uint32_t extra_pass;     // fallback: second blob pass
  uint32_t polarity;       // 1 when either polarity may occur
};
static_assert(sizeof(QrBranchConfig) == 11 * 4, "configuration is 11 words");

// The dispatch's two flags; strategies set them and never clear them.
struct QrDispatchFlags {
  int32_t attempt;  // clusters strong enough to try
  int32_t found;    // a grid was built and decoded
};

constexpr int32_t kQrPlanBlocks = 38;

// Blocks carved by qr_layout_work, in memory order.
struct QrWorkPlan {
  uint8_t* frame[4];      // 8 d^2 each
  uint8_t* line[4];       // 4 d each
  uint8_t* line16;        // 16 d
  uint8_t* small512;
  uint8_t* small256;
  uint8_t* plane;         // d^2
  uint8_t* block1024;
  uint8_t* hits;          // 800 d: cluster hit storage
  uint8_t* hit_copies;    // 80 d: the three working clusters
  uint8_t* records;       // 1920: six grid-builder records
  uint32_t* modules;      // module bit matrix of the version limit
  uint8_t* block2048;
  uint8_t* image[5];      // d^2 each: [0] mirror output, [1] half-size output
  uint8_t* fixed[5];      // 41728, 2048, 83328, 41728, 41728
  uint8_t* wide[7];       // 2 d^2 each: [0] rotated, [1] binary, [2] morphology, [3] discrete
  uint8_t* line16b;       // 16 d
  uint8_t* block1664;
  uint8_t* scratch;       // shared scratch
  uint8_t* gap[kQrPlanBlocks];       // the 8-byte gap before each block
  uint64_t bytes[kQrPlanBlocks];     // size of each block, in order
  uint64_t scratch_bytes;
  int32_t diagonal;       // d
  int32_t version_limit;
};

// Plan index of the first of the seven wide blocks.
constexpr int32_t kQrWideFirst = 28;

enum QrPlanWide : int32_t {
  kQrWideRotated = 0,
  kQrWideBinary = 1,
  kQrWideMorphology = 2,
  kQrWideDiscrete = 3,
};

// Handed to every strategy.
struct QrPreparedImage {
  uint8_t* grey;
  uint8_t* binary;  // 255 dark, 0 light
  int32_t stride;
  int32_t width;
  int32_t height;
};

struct QrAltParams {
  int32_t discrete;
  int32_t profile;  // 1
  int32_t version_limit;
  int32_t mirror;
};

struct QrMainParams {
  int32_t discrete;
  int32_t prepared;  // 1 when the discrete preparation ran
  int32_t profile;   // 1
  int32_t mirror;
  int32_t polarity;
  int32_t zero;
  int32_t version_limit;
  QrRotationRecord rotation;
};

struct QrFallbackParams {
  int32_t discrete;
  int32_t version_limit;
  int32_t outline_search;
  int32_t mirror;
  int32_t extra_pass;
  int32_t polarity;
  int32_t prepared;
  QrRotationRecord rotation;
  int32_t angle;  // degrees, negated when mirrored
  int32_t rotated_width;
  int32_t rotated_height;
};

// Bytes of work for a w x h region and a version limit: 0, -21 missing
// output, -26 version limit outside 1..40, -9 negative size, -22 overflow.
int32_t qr_get_mem_size(Code2dSize size, int32_t version_limit, uint64_t* bytes);

// Carves `work` (or only counts when it is null) into the plan.
int32_t qr_layout_work(Code2dSize size, int32_t version_limit, QrWorkPlan* plan, uint64_t* bytes,
                       uint8_t* work);

// Argument and configuration checks of qr_decode_region, in its order.
int32_t qr_check_params(const Code2dImage* image, const Code2dRegion* region,
                        const QrBranchConfig* config, const CodeRecgResult2D* result,
                        const QrDispatchFlags* flags, const uint8_t* work,
                        const CodeRecgTraceWord* trace);
