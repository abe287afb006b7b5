#pragma once
// Model and gallery files between disk and a saved solution, the model
// type of a file, model paths beside the module library, and the core mask
// of the host's running policy.
#include <stdint.h>

#include <string>

#include "vendor/ovmodule/ov_module_frame.h"

enum : uint32_t {
  MODU_MODEL_PATH_CAPACITY = 780,  // model path buffers, terminator included
  MODU_RELOAD_PATH_LIMIT = 720,    // paths of this many characters or more are refused
};

// The model type of a file (its header's subtype, else its version digit).
// 0; 0xE0000201 not opened; 0xE0000204 empty, beyond the 32-bit size field
// or not a regular file (a FIFO, folder or device is refused unopened);
// 0xE0000002 not read; 0x10000020 a type outside 0x50001 .. 0x50005 (given).
int32_t CNNModule_GetModelType(const wchar_t* path, uint32_t* type);
// Replaces *buffer with the whole file (malloc'ed). An empty path frees the
// buffer and clears the outputs.
int32_t CNNModule_ReLoadFile(const char* path, uint8_t** buffer, uint32_t* size,
                             int32_t* loaded);
// Appends the block blockName with the file's bytes to the save record. The
// record keeps one release block listing every buffer lent to it; its
// release routine frees them together. A block with bytes also lists
// "SaveModelDataEnable" as "True" in the record's parameters, so that a
// module loading the record takes the block back.
int32_t CNNModule_SaveModelData(const char* modelPath, SAVE_MODULE_DATA_PARAM* save,
                                const char* blockName);
// When modelPath is empty and the record holds a non-empty block blockName:
// writes it to a new file tempDir/<prefix><moduleId>_XXXXXX<suffix>
// (WriteTempFile: a private folder, made 0700; the file created exclusively,
// 0600, and removed by RemoveTempFile(modelPath) or at unload), puts that
// name in modelPath (780 bytes) and sets *changed to 1.
int32_t CNNModule_GetModelData(SAVE_MODULE_DATA_PARAM* save, const char* tempDir,
                               const char* prefix, const char* suffix, int32_t moduleId,
                               const char* blockName, uint32_t* changed, char* modelPath);
// The folder restored model and gallery files go to: the host's temporary
// folder (GetImageSourceTempPath), else this user's own folder under TMPDIR
// (or /tmp), made 0700; empty when that is not a folder only this user can
// write.
std::string CNNModule_TempFolder();
// The same with the host's folder given (empty: none configured).
std::string CNNModule_TempFolderFor(const std::string& configured);
// Frees a release block and every buffer it lists; 0.
int32_t CNNModule_FreeModelData(void* block);

bool IsFileExist(const char* path);
// Folder of the loaded library lib<name>.so (or <name>); the executable's
// folder when none of that name is loaded.
std::wstring GetCurrentDllPath(const char* libraryName);
// Absolute when the path starts with "/", else taken beside the library.
std::wstring MakeAbsolutePath(const char* path, const char* libraryName);
// True when the path, from the character before its last separator, equals
// defaultTail ("./lpr_ocr.bin" after MakeAbsolutePath of the default path).
bool IsDefaultModelPath(const char* path, const char* defaultTail);
// Bit i set exactly when core flag i is 1.
uint64_t CpuMaskFromFlags(const OvRunningPolicy* policy);
