// RPN heads for the proposal-layer tests: score and delta planes built by
// inverting the anchor decode around planted boxes, so that a layer that
// decodes right gives the planted boxes back; plus small blob and memory
// helpers for calling a layer through its registry entry.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "libcnn/layers/proposal_base_layer.h"
#include "libcnn/layers/tests/det_test_blob.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers_cuda/half_kernel.h"

namespace rpn_test {

struct Planted {
  int image, anchor, y, x;
  float box[4];  // x1, y1, x2, y2
  float score;
};

struct Heads {
  int N, A, H, W;
  std::vector<float> scores;  // (N, 2A, H, W), foreground at channel A + a
  std::vector<float> deltas;  // (N, 4A, H, W)
};

// base: A boxes relative to a cell; strides shift them. x2_minus_one: the
// decode writes x2 = cx + w / 2 - 1 (else cx + w / 2).
inline Heads plant(int N, int A, int H, int W, const float (*base)[4], int stride_w, int stride_h,
                   const std::vector<Planted>& boxes, float background, bool x2_minus_one = false) {
  Heads h{N, A, H, W, {}, {}};
  const size_t HW = (size_t)H * W;
  h.scores.assign((size_t)N * 2 * A * HW, 0.0f);
  h.deltas.assign((size_t)N * 4 * A * HW, 0.0f);
  // Distinct low scores everywhere, below every planted one.
  for (int n = 0; n < N; ++n)
    for (int a = 0; a < A; ++a)
      for (size_t p = 0; p < HW; ++p)
        h.scores[((size_t)n * 2 * A + A + a) * HW + p] =
            background * (1.0f - 0.5f * (float)(a * HW + p) / (float)(A * HW));
  for (const Planted& b : boxes) {
    const float* an = base[b.anchor];
    const float ax1 = an[0] + (float)(b.x * stride_w), ay1 = an[1] + (float)(b.y * stride_h);
    const float aw = an[2] - an[0] + 1.0f, ah = an[3] - an[1] + 1.0f;
    const float off = x2_minus_one ? 1.0f : 0.0f;
    const float pw = b.box[2] - b.box[0] + off, ph = b.box[3] - b.box[1] + off;
    const float cx = b.box[0] + 0.5f * pw, cy = b.box[1] + 0.5f * ph;
    const size_t p = (size_t)b.y * W + b.x;
    float* d = &h.deltas[((size_t)b.image * 4 * A + 4 * b.anchor) * HW + p];
    d[0] = (cx - ax1) / aw - 0.5f;
    d[HW] = (cy - ay1) / ah - 0.5f;
    d[2 * HW] = std::log(pw / aw);
    d[3 * HW] = std::log(ph / ah);
    h.scores[((size_t)b.image * 2 * A + A + b.anchor) * HW + p] = b.score;
  }
  return h;
}

using det_test::half_exact;
using det_test::TBlob;

// Model and instance of one layer with entry `shrink` of the instance query
// given 128 bytes less: the status of create.
inline int32_t create_short(const std::string& type, const std::string& text,
                            const std::vector<cnn_blob*>& in, int outputs, int shrink) {
  direct_rig::Layer l;
  if (l.model(type, text, (int32_t)in.size(), outputs) != 1) return 0;
  l.layer.desc = &l.desc;
  auto ctx = std::make_unique<direct_rig::Context>();
  l.layer.cuda_handle = ctx->h;
  l.layer.input_blobs_num = (int32_t)in.size();
  for (size_t i = 0; i < in.size(); ++i) l.layer.input_blobs[i] = in[i];
  l.layer.output_blobs_num = outputs;
  mem_tab tab[3]{};
  if (l.reg->get_memsize(&l.layer, tab) != 1) return 0;
  if (tab[shrink].size < 128) return -1;
  std::vector<std::unique_ptr<zrk_test::GuardBuffer>> mem;
  cnn_allocator alloc[3];
  for (int e = 0; e < 3; ++e) {
    const size_t bytes = (size_t)tab[e].size - (e == shrink ? 128 : 0);
    mem.push_back(std::make_unique<zrk_test::GuardBuffer>(bytes ? bytes : 128, 128));
    const uint64_t base = reinterpret_cast<uint64_t>(mem.back()->data());
    alloc[e] = {base, base + bytes, base};
  }
  void* priv = nullptr;
  return l.reg->create(&l.layer, alloc, &priv);
}

}  // namespace rpn_test
