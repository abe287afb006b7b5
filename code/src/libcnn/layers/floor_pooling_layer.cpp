// FloorPooling: 2-D max or average pooling of fp32 data through cuDNN with
// the window count rounded toward zero.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/pooling_layer.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// One size serves both record carves and the request made in CNN_FLOOR_POOL_get_memsize, so the
// three stay in step. With 8-byte pointers the model takes 36 bytes and the instance 24; a struct
// grown past 128 needs this raised as well.
constexpr uint64_t kRecordBytes = 128;

struct floor_pooling_model {
  int32_t pool;
  int32_t pad_h, pad_w;
  int32_t stride_h, stride_w;
  int32_t kernel_h, kernel_w;
  int32_t dilation_h, dilation_w;
};

// The sizes are written by CNN_FLOOR_POOL_compute_in_out_shape and read by the forward, so a shape
// pass has to come before a run with a new input size. The model is reached through a pointer, not
// copied.
struct floor_pooling_instance {
  floor_pooling_model* model;
  int32_t in_h, in_w;
  int32_t out_h, out_w;
};

// q in single precision truncated toward zero, plus 1; with a pad, a last
// window starting at or past extent + pad is dropped.
int64_t floor_extent(int32_t extent, int32_t kernel, int32_t stride, int32_t pad, bool any_pad) {
  // The sum is formed in 64 bits, so doubling the pad cannot overflow. Extent 7, kernel 2, stride
  // 2 and no pad give q = 2.5, cut to 2, hence 3 windows.
  const float q = (float)(2 * (int64_t)pad + extent - kernel) / (float)stride;
  int64_t out = (int64_t)q + 1;
  // Extent 4, kernel 1, stride 1, pad 1: q = 5 gives 6 windows, the last starting at 5. That is
  // not below 4 + 1, so 5 windows remain.
  if (any_pad && (out - 1) * stride >= (int64_t)extent + pad) --out;
  return out;
}

}  // namespace

extern "C" {

// The definitions of these two functions stand outside this block; the earlier declarations are
// what give them C linkage.
int32_t CNN_FLOOR_POOL_compute_in_out_shape(floor_pooling_instance* inst, cnn_layer* layer);
int32_t cnn_floor_pooling_forward_cudnn(cuda_handle* ctx, const void* x, void* y, int32_t type,
                                        int32_t n, int32_t c, int32_t h, int32_t w, int32_t n_out,
                                        int32_t c_out, int32_t h_out, int32_t w_out,
                                        int32_t kernel_h, int32_t kernel_w, int32_t stride_h,
                                        int32_t stride_w, int32_t pad_h, int32_t pad_w,
                                        int32_t mode);

}  // extern "C"

// Fills m from the parameter text, geometry first and then the pooling mode, whose status becomes
// the result. A failure can leave m partly filled, so the caller hands out the pointer only after
// success.
int32_t CNN_FLOOR_POOL_init_model(const char* text, const void*, cnn_layer_desc*,
                                  floor_pooling_model* m) {
  // Each pair is passed width first, the reverse of the member order in floor_pooling_model, so
  // the arguments cannot be matched to the struct by position.
  int32_t st =
      CNN_BASE_parse_conv_params(text, &m->kernel_w, &m->kernel_h, &m->pad_w, &m->pad_h,
                                 &m->stride_w, &m->stride_h, &m->dilation_w, &m->dilation_h);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_CODE(st);
    return st;
  }
  // The strides are divisors in floor_extent, so a zero has to be stopped here. A zero pad is
  // valid and means no border.
  if (m->kernel_h <= 0 || m->kernel_w <= 0 || m->stride_h <= 0 || m->stride_w <= 0 ||
      m->pad_h < 0 || m->pad_w < 0) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  return cnn_pool_read_mode(text, &m->pool);
}

int32_t CNN_FLOOR_POOL_create_model(const char*, const void*, cnn_layer_desc* desc,
                                    cnn_allocator* alloc, void** model) {
  if (desc == nullptr || alloc == nullptr || model == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  auto* m = cnn_layer_carve_record<floor_pooling_model>(alloc, kRecordBytes);
  if (m == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_MEM_FAIL);
    return CNN_STATUS_MEM_FAIL;
  }
  // The text is taken from the descriptor; the two unnamed arguments of this function play no
  // part.
  const int32_t st = CNN_FLOOR_POOL_init_model(desc->hyperparams, desc->paramblobs, desc, m);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("CNN_POOL_init_model error", st);
    return st;
  }
  *model = m;
  return CNN_STATUS_OK;
}

// The registry's model slot.
int32_t CNN_FLOOR_POOL_init_model(const char* hyperparams, const void* paramblobs,
                                  cnn_layer_desc* desc, cnn_allocator* alloc, void** model) {
  return CNN_FLOOR_POOL_create_model(hyperparams, paramblobs, desc, alloc, model);
}

CNN_RECORD_SIZE_SLOT(FLOOR_POOL, cnn_defaults::BlankRecord<kRecordBytes>)

int32_t CNN_FLOOR_POOL_compute_in_out_shape(floor_pooling_instance* inst, cnn_layer* layer) {
  const floor_pooling_model* m = inst->model;
  // A null model is caught here on behalf of create, get_memsize and reshape, which pass the
  // instance on without looking at it.
  if (m == nullptr || layer->input_blobs_num != 1 || layer->input_blobs[0] == nullptr ||
      layer->input_blobs[0]->ndims != 4 || layer->output_blobs_num != 1) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  const cnn_blob* in = layer->input_blobs[0];
  // The output is fp32: half or int8 data has no path here.
  if (in->type != CNN_DT_FLT32) {
    CNN_LOG_STEP("data type not support", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  // A pad on either axis switches on the last-window test of floor_extent for both axes.
  const bool any_pad = m->pad_h != 0 || m->pad_w != 0;
  const int64_t oh = floor_extent(in->shape[2], m->kernel_h, m->stride_h, m->pad_h, any_pad);
  const int64_t ow = floor_extent(in->shape[3], m->kernel_w, m->stride_w, m->pad_w, any_pad);
  // Tested while the counts are still 64-bit, ahead of the narrowing casts. Extent 1, kernel 3,
  // stride 1 without pad gives -1 and is refused, while a count of 0 passes.
  if (oh < 0 || ow < 0 || oh > INT32_MAX || ow > INT32_MAX) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  // Nothing is written before this point, so a refused shape leaves the instance and the output
  // blob as they were.
  inst->in_h = in->shape[2];
  inst->in_w = in->shape[3];
  inst->out_h = (int32_t)oh;
  inst->out_w = (int32_t)ow;
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = 4;
  out->type = CNN_DT_FLT32;
  out->shape[0] = in->shape[0];
  out->shape[1] = in->shape[1];
  out->shape[2] = inst->out_h;
  out->shape[3] = inst->out_w;
  out->shape[4] = 1;
  return CNN_STATUS_OK;
}

int32_t CNN_FLOOR_POOL_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  auto* inst = cnn_layer_carve_instance<floor_pooling_instance>(alloc, kRecordBytes, layer);
  if (inst == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_MEM_FAIL);
    return CNN_STATUS_MEM_FAIL;
  }
  // The shape pass must come before the allocation, which works from the output blob that this
  // call fills in.
  int32_t st = CNN_FLOOR_POOL_compute_in_out_shape(inst, layer);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_CODE(st);
    return st;
  }
  // alloc[2] is the counterpart of tab[2], the device block requested in
  // CNN_FLOOR_POOL_get_memsize.
  st = cnn_alloc_blob_buffer(&layer->output_blobs[0], nullptr, &alloc[2], CNN_ALIGN, CNN_ALIGN);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("cnn_alloc_blob_buffer failed", st);
    return st;
  }
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_FLOOR_POOL_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  cnn_layer_clear_tabs(tab);
  // No instance exists yet when sizes are asked for, so a local one carries the model through the
  // shape pass and is then discarded.
  floor_pooling_instance inst{};
  inst.model = static_cast<floor_pooling_model*>(layer->desc->model_priv);
  const int32_t st = CNN_FLOOR_POOL_compute_in_out_shape(&inst, layer);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_CODE(st);
    return st;
  }
  cnn_layer_record_tab(tab, kRecordBytes);
  // Measured from the output blob that the shape pass above has just filled; taken any earlier, it
  // would reflect a stale shape.
  CNN_BASE_set_mem_tab(&tab[2], cnn_layer_round128(cnn_blob_size_by_type(&layer->output_blobs[0])),
                       CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

// Same 2-D cuDNN pooling as the Pooling unit's.
int32_t cnn_floor_pooling_forward_cudnn(cuda_handle* ctx, const void* x, void* y, int32_t type,
                                        int32_t n, int32_t c, int32_t h, int32_t w, int32_t n_out,
                                        int32_t c_out, int32_t h_out, int32_t w_out,
                                        int32_t kernel_h, int32_t kernel_w, int32_t stride_h,
                                        int32_t stride_w, int32_t pad_h, int32_t pad_w,
                                        int32_t mode) {
  return cnn_pooling_forward_cudnn(ctx, x, y, type, n, c, h, w, n_out, c_out, h_out, w_out,
                                   kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w, mode);
}

int32_t CNN_FLOOR_POOL_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr || layer->input_blobs[0] == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  auto* inst = static_cast<floor_pooling_instance*>(priv);
  const floor_pooling_model* m = inst->model;
  if (m->pool != 0 && m->pool != 1) return CNN_STATUS_BAD_ARG;
  const cnn_blob* in = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  // Height and width come from the instance, batch and channels from the blobs. The input batch is
  // passed twice because pooling leaves it unchanged.
  const int32_t st = cnn_floor_pooling_forward_cudnn(
      layer->cuda_handle, in->gpu_data, out->gpu_data, in->type, in->shape[0], in->shape[1],
      inst->in_h, inst->in_w, in->shape[0], out->shape[1], inst->out_h, inst->out_w, m->kernel_h,
      m->kernel_w, m->stride_h, m->stride_w, m->pad_h, m->pad_w, m->pool);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("cnn_pooling_forward_cudnn failed", st);
    return st;
  }
  return CNN_STATUS_OK;
}

// Recomputes the shapes for a new input size. No memory is requested, so the output stays in the
// buffer obtained at create.
int32_t CNN_FLOOR_POOL_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  return CNN_FLOOR_POOL_compute_in_out_shape(static_cast<floor_pooling_instance*>(priv), layer);
}
