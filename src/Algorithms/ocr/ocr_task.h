#pragma once
// The OCR task module: one text-line model of the recogniser library in
// blocks of its own, one recogniser on it, and the run of one line from the
// process records. Both back-end builds share it; the GPU build compiles it
// with OCR_REG_COMPACT_TABLES.
#include <stdint.h>

#include <memory>
#include <vector>

#include "src/Algorithms/include/tql_ocr_records.h"
#include "src/Algorithms/ocr/ocr_line.h"
#include "src/Algorithms/tql_base_algorithm.h"
#include "src/Algorithms/tql_device_context.h"
#include "textrec/textrec_lib.h"

// Blocks of one memory table, freed with it. With a device allocator (the
// GPU build) entries of device kind get device blocks.
class ZrkOcrBlocks {
 public:
  explicit ZrkOcrBlocks(const TQL_DeviceAllocator* device = nullptr);
  ~ZrkOcrBlocks();
  ZrkOcrBlocks(const ZrkOcrBlocks&) = delete;
  ZrkOcrBlocks& operator=(const ZrkOcrBlocks&) = delete;
  OCR_REG_TABLE* Tables() { return tables_; }
  // A block for every sized entry; false when one cannot be had.
  bool Grant();

 private:
  const TQL_DeviceAllocator* const device_;
  OCR_REG_TABLE tables_[OCR_REG_TABLE_NUM];
  bool on_device_[OCR_REG_TABLE_NUM] = {};
};

// The model: its own copy of the bytes, wrapped as a one-entry package.
class ZrkOcrModel : public CTQL_AlgorithmModel {
 public:
  ~ZrkOcrModel() override;
  // 0, or the recogniser library's status (sizes beyond 32 bits 0x10000019,
  // no memory 0x80100009).
  // device: the GPU build's device memory, null for host blocks only.
  static int32_t Load(const std::vector<uint8_t>& bytes, std::unique_ptr<ZrkOcrModel>* out,
                      const TQL_DeviceAllocator* device = nullptr);
  OCR_REG_MODEL_HANDLE* Handle() const { return handle_; }

 private:
  std::vector<uint8_t> bytes_;
  explicit ZrkOcrModel(const TQL_DeviceAllocator* device) : blocks_(device) {}

  OCR_REG_MODEL_PACKAGE package_{};
  ZrkOcrBlocks blocks_;
  OCR_REG_MODEL_HANDLE* handle_ = nullptr;
};

class ZrkOcrTask {
 public:
  ZrkOcrTask();
  ~ZrkOcrTask();
  ZrkOcrTask(const ZrkOcrTask&) = delete;
  ZrkOcrTask& operator=(const ZrkOcrTask&) = delete;

  // Drops the recogniser made on an earlier model.
  void Reset();
  // The GPU build's context (required there) and device memory for the
  // recogniser made next; the CPU build takes neither.
  void SetDevice(void* gpu_context, const TQL_DeviceAllocator* device) {
    gpu_context_ = gpu_context;
    device_ = device;
  }
  // One line: records of 856 and 1504 bytes (else 0x1000000E), model present
  // (else 0x10000014). 0 or the first failing status.
  int32_t Process(const ZrkOcrModel* model, const void* input, uint64_t input_size, void* output,
                  uint64_t output_size);

 private:
  int32_t EnsureRecognizer(const ZrkOcrModel* model);

  const ZrkOcrModel* made_on_ = nullptr;
  void* gpu_context_ = nullptr;
  const TQL_DeviceAllocator* device_ = nullptr;
  std::unique_ptr<ZrkOcrBlocks> blocks_;
  OCR_REG_HANDLE* handle_ = nullptr;
  ZrkOcrLineScratch scratch_;
  std::vector<uint8_t> line_;
  OCR_REG_LINE_INPUT line_input_{};
  OCR_REG_RESULT result_{};
  TQL_OCR_RUN_INFO run_info_{};
  std::vector<uint8_t> run_buffer_;
};
