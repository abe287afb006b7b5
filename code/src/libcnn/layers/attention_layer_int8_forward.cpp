// ATTRistretto's decoding loop: greedy decoding of N sequences for at most K
// steps on int8 products; the best symbol of each step is chosen on the host.
#include <cstring>

#include "libcnn/layers/attention_layer.h"
#include "libcnn/layers/attention_layer_int8.h"
#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/attention_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Turns the encoder features into int8 codes and projects them once; the step loop then reuses
// both the codes and the projection. A step scores the features against the hidden state, sums the
// codes by those weights into a context, updates the LSTM state and copies the class probabilities
// to the host for the top-1 choice. State lives in W0 across steps, while W1, W2, W3 and W5 are
// overwritten within each step, so the calls depend on their order. Symbols are kept as int32
// inside the float output and converted at the end.
int32_t round4(int32_t v) { return (v + 3) / 4 * 4; }

template <typename T>
T* dev(const cnn_blob& b) {
  return static_cast<T*>(b.gpu_data);
}

// The encoder features as plain int8 codes of length fl_layer_in.
int32_t encoder_codes(att_ristretto_instance* inst, cnn_layer* layer, const int8_t** X8) {
  const att_ristretto_model* m = inst->model;
  cnn_blob* in = layer->input_blobs[0];
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  const int32_t fl = m->fl_layer_in, ext = m->negative_expand;
  cnn_blob& w6 = inst->work[6];
  int32_t r;
  if (in->gpu_data != nullptr && in->type == CNN_DT_INT8) {
    // Both this path and the float path write their codes to W6 and leave the layer's own data
    // alone, whereas plain int8 input is used in place.
    if (in->format == CNN_FORMAT_NCHW_VEC) {
      // Packed codes: unpacked (and brought to fl) into W6.
      r = CNN_BASE_unzip_nchw_vec_int8(in, w6.gpu_data, fl, stream, in->vec_align, ext);
      if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_unzip_nchw_vec_int8", r);
      *X8 = dev<int8_t>(w6);
      return CNN_STATUS_OK;
    }
    // Rescaling happens in the input's own buffer, so the blob's recorded length has to change
    // with it.
    if (in->fl[0] != fl) {
      r = CNN_BASE_Trim_char_fl(in, fl, stream, ext);
      if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_Trim_char_fl", r);
      // The data now has the new length; a second run must not re-scale it.
      in->fl[0] = fl;
    }
    *X8 = dev<int8_t>(*in);
    return CNN_STATUS_OK;
  }
  // A local copy of the blob lets its data pointer be redirected to W5 while the layer's input
  // keeps its null gpu_data.
  cnn_blob src = *in;
  if (in->gpu_data == nullptr) {
    if (in->host_data == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
    // The floats land in W5 (free until the first product) so that the
    // conversion into W6 never writes over a value it has yet to read.
    const int32_t T = in->shape[0], N = in->shape[1], H = in->shape[2];
    // The size comes from shape[2], which the caller has already set to H.
    r = CNN_ATT_host_copy(layer, inst->work[5].gpu_data, in->host_data,
                          sizeof(float) * (size_t)T * N * H, qdev::cudaMemcpyHostToDevice);
    if (r != CNN_STATUS_OK) return r;
    src.gpu_data = inst->work[5].gpu_data;
  }
  r = CNN_BASE_Trim_float2char(&src, w6.gpu_data, fl, stream, ext);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_BASE_Trim_float2char", r);
  *X8 = dev<int8_t>(w6);
  return CNN_STATUS_OK;
}

}  // namespace

// Picks the largest of count values and scores it by its lead over the runner-up. For 0.6, 0.3 and
// 0.1 the symbol is 0 and the score is (0.6 - 0.3) / 0.9, about 0.33.
void CNN_ATT_RISTT_top1(const float* values, int32_t count, int32_t* symbol, float* score) {
  // Softmax outputs are not negative, so the first one already beats -1. The strict comparison
  // keeps the lowest index on a tie.
  float best = -1.0f;
  int32_t at = 0;
  for (int32_t j = 0; j < count; ++j)
    if (values[j] > best) {
      best = values[j];
      at = j;
    }
  // The winner is skipped by index, not by value, so an equal second value still counts and brings
  // the score to 0.
  float second = -1.0f;
  for (int32_t j = 0; j < count; ++j)
    if (j != at && values[j] > second) second = values[j];
  const float sum = best + second;
  *symbol = at;
  *score = sum != 0.0f ? (best - second) / sum : 0.0f;
}

// Advances the LSTM by one step: the context product and the hidden-state product are summed into
// z, from which the cell updates c and h8 in place. It reuses W1, W2 and W5, so the caller must be
// done with the attention scores and weights held there.
int32_t CNN_ATT_RISTT_lstm_step(att_ristretto_instance* inst, cnn_layer* layer, const int8_t* g8,
                                int8_t* h8, float* c, int32_t T, int32_t N) {
  const att_ristretto_model* m = inst->model;
  cuda_handle* ctx = layer->cuda_handle;
  const int32_t H = m->num_output;
  const int32_t lo = m->min_char, hi = m->max_char;
  int8_t* G8 = dev<int8_t>(inst->work[1]);
  int32_t* acc_h = dev<int32_t>(inst->work[2]);
  int32_t* acc = dev<int32_t>(inst->work[5]);
  // The gate sum takes the last 4 * N * H floats of the T * N * H in W0; h8 and c sit at its
  // front.
  float* z = dev<float>(inst->work[0]) + (int64_t)T * N * H - 4 * (int64_t)N * H;
  int32_t r = cnn_sgemm_cublas_int8(ctx, g8, dev<int8_t>(m->blobs[4]), dev<float>(m->blobs[5]), G8,
                                    acc, N, H, 4 * H, 1, m->att_shift[3], lo, hi);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_sgemm_cublas_int8", r);
  // This product must read h8 before the unit below overwrites it. It stays in int32, so
  // att_shift[4] is not applied here but subtracted from the length passed to the sum.
  r = cnn_sgemm_cublas_int8_o_int32(ctx, h8, dev<int8_t>(m->blobs[6]), acc_h, N, H, 4 * H);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_sgemm_cublas_int8_o_int32", r);
  const int32_t F = m->lstm_fl_in + m->elt_fl_out[1];
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  r = Elt_Sum_int8_launch(acc_h, m->elt_fl_in[2] - m->att_shift[4], G8, m->elt_fl_in[3], z, F,
                          4 * H * N, stream);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_Elt_Sum_int8", r);
  r = lstm_unit_int8_launch(H, c, z, 1.0f, c, h8, m->lstm_h_fl_out, lo, hi, N, stream);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_lstm_unit_int8", r);
  return CNN_STATUS_OK;
}

// Runs the whole decode. Each sequence owns 2 * K output slots, K symbols followed by K scores:
// with K = 5, sequence 1 keeps its step 2 symbol in slot 12 and its score in slot 17.
int32_t CNN_ATT_RISTT_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr || layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<att_ristretto_instance*>(priv);
  const att_ristretto_model* m = inst->model;
  cnn_blob* in = layer->input_blobs[0];
  cnn_blob& out0 = layer->output_blobs[0];
  cuda_handle* ctx = layer->cuda_handle;
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  const int32_t T = in->shape[0], N = in->shape[1];
  // The class product and its softmax work on K rounded up to a multiple of 4, so K = 37 gives 40
  // columns. The top-1 search still looks at the first K.
  const int32_t H = m->num_output, K = m->embed_input_dim, K4 = round4(K);
  const int32_t lo = m->min_char, hi = m->max_char;
  const int64_t row = 2 * (int64_t)K;
  float* o0 = static_cast<float*>(out0.host_data);
  auto* sym = reinterpret_cast<int32_t*>(o0);
  const float* p_host = static_cast<const float*>(inst->work[2].host_data);
  if (o0 == nullptr || p_host == nullptr || ctx == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (in->gpu_data == nullptr && in->host_data == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);

  std::memset(o0, 0, cnn_blob_size_by_type(&out0));
  // The start symbol is not fed to the network; it fills slot 0 for the end test of step 0 and is
  // then replaced by the first decoded symbol.
  for (int32_t b = 0; b < N; ++b) sym[b * row] = m->bos;
  // The input blob itself is reshaped to T x N x H x 1, and this must come before encoder_codes,
  // which reads shape[2].
  in->ndims = 4;
  in->shape[2] = H;
  in->shape[3] = 1;
  in->shape[4] = 1;

  const int8_t* X8 = nullptr;
  int32_t r = encoder_codes(inst, layer, &X8);
  if (r != CNN_STATUS_OK) return r;
  int8_t* h8 = dev<int8_t>(inst->work[0]);
  float* cs = reinterpret_cast<float*>(h8 + (int64_t)N * H);
  int8_t* q8 = dev<int8_t>(inst->work[1]);
  float* w1 = dev<float>(inst->work[1]);
  float* w2 = dev<float>(inst->work[2]);
  int8_t* g8 = dev<int8_t>(inst->work[3]);
  int8_t* P8 = dev<int8_t>(inst->work[4]);
  int32_t* acc = dev<int32_t>(inst->work[5]);
  const cnn_blob* B = m->blobs;

  r = cnn_sgemm_cublas_int8(ctx, X8, dev<int8_t>(B[0]), dev<float>(B[1]), P8, acc, T * N, H, H, 1,
                            m->att_shift[0], lo, hi);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_sgemm_cublas_int8", r);
  // Zeroes give every sequence an empty hidden and cell state, so nothing carries over from an
  // earlier run.
  r = cnn_layer_clear(layer, inst->work[0].gpu_data, sizeof(float) * (size_t)T * N * H,
                      "stream sync failed");
  if (r != CNN_STATUS_OK) return r;

  const int32_t e_fl = m->elt_fl_out[0];
  for (int32_t i = 0; i < K; ++i) {
    // Class K - 1 marks the end. Slot i holds the previous symbol at this point, so the loop stops
    // once every sequence has ended; later slots keep the zeros from the memset.
    int32_t ended = 0;
    while (ended < N && sym[ended * row + i] == K - 1) ++ended;
    if (ended == N) break;
    r = cnn_sgemm_cublas_int8(ctx, h8, dev<int8_t>(B[2]), nullptr, q8, acc, N, H, H, 0,
                              m->att_shift[1], lo, hi);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_sgemm_cublas_int8", r);
    if (m->att_type == 0) {
      r = Title_Sum_Relu_int8_launch(P8, q8, w2, N * H, T, m->elt_fl_in[0], m->elt_fl_in[1], e_fl,
                                     nullptr, stream);
      if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_Title_Sum_Relu_int8", r);
    } else if (m->att_type == 1) {
      r = Title_Sum_Tanh_int8_launch(P8, q8, w2, N * H, T, m->elt_fl_in[0], m->elt_fl_in[1], e_fl,
                                     nullptr, m->tanh_fl_in, stream);
      if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_Title_Sum_Tanh_int8", r);
    }
    // W1 can take the T * N scores now because the hidden projection it held has been consumed by
    // the activation above.
    r = cnn_sgemm_cublas_float_scaled(ctx, w2, dev<float>(B[3]), w1, T * N, H, 1,
                                      m->att_shift[2] + m->softmax1_fl_in);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_sgemm_cublas_int8_o_float", r);
    // T stands in the channel place, so the weights are normalised over time for each sequence;
    // the second softmax puts K4 there to normalise over classes.
    r = CNN_ATT_RISTT_SOFTMAX_CUDNN(ctx, w1, w2, CNN_DT_FLT32, 1, T, N, 1);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_RISTT_SOFTMAX_CUDNN", r);
    // The weights apply to the original codes X8, not to the projection P8, which serves for
    // scoring.
    r = Title_Mul_Sum_int8_launch(w2, X8, g8, T, H, N, lo, hi, stream);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_Title_Mul_Sum_int8", r);
    r = CNN_ATT_RISTT_lstm_step(inst, layer, g8, h8, cs, T, N);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_RISTT_lstm_step", r);
    r = cnn_sgemm_cublas_int8_o_float(ctx, h8, dev<int8_t>(B[7]), nullptr, w1, acc, N, H, K4, 0,
                                      m->att_shift[5], m->softmax2_fl_in);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_sgemm_cublas_int8_o_float", r);
    r = CNN_ATT_RISTT_SOFTMAX_CUDNN(ctx, w1, w2, CNN_DT_FLT32, N, K4, 1, 1);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_RISTT_SOFTMAX_CUDNN", r);
    r = CNN_ATT_host_copy(layer, inst->work[2].host_data, w2, sizeof(float) * (size_t)N * K4,
                          qdev::cudaMemcpyDeviceToHost);
    if (r != CNN_STATUS_OK) return r;
    for (int32_t b = 0; b < N; ++b) {
      // The end symbol carried into this slot stays, and its score remains 0.
      if (sym[b * row + i] == K - 1) continue;  // ended: keeps its slots
      CNN_ATT_RISTT_top1(p_host + (int64_t)b * K4, K, &sym[b * row + i], &o0[b * row + K + i]);
    }
    // On the last step slot i + 1 would be the first score slot, so nothing is carried forward.
    if (i < K - 1)
      for (int32_t b = 0; b < N; ++b) sym[b * row + i + 1] = sym[b * row + i];
  }
  // Symbols become floats in place, each slot read as int32 before it is written. The score slots
  // are already floats and are left alone.
  for (int32_t b = 0; b < N; ++b)
    for (int32_t k = 0; k < K; ++k) o0[b * row + k] = (float)sym[b * row + k];
  return CNN_ATT_mirror_output(layer, &out0);
}
