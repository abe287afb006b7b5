/*
 * Builds a small network around one layer and runs it through either of two C interfaces, so that
 * tests can compare the results. Both runners take the same path: open the stored model, size the
 * memory, grant it, fill the output block, create the net, process, then copy the outputs into
 * plain vectors. A status other than 1 ends a run at once with got untouched; on success the tops
 * are appended to got, which is not cleared first.
 */
#include "single_layer_rig.h"

#include <cstring>

#include "interface_rig.h"

namespace cnn_iface_test {
namespace {

// Entry 1 of either interface's table is taken as the output block. Call this after the grant,
// which supplies base, and before the process, or real results would be overwritten.
template <typename Tab>
void fill_outputs(Tab* tab) {
  if (tab[1].size != 0) std::memset(tab[1].base, kOutputFill, tab[1].size);
}

}  // namespace

// The tested layer is always at index 1, behind the input layer. With two inputs, one top and
// dropout set, the chain is x0, x1 -> y0 -> y0, the last step in place.
zrk_test::CnnModel single_layer_model(const LayerModel& m) {
  zrk_test::CnnModel model;
  model.input_num = (int32_t)m.inputs.size();
  std::vector<std::string> names;
  for (size_t i = 0; i < m.inputs.size(); ++i) {
    model.input_shapes.push_back(m.inputs[i].shape);
    names.push_back("x" + std::to_string(i));
  }
  model.layers.push_back(zrk_test::cnn_input_layer(names));
  zrk_test::CnnLayer l;
  l.name = "layer";
  l.type = m.type;
  l.hyper = m.hyper;
  l.blobs = m.blobs;
  l.bottoms = names;
  for (int32_t k = 0; k < m.tops; ++k) l.tops.push_back("y" + std::to_string(k));
  model.layers.push_back(l);
  if (m.dropout) model.layers.push_back(zrk_test::cnn_dropout_layer("drop", "y0", "y0"));
  return model;
}

int32_t run_model_znann(const zrk_test::CnnModel& model, const std::vector<LayerInput>& inputs,
                        std::vector<LayerTop>* got, int32_t output) {
  ZnannRun zn;
  int32_t st = zn.open(stored(model, Form::plain));
  if (st != 1) return st;
  std::vector<ZNANN_BLOB_DESC> shapes, blobs;
  for (const LayerInput& in : inputs) {
    ZNANN_BLOB_DESC d = f32_desc(in.shape[1], in.shape[2], in.shape[3], nullptr);
    d.dims[0] = in.shape[0];
    d.format = ZNANN_FORMAT_PLANE;
    // The descriptor is pushed twice: here with null data, as a shape for creation, and below with
    // the values for the process.
    shapes.push_back(d);
    d.data = const_cast<float*>(in.values.data());
    blobs.push_back(d);
  }
  ZNANN_CREATE_PARAM p = create_param(shapes);
  p.output_sel[0][1] = output;
  ZNANN_CREATE_ITEM& it = p.items[p.item_num++];
  it.kind = ZNANN_ITEM_MODEL;
  it.ptr = zn.model;
  mem_tab tab[ZNANN_MEM_TAB_NUM];
  // Sizing, grant and create are separate calls here so that the fill can come between them.
  st = ZNANN_GetMemSize(&p, tab);
  if (st != 1) return st;
  zn.net_mem.grant(tab, ZNANN_MEM_TAB_NUM);
  fill_outputs(tab);
  st = ZNANN_Create(&p, tab, &zn.net);
  if (st != 1) return st;
  ZNANN_PROC_OUT out{};
  st = zn.process(proc_in(blobs), &out);
  if (st != 1) return st;
  for (int32_t k = 0; k < out.blob_num; ++k) {
    const ZNANN_OUT_DESC& d = out.blobs[k];
    got->push_back({std::vector<int32_t>(d.dims, d.dims + d.ndims), out_values(d)});
  }
  return st;
}

int32_t run_model_cnn_lib(const zrk_test::CnnModel& model, const std::vector<LayerInput>& inputs,
                          int32_t layer, std::vector<LayerTop>* got, int32_t output) {
  CnnLibRun cl;
  int32_t st = cl.open(stored(model, Form::plain));
  if (st != 1) return st;
  CNN_LIB_CREATE_PARAM p{};
  p.input_num = (int32_t)inputs.size();
  for (size_t i = 0; i < inputs.size(); ++i)
    for (int k = 0; k < 4; ++k) p.input_shape[i][k] = inputs[i].shape[k];
  p.output_num = 1;
  p.output_sel[0][0] = layer;
  p.output_sel[0][1] = output;
  p.cuda = cl.ctx;
  p.model = cl.model;
  CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM];
  st = CNN_LIB_GetMemSize(&p, tab);
  if (st != 1) return st;
  cl.net_mem.grant(tab, CNN_MEM_TAB_NUM);
  fill_outputs(tab);
  st = CNN_LIB_Create(&p, tab, &cl.net);
  if (st != 1) return st;
  CNN_LIB_PROC_IN in{};
  in.blob_num = (int32_t)inputs.size();
  for (size_t i = 0; i < inputs.size(); ++i) {
    for (int k = 0; k < 4; ++k) in.blobs[i].shape[k] = inputs[i].shape[k];
    in.blobs[i].kind = CNN_LIB_BLOB_FLT32;
    in.blobs[i].data = const_cast<float*>(inputs[i].values.data());
  }
  in.last_layer = -1;
  CNN_LIB_PROC_OUT out{};
  st = CNN_LIB_Process(cl.net, 0, &in, sizeof(in), &out, sizeof(out));
  if (st != 1) return st;
  for (int32_t k = 0; k < out.blob_num; ++k) {
    LayerTop t;
    // Element count from all four dimensions: a 2 x 3 x 4 x 5 blob gives 120 floats to copy.
    size_t n = 1;
    for (int d = 0; d < 4; ++d) {
      n *= (size_t)out.blobs[k].shape[d];
      t.dims.push_back(out.blobs[k].shape[d]);
    }
    const float* v = static_cast<const float*>(out.blobs[k].data);
    t.values.assign(v, v + n);
    got->push_back(t);
  }
  return st;
}

int32_t znann_create_model_in(const zrk_test::Bytes& file, const zrk_test::Bytes& sized,
                              bool* model_made) {
  ZNANN_MODEL_PARAM q{};
  q.size = (uint32_t)sized.size();
  q.data = sized.data();
  q.model_type = 30;
  mem_tab tab[ZNANN_MEM_TAB_NUM];
  // On this return *model_made is left unwritten.
  if (ZNANN_GetModelMemSize(&q, tab) != 1) return -1;
  Blocks mem;
  mem.grant(tab, ZNANN_MEM_TAB_NUM);
  // Only the file changes; tab keeps the sizes and blocks worked out for `sized`.
  q.size = (uint32_t)file.size();
  q.data = file.data();
  void* model = nullptr;
  const int32_t st = ZNANN_CreateModel(&q, tab, &model);
  *model_made = model != nullptr;
  if (model != nullptr) ZNANN_ReleaseModel(model);
  return st;
}

int32_t run_layer_znann(const LayerModel& m, std::vector<LayerTop>* got) {
  // With a Dropout last, its only top is y0, so an index among the tested layer's tops would not
  // apply.
  return run_model_znann(single_layer_model(m), m.inputs, got, m.dropout ? -1 : m.output);
}

int32_t run_layer_cnn_lib(const LayerModel& m, std::vector<LayerTop>* got) {
  // The layer's tops, also when a Dropout follows.
  return run_model_cnn_lib(single_layer_model(m), m.inputs, 1, got, m.output);
}

}  // namespace cnn_iface_test
