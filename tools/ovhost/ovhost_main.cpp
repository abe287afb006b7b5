// ovhost: runs a module library on an image from the command line, as the
// host would, and prints one JSON object with the outcome.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "modules/light/frame/module_log.h"
#include "modules/light/frame/module_temp_files.h"
#include "vendor/ovmodule/ov_host_api.h"
#include "platform/win/zrk_win_module.h"
#include "platform/win/zrk_win_text.h"
#include "tools/ovhost/ovhost_files.h"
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

// The module's log file, and the last line the modules of this process
// logged: the file is shared with every other process running them, so the
// line comes from the modules themselves (ZrkModuleLog_Observe), never from
// reading the file back.
struct ModuleLog {
  std::string file;
  std::mutex lock;
  std::string line;
  int32_t level = -1;

  void open(const std::string& module) {
    const std::string dir = module_log_dir();
    if (dir.empty()) return;
    file = dir + "/" +
           zrk_win_wide_to_utf8(ModuleNameFromFileName(
               zrk_win_utf8_to_wide(zrk_win_basename(module)))) +
           ".log";
  }

  std::string fields() {
    static const char* const kLevels[] = {"trace", "debug", "info", "warning", "error",
                                          "critical"};
    std::lock_guard<std::mutex> hold(lock);
    const bool known = level >= 0 && level <= 5 && !line.empty();
    return "\"log_file\": " + json_or_null(file) + ", \"log_line\": " +
           (known ? OvHostJsonString(line) : "null") + ", \"log_level\": " +
           (known ? OvHostJsonString(kLevels[level]) : "null");
  }
};

ModuleLog g_log;

// Every answer has the same members; those the run did not reach are null.
struct Report {
  int32_t status = 0;
  std::string stage;
  std::string error;  // null when empty
  std::string last_error = "null", last_error_hex = "null";
  std::string outputs = "null", runtime = "null", get = "null", params = "null",
              saved = "null";
};

void print_report(const Report& r) {
  printf("{%s, \"stage\": %s, \"error\": %s, \"last_error\": %s, \"last_error_hex\": %s, "
         "\"outputs\": %s, \"runtime\": %s, \"get\": %s, \"params\": %s, "
         "\"saved_solution\": %s, %s}\n",
         status_fields(r.status).c_str(), OvHostJsonString(r.stage).c_str(),
         json_or_null(r.error).c_str(), r.last_error.c_str(), r.last_error_hex.c_str(),
         r.outputs.c_str(), r.runtime.c_str(), r.get.c_str(), r.params.c_str(), r.saved.c_str(),
         g_log.fields().c_str());
}

void print_failure(const std::string& stage, int32_t status, const std::string& message) {
  Report r;
  r.status = status;
  r.stage = stage;
  r.error = message;
  print_report(r);
}

}  // namespace

// The modules' logger hands this process's lines here, each with its level.
extern "C" __attribute__((visibility("default"))) void ZrkModuleLog_Observe(int32_t level,
                                                                           const char* line) {
  if (line == nullptr) return;
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::lock_guard<std::mutex> hold(g_log.lock);
  g_log.line = text;
  g_log.level = level;
}

namespace {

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
// 16 bits), else the raw bytes as .bin. The JSON value of the image; a
// write that fails sets *failed (the first failure) and leaves no file.
std::string write_image(void* output, const std::string& out_dir, const char* name,
                        int32_t index, const void* data, int32_t len, std::string* failed) {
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
    if (!OvHostWriteFile(file, std::string(static_cast<const char*>(data), len), &error))
      file.clear();
  }
  if (file.empty()) {
    if (failed->empty()) *failed = error;
    return v + ", \"error\": " + OvHostJsonString(error) + "}";
  }
  return v + ", \"file\": " + OvHostJsonString(file) + "}";
}

std::string outputs_json(void* output, const std::string& out_dir, std::string* failed) {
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
        v = write_image(output, out_dir, info.name, i, data, len, failed);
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

// A parameter of a record's list: its entry, or null.
OvParamValue* find_param(OvParamValueList* list, const std::string& name) {
  const int32_t n = list->nNum < 0 ? 0 : (list->nNum > 256 ? 256 : list->nNum);
  for (int32_t k = 0; k < n; ++k)
    if (strncmp(list->stParam[k].szName, name.c_str(), sizeof(list->stParam[k].szName)) == 0)
      return &list->stParam[k];
  return nullptr;
}

bool has_block(const SAVE_MODULE_DATA_PARAM& record, const char* name) {
  const int32_t n = record.nDataNum < 0 ? 0
                    : record.nDataNum > OV_MODULE_DATA_BLOCK_MAX ? OV_MODULE_DATA_BLOCK_MAX
                                                                 : record.nDataNum;
  for (int32_t k = 0; record.bHasData == 1 && k < n; ++k)
    if (strncmp(record.stData[k].szName, name, sizeof(record.stData[k].szName)) == 0 &&
        record.stData[k].nDataLen > 0)
      return true;
  return false;
}

// Sets name to value in the list (appended when missing); false when it
// does not fit.
bool put_param(OvParamValueList* list, const std::string& name, const std::string& value) {
  OvParamValue* p = find_param(list, name);
  if (p == nullptr) {
    if (list->nNum < 0 || list->nNum >= 256) return false;
    p = &list->stParam[list->nNum++];
    memset(p->szName, 0, sizeof(p->szName));
    memcpy(p->szName, name.data(), std::min(name.size(), sizeof(p->szName) - 1));
  }
  if (value.size() >= sizeof(p->szValue)) return false;
  memset(p->szValue, 0, sizeof(p->szValue));
  memcpy(p->szValue, value.data(), value.size());
  return true;
}

// The module's list holds the parameters of its configuration file only:
// the saved list also gets every parameter this run set or loaded that the
// module answers, at its value now. A path whose file travels as a block
// stays out, or the load would read the path instead of the block.
void add_run_params(CAbstractUserModule* module, const std::vector<std::string>& names,
                    SAVE_MODULE_DATA_PARAM* save) {
  for (const std::string& name : names) {
    if (find_param(&save->stParamList, name) != nullptr) continue;
    if ((name == "LoadModelPath" && has_block(*save, "ModelBinaryData")) ||
        (name == "LoadGalleryFilePath" && has_block(*save, "GalleryBinaryData")))
      continue;
    std::vector<char> buffer(sizeof(OvParamValue::szValue), '\0');
    uint32_t length = 0;
    if (module->GetParam(name.c_str(), buffer.data(), static_cast<int32_t>(buffer.size()),
                         &length) != 0)
      continue;
    put_param(&save->stParamList, name,
              std::string(buffer.data(), strnlen(buffer.data(), buffer.size())));
  }
}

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
    std::string temp = std::filesystem::absolute(o.temp_dir, ec).string();
    while (temp.size() > 1 && temp.back() == '/') temp.pop_back();
    const std::string parent = temp.substr(0, temp.rfind('/'));
    if (!ec && !parent.empty()) std::filesystem::create_directories(parent, ec);
    // The modules' own rule for a temporary folder, asked here to say why.
    if (ec || CheckPrivateFolder(temp) != 0) {
      print_failure("arguments", OV_M_ERR_NULL,
                    "the --temp-dir folder " + o.temp_dir +
                        " cannot be made or is not this user's own (a folder, not a link, "
                        "owned by this user and writable by no one else)");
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
  {
    // The loader would wait on a FIFO for good.
    const int fd = OvHostOpenRegular(resolved, UINT64_MAX, &error);
    if (fd < 0) {
      print_failure("load", OV_M_ERR_NULL, "module " + o.module + ": " + error);
      return 1;
    }
    close(fd);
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
  const std::string kind = OvHostModuleKind(resolved);

  Report report;
  report.params = o.list_params ? params_json(run.module) : "null";
  // Names of the parameters this run loaded or set, for a saved solution.
  std::vector<std::string> run_params;
  int32_t& status = report.status;
  std::unique_ptr<SAVE_MODULE_DATA_PARAM> record(new SAVE_MODULE_DATA_PARAM());
  if (!o.load_solution.empty()) {
    std::vector<std::vector<char>> storage;
    std::string bytes, saved_kind;
    if (!OvHostReadFile(o.load_solution, kOvHostMaxSolutionBytes, &bytes, &error) ||
        !OvHostParseSolution(bytes, record.get(), &storage, &saved_kind, &error)) {
      print_failure("load-solution", OV_M_ERR_NULL, o.load_solution + ": " + error);
      return 1;
    }
    if (!saved_kind.empty() && saved_kind != kind) {
      print_failure("load-solution", OV_M_ERR_NULL,
                    o.load_solution + ": a solution of module " + saved_kind + ", not of " +
                        kind);
      return 1;
    }
    for (int32_t k = 0; k < record->stParamList.nNum; ++k) {
      const OvParamValue& p = record->stParamList.stParam[k];
      run_params.emplace_back(p.szName, strnlen(p.szName, sizeof(p.szName)));
    }
    // A parameter the run gives (a model path the solution lacks) replaces
    // the solution's before the load reads it.
    for (const auto& p : o.params)
      if (find_param(&record->stParamList, p.first) != nullptr)
        put_param(&record->stParamList, p.first, p.second);
    // Saved without its model (or gallery), the solution names the file it
    // needs: one that is not there is said now, not found missing later.
    static const char* const kFiles[][2] = {{"LoadModelPath", "ModelBinaryData"},
                                            {"LoadGalleryFilePath", "GalleryBinaryData"}};
    for (const auto& f : kFiles) {
      const OvParamValue* path = find_param(&record->stParamList, f[0]);
      if (path == nullptr || path->szValue[0] == '\0' || has_block(*record, f[1])) continue;
      const std::string file(path->szValue, strnlen(path->szValue, sizeof(path->szValue)));
      struct stat st;
      if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        print_failure("load-solution", OV_M_ERR_NULL,
                      o.load_solution + ": the solution holds no copy of " + f[0] + " " + file +
                          ", which is not a file here (--param " + f[0] + "=FILE names another)");
        return 1;
      }
    }
    status = run.module->LoadModuleData(record.get());
    if (status != 0) report.stage = "load-solution";
  }
  for (const auto& p : o.params) {
    if (status != 0) break;
    status = run.module->SetParam(p.first.c_str(), p.second.c_str(),
                                  static_cast<int32_t>(p.second.size()));
    if (status != 0) report.stage = "param " + p.first;
    run_params.push_back(p.first);
  }

  run.input = OvHost_CreateInput();
  run.output = OvHost_CreateOutput();
  std::string unwritten;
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
    if (status != 0) report.stage = "process";
  }
  report.outputs = outputs_json(run.output, o.out_dir, &unwritten);

  report.get = "{";
  for (size_t i = 0; i < o.get.size(); ++i) {
    std::vector<char> buffer(1 << 16, '\0');
    uint32_t length = 0;
    const int32_t r = run.module->GetParam(o.get[i].c_str(), buffer.data(),
                                           static_cast<int32_t>(buffer.size()), &length);
    report.get += (i ? ", " : "") + OvHostJsonString(o.get[i]) + ": " +
                  (r == 0 ? OvHostJsonString(std::string(buffer.data(),
                                                         strnlen(buffer.data(), buffer.size())))
                          : "{" + status_fields(r) + "}");
  }
  report.get += "}";

  if (!o.save_solution.empty()) {
    std::unique_ptr<SAVE_MODULE_DATA_PARAM> save(new SAVE_MODULE_DATA_PARAM());
    const int32_t r = run.module->SaveModuleData(save.get());
    error.clear();
    if (r == 0) add_run_params(run.module, run_params, save.get());
    bool ok = r == 0 && OvHostWriteSolution(o.save_solution, *save, kind, &error);
    if (save->pfnRelease != nullptr) save->pfnRelease(save->pReleaseBlock);
    report.saved = ok ? OvHostJsonString(o.save_solution)
                      : "{" + status_fields(r) + ", \"error\": " + json_or_null(error) + "}";
    // A solution that was asked for and not written fails the run.
    if (!ok && status == 0) {
      status = r != 0 ? r : OV_M_ERR_NULL;
      report.stage = "save-solution";
      report.error = error;
    }
  }
  if (!unwritten.empty() && status == 0) {
    status = OV_M_ERR_NULL;
    report.stage = "out-dir";
    report.error = unwritten;
  }

  OvModuleRuntimeInfo info{};
  int32_t reports = 0;
  OvHost_GetRuntimeInfo(run.module_handle, &info, &reports);
  const int32_t last_error = OvHost_GetLastError(run.module_handle);
  report.last_error = std::to_string(last_error);
  report.last_error_hex = OvHostHex(last_error);
  report.runtime = "{\"reports\": " + std::to_string(reports) +
                   ", \"algorithm_ms\": " + OvHostJsonFloat(info.fAlgorithmTimeMs) + "}";
  print_report(report);
  return status == 0 ? 0 : 1;
}
