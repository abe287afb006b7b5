// Convolutional LSTM launchers: 128 threads per block, one value per thread.
#include "libcnn/layers_cuda/conv_lstm_layer_cuda.h"

#include "libcnn/layers_cuda/conv_lstm_kernel.h"

extern "C" {

int32_t conv_att_vector_add_launch(int32_t n, const float* a, const float* b, const float* c,
                                   float* out, qdev::cudaStream_t stream) {
  const qdev::dim3 grid(cnn_blocks(n, 128));
  if (c == nullptr)
    qdev::launch(grid, qdev::dim3(128), stream, conv_att_vector_add{n, a, b, out});
  else
    qdev::launch(grid, qdev::dim3(128), stream, conv_att_vector_add2{n, a, b, c, out});
  return CNN_LAUNCH_RESULT(c == nullptr ? "conv_att_vector_add" : "conv_att_vector_add2");
}

int32_t conv_lstm_unit_launch(int32_t n, const float* c, const float* gates, float forget,
                              float* c_out, float* h_out, qdev::cudaStream_t stream) {
  qdev::launch(qdev::dim3(cnn_blocks(n, 128)), qdev::dim3(128), stream,
               conv_lstm_unit{n, c, gates, forget, c_out, h_out});
  return CNN_LAUNCH_RESULT("conv_lstm_unit");
}

int32_t cnn_conv_attention_launch2(int32_t n, const float* a, const float* b, const float* c,
                                   float* out, qdev::cudaStream_t stream) {
  const qdev::dim3 grid(cnn_blocks(n, 128));
  if (c == nullptr)
    qdev::launch(grid, qdev::dim3(128), stream, vector_add{n, a, b, out});
  else
    qdev::launch(grid, qdev::dim3(128), stream, vector_add2{n, a, b, c, out});
  return CNN_LAUNCH_RESULT(c == nullptr ? "vector_add" : "vector_add2");
}

int32_t conv_att_unit_launch(int32_t n, const float* c_prev, const float* gates, float forget,
                             float* c_out, float* h_out, int32_t batch, qdev::cudaStream_t stream) {
  qdev::launch(qdev::dim3(cnn_blocks(n, 256), batch > 0 ? (unsigned)batch : 0u), qdev::dim3(256),
               stream, conv_att_unit_kernel{n, c_prev, gates, forget, c_out, h_out});
  return CNN_LAUNCH_RESULT("conv_att_unit_kernel");
}

int32_t cnn_conv_attention_launch(int32_t n, float alpha, const float* src, float* dst,
                                  qdev::cudaStream_t stream) {
  qdev::launch(qdev::dim3(cnn_blocks(n, 128)), qdev::dim3(128), stream,
               alpha_mul_cuda{n, alpha, src, dst});
  return CNN_LAUNCH_RESULT("alpha_mul_cuda");
}

int32_t alpha_mul_launch(int32_t n, float alpha, const float* src, float* dst,
                         qdev::cudaStream_t stream) {
  qdev::launch(qdev::dim3(cnn_blocks(n, 128)), qdev::dim3(128), stream,
               alpha_mul{n, alpha, src, dst});
  return CNN_LAUNCH_RESULT("alpha_mul");
}

}  // extern "C"
