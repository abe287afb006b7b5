#include "scripted_cnn_lib.h"

#include <string.h>

namespace textrec_test {
namespace {

CnnScript g_script;
std::vector<float> g_out;
alignas(128) unsigned char g_model_stamp[128];
alignas(128) unsigned char g_net_stamp[128];

void fault(const std::string& what) { g_script.faults.push_back(what); }

bool aligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 127u) == 0; }

void fill_table(const std::vector<CnnEntry>& entries, CNN_LIB_MEM_TAB* tab) {
  memset(tab, 0, sizeof(CNN_LIB_MEM_TAB) * CNN_MEM_TAB_NUM);
  for (size_t k = 0; k < entries.size() && k < (size_t)CNN_MEM_TAB_NUM; ++k) {
    tab[k].size = entries[k].size;
    tab[k].alignment = 128;
    tab[k].kind = entries[k].kind;
  }
}

void check_bases(const std::vector<CnnEntry>& entries, const CNN_LIB_MEM_TAB* tab,
                 const char* who) {
  for (size_t k = 0; k < entries.size(); ++k)
    if (tab[k].size != entries[k].size || tab[k].base == nullptr || !aligned(tab[k].base))
      fault(std::string(who) + ": entry base");
}

void check_model(const CNN_LIB_MODEL_PARAM* p, const char* who) {
  if (p == nullptr || p->data == nullptr || p->length == 0 || p->model_type != 1)
    fault(std::string(who) + ": model record");
}

std::vector<std::pair<int32_t, int32_t>> check_create(const CNN_LIB_CREATE_PARAM* p,
                                                      const char* who) {
  std::vector<std::pair<int32_t, int32_t>> sel;
  if (p == nullptr) {
    fault(std::string(who) + ": no record");
    return sel;
  }
  const int32_t want[4] = {1, 3, 32, 256};
  bool ok = p->input_num == 1 && p->cuda != nullptr &&
            reinterpret_cast<void*>(p->model) == g_model_stamp;
  for (int k = 0; k < 4; ++k) ok = ok && p->input_shape[0][k] == want[k];
  if (!ok) fault(std::string(who) + ": create record");
  for (int32_t k = 0; k < p->output_num && k < CNN_LIB_MAX_OUTPUTS; ++k)
    sel.emplace_back(p->output_sel[k][0], p->output_sel[k][1]);
  return sel;
}

}  // namespace

CnnScript& cnn_script() { return g_script; }

void cnn_reset() {
  g_script = CnnScript{};
  g_out.clear();
}

}  // namespace textrec_test

using textrec_test::g_script;

extern "C" {

int32_t CNN_LIB_GetModelMemSize(const CNN_LIB_MODEL_PARAM* param,
                                CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM]) {
  textrec_test::check_model(param, "GetModelMemSize");
  textrec_test::fill_table(g_script.model_entries, tab);
  return 1;
}

int32_t CNN_LIB_CreateModel(const CNN_LIB_MODEL_PARAM* param, CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM],
                            cnn_net_model** model) {
  textrec_test::check_model(param, "CreateModel");
  textrec_test::check_bases(g_script.model_entries, tab, "CreateModel");
  ++g_script.model_creates;
  *model = reinterpret_cast<cnn_net_model*>(textrec_test::g_model_stamp);
  return 1;
}

int32_t CNN_LIB_GetMemSize(const CNN_LIB_CREATE_PARAM* param, CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM]) {
  g_script.query_outputs = textrec_test::check_create(param, "GetMemSize");
  textrec_test::fill_table(g_script.instance_entries, tab);
  return 1;
}

int32_t CNN_LIB_Create(const CNN_LIB_CREATE_PARAM* param, CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM],
                       cnn_net** net) {
  g_script.create_outputs = textrec_test::check_create(param, "Create");
  textrec_test::check_bases(g_script.instance_entries, tab, "Create");
  ++g_script.creates;
  *net = reinterpret_cast<cnn_net*>(textrec_test::g_net_stamp);
  return 1;
}

int32_t CNN_LIB_Process(cnn_net* net, int32_t type, const void* in, int32_t in_size, void* out,
                        int32_t out_size) {
  ++g_script.processes;
  if (reinterpret_cast<void*>(net) != textrec_test::g_net_stamp)
    textrec_test::fault("Process: unknown instance");
  if (type != 0 || in_size != CNN_LIB_PROC_IN_SIZE || out_size != CNN_LIB_PROC_OUT_SIZE)
    return (int32_t)0x80000003;
  const auto* pin = static_cast<const CNN_LIB_PROC_IN*>(in);
  const CNN_LIB_BLOB& b = pin->blobs[0];
  if (pin->blob_num != 1 || pin->last_layer != -1 || b.kind != CNN_LIB_BLOB_FLT32 ||
      b.shape[0] != 1 || b.shape[1] != 3 || b.shape[2] != 32 || b.shape[3] != 256 ||
      b.data == nullptr)
    textrec_test::fault("Process: input record");
  if (b.data != nullptr) {
    const float* f = static_cast<const float*>(b.data);
    g_script.inputs.emplace_back(f, f + 24576);
  }
  if (g_script.process_status != 1) return g_script.process_status;
  auto* pout = static_cast<CNN_LIB_PROC_OUT*>(out);
  memset(pout, 0, sizeof(*pout));
  textrec_test::g_out = g_script.output;
  pout->blob_num = 1;
  memcpy(pout->blobs[0].shape, g_script.shape, sizeof(g_script.shape));
  pout->blobs[0].kind = CNN_LIB_BLOB_FLT32;
  pout->blobs[0].data = textrec_test::g_out.empty() ? nullptr : textrec_test::g_out.data();
  return 1;
}

}  // extern "C"
