#pragma once
// ISAAC random generator of the grid builders: 256-word results and memory in caller
// memory, seeded with the all-zero seed before every grid attempt.
#include <stdint.h>

struct QrRandomState {
  uint32_t* results;  // 256 words
  uint32_t* memory;   // 256 words
  uint32_t left;      // results not yet drawn
  uint32_t a, b, c;
};

// Binds the two 256-word arrays and runs the standard initialisation on an all-zero
// seed, ending with one refill (256 results left).
void qr_isaac_init(QrRandomState* state, uint32_t* results, uint32_t* memory);

// Next 256 results; results left = 256.
void code2d_random_refill(QrRandomState* state);

// Uniform integer in [0, n) by rejection; draws from the end of the results. n >= 1.
uint32_t code2d_random_below(QrRandomState* state, uint32_t n);
