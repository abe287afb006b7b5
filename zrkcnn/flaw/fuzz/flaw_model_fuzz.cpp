// Fuzz target: the model memory query, the model information query and the
// model create on generated flaw models with mutations. The input's first
// byte picks a generated model (kind, stored bank or images, marked or
// plain, legacy); the rest are edits (offset, byte) and a cut of the
// length. The caller's buffer must never change, a query that succeeds must
// promise a create that succeeds in blocks of exactly its sizes, and
// nothing may be read or written outside the buffers (ASan).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "testkit/cnn_flaw_model_writer.h"
#include "testkit/cnn_flaw_net.h"
#include "zrkcnn/flaw/zrkcnn_flaw.h"

namespace {

using zrk_test::Bytes;

void check(bool ok) {
  if (!ok) abort();
}

std::vector<Bytes> make_models() {
  zrk_test::FlawNetShape s;
  s.c = 1;
  s.h = 32;
  s.w = 32;
  const zrk_test::CnnModel net = zrk_test::cnn_flaw_net(s).model;
  std::vector<Bytes> out;
  for (bool mark : {false, true}) {
    for (int32_t tm : {0, 2, 4}) {
      zrk_test::FlawModel m = zrk_test::flaw_plain_model(net, tm, 16, 1, 3);
      m.keys.push_back(zrk_test::flaw_bytes(":class_name:", Bytes{'o', 'k', ',', 'n', 'g'}));
      m.marked = mark;
      out.push_back(zrk_test::flaw_model_bytes(m));
    }
    for (int32_t gtype : {0, 1}) {
      zrk_test::FlawFeature f;
      f.gtype = gtype;
      f.gh = 20;
      f.gw = 18;
      f.version = "1.8";
      zrk_test::FlawModel m = zrk_test::flaw_feature_model(net, f);
      m.marked = mark;
      out.push_back(zrk_test::flaw_model_bytes(m));
    }
    zrk_test::CnnModel legacy = net;
    legacy.mean_value = std::vector<float>{0.0f};
    zrk_test::FlawModel m;
    m.net = legacy;
    m.keys = {zrk_test::flaw_int("ps:", 0), zrk_test::flaw_int("tm:", 2)};
    m.marked = mark;
    out.push_back(zrk_test::flaw_model_bytes(m));
  }
  return out;
}

// A 128-aligned block of the size asked (a multiple of 128), nothing more.
struct Block {
  uint8_t* base;
  explicit Block(uint64_t size)
      : base((uint8_t*)aligned_alloc(128, size ? (size + 127) / 128 * 128 : 128)) {}
  ~Block() { free(base); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<Bytes> models = make_models();
  if (size < 1) return 0;
  Bytes buf = models[data[0] % models.size()];
  size_t i = 1;
  if (i + 4 <= size) {
    uint32_t cut;
    memcpy(&cut, data + i, 4);
    i += 4;
    // Mostly whole buffers; sometimes a shorter one.
    if ((cut & 3) == 0) buf.resize(cut % (buf.size() + 1));
  }
  for (; i + 3 <= size && !buf.empty(); i += 3) {
    const uint32_t at = ((uint32_t)data[i] | (uint32_t)data[i + 1] << 8) * 7u;
    // Edits land near the description at the end as often as anywhere.
    const size_t pos = (data[i] & 1) ? buf.size() - 1 - at % buf.size() : at % buf.size();
    buf[pos] = data[i + 2];
  }
  // An exact-size heap copy, so that ASan sees a read past its end.
  uint8_t* copy = (uint8_t*)malloc(buf.size() ? buf.size() : 1);
  memcpy(copy, buf.data(), buf.size());
  ZRKCNN_FLAW_MODEL_PARAM param = {copy, (int32_t)buf.size()};
  int32_t step = 0;
  uint8_t scratch[64];
  ZRKCNN_FLAW_TRACE trace = {&step, scratch, sizeof(scratch)};

  std::vector<char> names(32768);
  ZRKCNN_FLAW_MODEL_INFO info = {0, names.data(), 0};
  ZRKCNN_FLAW_GetModelInfo(&param, &info, &trace);
  check(memcmp(copy, buf.data(), buf.size()) == 0);

  ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT];
  const int32_t q = ZRKCNN_FLAW_GetModelMemSize(&param, tab, &trace);
  check(memcmp(copy, buf.data(), buf.size()) == 0);
  constexpr uint64_t kMaxBlock = 256ull << 20;
  if (q == 0 && tab[0].size <= kMaxBlock && tab[1].size <= kMaxBlock &&
      tab[2].size <= kMaxBlock) {
    Block b0(tab[0].size), b1(tab[1].size), b2(tab[2].size);
    tab[0].base = b0.base;
    tab[1].base = b1.base;
    tab[2].base = b2.base;
    void* model = nullptr;
    const int32_t c = ZRKCNN_FLAW_CreateModel(&param, tab, &model, &trace);
    check(memcmp(copy, buf.data(), buf.size()) == 0);
    check(c == 0 && model == b0.base);
  }
  free(copy);
  return 0;
}
