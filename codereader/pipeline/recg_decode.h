#pragma once
// Decode stage frame: turns one accepted candidate into at most one result.
#include <stdint.h>

#include "codereader/oned/code1d_reader.h"
#include "codereader/pipeline/dmcnn.h"
#include "codereader/pipeline/dmread.h"
#include "codereader/pipeline/orient_stage.h"
#include "codereader/pipeline/recg2d.h"
#include "codereader/pipeline/recg_blocks.h"
#include "codereader/pipeline/recg_detect.h"
#include "codereader/pipeline/recg_region.h"
#include "codereader/pipeline/recg_types.h"

constexpr int64_t kRecgStripBytes = 448000;
constexpr int64_t kRecgRectifiedBytes = 320 * 320;

// What the set-up hands the readers of one candidate.
struct RecgDecodeSetup {
  int32_t kind;
  int32_t width;
  int32_t height;
  uint32_t mask_union;  // 1-D and 2-D type masks
  uint32_t type_1d;     // key 4
  uint32_t bar_num;     // key 3
  uint32_t type_2d;     // key 15
  uint32_t waiting_ms;  // key 1
  uint32_t config[kRecgConfigKeys];
};

struct CodeRecgDecodeStage {
  int32_t width;
  int32_t height;
  int32_t max_width;
  int32_t max_height;
  uint32_t mask;
  RecgDecodeSetup* setup;
  uint8_t* strip;
  int32_t strip_width;
  int32_t strip_height;
  uint8_t* rectified;
  OrientHandle* orient;       // 2-D types only
  Recg2dHandle* dispatch;     // 2-D types only
  OrientNetContext region_net;
  RegionNetContext region_context;  // what region_net hands the 2-D net
  RegionStage* region;        // region nets (1-D types or Data Matrix)
  CodeRecgDebugRecord* debug;  // the current call's, for the region nets' entries
  void* width_stage;          // 1-D element-width sub-stage (1-D types only)
  Code1dReader* reader_1d;    // 1-D reading nets (1-D types only)
  CodeRecg1DRecord* record_1d;
  DmcnnHandle* dm_size;       // Data Matrix size and rectification (DMCode only)
  DmreadHandle* dm_reader;    // CNN Data Matrix reader (DMCode only)
  uint8_t* work;              // shared by the sub-stages: their largest need
  int64_t work_bytes;
  int32_t text_room;          // bytes of each result's text buffer (this call's)
};

// The 2-D sub-stages in the blocks (measuring or carving); the shared work
// need is raised to theirs.
int32_t recg_decode_layout_2d(int32_t max_width, int32_t max_height, uint32_t mask,
                              RecgBlocks* b, CodeRecgDecodeStage* stage, int64_t* work_bytes);
void recg_decode_bind_2d(CodeRecgDecodeStage* stage);
// The 1-D element-width sub-stage and the reading nets (models 5..9) in the
// blocks; raises the shared work need.
int32_t recg_decode_layout_1d(int32_t max_width, int32_t max_height, uint32_t mask,
                              void* const models[kRecgModelCount],
                              void* const contexts[kRecgModelCount], RecgBlocks* b,
                              CodeRecgDecodeStage* stage, int64_t* work_bytes);
int32_t recg_decode_bind_1d(CodeRecgDecodeStage* stage);
// Angle, module size, refined corners, strip box and reading strip of a
// 1-D candidate.
int32_t code1d_prepare_candidate(const RecgPlane* image, CodeRecgCandidate* c,
                                 CodeRecgDecodeStage* stage, CodeRecgTraceWord* trace);
// Reads the prepared strip with the nets the 1-D type mask enables and their
// acceptance tests; fills the result and sets *success for an accepted kind.
// Errors of the reader set-up are returned; a failed reading gives 0.
int32_t code1d_read_candidate(const CodeRecgCandidate* c, int32_t* success, CodeRecgResult* r,
                              CodeRecgDecodeStage* stage, CodeRecgTraceWord* trace);
// 1 when the 1-D type mask enables the symbology of `kind`.
int32_t code1d_kind_enabled(uint32_t type_1d, int32_t kind);
// Data Matrix size step and CNN reader in the blocks (DMCode only).
int32_t recg_decode_layout_dm(uint32_t mask, void* const models[kRecgModelCount],
                              void* const contexts[kRecgModelCount], RecgBlocks* b,
                              CodeRecgDecodeStage* stage);
// Size estimate and rectification into the stage's rectified image; 0, or
// a status that ends the candidate without a result.
int32_t dmsize_rectify(const RecgPlane* image, CodeRecgCandidate* c, CodeRecgDecodeStage* stage,
                       CodeRecgTraceWord* trace);
// Orientation, then the 2-D dispatch on one candidate.
int32_t recg_decode_candidate_2d(const RecgPlane* image, CodeRecgCandidate* c, int32_t* success,
                                 CodeRecgResult* r, CodeRecgDecodeStage* stage,
                                 CodeRecgTraceWord* trace);

// models and contexts: numbers 3..14 at their own index. Needs per block of
// the frame and every sub-stage the mask enables (the shared work area once,
// at the largest need); -2 for a mask outside 1..255.
int32_t recg_decode_mem_size(int32_t max_width, int32_t max_height, uint32_t mask,
                             void* const models[kRecgModelCount],
                             void* const contexts[kRecgModelCount], CodeRecgMemTab* tab);
// The same parts on the block cursors, creating the sub-stages' nets when
// carving.
int32_t recg_decode_create(int32_t max_width, int32_t max_height, uint32_t mask,
                           void* const models[kRecgModelCount],
                           void* const contexts[kRecgModelCount], RecgBlocks* b,
                           CodeRecgDecodeStage** stage);
void recg_decode_set_image(int32_t width, int32_t height, int32_t kind,
                           CodeRecgDecodeStage* stage, const uint32_t config[kRecgConfigKeys]);
// The debug record the region nets write their entries into (null: none).
void recg_decode_set_debug(CodeRecgDecodeStage* stage, CodeRecgDebugRecord* debug);
void recg_result_init(const CodeRecgCandidate* c, CodeRecgResult* r);
// The text into the result: at most room - 1 bytes and a NUL (room below 256
// counts as 256); the length stays the true one, so a longer text is marked
// as cut.
void recg_result_set_text(CodeRecgResult* r, const void* text, int32_t length,
                          int32_t room = kRecgTextRoom + 1);
int32_t recg_decode_process(const RecgPlane* image, CodeRecgCandidate* c, int32_t* success,
                            CodeRecgResult* r, CodeRecgDecodeStage* stage,
                            CodeRecgTraceWord* trace);
int32_t recg_decode_release(CodeRecgDecodeStage* stage);
