// RboxNms: the best pre_nms_top_n rotated-box rows, suppressed greedily per
// image and class (or per image across classes) by rotated overlap on the
// host; the kept rows, image by image, then class by class, best first.
#include <cmath>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/ylout_layer_common.h"
#include "libcnn/layers_cuda/rbox_overlap.h"

namespace {

// Copies the input rows from the device into a staging buffer, filters and ranks them there, and
// suppresses them group by group on the host. In a row, column 5 holds the score, 6 the class and
// 7 the image, behind the five box values. The kept list stores indexes into the staged rows, so
// these must not move between ranking and the final copy to the output. Groups are found by
// repeated scans for the next higher index instead of a sort, which gives the output its ascending
// image and class order.
constexpr uint64_t kParamBytes = 128;
constexpr uint64_t kStateBytes = 128;
constexpr int32_t kRow = 8;
// A double, with scores widened before the test: a score stored as 0.001f is slightly above this
// value and passes.
constexpr double kMinScore = 0.001;

struct rbox_nms_param {
  float nms_thresh;
  int32_t nms_mod;  // 1: across classes
  int32_t pre_nms_top_n;
};

struct rbox_nms_instance {
  rbox_nms_param* model;
  int32_t* keep;  // pre_nms_top_n row indexes
  int32_t kept;
  float* staging;
  int64_t staging_floats;
  float* top_host;
  float* top_gpu;
};
static_assert(sizeof(rbox_nms_instance) <= kStateBytes, "rbox nms state");

// Truncated index of a row field; values outside the int range and
// negative ones belong to no group.
int32_t group_of(float v) { return v > -1.0f && v < 2147483520.0f ? (int32_t)v : -1; }

// The smallest group index above `after` in column col of rows that pass
// the score floor (and lie in image `image` when it is not negative).
int32_t next_group(const float* rows, int32_t m, int32_t col, int32_t after, int32_t image) {
  int32_t best = -1;
  for (int32_t q = 0; q < m; ++q) {
    const float* r = rows + (int64_t)q * kRow;
    // The score floor here must match the one in suppress_group, or groups would be visited that
    // have no row to keep.
    if ((double)r[5] < kMinScore || (image >= 0 && group_of(r[7]) != image)) continue;
    const int32_t g = group_of(r[col]);
    // Callers start with after at -1, so rows that group_of maps to -1 are never picked. For
    // classes 5, 2, 9, 2 the calls return 2, 5, 9 and then -1, which ends the caller's loop.
    if (g > after && (best < 0 || g < best)) best = g;
  }
  return best;
}

int32_t shape(const rbox_nms_param* m, cnn_layer* layer) {
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* in = cnn_yolo_input4(layer, 0);
  // The three inner dimensions may be split in any way as long as they multiply to one row of 8
  // floats; shape[0] is the row count.
  if (layer->input_blobs_num != 1 || in == nullptr || layer->output_blobs_num != 1 ||
      in->type != CNN_DT_FLT32 || (int64_t)in->shape[1] * in->shape[2] * in->shape[3] != kRow)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_det_set_rows(&layer->output_blobs[0], in->shape[0], kRow);
  return CNN_STATUS_OK;
}

int32_t blocks(cnn_layer* layer, rbox_nms_instance* inst, cnn_det_plan& plan) {
  const int32_t r = shape(inst->model, layer);
  if (r != CNN_STATUS_OK) return r;
  const int32_t top_n = inst->model->pre_nms_top_n;
  // Remembers the room taken for the input as it is now; forward refuses an input with more floats
  // than this.
  inst->staging_floats = cnn_blob_count(layer->input_blobs[0]);
  inst->staging = CNN_DET_ARRAY(float, plan, 1, inst->staging_floats);
  inst->top_host = CNN_DET_ARRAY(float, plan, 1, (int64_t)top_n* kRow);
  inst->keep = CNN_DET_ARRAY(int32_t, plan, 1, top_n);
  inst->top_gpu = CNN_DET_ARRAY(float, plan, 2, (int64_t)top_n* kRow);
  // A sizing plan ends here, as only a carving plan has memory behind the pointers to clear and
  // hand to the output.
  if (plan.status() != CNN_STATUS_OK || !plan.carving_mode()) return plan.status();
  std::memset(inst->keep, 0, sizeof(int32_t) * top_n);
  if (inst->staging != nullptr) std::memset(inst->staging, 0, sizeof(float) * inst->staging_floats);
  std::memset(inst->top_host, 0, sizeof(float) * kRow * top_n);
  layer->output_blobs[0].host_data = inst->top_host;
  layer->output_blobs[0].gpu_data = inst->top_gpu;
  return CNN_STATUS_OK;
}

// Moves the rows whose box and score are finite to the front, in order;
// their count. The others would take a place among the best and could
// neither be compared nor suppressed.
int32_t finite_rows(float* rows, int32_t n) {
  int32_t live = 0;
  for (int32_t q = 0; q < n; ++q) {
    const float* r = rows + (int64_t)q * kRow;
    bool finite = true;
    for (int32_t k = 0; k < 6; ++k) finite = finite && std::isfinite(r[k]);
    if (!finite) continue;
    // Compacts in place: live never passes q, so no unread row is overwritten. With a NaN in row 1
    // of three, row 2 moves to slot 1 and the count is 2.
    if (live != q) std::memmove(rows + (int64_t)live * kRow, r, sizeof(float) * kRow);
    ++live;
  }
  return live;
}

// Greedy suppression of one group in row order; appends to the kept list.
void suppress_group(rbox_nms_instance* inst, const float* rows, int32_t m, int32_t image,
                    int32_t cls) {
  // Entries before first belong to groups already done. Starting the overlap test here keeps boxes
  // of different images, or classes, from suppressing each other.
  const int32_t first = inst->kept;
  for (int32_t q = 0; q < m; ++q) {
    const float* r = rows + (int64_t)q * kRow;
    if ((double)r[5] < kMinScore || group_of(r[7]) != image) continue;
    // A negative cls takes every class, including rows whose class column maps to no group; in the
    // per-class mode such rows are never visited and so drop out.
    if (cls >= 0 && group_of(r[6]) != cls) continue;
    bool drop = false;
    for (int32_t k = first; k < inst->kept && !drop; ++k)
      drop = cnn_rbox_iou(rows + (int64_t)inst->keep[k] * kRow, r) > inst->model->nms_thresh;
    // Rows come best first, so a row is tested only against better ones that were kept, and an
    // overlap equal to nms_thresh survives. A row has one image and one class and is appended at
    // most once, so the list cannot outgrow the ranked rows.
    if (!drop) inst->keep[inst->kept++] = q;
  }
}

}  // namespace

int32_t CNN_RBOX_NMS_init_model(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                cnn_allocator* alloc, void** model) {
  if (hyperparams == nullptr || desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* m = cnn_layer_carve_record<rbox_nms_param>(alloc, kParamBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = CNN_DET_FLOAT_REQ(hyperparams, "nms_thresh", &m->nms_thresh);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(hyperparams, "nms_mod", &m->nms_mod);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT_REQ(hyperparams, "pre_nms_top_n", &m->pre_nms_top_n);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  // The host and device blocks are sized from this count, and forward writes one output row even
  // when nothing survives, so at least 1 is needed.
  if (m->pre_nms_top_n < 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  *model = m;
  return CNN_STATUS_OK;
}

int32_t CNN_RBOX_NMS_get_model_memsize(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                       mem_tab* tab) {
  return cnn_det_record_model_memsize(hyperparams, desc, tab, kParamBytes);
}

int32_t CNN_RBOX_NMS_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  return cnn_yolo_create<rbox_nms_instance, blocks>(layer, alloc, priv, kStateBytes);
}

int32_t CNN_RBOX_NMS_get_memsize(cnn_layer* layer, mem_tab* tab) {
  return cnn_yolo_memsize<rbox_nms_instance, blocks>(layer, tab, kStateBytes);
}

int32_t CNN_RBOX_NMS_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  return shape(static_cast<rbox_nms_instance*>(priv)->model, layer);
}

int32_t CNN_RBOX_NMS_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* inst = static_cast<rbox_nms_instance*>(priv);
  const rbox_nms_param* m = inst->model;
  int32_t r = shape(m, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_blob* in = layer->input_blobs[0];
  cnn_blob* top = &layer->output_blobs[0];
  // Points the output at the instance's own buffers again on each run, in case the blob was
  // changed since create.
  top->host_data = inst->top_host;
  top->gpu_data = inst->top_gpu;
  const int64_t count = cnn_blob_count(in);
  const int32_t n = in->shape[0];
  // The shape check accepts any row count, so an input that has grown since create is stopped here
  // before it overruns staging.
  if (count > inst->staging_floats) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (count > 0 && in->gpu_data == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // The input blob borrows the staging buffer as its host side until the end. A failed copy
  // returns before the swap, and no path after it leaves without restoring the pointer.
  void* saved = in->host_data;
  if (count > 0) {
    r = CNN_DET_TO_HOST(layer, inst->staging, in->gpu_data, (size_t)count * sizeof(float));
    if (r != CNN_STATUS_OK) return r;
    in->host_data = inst->staging;
  }
  inst->kept = 0;
  if (n > 0) {
    float* rows = inst->staging;
    // Must come before the ranking, so that only finite rows compete for the pre_nms_top_n places.
    const int32_t live = finite_rows(rows, n);
    const int32_t top_m = cnn_rbox_select_topk(rows, live, m->pre_nms_top_n);
    for (int32_t b = next_group(rows, top_m, 7, -1, -1); b >= 0;
         b = next_group(rows, top_m, 7, b, -1)) {
      // Only the value 1 suppresses across classes; any other nms_mod goes class by class within
      // the image.
      if (m->nms_mod == 1) {
        suppress_group(inst, rows, top_m, b, -1);
        continue;
      }
      for (int32_t c = next_group(rows, top_m, 6, -1, b); c >= 0;
           c = next_group(rows, top_m, 6, c, b))
        suppress_group(inst, rows, top_m, b, c);
    }
    // Copied only after all groups are done, since the rows are still read through keep until
    // then. The order of keep becomes the output order.
    for (int32_t k = 0; k < inst->kept; ++k)
      std::memcpy(inst->top_host + (int64_t)k * kRow, rows + (int64_t)inst->keep[k] * kRow,
                  sizeof(float) * kRow);
    // When rows came in but none survived, one all-zero row is published, and its score of 0 lies
    // below the floor. An input without rows gives 0 rows instead.
    if (inst->kept == 0) std::memset(inst->top_host, 0, sizeof(float) * kRow);
    cnn_det_set_rows(top, inst->kept > 0 ? inst->kept : 1, kRow);
  } else {
    cnn_det_set_rows(top, 0, kRow);
  }
  r = CNN_DET_PUBLISH(layer, top);
  in->host_data = saved;
  return r;
}
