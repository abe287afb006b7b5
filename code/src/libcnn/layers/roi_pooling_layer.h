// What the region pooling units share: the pooled-grid and scale keys, the
// per-image groups of a roi list, and the max-pooling forward over those
// groups (ROIPooling and its seven-column twin run the same one).
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

// Instance record of the max-pooling units. The caps are what create sized
// the buffers for; a forward beyond them is refused.
struct cnn_roi_pool_state {
  const void* param;
  cnn_blob bin_table;   // (R, 2, max(pooled_h, pooled_w), 1) fp32, device
  cnn_blob pooled;      // (R, C', pooled_h, pooled_w) fp32, device
  cnn_blob features_t;  // bottom 0's shape with C' channels, fp32, device
  cnn_blob roi_copy;    // the roi list as the launchers read it
  int32_t cap_rois;
  int32_t cap_cols;      // of roi_copy
  int32_t cap_channels;  // of pooled and features_t
  int64_t cap_features;  // elements of features_t
};
constexpr uint64_t CNN_ROI_POOL_STATE_BYTES = 640;
static_assert(sizeof(cnn_roi_pool_state) <= CNN_ROI_POOL_STATE_BYTES, "roi pooling state");

struct cnn_roi_pool_keys {
  int32_t pooled_w;
  int32_t pooled_h;
  float spatial_scale_w;
  float spatial_scale_h;
};

// "pooled_w", "pooled_h" (required, >= 0), then "spatial_scale_w" /
// "spatial_scale_h" (an absent one of the pair stays 0) or, when neither is
// present, the required "spatial_scale" for both; scales within [0, 1].
int32_t cnn_roi_read_pool_keys(const char* text, cnn_roi_pool_keys* keys);

// The run of rows from `from` on that name the same image as row `from`
// (at least 1 when from < count). *image is that image, or -1 when the
// index is no image below `images` (-1, a fraction, past the batch): such
// rows have nothing to pool. Rows need not be grouped by image.
int32_t cnn_roi_run(const float* rows, int32_t count, int32_t cols, int32_t image_col,
                    int32_t from, int32_t images, int32_t* image);

// The zip launchers take the images two by two: J rows of image 2q, then K
// rows of image 2q + 1. Walks rows [0, rows) in such steps; `run(from,
// &image)` gives the run of rows of one image as cnn_roi_run does. A run
// whose image has no pair (none, or an odd last image) goes to
// `clear(from, J)`, every other step to `launch(from, q, J, K)`.
template <class Run, class Clear, class Launch>
int32_t cnn_roi_zip_pairs(int32_t rows, int32_t images, Run run, Clear clear, Launch launch) {
  const int32_t paired = images - images % 2;
  int32_t p = 0;
  while (p < rows) {
    int32_t i;
    int32_t J = run(p, &i), K = 0;
    if (i < 0 || i >= paired) {
      const int32_t r = clear(p, J);
      if (r != CNN_STATUS_OK) return r;
      p += J;
      continue;
    }
    if (i % 2 == 1) {
      K = J;
      J = 0;
    } else if (p + J < rows) {
      int32_t next;
      const int32_t n = run(p + J, &next);
      if (next == i + 1) K = n;
    }
    const int32_t r = launch(p, i / 2, J, K);
    if (r != CNN_STATUS_OK) return r;
    p += J + K;
  }
  return CNN_STATUS_OK;
}

// Channels as the scratch of an int8 path holds them (the packing of the
// layer's precision setting), else C.
int32_t cnn_roi_scratch_channels(int32_t C, int32_t type, int32_t hw_type);

// Max pooling of every roi row into top 0 from its own image, one launch per
// run of rows of one image: host rows for the runs, device rows for the
// launchers, both of `cols` columns. Rows that name no image give zeros.
int32_t cnn_roi_pool_images(cnn_layer* layer, cnn_roi_pool_state* st, const cnn_roi_pool_keys* k,
                            const float* host_rows, const float* dev_rows, int32_t rows,
                            int32_t cols);

// The slots of the max-pooling units; `seven` selects the seven-column twin
// (7-column lists only, roi_copy of 5 columns with host and device data).
namespace cnn_roi_pool_slots {
int32_t init_model(const char* text, cnn_layer_desc* desc, cnn_allocator* alloc, void** model);
int32_t model_memsize(mem_tab* tab);
int32_t memsize(cnn_layer* layer, mem_tab* tab, bool seven);
int32_t create(cnn_layer* layer, cnn_allocator* alloc, void** priv, bool seven);
int32_t reshape(void* priv, cnn_layer* layer, bool seven);
int32_t forward_checks(void* priv, cnn_layer* layer, bool seven);
}  // namespace cnn_roi_pool_slots
