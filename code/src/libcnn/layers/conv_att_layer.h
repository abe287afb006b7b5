// The convolutional attention decoder: attention over N position maps, a
// convolutional LSTM cell and a classifier, greedy for up to 256 steps.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_context.h"

constexpr int32_t kConvAttBlobs = 13;
constexpr int32_t kConvAttMaxSteps = 256;

struct conv_att_conv_record {
  int32_t num_output, kernel_size, stride, pad;
};

struct conv_att_model {
  conv_att_conv_record conv[5];  // identical; the cell reads the first
  int32_t mode, multi_task, test_mode, active_mode, embed_mode;
  int32_t dis_mode;         // most steps decoded
  int32_t bos;              // previous class of the first step
  int32_t embed_input_dim;  // E, classes
  int32_t embed_dim;        // D, blob 7's dimension 1
  int32_t num_output;       // K, state channels
  int32_t kernel_size, pad, stride;
  cnn_blob params[kConvAttBlobs];
};
constexpr uint64_t kConvAttModelBytes = (sizeof(conv_att_model) + 127) / 128 * 128;

// Regions of the five buffers, in floats from each buffer's start.
struct conv_att_layout {
  int64_t t;  // K * S * S, one state map
  // work buffer: h, c, h', c', scores, context, context gates, embedding gates
  int64_t h, c, h2, c2, scores, context, ctx_gates, emb_gates, work;
  int64_t attention;    // state projection + energies; weights, hidden gates, logits at 0
  int64_t probability;  // one-hot, gate sum, probabilities, all at 0
  int64_t embedding;    // D * S * S broadcast plus the D values it is made from
  int64_t projection;   // N * A
};

struct conv_att_instance {
  conv_att_model* model;
  cnn_blob projection, work, attention, probability, embedding;
  uint64_t capacity[6];  // carved bytes: output 0 and the five buffers
};
constexpr uint64_t kConvAttInstanceBytes = (sizeof(conv_att_instance) + 127) / 128 * 128;

extern "C" {

int32_t CNN_CONVATT_parse_params(const char* text, const void* paramblobs, cnn_layer_desc* desc,
                                 conv_att_model* m);
int32_t CNN_CONVATT_parse_conv_params(const char* text, conv_att_conv_record* rec);
int32_t CNN_CONVATT_compute_in_out_shape(conv_att_instance* inst, cnn_layer* layer);
int32_t CNN_CONVATT_lstm_step(conv_att_instance* inst, cnn_layer* layer, int32_t previous);

}  // extern "C"

// Buffer regions for a model and an input of N positions, C channels, S x S.
conv_att_layout conv_att_layout_of(const conv_att_model* m, int64_t N, int64_t C, int64_t S);

namespace conv_att {
// Column-major z (m x n) = y (m x k) * x (k x n), fp32 only (else 0x80000003).
int32_t att_cnn_sgemm_cublas(cuda_handle* ctx, const float* x, const float* y, const float* bias,
                             float* z, int32_t type, int32_t n, int32_t k, int32_t m,
                             int32_t bias_flag);
}  // namespace conv_att
