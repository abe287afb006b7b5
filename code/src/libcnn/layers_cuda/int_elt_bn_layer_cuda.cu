// IntEltBN launchers: 128 threads per block; inputs that are not int8 in
// the layer's packing are first converted into the instance's scratch.
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/eltwise_bias_kernel.h"
#include "libcnn/layers_cuda/int_elt_bn_layer_cuda.h"
#include "libcnn/net/cnn_base.h"

namespace {

// Input i as int8 codes in packing vec; the producer's blob keeps
// describing its own data.
int32_t int8_input(cnn_layer* layer, const int_elt_bn_launch_args* a, int32_t i, int32_t vec,
                   const int8_t** data) {
  cnn_blob* b = layer->input_blobs[i];
  if (b->type == CNN_DT_INT8 && b->vec_align == vec) {
    *data = static_cast<const int8_t*>(b->gpu_data);
    return *data == nullptr ? CNN_STATUS_NULL_DEV_PTR : CNN_STATUS_OK;
  }
  if (a->scratch[i] == nullptr) return CNN_STATUS_NULL_DEV_PTR;
  const int32_t packing = b->vec_align;
  const int32_t r =
      CNN_BASE_Trim_int8_vec(b, a->scratch[i], b->fl[0], cnn_layer_stream(layer), vec, a->ext);
  b->vec_align = packing;
  if (r != CNN_STATUS_OK) {
    CNN_LOG_STEP("CNN_BASE_Trim_int8_vec", r);
    return r;
  }
  *data = static_cast<const int8_t*>(a->scratch[i]);
  return CNN_STATUS_OK;
}

template <int L, int Width>
int32_t launch_path(const int_elt_bn_launch_args* a, cnn_layer* layer, int32_t vec,
                    const char* name) {
  if (a == nullptr || layer == nullptr || layer->input_blobs_num < 2 ||
      layer->input_blobs[0] == nullptr || layer->input_blobs[1] == nullptr)
    return CNN_STATUS_NULL_PTR;
  const int8_t* x[2] = {nullptr, nullptr};
  for (int32_t i = 0; i < 2; ++i) {
    const int32_t r = int8_input(layer, a, i, vec, &x[i]);
    if (r != CNN_STATUS_OK) return r;
  }
  cnn_blob* out = &layer->output_blobs[0];
  if (out->gpu_data == nullptr || a->a0 == nullptr || a->a1 == nullptr || a->b == nullptr)
    return CNN_STATUS_NULL_DEV_PTR;
  const cnn_blob* in = layer->input_blobs[0];
  const int64_t n = in->shape[0], c = in->ndims > 1 ? in->shape[1] : 1;
  int64_t HW = 1;
  for (int32_t d = 2; d < in->ndims; ++d) HW *= in->shape[d];
  const int64_t CL = cnn_round_up(c, L) / L;
  const int64_t cells = n * CL * L * HW / Width;
  const channel_affine_int8_kernel<L, Width> k{x[0],  x[1],
                                               a->a0, a->a1,
                                               a->b,  static_cast<int8_t*>(out->gpu_data),
                                               1.0f,  1.0f,
                                               1.0f,  cnn_pow2f(-a->shift),
                                               cells, c,
                                               CL,    HW,
                                               a->ext};
  qdev::launch(qdev::dim3(cnn_blocks(cells, 128)), qdev::dim3(128), cnn_layer_stream(layer), k);
  return CNN_LAUNCH_RESULT(name);
}

}  // namespace

extern "C" {

int32_t cnn_int_elt_bn_forward_int8_vec_launch(const int_elt_bn_launch_args* args,
                                               cnn_layer* layer) {
  return launch_path<4, 4>(args, layer, CNN_VEC_ALIGN_4,
                           "cnn_int_elt_bn_forward_kernel_int8_vec failed");
}

int32_t cnn_int_elt_bn_forward_int8_vec_tensor_core_launch(const int_elt_bn_launch_args* args,
                                                           cnn_layer* layer) {
  return launch_path<32, 1>(args, layer, CNN_VEC_ALIGN_32,
                            "cnn_int_elt_bn_forward_kernel_int8_vec_tensor_core failed");
}

int32_t cnn_int_elt_bn_forward_cuda_int8_vec(const int_elt_bn_launch_args* args, cnn_layer* layer) {
  if (args == nullptr || layer == nullptr || layer->desc == nullptr) return CNN_STATUS_NULL_PTR;
  cnn_blob* out = &layer->output_blobs[0];
  if (out->type != CNN_DT_INT8) {
    CNN_LOG_STEP("only support int8 out", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  const int32_t vec = CNN_BASE_get_vec_align(layer->desc->hw_type);
  const int32_t r = vec == CNN_VEC_ALIGN_32
                        ? cnn_int_elt_bn_forward_int8_vec_tensor_core_launch(args, layer)
                        : cnn_int_elt_bn_forward_int8_vec_launch(args, layer);
  if (r != CNN_STATUS_OK) {
    CNN_LOG_STEP("cnn_int_elt_bn_forward_cuda_int8_vec", r);
    return r;
  }
  out->type = CNN_DT_INT8;
  out->format = CNN_FORMAT_NCHW_VEC;
  out->vec_align = vec;
  return CNN_STATUS_OK;
}

}  // extern "C"
