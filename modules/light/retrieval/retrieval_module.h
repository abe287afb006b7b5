#pragma once
// CKORTCnnRetrievalModu: matches a run's image against a gallery of
// registered classes, and builds that gallery through commands given as
// parameters (register images, register, query, delete, save). The
// retrieval tool and the gallery manager each read the model and gallery
// files by path; four pending flags say which of them must read which file.
#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "modules/light/frame/module_base.h"
#include "modules/light/frame/module_cnn_helpers.h"
#include "modules/light/frame/module_model_files.h"
#include "sdk/retrieval/tql_cnnretrieval.h"

#if defined(ZRK_WITH_CUDA) && ZRK_WITH_CUDA
#define RETRIEVAL_DEVICE_TYPE 2
#else
#define RETRIEVAL_DEVICE_TYPE 1
#endif

enum : int32_t {
  RETRIEVAL_MAX_REGISTER_IMAGES = 10,
  RETRIEVAL_ROI_DATA_BYTES = 160,
  RETRIEVAL_LABEL_BYTES = 1024,
  RETRIEVAL_SAVE_GALLERY = 4096,
  RETRIEVAL_SAVE_GALLERY_AS = 4097,
  RETRIEVAL_MGR_REGISTER = 1,
  RETRIEVAL_MGR_QUERY = 2,
  RETRIEVAL_MGR_DELETE = 3,
};

struct RegisterImageData {
  int32_t nPixelType;  // 201 when set
  int32_t nWidth;
  int32_t nHeight;
  int32_t nPitch;
  uint8_t* pBuffer;  // owned, nPitch x nHeight bytes
};

// The run record handed from the algorithm step to the outputs.
struct RetrievalRunInfo {
  int32_t nMatchNum;
  int32_t nStatus;
  int32_t nResult;
  float fElapsedMs;
};

// The image, its width, height and host pixel format as four outputs at
// index 0; the first failing host call's result.
int32_t OvModule_OutputImage(void* hOutput, const char* imageName, const char* widthName,
                             const char* heightName, const char* formatName,
                             Tessaly::ITQLImage* image);

class CKORTCnnRetrievalModu : public COvAlgModuleBase {
 public:
  CKORTCnnRetrievalModu();
  ~CKORTCnnRetrievalModu() override;

  using COvAlgModuleBase::Process;
  int32_t Init();
  int32_t GetParam(const char* szParamName, char* pBuff, int32_t nBuffSize,
                   uint32_t* pDataLen) override;
  int32_t SetParam(const char* szParamName, const char* pData, int32_t nDataLen) override;
  int32_t SaveModuleData(SAVE_MODULE_DATA_PARAM* pSaveParam) override;
  int32_t LoadModuleData(SAVE_MODULE_DATA_PARAM* pLoadParam) override;
  int32_t Process(void* hInput, void* hOutput, ModuInput* pInput) override;

 protected:
  int32_t LoadFile(const std::string& value, char* destination, uint32_t* toolFlag,
                   uint32_t* managerFlag);
  int32_t ReLoadFile(const char* path, uint32_t* toolFlag, uint32_t* managerFlag);
  int32_t SetGalleryPath(const std::string& value);
  int32_t SetRegisterImages(const uint8_t* data, uint64_t length);
  int32_t InitGalleryManager();
  int32_t InitSampleSet();
  int32_t ProcessAlgGalleryRegister(const char* className);
  int32_t ProcessAlgGalleryQuery(const char* className);
  int32_t ProcessAlgQueryTotalInfo(int32_t position);
  int32_t ProcessAlgGalleryDelete(const char* className);
  int32_t SaveGalleryFile(const char* path, int32_t mode);
  int32_t ProcessAlg(ModuInput* pInput, RetrievalRunInfo* pRun);
  int32_t CheckWholeImageRoi(ModuInput* pInput);
  int32_t LimitJudge(RetrievalRunInfo* pRun);
  int32_t ProcessOutput(ModuInput* pInput, RetrievalRunInfo* pRun, void* hOutput);
  int32_t GetSampleAnswer(char* pBuff, int32_t nBuffSize, uint32_t* pDataLen);
  void ReleaseTools();
  void ClearRegisterImages();
  void ResetMembers();
  void ResetRegisterImages();
  void DestroySampleObjects();

  uint32_t m_bModelChanged;
  uint32_t m_bGalleryChanged;
  uint32_t m_bMgrModelChanged;
  uint32_t m_bMgrGalleryChanged;
  int32_t m_nGallManagerType;
  char m_sModelFileName[MODU_MODEL_PATH_CAPACITY];
  char m_sGalleryFileName[MODU_MODEL_PATH_CAPACITY];
  uint8_t m_byRegisterRoiData[RETRIEVAL_ROI_DATA_BYTES];
  int32_t m_nRegisterImageNum;
  RegisterImageData m_stRegisterImage[RETRIEVAL_MAX_REGISTER_IMAGES];
  char m_sQueriedLabel[RETRIEVAL_LABEL_BYTES];
  int32_t m_nCurClassNum;
  int32_t m_nRegisterNum;
  int32_t m_nSampleImageWidth;
  int32_t m_nSampleImageHeight;
  int32_t m_nSampleImagePitch;
  const uint8_t* m_pSampleImageData;
  int32_t m_nModuStatus;
  std::mutex m_mtxParam;
  bool m_bSaveModelData;
  std::string m_strTempPath;
  bool m_bRunParamChanged;
  std::map<std::string, std::string> m_mapRunParam;
  Tessaly::CNNRetrieval::ICNNGalleryManager* m_pGalleryManager;
  Tessaly::CNNRetrieval::ICNNRetrievalTool* m_pRetrievalInstance;
  Tessaly::CNNRetrieval::ICNNRetrievalResult* m_pRetrievalResult;
  std::vector<Tessaly::ITQLImage*> m_vtRegisterImage;
  std::vector<Tessaly::CNNRetrieval::ICNNGallerySample*> m_vtGallerySample;
};
