// Laying and ending a ZNANN_ instance.
#include "libcnn/interface/znann_lib_interface_instance.h"

#include <new>

#include "libcnn/interface/znann_lib_interface_records.h"
#include "libcnn/net/cnn_log.h"
#include "libcuda/qdev_context.h"
#include "libcuda/qdev_workers.h"

namespace {

// Divides entry [0] between the instance record, an optional worker pool and the net, builds the
// pool and the net, and writes the record once both exist. znann_instance_prefix and
// znann_instance_create take their offsets from the same layout function, so one worker count
// gives one prefix in both. The magic word in the record is what lets znann_instance_from tell a
// live instance from another handle.
constexpr uint32_t kMagic = 0x4E414E5Au;  // "ZNAN"
static_assert((int)ZNANN_MAX_WORKERS <= (int)ZRKTHREAD_MAX_THREADS, "worker item range");

// Rounds up to a multiple of 128: 1 gives 128, 128 stays 128, 129 gives 256.
uint64_t round128(uint64_t bytes) { return (bytes + 127) & ~uint64_t(127); }

// Where the parts of the prefix lie in entry [0].
struct prefix_layout {
  uint64_t pool;  // offset of the pool; 0 without a worker item
  int32_t pool_size;
  int32_t pool_align;
  uint64_t total;
};

bool layout(int32_t workers, prefix_layout* l) {
  *l = prefix_layout{};
  if (workers < 0 || workers > ZNANN_MAX_WORKERS) return false;
  uint64_t at = round128(sizeof(znann_instance));
  if (workers > 0) {
    // The pool starts at a multiple of 128 from a base aligned to 128, so a pool that asks for a
    // stricter alignment could not be placed and is refused.
    if (ZRKTHREAD_GetMemSize(workers, &l->pool_size, &l->pool_align) != 0 || l->pool_size <= 0 ||
        l->pool_align > ZNANN_ALIGN)
      return false;
    l->pool = at;
    at += round128((uint64_t)l->pool_size);
  }
  l->total = at;
  return true;
}

// The net gives back the handles of a context it laid for itself.
void end_parts(cnn_net* net, ZRKTHREAD_HANDLE pool) {
  // The net goes first, while the pool it was given still exists.
  if (net != nullptr) CNN_NET_release(net);
  if (pool != nullptr) ZRKTHREAD_Destroy(pool);
}

}  // namespace

uint64_t znann_instance_prefix(int32_t workers) {
  prefix_layout l;
  return layout(workers, &l) ? l.total : 0;
}

int32_t znann_instance_create(const cnn_net_create_req* req, int32_t workers,
                              const mem_tab tab[ZNANN_MEM_TAB_NUM], znann_instance** inst) {
  mem_tab net_tab[CNN_MEM_TAB_NUM];
  int32_t st = znann_granted_tab(tab, net_tab);
  if (st != CNN_STATUS_OK) return st;
  prefix_layout l;
  if (!layout(workers, &l)) return CNN_STATUS_BAD_ARG;
  if (net_tab[0].size < l.total) {
    CNN_LOG_STEP("instance record does not fit entry 0", CNN_STATUS_MEM_FAIL);
    return CNN_STATUS_MEM_FAIL;
  }
  uint8_t* base = static_cast<uint8_t*>(net_tab[0].base);
  net_tab[0].base = base + l.total;
  // Cannot wrap below zero, since the size was compared with the prefix above; the net may be left
  // with 0 bytes.
  net_tab[0].size -= l.total;

  ZRKTHREAD_HANDLE pool = nullptr;
  if (l.pool != 0 &&
      ZRKTHREAD_Create(workers, base + l.pool, l.pool_size, l.pool_align, &pool) != 0) {
    CNN_LOG_STEP("ZRKTHREAD_Create", CNN_STATUS_MEM_FAIL);
    return CNN_STATUS_MEM_FAIL;
  }
  cnn_net* net = nullptr;
  {
    // Kernels the net runs while it is laid use the instance's workers too.
    qdev::workers_scope scope(pool);
    st = CNN_NET_create(req, net_tab, &net);
  }
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("CNN_NET_create", st);
    end_parts(nullptr, pool);
    return st;
  }
  znann_instance* made = new (base) znann_instance{};
  made->magic = kMagic;
  made->net = net;
  made->pool = pool;
  *inst = made;
  return CNN_STATUS_OK;
}

znann_instance* znann_instance_from(void* handle) {
  znann_instance* inst = static_cast<znann_instance*>(handle);
  if (inst == nullptr || inst->magic != kMagic) return nullptr;
  return inst;
}

void znann_instance_release(znann_instance* inst) {
  if (inst == nullptr) return;
  // Cleared before the parts end, so znann_instance_from gives null for this handle from here on.
  inst->magic = 0;
  end_parts(inst->net, inst->pool);
  inst->net = nullptr;
  inst->pool = nullptr;
}
