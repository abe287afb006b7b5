// Configuration files: "<config dir>/<file name>", an XML document of
// <Param Name="..." Value="..."/> elements (docs/formats.md).
#include <stdio.h>
#include <string.h>
#include <tinyxml2.h>

#include <mutex>
#include <string>

#include "vendor/ovmodule/ov_host_api.h"
#include "vendor/ovmodule/ov_store.h"

using namespace ovhost;

namespace {

// Files above this size are refused as malformed.
constexpr size_t kMaxConfigFile = 4u << 20;

// Zeroes the text of all 256 entries, not just those in use, so no old name or value stays behind
// the new count. The reserved bytes, in each entry and after the array, are left alone.
void clear_list(OvParamValueList* list) {
  list->nNum = 0;
  for (OvParamValue& p : list->stParam) {
    memset(p.szName, 0, sizeof p.szName);
    memset(p.szValue, 0, sizeof p.szValue);
  }
}

// Reads the file; false when it does not exist, *too_big when refused.
bool read_file(const std::string& path, std::string* text, bool* too_big) {
  *too_big = false;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    // Tested before the append, so the text never grows past the limit: exactly 4 MiB passes as
    // 512 full chunks, and one byte more makes another read that is refused.
    if (text->size() + n > kMaxConfigFile) {
      *too_big = true;
      break;
    }
    text->append(buf, n);
  }
  fclose(f);
  return true;
}

int32_t read_config(void* hModule, const char* file_name, OvParamValueList* list,
                    bool current) {
  if (!is_handle(hModule, HandleKind::kModule) || file_name == nullptr || list == nullptr)
    return OV_M_ERR_NULL;
  // A plain file name inside the configuration folder only.
  if (file_name[0] == '\0' || strchr(file_name, '/') != nullptr || strcmp(file_name, ".") == 0 ||
      strcmp(file_name, "..") == 0)
    return OV_M_ERR_NULL;
  ModuleRecord* m = static_cast<ModuleRecord*>(hModule);
  // From here on each early return leaves an empty list. A module without a folder and a missing
  // file both give status 0 with no entries.
  clear_list(list);
  std::string dir;
  CAbstractUserModule* object = nullptr;
  {
    // Held just long enough to copy the two fields: the file is read and GetParam is called
    // without it, because a callback that took this non-recursive mutex again would deadlock.
    std::lock_guard<std::mutex> lock(m->mutex);
    if (!m->has_config_dir) return 0;
    dir = m->config_dir;
    object = m->object;
  }
  std::string text;
  bool too_big = false;
  if (!read_file(dir + "/" + file_name, &text, &too_big)) return 0;
  if (too_big) return OV_M_ERR_CONFIG;
  int32_t st = parse_config(text.data(), text.size(), list);
  if (st != 0 || !current || object == nullptr) return st;
  // Current values come from the module object where it has them.
  for (int32_t i = 0; i < list->nNum; ++i) {
    OvParamValue& p = list->stParam[i];
    // A fresh zeroed buffer for each parameter keeps one value's tail out of the next. The last
    // byte is forced to zero below in case the object fills all 1024 bytes.
    char value[sizeof p.szValue] = {};
    uint32_t len = 0;
    // When the object refuses a parameter, the entry keeps the value from the file.
    if (object->GetParam(p.szName, value, static_cast<int32_t>(sizeof value), &len) != 0) continue;
    value[sizeof value - 1] = '\0';
    memcpy(p.szValue, value, sizeof value);
  }
  return 0;
}

}  // namespace

namespace ovhost {

int32_t parse_config(const char* text, size_t length, OvParamValueList* list) {
  clear_list(list);
  tinyxml2::XMLDocument doc;
  // tinyxml2 reports empty text as an error, so an empty file is malformed while a missing one is
  // not.
  if (doc.Parse(text, length) != tinyxml2::XML_SUCCESS) return OV_M_ERR_CONFIG;
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (root == nullptr || strcmp(root->Name(), "ModuleConfig") != 0) return OV_M_ERR_CONFIG;
  for (const tinyxml2::XMLElement* e = root->FirstChildElement("Param"); e != nullptr;
       e = e->NextSiblingElement("Param")) {
    const char* name = e->Attribute("Name");
    const char* value = e->Attribute("Value");
    if (value == nullptr) value = "";
    // A list the module could not take whole is refused whole.
    if (list->nNum == 256 || name == nullptr || name[0] == '\0' ||
        strlen(name) >= sizeof list->stParam[0].szName ||
        strlen(value) >= sizeof list->stParam[0].szValue) {
      // Earlier elements are already stored by now. A 257th Param, for example, finds nNum at 256
      // and the caller gets a count of 0, not 256.
      clear_list(list);
      return OV_M_ERR_CONFIG;
    }
    // The length checks above bound both strcpy calls: at most 259 name and 1023 value characters,
    // plus the terminator.
    OvParamValue& p = list->stParam[list->nNum++];
    strcpy(p.szName, name);
    strcpy(p.szValue, value);
  }
  return 0;
}

}  // namespace ovhost

extern "C" {

int32_t OV_M_GetDefaultConfigByFile(void* hModule, const char* szFileName,
                                    OvParamValueList* pList, int32_t /*nReserved*/) {
  int32_t st;
  // An injected status returns before the list is touched, so its old content remains.
  if (injected("OV_M_GetDefaultConfigByFile", szFileName, &st)) return st;
  return read_config(hModule, szFileName, pList, false);
}

int32_t OV_M_GetCurrentConfigByFile(void* hModule, const char* szFileName,
                                    OvParamValueList* pList, int32_t /*nReserved*/) {
  int32_t st;
  if (injected("OV_M_GetCurrentConfigByFile", szFileName, &st)) return st;
  return read_config(hModule, szFileName, pList, true);
}

}  // extern "C"
