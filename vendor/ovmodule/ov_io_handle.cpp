// Input and output handles: typed arrays per input name, outputs kept by
// name and index.
#include <math.h>
#include <string.h>

#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "vendor/ovmodule/ov_host_api.h"
#include "vendor/ovmodule/ov_store.h"

using namespace ovhost;

namespace {

// Checks the kind before casting, so an output or module handle passed here yields null. Callers
// turn that into OV_M_ERR_NULL or do nothing.
InputRecord* input_of(void* h) {
  return is_handle(h, HandleKind::kInput) ? static_cast<InputRecord*>(h) : nullptr;
}

OutputRecord* output_of(void* h) {
  return is_handle(h, HandleKind::kOutput) ? static_cast<OutputRecord*>(h) : nullptr;
}

int32_t set_input(void* input, const char* name, InputValue&& value) {
  InputRecord* in = input_of(input);
  if (in == nullptr || name == nullptr) return OV_M_ERR_NULL;
  std::lock_guard<std::mutex> lock(in->mutex);
  // Replaces the whole value, kind included: a name that held integers can become an image, with
  // nothing left of the old array.
  in->values[name] = std::move(value);
  return 0;
}

// Looks up one numeric input value; *count gets the number of values.
template <typename T>
int32_t get_number(void* hInput, const char* name, int32_t index, T* value, uint32_t* count) {
  // Cleared ahead of the argument checks, so a failed lookup reports 0 values and not whatever the
  // caller had there.
  if (count != nullptr) *count = 0;
  InputRecord* in = input_of(hInput);
  if (in == nullptr || name == nullptr || value == nullptr) return OV_M_ERR_NULL;
  std::lock_guard<std::mutex> lock(in->mutex);
  auto it = in->values.find(name);
  if (it == in->values.end()) return OV_M_ERR_NOT_CONNECTED;
  const InputValue& v = it->second;
  // Other kinds, such as images, count as zero numbers, so any index into them ends in
  // OV_M_ERR_NO_VALUE below.
  size_t n = v.kind == InputKind::kInts ? v.ints.size()
             : v.kind == InputKind::kFloats ? v.floats.size() : 0;
  // Set before the index test, so a caller that reads too far still learns the size: index 3 of 3
  // values fails with a count of 3.
  if (count != nullptr) *count = static_cast<uint32_t>(n);
  if (index < 0 || static_cast<size_t>(index) >= n) return OV_M_ERR_NO_VALUE;
  // Integers read as float may be rounded: 16777217 becomes 16777216.
  if (v.kind == InputKind::kInts) {
    *value = static_cast<T>(v.ints[static_cast<size_t>(index)]);
    return 0;
  }
  // The lower bound is the next float below -2^31, so -2147483648 itself is still accepted, while
  // 2^31 is not. NaN fails both comparisons and is refused too. In range, -1.9 reads as -1.
  float f = v.floats[static_cast<size_t>(index)];
  // A float input read as an integer is truncated, if it fits.
  if (std::is_integral<T>::value && !(f > -2147483904.0f && f < 2147483648.0f))
    return OV_M_ERR_NO_VALUE;
  *value = static_cast<T>(f);
  return 0;
}

// The output of that name, created on first write.
OutputValue* value_for(OutputRecord* out, const char* name, int32_t kind) {
  OutputValue* v = nullptr;
  for (OutputValue& e : out->values)
    if (e.name == name) v = &e;
  if (v == nullptr) {
    // Appending keeps the outputs in the order of their first write, which OvHost_OutputInfo uses
    // as positions.
    out->values.emplace_back();
    v = &out->values.back();
    v->name = name;
  }
  // Changes the kind of the output as a whole, but slots written earlier keep their own. After an
  // integer at index 0 and a float at index 1 the output reports float, yet index 0 still reads as
  // an integer.
  v->kind = kind;
  return v;
}

// The slot for name[index], reset for a new value.
OutputSlot* slot_for(OutputRecord* out, const char* name, int32_t index, int32_t kind) {
  OutputValue* v = value_for(out, name, kind);
  // A first write at index 5 makes six slots. The five before it stay unset and read as
  // OV_M_ERR_NO_VALUE, though they are part of the reported count.
  if (v->slots.size() <= static_cast<size_t>(index)) v->slots.resize(static_cast<size_t>(index) + 1);
  OutputSlot* s = &v->slots[static_cast<size_t>(index)];
  *s = OutputSlot();
  // The assignment above has dropped any text, bytes or number from an earlier write, so the slot
  // holds just the new value.
  s->set = true;
  s->kind = kind;
  return s;
}

// Must pass before slot_for is called, which casts the index to size_t unchecked and resizes to
// it: a negative index would ask for a huge array.
int32_t check_output(OutputRecord* out, const char* name, int32_t index) {
  if (out == nullptr || name == nullptr) return OV_M_ERR_NULL;
  if (index < 0 || index > kMaxOutputIndex) return OV_M_ERR_INDEX;
  return 0;
}

// Replaces a whole output with count values.
template <typename T, typename Store>
int32_t batch_set(void* hOutput, const char* name, const T* values, int32_t count, int32_t kind,
                  Store store) {
  OutputRecord* out = output_of(hOutput);
  // A null array is accepted with a count of 0, which leaves the output present under its name but
  // without values.
  if (out == nullptr || name == nullptr || (values == nullptr && count > 0)) return OV_M_ERR_NULL;
  if (count < 0 || count > kMaxOutputIndex) return OV_M_ERR_INDEX;
  std::lock_guard<std::mutex> lock(out->mutex);
  OutputValue* v = value_for(out, name, kind);
  // Drops the old slots, unlike the single writers, which keep the others: a batch of 2 over 5
  // values leaves a count of 2.
  v->slots.assign(static_cast<size_t>(count), OutputSlot());
  for (int32_t i = 0; i < count; ++i) {
    OutputSlot& s = v->slots[static_cast<size_t>(i)];
    s.set = true;
    s.kind = kind;
    // The store callback picks the field of the slot, so one template serves both integers and
    // floats.
    store(&s, values[i]);
  }
  return 0;
}

// The status narrows as the search goes on: unknown name, then no value, then 0 together with a
// slot. The result points into the record, so the caller must hold its mutex while using it.
const OutputSlot* find_slot(OutputRecord* out, const char* name, int32_t index, int32_t kind,
                            int32_t* status) {
  *status = OV_M_ERR_NOT_CONNECTED;
  for (const OutputValue& e : out->values) {
    if (e.name != name) continue;
    *status = OV_M_ERR_NO_VALUE;
    if (index < 0 || static_cast<size_t>(index) >= e.slots.size()) return nullptr;
    const OutputSlot& s = e.slots[static_cast<size_t>(index)];
    // Compares the kind of the slot, not of the output, since one output can hold slots of several
    // kinds.
    if (!s.set || s.kind != kind) return nullptr;
    *status = 0;
    return &s;
  }
  return nullptr;
}

}  // namespace

extern "C" {

void* OvHost_CreateInput(void) {
  InputRecord* in = new InputRecord;
  // Registration is what makes input_of accept the pointer. The caller owns the record until
  // OvHost_DestroyInput.
  register_handle(in, HandleKind::kInput);
  return in;
}

void OvHost_DestroyInput(void* input) {
  InputRecord* in = input_of(input);
  if (in == nullptr) return;
  // Taken off the register before the delete, so the register never names a freed record.
  unregister_handle(in);
  delete in;
}

int32_t OvHost_InputSetInts(void* input, const char* name, const int32_t* values, int32_t count) {
  if (count < 0 || (values == nullptr && count > 0)) return OV_M_ERR_NULL;
  InputValue v;
  v.kind = InputKind::kInts;
  // Copies the array. With a count of 0 the name still exists, so reads give OV_M_ERR_NO_VALUE,
  // not OV_M_ERR_NOT_CONNECTED.
  v.ints.assign(values, values + count);
  return set_input(input, name, std::move(v));
}

int32_t OvHost_InputSetFloats(void* input, const char* name, const float* values,
                              int32_t count) {
  if (count < 0 || (values == nullptr && count > 0)) return OV_M_ERR_NULL;
  InputValue v;
  v.kind = InputKind::kFloats;
  v.floats.assign(values, values + count);
  return set_input(input, name, std::move(v));
}

int32_t OvHost_InputSetImage(void* input, const char* name, const void* data, int32_t length) {
  if (length < 0 || (data == nullptr && length > 0)) return OV_M_ERR_NULL;
  InputValue v;
  v.kind = InputKind::kImage;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  v.bytes.assign(p, p + length);
  return set_input(input, name, std::move(v));
}

int32_t OvHost_InputSetUnusable(void* input, const char* name) {
  // Stores an empty value instead of erasing the name. To look unconnected, an input has to go
  // through OvHost_InputRemove.
  return set_input(input, name, InputValue());
}

int32_t OvHost_InputRemove(void* input, const char* name) {
  InputRecord* in = input_of(input);
  if (in == nullptr || name == nullptr) return OV_M_ERR_NULL;
  std::lock_guard<std::mutex> lock(in->mutex);
  // erase gives the number of entries removed, 0 or 1, which tells whether the name was there.
  return in->values.erase(name) ? 0 : OV_M_ERR_NOT_CONNECTED;
}

void* OvHost_CreateOutput(void) {
  OutputRecord* out = new OutputRecord;
  register_handle(out, HandleKind::kOutput);
  return out;
}

void OvHost_DestroyOutput(void* output) {
  OutputRecord* out = output_of(output);
  if (out == nullptr) return;
  unregister_handle(out);
  delete out;
}

void OvHost_ClearOutput(void* output) {
  OutputRecord* out = output_of(output);
  if (out == nullptr) return;
  std::lock_guard<std::mutex> lock(out->mutex);
  // Forgets the names as well as the values, so the next writes start a new order. Name, text and
  // image pointers handed out earlier become invalid.
  out->values.clear();
}

int32_t OvHost_OutputCount(void* output) {
  OutputRecord* out = output_of(output);
  // A handle of the wrong kind gives 0, the same as an output without any names.
  if (out == nullptr) return 0;
  std::lock_guard<std::mutex> lock(out->mutex);
  return static_cast<int32_t>(out->values.size());
}

int32_t OvHost_OutputInfo(void* output, int32_t position, OvHostOutputInfo* info) {
  OutputRecord* out = output_of(output);
  if (out == nullptr || info == nullptr) return OV_M_ERR_NULL;
  std::lock_guard<std::mutex> lock(out->mutex);
  if (position < 0 || static_cast<size_t>(position) >= out->values.size()) return OV_M_ERR_INDEX;
  const OutputValue& v = out->values[static_cast<size_t>(position)];
  // Borrowed from the record. The lock ends with this call and does not protect the pointer
  // afterwards.
  info->name = v.name.c_str();
  info->kind = v.kind;
  info->count = static_cast<int32_t>(v.slots.size());
  return 0;
}

int32_t OvHost_OutputFind(void* output, const char* name, OvHostOutputInfo* info) {
  OutputRecord* out = output_of(output);
  if (out == nullptr || name == nullptr || info == nullptr) return OV_M_ERR_NULL;
  std::lock_guard<std::mutex> lock(out->mutex);
  for (const OutputValue& v : out->values) {
    if (v.name != name) continue;
    info->name = v.name.c_str();
    info->kind = v.kind;
    info->count = static_cast<int32_t>(v.slots.size());
    return 0;
  }
  return OV_M_ERR_NOT_CONNECTED;
}

int32_t OvHost_OutputGetInt(void* output, const char* name, int32_t index, int32_t* value) {
  OutputRecord* out = output_of(output);
  if (out == nullptr || name == nullptr || value == nullptr) return OV_M_ERR_NULL;
  std::lock_guard<std::mutex> lock(out->mutex);
  int32_t st;
  // Output reads don't convert as input reads do: a float slot asked for as an integer gives
  // OV_M_ERR_NO_VALUE. On failure *value keeps its old content.
  const OutputSlot* s = find_slot(out, name, index, OV_HOST_KIND_INT, &st);
  if (s != nullptr) *value = s->i;
  return st;
}

int32_t OvHost_OutputGetFloat(void* output, const char* name, int32_t index, float* value) {
  OutputRecord* out = output_of(output);
  if (out == nullptr || name == nullptr || value == nullptr) return OV_M_ERR_NULL;
  std::lock_guard<std::mutex> lock(out->mutex);
  int32_t st;
  const OutputSlot* s = find_slot(out, name, index, OV_HOST_KIND_FLOAT, &st);
  if (s != nullptr) *value = s->f;
  return st;
}

int32_t OvHost_OutputGetString(void* output, const char* name, int32_t index, const char** text) {
  OutputRecord* out = output_of(output);
  if (out == nullptr || name == nullptr || text == nullptr) return OV_M_ERR_NULL;
  std::lock_guard<std::mutex> lock(out->mutex);
  int32_t st;
  const OutputSlot* s = find_slot(out, name, index, OV_HOST_KIND_STRING, &st);
  // Points at the text inside the slot, so a caller that needs it past the next write must copy
  // it.
  if (s != nullptr) *text = s->text.c_str();
  return st;
}

int32_t OvHost_OutputGetImage(void* output, const char* name, int32_t index, const void** data,
                              int32_t* length) {
  OutputRecord* out = output_of(output);
  if (out == nullptr || name == nullptr || data == nullptr || length == nullptr)
    return OV_M_ERR_NULL;
  std::lock_guard<std::mutex> lock(out->mutex);
  int32_t st;
  const OutputSlot* s = find_slot(out, name, index, OV_HOST_KIND_IMAGE, &st);
  // An image of zero bytes succeeds with length 0, and its data pointer may then be null.
  if (s != nullptr) {
    *data = s->bytes.data();
    *length = static_cast<int32_t>(s->bytes.size());
  }
  return st;
}

int32_t OV_M_GetInt(void* hInput, const char* szName, int32_t nIndex, int32_t* pnValue,
                    uint32_t* pnCount) {
  int32_t st;
  // Runs before anything else, so an injected failure leaves even *pnCount as it was.
  if (injected("OV_M_GetInt", szName, &st)) return st;
  return get_number(hInput, szName, nIndex, pnValue, pnCount);
}

int32_t OV_M_GetFloat(void* hInput, const char* szName, int32_t nIndex, float* pfValue,
                      uint32_t* pnCount) {
  int32_t st;
  if (injected("OV_M_GetFloat", szName, &st)) return st;
  return get_number(hInput, szName, nIndex, pfValue, pnCount);
}

int32_t OV_M_GetImage(void* hInput, const char* szName, int32_t nIndex, OvImageRecord* pImage,
                      uint32_t* pnCount) {
  int32_t st;
  if (injected("OV_M_GetImage", szName, &st)) return st;
  if (pnCount != nullptr) *pnCount = 0;
  InputRecord* in = input_of(hInput);
  if (in == nullptr || szName == nullptr || pImage == nullptr) return OV_M_ERR_NULL;
  std::lock_guard<std::mutex> lock(in->mutex);
  auto it = in->values.find(szName);
  if (it == in->values.end()) return OV_M_ERR_NOT_CONNECTED;
  InputValue& v = it->second;
  if (v.kind != InputKind::kImage) return OV_M_ERR_NO_VALUE;
  // A name holds at most one image, so the count is 1 even when the index is then refused for not
  // being 0.
  if (pnCount != nullptr) *pnCount = 1;
  if (nIndex != 0) return OV_M_ERR_NO_VALUE;
  // Hands out the stored bytes without copying. The pointer lasts until the name is set again or
  // removed, or the input is destroyed.
  pImage->pData = v.bytes.empty() ? nullptr : v.bytes.data();
  pImage->nDataLen = static_cast<int32_t>(v.bytes.size());
  return 0;
}

int32_t OV_M_SetInt(void* hOutput, const char* szName, int32_t nIndex, int32_t nValue) {
  int32_t st;
  if (injected("OV_M_SetInt", szName, &st)) return st;
  OutputRecord* out = output_of(hOutput);
  // Comes before the lock because out may be null here, and locking needs its mutex.
  if ((st = check_output(out, szName, nIndex)) != 0) return st;
  std::lock_guard<std::mutex> lock(out->mutex);
  slot_for(out, szName, nIndex, OV_HOST_KIND_INT)->i = nValue;
  return 0;
}

int32_t OV_M_SetFloat(void* hOutput, const char* szName, int32_t nIndex, float fValue) {
  int32_t st;
  if (injected("OV_M_SetFloat", szName, &st)) return st;
  OutputRecord* out = output_of(hOutput);
  if ((st = check_output(out, szName, nIndex)) != 0) return st;
  std::lock_guard<std::mutex> lock(out->mutex);
  slot_for(out, szName, nIndex, OV_HOST_KIND_FLOAT)->f = fValue;
  return 0;
}

int32_t OV_M_SetString(void* hOutput, const char* szName, int32_t nIndex, const char* szValue) {
  int32_t st;
  if (injected("OV_M_SetString", szName, &st)) return st;
  OutputRecord* out = output_of(hOutput);
  if ((st = check_output(out, szName, nIndex)) != 0) return st;
  // Tested before slot_for, which would already have wiped the old value at this index.
  if (szValue == nullptr) return OV_M_ERR_NULL;
  std::lock_guard<std::mutex> lock(out->mutex);
  slot_for(out, szName, nIndex, OV_HOST_KIND_STRING)->text = szValue;
  return 0;
}

int32_t OV_M_SetImage(void* hOutput, const char* szName, int32_t nIndex,
                      const OvImageRecord* pImage) {
  int32_t st;
  if (injected("OV_M_SetImage", szName, &st)) return st;
  OutputRecord* out = output_of(hOutput);
  if ((st = check_output(out, szName, nIndex)) != 0) return st;
  if (pImage == nullptr || (pImage->pData == nullptr && pImage->nDataLen > 0))
    return OV_M_ERR_NULL;
  // A negative length would put the end of the range before its start in the assign below.
  if (pImage->nDataLen < 0) return OV_M_ERR_INDEX;
  std::lock_guard<std::mutex> lock(out->mutex);
  const uint8_t* p = static_cast<const uint8_t*>(pImage->pData);
  // Copies the bytes, so the module may free or reuse its buffer after the call. A null pointer
  // with length 0 stores an empty image.
  slot_for(out, szName, nIndex, OV_HOST_KIND_IMAGE)->bytes.assign(p, p + pImage->nDataLen);
  return 0;
}

int32_t OV_M_BatchSetInt(void* hOutput, const char* szName, const int32_t* pnValues,
                         int32_t nCount) {
  int32_t st;
  if (injected("OV_M_BatchSetInt", szName, &st)) return st;
  // Index and null checks and the locking are done in batch_set. The lambda just writes the
  // integer field.
  return batch_set(hOutput, szName, pnValues, nCount, OV_HOST_KIND_INT,
                   [](OutputSlot* s, int32_t v) { s->i = v; });
}

int32_t OV_M_BatchSetFloat(void* hOutput, const char* szName, const float* pfValues,
                           int32_t nCount) {
  int32_t st;
  if (injected("OV_M_BatchSetFloat", szName, &st)) return st;
  return batch_set(hOutput, szName, pfValues, nCount, OV_HOST_KIND_FLOAT,
                   [](OutputSlot* s, float v) { s->f = v; });
}

}  // extern "C"
