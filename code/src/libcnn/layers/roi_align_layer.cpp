// ROIAlign / ROIAlignQuantize: per roi a pooled_h x pooled_w grid of
// averages of bilinear samples, through the align launchers, one run of rows
// of one image per call.

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/detection_layer_common.h"
#include "libcnn/layers/layer_blob_shape.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers/roi_pooling_layer.h"
#include "libcnn/layers_cuda/roi_align_layer_cuda.h"

namespace {

// These two sizes bound the model record and the per-instance state. The static_asserts below stop
// the build if a new field outgrows its block.
constexpr uint64_t kModelBytes = 128;
constexpr uint64_t kStateBytes = 512;

// Settings read once from the text by read_model. The instance state points at this record rather
// than copying it, so it must outlive the instance.
struct roi_align_param {
  cnn_roi_pool_keys k;
  int32_t sampling_ratio;
  int32_t sampling_type;
  int32_t fl_layer_in;
  int32_t fl_layer_out;
  int32_t quanti_out;
};
static_assert(sizeof(roi_align_param) <= kModelBytes, "roi align model");

// Holds the scratch blobs that the two-stage launchers work in, and the sizes those blobs had at
// creation. Later shape steps rewrite the blob shapes but not their memory, so the limits are what
// the forward compares against.
struct roi_align_state {
  const roi_align_param* param;
  cnn_blob bin_table;   // (R, 6, max(pooled_h, pooled_w), 1)
  cnn_blob pooled;      // (R, C', pooled_h, pooled_w)
  cnn_blob features_t;  // bottom 0 with C' channels
  // These three are written once, in create, and never raised afterwards.
  int32_t cap_rois;
  int32_t cap_channels;
  int64_t cap_features;
};
static_assert(sizeof(roi_align_state) <= kStateBytes, "roi align state");

// Multiplies in 64 bits, since the product of 32-bit sizes may not fit in 32. A blob with no axes
// counts as 1.
int64_t elements(const cnn_blob& b) {
  int64_t n = 1;
  for (int i = 0; i < b.ndims; ++i) n *= b.shape[i];
  return n;
}

int32_t hw_type_of(const cnn_layer* layer) {
  return layer->desc != nullptr ? layer->desc->hw_type : 0;
}

// Rows lie along axis 0 and their 4 to 7 columns along axis 1; the other two axes must be 1.
int32_t check_rois(const cnn_layer* layer) {
  if (layer->input_blobs_num < 2 || layer->input_blobs[1] == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* rois = layer->input_blobs[1];
  if (rois->shape[2] != 1 || rois->shape[3] != 1 || rois->shape[1] < 4 || rois->shape[1] > 7)
    return CNN_STATUS_MODEL_ERR;
  return CNN_STATUS_OK;
}

// Sizing, creation, reshape and the forward share this step, so all four refuse the same inputs.
// It sets the shapes of the top and the scratch blobs and allocates nothing.
int32_t shape_layer(roi_align_state* st, cnn_layer* layer) {
  const roi_align_param* m = st->param;
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Must come first: it proves that input 1 exists, and the next test reads that blob's ndims
  // without checking it for null.
  int32_t r = check_rois(layer);
  if (r != CNN_STATUS_OK) return r;
  if (layer->input_blobs_num != 2 || layer->input_blobs[0] == nullptr ||
      layer->input_blobs[0]->ndims != 4 || layer->input_blobs[1]->ndims != 4 ||
      layer->output_blobs_num != 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Roi rows are read as fp32 on the host and by the launchers.
  if (layer->input_blobs[1]->type != CNN_DT_FLT32) return CNN_LAYER_FAIL(CNN_STATUS_NOT_SUPPORT);
  const cnn_blob* feat = layer->input_blobs[0];
  // An empty roi list is accepted: R of 0 passes the test below.
  const int32_t R = layer->input_blobs[1]->shape[0], C = feat->shape[1];
  if (R < 0 || C < 0 || feat->shape[2] < 0 || feat->shape[3] < 0)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Rows without an image column name no image: a batch of one only.
  if (cnn_roi_image_col(layer->input_blobs[1]->shape[1]) < 0 &&
      (feat->format == CNN_FORMAT_NCHW_ZIP || feat->shape[0] >= 2))
    return CNN_LAYER_STEP_FAIL("ROIALIGN roilist col:4 6  not support multi_batch",
                               CNN_STATUS_NOT_SUPPORT);
  // The launchers' own limits, known from the features alone: a zipped pair
  // has no averaging stage, and the unpacked road reads fp32 only.
  if (feat->format == CNN_FORMAT_NCHW_ZIP)
    return CNN_LAYER_STEP_FAIL("cnn_roi_align_ave_pooling_forward_cuda_zip",
                               CNN_STATUS_NOT_SUPPORT);
  if (feat->type != CNN_DT_FLT32 && feat->type != CNN_DT_INT8)
    return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  cnn_blob* top = &layer->output_blobs[0];
  // Set after the last refusal, so the top keeps its earlier form when the layer is turned down.
  cnn_blob_set_dense_nchw(top, R, C, m->k.pooled_h, m->k.pooled_w);
  // Describes the top with a single fixed-point length for a channel range that ends at C. It
  // follows the call above so that resetting the blob cannot undo it.
  if (m->quanti_out == 1) {
    top->fl_num = 1;
    top->fl[0] = m->fl_layer_out;
    top->fl_end[0] = C;
  }
  // The scratch channel count depends on the feature type and the hardware, and may differ from C.
  const int32_t Cs = cnn_roi_scratch_channels(C, feat->type, hw_type_of(layer));
  // One table length serves both directions, so it takes the longer side: a 7x14 grid gives M = 14
  // and a table of R x 6 x 14.
  const int32_t M = m->k.pooled_h > m->k.pooled_w ? m->k.pooled_h : m->k.pooled_w;
  cnn_blob_set_dense_nchw(&st->bin_table, R, 6, M, 1);
  cnn_blob_set_dense_nchw(&st->pooled, R, Cs, m->k.pooled_h, m->k.pooled_w);
  cnn_blob_set_dense_nchw(&st->features_t, feat->shape[0], Cs, feat->shape[2],
                          feat->shape[3]);
  return CNN_STATUS_OK;
}

// The top is sized for the fp32 shape of reshape and for the packed int8
// form a forward may give it, whichever is larger.
uint64_t top_bytes(const cnn_layer* layer) {
  // Works on a copy, so trying out the int8 form leaves the layer's own blob alone.
  cnn_blob t = layer->output_blobs[0];
  const uint64_t as_float = cnn_blob_data_size(&t);
  if (layer->input_blobs[0]->type != CNN_DT_INT8) return as_float;
  t.type = CNN_DT_INT8;
  t.format = CNN_FORMAT_NCHW_VEC;
  t.vec_align = CNN_BASE_is_half(hw_type_of(layer));
  const uint64_t as_int8 = cnn_blob_data_size(&t);
  // Either form can win. With 3 channels, a packing that rounds up to 32 needs 32 bytes per
  // position against 12 as fp32; with 256 channels fp32 is four times larger.
  return as_int8 > as_float ? as_int8 : as_float;
}

// Runs once to add up sizes and once to hand out memory. Both passes must request the same blocks
// in the same order, which is why they share this function and why no request depends on the mode.
void plan_blocks(cnn_det_plan& plan, roi_align_state* st, cnn_layer* layer) {
  void* top = CNN_DET_BLOCK(plan, 2, top_bytes(layer));
  // While sizing there is no real address, so the top's pointers are set in the carving pass
  // alone.
  if (plan.carving_mode()) {
    layer->output_blobs[0].gpu_data = top;
    // Both pointers name one buffer, so code that goes through either finds the same data.
    layer->output_blobs[0].gpu_half_data = top;
  }
  CNN_DET_BLOB(plan, &st->bin_table, false, true);
  CNN_DET_BLOB(plan, &st->pooled, false, true);
  CNN_DET_BLOB(plan, &st->features_t, false, true);
}

int32_t read_model(const char* text, roi_align_param* m) {
  // Stops at the first key that fails, which leaves the later fields unread.
  int32_t r = cnn_roi_read_pool_keys(text, &m->k);
  if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, "sampling_ratio", &m->sampling_ratio);
  if (r != CNN_STATUS_OK) return r;
  if (m->sampling_ratio < 0) return CNN_STATUS_MODEL_ERR;
  r = CNN_DET_INT(text, "sampling_type", &m->sampling_type);
  if (r != CNN_STATUS_OK) return r;
  if (m->sampling_type != 0 && m->sampling_type != 1) return CNN_STATUS_MODEL_ERR;
  // A missing or unreadable fl_layer_in leaves both lengths 0.
  int32_t fl_in = 0, fl_out = 0;
  if (CNN_BASE_get_fl_params(text, &fl_in, nullptr, nullptr) == CNN_STATUS_OK) {
    m->fl_layer_in = fl_in;
    if (CNN_BASE_get_fl_params(text, nullptr, &fl_out, nullptr) == CNN_STATUS_OK)
      m->fl_layer_out = fl_out;
  }
  // The value is not range checked; shape_layer reacts to 1 alone.
  return CNN_DET_INT(text, "quanti_out", &m->quanti_out);
}

// Runs of rows of one image, in the rows' own order; rows without an image
// column all belong to image 0 (a batch of one).
struct group_walk {
  const float* host_rows;
  int32_t rows, cols, image_col, images;
  // Returns how many rows, starting at from, can go to a launcher together, and stores their image
  // number. Callers add the result to from to reach the next run.
  int32_t run(int32_t from, int32_t* image) const {
    if (image_col < 0) {
      *image = 0;
      // All remaining rows form one run: with 5 rows and from at 0 it returns 5.
      return rows - from;
    }
    return cnn_roi_run(host_rows, rows, cols, image_col, from, images, image);
  }
};

int32_t forward_zip(cnn_layer* layer, roi_align_state* st, const group_walk& g,
                    const float* dev_box) {
  const roi_align_param* m = st->param;
  cnn_blob* feat = layer->input_blobs[0];
  cnn_blob* top = &layer->output_blobs[0];
  const int32_t N = feat->shape[0], C = feat->shape[1], H = feat->shape[2], W = feat->shape[3];
  const int32_t pad_in = feat->pad.pad_w, pad_out = top->pad.pad_w;
  auto* in = static_cast<const char*>(feat->gpu_half_data != nullptr ? feat->gpu_half_data
                                                                     : feat->gpu_data);
  auto* out = static_cast<char*>(top->gpu_data);
  // Bytes of one roi's output at 2 bytes per element, pad included on both sides: a 7x7 grid with
  // 256 channels and no pad takes 25088.
  const int64_t roi_bytes =
      (int64_t)(m->k.pooled_h + 2 * pad_out) * (m->k.pooled_w + 2 * pad_out) * C * 2;
  // The leading 2 counts the images of a pair, the trailing 2 the bytes of an element.
  const int64_t pair_bytes = 2 * (int64_t)(H + 2 * pad_in) * (W + 2 * pad_in) * C * 2;
  return cnn_roi_zip_pairs(
      g.rows, N, [&](int32_t from, int32_t* image) { return g.run(from, image); },
      [&](int32_t from, int32_t J) {
        return cnn_layer_clear(layer, out + from * roi_bytes, (size_t)(J * roi_bytes),
                               "cudaMemsetAsync failed");
      },
      [&](int32_t from, int32_t q, int32_t J, int32_t K) {
        const int32_t r = cnn_roialign_get_roi_location_ushort2_zip_launch(
            out + from * roi_bytes, st->pooled.gpu_data, in + q * pair_bytes,
            st->features_t.gpu_data, H, W, C, m->k.spatial_scale_w, m->k.spatial_scale_h,
            (float)m->sampling_ratio, m->sampling_type, dev_box + (int64_t)from * g.cols,
            static_cast<float*>(st->bin_table.gpu_data), J, K, m->k.pooled_h, m->k.pooled_w,
            g.cols, 2, pad_in, pad_out, cnn_layer_stream(layer));
        return r == CNN_STATUS_OK
                   ? r
                   : CNN_LAYER_STEP_FAIL("cnn_roi_align_ave_pooling_forward_cuda_zip", r);
      });
}

// Walks the rows run by run and launches each run on its own image. Outputs are addressed by row
// number, so they stay in row order even when an image returns later in the list.
int32_t forward_images(cnn_layer* layer, roi_align_state* st, const group_walk& g,
                       const float* dev_box) {
  const roi_align_param* m = st->param;
  cnn_blob* feat = layer->input_blobs[0];
  cnn_blob* top = &layer->output_blobs[0];
  const int32_t C = feat->shape[1], H = feat->shape[2], W = feat->shape[3];
  const int32_t ph = m->k.pooled_h, pw = m->k.pooled_w, hw_type = hw_type_of(layer);
  const float sw = m->k.spatial_scale_w, sh = m->k.spatial_scale_h;
  const float ratio = (float)m->sampling_ratio;
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  auto* table = static_cast<float*>(st->bin_table.gpu_data);
  auto* pooled = static_cast<float*>(st->pooled.gpu_data);
  auto* feat_t = static_cast<float*>(st->features_t.gpu_data);
  // The two-stage road is taken only when the grid is smaller than the map on both sides; it uses
  // the table and the two scratch blobs. A 7x7 grid on a 50x68 map takes it, a 14x14 grid on a
  // 14x20 map does not, since 14 is not below 14, and goes to the direct launcher without scratch.
  const bool faster = ph < H && pw < W;
  const bool int8 = feat->type == CNN_DT_INT8;
  const bool half = feat->type == CNN_DT_FLT16;
  int64_t image_bytes, roi_bytes;
  if (int8) {
    // Packed int8 is stepped by its padded channel count at one byte each, so C itself would give
    // wrong offsets whenever padding was added.
    const int32_t Cp = cnn_roi_scratch_channels(C, CNN_DT_INT8, hw_type);
    image_bytes = (int64_t)Cp * H * W;
    roi_bytes = (int64_t)Cp * ph * pw;
  } else {
    const int64_t elem = half ? 2 : 4;
    image_bytes = (int64_t)C * H * W * elem;
    // For fp32 with 256 channels and a 7x7 grid one roi takes 256 x 49 x 4 = 50176 bytes, so row 3
    // starts at byte 150528.
    roi_bytes = (int64_t)C * ph * pw * elem;
  }
  auto* feat_data = static_cast<const char*>(half ? feat->gpu_half_data : feat->gpu_data);
  auto* top_data = static_cast<char*>(top->gpu_data);
  int32_t p = 0;
  // Ends only because each run covers at least one row; a run of 0 would repeat for ever.
  while (p < g.rows) {
    int32_t i;
    // Rows naming images 0, 0, 1, 0 make three runs, of 2, 1 and 1 rows at p = 0, 2 and 3. Image 0
    // is launched twice, as the rows are not sorted.
    const int32_t n = g.run(p, &i);
    char* out = top_data + p * roi_bytes;
    // A negative image number means the run has no image to sample. Its outputs are zeroed, since
    // the top would otherwise keep old contents, and the walk goes on.
    if (i < 0) {
      const int32_t r =
          cnn_layer_clear(layer, out, (size_t)(n * roi_bytes), "cudaMemsetAsync failed");
      if (r != CNN_STATUS_OK) return r;
      p += n;
      continue;
    }
    const char* in = feat_data + i * image_bytes;
    // dev_box already points at the box column of row 0, so stepping by whole rows lands on that
    // column again: with 5 columns, row 3 is 15 floats further.
    const float* box = dev_box + (int64_t)p * g.cols;
    int32_t r;
    const char* name;
    // The int8 launchers also need the fixed-point lengths of input and output, and the hardware
    // type that decides the packing; the others take neither.
    if (int8) {
      if (faster) {
        name = "cnn_roi_align_ave_pooling_forward_cuda_faster";
        r = cnn_roialign_get_roi_location_ushort2_int8_launch(
            reinterpret_cast<int8_t*>(out), pooled, reinterpret_cast<const int8_t*>(in), feat_t,
            H, W, C, sw, sh, ratio, m->sampling_type, box, table, n, ph, pw, g.cols, CNN_DT_INT8,
            stream, m->fl_layer_in, m->fl_layer_out, hw_type);
      } else {
        name = "cnn_roi_align_ave_pooling_forward_cuda";
        r = cnn_roi_align_ave_pooling_forward_tensorcore_launch(
            reinterpret_cast<int8_t*>(out), reinterpret_cast<const int8_t*>(in), H, W, C, sw, sh,
            ratio, m->sampling_type, box, n, ph, pw, g.cols, CNN_DT_INT8, stream,
            m->fl_layer_in, m->fl_layer_out, hw_type);
      }
    } else if (faster) {
      name = "cnn_roi_align_ave_pooling_forward_cuda_faster";
      r = cnn_roialign_get_roi_location_ushort2_launch(
          reinterpret_cast<float*>(out), pooled, reinterpret_cast<const float*>(in), feat_t, H, W,
          C, sw, sh, ratio, m->sampling_type, box, table, n, ph, pw, g.cols, feat->type, stream);
    } else {
      name = "cnn_roi_align_ave_pooling_forward_cuda";
      r = cnn_roi_align_ave_pooling_forward_launch(
          reinterpret_cast<float*>(out), reinterpret_cast<const float*>(in), H, W, C, sw, sh,
          ratio, m->sampling_type, box, n, ph, pw, g.cols, feat->type, stream);
    }
    // The walk stops at the first failed run, while launches for earlier runs have already been
    // made. name tells the log which road was taken.
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL(name, r);
    p += n;
  }
  return CNN_STATUS_OK;
}

}  // namespace

int32_t CNN_ROI_ALIGN_init_model(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                 cnn_allocator* alloc, void** model) {
  if (desc == nullptr || model == nullptr || alloc == nullptr || hyperparams == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* m = cnn_layer_carve_record<roi_align_param>(alloc, kModelBytes);
  if (m == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // The record is filled in place and handed to the caller only after a complete read.
  const int32_t r = read_model(hyperparams, m);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  *model = m;
  return CNN_STATUS_OK;
}

int32_t CNN_ROI_ALIGN_get_model_memsize(const char*, const void*, cnn_layer_desc*, mem_tab* tab) {
  // The size does not depend on the text. It has to cover the kModelBytes that init_model carves.
  return cnn_roi_pool_slots::model_memsize(tab);
}

int32_t CNN_ROI_ALIGN_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // A throwaway state on the stack is enough here, as sizing needs the blob shapes and no memory.
  roi_align_state st{};
  st.param = cnn_det_model<roi_align_param>(layer);
  const int32_t r = shape_layer(&st, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  cnn_det_plan plan = cnn_det_plan::sizing();
  plan_blocks(plan, &st, layer);
  // The state record is reported with the same size that create carves.
  plan.to_tabs(tab, kStateBytes);
  return CNN_STATUS_OK;
}

int32_t CNN_ROI_ALIGN_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* st = cnn_layer_carve_record<roi_align_state>(alloc, kStateBytes);
  if (st == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // shape_layer reads the settings through this pointer and refuses a null one, so it is set
  // first.
  st->param = cnn_det_model<roi_align_param>(layer);
  const int32_t r = shape_layer(st, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  plan_blocks(plan, st, layer);
  // Checked once after all blocks have been requested; until then the pointers just carved must
  // not be used.
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  // Taken from the shapes the memory was just carved for.
  st->cap_rois = st->pooled.shape[0];
  st->cap_channels = st->pooled.shape[1];
  st->cap_features = elements(st->features_t);
  *priv = st;
  return CNN_STATUS_OK;
}

int32_t CNN_ROI_ALIGN_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Sizes beyond those of creation are not refused here; that comparison is made by the forward.
  return shape_layer(static_cast<roi_align_state*>(priv), layer);
}

int32_t CNN_ROI_ALIGN_forward(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  auto* st = static_cast<roi_align_state*>(priv);
  // A top 0 marked int8 by the last forward takes reshape's fp32 form again.
  int32_t r = shape_layer(st, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  // Grid sides come from the model and cannot change, so rois and channels bound the pooled blob.
  // Features are compared by total count, which lets a 256-channel image go from 50x80 to 80x50,
  // both 1024000 elements.
  if (st->pooled.shape[0] > st->cap_rois || st->pooled.shape[1] > st->cap_channels ||
      elements(st->features_t) > st->cap_features)
    return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
  cnn_blob* feat = layer->input_blobs[0];
  cnn_blob* rois = layer->input_blobs[1];
  const int32_t R = rois->shape[0], cols = rois->shape[1];
  const bool zip = feat->format == CNN_FORMAT_NCHW_ZIP;
  const int32_t image_col = cnn_roi_image_col(cols);
  // Both copies are needed: the host rows are read to find the runs, the device rows by the
  // launchers.
  if (rois->host_data == nullptr || rois->gpu_data == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // Must precede the launches, so that the boxes on the device are the rows the runs were cut
  // from.
  r = CNN_DET_TO_DEVICE(layer, rois->gpu_data, rois->host_data, (size_t)R * cols * sizeof(float));
  if (r != CNN_STATUS_OK) return r;
  const group_walk g{static_cast<const float*>(rois->host_data), R, cols, image_col,
                     feat->shape[0]};
  // Skips the columns in front of the box in row 0; the launchers then step by the full column
  // count.
  const float* dev_box = static_cast<const float*>(rois->gpu_data) + cnn_roi_box_col(cols);
  r = zip ? forward_zip(layer, st, g, dev_box) : forward_images(layer, st, g, dev_box);
  if (r != CNN_STATUS_OK) return r;
  cnn_blob* top = &layer->output_blobs[0];
  // The top is labelled with the features' type and format only after the launches succeeded. The
  // next forward starts from the fp32 form again through shape_layer.
  top->type = feat->type;
  top->format = feat->format;
  top->vec_align = CNN_BASE_is_half(hw_type_of(layer));
  return CNN_STATUS_OK;
}
