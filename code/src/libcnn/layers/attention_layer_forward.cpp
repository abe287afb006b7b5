// RNNDecWT's decoding loop: greedy decoding of N sequences for at most K
// steps, five candidates per step chosen on the host.
#include <algorithm>
#include <cstring>

#include "libcnn/layers/attention_layer.h"
#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/attention_layer_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_status.h"

// Decodes step by step: the hidden state is scored against every input position, the weighted
// input forms a glimpse, the LSTM advances on it, and the resulting class probabilities go to the
// host. CNN_ATT_forward drives the loop, CNN_ATT_lstm_step updates the state and CNN_ATT_top5
// picks the candidates. The state stays on the device in W0, while symbols and scores build up in
// output 0's host data, from which the next step reads the symbol to embed. The host may look at
// the probabilities only once CNN_ATT_host_copy has waited for the stream.
int32_t CNN_ATT_host_copy(const cnn_layer* layer, void* dst, const void* src, size_t bytes,
                          qdev::cudaMemcpyKind kind) {
  if (bytes == 0) return CNN_STATUS_OK;
  const cuda_handle* h = layer->cuda_handle;
  if (h != nullptr && h->stream.stream_flag != 0) {
    const qdev::cudaStream_t s = h->stream.qor_stream_handle;
    qdev::cudaError_t e = qdev::cudaMemcpyAsync(dst, src, bytes, kind, s);
    if (e != qdev::cudaSuccess)
      return CNN_LAYER_STEP_FAIL("stream copy failed", cnn_error_from_cuda(e));
    e = qdev::cudaStreamSynchronize(s);
    if (e != qdev::cudaSuccess)
      return CNN_LAYER_STEP_FAIL("stream sync failed", cnn_error_from_cuda(e));
    return CNN_STATUS_OK;
  }
  const qdev::cudaError_t e = qdev::cudaMemcpy(dst, src, bytes, kind);
  if (e != qdev::cudaSuccess)
    return CNN_LAYER_STEP_FAIL("default stream copy failed", cnn_error_from_cuda(e));
  return CNN_STATUS_OK;
}

int32_t CNN_ATT_mirror_output(const cnn_layer* layer, const cnn_blob* out) {
  // A blob with memory on one side only has nothing to mirror, which counts as success.
  if (out->gpu_data == nullptr || out->host_data == nullptr) return CNN_STATUS_OK;
  return CNN_ATT_host_copy(layer, out->gpu_data, out->host_data, cnn_blob_size_by_type(out),
                           qdev::cudaMemcpyHostToDevice);
}

namespace {

const float* blob_f(const att_model* m, int i) {
  return static_cast<const float*>(m->blobs[i].gpu_data);
}
float* dev_f(cnn_blob& b) { return static_cast<float*>(b.gpu_data); }

}  // namespace

// Keeps five values and replaces the weakest whenever a larger one comes, then sorts. For 0.1,
// 0.6, 0.05, 0.2, 0.03, 0.02 the symbols are 1, 3, 0, 2, 4 and the scores 0.5, 0.2, 0.1, 0.05,
// 0.03.
void CNN_ATT_top5(const float* values, int32_t count, int32_t* symbols, float* scores) {
  float v[5];
  int32_t s[5];
  for (int r = 0; r < 5; ++r) {
    // Below any probability, so the first five values always get in. With fewer than five classes
    // the spare slots keep symbol 0 and score -1.
    v[r] = -1.0f;
    s[r] = 0;
  }
  auto weakest = [&v]() {
    int w = 0;
    float bound = 1.0f;
    for (int r = 0; r < 5; ++r)
      if (v[r] < bound) {
        bound = v[r];
        w = r;
      }
    return w;
  };
  int w = weakest();
  for (int32_t j = 0; j < count; ++j) {
    // A strict comparison: on a tie with the weakest kept value, the earlier index stays.
    if (values[j] > v[w]) {
      v[w] = values[j];
      s[w] = j;
      w = weakest();
    }
  }
  for (int pass = 4; pass >= 1; --pass) {
    // A pass without a swap means the order is final; values and symbols move in pairs.
    bool swapped = false;
    for (int r = 0; r < pass; ++r)
      if (v[r + 1] > v[r]) {
        std::swap(v[r], v[r + 1]);
        std::swap(s[r], s[r + 1]);
        swapped = true;
      }
    if (!swapped) break;
  }
  // The first score is not a probability but the margin of the best over the second: 0.6 and 0.2
  // give 0.4 / 0.8 = 0.5. A zero sum yields 0 instead of a division by zero.
  const float sum = v[0] + v[1];
  v[0] = sum != 0.0f ? (v[0] - v[1]) / sum : 0.0f;
  for (int r = 0; r < 5; ++r) {
    symbols[r] = s[r];
    scores[r] = v[r];
  }
}

// symbols: the previous symbol of sequence b at symbols[b * 2K].
int32_t CNN_ATT_lstm_step(att_instance* inst, cnn_layer* layer, const float* g, float* h, float* c,
                          const float* emb, int32_t T, int32_t N, const int32_t* symbols) {
  const att_model* m = inst->model;
  cuda_handle* ctx = layer->cuda_handle;
  const int32_t H = m->num_output, K = m->embed_input_dim, E = m->embed_num_output;
  const int32_t type = layer->input_blobs[0]->type;
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  // Three terms of N x 4H floats, from the glimpse, the hidden state and the previous symbol. They
  // overwrite W1 to W3, so nothing in those blobs survives this call.
  float* gg = dev_f(inst->work[1]);
  float* gh = dev_f(inst->work[2]);
  float* ge = dev_f(inst->work[3]);
  // The gate sum takes the last 4 * N * H floats of W0, behind h, c and g in the first three N * H
  // blocks. At the smallest T, 7, it starts exactly where g ends.
  float* z = dev_f(inst->work[0]) + (int64_t)T * N * H - 4 * (int64_t)N * H;
  // The only one of the three products with a bias, so the sum contains it once.
  int32_t r = att_cnn_sgemm_cublas(ctx, g, blob_f(m, 4), blob_f(m, 5), gg, type, N, H, 4 * H, 1);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("att_cnn_sgemm_cublas", r);
  const float* w_hh;
  // Zeroing the symbol term lets the three-way sum below serve both modes.
  if (m->mode == 3) {
    r = cnn_layer_clear(layer, ge, sizeof(float) * 4 * (size_t)H * N, "stream sync failed");
    if (r != CNN_STATUS_OK) return r;
    w_hh = blob_f(m, 6);
  } else {
    // One product per sequence, because the embedding rows picked by the symbols don't lie next to
    // each other.
    for (int32_t b = 0; b < N; ++b) {
      const int32_t s = symbols[(int64_t)b * 2 * K];
      r = att_cnn_sgemm_cublas(ctx, emb + (int64_t)s * E, blob_f(m, 7), nullptr,
                               ge + (int64_t)b * 4 * H, type, 1, E, 4 * H, 0);
      if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("att_cnn_sgemm_cublas", r);
    }
    w_hh = blob_f(m, 8);
  }
  // Has to read h before lstm_unit_launch replaces it.
  r = att_cnn_sgemm_cublas(ctx, h, w_hh, nullptr, gh, type, N, H, 4 * H, 0);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("att_cnn_sgemm_cublas", r);
  r = Elt_Sum3_launch(gh, gg, ge, z, 4 * H * N, stream);
  if (r != CNN_STATUS_OK) return r;
  // c and h are updated in place, so the caller's pointers hold the new state for the next step.
  return lstm_unit_launch(H, c, z, 1.0f, c, h, N, stream);
}

int32_t CNN_ATT_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr || layer->input_blobs[0] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<att_instance*>(priv);
  const att_model* m = inst->model;
  cnn_blob* in = layer->input_blobs[0];
  cnn_blob& out0 = layer->output_blobs[0];
  cnn_blob& out1 = layer->output_blobs[1];
  cuda_handle* ctx = layer->cuda_handle;
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  const int32_t T = in->shape[0], N = in->shape[1];
  const int32_t H = m->num_output, K = m->embed_input_dim, Hin = inst->work[0].shape[2];
  const int64_t row = 2 * (int64_t)K;
  const bool records = m->is_softmax_out == 1;
  float* o0 = static_cast<float*>(out0.host_data);
  // Symbols and scores share one buffer: in each row of 2K cells the first K are int32 symbols and
  // the last K float scores. They become all floats only at the very end.
  auto* sym = reinterpret_cast<int32_t*>(o0);
  float* w6 = static_cast<float*>(inst->work[6].host_data);
  float* p_host = static_cast<float*>(inst->work[1].host_data);
  if (o0 == nullptr || p_host == nullptr || (records && w6 == nullptr))
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);

  std::memset(o0, 0, cnn_blob_size_by_type(&out0));
  // Column 0 feeds the first LSTM step and is then overwritten by that step's own result.
  for (int32_t b = 0; b < N; ++b) sym[b * row] = m->bos;
  // A step that writes no symbol leaves its record's head zero, not stale.
  if (records) std::memset(w6, 0, cnn_blob_size_by_type(&inst->work[6]));
  CNN_ATT_set_blob_shape(in, 4, T, N, H, 1);

  const float* X = static_cast<const float*>(in->gpu_data);
  int32_t r;
  // An input without device data is uploaded to W5, and X hides the difference from the rest of
  // the loop.
  if (X == nullptr) {
    if (in->host_data == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
    r = CNN_ATT_host_copy(layer, inst->work[5].gpu_data, in->host_data,
                          sizeof(float) * (size_t)T * N * H, qdev::cudaMemcpyHostToDevice);
    if (r != CNN_STATUS_OK) return r;
    X = dev_f(inst->work[5]);
  }
  float* w0 = dev_f(inst->work[0]);
  float* w1 = dev_f(inst->work[1]);
  float* w2 = dev_f(inst->work[2]);
  float* w3 = dev_f(inst->work[3]);
  float* P = dev_f(inst->work[4]);
  float* hs = w0;
  float* cs = w0 + (int64_t)N * H;
  float* g = w0 + 2 * (int64_t)N * H;
  float* glimpses = dev_f(out1);

  // The projected input doesn't depend on the step, so it is computed once for all T * N rows.
  r = att_cnn_sgemm_cublas(ctx, X, blob_f(m, 0), blob_f(m, 1), P, CNN_DT_FLT32, T * N, H, H, 1);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("att_cnn_sgemm_cublas", r);
  // Gives h and c their zero start.
  r = cnn_layer_clear(layer, w0, sizeof(float) * (size_t)T * N * H, "stream sync failed");
  if (r != CNN_STATUS_OK) return r;

  const int32_t L = records ? m->max_att_num : K;
  int32_t steps_run = 0;
  int64_t R = 0;
  int32_t i = 0;
  for (; i < K; ++i) {
    // Counts the leading sequences whose symbol is K - 1, the end symbol; it reaches N only if all
    // have ended. Column i was filled by the previous step's carry-over.
    int32_t ended = 0;
    while (ended < N && sym[ended * row + i] == K - 1 && i <= L - 1) ++ended;
    if (ended == N) break;
    ++steps_run;
    r = att_cnn_sgemm_cublas(ctx, hs, blob_f(m, 2), nullptr, w1, CNN_DT_FLT32, N, H, H, 0);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("att_cnn_sgemm_cublas", r);
    r = Title_Sum_Tanh_launch(w1, P, w2, N * H, T, stream);
    if (r != CNN_STATUS_OK) return r;
    // One output per row: a score for each position of each sequence, written over the hidden
    // projection that is no longer needed.
    r = att_cnn_sgemm_cublas(ctx, w2, blob_f(m, 3), nullptr, w1, CNN_DT_FLT32, T * N, H, 1, 0);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("att_cnn_sgemm_cublas", r);
    r = CNN_ATT_SOFTMAX_CUDNN(ctx, w1, w2, CNN_DT_FLT32, 1, T, N, 1);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_SOFTMAX_CUDNN", r);
    if (records) {
      // The two floats skipped at the head of the record are for the symbol and its score, known
      // only after the candidates are chosen.
      r = CNN_ATT_host_copy(layer, w6 + R + 2, w2, sizeof(float) * (size_t)T,
                            qdev::cudaMemcpyDeviceToHost);
      if (r != CNN_STATUS_OK) return r;
    }
    r = Title_Mul_Sum_launch(w2, X, g, T, H, N, stream);
    if (r != CNN_STATUS_OK) return r;
    // Output 1 has ten slots, so step 9 and all later ones share the last: at i = 12 the slot is
    // 9.
    const int64_t slot = std::min(i, 9);
    for (int32_t b = 0; b < N; ++b) {
      r = cnn_layer_copy(layer, glimpses + (b * 10 + slot) * Hin, g + (int64_t)b * H,
                         sizeof(float) * (size_t)H);
      if (r != CNN_STATUS_OK) return r;
    }
    r = CNN_ATT_lstm_step(inst, layer, g, hs, cs, blob_f(m, 6), T, N, sym + i);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_lstm_step", r);
    r = att_cnn_sgemm_cublas(ctx, hs, blob_f(m, m->mode == 3 ? 7 : 9), nullptr, w3, CNN_DT_FLT32,
                             N, H, K, 0);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("att_cnn_sgemm_cublas", r);
    r = CNN_ATT_SOFTMAX_CUDNN(ctx, w3, w1, CNN_DT_FLT32, N, K, 1, 1);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CNN_ATT_SOFTMAX_CUDNN", r);
    r = CNN_ATT_host_copy(layer, p_host, w1, sizeof(float) * (size_t)N * K,
                          qdev::cudaMemcpyDeviceToHost);
    if (r != CNN_STATUS_OK) return r;
    for (int32_t b = 0; b < N; ++b) {
      if (sym[b * row + i] == K - 1) continue;  // ended: keeps its slots
      int32_t s5[5];
      float v5[5];
      CNN_ATT_top5(p_host + (int64_t)b * K, K, s5, v5);
      // Candidate k of sequence b goes to row k * N + b; with N = 2, k = 3 and b = 1 that is row
      // 7. Row b itself holds the best one.
      for (int32_t k = 0; k < 5; ++k) {
        sym[(k * N + b) * row + i] = s5[k];
        o0[(k * N + b) * row + K + i] = v5[k];
      }
    }
    // The best symbol is carried to the next column, where the next step embeds it and the end
    // test finds it. An ended sequence thus passes K - 1 along and stays ended. The last column
    // has no successor.
    if (i < K - 1) {
      for (int32_t b = 0; b < N; ++b) {
        sym[b * row + i + 1] = sym[b * row + i];
        o0[b * row + K + i + 1] = o0[b * row + K + i];
        if (records) {
          w6[R] = (float)sym[b * row + i + 1];
          w6[R + 1] = o0[b * row + K + i + 1];
          R += T + 2;
        }
      }
    }
  }
  // i is one past the last step run, so i = 4 clears slot 3. Without any step the slot would be
  // -1, hence the guard.
  if (steps_run > 0) {
    const int64_t slot = std::min(i - 1, 9);
    for (int32_t b = 0; b < N; ++b) {
      r = cnn_layer_clear(layer, glimpses + (b * 10 + slot) * Hin, sizeof(float) * (size_t)H,
                          "stream sync failed");
      if (r != CNN_STATUS_OK) return r;
    }
  }
  // The records replace the symbol and score rows altogether, so the buffer is cleared before they
  // are copied in.
  if (records) {
    std::memset(o0, 0, sizeof(float) * (size_t)cnn_blob_count(&out0));
    std::memcpy(o0, w6, sizeof(float) * (size_t)(T + 2) * steps_run);
  } else {
    // Converts the symbol cells in place, each read before it is overwritten; the score half is
    // float already.
    for (int64_t rr = 0; rr < 5 * (int64_t)N; ++rr)
      for (int32_t k = 0; k < K; ++k) o0[rr * row + k] = (float)sym[rr * row + k];
  }
  return CNN_ATT_mirror_output(layer, &out0);
}
