#pragma once
// Status codes of the heavy module framework.
#include <stdint.h>

#include "modules/light/frame/module_status.h"

// Names of the heavy framework for codes of the module layer's list.
enum : int32_t {
  HEAVY_ERR_ARG = MODU_ERR_ARG,               // null argument or unusable input
  HEAVY_ERR_ALLOC = MODU_ERR_ALLOC,           // memory table or array not allocated
  HEAVY_ERR_MASK_ALLOC = MODU_ERR_SPLIT,      // ROI mask buffer not allocated
  HEAVY_ERR_NULL_TABLE = MODU_ERR_MODEL_ARG,  // null memory table given to free
  HEAVY_ERR_BUFFER = MODU_ERR_BUFFER,         // caller's buffer or record too small
  HEAVY_ERR_SHIELD_KIND = MODU_ERR_ROI_VALUE, // shield record whose kind is not 4
  HEAVY_ERR_UNKNOWN_PARAM = MODU_ERR_UNKNOWN_PARAM,
  HEAVY_ERR_IMAGE = MODU_ERR_NO_IMAGE,        // image not delivered or not usable
  HEAVY_ERR_ROI_BOX = MODU_ERR_NO_ROI,        // ROI box inputs incomplete or refused
  HEAVY_ERR_FIXTURE = MODU_ERR_FIXTURE,       // fixture inputs refused
  HEAVY_ERR_ROI_MODE = MODU_ERR_ROI_KIND,     // ROI kind or mode not known
};

enum : int32_t {
  HEAVY_MAX_POLYGON_POINTS = 32,
  HEAVY_MAX_SHIELDS = 8,
  HEAVY_ROI_MSG_BYTES = 16384,
  HEAVY_SHIELD_MSG_BYTES = 8192,
};

// ROI modes: how the ROI of a run is given.
enum : int32_t {
  HEAVY_MODE_BOX = 0,
  HEAVY_MODE_ANNULUS = 1,
  HEAVY_MODE_POLYGON = 2,
  HEAVY_MODE_BOX_ROW = 3,
  HEAVY_MODE_BOX_RING = 4,
};
