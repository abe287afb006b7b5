// Single-layer models on denormal-heavy fp32 inputs through the ZNANN_ calls
// at 1, 2, 3, 8 and 15 workers and through the compact CNN_LIB_ calls (the
// process-wide workers), with the floating-point modes a caller may leave on
// its thread before Create and before Process. The engine computes in the
// caller's mode at Process: every worker count and both interfaces give the
// bits of one worker, the mode at Create changes nothing, flushing set by the
// caller leaves no denormal output, and the per-element layers give their
// formula computed here in the caller's mode.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "interface_rig.h"
#include "libcnn/interface/cnn_lib_interface.h"
#include "testkit/float_mode_rows.h"
#include "testkit/pool.h"

namespace cnn_iface_test {
namespace {

using zrk_test::FloatMode;

constexpr int32_t kC = zrk_test::kModeC, kH = zrk_test::kModeH, kW = zrk_test::kModeW;
const std::vector<float>& kFactors = zrk_test::mode_factors();

struct LayerRow {
  const char* name;
  zrk_test::CnnLayer layer;
  bool factors;  // a second input of 1 x kC x 1 x 1 factors
  std::vector<float> (*formula)(const std::vector<float>& x, const FloatMode& m);
};

zrk_test::CnnLayer layer(const char* type, const char* hyper,
                         std::vector<zrk_test::CnnBlob> blobs = {}) {
  zrk_test::CnnLayer l;
  l.name = "y";
  l.type = type;
  l.hyper = std::string(hyper);
  l.blobs = std::move(blobs);
  l.bottoms = {"x0"};
  l.tops = {"y"};
  return l;
}

std::vector<LayerRow> layer_rows() {
  std::vector<LayerRow> rows;
  rows.push_back({"Sigmoid", layer("Sigmoid", ""), false, nullptr});
  rows.push_back({"ReLU", layer("ReLU", ""), false, zrk_test::relu_formula});
  rows.push_back(
      {"sloped ReLU", layer("ReLU", "negative_slope:0.1"), false, zrk_test::sloped_relu_formula});
  zrk_test::CnnLayer scale = layer("Scale", "axis:0");
  scale.bottoms = {"x0", "x1"};
  rows.push_back({"Scale", scale, true, zrk_test::scale_formula});
  rows.push_back({"Convolution",
                  layer("Convolution", "num_output:4,kernel_size:3,stride:1,pad:1,group:1",
                        {{{4, kC, 3, 3}, zrk_test::tiny_weights(4 * kC * 9, 3)},
                         {{4, 1, 1, 1}, std::vector<float>(4, 0.0f)}}),
                  false, nullptr});
  rows.push_back(
      {"InnerProduct",
       layer("InnerProduct", "num_output:8",
             {{{8, kC * kH * kW, 1, 1}, zrk_test::tiny_weights((size_t)8 * kC * kH * kW, 5)},
              {{8, 1, 1, 1}, std::vector<float>(8, 0.0f)}}),
       false, nullptr});
  return rows;
}

Bytes model_file(const LayerRow& l) {
  zrk_test::CnnModel m;
  m.input_num = l.factors ? 2 : 1;
  m.input_shapes = {{1, kC, kH, kW}};
  std::vector<std::string> names = {"x0"};
  if (l.factors) {
    m.input_shapes.push_back({1, kC, 1, 1});
    names.push_back("x1");
  }
  m.layers = {zrk_test::cnn_input_layer(names), l.layer};
  return stored(m, Form::plain);
}

ZNANN_BLOB_DESC plane(int32_t c, int32_t h, int32_t w, const float* data) {
  ZNANN_BLOB_DESC d = f32_desc(c, h, w, data);
  d.format = ZNANN_FORMAT_PLANE;
  return d;
}

// The output through ZNANN_ at `workers`, the model read in the default mode
// (decimal hyper-parameters are read in the caller's rounding), the instance
// made in mode `create` and run in mode `process`; empty when a call failed.
std::vector<float> znann(const Bytes& file, bool factors, int32_t workers,
                         const std::vector<float>& x, const FloatMode& create,
                         const FloatMode& process) {
  const zrk_test::FloatModeScope keep;
  ZnannRun zn;
  if (zn.open(file) != 1) return {};
  zrk_test::set_float_mode(create);
  std::vector<ZNANN_BLOB_DESC> shapes = {plane(kC, kH, kW, nullptr)};
  std::vector<ZNANN_BLOB_DESC> blobs = {plane(kC, kH, kW, x.data())};
  if (factors) {
    shapes.push_back(plane(kC, 1, 1, nullptr));
    blobs.push_back(plane(kC, 1, 1, kFactors.data()));
  }
  ZNANN_CREATE_PARAM p = create_param(shapes);
  add_item(&p, ZNANN_ITEM_WORKERS, workers);
  if (zn.create(p) != 1) return {};
  zrk_test::set_float_mode(process);
  ZNANN_PROC_OUT out{};
  if (zn.process(proc_in(blobs), &out) != 1 || out.blob_num != 1) return {};
  return out_values(out.blobs[0]);
}

// The same through CNN_LIB_, on the process's workers.
std::vector<float> cnn_lib(const Bytes& file, bool factors, const std::vector<float>& x,
                           const FloatMode& create, const FloatMode& process) {
  const zrk_test::FloatModeScope keep;
  CnnLibRun cl;
  if (cl.open(file) != 1) return {};
  zrk_test::set_float_mode(create);
  CNN_LIB_CREATE_PARAM p{};
  p.input_num = factors ? 2 : 1;
  const int32_t shapes[2][4] = {{1, kC, kH, kW}, {1, kC, 1, 1}};
  for (int i = 0; i < p.input_num; ++i)
    for (int k = 0; k < 4; ++k) p.input_shape[i][k] = shapes[i][k];
  p.output_num = 1;
  p.output_sel[0][0] = -1;
  p.output_sel[0][1] = -1;
  p.cuda = cl.ctx;
  p.model = cl.model;
  CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM];
  if (CNN_LIB_GetMemSize(&p, tab) != 1) return {};
  cl.net_mem.grant(tab, CNN_MEM_TAB_NUM);
  if (CNN_LIB_Create(&p, tab, &cl.net) != 1) return {};
  zrk_test::set_float_mode(process);
  CNN_LIB_PROC_IN in{};
  in.blob_num = p.input_num;
  const float* data[2] = {x.data(), kFactors.data()};
  for (int i = 0; i < in.blob_num; ++i) {
    for (int k = 0; k < 4; ++k) in.blobs[i].shape[k] = shapes[i][k];
    in.blobs[i].kind = CNN_LIB_BLOB_FLT32;
    in.blobs[i].data = const_cast<float*>(data[i]);
  }
  in.last_layer = -1;
  CNN_LIB_PROC_OUT out{};
  if (CNN_LIB_Process(cl.net, 0, &in, sizeof(in), &out, sizeof(out)) != 1) return {};
  size_t n = 1;
  for (int k = 0; k < 4; ++k) n *= (size_t)out.blobs[0].shape[k];
  const float* v = static_cast<const float*>(out.blobs[0].data);
  return std::vector<float>(v, v + n);
}

TEST(ThreadBits, EveryWorkerCountGivesTheBitsOfOneInTheCallersMode) {
  // Every worker takes part, whatever else the machine runs.
  const zrk_test::IdleMachine idle;
  const std::vector<float> x = zrk_test::denormal_heavy(kC, kH, kW, 11);
  for (const LayerRow& l : layer_rows()) {
    const Bytes file = model_file(l);
    // The bits of each mode at Process, whatever the mode at Create.
    std::map<std::pair<int, bool>, std::vector<float>> by_process_mode;
    for (const zrk_test::FloatModeRow& m : zrk_test::float_mode_rows()) {
      SCOPED_TRACE(std::string(l.name) + ", " + m.name);
      std::vector<float> one;
      for (int32_t workers : {1, 2, 3, 8, 15}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        const std::vector<float> got = znann(file, l.factors, workers, x, m.create, m.process);
        ASSERT_FALSE(got.empty());
        if (m.process.flush) {
          EXPECT_EQ(zrk_test::denormal_count(got), 0u);
        }
        if (workers > 1) {
          EXPECT_TRUE(zrk_test::same_bits(got, one));
          continue;
        }
        one = got;
        if (l.formula) {
          const std::vector<float> want = l.formula(x, m.process);
          ASSERT_EQ(got.size(), want.size());
          size_t off = 0;
          for (size_t i = 0; i < got.size(); ++i) off += !(got[i] == want[i]);
          EXPECT_EQ(off, 0u) << "outputs off the formula";
        }
      }
      EXPECT_TRUE(zrk_test::same_bits(cnn_lib(file, l.factors, x, m.create, m.process), one))
          << "CNN_LIB_";
      const auto key = std::make_pair(m.process.round, m.process.flush);
      if (by_process_mode.count(key)) {
        EXPECT_TRUE(zrk_test::same_bits(one, by_process_mode[key])) << "another mode at Create";
      } else {
        by_process_mode[key] = one;
      }
    }
  }
}

}  // namespace
}  // namespace cnn_iface_test
