#pragma once
// What the light tool module tests share: a module created on a host
// handle, a run on a generated grey image with host ROI boxes, output
// readers and the model files the tests plant.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"
#include "testkit/base_test_module.h"
#include "vendor/ovmodule/ov_host_api.h"
#include "testkit/tool_test_util.h"

namespace light_test {

// A module object on its own host handle, initialised without the
// default-parameter file (creation cause 2).
template <typename Module>
class Created {
 public:
  explicit Created(int32_t id = 7) : handle_(OvHost_CreateModuleHandle(id, 2, nullptr)) {
    module.m_hModule = handle_;
    init_status = module.Init();
    OvHost_AttachModule(handle_, &module);
  }
  ~Created() {
    OvHost_AttachModule(handle_, nullptr);
    OvHost_DestroyModuleHandle(handle_);
  }
  Created(const Created&) = delete;
  Created& operator=(const Created&) = delete;
  void* handle() { return handle_; }

  Module module;
  int32_t init_status = 0;

 private:
  void* handle_;
};

// Boxes: centre x, centre y, width, height.
inline void SetBoxes(HostInput* in, const std::vector<std::vector<float>>& boxes) {
  std::vector<float> cx, cy, w, h;
  for (const auto& b : boxes) {
    cx.push_back(b[0]);
    cy.push_back(b[1]);
    w.push_back(b[2]);
    h.push_back(b[3]);
  }
  in->floats("roicenterx", cx);
  in->floats("roicentery", cy);
  in->floats("roiwidth", w);
  in->floats("roiheight", h);
}

inline int32_t OutInt(void* out, const char* name, int32_t index) {
  int32_t v = -12345;
  EXPECT_EQ(OvHost_OutputGetInt(out, name, index, &v), 0) << name << "[" << index << "]";
  return v;
}

inline float OutFloat(void* out, const char* name, int32_t index) {
  float v = -12345.0f;
  EXPECT_EQ(OvHost_OutputGetFloat(out, name, index, &v), 0) << name << "[" << index << "]";
  return v;
}

inline std::string OutText(void* out, const char* name, int32_t index) {
  const char* t = nullptr;
  if (OvHost_OutputGetString(out, name, index, &t) != 0 || t == nullptr) return "<none>";
  return t;
}

inline bool Has(void* out, const char* name) {
  OvHostOutputInfo info;
  return OvHost_OutputFind(out, name, &info) == 0;
}

inline std::string Get(CAbstractUserModule* m, const char* name, int32_t size = 1024,
                       int32_t* status = nullptr) {
  std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 1), '\x7f');
  uint32_t len = 0;
  const int32_t ret = m->GetParam(name, buf.data(), size, &len);
  if (status != nullptr) *status = ret;
  if (ret != 0) return "<" + std::to_string(ret) + ">";
  return std::string(buf.data());
}

// A path of exactly `length` characters to an existing copy of `bytes`
// inside dir (folders of up to 200 characters).
inline std::string LongPath(const std::string& dir, size_t length,
                            const std::vector<uint8_t>& bytes) {
  std::string path = dir;
  while (length - path.size() > 210) {
    path += "/" + std::string(200, 'd');
    mkdir(path.c_str(), 0700);
  }
  path += "/" + std::string(length - path.size() - 1, 'm');
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Frees what a save lent to its record.
inline void ReleaseSave(SAVE_MODULE_DATA_PARAM* save) {
  if (save->pfnRelease != nullptr) save->pfnRelease(save->pReleaseBlock);
  save->pfnRelease = nullptr;
  save->pReleaseBlock = nullptr;
}

inline const OvModuleDataBlock* FindBlock(const SAVE_MODULE_DATA_PARAM& s, const char* name) {
  for (int32_t i = 0; i < s.nDataNum && i < OV_MODULE_DATA_BLOCK_MAX; ++i)
    if (strcmp(s.stData[i].szName, name) == 0) return &s.stData[i];
  return nullptr;
}

}  // namespace light_test

namespace light_test {

// Every output as "name[kind]=v0|v1|...", one line per name, in write order.
inline std::string Dump(void* out) {
  std::string s;
  for (int32_t p = 0; p < OvHost_OutputCount(out); ++p) {
    OvHostOutputInfo info;
    if (OvHost_OutputInfo(out, p, &info) != 0) continue;
    s += info.name;
    s += "=";
    for (int32_t i = 0; i < info.count; ++i) {
      if (i > 0) s += "|";
      int32_t iv;
      float fv;
      const char* tv;
      if (OvHost_OutputGetInt(out, info.name, i, &iv) == 0) {
        s += std::to_string(iv);
      } else if (OvHost_OutputGetFloat(out, info.name, i, &fv) == 0) {
        char b[32];
        snprintf(b, sizeof(b), "%.4f", static_cast<double>(fv));
        s += b;
      } else if (OvHost_OutputGetString(out, info.name, i, &tv) == 0) {
        s += std::string("'") + tv + "'";
      } else {
        s += "-";
      }
    }
    s += "\n";
  }
  return s;
}

}  // namespace light_test
