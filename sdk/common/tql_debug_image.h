#pragma once
// Writes a tool's input images as bitmaps into a size-limited developer
// folder, when the settings file $TQLALGO_DEV_ENV/TQLTools/Log/LogConfig.ini
// switches it on (section "LogConfig": SaveImageFlag, SaveImageFileSize in
// MiB, Path of the base folder; default base: the temporary folder).
#include <stdint.h>

#include <string>

#include "vendor/tqlimage/tql_image.h"

class CTQLDebugImageSaveTool {
 public:
  CTQLDebugImageSaveTool();
  virtual ~CTQLDebugImageSaveTool();

  // 0 on success and when saving is off; else the failure's status.
  int32_t SaveImage(const char* toolName, const char* imageName, Tessaly::ITQLImage* image);

  bool IsEnabled() const { return m_bEnabled; }
  const char* GetFolder() const { return m_szFolder; }
  int64_t GetSizeLimit() const { return m_nSizeLimit; }

 private:
  int32_t ReadSettings();
  // Descriptor of the debug-image folder, reached from the base without
  // following links; 0x8010000D when refused.
  int32_t OpenFolder(int* fd) const;

  bool m_bEnabled = false;
  char m_szFolder[260] = {};
  int64_t m_nSizeLimit = 500LL * 1048576;
  bool m_bSettingsPending = true;
  std::string m_strBase;
};

// The base folder used when the settings name none.
std::string TQLDefaultDebugImageBase();
