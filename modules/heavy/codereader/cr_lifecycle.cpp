// Life of the code-reading module: creation, defaults, model files, buffers
// and the algorithm's two instances, and teardown.
#include <stdio.h>
#include <string.h>

#include <string>

#include "modules/heavy/codereader/cr_log.h"
#include "modules/heavy/codereader/cr_module.h"
#include "modules/heavy/codereader/cr_recg_alg.h"
#include "modules/heavy/frame/alg_common.h"
#include "platform/win/zrk_win_module.h"

namespace code_recg_modu {

// Sets the module's defaults, loads the model files, builds the model and image instances from
// them, and takes everything down again. Init feeds the host's default values through SetParam.
// ReadModelFile fills the model buffers that AllocRecgBuf hands to the library, so it has to run
// before the first AllocRecgBuf. The pool, model and image flags let AllocRecgBuf skip a stage
// that is already done, and DeleteModuBuf clears them together with the buffers. The image
// instance is created from the model handle, which fixes the order of those two stages.
CMyAlgorithmManager::CMyAlgorithmManager() : CKORTAlgorithmBaseModu() { ResetMember(); }

CMyAlgorithmManager::~CMyAlgorithmManager() { DeInit(); }

// Overwrites pointers and handles without freeing them. On an object that already holds buffers,
// DeleteModuBuf must run first, as in DeInit, or the memory is lost.
void CMyAlgorithmManager::ResetMember() {
  memset(&m_stRecgBuf, 0, sizeof(m_stRecgBuf));
  memset(&m_stGradeBuf, 0, sizeof(m_stGradeBuf));
  m_nModelsRead = m_nPoolsReady = m_nModelReady = m_nImageReady = 0;
  m_nModuleId = -1;
  m_nModuStatus = 0;
  memset(&m_stNumLimit, 0, sizeof(m_stNumLimit));
  memset(&m_stTextFilter, 0, sizeof(m_stTextFilter));
  CodeRecgModuParams_Reset(&m_stParams);
}

// Frees first and resets second, because the reset wipes the handles the release calls need.
void CMyAlgorithmManager::DeInit() {
  DeleteModuBuf(&m_stRecgBuf, &m_stGradeBuf);
  ResetMember();
}

// Either pointer may be null, which skips that half.
void CMyAlgorithmManager::DeleteModuBuf(_CODE_RECG_MODU_BUF* recg, _TDGRADE_MODU_BUF* grade) {
  if (recg != nullptr) {
    // The model instance goes before the image instance that uses it.
    KORTCnnCodeRecgAlg_ReleaseModel(recg->model_handle, &recg->trace);
    recg->model_handle = nullptr;
    // The table is freed after the release, since the instance was created over this table.
    KORTCnnCodeRecgAlg_FreeMemTab(&recg->model_tab, 4);
    KORTCnnCodeRecgAlg_Release(recg->image_handle, &recg->trace);
    recg->image_handle = nullptr;
    KORTCnnCodeRecgAlg_FreeMemTab(&recg->image_tab, 4);
    // The model slots hold const pointers, but ReadModelFile allocated them, so the cast only
    // gives them back to the allocator.
    for (CodeRecgModelBuffer& m : recg->models) {
      AlgCommon_MemFree(const_cast<void*>(m.data));
      m.data = nullptr;
      m.size = 0;
    }
    AlgCommon_MemFree(recg->text_pool);
    AlgCommon_MemFree(recg->element_pool);
    AlgCommon_MemFree(recg->results);
    AlgCommon_MemFree(recg->debug_pool);
    // Has to come last: it also clears the trace record that both release calls above were given.
    memset(recg, 0, sizeof(*recg));
  }
  if (grade != nullptr) FreeGradeBuf(grade);
  // The flags describe the member buffer only, so freeing some other record must not reset them.
  if (recg == &m_stRecgBuf) m_nModelsRead = m_nPoolsReady = m_nModelReady = m_nImageReady = 0;
}

// A default file that cannot be read is no failure: Init still returns 0 and the values set by
// ResetMember stay in force.
int32_t CMyAlgorithmManager::Init() {
  m_bMaskEnable = false;
  int32_t st = kModuErrHostStatus;
  try {
    st = OV_M_GetModuleId(m_hModule, &m_nModuleId);
    if (st != 0) return st;
#ifdef CODE_RECG_MODU_GPU
    if (CheckGpuDevice() != 0) {
      CR_LOG(MODULE_LOG_ERROR, "Init", "cudaGetDeviceCount fail, please check GPU.%s", "");
      return kModuErrNoCuda;
    }
#endif
    int32_t cause = 0;
    // A failure here is only logged. The cause then stays 0 unless the call changed it, and the
    // defaults are loaded as usual.
    int32_t cst = OV_M_GetCreateModuleCause(m_hModule, &cause);
    if (cst != 0) {
      CR_LOG(MODULE_LOG_ERROR, "Init", "Get create module cause failed\xEF\xBC\x8C" "nRet=[%d].",
             cst);
    } else if (cause == 2) {
      // For cause 2 the default file is not read, so the parameters keep their reset values.
      return 0;
    }
    OvParamValueList* list = new OvParamValueList();
    std::string path = WideToUtf8CString(GetAlgorithmXmlName().c_str());
    st = OV_M_GetDefaultConfigByFile(m_hModule, path.c_str(), list, 0);
    if (st == 0) {
      // The count is clamped before it indexes the list: -3 gives 0 entries and 300 gives 256.
      const int32_t n = list->nNum < 0 ? 0 : (list->nNum > 256 ? 256 : list->nNum);
      for (int32_t i = 0; i < n; ++i) {
        OvParamValue& e = list->stParam[i];
        // Both fields get a terminator by force, so that strlen here and strcmp in SetParam stop
        // inside them.
        e.szName[sizeof(e.szName) - 1] = 0;
        e.szValue[sizeof(e.szValue) - 1] = 0;
        // The status is dropped on purpose of the loop going on: a refused entry, such as the
        // read-only version, does not stop the ones after it.
        SetParam(e.szName, e.szValue, (int32_t)strlen(e.szValue));
      }
    }
    delete list;
    return 0;
  } catch (...) {
    DeInit();
    return st;
  }
}

// Loads the models in index order straight into m_stRecgBuf. The first failure returns at once,
// with the lower slots already replaced and m_nModelsRead left as it was.
int32_t CMyAlgorithmManager::ReadModelFile() {
  // The models lie in "Models" beside this library.
  static const int kAnchor = 0;
  std::string dir = zrk_win_dirname(zrk_win_module_path(&kAnchor));
  if (dir.empty()) {
    CR_LOG_ERR("ReadModelFile", kModuErrModelFile);
    return kModuErrModelFile;
  }
  const std::string prefix = dir + "/Models/zna_idr_model_";
  // Names the files looked for: the caller's line gives only the status.
  auto refuse = [&](const std::string& path, const char* why, int32_t status) {
    CR_LOG(MODULE_LOG_ERROR, "ReadModelFile",
           "model file %s %s; the module reads zna_idr_model_0.bin .. zna_idr_model_%d.bin "
           "from %s/Models, nRet = %#X\r\n",
           path.c_str(), why, kRecgModelCount - 1, dir.c_str(), (unsigned)status);
    return status;
  };
  for (int32_t i = 0; i < kRecgModelCount; ++i) {
    std::string path = prefix + std::to_string(i) + ".bin";
    // A FIFO or device in place of a model is refused unopened.
    const int32_t kind = CheckRegularFile(path.c_str());
    if (kind != 0)
      return kind == kModuErrEmptyModel ? refuse(path, "is not a regular file", kModuErrEmptyModel)
                                        : refuse(path, "not found", kModuErrModelFile);
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return refuse(path, "cannot be opened", kModuErrModelFile);
    // Starts at -1 so that a failed seek ends in the size < 1 branch, together with an empty file
    // and ftell's own -1.
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (size < 1 || size > INT32_MAX || fseek(f, 0, SEEK_SET) != 0) {
      fclose(f);
      if (size < 1) return refuse(path, "is empty", kModuErrEmptyModel);
      return kModuErrAlloc;
    }
    void* data = AlgCommon_MemMalloc((uint64_t)size, 128);
    if (data == nullptr) {
      fclose(f);
      return kModuErrAlloc;
    }
    size_t got = fread(data, 1, (size_t)size, f);
    fclose(f);
    // After a short read only the new block is freed; the slot still holds what it had before.
    if (got != (size_t)size) {
      AlgCommon_MemFree(data);
      return kModuErrAlloc;
    }
    CodeRecgModelBuffer& slot = m_stRecgBuf.models[i];
    // The old block goes only once the new one is complete, so repeated calls do not pile up
    // memory.
    AlgCommon_MemFree(const_cast<void*>(slot.data));
    slot.data = data;
    slot.size = (int32_t)size;
  }
  m_nModelsRead = 1;
  return 0;
}

// Works in three stages: pools, model instance, image instance. A failure leaves the finished
// stages and their flags in place, so the next call resumes at the stage that failed.
int32_t CMyAlgorithmManager::AllocRecgBuf(_ZNA_SIZE_I size, _CODE_RECG_MODU_BUF* buf) {
  if (buf == nullptr) return kModuErrArg;
  if (!m_nPoolsReady) {
    struct {
      void** pool;
      uint64_t bytes;
      int32_t fail;
    } pools[4] = {{reinterpret_cast<void**>(&buf->text_pool), kModuTextPoolBytes, kModuErrPool},
                  {reinterpret_cast<void**>(&buf->element_pool), kModuElementPoolBytes,
                   kModuErrPool},
                  {reinterpret_cast<void**>(&buf->results), kModuResultTableBytes, kModuErrAlloc},
                  {reinterpret_cast<void**>(&buf->debug_pool), kModuDebugPoolBytes,
                   kModuErrAlloc}};
    for (auto& p : pools) {
      // An earlier attempt may have stopped halfway through the four pools; freeing first keeps
      // the retry from leaking those it got.
      AlgCommon_MemFree(*p.pool);
      *p.pool = AlgCommon_MemMalloc(p.bytes, 128);
      if (*p.pool == nullptr) {
        CR_LOG_ERR("AllocRecgBuf", p.fail);
        return p.fail;
      }
      memset(*p.pool, 0, p.bytes);
    }
    for (int32_t i = 0; i < kModuMaxCodes; ++i) {
      // Cuts the pools into fixed slots. Result 3 gets its text at byte 12288 and its symbols at
      // byte 3072; the last text slot ends at 819200, exactly the pool's size.
      buf->results[i].text = buf->text_pool + (size_t)kModuWholeTextSlot * i;
      buf->results[i].symbols =
          reinterpret_cast<int32_t*>(buf->element_pool + (size_t)kModuElementSlot * i);
    }
    // The trace points back into this same record, so buf must stay at its address; a copied
    // record would still refer to the original's debug_state.
    buf->debug_word.word = &buf->debug_state;
    buf->trace.trace = &buf->debug_word;
    buf->trace.debug = reinterpret_cast<CodeRecgDebugRecord*>(buf->debug_pool);
    buf->debug_pool_size = kModuDebugPoolBytes;
    m_nPoolsReady = 1;
  }
  int32_t st;
  if (!m_nModelReady) {
    // When the release fails, handle and table stay untouched, so no memory is freed under a live
    // instance.
    if ((st = KORTCnnCodeRecgAlg_ReleaseModel(buf->model_handle, &buf->trace)) != 0) {
      CR_LOG_ERR("AllocRecgBuf", st);
      return st;
    }
    buf->model_handle = nullptr;
    KORTCnnCodeRecgAlg_FreeMemTab(&buf->model_tab, 4);
    memset(&buf->model_tab, 0, sizeof(buf->model_tab));
    // The size query fills the table, the allocation backs it with memory and the creation uses
    // it; the first failure skips the rest.
    st = KORTCnnCodeRecgAlg_GetModelMemSize(buf->models, &buf->model_tab, &buf->trace);
    if (st == 0) st = KORTCnnCodeRecgAlg_AllocMemTab(&buf->model_tab, 4);
    if (st == 0)
      st = KORTCnnCodeRecgAlg_CreateModel(buf->models, &buf->model_tab, &buf->model_handle,
                                          &buf->trace);
    if (st != 0) {
      CR_LOG_ERR("AllocRecgBuf", st);
      return st;
    }
    if (buf->model_handle == nullptr) return kModuErrAlloc;
    m_nModelReady = 1;
  }
  // Checked only after the pools and the model, so a call with an empty size still prepares both
  // before it returns kModuErrSize.
  if (size.width < 1 || size.height < 1) return kModuErrSize;
  // Rounds up to a multiple of 128: 1000 becomes 1024. The 64-bit sum cannot overflow for sizes
  // near INT32_MAX.
  int64_t w = ((int64_t)size.width + 127) / 128 * 128;
  int64_t h = ((int64_t)size.height + 127) / 128 * 128;
  // Smaller sizes are raised to the maximum and larger ones refused, so an accepted size always
  // ends as 7936 x 5888 and one image instance serves them all. A width of 7937 rounds to 8064 and
  // is refused.
  if (w < kModuMaxImageWidth) w = kModuMaxImageWidth;
  if (h < kModuMaxImageHeight) h = kModuMaxImageHeight;
  if (w > kModuMaxImageWidth || h > kModuMaxImageHeight) return kModuErrImageSize;
  if (m_nImageReady && buf->image_width == (uint32_t)w && buf->image_height == (uint32_t)h)
    return 0;
  if ((st = KORTCnnCodeRecgAlg_Release(buf->image_handle, &buf->trace)) != 0) {
    CR_LOG_ERR("AllocRecgBuf", st);
    return st;
  }
  buf->image_handle = nullptr;
  // Cleared before the rebuild, so that a failure below makes the next call build the instance
  // again.
  m_nImageReady = 0;
  KORTCnnCodeRecgAlg_FreeMemTab(&buf->image_tab, 4);
  memset(&buf->image_tab, 0, sizeof(buf->image_tab));
  buf->image_width = buf->image_height = 0;
  st = KORTCnnCodeRecgAlg_GetMemSize((int32_t)w, (int32_t)h, buf->model_handle, &buf->image_tab,
                                     &buf->trace);
  if (st == 0) st = KORTCnnCodeRecgAlg_AllocMemTab(&buf->image_tab, 4);
  if (st == 0)
    st = KORTCnnCodeRecgAlg_Create((int32_t)w, (int32_t)h, buf->model_handle, &buf->image_tab,
                                   &buf->image_handle, &buf->trace);
  if (st != 0) {
    CR_LOG_ERR("AllocRecgBuf", st);
    return st;
  }
  if (buf->image_handle == nullptr) return kModuErrAlloc;
  m_nImageReady = 1;
  buf->image_width = (uint32_t)w;
  buf->image_height = (uint32_t)h;
  return 0;
}

}  // namespace code_recg_modu
