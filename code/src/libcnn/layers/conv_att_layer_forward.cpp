// ConvAtt's decoding loop: attention over the N position maps, the
// convolutional LSTM cell fed by the context, the previous class's embedding
// and the hidden state, then five candidates per step chosen on the host.
#include <algorithm>
#include <cstring>

#include "libcnn/layers/attention_layer.h"
#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/conv_att_layer.h"
#include "libcnn/layers/conv_lstm_layer.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/attention_layer_cuda.h"
#include "libcnn/layers_cuda/conv_lstm_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

float* f(const cnn_blob& b) { return static_cast<float*>(b.gpu_data); }

struct dims {
  int32_t N, C, S, K, A, E, D, k, p;
};

dims dims_of(const conv_att_model* m, const cnn_blob* in) {
  return {in->shape[0],          in->shape[1],      in->shape[2],
          m->num_output,         4 * m->num_output, m->embed_input_dim,
          m->params[7].shape[1], m->kernel_size,    m->pad};
}

// One convolution of the loop: a batch of n maps of c channels, h x w, into
// oc channels (size kept, or 1 x 1 for a whole-map kernel).
int32_t conv(cnn_layer* layer, const float* x, const cnn_blob& w, const cnn_blob* bias, float* y,
             int32_t n, int32_t c, int32_t hw, int32_t oc, int32_t kernel, int32_t pad,
             int32_t stride) {
  const int32_t out = (hw + 2 * pad - kernel) / stride + 1;
  const int32_t r = convlstm_cnn_conv_cudnn(
      layer->cuda_handle, x, f(w), bias != nullptr ? f(*bias) : nullptr, y, n, c, hw, hw, n, oc,
      out, out, kernel, kernel, stride, stride, pad, pad, 1, 1, bias != nullptr ? 1 : 0);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("att_cnn_conv_cudnn", r);
  return CNN_STATUS_OK;
}

}  // namespace

int32_t CNN_CONVATT_lstm_step(conv_att_instance* inst, cnn_layer* layer, int32_t previous) {
  const conv_att_model* m = inst->model;
  const cnn_blob* P = m->params;
  const dims d = dims_of(m, layer->input_blobs[0]);
  const conv_att_layout l = conv_att_layout_of(m, d.N, d.C, d.S);
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  float* work = f(inst->work);
  float* att = f(inst->attention);
  float* prob = f(inst->probability);
  float* emb = f(inst->embedding);
  const int32_t t = (int32_t)l.t, S2 = d.S * d.S;
  int32_t r = conv(layer, work + l.context, P[4], &P[5], work + l.ctx_gates, 1, d.C, d.S, 4 * d.K,
                   d.k, d.p, 1);
  if (r != CNN_STATUS_OK) return r;
  r = compute_embed_hot_vector_launch(prob, f(P[6]), d.E, d.D, previous, emb, stream);
  if (r != CNN_STATUS_OK) return r;
  r = conv_att_tile_case2_launch(&inst->embedding, d.D, S2, 2, stream);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_CONV_ATT_Tile_cuda", r);
  r = conv(layer, emb, P[7], nullptr, work + l.emb_gates, 1, d.D, d.S, 4 * d.K, d.k, d.p, 1);
  if (r != CNN_STATUS_OK) return r;
  r = conv(layer, work + l.h, P[8], nullptr, att, 1, d.K, d.S, 4 * d.K, d.k, d.p, 1);
  if (r != CNN_STATUS_OK) return r;
  r = cnn_conv_attention_launch2(4 * t, att, work + l.ctx_gates, work + l.emb_gates, prob, stream);
  if (r != CNN_STATUS_OK) return r;
  return conv_att_unit_launch(t, work + l.c, prob, 1.0f, work + l.c2, work + l.h2, 1, stream);
}

int32_t CNN_CONVATT_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr || layer->input_blobs[0] == nullptr ||
      layer->cuda_handle == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<conv_att_instance*>(priv);
  const conv_att_model* m = inst->model;
  const cnn_blob* P = m->params;
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob& out0 = layer->output_blobs[0];
  float* o0 = static_cast<float*>(out0.host_data);
  float* p_host = static_cast<float*>(inst->probability.host_data);
  if (in->gpu_data == nullptr || o0 == nullptr || p_host == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const dims d = dims_of(m, in);
  const conv_att_layout l = conv_att_layout_of(m, d.N, d.C, d.S);
  cuda_handle* ctx = layer->cuda_handle;
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  float* work = f(inst->work);
  float* att = f(inst->attention);
  float* prob = f(inst->probability);
  float* proj = f(inst->projection);
  const size_t plane = sizeof(float) * (size_t)l.t;

  int32_t r = cnn_layer_clear(layer, proj, sizeof(float) * (size_t)d.N * d.A, "stream sync failed");
  if (r != CNN_STATUS_OK) return r;
  r = conv(layer, f(*in), P[0], nullptr, proj, d.N, d.C, d.S, d.A, d.S, 0, 1);
  if (r != CNN_STATUS_OK) return r;
  r = cnn_layer_clear(layer, work, sizeof(float) * (size_t)l.scores, "stream sync failed");
  if (r != CNN_STATUS_OK) return r;

  // The state projection stays a blob header so that the energies can read
  // it as their vector; the energies go right behind it.
  cnn_blob state = inst->attention;
  float* energies = att + (l.attention - (int64_t)d.N * d.A);
  int32_t index[kConvAttMaxSteps][5] = {};
  float score[kConvAttMaxSteps][5] = {};
  int32_t previous = m->bos;
  for (int32_t step = 0; step < m->dis_mode && step < kConvAttMaxSteps && previous != d.E - 1;
       ++step) {
    r = conv(layer, work + l.h, P[1], &P[2], att, 1, d.K, d.S, d.A, d.S, 0, 1);
    if (r != CNN_STATUS_OK) return r;
    r = tile_add_tanh_launch(&state, d.A, d.N, proj, energies, stream);
    if (r != CNN_STATUS_OK) return r;
    r = conv(layer, energies, P[3], nullptr, work + l.scores, d.N, d.A, 1, 1, 1, 0, 1);
    if (r != CNN_STATUS_OK) return r;
    r = CNN_ATT_SOFTMAX_CUDNN(ctx, work + l.scores, att, CNN_DT_FLT32, 1, d.N, 1, 1);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_SOFTMAX_CUDNN", r);
    r = conv_att::att_cnn_sgemm_cublas(ctx, att, f(*in), nullptr, work + l.context, CNN_DT_FLT32, 1,
                                       d.N, d.C * d.S * d.S, 0);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("att_cnn_sgemm_cublas", r);
    r = CNN_CONVATT_lstm_step(inst, layer, previous);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_CONVATT_lstm_step", r);
    r = cnn_layer_copy(layer, work + l.h, work + l.h2, plane);
    if (r == CNN_STATUS_OK) r = cnn_layer_copy(layer, work + l.c, work + l.c2, plane);
    if (r != CNN_STATUS_OK) return r;
    r = conv(layer, work + l.h, P[11], &P[12], att, 1, d.K, d.S, d.E, d.S, 0, d.S);
    if (r != CNN_STATUS_OK) return r;
    r = CNN_ATT_SOFTMAX_CUDNN(ctx, att, prob, CNN_DT_FLT32, 1, d.E, 1, 1);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_SOFTMAX_CUDNN", r);
    r = CNN_ATT_host_copy(layer, p_host, prob, sizeof(float) * (size_t)d.E,
                          qdev::cudaMemcpyDeviceToHost);
    if (r != CNN_STATUS_OK) return r;
    CNN_ATT_top5(p_host, d.E, index[step], score[step]);
    previous = index[step][0];
  }
  const int64_t count = cnn_blob_count(&out0);
  std::memset(o0, 0, sizeof(float) * (size_t)std::min<int64_t>(count, 2560));
  const int64_t row = 2 * (int64_t)d.E;
  for (int32_t rank = 0; rank < 5; ++rank)
    for (int32_t s = 0; s < std::min(d.E, kConvAttMaxSteps); ++s) {
      o0[row * rank + s] = (float)index[s][rank];
      o0[row * rank + d.E + s] = score[s][rank];
    }
  return CNN_ATT_mirror_output(layer, &out0);
}
