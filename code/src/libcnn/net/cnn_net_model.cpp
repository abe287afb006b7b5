// Model phase: read the model file, describe every layer, size and build the
// layers' models. The size query and the creation run the same build; the
// query only measures (on temporary memory for the parse), the creation
// carves from the caller's three blocks, so both refuse the same models.
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcnn/net/cnn_model_file.h"
#include "libcnn/net/cnn_net_internal.h"
#include "libcnn/net/cnn_registry.h"
#include "libcuda/qdev_host.h"
#include "libcuda/qdev_status.h"

namespace {

// Sizes and carving cursors of the three model blocks.
struct model_blocks {
  // False for the size query: take() then only adds up bytes, and alloc stays unused because
  // build() returns before the layers' init_model calls.
  bool carve;
  // Bytes per entry, added with saturation so that an enormous request ends as an enormous size
  // instead of wrapping to a small one.
  uint64_t need[CNN_MEM_TAB_NUM];
  // Largest alignment a layer asked for. It starts at 0, and CNN_NET_get_model_memsize raises it
  // to at least CNN_ALIGN.
  uint32_t align[CNN_MEM_TAB_NUM];
  cnn_allocator alloc[CNN_MEM_TAB_NUM];
};

// Both runs make the same calls in the same order, and the rounded size is the one counted and the
// one carved, so the queried sizes match the creation. Null comes back while measuring, for zero
// bytes and when the allocation fails, so callers must look at carve and the byte count before
// they treat null as a failure.
void* take(model_blocks& b, int entry, uint64_t bytes, int zero) {
  uint64_t r = cnn_round128(bytes);
  b.need[entry] = cnn_add_sat(b.need[entry], r);
  if (!b.carve || r == 0) return nullptr;
  return CNN_alloc_buffer(&b.alloc[entry], r, CNN_ALIGN, zero);
}

// The DLA message is only a log line; cnn_model_type_supported alone decides whether the type is
// refused.
int32_t check_model_type(int32_t type) {
  if (type == CNN_MODEL_TYPE_DLA) CNN_LOG_MSG("unsupport GPU DLA now!");
  if (!cnn_model_type_supported(type)) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  return CNN_STATUS_OK;
}

// Fills one description from the file's layer record and the registry.
int32_t describe_layer(const cnn_model_layer& src, int16_t index, int32_t hw_type,
                       cnn_layer_desc* d) {
  // Clears the counters and links that are filled later: producer_num below, consumer_num in
  // build(), next_type and model_priv once all layers are described.
  std::memset(d, 0, sizeof(*d));
  d->index = index;
  // These bounds must hold before the copies below: a name needs room for its terminator, and the
  // blob counts limit how far input_refs and producers are filled.
  if (std::strlen(src.name) >= CNN_NAME_LEN || std::strlen(src.type) >= CNN_NAME_LEN ||
      src.bottom_num < 0 || src.bottom_num > CNN_MAX_INPUT_BLOBS || src.top_num < 0 ||
      src.top_num > CNN_MAX_OUTPUT_BLOBS) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  std::strcpy(d->name, src.name);
  std::strcpy(d->type, src.type);
  const cnn_layer_reg* reg = cnn_registry_find(d->type);
  if (reg == nullptr) {
    CNN_LOG_STEP(d->type, CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  // Copied as pointers, so whatever the parsed record points at must live as long as the
  // description.
  d->hyperparams = src.hyperparams;
  d->paramblobs = src.paramblobs;
  d->paramblobs_size = src.paramblobs ? src.paramblobs_size : 0;
  d->input_num = src.bottom_num;
  d->output_num = src.top_num;
  for (int32_t k = 0; k < src.bottom_num; ++k) {
    // A reference packs the producer's layer index in the low 16 bits and its output index in the
    // high 16: 0x00010003 is output 1 of layer 3. Only the layer half is checked here; build()
    // checks the output half.
    int32_t ref = src.bottom_refs[k];
    int32_t producer = ref & 0xFFFF;
    // This also refuses a layer that names itself, and it means layer 0 can have no inputs. As a
    // result the graph has no cycles and file order is a valid build order.
    if (producer >= index) {  // producers come first
      CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
      return CNN_STATUS_MODEL_ERR;
    }
    d->input_refs[k] = ref;
    bool seen = false;
    // Two references to different outputs of one layer stay two inputs but give one producer:
    // 0x00000002 and 0x00010002 both yield producer 2. This is why consumer_num counts consuming
    // layers, not references.
    for (int16_t p = 0; p < d->producer_num; ++p) seen = seen || d->producers[p] == producer;
    if (!seen) d->producers[d->producer_num++] = (int16_t)producer;
  }
  d->init_model = reg->init_model;
  d->get_model_memsize = reg->get_model_memsize;
  d->create = reg->create;
  d->get_memsize = reg->get_memsize;
  d->forward = reg->forward;
  d->reshape = reg->reshape;
  d->set_config = reg->set_config;
  d->get_config = reg->get_config;
  d->in_place = reg->in_place;
  d->hw_type = hw_type;
  return CNN_STATUS_OK;
}

// Reads the model file into *view; the plain image, the layer table and the
// descriptions come from the host block (or temporary memory when measuring).
struct parsed_model {
  cnn_model_view view;
  // The tmp_ members own memory only while measuring and release it when build() returns; a
  // creation leaves them empty.
  std::unique_ptr<uint8_t[]> tmp_image;
  std::unique_ptr<cnn_model_layer[]> tmp_layers;
  std::unique_ptr<cnn_layer_desc[]> tmp_descs;
  // The pointers build() works through in both runs, set either to the carved host memory or to
  // the tmp_ buffers.
  uint8_t* image;
  cnn_model_layer* layers;
  cnn_layer_desc* descs;
};

// Checks, measures and parses the file, describes the layers, then sizes the device entry and,
// when carving, builds each layer's model. *out is written only at the very end of a creation, so
// the size query may pass null. On failure there is nothing to free, as whatever was carved lies
// in the caller's blocks.
int32_t build(const cnn_net_model_src* src, model_blocks& b, cnn_net_model** out) {
  if (src == nullptr || src->data == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  int32_t st = check_model_type(src->model_type);
  if (st != CNN_STATUS_OK) return st;
  cnn_model_file_info info{};
  st = cnn_model_file_measure(src->data, src->length, src->model_type, &info);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("cnn_model_file_measure", st);
    return st;
  }
  // n sizes the image's layer and description tables and bounds every loop below, so it is checked
  // before anything is taken.
  if (info.layer_num < 1 || info.layer_num > CNN_NET_MAX_LAYERS) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  const int32_t n = info.layer_num;
  // The model keeps its own plain image, whatever the stored form.
  const uint64_t image_bytes = info.form == CNN_MODEL_FORM_PLAIN ? src->length : info.copy_size;

  parsed_model pm{};
  // The order of these takes fixes the layout of the host entry: the model itself, its image, the
  // layer table, the descriptions. While measuring they all return null and the temporaries below
  // stand in.
  cnn_net_model* model = static_cast<cnn_net_model*>(take(b, 0, sizeof(cnn_net_model), 1));
  pm.image = static_cast<uint8_t*>(take(b, 0, image_bytes, 0));
  pm.layers = static_cast<cnn_model_layer*>(take(b, 0, sizeof(cnn_model_layer) * (uint64_t)n, 1));
  pm.descs = static_cast<cnn_layer_desc*>(take(b, 0, sizeof(cnn_layer_desc) * (uint64_t)n, 1));
  cnn_net_model tmp_model{};
  if (!b.carve) {
    model = &tmp_model;
    // A plain file needs no temporary image, since measuring can parse it where it lies.
    if (info.form != CNN_MODEL_FORM_PLAIN) {
      // The nothrow form turns a failed allocation into CNN_STATUS_MEM_FAIL instead of an
      // exception.
      pm.tmp_image.reset(new (std::nothrow) uint8_t[image_bytes ? image_bytes : 1]);
      pm.image = pm.tmp_image.get();
    }
    pm.tmp_layers.reset(new (std::nothrow) cnn_model_layer[n]);
    pm.tmp_descs.reset(new (std::nothrow) cnn_layer_desc[n]);
    pm.layers = pm.tmp_layers.get();
    pm.descs = pm.tmp_descs.get();
    if ((info.form != CNN_MODEL_FORM_PLAIN && pm.image == nullptr) || pm.layers == nullptr ||
        pm.descs == nullptr) {
      CNN_LOG_CODE(CNN_STATUS_MEM_FAIL);
      return CNN_STATUS_MEM_FAIL;
    }
  } else if (model == nullptr || (image_bytes && pm.image == nullptr) || pm.layers == nullptr ||
             pm.descs == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_MEM_FAIL);
    return CNN_STATUS_MEM_FAIL;
  }

  // Parse: the plain form from the model's own copy, the others decoded into it.
  if (info.form == CNN_MODEL_FORM_PLAIN) {
    const void* from = src->data;
    // Copying before reading makes any pointer the reader hands out refer to the model's own
    // memory, not to the caller's file buffer.
    if (b.carve) {
      std::memcpy(pm.image, src->data, image_bytes);
      from = pm.image;
    }
    st = cnn_model_file_read(from, src->length, src->model_type, nullptr, 0, pm.layers, n,
                             &pm.view);
  } else {
    st = cnn_model_file_read(src->data, src->length, src->model_type, pm.image, image_bytes,
                             pm.layers, n, &pm.view);
  }
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("cnn_model_file_read", st);
    return st;
  }
  // The tables were sized from the measured count, so the reader has to report the same one.
  if (pm.view.layer_num != n) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }

  int32_t hw_type = 0;
  st = cnn_net_hw_type(&hw_type);
  if (st != CNN_STATUS_OK) return st;

  // Stays 0 until the last step of a creation, so a model abandoned halfway is not marked as
  // valid.
  model->magic = 0;
  model->model_type = src->model_type;
  model->layer_num = n;
  model->descs = pm.descs;
  model->image = b.carve ? pm.image : nullptr;
  model->image_size = image_bytes;
  model->hw_type = hw_type;
  model->scale = pm.view.header.scale;

  int32_t is_3d = 0;
  for (int32_t i = 0; i < n; ++i) {
    st = describe_layer(pm.layers[i], (int16_t)i, hw_type, &pm.descs[i]);
    if (st != CNN_STATUS_OK) return st;
    if (std::strcmp(pm.descs[i].type, "Convolution3D") == 0) is_3d = 1;
    for (int32_t k = 0; k < pm.descs[i].producer_num; ++k) {
      // The producer has a lower index, so it was described in an earlier pass and this count is
      // not cleared again.
      pm.descs[pm.descs[i].producers[k]].consumer_num++;
    }
  }
  // The outputs of layer 0 serve as the inputs of the net, so it must be an Input layer with at
  // least one output.
  if (std::strcmp(pm.descs[0].type, "Input") != 0) {
    CNN_LOG_STEP("first layer is not Input", CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  if (pm.descs[0].output_num < 1 || pm.descs[0].output_num > CNN_NET_MAX_INPUTS) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  // Every input reference must name an output its producer has.
  for (int32_t i = 0; i < n; ++i) {
    const cnn_layer_desc& d = pm.descs[i];
    for (int32_t k = 0; k < d.input_num; ++k) {
      // Reference 0x00010003 needs layer 3 to have at least two outputs.
      int32_t out_index = (d.input_refs[k] >> 16) & 0xFFFF;
      if (out_index >= pm.descs[d.input_refs[k] & 0xFFFF].output_num) {
        CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
        return CNN_STATUS_MODEL_ERR;
      }
    }
  }
  model->input_num = pm.descs[0].output_num;
  model->is_3d_net = is_3d;
  // A separate pass, because a Convolution3D late in the file must also be seen by the layers
  // before it, and before get_model_memsize receives the descriptions.
  for (int32_t i = 0; i < n; ++i) pm.descs[i].is_3d_net = is_3d;

  // Layer model sizes, per entry; the device entry also holds the largest scratch.
  uint64_t layer_need[CNN_MEM_TAB_NUM] = {0, 0, 0};
  // One scratch area serves all layers, so the maximum counts, not the sum: layers asking for 1000
  // and 4000 bytes need 4000. Its contents therefore do not belong to one layer beyond its own
  // init_model.
  uint64_t scratch = 0;
  for (int32_t i = 0; i < n; ++i) {
    cnn_layer_desc& d = pm.descs[i];
    mem_tab tab[CNN_MEM_TAB_NUM];
    std::memset(tab, 0, sizeof(tab));
    // get_model_memsize reports its scratch need through this field; a layer that sets nothing
    // asks for none.
    d.scratch_size = 0;
    st = d.get_model_memsize(d.hyperparams, d.paramblobs, &d, tab);
    if (st != CNN_STATUS_OK) {
      CNN_LOG_STEP("get_model_memsize", st);
      return st;
    }
    for (int e = 0; e < CNN_MEM_TAB_NUM; ++e) {
      layer_need[e] = cnn_add_sat(layer_need[e], tab[e].size);
      if (tab[e].alignment > b.align[e]) b.align[e] = tab[e].alignment;
    }
    if (d.scratch_size > 0 && (uint64_t)d.scratch_size > scratch) scratch = (uint64_t)d.scratch_size;
  }

  // Device entry: scratch, the mean, then the layers.
  const cnn_model_header& h = pm.view.header;
  model->scratch_size = cnn_round128(scratch);
  // Null is a valid result when no layer needs scratch; the check after the mean tells that case
  // from a failed take.
  model->scratch = take(b, 2, scratch, 0);
  model->mean_kind = h.mean_kind;
  if (h.mean_kind == CNN_MEAN_CHANNEL || h.mean_kind == CNN_MEAN_FILE) {
    cnn_blob& m = model->mean;
    m.type = CNN_DT_FLT32;
    m.format = CNN_FORMAT_NCHW;
    m.shape[0] = 1;
    // A channel mean holds one value per channel, so mean_shape[0] = 3 gives {1, 3, 1, 1}. A file
    // mean gets a leading 1 before its own dimensions: {3, 224, 224} becomes {1, 3, 224, 224}.
    if (h.mean_kind == CNN_MEAN_CHANNEL) {
      m.ndims = 4;
      m.shape[1] = h.mean_shape[0];
      m.shape[2] = m.shape[3] = 1;
    } else {
      m.ndims = (int16_t)(h.mean_ndims + 1);
      for (int32_t k = 0; k < h.mean_ndims && k < 4; ++k) m.shape[1 + k] = h.mean_shape[k];
    }
    // Taken in both runs, so the query counts the mean; only a creation uploads the values.
    m.gpu_data = take(b, 2, h.mean_count * sizeof(float), 0);
    if (b.carve) {
      if (m.gpu_data == nullptr) {
        CNN_LOG_CODE(CNN_STATUS_MEM_FAIL);
        return CNN_STATUS_MEM_FAIL;
      }
      qdev::cudaError_t e = qdev::cudaMemcpy(m.gpu_data, h.mean_data, h.mean_count * sizeof(float),
                                             qdev::cudaMemcpyHostToDevice);
      if (e != qdev::cudaSuccess) {
        CNN_LOG_STEP("cudaMemcpy", cnn_error_from_cuda(e));
        return cnn_error_from_cuda(e);
      }
    }
  } else {
    // Any other kind in the header is stored as no mean.
    model->mean_kind = CNN_MEAN_NONE;
  }
  if (b.carve && scratch != 0 && model->scratch == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_MEM_FAIL);
    return CNN_STATUS_MEM_FAIL;
  }
  for (int e = 0; e < CNN_MEM_TAB_NUM; ++e) b.need[e] = cnn_add_sat(b.need[e], layer_need[e]);
  // The size query ends here, with every check on the file done but no layer model built.
  if (!b.carve) return CNN_STATUS_OK;

  // Build each layer's model in order.
  for (int32_t i = 0; i < n; ++i) {
    cnn_layer_desc& d = pm.descs[i];
    d.scratch = model->scratch;
    void* priv = nullptr;
    // The layer carves its own part from the same allocators, after the scratch and the mean.
    st = d.init_model(d.hyperparams, d.paramblobs, &d, b.alloc, &priv);
    if (st != CNN_STATUS_OK) {
      CNN_LOG_STEP("init_model", st);
      return st;
    }
    d.model_priv = priv;
  }
  // Runs after the layer loop and before the zip query, which receives the model with its next
  // types and pads already set.
  st = CNN_NET_set_layer_next_types(model);
  if (st != CNN_STATUS_OK) return st;
  st = CNN_NET_set_net_pad(model);
  if (st != CNN_STATUS_OK) return st;
  int32_t zip = 0;
  st = CNN_NET_EX_support_zip(model, &zip);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("CNN_NET_EX_support_zip", st);
    return st;
  }
  model->zip_support = zip;
  // Numbers start at 1 and are shared by the whole process, so a new model at the address of an
  // old one still has another generation. The atomic keeps concurrent creations from drawing the
  // same number.
  static std::atomic<uint64_t> generations{0};
  model->generation = ++generations;
  model->magic = CNN_NET_MODEL_MAGIC;
  *out = model;
  return CNN_STATUS_OK;
}

}  // namespace

int32_t CNN_NET_get_model_memsize(const cnn_net_model_src* src, mem_tab tab[3]) {
  if (tab == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  model_blocks b{};
  b.carve = false;
  // On failure the caller's tab is left untouched.
  int32_t st = build(src, b, nullptr);
  if (st != CNN_STATUS_OK) return st;
  for (int e = 0; e < CNN_MEM_TAB_NUM; ++e) {
    uint32_t align = b.align[e] > CNN_ALIGN ? b.align[e] : CNN_ALIGN;
    // Entry 2 is the device block and the other two are host memory. The base stays null for the
    // caller to fill in before CNN_NET_create_model.
    CNN_BASE_set_mem_tab(&tab[e], b.need[e], (int32_t)align, 1,
                         e == 2 ? CNN_MEM_LOC_DEVICE : CNN_MEM_LOC_HOST);
    tab[e].base = nullptr;
  }
  return CNN_STATUS_OK;
}

int32_t CNN_NET_create_model(const cnn_net_model_src* src, const mem_tab tab[3],
                             cnn_net_model** model) {
  if (tab == nullptr || model == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  *model = nullptr;
  model_blocks b{};
  b.carve = true;
  int32_t st = cnn_net_blocks_from_tabs(tab, b.alloc);
  if (st != CNN_STATUS_OK) return st;
  st = build(src, b, model);
#if !ZRK_WITH_CUDA
  // Filters its layers kept (host_keep_filter) lie in the device block.
  if (st != CNN_STATUS_OK) {
    // Layers built before the failure may have registered filters, and the caller is free to reuse
    // the block once this returns.
    qdev::host_forget_filters(tab[2].base, (size_t)tab[2].size);
  } else {
    (*model)->device = tab[2].base;
    (*model)->device_size = tab[2].size;
  }
#endif
  return st;
}

int32_t CNN_NET_model_valid(const cnn_net_model* model) { return cnn_net_model_ok(model) ? 1 : 0; }
// Frees no memory: the three blocks stay the caller's. The filters must be forgotten while the
// device range is still recorded in the model, and clearing the magic then ends its validity.
int32_t CNN_NET_release_model(cnn_net_model* model) {
  if (model == nullptr) return CNN_STATUS_NULL_PTR;
  if (!cnn_net_model_ok(model)) return CNN_STATUS_BAD_ARG;
#if !ZRK_WITH_CUDA
  qdev::host_forget_filters(model->device, (size_t)model->device_size);
#endif
  model->magic = 0;
  return CNN_STATUS_OK;
}
int32_t CNN_NET_model_type(const cnn_net_model* model) {
  return cnn_net_model_ok(model) ? model->model_type : 0;
}
// A built model has at least one layer, so 0 can only mean an invalid model.
int32_t CNN_NET_model_layer_num(const cnn_net_model* model) {
  return cnn_net_model_ok(model) ? model->layer_num : 0;
}
int32_t CNN_NET_model_input_num(const cnn_net_model* model) {
  return cnn_net_model_ok(model) ? model->input_num : 0;
}

int32_t CNN_NET_set_layer_next_types(cnn_net_model* model) {
  if (model == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  // Clearing first makes a repeated call give the same result. A layer that nobody consumes keeps
  // null.
  for (int32_t i = 0; i < model->layer_num; ++i) model->descs[i].next_type = nullptr;
  for (int32_t c = 0; c < model->layer_num; ++c) {
    const cnn_layer_desc& d = model->descs[c];
    for (int32_t k = 0; k < d.producer_num; ++k) {
      cnn_layer_desc& p = model->descs[d.producers[k]];
      // Consumers are visited in file order, so the first one wins: if layer 1 feeds layers 2 and
      // 5, it gets the type of layer 2. The pointer refers to the consumer's description and lives
      // as long as the table.
      if (p.next_type == nullptr) p.next_type = d.type;
    }
  }
  return CNN_STATUS_OK;
}

int32_t CNN_NET_set_net_pad(cnn_net_model* model) {
  if (model == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  // Pads only matter for the zipped layout, which no net runs on here.
  model->net_pad[0] = model->net_pad[1] = model->net_pad[2] = 0;
  return CNN_STATUS_OK;
}
