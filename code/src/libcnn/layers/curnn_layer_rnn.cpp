// Curnn's dnn-library set-up: descriptors, sizes and the weight layout.
#include "libcnn/layers/curnn_layer.h"

#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_status.h"

namespace {

// Sets the context's cuDNN descriptors for one LSTM shape, then uses them to ask for the
// work-space size and the place of each weight matrix. The descriptors are shared state in the
// cuda handle: curnn_describe has to run before the other two functions, and a later describe
// changes what they see. A library failure is logged and returned as a converted status.
int32_t dnn_fail(qdev::cudnnStatus_t s) {
  const int32_t r = cnn_error_from_cudnn(s);
  CNN_LOG_STEP("CUDNN", r);
  return r;
}

}  // namespace

int32_t curnn_describe(cuda_handle* ctx, const curnn_model* m, int32_t T, int32_t B, int32_t I,
                       const int32_t* lengths, uint64_t* weight_size) {
  using namespace qdev;
  cnn_cudnn_handle& h = ctx->cudnn_handle;
  const int D = m->bidirectional != 0 ? 2 : 1, Hd = m->hidden_states, L = m->num_layers;
  // The calls form a chain in which each runs only if the one before succeeded; the first failure
  // reaches the single check at the end, and *weight_size is then left untouched.
  cudnnStatus_t s = cudnnSetDropoutDescriptor(h.curnn_dropoutDesc, h.cudnn_handle,
                                              (float)m->dropout, nullptr, 0, 1337);
  if (s == CUDNN_STATUS_SUCCESS)
    s = cudnnSetRNNDescriptor_v8(h.curnn_rnnDesc, CUDNN_RNN_ALGO_STANDARD, CUDNN_LSTM,
                                 CUDNN_RNN_NO_BIAS,
                                 D == 2 ? CUDNN_BIDIRECTIONAL : CUDNN_UNIDIRECTIONAL,
                                 CUDNN_LINEAR_INPUT, CUDNN_DATA_FLOAT, CUDNN_DATA_FLOAT,
                                 CUDNN_DEFAULT_MATH, I, Hd, Hd, L, h.curnn_dropoutDesc, 0);
  if (s == CUDNN_STATUS_SUCCESS)
    s = cudnnSetRNNDataDescriptor(h.curnn_xData, CUDNN_DATA_FLOAT,
                                  CUDNN_RNN_DATA_LAYOUT_SEQ_MAJOR_UNPACKED, T, B, I, lengths,
                                  nullptr);
  if (s == CUDNN_STATUS_SUCCESS)
    s = cudnnSetRNNDataDescriptor(h.curnn_yData, CUDNN_DATA_FLOAT,
                                  CUDNN_RNN_DATA_LAYOUT_SEQ_MAJOR_UNPACKED, T, B, D * Hd, lengths,
                                  nullptr);
  // Packed strides, counted in elements: D = 2, L = 1, B = 4 and Hd = 256 give dims {2, 4, 256}
  // and strides {1024, 256, 1}.
  const int dims[3] = {D * L, B, Hd}, strides[3] = {B * Hd, Hd, 1};
  cudnnTensorDescriptor_t states[4] = {h.curnn_hxDesc, h.curnn_cxDesc, h.curnn_hyDesc,
                                       h.curnn_cyDesc};
  for (int i = 0; i < 4 && s == CUDNN_STATUS_SUCCESS; ++i)
    s = cudnnSetTensorNdDescriptor(states[i], CUDNN_DATA_FLOAT, 3, dims, strides);
  size_t w = 0;
  if (s == CUDNN_STATUS_SUCCESS)
    s = cudnnGetRNNWeightSpaceSize(h.cudnn_handle, h.curnn_rnnDesc, &w);
  if (s != CUDNN_STATUS_SUCCESS) return dnn_fail(s);
  *weight_size = w;
  return CNN_STATUS_OK;
}

int32_t curnn_work_size(cuda_handle* ctx, uint64_t* bytes) {
  cnn_cudnn_handle& h = ctx->cudnn_handle;
  size_t work = 0, reserve = 0;
  const qdev::cudnnStatus_t s =
      qdev::cudnnGetRNNTempSpaceSizes(h.cudnn_handle, h.curnn_rnnDesc,
                                      qdev::CUDNN_FWD_MODE_INFERENCE, h.curnn_xData, &work,
                                      &reserve);
  if (s != qdev::CUDNN_STATUS_SUCCESS) return dnn_fail(s);
  *bytes = work;
  return CNN_STATUS_OK;
}

int32_t curnn_check_layout(cuda_handle* ctx, const curnn_model* m, int32_t I, const void* weights,
                           uint64_t weight_size) {
  cnn_cudnn_handle& h = ctx->cudnn_handle;
  const int D = m->bidirectional != 0 ? 2 : 1, Hd = m->hidden_states;
  const char* base = static_cast<const char*>(weights);
  uint64_t expected = 0;
  for (int p = 0; p < m->num_layers * D; ++p) {
    const int64_t in = p / D == 0 ? I : (int64_t)D * Hd;
    for (int id = 0; id < 8; ++id) {
      void* at = nullptr;
      void* bias = nullptr;
      // The two tensor descriptors only receive the matrix and bias shapes, so their earlier
      // contents are lost; the returned address alone is compared.
      const qdev::cudnnStatus_t s = qdev::cudnnGetRNNWeightParams(
          h.cudnn_handle, h.curnn_rnnDesc, p, weight_size, weights, id, h.srcTensorDesc, &at,
          h.dstTensorDesc, &bias);
      if (s != qdev::CUDNN_STATUS_SUCCESS) return dnn_fail(s);
      if (static_cast<const char*>(at) != base + expected) {
        CNN_LOG_MSG("Curnn weights are not in the packed layout");
        return CNN_STATUS_MODEL_ERR;
      }
      // Ids 0 to 3 are Hd x in, ids 4 to 7 Hd x Hd. With Hd = 256 and in = 128 they take 131072
      // and 262144 bytes each, so the next pseudo-layer must begin 1572864 bytes further on.
      expected += (uint64_t)Hd * (id < 4 ? in : Hd) * sizeof(float);
    }
  }
  return CNN_STATUS_OK;
}
