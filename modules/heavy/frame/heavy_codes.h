#pragma once
// Status codes of the heavy module framework.
#include <stdint.h>

enum : int32_t {
  HEAVY_ERR_ARG = (int32_t)0xE0000001,          // null argument or unusable input
  HEAVY_ERR_ALLOC = (int32_t)0xE0000002,        // memory table or array not allocated
  HEAVY_ERR_MASK_ALLOC = (int32_t)0xE0000003,   // ROI mask buffer not allocated
  HEAVY_ERR_NULL_TABLE = (int32_t)0xE000000A,   // null memory table given to free
  HEAVY_ERR_BUFFER = (int32_t)0xE0000012,       // caller's buffer or record too small
  HEAVY_ERR_SHIELD_KIND = (int32_t)0xE0000018,  // shield record whose kind is not 4
  HEAVY_ERR_UNKNOWN_PARAM = (int32_t)0xE000030D,
  HEAVY_ERR_IMAGE = (int32_t)0xE0000510,        // image not delivered or not usable
  HEAVY_ERR_ROI_BOX = (int32_t)0xE0000511,      // ROI box inputs incomplete or refused
  HEAVY_ERR_FIXTURE = (int32_t)0xE0000512,      // fixture inputs refused
  HEAVY_ERR_ROI_MODE = (int32_t)0xE0000514,     // ROI kind or mode not known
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
