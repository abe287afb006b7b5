// The engine is a static library: this table makes the linker take the
// objects of the ZNANN_ entry points into the shared library, where the
// version script (qorcnn.map) exports them and hides everything else.
#include "libcnn/interface/znann_lib_interface.h"

namespace {

__attribute__((used)) const void* const kZnannExports[] = {
    reinterpret_cast<const void*>(&ZNANN_GetModelMemSize),
    reinterpret_cast<const void*>(&ZNANN_CreateModel),
    reinterpret_cast<const void*>(&ZNANN_ReleaseModel),
    reinterpret_cast<const void*>(&ZNANN_GetMemSize),
    reinterpret_cast<const void*>(&ZNANN_Create),
    reinterpret_cast<const void*>(&ZNANN_SetConfig),
    reinterpret_cast<const void*>(&ZNANN_GetConfig),
    reinterpret_cast<const void*>(&ZNANN_Process),
    reinterpret_cast<const void*>(&ZNANN_Release),
};

}  // namespace
