// RpnDetect: one box per anchor of a feature map decoded on the device,
// sorted by score, suppressed with a device overlap table and a host walk,
// and written as a roi list: 5 columns for the first image (single level)
// or 7 columns with score and image for every image (FPN level).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers/layer_value_list.h"
#include "libcnn/layers/proposal_base_layer.h"
#include "libcnn/layers_cuda/nms_table_walk.h"
#include "libcnn/layers_cuda/rpn_detect_layer_cuda.h"
#include "libcuda/qdev_status.h"

namespace {

// Turns the score and delta maps of a proposal head into roi rows on the device. The text is
// parsed by one routine for both sizing and creation of the model, and the layer's buffers are
// laid out by one planning routine for both sizing and creation of the instance, so requests and
// carvings stay in step. Forward checks the inputs against the carved capacity, reads the image
// geometry from input 2, then runs decode, sort, suppression and copy for an image. All images
// share the same box, key and overlap table buffers, so each image is finished with them before
// the next is decoded.
constexpr int32_t kMaxRatios = 5;
constexpr int32_t kMaxScales = 13;
constexpr int32_t kMaxAnchors = 32;

// Must be zero filled before read_params runs: that routine assigns only the defaults that are not
// zero, so stride, fpn_rpn_on, detect_mode and target_means rely on the cleared record.
struct rpn_detect_param {
  int32_t base_size;
  int32_t round_anchors;
  int32_t num_anchor_ratios;
  int32_t num_anchor_scales;
  float anchor_ratios[kMaxRatios];
  float anchor_scales[kMaxScales];
  float target_means[4];
  float target_stds[4];
  int32_t num_target_means;
  int32_t num_target_stds;
  int32_t pre_nms_top_n;
  int32_t post_nms_top_n;
  float nms_thresh;
  float conf_thresh;
  uint32_t min_width;
  uint32_t min_height;
  // Replaces nms_thresh when detect_mode is set, on the single level path only.
  float second_nms_thresh;
  // Filled only from the single "stride" key. When both per-axis keys are given it keeps its
  // cleared 0, and decode chooses its launcher by that.
  int32_t stride;
  int32_t stride_w;
  int32_t stride_h;
  int32_t fpn_rpn_on;
  int32_t detect_mode;
  // Four floats per anchor, with room for the largest allowed set so that the device copy has a
  // size independent of the parameters.
  float anchors[kMaxAnchors][4];
  // Device copy of anchors, carved and filled by init_model; the scratch record used for sizing
  // never gets one.
  float* anchors_gpu;
};

// Per-instance record. Pointers are carved by plan_blocks, apart from the host normalisation
// values behind delta_param, which create allocates itself.
struct rpn_detect_state {
  const rpn_detect_param* param;
  // Host copy of the device overlap table, which the walk reads: one row of bits per candidate,
  // pre_nms_top_n rows at most.
  uint64_t* nms_table;
  uint64_t* nms_table_gpu;
  // Scratch of the host walk, one bit per candidate.
  uint64_t* removed_mask;
  // Positions of the surviving boxes in the sorted order, at most post_nms_top_n of them.
  int32_t* keep_index;
  // One sort key per anchor, handed to the decode launchers along with the boxes and then to the
  // sort.
  float* score_keys_gpu;
  cnn_blob delta_param;  // (8, 1, 1, 1): means then stds, host
  cnn_blob boxes;        // (A H W, 5, 1, 1): one _RPN_DETECT_RECT_ per anchor
  void* sort_storage;    // device
  uint64_t sort_storage_bytes;
  // Largest batch and largest H times W that forward accepts.
  int32_t cap_n, cap_hw;  // room carved at create
};

constexpr uint64_t kModelBytes = sizeof(rpn_detect_param);
constexpr uint64_t kStateBytes = sizeof(rpn_detect_state);
constexpr uint64_t kAnchorBytes = sizeof(float) * kMaxAnchors * 4;

int32_t anchors_of(const rpn_detect_param* p) {
  return p->num_anchor_ratios * p->num_anchor_scales;
}

// Both keys of a pair present: both read; else the single key, required.
int32_t read_pair(const char* text, const char* kw, const char* kh, const char* ks, int32_t* w,
                  int32_t* h, int32_t* single) {
  // One key of the pair alone does not count: a text with stride_w but neither stride_h nor stride
  // ends in CNN_STATUS_MODEL_ERR, and with stride present the lone stride_w is ignored.
  if (CNN_BASE_find_param(text, kw) != nullptr && CNN_BASE_find_param(text, kh) != nullptr) {
    int32_t r = CNN_DET_INT(text, kw, w);
    if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, kh, h);
    return r;
  }
  if (CNN_BASE_find_param(text, ks) == nullptr) return CNN_STATUS_MODEL_ERR;
  int32_t v = 0;
  const int32_t r = CNN_DET_INT(text, ks, &v);
  if (r != CNN_STATUS_OK) return r;
  // Only this branch writes the common value, so on the pair path *single stays as the caller left
  // it.
  if (single != nullptr) *single = v;
  *w = *h = v;
  return CNN_STATUS_OK;
}

// count values of key into v (defaults kept when the key is absent).
int32_t read_list(const char* text, const char* key, float* v, int32_t count, int32_t defaults) {
  // An absent list is fine only while the defaults cover the count. With three default scales,
  // num_anchor_scales 2 uses the first two, while 4 is refused because the fourth would have no
  // value.
  if (CNN_BASE_find_param(text, key) == nullptr)
    return count <= defaults ? CNN_STATUS_OK : CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Callers ask for at most 13 values, the scale limit, so 16 slots are enough. Reading here first
  // leaves v untouched when the list turns out to have the wrong length.
  float read[16];
  if (cnn_read_float_list(text, key, read, count) != count)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  std::memcpy(v, read, (size_t)count * sizeof(float));
  return CNN_STATUS_OK;
}

// Fills p from the text, the same way for sizing and for creation. Order matters: each count is
// range checked before its list is read into a fixed array, and the anchors come last because they
// need strides, ratios, scales and base size together. A stride of 16 hands a centre offset of (16
// - 1) * 0.5 = 7.5 to the anchor generator.
int32_t read_params(const char* text, rpn_detect_param* p) {
  p->pre_nms_top_n = 12000;
  p->post_nms_top_n = 2000;
  p->nms_thresh = 0.7f;
  p->second_nms_thresh = 0.3f;
  p->conf_thresh = 0.8f;
  p->num_anchor_ratios = 3;
  p->num_anchor_scales = 3;
  const float ratios[3] = {0.5f, 1.0f, 2.0f}, scales[3] = {8.0f, 16.0f, 32.0f};
  std::memcpy(p->anchor_ratios, ratios, sizeof(ratios));
  std::memcpy(p->anchor_scales, scales, sizeof(scales));
  p->base_size = 16;
  p->round_anchors = 1;
  // Stds of 1 and the cleared means of 0 are the neutral normalisation used when the text sets
  // neither.
  for (int i = 0; i < 4; ++i) p->target_stds[i] = 1.0f;

  int32_t r = CNN_DET_INT(text, "pre_nms_top_n", &p->pre_nms_top_n);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, "post_nms_top_n", &p->post_nms_top_n);
  if (r == CNN_STATUS_OK) r = CNN_DET_FLOAT(text, "nms_thresh", &p->nms_thresh);
  if (r != CNN_STATUS_OK) return r;
  // Both counts size buffers in plan_blocks, so negatives are refused. Zero is accepted and ends
  // in no kept boxes.
  if (p->pre_nms_top_n < 0 || p->post_nms_top_n < 0) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  r = read_pair(text, "stride_w", "stride_h", "stride", &p->stride_w, &p->stride_h, &p->stride);
  if (r != CNN_STATUS_OK) return r;
  if (p->stride_w == 0) return CNN_LAYER_STEP_FAIL("stride_w must greater than 0.", CNN_STATUS_MODEL_ERR);
  if (p->stride_h == 0) return CNN_LAYER_STEP_FAIL("stride_h must greater than 0.", CNN_STATUS_MODEL_ERR);
  r = CNN_DET_FLOAT(text, "second_nms_thresh", &p->second_nms_thresh);
  if (r == CNN_STATUS_OK) r = CNN_DET_FLOAT(text, "conf_thresh", &p->conf_thresh);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, "fpn_rpn_on", &p->fpn_rpn_on);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, "detect_mode", &p->detect_mode);
  if (r != CNN_STATUS_OK) return r;
  int32_t mw = 0, mh = 0;
  r = read_pair(text, "min_width", "min_height", "min_size", &mw, &mh, nullptr);
  if (r != CNN_STATUS_OK) return r;
  p->min_width = (uint32_t)mw;
  p->min_height = (uint32_t)mh;
  if (p->min_width == 0)
    return CNN_LAYER_STEP_FAIL("min_width must greater than 0.", CNN_STATUS_MODEL_ERR);
  if (p->min_height == 0)
    return CNN_LAYER_STEP_FAIL("min_height must greater than 0.", CNN_STATUS_MODEL_ERR);

  r = CNN_DET_INT(text, "num_anchor_ratios", &p->num_anchor_ratios);
  if (r != CNN_STATUS_OK) return r;
  // The record holds 5 ratios, 13 scales and 32 anchors.
  if (p->num_anchor_ratios < 1 || p->num_anchor_ratios > kMaxRatios)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  r = read_list(text, "anchor_ratios", p->anchor_ratios, p->num_anchor_ratios, 3);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, "num_anchor_scales", &p->num_anchor_scales);
  if (r != CNN_STATUS_OK) return r;
  // The product needs its own test: 3 ratios with 11 scales are each in range, yet make 33
  // anchors, one more than the record holds.
  if (p->num_anchor_scales < 1 || p->num_anchor_scales > kMaxScales ||
      anchors_of(p) > kMaxAnchors)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  r = read_list(text, "anchor_scales", p->anchor_scales, p->num_anchor_scales, 3);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, "base_size", &p->base_size);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, "round_anchors", &p->round_anchors);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, "num_target_means", &p->num_target_means);
  if (r != CNN_STATUS_OK) return r;
  // The count acts only as a switch. Four means are read whatever positive number it gives, and an
  // absent list keeps the values already in the record.
  if (p->num_target_means > 0) {
    r = read_list(text, "target_means", p->target_means, 4, 4);
    if (r != CNN_STATUS_OK) return r;
  }
  r = CNN_DET_INT(text, "num_target_stds", &p->num_target_stds);
  if (r != CNN_STATUS_OK) return r;
  if (p->num_target_stds > 0) {
    for (int i = 0; i < 4; ++i) p->target_stds[i] = 0.0f;  // an absent list decodes from the means
    r = read_list(text, "target_stds", p->target_stds, 4, 4);
    if (r != CNN_STATUS_OK) return r;
  }
  // Per-axis strides centre the anchors on their cells too.
  cnn_anchor_boxes(p->base_size, (float)(p->stride_w - 1) * 0.5f, (float)(p->stride_h - 1) * 0.5f,
                   p->anchor_ratios, p->num_anchor_ratios, p->anchor_scales, p->num_anchor_scales,
                   p->round_anchors != 0, p->anchors);
  return CNN_STATUS_OK;
}

// Gives the largest size of a top, used for carving; forward later lowers shape[0] to the rows it
// wrote. Top 1 has a single column. With post_nms_top_n 300 on the single level path the tops are
// 300 x 5, 300 x 1 and 301 x 5, the extra row of top 2 being the image row. On the FPN path with
// 1000 and two images, top 0 is 2000 x 7.
int32_t top_rows(const rpn_detect_param* p, int32_t N, int32_t top, int64_t* rows,
                 int32_t* cols) {
  // FPN tops always have room for the placeholder row.
  const int64_t per = p->fpn_rpn_on ? std::max<int64_t>((int64_t)p->post_nms_top_n * N, 1)
                                    : p->post_nms_top_n;
  *cols = top == 1 ? 1 : (p->fpn_rpn_on ? 7 : 5);
  *rows = top == 2 ? per + 1 : per;
  // The element count must fit 32 bits because shape_all narrows rows to int32_t for the blob.
  return *rows * *cols <= INT32_MAX ? CNN_STATUS_OK : CNN_STATUS_MODEL_ERR;
}

void set_shape(cnn_blob* b, int32_t n, int32_t c, int32_t type) {
  cnn_det_set_rows(b, n, c);
  b->type = type;
  b->pad = cnn_blob_pad{};
}

// Shapes of the tops and of the two private blobs; checks the bottoms.
int32_t shape_all(const rpn_detect_param* p, rpn_detect_state* s, cnn_layer* layer) {
  if (p == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // The third input carries the image info that geometry_of reads; tops 1 and 2 are optional.
  if (layer->input_blobs_num < 3 || layer->output_blobs_num < 1 || layer->output_blobs_num > 3)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (int i = 0; i < 3; ++i)
    if (layer->input_blobs[i] == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* b0 = layer->input_blobs[0];
  const cnn_blob* b1 = layer->input_blobs[1];
  const int64_t A = anchors_of(p);
  // Input 0 has two channels per anchor and input 1 has four, so 9 anchors need 18 and 36
  // channels. Batch, height and width must agree, because decode indexes both maps with one H, W
  // and image number.
  if (b0->ndims != 4 || b1->ndims != 4 || b0->shape[1] != 2 * A || b1->shape[1] != 4 * A ||
      b1->shape[0] != b0->shape[0] || b1->shape[2] != b0->shape[2] ||
      b1->shape[3] != b0->shape[3] || b0->shape[0] < 0 || b0->shape[2] < 0 || b0->shape[3] < 0)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // One box per anchor and cell: 9 anchors on a 38 x 50 map give 17100 boxes of 5 floats, or 85500
  // values. That total has to fit 32 bits, as the box count is narrowed for the blob and for the
  // launchers.
  const int64_t P = A * b0->shape[2] * b0->shape[3];
  if (P * 5 > INT32_MAX) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The decode and copy launchers have no fp16 path: refused with the
  // instance (sizing, creation and reshape alike).
  if (b0->type != CNN_DT_FLT32 || b1->type != CNN_DT_FLT32)
    return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  for (int32_t t = 0; t < layer->output_blobs_num; ++t) {
    int64_t rows = 0;
    int32_t cols = 0;
    if (top_rows(p, b0->shape[0], t, &rows, &cols) != CNN_STATUS_OK)
      return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
    set_shape(&layer->output_blobs[t], (int32_t)rows, cols, b0->type);
  }
  if (s != nullptr) {
    set_shape(&s->delta_param, 8, 1, CNN_DT_FLT32);
    set_shape(&s->boxes, (int32_t)P, 5, CNN_DT_FLT32);
  }
  return CNN_STATUS_OK;
}

// Runs once on a sizing plan and once on a carving plan, so a block added or resized here changes
// the request and the carving together. It needs s->param and the box count in s->boxes.shape[0],
// hence shape_all has to run first.
void plan_blocks(cnn_det_plan& plan, rpn_detect_state* s, cnn_layer* layer) {
  const rpn_detect_param* p = s->param;
  const int32_t pre = p->pre_nms_top_n;
  // Bits are rounded up to whole 64-bit words. For 12000 candidates a row takes (12000 + 63) / 64
  // = 188 words and the table 188 * 12000 = 2256000 words, about 18 MB, once on the host and once
  // on the device.
  const int64_t row_words = ((int64_t)pre + 63) / 64;
  const int64_t P = (int64_t)s->boxes.shape[0];
  for (int32_t t = 0; t < layer->output_blobs_num; ++t)
    CNN_DET_BLOB(plan, &layer->output_blobs[t], false, true);
  s->keep_index = CNN_DET_ARRAY(int32_t, plan, 1, p->post_nms_top_n);
  s->removed_mask = CNN_DET_ARRAY(uint64_t, plan, 1, row_words);
  s->nms_table = CNN_DET_ARRAY(uint64_t, plan, 1, row_words * pre);
  s->nms_table_gpu = CNN_DET_ARRAY(uint64_t, plan, 2, row_words * pre);
  // Sized for every anchor rather than pre_nms_top_n, since the sort ranks all boxes before the
  // best ones are cut off.
  s->score_keys_gpu = CNN_DET_ARRAY(float, plan, 2, P);
  // The boxes need memory on both sides: they are decoded and sorted on the device, packed on the
  // host and copied back.
  CNN_DET_BLOB(plan, &s->boxes, true, true);
  s->sort_storage_bytes = cnn_rpn_detect_sort_storage_bytes((int32_t)P);
  s->sort_storage = CNN_DET_BLOCK(plan, 2, s->sort_storage_bytes);
  // The number of anchors is fixed by the model, so batch and map area are enough to bound every
  // later input.
  s->cap_n = layer->input_blobs[0]->shape[0];
  s->cap_hw = layer->input_blobs[0]->shape[2] * layer->input_blobs[0]->shape[3];
}

// Image size and minimum box size in pixels of the scaled network input, all rounded to whole
// numbers.
struct image_geometry {
  int32_t img_w, img_h, min_w, min_h;
};

// Reads input 2 once per forward; on the FPN path the result serves every image of the batch.
int32_t geometry_of(const rpn_detect_param* p, const cnn_layer* layer, image_geometry* g) {
  cnn_im_info im;
  const int32_t r = CNN_DET_READ_IM_INFO(layer->input_blobs[2], &im);
  if (r != CNN_STATUS_OK) return r;
  // Width 500 at scale 1.6 becomes 800.
  g->img_w = (int32_t)std::round(im.scale * im.width);
  g->img_h = (int32_t)std::round(im.scale * im.height);
  // The configured minimum is in unscaled pixels, so it grows with the image: 16 at scale 1.6 is
  // 25.6, rounded to 26.
  g->min_w = (int32_t)std::round((float)p->min_width * im.scale);
  g->min_h = (int32_t)std::round((float)p->min_height * im.scale);
  return CNN_STATUS_OK;
}

// Sort the P decoded boxes, suppress the best c and pack the kept rows at
// the front of the boxes' host and device data; *kept their number.
int32_t sort_and_suppress(rpn_detect_state* s, cnn_layer* layer, int32_t P, float thresh,
                          bool conf_filter, int32_t* kept) {
  const rpn_detect_param* p = s->param;
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  auto* recs = static_cast<_RPN_DETECT_RECT_*>(s->boxes.gpu_data);
  auto* host = static_cast<_RPN_DETECT_RECT_*>(s->boxes.host_data);
  *kept = 0;
  // Sorting reorders the records in place, so from here on index 0 is the best box and the table,
  // the walk and the host copy all use sorted positions.
  int32_t r = cnn_rpn_detect_sort(recs, s->score_keys_gpu, P, s->sort_storage,
                                  (size_t)s->sort_storage_bytes, stream);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_rpn_detect_sort", r);
  // With 17100 boxes and a limit of 12000 only the first 12000 take part in suppression; a smaller
  // map uses all its boxes.
  const int32_t c = P < p->pre_nms_top_n ? P : p->pre_nms_top_n;
  // An empty map or a pre_nms_top_n of 0 is a success with no rows, and no table is built.
  if (c <= 0) return CNN_STATUS_OK;
  r = cnn_rpn_detect_init_nms_table_launch(c, thresh, recs, s->nms_table_gpu, stream);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_proposal_init_nms_table_cuda", r);
  // Only the words for c candidates are copied. As c never exceeds pre_nms_top_n, it stays within
  // the size the table was planned for.
  const int64_t words = cnn_nms_table_words(c, CNN_NMS_TABLE_SQUARE);
  r = CNN_DET_TO_HOST(layer, s->nms_table, s->nms_table_gpu, (size_t)words * 8);
  if (r != CNN_STATUS_OK) return r;
  // The limit passed is the length of keep_index. The result counts the survivors before the score
  // tests below.
  const int32_t n = cnn_nms_table_walk(s->nms_table, c, CNN_NMS_TABLE_SQUARE, p->post_nms_top_n,
                                       s->removed_mask, s->keep_index);
  // All c candidates come over, not just n, because the survivors may lie anywhere in that range.
  r = CNN_DET_TO_HOST(layer, host, recs, (size_t)c * sizeof(_RPN_DETECT_RECT_));
  if (r != CNN_STATUS_OK) return r;
  int32_t j = 0;
  for (int32_t k = 0; k < n; ++k) {
    const _RPN_DETECT_RECT_ rec = host[s->keep_index[k]];
    // The negated comparison also catches NaN, for which every comparison is false; minus infinity
    // fails it as being below -FLT_MAX.
    if (!(rec.score >= -FLT_MAX)) continue;  // not finite: see the decode
    // Filtering after suppression can leave fewer than n rows: survivors scored 0.95, 0.85 and 0.6
    // against a threshold of 0.8 leave two.
    if (conf_filter && !(rec.score >= p->conf_thresh)) continue;
    host[j++] = rec;  // keep indices ascend, so j never passes the source
  }
  // The copy launchers read the device records, so the packed rows must go back. They overwrite
  // the first j sorted records, which the next decode replaces anyway.
  r = CNN_DET_TO_DEVICE(layer, recs, host, (size_t)j * sizeof(_RPN_DETECT_RECT_));
  if (r != CNN_STATUS_OK) return r;
  *kept = j;
  return CNN_STATUS_OK;
}

// Decodes one image into the shared boxes and keys, replacing those of the image before.
int32_t decode(rpn_detect_state* s, cnn_layer* layer, int32_t image, const image_geometry& g,
               bool fpn) {
  const rpn_detect_param* p = s->param;
  const cnn_blob* b0 = layer->input_blobs[0];
  const cnn_blob* b1 = layer->input_blobs[1];
  const int32_t H = b0->shape[2], W = b0->shape[3];
  const int64_t HW = (int64_t)H * W;
  const int32_t P = (int32_t)(anchors_of(p) * HW);
  // Maps are stored image by image, so the offset is image * 4A * HW floats.
  const float* deltas = static_cast<const float*>(b1->gpu_data) + (int64_t)image * b1->shape[1] * HW;
  // The added P skips the first A channels, so scores come from the second half. With A 9 and HW
  // 1900, image 1 starts at 18 * 1900 = 34200 and its scores at 34200 + 17100 = 51300.
  const float* scores = static_cast<const float*>(b0->gpu_data) + (int64_t)image * b0->shape[1] * HW + P;
  const float* norm = static_cast<const float*>(s->delta_param.host_data);
  auto* recs = static_cast<_RPN_DETECT_RECT_*>(s->boxes.gpu_data);
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  int32_t r;
  // The single-stride launcher needs the common value. A model given as stride_w and stride_h has
  // stride 0 and takes the per-axis launcher even on the single level path.
  if (!fpn && p->stride != 0)
    r = AnchorsToProposals_s_launch(P, b0->type, W, H, p->stride, g.img_w, g.img_h, g.min_w,
                                    g.min_h, norm, deltas, scores, p->anchors_gpu, recs,
                                    s->score_keys_gpu, stream);
  else
    r = FpnRpnAnchorsToProposals_launch(P, b0->type, W, H, p->stride_w, p->stride_h, g.img_w,
                                        g.img_h, g.min_w, g.min_h, norm, deltas, scores,
                                        p->anchors_gpu, recs, s->score_keys_gpu, stream);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("AnchorsToProposals_launch", r);
  return CNN_DET_SYNC(layer);
}

// Handles image 0 only, whatever the batch size, and applies the confidence threshold that the FPN
// path leaves out.
int32_t forward_single(rpn_detect_state* s, cnn_layer* layer, const image_geometry& g) {
  const rpn_detect_param* p = s->param;
  const cnn_blob* b0 = layer->input_blobs[0];
  const int32_t P = (int32_t)(anchors_of(p) * b0->shape[2] * b0->shape[3]);
  const int32_t tops = layer->output_blobs_num;
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  int32_t r = decode(s, layer, 0, g, false);
  if (r != CNN_STATUS_OK) return r;
  int32_t J = 0;
  // By default detect_mode tightens suppression from an overlap limit of 0.7 to 0.3.
  r = sort_and_suppress(s, layer, P, p->detect_mode ? p->second_nms_thresh : p->nms_thresh, true,
                        &J);
  if (r != CNN_STATUS_OK) return r;
  cnn_blob* top0 = &layer->output_blobs[0];
  cnn_blob* top1 = tops > 1 ? &layer->output_blobs[1] : nullptr;
  // The shape now tells the next layer how many rows are valid; the memory keeps its full carved
  // size.
  top0->shape[0] = J;
  if (top1 != nullptr) top1->shape[0] = J;
  r = CopyProposalToTop_launch(J, b0->type, 0, static_cast<_RPN_DETECT_RECT_*>(s->boxes.gpu_data),
                               tops, static_cast<float*>(top0->gpu_data),
                               top1 != nullptr ? static_cast<float*>(top1->gpu_data) : nullptr,
                               stream);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("CopyProposalToTop_launch", r);
  if (tops > 2) {
    cnn_blob* top2 = &layer->output_blobs[2];
    // Top 2 is the image row followed by the boxes of top 0. Three boxes give four rows, the boxes
    // starting 5 floats in. The copy reads top 0, so it has to be issued after the launch that
    // fills it.
    top2->shape[0] = J + 1;
    float* d = static_cast<float*>(top2->gpu_data);
    r = set_top_launch(g.img_w, g.img_h, b0->type, d, stream);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("set_top_launch", r);
    r = cnn_layer_copy(layer, d + 5, top0->gpu_data, (size_t)J * 5 * sizeof(float));
    if (r != CNN_STATUS_OK) return r;
  }
  return CNN_DET_SYNC(layer);
}

// Appends the rows of all images to the same tops, with g_rows as the running write position. Each
// image adds at most post_nms_top_n rows, which is the room top_rows reserved.
int32_t forward_fpn(rpn_detect_state* s, cnn_layer* layer, const image_geometry& g) {
  const rpn_detect_param* p = s->param;
  const cnn_blob* b0 = layer->input_blobs[0];
  const int32_t N = b0->shape[0];
  const int32_t P = (int32_t)(anchors_of(p) * b0->shape[2] * b0->shape[3]);
  const int32_t tops = layer->output_blobs_num;
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  cnn_blob* top0 = &layer->output_blobs[0];
  cnn_blob* top1 = tops > 1 ? &layer->output_blobs[1] : nullptr;
  float* d0 = static_cast<float*>(top0->gpu_data);
  float* d1 = top1 != nullptr ? static_cast<float*>(top1->gpu_data) : nullptr;
  int32_t g_rows = 0;
  for (int32_t i = 0; i < N; ++i) {
    int32_t r = decode(s, layer, i, g, true);
    if (r != CNN_STATUS_OK) return r;
    int32_t n = 0;
    // No confidence filter here, and nms_thresh applies regardless of detect_mode.
    r = sort_and_suppress(s, layer, P, p->nms_thresh, false, &n);
    if (r != CNN_STATUS_OK) return r;
    // Must be issued before the next decode reuses the boxes. If image 0 kept 120 rows, image 1
    // writes from float 840 of top 0 and from float 120 of top 1.
    r = FpnRpnCopyProposalToTop_launch(n, b0->type, i,
                                       static_cast<_RPN_DETECT_RECT_*>(s->boxes.gpu_data), tops,
                                       d0 + (int64_t)g_rows * 7,
                                       d1 != nullptr ? d1 + g_rows : nullptr, stream);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("FpnRpnCopyProposalToTop_launch", r);
    g_rows += n;
  }
  // With nothing kept in the whole batch, one placeholder row is written so that the next layer
  // never sees an empty list. The minimum of one row in top_rows reserves its place even when
  // post_nms_top_n is 0.
  if (g_rows == 0) {
    const int32_t r = fpn_rpn_set_top_launch(tops, b0->type, d0, d1, stream);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("fpn_rpn_set_top_launch", r);
    g_rows = 1;
  }
  top0->shape[0] = g_rows;
  if (top1 != nullptr) top1->shape[0] = g_rows;
  // This path does not fill top 2, so it is reported as having no rows.
  if (tops > 2) layer->output_blobs[2].shape[0] = 0;
  return CNN_DET_SYNC(layer);
}

}  // namespace

extern "C" {

// Takes the record first, then the device anchors, and sets *model last, so a failure leaves the
// caller's pointer as it was.
int32_t CNN_RPN_DETECT_init_model(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                  cnn_allocator* alloc, void** model) {
  if (hyperparams == nullptr || desc == nullptr || alloc == nullptr || model == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* p = cnn_layer_carve_record<rpn_detect_param>(alloc, cnn_layer_round128(kModelBytes));
  if (p == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  int32_t r = read_params(hyperparams, p);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  // Must stay the same size as the block counted in get_model_memsize: 32 anchors of 4 floats, 512
  // bytes.
  p->anchors_gpu = CNN_DET_ARRAY(float, plan, 2, kAnchorBytes / sizeof(float));
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  if (qdev::cudaMemcpy(p->anchors_gpu, p->anchors, kAnchorBytes, qdev::cudaMemcpyHostToDevice) !=
      qdev::cudaSuccess)
    return CNN_STATUS_NULL_PTR;
  *model = p;
  return CNN_STATUS_OK;
}

// Parses into a throwaway record, so a text that init_model would refuse already fails here.
int32_t CNN_RPN_DETECT_get_model_memsize(const char* hyperparams, const void*,
                                         cnn_layer_desc* desc, mem_tab* tab) {
  if (hyperparams == nullptr || desc == nullptr || tab == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  rpn_detect_param scratch;
  // Supplies the zeros that read_params takes for granted.
  std::memset(&scratch, 0, sizeof(scratch));
  const int32_t r = read_params(hyperparams, &scratch);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::sizing();
  CNN_DET_BLOCK(plan, 2, kAnchorBytes);
  plan.to_tabs(tab, kModelBytes);
  return CNN_STATUS_OK;
}

int32_t CNN_RPN_DETECT_reshape(void* priv, cnn_layer* layer) {
  auto* s = static_cast<rpn_detect_state*>(priv);
  if (s == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // The private blobs keep the sizes they were carved for.
  return shape_all(s->param, nullptr, layer);
}

// Repeats the shape and planning steps of create on a temporary record. As a side effect it also
// writes the shapes of the layer's tops.
int32_t CNN_RPN_DETECT_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  rpn_detect_state s;
  std::memset(&s, 0, sizeof(s));
  s.param = cnn_det_model<rpn_detect_param>(layer);
  const int32_t r = shape_all(s.param, &s, layer);
  if (r != CNN_STATUS_OK) return r;
  cnn_det_plan plan = cnn_det_plan::sizing();
  plan_blocks(plan, &s, layer);
  // Create takes the state record and the 8 normalisation floats outside the plan, so their bytes
  // are added by hand.
  plan.to_tabs(tab, cnn_layer_round128(kStateBytes) + cnn_layer_round128(8 * sizeof(float)));
  return CNN_STATUS_OK;
}

// The order is fixed: shape_all needs the parameters, and plan_blocks needs the box count that
// shape_all stores. *priv is set only once every block has been carved.
int32_t CNN_RPN_DETECT_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* s = cnn_layer_carve_record<rpn_detect_state>(alloc, cnn_layer_round128(kStateBytes));
  if (s == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  s->param = cnn_det_model<rpn_detect_param>(layer);
  int32_t r = shape_all(s->param, s, layer);
  if (r != CNN_STATUS_OK) return r;
  float* norm = static_cast<float*>(
      CNN_alloc_buffer(&alloc[0], cnn_layer_round128(8 * sizeof(float)), CNN_ALIGN, 0));
  if (norm == nullptr) return CNN_LAYER_STEP_FAIL("CNN_alloc_buffer", CNN_STATUS_MEM_FAIL);
  const rpn_detect_param* p = s->param;
  // A count of 0 selects the neutral mean 0 and std 1, whatever the lists in the parameter record
  // hold.
  for (int i = 0; i < 4; ++i) {
    norm[i] = p->num_target_means > 0 ? p->target_means[i] : 0.0f;
    norm[4 + i] = p->num_target_stds > 0 ? p->target_stds[i] : 1.0f;
  }
  s->delta_param.host_data = norm;
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  plan_blocks(plan, s, layer);
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  *priv = s;
  return CNN_STATUS_OK;
}

int32_t CNN_RPN_DETECT_forward(void* priv, cnn_layer* layer) {
  auto* s = static_cast<rpn_detect_state*>(priv);
  if (s == nullptr || layer == nullptr || s->param == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const rpn_detect_param* p = s->param;
  if (layer->input_blobs_num < 3 || layer->output_blobs_num < 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* b0 = layer->input_blobs[0];
  const cnn_blob* b1 = layer->input_blobs[1];
  // The buffers were carved for the shapes seen at create.
  const int64_t A = anchors_of(p);
  // Capacity is checked by area, not by side: a layer created for 38 x 50 (1900 cells) accepts 25
  // x 76 and refuses 40 x 50. Input 1 may hold more images than input 0; the extra ones are not
  // read.
  if (b0 == nullptr || b1 == nullptr || b0->shape[0] > s->cap_n ||
      (int64_t)b0->shape[2] * b0->shape[3] > s->cap_hw || b0->shape[1] != 2 * A ||
      b1->shape[1] != 4 * A || b1->shape[0] < b0->shape[0] || b1->shape[2] != b0->shape[2] ||
      b1->shape[3] != b0->shape[3] || b0->type != CNN_DT_FLT32 || b1->type != CNN_DT_FLT32 ||
      b0->gpu_data == nullptr || b1->gpu_data == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  image_geometry g;
  const int32_t r = geometry_of(p, layer, &g);
  if (r != CNN_STATUS_OK) return r;
  // An empty batch succeeds without touching the tops, but only after input 2 has been read, so a
  // bad image info still fails.
  if (b0->shape[0] < 1) return CNN_STATUS_OK;
  return p->fpn_rpn_on ? forward_fpn(s, layer, g) : forward_single(s, layer, g);
}

}  // extern "C"
