#include "interface_rig.h"

#include <cstring>

#include <opencv2/dnn.hpp>

#include "libcuda/qdev_context.h"

namespace cnn_iface_test {

ZnannApi linked_znann() {
  return {&ZNANN_GetModelMemSize, &ZNANN_CreateModel, &ZNANN_ReleaseModel,
          &ZNANN_GetMemSize,      &ZNANN_Create,      &ZNANN_SetConfig,
          &ZNANN_GetConfig,       &ZNANN_Process,     &ZNANN_Release};
}

void* Blocks::block(uint64_t size) {
  bufs_.emplace_back((size_t)size, 128);
  return bufs_.back().data();
}

void Blocks::grant(mem_tab* tab, int n, int shrink, uint64_t by) {
  for (int i = 0; i < n; ++i) {
    if (tab[i].size == 0) continue;
    const uint64_t size = i == shrink ? tab[i].size - by : tab[i].size;
    tab[i].size = size;
    tab[i].base = block(size);
  }
}

void Blocks::grant(CNN_LIB_MEM_TAB* tab, int n, int shrink, uint64_t by) {
  for (int i = 0; i < n; ++i) {
    if (tab[i].size == 0) continue;
    const uint32_t size = i == shrink ? tab[i].size - (uint32_t)by : tab[i].size;
    tab[i].size = size;
    tab[i].base = block(size);
  }
}

zrk_test::CnnModel input_dropout(int32_t c, int32_t h, int32_t w, bool prep) {
  zrk_test::CnnModel m = zrk_test::cnn_input_dropout_model(1, c, h, w);
  if (prep) {
    m.mean_value = std::vector<float>(kMean, kMean + 3);
    m.scale = kScale;
  }
  return m;
}

Bytes stored(const zrk_test::CnnModel& m, Form form) {
  switch (form) {
    case Form::plain: return zrk_test::cnn_plain_model(m);
    case Form::marked: return zrk_test::cnn_marked_model(m);
    case Form::package: return zrk_test::cnn_package_model(m);
  }
  return {};
}

cv::Mat test_image(int h, int w, int channels, uint64_t seed) {
  cv::Mat img(h, w, CV_8UC(channels));
  cv::RNG rng(seed);
  rng.fill(img, cv::RNG::UNIFORM, 0, 256);
  return img;
}

std::vector<uint8_t> planar(const cv::Mat& img) {
  std::vector<cv::Mat> planes;
  cv::split(img, planes);
  std::vector<uint8_t> out;
  for (const cv::Mat& p : planes) out.insert(out.end(), p.datastart, p.dataend);
  return out;
}

std::vector<float> reference_blob(const cv::Mat& img) {
  const cv::Mat blob = cv::dnn::blobFromImage(img, kScale, cv::Size(),
                                              cv::Scalar(kMean[0], kMean[1], kMean[2]), false,
                                              false, CV_32F);
  return std::vector<float>(blob.ptr<float>(), blob.ptr<float>() + blob.total());
}

namespace {

ZNANN_BLOB_DESC desc(int32_t type, int32_t c, int32_t h, int32_t w, const void* data) {
  ZNANN_BLOB_DESC d{};
  d.ndims = 4;
  d.size[2] = h;
  d.size[3] = w;
  d.dims[0] = 1;
  d.dims[1] = c;
  d.dims[2] = h;
  d.dims[3] = w;
  d.data_type = type;
  d.mem_kind = ZNANN_MEM_HOST;
  d.data = const_cast<void*>(data);
  d.format = ZNANN_FORMAT_PLANAR;
  return d;
}

}  // namespace

ZNANN_BLOB_DESC u8_desc(int32_t c, int32_t h, int32_t w, const void* data) {
  return desc(ZNANN_TYPE_U8, c, h, w, data);
}

ZNANN_BLOB_DESC f32_desc(int32_t c, int32_t h, int32_t w, const void* data) {
  return desc(ZNANN_TYPE_F32, c, h, w, data);
}

ZNANN_CREATE_PARAM create_param(const std::vector<ZNANN_BLOB_DESC>& inputs) {
  ZNANN_CREATE_PARAM p{};
  p.input_num = (int32_t)inputs.size();
  for (size_t i = 0; i < inputs.size(); ++i) p.inputs[i] = inputs[i];
  p.output_num = 1;
  p.output_sel[0][0] = -1;
  p.output_sel[0][1] = -1;
  return p;
}

void add_item(ZNANN_CREATE_PARAM* p, int32_t kind, int64_t value) {
  ZNANN_CREATE_ITEM& it = p->items[p->item_num++];
  it.kind = kind;
  it.value = value;
}

ZNANN_PROC_IN proc_in(const std::vector<ZNANN_BLOB_DESC>& blobs) {
  ZNANN_PROC_IN in{};
  in.blob_num = (int32_t)blobs.size();
  for (size_t i = 0; i < blobs.size(); ++i) in.blobs[i] = blobs[i];
  in.last_layer = -1;
  return in;
}

std::vector<float> out_values(const ZNANN_OUT_DESC& d) {
  size_t n = 1;
  for (int i = 0; i < d.ndims; ++i) n *= (size_t)d.dims[i];
  const float* p = static_cast<const float*>(d.data);
  return std::vector<float>(p, p + n);
}

ZnannRun::~ZnannRun() {
  if (net) api.release(net);
  if (model) api.release_model(model);
}

int32_t ZnannRun::open(const Bytes& bytes, uint32_t model_type) {
  file = bytes;
  ZNANN_MODEL_PARAM p{};
  p.size = (uint32_t)file.size();
  p.data = file.data();
  p.model_type = model_type;
  mem_tab tab[ZNANN_MEM_TAB_NUM];
  int32_t st = api.get_model_memsize(&p, tab);
  if (st != 1) return st;
  model_mem.grant(tab, ZNANN_MEM_TAB_NUM);
  return api.create_model(&p, tab, &model);
}

int32_t ZnannRun::create(ZNANN_CREATE_PARAM p) {
  ZNANN_CREATE_ITEM& it = p.items[p.item_num++];
  it.kind = ZNANN_ITEM_MODEL;
  it.ptr = model;
  mem_tab tab[ZNANN_MEM_TAB_NUM];
  int32_t st = api.get_memsize(&p, tab);
  if (st != 1) return st;
  net_mem.grant(tab, ZNANN_MEM_TAB_NUM);
  return api.create(&p, tab, &net);
}

int32_t ZnannRun::process(const ZNANN_PROC_IN& in, ZNANN_PROC_OUT* out) {
  return api.process(net, 0, &in, sizeof(in), out, sizeof(*out));
}

CnnLibRun::CnnLibRun() : ctx_mem(CUDA_HANDLE_SIZE, CUDA_HANDLE_ALIGN) {
  CNN_LIB_MEM_TAB t{};
  QORCUDA_GetMemSizeTab32(&t);
  t.base = ctx_mem.data();
  QORCUDA_CreateTab32(&t, &ctx);
}

CnnLibRun::~CnnLibRun() {
  if (model) CNN_LIB_Release(model);
  if (ctx) QORCUDA_Release(ctx);
}

int32_t CnnLibRun::open(const Bytes& bytes, uint32_t model_type) {
  file = bytes;
  CNN_LIB_MODEL_PARAM p{file.data(), (uint32_t)file.size(), model_type};
  CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM];
  int32_t st = CNN_LIB_GetModelMemSize(&p, tab);
  if (st != 1) return st;
  model_mem.grant(tab, CNN_MEM_TAB_NUM);
  return CNN_LIB_CreateModel(&p, tab, &model);
}

int32_t CnnLibRun::create(int32_t c, int32_t h, int32_t w) {
  CNN_LIB_CREATE_PARAM p{};
  p.input_num = 1;
  p.input_shape[0][0] = 1;
  p.input_shape[0][1] = c;
  p.input_shape[0][2] = h;
  p.input_shape[0][3] = w;
  p.output_num = 1;
  p.output_sel[0][0] = -1;
  p.output_sel[0][1] = -1;
  p.cuda = ctx;
  p.model = model;
  CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM];
  int32_t st = CNN_LIB_GetMemSize(&p, tab);
  if (st != 1) return st;
  net_mem.grant(tab, CNN_MEM_TAB_NUM);
  return CNN_LIB_Create(&p, tab, &net);
}

int32_t CnnLibRun::process(int32_t c, int32_t h, int32_t w, const void* data,
                           std::vector<float>* values) {
  CNN_LIB_PROC_IN in{};
  in.blob_num = 1;
  in.blobs[0].shape[0] = 1;
  in.blobs[0].shape[1] = c;
  in.blobs[0].shape[2] = h;
  in.blobs[0].shape[3] = w;
  in.blobs[0].kind = CNN_LIB_BLOB_U8;
  in.blobs[0].data = const_cast<void*>(data);
  in.last_layer = -1;
  CNN_LIB_PROC_OUT out{};
  const int32_t st = CNN_LIB_Process(net, 0, &in, sizeof(in), &out, sizeof(out));
  if (st != 1) return st;
  size_t n = 1;
  for (int i = 0; i < 4; ++i) n *= (size_t)out.blobs[0].shape[i];
  const float* p = static_cast<const float*>(out.blobs[0].data);
  values->assign(p, p + n);
  return st;
}

}  // namespace cnn_iface_test
