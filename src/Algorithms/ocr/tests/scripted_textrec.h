#pragma once
// A scripted recogniser library for the OCR algorithm's tests: it records the
// calls it gets and answers with a planted result.
#include <stdint.h>

#include <vector>

#include "textrec/textrec_lib.h"

namespace scripted_textrec {

struct Script {
  int32_t proc_status = OCR_REG_OK;
  int32_t load_status = OCR_REG_OK;
  OCR_REG_RESULT result{};  // returned by every OCR_REG_Proc
  // What the last calls received.
  std::vector<uint8_t> model_bytes;
  int32_t package_count = 0;
  int32_t package_type = 0;
  std::vector<uint8_t> line;  // the three planes of the last line
  int32_t width = 0, height = 0, repair_mode = -1;
  OCR_REG_RULE rule{};
  int32_t proc_calls = 0, creates = 0, releases = 0, model_releases = 0, loads = 0;
};

// The script, reset by reset().
Script& script();
void reset();

}  // namespace scripted_textrec
