#pragma once
// Parameter members of the code-reading module, in declaration order, and
// their defaults.
#include <stdint.h>

namespace code_recg_modu {

struct CodeRecgModuParams {
  // recognition
  int32_t code_type;
  int32_t waiting_time;
  int32_t debug_flag;
  int32_t bar_code_num;
  int32_t loc_code_num;
  int32_t max_code_size;
  int32_t mirror_mode;
  int32_t sample_level;
  int32_t code_polarity;
  int32_t discrete_flag;
  int32_t distortion_flag;
  int32_t rectangle;
  int32_t advance_param;
  int32_t app_mode;
  int32_t grade_flag;
  // grading, in the order of the library's ids
  int32_t polarity;
  int32_t symbol_cols;
  int32_t symbol_rows;
  int32_t fixed_value;  // id 0xE0004, reachable by no parameter
  int32_t aperture;
  int32_t mirror;
  int32_t std_aperture;  // thousandths
  int32_t system_mag;    // tenths
  int32_t edge_feature;
  int32_t grade_switch[9];     // ids 0xE0100..0xE0108
  int32_t grade_threshold[24];  // ids 0xE0109..0xE0120
  int32_t aperture_enable;
  int32_t aperture_in;
  int32_t standard_type;
  int32_t verify_label_type;
  int32_t classification_type;
};

void CodeRecgModuParams_Reset(CodeRecgModuParams* p);

}  // namespace code_recg_modu
