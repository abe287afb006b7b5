// The one LSTM cell rule of the engine's cells. Gates are laid out as four
// blocks in the order input i, forget f, output o, candidate g.
#pragma once

#include <cmath>

#include "libcuda/qdev.h"

// 1 / (1 + e^-x) and 2 / (1 + e^-2x) - 1 on single-precision exponentials;
// Div is the precision of the divisions (double, rounded to fp32, or fp32).
template <typename Div>
inline QDEV_HD float lstm_sigmoid_in(float x) {
  return (float)((Div)1 / ((Div)1 + (Div)expf(-x)));
}
template <typename Div>
inline QDEV_HD float lstm_tanh_in(float x) {
  return (float)((Div)2 / ((Div)1 + (Div)expf(-2.0f * x)) - (Div)1);
}

inline QDEV_HD float lstm_sigmoid(float x) { return lstm_sigmoid_in<double>(x); }
inline QDEV_HD float lstm_tanh(float x) { return lstm_tanh_in<double>(x); }

// c' = f * c + i * g, h' = o * tanh(c'); forget scales the forget gate, and
// 0 leaves the gate unevaluated (the cell restarts).
template <typename Div>
inline QDEV_HD void lstm_cell_in(float a_i, float a_f, float a_o, float a_g, float c, float forget,
                                 float* c_out, float* h_out) {
  const float i = lstm_sigmoid_in<Div>(a_i);
  const float f = forget == 0.0f ? 0.0f : forget * lstm_sigmoid_in<Div>(a_f);
  const float o = lstm_sigmoid_in<Div>(a_o);
  const float g = lstm_tanh_in<Div>(a_g);
  const float cn = f * c + i * g;
  *c_out = cn;
  *h_out = o * lstm_tanh_in<Div>(cn);
}

inline QDEV_HD void lstm_cell(float a_i, float a_f, float a_o, float a_g, float c, float forget,
                              float* c_out, float* h_out) {
  lstm_cell_in<double>(a_i, a_f, a_o, a_g, c, forget, c_out, h_out);
}
