// The kept filters: regions by start address, each with the packed forms
// made of it so far. A region kept again, or forgotten, takes its forms
// along; a form packed while that happened is not handed out.
#include "libcuda/host/dnn_kept_filters.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "libcuda/qdev_host.h"

namespace qdev {
namespace host_dnn {
namespace {

// Values a form checks at every use: a filter whose memory was given back
// without forgetting it, and now holds another filter, is packed anew.
constexpr uint64_t kProbes = 32;

struct Form {
  int64_t groups, M, K;
  const float* w;
  KeptPacked data;
  uint32_t probe[kProbes];
};

struct Region {
  uintptr_t end;
  uint64_t serial;  // which keeping of the region this is
  std::vector<Form> forms;
};

std::mutex g_lock;
std::map<uintptr_t, Region> g_regions;
uint64_t g_serial = 0;

uintptr_t end_of(uintptr_t at, size_t bytes) {
  return bytes > UINTPTR_MAX - at ? UINTPTR_MAX : at + bytes;
}

// Under g_lock: every region that overlaps [at, end) goes.
void drop(uintptr_t at, uintptr_t end) {
  auto it = g_regions.upper_bound(at);
  if (it != g_regions.begin() && std::prev(it)->second.end > at) --it;
  while (it != g_regions.end() && it->first < end) it = g_regions.erase(it);
}

// Under g_lock: the region holding [at, end), or null.
Region* holding(uintptr_t at, uintptr_t end) {
  auto it = g_regions.upper_bound(at);
  if (it == g_regions.begin()) return nullptr;
  --it;
  return it->second.end < end ? nullptr : &it->second;
}

// The bits at kProbes places spread over the filter's floats, the last among them.
void read_probe(const float* w, uint64_t floats, uint32_t* out) {
  for (uint64_t i = 0; i < kProbes; ++i)
    std::memcpy(out + i, w + (floats - 1) * i / (kProbes - 1), sizeof(float));
}

// Under g_lock: the form of that shape, dropped when its probe no longer matches.
const Form* form_of(Region& r, const float* w, int64_t groups, int64_t M, int64_t K,
                    uint64_t floats) {
  for (size_t i = 0; i < r.forms.size(); ++i) {
    const Form& f = r.forms[i];
    if (f.w != w || f.groups != groups || f.M != M || f.K != K) continue;
    uint32_t now[kProbes];
    read_probe(w, floats, now);
    if (std::memcmp(now, f.probe, sizeof(now)) == 0) return &f;
    r.forms.erase(r.forms.begin() + (ptrdiff_t)i);
    return nullptr;
  }
  return nullptr;
}

}  // namespace

KeptPacked kept_packed_filter(const float* w, int64_t groups, int64_t M, int64_t K,
                              PackFilterFn pack, void* ctx) {
  if (!w || groups < 1 || M < 1 || K < 1) return nullptr;
  const uint64_t floats = (uint64_t)groups * (uint64_t)M * (uint64_t)K;
  if (floats > SIZE_MAX / sizeof(float)) return nullptr;
  const uintptr_t at = reinterpret_cast<uintptr_t>(w);
  const uintptr_t end = end_of(at, (size_t)floats * sizeof(float));
  uint64_t serial = 0;
  {
    std::lock_guard<std::mutex> g(g_lock);
    Region* r = holding(at, end);
    if (!r) return nullptr;
    if (const Form* f = form_of(*r, w, groups, M, K, floats)) return f->data;
    serial = r->serial;
  }
  // Packed outside the lock: a large filter runs on the workers, and other
  // threads' convolutions should not wait for it.
  std::shared_ptr<std::vector<float>> made;
  try {
    made = std::make_shared<std::vector<float>>((size_t)floats);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  Form form{groups, M, K, w, made, {}};
  read_probe(w, floats, form.probe);
  pack(ctx, made->data());
  std::lock_guard<std::mutex> g(g_lock);
  Region* r = holding(at, end);
  if (!r || r->serial != serial) return nullptr;
  if (const Form* f = form_of(*r, w, groups, M, K, floats)) return f->data;
  try {
    r->forms.push_back(form);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return made;
}

}  // namespace host_dnn

cudnnStatus_t host_keep_filter(const void* w, size_t bytes) {
  if (!w || bytes == 0) return CUDNN_STATUS_BAD_PARAM;
  const uintptr_t at = reinterpret_cast<uintptr_t>(w);
  const uintptr_t end = host_dnn::end_of(at, bytes);
  std::lock_guard<std::mutex> g(host_dnn::g_lock);
  host_dnn::drop(at, end);
  try {
    host_dnn::g_regions.emplace(at, host_dnn::Region{end, ++host_dnn::g_serial, {}});
  } catch (const std::bad_alloc&) {
    return CUDNN_STATUS_INTERNAL_ERROR_HOST_ALLOCATION_FAILED;
  }
  return CUDNN_STATUS_SUCCESS;
}

void host_forget_filters(const void* at, size_t bytes) {
  if (!at || bytes == 0) return;
  const uintptr_t a = reinterpret_cast<uintptr_t>(at);
  std::lock_guard<std::mutex> g(host_dnn::g_lock);
  host_dnn::drop(a, host_dnn::end_of(a, bytes));
}

}  // namespace qdev
