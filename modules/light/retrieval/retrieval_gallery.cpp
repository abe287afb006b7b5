// The retrieval module's gallery commands: register, query, delete, save.
#include <string.h>

#include "modules/light/frame/module_catch.h"
#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_log.h"
#include "modules/light/retrieval/retrieval_module.h"

using namespace Tessaly::CNNRetrieval;

#define RLOG(...) ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR, __VA_ARGS__)

// Brings the manager up to date before register, query and total info use it. It is created on
// first use and then kept; the model is loaded before the gallery, each under its own conditions.
// The caller must not hold m_mtxParam, because the lock is taken here and a std::mutex cannot be
// locked twice by one thread.
int32_t CKORTCnnRetrievalModu::InitGalleryManager() {
  int32_t status = 0;
  if (m_pGalleryManager == nullptr) {
    status = CreateCNNGalleryManagerInstance(&m_pGalleryManager, RETRIEVAL_DEVICE_TYPE);
    if (status != 0) {
      // Keeps the pointer null after a failure, so the next call tries to create the manager
      // again.
      m_pGalleryManager = nullptr;
      RLOG("[ModuId:%d] [%s@%d] CreateCNNGalleryManagerInstance fail return[%x]", m_nModuleId,
           __FUNCTION__, __LINE__, static_cast<unsigned>(status));
    }
  }
  if (status == 0) {
    status = ModuleCatch(m_nModuleId, __FUNCTION__, __LINE__, [&]() -> int32_t {
      std::lock_guard<std::mutex> lock(m_mtxParam);
      ICNNGalleryBasicParam* basic = m_pGalleryManager->GetBasicParam();
      if (m_bMgrModelChanged == 1 && m_sModelFileName[0] != '\0') {
        basic->LoadModel(m_sModelFileName);
        // Cleared only after the load: if LoadModel throws, this line is skipped and the next call
        // loads again. The gallery flag below works the same way.
        m_bMgrModelChanged = 0;
      }
      // Register mode loads the gallery once per change. Query mode ignores the flag and reads the
      // file again at each call, so listing ten classes through ProcessAlgQueryTotalInfo loads it
      // ten times.
      if (m_nGallManagerType == RETRIEVAL_MGR_REGISTER) {
        if (m_bMgrGalleryChanged == 1 && m_sGalleryFileName[0] != '\0') {
          basic->LoadGallery(m_sGalleryFileName);
          m_bMgrGalleryChanged = 0;
        }
      } else if (m_nGallManagerType == RETRIEVAL_MGR_QUERY) {
        if (m_sGalleryFileName[0] != '\0') basic->LoadGallery(m_sGalleryFileName);
      } else {
        RLOG("[ModuId:%d] [%s@%d] Gall Manager Type error. GallManagerType = %d", m_nModuleId,
             __FUNCTION__, __LINE__, m_nGallManagerType);
        return MODU_ERR_SET_PARAM;
      }
      return 0;
    });
  }
  if (status != 0)
    RLOG("[ModuId:%d] [%s@%d] Init gallery manager instance fail. return[%x]", m_nModuleId,
         __FUNCTION__, __LINE__, static_cast<unsigned>(status));
  return status;
}

// Fills two pools, images and samples, up to the registration limit. The loops go on from the
// present size, so full pools cost nothing on later calls. A failure in the first loop also skips
// the second, and then DestroySampleObjects is called instead of leaving the pools half filled.
int32_t CKORTCnnRetrievalModu::InitSampleSet() {
  int32_t status = 0;
  while (status == 0 && m_vtRegisterImage.size() < RETRIEVAL_MAX_REGISTER_IMAGES) {
    Tessaly::ITQLImage* image = nullptr;
    status = CreateImageInstance(&image);
    if (status != 0)
      RLOG("[ModuId:%d] [%s@%d] CreateImageInstance fail. nRet = %d", m_nModuleId, __FUNCTION__,
           __LINE__, status);
    else
      m_vtRegisterImage.push_back(image);
  }
  while (status == 0 && m_vtGallerySample.size() < RETRIEVAL_MAX_REGISTER_IMAGES) {
    ICNNGallerySample* sample = nullptr;
    status = CreateCNNGallerySampleInstance(&sample);
    if (status != 0)
      RLOG("[ModuId:%d] [%s@%d] CreateCNNGallerySampleInstance fail. nRet = %d", m_nModuleId,
           __FUNCTION__, __LINE__, status);
    else
      m_vtGallerySample.push_back(sample);
  }
  if (status != 0) {
    RLOG("[ModuId:%d] [%s@%d] Init class Sample Set fail. return[%x]", m_nModuleId, __FUNCTION__,
         __LINE__, static_cast<unsigned>(status));
    DestroySampleObjects();
  }
  return status;
}

// Registers the current images as one class. The order is fixed: check the input, prepare pools
// and manager, wrap the buffers, refill the sample set, then register.
int32_t CKORTCnnRetrievalModu::ProcessAlgGalleryRegister(const char* className) {
  if (className == nullptr) {
    MODU_LOG_STEP(m_nModuleId, __FUNCTION__, "ProcessAlgGalleryRegister", MODU_ERR_MODEL_ARG);
    return MODU_ERR_MODEL_ARG;
  }
  {
    // The lock covers only this check and is released at the end of the block, because
    // InitGalleryManager below takes the same mutex.
    std::lock_guard<std::mutex> lock(m_mtxParam);
    if (m_sModelFileName[0] == '\0') {
      RLOG("[ModuId:%d] [%s@%d] ModelFilePath is null", m_nModuleId, __FUNCTION__, __LINE__);
      return MODU_ERR_NO_MODEL;
    }
  }
  // Images freed by a refused "SetRegisterImage" are not registered.
  for (int32_t i = 0; i < m_nRegisterImageNum; ++i)
    if (m_stRegisterImage[i].pBuffer == nullptr) return MODU_ERR_ARG;
  const int32_t status = ModuleCatch(m_nModuleId, __FUNCTION__, __LINE__, [&]() -> int32_t {
    // Either failure is reported as MODU_ERR_ALLOC, even when a model or gallery would not load;
    // the real code appears only in the log.
    if (InitSampleSet() != 0 || InitGalleryManager() != 0) return MODU_ERR_ALLOC;
    // Both pools are indexed without a check, so m_nRegisterImageNum must not exceed
    // RETRIEVAL_MAX_REGISTER_IMAGES.
    for (int32_t i = 0; i < m_nRegisterImageNum; ++i) {
      const RegisterImageData& r = m_stRegisterImage[i];
      Tessaly::TQLImagePlaneTable table{};
      table.plane[0].data = r.pBuffer;
      // The size counts whole rows including padding: a pitch of 384 and a height of 100 give
      // 38400 bytes.
      table.plane[0].size = table.plane[0].capacity = r.nPitch * r.nHeight;
      table.plane[0].pitch = r.nPitch;
      m_vtRegisterImage[i]->WrapPlanes(static_cast<uint32_t>(r.nWidth),
                                       static_cast<uint32_t>(r.nHeight), r.nPixelType, &table);
    }
    ICNNGallerySampleSet* set = m_pGalleryManager->GetBasicParam()->GetSampleSet();
    // The set outlives the call, so it has to be emptied first. After a class of five images, a
    // class of two would otherwise be registered along with samples of the earlier one.
    set->ClearSamples();
    ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_INFO, "[%s@%d] ++++++++++++++++++++++++++++",
                    __FUNCTION__, __LINE__);
    for (int32_t i = 0; i < m_nRegisterImageNum; ++i) {
      m_vtGallerySample[i]->SetImage(m_vtRegisterImage[i]);
      m_vtGallerySample[i]->SetLabelName(className);
      set->AddSample(m_vtGallerySample[i]);
      ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_INFO,
                      "[%s@%d] pClassName = %s, nImageNum = %d, SampleNum = %d", __FUNCTION__,
                      __LINE__, className, m_nRegisterImageNum, set->GetSampleNum());
    }
    m_pGalleryManager->Register();
    return 0;
  });
  if (status != 0)
    RLOG("[ModuId:%d] [%s@%d] Register class fail. return[%x]", m_nModuleId, __FUNCTION__,
         __LINE__, static_cast<unsigned>(status));
  return status;
}

// Leaves its results in members: the label, the number of registered images and, where there is
// one, a view of the sample image.
int32_t CKORTCnnRetrievalModu::ProcessAlgGalleryQuery(const char* className) {
  if (className == nullptr) {
    MODU_LOG_STEP(m_nModuleId, __FUNCTION__, "ProcessAlgGalleryQuery", MODU_ERR_MODEL_ARG);
    return MODU_ERR_MODEL_ARG;
  }
  const int32_t status = ModuleCatch(m_nModuleId, __FUNCTION__, __LINE__, [&]() -> int32_t {
    if (InitGalleryManager() != 0) return MODU_ERR_ALLOC;
    // Old results are wiped before the lookup, so an exception or an early return cannot leave the
    // previous class's data in place. This also sets the class count to 0, which only
    // ProcessAlgQueryTotalInfo fills again.
    memset(m_sQueriedLabel, 0, sizeof(m_sQueriedLabel));
    m_nCurClassNum = m_nRegisterNum = 0;
    m_nSampleImageWidth = m_nSampleImageHeight = m_nSampleImagePitch = 0;
    m_pSampleImageData = nullptr;
    m_nRegisterNum = m_pGalleryManager->Query(className)->GetRegisterNum();
    m_pGalleryManager->Query(className)->GetLabelName(m_sQueriedLabel);
    m_sQueriedLabel[sizeof(m_sQueriedLabel) - 1] = '\0';
    Tessaly::ITQLImage* image = m_pGalleryManager->Query(className)->GetSampleImage();
    // A missing or unusable sample image is not an error: the label and count stay valid, and the
    // image fields remain zero and null.
    if (image == nullptr) return 0;
    const Tessaly::TQLImagePlane* plane = image->GetImageData(0);
    if (plane == nullptr || plane->data == nullptr) return 0;
    // With a width of 100 a row needs at least 300 bytes. A pitch of 304 and a height of 50 then
    // need 15200 bytes in the plane; the product is taken in 64 bits so that it cannot overflow.
    const int32_t width = static_cast<int32_t>(image->GetWidth());
    const int32_t height = static_cast<int32_t>(image->GetHeight());
    // Only packed colour pixels that the plane fully holds are handed out.
    if (image->GetPixelFormat() != MODU_IMAGE_RGB_PACKED || plane->pitch < 3 * width ||
        static_cast<int64_t>(plane->pitch) * height > plane->size)
      return 0;
    m_nSampleImageWidth = width;
    m_nSampleImageHeight = height;
    m_nSampleImagePitch = plane->pitch;
    // The pixels are not copied. The pointer leads into the image obtained from the manager and is
    // good only as long as that image keeps its data.
    m_pSampleImageData = static_cast<const uint8_t*>(plane->data);
    return 0;
  });
  if (status != 0)
    RLOG("[ModuId:%d] [%s@%d] Query Class fail. return[%x]", m_nModuleId, __FUNCTION__, __LINE__,
         static_cast<unsigned>(status));
  return status;
}

// Lists the gallery one class per call: the position gives a label, and the label gives its number
// of registered images. The sample image fields are not touched and may still describe an earlier
// query.
int32_t CKORTCnnRetrievalModu::ProcessAlgQueryTotalInfo(int32_t position) {
  if (position < 0) {
    MODU_LOG_STEP(m_nModuleId, __FUNCTION__, "ProcessAlgQueryClsLabel", MODU_ERR_ARG);
    return MODU_ERR_ARG;
  }
  const int32_t status = ModuleCatch(m_nModuleId, __FUNCTION__, __LINE__, [&]() -> int32_t {
    if (InitGalleryManager() != 0) return MODU_ERR_ALLOC;
    memset(m_sQueriedLabel, 0, sizeof(m_sQueriedLabel));
    // The class count is read only at position 0, so a listing has to start there; later positions
    // reuse the number.
    if (position == 0) m_nCurClassNum = m_pGalleryManager->GetTotalInfo()->GetClassNum();
    m_pGalleryManager->GetTotalInfo()->GetLabelName(position, m_sQueriedLabel);
    m_sQueriedLabel[sizeof(m_sQueriedLabel) - 1] = '\0';
    m_nRegisterNum = m_pGalleryManager->Query(m_sQueriedLabel)->GetRegisterNum();
    return 0;
  });
  if (status != 0)
    RLOG("[ModuId:%d] [%s@%d] Query Class fail. return[%x]", m_nModuleId, __FUNCTION__, __LINE__,
         static_cast<unsigned>(status));
  return status;
}

// Works on the manager as it stands and does not create one, so a register, query or total info
// call must have come first.
int32_t CKORTCnnRetrievalModu::ProcessAlgGalleryDelete(const char* className) {
  if (className == nullptr) {
    MODU_LOG_STEP(m_nModuleId, __FUNCTION__, "ProcessAlgGalleryDelete", MODU_ERR_MODEL_ARG);
    return MODU_ERR_MODEL_ARG;
  }
  const int32_t status = ModuleCatch(m_nModuleId, __FUNCTION__, __LINE__, [&]() -> int32_t {
    if (m_pGalleryManager == nullptr) {
      RLOG("[ModuId:%d] [%s@%d] GalleryManager Instance is Null.", m_nModuleId, __FUNCTION__,
           __LINE__);
      return MODU_ERR_MODEL_ARG;
    }
    m_pGalleryManager->DeleteClass(className);
    return 0;
  });
  if (status != 0) {
    RLOG("[ModuId:%d] [%s@%d] Delete Class fail. return[%x]", m_nModuleId, __FUNCTION__, __LINE__,
         static_cast<unsigned>(status));
    return status;
  }
  std::lock_guard<std::mutex> lock(m_mtxParam);
  // Set only after a successful delete. In register mode it makes the next InitGalleryManager load
  // the gallery file again.
  m_bMgrGalleryChanged = 1;
  return 0;
}

// Writes the manager's present gallery to the path; the second parameter is ignored. Like delete,
// it needs a manager that an earlier call created.
int32_t CKORTCnnRetrievalModu::SaveGalleryFile(const char* path, int32_t) {
  if (path == nullptr) {
    MODU_LOG_STEP(m_nModuleId, __FUNCTION__, "NULL == pFilePath", MODU_ERR_MODEL_ARG);
    return MODU_ERR_MODEL_ARG;
  }
  if (m_pGalleryManager == nullptr) {
    MODU_LOG_STEP(m_nModuleId, __FUNCTION__, "GalleryManager Instance is Null.",
                  MODU_ERR_MODEL_ARG);
    return MODU_ERR_MODEL_ARG;
  }
  if (path[0] == '\0') {
    RLOG("[ModuId:%d] [%s@%d] Gallery File Path is empty", m_nModuleId, __FUNCTION__, __LINE__);
    return MODU_ERR_EMPTY_FILE;
  }
  const int32_t status = ModuleCatch(m_nModuleId, __FUNCTION__, __LINE__, [&]() -> int32_t {
    m_pGalleryManager->SaveGallery(path);
    return 0;
  });
  if (status != 0) {
    RLOG("[ModuId:%d] [%s@%d] Save gallery file fail. return[%x]", m_nModuleId, __FUNCTION__,
         __LINE__, static_cast<unsigned>(status));
    return status;
  }
  std::lock_guard<std::mutex> lock(m_mtxParam);
  // Saving over the gallery file in use marks it as changed, so that it is loaded again; a save to
  // another path leaves the flags alone. The paths are compared as text, so "a.bin" and "./a.bin"
  // count as different files.
  if (strcmp(path, m_sGalleryFileName) == 0) m_bMgrGalleryChanged = m_bGalleryChanged = 1;
  return 0;
}
