// Per-thread rules of the ArgMax launchers: the one-pass top-1 scan and the
// three steps around the two sorts of the top-k path. Included by the .cu
// files only.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

// {position inside the group, group id}
struct _GROUPID_IN_OUTSIDE_ {
  int32_t position;
  int32_t group;
};
// {position inside the group, value}
struct _GROUPID_OUTSIDE_AND_DATA_ {
  int32_t position;
  float value;
};
static_assert(sizeof(_GROUPID_IN_OUTSIDE_) == 8, "sort record");
static_assert(sizeof(_GROUPID_OUTSIDE_AND_DATA_) == 8, "sort record");

// One thread per group; the first strict maximum wins, NaN never does.
struct cnn_argmax_forward_kernel_top1 {
  const float* in;
  float* out;
  int32_t axis, out_max_val;
  int64_t dim, inner, outputs;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= outputs) return;
    const int64_t outer = i / inner, s = i % inner;
    float best = -3.4028235e38f;
    int64_t index = 0;
    for (int64_t d = 0; d < dim; ++d) {
      const float v = in[(outer * dim + d) * inner + s];
      if (v > best) {
        best = v;
        index = d;
      }
    }
    if (out_max_val == 0) {
      out[i] = (float)index;
    } else if (axis == 4) {
      out[2 * i] = (float)index;
      out[2 * i + 1] = best;
    } else {
      out[i] = best;
    }
  }
};

// Every group made contiguous, with its tag.
struct reorder_for_sort_kernel {
  const float* in;
  float* keys;
  _GROUPID_IN_OUTSIDE_* tags;
  int64_t n, c, h, w;
  int32_t axis;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t f = cnn_thread_x(t);
    if (f >= n * c * h * w) return;
    const int64_t x = f % w, y = (f / w) % h, ch = (f / (w * h)) % c, b = f / (w * h * c);
    int64_t k = f, pos = 0, group = 0;
    if (axis == 1) {
      group = (b * h + y) * w + x;
      k = group * c + ch;
      pos = ch;
    } else if (axis == 2) {
      group = (b * c + ch) * w + x;
      k = group * h + y;
      pos = y;
    } else if (axis == 3) {
      group = (b * c + ch) * h + y;
      pos = x;
    } else {
      group = b;
      pos = f % (c * h * w);
    }
    keys[k] = in[f];
    tags[k] = _GROUPID_IN_OUTSIDE_{(int32_t)pos, (int32_t)group};
  }
};

struct get_second_sort_kv_kernel {
  const float* sorted_keys;
  const _GROUPID_IN_OUTSIDE_* sorted_tags;
  int32_t* group_keys;
  _GROUPID_OUTSIDE_AND_DATA_* records;
  int64_t m;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= m) return;
    group_keys[i] = sorted_tags[i].group;
    records[i] = _GROUPID_OUTSIDE_AND_DATA_{sorted_tags[i].position, sorted_keys[i]};
  }
};

// One thread per output element (b, ch, y, x): the record of rank k in its
// group of length A.
struct reorder_for_out_kernel {
  const _GROUPID_OUTSIDE_AND_DATA_* records;
  float* out;
  int64_t c, h, w;      // input
  int64_t oc, oh, ow;   // output
  int64_t A, count;
  int32_t axis, out_max_val;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= count) return;
    const int64_t x = i % ow, y = (i / ow) % oh, ch = (i / (ow * oh)) % oc, b = i / (ow * oh * oc);
    int64_t group = b, rank = y;
    if (axis == 1) {
      group = (b * h + y) * w + x;
      rank = ch;
    } else if (axis == 2) {
      group = (b * c + ch) * w + x;
      rank = y;
    } else if (axis == 3) {
      group = (b * c + ch) * h + y;
      rank = x;
    }
    const _GROUPID_OUTSIDE_AND_DATA_ r = records[group * A + rank];
    const bool value = out_max_val != 0 && (axis != 4 || ch == 1);
    out[i] = value ? r.value : (float)r.position;
  }
};
