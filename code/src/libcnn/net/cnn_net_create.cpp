// Instance phase: plan the three instance blocks and build the layers in
// them. The size query and the creation run one planner; the query measures,
// the creation carves, so what the query reports is what the creation takes.
//
// Host entry 0: the net record, the layer records, the plan, the GPU context
// when the caller gives none, the YUV host planes, then every layer's own
// host request in layer order. Entry 1: the layers' requests, then the fp32
// copies of the selected outputs. Entry 2 (device): the layers' regions,
// then the convolution work space, then the YUV conversion room.
//
// Device regions: layer i gets exactly what its get_memsize asked for (layer
// 0 also room for every net input in fp32 and in 8-bit), first fit among the
// regions still alive. A region stays alive until the last layer that reads
// it has run; a reader that is in place passes its outputs on, so the
// readers of those count too. Selected outputs stay alive to the end.
//
// A layer's get_memsize leaves its outputs shaped as its create will (the
// layers run their shape routine in both); the planner relies on it for the
// next layers' requests.
#include <cstring>
#include <memory>
#include <new>

#include "libcnn/layers/convolution_layer.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcnn/net/cnn_net_internal.h"
#include "libcuda/qdev_context.h"
#include "libcuda/qdev_status.h"

namespace {

struct inst_plan {
  bool carve;
  uint64_t need[CNN_MEM_TAB_NUM];
  uint32_t align[CNN_MEM_TAB_NUM];
  cnn_allocator alloc[CNN_MEM_TAB_NUM];
  uint64_t device_base;
  uint64_t arena_limit;  // bytes of entry 2 the regions may use
  uint64_t arena_end;    // highest region end so far
  int32_t live_head;     // first live region by offset, -1 when none
};

void* take(inst_plan& p, int entry, uint64_t bytes, int zero) {
  uint64_t r = cnn_round128(bytes);
  p.need[entry] = cnn_add_sat(p.need[entry], r);
  if (!p.carve || r == 0) return nullptr;
  return CNN_alloc_buffer(&p.alloc[entry], r, CNN_ALIGN, zero);
}

bool is_yuv(int32_t format) {
  return format == CNN_PIXEL_NV12 || format == CNN_PIXEL_I420 || format == CNN_PIXEL_NV21;
}

uint64_t shape_count(int32_t ndims, const int32_t* shape) {
  uint64_t c = 1;
  for (int32_t k = 0; k < ndims; ++k) c *= (uint64_t)shape[k];
  return c;
}

// Images and pixels per image of a YUV input of this shape.
void yuv_geometry(int32_t ndims, const int32_t* shape, uint64_t* images, uint64_t* pixels) {
  if (ndims == 5) {
    *images = (uint64_t)shape[0] * (uint64_t)shape[2];
    *pixels = (uint64_t)shape[3] * (uint64_t)shape[4];
  } else {
    *images = (uint64_t)shape[0];
    *pixels = (uint64_t)shape[2] * (uint64_t)shape[3];
  }
}

int32_t check_request(const cnn_net_create_req* req) {
  if (req == nullptr || req->model == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  if (!cnn_net_model_ok(req->model)) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  // A caller's context must be a live one: its descriptors are used as they are.
  if (req->cuda != nullptr && !CNN_NET_cuda_valid(req->cuda)) {
    CNN_LOG_STEP("GPU context", CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  if (req->input_num != req->model->input_num) {
    CNN_LOG_STEP("input count differs from the model's", CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  for (int32_t i = 0; i < req->input_num; ++i) {
    int32_t nd = req->input_ndims[i];
    if (nd != 4 && nd != 5) {
      CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
      return CNN_STATUS_BAD_ARG;
    }
    uint64_t count = 1;
    for (int32_t k = 0; k < nd; ++k) {
      int32_t d = req->input_shape[i][k];
      if (d < 1) {
        CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
        return CNN_STATUS_BAD_ARG;
      }
      count *= (uint64_t)d;
      if (count > (uint64_t)INT32_MAX) {
        CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
        return CNN_STATUS_BAD_ARG;
      }
    }
  }
  if (is_yuv(req->input_pixel_format) && req->input_shape[0][1] != 3) {
    CNN_LOG_STEP("yuv input needs 3 channels", CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  if (req->input_pixel_format != CNN_PIXEL_PLANAR && !is_yuv(req->input_pixel_format)) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  if (req->output_num < 0 || req->output_num > CNN_NET_MAX_OUTPUTS) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  return CNN_STATUS_OK;
}

// Selectors to (layer, output) slots.
int32_t resolve_outputs(const cnn_net_create_req* req, cnn_net_out_slot* slots, int32_t* count) {
  const cnn_net_model* m = req->model;
  const int32_t def[2] = {-1, -1};
  int32_t sel_num = req->output_num > 0 ? req->output_num : 1;
  int32_t n = 0;
  for (int32_t s = 0; s < sel_num; ++s) {
    const int32_t* sel = req->output_num > 0 ? req->output_sel[s] : def;
    int32_t layer = sel[0] < 0 ? m->layer_num + sel[0] : sel[0];
    if (layer < 0 || layer >= m->layer_num) {
      CNN_LOG_STEP("output layer out of range", CNN_STATUS_BAD_ARG);
      return CNN_STATUS_BAD_ARG;
    }
    int32_t outs = m->descs[layer].output_num;
    int32_t first = sel[1], last = sel[1];
    if (sel[1] == -1) {
      first = 0;
      last = outs - 1;
    } else if (sel[1] < 0 || sel[1] >= outs) {
      CNN_LOG_STEP("output index out of range", CNN_STATUS_BAD_ARG);
      return CNN_STATUS_BAD_ARG;
    }
    for (int32_t o = first; o <= last; ++o) {
      if (n == CNN_NET_MAX_OUTPUTS) {
        CNN_LOG_STEP("too many outputs", CNN_STATUS_BAD_ARG);
        return CNN_STATUS_BAD_ARG;
      }
      slots[n].layer = layer;
      slots[n].output = o;
      slots[n].host = nullptr;
      slots[n].cap = 0;
      ++n;
    }
  }
  *count = n;
  return CNN_STATUS_OK;
}

// The region of `layer` must outlive `reader`; in-place layers hand their
// inputs' storage on, so their producers are kept too (a loop along the
// first producer, so long in-place chains need no deep recursion).
void keep_alive(const cnn_net_model* m, cnn_net_layer_plan* plan, int32_t layer, int32_t reader) {
  for (;;) {
    if (plan[layer].last_use < reader) plan[layer].last_use = reader;
    const cnn_layer_desc& d = m->descs[layer];
    if (!d.in_place || d.producer_num == 0) return;
    for (int32_t k = 1; k < d.producer_num; ++k) keep_alive(m, plan, d.producers[k], reader);
    layer = d.producers[0];
  }
}

// First fit among the live regions, kept in a list ordered by offset; the
// regions whose last reader ran before `layer` leave the list first.
int32_t place_region(inst_plan& p, cnn_net_layer_plan* plan, int32_t layer, uint64_t size) {
  int32_t* link = &p.live_head;
  while (*link >= 0) {
    cnn_net_layer_plan& r = plan[*link];
    if (r.last_use < layer) {
      r.live = 0;
      *link = r.next;
    } else {
      link = &r.next;
    }
  }
  plan[layer].size = size;
  plan[layer].offset = 0;
  plan[layer].live = 0;
  plan[layer].next = -1;
  if (size == 0) return CNN_STATUS_OK;
  uint64_t off = 0;
  link = &p.live_head;
  while (*link >= 0 && plan[*link].offset - off < size) {
    off = plan[*link].offset + plan[*link].size;
    link = &plan[*link].next;
  }
  uint64_t end = cnn_add_sat(off, size);
  if (p.carve && end > p.arena_limit) {
    CNN_LOG_STEP("device region does not fit", CNN_STATUS_MEM_FAIL);
    return CNN_STATUS_MEM_FAIL;
  }
  if (end > p.arena_end) p.arena_end = end;
  plan[layer].offset = off;
  plan[layer].live = 1;
  plan[layer].next = *link;
  *link = layer;
  return CNN_STATUS_OK;
}

// Wires layer i's record: its description, operations, inputs and context.
int32_t wire_layer(cnn_net* net, int32_t i) {
  cnn_layer& l = net->layers[i];
  cnn_layer_desc* d = &net->model->descs[i];
  std::memset(&l, 0, sizeof(l));
  l.index = i;
  l.desc = d;
  if (d->output_num > CNN_MAX_OUTPUT_BLOBS || d->input_num > CNN_MAX_INPUT_BLOBS) {
    CNN_LOG_CODE(CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  l.output_blobs_num = d->output_num;
  l.ref_count = d->consumer_num;
  l.input_blobs_num = d->input_num;
  for (int32_t k = 0; k < d->input_num; ++k) {
    int32_t producer = d->input_refs[k] & 0xFFFF;
    int32_t out = (d->input_refs[k] >> 16) & 0xFFFF;
    l.input_blobs[k] = &net->layers[producer].output_blobs[out];
  }
  l.create = d->create;
  l.get_memsize = d->get_memsize;
  l.reshape = d->reshape;
  l.set_config = d->set_config;
  l.get_config = d->get_config;
  l.forward = d->forward;
  l.cuda_handle = net->cuda;
  return CNN_STATUS_OK;
}

// The Input layer's outputs as created: fp32 NCHW of the request's shapes.
void shape_inputs(cnn_net* net) {
  cnn_layer& l = net->layers[0];
  for (int32_t i = 0; i < net->input_num; ++i) {
    cnn_blob& b = l.output_blobs[i];
    std::memset(&b, 0, sizeof(b));
    b.ndims = (int16_t)net->input_ndims[i];
    for (int32_t k = 0; k < net->input_ndims[i]; ++k) b.shape[k] = net->input_shape[i][k];
    b.type = CNN_DT_FLT32;
    b.format = CNN_FORMAT_NCHW;
  }
}

int32_t plan_instance(const cnn_net_create_req* req, inst_plan& p, cnn_net** out,
                      cnn_net** built) {
  int32_t st = check_request(req);
  if (st != CNN_STATUS_OK) return st;
  const cnn_net_model* m = req->model;
  const int32_t n = m->layer_num;

  cnn_net_out_slot slots[CNN_NET_MAX_OUTPUTS];
  int32_t slot_num = 0;
  st = resolve_outputs(req, slots, &slot_num);
  if (st != CNN_STATUS_OK) return st;

  // Records: carved, or temporary while measuring.
  cnn_net tmp_net;
  std::unique_ptr<cnn_layer[]> tmp_layers;
  std::unique_ptr<cnn_net_layer_plan[]> tmp_plan;
  cnn_net* net = static_cast<cnn_net*>(take(p, 0, sizeof(cnn_net), 1));
  cnn_layer* layers = static_cast<cnn_layer*>(take(p, 0, sizeof(cnn_layer) * (uint64_t)n, 1));
  cnn_net_layer_plan* plan =
      static_cast<cnn_net_layer_plan*>(take(p, 0, sizeof(cnn_net_layer_plan) * (uint64_t)n, 1));
  if (!p.carve) {
    std::memset(&tmp_net, 0, sizeof(tmp_net));
    tmp_layers.reset(new (std::nothrow) cnn_layer[n]);
    tmp_plan.reset(new (std::nothrow) cnn_net_layer_plan[n]);
    net = &tmp_net;
    layers = tmp_layers.get();
    plan = tmp_plan.get();
  }
  if (net == nullptr || layers == nullptr || plan == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_MEM_FAIL);
    return CNN_STATUS_MEM_FAIL;
  }
  if (p.carve) *built = net;
  std::memset(plan, 0, sizeof(cnn_net_layer_plan) * (size_t)n);
  net->model = m;
  net->model_generation = m->generation;
  net->layer_num = n;
  net->layers = layers;
  net->plan = plan;
  net->input_num = req->input_num;
  for (int32_t i = 0; i < req->input_num; ++i) {
    net->input_ndims[i] = req->input_ndims[i];
    std::memcpy(net->input_shape[i], req->input_shape[i], sizeof(net->input_shape[i]));
    net->input_f32_bytes[i] = shape_count(req->input_ndims[i], req->input_shape[i]) * 4;
  }
  net->out_num = slot_num;
  std::memcpy(net->out, slots, sizeof(slots[0]) * (size_t)slot_num);

  // The GPU context: the caller's, or one laid here.
  net->cuda = req->cuda;
  if (net->cuda == nullptr) {
    mem_tab ctx{};
    st = QORCUDA_GetMemSize(&ctx);
    if (st != CNN_STATUS_OK) return st;
    ctx.base = take(p, 0, ctx.size, 1);
    if (p.carve) {
      if (ctx.base == nullptr) {
        CNN_LOG_CODE(CNN_STATUS_MEM_FAIL);
        return CNN_STATUS_MEM_FAIL;
      }
      ctx.size = cnn_round128(ctx.size);
      st = QORCUDA_Create(&ctx, &net->cuda);
      if (st != CNN_STATUS_OK) {
        CNN_LOG_STEP("QORCUDA_Create", st);
        return st;
      }
      net->own_cuda = 1;
    }
  }
  int32_t cap = 0;
  st = cnn_net_capability(&cap);
  if (st != CNN_STATUS_OK) return st;
  net->vec_align = cap >= 72 ? 2 : 0;

  // YUV conversion room: 8-bit input (1.5 bytes a pixel) then three planes.
  uint64_t yuv_device = 0;
  if (is_yuv(req->input_pixel_format)) {
    uint64_t images = 0, pixels = 0;
    yuv_geometry(req->input_ndims[0], req->input_shape[0], &images, &pixels);
    net->yuv = 1;
    net->yuv_host_size = images * pixels * 3;
    net->yuv_device_size = cnn_round128(images * pixels * 3 / 2) + cnn_round128(images * pixels * 3);
    net->yuv_host = take(p, 0, net->yuv_host_size, 0);
    yuv_device = net->yuv_device_size;
    if (p.carve && net->yuv_host == nullptr) {
      CNN_LOG_CODE(CNN_STATUS_MEM_FAIL);
      return CNN_STATUS_MEM_FAIL;
    }
  }

  // Convolution work space.
  uint64_t ws = 0;
  st = net_get_instance_mem_size(net, &ws);
  if (st != CNN_STATUS_OK) return st;
  net->workspace_size = cnn_round128(ws);

  if (p.carve) {
    uint64_t tail = cnn_add_sat(net->workspace_size, yuv_device);
    uint64_t dev_size = p.alloc[2].end - p.alloc[2].base;
    if (tail > dev_size) {
      CNN_LOG_STEP("device block too small", CNN_STATUS_MEM_FAIL);
      return CNN_STATUS_MEM_FAIL;
    }
    p.arena_limit = dev_size - tail;
    p.device_base = p.alloc[2].base;
  }

  // Region lifetimes.
  for (int32_t i = 0; i < n; ++i) plan[i].last_use = i;
  for (int32_t c = 0; c < n; ++c) {
    const cnn_layer_desc& d = m->descs[c];
    for (int32_t k = 0; k < d.producer_num; ++k) keep_alive(m, plan, d.producers[k], c);
  }
#if !ZRK_WITH_CUDA
  // The net forward may run a batch normalisation in the pieces of the
  // convolution right before it, which write its output while others still
  // read the convolution's input: that input lives through it.
  for (int32_t c = 1; c < n; ++c) {
    const cnn_layer_desc& d = m->descs[c];
    const cnn_layer_desc& conv = m->descs[c - 1];
    if (d.producer_num == 1 && d.producers[0] == c - 1 && std::strcmp(d.type, "BN") == 0 &&
        std::strcmp(conv.type, "Convolution") == 0)
      for (int32_t k = 0; k < conv.producer_num; ++k) keep_alive(m, plan, conv.producers[k], c);
  }
#endif
  for (int32_t s = 0; s < slot_num; ++s) keep_alive(m, plan, slots[s].layer, n);

  // Layers in order: size, place, build.
  cnn_allocator shared_dev = p.alloc[2];
  for (int32_t i = 0; i < n; ++i) {
    st = wire_layer(net, i);
    if (st != CNN_STATUS_OK) return st;
    if (i == 0) shape_inputs(net);
    cnn_layer& l = layers[i];
    mem_tab tab[CNN_MEM_TAB_NUM];
    std::memset(tab, 0, sizeof(tab));
    st = l.get_memsize(&l, tab);
    if (st != CNN_STATUS_OK) {
      CNN_LOG_STEP("get_memsize", st);
      return st;
    }
    for (int e = 0; e < CNN_MEM_TAB_NUM; ++e) {
      if (tab[e].alignment > p.align[e]) p.align[e] = tab[e].alignment;
    }
    p.need[0] = cnn_add_sat(p.need[0], tab[0].size);
    p.need[1] = cnn_add_sat(p.need[1], tab[1].size);
    uint64_t own = cnn_round128(tab[2].size);
    uint64_t region = own;
    if (i == 0) {
      for (int32_t k = 0; k < net->input_num; ++k) {
        uint64_t count = net->input_f32_bytes[k] / 4;
        region = cnn_add_sat(region, cnn_add_sat(cnn_round128(count * 4), cnn_round128(count)));
      }
    }
    st = place_region(p, plan, i, region);
    if (st != CNN_STATUS_OK) return st;
    if (p.carve) {
      cnn_allocator a[CNN_MEM_TAB_NUM] = {p.alloc[0], p.alloc[1], shared_dev};
      const uint64_t region_at = p.device_base + plan[i].offset;
      void* region = reinterpret_cast<void*>(region_at);
      CNN_init_buffer(&a[2], region, reinterpret_cast<void*>(region_at + own), region);
      void* priv = nullptr;
      st = l.create(&l, a, &priv);
      if (st != CNN_STATUS_OK) {
        CNN_LOG_STEP("create", st);
        return st;
      }
      l.priv = priv;
      p.alloc[0] = a[0];
      p.alloc[1] = a[1];
      if (i == 0) {
        uint64_t at = p.device_base + plan[0].offset + own;
        for (int32_t k = 0; k < net->input_num; ++k) {
          uint64_t count = net->input_f32_bytes[k] / 4;
          net->input_f32[k] = reinterpret_cast<void*>(at);
          at += cnn_round128(count * 4);
          net->input_u8[k] = reinterpret_cast<void*>(at);
          at += cnn_round128(count);
          l.output_blobs[k].gpu_data = net->input_f32[k];
        }
      }
    }
    for (int32_t o = 0; o < l.output_blobs_num; ++o) {
      plan[i].out_cap[o] = cnn_round128(cnn_blob_data_size(&l.output_blobs[o]));
    }
  }
  p.need[2] = cnn_add_sat(cnn_add_sat(p.arena_end, net->workspace_size), yuv_device);

  // fp32 copies of the selected outputs, at their created shapes.
  for (int32_t s = 0; s < slot_num; ++s) {
    const cnn_blob& b = layers[net->out[s].layer].output_blobs[net->out[s].output];
    int32_t count = cnn_blob_count(&b);
    if (count < 0) {
      CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
      return CNN_STATUS_BAD_ARG;
    }
    st = cnn_net_output_limits(
        b, cnn_net_output_source(layers, net->layer_num, net->out[s].layer, net->out[s].output));
    if (st != CNN_STATUS_OK) return st;
    net->out[s].cap = cnn_round128((uint64_t)count * 4);
    net->out[s].host = static_cast<float*>(take(p, 1, net->out[s].cap, 0));
    if (p.carve && net->out[s].cap != 0 && net->out[s].host == nullptr) {
      CNN_LOG_STEP("output copy", CNN_STATUS_MEM_FAIL);
      return CNN_STATUS_MEM_FAIL;
    }
  }
  if (!p.carve) return CNN_STATUS_OK;

  // Work space and YUV room behind the regions.
  uint64_t tail_at = p.device_base + p.arena_limit;
  net->workspace = net->workspace_size ? reinterpret_cast<void*>(tail_at) : nullptr;
  if (yuv_device) net->yuv_device = reinterpret_cast<void*>(tail_at + net->workspace_size);

  net->magic = CNN_NET_MAGIC;
  st = CNN_NET_predict_cudnnOptimalAlgo(net);
  if (st != CNN_STATUS_OK) {
    net->magic = 0;
    CNN_LOG_STEP("CNN_NET_predict_cudnnOptimalAlgo failed", st);
    return st;
  }
  *out = net;
  return CNN_STATUS_OK;
}

// Layer types whose model carries a convolution (its work space counts).
bool has_conv(const char* type) {
  static const char* const kTypes[] = {"Convolution", "ConvolutionRistretto",
                                       "ConvolutionQuantize", "Convolution3D", "ConvReLU"};
  for (const char* t : kTypes) {
    if (std::strcmp(t, type) == 0) return true;
  }
  return false;
}

}  // namespace

int32_t cnn_net_blocks_from_tabs(const mem_tab tab[3], cnn_allocator alloc[3]) {
  for (int e = 0; e < CNN_MEM_TAB_NUM; ++e) {
    uint64_t base = reinterpret_cast<uint64_t>(tab[e].base);
    if (base == 0 && tab[e].size != 0) {
      CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
      return CNN_STATUS_NULL_PTR;
    }
    if (base % CNN_ALIGN != 0 || tab[e].size > UINT64_MAX - base) {
      CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
      return CNN_STATUS_BAD_ARG;
    }
    CNN_init_buffer(&alloc[e], tab[e].base, reinterpret_cast<void*>(base + tab[e].size),
                    tab[e].base);
  }
  return CNN_STATUS_OK;
}

int32_t net_get_instance_mem_size(cnn_net* net, uint64_t* workspace) {
  if (net == nullptr || workspace == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  const cnn_net_model* model = net->model;
  bool any = false;
  for (int32_t i = 0; i < model->layer_num && !any; ++i) any = has_conv(model->descs[i].type);
  if (!any) {
    *workspace = CNN_NET_DEFAULT_WORKSPACE;
    return CNN_STATUS_OK;
  }
  // The queries need every layer's shapes, and a context: the size query
  // lays none, so a temporary one answers there.
  for (int32_t i = 0; i < net->layer_num; ++i) {
    int32_t st = wire_layer(net, i);
    if (st != CNN_STATUS_OK) return st;
    if (i == 0) shape_inputs(net);
    cnn_layer& l = net->layers[i];
    mem_tab tab[CNN_MEM_TAB_NUM];
    std::memset(tab, 0, sizeof(tab));
    st = l.get_memsize(&l, tab);
    if (st != CNN_STATUS_OK) {
      CNN_LOG_STEP("get_memsize", st);
      return st;
    }
  }
  cuda_handle* ctx = net->cuda;
  std::unique_ptr<uint8_t[]> ctx_block;
  if (ctx == nullptr) {
    mem_tab ct{};
    int32_t st = QORCUDA_GetMemSize(&ct);
    if (st != CNN_STATUS_OK) return st;
    ctx_block.reset(new (std::nothrow) uint8_t[ct.size + CNN_ALIGN]);
    if (!ctx_block) {
      CNN_LOG_CODE(CNN_STATUS_MEM_FAIL);
      return CNN_STATUS_MEM_FAIL;
    }
    const uint64_t at = cnn_round128(reinterpret_cast<uint64_t>(ctx_block.get()));
    ct.base = reinterpret_cast<void*>(at);
    st = QORCUDA_Create(&ct, &ctx);
    if (st != CNN_STATUS_OK) return st;
  }
  // The largest need as a signed 32-bit value, from 0: a mapped status never wins.
  int32_t best = 0;
  for (int32_t i = 0; i < net->layer_num; ++i) {
    cnn_layer& l = net->layers[i];
    if (!has_conv(l.desc->type)) continue;
    const int32_t need =
        (int32_t)CNN_CONV_get_workspace_size(net, ctx, cnn_conv_model_of(l.desc), &l);
    if (need > best) best = need;
  }
  if (ctx != net->cuda) QORCUDA_Release(ctx);
  *workspace = (uint64_t)best;
  return CNN_STATUS_OK;
}

int32_t CNN_NET_predict_cudnnOptimalAlgo(cnn_net* net) {
  if (net == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  for (int32_t i = 0; i < net->layer_num; ++i) {
    cnn_layer& l = net->layers[i];
    const char* type = l.desc->type;
    if (std::strcmp(type, "Convolution") != 0 && std::strcmp(type, "ConvReLU") != 0) continue;
    cnn_conv_instance* inst = cnn_conv_instance_of(&l);
    if (inst == nullptr) {
      CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
      return CNN_STATUS_NULL_PTR;
    }
    inst->conv_optimal.use = 1;
    inst->conv_optimal.choice = 0;
    inst->conv_optimal.algo = -1;
    const int32_t st = CNN_CONV_predict_cudnnOptimalAlgo(&l, inst, &inst->conv_optimal);
    if (st != CNN_STATUS_OK) {
      CNN_LOG_STEP("CNN_CONV_predict_cudnnOptimalAlgo failed", st);
      return st;
    }
  }
  return CNN_STATUS_OK;
}

int32_t CNN_NET_get_memsize(const cnn_net_create_req* req, mem_tab tab[3]) {
  if (tab == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  inst_plan p{};
  p.carve = false;
  p.live_head = -1;
  cnn_net* built = nullptr;
  int32_t st = plan_instance(req, p, nullptr, &built);
  if (st != CNN_STATUS_OK) return st;
  for (int e = 0; e < CNN_MEM_TAB_NUM; ++e) {
    uint32_t align = p.align[e] > CNN_ALIGN ? p.align[e] : CNN_ALIGN;
    CNN_BASE_set_mem_tab(&tab[e], p.need[e], (int32_t)align, 1,
                         e == 2 ? CNN_MEM_LOC_DEVICE : CNN_MEM_LOC_HOST);
    tab[e].base = nullptr;
  }
  return CNN_STATUS_OK;
}

int32_t CNN_NET_create(const cnn_net_create_req* req, const mem_tab tab[3], cnn_net** net) {
  if (tab == nullptr || net == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  *net = nullptr;
  inst_plan p{};
  p.carve = true;
  p.live_head = -1;
  int32_t st = cnn_net_blocks_from_tabs(tab, p.alloc);
  if (st != CNN_STATUS_OK) return st;
  cnn_net* built = nullptr;
  st = plan_instance(req, p, net, &built);
  // A context laid here holds handles: give them back when the build fails.
  if (st != CNN_STATUS_OK && built != nullptr && built->own_cuda) {
    QORCUDA_Release(built->cuda);
    built->own_cuda = 0;
  }
  return st;
}

int32_t CNN_NET_valid(const cnn_net* net) { return cnn_net_ok(net) ? 1 : 0; }
int32_t CNN_NET_cuda_valid(const cuda_handle* ctx) {
  if (ctx == nullptr) return 0;
  uint32_t lead;
  std::memcpy(&lead, ctx, sizeof(lead));
  if (lead == CNN_NET_MODEL_MAGIC || lead == CNN_NET_MAGIC) return 0;
  return QORCUDA_Valid(ctx);
}
int32_t CNN_NET_layer_num(const cnn_net* net) { return cnn_net_ok(net) ? net->layer_num : 0; }
cnn_layer* CNN_NET_layer(cnn_net* net, int32_t index) {
  if (!cnn_net_ok(net) || index < 0 || index >= net->layer_num) return nullptr;
  return &net->layers[index];
}
cuda_handle* CNN_NET_cuda(cnn_net* net) { return cnn_net_ok(net) ? net->cuda : nullptr; }

int32_t CNN_NET_release(cnn_net* net) {
  if (!cnn_net_ok(net)) return CNN_STATUS_OK;
  int32_t st = CNN_STATUS_OK;
  if (net->own_cuda) st = QORCUDA_Release(net->cuda);
  net->own_cuda = 0;
  net->magic = 0;
  return st;
}
