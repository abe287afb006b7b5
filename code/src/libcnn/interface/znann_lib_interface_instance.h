// A ZNANN_ instance: the net and, when the create record names a worker
// count, the worker pool that runs the instance's grid loops, both in the
// caller's entry [0] ahead of the net's own records.
#pragma once

#include <cstdint>

#include "libcnn/interface/znann_lib_interface.h"
#include "libcnn/net/cnn_net.h"
#include "support/thread/zrk_thread.h"

struct znann_instance {
  uint32_t magic;
  cnn_net* net;           // released with the instance (and a context it laid)
  ZRKTHREAD_HANDLE pool;  // null: the process-wide pool (processor count)
};

// Bytes of entry [0] in front of the net's part; 0 when workers is out of range.
uint64_t znann_instance_prefix(int32_t workers);

// tab: the granted entries. The net gets entry [0] less the prefix.
int32_t znann_instance_create(const cnn_net_create_req* req, int32_t workers,
                              const mem_tab tab[ZNANN_MEM_TAB_NUM], znann_instance** inst);

// Null unless handle is a live instance.
znann_instance* znann_instance_from(void* handle);

// Releases the net (the handles of a context it laid) and stops the
// workers; the memory stays the caller's.
void znann_instance_release(znann_instance* inst);
