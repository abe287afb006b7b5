/*
 * Gives the module's log lines their class prefix, at error level (SC_LOG) or info level
 * (SC_INFO).
 */
#pragma once
// Lines of the module: "[ModuId:%d] [CMyAlgorithmManager::<method>@<line>] ...".
#include "modules/heavy/singlechar/cnn_module_common.h"

#define SC_LOG(fmt, ...) \
  HCNN_LOG_AT("CMyAlgorithmManager::", MODULE_LOG_ERROR, fmt, ##__VA_ARGS__)
#define SC_INFO(fmt, ...) \
  HCNN_LOG_AT("CMyAlgorithmManager::", MODULE_LOG_INFO, fmt, ##__VA_ARGS__)
