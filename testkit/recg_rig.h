/*
 * Walks the CodeRecg calls through their create sequence: a size query fills a memory table,
 * blocks are allocated to fit it, and the create call takes the table. make does this for the
 * model and then for an instance built on that model, so it must succeed before set or process is
 * used. One trace and one output record serve the calls of a rig. The destructor releases what was
 * created and fails the test if the scripted engine noted a fault.
 */
#pragma once
// Fixture of the code-reading tests: tagged model buffers, caller blocks,
// the model and per-image instances on the scripted engine, and 200 result
// records with their buffers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "codereader/pipeline/code_recg.h"
#include "testkit/znann_script.h"

namespace recg_test {

struct Blocks {
  CodeRecgMemTab tab{};
  std::vector<std::unique_ptr<uint8_t, void (*)(void*)>> owned;
  // Allocates every entry (minus `less` bytes for entry `short_entry`).
  void allocate(int short_entry = -1, uint64_t less = 0) {
    for (int k = 0; k < 4; ++k) {
      CodeRecgMemEntry& e = tab.entry[k];
      if (e.size == 0) continue;
      const uint64_t size = k == short_entry ? e.size - less : e.size;
      // aligned_alloc wants a size that is a multiple of the alignment, so 999 bytes become 1024,
      // while the table entry still states 999.
      void* p = aligned_alloc(128, (size + 127) & ~(uint64_t)127);
      owned.emplace_back(static_cast<uint8_t*>(p), free);
      e.base = p;
      e.size = size;
    }
  }
};

struct Rig {
  uint32_t word = 0;
  CodeRecgTraceWord tw{&word};
  std::unique_ptr<CodeRecgDebugRecord> debug{new CodeRecgDebugRecord()};
  CodeRecgTrace trace{1, &tw, debug.get()};
  std::vector<std::vector<uint8_t>> bytes;
  CodeRecgModelBuffer buffers[kRecgModelCount]{};
  Blocks model_blocks, blocks;
  CodeRecgModelInstance* model = nullptr;
  CodeRecgInstance* inst = nullptr;
  std::vector<char> texts = std::vector<char>(200 * 256);
  std::vector<int32_t> symbols = std::vector<int32_t>(200 * 256);
  CodeRecgResult results[kRecgMaxResults]{};
  CodeRecgOutput output{};

  Rig() {
    znann::znann_script_reset();
    for (int32_t k = 0; k < kRecgModelCount; ++k) {
      // Growing the outer vector moves the inner ones, which keep their heap storage, so data
      // pointers taken in earlier rounds stay valid.
      bytes.push_back(znann::znann_model_bytes(k));
      buffers[k].data = bytes.back().data();
      buffers[k].size = (int32_t)bytes.back().size();
    }
    for (int i = 0; i < kRecgMaxResults; ++i) {
      // Result i gets 256 chars and 256 symbol slots from index i * 256 on, so result 3 starts at
      // 768.
      results[i].text = &texts[(size_t)i * 256];
      results[i].symbols = &symbols[(size_t)i * 256];
    }
    output.results = results;
  }
  ~Rig() {
    // The instance was created on the model, so it goes first; the blocks under both are members
    // and are freed after this body.
    if (inst != nullptr) CodeRecg_Release(inst, &trace);
    if (model != nullptr) CodeRecg_ReleaseModel(model, &trace);
    // Every record the library handed the engine passed its checks.
    const auto& faults = znann::znann_script().faults;
    // The message is evaluated on failure alone, so faults[0] is not read from an empty list.
    EXPECT_TRUE(faults.empty()) << faults.size() << " engine faults, first: " << faults[0];
  }

  int32_t make_model(uint32_t mask) {
    CodeRecgModelParam p{mask};
    int32_t st = CodeRecg_GetModelMemSize(&p, buffers, &model_blocks.tab, &trace);
    if (st != 0) return st;
    model_blocks.allocate();
    return CodeRecg_CreateModel(&p, buffers, &model_blocks.tab, &model, &trace);
  }
  // Captures the current model pointer, so make_model has to come first.
  CodeRecgCreateParam create_param(int32_t w, int32_t h, int32_t mask) {
    return CodeRecgCreateParam{w, h, mask, 1, model};
  }
  int32_t make(int32_t w, int32_t h, uint32_t mask = 255) {
    int32_t st = make_model(mask);
    if (st != 0) return st;
    CodeRecgCreateParam p = create_param(w, h, (int32_t)mask);
    st = CodeRecg_GetMemSize(&p, &blocks.tab, &trace);
    if (st != 0) return st;
    blocks.allocate();
    return CodeRecg_Create(&p, &blocks.tab, &inst, &trace);
  }
  int32_t set(uint32_t key, uint32_t value) {
    CodeRecgConfigPair pair{key, value};
    return CodeRecg_SetConfig(inst, 1, &pair, 8, &trace);
  }
  int32_t process(const uint8_t* pixels, int32_t w, int32_t h, int32_t stride) {
    CodeRecgInput in{};
    in.tag = 1;
    in.image.format = 1;
    in.image.width = w;
    in.image.height = h;
    in.image.stride[0] = stride;
    in.image.plane[0] = const_cast<uint8_t*>(pixels);
    return CodeRecg_Process(inst, kRecgProcessKey, &in, kRecgInputSize, &output, 200, &trace);
  }
};

// An aligned grey image.
struct Image {
  std::unique_ptr<uint8_t, void (*)(void*)> px{nullptr, free};
  int32_t w, h, stride;
  Image(int32_t width, int32_t height, int32_t pitch, uint8_t value = 200)
      : w(width), h(height), stride(pitch) {
    const size_t bytes = ((size_t)pitch * height + 127) & ~(size_t)127;
    px.reset(static_cast<uint8_t*>(aligned_alloc(128, bytes)));
    memset(px.get(), value, bytes);
  }
};

}  // namespace recg_test
