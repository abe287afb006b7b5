// Pooling, PoolingQuantize and Pooling3D: parameters, output shapes, records
// and memory. The forward pass is in pooling_layer_forward.cpp.
#include "libcnn/layers/pooling_layer.h"

#include <strings.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_blob_desc.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Both the model and the instance are carved at this size and the memory tabs report the same
// number. The static_asserts in the header keep each struct within it, so a struct that outgrows
// it needs a new value here.
constexpr uint64_t kRecordBytes = 128;

// Output extent of one axis: q in single precision, then its ceiling or
// floor plus 1; with any pad, a last window starting at or past extent + pad
// is dropped.
int64_t pooled_extent(int32_t extent, int32_t kernel, int32_t stride, int32_t pad,
                      int32_t ceil_mode, bool any_pad) {
  // The sum is taken in 64 bits before the cast to float. Extent 7, kernel 2, stride 2 and no pad
  // give q = 2.5: rounding up yields 3 + 1 = 4 outputs, rounding down 2 + 1 = 3.
  const float q = (float)(2 * (int64_t)pad + extent - kernel) / (float)stride;
  int64_t out = (int64_t)(ceil_mode != 0 ? std::ceil((double)q) : std::floor((double)q)) + 1;
  // Extent 5, kernel 2, stride 2, pad 1 rounded up gives q = 2.5 and 4 outputs. The fourth window
  // starts at 3 * 2 = 6 in padded coordinates, which reaches 5 + 1, so it would cover no input
  // cell and the count drops to 3. The flag covers all axes together, so an axis without a pad of
  // its own is trimmed too when another has one.
  if (any_pad && (out - 1) * stride >= (int64_t)extent + pad) --out;
  return out;
}

// Equality is not past: a window exactly as long as the padded input still has one position.
bool window_past(int32_t extent, int32_t kernel, int32_t pad) {
  return (int64_t)kernel > (int64_t)extent + 2 * (int64_t)pad;
}

}  // namespace

// Max is stored before reading, so a result of 0 from the reader keeps it and still counts as
// success. CNN_STATUS_OK is a different value from 0, which is why the two are tested apart.
int32_t cnn_pool_read_mode(const char* text, int32_t* pool) {
  *pool = 0;
  char word[256];
  const int32_t r = CNN_BASE_read_word(text, "pool", word, (int32_t)sizeof(word));
  if (r == 0) return CNN_STATUS_OK;
  if (r != CNN_STATUS_OK) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  // Three letters decide, in either case, so "MAX" and "average" are both accepted. The stored 0
  // already means max.
  if (strncasecmp(word, "max", 3) == 0) return CNN_STATUS_OK;
  if (strncasecmp(word, "ave", 3) == 0) {
    *pool = 1;
    return CNN_STATUS_OK;
  }
  // The pool value stays 0 here, the same as for max, so a caller has to look at the status and
  // not at the value.
  return CNN_STATUS_MODEL_ERR;
}

// Reads the layer text into the record. The caller must have set is_3d beforehand, because it
// selects the parser.
int32_t CNN_POOL_init_model(const char* text, const void*, cnn_layer_desc*, pooling_model* m) {
  // The 2-D parser is not handed the depth fields. These values make depth a window of 1 with step
  // 1 and no pad, so a 2-D layer passes the checks below and the depth rule turns an extent of 1
  // into 1.
  m->kernel_l = 1;
  m->stride_l = 1;
  m->dilation_l = 1;
  m->pad_l = 0;
  int32_t st;
  if (m->is_3d == 0) {
    st = CNN_BASE_parse_conv_params(text, &m->kernel_w, &m->kernel_h, &m->pad_w, &m->pad_h,
                                    &m->stride_w, &m->stride_h, &m->dilation_w, &m->dilation_h);
  } else {
    st = CNN_BASE_parse_deconv_params(text, &m->kernel_w, &m->kernel_h, &m->kernel_l, &m->pad_w,
                                      &m->pad_h, &m->pad_l, &m->stride_w, &m->stride_h,
                                      &m->stride_l, &m->dilation_w, &m->dilation_h, &m->dilation_l,
                                      &m->out_l, &m->out_h, &m->out_w, &m->fixed_out);
  }
  if (st != CNN_STATUS_OK) {
    CNN_LOG_CODE(st);
    return st;
  }
  // A zero window or step divides by zero in the shape rule; a negative pad
  // has no meaning. A given 3-D output size brings its own window. A pad at
  // or past the window, or a window or step past 2^20, would let window
  // positions (y * stride - pad) leave 32 bits.
  constexpr int32_t kMaxWindow = 1 << 20;
  if (m->fixed_out == 0 &&
      (m->kernel_h <= 0 || m->kernel_w <= 0 || m->kernel_l <= 0 || m->stride_h <= 0 ||
       m->stride_w <= 0 || m->stride_l <= 0 || m->pad_h < 0 || m->pad_w < 0 || m->pad_l < 0 ||
       m->pad_h >= m->kernel_h || m->pad_w >= m->kernel_w || m->pad_l >= m->kernel_l ||
       m->kernel_h > kMaxWindow || m->kernel_w > kMaxWindow || m->kernel_l > kMaxWindow ||
       m->stride_h > kMaxWindow || m->stride_w > kMaxWindow || m->stride_l > kMaxWindow)) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  st = cnn_pool_read_mode(text, &m->pool);
  if (st != CNN_STATUS_OK) return st;
  // Rounding up is the default and must be set before the optional word is read, since a result of
  // 0 below leaves it untouched.
  m->ceil_mode = 1;
  char word[256];
  const int32_t r = CNN_BASE_read_word(text, "ceil_mode", word, (int32_t)sizeof(word));
  if (r != 0 && r != CNN_STATUS_OK) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  // Any nonzero number selects rounding up in pooled_extent. A word that does not begin with a
  // number converts to 0 and so rounds down.
  if (r == CNN_STATUS_OK) m->ceil_mode = (int32_t)std::strtol(word, nullptr, 10);
  int32_t fl_out = -1;
  // Failing to read this is no error: -1 makes average_fl in the forward file pass the input's
  // int8 description on with a shift of 0.
  m->fl_layer_out =
      CNN_BASE_get_fl_params(text, nullptr, &fl_out, nullptr) == CNN_STATUS_OK ? fl_out : -1;
  m->negative_expand = 0;
  if (text != nullptr &&
      CNN_BASE_read_int(text, "negative_expand", &m->negative_expand) == CNN_STATUS_MODEL_ERR) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  return CNN_STATUS_OK;
}

// Carves the record, fills it and hands it out through the last argument on success alone; after a
// failure the caller's pointer is as it was.
int32_t CNN_POOL_create_model(const char*, const void*, cnn_layer_desc* desc, cnn_allocator* alloc,
                              void** model) {
  if (desc == nullptr || alloc == nullptr || model == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  auto* m = cnn_layer_carve_record<pooling_model>(alloc, kRecordBytes);
  if (m == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_MEM_FAIL);
    return CNN_STATUS_MEM_FAIL;
  }
  // This has to come before CNN_POOL_init_model, which branches on it. The comparison is exact and
  // case-sensitive, and any other type name is handled as 2-D.
  m->is_3d = std::strcmp(desc->type, "Pooling3D") == 0 ? 1 : 0;
  const int32_t st = CNN_POOL_init_model(desc->hyperparams, desc->paramblobs, desc, m);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("CNN_POOL_init_model error", st);
    return st;
  }
  *model = m;
  return CNN_STATUS_OK;
}

// The registry's model slot.
int32_t CNN_POOL_init_model(const char* hyperparams, const void* paramblobs, cnn_layer_desc* desc,
                            cnn_allocator* alloc, void** model) {
  return CNN_POOL_create_model(hyperparams, paramblobs, desc, alloc, model);
}

CNN_RECORD_SIZE_SLOT(POOL, cnn_defaults::BlankRecord<kRecordBytes>)

int32_t cnn_pool_limits(const pooling_model* m, const cnn_layer* layer) {
  // No null check is made here: the shape rule and the forward pass both test this pointer before
  // they call.
  const cnn_blob* in = layer->input_blobs[0];
  const int32_t f = in->format;
  // A layer without a description counts as hardware type 0 and so misses the tensor-core branch.
  const int32_t hw_type = layer->desc != nullptr ? layer->desc->hw_type : 0;
  bool runs;
  if (!cnn_is_vec_format(f)) {
    runs = false;
  } else if (m->is_3d == 1) {
    // cuDNN's 3-D road: plain maps and one top.
    runs = f == CNN_FORMAT_NCHW && layer->output_blobs_num == 1;
  } else if (hw_type == 2 && f == CNN_FORMAT_NCHW_VEC) {
    // Both pooling modes run on this branch, but neither writes a mask, hence the single output.
    runs = layer->output_blobs_num == 1;
  } else if (m->pool == 1) {
    runs = f == CNN_FORMAT_NCHW || f == CNN_FORMAT_NCHW_VEC;
  } else {
    // The max kernel writes a mask for fp32 only.
    runs = !(in->type == CNN_DT_INT8 && layer->output_blobs_num == 2);
  }
  if (runs) return CNN_STATUS_OK;
  CNN_LOG_STEP("pooling format, type or tops not support", CNN_STATUS_NOT_SUPPORT);
  return CNN_STATUS_NOT_SUPPORT;
}

// Creation, sizing and reshape all go through here, so they agree on the sizes. It allocates
// nothing. The instance and the output blobs are written after the last check, so a refused shape
// leaves them unchanged.
int32_t CNN_POOL_compute_in_out_shape(pooling_instance* inst, cnn_layer* layer) {
  const pooling_model* m = inst->model;
  if (m == nullptr || layer->input_blobs_num != 1 || layer->input_blobs[0] == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  const cnn_blob* in = layer->input_blobs[0];
  // A second output is the mask of a max pooling, so an average may have just one.
  if (in->ndims != (m->is_3d ? 5 : 4) || layer->output_blobs_num > 2 ||
      (layer->output_blobs_num == 2 && m->pool == 1) || layer->output_blobs_num < 1) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  // No fp16 max kernel outside cuDNN; int8 3-D data has no cuDNN description.
  if ((in->type == CNN_DT_FLT16 && m->pool == 0 && m->is_3d == 0) ||
      (in->type == CNN_DT_INT8 && m->is_3d == 1)) {
    CNN_LOG_STEP("data type not support", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  const int32_t lim = cnn_pool_limits(m, layer);
  if (lim != CNN_STATUS_OK) return lim;
  // The extents are ordered N, C, H, W in 2-D and N, C, L, H, W in 3-D. A depth of 1 lets the 2-D
  // case share the three-axis code below.
  const int32_t H = m->is_3d ? in->shape[3] : in->shape[2];
  const int32_t W = m->is_3d ? in->shape[4] : in->shape[3];
  const int32_t L = m->is_3d ? in->shape[2] : 1;
  int64_t oh, ow, ol;
  if (m->fixed_out == 1) {
    // The window is extent - out + 1: a given size beyond the input has none.
    if (m->out_h < 1 || m->out_w < 1 || m->out_l < 1 || m->out_h > H || m->out_w > W ||
        m->out_l > L) {
      CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
      return CNN_STATUS_MODEL_ERR;
    }
    oh = m->out_h;
    ow = m->out_w;
    ol = m->out_l;
  } else {
    // A window larger than the padded input leaves no output at a step of 1;
    // a longer step, whose rounded-up rule still gives one, does not make it
    // fit.
    if (window_past(H, m->kernel_h, m->pad_h) || window_past(W, m->kernel_w, m->pad_w) ||
        window_past(L, m->kernel_l, m->pad_l)) {
      CNN_LOG_STEP("window larger than the padded input", CNN_STATUS_MODEL_ERR);
      return CNN_STATUS_MODEL_ERR;
    }
    // One flag serves the three axes, so a pad on the height alone also turns on the trimming of
    // the width.
    const bool any_pad = m->pad_h != 0 || m->pad_w != 0 || m->pad_l != 0;
    oh = pooled_extent(H, m->kernel_h, m->stride_h, m->pad_h, m->ceil_mode, any_pad);
    ow = pooled_extent(W, m->kernel_w, m->stride_w, m->pad_w, m->ceil_mode, any_pad);
    ol = pooled_extent(L, m->kernel_l, m->stride_l, m->pad_l, m->ceil_mode, any_pad);
    // The counts stay in 64 bits up to this test, so a value out of range is refused before it is
    // narrowed into the instance.
    if (oh < 0 || ow < 0 || ol < 0 || oh > INT32_MAX || ow > INT32_MAX || ol > INT32_MAX) {
      CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
      return CNN_STATUS_MODEL_ERR;
    }
  }
  inst->in_h = H;
  inst->in_w = W;
  inst->in_l = L;
  inst->out_h = (int32_t)oh;
  inst->out_w = (int32_t)ow;
  inst->out_l = (int32_t)ol;

  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = in->ndims;
  out->type = in->type;
  out->format = in->format;
  out->vec_align = in->vec_align;
  // The input's int8 description is the starting value; an average with its own output description
  // replaces it in the forward pass.
  cnn_blob_copy_int8_desc(out, in);
  out->shape[0] = in->shape[0];
  out->shape[1] = in->shape[1];
  if (m->is_3d) {
    out->shape[2] = inst->out_l;
    out->shape[3] = inst->out_h;
    out->shape[4] = inst->out_w;
  } else {
    out->shape[2] = inst->out_h;
    out->shape[3] = inst->out_w;
    out->shape[4] = 1;
  }
  if (layer->output_blobs_num == 2) {
    cnn_blob* mask = &layer->output_blobs[1];
    mask->ndims = out->ndims;
    std::memcpy(mask->shape, out->shape, sizeof(mask->shape));
    // The mask is plain fp32 whatever the packing of the data, matching the float pointer that the
    // forward pass takes from it.
    mask->type = CNN_DT_FLT32;
    mask->format = CNN_FORMAT_NCHW;
  }
  return CNN_STATUS_OK;
}

// Shapes are settled before any buffer is carved, because they fill in the type, format and
// extents of the blobs given to the allocator.
int32_t CNN_POOL_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  auto* inst = cnn_layer_carve_instance<pooling_instance>(alloc, kRecordBytes, layer);
  if (inst == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_MEM_FAIL);
    return CNN_STATUS_MEM_FAIL;
  }
  int32_t st = CNN_POOL_compute_in_out_shape(inst, layer);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_CODE(st);
    return st;
  }
  for (int32_t i = 0; i < layer->output_blobs_num; ++i) {
    cnn_blob* out = &layer->output_blobs[i];
    // Slot 2 is the one CNN_POOL_get_memsize sizes for the device. Both outputs are carved from
    // it, one after the other.
    st = cnn_alloc_blob_buffer(out, nullptr, &alloc[2], CNN_ALIGN, CNN_ALIGN);
    if (st != CNN_STATUS_OK) {
      CNN_LOG_STEP("cnn_alloc_blob_buffer failed", st);
      return st;
    }
    // An fp16 output is read and written through its half pointer: the
    // carved block holds exactly its half data.
    if (out->type == CNN_DT_FLT16) out->gpu_half_data = out->gpu_data;
  }
  *priv = inst;
  return CNN_STATUS_OK;
}

// Works out the memory CNN_POOL_create will carve, so a change to the buffers there has to be
// matched here.
int32_t CNN_POOL_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  cnn_layer_clear_tabs(tab);
  // A temporary instance is enough, as the shape rule needs just its model. The sizes stored in it
  // are dropped, but the output blobs keep the shape they are given.
  pooling_instance inst{};
  inst.model = static_cast<pooling_model*>(layer->desc->model_priv);
  const int32_t st = CNN_POOL_compute_in_out_shape(&inst, layer);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_CODE(st);
    return st;
  }
  // Each output is rounded on its own, and not their sum, because creation carves them as separate
  // blocks.
  uint64_t device = cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[0]));
  if (layer->output_blobs_num == 2)
    device += cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[1]));
  cnn_layer_record_tab(tab, kRecordBytes);
  CNN_BASE_set_mem_tab(&tab[2], device, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

// Recomputes the instance and the output shapes for the current input. Nothing is carved, so the
// output buffers remain those set up at creation.
int32_t CNN_POOL_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  return CNN_POOL_compute_in_out_shape(static_cast<pooling_instance*>(priv), layer);
}
