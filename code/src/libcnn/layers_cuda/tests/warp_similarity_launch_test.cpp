// Launchers of the warping, channel-sample, similarity and constant-plane
// layers: a failed launch reaches the caller as 0x86000000 + e, and the
// element-type gates answer without launching.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "libcnn/layers_cuda/cosine_similarity_layer_cuda.h"
#include "libcnn/layers_cuda/dummy_data_layer_cuda.h"
#include "libcnn/layers_cuda/filter_sample_layer_cuda.h"
#include "libcnn/layers_cuda/flow_warp_layer_cuda.h"
#include "libcnn/layers_cuda/resize_layer_cuda.h"
#include "libcnn/layers_cuda/spatial_transformer_layer_cuda.h"
#include "libcnn/layers_cuda/tmp_similarity_layer_cuda.h"
#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"
#include "libcuda/qdev_host.h"

namespace {

// Any nonzero code serves here. The launchers should return it added to the base, so 13 is
// expected back as 0x8600000D.
constexpr int kLaunchFailure = 13;

// The blob borrows the pointer and owns nothing, so the vector behind it must outlive every call.
// Fields not set here stay zero. shape[4] is set to 1 although ndims is 4, since a zero there
// would turn a product over five dimensions into zero.
cnn_blob blob4(int32_t n, int32_t c, int32_t h, int32_t w, int32_t type, void* data) {
  cnn_blob b{};
  b.ndims = 4;
  b.shape[0] = n;
  b.shape[1] = c;
  b.shape[2] = h;
  b.shape[3] = w;
  b.shape[4] = 1;
  b.type = type;
  b.gpu_data = data;
  return b;
}

// Owns all memory that the launchers receive as raw pointers, and must stay alive while the
// lambdas run. Several outputs share the one out buffer, which is harmless in the first test
// because only status codes are compared there.
struct Buffers {
  std::vector<float> a = std::vector<float>(256, 0.5f);
  std::vector<float> b = std::vector<float>(256, 0.25f);
  std::vector<float> out = std::vector<float>(256, 0.0f);
  std::vector<int32_t> table = std::vector<int32_t>(64, 0);
  std::vector<int8_t> codes = std::vector<int8_t>(1024, 1);
  std::vector<int8_t> codes_out = std::vector<int8_t>(1024, 0);
};

// Each launcher runs three times with the same arguments: normally, with an injected error, and
// normally again. Only the return codes and the error state count.
TEST(WarpSimilarityLaunch, LaunchFailureIsReported) {
  Buffers m;
  cnn_blob in = blob4(1, 2, 4, 4, CNN_DT_FLT32, m.a.data());
  cnn_blob small = blob4(1, 2, 2, 3, CNN_DT_FLT32, m.out.data());
  cnn_blob flow = blob4(1, 2, 4, 4, CNN_DT_FLT32, m.b.data());
  cnn_blob warped = blob4(1, 2, 4, 4, CNN_DT_FLT32, m.out.data());
  cnn_blob plane = blob4(1, 1, 4, 4, CNN_DT_FLT32, m.out.data());
  cnn_layer layer{};
  layer.input_blobs_num = 2;
  layer.input_blobs[0] = &in;
  layer.input_blobs[1] = &flow;
  layer.output_blobs_num = 1;
  // The output blob is stored in the layer by value, while the inputs above are stored as pointers
  // to the local blobs, which must therefore outlive the layer.
  layer.output_blobs[0] = warped;
  flow_warp_instance state{};
  float* A = m.a.data();
  float* B = m.b.data();
  float* O = m.out.data();
  // Wrapping every call in a function without arguments lets one loop drive launchers whose
  // signatures differ. The lambdas capture by reference, so they use the locals above at call
  // time.
  const struct {
    const char* name;
    std::function<int32_t()> call;
  } launchers[] = {
      {"ResampleForward_launch",
       [&] { return ResampleForward_launch(&in, &small, nullptr, nullptr); }},
      {"FlowWarpForward32_launch", [&] { return FlowWarpForward32_launch(&state, &layer); }},
      {"init_ori_grid_fp32_launch",
       [&] { return init_ori_grid_fp32_launch(O, 3, 4, CNN_DT_FLT32, nullptr); }},
      {"stn_map_grid_fp32_launch",
       [&] {
         return stn_map_grid_fp32_launch(B, A, 1, 2, 4, 4, O, 2, 3, 3, CNN_DT_FLT32, nullptr);
       }},
      {"filter_sampel_fp32_launch",
       [&] { return filter_sampel_fp32_launch(A, O, m.table.data(), 1, 3, 4, 4, 2, 0, nullptr); }},
      {"filter_sampel_int8_tensorcore_launch vec32",
       [&] {
         // This launcher appears twice, once per packing, so that both alignments have their error
         // return checked and the trace name tells them apart.
         return filter_sampel_int8_tensorcore_launch(m.codes.data(), m.codes_out.data(),
                                                     m.table.data(), 1, 3, 2, 2, 2, 1, nullptr,
                                                     CNN_VEC_ALIGN_32);
       }},
      {"filter_sampel_int8_tensorcore_launch vec4",
       [&] {
         return filter_sampel_int8_tensorcore_launch(m.codes.data(), m.codes_out.data(),
                                                     m.table.data(), 1, 3, 2, 2, 2, 0, nullptr,
                                                     CNN_VEC_ALIGN_4);
       }},
      {"cnn_cosine_similarity_forward_launch",
       [&] { return cnn_cosine_similarity_forward_launch(A, B, B, O, 2, 3, 5, 2, nullptr); }},
      {"cnn_tmp_similarity_forward_launch",
       [&] {
         return cnn_tmp_similarity_forward_launch(A, B, B, O, 2, 3, 2, 2, 1, 1.0f, nullptr);
       }},
      {"cnn_tmp_similarity_launch",
       [&] { return cnn_tmp_similarity_launch(40, A, B, O, nullptr); }},
      {"mul_launch", [&] { return mul_launch(40, A, B, O, nullptr); }},
      {"div_launch", [&] { return div_launch(40, A, B, O, nullptr); }},
      {"norm_proc_launch", [&] { return norm_proc_launch(40, A, B, O, nullptr); }},
      {"scale_launch", [&] { return scale_launch(40, O, B, 0.5f, nullptr); }},
      {"cnn_dummy_data_fill_launch",
       [&] { return cnn_dummy_data_fill_launch(&plane, 2.0f, nullptr); }},
  };
  for (const auto& l : launchers) {
    SCOPED_TRACE(l.name);
    // A launcher that cannot succeed with these arguments would prove nothing about error
    // reporting, so the test stops here before an error is injected that it might never consume.
    ASSERT_EQ(l.call(), 1);
    qdev::host_inject_launch_error(kLaunchFailure);
    // The cast turns the unsigned base into a negative int32_t, so the sum compares as signed with
    // the returned status.
    EXPECT_EQ(l.call(), (int32_t)0x86000000 + kLaunchFailure);
    // The launcher must have taken the error itself. One left pending could be blamed on a later,
    // healthy launch.
    EXPECT_EQ(qdev::cudaGetLastError(), qdev::cudaSuccess);
    // A further success shows that the injected error hit one launch only and left nothing behind
    // that blocks the next.
    EXPECT_EQ(l.call(), 1);
  }
}

TEST(WarpSimilarityLaunch, TypeGatesLaunchNothing) {
  Buffers m;
  float* O = m.out.data();
  // The sources hold 0.5 and 0.25, so copying or blending them cannot yield -5, and a write to the
  // output shows up as a changed value.
  const float marker = -5.0f;
  m.out.assign(m.out.size(), marker);
  cnn_blob in = blob4(1, 1, 2, 2, CNN_DT_FLT32, m.a.data());
  cnn_blob flow = blob4(1, 2, 2, 2, CNN_DT_FLT32, m.b.data());
  // A return of 1 does not imply that work was done: the fp16 grid, for example, answers 1 and
  // still leaves the buffer alone. The other cases expect one of two distinct refusal codes.
  const struct {
    const char* what;
    std::function<int32_t()> call;
    int32_t want;
  } cases[] = {
      {"grid fp16", [&] { return init_ori_grid_fp32_launch(O, 2, 2, CNN_DT_FLT16, nullptr); }, 1},
      {"grid int8", [&] { return init_ori_grid_fp32_launch(O, 2, 2, CNN_DT_INT8, nullptr); },
       (int32_t)0x86004E21},
      {"grid of no rows", [&] { return init_ori_grid_fp32_launch(O, 0, 2, CNN_DT_FLT32, nullptr); },
       (int32_t)0x80000003},
      {"sampling fp16",
       [&] {
         return stn_map_grid_fp32_launch(O, O, 1, 1, 2, 2, O, 1, 2, 2, CNN_DT_FLT16, nullptr);
       },
       1},
      {"sampling int8",
       [&] { return stn_map_grid_fp32_launch(O, O, 1, 1, 2, 2, O, 1, 2, 2, CNN_DT_INT8, nullptr); },
       (int32_t)0x86004E21},
      {"sampling channel mismatch",
       [&] {
         // The type is fp32 here, so the type gate lets the call through and the refusal comes
         // from the counts, 1 channel against 2.
         return stn_map_grid_fp32_launch(O, O, 1, 1, 2, 2, O, 2, 2, 2, CNN_DT_FLT32, nullptr);
       },
       (int32_t)0x80000003},
      {"resample to fp16",
       [&] {
         // The two output types are answered differently: fp16 is refused, while int8 in the next
         // case returns 1 without writing.
         cnn_blob out = blob4(1, 1, 2, 2, CNN_DT_FLT16, O);
         return ResampleForward_launch(&in, &out, nullptr, nullptr);
       },
       (int32_t)0x80000003},
      {"resample to int8",
       [&] {
         cnn_blob out = blob4(1, 1, 2, 2, CNN_DT_INT8, O);
         return ResampleForward_launch(&in, &out, nullptr, nullptr);
       },
       1},
      {"flow warp of int8",
       [&] {
         // Only the warped input is int8; the flow and the output stay fp32, so the refusal is
         // tied to that input.
         cnn_blob i8 = blob4(1, 1, 2, 2, CNN_DT_INT8, m.codes.data());
         cnn_layer layer{};
         layer.input_blobs_num = 2;
         layer.input_blobs[0] = &i8;
         layer.input_blobs[1] = &flow;
         layer.output_blobs[0] = blob4(1, 1, 2, 2, CNN_DT_FLT32, O);
         flow_warp_instance state{};
         return FlowWarpForward32_launch(&state, &layer);
       },
       (int32_t)0x80000003},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.want);
    // All cases share this buffer, so the first changed value ends the test; otherwise later cases
    // would be blamed for the same write.
    for (float v : m.out) ASSERT_EQ(v, marker);
  }
}

}  // namespace
