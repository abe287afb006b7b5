#pragma once
// The retrieval module on an in-process host handle, its protected state
// reachable, and the pictures and register messages the tests feed it.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "modules/light/retrieval/retrieval_module.h"
#include "vendor/ovmodule/ov_host_api.h"

class RetrievalUnderTest : public CKORTCnnRetrievalModu {
 public:
  using CKORTCnnRetrievalModu::GetParam;
  using CKORTCnnRetrievalModu::SetParam;
  uint32_t model_changed() const { return m_bModelChanged; }
  uint32_t gallery_changed() const { return m_bGalleryChanged; }
  uint32_t mgr_model_changed() const { return m_bMgrModelChanged; }
  uint32_t mgr_gallery_changed() const { return m_bMgrGalleryChanged; }
  int32_t register_num() const { return m_nRegisterImageNum; }
  const RegisterImageData& register_image(int i) const { return m_stRegisterImage[i]; }
  bool has_manager() const { return m_pGalleryManager != nullptr; }
  size_t sample_objects() const { return m_vtRegisterImage.size() + m_vtGallerySample.size(); }
  Tessaly::CNNRetrieval::ICNNRetrievalTool* tool() { return m_pRetrievalInstance; }
  void set_temp_path(const std::string& p) { m_strTempPath = p; }
};

// A module created on its own host handle as the host's CreateModule would.
class RetrievalRig {
 public:
  explicit RetrievalRig(int32_t id = 7) : handle_(OvHost_CreateModuleHandle(id, 1, nullptr)) {
    module_.m_hModule = handle_;
    EXPECT_EQ(module_.Init(), 0);
    OvHost_AttachModule(handle_, &module_);
  }
  ~RetrievalRig() { OvHost_DestroyModuleHandle(handle_); }
  RetrievalRig(const RetrievalRig&) = delete;
  RetrievalRig& operator=(const RetrievalRig&) = delete;

  RetrievalUnderTest* operator->() { return &module_; }
  RetrievalUnderTest& m() { return module_; }
  void* handle() { return handle_; }

  int32_t set(const char* name, const std::string& value) {
    return module_.SetParam(name, value.data(), static_cast<int32_t>(value.size()));
  }
  int32_t set_bytes(const char* name, const std::vector<uint8_t>& v) {
    return module_.SetParam(name, reinterpret_cast<const char*>(v.data()),
                            static_cast<int32_t>(v.size()));
  }
  // The text answer, or "<status hex>" when GetParam fails.
  std::string get(const char* name, int32_t size = 2048) {
    std::vector<char> buf(static_cast<size_t>(size) + 1, 0);
    uint32_t len = 0;
    const int32_t s = module_.GetParam(name, buf.data(), size, &len);
    if (s != 0) {
      char hex[16];
      snprintf(hex, sizeof(hex), "<%x>", static_cast<unsigned>(s));
      return hex;
    }
    return std::string(buf.data());
  }

 private:
  void* handle_;
  RetrievalUnderTest module_;
};

// A packed 3-byte picture: the same ramp for every k, and a bright band
// whose place depends on k, so every picture is near the others yet only
// equal to itself.
inline std::vector<uint8_t> RetrievalPicture(int k, int w = 64, int h = 64) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool band = (x / 8) == k && y < h / 2;
      const uint8_t v = band ? 255 : static_cast<uint8_t>((x * 255) / (w - 1) / 2);
      for (int c = 0; c < 3; ++c) px[(static_cast<size_t>(y) * w + x) * 3 + c] = v;
    }
  return px;
}

// "SetRegisterImage": count, then width, height and pixels per image.
struct RegisterPicture {
  int32_t w, h;
  std::vector<uint8_t> px;
};
inline std::vector<uint8_t> RegisterMessage(const std::vector<RegisterPicture>& pics,
                                            int32_t count = -1) {
  std::vector<uint8_t> m(4);
  const int32_t n = count < 0 ? static_cast<int32_t>(pics.size()) : count;
  memcpy(m.data(), &n, 4);
  for (const RegisterPicture& p : pics) {
    const size_t at = m.size();
    m.resize(at + 8);
    memcpy(m.data() + at, &p.w, 4);
    memcpy(m.data() + at + 4, &p.h, 4);
    m.insert(m.end(), p.px.begin(), p.px.end());
  }
  return m;
}
