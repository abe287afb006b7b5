// The 8-bit attention decoder (no symbol feedback): int8 weights and
// activations, power-of-two requantisation between the products.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_context.h"

constexpr int32_t kAttRisttBlobs = 8;

struct att_ristretto_model {
  int32_t att_type;  // 0 ReLU, 1 tanh, other: features left as they are
  int32_t bos;
  int32_t embed_input_dim;  // K
  int32_t embed_num_output;
  int32_t num_output;  // H
  int16_t bw_params;
  int16_t bw_layer_in;
  int16_t fl_layer_in;
  int16_t bw_layer_out;
  int16_t fl_layer_out;
  int16_t quant_flag;
  int8_t max_char;
  int8_t min_char;
  int32_t att_shift[6];   // att0 ... att5_decimal_sfift
  int32_t elt_fl_in[4];   // elt0 ... elt3_sum_fl_in
  int32_t elt_fl_out[2];  // elt0, elt1_sum_fl_out
  int32_t tanh_fl_in;
  int32_t softmax1_fl_in;
  int32_t softmax2_fl_in;
  int32_t lstm_fl_in;
  int32_t lstm_c_fl_out;
  int32_t lstm_h_fl_out;
  int32_t negative_expand;
  cnn_blob blobs[kAttRisttBlobs];
};
constexpr uint64_t kAttRisttModelBytes = (sizeof(att_ristretto_model) + 127) / 128 * 128;

// W0: h8, c and the gate sum z; W1 ... W3: per-step scratch; W4: projected
// encoder features P8; W5: int32 accumulators; W6: int8 copy of the input.
struct att_ristretto_instance {
  att_ristretto_model* model;
  cnn_blob work[7];
  uint64_t capacity[8];  // carved bytes of output 0 and W0 ... W6
};
constexpr uint64_t kAttRisttInstanceBytes = (sizeof(att_ristretto_instance) + 127) / 128 * 128;

extern "C" {

int32_t CNN_ATT_RISTT_parse_params(const char* text, const void* paramblobs,
                                   uint64_t paramblobs_size, att_ristretto_model* m);
int32_t CNN_ATT_RISTT_compute_in_out_shape(att_ristretto_instance* inst, cnn_layer* layer);

// Row-major products: X (rows x in) times a held weight (in x out).
// Y8 = clamp(t >> shift, lo, hi), t = acc or trunc(acc + bias[o]).
int32_t cnn_sgemm_cublas_int8(cuda_handle* ctx, const int8_t* X8, const int8_t* W8,
                              const float* bias, int8_t* Y8, int32_t* acc, int32_t rows, int32_t in,
                              int32_t out, int32_t has_bias, int32_t shift, int32_t lo, int32_t hi);
int32_t cnn_sgemm_cublas_int8_o_int32(cuda_handle* ctx, const int8_t* X8, const int8_t* W8,
                                      int32_t* acc, int32_t rows, int32_t in, int32_t out);
// Y = (acc (+ bias[o])) * 2^-((e1 + e2) mod 32).
int32_t cnn_sgemm_cublas_int8_o_float(cuda_handle* ctx, const int8_t* X8, const int8_t* W8,
                                      const float* bias, float* Y, int32_t* acc, int32_t rows,
                                      int32_t in, int32_t out, int32_t has_bias, int32_t e1,
                                      int32_t e2);
// Y = 2^-e * X * W in fp32.
int32_t cnn_sgemm_cublas_float_scaled(cuda_handle* ctx, const float* X, const float* W, float* Y,
                                      int32_t rows, int32_t in, int32_t out, int32_t e);
int32_t CNN_ATT_RISTT_SOFTMAX_CUDNN(cuda_handle* ctx, const float* x, float* y, int32_t type,
                                    int32_t n, int32_t c, int32_t h, int32_t w);

int32_t CNN_ATT_RISTT_lstm_step(att_ristretto_instance* inst, cnn_layer* layer, const int8_t* g8,
                                int8_t* h8, float* c, int32_t T, int32_t N);
void CNN_ATT_RISTT_top1(const float* values, int32_t count, int32_t* symbol, float* score);

}  // extern "C"
