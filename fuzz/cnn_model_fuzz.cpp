// Fuzz target: the input is a first-engine model container in any stored
// form. Sizing and reading must agree: a model that measures must read with a
// copy and a layer table of exactly the measured sizes, and one that does not
// must not read; the view must stay inside the image it points into, and the
// caller's bytes must not change. A container that reads is then made into a
// model and, at the input shapes it declares, sized, created and run once:
// any sanitizer report there (undefined behaviour included, which does not
// recover in this build) aborts as well.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "libcnn/net/cnn_model_crypt.h"
#include "libcnn/net/cnn_model_file.h"
#include "libcnn/net/cnn_net.h"

namespace {

namespace crypt = cnn_model_crypt;

// Layer tables beyond this are not tried when the sizing failed (a read would
// stop at the table size instead of at the fault).
constexpr int32_t kTryLayers = 512;

void check(bool ok) {
  if (!ok) abort();
}

bool inside(const void* p, uint64_t n, const cnn_model_view& v) {
  const uint8_t* b = (const uint8_t*)p;
  return b >= v.image && n <= v.image_size && (uint64_t)(b - v.image) <= v.image_size - n;
}

void check_name(const char* s, const cnn_model_view& v) {
  check(s != nullptr && inside(s, 1, v));
  const uint64_t room = v.image_size - (uint64_t)((const uint8_t*)s - v.image);
  const void* nul = memchr(s, 0, room < CNN_NAME_LEN ? room : CNN_NAME_LEN);
  check(nul != nullptr && nul != s);
}

void check_view(const cnn_model_view& v, const cnn_model_file_info& info) {
  check(v.form == info.form && v.layer_num == info.layer_num);
  check(v.header.input_num >= 1 && v.header.input_num <= CNN_MODEL_MAX_INPUTS);
  if (v.header.mean_count > 0) check(inside(v.header.mean_data, v.header.mean_count * 4, v));
  for (int32_t i = 0; i < v.layer_num; ++i) {
    const cnn_model_layer& l = v.layers[i];
    check_name(l.name, v);
    check_name(l.type, v);
    if (l.hyperparams) {
      check(inside(l.hyperparams, l.hyperparams_size, v));
      check(memchr(l.hyperparams, 0, l.hyperparams_size) != nullptr);
    }
    if (l.paramblobs) check(inside(l.paramblobs, l.paramblobs_size, v));
    check(l.bottom_num >= 0 && l.bottom_num <= CNN_MODEL_MAX_BOTTOMS);
    check(l.top_num >= 0 && l.top_num <= CNN_MODEL_MAX_TOPS);
    for (int32_t t = 0; t < l.top_num; ++t) check_name(l.top_names[t], v);
    for (int32_t k = 0; k < l.bottom_num; ++k) {
      check_name(l.bottom_names[k], v);
      const int32_t layer = l.bottom_refs[k] & 0xFFFF, top = l.bottom_refs[k] >> 16;
      check(layer < i && top < v.layers[layer].top_num);
      check(strcmp(v.layers[layer].top_names[top], l.bottom_names[k]) == 0);
    }
  }
  if (v.trailing_size > 0) check(inside(v.trailing, v.trailing_size, v));
}

// Blocks for three entries, each at most kMaxBlock bytes (larger plans are
// not tried: the run would only be slow).
constexpr uint64_t kMaxBlock = 64u << 20;

struct blocks {
  std::unique_ptr<uint8_t[]> mem[CNN_MEM_TAB_NUM];
  bool grant(mem_tab tab[CNN_MEM_TAB_NUM]) {
    for (int e = 0; e < CNN_MEM_TAB_NUM; ++e) {
      if (tab[e].size > kMaxBlock) return false;
      mem[e].reset(new uint8_t[tab[e].size + 128]);
      const uintptr_t at = (reinterpret_cast<uintptr_t>(mem[e].get()) + 127) & ~uintptr_t(127);
      tab[e].base = reinterpret_cast<void*>(at);
    }
    return true;
  }
};

// Model, then one instance at the declared input shapes, then one run on
// zero inputs. Refusals are fine; only what the sanitizers see counts.
void make_and_run(const uint8_t* p, size_t size, const cnn_model_view& view) {
  const cnn_net_model_src src{p, size, 1};
  mem_tab mtab[CNN_MEM_TAB_NUM]{};
  if (CNN_NET_get_model_memsize(&src, mtab) != CNN_STATUS_OK) return;
  blocks mb;
  if (!mb.grant(mtab)) return;
  cnn_net_model* model = nullptr;
  if (CNN_NET_create_model(&src, mtab, &model) != CNN_STATUS_OK) return;

  cnn_net_create_req req{};
  req.model = model;
  req.input_num = view.header.input_num;
  req.input_pixel_format = CNN_PIXEL_PLANAR;
  std::vector<std::vector<float>> inputs;
  cnn_lib_input_desc in[CNN_MODEL_MAX_INPUTS]{};
  for (int32_t i = 0; i < req.input_num; ++i) {
    const cnn_model_input_shape& s = view.header.input_shape[i];
    if (s.ndims != 4 && s.ndims != 5) return;
    uint64_t count = 1;
    for (int32_t k = 0; k < s.ndims; ++k) {
      if (s.shape[k] < 1) return;
      count *= (uint64_t)s.shape[k];
      if (count > (1u << 20)) return;
    }
    req.input_ndims[i] = s.ndims;
    for (int32_t k = 0; k < 5; ++k) req.input_shape[i][k] = s.shape[k];
    inputs.emplace_back((size_t)count, 0.0f);
    in[i].ndims = s.ndims;
    for (int32_t k = 0; k < 5; ++k) in[i].shape[k] = s.shape[k];
    in[i].data_type = CNN_INPUT_FLT32;
    in[i].mem_location = CNN_INPUT_MEM_HOST;
    in[i].pixel_format = CNN_PIXEL_PLANAR;
    in[i].data = inputs.back().data();
  }
  mem_tab ntab[CNN_MEM_TAB_NUM]{};
  if (CNN_NET_get_memsize(&req, ntab) == CNN_STATUS_OK) {
    blocks nb;
    cnn_net* net = nullptr;
    if (nb.grant(ntab) && CNN_NET_create(&req, ntab, &net) == CNN_STATUS_OK) {
      cnn_net_output out[CNN_NET_MAX_OUTPUTS];
      int32_t out_num = 0;
      (void)CNN_NET_process(net, in, req.input_num, -1, out, CNN_NET_MAX_OUTPUTS, &out_num);
      CNN_NET_release(net);
    }
  }
  check(CNN_NET_release_model(model) == CNN_STATUS_OK);
}

uint32_t load_u32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

bool is_package(const uint8_t* d, size_t n) {
  return n >= crypt::kPackageHeaderSize + crypt::kInfoSize &&
         load_u32(d + crypt::kPackageTagOffset) == crypt::kPackageTag &&
         load_u32(d + crypt::kPackageInfoSizeOffset) == crypt::kInfoSize &&
         crypt::kPackageHeaderSize + crypt::kInfoSize +
                 load_u32(d + crypt::kPackageModelSizeOffset) ==
             n;
}

bool is_marked(const uint8_t* d, size_t n) {
  return n >= crypt::kMarkSize && load_u32(d) == 0xFFFFFFFFu;
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

// Mutates the plain image inside a marked or packaged model and encodes it
// again (a package's model size word follows), so that key texts the reader
// compares against can be spliced in. One mutation in eight works on the
// stored bytes.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  if ((seed & 7) != 0 && is_marked(data, size) && max_size > crypt::kMarkSize) {
    for (size_t i = crypt::kMarkSize; i < size; ++i) data[i] = crypt::unmark_byte(data[i]);
    const size_t n =
        crypt::kMarkSize + LLVMFuzzerMutate(data + crypt::kMarkSize, size - crypt::kMarkSize,
                                            max_size - crypt::kMarkSize);
    for (size_t i = crypt::kMarkSize; i < n; ++i) data[i] = crypt::mark_byte(data[i]);
    return n;
  }
  const size_t head = crypt::kPackageHeaderSize + crypt::kInfoSize;
  if ((seed & 7) != 0 && is_package(data, size) && max_size > head) {
    uint8_t* payload = data + crypt::kPackageHeaderSize;
    for (size_t i = 0; i < size - crypt::kPackageHeaderSize; ++i)
      payload[i] ^= crypt::package_mask(i);
    const size_t n = head + LLVMFuzzerMutate(data + head, size - head, max_size - head);
    for (size_t i = 0; i < n - crypt::kPackageHeaderSize; ++i) payload[i] ^= crypt::package_mask(i);
    const uint32_t model = (uint32_t)(n - head);
    memcpy(data + crypt::kPackageModelSizeOffset, &model, 4);
    return n;
  }
  return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<cnn_model_layer> table(kTryLayers);
  // An exact-size copy: any read past the end is caught by the sanitizer.
  std::vector<uint8_t> buf(data, data + size);
  const uint8_t* p = buf.empty() ? (const uint8_t*)"" : buf.data();

  cnn_model_file_info info;
  const int32_t st = cnn_model_file_measure(p, size, 1, &info);
  check(size == 0 || memcmp(buf.data(), data, size) == 0);
  cnn_model_view view;
  if (st != CNN_STATUS_OK) {
    std::vector<uint8_t> copy(size + 1);
    check(cnn_model_file_read(p, size, 1, copy.data(), copy.size(), table.data(), kTryLayers,
                              &view) != CNN_STATUS_OK);
    return 0;
  }
  check(info.layer_num >= 1 && info.layer_num <= CNN_MODEL_MAX_LAYERS);
  check(info.copy_size <= size);
  std::vector<uint8_t> copy(info.copy_size);
  std::vector<cnn_model_layer> layers(info.layer_num);
  check(cnn_model_file_read(p, size, 1, copy.empty() ? nullptr : copy.data(), copy.size(),
                            layers.data(), info.layer_num, &view) == CNN_STATUS_OK);
  check(size == 0 || memcmp(buf.data(), data, size) == 0);
  check_view(view, info);
  make_and_run(p, size, view);
  check(size == 0 || memcmp(buf.data(), data, size) == 0);
  return 0;
}
