#pragma once
// The host's module framework as the module libraries see it: the user-module
// base class, the records exchanged by pointer and the OV_M_ functions.
// Every function returns a 32-bit status, 0 on success.
#include <stddef.h>
#include <stdint.h>

// Default visibility on both sides: the library exports these names and the
// hidden-by-default module libraries must still reference them.
#define OV_FRAME_API __attribute__((visibility("default")))

// Host statuses the modules tell apart.
enum {
  OV_M_ERR_NULL = (int32_t)0xE0000001,           // null handle or argument
  OV_M_ERR_ALLOC = (int32_t)0xE0000002,          // host memory request refused
  OV_M_ERR_INDEX = (int32_t)0xE0000012,          // index or count out of range
  OV_M_ERR_NOT_CONNECTED = (int32_t)0xE000031B,  // no input under that name
  OV_M_ERR_NO_VALUE = (int32_t)0xE000031C,       // input present, no usable value
  OV_M_ERR_CONFIG = (int32_t)0xE0000320,         // configuration file malformed
};

// One parameter of a list: name and value as text.
struct OvParamValue {
  char szName[260];
  char szValue[1024];
  uint8_t byReserved[128];
};

// The host parameter list; the trailing 128 bytes are never touched.
struct OvParamValueList {
  int32_t nNum;
  OvParamValue stParam[256];
  uint8_t byReserved[128];
};

// One data block of a saved solution.
struct OvModuleDataBlock {
  char szName[260];
  uint8_t byPad[4];
  void* pData;
  uint32_t nDataLen;
  uint8_t byPad2[4];
};

enum { OV_MODULE_DATA_BLOCK_MAX = 128 };

// Save and load record of a module's part of a solution.
struct SAVE_MODULE_DATA_PARAM {
  OvParamValueList stParamList;
  uint8_t byPad0[4];
  uint32_t bHasData;  // 1 when the block entries are valid
  uint8_t byPad1[4];
  int32_t nDataNum;
  uint8_t byPad2[4];
  OvModuleDataBlock stData[OV_MODULE_DATA_BLOCK_MAX];
  uint8_t byReserved[128];
  void (*pfnRelease)(void* pBlock);  // frees pReleaseBlock, set by the module
  void* pReleaseBlock;
};

// Image input or output: the modules use the data pointer and length only.
struct OvImageRecord {
  void* pData;
  int32_t nDataLen;
  uint8_t byReserved[132];
};

// Running policy of the procedure that owns the module.
struct OvRunningPolicy {
  int32_t nMode;  // 2: use nThreadNum and the core flags
  uint8_t byPad[4];
  int32_t nThreadNum;
  uint8_t byCoreFlag[64];  // 1: core usable
  uint8_t byReserved[4];
};

// Run statistics a module reports after each image.
struct OvModuleRuntimeInfo {
  float fAlgorithmTimeMs;
  uint8_t byReserved[684];
};

static_assert(sizeof(OvParamValue) == 1412, "parameter entry size");
static_assert(offsetof(OvParamValueList, stParam) == 4, "first entry");
static_assert(offsetof(OvParamValueList, byReserved) == 4 + 256 * 1412, "list tail");
static_assert(sizeof(OvParamValueList) == 361604, "parameter list size");
static_assert(sizeof(OvModuleDataBlock) == 280, "data block entry size");
static_assert(offsetof(OvModuleDataBlock, pData) == 264, "block data");
static_assert(offsetof(OvModuleDataBlock, nDataLen) == 272, "block size");
static_assert(offsetof(SAVE_MODULE_DATA_PARAM, bHasData) == 361608, "has-data flag");
static_assert(offsetof(SAVE_MODULE_DATA_PARAM, nDataNum) == 361616, "block count");
static_assert(offsetof(SAVE_MODULE_DATA_PARAM, stData) == 361624, "block entries");
static_assert(offsetof(SAVE_MODULE_DATA_PARAM, pfnRelease) == 397592, "release routine");
static_assert(offsetof(SAVE_MODULE_DATA_PARAM, pReleaseBlock) == 397600, "release block");
static_assert(sizeof(SAVE_MODULE_DATA_PARAM) == 397608, "save record size");
static_assert(sizeof(OvImageRecord) == 144, "image record size");
static_assert(offsetof(OvImageRecord, nDataLen) == 8, "image length");
static_assert(offsetof(OvRunningPolicy, nThreadNum) == 8, "policy threads");
static_assert(offsetof(OvRunningPolicy, byCoreFlag) == 12, "policy core flags");
static_assert(sizeof(OvRunningPolicy) == 80, "policy size");
static_assert(sizeof(OvModuleRuntimeInfo) == 688, "runtime record size");

// The host calls slots 0 to 6 of every module object, in this order.
class OV_FRAME_API CAbstractUserModule {
 public:
  CAbstractUserModule();
  virtual ~CAbstractUserModule();
  // One image: inputs through hInput, results through hOutput.
  virtual int32_t Process(void* hInput, void* hOutput);
  virtual int32_t GetParam(const char* szParamName, char* pBuff, int32_t nBuffSize,
                           uint32_t* pDataLen);
  virtual int32_t SetParam(const char* szParamName, const char* pData, int32_t nDataLen);
  virtual int32_t GetAllParamList(OvParamValueList* pParamList);
  // The base fills the record's parameter list through GetAllParamList.
  virtual int32_t SaveModuleData(SAVE_MODULE_DATA_PARAM* pSaveParam);
  virtual int32_t LoadModuleData(SAVE_MODULE_DATA_PARAM* pLoadParam);

  void* m_hModule;  // the host's module handle, stored by CreateModule
};

extern "C" {

OV_FRAME_API int32_t OV_M_GetModuleId(void* hModule, int32_t* pnModuleId);
OV_FRAME_API int32_t OV_M_GetCreateModuleCause(void* hModule, int32_t* pnCause);
// Fill pList from the module's configuration file szFileName (UTF-8).
OV_FRAME_API int32_t OV_M_GetDefaultConfigByFile(void* hModule, const char* szFileName,
                                                 OvParamValueList* pList, int32_t nReserved);
OV_FRAME_API int32_t OV_M_GetCurrentConfigByFile(void* hModule, const char* szFileName,
                                                 OvParamValueList* pList, int32_t nReserved);
OV_FRAME_API int32_t OV_M_SetLastError(void* hModule, int32_t nStatus);
OV_FRAME_API int32_t OV_M_GetOwnerProcedureRunningPolicy(void* hModule,
                                                         OvRunningPolicy* pPolicy);
OV_FRAME_API int32_t OV_M_SetModuleRuntimeInfo(void* hModule,
                                               const OvModuleRuntimeInfo* pInfo);
OV_FRAME_API int32_t OV_M_AllocateAlgMemory(void* hModule, int64_t nSize, int32_t nAlign,
                                            void** ppMemory);
OV_FRAME_API int32_t OV_M_ReleaseAlgMemory(void* hModule, void* pMemory);

// Readers: *pnCount gets the number of values under the name.
OV_FRAME_API int32_t OV_M_GetInt(void* hInput, const char* szName, int32_t nIndex,
                                 int32_t* pnValue, uint32_t* pnCount);
OV_FRAME_API int32_t OV_M_GetFloat(void* hInput, const char* szName, int32_t nIndex,
                                   float* pfValue, uint32_t* pnCount);
OV_FRAME_API int32_t OV_M_GetImage(void* hInput, const char* szName, int32_t nIndex,
                                   OvImageRecord* pImage, uint32_t* pnCount);

// Writers: values are copied and kept by name and index.
OV_FRAME_API int32_t OV_M_SetInt(void* hOutput, const char* szName, int32_t nIndex,
                                 int32_t nValue);
OV_FRAME_API int32_t OV_M_SetFloat(void* hOutput, const char* szName, int32_t nIndex,
                                   float fValue);
OV_FRAME_API int32_t OV_M_SetString(void* hOutput, const char* szName, int32_t nIndex,
                                    const char* szValue);
OV_FRAME_API int32_t OV_M_SetImage(void* hOutput, const char* szName, int32_t nIndex,
                                   const OvImageRecord* pImage);
// Batch forms replace the whole output with nCount values.
OV_FRAME_API int32_t OV_M_BatchSetInt(void* hOutput, const char* szName,
                                      const int32_t* pnValues, int32_t nCount);
OV_FRAME_API int32_t OV_M_BatchSetFloat(void* hOutput, const char* szName,
                                        const float* pfValues, int32_t nCount);

}  // extern "C"
