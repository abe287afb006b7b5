/*
 * Implements the ZNANN_ C functions without running a network, so tests can script answers and
 * inspect how the library is called. Models and nets live in memory the caller grants, and their
 * addresses are the handles. Creating a model records its number, creating a net copies that
 * number, and Process uses it to build a call record and pass it to the scripted answer. Misuse is
 * collected as fault texts, while a status of 1 means success. All state is global and has no
 * lock, so calls must not overlap; reset it between tests.
 */
#include "testkit/znann_script.h"

#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "libcnn/interface/znann_lib_interface.h"

namespace znann {
namespace {

constexpr uint32_t kTag = 0x43534E5A;  // "ZNSC"
constexpr uint32_t kModelMagic = 0x4C444F4D;
constexpr uint32_t kNetMagic = 0x2054454E;
constexpr int32_t kNoHandle = (int32_t)0x80000002;

// Built on first use: a script set from another file's static initialiser
// must not be reset by this file's initialisers.
Script& script_instance() {
  static Script s;
  return s;
}
Script& g_script = script_instance();
std::map<const void*, int32_t> g_models;  // live model -> number
std::map<const void*, int32_t> g_nets;    // live net -> model number
std::vector<std::vector<float>> g_out;    // answers, valid until the next call
// Handles for nets and models whose memory table offers no usable entry. Each slot has its own
// address, so the maps can tell the handles apart; slots come back only on reset.
alignas(128) unsigned char g_spare[64][128];
int32_t g_spare_used = 0;

// Notes the misuse and lets the call go on, so one run can collect several faults.
void fault(const std::string& what) { g_script.faults.push_back(what); }

// Clears the table first, which also leaves each base null until the caller fills it in.
void fill_table(const std::vector<ScriptEntry>& entries, mem_tab* tab) {
  memset(tab, 0, sizeof(mem_tab) * ZNANN_MEM_TAB_NUM);
  for (size_t k = 0; k < entries.size() && k < (size_t)ZNANN_MEM_TAB_NUM; ++k) {
    tab[k].size = entries[k].size;
    tab[k].alignment = entries[k].alignment;
    tab[k].kind = entries[k].usage;
    tab[k].location = entries[k].space;
  }
}

// First granted base, after checking that each entry has one.
void* granted(const std::vector<ScriptEntry>& entries, const mem_tab* tab, const char* who) {
  for (size_t k = 0; k < entries.size(); ++k) {
    // The caller should change only the base between the size query and the creation.
    if (tab[k].size != entries[k].size) fault(std::string(who) + ": entry size changed");
    // Every non-empty entry needs a base on a 128-byte boundary, whatever alignment it asked for:
    // an address ending in 0x40 leaves 64 under the mask and is reported.
    if (entries[k].size != 0 &&
        (tab[k].base == nullptr || (reinterpret_cast<uintptr_t>(tab[k].base) & 127u) != 0))
      fault(std::string(who) + ": entry without an aligned base");
  }
  // The handle needs four bytes at location 0, because the creator writes its magic word there.
  for (size_t k = 0; k < entries.size(); ++k)
    if (entries[k].size >= 4 && entries[k].space == 0 && tab[k].base != nullptr) return tab[k].base;
  return g_spare_used < 64 ? g_spare[g_spare_used++] : nullptr;
}

// Reads back the tag and number that znann_model_bytes writes, and returns -1 for anything else.
// Eight bytes is the least that holds both; memcpy allows data at any alignment.
int32_t model_number(const ZNANN_MODEL_PARAM* p) {
  if (p == nullptr || p->data == nullptr || p->size < 8) return -1;
  uint32_t tag = 0;
  int32_t number = -1;
  memcpy(&tag, p->data, 4);
  memcpy(&number, static_cast<const uint8_t*>(p->data) + 4, 4);
  return tag == kTag ? number : -1;
}

void check_create(const ZNANN_CREATE_PARAM* p, const char* who) {
  if (p == nullptr) return fault(std::string(who) + ": no create record");
  if (p->input_num < 1 || p->input_num > 2) fault(std::string(who) + ": input count");
  for (int32_t k = 0; k < p->input_num && k < 2; ++k) {
    const ZNANN_BLOB_DESC& d = p->inputs[k];
    if (d.ndims != 4 || d.mem_kind != ZNANN_MEM_HOST || d.format != ZNANN_FORMAT_PLANE)
      fault(std::string(who) + ": input descriptor");
  }
  // The model must still be live, so creating a net from a released model is reported.
  if (p->item_num < 1 || p->items[0].kind != ZNANN_ITEM_MODEL ||
      g_models.count(p->items[0].ptr) == 0)
    fault(std::string(who) + ": model item");
}

}  // namespace

// Goes through the function rather than g_script, since a static initialiser in another file may
// run before that reference is bound.
Script& znann_script() { return script_instance(); }

void znann_script_reset() {
  // Assigns into the same object, so references handed out earlier stay valid. Handles made before
  // the reset become unknown, and releasing them afterwards counts as a fault.
  g_script = Script{};
  g_models.clear();
  g_nets.clear();
  g_out.clear();
  g_spare_used = 0;
}

std::vector<uint8_t> znann_model_bytes(int32_t number) {
  std::vector<uint8_t> b(64, 0);
  memcpy(b.data(), &kTag, 4);
  memcpy(b.data() + 4, &number, 4);
  return b;
}

// The width comes from the first row, so rows should be equally long: two rows of 11 are 22
// values, which Process reports as height 2. Without rows the width is 11 and the single blob is
// empty, so its height is 0.
ScriptAnswer znann_rows(const std::vector<std::vector<float>>& rows) {
  ScriptAnswer a;
  a.width = rows.empty() ? 11 : (int32_t)rows[0].size();
  a.blobs.emplace_back();
  for (const auto& r : rows) a.blobs[0].insert(a.blobs[0].end(), r.begin(), r.end());
  return a;
}

ScriptAnswer znann_scores(int32_t classes, int32_t best, float pb, int32_t second, float ps) {
  ScriptAnswer a;
  a.width = classes;
  a.blobs.emplace_back((size_t)classes, 0.0f);
  // The second class is written first, so the best score wins if both name the same class.
  a.blobs[0][(size_t)second] = ps;
  a.blobs[0][(size_t)best] = pb;
  return a;
}

// Each row has 66 floats: the class, its confidence as a fraction (87 becomes 0.87) and 64 further
// scores. One extra row with the end class and confidence 1 closes the list. conf needs an entry
// for each class.
ScriptAnswer znann_list(const std::vector<uint32_t>& classes, const std::vector<uint8_t>& conf,
                        uint32_t end) {
  ScriptAnswer a;
  const size_t n = classes.size() + 1;
  a.width = 66;
  a.blobs.assign(1, std::vector<float>(n * 66, 0.0f));
  for (size_t i = 0; i < n; ++i) {
    float* e = &a.blobs[0][i * 66];
    e[0] = i < classes.size() ? (float)classes[i] : (float)end;
    e[1] = i < classes.size() ? conf[i] / 100.0f : 1.0f;
    // Spreads the peaks in row order: three rows put them at 1, 21 and 41. The result lies between
    // 1 and 60, so the neighbours written on either side stay within the 64 scores.
    const int at = 1 + (int)(i * 60 / n);
    e[2 + at] = 0.9f;
    e[2 + at - 1] = 0.3f;
    e[2 + at + 1] = 0.2f;
  }
  return a;
}

}  // namespace znann

using znann::g_script;

extern "C" {

int32_t ZNANN_GetModelMemSize(const ZNANN_MODEL_PARAM* param, mem_tab tab[8]) {
  if (param == nullptr || tab == nullptr) return znann::kNoHandle;
  // A fault does not stop the query: the table is still filled and the scripted status returned.
  if (param->model_type != 1) znann::fault("GetModelMemSize: model type not 1");
  if (znann::model_number(param) < 0) znann::fault("GetModelMemSize: untagged model");
  znann::fill_table(g_script.model_entries, tab);
  return g_script.model_query_status;
}

int32_t ZNANN_CreateModel(const ZNANN_MODEL_PARAM* param, mem_tab tab[8], void** model) {
  if (param == nullptr || tab == nullptr || model == nullptr) return znann::kNoHandle;
  // A scripted failure returns before anything is registered, so the live counts and creation
  // lists leave it out.
  if (g_script.create_model_status != 1) return g_script.create_model_status;
  void* base = znann::granted(g_script.model_entries, tab, "CreateModel");
  if (base == nullptr) return znann::kNoHandle;
  // Writing the magic word makes the call touch the granted memory, as a real creation would.
  memcpy(base, &znann::kModelMagic, 4);
  const int32_t number = znann::model_number(param);
  znann::g_models[base] = number;
  g_script.models_created.push_back(number);
  ++g_script.live_models;
  *model = base;
  return 1;
}

int32_t ZNANN_ReleaseModel(void* model) {
  if (model == nullptr) return znann::kNoHandle;
  // A scripted refusal leaves the model registered and counted as live.
  if (g_script.release_model_status != 1) return g_script.release_model_status;
  if (znann::g_models.erase(model) == 0) znann::fault("ReleaseModel: unknown model");
  --g_script.live_models;
  return 1;
}

int32_t ZNANN_GetMemSize(const ZNANN_CREATE_PARAM* param, mem_tab tab[8]) {
  if (param == nullptr || tab == nullptr) return znann::kNoHandle;
  znann::check_create(param, "GetMemSize");
  znann::fill_table(g_script.net_entries, tab);
  return g_script.net_query_status;
}

int32_t ZNANN_Create(const ZNANN_CREATE_PARAM* param, mem_tab tab[8], void** handle) {
  if (param == nullptr || tab == nullptr || handle == nullptr) return znann::kNoHandle;
  // The record is checked again, because the caller may pass a different one than it gave to the
  // size query.
  znann::check_create(param, "Create");
  if (g_script.create_status != 1) return g_script.create_status;
  void* base = znann::granted(g_script.net_entries, tab, "Create");
  if (base == nullptr) return znann::kNoHandle;
  memcpy(base, &znann::kNetMagic, 4);
  auto m = znann::g_models.find(param->items[0].ptr);
  // The net keeps its own copy of the number, so it still answers after its model is released. A
  // model that is not live gives -1.
  const int32_t number = m == znann::g_models.end() ? -1 : m->second;
  znann::g_nets[base] = number;
  g_script.nets_created.push_back(number);
  ++g_script.live_nets;
  *handle = base;
  return 1;
}

int32_t ZNANN_SetConfig(void*, const void*, int32_t) { return 1; }
int32_t ZNANN_GetConfig(void*, const void*, int32_t) { return 1; }

int32_t ZNANN_Process(void* handle, int32_t type, const void* in, int32_t in_size, void* out,
                      int32_t out_size) {
  auto net = znann::g_nets.find(handle);
  if (net == znann::g_nets.end()) {
    znann::fault("Process: unknown net");
    return znann::kNoHandle;
  }
  if (type != 0 || in_size != ZNANN_PROC_IN_SIZE || out_size != ZNANN_PROC_OUT_SIZE || in == nullptr ||
      out == nullptr)
    return (int32_t)0x80000003;
  const auto* pin = static_cast<const ZNANN_PROC_IN*>(in);
  znann::ScriptCall call;
  call.model = net->second;
  call.blobs = pin->blob_num;
  // Dimensions 2 and 3 are height and width, the order the input descriptors use.
  call.height = pin->blobs[0].dims[2];
  call.width = pin->blobs[0].dims[3];
  call.data = pin->blobs[0].data;
  // Widened before multiplying, so large dimensions cannot overflow 32 bits. Only one plane of
  // height * width bytes is copied, and none above 4194304 bytes; the copy lets a test look at the
  // pixels after the caller has reused its buffer.
  const int64_t px = (int64_t)call.height * call.width;
  if (pin->blobs[0].data_type == ZNANN_TYPE_U8 && call.data != nullptr && px > 0 &&
      px <= ((int64_t)4 << 20)) {
    const auto* p = static_cast<const uint8_t*>(call.data);
    call.bytes.assign(p, p + px);
  }
  if (pin->blob_num >= 2 && pin->blobs[1].data_type == ZNANN_TYPE_F32 && pin->blobs[1].data) {
    const auto* f = static_cast<const float*>(pin->blobs[1].data);
    call.info.assign(f, f + 3);
  }
  // The range test comes first, since the number indexes delay_ms and is -1 for a net without a
  // known model.
  if (call.model >= 0 && call.model < 15 && g_script.delay_ms[call.model] > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(g_script.delay_ms[call.model]));
  znann::ScriptAnswer a;
  if (g_script.answer) a = g_script.answer(call);
  // Refusal overrides the answer only after the script has seen the call.
  if (call.model == g_script.refuse_model) a.status = 0;
  // Recorded before the status check, so refused and failed calls show up in the list too. The
  // record is moved from and must not be used below.
  g_script.calls.push_back(std::move(call));
  if (a.status != 1) return a.status;
  auto* pout = static_cast<ZNANN_PROC_OUT*>(out);
  memset(pout, 0, sizeof(*pout));
  // The output points into g_out, not into the local answer, so the data outlives this function.
  // The next successful call or a reset replaces it; a failed call returns earlier and leaves it
  // alone.
  znann::g_out = a.blobs;
  pout->blob_num = (int32_t)std::min<size_t>(znann::g_out.size(), ZNANN_MAX_OUT_BLOBS);
  for (int32_t b = 0; b < pout->blob_num; ++b) {
    ZNANN_OUT_DESC& d = pout->blobs[b];
    // A width of 0 becomes 1, which keeps the division below defined. Values that do not fill a
    // whole row are left out of the reported height.
    const int32_t width = a.width > 0 ? a.width : 1;
    d.ndims = 4;
    d.dims[0] = 1;
    d.dims[1] = 1;
    d.dims[2] = (int32_t)(znann::g_out[(size_t)b].size() / (size_t)width);
    d.dims[3] = width;
    d.data_type = ZNANN_TYPE_F32;
    d.mem_kind = ZNANN_MEM_HOST;
    d.data = znann::g_out[(size_t)b].empty() ? nullptr : znann::g_out[(size_t)b].data();
  }
  return 1;
}

int32_t ZNANN_Release(void* handle) {
  if (handle == nullptr) return znann::kNoHandle;
  // As with models, a scripted refusal keeps the net registered, so Process still accepts its
  // handle.
  if (g_script.release_status != 1) return g_script.release_status;
  if (znann::g_nets.erase(handle) == 0) znann::fault("Release: unknown net");
  --g_script.live_nets;
  return 1;
}

}  // extern "C"
