// Inputs of the region-layer tests: reproducible values, roi lists with
// their own host copy, and float lists written into reference scripts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"
#include "testkit/python_ref.h"

namespace roi_test {

// Values in [lo, hi) from a small linear congruential generator.
inline std::vector<float> values(size_t n, uint32_t seed, float lo = -4.0f, float hi = 4.0f) {
  std::vector<float> v(n);
  uint32_t s = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    v[i] = lo + (hi - lo) * (float)((s >> 8) & 0xFFFFFF) / 16777216.0f;
  }
  return v;
}

inline std::string py_list(const std::vector<float>& v) { return direct_rig::python_list(v); }

// A roi list blob whose host data and device data are separate copies.
struct Rois {
  direct_rig::Blob blob;
  std::vector<float> host;
  Rois(const std::vector<float>& rows, int32_t cols) {
    const int32_t R = (int32_t)(rows.size() / (size_t)cols);
    blob = direct_rig::Blob::floats({R, cols, 1, 1}, rows);
    host = rows;
    host.resize(rows.size() + 8, 0.0f);
    blob.b.host_data = host.data();
  }
};

// 5-column rows [image, x1, y1, x2, y2] as another column count: 7 puts the
// box at 2..5 and the image at 6.
inline std::vector<float> as_cols(const std::vector<float>& rows5, int32_t cols) {
  if (cols == 5) return rows5;
  std::vector<float> out;
  for (size_t r = 0; r + 5 <= rows5.size(); r += 5) {
    const float* s = &rows5[r];
    const std::vector<float> row = {-1.0f, -1.0f, s[1], s[2], s[3], s[4], s[0]};
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace roi_test

namespace roi_test {

// Creation statuses of fresh instances of l's model when one entry of the
// instance query is granted 128 bytes less (entries under 128 bytes are
// skipped): all must be 0x80000001.
inline std::vector<int32_t> short_create_statuses(direct_rig::Layer& l,
                                                  const std::vector<cnn_blob*>& inputs,
                                                  int32_t outputs) {
  std::vector<int32_t> got;
  for (int e = 0; e < 3; ++e) {
    cnn_layer layer{};
    layer.desc = &l.desc;
    layer.cuda_handle = l.ctx != nullptr ? l.ctx->h : nullptr;
    layer.input_blobs_num = (int32_t)inputs.size();
    for (size_t i = 0; i < inputs.size(); ++i) layer.input_blobs[i] = inputs[i];
    layer.output_blobs_num = outputs;
    mem_tab tab[3]{};
    if (l.reg->get_memsize(&layer, tab) != 1 || tab[e].size < 128) continue;
    tab[e].size -= 128;
    std::vector<std::unique_ptr<zrk_test::GuardBuffer>> mem;
    cnn_allocator alloc[3];
    for (int k = 0; k < 3; ++k) {
      const size_t bytes = (size_t)tab[k].size;
      mem.push_back(std::make_unique<zrk_test::GuardBuffer>(bytes ? bytes : 128, 128));
      const uint64_t base = reinterpret_cast<uint64_t>(mem.back()->data());
      alloc[k] = {base, base + bytes, base};
    }
    void* priv = nullptr;
    got.push_back(l.reg->create(&layer, alloc, &priv));
  }
  return got;
}

// Every entry of the instance query is needed to its last 128 bytes.
inline void expect_tight(direct_rig::Layer& l, const std::vector<cnn_blob*>& inputs,
                         int32_t outputs = 1) {
  const std::vector<int32_t> got = short_create_statuses(l, inputs, outputs);
  EXPECT_FALSE(got.empty());
  for (int32_t s : got) EXPECT_EQ(s, (int32_t)0x80000001);
}

}  // namespace roi_test

namespace roi_test {

// x (fp32, shape s) and r (5-column rois) in one interpreter, then each
// torchvision expression's result flattened, split by the expected sizes.
inline std::vector<std::vector<float>> torch_results(const std::vector<float>& x,
                                                     const std::vector<int32_t>& s,
                                                     const std::vector<float>& rois5,
                                                     const std::vector<std::string>& exprs,
                                                     const std::vector<size_t>& sizes) {
  std::string script = "import torch, torchvision\nx = torch.tensor(" + py_list(x) +
                       ", dtype=torch.float32).reshape(" + std::to_string(s[0]) + "," +
                       std::to_string(s[1]) + "," + std::to_string(s[2]) + "," +
                       std::to_string(s[3]) + ")\n";
  script += "r = torch.tensor(" + py_list(rois5) + ", dtype=torch.float32).reshape(-1, 5)\n";
  for (const std::string& e : exprs)
    script += "print(' '.join('%.9g' % v for v in (" + e + ").flatten().tolist()))\n";
  const std::vector<float> all = direct_rig::python_floats(script);
  std::vector<std::vector<float>> out;
  size_t at = 0;
  for (size_t n : sizes) {
    if (at + n > all.size()) break;
    out.emplace_back(all.begin() + (long)at, all.begin() + (long)(at + n));
    at += n;
  }
  EXPECT_EQ(at, all.size()) << "reference values left over or missing";
  return out;
}

}  // namespace roi_test
