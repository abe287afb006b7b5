#pragma once
// The single-character detection tool on the heavy base: text lines and
// their characters in the ROI by the character-detection task module,
// judged by count, score and character class, written to the host.
#include <stdint.h>

#include <mutex>
#include <string>

#include "modules/heavy/frame/heavy_base.h"
#include "modules/heavy/singlechar/cnn_module_common.h"
#include "modules/light/frame/module_helpers.h"
#include "modules/light/frame/module_cnn_helpers.h"
#include "zrkcnn/tasks/char_detect/zrkcnn_char_detect.h"

namespace singlechar {

enum : int32_t {
  SC_MIN_SIDE = 64,
  SC_MAX_LINES = ZRKCNN_CHAR_DETECT_MAX_LINES,
  SC_MAX_CHARS = ZRKCNN_CHAR_DETECT_MAX_CHARS,
  SC_LINE_STATUS_BYTES = 128,      // 100 rounded up to 128
  SC_CHAR_STATUS_BYTES = 10112,    // 10000 rounded up
  SC_RESULT_BYTES = 790016,        // 100 line records rounded up
  SC_CONTEXT_BYTES = 256,
  SC_KEY_COUNT = 13,
};

struct SingleCharModuBuf {
  ZRKCUDA_CONTEXT* pCudaHandle;
  ZRKCNN_CHAR_DETECT_LINE* pResult;  // 100 line records
  uint8_t* pLineStatus;              // 100 verdicts
  uint8_t* pCharStatus;              // 10000 verdicts, lines one after another
  void* pBlock;                      // holds the three buffers and the context memory
  ZRKCNN_MODEL* pModel;
  ZRK_MEM_TAB stModelTab[8];
  ZRKCNN_CHAR_DETECT* alg_handle;
  ZRK_MEM_TAB stAlgTab[8];
  ZRKTHREAD_HANDLE hPool;
  void* pPoolMemory;
  int32_t nWidth, nHeight;  // the instance's image size, 0 = none
};

struct _SINGLE_CHAR_MODU_OUTPUT {
  uint32_t nLineNum;
  uint32_t nStatus;
  int32_t nRet;
  float fTime;
};
static_assert(sizeof(_SINGLE_CHAR_MODU_OUTPUT) == 16, "summary is 16 bytes");

struct VerifyRecord {
  uint32_t nEnable;
  uint32_t nClassFlags;
  char szUserString[256];
};

// One font-filter code as the task module's pair of masks; 0xE0000001 for
// an unknown code.
int32_t ConvertToFontFilter(const char* text, uint64_t* charMask, uint64_t* classMask);
// A line's character count, bounded by the record.
int32_t LineCharCount(const ZRKCNN_CHAR_DETECT_LINE& line);
// 1 when the verification passes the character.
int32_t CheckCharByFontFilter(char c, const VerifyRecord* record);

class CMyAlgorithmManager : public CKORTAlgorithmBaseModu {
 public:
  using CKORTAlgorithmBaseModu::Process;
  CMyAlgorithmManager();
  ~CMyAlgorithmManager() override;

  int32_t Init();
  int32_t GetParam(const char* name, char* buf, int32_t bufLen, uint32_t* outLen) override;
  int32_t SetParam(const char* name, const char* value, int32_t len) override;
  int32_t SaveModuleData(SAVE_MODULE_DATA_PARAM* param) override;
  int32_t LoadModuleData(SAVE_MODULE_DATA_PARAM* param) override;
  int32_t Process(void* hInput, void* hOutput, _ALGORITHM_BASE_MODU_INPUT* input) override;

  int32_t ProcessAlg(_ALGORITHM_BASE_MODU_INPUT* input, _SINGLE_CHAR_MODU_OUTPUT* summary);
  int32_t LimitJudge(const _SINGLE_CHAR_MODU_OUTPUT* summary);
  int32_t ProcessOutput(_ALGORITHM_BASE_MODU_INPUT* input, const _SINGLE_CHAR_MODU_OUTPUT* summary,
                        void* hOutput);
  int32_t AllocModuBuf(ZRK_SIZE size, SingleCharModuBuf* buf);
  void DeleteModuBuf(SingleCharModuBuf* buf);
  void DeInit();
  void ResetMember();

  // Read access for tests.
  const SingleCharModuBuf& ModuBuf() const { return modu_buf; }
  uint32_t StatusWord() const { return m_nStatus; }
  uint32_t ReloadFlag() const { return m_nModelReload; }
  uint32_t ModelSize() const { return m_nModelSize; }
  const char* ModelFileName() const { return m_sModelFileName; }
  uint32_t WorkerCount() const { return m_nThreadNum; }
  const ZRKCNN_CHAR_DETECT_KEY_LIST& LastKeys() const { return m_stKeys; }
  const ZRKCNN_CHAR_DETECT_PROC_IN& LastProcIn() const { return m_stProcIn; }

 private:
  int32_t SetModelPath(const char* value);
  void FillKeys(ZRKCNN_CHAR_DETECT_KEY_LIST* list) const;
  int32_t FillFontFilters(ZRKCNN_CHAR_DETECT_PROC_IN* in) const;
  void DestroyInstance(SingleCharModuBuf* buf);
  CnnModelRefs ModelRefs();
  // The settings that are plain numbers or switches, by name.
  struct Setting;
  bool FindSetting(const char* name, Setting* out);

  SingleCharModuBuf modu_buf;
  // Algorithm settings.
  int32_t m_nMaxObjNum, m_nTopNum, m_nResizeFillVal, m_nResizeType;
  float m_fMinScore, m_fMaxOverlap;
  uint32_t m_nWidthEnable, m_nHeightEnable;
  int32_t m_nMinWidth, m_nMaxWidth, m_nMinHeight, m_nMaxHeight;
  uint32_t m_nModelReload;
  uint8_t* m_pModelData;
  uint32_t m_nModelSize;
  char m_sModelFileName[HCNN_MODEL_PATH_BYTES];
  uint32_t m_nStatus;
  CountLimitRecord m_stNumLimit;
  FloatLimitRecord m_stScoreLimit;
  VerifyRecord m_stVerify;
  uint32_t m_nFontFilterEnable;
  int32_t m_nFontFilterNum;
  std::string m_sFontFilterInfo;
  int32_t m_nSortObjectMode;
  uint32_t m_nOutRoiFilterEnable;
  float m_fMinEdgeScore;
  std::mutex m_lock;  // model bytes, reload flag and model path against model building
  uint32_t m_nThreadNum;
  uint8_t m_bSaveModelDataEnable;
  std::string m_sTempDir;
  // What the last run sent, kept for inspection.
  ZRKCNN_CHAR_DETECT_KEY_LIST m_stKeys;
  ZRKCNN_CHAR_DETECT_PROC_IN m_stProcIn;
};

}  // namespace singlechar
