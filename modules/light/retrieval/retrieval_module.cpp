// The retrieval module's life, parameters, file paths and solution data.
#include "modules/light/retrieval/retrieval_module.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "modules/light/frame/module_catch.h"
#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_helpers.h"
#include "modules/light/frame/module_log.h"
#include "modules/light/frame/module_temp_files.h"

using namespace Tessaly::CNNRetrieval;

// Turns the host's named parameters into module state or gallery commands, and reads them back by
// name. SetParam either stores a path, flag or run parameter, or carries out a gallery command at
// once; ProcessAlg picks up the pending files and values on the next run. That run shares the
// paths, pending flags and run parameters with the setters, so both sides reach them under
// m_mtxParam. SaveModuleData and LoadModuleData carry the model and gallery files with the
// solution while m_bSaveModelData is on. ReleaseTools destroys the tool objects and puts the
// members back to their start values.
#define RLOG(...) ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR, __VA_ARGS__)

namespace {

// A host value as text: up to its length or its first zero.
std::string ValueText(const char* data, int32_t length) {
  // A negative length has to stop here, because cast to size_t it would become huge and strnlen
  // could read far past the value. The value needs no terminator, and bytes after an inner zero
  // are dropped: the characters 5, zero, 7, 8 with length 4 give "5".
  if (length <= 0) return std::string();
  return std::string(data, strnlen(data, static_cast<size_t>(length)));
}

// Copies text with its terminator, or refuses a buffer too small.
int32_t CopyText(const char* text, char* buff, int32_t size) {
  const size_t n = strlen(text) + 1;
  // The count includes the terminator, so "True" needs 5 bytes and a size of 4 is refused with the
  // buffer untouched. The sign is tested first, since the cast would make a negative size look
  // large.
  if (size < 0 || n > static_cast<size_t>(size)) return MODU_ERR_BUFFER;
  memcpy(buff, text, n);
  return 0;
}

}  // namespace

CKORTCnnRetrievalModu::CKORTCnnRetrievalModu()
    : m_pGalleryManager(nullptr), m_pRetrievalInstance(nullptr), m_pRetrievalResult(nullptr) {
  // The zeroing must come before ResetMembers, which ends up in ClearRegisterImages and frees each
  // pBuffer. Without it, free would be given an indeterminate pointer.
  memset(m_stRegisterImage, 0, sizeof(m_stRegisterImage));
  ResetMembers();
}

CKORTCnnRetrievalModu::~CKORTCnnRetrievalModu() {
  ReleaseTools();
  RemoveTempFile(m_sModelFileName);
  RemoveTempFile(m_sGalleryFileName);
}

// The vectors own what they point to. They are emptied after the destroy calls, so a second call
// finds nothing to destroy twice.
void CKORTCnnRetrievalModu::DestroySampleObjects() {
  for (Tessaly::ITQLImage* image : m_vtRegisterImage) DestroyImageInstance(image);
  for (ICNNGallerySample* sample : m_vtGallerySample) DestroyCNNGallerySampleInstance(sample);
  m_vtRegisterImage.clear();
  m_vtGallerySample.clear();
}

// Works with either tool missing and can be repeated, because both pointers are cleared after
// destruction. m_pRetrievalResult was obtained from the tool's GetResult and is not destroyed
// here; ResetMembers sets it to null so that it does not outlive its tool.
void CKORTCnnRetrievalModu::ReleaseTools() {
  if (m_pRetrievalInstance != nullptr) DestroyCNNRetrievalToolInstance(m_pRetrievalInstance);
  if (m_pGalleryManager != nullptr) DestroyCNNGalleryManagerInstance(m_pGalleryManager);
  m_pRetrievalInstance = nullptr;
  m_pGalleryManager = nullptr;
  DestroySampleObjects();
  ClearRegisterImages();
  ResetMembers();
}

void CKORTCnnRetrievalModu::ClearRegisterImages() {
  for (RegisterImageData& r : m_stRegisterImage) {
    // The pixels come from malloc in SetRegisterImages, hence free. An unused slot holds null,
    // which free ignores, and resetting the record puts null back so that a later clear cannot
    // free the same block again.
    free(r.pBuffer);
    r = RegisterImageData{};
  }
}

void CKORTCnnRetrievalModu::ResetRegisterImages() {
  memset(m_byRegisterRoiData, 0, sizeof(m_byRegisterRoiData));
  m_nRegisterImageNum = 0;
  ClearRegisterImages();
}

// Runs from the constructor as well as from ReleaseTools, so each register image's pBuffer must
// already be null or an owned block. The tool and manager pointers are left alone, while
// m_pSampleImageData and m_pRetrievalResult are overwritten without being freed.
void CKORTCnnRetrievalModu::ResetMembers() {
  m_bModelChanged = m_bGalleryChanged = m_bMgrModelChanged = m_bMgrGalleryChanged = 0;
  m_nGallManagerType = 0;
  memset(m_sModelFileName, 0, sizeof(m_sModelFileName));
  memset(m_sGalleryFileName, 0, sizeof(m_sGalleryFileName));
  ResetRegisterImages();
  memset(m_sQueriedLabel, 0, sizeof(m_sQueriedLabel));
  m_nCurClassNum = m_nRegisterNum = 0;
  m_nSampleImageWidth = m_nSampleImageHeight = m_nSampleImagePitch = 0;
  m_pSampleImageData = nullptr;
  m_nModuStatus = 0;
  m_bSaveModelData = false;
  m_bRunParamChanged = false;
  m_pRetrievalResult = nullptr;
  m_nModuleId = -1;
}

int32_t CKORTCnnRetrievalModu::Init() {
  // The id comes first because CnnModu_ApplyDefaults needs it and the log lines print it; until
  // then it is -1.
  if (int32_t status = OV_M_GetModuleId(m_hModule, &m_nModuleId)) return status;
#if defined(ZRK_WITH_CUDA) && ZRK_WITH_CUDA
  if (int32_t status = CheckGpuDevice()) return status;
#endif
  // A default file that cannot be read leaves the built-in values.
  const int32_t status =
      CnnModu_ApplyDefaults(this, m_hModule, m_nModuleId, __FUNCTION__, &m_strTempPath);
  // MODU_ERR_SPLIT is the one failure of the defaults that is passed on; any other status becomes
  // 0 and Init succeeds.
  return status == MODU_ERR_SPLIT ? status : 0;
}

// Stores a path and marks it pending; the tool loads the file later, in ProcessAlg. The length
// test counts the terminator, so a path can have at most MODU_MODEL_PATH_CAPACITY - 1 characters.
int32_t CKORTCnnRetrievalModu::LoadFile(const std::string& value, char* destination,
                                        uint32_t* toolFlag, uint32_t* managerFlag) {
  if (value.size() + 1 > MODU_MODEL_PATH_CAPACITY) {
    RLOG("[ModuId:%d] [%s@%d] LoadModelPath path too long[%d]", m_nModuleId, __FUNCTION__,
         __LINE__, static_cast<int32_t>(value.size() + 1));
    return MODU_ERR_ARG;
  }
  std::lock_guard<std::mutex> lock(m_mtxParam);
  if (value.empty()) {
    RLOG("[ModuId:%d] [%s@%d] LoadModelPath reset", m_nModuleId, __FUNCTION__, __LINE__);
    // An empty value is a reset and counts as success. With no path stored and nothing pending,
    // ProcessAlg answers MODU_ERR_NO_MODEL until a path is set again.
    memset(destination, 0, MODU_MODEL_PATH_CAPACITY);
    *toolFlag = *managerFlag = 0;
    return 0;
  }
  // The check runs before the destination is touched, so a refused path does not overwrite the
  // stored one. MODU_ERR_OPEN reaches the host as MODU_ERR_NO_MODEL, and other codes pass
  // unchanged.
  const int32_t kind = CheckRegularFile(value.c_str());
  if (kind != 0) {
    *toolFlag = *managerFlag = 0;
    return kind == MODU_ERR_OPEN ? MODU_ERR_NO_MODEL : kind;
  }
  // Clearing the whole array supplies the terminator, which the copy of value.size() bytes does
  // not include.
  memset(destination, 0, MODU_MODEL_PATH_CAPACITY);
  memcpy(destination, value.data(), value.size());
  *toolFlag = *managerFlag = 1;
  return 0;
}

// Raises just the tool's flag; the path and the manager flag passed in are not used. The next
// ProcessAlg then loads the gallery again from the stored path.
int32_t CKORTCnnRetrievalModu::ReLoadFile(const char*, uint32_t* toolFlag, uint32_t*) {
  std::lock_guard<std::mutex> lock(m_mtxParam);
  *toolFlag = 1;
  return 0;
}

int32_t CKORTCnnRetrievalModu::SetGalleryPath(const std::string& value) {
  const int32_t status =
      LoadFile(value, m_sGalleryFileName, &m_bGalleryChanged, &m_bMgrGalleryChanged);
  if (status != 0) {
    RLOG("[ModuId:%d] [%s@%d] LoadGalleryFilePath Error. nRet = %x", m_nModuleId, __FUNCTION__,
         __LINE__, static_cast<unsigned>(status));
    return status;
  }
  if (m_pGalleryManager == nullptr) return 0;
  // Nothing the tool library throws may reach the host.
  return ModuleCatch(m_nModuleId, __FUNCTION__, __LINE__, [&] {
    // LoadFile has released m_mtxParam by now, so these calls run without it. The sample set is
    // emptied on each accepted path, but the gallery itself just for an empty value; for a real
    // path m_bMgrGalleryChanged is left raised instead.
    m_pGalleryManager->GetBasicParam()->GetSampleSet()->ClearSamples();
    if (value.empty()) m_pGalleryManager->ClearGallery();
    return 0;
  });
}

// The data is an int32 count followed, for each image, by int32 width, int32 height and 3 * width
// * height packed bytes. One 2 x 2 image therefore takes 4 + 8 + 12 = 24 bytes.
int32_t CKORTCnnRetrievalModu::SetRegisterImages(const uint8_t* data, uint64_t length) {
  int32_t n = 0;
  if (length >= 4) memcpy(&n, data, 4);
  // Earlier images are dropped before the new list is checked, so refused data does not bring them
  // back.
  ClearRegisterImages();
  if (length < 4 || n < 1 || n > RETRIEVAL_MAX_REGISTER_IMAGES) return MODU_ERR_ARG;
  uint64_t at = 4;
  for (int32_t i = 0; i < n; ++i) {
    int32_t wh[2] = {0, 0};
    // The position never passes length, so this unsigned subtraction cannot wrap. The same holds
    // for the pixel test below.
    if (length - at < sizeof(wh)) return MODU_ERR_ARG;
    memcpy(wh, data + at, sizeof(wh));
    at += sizeof(wh);
    if (wh[0] <= 0 || wh[1] <= 0) return MODU_ERR_ARG;
    // Both sizes are positive 32-bit values, so even the largest product, just under 3 * 2^62,
    // fits in 64 unsigned bits and the limit test sees the true size.
    const uint64_t bytes = 3ull * static_cast<uint64_t>(wh[0]) * static_cast<uint64_t>(wh[1]);
    // The image plane holds its size in 32 bits.
    if (bytes > static_cast<uint64_t>(INT32_MAX) || length - at < bytes) return MODU_ERR_ARG;
    uint8_t* pixels = static_cast<uint8_t*>(malloc(bytes));
    if (pixels == nullptr) {
      RLOG("[ModuId:%d] [%s@%d] malloc fail", m_nModuleId, __FUNCTION__, __LINE__);
      return MODU_ERR_ALLOC;
    }
    memcpy(pixels, data + at, bytes);
    at += bytes;
    // The slot owns the pixels from here on, so if a later image fails, the next
    // ClearRegisterImages still frees this one. The pitch fits in 32 bits because bytes, which is
    // at least as large, passed the INT32_MAX test.
    m_stRegisterImage[i] = RegisterImageData{MODU_IMAGE_RGB_PACKED, wh[0], wh[1], 3 * wh[0], pixels};
  }
  m_nRegisterImageNum = n;
  return 0;
}

int32_t CKORTCnnRetrievalModu::SetParam(const char* name, const char* pData, int32_t nDataLen) {
  if (name == nullptr || pData == nullptr) {
    MODU_LOG_STEP(m_nModuleId, __FUNCTION__, "SetParam", MODU_ERR_ARG);
    return MODU_ERR_ARG;
  }
  // Text parameters use this copy, which ends at the first zero. SetRegisterROIData and
  // SetRegisterImage read pData with nDataLen instead, because binary data may contain zero bytes.
  const std::string value = ValueText(pData, nDataLen);
  if (strcmp(name, "AlogrithmVersion") == 0) {
    RLOG("[ModuId:%d] [%s@%d] AlogrithmVersion not support", m_nModuleId, __FUNCTION__, __LINE__);
    return MODU_ERR_SET_PARAM;
  }
  if (strcmp(name, "LoadModelPath") == 0)
    return LoadFile(value, m_sModelFileName, &m_bModelChanged, &m_bMgrModelChanged);
  if (strcmp(name, "LoadGalleryFilePath") == 0) return SetGalleryPath(value);
  if (strcmp(name, "SetRegisterROIData") == 0) {
    if (nDataLen < 0 || nDataLen > RETRIEVAL_ROI_DATA_BYTES) return MODU_ERR_ARG;
    // A shorter block replaces just the front of the array: 16 bytes leave the other 144 as they
    // were.
    memcpy(m_byRegisterRoiData, pData, static_cast<size_t>(nDataLen));
    return 0;
  }
  if (strcmp(name, "SetRegisterImage") == 0)
    return SetRegisterImages(reinterpret_cast<const uint8_t*>(pData),
                             nDataLen > 0 ? static_cast<uint64_t>(nDataLen) : 0);
  if (strcmp(name, "GalleryRegister") == 0) {
    // Gallery commands run inside SetParam, so their status is the direct answer to the host and
    // nothing waits for the next run.
    m_nGallManagerType = RETRIEVAL_MGR_REGISTER;
    return ProcessAlgGalleryRegister(value.c_str());
  }
  if (strcmp(name, "GalleryQuery") == 0) {
    m_nGallManagerType = RETRIEVAL_MGR_QUERY;
    return ProcessAlgGalleryQuery(value.c_str());
  }
  if (strcmp(name, "GalleryDelete") == 0) {
    m_nGallManagerType = RETRIEVAL_MGR_DELETE;
    return ProcessAlgGalleryDelete(value.c_str());
  }
  if (strcmp(name, "QueryClassInfoById") == 0) {
    int32_t position = -1;
    // Text that does not start with a number gives -1, while "12" and "12abc" both give 12.
    if (sscanf(value.c_str(), "%d", &position) != 1) position = -1;
    m_nGallManagerType = RETRIEVAL_MGR_QUERY;
    return ProcessAlgQueryTotalInfo(position);
  }
  if (strcmp(name, "SaveGalleryFile") == 0)
    return SaveGalleryFile(value.c_str(), RETRIEVAL_SAVE_GALLERY);
  if (strcmp(name, "SaveAsGalleryFile") == 0)
    return SaveGalleryFile(value.c_str(), RETRIEVAL_SAVE_GALLERY_AS);
  if (strcmp(name, "ReLoadGalleryFile") == 0)
    return ReLoadFile(m_sGalleryFileName, &m_bGalleryChanged, &m_bMgrGalleryChanged);
  if (strcmp(name, "SaveModelDataEnable") == 0) {
    // Just the exact text "False" turns saving off; "false", "0" and an empty value turn it on.
    m_bSaveModelData = value != "False";
    return 0;
  }
  if (strcmp(name, "TopClsK") == 0 || strcmp(name, "MinSimilarity") == 0) {
    std::lock_guard<std::mutex> lock(m_mtxParam);
    m_bRunParamChanged = true;
    // The map is keyed by the names that ProcessAlg passes to SetRunParam, so TopClsK is stored as
    // TopNum. GetParam has to use the same mapping.
    m_mapRunParam[strcmp(name, "TopClsK") == 0 ? "TopNum" : "MinSimilarity"] = value;
    return 0;
  }
  return COvAlgModuleBase::SetParam(name, pData, nDataLen);
}

// Answers with int32 width, int32 height and packed 3-byte pixels. A 640 x 480 sample needs 8 +
// 921600 = 921608 bytes, and that size is reported before the buffer test so that a refused caller
// can learn it.
int32_t CKORTCnnRetrievalModu::GetSampleAnswer(char* pBuff, int32_t nBuffSize,
                                               uint32_t* pDataLen) {
  const uint64_t pixels =
      3ull * static_cast<uint64_t>(m_nSampleImageWidth) * static_cast<uint64_t>(m_nSampleImageHeight);
  const uint64_t total = 8 + pixels;
  *pDataLen = static_cast<uint32_t>(total);
  if (nBuffSize < 0 || total > static_cast<uint64_t>(nBuffSize)) return MODU_ERR_BUFFER;
  memcpy(pBuff, &m_nSampleImageWidth, 4);
  memcpy(pBuff + 4, &m_nSampleImageHeight, 4);
  const size_t row = 3u * static_cast<size_t>(m_nSampleImageWidth);
  // Rows are copied one at a time because the source rows lie m_nSampleImagePitch bytes apart
  // while the answer has no padding. With width 5 and pitch 16, 15 bytes are taken from each row.
  for (int32_t y = 0; y < m_nSampleImageHeight && m_pSampleImageData != nullptr; ++y)
    memcpy(pBuff + 8 + y * row, m_pSampleImageData + static_cast<size_t>(y) * m_nSampleImagePitch,
           row);
  return 0;
}

int32_t CKORTCnnRetrievalModu::GetParam(const char* name, char* pBuff, int32_t nBuffSize,
                                        uint32_t* pDataLen) {
  if (name == nullptr || pBuff == nullptr || pDataLen == nullptr) {
    MODU_LOG_STEP(m_nModuleId, __FUNCTION__, "GetParam", MODU_ERR_ARG);
    return MODU_ERR_ARG;
  }
  if (strcmp(name, "AlogrithmVersion") == 0) return 0;
  if (strcmp(name, "LoadModelPath") == 0 || strcmp(name, "LoadGalleryFilePath") == 0) {
    // The fifth letter tells the two names apart: M in LoadModelPath, G in LoadGalleryFilePath.
    const bool model = name[4] == 'M';
    std::lock_guard<std::mutex> lock(m_mtxParam);
    if (CopyText(model ? m_sModelFileName : m_sGalleryFileName, pBuff, nBuffSize) != 0) {
      RLOG("[ModuId:%d] [%s@%d] %s nsize[%d] too small", m_nModuleId, __FUNCTION__, __LINE__,
           name, nBuffSize);
      return MODU_ERR_ARG;
    }
    return 0;
  }
  if (strcmp(name, "GetRegisterROIData") == 0) {
    // The answer is the first 16 bytes of the 160-byte block, whatever length was set.
    if (nBuffSize < 16) return MODU_ERR_BUFFER;
    memcpy(pBuff, m_byRegisterRoiData, 16);
    *pDataLen = 16;
    return 0;
  }
  if (strcmp(name, "GetQueriedLabel") == 0) return CopyText(m_sQueriedLabel, pBuff, nBuffSize);
  if (strcmp(name, "GetCurClassNum") == 0 || strcmp(name, "GetRegisterNum") == 0) {
    char text[16];
    // Sixteen bytes hold any int32_t, as -2147483648 takes 11 characters and a terminator.
    snprintf(text, sizeof(text), "%d",
             strcmp(name, "GetCurClassNum") == 0 ? m_nCurClassNum : m_nRegisterNum);
    return CopyText(text, pBuff, nBuffSize);
  }
  if (strcmp(name, "GetImageSample") == 0) return GetSampleAnswer(pBuff, nBuffSize, pDataLen);
  if (strcmp(name, "SaveModelDataEnable") == 0)
    return CopyText(m_bSaveModelData ? "True" : "False", pBuff, nBuffSize);
  if (strcmp(name, "TopClsK") == 0 || strcmp(name, "MinSimilarity") == 0) {
    std::lock_guard<std::mutex> lock(m_mtxParam);
    const auto it = m_mapRunParam.find(strcmp(name, "TopClsK") == 0 ? "TopNum" : "MinSimilarity");
    // A parameter that was never set has no entry, and that is an error here; the tool is not
    // asked for its own value.
    if (it == m_mapRunParam.end()) {
      RLOG("[ModuId:%d] [%s@%d] Param does not exist.ParamName = %s", m_nModuleId, __FUNCTION__,
           __LINE__, name);
      return MODU_ERR_ARG;
    }
    return CopyText(it->second.c_str(), pBuff, nBuffSize);
  }
  return COvAlgModuleBase::GetParam(name, pBuff, nBuffSize, pDataLen);
}

int32_t CKORTCnnRetrievalModu::SaveModuleData(SAVE_MODULE_DATA_PARAM* save) {
  COvAlgModuleBase::SaveModuleData(save);
  if (save == nullptr) return MODU_ERR_ARG;
  if (!m_bSaveModelData) return 0;
  std::string model, gallery;
  {
    // Both paths are copied under one lock and the files are saved after its release, so a
    // parameter change does not have to wait for the file work.
    std::lock_guard<std::mutex> lock(m_mtxParam);
    model = m_sModelFileName;
    gallery = m_sGalleryFileName;
  }
  // A path that was never set is skipped without error. A failed model save ends the call before
  // the gallery is tried.
  if (!model.empty()) {
    if (int32_t status = CNNModule_SaveModelData(model.c_str(), save, "ModelBinaryData")) {
      RLOG("[ModuId:%d] [%s@%d] Save Module Data fail. nRet =%x", m_nModuleId, __FUNCTION__,
           __LINE__, static_cast<unsigned>(status));
      return status;
    }
  }
  if (!gallery.empty()) {
    if (int32_t status = CNNModule_SaveModelData(gallery.c_str(), save, "GalleryBinaryData")) {
      RLOG("[ModuId:%d] [%s@%d] Save Gallery Data fail. nRet =%x", m_nModuleId, __FUNCTION__,
           __LINE__, static_cast<unsigned>(status));
      return status;
    }
  }
  return 0;
}

int32_t CKORTCnnRetrievalModu::LoadModuleData(SAVE_MODULE_DATA_PARAM* load) {
  COvAlgModuleBase::LoadModuleData(load);
  if (load == nullptr) return MODU_ERR_ARG;
  if (!m_bSaveModelData) return 0;
  // Held for the whole load because the helper is given the tool's flags and the path arrays
  // directly, and ProcessAlg reads those under the same lock.
  std::lock_guard<std::mutex> lock(m_mtxParam);
  int32_t status = CNNModule_GetModelData(load, m_strTempPath.c_str(), "CnnRetrieval_", ".bin",
                                          m_nModuleId, "ModelBinaryData", &m_bModelChanged,
                                          m_sModelFileName);
  if (status != 0) {
    RLOG("[ModuId:%d] [%s@%d] Load Module Data fail. nRet =%x", m_nModuleId, __FUNCTION__,
         __LINE__, static_cast<unsigned>(status));
    return status;
  }
  // The helper receives just the tool's flag, so the manager's flag is raised here once the model
  // has arrived. It stays raised if the gallery then fails.
  m_bMgrModelChanged = 1;
  status = CNNModule_GetModelData(load, m_strTempPath.c_str(), "CnnRetrieval_", ".gall",
                                  m_nModuleId, "GalleryBinaryData", &m_bGalleryChanged,
                                  m_sGalleryFileName);
  if (status != 0) {
    RLOG("[ModuId:%d] [%s@%d] Load Gallery Data fail. nRet =%x", m_nModuleId, __FUNCTION__,
         __LINE__, static_cast<unsigned>(status));
    return status;
  }
  m_bMgrGalleryChanged = 1;
  return 0;
}
