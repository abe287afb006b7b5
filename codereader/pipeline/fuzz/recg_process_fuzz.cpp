// A random configuration list, image and engine answers (detection rows
// with any floats: NaN, corners off the image, huge values; class scores)
// through CodeRecg_SetConfig and CodeRecg_Process on the scripted engine:
// a status back, nothing read or written outside the buffers.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "codereader/pipeline/code_recg.h"
#include "testkit/znann_script.h"

namespace {

struct Bytes {
  const uint8_t* p;
  size_t n;
  uint32_t u8() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint32_t u32() { return u8() | u8() << 8 | u8() << 16 | u8() << 24; }
  float f32() {
    const uint32_t v = u32();
    float f;
    memcpy(&f, &v, 4);
    return f;
  }
};

constexpr int32_t kMaxW = 256, kMaxH = 160;

struct World {
  uint32_t word = 0;
  CodeRecgTraceWord tw{&word};
  CodeRecgDebugRecord* debug = new CodeRecgDebugRecord();
  CodeRecgTrace trace{1, &tw, debug};
  std::vector<std::vector<uint8_t>> bytes;
  CodeRecgModelBuffer buffers[kRecgModelCount]{};
  CodeRecgModelInstance* model = nullptr;
  CodeRecgInstance* inst = nullptr;
  std::vector<char> texts = std::vector<char>(200 * 256);
  std::vector<int32_t> symbols = std::vector<int32_t>(200 * 256);
  CodeRecgResult results[kRecgMaxResults]{};
  CodeRecgMemTab mt{}, it{};  // the blocks stay for the whole run

  static void allocate(CodeRecgMemTab* tab) {
    for (auto& e : tab->entry)
      if (e.size != 0) e.base = aligned_alloc(128, e.size);
  }
  World() {
    for (int32_t k = 0; k < kRecgModelCount; ++k) {
      bytes.push_back(znann::znann_model_bytes(k));
      buffers[k].data = bytes.back().data();
      buffers[k].size = (int32_t)bytes.back().size();
    }
    CodeRecgModelParam mp{255};
    CodeRecg_GetModelMemSize(&mp, buffers, &mt, &trace);
    allocate(&mt);
    CodeRecg_CreateModel(&mp, buffers, &mt, &model, &trace);
    CodeRecgCreateParam cp{kMaxW, kMaxH, 255, 1, model};
    CodeRecg_GetMemSize(&cp, &it, &trace);
    allocate(&it);
    CodeRecg_Create(&cp, &it, &inst, &trace);
    for (int i = 0; i < kRecgMaxResults; ++i) {
      results[i].text = &texts[(size_t)i * 256];
      results[i].symbols = &symbols[(size_t)i * 256];
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  World& w = *world;
  if (w.inst == nullptr || size < 16) return 0;
  Bytes b{data, size};
  // Configuration: any count, pairs of any key and value; then no budget so
  // that runs do not depend on time.
  CodeRecgConfigList list{};
  list.count = b.u8() % 20;
  for (uint32_t i = 0; i < list.count && i < 256; ++i) {
    list.pair[i].key = b.u8() % 17;
    list.pair[i].value = b.u8() % 3 == 0 ? b.u32() : b.u8();
  }
  CodeRecg_SetConfig(w.inst, 2, &list, 2052, &w.trace);
  CodeRecgConfigPair zero{kRecgKeyWaitingTime, 0};
  CodeRecg_SetConfig(w.inst, 1, &zero, 8, &w.trace);
  // Image.
  const int32_t iw = 1 + (int32_t)(b.u8() % (kMaxW + 8)), ih = 1 + (int32_t)(b.u8() % (kMaxH + 8));
  const int32_t stride = iw + (int32_t)(b.u8() % 5) - 1;
  std::vector<uint8_t> px((size_t)(stride > 0 ? stride : 1) * ih);
  for (size_t i = 0; i < px.size(); ++i) px[i] = (uint8_t)(b.u8() ^ (i * 37));
  // Engine answers: detection rows and score rows from the rest.
  std::vector<std::vector<float>> rows(b.u8() % 24, std::vector<float>(11));
  for (auto& r : rows)
    for (float& f : r) f = b.u8() < 64 ? b.f32() : (float)b.u8() / 200.0f;
  std::vector<float> scores(101);
  for (float& f : scores) f = b.u8() < 16 ? b.f32() : (float)b.u8() / 255.0f;
  const int32_t refuse = b.u8() < 8 ? (int32_t)(b.u8() % 3) : -1;
  auto& s = znann::znann_script();
  s.calls.clear();
  s.refuse_model = refuse;
  s.answer = [&rows, &scores](const znann::ScriptCall& c) {
    if (c.model == 0) return znann::znann_rows(rows);
    znann::ScriptAnswer a;
    a.width = c.model == 1 ? 101 : 66;
    a.blobs.emplace_back(scores.begin(), scores.begin() + a.width);
    return a;
  };
  CodeRecgInput in{};
  in.tag = 1;
  in.image.format = 1;
  in.image.width = iw;
  in.image.height = ih;
  in.image.stride[0] = stride;
  in.image.plane[0] = px.data();
  CodeRecgOutput out{};
  out.results = w.results;
  const int32_t st = CodeRecg_Process(w.inst, kRecgProcessKey, &in, kRecgInputSize, &out, 200,
                                      &w.trace);
  if (st == 0 && (out.count < 0 || out.count > 200)) abort();
  s.answer = nullptr;
  return 0;
}
