// The int8 description of a blob: every field from fl_num to the end of the
// record (shift lists, channel ends, real channels). Layers whose output keeps
// the input's fixed-point form copy it in one piece.
#pragma once

#include <cstddef>
#include <cstring>

#include "libcnn/net/cnn_types.h"

inline void cnn_blob_copy_int8_desc(cnn_blob* out, const cnn_blob* in) {
  constexpr size_t tail = offsetof(cnn_blob, fl_num);
  std::memcpy(reinterpret_cast<char*>(out) + tail, reinterpret_cast<const char*>(in) + tail,
              sizeof(cnn_blob) - tail);
}

// An output in the packed int8 form with one shift for all its channels.
inline void cnn_blob_set_int8_vec_out(cnn_blob* out, int32_t vec_align, int32_t fl,
                                      int32_t channels) {
  out->type = CNN_DT_INT8;
  out->format = CNN_FORMAT_NCHW_VEC;
  out->vec_align = vec_align;
  out->fl_num = 1;
  out->fl[0] = fl;
  out->fl_end[0] = channels;
  out->real_channels = channels;
}

// The fixed-point length of an int8 result whose model names none: the
// coarsest length among the int8 inputs, so that every input's range fits
// and inputs of one length pass unchanged (0 when no input is int8).
inline int32_t cnn_int8_inputs_fl(cnn_blob* const* in, int32_t count) {
  bool any = false;
  int32_t fl = 0;
  for (int32_t i = 0; i < count; ++i) {
    const cnn_blob* b = in[i];
    if (b == nullptr || b->type != CNN_DT_INT8) continue;
    const int32_t groups = b->fl_num < 1 ? 1 : (b->fl_num > CNN_MAX_FL ? CNN_MAX_FL : b->fl_num);
    for (int32_t g = 0; g < groups; ++g)
      if (!any || b->fl[g] < fl) {
        fl = b->fl[g];
        any = true;
      }
  }
  return fl;
}
