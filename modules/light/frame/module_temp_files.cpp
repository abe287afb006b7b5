#include "modules/light/frame/module_temp_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "modules/light/frame/module_status.h"

namespace {

// Files this library made, by owner; what is left at unload goes too.
struct TempFiles {
  std::mutex lock;
  std::map<const void*, std::string> files;
  ~TempFiles() {
    for (const auto& f : files) unlink(f.second.c_str());
  }
};

TempFiles& temp_files() {
  static TempFiles files;
  return files;
}

bool write_all(int fd, const uint8_t* data, uint64_t size) {
  uint64_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

int32_t CheckPrivateFolder(const std::string& folder) {
  if (folder.empty()) return MODU_ERR_TEMP_DIR;
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) {
    // Another process may make the same folder between the two calls: it is
    // then checked like any folder found.
    if (errno != ENOENT || (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) ||
        lstat(folder.c_str(), &st) != 0)
      return MODU_ERR_TEMP_DIR;
  }
  // Another user's folder, or one others may write into, could hold a
  // planted file or link under any name.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return MODU_ERR_TEMP_DIR;
  return 0;
}

int32_t WriteTempFile(const std::string& folder, const std::string& prefix, int32_t moduleId,
                      const std::string& suffix, const void* data, uint64_t size,
                      size_t limit, const void* owner, std::string* name) {
  const int32_t checked = CheckPrivateFolder(folder);
  if (checked != 0) return checked;
  std::string pattern = folder + "/" + prefix + std::to_string(moduleId) + "_XXXXXX" + suffix;
  // A cut name could land on another file: refuse it instead.
  if (pattern.size() > limit) return MODU_ERR_OPEN;
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkstemps opens with O_CREAT | O_EXCL and mode 0600.
  const int fd = mkostemps(buffer.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return MODU_ERR_OPEN;
  pattern.assign(buffer.data());
  const bool written = write_all(fd, static_cast<const uint8_t*>(data), size);
  if (close(fd) != 0 || !written) {
    unlink(pattern.c_str());
    return MODU_ERR_OPEN;
  }
  TempFiles& files = temp_files();
  std::lock_guard<std::mutex> hold(files.lock);
  auto it = files.files.find(owner);
  if (it != files.files.end()) {
    unlink(it->second.c_str());
    it->second = pattern;
  } else {
    files.files.emplace(owner, pattern);
  }
  *name = pattern;
  return 0;
}

void RemoveTempFile(const void* owner) {
  TempFiles& files = temp_files();
  std::lock_guard<std::mutex> hold(files.lock);
  auto it = files.files.find(owner);
  if (it == files.files.end()) return;
  unlink(it->second.c_str());
  files.files.erase(it);
}
