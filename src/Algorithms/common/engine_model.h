#pragma once
// The second engine as the algorithm objects hold it: where it runs (host,
// or a device's memory and context), an engine model loaded from the
// handle's copy of the model file, and a net instance on such a model.
#include <stdint.h>

#include <memory>
#include <vector>

#include "src/Algorithms/tql_base_algorithm.h"
#include "src/Algorithms/tql_device_context.h"
#include "support/zrk_memtab.h"
#include "support/zrk_types.h"
#include "zrkcnn/core/zrkcnn.h"

// Where the second engine runs: host memory and no context in the CPU build;
// in the GPU build device memory for the device-space entries and the
// handle's context of the engine.
struct ZrkEngineDevice {
  const TQL_DeviceAllocator* memory = nullptr;
  ZRKCUDA_CONTEXT* context = nullptr;
  int32_t status = 0;  // why there is no context; reported where the net is needed
};

// The engine device of an algorithm object (holder: its DeviceContext()).
// CPU build: nothing, 0. GPU build: the holder's memory, and with
// with_context its second-engine context made on first need; no holder
// 0x80100016, a failed context the engine's status (memory still set). The
// status is also kept in out->status.
int32_t zrk_engine_device(CTQL_DeviceContext* holder, bool with_context, ZrkEngineDevice* out);

// A net instance of an engine model in a table granted from device.memory:
// the create record (the outputs, the device's context, at least one thread,
// the pool), the size query, the grant, the create and the net's input shape.
// 0, the engine's status, or 0x80100009 when the table cannot be granted.
// *granted and *net tell what is held; the caller resets on failure.
int32_t zrk_engine_create_net(ZRKCNN_MODEL* model, const ZRKCNN_OUTPUT_REQ* outputs,
                              int32_t output_count, int32_t threads, ZRKTHREAD_HANDLE pool,
                              const ZrkEngineDevice& device, ZRK_MEM_TAB* tab, bool* granted,
                              ZRKCNN_NET** net, ZRKCNN_INPUT_SHAPE* shape);

// An algorithm object's model build: the holder's engine device memory (no
// context yet), then load(memory, &model) of the concrete model type.
template <class Model, class LoadFn>
int32_t zrk_engine_build_model(CTQL_DeviceContext* holder, LoadFn load,
                               std::unique_ptr<CTQL_AlgorithmModel>* model) {
  ZrkEngineDevice device;
  int32_t st = zrk_engine_device(holder, false, &device);
  if (st != 0) return st;
  std::unique_ptr<Model> m;
  st = load(device.memory, &m);
  if (st != 0) return st;
  *model = std::move(m);
  return 0;
}

// Engine model built from the handle's copy of the model file.
class ZrkRetrievalModel : public CTQL_AlgorithmModel {
 public:
  ~ZrkRetrievalModel() override;
  // 0 or the engine's status (0x80100009 without memory). memory: device
  // blocks for the device-space entries (GPU build), null for host only.
  static int32_t Load(const std::vector<uint8_t>& bytes, std::unique_ptr<ZrkRetrievalModel>* out,
                      const TQL_DeviceAllocator* memory = nullptr);
  ZRKCNN_MODEL* Engine() const { return model_; }

 private:
  const TQL_DeviceAllocator* memory_ = nullptr;
  std::vector<uint8_t> bytes_;
  ZRKCNN_MODEL_BUF buf_{};
  ZRK_MEM_TAB tab_[ZRK_MEM_TAB_COUNT];
  bool granted_ = false;
  ZRKCNN_MODEL* model_ = nullptr;
};
