// The per-thread record of cuDNN operations behind the test aid of
// qdev_dnn.h: a ring of the last names noted.
#include <cstring>

#include "libcuda/qdev_dnn.h"
#include "libcuda/qdev_dnn_record.h"

namespace qdev {
namespace {

constexpr int kKept = 64;

struct CallRecord {
  const char* names[kKept];
  long long total;  // names noted since the last clear
};

thread_local CallRecord g_record{};

}  // namespace

void cudnn_call_record_note(const char* name) {
  g_record.names[g_record.total % kKept] = name;
  ++g_record.total;
}

void cudnn_call_record_clear() { g_record.total = 0; }

int cudnn_call_record_size() {
  return g_record.total < kKept ? (int)g_record.total : kKept;
}

const char* cudnn_call_record_at(int i) {
  const int n = cudnn_call_record_size();
  if (i < 0 || i >= n) return nullptr;
  const long long first = g_record.total - n;
  return g_record.names[(first + i) % kKept];
}

int cudnn_call_record_count(const char* name) {
  if (!name) return 0;
  int count = 0;
  for (int i = 0; i < cudnn_call_record_size(); ++i)
    if (std::strcmp(cudnn_call_record_at(i), name) == 0) ++count;
  return count;
}

}  // namespace qdev
