#pragma once
// Inner state of the framework stand-in: module, input and output records,
// the handle registry and the failure injection. Not exported.
#include <stdint.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vendor/ovmodule/ov_module_frame.h"

class CAbstractUserModule;

namespace ovhost {

struct ModuleRecord {
  std::mutex mutex;
  int32_t id = 0;
  int32_t cause = 0;
  std::string config_dir;
  bool has_config_dir = false;
  OvRunningPolicy policy{};
  CAbstractUserModule* object = nullptr;
  int32_t last_error = 0;
  OvModuleRuntimeInfo runtime{};
  int32_t runtime_reports = 0;
  std::set<void*> blocks;  // host memory lent to the module
};

enum class InputKind { kInts, kFloats, kImage, kUnusable };

struct InputValue {
  InputKind kind = InputKind::kUnusable;
  std::vector<int32_t> ints;
  std::vector<float> floats;
  std::vector<uint8_t> bytes;
};

struct InputRecord {
  std::mutex mutex;
  std::map<std::string, InputValue> values;
};

struct OutputSlot {
  bool set = false;
  int32_t kind = 0;
  int32_t i = 0;
  float f = 0.0f;
  std::string text;
  std::vector<uint8_t> bytes;
};

struct OutputValue {
  std::string name;
  int32_t kind = 0;
  std::vector<OutputSlot> slots;
};

struct OutputRecord {
  std::mutex mutex;
  std::vector<OutputValue> values;  // in the order of first write
};

// Highest index an output may be written at; keeps a bad index from
// turning into a huge allocation.
constexpr int32_t kMaxOutputIndex = 1 << 20;

// Handles are checked against the live set before use.
enum class HandleKind { kModule, kInput, kOutput };
void register_handle(void* h, HandleKind kind);
void unregister_handle(void* h);
bool is_handle(void* h, HandleKind kind);

// Counts the call and reports an injected status for it, if one is due.
bool injected(const char* function, const char* name, int32_t* status);
bool known_function(const char* function);

// Parses a configuration document into a list: 0, or OV_M_ERR_CONFIG and an
// empty list for a malformed document, an over-long name or value, or more
// than 256 parameters.
int32_t parse_config(const char* text, size_t length, OvParamValueList* list);

}  // namespace ovhost
