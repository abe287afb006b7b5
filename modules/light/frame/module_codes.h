#pragma once
// Status codes of the module base, its parameters and the model-file helpers
// (besides those of module_status.h).
#include <stdint.h>

enum : int32_t {
  MODU_ERR_SET_PARAM = (int32_t)0xE0000007,     // parameter cannot be set; run without input
  MODU_ERR_NO_TOOL = (int32_t)0xE0000008,       // no tool
  MODU_ERR_MODEL_ARG = (int32_t)0xE000000A,     // missing argument of a model-data operation
  MODU_ERR_BUFFER = (int32_t)0xE0000012,        // answer does not fit; block table full
  MODU_ERR_ROI_VALUE = (int32_t)0xE0000018,     // unusable ROI message or moved ROI value
  MODU_ERR_TEMP_DIR = (int32_t)0xE0000200,      // temporary folder cannot be made
  MODU_ERR_OPEN = (int32_t)0xE0000201,          // file cannot be opened
  MODU_ERR_EMPTY_FILE = (int32_t)0xE0000204,    // file empty, too large, or not a regular file
  MODU_ERR_UNKNOWN_PARAM = (int32_t)0xE000030D, // parameter name not known
  MODU_ERR_NO_IMAGE = (int32_t)0xE0000510,      // image input missing
  MODU_ERR_NO_ROI = (int32_t)0xE0000511,        // ROI input missing or unusable
  MODU_ERR_FIXTURE = (int32_t)0xE0000512,       // fixture inputs unusable
  MODU_ERR_ROI_KIND = (int32_t)0xE0000514,      // ROI kind or shape type not handled
  MODU_ERR_NO_MODEL = (int32_t)0xE0001101,      // no model path or file
  MODU_ERR_MODEL_TYPE = (int32_t)0x10000020,    // model type not 0x50001 .. 0x50005
};
