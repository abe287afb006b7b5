#pragma once
// Records shared by the 2-D decoding routines: image sizes, integer points,
// the trace-word holder and the integer projective map of the resampling steps.
#include <stdint.h>

// Holder of the caller's trace word: routines overwrite *word with the number
// of the step they reached, so the last value tells where a call ended.
struct CodeRecgTraceWord {
  uint32_t* word;
};

inline void code2d_trace(CodeRecgTraceWord* trace, uint32_t step) {
  if (trace != nullptr && trace->word != nullptr) *trace->word = step;
}

struct Code2dSize {
  int32_t width;
  int32_t height;
};

struct Code2dPoint {
  int32_t x;
  int32_t y;
};

// Four corners: [0] top-left, [1] top-right, [2] bottom-left, [3] bottom-right.
struct Code2dQuad {
  Code2dPoint p[4];
};

// Destination pixel (x, y), u = x - w[11], v = y - w[12]:
// X = w0 u + w1 v + w2, Y = w3 u + w4 v + w5, W = w6 u + w7 v + w8; the source
// position is (X / W + w[9], Y / W + w[10]). Common scale is arbitrary.
struct CodeHomography {
  int32_t w[13];
};
