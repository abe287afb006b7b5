#pragma once
// Shared pieces of the flaw module tests: a trace, model buffers from the
// flaw-model writer, and model blocks in guard buffers of the queried sizes.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "testkit/cnn_flaw_model_writer.h"
#include "testkit/cnn_flaw_net.h"
#include "testkit/guard_buffer.h"
#include "zrkcnn/flaw/flaw_model.h"
#include "zrkcnn/flaw/zrkcnn_flaw.h"

namespace flaw_test {

using zrk_test::Bytes;

struct Trace {
  int32_t step = 0;
  std::vector<uint8_t> scratch = std::vector<uint8_t>(64);
  ZRKCNN_FLAW_TRACE t{&step, scratch.data(), 64};
  const ZRKCNN_FLAW_TRACE* get() const { return &t; }
};

// A small engine network: the testkit's flaw-style net on a 1-channel image.
inline zrk_test::CnnModel small_net(int32_t c = 1) {
  zrk_test::FlawNetShape s;
  s.c = c;
  s.h = 32;
  s.w = 32;
  return zrk_test::cnn_flaw_net(s).model;
}

inline ZRKCNN_FLAW_MODEL_PARAM param_of(Bytes& b) { return {b.data(), (int32_t)b.size()}; }

// Model blocks of exactly the sizes in the table (guarded at their ends).
struct ModelBlocks {
  std::vector<std::unique_ptr<zrk_test::GuardBuffer>> blocks;
  ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT] = {};
  explicit ModelBlocks(const ZRK_MEM_TAB* query, int64_t less0 = 0, int64_t less1 = 0,
                       int64_t less2 = 0) {
    memcpy(tab, query, sizeof(tab));
    const int64_t less[3] = {less0, less1, less2};
    for (int i = 0; i < 3; ++i) {
      tab[i].size = (uint64_t)((int64_t)tab[i].size - less[i]);
      blocks.push_back(std::make_unique<zrk_test::GuardBuffer>(tab[i].size ? tab[i].size : 128, 128));
      memset(blocks.back()->data(), 0xCD, blocks.back()->size());
      tab[i].base = blocks.back()->data();
    }
  }
};

// Query, lay out and create; returns the create's status.
inline int32_t create_model(Bytes& buf, std::unique_ptr<ModelBlocks>* out, void** handle) {
  Trace tr;
  ZRKCNN_FLAW_MODEL_PARAM p = param_of(buf);
  ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT];
  const int32_t q = ZRKCNN_FLAW_GetModelMemSize(&p, tab, tr.get());
  if (q != 0) return q;
  *out = std::make_unique<ModelBlocks>(tab);
  return ZRKCNN_FLAW_CreateModel(&p, (*out)->tab, handle, tr.get());
}

}  // namespace flaw_test
