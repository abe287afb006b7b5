// KypPos: per-box keypoint heat maps to keypoint positions. For every box
// and keypoint the most probable cell of a softmax over the plane is mapped
// into the box. Runs on the host on copies of the bottoms.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/detection_layer_common.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_value_list.h"
#include "libcnn/net/cnn_log.h"

namespace {

// Turns groups of boxes and keypoint heat maps into one table with a row per box. Parsing fills
// the model record; the size query, creation, reshape and forward each run shape, which checks the
// bottoms and sets the blob shapes. plan_blocks runs once to size the memory and once to carve it,
// and the second run fixes the capacities kept in the instance. Forward holds the current shapes
// against those capacities, copies the bottoms to the host and hands them to compute, which
// gathers them group by group and writes the top.
constexpr int32_t kMaxGroups = 10;
constexpr int32_t kBoxCols = 7;
constexpr uint64_t kModelBytes = 128;
constexpr uint64_t kStateBytes = 512;

// bottom_num counts pairs of a box bottom and a heat map bottom, so the layer has twice as many
// inputs. max_point_num sets the width of the top, while point_nums gives the keypoint count each
// group must have.
struct kyp_pos_param {
  int32_t bottom_num;
  int32_t max_point_num;
  int32_t point_nums[kMaxGroups];
};

struct kyp_pos_state {
  kyp_pos_param* model;
  cnn_blob boxes;  // (sum B, 7): every box row, host
  cnn_blob heat;   // (sum B, max_point_num, H, W): every heat plane, host and device
  cnn_blob plane;  // (H, W): device
  float* bottoms;  // host copies of the bottoms, one after another
  int64_t bottoms_cap;  // floats at bottoms
  int32_t rows_cap;     // rows the top, boxes and heat hold
  int32_t plane_h, plane_w;
};
static_assert(sizeof(kyp_pos_state) <= kStateBytes, "kyp_pos_state fits its record");

// Eight leading columns, then x, y and probability for each keypoint slot: 17 slots give 3 * 17 +
// 8 = 59 columns.
int32_t row_width(const kyp_pos_param* p) { return 3 * p->max_point_num + 8; }

int32_t parse(const char* text, const cnn_layer_desc* desc, kyp_pos_param* p) {
  *p = kyp_pos_param{};
  int32_t r = CNN_DET_INT(text, "bottom_num", &p->bottom_num);
  if (r != CNN_STATUS_OK) return r;
  // Widened to 64 bits so that doubling a huge bottom_num from the text cannot overflow.
  if (2 * (int64_t)p->bottom_num != desc->input_num) {
    CNN_LOG_STEP("CNN Wrong number of bottom blobs", 0);
    return 0;
  }
  r = CNN_DET_INT(text, "max_point_num", &p->max_point_num);
  if (r != CNN_STATUS_OK) return r;
  // The upper limit keeps 3 * max_point_num + 8 in row_width within int32.
  if (p->max_point_num < 0 || p->max_point_num > (INT32_MAX - 8) / 3)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  if (CNN_BASE_find_param(text, "point_nums") != nullptr) {
    // The clamp keeps the list inside point_nums, since shape refuses a bottom_num outside 1 to
    // kMaxGroups only later. Without the list the counts stay 0 from the clearing at the top.
    const int32_t want = std::min(std::max(p->bottom_num, 0), kMaxGroups);
    if (cnn_read_int_list(text, "point_nums", p->point_nums, want) != want)
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  }
  return CNN_STATUS_OK;
}

int64_t floats_of(const cnn_blob* b) { return std::max<int64_t>(cnn_blob_count(b), 0); }

// Checks the bottoms against the model's limits and sets the top and the
// gathering blobs. The number of boxes goes to *rows.
int32_t shape(kyp_pos_state* s, cnn_layer* layer, int32_t* rows) {
  const kyp_pos_param* p = s->model;
  if (p == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const int32_t G = p->bottom_num;
  if (G < 1 || G > kMaxGroups || layer->input_blobs_num != 2 * G || layer->output_blobs_num < 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (int32_t i = 0; i < 2 * G; ++i)
    if (layer->input_blobs[i] == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Inputs 0 to G-1 are the boxes and G to 2G-1 the heat maps, in the same group order. The first
  // heat map sets the plane size that the others must match.
  const cnn_blob* first = layer->input_blobs[G];
  const int32_t H = first->shape[2], W = first->shape[3];
  int64_t total = 0;
  for (int32_t g = 0; g < G; ++g) {
    const cnn_blob* box = layer->input_blobs[g];
    const cnn_blob* hm = layer->input_blobs[G + g];
    // The box bottom is judged by its float count, 7 per row, not by its number of axes. A group
    // may have fewer keypoints than max_point_num, but not more, because the gathered rows have
    // only that many planes.
    if (box->type != CNN_DT_FLT32 || hm->type != CNN_DT_FLT32 || hm->ndims != 4 ||
        box->shape[0] < 0 || floats_of(box) != (int64_t)box->shape[0] * kBoxCols ||
        hm->shape[0] < 0 || hm->shape[1] < 0 || hm->shape[1] > p->max_point_num ||
        hm->shape[2] != H || hm->shape[3] != W || H < 1 || W < 1)
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    total += box->shape[0];
  }
  if (total > INT32_MAX / 4) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  *rows = (int32_t)total;
  const cnn_blob* b0 = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  // Room for every box; compute lowers the row count afterwards when it skips a group.
  cnn_det_set_rows(out, (int32_t)total, row_width(p));
  out->type = b0->type;
  out->format = b0->format;
  cnn_det_set_rows(&s->boxes, (int32_t)total, kBoxCols);
  cnn_det_set_rows(&s->heat, (int32_t)total, p->max_point_num);
  s->heat.shape[2] = H;
  s->heat.shape[3] = W;
  cnn_det_set_rows(&s->plane, H, W);
  return CNN_STATUS_OK;
}

// Blocks of one instance; the sizes follow the shapes at creation, with room
// for the one row of an empty result.
void plan_blocks(kyp_pos_state* s, cnn_layer* layer, int32_t rows, cnn_det_plan& plan) {
  cnn_blob* out = &layer->output_blobs[0];
  const int32_t cap = std::max(rows, 1);
  // The shapes are raised to the capacity only while the blocks are planned, so that zero boxes
  // still get one row of storage; the real row counts go back in at the end.
  out->shape[0] = cap;
  s->heat.shape[0] = cap;
  s->boxes.shape[0] = cap;
  CNN_DET_BLOB(plan, out, true, true);
  CNN_DET_BLOB(plan, &s->heat, true, true);
  CNN_DET_BLOB(plan, &s->boxes, true, false);
  int64_t bottoms = 0;
  for (int32_t i = 0; i < layer->input_blobs_num; ++i) bottoms += floats_of(layer->input_blobs[i]);
  s->bottoms = CNN_DET_ARRAY(float, plan, 1, bottoms);
  s->bottoms_cap = bottoms;
  CNN_DET_BLOB(plan, &s->plane, false, true);
  s->rows_cap = cap;
  s->plane_h = s->plane.shape[0];
  s->plane_w = s->plane.shape[1];
  out->shape[0] = rows;
  s->heat.shape[0] = rows;
  s->boxes.shape[0] = rows;
}

// Softmax over one plane: the most probable cell (the last one on a tie)
// and its probability.
void best_cell(const float* v, int32_t H, int32_t W, int32_t* row, int32_t* col, float* prob) {
  const int64_t n = (int64_t)H * W;
  float m = 0.0f;
  // m starts at 0, so it is the larger of 0 and the plane's maximum. Subtracting it keeps the
  // exponents at or below 0, so exp cannot overflow, and the shift cancels in the ratio. For cells
  // 1 and 3, m is 3, the terms are 0.135 and 1, and the probabilities about 0.12 and 0.88.
  for (int64_t i = 0; i < n; ++i) m = std::max(m, v[i]);
  float sum = 0.0f;
  for (int64_t i = 0; i < n; ++i) sum += (float)std::exp((double)(v[i] - m));
  float best = 0.0f;
  *row = 0;
  *col = 0;
  for (int64_t i = 0; i < n; ++i) {
    const float pr = (float)(std::exp((double)(v[i] - m)) / sum);
    if (pr > best) best = pr;
    // Also true right after best was raised, so one test records both a new maximum and a later
    // equal cell.
    if (best == pr) {
      *row = (int32_t)(i / W);
      *col = (int32_t)(i % W);
    }
  }
  *prob = best;
}

int32_t compute(kyp_pos_state* s, cnn_layer* layer, float* const* copies) {
  const kyp_pos_param* p = s->model;
  const int32_t G = p->bottom_num, K = p->max_point_num, width = row_width(p);
  cnn_blob* out = &layer->output_blobs[0];
  float* top = static_cast<float*>(out->host_data);
  float* heat = static_cast<float*>(s->heat.host_data);
  float* boxes = static_cast<float*>(s->boxes.host_data);
  const int32_t H = s->plane_h, W = s->plane_w;
  const int64_t hw = (int64_t)H * W;
  for (int32_t g = 0; g < G; ++g) {
    // Checked for all groups before anything is copied, because the loop below takes its row count
    // from the heat map and reads that many box rows too.
    if (layer->input_blobs[G + g]->shape[0] != layer->input_blobs[g]->shape[0]) {
      CNN_LOG_STEP("CNN Wrong number of bottom blobs in Forward", 0);
      return 0;
    }
  }
  // Slots past a group's keypoint count stay 0 in every row.
  std::memset(top, 0, (size_t)s->rows_cap * width * sizeof(float));
  // r counts rows written to the top and b rows gathered. A processed group moves both by B and a
  // skipped one moves neither, so the next group then overwrites the skipped group's gathered
  // rows.
  int32_t r = 0, b = 0;
  for (int32_t g = 0; g < G; ++g) {
    const cnn_blob* hm = layer->input_blobs[G + g];
    const int32_t B = hm->shape[0], Kg = hm->shape[1];
    if (Kg != p->point_nums[g]) {
      CNN_LOG_STEP("CNN Wrong in Key Point Number", 0);
      return 0;
    }
    // The source packs Kg planes per box, but a gathered row has room for K, so each box is copied
    // separately. Planes from Kg up are neither written nor read.
    for (int32_t i = 0; i < B; ++i)
      std::memcpy(heat + (int64_t)(b + i) * K * hw, copies[G + g] + (int64_t)i * Kg * hw,
                  (size_t)(Kg * hw) * sizeof(float));
    std::memcpy(boxes + (int64_t)b * kBoxCols, copies[g], (size_t)B * kBoxCols * sizeof(float));
    const float* box = boxes + (int64_t)b * kBoxCols;
    // Only the group's first row is tested: six leading zeros there drop the whole group from the
    // top.
    if (B < 1 || std::all_of(box, box + 6, [](float v) { return v == 0.0f; })) continue;
    for (int32_t i = 0; i < B; ++i, ++r) {
      const float* bx = box + (int64_t)i * kBoxCols;
      float* row = top + (int64_t)r * width;
      row[0] = bx[0] + 1.0f;
      for (int j = 1; j < 6; ++j) row[j] = bx[j];
      row[6] = (float)Kg;
      row[7] = bx[6];
      // A box narrower or lower than 1, or with its corners reversed, counts as 1 in that
      // direction.
      const float bw = std::max(bx[4] - bx[2], 1.0f), bh = std::max(bx[5] - bx[3], 1.0f);
      for (int32_t k = 0; k < Kg; ++k) {
        int32_t cy = 0, cx = 0;
        float pr = 0.0f;
        best_cell(heat + ((int64_t)(b + i) * K + k) * hw, H, W, &cy, &cx, &pr);
        // Maps the cell's left edge, not its centre. With W = 56, cx = 14 and a box from x = 10 to
        // 50, this gives 14 / 56 * 40 + 10 = 20.
        row[8 + 3 * k] = (float)cx / (float)W * bw + bx[2];
        row[9 + 3 * k] = (float)cy / (float)H * bh + bx[3];
        row[10 + 3 * k] = pr;
      }
    }
    b += B;
  }
  // With no row written the top still has one, all zeros from the clearing above; rows_cap is at
  // least 1, so it has storage.
  cnn_det_set_rows(out, std::max(r, 1), width);
  out->type = layer->input_blobs[0]->type;
  out->format = layer->input_blobs[0]->format;
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" {

// The size query needs only the descriptor and does not read the text, so a bad model text is
// first refused in init_model, which needs both.
CNN_RECORD_SLOTS(KYP_POS,
                 cnn_defaults::Parsed<kyp_pos_param, kModelBytes, parse,
                                      cnn_defaults::kNeedHyper | cnn_defaults::kNeedDesc,
                                      cnn_defaults::kSizeSkipsText, cnn_defaults::kNeedDesc>)

int32_t CNN_KYP_POS_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // No instance exists yet, so a temporary state carries the model and shapes through the same
  // steps as creation.
  kyp_pos_state s{};
  s.model = cnn_det_model<kyp_pos_param>(layer);
  int32_t rows = 0;
  const int32_t r = shape(&s, layer, &rows);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::sizing();
  plan_blocks(&s, layer, rows, plan);
  plan.to_tabs(tab, kStateBytes);
  return CNN_STATUS_OK;
}

int32_t CNN_KYP_POS_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  kyp_pos_state* s = cnn_layer_carve_instance<kyp_pos_state>(alloc, kStateBytes, layer);
  if (s == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t rows = 0;
  int32_t r = shape(s, layer, &rows);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  // The same planning as in the size query, so the blocks are requested in the same order and
  // sizes as long as the shapes have not changed.
  plan_blocks(s, layer, rows, plan);
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  *priv = s;
  return CNN_STATUS_OK;
}

int32_t CNN_KYP_POS_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  int32_t rows = 0;
  // Sets shapes only and moves no buffer; whether the new shapes fit is decided in forward.
  return shape(static_cast<kyp_pos_state*>(priv), layer, &rows);
}

int32_t CNN_KYP_POS_forward(void* priv, cnn_layer* layer) {
  kyp_pos_state* s = static_cast<kyp_pos_state*>(priv);
  if (s == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  int32_t rows = 0;
  int32_t r = shape(s, layer, &rows);
  if (r != CNN_STATUS_OK) return r;
  // The buffers were sized at creation; larger bottoms would not fit them.
  if (rows > s->rows_cap || s->heat.shape[2] != s->plane_h || s->heat.shape[3] != s->plane_w)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Large enough because shape has required exactly 2 * bottom_num inputs, with bottom_num at most
  // kMaxGroups.
  float* copies[2 * kMaxGroups];
  int64_t at = 0;
  for (int32_t i = 0; i < layer->input_blobs_num; ++i) {
    const cnn_blob* in = layer->input_blobs[i];
    const int64_t n = floats_of(in);
    // Needed besides the row check: the box count may be unchanged while a heat map has more
    // keypoints than at creation.
    if (at + n > s->bottoms_cap) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    copies[i] = s->bottoms + at;
    // An empty bottom may lack device data; its entry in copies is still set, and compute copies
    // zero bytes from it.
    if (n > 0) {
      if (in->gpu_data == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_DEV_PTR);
      r = CNN_DET_TO_HOST(layer, copies[i], in->gpu_data, (size_t)n * sizeof(float));
      if (r != CNN_STATUS_OK) return r;
    }
    at += n;
  }
  r = compute(s, layer, copies);
  if (r != CNN_STATUS_OK) return r;
  return CNN_DET_PUBLISH(layer, &layer->output_blobs[0]);
}

}  // extern "C"
