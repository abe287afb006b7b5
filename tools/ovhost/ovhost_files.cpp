/*
 * Opens, reads and writes whole files with POSIX calls, giving the reason for a failure in *why. A
 * read checks type and size on the open descriptor, then counts the bytes again as they arrive. A
 * write fills a temporary file, syncs and closes it, and only then renames it over the target.
 */
#include "tools/ovhost/ovhost_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

// Sizes that are not whole GiB are cut down to whole MiB: 3 << 29 gives "1536 MiB", and less than
// 1 MiB gives "0 MiB".
std::string OvHostSizeText(uint64_t bytes) {
  if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0)
    return std::to_string(bytes >> 30) + " GiB";
  return std::to_string(bytes >> 20) + " MiB";
}

int OvHostOpenRegular(const std::string& path, uint64_t limit, std::string* why) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("cannot open: ") + strerror(errno);
    return -1;
  }
  struct stat st;
  // Asking the descriptor and not the path means the file checked is the file later read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *why = "not a regular file";
    return -1;
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    close(fd);
    *why = "longer than " + OvHostSizeText(limit);
    return -1;
  }
  // Reads of a regular file never wait; later reads may as well block.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool OvHostReadFile(const std::string& path, uint64_t limit, std::string* bytes,
                    std::string* why) {
  const int fd = OvHostOpenRegular(path, limit, why);
  if (fd < 0) return false;
  bytes->clear();
  char chunk[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::string("cannot read: ") + strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    // The file may grow while it is read: the limit holds for what is read.
    if (bytes->size() + static_cast<size_t>(n) > limit) {
      *why = "longer than " + OvHostSizeText(limit);
      ok = false;
      break;
    }
    bytes->append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  // A failed read leaves no partial content; when the open itself fails, *bytes is not touched.
  if (!ok) bytes->clear();
  return ok;
}

bool OvHostWriteFile(const std::string& path, const std::string& bytes, std::string* why) {
  const size_t slash = path.rfind('/');
  // "models/a.bin" gives the pattern "models/.a.bin.XXXXXX", and plain "a.bin" gives
  // "./.a.bin.XXXXXX". Staying in one folder matters because rename cannot cross file systems.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string pattern = folder + (folder == "." ? "/." : ".") + base + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot write " + path + ": " + strerror(errno);
    return false;
  }
  size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so a full disk is reported in its place.
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The data reach the disk before the name does: a full disk shows here.
  if (error == 0 && fsync(fd) != 0) error = errno;
  // The descriptor is closed on every path, but the first error is the one kept.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(name.data(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(name.data());
    *why = "cannot write " + path + ": " + strerror(error);
    return false;
  }
  return true;
}
