#pragma once
// The 1-D reading nets on the engine: creation in caller memory, one run on
// the (optionally mirrored) 512 x 32 strip, read-out of the list or column
// output into a class sequence and its decoding into a CodeRecg1DRecord.
#include <stdint.h>

#include "codereader/code2d/code2d_status.h"
#include "codereader/code2d/code2d_types.h"
#include "codereader/oned/code1d_record.h"

constexpr int32_t kCode1dNets = 5;  // models 5 to 9
constexpr int32_t kCode1dReaderHandleBytes = 384;
constexpr int32_t kCode1dListEntries = 40;
constexpr int32_t kCode1dMaxColumns = 512;
constexpr uint32_t kCode1dEngineFailure = (uint32_t)CR_ERR_ENGINE;

// Net slots: Code 128 net 1 (list) and 2 (columns), multi net A (list) and B
// (columns), the Codabar/Code 93 net (columns).
enum { kNetCode128List = 0, kNetCode128Columns, kNetMultiList, kNetMultiColumns, kNetCodabar93 };

struct Code1dReader {
  void* nets[kCode1dNets];
  uint8_t* strip;      // 512 x 32 net input
  uint32_t* argmax;    // one class per column
  uint32_t* classes;   // read-out sequence
  uint8_t* scores;     // its confidences, percent
  uint8_t* rows;       // 64 position scores per list symbol
  int32_t* positions;  // order-check positions per symbol
};
static_assert(sizeof(Code1dReader) <= kCode1dReaderHandleBytes, "reader handle");

// 1 when the 1-D type mask enables the net of `slot`.
int32_t code1d_net_enabled(int32_t mask, int32_t slot);

int32_t code1d_reader_get_handle_size();
// Bytes of the reader's work buffers (after the handle, in one block).
int64_t code1d_reader_work_size();
// Binds the handle and its buffers in `block` (handle first); -21, -5 too small.
int32_t code1d_reader_layout(void* block, int64_t bytes, Code1dReader** reader);

// Engine memory of the enabled nets on models[slot] (null: no models yet):
// host and device bytes summed (each entry rounded up to 128). -26 for a
// strip other than 512 x 32 or a mask outside 1..255, -4 alignment not 128,
// -1 unknown memory space, 0x80000031 refusal.
int32_t code1d_reader_mem_size(int32_t width, int32_t height, int32_t mask,
                               void* const models[kCode1dNets], int64_t* host, int64_t* device);
// Creates the enabled nets: models[slot] and contexts[slot] (contexts may be
// null) for slots 0..4; engine memory carved in order from the two areas
// (128-byte aligned, else -26; too small -5).
int32_t code1d_reader_create(int32_t width, int32_t height, Code1dReader* reader, int32_t mask,
                             void* const models[kCode1dNets], void* const contexts[kCode1dNets],
                             uint8_t* host, int64_t host_bytes, uint8_t* device,
                             int64_t device_bytes);
void code1d_reader_release(Code1dReader* reader);

// -21 missing pointer; -9 strip wider than 512 or higher than 32.
int32_t code1d_reader_check(const Code2dSize* strip_size, const Code1dReader* reader,
                            const CodeRecg1DRecord* record);

// Code 128 net 1 (list) or 2 (columns). -26 net not 1 or 2, -21 net missing,
// 0x80000031 engine failure, else 0 with the reading in the record.
int32_t code1d_read_code128(const uint8_t* strip, Code2dSize strip_size, int32_t mirror,
                            int32_t net, CodeRecg1DRecord* record, Code1dReader* reader,
                            CodeRecgTraceWord* trace);
// Mode 1: multi net A (list); mode 4: multi net B when net_choice is 1, else
// the Codabar/Code 93 net. -1 another mode, -21, 0x80000031.
int32_t code1d_read_multi(const uint8_t* strip, Code2dSize strip_size, int32_t mirror,
                          int32_t net_choice, int32_t mode, CodeRecg1DRecord* record,
                          Code1dReader* reader, CodeRecgTraceWord* trace);

void code1d_mirror_rows(const uint8_t* source, uint8_t* target, Code2dSize size, int32_t stride);
// Per column (C scores each, first largest on ties).
void code1d_argmax_bytes(const float* scores, int32_t columns, int32_t classes, uint8_t* out);
void code1d_argmax_words(const float* scores, int32_t columns, int32_t classes, uint32_t* out);
