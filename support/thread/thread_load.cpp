// How busy the machine is: the count of runnable threads in /proc/loadavg. A
// pool wakes no more workers than there are processors that nobody else runs
// on; a worker woken onto a taken processor waits for a time slice, and the
// job for it.
#include <fcntl.h>
#include <unistd.h>

#include "support/thread/zrk_thread_internal.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Opened once for the process and read at offset 0 each time: a reading then
// costs one system call, a fifth of an open, read and close.
int loadavg_file() {
  static const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  return fd;
}

}  // namespace

int32_t zrkthread_parse_runnable(const char* text, size_t length) {
  if (!text) return -1;
  size_t i = 0;
  // Three load averages, then "runnable/total".
  for (int field = 0; field < 3; ++field) {
    while (i < length && is_space(text[i])) ++i;
    const size_t start = i;
    while (i < length && !is_space(text[i]) && text[i] != '\n') ++i;
    if (i == start) return -1;
  }
  while (i < length && is_space(text[i])) ++i;
  int64_t v = 0;
  const size_t digits = i;
  while (i < length && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + (text[i] - '0');
    if (v > INT32_MAX) return -1;
    ++i;
  }
  if (i == digits || i >= length || text[i] != '/') return -1;
  return (int32_t)v;
}

int32_t zrkthread_read_busy(int32_t own) {
  const int fd = loadavg_file();
  if (fd < 0) return -1;
  char text[128];
  const ssize_t got = pread(fd, text, sizeof(text), 0);
  if (got <= 0) return -1;
  const int32_t runnable = zrkthread_parse_runnable(text, (size_t)got);
  if (runnable < 0) return -1;
  return runnable > own ? runnable - own : 0;
}
