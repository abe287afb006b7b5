#include "tools/ovhost/ovhost_options.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>

namespace {

bool parse_int(const std::string& text, int64_t low, int64_t high, int32_t* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool parse_floats(const std::string& text, size_t min_count, size_t max_count,
                  std::vector<float>* out) {
  out->clear();
  std::stringstream s(text);
  std::string item;
  while (std::getline(s, item, ',')) {
    errno = 0;
    char* end = nullptr;
    const float v = strtof(item.c_str(), &end);
    if (item.empty() || errno != 0 || *end != '\0') return false;
    out->push_back(v);
  }
  return out->size() >= min_count && out->size() <= max_count;
}

bool split_pair(const std::string& text, std::pair<std::string, std::string>* out) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  *out = {text.substr(0, eq), text.substr(eq + 1)};
  return true;
}

bool read_whole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// mode,threads[,core mask]: core flags 1 for every set mask bit.
bool parse_policy(const std::string& text, OvRunningPolicy* policy) {
  std::stringstream s(text);
  std::string mode, threads, mask;
  if (!std::getline(s, mode, ',') || !std::getline(s, threads, ',')) return false;
  std::getline(s, mask, ',');
  *policy = OvRunningPolicy{};
  if (!parse_int(mode, INT32_MIN, INT32_MAX, &policy->nMode) ||
      !parse_int(threads, INT32_MIN, INT32_MAX, &policy->nThreadNum))
    return false;
  if (!mask.empty()) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long bits = strtoull(mask.c_str(), &end, 0);
    if (errno != 0 || *end != '\0') return false;
    for (int i = 0; i < 64; ++i) policy->byCoreFlag[i] = (bits >> i) & 1u;
  }
  return true;
}

}  // namespace

const char* OvHostUsage() {
  return "usage: ovhost --module LIB.so [--module-id N] [--cause N] [--config-dir DIR]\n"
         "  [--param NAME=TEXT]... [--param-file NAME=FILE]... [--image FILE.png]\n"
         "  [--roi-box CX,CY,W,H[,ANGLE]]... [--roi-annulus CX,CY,RIN,ROUT,START,EXTENT]...\n"
         "  [--fixture IX,IY,IA,ISX,ISY,RX,RY,RA,RSX,RSY] [--policy MODE,THREADS[,COREMASK]]\n"
         "  [--repeat N] [--get NAME]... [--save-solution FILE] [--load-solution FILE]\n"
         "  [--out-dir DIR] [--temp-dir DIR]\n";
}

bool OvHostParseOptions(int argc, char** argv, OvHostOptions* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) {
      *error = "missing value for " + opt;
      return false;
    }
    const std::string v = argv[++i];
    bool ok = true;
    if (opt == "--module") {
      o->module = v;
    } else if (opt == "--module-id") {
      ok = parse_int(v, INT32_MIN, INT32_MAX, &o->module_id);
    } else if (opt == "--cause") {
      ok = parse_int(v, INT32_MIN, INT32_MAX, &o->cause);
    } else if (opt == "--config-dir") {
      o->config_dir = v;
    } else if (opt == "--param") {
      std::pair<std::string, std::string> p;
      ok = split_pair(v, &p);
      if (ok) o->params.push_back(p);
    } else if (opt == "--param-file") {
      std::pair<std::string, std::string> p;
      ok = split_pair(v, &p) && read_whole(p.second, &p.second);
      if (ok) o->params.push_back(p);
    } else if (opt == "--image") {
      o->image = v;
    } else if (opt == "--roi-box") {
      std::vector<float> box;
      ok = parse_floats(v, 4, 5, &box);
      if (ok) o->roi_boxes.push_back(box);
    } else if (opt == "--roi-annulus") {
      std::vector<float> a;
      ok = parse_floats(v, 6, 6, &a);
      if (ok) o->roi_annuli.push_back(a);
    } else if (opt == "--fixture") {
      ok = parse_floats(v, 10, 10, &o->fixture);
    } else if (opt == "--policy") {
      ok = parse_policy(v, &o->policy);
      o->has_policy = ok;
    } else if (opt == "--repeat") {
      ok = parse_int(v, 1, 1000000, &o->repeat);
    } else if (opt == "--get") {
      o->get.push_back(v);
    } else if (opt == "--save-solution") {
      o->save_solution = v;
    } else if (opt == "--load-solution") {
      o->load_solution = v;
    } else if (opt == "--out-dir") {
      o->out_dir = v;
    } else if (opt == "--temp-dir") {
      o->temp_dir = v;
    } else {
      *error = "unknown option " + opt;
      return false;
    }
    if (!ok) {
      *error = "bad value for " + opt + ": " + v;
      return false;
    }
  }
  if (o->module.empty()) {
    *error = "--module is required";
    return false;
  }
  return true;
}
