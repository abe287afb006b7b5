/*
 * Runs the recogniser library on memory supplied from here. Both the model and the recogniser
 * follow the same sequence: ask for table sizes, grant the blocks, then create the handle in them.
 * ZrkOcrTask builds its recogniser on the first accepted line, keeps it while the model stays the
 * same, and passes each line through preparation, recognition and output filling. A handle must be
 * released before the blocks it lives in.
 */
#include "src/Algorithms/ocr/ocr_task.h"

#include <string.h>

#include <new>

#include "src/Algorithms/include/tql_algo_status.h"
#include "src/Algorithms/ocr/ocr_records.h"
#include "src/Algorithms/tql_aligned_malloc.h"

namespace {

constexpr int32_t kNoMemory = TQL_ALGO_E_NOMEM;

}  // namespace

ZrkOcrBlocks::ZrkOcrBlocks(const TQL_DeviceAllocator* device) : device_(device) {
  // Null bases mark blocks not yet granted, so Grant can tell which ones are missing.
  memset(tables_, 0, sizeof(tables_));
}

ZrkOcrBlocks::~ZrkOcrBlocks() {
  for (int32_t i = 0; i < OCR_REG_TABLE_NUM; ++i) {
    // Each block goes back to the allocator it came from, as recorded when it was granted.
    if (on_device_[i])
      device_->release(tables_[i].base);
    else
      TQL_AlignedFree(tables_[i].base);
  }
}

// Fills in the blocks that have a size but no base yet. On failure the blocks granted so far stay
// in the table, and the destructor returns them.
bool ZrkOcrBlocks::Grant() {
  for (int32_t i = 0; i < OCR_REG_TABLE_NUM; ++i) {
    OCR_REG_TABLE& t = tables_[i];
    if (t.size == 0 || t.base) continue;
    if (device_ && t.kind == (uint32_t)OCR_REG_MEM_DEVICE) {
      // The library carves device pieces unfilled; the host cannot fill them.
      t.base = device_->alloc((uint64_t)t.size);
      if (!t.base) return false;
      if ((uintptr_t)t.base % OCR_REG_ALIGN != 0) {
        // A misaligned block is released at once and its base cleared. It is not yet flagged as a
        // device block, so the destructor would otherwise pass it to the host's free function.
        device_->release(t.base);
        t.base = nullptr;
        return false;
      }
      on_device_[i] = true;
      continue;
    }
    // The library's alignment is raised to OCR_REG_ALIGN where it asks for less.
    const size_t align = t.alignment > (uint32_t)OCR_REG_ALIGN ? t.alignment : (size_t)OCR_REG_ALIGN;
    t.base = TQL_AlignedMalloc((size_t)t.size, align);
    if (!t.base) return false;
    memset(t.base, 0, (size_t)t.size);
  }
  return true;
}

ZrkOcrModel::~ZrkOcrModel() {
#ifndef OCR_REG_COMPACT_TABLES
  // The destructor body runs before the members are destroyed, so the handle goes while its blocks
  // still exist.
  if (handle_) OCR_REG_ReleaseModel(handle_);
#endif
}

int32_t ZrkOcrModel::Load(const std::vector<uint8_t>& bytes, std::unique_ptr<ZrkOcrModel>* out,
                          const TQL_DeviceAllocator* device) {
  // The package's size field is 32 bits: a larger model is refused unread.
  if (bytes.empty() || bytes.size() > 0xFFFFFFFEu) return TQL_ALGO_ST_PARAM;
  // Everything is built in a local object, so an early return frees it and leaves *out unchanged.
  std::unique_ptr<ZrkOcrModel> m(new (std::nothrow) ZrkOcrModel(device));
  if (!m) return kNoMemory;
  if (TQL_KeepModelBytes(bytes, &m->bytes_) != 0) return kNoMemory;
  m->package_.count = 1;
  m->package_.entries[0].type = OCR_REG_ENTRY_TYPE;
  m->package_.entries[0].size = (uint32_t)m->bytes_.size();
  // The package points into the model's own copy of the bytes, so that copy must not be resized or
  // moved afterwards.
  m->package_.entries[0].data = m->bytes_.data();
  int32_t st = OCR_REG_Get_ModelSize(&m->package_, m->blocks_.Tables());
  if (st != OCR_REG_OK) return st;
  if (!m->blocks_.Grant()) return kNoMemory;
  st = OCR_REG_Load_Model(&m->package_, m->blocks_.Tables(), &m->handle_);
  if (st != OCR_REG_OK) {
    // A failed load must leave no handle for the destructor to release.
    m->handle_ = nullptr;
    return st;
  }
  *out = std::move(m);
  return 0;
}

ZrkOcrTask::ZrkOcrTask() = default;

ZrkOcrTask::~ZrkOcrTask() { Reset(); }

void ZrkOcrTask::Reset() {
#ifndef OCR_REG_COMPACT_TABLES
  if (handle_) OCR_REG_Release(handle_);
#endif
  // Clearing all three members makes a repeated Reset harmless and forces the next
  // EnsureRecognizer to build anew.
  handle_ = nullptr;
  blocks_.reset();
  made_on_ = nullptr;
}

int32_t ZrkOcrTask::EnsureRecognizer(const ZrkOcrModel* model) {
  // The model is recognised by its address, so Reset is due before a model is freed and another
  // could take its place in memory.
  if (handle_ && made_on_ == model) return 0;
  Reset();
  std::unique_ptr<ZrkOcrBlocks> blocks(new (std::nothrow) ZrkOcrBlocks(device_));
  if (!blocks) return kNoMemory;
  OCR_REG_CREATE_PARAM param;
  memset(&param, 0, sizeof(param));
  param.gpu_context = gpu_context_;
  param.model = model->Handle();
  int32_t st = OCR_REG_GetMemSize(&param, blocks->Tables());
  if (st != OCR_REG_OK) return st;
  if (!blocks->Grant()) return kNoMemory;
  OCR_REG_HANDLE* handle = nullptr;
  st = OCR_REG_Create(&param, blocks->Tables(), &handle);
  if (st != OCR_REG_OK) return st;
  // The members are set after every step has succeeded. A failed attempt leaves the task empty,
  // and the next call tries again.
  blocks_ = std::move(blocks);
  handle_ = handle;
  made_on_ = model;
  return 0;
}

int32_t ZrkOcrTask::Process(const ZrkOcrModel* model, const void* input, uint64_t input_size,
                            void* output, uint64_t output_size) {
  if (!input || !output) return TQL_ALGO_ST_NULL;
  if (input_size != sizeof(TQL_OCR_PROCESS_INPUT) || output_size != sizeof(TQL_OCR_PROCESS_OUTPUT))
    return TQL_ALGO_ST_RECORD;
  const TQL_OCR_PROCESS_INPUT& in = *static_cast<const TQL_OCR_PROCESS_INPUT*>(input);
  TQL_OCR_PROCESS_OUTPUT* out = static_cast<TQL_OCR_PROCESS_OUTPUT*>(output);
  if (!in.image) return TQL_ALGO_ST_NULL;
  try {
    // These buffers get their full size once and keep it, so the address handed out through the
    // image stays the same from call to call.
    if (run_buffer_.empty()) run_buffer_.assign(TQL_OCR_RUN_INFO_BYTES, 0);
    if (line_.empty()) line_.assign(ZRK_OCR_LINE_BYTES, 0);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  // The run information goes out whatever happens next; the planes the
  // algorithm reads are 0..2 only.
  run_info_.data = run_buffer_.data();
  run_info_.length = TQL_OCR_RUN_INFO_BYTES;
  // This writes into the caller's image record. The pointer leads to memory of this task and is
  // good for as long as the task lives.
  in.image->plane[3] = reinterpret_cast<uint8_t*>(&run_info_);
  // Cleared before the filters are checked, so a call refused from here on leaves an empty result.
  memset(out, 0, sizeof(*out));

  int32_t st = zrk_ocr_check_filters(in);
  if (st != 0) return st;
  if (!model || !model->Handle()) return TQL_ALGO_ST_NULL;
  const float roi[5] = {in.center_x, in.center_y, in.width, in.height, in.angle};
  try {
    st = zrk_ocr_prepare_line(in.image, roi, &scratch_, line_.data());
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  if (st != 0) return st;
  // The recogniser is built after the filters and the line have been accepted, so bad input does
  // not cost its creation.
  st = EnsureRecognizer(model);
  if (st != 0) return st;

  memset(&line_input_, 0, sizeof(line_input_));
  line_input_.image = line_.data();
  line_input_.width = ZRK_OCR_LINE_W;
  line_input_.height = ZRK_OCR_LINE_H;
  const bool filtered = in.filter_count > 0;
  // Without filters the mode is forced to 0, whatever the caller's field holds.
  line_input_.repair_mode = filtered ? in.filter_mode : 0;
  zrk_ocr_rule_from_filters(in, &line_input_.rule);
  st = OCR_REG_Proc(handle_, &line_input_, &result_);
  // The old positions are wiped and the new ones fetched before the status is tested, so the run
  // information is refreshed even when recognition fails.
  memset(run_buffer_.data(), 0, run_buffer_.size());
  OCR_REG_GetPosInfo(handle_, run_buffer_.data(), OCR_REG_GetPosMemSize());
  if (st != OCR_REG_OK) return st;
  // With filters but another mode, the decoded half is used, yet the text is still cut to the
  // filter count.
  const bool repaired = filtered && (in.filter_mode == OCR_REG_REPAIR_TEMPLATE ||
                                     in.filter_mode == OCR_REG_REPAIR_POSITION);
  zrk_ocr_fill_output(repaired ? result_.repaired : result_.decoded, in.filter_count, out);
  return 0;
}
