#include "sdk/common/tql_debug_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sdk/common/tql_exception.h"

namespace {

// Bounds the recursion of sizing and emptying.
constexpr int kMaxDepth = 32;

bool make_level(const std::string& prefix) {
  if (prefix.empty()) return true;
  if (mkdir(prefix.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st;
  return stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Calls visit(dir_fd, name, stat) for every entry; recurses into real
// subdirectories first.
template <typename Visit>
void walk(int dir_fd, int depth, Visit&& visit) {
  if (depth > kMaxDepth) return;
  const int fd = dup(dir_fd);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  rewinddir(dir);
  while (struct dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    struct stat st;
    if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int sub = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        walk(sub, depth + 1, visit);
        close(sub);
      }
    } else if (S_ISREG(st.st_mode)) {
      visit(dirfd(dir), name, st);
    }
  }
  closedir(dir);
}

}  // namespace

int32_t TQLCreateFolderPath(const char* path) {
  if (path == nullptr) return Tessaly::TQL_ERR_ARG;
  const std::string p = path;
  for (size_t i = 1; i < p.size(); ++i)
    if (p[i] == '/' && p[i - 1] != '/' && !make_level(p.substr(0, i)))
      return Tessaly::TQL_ERR_RESOURCE;
  return make_level(p) ? 0 : Tessaly::TQL_ERR_RESOURCE;
}

int32_t TQLOpenFolderBelow(int dir_fd, const std::string& relative, int* out_fd) {
  int fd = dup(dir_fd);
  if (fd < 0) return Tessaly::TQL_ERR_RESOURCE;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string level = relative.substr(start, end - start);
    start = end + 1;
    if (level.empty()) continue;
    if (level == "." || level == "..") {
      close(fd);
      return Tessaly::TQL_ERR_PATH;
    }
    if (mkdirat(fd, level.c_str(), 0700) != 0 && errno != EEXIST) {
      close(fd);
      return Tessaly::TQL_ERR_PATH;
    }
    const int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    if (next < 0) return Tessaly::TQL_ERR_PATH;
    struct stat st;
    if (fstat(next, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
      close(next);
      return Tessaly::TQL_ERR_PATH;
    }
    fd = next;
  }
  *out_fd = fd;
  return 0;
}

int64_t TQLFolderSize(int dir_fd) {
  int64_t total = 0;
  walk(dir_fd, 0, [&](int, const char*, const struct stat& st) {
    total += static_cast<int64_t>(st.st_size);
  });
  return total;
}

void TQLEmptyFolder(int dir_fd) {
  walk(dir_fd, 0, [](int parent, const char* name, const struct stat&) {
    unlinkat(parent, name, 0);
  });
}

std::string TQLSanitiseName(const char* name) {
  std::string out = name ? name : "";
  for (char& c : out) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) c = '_';
  }
  if (!out.empty() && out[0] == '.') out[0] = '_';
  return out;
}
