/*
 * Moves model files between disk and a host's saved record, reads a model's type, and works out
 * model paths and the core mask. Saving runs CNNModule_ReLoadFile to get the bytes in a malloc'ed
 * buffer, appends a data block pointing at them and hands their ownership to a ModelReleaseBlock,
 * which the record's release routine frees. Restoring finds the block by name and writes it to a
 * new temporary file whose name goes back to the caller. Both loaders read through open_sized and
 * read_all, so they share the same checks of size and file kind.
 */
#include "modules/light/frame/module_model_files.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_helpers.h"
#include "modules/light/frame/module_log.h"
#include "modules/light/frame/module_status.h"
#include "modules/light/frame/module_temp_files.h"
#include "platform/win/zrk_win_module.h"
#include "zrkcnn/core/zrkcnn.h"

namespace {

constexpr size_t kTempNameLimit = MODU_MODEL_PATH_CAPACITY - 1;  // 779 characters

// Buffers lent to one save record, freed together by its release routine.
struct ModelReleaseBlock {
  // Entries of pBuffer in use; the block owns them, while the record's data entries only point at
  // them.
  int32_t nCount;
  void* pBuffer[OV_MODULE_DATA_BLOCK_MAX];
};

// Its address also marks a record whose pReleaseBlock has this layout; CNNModule_SaveModelData
// compares it before casting.
void release_block(void* block) { CNNModule_FreeModelData(block); }

#define MODEL_LOG(fmt, ...)                                                                 \
  ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR, "[%s@%d] " fmt, __func__, __LINE__, \
                  ##__VA_ARGS__)

// Opens a regular file for reading and sizes it with 64 bits: 0,
// MODU_ERR_OPEN, or MODU_ERR_EMPTY_FILE for anything else than a regular
// file (refused unopened) and for size 0.
int32_t open_sized(const char* path, int* fd, uint64_t* size) {
  *fd = -1;
  *size = 0;
  const int32_t kind = CheckRegularFile(path);
  if (kind != 0) return kind;
  // Not blocking either if a FIFO took the file's place since the check.
  *fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (*fd < 0) return MODU_ERR_OPEN;
  struct stat st;
  if (fstat(*fd, &st) == 0 && S_ISREG(st.st_mode)) *size = static_cast<uint64_t>(st.st_size);
  // An empty file, or a failed fstat, returns with *fd still open, so callers close any fd of 0 or
  // more even on an error.
  return *size == 0 ? MODU_ERR_EMPTY_FILE : 0;
}

bool read_all(int fd, uint8_t* buffer, uint64_t size) {
  uint64_t done = 0;
  // read may deliver less than asked, so the loop goes on from done. The file ending before size
  // bytes counts as failure.
  while (done < size) {
    const ssize_t n = read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

// The modules take a stored block back only with saving on; the host's
// list carries the module's parameters only when its configuration file
// names them, so the saved record says it itself.
void list_saving_on(OvParamValueList* list) {
  static const char kName[] = "SaveModelDataEnable";
  // Keeps the search and the append within 256 entries, whatever count the record holds.
  const int32_t n = list->nNum < 0 ? 0 : (list->nNum > 256 ? 256 : list->nNum);
  OvParamValue* entry = nullptr;
  for (int32_t k = 0; k < n && entry == nullptr; ++k)
    if (strncmp(list->stParam[k].szName, kName, sizeof(list->stParam[k].szName)) == 0)
      entry = &list->stParam[k];
  if (entry == nullptr) {
    if (n >= 256) return;
    entry = &list->stParam[n];
    memset(entry->szName, 0, sizeof(entry->szName));
    memcpy(entry->szName, kName, sizeof(kName));
    list->nNum = n + 1;
  }
  memset(entry->szValue, 0, sizeof(entry->szValue));
  // Five bytes are "True" with its terminator; the memset before it removes what a longer value
  // such as "False" would leave.
  memcpy(entry->szValue, "True", 5);
}

struct FindLibrary {
  std::string wanted[2];
  std::string found;
};

int find_library(struct dl_phdr_info* info, size_t, void* data) {
  FindLibrary* f = static_cast<FindLibrary*>(data);
  // The main program is listed with an empty name.
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
  const std::string base = zrk_win_basename(info->dlpi_name);
  if (base == f->wanted[0] || base == f->wanted[1]) {
    f->found = info->dlpi_name;
    return 1;
  }
  return 0;
}

}  // namespace

int32_t CNNModule_GetModelType(const wchar_t* path, uint32_t* type) {
  if (path == nullptr || type == nullptr) return MODU_ERR_ARG;
  const std::string file = WideToUtf8(path);
  uint64_t size = 0;
  int fd = -1;
  const int32_t opened = open_sized(file.c_str(), &fd, &size);
  if (opened == 0 && size > UINT32_MAX) {
    close(fd);
    return MODU_ERR_EMPTY_FILE;
  }
  if (opened != 0) {
    if (fd >= 0) close(fd);
    return opened;
  }
  uint8_t* buffer = static_cast<uint8_t*>(malloc(size));
  if (buffer == nullptr || !read_all(fd, buffer, size)) {
    free(buffer);
    close(fd);
    return MODU_ERR_ALLOC;
  }
  close(fd);
  ZRKCNN_MODEL_BUF buf{};
  buf.data = buffer;
  buf.length = size;
  ZRKCNN_MODEL_INFO info;
  // Zeroed so that a subtype the call does not fill in reads as 0, which the range check below
  // refuses.
  memset(&info, 0, sizeof(info));
  const int32_t status = ZRKCNN_GetModelInfo(&buf, &info);
  free(buffer);
  *type = static_cast<uint32_t>(info.subtype);
  // Tested before status is returned, so a type out of range takes precedence over the library's
  // own status. *type is set in both cases.
  if (*type < 0x50001 || *type > 0x50005) return MODU_ERR_MODEL_TYPE;
  return status;
}

// *buffer must be null or come from malloc, since it is freed here. It survives refused arguments,
// a failed opening and size errors; the old bytes are gone from the free before the new allocation
// on. size and loaded may be null and change only on success.
int32_t CNNModule_ReLoadFile(const char* path, uint8_t** buffer, uint32_t* size,
                             int32_t* loaded) {
  if (path == nullptr || buffer == nullptr) {
    MODEL_LOG("ReLoad File error, ZNA_NULL == strValue || ZNA_NULL == pData");
    return MODU_ERR_MODEL_ARG;
  }
  const size_t length = strlen(path);
  if (length >= MODU_RELOAD_PATH_LIMIT) {
    MODEL_LOG("LoadModelPath path too long[%d]", static_cast<int>(length));
    return MODU_ERR_ARG;
  }
  if (length == 0) {
    free(*buffer);
    *buffer = nullptr;
    if (size != nullptr) *size = 0;
    if (loaded != nullptr) *loaded = 0;
    return 0;
  }
  uint64_t fileSize = 0;
  int fd = -1;
  const int32_t opened = open_sized(path, &fd, &fileSize);
  if (opened == MODU_ERR_OPEN) {
    MODEL_LOG("Can not open[%s]", path);
    return MODU_ERR_OPEN;
  }
  // The size field is 32 bits: a larger file is refused before any read.
  if (opened != 0 || fileSize > UINT32_MAX) {
    MODEL_LOG("Model file ftell <= 0");
    if (fd >= 0) close(fd);
    return MODU_ERR_EMPTY_FILE;
  }
  free(*buffer);
  *buffer = static_cast<uint8_t*>(malloc(fileSize));
  if (*buffer == nullptr) {
    MODEL_LOG("malloc fail");
    close(fd);
    return MODU_ERR_ALLOC;
  }
  // On a short read the new buffer stays in *buffer, still the caller's to free.
  if (!read_all(fd, *buffer, fileSize)) {
    MODEL_LOG("fread fail");
    close(fd);
    return MODU_ERR_ALLOC;
  }
  close(fd);
  if (size != nullptr) *size = static_cast<uint32_t>(fileSize);
  if (loaded != nullptr) *loaded = 1;
  return 0;
}

int32_t CNNModule_SaveModelData(const char* modelPath, SAVE_MODULE_DATA_PARAM* save,
                                const char* blockName) {
  if (modelPath == nullptr || save == nullptr || blockName == nullptr) {
    MODEL_LOG("CNNModule_SaveModelData param error.NULL == pstSaveInfo || NULL == pCurModelPath");
    return MODU_ERR_MODEL_ARG;
  }
  save->bHasData = 1;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  int32_t loaded = 0;
  const int32_t status = CNNModule_ReLoadFile(modelPath, &data, &size, &loaded);
  if (status != 0) {
    // A failed read can leave a buffer in data; free accepts null in the other cases.
    free(data);
    MODEL_LOG("ReLoad model File faid");
    return status;
  }
  ModelReleaseBlock* block = nullptr;
  if (save->pfnRelease == &release_block && save->pReleaseBlock != nullptr)
    block = static_cast<ModelReleaseBlock*>(save->pReleaseBlock);
  // Both counts are checked before anything is appended, because the block lists only buffers with
  // bytes while the record counts each entry.
  const bool full = save->nDataNum < 0 || save->nDataNum >= OV_MODULE_DATA_BLOCK_MAX ||
                    (block != nullptr && block->nCount >= OV_MODULE_DATA_BLOCK_MAX);
  if (full) {
    free(data);
    return MODU_ERR_BUFFER;
  }
  if (block == nullptr) {
    block = static_cast<ModelReleaseBlock*>(calloc(1, sizeof(ModelReleaseBlock)));
    if (block == nullptr) {
      free(data);
      return MODU_ERR_ALLOC;
    }
    save->pfnRelease = &release_block;
    save->pReleaseBlock = block;
  }
  // From here the release block owns data. An empty model path gives no buffer, yet an entry with
  // null data and length 0 is still appended, which CNNModule_GetModelData treats as nothing to
  // restore.
  if (data != nullptr) block->pBuffer[block->nCount++] = data;
  OvModuleDataBlock& entry = save->stData[save->nDataNum++];
  memset(&entry, 0, sizeof(entry));
  strncpy(entry.szName, blockName, sizeof(entry.szName) - 1);
  entry.pData = data;
  entry.nDataLen = size;
  if (data != nullptr) list_saving_on(&save->stParamList);
  return 0;
}

int32_t CNNModule_GetModelData(SAVE_MODULE_DATA_PARAM* save, const char* tempDir,
                               const char* prefix, const char* suffix, int32_t moduleId,
                               const char* blockName, uint32_t* changed, char* modelPath) {
  if (save == nullptr || tempDir == nullptr || prefix == nullptr || suffix == nullptr ||
      blockName == nullptr || changed == nullptr || modelPath == nullptr || moduleId < 0) {
    ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR,
                    "[%s@%d] Clone Model File, Param NULL PTR", "CNNModule_GetModelData", __LINE__);
    return MODU_ERR_MODEL_ARG;
  }
  // A path already set wins over the stored block. These early returns leave *changed alone, so
  // the caller sets its starting value.
  if (save->bHasData != 1 || modelPath[0] != '\0') return 0;
  const OvModuleDataBlock* found = nullptr;
  const int32_t n = save->nDataNum > OV_MODULE_DATA_BLOCK_MAX ? OV_MODULE_DATA_BLOCK_MAX
                                                              : save->nDataNum;
  for (int32_t k = 0; k < n && found == nullptr; ++k)
    if (strncmp(save->stData[k].szName, blockName, sizeof(save->stData[k].szName)) == 0)
      found = &save->stData[k];
  if (found == nullptr || found->pData == nullptr) return 0;

  std::string name;
  // The limit of 779 characters lets the copy below, terminator included, fit the 780 bytes of
  // modelPath.
  const int32_t status =
      WriteTempFile(tempDir, prefix, moduleId, suffix, found->pData, found->nDataLen,
                    kTempNameLimit, modelPath, &name);
  if (status == MODU_ERR_TEMP_DIR) {
    ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR,
                    "[ModuId:%d] [%s@%d] Create pTempModelDir faid. path = %s", moduleId,
                    "CNNModule_GetModelData", __LINE__, tempDir);
    return status;
  }
  if (status != 0) {
    ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR,
                    "[ModuId:%d] [%s@%d] Can not open[%s/%s%d%s]", moduleId,
                    "CNNModule_GetModelData", __LINE__, tempDir, prefix, moduleId, suffix);
    return status;
  }
  memcpy(modelPath, name.c_str(), name.size() + 1);
  *changed = 1;
  return 0;
}

std::string CNNModule_TempFolder() { return CNNModule_TempFolderFor(GetImageSourceTempPath()); }

std::string CNNModule_TempFolderFor(const std::string& configured) {
  if (!configured.empty()) return configured;
  const char* base = getenv("TMPDIR");
  // Only an absolute TMPDIR counts. /var/tmp// with user id 1000 gives /var/tmp/zrk-modules-1000.
  std::string dir = base != nullptr && base[0] == '/' ? base : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const uid_t uid = geteuid();
  dir += "/zrk-modules-" + std::to_string(uid);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  // A shared folder: someone else's folder at that name is not used.
  struct stat st;
  // lstat does not follow a link, so a symbolic link at that name is refused. A group or other
  // permission bit refuses too: 0755 & 077 is 055, not 0.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
      (st.st_mode & 077) != 0)
    return std::string();
  return dir;
}

int32_t CNNModule_FreeModelData(void* block) {
  ModelReleaseBlock* b = static_cast<ModelReleaseBlock*>(block);
  if (b == nullptr) return 0;
  // Data entries of the record still hold these pointers afterwards and must not be read.
  for (int32_t k = 0; k < b->nCount && k < OV_MODULE_DATA_BLOCK_MAX; ++k) free(b->pBuffer[k]);
  free(b);
  return 0;
}

bool IsFileExist(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  struct stat st;
  return stat(path, &st) == 0;
}

std::wstring GetCurrentDllPath(const char* libraryName) {
  if (libraryName == nullptr) return std::wstring();
  FindLibrary f;
  f.wanted[0] = std::string("lib") + libraryName + ".so";
  f.wanted[1] = libraryName;
  dl_iterate_phdr(find_library, &f);
  std::string path = f.found.empty() ? zrk_win_executable_path() : f.found;
  if (path.empty()) {
    ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR,
                    "[%s@%d] GetModuleFileName %s error.[%d]", "GetCurrentDllPath", __LINE__,
                    libraryName, errno);
    return std::wstring();
  }
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) path.resize(slash);
  return Utf8ToWide(path.c_str());
}

std::wstring MakeAbsolutePath(const char* path, const char* libraryName) {
  if (path == nullptr) return std::wstring();
  if (path[0] == '/') return Utf8ToWide(path);
  // The parts are joined as they are: ./a.bin beside /opt/app gives /opt/app/./a.bin, the form
  // IsDefaultModelPath looks for.
  return GetCurrentDllPath(libraryName) + L"/" + Utf8ToWide(path);
}

bool IsDefaultModelPath(const char* path, const char* defaultTail) {
  if (path == nullptr || defaultTail == nullptr) return false;
  const char* sep = strrchr(path, '\\');
  if (sep == nullptr) sep = strrchr(path, '/');
  const char* tail = "";
  // /opt/app/./lpr_ocr.bin gives ./lpr_ocr.bin, while /opt/app/lpr_ocr.bin gives p/lpr_ocr.bin. A
  // leading separator has nothing before it, so the tail starts there; a path without a separator
  // has the empty tail.
  if (sep != nullptr) tail = sep > path ? sep - 1 : sep;
  return strcmp(tail, defaultTail) == 0;
}

uint64_t CpuMaskFromFlags(const OvRunningPolicy* policy) {
  if (policy == nullptr) return 0;
  uint64_t mask = 0;
  // Flags 0 and 3 set to 1 give 1 + 8 = 9; any other value counts as off. 1ull keeps the shift
  // valid up to bit 63.
  for (int i = 0; i < 64; ++i)
    if (policy->byCoreFlag[i] == 1) mask |= 1ull << i;
  return mask;
}
