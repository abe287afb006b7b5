#pragma once
// A stand-in for the algorithm dispatcher in tool tests: it exports the
// TQL_Algorithm_* entry points, logs every call with copies of the records
// it was given, answers each function with a scripted status and runs a
// test callback for process calls that plants the output.
#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dispatcher/tql_algorithm.h"

#define SCRIPTED_API __attribute__((visibility("default")))

namespace scripted {

struct Call {
  std::string fn;  // "CreateHandle", "InitModel", "Process", ...
  void* handle = nullptr;
  int32_t type = 0;  // CreateHandle
  int32_t code = 0;  // Process
  int32_t flag = 0;  // UpdateHandle
  bool null_input = false;
  bool null_output = false;
  std::vector<uint8_t> record;  // create, model or core-mask record as passed
  std::vector<uint8_t> model;   // InitModel: the model bytes
  std::string name;
  std::string value;
  int32_t size = 0;  // value buffer size, configuration length
};

using ProcessFn = std::function<int32_t(int32_t type, int32_t code, void* input, void* output)>;

struct SCRIPTED_API Script {
  std::map<std::string, int32_t> status;  // by function name; 0 when absent
  ProcessFn process;                      // algorithm process codes
  std::map<std::string, std::string> values;
  int32_t thread_num = 0;  // what UpdateHandle reads back
  std::vector<Call> calls;
  int32_t live_handles = 0;

  // The calls of one function, in order.
  std::vector<Call> Of(const std::string& fn) const;
};

SCRIPTED_API Script& script();
// Clears the script and the log.
SCRIPTED_API void reset();

}  // namespace scripted
