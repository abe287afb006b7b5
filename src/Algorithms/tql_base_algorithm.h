#pragma once
// Base of every algorithm object behind a handle: one virtual operation per
// export of the back ends. The base does the argument checks, the run-setting
// codes, the model swap, the thread count and the parameter list; a derived
// algorithm builds its engine model (BuildModel) and runs (RunProcess).
#include <stdint.h>

#include <memory>
#include <vector>

#include "dispatcher/tql_algorithm.h"
#include "src/Algorithms/tql_device_context.h"
#include "src/Algorithms/tql_param_list.h"
#include "src/Algorithms/tql_resource_manager.h"

// The engine model an algorithm builds from its model bytes.
class CTQL_AlgorithmModel {
 public:
  virtual ~CTQL_AlgorithmModel() = default;
};

// A model's own copy of the handle's model bytes: 0, or 0x80100009 when the
// copy cannot be made.
int32_t TQL_KeepModelBytes(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* kept);

class CTQL_BaseAlgorithm {
 public:
  // type: TQL_ALGORITHM_TYPE; device_type: the back end's TQL_DEVICE_*.
  CTQL_BaseAlgorithm(int32_t type, int32_t device_type);
  virtual ~CTQL_BaseAlgorithm();
  CTQL_BaseAlgorithm(const CTQL_BaseAlgorithm&) = delete;
  CTQL_BaseAlgorithm& operator=(const CTQL_BaseAlgorithm&) = delete;

  // TQL_Algorithm_CreateHandle: status of the object's initialisation.
  virtual int32_t Init(const TQL_ALGORITHM_CREATE_PARAM& param);
  // Builds a new model from a copy of the bytes and swaps it in; on failure
  // the model held before stays in use.
  virtual int32_t InitModel(const TQL_ALGORITHM_MODEL_PARAM* param);
  // The run-setting codes are handled here; every other code goes to RunProcess.
  virtual int32_t Process(int32_t code, void* input, void* output);
  virtual int32_t GetValueByString(const char* name, int32_t size, char* value);
  virtual int32_t SetValueByString(const char* name, const char* value);
  virtual int32_t SaveConfigData(char* buffer, int32_t size, int32_t* length);
  virtual int32_t LoadConfigData(const char* xml, int32_t length);
  // set false: read the settings into *param; true: apply its thread count.
  virtual int32_t UpdateHandle(TQL_ALGORITHM_CREATE_PARAM* param, bool set);
  virtual int32_t GetAlgorithmVersion(char* buffer, int32_t size);

  int32_t Type() const { return type_; }
  int32_t DeviceType() const { return device_type_; }
  int32_t ThreadCount() const { return thread_count_; }
  uint64_t CoreMask() const { return core_mask_; }
  // The handle's device side in the GPU back end: made on first need, kept
  // until the object goes. Null in other back ends and when no device
  // allocator is installed or memory is short.
  CTQL_DeviceContext* DeviceContext();

 protected:
  // Builds the engine model from the handle's own copy of the model bytes.
  virtual int32_t BuildModel(const std::vector<uint8_t>& bytes, int32_t model_type,
                             std::unique_ptr<CTQL_AlgorithmModel>* model) = 0;
  // Called after a new model was swapped in, before the old one is released:
  // drop engine instances made on the old model.
  virtual void OnModelChanged() {}
  // One processing call; input and output are not null. A worker pool (CPU
  // back end) is held and confined to the core mask for the call's length.
  virtual int32_t RunProcess(int32_t code, void* input, void* output) = 0;
  // Whether the core-mask codes are settings; when false they reach RunProcess
  // as ordinary codes (a null output then gives 0x80100006).
  virtual bool TakesCoreMask() const { return true; }
  // Parameter description 101..110 of this algorithm, 0 for none.
  virtual int32_t ParamDescriptionId() const { return 0; }

  CTQL_AlgorithmModel* Model() const { return model_.get(); }
  template <class T>
  T* ModelAs() const { return static_cast<T*>(model_.get()); }
  // Run parameters; null without a description.
  CTQL_ParamList* Params() { return params_.get(); }
  // The shared worker pool of the handle's thread count, held for the current
  // RunProcess call; null outside it and in back ends without CPU workers.
  ZRKTHREAD_HANDLE WorkerPool() const { return run_pool_; }

 private:
  int32_t ApplyThreadCount(int32_t count);

  const int32_t type_;
  const int32_t device_type_;
  int32_t thread_count_ = 1;
  uint64_t core_mask_ = 0;
  // Before the model: engine models and nets go before the contexts they ran on.
  std::unique_ptr<CTQL_DeviceContext> device_;
  std::mutex device_lock_;
  std::unique_ptr<CTQL_AlgorithmModel> model_;
  std::unique_ptr<CTQL_ParamList> params_;
  std::shared_ptr<CTQL_WorkerPool> pool_;
  ZRKTHREAD_HANDLE run_pool_ = nullptr;
};
