/*
 * Builds a reader whose nets run on the scripted engine and owns the buffers it works in.
 * Construction resets the script, makes the models, lays out the handle, asks for the memory sizes
 * and creates the nets, in that order, since later steps use what earlier ones produced. A test
 * then queues answers, calls a read function and looks at the recorded calls. The script is
 * global, so two rigs must not be alive together.
 */
#pragma once
// A reader with every net created on the scripted engine (testkit/znann_script):
// models 5 to 9 made from tagged model bytes, one queued answer per net run.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "codereader/oned/code1d_reader.h"
#include "libcnn/interface/znann_lib_interface.h"
#include "testkit/znann_script.h"

namespace code1d_test {

using EngineAnswer = znann::ScriptAnswer;

inline std::vector<uint8_t> confs(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// A 128-byte aligned area of `bytes` inside `keep`.
inline uint8_t* aligned_area(std::vector<uint8_t>* keep, int64_t bytes) {
  keep->assign((size_t)bytes + 256, 0);
  const uintptr_t p = reinterpret_cast<uintptr_t>(keep->data());
  // An address 16 bytes past a boundary skips 112 bytes; on a boundary the outer mask turns 128
  // into 0. The pointer holds until keep is reassigned or destroyed.
  return keep->data() + ((128 - (p & 127)) & 127);
}

using znann::znann_list;

// Columns by classes; column t's best class classes[t] with score conf[t] / 100.
inline EngineAnswer column_answer(const std::vector<uint32_t>& classes,
                                  const std::vector<uint8_t>& conf, int32_t class_count) {
  EngineAnswer a;
  a.width = class_count;
  a.blobs.assign(1, std::vector<float>(classes.size() * (size_t)class_count, 0.001f));
  // Needs conf at least as long as classes and each class below class_count, or the access leaves
  // its vector.
  for (size_t i = 0; i < classes.size(); ++i)
    a.blobs[0][i * class_count + classes[i]] = conf[i] / 100.0f;
  return a;
}

struct ReaderRig {
  std::vector<uint64_t> block;
  std::vector<uint8_t> host, device, model_mem;
  std::vector<std::vector<uint8_t>> model_bytes;
  void* models[kCode1dNets] = {};
  Code1dReader* reader = nullptr;
  std::vector<uint8_t> strip = std::vector<uint8_t>(512 * 32);
  Code2dSize size{512, 32};
  std::deque<EngineAnswer> answers;

  explicit ReaderRig(int32_t mask = 255) {
    znann::znann_script_reset();
    // The callback holds this rig's address, so the rig must stay where it was built.
    znann::znann_script().answer = [this](const znann::ScriptCall&) {
      EngineAnswer a;
      a.status = (int32_t)0x80000003;  // nothing scripted
      if (!answers.empty()) {
        a = answers.front();
        answers.pop_front();
      }
      return a;
    };
    make_models();
    block.resize((size_t)(kCode1dReaderHandleBytes + code1d_reader_work_size()) / 8 + 1);
    EXPECT_EQ(0, code1d_reader_layout(block.data(), (int64_t)block.size() * 8, &reader));
    int64_t h = 0, d = 0;
    EXPECT_EQ(0, code1d_reader_mem_size(512, 32, mask, models, &h, &d));
    uint8_t* hb = aligned_area(&host, h);
    uint8_t* db = aligned_area(&device, d);
    EXPECT_EQ(0, code1d_reader_create(512, 32, reader, mask, models, nullptr, hb, h, db, d));
    // 512 * 7 is a multiple of 256, so without i / 512 all rows would be equal; with it each row
    // is one level above the last, modulo 256.
    for (size_t i = 0; i < strip.size(); ++i) strip[i] = (uint8_t)(i * 7 + i / 512);
  }
  ~ReaderRig() {
    // Nets go before the models they were made from, and the faults are read last so that those
    // raised by the releases count too.
    code1d_reader_release(reader);
    for (void* m : models)
      if (m != nullptr) ZNANN_ReleaseModel(m);
    EXPECT_TRUE(znann::znann_script().faults.empty()) << znann::znann_script().faults.front();
  }

  void make_models() {
    // A model gets 8192 bytes, used in slots of 4096, so each slot keeps the 128-byte alignment of
    // the area.
    uint8_t* area = aligned_area(&model_mem, kCode1dNets * 8192);
    for (int s = 0; s < kCode1dNets; ++s) {
      model_bytes.push_back(znann::znann_model_bytes(5 + s));
      ZNANN_MODEL_PARAM p{};
      p.size = (uint32_t)model_bytes.back().size();
      p.data = model_bytes.back().data();
      p.model_type = 1;
      mem_tab tab[ZNANN_MEM_TAB_NUM];
      ASSERT_EQ(1, ZNANN_GetModelMemSize(&p, tab));
      uint8_t* base = area + s * 8192;
      for (int i = 0; i < ZNANN_MEM_TAB_NUM && tab[i].size > 0; ++i) {
        ASSERT_LE(tab[i].size, 4096u);
        tab[i].base = base + i * 4096;
      }
      ASSERT_EQ(1, ZNANN_CreateModel(&p, tab, &models[s]));
    }
  }

  void push(const EngineAnswer& a) { answers.push_back(a); }
  const std::vector<znann::ScriptCall>& calls() const { return znann::znann_script().calls; }
  // Slot of the net run by call i.
  int slot_of_call(size_t i) const {
    return i < calls().size() ? calls()[i].model - 5 : -1;
  }
  uint8_t first_pixel(size_t i) const { return calls().at(i).bytes.at(0); }
};

}  // namespace code1d_test
