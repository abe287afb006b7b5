/*
 * Surrounds a derived algorithm's BuildModel and RunProcess with argument checks, setting codes,
 * parameter access and CPU worker handling. Init comes first: it makes the parameter list and, on
 * the CPU back end, acquires the pool. Process then locks that pool, confines workers and caller
 * to the stored core mask, and publishes the pool handle in run_pool_ just for the RunProcess
 * call. InitModel, LoadConfigData and ApplyThreadCount obtain the replacement completely before
 * they give up the old object, so a failure leaves the old one in use.
 */
#include "src/Algorithms/tql_base_algorithm.h"

#include <string.h>

#include <new>
#include <utility>

#include "platform/win/zrk_win.h"

namespace {

constexpr const char kVersion[] = "TQL_Algorithm 1.0.0";

bool has_cpu_workers(int32_t device_type) { return device_type == TQL_DEVICE_CPU; }

// The calling thread takes part in the pool's jobs: it is confined with the
// workers for one run and gets its own affinity back afterwards.
class CallerAffinity {
 public:
  CallerAffinity() : saved_(zrk_win_get_thread_affinity(pthread_self())) {}
  ~CallerAffinity() {
    // Zero means that no affinity was saved, so there is nothing to put back.
    if (saved_) zrk_win_set_current_thread_affinity(saved_);
  }
  int32_t Confine(uint64_t mask) { return zrk_win_set_current_thread_affinity(mask); }

 private:
  uint64_t saved_;
};

}  // namespace

CTQL_BaseAlgorithm::CTQL_BaseAlgorithm(int32_t type, int32_t device_type)
    : type_(type), device_type_(device_type) {}

CTQL_BaseAlgorithm::~CTQL_BaseAlgorithm() = default;

int32_t CTQL_BaseAlgorithm::Init(const TQL_ALGORITHM_CREATE_PARAM& param) {
  const int32_t id = ParamDescriptionId();
  if (id != 0) {
    params_ = CTQL_ParamList::FromDescription(id);
    if (!params_) return TQL_ALGO_E_NOMEM;
  }
  if (has_cpu_workers(device_type_)) {
    // A count of zero or less means one thread here. UpdateHandle passes its count on unchanged,
    // so 0 gives the range status there.
    const int32_t status = ApplyThreadCount(param.nThreadNum > 0 ? param.nThreadNum : 1);
    if (status != TQL_ALGO_OK) return status;
  }
  return TQL_ALGO_OK;
}

int32_t CTQL_BaseAlgorithm::InitModel(const TQL_ALGORITHM_MODEL_PARAM* param) {
  if (!param || !param->pModelData || param->nModelSize == 0) return TQL_ALGO_E_ARG;
  // A larger size would make the vector throw length_error, which the bad_alloc handler below does
  // not catch.
  if (param->nModelSize > (uint64_t)PTRDIFF_MAX) return TQL_ALGO_E_NOMEM;
  std::unique_ptr<CTQL_AlgorithmModel> next;
  int32_t status;
  try {
    const uint8_t* bytes = static_cast<const uint8_t*>(param->pModelData);
    const std::vector<uint8_t> copy(bytes, bytes + param->nModelSize);
    status = BuildModel(copy, param->nModelType, &next);
  } catch (const std::bad_alloc&) {
    return TQL_ALGO_E_NOMEM;
  }
  if (status != TQL_ALGO_OK) return status;
  if (!next) return TQL_ALGO_E_NOMEM;
  std::swap(model_, next);
  OnModelChanged();
  return TQL_ALGO_OK;  // `next` now holds the old model and releases it here
}

int32_t CTQL_BaseAlgorithm::Process(int32_t code, void* input, void* output) {
  // Handled ahead of the common null check because a set needs only the input and a get only the
  // output.
  if (TakesCoreMask()) {
    if (code == TQL_PROCESS_SET_CORE_MASK) {
      if (!input) return TQL_ALGO_E_ARG;
      const auto* record = static_cast<const TQL_ALGORITHM_CORE_MASK*>(input);
      // Other back ends keep no mask: their runs use no CPU workers.
      if (has_cpu_workers(device_type_)) core_mask_ = record->nCoreMask;
      return TQL_ALGO_OK;
    }
    if (code == TQL_PROCESS_GET_CORE_MASK) {
      if (!output) return TQL_ALGO_E_ARG;
      auto* record = static_cast<TQL_ALGORITHM_CORE_MASK*>(output);
      memset(record, 0, sizeof(*record));
      record->nCoreMask = core_mask_;
      return TQL_ALGO_OK;
    }
  }
  if (!input || !output) return TQL_ALGO_E_ARG;
  if (!pool_) return RunProcess(code, input, output);

  // Handles with the same thread count can share a pool, so the lock covers the whole run. It is
  // taken before CallerAffinity is made: destruction in reverse order then restores the caller's
  // affinity while the lock is still held.
  std::lock_guard<std::mutex> hold(pool_->RunLock());
  CallerAffinity caller;
  // Done for each run, even with mask 0, because the shared pool may still carry the mask of
  // another handle. The caller itself is confined only for a mask other than 0.
  int32_t status = pool_->Confine(core_mask_);
  if (status == TQL_ALGO_OK && core_mask_ != 0 && caller.Confine(core_mask_) != 0)
    status = TQL_ALGO_E_RANGE;
  if (status != TQL_ALGO_OK) return status;
  run_pool_ = pool_->Handle();
  try {
    status = RunProcess(code, input, output);
  } catch (const std::bad_alloc&) {
    status = TQL_ALGO_E_NOMEM;
  }
  run_pool_ = nullptr;
  return status;
}

int32_t CTQL_BaseAlgorithm::GetValueByString(const char* name, int32_t size, char* value) {
  if (!name || !value) return TQL_ALGO_E_ARG;
  if (!params_) return TQL_ALGO_E_NO_PARAMS;
  return params_->Get(name, size, value);
}

int32_t CTQL_BaseAlgorithm::SetValueByString(const char* name, const char* value) {
  if (!name) return TQL_ALGO_E_ARG;
  if (!params_) return TQL_ALGO_E_NO_PARAMS;
  // Checked after the list, so a null value on an object without parameters gives the
  // no-parameters status.
  if (!value) return TQL_ALGO_E_ARG;
  return params_->Set(name, value);
}

int32_t CTQL_BaseAlgorithm::SaveConfigData(char* buffer, int32_t size, int32_t* length) {
  if (!params_) return TQL_ALGO_E_ARG;
  return params_->Save(buffer, size, length);
}

int32_t CTQL_BaseAlgorithm::LoadConfigData(const char* xml, int32_t length) {
  if (!xml || length <= 0) return TQL_ALGO_E_ARG;
  if (!params_) return TQL_ALGO_E_ARG;
  int32_t status = TQL_ALGO_OK;
  std::unique_ptr<CTQL_ParamList> next = CTQL_ParamList::FromXml(xml, (size_t)length, &status);
  if (!next) return status;
  // The old description stays when the new one does not fit this algorithm.
  if (next->Count() != params_->Count()) return TQL_ALGO_E_PARAM_COUNT;
  params_ = std::move(next);
  return TQL_ALGO_OK;
}

int32_t CTQL_BaseAlgorithm::UpdateHandle(TQL_ALGORITHM_CREATE_PARAM* param, bool set) {
  if (!param) return TQL_ALGO_E_ARG;
  if (!has_cpu_workers(device_type_)) return TQL_ALGO_OK;
  if (!set) {
    param->nThreadNum = thread_count_;
    param->nDeviceType = device_type_;
    return TQL_ALGO_OK;
  }
  return ApplyThreadCount(param->nThreadNum);
}

int32_t CTQL_BaseAlgorithm::GetAlgorithmVersion(char* buffer, int32_t size) {
  // The sizeof includes the terminator: 19 characters plus one, so 20 is the smallest size
  // accepted.
  if (!buffer || size < (int32_t)sizeof(kVersion)) return TQL_ALGO_E_ARG;
  memcpy(buffer, kVersion, sizeof(kVersion));
  return TQL_ALGO_OK;
}

int32_t CTQL_BaseAlgorithm::ApplyThreadCount(int32_t count) {
  if (count < 1 || count > ZRKTHREAD_MAX_THREADS) return TQL_ALGO_E_RANGE;
  // The count alone is not enough: thread_count_ starts at 1 before a pool exists, so a first
  // request for one thread would return without acquiring one.
  if (pool_ && count == thread_count_) return TQL_ALGO_OK;
  std::shared_ptr<CTQL_WorkerPool> pool = CTQL_ResourceManager::Instance().AcquirePool(count);
  if (!pool) return TQL_ALGO_E_NOMEM;
  pool_ = std::move(pool);
  thread_count_ = count;
  return TQL_ALGO_OK;
}

CTQL_DeviceContext* CTQL_BaseAlgorithm::DeviceContext() {
  if (device_type_ != TQL_DEVICE_GPU) return nullptr;
  // Keeps two simultaneous first calls from each making a context. If none can be made, device_
  // stays empty and a later call tries again.
  std::lock_guard<std::mutex> hold(device_lock_);
  if (!device_) {
    const TQL_DeviceAllocator* allocator = TQL_GetDeviceAllocator();
    if (!allocator) return nullptr;
    device_.reset(new (std::nothrow) CTQL_DeviceContext(allocator));
  }
  return device_.get();
}

int32_t TQL_KeepModelBytes(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* kept) {
  try {
    *kept = bytes;
  } catch (const std::bad_alloc&) {
    return TQL_ALGO_E_NOMEM;
  }
  return 0;
}
