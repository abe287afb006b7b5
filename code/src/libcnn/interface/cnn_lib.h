// The engine's CNN_LIB_ calls on compact 32-byte memory entries (three per
// phase: [0] host, [1] host output copies, [2] device), with 32-bit sizes.
// They widen the entries to the engine's 48-byte form and call the
// CNN_LIB_*Impl entry points; processing is CNN_LIB_Process itself.
#pragma once

#include <cstdint>

#include "libcnn/interface/cnn_lib_interface.h"
#include "libcuda/qdev_context.h"

typedef CNN_LIB_MODEL CNN_LIB_MODEL_PARAM;

// The compact entry: u32 size, u32 alignment, base at 16, u32 memory kind
// at 24 (CNN_MEM_LOC_HOST / CNN_MEM_LOC_DEVICE).
typedef cnn_mem_tab32 CNN_LIB_MEM_TAB;

extern "C" {

// Fill the three entries (base null); a block of 4 GiB or more does not fit
// a compact entry: 0x80000001 and nothing written.
int32_t CNN_LIB_GetModelMemSize(const CNN_LIB_MODEL_PARAM* param,
                                CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM]);
int32_t CNN_LIB_CreateModel(const CNN_LIB_MODEL_PARAM* param,
                            CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM], cnn_net_model** model);
int32_t CNN_LIB_GetMemSize(const CNN_LIB_CREATE_PARAM* param,
                           CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM]);
int32_t CNN_LIB_Create(const CNN_LIB_CREATE_PARAM* param, CNN_LIB_MEM_TAB tab[CNN_MEM_TAB_NUM],
                       cnn_net** net);

}  // extern "C"
