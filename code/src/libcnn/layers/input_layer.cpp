// Input: the net's inputs. The net fills the outputs before the layers run;
// the layer itself only holds a model and an instance record.
#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {
constexpr uint64_t kRecordBytes = 128;
}

CNN_RECORD_SLOTS(INPUT, cnn_defaults::BlankRecord<kRecordBytes, cnn_defaults::kNeedDesc, 0>)

int32_t CNN_INPUT_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || priv == nullptr || alloc == nullptr || layer->desc == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  void** rec = cnn_layer_carve_model_slot(alloc, kRecordBytes, layer);
  if (rec == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_MEM_FAIL);
    return CNN_STATUS_MEM_FAIL;
  }
  *priv = rec;
  return CNN_STATUS_OK;
}

int32_t CNN_INPUT_get_memsize(cnn_layer*, mem_tab* tab) {
  return CNN_INPUT_get_model_memsize(nullptr, nullptr, nullptr, tab);
}

int32_t CNN_INPUT_forward(void*, cnn_layer*) { return CNN_STATUS_OK; }

int32_t CNN_INPUT_reshape(void*, cnn_layer*) { return CNN_STATUS_OK; }
