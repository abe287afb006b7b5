// ovhost: runs a module library on an image from the command line, as the
// host would, and prints one JSON object with the outcome.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "modules/light/frame/module_log.h"
#include "vendor/ovmodule/ov_host_api.h"
#include "platform/win/zrk_win_module.h"
#include "platform/win/zrk_win_text.h"
#include "tools/ovhost/ovhost_json.h"
#include "tools/ovhost/ovhost_options.h"
#include "tools/ovhost/ovhost_png.h"
#include "tools/ovhost/ovhost_solution.h"
#include "tools/ovhost/ovhost_status.h"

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

std::string json_or_null(const std::string& text) {
  return text.empty() ? "null" : OvHostJsonString(text);
}

// "status", "status_hex" and "status_name" of a report.
std::string status_fields(int32_t status) {
  return "\"status\": " + std::to_string(status) + ", \"status_hex\": " + OvHostHex(status) +
         ", \"status_name\": " + json_or_null(OvHostStatusName(status));
}

// The folder the modules log to, as their frame finds it from this program.
std::string module_log_dir() {
  std::wstring dir;
  if (ModuleLog_LogDirFromExecutable(zrk_win_utf8_to_wide(zrk_win_executable_path()), &dir) != 0)
    return std::string();
  return zrk_win_wide_to_utf8(dir);
}

// The module's log file and the last line it wrote after `start` (its size
// before the run; a file that shrank was rotated and is read whole).
struct ModuleLog {
  std::string file;
  long long start = 0;

  void open(const std::string& module) {
    const std::string dir = module_log_dir();
    if (dir.empty()) return;
    file = dir + "/" +
           zrk_win_wide_to_utf8(ModuleNameFromFileName(
               zrk_win_utf8_to_wide(zrk_win_basename(module)))) +
           ".log";
    struct stat st;
    start = stat(file.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  }

  std::string last_line() const {
    struct stat st;
    if (file.empty() || stat(file.c_str(), &st) != 0) return std::string();
    const long long size = st.st_size;
    long long from = size < start ? 0 : start;
    if (size - from > (1 << 16)) from = size - (1 << 16);
    std::ifstream in(file, std::ios::binary);
    in.seekg(from);
    std::string tail(static_cast<size_t>(size - from), '\0');
    in.read(&tail[0], static_cast<std::streamsize>(tail.size()));
    tail.resize(static_cast<size_t>(in.gcount()));
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
    const size_t nl = tail.find_last_of('\n');
    std::string line = nl == std::string::npos ? tail : tail.substr(nl + 1);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  std::string fields() const {
    return "\"log_file\": " + json_or_null(file) + ", \"log_line\": " + json_or_null(last_line());
  }
};

ModuleLog g_log;

void print_failure(const std::string& stage, int32_t status, const std::string& message) {
  printf("{%s, \"stage\": %s, \"error\": %s, %s}\n", status_fields(status).c_str(),
         OvHostJsonString(stage).c_str(), OvHostJsonString(message).c_str(),
         g_log.fields().c_str());
}

// Makes the folder and its parents; false when it cannot be made or a file
// of that name is in the way.
bool make_folder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return std::filesystem::is_directory(path, ec);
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

// An int output that describes image `name`: "<name><what>", or for an
// indexed name "<stem><digits>" also "<stem><what><digits>".
bool image_companion(void* output, const std::string& name, const char* what, int32_t* value) {
  if (OvHost_OutputGetInt(output, (name + what).c_str(), 0, value) == 0) return true;
  const size_t digits = name.find_last_not_of("0123456789") + 1;
  if (digits == 0 || digits == name.size()) return false;
  const std::string other = name.substr(0, digits) + what + name.substr(digits);
  return OvHost_OutputGetInt(output, other.c_str(), 0, value) == 0;
}

// Writes one image output into out_dir: PNG when its size and pixel format
// outputs give a layout PNG holds (1 byte grey, 3 bytes RGB, 2 bytes grey at
// 16 bits), else the raw bytes as .bin. The JSON value of the image.
std::string write_image(void* output, const std::string& out_dir, const char* name,
                        int32_t index, const void* data, int32_t len) {
  int32_t width = 0, height = 0, format = 0;
  const bool sized = image_companion(output, name, "Width", &width) &&
                     image_companion(output, name, "Height", &height) && width > 0 &&
                     height > 0;
  const bool has_format = image_companion(output, name, "PixelFormat", &format);
  int32_t channels = 0, depth = 0;
  if (sized) {
    const long long pixels = static_cast<long long>(width) * height;
    if (len == pixels && (!has_format || format != kHostPixelRgb8)) {
      channels = 1;
      depth = 8;
    } else if (len == 3 * pixels) {
      channels = 3;
      depth = 8;
    } else if (len == 2 * pixels) {
      channels = 1;
      depth = 16;
    }
  }
  std::string v = "{\"bytes\": " + std::to_string(len);
  if (sized)
    v += ", \"width\": " + std::to_string(width) + ", \"height\": " + std::to_string(height);
  if (out_dir.empty() || data == nullptr || len <= 0) return v + "}";
  const std::string stem = out_dir + "/" + name + "_" + std::to_string(index);
  std::string file, error;
  if (channels != 0) {
    file = stem + ".png";
    if (!OvHostWritePng(file, data, width, height, channels, depth, &error)) file.clear();
  } else {
    file = stem + ".bin";
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), len);
    if (!f) {
      file.clear();
      error = "cannot write " + stem + ".bin";
    }
  }
  if (file.empty()) return v + ", \"error\": " + OvHostJsonString(error) + "}";
  return v + ", \"file\": " + OvHostJsonString(file) + "}";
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
        v = write_image(output, out_dir, info.name, i, data, len);
      }
      json += (i ? ", " : "") + v;
    }
    json += "]}";
  }
  return json + "}";
}

// Value text as a type: bool, int, float or text.
const char* value_type(const std::string& v) {
  if (v == "True" || v == "False" || v == "true" || v == "false") return "bool";
  if (v.empty()) return "text";
  char* end = nullptr;
  errno = 0;
  (void)strtoll(v.c_str(), &end, 10);
  if (errno == 0 && *end == '\0') return "int";
  end = nullptr;
  (void)strtod(v.c_str(), &end);
  if (*end == '\0') return "float";
  return "text";
}

// The module's own list (GetAllParamList), each entry with the type its
// value reads as; asked before this run sets any parameter, so the values
// are the defaults.
std::string params_json(CAbstractUserModule* module) {
  std::unique_ptr<OvParamValueList> list(new OvParamValueList());
  const int32_t r = module->GetAllParamList(list.get());
  if (r != 0) return "{" + status_fields(r) + "}";
  std::string json = "[";
  const int32_t n = list->nNum < 0 ? 0 : (list->nNum > 256 ? 256 : list->nNum);
  for (int32_t i = 0; i < n; ++i) {
    const OvParamValue& p = list->stParam[i];
    const std::string name(p.szName, strnlen(p.szName, sizeof(p.szName)));
    const std::string value(p.szValue, strnlen(p.szValue, sizeof(p.szValue)));
    json += std::string(i ? ", " : "") + "{\"name\": " + OvHostJsonString(name) +
            ", \"type\": \"" + value_type(value) + "\", \"default\": " +
            OvHostJsonString(value) + "}";
  }
  return json + "]";
}

}  // namespace

int main(int argc, char** argv) {
  OvHostOptions o;
  std::string error;
  if (argc < 2 || !OvHostParseOptions(argc, argv, &o, &error)) {
    print_failure("arguments", OV_M_ERR_NULL,
                  error.empty() ? OvHostUsage(module_log_dir()) : error);
    return 2;
  }
  if (o.help) {
    fputs(OvHostUsage(module_log_dir()).c_str(), stdout);
    return 0;
  }
  if (!o.out_dir.empty() && !make_folder(o.out_dir)) {
    print_failure("arguments", OV_M_ERR_NULL, "cannot make the --out-dir folder " + o.out_dir);
    return 2;
  }
  if (!o.temp_dir.empty()) {
    std::error_code ec;
    const std::string temp =
        make_folder(o.temp_dir) ? std::filesystem::absolute(o.temp_dir, ec).string() : "";
    if (temp.empty() || ec) {
      print_failure("arguments", OV_M_ERR_NULL, "cannot make the --temp-dir folder " + o.temp_dir);
      return 2;
    }
    // The modules' frame takes this before ImageSourceTempPath.txt.
    setenv("ZRK_IMAGE_SOURCE_TEMP_PATH", temp.c_str(), 1);
    setenv("TMPDIR", temp.c_str(), 1);
  }

  Run run;
  char resolved[PATH_MAX];
  if (realpath(o.module.c_str(), resolved) == nullptr) {
    print_failure("load", OV_M_ERR_NULL, "module not found: " + o.module);
    return 1;
  }
  g_log.open(resolved);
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
  const std::string listed = o.list_params ? params_json(run.module) : "null";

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
  // A listing without an image runs nothing.
  if (status == 0 && !(o.list_params && o.image.empty())) {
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
  printf("{%s, \"stage\": %s, \"last_error\": %d, "
         "\"last_error_hex\": %s, \"outputs\": %s, \"runtime\": {\"reports\": %d, "
         "\"algorithm_ms\": %s}, \"get\": %s, \"params\": %s, \"saved_solution\": %s, %s}\n",
         status_fields(status).c_str(), OvHostJsonString(stage).c_str(), last_error,
         OvHostHex(last_error).c_str(), outputs_json(run.output, o.out_dir).c_str(), reports,
         OvHostJsonFloat(info.fAlgorithmTimeMs).c_str(), gets.c_str(), listed.c_str(),
         saved.c_str(), g_log.fields().c_str());
  return status == 0 ? 0 : 1;
}
