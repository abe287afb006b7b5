#pragma once
// The road every second-engine algorithm of this layer takes: the processing
// rectangle (the ROI rectangle, or the bounding box of a region image's
// non-zero pixels), its preparation for the net by the model header's resize
// mode and fill value, the net run, the way back from the net's normalised
// rows to image pixels, and the filters, orders and count limit on boxes.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "src/Algorithms/retrieval/retrieval_net.h"
#include "src/Algorithms/tql_base_algorithm.h"
#include "support/zrk_memtab.h"
#include "support/zrk_types.h"
#include "zrkcnn/core/zrkcnn.h"

enum {
  ZRK_CNN_MAX_SIDE = 20000,  // largest image side the algorithms take
  ZRK_CNN_RESIZE_STRETCH = 1,
  ZRK_CNN_RESIZE_LETTERBOX = 2,  // aspect kept, image top-left, fill value elsewhere
  ZRK_CNN_RESIZE_SQUARE = 3,     // padded to a square top-left, then stretched
};

// Engine model with the header values the algorithms read.
class ZrkCnnModel : public CTQL_AlgorithmModel {
 public:
  ~ZrkCnnModel() override;
  // 0 or the engine's status (0x80100009 without memory). memory: device
  // blocks for the device-space entries (GPU build), null for host only.
  static int32_t Load(const std::vector<uint8_t>& bytes, std::unique_ptr<ZrkCnnModel>* out,
                      const TQL_DeviceAllocator* memory = nullptr);
  ZRKCNN_MODEL* Engine() const;
  int32_t ClassCount() const { return class_count_; }
  // The label of a class, "" outside the table.
  const std::string& Label(int32_t cls) const;
  int32_t ResizeMode() const { return resize_mode_; }
  int32_t FillValue() const { return fill_value_; }

 private:
  std::unique_ptr<ZrkRetrievalModel> engine_;
  int32_t class_count_ = 0;
  std::vector<std::string> labels_;
  int32_t resize_mode_ = ZRK_CNN_RESIZE_STRETCH;
  int32_t fill_value_ = 0;
};

// BuildModel of the algorithms on the road: the model with the holder's
// device memory for its device-space entries.
int32_t zrk_cnn_build_model(CTQL_DeviceContext* holder, const std::vector<uint8_t>& bytes,
                            std::unique_ptr<CTQL_AlgorithmModel>* model);

// Input image checks: formats 1, 200, 201 (else 0x10000007); sides from
// min_side to ZRK_CNN_MAX_SIDE (else 0x10000008); a sound record.
int32_t zrk_cnn_check_image(const ZRK_IMAGE* image, int32_t min_side);

// Where the algorithm looks: a rectangle, and the region image whose non-zero
// pixels select when one is used.
struct ZrkCnnRegion {
  ZRK_RECT rect{};                  // processing rectangle, inside the image
  const ZRK_IMAGE* mask = nullptr;  // region image, null for the ROI rectangle

  bool Inside(int32_t x, int32_t y) const;
  // Fraction of the rotated box's pixels (centres inside it) that lie in the
  // region; 0 for a box with no pixel centre.
  double InsideFraction(const ZRK_ROTATED_RECT& box) const;
};

// Region choice: flag 0 takes the ROI rectangle clipped to the image, flag 1
// the bounding box of the region image's non-zero pixels. Flag other than 0
// or 1, or a region without non-zero pixel: 0x10000019; region of another
// format 0x10000007, of another size than the image 0x10000008; a rectangle
// without overlap with the image 0x1000002D.
int32_t zrk_cnn_region(const ZRK_IMAGE& image, const ZRK_RECT& roi, const ZRK_IMAGE& region,
                       int32_t flag, ZrkCnnRegion* out);

// From the net input back to image pixels: x = left + u / sx, where u is in
// net pixels.
struct ZrkCnnMapping {
  float left = 0, top = 0;
  float sx = 1, sy = 1;
  int32_t net_width = 1, net_height = 1;

  // A point given as fractions of the net input.
  ZRK_POINT_F Point(float u, float v) const;
  // A box given as fractions of the net input (centre, sides, degrees) to
  // image pixels; rotated sides are mapped along their own directions.
  ZRK_ROTATED_RECT Box(float cx, float cy, float w, float h, float degrees) const;
};

// One net instance on one model, remade when the model, the worker pool, the
// engine device or the outputs change. A device without a context fails the
// calls with its status.
class ZrkCnnNet {
 public:
  ZrkCnnNet();
  ~ZrkCnnNet();
  ZrkCnnNet(const ZrkCnnNet&) = delete;
  ZrkCnnNet& operator=(const ZrkCnnNet&) = delete;

  void Reset();
  // Prepares rect of the image for the net (1-channel nets read grey
  // (299 R + 587 G + 114 B + 500) / 1000, 3-channel ones the planes), runs
  // it and hands out the requested outputs, valid until the next call.
  int32_t Run(const ZrkCnnModel* model, int32_t threads, ZRKTHREAD_HANDLE pool,
              const ZrkEngineDevice& device, const std::vector<ZRKCNN_OUTPUT_REQ>& outputs,
              const ZRK_IMAGE& image, const ZRK_RECT& rect, ZRKCNN_PROC_OUT* out);
  // The mapping of the last Run.
  const ZrkCnnMapping& Mapping() const { return map_; }
  // A threshold configuration on the model (shared by every net on it).
  int32_t SetConfig(const ZrkCnnModel* model, int32_t threads, ZRKTHREAD_HANDLE pool,
                    const ZrkEngineDevice& device, const std::vector<ZRKCNN_OUTPUT_REQ>& outputs,
                    int32_t type, void* record, uint64_t size);

 private:
  int32_t Ensure(const ZrkCnnModel* model, int32_t threads, ZRKTHREAD_HANDLE pool,
                 const ZrkEngineDevice& device, const std::vector<ZRKCNN_OUTPUT_REQ>& outputs);
  int32_t Prepare(const ZrkCnnModel& model, const ZRK_IMAGE& image, const ZRK_RECT& rect);

  const ZrkCnnModel* made_on_ = nullptr;
  ZRKTHREAD_HANDLE made_with_ = nullptr;
  int32_t made_threads_ = 0;
  ZrkEngineDevice device_;  // the tables' memory and the net's context
  std::vector<ZRKCNN_OUTPUT_REQ> made_outputs_;
  ZRK_MEM_TAB tab_[ZRK_MEM_TAB_COUNT];
  bool granted_ = false;
  ZRKCNN_NET* net_ = nullptr;
  ZRKCNN_INPUT_SHAPE shape_{};
  ZrkCnnMapping map_;
  std::vector<uint8_t> planes_;
  std::vector<uint8_t> work_;
  std::vector<float> input_;
};

// The grey value of a colour pixel.
inline uint8_t zrk_cnn_grey(uint8_t r, uint8_t g, uint8_t b) {
  return (uint8_t)((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

// A detection in image pixels.
struct ZrkCnnBox {
  int32_t cls = 0;
  float score = 0;
  ZRK_ROTATED_RECT box{};  // angle in degrees, as the rows give it
};

// The corners of a box whose angle is in degrees.
void zrk_cnn_box_corners(const ZRK_ROTATED_RECT& box, ZRK_POINT_F corners[4]);

enum { ZRK_CNN_ORDER_X = 1, ZRK_CNN_ORDER_Y = 2, ZRK_CNN_ORDER_SCORE = 3 };

// The filters of the detection algorithms' run parameters.
struct ZrkCnnFilters {
  bool angle_enable = false;
  int32_t start_angle = -180, end_angle = 180;
  bool width_enable = false;
  int32_t min_width = 1, max_width = 4000;
  bool height_enable = false;
  int32_t min_height = 1, max_height = 4000;
  bool out_filter_enable = false;
  float out_filter_score = 1.0f;  // least fraction of a box inside the region
  float max_coverage = 1.0f;      // most fraction of a box covered by a higher-scoring one
  int32_t order = ZRK_CNN_ORDER_SCORE;
  int32_t max_count = 1;
};

// Filters, orders (stably) and cuts the boxes to max_count. Coverage is
// judged against the boxes kept so far in falling order of score.
void zrk_cnn_filter_boxes(const ZrkCnnFilters& f, const ZrkCnnRegion& region,
                          std::vector<ZrkCnnBox>* boxes);

// Detection rows of the engine's output layers (image, class, score, centre
// x, centre y, width, height as fractions of the net input, degrees, ...) of
// image 0 to boxes in image pixels; rows of another image are skipped.
void zrk_cnn_rows_to_boxes(const ZRKCNN_IO_BLOB& rows, const ZrkCnnMapping& map,
                           std::vector<ZrkCnnBox>* boxes);
