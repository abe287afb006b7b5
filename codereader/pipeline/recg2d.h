#pragma once
// 2-D sub-stage of the decode stage: per 2-D candidate a search region for the
// Data Matrix branch and then the QR branch, the decoded symbols collected
// into one list with duplicates dropped and corners at full resolution.
#include <stdint.h>

#include "codereader/code2d/code2d_region.h"
#include "codereader/dm/dm_region.h"
#include "codereader/pipeline/recg2d_geom.h"
#include "codereader/pipeline/recg_types.h"
#include "codereader/qr/qr_branch.h"

constexpr int32_t kRecg2dMaxResults = 200;
constexpr int32_t kRecg2dHandleBytes = 256;
constexpr int32_t kRecg2dMaxRegion = 750;   // side of the largest branch search box
constexpr int32_t kRecg2dDuplicateL1 = 40;  // closer result centres are one symbol
constexpr int32_t kRecg2dQrBookkeeping = 11;  // QR bookkeeping below this many candidates

// Instance configuration words in the sub-stage's own order.
struct Recg2dConfig {
  uint32_t waiting_time;   // key 1
  uint32_t type_mask;      // key 15: 0x80 Data Matrix, 0x40 QR
  uint32_t app_mode;       // key 14
  uint32_t max_code_size;  // key 6
  uint32_t loc_code_num;   // key 5
  uint32_t advance;        // key 13
  uint32_t mirror;         // key 7
  uint32_t sample_level;   // key 8
  uint32_t polarity;       // key 9
  uint32_t discrete;       // key 10
  uint32_t distortion;     // key 11
  uint32_t rectangle;      // key 12
};

// AdvanceParam unpacked; all zero unless bit 0 is set.
struct Recg2dExpert {
  uint8_t enabled;    // bit 0
  uint8_t field_a;    // bits 1-2, kept only
  uint8_t field_b;    // bit 3, kept only
  uint8_t qr_on;      // bit 4
  uint8_t dm_on;      // bit 5
  uint8_t value;      // bits 7-9
  uint8_t qr_word6;   // bit 18
  uint8_t qr_word7;   // bit 19
  uint8_t qr_word8;   // bits 20-21
  uint8_t qr_word9;   // bit 22
  uint8_t dm_rect;    // bits 23-24, overwritten by Rectangle
};

struct Recg2dHandle {
  int32_t max_width;  // as laid out
  int32_t max_height;
  int32_t width;      // image of this call
  int32_t height;
  Recg2dConfig config;
  Recg2dExpert expert;
  DmBranchConfig dm;  // base records; each branch call works on a copy
  QrBranchConfig qr;
  uint8_t* downsampled;  // max_width x max_height
  uint8_t* inverted;     // max_width x max_height
  CodeRecgResult2D* results;  // kRecg2dMaxResults records
  uint8_t* work;         // branch work area (shared with the other sub-stages)
  int64_t work_bytes;
  CodeRecgTraceWord* trace;
};
static_assert(sizeof(Recg2dHandle) <= kRecg2dHandleBytes, "2-D handle fits its 256 bytes");

int32_t recg2d_get_handle_size(int64_t* bytes);

// Places the down-sampled and inverted buffers and the result list at base
// (null: measure only) and binds the branch work area; reports the bytes at base.
// base must be 8-byte aligned; work may start at any address.
// -21 missing handle or output, -27 negative size, -22 overflow, -7 base not
// 8-byte aligned.
int32_t recg2d_layout(Recg2dHandle* handle, int32_t width, int32_t height, uint8_t* base,
                      uint8_t* work, int64_t work_bytes, CodeRecgTraceWord* trace,
                      int64_t* bytes);

// Branch work bytes: the largest of the work image of the image, the Data
// Matrix branch for 750 x 750 (mask 0x80) and the QR branch for 750 x 750 up
// to version 40 (mask 0x40).
int32_t recg2d_get_work_size(const Recg2dHandle* handle, int32_t width, int32_t height,
                             uint32_t mask, int64_t* bytes);

// -21 missing pointer, -8 format not 8-bit grey, -9 image larger than laid out.
int32_t recg2d_check_input(const CodeRecgImage* image, const CodeRecgCandidate* candidates,
                           const int32_t* result_count, const Recg2dHandle* handle,
                           const CodeRecgResult2D* results);

// Copies keys 1..15 (`config` in key order) into the handle's words.
void recg2d_load_config(Recg2dHandle* handle, const uint32_t config[kRecgConfigKeys]);
// Fills the expert fields and the two branch records from the words.
void recg2d_unpack_config(Recg2dHandle* handle);

// The candidate loop. *result_count is written after every candidate; 0 or
// the first error of a branch.
int32_t recg2d_process_candidates(const CodeRecgImage* image, int32_t count,
                                  const CodeRecgCandidate* candidates, int32_t* result_count,
                                  CodeRecgResult2D* results, Recg2dHandle* handle);

// Appends `record` (corners in working-image pixels, scaled by factor) unless
// a collected centre lies within L1 40; returns 1 when appended, else 0.
int32_t recg2d_collect_result(int32_t factor, const CodeRecgResult2D* record,
                              int32_t* result_count, CodeRecgResult2D* results,
                              const Code2dPoint corners[4]);

// Per-call QR bookkeeping (only with fewer than 11 candidates).
struct Recg2dQrBook {
  int32_t on;
  int32_t found_count;
  int32_t entries;
  Code2dPoint quad[kRecg2dQrBookkeeping][4];
  Code2dPoint centre[kRecg2dQrBookkeeping];
  QrDispatchFlags flags[kRecg2dQrBookkeeping];
};

// One candidate's two regions in working-image pixels.
struct Recg2dRegions {
  Code2dRegion dm;   // refined corners, box filled by the Data Matrix step
  Code2dRegion qr;   // clamped corners, box = the enlarged box
  uint32_t dm_polarity;      // region-net words of the candidate
  uint32_t dm_corner_order;
};

// One candidate, Data Matrix then QR; sets *done when the count reaches
// LocCodeNum. 0 or the first branch error.
int32_t recg2d_decode_candidate(const Code2dImage* image, Recg2dRegions* regions,
                                Recg2dQrBook* book, int32_t* result_count,
                                CodeRecgResult2D* results, Recg2dHandle* handle, int32_t* done);
