// Single-layer models written from the container format, run through the
// ZNANN_ calls and the compact CNN_LIB_ calls on fp32 inputs and compared
// with PyTorch in float64: ceil-mode max pooling, integer powers of negative
// and zero bases, dilated deconvolution, roi pooling and align over rois in
// any image order; the layers no kernel runs, refused at model or instance
// sizing; and a fixed-point BN fed floats with a layer behind it, against
// its rounding rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "interface_rig.h"
#include "single_layer_rig.h"
#include "libcnn/interface/cnn_lib_interface.h"
#include "libcuda/qdev_host.h"
#include "testkit/python_ref.h"

namespace cnn_iface_test {
namespace {

using Input = LayerInput;

struct Case {
  std::string name;
  std::string type;
  std::string hyper;
  std::vector<zrk_test::CnnBlob> blobs;
  std::vector<Input> inputs;
  std::vector<int32_t> out_shape;
  // Prints the expected output, flattened; the inputs are x0, x1 ... as
  // float64 tensors and the blobs b0, b1 ...
  std::string torch;
  // Layers behind it, the last one's output read.
  std::vector<zrk_test::CnnLayer> after;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string py_list(const std::vector<float>& v) {
  std::ostringstream s;
  s.precision(9);
  s << "[";
  for (size_t i = 0; i < v.size(); ++i) s << (i ? "," : "") << v[i];
  s << "]";
  return s.str();
}

std::string py_shape(const std::vector<int32_t>& d) {
  std::string s;
  for (size_t i = 0; i < d.size(); ++i) s += (i ? "," : "") + std::to_string(d[i]);
  return s;
}

std::vector<float> reference(const Case& c) {
  std::string s =
      "import torch, torchvision\nimport torch.nn.functional as F\n"
      "torch.set_default_dtype(torch.float64)\n";
  for (size_t i = 0; i < c.inputs.size(); ++i)
    s += "x" + std::to_string(i) + " = torch.tensor(" + py_list(c.inputs[i].values) +
         ", dtype=torch.float64).reshape(" + py_shape(c.inputs[i].shape) + ")\n";
  for (size_t i = 0; i < c.blobs.size(); ++i)
    s += "b" + std::to_string(i) + " = torch.tensor(" + py_list(c.blobs[i].data) +
         ", dtype=torch.float64).reshape(" + py_shape(c.blobs[i].dims) + ")\n";
  s += "y = " + c.torch + "\n";
  s += "print(' '.join('%.12g' % v for v in y.flatten().tolist()))\n";
  return direct_rig::python_floats(s);
}

zrk_test::CnnModel model_of(const Case& c) {
  zrk_test::CnnModel m = single_layer_model({c.type, c.hyper, c.blobs, c.inputs});
  for (const zrk_test::CnnLayer& a : c.after) m.layers.push_back(a);
  return m;
}

ZNANN_BLOB_DESC znann_desc(const Input& in, bool data) {
  ZNANN_BLOB_DESC d =
      f32_desc(in.shape[1], in.shape[2], in.shape[3], data ? in.values.data() : nullptr);
  d.dims[0] = in.shape[0];
  d.format = ZNANN_FORMAT_PLANE;
  return d;
}

// *stage: 0 model, 1 instance, 2 process (where a refusal came from).
int32_t run_znann(const Case& c, std::vector<float>* got, std::vector<int32_t>* dims,
                  int* stage) {
  ZnannRun zn;
  *stage = 0;
  int32_t st = zn.open(stored(model_of(c), Form::plain));
  if (st != 1) return st;
  *stage = 1;
  std::vector<ZNANN_BLOB_DESC> shapes, blobs;
  for (const Input& in : c.inputs) {
    shapes.push_back(znann_desc(in, false));
    blobs.push_back(znann_desc(in, true));
  }
  st = zn.create(create_param(shapes));
  if (st != 1) return st;
  *stage = 2;
  ZNANN_PROC_OUT out{};
  st = zn.process(proc_in(blobs), &out);
  if (st != 1) return st;
  if (out.blob_num != 1) return 0;
  *got = out_values(out.blobs[0]);
  dims->assign(out.blobs[0].dims, out.blobs[0].dims + out.blobs[0].ndims);
  return st;
}

int32_t run_cnn_lib(const Case& c, std::vector<float>* got, std::vector<int32_t>* dims,
                    int* stage) {
  CnnLibRun cl;
  *stage = 0;
  int32_t st = cl.open(stored(model_of(c), Form::plain));
  if (st != 1) return st;
  *stage = 1;
  CNN_LIB_CREATE_PARAM p{};
  p.input_num = (int32_t)c.inputs.size();
  for (size_t i = 0; i < c.inputs.size(); ++i)
    for (int k = 0; k < 4; ++k) p.input_shape[i][k] = c.inputs[i].shape[k];
  p.output_num = 1;
  p.output_sel[0][0] = -1;
  p.output_sel[0][1] = -1;
  p.cuda = cl.ctx;
  p.model = cl.model;
  CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM];
  st = CNN_LIB_GetMemSize(&p, tab);
  if (st != 1) return st;
  cl.net_mem.grant(tab, CNN_MEM_TAB_NUM);
  st = CNN_LIB_Create(&p, tab, &cl.net);
  if (st != 1) return st;
  *stage = 2;
  CNN_LIB_PROC_IN in{};
  in.blob_num = (int32_t)c.inputs.size();
  for (size_t i = 0; i < c.inputs.size(); ++i) {
    for (int k = 0; k < 4; ++k) in.blobs[i].shape[k] = c.inputs[i].shape[k];
    in.blobs[i].kind = CNN_LIB_BLOB_FLT32;
    in.blobs[i].data = const_cast<float*>(c.inputs[i].values.data());
  }
  in.last_layer = -1;
  CNN_LIB_PROC_OUT out{};
  st = CNN_LIB_Process(cl.net, 0, &in, sizeof(in), &out, sizeof(out));
  if (st != 1) return st;
  size_t n = 1;
  for (int k = 0; k < 4; ++k) n *= (size_t)out.blobs[0].shape[k];
  const float* v = static_cast<const float*>(out.blobs[0].data);
  got->assign(v, v + n);
  dims->assign(out.blobs[0].shape, out.blobs[0].shape + 4);
  return st;
}

std::vector<float> ramp(size_t n, float from, float step) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = from + step * (float)i;
  return v;
}

// Deterministic values in [lo, hi), spread so that maxima are unique.
std::vector<float> spread(size_t n, uint32_t seed, float lo, float hi) {
  std::vector<float> v(n);
  uint32_t s = seed * 2654435761u + 1u;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    v[i] = lo + (hi - lo) * (float)(s >> 8) / 16777216.0f;
  }
  return v;
}

size_t count_of(const std::vector<int32_t>& d) {
  size_t n = 1;
  for (int32_t x : d) n *= (size_t)x;
  return n;
}

Case pooling(const std::string& name, int h, int w, int k, int s) {
  Case c;
  c.name = name;
  c.type = "Pooling";
  c.hyper = "pool:MAX,kernel_size:" + std::to_string(k) + ",stride:" + std::to_string(s) +
            ",pad:0,ceil_mode:1";
  c.inputs = {{{1, 2, h, w}, spread((size_t)2 * h * w, 3, -3.0f, -1.0f)}};
  // The rounded-up extent keeps a last window that starts past the input,
  // which PyTorch drops; that row and column hold 0.
  const int oh = (int)std::ceil((double)(h - k) / s) + 1;
  const int ow = (int)std::ceil((double)(w - k) / s) + 1;
  c.out_shape = {1, 2, oh, ow};
  c.torch = "F.max_pool2d(x0, " + std::to_string(k) + ", " + std::to_string(s) +
            ", ceil_mode=True)\ny = F.pad(y, (0, " + std::to_string(ow) + " - y.shape[3], 0, " +
            std::to_string(oh) + " - y.shape[2]))";
  return c;
}

Case power(const std::string& name, int p, float scale, float shift) {
  Case c;
  c.name = name;
  c.type = "Power";
  char h[96];
  std::snprintf(h, sizeof(h), "power:%d,scale:%.9g,shift:%.9g", p, scale, shift);
  c.hyper = h;
  // Bases from -2.5 to 2.5 in steps of 0.25 (zero among them) when scale 1.
  c.inputs = {{{1, 1, 3, 7}, ramp(21, -2.5f, 0.25f)}};
  c.out_shape = {1, 1, 3, 7};
  char t[128];
  std::snprintf(t, sizeof(t), "torch.pow(x0 * %.9g + %.9g, %d)", scale, shift, p);
  c.torch = t;
  return c;
}

Case deconvolution(int dilation, int stride, int pad, int group) {
  Case c;
  c.name = "deconv_d" + std::to_string(dilation) + "_s" + std::to_string(stride) + "_p" +
           std::to_string(pad) + "_g" + std::to_string(group);
  c.type = "Deconvolution";
  const int cin = 2 * group, cout = 3 * group, k = 3, h = 4, w = 5;
  c.hyper = "num_output:" + std::to_string(cout) + ",kernel_size:3,stride:" +
            std::to_string(stride) + ",pad:" + std::to_string(pad) +
            ",dilation:" + std::to_string(dilation) + ",group:" + std::to_string(group) +
            ",bias_term:1";
  c.blobs = {{{cin, cout / group, k, k}, spread((size_t)cin * cout / group * k * k, 5, -1, 1)},
             {{1, 1, 1, cout}, spread((size_t)cout, 6, -1, 1)}};
  c.inputs = {{{1, cin, h, w}, spread((size_t)cin * h * w, 7, -2, 2)}};
  c.out_shape = {1, cout, (h - 1) * stride - 2 * pad + dilation * (k - 1) + 1,
                 (w - 1) * stride - 2 * pad + dilation * (k - 1) + 1};
  c.torch = "F.conv_transpose2d(x0, b0, b1.flatten(), stride=" + std::to_string(stride) +
            ", padding=" + std::to_string(pad) + ", groups=" + std::to_string(group) +
            ", dilation=" + std::to_string(dilation) + ")";
  return c;
}

// Six rois over a batch of two 2 x 9 x 11 maps, their image indexes in the
// given order.
Case rois(const std::string& name, const std::string& type, const std::vector<int>& order) {
  Case c;
  c.name = name;
  c.type = type;
  const float boxes[6][4] = {{0, 0, 7, 5},  {2, 1, 12, 9},   {4.5f, 3, 9, 8},
                             {1, 2, 5, 16}, {0, 0, 20, 17}, {6, 6.5f, 19, 11}};
  std::vector<float> r;
  for (int i = 0; i < 6; ++i) {
    r.push_back((float)order[(size_t)i]);
    for (float b : boxes[i]) r.push_back(b);
  }
  c.inputs = {{{2, 2, 9, 11}, spread(2 * 2 * 9 * 11, 9, -2, 2)}, {{6, 5, 1, 1}, r}};
  c.out_shape = {6, 2, 2, 3};
  if (type == "ROIPooling") {
    c.hyper = "pooled_w:3,pooled_h:2,spatial_scale:0.5";
    c.torch = "torchvision.ops.roi_pool(x0, x1.reshape(-1, 5), output_size=(2, 3), "
              "spatial_scale=0.5)";
  } else {
    c.hyper = "pooled_w:3,pooled_h:2,spatial_scale:0.5,sampling_ratio:2,sampling_type:0";
    c.torch = "torchvision.ops.roi_align(x0, x1.reshape(-1, 5), output_size=(2, 3), "
              "spatial_scale=0.5, sampling_ratio=2, aligned=False)";
  }
  return c;
}

std::vector<Case> cases() {
  std::vector<Case> v = {
      pooling("max_ceil_k1_s2_4x4", 4, 4, 1, 2),
      pooling("max_ceil_k1_s3_5x7", 5, 7, 1, 3),
      pooling("max_ceil_k2_s3_6x6", 6, 6, 2, 3),
      power("power2_negative_bases", 2, 1.0f, 0.0f),
      power("power3_negative_bases", 3, 1.0f, 0.0f),
      power("power3_scaled_shifted", 3, 1.5f, -0.75f),
      power("power0_zero_base", 0, 1.0f, 0.0f),
      power("power_minus1_negative_bases", -1, 1.0f, 0.125f),
      deconvolution(2, 1, 0, 1),
      deconvolution(3, 1, 0, 1),
      deconvolution(2, 2, 1, 1),
      deconvolution(3, 2, 2, 2),
      deconvolution(1, 2, 1, 1),
  };
  for (const char* t : {"ROIPooling", "ROIAlign"}) {
    v.push_back(rois(std::string(t) + "_grouped", t, {0, 0, 0, 1, 1, 1}));
    v.push_back(rois(std::string(t) + "_alternating", t, {0, 1, 0, 1, 0, 1}));
    v.push_back(rois(std::string(t) + "_second_image_first", t, {1, 1, 0, 0, 0, 1}));
  }
  return v;
}

struct Road {
  const char* name;
  int32_t (*run)(const Case&, std::vector<float>*, std::vector<int32_t>*, int*);
};
const Road kRoads[] = {{"ZNANN_", run_znann}, {"CNN_LIB_", run_cnn_lib}};

class SingleLayer : public ::testing::TestWithParam<Case> {};

TEST_P(SingleLayer, MatchesTorchThroughBothInterfaces) {
  const Case& c = GetParam();
  const std::vector<float> want = reference(c);
  ASSERT_EQ(want.size(), count_of(c.out_shape));
  for (const Road& r : kRoads) {
    SCOPED_TRACE(r.name);
    std::vector<float> got;
    std::vector<int32_t> dims;
    int stage;
    ASSERT_EQ(r.run(c, &got, &dims, &stage), 1);
    EXPECT_EQ(dims, c.out_shape);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      if (std::isinf(want[i])) {
        EXPECT_EQ(got[i], want[i]) << i;
        continue;
      }
      EXPECT_NEAR(got[i], want[i], 1e-3 * std::fmax(1.0, std::fabs(want[i]))) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SingleLayer, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// Models no kernel can run: refused by model sizing and model creation of
// both interfaces with the status a process would have given.
TEST(SingleLayerLimits, RefusedAtModelSizing) {
  const std::string fl = "fl_layer_in:4,fl_layer_out:3,fl_params:5,";
  const std::vector<zrk_test::CnnBlob> grouped = {
      {{4, 2, 1, 1}, std::vector<float>(8, 1.0f)}, {{4, 1, 1, 1}, std::vector<float>(4, 2.0f)}};
  // Each refused model, and a runnable twin whose memory creation is given.
  const struct {
    const char* type;
    std::string hyper;
    int inputs;
    std::vector<zrk_test::CnnBlob> blobs;
    const char* runnable_type;
    std::string runnable_hyper;
    int32_t status = (int32_t)0x86004E21;
    bool twin_runs = true;  // else its output (int8) is not one the interfaces give
  } rows[] = {
      {"Eltwise", "operation:PROD", 3, {}, "Eltwise", "operation:SUM"},
      {"Eltwise", "operation:MAX", 3, {}, "Eltwise", "operation:SUM"},
      {"Eltwise", "operation:MAX", 4, {}, "Eltwise", "operation:SUM"},
      // No int8 road runs groups.
      {"ConvolutionRistretto", fl + "num_output:4,kernel_size:1,group:2", 1, grouped,
       "ConvolutionRistretto", fl + "num_output:4,kernel_size:1,group:1", (int32_t)0x86004E21,
       false},
      // The window pooling has no average road (a process answered 0x80000003).
      {"ASI_Pooling", "pool:AVE,kernel_size:2", 1, {}, "ASI_Pooling", "pool:MAX,kernel_size:2",
       (int32_t)0x80000003},
      // The landmark decode takes two or five bottoms, the region proposal
      // two or four.
      {"YoloOutputLand",
       "nms_thresh:0.4,conf_thresh:0.5,num_classes:2,num_anchors:2,anchors:1,1,2,1.5,coords:4,"
       "absolute:0,num_lands:2,lands:3,3,4.5,1.5,refine:1",
       3, {}, "Eltwise", "operation:SUM"},
      {"YoloProposal", "num_anchors:2,num_classes:3,dw:16,anchors:1,2,3,1.5,conf_thresh:0.5", 3,
       {}, "Eltwise", "operation:SUM", (int32_t)0x80000031},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.type << " " << row.hyper << " x" << row.inputs);
    Case c;
    c.type = row.type;
    c.hyper = row.hyper;
    c.blobs = row.blobs;
    for (int i = 0; i < row.inputs; ++i) c.inputs.push_back({{1, 4, 2, 2}, std::vector<float>(16, 1.0f)});
    const zrk_test::Bytes file = stored(model_of(c), Form::plain);
    ZnannRun zn;
    EXPECT_EQ(zn.open(file), row.status);
    CnnLibRun cl;
    EXPECT_EQ(cl.open(file), row.status);
    // Creation refuses it the same way, given the memory of the runnable
    // twin.
    zrk_test::CnnModel twin = model_of(c);
    twin.layers[1].type = row.runnable_type;
    twin.layers[1].hyper = row.runnable_hyper;
    if (std::string(row.type) == "ConvolutionRistretto")
      twin.layers[1].blobs = {{{4, 4, 1, 1}, std::vector<float>(16, 1.0f)},
                              {{4, 1, 1, 1}, std::vector<float>(4, 2.0f)}};
    bool made = true;
    EXPECT_EQ(znann_create_model_in(file, stored(twin, Form::plain), &made), row.status);
    EXPECT_FALSE(made);
    // The twin runs through both interfaces.
    if (!row.twin_runs) continue;
    Case t = c;
    t.type = row.runnable_type;
    t.hyper = row.runnable_hyper;
    t.blobs = twin.layers[1].blobs;
    for (const Road& r : kRoads) {
      SCOPED_TRACE(r.name);
      std::vector<float> got;
      std::vector<int32_t> dims;
      int stage;
      EXPECT_EQ(r.run(t, &got, &dims, &stage), 1);
    }
  }
}

// Limits that depend on the inputs: refused by instance sizing, not first by
// a process.
Case resize(const std::string& size) {
  Case c;
  c.name = "resize " + size;
  c.type = "Resize";
  c.hyper = size;
  c.inputs = {{{1, 2, 6, 6}, spread(72, 4, -1, 1)}};
  return c;
}

// Detection rows of the given width routed to one keypoint category.
Case keypoint_rows(int32_t cols) {
  Case c;
  c.name = "keypoint rows of " + std::to_string(cols);
  c.type = "YoloKeypointProposal";
  c.hyper = "num_kp_classes:1,max_kp_cat_num:2,kp_obj_index:1,conf_thresh:0";
  c.inputs = {{{1, 2, 1, 1}, {200, 100}}, {{2, cols, 1, 1}, spread((size_t)(2 * cols), 8, 0, 1)}};
  return c;
}

// A fixed-point 1 x 1 convolution of 4 channels; quanti_out:1 gives int8
// codes, which the interfaces do not give back.
Case fixed_point_conv(int quanti_out) {
  Case c;
  c.name = "fixed-point convolution, quanti_out " + std::to_string(quanti_out);
  c.type = "ConvolutionRistretto";
  c.hyper = "fl_layer_in:4,fl_layer_out:3,fl_params:5,num_output:4,kernel_size:1,quanti_out:" +
            std::to_string(quanti_out);
  c.blobs = {{{4, 4, 1, 1}, std::vector<float>(16, 1.0f)},
             {{4, 1, 1, 1}, std::vector<float>(4, 2.0f)}};
  c.inputs = {{{1, 4, 2, 2}, spread(16, 5, -1, 1)}};
  return c;
}

// Detection output over three rois of the given width, two classes; the
// scores pass the threshold.
Case frcn_rois(int32_t cols) {
  Case c;
  c.name = "detection output over rois of " + std::to_string(cols);
  c.type = "FrcnOutput";
  c.hyper = "nms_thresh:0.5,conf_thresh:0.5,bg_index:0";
  std::vector<float> rois;
  for (int r = 0; r < 3; ++r) {
    std::vector<float> row((size_t)cols, 0.0f);
    const float box[4] = {10.0f + 30 * r, 12.0f, 30.0f + 30 * r, 40.0f};
    for (int k = 0; k < 4 && 1 + k < cols; ++k) row[(size_t)(1 + k)] = box[k];
    rois.insert(rois.end(), row.begin(), row.end());
  }
  c.inputs = {{{3, cols, 1, 1}, rois},
              {{3, 2, 1, 1}, {0.1f, 0.9f, 0.2f, 0.8f, 0.3f, 0.7f}},
              {{3, 8, 1, 1}, std::vector<float>(24, 0.0f)},
              {{1, 3, 1, 1}, {100, 120, 1}}};
  return c;
}

Case pooling_window(const std::string& hyper, const std::vector<int32_t>& shape) {
  Case c;
  c.name = "pooling " + hyper;
  c.type = "Pooling";
  c.hyper = hyper;
  c.inputs = {{shape, spread(count_of(shape), 10, -1, 1)}};
  return c;
}

TEST(SingleLayerLimits, RefusedAtInstanceSizing) {
  Case align = rois("align_4_columns_two_images", "ROIAlign", {0, 0, 0, 0, 0, 0});
  std::vector<float> four;
  for (size_t i = 0; i < align.inputs[1].values.size(); ++i)
    if (i % 5 != 0) four.push_back(align.inputs[1].values[i]);
  align.inputs[1] = {{6, 4, 1, 1}, four};
  Case align_one = align;
  align_one.name = "align_4_columns_one_image";
  align_one.inputs[0].shape[0] = 1;
  align_one.inputs[0].values.resize(2 * 9 * 11);
  // Each refused case beside a neighbour that passes creation (stage 2);
  // run: the neighbour's process succeeds too.
  const struct {
    Case c;
    int32_t status;
    int stage;
    bool run;
  } rows[] = {
      {align, (int32_t)0x86004E21, 1, false},
      {align_one, 1, 2, true},
      // Smaller on both sides has no kernel; on one side it runs.
      {resize("img_width:3,img_height:4"), (int32_t)0x86004E21, 1, false},
      {resize("zoom_factor:0.5"), (int32_t)0x86004E21, 1, false},
      {resize("img_width:3,img_height:6"), 1, 2, true},
      {keypoint_rows(5), (int32_t)0x86004E21, 1, false},
      {keypoint_rows(8), (int32_t)0x86004E21, 1, false},
      {keypoint_rows(7), 1, 2, false},
      {fixed_point_conv(1), (int32_t)0x86004E21, 1, false},
      {fixed_point_conv(0), 1, 2, true},
      // The decode reads rois of 5 or 7 values.
      {frcn_rois(6), (int32_t)0x86004E21, 1, false},
      {frcn_rois(4), (int32_t)0x86004E21, 1, false},
      {frcn_rois(5), 1, 2, true},
      {frcn_rois(7), 1, 2, true},
      // A window larger than the padded input, though a long step leaves
      // the rounded-up shape rule one output (or a step of 1 none); the
      // window of the padded input itself runs.
      {pooling_window("pool:AVE,kernel_h:1,kernel_w:3,stride:64", {1, 2, 3, 1}),
       (int32_t)0x80000031, 1, false},
      {pooling_window("pool:AVE,kernel_h:1,kernel_w:1,stride:64", {1, 2, 3, 1}), 1, 2, true},
      {pooling_window("pool:MAX,kernel_size:1000,stride:1000,pad:3", {1, 1, 8, 8}),
       (int32_t)0x80000031, 1, false},
      {pooling_window("pool:MAX,kernel_size:15,stride:1,pad:3", {1, 1, 8, 8}),
       (int32_t)0x80000031, 1, false},
      {pooling_window("pool:MAX,kernel_size:14,stride:1000,pad:3", {1, 1, 8, 8}), 1, 2, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.c.name);
    for (const Road& r : kRoads) {
      SCOPED_TRACE(r.name);
      std::vector<float> got;
      std::vector<int32_t> dims;
      int stage;
      const int32_t st = r.run(row.c, &got, &dims, &stage);
      EXPECT_EQ(stage, row.stage);
      if (row.status != 1 || row.run) {
        EXPECT_EQ(st, row.status);
      }
    }
  }
}

// BN codes: the rounded and saturated value (fl_layer_out's units).
int32_t bn_code(double r) {
  r = std::fmax(r, -127.0);
  return r >= 127.0 ? 127 : (int32_t)std::floor(r + 0.5);
}

// A fixed-point BN fed floats writes int8 codes, and the layer behind it is
// sized for them: it runs, or is refused by instance sizing. A 1 x 1
// identity fixed-point convolution with float output reads the codes back
// (code / 2^3), packed by 4 (capability 6.1) or by 32 (7.5).
TEST(SingleLayerLimits, FixedPointBnFedFloatsSizesTheLayerBehindIt) {
  const int32_t C = 5;
  const std::vector<int32_t> shape = {1, C, 3, 3};
  const std::vector<float> scale = {3, -2, 1, 5, -7}, shift = {1, -40, 9, 0, 60};
  enum Then { kSame, kRectified, kSoftmax, kMax3, kAve3 };  // what the layer between does to the codes
  const struct {
    const char* type;
    std::string hyper;
    bool own_top;  // else in place on the BN's output
    Then then;
    int32_t status;
  } rows[] = {
      {nullptr, "", true, kSame, 1},  // the read-out right behind the BN
      {"ReLU", "", false, kRectified, 1},
      {"ReLU", "", true, kRectified, 1},
      {"ReLU_None", "", true, kRectified, 1},
      {"Dropout", "", true, kSame, 1},
      {"Pooling", "pool:MAX,kernel_size:1,stride:1", true, kSame, 1},
      // 3 x 3 windows over the codes; the padding never wins.
      {"Pooling", "pool:MAX,kernel_size:3,stride:1,pad:1", true, kMax3, 1},
      // The padding counts in the divisor: every window holds 9 cells.
      {"Pooling", "pool:AVE,kernel_size:3,stride:1,pad:1", true, kAve3, 1},
      // Over the channels' values (code / 2^3), in floats, which the
      // read-out passes on.
      {"Softmax", "", true, kSoftmax, 1},
      // No int8 kernel: refused with the instance.
      {"ReLU", "negative_slope:0.1", false, kSame, (int32_t)0x86004E21},
      {"ReLU", "negative_slope:0.1", true, kSame, (int32_t)0x86004E21},
      {"TanH", "", true, kSame, (int32_t)0x86004E21},
  };
  for (const int major : {6, 7}) {
    qdev::host_override_capability(major, major == 6 ? 1 : 5);
    for (const auto& row : rows) {
      SCOPED_TRACE(testing::Message() << "capability " << major << " "
                                      << (row.type ? row.type : "none") << " " << row.hyper
                                      << (row.own_top ? "" : " in place"));
      Case c;
      c.type = "BNQuantize";
      c.hyper = "fl_layer_in:4,fl_layer_out:3";
      c.blobs = {{{1, C, 1, 1}, scale}, {{1, C, 1, 1}, shift}, {{1, 4, 1, 1}, {0, 0, 2, 1}}};
      c.inputs = {{shape, spread(count_of(shape), 31, -6.0f, 6.0f)}};
      std::string codes = "y0";
      if (row.type != nullptr) {
        zrk_test::CnnLayer l;
        l.name = "between";
        l.type = row.type;
        l.hyper = row.hyper;
        l.bottoms = {"y0"};
        l.tops = {row.own_top ? "z" : "y0"};
        c.after.push_back(l);
        codes = l.tops[0];
      }
      c.after.push_back(zrk_test::cnn_int8_readout_layer(C, codes, "floats"));
      const std::vector<float>& x = c.inputs[0].values;
      for (const Road& r : kRoads) {
        SCOPED_TRACE(r.name);
        std::vector<float> got;
        std::vector<int32_t> dims;
        int stage;
        const int32_t st = r.run(c, &got, &dims, &stage);
        EXPECT_EQ(st, row.status);
        if (row.status != 1) {
          EXPECT_EQ(stage, 1);
          continue;
        }
        if (st != 1) continue;
        EXPECT_EQ(dims, shape);
        if (got.size() != x.size()) {
          ADD_FAILURE() << got.size() << " values";
          continue;
        }
        std::vector<int32_t> codes_of_bn(x.size());
        for (size_t i = 0; i < x.size(); ++i) {
          const int k = (int)((i / 9) % (size_t)C);
          const int32_t q = bn_code((double)(x[i] * 16.0f));
          // Scale at length 2 and shift at length 1, brought to length 3.
          const int32_t code = bn_code(scale[k] * 2.0 * q / 16.0 + shift[k] * 4.0);
          codes_of_bn[i] = row.then == kRectified ? std::max(code, 0) : code;
        }
        if (row.then == kMax3 || row.then == kAve3) {
          std::vector<int32_t> pooled(x.size());
          for (size_t i = 0; i < x.size(); ++i) {
            const int k = (int)(i / 9), y = (int)(i % 9) / 3, xx = (int)(i % 3);
            int32_t m = -1000, sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx)
                if (y + dy >= 0 && y + dy < 3 && xx + dx >= 0 && xx + dx < 3) {
                  const int32_t v = codes_of_bn[(size_t)k * 9 + (y + dy) * 3 + xx + dx];
                  m = std::max(m, v);
                  sum += v;
                }
            const float mean = std::max((float)sum / 9.0f, -127.0f);
            pooled[i] = row.then == kMax3 ? m : (mean >= 127.0f ? 127 : (int32_t)std::floor(mean + 0.5f));
          }
          codes_of_bn = pooled;
        }
        std::vector<float> want(x.size());
        for (size_t i = 0; i < x.size(); ++i) want[i] = (float)codes_of_bn[i] / 8.0f;
        if (row.then != kSoftmax) {
          EXPECT_EQ(got, want);
          continue;
        }
        for (size_t p = 0; p < 9; ++p) {
          double sum = 0;
          for (int k = 0; k < C; ++k) sum += std::exp(want[(size_t)k * 9 + p]);
          for (int k = 0; k < C; ++k) {
            const size_t i = (size_t)k * 9 + p;
            const double v = std::exp(want[i]) / sum;
            EXPECT_NEAR(got[i], v, 1e-5 * v) << i;
          }
        }
      }
    }
  }
  qdev::host_override_capability(0, 0);
}

}  // namespace
}  // namespace cnn_iface_test
