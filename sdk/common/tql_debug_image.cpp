#include "sdk/common/tql_debug_image.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "platform/win/zrk_win_ini.h"
#include "sdk/common/tql_debug_folder.h"
#include "sdk/common/tql_exception.h"

namespace {

const char kSection[] = "LogConfig";
const char kBelowBase[] = "TQLSDKLog/DebugImage";
constexpr int64_t kMiB = 1048576;

// The settings file, or "" when the environment names none usable.
std::string settings_file() {
  const char* env = getenv("TQLALGO_DEV_ENV");
  if (env == nullptr || env[0] == '\0' || strlen(env) >= 260) return std::string();
  return std::string(env) + "/TQLTools/Log/LogConfig.ini";
}

std::string read_key(const std::string& file, const char* key, uint32_t size) {
  if (file.empty()) return std::string();
  std::string buffer(size, '\0');
  const uint32_t n = zrk_win_ini_get_string(kSection, key, "", &buffer[0], size, file.c_str());
  buffer.resize(n);
  return buffer;
}

// Leading decimal integer; no digits give 0, overflow saturates.
int64_t parse_integer(const std::string& text) {
  return static_cast<int64_t>(strtoll(text.c_str(), nullptr, 10));
}

int64_t size_limit_from_mib(int64_t mib) {
  if (mib > INT64_MAX / kMiB) return INT64_MAX;
  if (mib < INT64_MIN / kMiB) return INT64_MIN;
  return mib * kMiB;
}

bool is_home_default(const std::string& path) {
  return strcasecmp(path.c_str(), "X:\\Windows\\Temp") == 0 ||
         strcasecmp(path.c_str(), "X:/Windows/Temp") == 0;
}

}  // namespace

std::string TQLDefaultDebugImageBase() {
  const char* tmp = getenv("TMPDIR");
  if (tmp != nullptr && tmp[0] == '/') return tmp;
  return "/tmp";
}

CTQLDebugImageSaveTool::CTQLDebugImageSaveTool() {}
CTQLDebugImageSaveTool::~CTQLDebugImageSaveTool() {}

int32_t CTQLDebugImageSaveTool::ReadSettings() {
  const std::string file = settings_file();
  const std::string flag = read_key(file, "SaveImageFlag", 64);
  const bool enabled = !flag.empty() && parse_integer(flag) != 0;
  if (enabled) {
    const std::string size = read_key(file, "SaveImageFileSize", 64);
    const int64_t limit = size.empty() ? 500 * kMiB : size_limit_from_mib(parse_integer(size));
    std::string base = read_key(file, "Path", 260);
    if (base.empty() || is_home_default(base)) base = TQLDefaultDebugImageBase();
    const std::string folder = base + "/" + kBelowBase;
    if (folder.size() >= sizeof(m_szFolder)) return Tessaly::TQL_ERR_PATH;
    if (TQLCreateFolderPath(base.c_str()) != 0) return Tessaly::TQL_ERR_PATH;
    m_strBase = base;
    int fd = -1;
    if (const int32_t status = OpenFolder(&fd)) return status;
    close(fd);
    m_nSizeLimit = limit;
    memset(m_szFolder, 0, sizeof(m_szFolder));
    memcpy(m_szFolder, folder.data(), folder.size());
  }
  m_bEnabled = enabled;
  m_bSettingsPending = false;
  return 0;
}

int32_t CTQLDebugImageSaveTool::OpenFolder(int* fd) const {
  const int base = open(m_strBase.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) return Tessaly::TQL_ERR_PATH;
  const int32_t status = TQLOpenFolderBelow(base, kBelowBase, fd);
  close(base);
  return status;
}

int32_t CTQLDebugImageSaveTool::SaveImage(const char* toolName, const char* imageName,
                                          Tessaly::ITQLImage* image) {
  if (toolName == nullptr || toolName[0] == '\0' || imageName == nullptr ||
      imageName[0] == '\0' || image == nullptr)
    return Tessaly::TQL_ERR_ARG;
  if (m_bSettingsPending)
    if (const int32_t status = ReadSettings()) return status;
  if (!m_bEnabled) return 0;

  int folder_fd = -1;
  if (const int32_t status = OpenFolder(&folder_fd)) return status;
  if (TQLFolderSize(folder_fd) > m_nSizeLimit) TQLEmptyFolder(folder_fd);

  const std::string tool = TQLSanitiseName(toolName);
  const std::string name = TQLSanitiseName(imageName);
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm local;
  localtime_r(&tv.tv_sec, &local);
  char path[260];
  const int n = snprintf(path, sizeof(path), "%s/%s/%s_%lu_%02d-%02d-%02d-%04d.bmp", m_szFolder,
                         tool.c_str(), name.c_str(),
                         static_cast<unsigned long>(syscall(SYS_gettid)), local.tm_hour,
                         local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  if (n < 0 || n >= static_cast<int>(sizeof(path))) {
    close(folder_fd);
    return Tessaly::TQL_ERR_PATH;
  }
  int tool_fd = -1;
  const int32_t status = TQLOpenFolderBelow(folder_fd, tool, &tool_fd);
  close(folder_fd);
  if (status != 0) return status;
  close(tool_fd);

  try {
    image->SaveBitmap(path, 0);
  } catch (const Tessaly::ITQLException& e) {
    return e.GetErrorCode();
  } catch (int32_t code) {
    return code;
  }
  return 0;
}
