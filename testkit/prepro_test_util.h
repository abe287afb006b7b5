#pragma once
// Handles of the pre-processing library over blocks that end at guard pages.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "imaging/prepro/zrkprepro.h"
#include "testkit/guard_buffer.h"

namespace prepro_test {

inline ZRKPREPRO_CREATE_PARAM make_param(uint32_t flags, int32_t w, int32_t h,
                                         uint32_t shape_mask = 0, uint32_t threads = 1) {
  ZRKPREPRO_CREATE_PARAM p;
  memset(&p, 0, sizeof(p));
  p.max_w = w;
  p.max_h = h;
  p.flags = flags;
  p.size2_w = w;
  p.size2_h = h;
  p.shape_mask = shape_mask;
  p.threads = threads;
  return p;
}

// Two blocks of the given sizes (a size of 0 gets no block), 128-aligned,
// each ending right before a guard page.
class Blocks {
 public:
  Blocks(uint64_t size0, uint64_t size1) {
    memset(tabs_, 0, sizeof(tabs_));
    const uint64_t sizes[2] = {size0, size1};
    for (int k = 0; k < 2; ++k) {
      tabs_[k].size = sizes[k];
      tabs_[k].alignment = ZRK_MEM_ALIGN;
      tabs_[k].space = ZRK_MEM_HOST;
      if (sizes[k] == 0) continue;
      bufs_[k].reset(new zrk_test::GuardBuffer((size_t)sizes[k], ZRK_MEM_ALIGN));
      tabs_[k].base = bufs_[k]->data();
    }
  }
  ZRK_MEM_TAB* tabs() { return tabs_; }

 private:
  ZRK_MEM_TAB tabs_[ZRK_MEM_TAB_COUNT];
  std::unique_ptr<zrk_test::GuardBuffer> bufs_[2];
};

// A handle created over exactly the memory the query asks for; destroyed on
// scope exit.
class Handle {
 public:
  explicit Handle(const ZRKPREPRO_CREATE_PARAM& p) {
    ZRK_MEM_TAB t[ZRK_MEM_TAB_COUNT];
    status_ = ZRKPREPRO_GetMemSize(&p, t);
    if (status_ != ZRK_OK) return;
    blocks_.reset(new Blocks(t[0].size, t[1].size));
    status_ = ZRKPREPRO_Create(&p, blocks_->tabs(), &h_);
  }
  ~Handle() {
    if (h_) ZRKPREPRO_Destroy(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  int32_t status() const { return status_; }
  ZRKPREPRO_HANDLE* get() { return h_; }
  ZRKPREPRO_HANDLE* operator->() { return h_; }
  ZRKPREPRO_HANDLE** slot() { return &h_; }

 private:
  int32_t status_ = -1;
  std::unique_ptr<Blocks> blocks_;
  ZRKPREPRO_HANDLE* h_ = nullptr;
};

}  // namespace prepro_test
