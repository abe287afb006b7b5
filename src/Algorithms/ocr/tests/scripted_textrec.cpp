/*
 * Stands in for the recogniser library by defining its C entry points over one shared Script
 * object. Tests plant statuses and a result in it, and the entry points count calls and copy their
 * arguments there. Callers first ask for table sizes, then supply the memory; OCR_REG_Load_Model
 * and OCR_REG_Create return that same memory as the handles, so the caller keeps ownership.
 * OCR_REG_Proc fills the snapshot in the handle, which OCR_REG_GetPosInfo copies out afterwards.
 */
#include "src/Algorithms/ocr/tests/scripted_textrec.h"

#include <string.h>

namespace scripted_textrec {

Script& script() {
  static Script s;
  return s;
}

// Assigns over the single instance, so references taken from script() earlier stay valid and see
// the defaults.
void reset() { script() = Script(); }

}  // namespace scripted_textrec

namespace {

using scripted_textrec::script;

struct Model {
  int32_t tag;
};
struct Handle {
  uint8_t snapshot[sizeof(OCR_REG_SNAPSHOT)];
};

void size_table(OCR_REG_TABLE* tabs, uint64_t bytes) {
  memset(tabs, 0, sizeof(OCR_REG_TABLE) * OCR_REG_TABLE_NUM);
  // Rounds up to a multiple of 128: the 4 bytes of Model become (4 + 127) / 128 * 128 = 128.
  tabs[0].size = (uint32_t)((bytes + 127) / 128 * 128);
  tabs[0].alignment = OCR_REG_ALIGN;
}

}  // namespace

extern "C" {

uint32_t OCR_REG_GetVersion(void) { return OCR_REG_VERSION; }

int32_t OCR_REG_GetModelInfo(const OCR_REG_MODEL_PACKAGE*, OCR_REG_MODEL_INFO*, int32_t) {
  return OCR_REG_E_INFO_ARGS;
}

int32_t OCR_REG_Get_ModelSize(const OCR_REG_MODEL_PACKAGE* package, OCR_REG_TABLE* tabs) {
  if (!package) return OCR_REG_E_NO_MODEL;
  size_table(tabs, sizeof(Model));
  return OCR_REG_OK;
}

int32_t OCR_REG_Load_Model(const OCR_REG_MODEL_PACKAGE* package, OCR_REG_TABLE* tabs,
                           OCR_REG_MODEL_HANDLE** model) {
  // Counted before the planted status is looked at, so failed loads count too; creates, by
  // contrast, counts successes.
  script().loads++;
  if (script().load_status != OCR_REG_OK) return script().load_status;
  if (!package || !tabs || !tabs[0].base) return OCR_REG_E_NULL;
  script().package_count = package->count;
  script().package_type = package->entries[0].type;
  const uint8_t* d = static_cast<const uint8_t*>(package->entries[0].data);
  // A copy, so a test can compare the bytes after the caller has dropped the package.
  script().model_bytes.assign(d, d + package->entries[0].size);
  *model = reinterpret_cast<OCR_REG_MODEL_HANDLE*>(tabs[0].base);
  return OCR_REG_OK;
}

int32_t OCR_REG_GetMemSize(const OCR_REG_CREATE_PARAM* param, OCR_REG_TABLE* tabs) {
  if (!param || !param->model) return OCR_REG_E_NO_MODEL;
  size_table(tabs, sizeof(Handle));
  return OCR_REG_OK;
}

int32_t OCR_REG_Create(const OCR_REG_CREATE_PARAM* param, OCR_REG_TABLE* tabs,
                       OCR_REG_HANDLE** handle) {
  if (!param || !param->model || !tabs[0].base) return OCR_REG_E_NULL;
  script().creates++;
  *handle = reinterpret_cast<OCR_REG_HANDLE*>(tabs[0].base);
  return OCR_REG_OK;
}

int32_t OCR_REG_Proc(OCR_REG_HANDLE* handle, OCR_REG_LINE_INPUT* input, OCR_REG_RESULT* result) {
  scripted_textrec::Script& s = script();
  s.proc_calls++;
  if (!handle || !input || !result) return OCR_REG_E_NULL;
  s.width = input->width;
  s.height = input->height;
  s.repair_mode = input->repair_mode;
  s.rule = input->rule;
  s.line.assign(input->image, input->image + OCR_REG_IMAGE_BYTES);
  // Comes after the recording, so a planted failure still shows what input the call received.
  if (s.proc_status != OCR_REG_OK) return s.proc_status;
  *result = s.result;
  Handle* h = reinterpret_cast<Handle*>(handle);
  memset(h->snapshot, 0, sizeof(h->snapshot));
  static const uint8_t kMarker[8] = {0xAE, 0xAF, 0xB0, 0xB1, 0xCE, 0xCF, 0xCF, 0xCF};
  memcpy(h->snapshot, kMarker, 8);
  // Goes at the field's own offset so that the snapshot can be read as an OCR_REG_SNAPSHOT; bytes
  // neither copy touches stay zero.
  memcpy(h->snapshot + offsetof(OCR_REG_SNAPSHOT, image), input->image, OCR_REG_IMAGE_BYTES);
  return OCR_REG_OK;
}

int32_t OCR_REG_GetPosMemSize(void) { return (int32_t)sizeof(OCR_REG_SNAPSHOT); }

int32_t OCR_REG_GetPosInfo(OCR_REG_HANDLE* handle, void* dst, int32_t count) {
  if (!handle || !dst) return OCR_REG_E_NULL;
  if (count > (int32_t)sizeof(OCR_REG_SNAPSHOT)) count = (int32_t)sizeof(OCR_REG_SNAPSHOT);
  memcpy(dst, reinterpret_cast<Handle*>(handle)->snapshot, (size_t)count);
  return OCR_REG_OK;
}

int32_t OCR_REG_Release(OCR_REG_HANDLE*) {
  script().releases++;
  return OCR_REG_OK;
}

int32_t OCR_REG_ReleaseModel(OCR_REG_MODEL_HANDLE*) {
  script().model_releases++;
  return OCR_REG_OK;
}

}  // extern "C"
