#pragma once
// Command line of ovhost.
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "vendor/ovmodule/ov_module_frame.h"

struct OvHostOptions {
  std::string module;
  int32_t module_id = 1;
  int32_t cause = 1;
  std::string config_dir;
  std::vector<std::pair<std::string, std::string>> params;  // in command-line order
  std::string image;
  std::vector<std::vector<float>> roi_boxes;    // cx, cy, w, h[, angle]
  std::vector<std::vector<float>> roi_annuli;   // cx, cy, inner, outer, start, extent
  std::vector<float> fixture;                   // init x, y, angle, sx, sy, run x, y, angle, sx, sy
  bool has_policy = false;
  OvRunningPolicy policy{};
  int32_t repeat = 1;
  std::vector<std::string> get;
  std::string save_solution;
  std::string load_solution;
  std::string out_dir;
  std::string temp_dir;
  bool help = false;         // --help or -h: usage only
  bool list_params = false;  // --list-params
};

// Parses argv; false and *error on a bad or missing value.
bool OvHostParseOptions(int argc, char** argv, OvHostOptions* options, std::string* error);
// log_dir: the folder the modules of this ovhost log to.
std::string OvHostUsage(const std::string& log_dir);
