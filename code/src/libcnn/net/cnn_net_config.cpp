// Configuration between process calls: items handled in order, the first
// failure stops. Item kinds:
//   0  per-layer record (4080 bytes): write hands it to the listed layers'
//      set_config (then, as the last item, every layer reshapes); read fills
//      it for every layer of the record's type through get_config.
//   1  pre-parameter records, 100 bytes per layer (record i for layer i).
//   2  topology entries, 64 bytes per layer (read only): the quantised
//      convolutions report 14 words each.
//   3  one i32 sent to every layer that has set_config (write only).
#include <cstring>

#include "libcnn/interface/cnn_lib_interface.h"
#include "libcnn/layers/cnn_layers.h"
#include "libcnn/net/cnn_log.h"
#include "libcnn/net/cnn_net_internal.h"

namespace {

// Codes handed to the layers' set_config and get_config. They are separate from the item kinds: a
// topology item is kind 2 in the list but reaches a layer as code 5.
enum {
  CODE_LAYER_INFO = 0,
  CODE_PRE_PARAM = 1,
  CODE_VALUE = 3,
  CODE_TOPOLOGY = 5,
};

// The terminator is looked for within CNN_NAME_LEN first, since strcmp would run past a field that
// has none; such a field counts as no match.
bool name_is(const char* field, const char* name) {
  return std::memchr(field, '\0', CNN_NAME_LEN) != nullptr && std::strcmp(field, name) == 0;
}

bool quantised_conv(const char* type) {
  return std::strcmp(type, "ConvolutionRistretto") == 0 ||
         std::strcmp(type, "ConvolutionQuantize") == 0;
}

// With exact set, min_size is the one size accepted; otherwise a larger buffer passes too. For a
// net of 3 layers the pre-parameter item needs 3 * 100 = 300 bytes, so 400 passes and 299 is
// refused.
int32_t check_item(const cnn_lib_config_item& it, int64_t min_size, bool exact) {
  if (it.buf == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  if (exact ? it.size != min_size : it.size < min_size) {
    CNN_LOG_STEP("config item size", CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  return CNN_STATUS_OK;
}

// Entries are checked as they are reached, so when entry 2 is refused, the layers of entries 0 and
// 1 have already taken the record. A count of 0 succeeds and touches no layer.
int32_t set_layer_info(cnn_net* net, CNN_LIB_LAYER_INFO* rec) {
  if (rec->count < 0 || rec->count > CNN_LIB_LAYER_INFO_MAX ||
      std::memchr(rec->type, '\0', sizeof(rec->type)) == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  for (int32_t e = 0; e < rec->count; ++e) {
    int32_t number = rec->layer[e];
    // Layer numbers in the record start at 1: number 1 is layers[0], and 0 is refused.
    if (number < 1 || number > CNN_LIB_LAYER_INFO_MAX || number > net->layer_num) {
      CNN_LOG_STEP("config layer number", CNN_STATUS_BAD_ARG);
      return CNN_STATUS_BAD_ARG;
    }
    cnn_layer& l = net->layers[number - 1];
    if (std::strcmp(l.desc->type, rec->type) != 0 || l.set_config == nullptr) {
      CNN_LOG_STEP("config layer type", CNN_STATUS_BAD_ARG);
      return CNN_STATUS_BAD_ARG;
    }
    // The same record goes to each listed layer; current tells the layer which entry is its own.
    rec->current = e;
    int32_t st = l.set_config(l.priv, &l, CODE_LAYER_INFO, rec);
    if (st != CNN_STATUS_OK) {
      CNN_LOG_STEP("set_config", st);
      return st;
    }
  }
  return CNN_STATUS_OK;
}

// The record is both input and output: type selects the layers and scale[0] carries the requested
// scale. The request must be read before the loop, which overwrites scale[0] at the first matching
// layer.
int32_t get_layer_info(cnn_net* net, CNN_LIB_LAYER_INFO* rec) {
  int32_t request = rec->scale[0];
  if (request < 1 || request > 10000 ||
      std::memchr(rec->type, '\0', sizeof(rec->type)) == nullptr) {
    CNN_LOG_STEP("config scale request", CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  // Rounds the request down to a power of two: 10 gives 1, 2, 4, then 8. The limit of 10000 keeps
  // the result at 8192 or below, so the doubling cannot overflow.
  int32_t scale = 1;
  while (scale * 2 <= request) scale *= 2;
  // The scale at a layer's output shrinks at every sliding-window pooling
  // layer up to and including it, by that layer's factor, until it is 1.
  int32_t pos = 0;
  for (int32_t i = 0; i < net->layer_num; ++i) {
    cnn_layer& l = net->layers[i];
    if (scale != 1 && std::strcmp(l.desc->type, "ASI_Pooling") == 0) {
      const int32_t f = CNN_ASI_POOLING_scale_factor(&l);
      // The division is clamped at 1: scale 8 with factor 2 gives 4, while scale 2 with factor 4
      // would give 0 and becomes 1. This runs before the type test below, so a pooling layer that
      // is itself being read reports its already reduced scale.
      if (f > 1) scale = scale / f > 1 ? scale / f : 1;
    }
    if (std::strcmp(l.desc->type, rec->type) != 0) continue;
    // One matching layer too many, or one without get_config, fails the whole read instead of
    // being left out of the list.
    if (pos == CNN_LIB_LAYER_INFO_MAX || l.get_config == nullptr) {
      CNN_LOG_STEP("config layer", CNN_STATUS_BAD_ARG);
      return CNN_STATUS_BAD_ARG;
    }
    rec->layer[pos] = i + 1;  // the numbers a write takes back
    rec->scale[pos] = scale;
    rec->current = pos;
    int32_t st = l.get_config(l.priv, &l, CODE_LAYER_INFO, rec);
    if (st != CNN_STATUS_OK) {
      CNN_LOG_STEP("get_config", st);
      return st;
    }
    ++pos;
  }
  // Set only once every matching layer has answered; no match at all gives count 0 and success.
  rec->count = pos;
  return CNN_STATUS_OK;
}

// Records go by position, and the name check catches a buffer laid out for another layer order.
// Layers without set_config and records with valid 0 are skipped before that check, so their names
// do not matter. A layer's own failure status is replaced by CNN_STATUS_MEM_FAIL.
int32_t set_pre_param(cnn_net* net, uint8_t* buf) {
  for (int32_t i = 0; i < net->layer_num; ++i) {
    cnn_layer& l = net->layers[i];
    auto* rec = reinterpret_cast<CNN_LIB_PRE_PARAM*>(buf + (size_t)i * CNN_LIB_PRE_PARAM_SIZE);
    if (l.set_config == nullptr || rec->valid == 0) continue;
    if (!name_is(rec->name, l.desc->name)) {
      CNN_LOG_STEP("pre param layer name mismatch err", CNN_STATUS_BAD_ARG);
      return CNN_STATUS_BAD_ARG;
    }
    if (l.set_config(l.priv, &l, CODE_PRE_PARAM, rec) != CNN_STATUS_OK) {
      CNN_LOG_STEP("set_pre_param err", CNN_STATUS_MEM_FAIL);
      return CNN_STATUS_MEM_FAIL;
    }
  }
  return CNN_STATUS_OK;
}

int32_t get_pre_param(cnn_net* net, uint8_t* buf) {
  for (int32_t i = 0; i < net->layer_num; ++i) {
    cnn_layer& l = net->layers[i];
    auto* rec = reinterpret_cast<CNN_LIB_PRE_PARAM*>(buf + (size_t)i * CNN_LIB_PRE_PARAM_SIZE);
    // Clearing the field and copying at most its size less one keeps a terminator in it, which
    // name_is demands when the record is written back. The name is filled in even for layers that
    // have no get_config.
    std::memset(rec->name, 0, sizeof(rec->name));
    std::memcpy(rec->name, l.desc->name, strnlen(l.desc->name, sizeof(rec->name) - 1));
    if (l.get_config == nullptr) continue;
    if (l.get_config(l.priv, &l, CODE_PRE_PARAM, rec) != CNN_STATUS_OK) {
      CNN_LOG_STEP("get_pre_param err", CNN_STATUS_MEM_FAIL);
      return CNN_STATUS_MEM_FAIL;
    }
  }
  return CNN_STATUS_OK;
}

// Every layer gets a zeroed entry with its index, so entry i always belongs to layer i; filled
// stays 0 where a layer has no words to report.
int32_t get_topology(cnn_net* net, uint8_t* buf) {
  for (int32_t i = 0; i < net->layer_num; ++i) {
    cnn_layer& l = net->layers[i];
    auto* e = reinterpret_cast<CNN_LIB_TOPOLOGY*>(buf + (size_t)i * CNN_LIB_TOPOLOGY_SIZE);
    std::memset(e, 0, sizeof(*e));
    e->index = i;
    if (!quantised_conv(l.desc->type) || l.get_config == nullptr) continue;
    if (l.get_config(l.priv, &l, CODE_TOPOLOGY, e->words) != CNN_STATUS_OK) {
      CNN_LOG_STEP("get_network_topology err", CNN_STATUS_MEM_FAIL);
      return CNN_STATUS_MEM_FAIL;
    }
    // Set only after the layer has succeeded, so a failed query leaves filled at 0.
    e->filled = 1;
  }
  return CNN_STATUS_OK;
}

// Stops at the first layer that refuses and returns that layer's own status; layers before it keep
// the value they were given.
int32_t set_value(cnn_net* net, void* value) {
  for (int32_t i = 0; i < net->layer_num; ++i) {
    cnn_layer& l = net->layers[i];
    if (l.set_config == nullptr) continue;
    int32_t st = l.set_config(l.priv, &l, CODE_VALUE, value);
    if (st != CNN_STATUS_OK) {
      CNN_LOG_STEP("set_config", st);
      return st;
    }
  }
  return CNN_STATUS_OK;
}

// Null pointers are refused before the handle is examined, even when count is 0. A count of 0 with
// a non-null list is valid and does nothing.
int32_t check_list(const cnn_net* net, const cnn_lib_config_item* items, int32_t count) {
  if (net == nullptr || items == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  if (!cnn_net_ok(net) || count < 0 || count > CNN_LIB_CONFIG_MAX_ITEMS) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  return CNN_STATUS_OK;
}

}  // namespace

// Nothing is rolled back: when an item fails, the items before it stay applied.
int32_t CNN_NET_set_config(cnn_net* net, const cnn_lib_config_item* items, int32_t count) {
  int32_t st = check_list(net, items, count);
  if (st != CNN_STATUS_OK) return st;
  const int64_t per_layer = net->layer_num;
  for (int32_t k = 0; k < count; ++k) {
    const cnn_lib_config_item& it = items[k];
    uint8_t* buf = static_cast<uint8_t*>(it.buf);
    switch (it.kind) {
      case CNN_LIB_CFG_LAYER_INFO:
        st = check_item(it, CNN_LIB_LAYER_INFO_SIZE, true);
        if (st == CNN_STATUS_OK) st = set_layer_info(net, reinterpret_cast<CNN_LIB_LAYER_INFO*>(buf));
        // Reshaping waits for the end of the list, so two layer records in a row cost one pass. A
        // layer record followed by an item of another kind triggers no reshape here. The pass goes
        // in layer order because a layer's inputs are the output blobs of other layers, whose
        // shapes must be settled first.
        if (st == CNN_STATUS_OK && k == count - 1) {
          for (int32_t i = 0; i < net->layer_num && st == CNN_STATUS_OK; ++i) {
            st = cnn_net_reshape_layer(net, i);
          }
        }
        break;
      case CNN_LIB_CFG_PRE_PARAM:
        st = check_item(it, per_layer * CNN_LIB_PRE_PARAM_SIZE, false);
        if (st == CNN_STATUS_OK) st = set_pre_param(net, buf);
        break;
      case CNN_LIB_CFG_VALUE:
        st = check_item(it, 4, true);
        if (st == CNN_STATUS_OK) st = set_value(net, buf);
        break;
      // A topology item ends here as well, since it can only be read.
      default:
        CNN_LOG_STEP("config item kind", CNN_STATUS_BAD_ARG);
        st = CNN_STATUS_BAD_ARG;
        break;
    }
    if (st != CNN_STATUS_OK) return st;
  }
  return CNN_STATUS_OK;
}

// The items are const but the buffers they point to are written. Buffers filled before a failing
// item keep their results.
int32_t CNN_NET_get_config(cnn_net* net, const cnn_lib_config_item* items, int32_t count) {
  int32_t st = check_list(net, items, count);
  if (st != CNN_STATUS_OK) return st;
  const int64_t per_layer = net->layer_num;
  for (int32_t k = 0; k < count; ++k) {
    const cnn_lib_config_item& it = items[k];
    uint8_t* buf = static_cast<uint8_t*>(it.buf);
    switch (it.kind) {
      case CNN_LIB_CFG_LAYER_INFO:
        st = check_item(it, CNN_LIB_LAYER_INFO_SIZE, true);
        if (st == CNN_STATUS_OK) st = get_layer_info(net, reinterpret_cast<CNN_LIB_LAYER_INFO*>(buf));
        break;
      case CNN_LIB_CFG_PRE_PARAM:
        st = check_item(it, per_layer * CNN_LIB_PRE_PARAM_SIZE, false);
        if (st == CNN_STATUS_OK) st = get_pre_param(net, buf);
        break;
      case CNN_LIB_CFG_TOPOLOGY:
        st = check_item(it, per_layer * CNN_LIB_TOPOLOGY_SIZE, false);
        if (st == CNN_STATUS_OK) st = get_topology(net, buf);
        break;
      // A value item ends here, since it can only be written.
      default:
        CNN_LOG_STEP("config item kind", CNN_STATUS_BAD_ARG);
        st = CNN_STATUS_BAD_ARG;
        break;
    }
    if (st != CNN_STATUS_OK) return st;
  }
  return CNN_STATUS_OK;
}
