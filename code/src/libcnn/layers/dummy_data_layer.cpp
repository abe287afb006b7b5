// DummyData: two constant maps of one image and one channel at the input's
// height and width; the input's values are not read.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers_cuda/dummy_data_layer_cuda.h"
#include "libcnn/net/cnn_base.h"

namespace {

// One fill value for each output, in output order.
struct dummydata_model {
  int32_t value[2];
};

struct dummydata_instance {
  dummydata_model* model;
};

constexpr uint64_t kBlockBytes = 128;
constexpr int32_t kOutputs = 2;

}  // namespace

extern "C" {

// "value" gives the first output's value, a second "value" the second's.
int32_t CNN_DUMMYDATA_parse_params(const char* hyperparams, dummydata_model* m) {
  // Both values start at 0, so a missing key leaves its map filled with zeros.
  m->value[0] = 0;
  m->value[1] = 0;
  const char* at = CNN_BASE_find_param(hyperparams, "value");
  if (at == nullptr) return CNN_STATUS_OK;
  if (CNN_BASE_read_int(at, "value", &m->value[0]) != 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The second search starts after the first key's name; starting at the key itself would find the
  // same entry again. Entries of 3 and 7 give the outputs 3 and 7, while a single 3 gives 3 and 0.
  const char* rest = at + std::strlen("value");
  // Only an unreadable second entry is an error; an absent one keeps the 0 set above.
  if (CNN_BASE_read_int(rest, "value", &m->value[1]) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

// Shapes both outputs from the input's description alone. The first argument is unused, which lets
// the sizing slot pass null before any instance exists.
int32_t CNN_DUMMYDATA_compute_in_out_shape(void*, cnn_layer* layer) {
  if (layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num != 1 || layer->input_blobs[0] == nullptr ||
      layer->output_blobs_num != kOutputs)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in = layer->input_blobs[0];
  // At least two dimensions are needed because shape[0] and shape[1] are both overwritten with 1
  // below.
  if (in->ndims < 2 || in->ndims > 5) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (in->type != CNN_DT_FLT32 && in->type != CNN_DT_FLT16 && in->type != CNN_DT_INT8)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (int32_t j = 0; j < kOutputs; ++j) {
    cnn_blob* out = &layer->output_blobs[j];
    out->ndims = in->ndims;
    std::memcpy(out->shape, in->shape, sizeof(out->shape));
    // An input of 8 x 16 x 32 x 32 gives two outputs of 1 x 1 x 32 x 32.
    out->shape[0] = 1;
    out->shape[1] = 1;
    out->type = in->type;
    out->format = in->format;
    out->pad = cnn_blob_pad{0, 0, 0};
    out->vec_align = in->vec_align;
    // A single fl entry goes with the single channel, taken from the input's first one, so an INT8
    // output keeps that channel's setting.
    out->fl_num = 1;
    out->fl[0] = in->fl[0];
    out->fl_end[0] = 1;
    out->real_channels = 1;
  }
  return CNN_STATUS_OK;
}

CNN_RECORD_SLOTS(DUMMYDATA,
                 cnn_defaults::Parsed<dummydata_model, kBlockBytes, CNN_DUMMYDATA_parse_params,
                                      cnn_defaults::kNeedDesc, cnn_defaults::kSizeReadsText>)

int32_t CNN_DUMMYDATA_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  dummydata_instance* inst =
      cnn_layer_carve_instance<dummydata_instance>(alloc, kBlockBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = CNN_DUMMYDATA_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return r;
  for (int32_t j = 0; j < kOutputs; ++j) {
    cnn_blob* out = &layer->output_blobs[j];
    // The host allocator is null, so the maps exist in device memory only. They come from
    // alloc[2], the partner of the tab[2] request made in get_memsize.
    r = cnn_alloc_blob_buffer(out, nullptr, &alloc[2], 0, CNN_ALIGN);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer", r);
    // Half data is read from the half pointer.
    if (out->type == CNN_DT_FLT16) out->gpu_half_data = out->gpu_data;
  }
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_DUMMYDATA_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  // Shaping comes before sizing, because the request below is computed from the output blob's new
  // shape.
  const int32_t r = CNN_DUMMYDATA_compute_in_out_shape(nullptr, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_layer_record_tab(tab, kBlockBytes);
  // Measuring output 0 is enough since both outputs have the same shape and type. Rounding is done
  // per map, as each is carved separately: two maps of 130 bytes need 2 x 256 = 512, whereas
  // rounding their 260 bytes together would give just 384.
  CNN_BASE_set_mem_tab(&tab[2],
                       kOutputs * cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[0])),
                       CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

// Each plane holds its value in the output's element type.
int32_t CNN_DUMMYDATA_forward(void* priv, cnn_layer* layer) {
  dummydata_instance* inst = static_cast<dummydata_instance*>(priv);
  if (inst == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  for (int32_t j = 0; j < kOutputs; ++j) {
    // The integer goes to the fill as a float, so values beyond 16777216 in magnitude may be
    // rounded. Fills run on the layer's stream, and the loop stops at the first one that fails to
    // launch.
    const int32_t r = cnn_dummy_data_fill_launch(
        &layer->output_blobs[j], (float)inst->model->value[j], cnn_layer_stream(layer));
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_dummy_data_fill_launch", r);
  }
  return CNN_STATUS_OK;
}

CNN_SHAPE_STEP_SLOT(DUMMYDATA)

}  // extern "C"
