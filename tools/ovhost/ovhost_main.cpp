// ovhost: runs a module library on an image from the command line, as the
// host would, and prints one JSON object with the outcome.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ovmodule/ov_host_api.h"
#include "platform/win/zrk_win_module.h"
#include "tools/ovhost/ovhost_json.h"
#include "tools/ovhost/ovhost_options.h"
#include "tools/ovhost/ovhost_png.h"
#include "tools/ovhost/ovhost_solution.h"

namespace {

using CreateFn = CAbstractUserModule* (*)(void*);
using DestroyFn = void (*)(void*, CAbstractUserModule*);

constexpr int32_t kHostPixelMono8 = 0x01080001;
constexpr int32_t kHostPixelRgb8 = 0x02180014;

// Host-side objects of one run, released in reverse order.
struct Run {
  void* library = nullptr;
  void* module_handle = nullptr;
  CAbstractUserModule* module = nullptr;
  DestroyFn destroy = nullptr;
  void* input = nullptr;
  void* output = nullptr;
  ~Run() {
    if (module != nullptr && destroy != nullptr) destroy(module_handle, module);
    if (output) OvHost_DestroyOutput(output);
    if (input) OvHost_DestroyInput(input);
    if (module_handle) OvHost_DestroyModuleHandle(module_handle);
    if (library) zrk_win_free_library(library);
  }
};

void print_failure(const std::string& stage, int32_t status, const std::string& message) {
  printf("{\"status\": %d, \"status_hex\": %s, \"stage\": %s, \"error\": %s}\n", status,
         OvHostHex(status).c_str(), OvHostJsonString(stage).c_str(),
         OvHostJsonString(message).c_str());
}

int32_t set_inputs(const OvHostOptions& o, void* input, std::string* error) {
  if (!o.image.empty()) {
    OvHostImage img;
    if (!OvHostReadPng(o.image, &img, error)) return OV_M_ERR_NULL;
    const int32_t format = img.channels == 1 ? kHostPixelMono8 : kHostPixelRgb8;
    OvHost_InputSetImage(input, "InImage", img.pixels.data(),
                         static_cast<int32_t>(img.pixels.size()));
    OvHost_InputSetInts(input, "InImageWidth", &img.width, 1);
    OvHost_InputSetInts(input, "InImageHeight", &img.height, 1);
    OvHost_InputSetInts(input, "InImagePixelFormat", &format, 1);
  }
  auto set_columns = [&](const std::vector<std::vector<float>>& rows, const char* const* names,
                         size_t columns, size_t required) {
    if (rows.empty()) return;
    for (size_t k = 0; k < columns; ++k) {
      std::vector<float> column;
      bool any = false;
      for (const auto& r : rows) {
        any = any || k < r.size();
        column.push_back(k < r.size() ? r[k] : 0.0f);
      }
      if (k < required || any)
        OvHost_InputSetFloats(input, names[k], column.data(), static_cast<int32_t>(column.size()));
    }
  };
  static const char* const kBox[] = {"roicenterx", "roicentery", "roiwidth", "roiheight",
                                     "roiangle"};
  static const char* const kAnnulus[] = {"roiAnnulusCenterX",     "roiAnnulusCenterY",
                                         "roiAnnulusInnerRadius", "roiAnnulusOuterRadius",
                                         "roiAnnulusStartAngle",  "roiAnnulusAngleExtend"};
  static const char* const kFixture[] = {
      "FixtureInitPointX", "FixtureInitPointY", "FixtureInitAngle", "FixtureInitScaleX",
      "FixtureInitScaleY", "FixtureRunPointX",  "FixtureRunPointY", "FixtureRunAngle",
      "FixtureRunScaleX",  "FixtureRunScaleY"};
  set_columns(o.roi_boxes, kBox, 5, 4);
  set_columns(o.roi_annuli, kAnnulus, 6, 6);
  for (size_t k = 0; k < o.fixture.size(); ++k)
    OvHost_InputSetFloats(input, kFixture[k], &o.fixture[k], 1);
  return 0;
}

std::string outputs_json(void* output, const std::string& out_dir) {
  std::string json = "{";
  const int32_t n = OvHost_OutputCount(output);
  for (int32_t p = 0; p < n; ++p) {
    OvHostOutputInfo info{};
    if (OvHost_OutputInfo(output, p, &info) != 0) continue;
    static const char* const kKinds[] = {"", "int", "float", "string", "image"};
    const int kind = info.kind >= 1 && info.kind <= 4 ? info.kind : 0;
    json += (p ? ", " : "") + OvHostJsonString(info.name) + ": {\"kind\": \"" + kKinds[kind] +
            "\", \"values\": [";
    for (int32_t i = 0; i < info.count; ++i) {
      std::string v = "null";
      int32_t iv = 0;
      float fv = 0;
      const char* sv = nullptr;
      const void* data = nullptr;
      int32_t len = 0;
      if (kind == 1 && OvHost_OutputGetInt(output, info.name, i, &iv) == 0) {
        v = std::to_string(iv);
      } else if (kind == 2 && OvHost_OutputGetFloat(output, info.name, i, &fv) == 0) {
        v = OvHostJsonFloat(fv);
      } else if (kind == 3 && OvHost_OutputGetString(output, info.name, i, &sv) == 0) {
        v = OvHostJsonString(sv ? sv : "");
      } else if (kind == 4 && OvHost_OutputGetImage(output, info.name, i, &data, &len) == 0) {
        std::string file;
        if (!out_dir.empty() && data != nullptr && len > 0) {
          file = out_dir + "/" + info.name + "_" + std::to_string(i) + ".bin";
          std::ofstream f(file, std::ios::binary | std::ios::trunc);
          f.write(static_cast<const char*>(data), len);
          if (!f) file.clear();
        }
        v = "{\"bytes\": " + std::to_string(len) +
            (file.empty() ? "" : ", \"file\": " + OvHostJsonString(file)) + "}";
      }
      json += (i ? ", " : "") + v;
    }
    json += "]}";
  }
  return json + "}";
}

}  // namespace

int main(int argc, char** argv) {
  OvHostOptions o;
  std::string error;
  if (argc < 2 || !OvHostParseOptions(argc, argv, &o, &error)) {
    print_failure("arguments", OV_M_ERR_NULL, error.empty() ? OvHostUsage() : error);
    return 2;
  }
  if (!o.temp_dir.empty()) setenv("TMPDIR", o.temp_dir.c_str(), 1);

  Run run;
  char resolved[PATH_MAX];
  if (realpath(o.module.c_str(), resolved) == nullptr) {
    print_failure("load", OV_M_ERR_NULL, "module not found: " + o.module);
    return 1;
  }
  run.library = zrk_win_load_library_absolute(resolved);
  CreateFn create = run.library ? reinterpret_cast<CreateFn>(
                                      zrk_win_get_symbol(run.library, "CreateModule"))
                                : nullptr;
  run.destroy = run.library ? reinterpret_cast<DestroyFn>(
                                  zrk_win_get_symbol(run.library, "DestroyModule"))
                            : nullptr;
  if (create == nullptr || run.destroy == nullptr) {
    print_failure("load", OV_M_ERR_NULL, zrk_win_last_load_error());
    return 1;
  }
  run.module_handle = OvHost_CreateModuleHandle(
      o.module_id, o.cause, o.config_dir.empty() ? nullptr : o.config_dir.c_str());
  if (o.has_policy) OvHost_SetRunningPolicy(run.module_handle, &o.policy);
  run.module = create(run.module_handle);
  if (run.module == nullptr) {
    print_failure("create", OvHost_GetLastError(run.module_handle), "CreateModule failed");
    return 1;
  }
  OvHost_AttachModule(run.module_handle, run.module);

  int32_t status = 0;
  std::string stage;
  std::unique_ptr<SAVE_MODULE_DATA_PARAM> record(new SAVE_MODULE_DATA_PARAM());
  if (!o.load_solution.empty()) {
    std::vector<std::vector<char>> storage;
    if (!OvHostReadSolution(o.load_solution, record.get(), &storage, &error)) {
      print_failure("load-solution", OV_M_ERR_NULL, error);
      return 1;
    }
    status = run.module->LoadModuleData(record.get());
    if (status != 0) stage = "load-solution";
  }
  for (const auto& p : o.params) {
    if (status != 0) break;
    status = run.module->SetParam(p.first.c_str(), p.second.c_str(),
                                  static_cast<int32_t>(p.second.size()));
    if (status != 0) stage = "param " + p.first;
  }

  run.input = OvHost_CreateInput();
  run.output = OvHost_CreateOutput();
  if (status == 0) {
    status = set_inputs(o, run.input, &error);
    if (status != 0) {
      print_failure("image", status, error);
      return 1;
    }
    for (int32_t i = 0; i < o.repeat; ++i) {
      OvHost_ClearOutput(run.output);
      status = run.module->Process(run.input, run.output);
    }
    if (status != 0) stage = "process";
  }

  std::string gets = "{";
  for (size_t i = 0; i < o.get.size(); ++i) {
    std::vector<char> buffer(1 << 16, '\0');
    uint32_t length = 0;
    const int32_t r = run.module->GetParam(o.get[i].c_str(), buffer.data(),
                                           static_cast<int32_t>(buffer.size()), &length);
    gets += (i ? ", " : "") + OvHostJsonString(o.get[i]) + ": " +
            (r == 0 ? OvHostJsonString(std::string(buffer.data(), strnlen(buffer.data(), buffer.size())))
                    : "{\"status\": " + std::to_string(r) + "}");
  }
  gets += "}";

  std::string saved = "null";
  if (!o.save_solution.empty()) {
    std::unique_ptr<SAVE_MODULE_DATA_PARAM> save(new SAVE_MODULE_DATA_PARAM());
    const int32_t r = run.module->SaveModuleData(save.get());
    bool ok = r == 0 && OvHostWriteSolution(o.save_solution, *save, &error);
    if (save->pfnRelease != nullptr) save->pfnRelease(save->pReleaseBlock);
    saved = ok ? OvHostJsonString(o.save_solution)
               : "{\"status\": " + std::to_string(r) + ", \"error\": " +
                     OvHostJsonString(error) + "}";
  }

  OvModuleRuntimeInfo info{};
  int32_t reports = 0;
  OvHost_GetRuntimeInfo(run.module_handle, &info, &reports);
  const int32_t last_error = OvHost_GetLastError(run.module_handle);
  printf("{\"status\": %d, \"status_hex\": %s, \"stage\": %s, \"last_error\": %d, "
         "\"last_error_hex\": %s, \"outputs\": %s, \"runtime\": {\"reports\": %d, "
         "\"algorithm_ms\": %s}, \"get\": %s, \"saved_solution\": %s}\n",
         status, OvHostHex(status).c_str(), OvHostJsonString(stage).c_str(), last_error,
         OvHostHex(last_error).c_str(), outputs_json(run.output, o.out_dir).c_str(), reports,
         OvHostJsonFloat(info.fAlgorithmTimeMs).c_str(), gets.c_str(), saved.c_str());
  return status == 0 ? 0 : 1;
}
