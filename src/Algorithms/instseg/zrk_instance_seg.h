#pragma once
// The instance segmentation algorithm (type 10009): upright boxes, classes,
// contours and a segment map of the instances the net finds in the ROI
// rectangle or the region image's bounding box.
#include <stdint.h>

#include <vector>

#include "src/Algorithms/common/cnn_road.h"
#include "src/Algorithms/include/tql_detect_records.h"
#include "src/Algorithms/tql_base_algorithm.h"

// One instance's mask: a side x side plane over its box, bin k of a row
// sampled at x0 + (k + 0.5) * width / side in pixel-index coordinates.
struct ZrkInstanceMask {
  const float* data = nullptr;
  int32_t side = 0;
};

// Writes item k + 1 into the map's pixels of box k where its mask reaches
// threshold and no earlier item holds the pixel, and gives item k's contour:
// the convex hull of those pixels, cut to at most 16 vertices, or the box's
// corners when fewer than 3 remain. The map is cleared first.
void zrk_instance_paint(const std::vector<ZrkCnnBox>& boxes,
                        const std::vector<ZrkInstanceMask>& masks, float threshold,
                        const ZRK_IMAGE& map, std::vector<TQL_INSTANCE_SEG_ITEM>* items);

class CZRKInstanceSeg : public CTQL_BaseAlgorithm {
 public:
  CZRKInstanceSeg(int32_t type, int32_t device_type);

 protected:
  int32_t BuildModel(const std::vector<uint8_t>& bytes, int32_t model_type,
                     std::unique_ptr<CTQL_AlgorithmModel>* model) override;
  void OnModelChanged() override;
  int32_t RunProcess(int32_t code, void* input, void* output) override;
  int32_t ParamDescriptionId() const override;

 private:
  ZrkCnnNet net_;
  std::vector<ZrkCnnBox> boxes_;
  std::vector<TQL_INSTANCE_SEG_ITEM> items_;
};

CTQL_BaseAlgorithm* CreateZRKInstanceSeg(int32_t algorithm_type, int32_t device_type);
