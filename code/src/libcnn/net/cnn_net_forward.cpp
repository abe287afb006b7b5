// Run: the input stage, the layers in order, the fp32 copies of the outputs.
#include <cmath>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcnn/net/cnn_net_internal.h"
#include "libcuda/qdev_context.h"
#include "libcuda/qdev_status.h"

namespace {

int32_t resolve_last(const cnn_net* net, int32_t last_layer, int32_t* last) {
  int32_t l = last_layer < 0 ? net->layer_num + last_layer : last_layer;
  if (l < 0 || l >= net->layer_num) {
    CNN_LOG_STEP("last layer out of range", CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  *last = l;
  return CNN_STATUS_OK;
}

// A reshaped output must still fit what was carved behind it.
int32_t check_outputs(const cnn_net* net, int32_t i) {
  const cnn_layer& l = net->layers[i];
  for (int32_t o = 0; o < l.output_blobs_num; ++o) {
    if (cnn_blob_data_size(&l.output_blobs[o]) > net->plan[i].out_cap[o]) {
      CNN_LOG_STEP("output larger than created", CNN_STATUS_BAD_ARG);
      return CNN_STATUS_BAD_ARG;
    }
  }
  return CNN_STATUS_OK;
}

bool any_input_empty(const cnn_layer& l) {
  for (int32_t k = 0; k < l.input_blobs_num; ++k) {
    if (cnn_blob_count(l.input_blobs[k]) == 0) return true;
  }
  return false;
}

bool reads_from(const cnn_layer& reader, int32_t producer) {
  const cnn_layer_desc* d = reader.desc;
  for (int32_t k = 0; k < d->producer_num; ++k) {
    if (d->producers[k] == producer) return true;
  }
  return false;
}

// A quantised convolution whose reader right behind it is a ReLU applies
// the rectifier itself; that ReLU only reshapes.
bool fuses_next_relu(const cnn_net* net, int32_t i, int32_t last) {
  const cnn_layer_desc* d = net->layers[i].desc;
  if (std::strcmp(d->type, "ConvolutionRistretto") != 0 &&
      std::strcmp(d->type, "ConvolutionQuantize") != 0) {
    return false;
  }
  if (d->next_type == nullptr || std::strcmp(d->next_type, "ReLU") != 0 || i + 1 > last) {
    return false;
  }
  const cnn_layer& next = net->layers[i + 1];
  return std::strcmp(next.desc->type, "ReLU") == 0 && reads_from(next, i);
}

// A float batch normalisation whose reader right behind it is a plain ReLU
// in place on its output (no slope) runs the rectifier in its own pass: one
// trip over the tensor instead of two, the same bits.
bool fuses_bn_relu(const cnn_net* net, int32_t i, int32_t last) {
  if (i + 1 > last) return false;
  const cnn_layer& l = net->layers[i];
  const cnn_layer& next = net->layers[i + 1];
  if (l.forward != &CNN_BN_forward || next.forward != &CNN_RELU_forward) return false;
  if (std::strcmp(next.desc->type, "ReLU") != 0 || !reads_from(next, i)) return false;
  if (l.output_blobs_num != 1 || next.input_blobs_num != 1 || next.output_blobs_num != 1 ||
      next.input_blobs[0] != &l.output_blobs[0] ||
      next.output_blobs[0].gpu_data != l.output_blobs[0].gpu_data)
    return false;
  float slope = 0.0f;
  const char* hyper = next.desc->hyperparams;
  const int32_t st = hyper ? CNN_BASE_read_float(hyper, "negative_slope", &slope) : 0;
  return st == 0 || (st == 1 && slope == 0.0f && !std::signbit(slope));
}

#if !ZRK_WITH_CUDA
// A convolution whose reader right behind it is a batch normalisation of its
// output alone.
bool conv_then_bn(const cnn_net* net, int32_t i, int32_t last) {
  if (i + 1 > last) return false;
  const cnn_layer& l = net->layers[i];
  const cnn_layer& next = net->layers[i + 1];
  return l.forward == &CNN_CONV_forward && next.forward == &CNN_BN_forward &&
         reads_from(next, i) && l.output_blobs_num == 1 && next.input_blobs_num == 1 &&
         next.input_blobs[0] == &l.output_blobs[0] && cnn_blob_count(&l.output_blobs[0]) > 0;
}
#endif

}  // namespace

cnn_net_out_source cnn_net_output_source(const cnn_layer* layers, int32_t layer_num, int32_t layer,
                                         int32_t output) {
  for (int32_t hops = 0; hops <= layer_num; ++hops) {
    const cnn_layer_desc* d = layers[layer].desc;
    if (d == nullptr) break;
    if (!d->in_place || !cnn_layer_passes_storage(d->type) || output >= d->input_num ||
        output >= CNN_MAX_INPUT_BLOBS) {
      return {cnn_layer_tops_on_host(d->type) != 0,
              cnn_layer_top_holds_int32(d->type, output) != 0};
    }
    const int32_t ref = d->input_refs[output];
    layer = ref & 0xFFFF;
    output = (ref >> 16) & 0xFFFF;
    if (layer < 0 || layer >= layer_num) break;
  }
  return {false, false};
}

int32_t cnn_net_output_limits(const cnn_blob& b, const cnn_net_out_source& src) {
  if (cnn_blob_count(&b) <= 0 || b.type == CNN_DT_FLT32 || src.int32) return CNN_STATUS_OK;
  // int8 and fp16 outputs come with the layers that produce them.
  CNN_LOG_STEP("output type not support", CNN_STATUS_NOT_SUPPORT);
  return CNN_STATUS_NOT_SUPPORT;
}

int32_t cnn_net_reshape_layer(cnn_net* net, int32_t i) {
  cnn_layer& l = net->layers[i];
  int32_t st = l.reshape(l.priv, &l);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("layer->reshape failed", st);
    return st;
  }
  return check_outputs(net, i);
}

int32_t cnn_net_copy(const cnn_net* net, void* dst, const void* src, uint64_t bytes,
                     qdev::cudaMemcpyKind kind) {
  if (bytes == 0) return CNN_STATUS_OK;
  qdev::cudaError_t e;
  if (net->has_stream) {
    e = qdev::cudaMemcpyAsync(dst, src, bytes, kind, net->stream);
    if (e != qdev::cudaSuccess) {
      CNN_LOG_STEP("stream copy failed", cnn_error_from_cuda(e));
      return cnn_error_from_cuda(e);
    }
    e = qdev::cudaStreamSynchronize(net->stream);
    if (e != qdev::cudaSuccess) {
      CNN_LOG_STEP("stream sync failed", cnn_error_from_cuda(e));
      return cnn_error_from_cuda(e);
    }
    return CNN_STATUS_OK;
  }
  e = qdev::cudaMemcpy(dst, src, bytes, kind);
  if (e != qdev::cudaSuccess) {
    CNN_LOG_STEP("default stream copy failed", cnn_error_from_cuda(e));
    return cnn_error_from_cuda(e);
  }
  return CNN_STATUS_OK;
}

qdev::cudaStream_t cnn_net_stream(const cnn_net* net) { return net->stream; }

namespace {

#if !ZRK_WITH_CUDA
// No layer after i + 1 reads layer i's output, and no output slot holds it:
// the plan kept its region alive up to i + 1 at most.
bool output_read_by_next_alone(const cnn_net* net, int32_t i) {
  return net->plan[i].last_use <= i + 1;
}

// Layer i, a convolution, with the float batch normalisation behind it (and
// the ReLU behind that) run in its product's pieces: one trip over the
// output instead of two or three, the same bits. *ran: how many layers from
// i ran, 0 when none did.
int32_t forward_conv_then_bn(cnn_net* net, int32_t i, int32_t last, int32_t* ran) {
  *ran = 0;
  cnn_layer& l = net->layers[i];
  cnn_layer& bn = net->layers[i + 1];
  int32_t st = cnn_net_reshape_layer(net, i + 1);
  if (st != CNN_STATUS_OK) return st;
  bn.output_blobs[0].format = CNN_FORMAT_NCHW;
  const float* scale = nullptr;
  const float* shift = nullptr;
  if (!CNN_BN_float_scale_shift(bn.priv, &bn, &scale, &shift)) return CNN_STATUS_OK;
  const bool relu = fuses_bn_relu(net, i + 1, last);
  if (relu) {
    st = cnn_net_reshape_layer(net, i + 2);
    if (st != CNN_STATUS_OK) return st;
  }
  const qdev::host_conv_then then{scale, shift, static_cast<float*>(bn.output_blobs[0].gpu_data),
                                  relu ? 1 : 0};
  int32_t applied = 0;
  st = CNN_CONV_forward_then(l.priv, &l, &then, output_read_by_next_alone(net, i) ? 1 : 0,
                             &applied);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("layer->forward failed", st);
    return st;
  }
  if (!applied) {
    *ran = 1;  // the layers behind it run as they are
    return CNN_STATUS_OK;
  }
  if (relu) net->layers[i + 2].output_blobs[0].format = CNN_FORMAT_NCHW;
  *ran = relu ? 3 : 2;
  return CNN_STATUS_OK;
}
#endif

}  // namespace

int32_t net_forward(cnn_net* net, int32_t last_layer) {
  if (!cnn_net_ok(net)) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  int32_t last = 0;
  int32_t st = resolve_last(net, last_layer, &last);
  if (st != CNN_STATUS_OK) return st;
  for (int32_t i = 0; i <= last; ++i) {
    cnn_layer& l = net->layers[i];
    if (any_input_empty(l) && std::strcmp(l.desc->type, "YoloV3Combine") != 0) {
      for (int32_t o = 0; o < l.output_blobs_num; ++o) l.output_blobs[o].shape[0] = 0;
      continue;
    }
    st = cnn_net_reshape_layer(net, i);
    if (st != CNN_STATUS_OK) return st;
    for (int32_t o = 0; o < l.output_blobs_num; ++o) l.output_blobs[o].format = CNN_FORMAT_NCHW;
#if !ZRK_WITH_CUDA
    if (conv_then_bn(net, i, last)) {
      int32_t ran = 0;
      st = forward_conv_then_bn(net, i, last, &ran);
      if (st != CNN_STATUS_OK) return st;
      if (ran > 0) {
        i += ran - 1;
        continue;
      }
    }
#endif
    if (fuses_bn_relu(net, i, last)) {
      st = cnn_net_reshape_layer(net, i + 1);
      if (st != CNN_STATUS_OK) return st;
      int32_t fused = 0;
      st = CNN_BN_forward_fusing_relu(l.priv, &l, &fused);
      if (st != CNN_STATUS_OK) {
        CNN_LOG_STEP("layer->forward failed", st);
        return st;
      }
      if (fused) {
        net->layers[i + 1].output_blobs[0].format = CNN_FORMAT_NCHW;
        ++i;
      }
      continue;
    }
    st = l.forward(l.priv, &l);
    if (st != CNN_STATUS_OK) {
      CNN_LOG_STEP("layer->forward failed", st);
      return st;
    }
    if (fuses_next_relu(net, i, last)) {
      ++i;
      st = cnn_net_reshape_layer(net, i);
      if (st != CNN_STATUS_OK) return st;
    }
  }
  return CNN_STATUS_OK;
}

int32_t CNN_NET_process(cnn_net* net, const cnn_lib_input_desc* inputs, int32_t input_num,
                        int32_t last_layer, cnn_net_output* outputs, int32_t output_cap,
                        int32_t* output_num) {
  if (net == nullptr || inputs == nullptr || outputs == nullptr || output_num == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  if (!cnn_net_ok(net) || output_cap < net->out_num) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  // The layers read the model's records and the context's handles: a model
  // or context released since the instance was made is refused, and stays so
  // once another model is made in its blocks.
  if (!cnn_net_model_current(net) || (net->cuda != nullptr && !CNN_NET_cuda_valid(net->cuda))) {
    CNN_LOG_STEP("model or GPU context released", CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  *output_num = 0;
  int32_t last = 0;
  int32_t st = resolve_last(net, last_layer, &last);
  if (st != CNN_STATUS_OK) return st;
  // A selected output past the last layer run would be stale.
  for (int32_t s = 0; s < net->out_num; ++s) {
    if (net->out[s].layer > last) {
      CNN_LOG_STEP("output layer after the last layer run", CNN_STATUS_BAD_ARG);
      return CNN_STATUS_BAD_ARG;
    }
  }
  // The context may be shared and rebound between calls: take its stream
  // binding now and lend it this instance's work space.
  if (net->cuda != nullptr) {
    net->has_stream = net->cuda->stream.stream_flag;
    net->stream = net->cuda->stream.qor_stream_handle;
    net->cuda->cudnn_handle.cudnn_mem = net->workspace;
    net->cuda->cudnn_handle.cudnn_mem_size = net->workspace_size;
  }
  st = cnn_net_input_stage(net, inputs, input_num);
  if (st != CNN_STATUS_OK) return st;
  st = net_forward(net, last);
  if (st != CNN_STATUS_OK) return st;
  if (net->has_stream) {
    qdev::cudaError_t e = qdev::cudaStreamSynchronize(net->stream);
    if (e != qdev::cudaSuccess) {
      CNN_LOG_STEP("stream sync failed", cnn_error_from_cuda(e));
      return cnn_error_from_cuda(e);
    }
  }
  for (int32_t s = 0; s < net->out_num; ++s) {
    const cnn_net_out_slot& slot = net->out[s];
    const cnn_blob& b = net->layers[slot.layer].output_blobs[slot.output];
    int32_t count = cnn_blob_count(&b);
    if (count < 0 || (uint64_t)count * 4 > slot.cap) {
      CNN_LOG_STEP("output larger than its copy", CNN_STATUS_BAD_ARG);
      return CNN_STATUS_BAD_ARG;
    }
    const cnn_net_out_source src =
        cnn_net_output_source(net->layers, net->layer_num, slot.layer, slot.output);
    st = cnn_net_output_limits(b, src);
    if (st != CNN_STATUS_OK) return st;
    uint64_t bytes = (uint64_t)count * 4;
    if (bytes != 0) {
      const bool host = b.host_data != nullptr && (src.host || src.int32);
      if (src.int32 && !host) {
        CNN_LOG_STEP("output without data", CNN_STATUS_BAD_ARG);
        return CNN_STATUS_BAD_ARG;
      } else if (src.int32) {
        // Integers of the size of instance counts are exact in fp32.
        const int32_t* v = static_cast<const int32_t*>(b.host_data);
        for (int32_t k = 0; k < count; ++k) slot.host[k] = (float)v[k];
      } else if (b.gpu_data != nullptr && !host) {
        st = cnn_net_copy(net, slot.host, b.gpu_data, bytes, qdev::cudaMemcpyDeviceToHost);
        if (st != CNN_STATUS_OK) return st;
      } else if (b.host_data != nullptr) {
        std::memcpy(slot.host, b.host_data, bytes);
      } else {
        CNN_LOG_STEP("output without data", CNN_STATUS_BAD_ARG);
        return CNN_STATUS_BAD_ARG;
      }
    }
    cnn_net_output& o = outputs[s];
    std::memset(&o, 0, sizeof(o));
    o.ndims = b.ndims;
    for (int32_t k = 0; k < b.ndims && k < 5; ++k) o.shape[k] = b.shape[k];
    o.data = slot.host;
  }
  *output_num = net->out_num;
  return CNN_STATUS_OK;
}
