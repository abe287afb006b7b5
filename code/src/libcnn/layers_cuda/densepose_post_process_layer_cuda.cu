// DensePose post-processing launchers. The sixteen instances of each pass
// differ only in the label kernels and the output element type; the
// dispatchers pick one by the layer's modes.
#include "libcnn/layers_cuda/densepose_post_process_layer_cuda.h"

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/densepose_post_process_kernel.h"
#include "libcnn/layers_cuda/postproc_copy.h"
#include "libcnn/net/cnn_log.h"

namespace {

using cnn_densepose::label_layout;

// Box values are scaled image coordinates; a NaN or out-of-range value must
// not reach an integer conversion.
int32_t to_int(float v) {
  if (!(v == v)) return 0;
  if (v > 1073741824.0f) return 1073741824;
  if (v < -1073741824.0f) return -1073741824;
  return (int32_t)v;
}

int64_t blob_count(const cnn_blob* b) {
  int64_t n = 1;
  for (int i = 0; i < b->ndims && i < 5; ++i) n *= b->shape[i];
  return b->ndims <= 0 ? 1 : n;
}

label_layout layout_of(const cnn_densepose_params& p) {
  return label_layout{p.in_s,  p.ch_s,  p.in_p,  p.ch_p,  p.in_i,  p.ch_i,  p.in_u, p.ch_u,
                      p.in_v,  p.ch_v,  p.out_s, p.out_p, p.out_i, p.out_u, p.out_v};
}

// A region of J x K cells whose top-left corner lands at (x0, y0) of a
// TH x TW target, cut to the target.
struct region {
  int32_t J, K, x0, y0;
  int32_t ox, oy, Jc, Kc;  // the visible window
};

bool clip(region* r, int32_t TH, int32_t TW) {
  const int64_t xa = r->x0 < 0 ? 0 : r->x0, ya = r->y0 < 0 ? 0 : r->y0;
  const int64_t xb = (int64_t)r->x0 + r->K < TW ? (int64_t)r->x0 + r->K : TW;
  const int64_t yb = (int64_t)r->y0 + r->J < TH ? (int64_t)r->y0 + r->J : TH;
  if (xb <= xa || yb <= ya) return false;
  r->ox = (int32_t)(xa - r->x0);
  r->oy = (int32_t)(ya - r->y0);
  r->Kc = (int32_t)(xb - xa);
  r->Jc = (int32_t)(yb - ya);
  r->x0 = (int32_t)xa;
  r->y0 = (int32_t)ya;
  return true;
}

// Everything both passes read, checked once.
struct job {
  const cnn_densepose_params* p;
  const cnn_densepose_state* s;
  cuda_handle* ctx;
  const float* head;
  int32_t maps, C, H, W;
  const float* rows;
  int32_t row_num, cols;
  float scale;
  int32_t images;
  cnn_blob* target;
  int32_t units, TH, TW;  // tiles or image maps, each out_channels x TH x TW
};

int32_t prepare(void* state, cnn_layer* layer, bool box_pass, job* j) {
  if (state == nullptr || layer == nullptr) return CNN_STATUS_NULL_PTR;
  j->s = static_cast<const cnn_densepose_state*>(state);
  j->p = j->s->params;
  if (j->p == nullptr || j->s->resized_maps == nullptr || j->s->pixel_labels == nullptr)
    return CNN_STATUS_NULL_PTR;
  const cnn_densepose_params& p = *j->p;
  const int32_t out_index = box_pass && p.top_type == CNN_DENSEPOSE_TOP_IMAGE_AND_BOX ? 1 : 0;
  if (layer->input_blobs_num < 4 || layer->output_blobs_num <= out_index) return CNN_STATUS_MODEL_ERR;
  const cnn_blob* head = layer->input_blobs[0];
  const cnn_blob* boxes = layer->input_blobs[1];
  const cnn_blob* info = layer->input_blobs[2];
  const cnn_blob* count = layer->input_blobs[3];
  if (head == nullptr || boxes == nullptr || info == nullptr || count == nullptr)
    return CNN_STATUS_NULL_PTR;
  if (head->gpu_data == nullptr || boxes->host_data == nullptr || info->host_data == nullptr)
    return CNN_STATUS_NULL_PTR;
  j->target = &layer->output_blobs[out_index];
  if (j->target->gpu_data == nullptr) return CNN_STATUS_NULL_PTR;
  if (head->type != CNN_DT_FLT32 || head->ndims < 4 || blob_count(info) < 3)
    return CNN_STATUS_MODEL_ERR;
  j->maps = head->shape[0];
  j->C = head->shape[1];
  j->H = head->shape[2];
  j->W = head->shape[3];
  j->row_num = boxes->shape[0];
  j->cols = j->row_num > 0 ? (int32_t)(blob_count(boxes) / j->row_num) : 0;
  j->images = count->shape[0];
  j->units = j->target->shape[0];
  j->TH = j->target->shape[2];
  j->TW = j->target->shape[3];
  if (j->maps < 0 || j->C <= 0 || j->H <= 0 || j->W <= 0 || j->row_num < 0 || j->units < 0 ||
      j->TH < 0 || j->TW < 0 || j->target->ndims < 4 || j->target->shape[1] != p.out_channels)
    return CNN_STATUS_MODEL_ERR;
  if (j->row_num > 0 && j->cols < (box_pass ? 6 : 7)) return CNN_STATUS_MODEL_ERR;
  // Every channel the labels read must lie inside the head map, every label
  // plane inside the output.
  const int32_t in_ranges[5][2] = {{p.input_has_s ? p.in_s : 0, p.input_has_s ? p.ch_s : 0},
                                   {p.input_has_p ? p.in_p : 0, p.input_has_p ? p.ch_p : 0},
                                   {p.in_i, p.ch_i},
                                   {p.in_u, p.ch_u},
                                   {p.in_v, p.ch_v}};
  for (const auto& r : in_ranges)
    if (r[0] < 0 || r[1] < 0 || (int64_t)r[0] + r[1] > j->C) return CNN_STATUS_MODEL_ERR;
  if (p.ch_i < 1) return CNN_STATUS_MODEL_ERR;
  const bool os = p.input_has_s && p.output_has_s, op = p.input_has_p && p.output_has_p;
  const int32_t outs[5] = {os ? p.out_s : 0, op ? p.out_p : 0, p.out_i, p.out_u, p.out_v};
  for (int32_t o : outs)
    if (o < 0 || o >= p.out_channels) return CNN_STATUS_MODEL_ERR;
  if ((os && p.ch_s < 1) || (op && p.ch_p < 1)) return CNN_STATUS_MODEL_ERR;
  j->ctx = layer->cuda_handle;
  j->head = static_cast<const float*>(head->gpu_data);
  j->rows = static_cast<const float*>(boxes->host_data);
  j->scale = static_cast<const float*>(info->host_data)[2];
  return CNN_STATUS_OK;
}

template <typename T, bool OUT_S, bool OUT_P, bool REFINE>
int32_t run_pass(void* state, cnn_layer* layer, bool box_pass) {
  job j;
  int32_t st = prepare(state, layer, box_pass, &j);
  if (st != CNN_STATUS_OK) {
    CNN_LOG_CODE(st);
    return st;
  }
  const cnn_densepose_params& p = *j.p;
  const int64_t unit = (int64_t)p.out_channels * j.TH * j.TW;
  T* out = static_cast<T*>(j.target->gpu_data);
  st = CNN_PP_CLEAR(j.ctx, out, (size_t)(unit * j.units) * sizeof(T));
  if (st != CNN_STATUS_OK) return st;
  const qdev::cudaStream_t stream = cnn_pp::stream_of(j.ctx);
  const label_layout lay = layout_of(p);
  const int64_t head_plane = (int64_t)j.C * j.H * j.W;
  for (int32_t i = 0; i < j.row_num && i < j.maps; ++i) {
    const float* row = j.rows + (int64_t)i * j.cols;
    if (p.box_score_thresh > row[1]) continue;
    const bool has_scale = j.scale != 0.0f;
    const int32_t x1 = has_scale ? to_int(row[2] / j.scale) : 0;
    const int32_t y1 = has_scale ? to_int(row[3] / j.scale) : 0;
    const int32_t x2 = has_scale ? to_int(row[4] / j.scale) : 0;
    const int32_t y2 = has_scale ? to_int(row[5] / j.scale) : 0;
    const int64_t bw = (int64_t)x2 - x1, bh = (int64_t)y2 - y1;
    region r{};
    int64_t unit_index;
    if (box_pass) {
      // A box one pixel wide or high has no shape to fit.
      if (bw <= 1 || bh <= 1 || p.box_width <= 0 || p.box_height <= 0) continue;
      const float aspect = (float)bh / (float)bw;
      if ((float)p.box_height / (float)p.box_width >= aspect) {
        r.J = (int32_t)((float)p.box_width * aspect);
        r.K = p.box_width;
        r.x0 = 0;
        const int32_t y0 = (int32_t)((float)(p.box_height - r.J) * 0.5f);
        r.y0 = y0 > 0 ? y0 : 0;
      } else {
        r.J = p.box_height;
        r.K = (int32_t)((float)p.box_height / aspect);
        const int32_t x0 = (int32_t)((float)(p.box_width - r.K) * 0.5f);
        r.x0 = x0 > 0 ? x0 : 0;
        r.y0 = 0;
      }
      unit_index = i;
    } else {
      if (bw <= 1 || bh <= 1 || bw > INT32_MAX || bh > INT32_MAX) continue;
      r.J = (int32_t)bh;
      r.K = (int32_t)bw;
      r.x0 = x1;
      r.y0 = y1;
      const float img = row[6];
      if (!(img >= 0.0f) || img >= (float)j.images || img >= (float)j.units) continue;
      unit_index = (int64_t)img;
    }
    if (r.J <= 1 || r.K <= 1 || unit_index >= j.units) continue;
    if (!clip(&r, j.TH, j.TW)) continue;
    const int64_t pixels = (int64_t)r.Jc * r.Kc;
    if (pixels > j.s->capacity) continue;
    const cnn_densepose::bilinear_forward_kernel resize{
        j.head + i * head_plane, j.s->resized_maps, j.H, j.W, r.J, r.K, r.ox, r.oy, r.Jc, r.Kc};
    qdev::launch(qdev::dim3(cnn_blocks(r.Kc, 32), cnn_blocks(r.Jc, 8), (unsigned)j.C),
                 qdev::dim3(32, 8, 1), stream, resize);
    T* labels = static_cast<T*>(j.s->pixel_labels);
    const cnn_densepose::argmax_kernel<T, OUT_S, OUT_P, REFINE> label{j.s->resized_maps, labels,
                                                                      lay, pixels};
    qdev::launch(qdev::dim3(cnn_blocks(pixels, 128)), qdev::dim3(128), stream, label);
    const cnn_densepose::output_kernel<T, OUT_S, OUT_P> paste{
        labels, out + unit_index * unit, lay, r.Jc, r.Kc, r.x0, r.y0, j.TH, j.TW};
    qdev::launch(qdev::dim3(cnn_blocks(pixels, 128)), qdev::dim3(128), stream, paste);
  }
  return CNN_LAUNCH_RESULT(box_pass ? "CNN_DENSEPOSE_POST_PROCESS_Forward_Cuda_type_box"
                                    : "CNN_DENSEPOSE_POST_PROCESS_Forward_Cuda_type_image");
}

typedef int32_t (*pass_fn)(void*, cnn_layer*);

}  // namespace

template <typename T, bool OUT_S, bool OUT_P, bool REFINE>
int32_t CNN_DENSEPOSE_POST_PROCESS_Forward_Cuda_type_box(void* state, cnn_layer* layer) {
  return run_pass<T, OUT_S, OUT_P, REFINE>(state, layer, true);
}

template <typename T, bool OUT_S, bool OUT_P, bool REFINE>
int32_t CNN_DENSEPOSE_POST_PROCESS_Forward_Cuda_type_image(void* state, cnn_layer* layer) {
  return run_pass<T, OUT_S, OUT_P, REFINE>(state, layer, false);
}

namespace {


#define CNN_DENSEPOSE_TABLE(fn)                                                             \
  {fn<float, false, false, false>,   fn<float, false, false, true>,                          \
   fn<float, false, true, false>,    fn<float, false, true, true>,                           \
   fn<float, true, false, false>,    fn<float, true, false, true>,                           \
   fn<float, true, true, false>,     fn<float, true, true, true>,                            \
   fn<uint8_t, false, false, false>, fn<uint8_t, false, false, true>,                        \
   fn<uint8_t, false, true, false>,  fn<uint8_t, false, true, true>,                         \
   fn<uint8_t, true, false, false>,  fn<uint8_t, true, false, true>,                         \
   fn<uint8_t, true, true, false>,   fn<uint8_t, true, true, true>}

const pass_fn kBox[16] = CNN_DENSEPOSE_TABLE(CNN_DENSEPOSE_POST_PROCESS_Forward_Cuda_type_box);
const pass_fn kImage[16] = CNN_DENSEPOSE_TABLE(CNN_DENSEPOSE_POST_PROCESS_Forward_Cuda_type_image);

// 8 uint8_out + 4 S out + 2 P out + P refines I; -1 when uint8_out is not 0 or 1.
int32_t instance_index(const void* state) {
  const cnn_densepose_params* p = static_cast<const cnn_densepose_state*>(state)->params;
  if (p == nullptr || (p->uint8_out != 0 && p->uint8_out != 1)) return -1;
  return 8 * p->uint8_out + 4 * (p->input_has_s && p->output_has_s ? 1 : 0) +
         2 * (p->input_has_p && p->output_has_p ? 1 : 0) +
         (p->input_has_p && p->is_p_refine_i ? 1 : 0);
}

}  // namespace

extern "C" int32_t cnn_densepose_post_process_forward_type_box(void* state, cnn_layer* layer) {
  if (state == nullptr || layer == nullptr) return CNN_STATUS_NULL_PTR;
  const int32_t k = instance_index(state);
  if (k < 0) {
    CNN_LOG_STEP("CNN_DENSEPOSE_POST_PROCESS_Forward_Cuda_type_box error", CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  return kBox[k](state, layer);
}

extern "C" int32_t cnn_densepose_post_process_forward_type_image(void* state, cnn_layer* layer) {
  if (state == nullptr || layer == nullptr) return CNN_STATUS_NULL_PTR;
  const int32_t k = instance_index(state);
  if (k < 0) {
    CNN_LOG_STEP("CNN_DENSEPOSE_POST_PROCESS_Forward_Cuda_type_image error", CNN_STATUS_MODEL_ERR);
    return CNN_STATUS_MODEL_ERR;
  }
  return kImage[k](state, layer);
}
