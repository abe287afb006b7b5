#include "scripted_znann.h"

#include <string.h>

#include <set>

namespace textrec_test {
namespace {

constexpr uint32_t kModelMagic = 0x4C444F4D;  // stamped into the engine's first block
constexpr uint32_t kNetMagic = 0x2054454E;

ZnannScript g_script;
alignas(128) unsigned char g_spare[2][128];  // engine objects of scripts without entries
std::vector<float> g_out;  // the engine's output block
std::set<void*> g_models;  // live engine models

void fault(const std::string& what) { g_script.faults.push_back(what); }

bool aligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 127u) == 0; }

void fill_table(const std::vector<ScriptEntry>& entries, mem_tab* tab) {
  memset(tab, 0, sizeof(mem_tab) * ZNANN_MEM_TAB_NUM);
  for (size_t k = 0; k < entries.size() && k < ZNANN_MEM_TAB_NUM; ++k) {
    tab[k].size = entries[k].size;
    tab[k].alignment = ZNANN_ALIGN;
    tab[k].location = entries[k].location;
  }
}

// The blocks granted for a size query's entries; the first one's base.
void* check_bases(const std::vector<ScriptEntry>& entries, const mem_tab* tab, const char* who) {
  for (size_t k = 0; k < entries.size(); ++k) {
    if (tab[k].size != entries[k].size) fault(std::string(who) + ": entry size changed");
    if (tab[k].base == nullptr || !aligned(tab[k].base))
      fault(std::string(who) + ": entry without an aligned base");
  }
  return entries.empty() ? nullptr : tab[0].base;
}

void check_model_param(const ZNANN_MODEL_PARAM* p, const char* who) {
  if (p == nullptr) return fault(std::string(who) + ": no model record");
  if (p->model_type != 30) fault(std::string(who) + ": model type not 30");
  if (p->data == nullptr || p->size == 0) fault(std::string(who) + ": no model data");
  if (p->reserved0 != 0) fault(std::string(who) + ": reserved word set");
}

void check_desc(const ZNANN_BLOB_DESC& d, int32_t format, bool data, const char* who) {
  const int32_t want[4] = {1, 3, 32, 256};
  bool ok = d.ndims == 4 && d.size[2] == 32 && d.size[3] == 256 && d.data_type == ZNANN_TYPE_U8 &&
            d.mem_kind == ZNANN_MEM_HOST && d.format == format && (d.data != nullptr) == data;
  for (int k = 0; k < 4; ++k) ok = ok && d.dims[k] == want[k];
  if (!ok) fault(std::string(who) + ": input descriptor");
}

void check_create(const ZNANN_CREATE_PARAM* p, const char* who) {
  if (p == nullptr) return fault(std::string(who) + ": no create record");
  if (p->input_num != 1) fault(std::string(who) + ": input count");
  check_desc(p->inputs[0], ZNANN_FORMAT_PLANAR, false, who);
  if (p->output_num != 1 || p->output_sel[0][0] != -1 || p->output_sel[0][1] != -1)
    fault(std::string(who) + ": output selectors");
  if (p->item_num != 1 || p->items[0].kind != ZNANN_ITEM_MODEL ||
      g_models.count(p->items[0].ptr) == 0)
    fault(std::string(who) + ": model item");
}

}  // namespace

ZnannScript& znann_script() { return g_script; }

void znann_reset() {
  g_script = ZnannScript{};
  g_models.clear();
  g_out.clear();
}

void znann_plant_ctc(const std::vector<int32_t>& best, int32_t classes) {
  const int32_t steps = (int32_t)best.size();
  g_script.output.assign((size_t)steps * classes, 0.0f);
  for (int32_t t = 0; t < steps; ++t) {
    float* s = g_script.output.data() + (size_t)t * classes;
    for (int32_t c = 0; c < classes; ++c) s[c] = 0.001f * (float)((c * 7 + t) % 13);
    // The next ranks: the classes after the best one, falling.
    for (int32_t r = 1; r < 6; ++r) s[(best[t] + r) % classes] = 0.05f - 0.005f * (float)r;
    s[best[t]] = 0.9f;
  }
  g_script.dims = {steps, 1, classes, 1};
}

}  // namespace textrec_test

using textrec_test::g_script;

extern "C" {

int32_t ZNANN_GetModelMemSize(const ZNANN_MODEL_PARAM* param, mem_tab tab[ZNANN_MEM_TAB_NUM]) {
  textrec_test::check_model_param(param, "GetModelMemSize");
  textrec_test::fill_table(g_script.model_entries, tab);
  return 1;
}

int32_t ZNANN_CreateModel(const ZNANN_MODEL_PARAM* param, mem_tab tab[ZNANN_MEM_TAB_NUM],
                          void** model) {
  textrec_test::check_model_param(param, "CreateModel");
  if (g_script.create_model_status != 1) return g_script.create_model_status;
  void* base = textrec_test::check_bases(g_script.model_entries, tab, "CreateModel");
  if (base == nullptr) base = textrec_test::g_spare[0];
  if (model == nullptr) return (int32_t)0x80000002;
  memcpy(base, &textrec_test::kModelMagic, 4);
  textrec_test::g_models.insert(base);
  g_script.model_sizes.push_back(param ? param->size : 0);
  ++g_script.model_creates;
  *model = base;
  return 1;
}

int32_t ZNANN_ReleaseModel(void* model) {
  if (model == nullptr) return (int32_t)0x80000002;
  if (textrec_test::g_models.erase(model) == 0) textrec_test::fault("ReleaseModel: unknown model");
  ++g_script.model_releases;
  return 1;
}

int32_t ZNANN_GetMemSize(const ZNANN_CREATE_PARAM* param, mem_tab tab[ZNANN_MEM_TAB_NUM]) {
  textrec_test::check_create(param, "GetMemSize");
  textrec_test::fill_table(g_script.instance_entries, tab);
  return 1;
}

int32_t ZNANN_Create(const ZNANN_CREATE_PARAM* param, mem_tab tab[ZNANN_MEM_TAB_NUM],
                     void** handle) {
  textrec_test::check_create(param, "Create");
  void* base = textrec_test::check_bases(g_script.instance_entries, tab, "Create");
  if (base == nullptr) base = textrec_test::g_spare[1];
  if (handle == nullptr) return (int32_t)0x80000002;
  memcpy(base, &textrec_test::kNetMagic, 4);
  ++g_script.creates;
  *handle = base;
  return 1;
}

int32_t ZNANN_SetConfig(void*, const void*, int32_t) { return 1; }
int32_t ZNANN_GetConfig(void*, const void*, int32_t) { return 1; }

int32_t ZNANN_Process(void* handle, int32_t type, const void* in, int32_t in_size, void* out,
                      int32_t out_size) {
  ++g_script.processes;
  uint32_t magic = 0;
  if (handle != nullptr) memcpy(&magic, handle, 4);
  if (magic != textrec_test::kNetMagic) textrec_test::fault("Process: unknown instance");
  if (type != 0 || in_size != ZNANN_PROC_IN_SIZE || out_size != ZNANN_PROC_OUT_SIZE)
    return (int32_t)0x80000003;
  const auto* pin = static_cast<const ZNANN_PROC_IN*>(in);
  if (pin->blob_num != 1 || pin->last_layer != -1) textrec_test::fault("Process: record");
  textrec_test::check_desc(pin->blobs[0], ZNANN_FORMAT_PLANAR, true, "Process");
  if (pin->blobs[0].data != nullptr) {
    const uint8_t* px = static_cast<const uint8_t*>(pin->blobs[0].data);
    g_script.images.emplace_back(px, px + 24576);
  }
  if (g_script.process_status != 1) return g_script.process_status;
  auto* pout = static_cast<ZNANN_PROC_OUT*>(out);
  memset(pout, 0, sizeof(*pout));
  textrec_test::g_out = g_script.output;
  pout->blob_num = 1;
  ZNANN_OUT_DESC& d = pout->blobs[0];
  d.ndims = (int32_t)g_script.dims.size();
  for (size_t k = 0; k < g_script.dims.size() && k < ZNANN_MAX_DIMS; ++k)
    d.dims[k] = g_script.dims[k];
  d.data_type = g_script.data_type;
  d.mem_kind = g_script.mem_kind;
  d.data = textrec_test::g_out.empty() ? nullptr : textrec_test::g_out.data();
  return 1;
}

int32_t ZNANN_Release(void* handle) {
  ++g_script.releases;
  return handle == nullptr ? (int32_t)0x80000002 : 1;
}

}  // extern "C"
