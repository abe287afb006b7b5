/*
 * Two printf-style log macros, one for errors and one for information, that add the class name.
 */
#pragma once
// Lines of the module: "[ModuId:%d] [CKORTCnnInspectModu::<method>@<line>] ...".
#include "modules/heavy/singlechar/cnn_module_common.h"

#define IN_LOG(fmt, ...) \
  HCNN_LOG_AT("CKORTCnnInspectModu::", MODULE_LOG_ERROR, fmt, ##__VA_ARGS__)
#define IN_INFO(fmt, ...) \
  HCNN_LOG_AT("CKORTCnnInspectModu::", MODULE_LOG_INFO, fmt, ##__VA_ARGS__)
