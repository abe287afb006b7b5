// The one LSTM cell rule of the engine's cells. Gates are laid out as four
// blocks in the order input i, forget f, output o, candidate g.
#pragma once

#include <cmath>

#include "libcuda/qdev.h"

// 1 / (1 + e^-x) and 2 / (1 + e^-2x) - 1: single-precision exponentials,
// the divisions in double, rounded to fp32.
inline QDEV_HD float lstm_sigmoid(float x) {
  return (float)(1.0 / (1.0 + (double)expf(-x)));
}
inline QDEV_HD float lstm_tanh(float x) {
  return (float)(2.0 / (1.0 + (double)expf(-2.0f * x)) - 1.0);
}

// c' = f * c + i * g, h' = o * tanh(c'); forget scales the forget gate, and
// 0 leaves the gate unevaluated (the cell restarts).
inline QDEV_HD void lstm_cell(float a_i, float a_f, float a_o, float a_g, float c, float forget,
                              float* c_out, float* h_out) {
  const float i = lstm_sigmoid(a_i);
  const float f = forget == 0.0f ? 0.0f : forget * lstm_sigmoid(a_f);
  const float o = lstm_sigmoid(a_o);
  const float g = lstm_tanh(a_g);
  const float cn = f * c + i * g;
  *c_out = cn;
  *h_out = o * lstm_tanh(cn);
}
