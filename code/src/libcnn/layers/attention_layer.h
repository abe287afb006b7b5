// The recurrent attention decoder's records and the routines its decoding
// loop shares with the model and instance code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_context.h"

constexpr uint64_t kAttModelBytes = 1664;
constexpr int32_t kAttMaxBlobs = 10;

struct att_model {
  int32_t mode;  // 3: no symbol feedback; 4 behaves as 0
  int32_t bos;
  int32_t embed_input_dim;   // K
  int32_t embed_num_output;  // E
  int32_t num_output;        // H
  int32_t is_softmax_out;
  int32_t max_att_num;
  int32_t blob_count;
  cnn_blob blobs[kAttMaxBlobs];
};
static_assert(sizeof(att_model) <= kAttModelBytes, "att_model fits its record");

// W0: h, c, g and the gate sum z; W1..W3: per-step scratch; W4: projected
// encoder features; W5: device copy of a host-only input; W6: attention
// records (host).
struct att_instance {
  att_model* model;
  cnn_blob work[7];
  uint64_t capacity[9];  // carved bytes of output 0, output 1 and W0 ... W6
};
constexpr uint64_t kAttInstanceBytes = (sizeof(att_instance) + 127) / 128 * 128;

extern "C" {

int32_t CNN_ATT_parse_params(const char* text, const void* paramblobs, uint64_t paramblobs_size,
                             att_model* m);
int32_t CNN_ATT_compute_in_out_shape(att_instance* inst, cnn_layer* layer);

// Y[r][o] = sum_k X[r][k] * W[o][k] (+ bias[o]), row-major fp32.
int32_t att_cnn_sgemm_cublas(cuda_handle* ctx, const float* X, const float* W, const float* bias,
                             float* Y, int32_t type, int32_t rows, int32_t in, int32_t out,
                             int32_t add_bias);
// Softmax over c for every (n, h, w).
int32_t CNN_ATT_SOFTMAX_CUDNN(cuda_handle* ctx, const float* x, float* y, int32_t type, int32_t n,
                              int32_t c, int32_t h, int32_t w);
void CNN_ATT_set_blob_shape(cnn_blob* blob, int32_t ndims, int32_t n, int32_t c, int32_t h,
                            int32_t w);

int32_t CNN_ATT_lstm_step(att_instance* inst, cnn_layer* layer, const float* g, float* h, float* c,
                          const float* emb, int32_t T, int32_t N, const int32_t* symbols);
// Host/device copy on the layer's stream, waited for; else on the default
// stream. Failures are logged and returned as device errors.
int32_t CNN_ATT_host_copy(const cnn_layer* layer, void* dst, const void* src, size_t bytes,
                          qdev::cudaMemcpyKind kind);

// The results are written to output 0's host data; its device data gets the
// same values, so that a caller reading either sees them.
int32_t CNN_ATT_mirror_output(const cnn_layer* layer, const cnn_blob* out);

void CNN_ATT_top5(const float* values, int32_t count, int32_t* symbols, float* scores);

}  // extern "C"
