#pragma once
// Records between the 2-D dispatch and the Data Matrix and QR branch entries:
// the candidate region the dispatch fills and the one-symbol result the
// branches write.
#include <stddef.h>
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

// Candidate region, 17 words in the dispatch's order.
struct Code2dRegion {
  int32_t centre_x;
  int32_t centre_y;
  int32_t angle;         // first edge direction in degrees (QR rotates by it, at most 180)
  int32_t angle2;        // second edge direction; the entries do not read it
  Code2dPoint corner[4]; // P0..P3
  int32_t left;          // inclusive pixel bounds of the search box
  int32_t top;
  int32_t right;
  int32_t bottom;
  int32_t extra;         // set by the dispatch for the decoders; the entries do not read it
};
static_assert(sizeof(Code2dRegion) == 17 * 4, "region record is 17 words");

// Status values of CodeRecgResult2D::length besides a decoded length (>= 1).
constexpr int32_t kCode2dResultNothing = 0;
constexpr int32_t kCode2dResultDmNoneDecoded = -5;

constexpr int32_t kCode2dKindDataMatrix = 129;
constexpr int32_t kCode2dKindQr = 130;

// One decoded 2-D symbol. `length` is both the byte count and the status.
struct CodeRecgResult2D {
  Code2dPoint corner[4];
  float angle;          // degrees [0, 360), first to second corner (collector)
  int32_t centre_x;     // mean of the collected corners (collector)
  int32_t centre_y;
  uint8_t data[4096];   // message bytes, not terminated
  int32_t length;
  int32_t symbol_size;  // QR version, or the Data Matrix size the reader used
  int32_t module_size;  // tenths of a pixel of the search image
  int32_t kind;         // kCode2dKind*, set by the dispatcher
  int32_t branch[3];    // branch words, carried unchanged by the collector
};
static_assert(offsetof(CodeRecgResult2D, data) == 44, "result record layout");
static_assert(sizeof(CodeRecgResult2D) == 44 + 4096 + 28, "result record layout");
