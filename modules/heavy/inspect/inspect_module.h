#pragma once
// The CNN inspection tool on the heavy base: the net rebuilds the image and
// the residual image of their per-pixel similarity goes to the host.
#include <stdint.h>

#include <mutex>
#include <string>

#include "modules/heavy/frame/heavy_base.h"
#include "modules/heavy/singlechar/cnn_module_common.h"
#include "zrkcnn/tasks/inspect/zrkcnn_inspect.h"

enum : int32_t { INSPECT_MIN_SIDE = ZRKCNN_INSPECT_MIN_SIDE };

struct InspectModuBuf {
  ZRKCUDA_CONTEXT* pCudaHandle;
  void* pBlock;  // the GPU context's memory (GPU build)
  ZRKCNN_MODEL* pModel;
  ZRK_MEM_TAB stModelTab[8];
  ZRKCNN_INSPECT* alg_handle;
  ZRK_MEM_TAB stAlgTab[8];
  uint8_t* pResidual;  // width x height bytes, made with the instance
  ZRKTHREAD_HANDLE hPool;
  void* pPoolMemory;
  int32_t nWidth, nHeight;
};

struct InspectModuOutput {
  ZRK_IMAGE stResidual;
  uint32_t nStatus;
  int32_t nRet;
  float fTime;
};

class CKORTCnnInspectModu : public CKORTAlgorithmBaseModu {
 public:
  using CKORTAlgorithmBaseModu::Process;
  CKORTCnnInspectModu();
  ~CKORTCnnInspectModu() override;

  int32_t Init();
  int32_t GetParam(const char* name, char* buf, int32_t bufLen, uint32_t* outLen) override;
  int32_t SetParam(const char* name, const char* value, int32_t len) override;
  int32_t SaveModuleData(SAVE_MODULE_DATA_PARAM* param) override;
  int32_t LoadModuleData(SAVE_MODULE_DATA_PARAM* param) override;
  int32_t Process(void* hInput, void* hOutput, _ALGORITHM_BASE_MODU_INPUT* input) override;

  int32_t ProcessAlg(_ALGORITHM_BASE_MODU_INPUT* input, InspectModuOutput* summary);
  int32_t ProcessOutput(_ALGORITHM_BASE_MODU_INPUT* input, const InspectModuOutput* summary,
                        void* hOutput);
  int32_t AllocModuBuf(ZRK_SIZE size, InspectModuBuf* buf);
  void DeleteModuBuf(InspectModuBuf* buf);
  void DeInit();
  void ResetMember();

  // Read access for tests.
  const InspectModuBuf& ModuBuf() const { return modu_buf; }
  uint32_t ReloadFlag() const { return m_nModelReload; }
  uint32_t ModelSize() const { return m_nModelSize; }
  uint32_t WorkerCount() const { return m_nThreadNum; }

 private:
  int32_t SetModelPath(const char* value);
  void DestroyInstance(InspectModuBuf* buf);
  CnnModelRefs ModelRefs();

  InspectModuBuf modu_buf;
  uint32_t m_nModelReload;
  uint8_t* m_pModelData;
  uint32_t m_nModelSize;
  char m_sModelFileName[HCNN_MODEL_PATH_BYTES];
  uint8_t m_bSaveModelDataEnable;
  std::string m_sTempDir;
  uint32_t m_nThreadNum;
  uint32_t m_nStatus;
  std::mutex m_lock;  // model bytes, reload flag and model path against model building
};
