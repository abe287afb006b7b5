#pragma once
// The runtime context behind a flaw handle (the first 512 bytes of host part
// A) and the record of context values every stage receives. Fields are only
// ever appended.
#include <stddef.h>
#include <stdint.h>

#include "zrkcnn/flaw/flaw_model.h"
#include "zrkcnn/flaw/flaw_net.h"
#include "zrkcnn/flaw/zrkcnn_flaw.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { ZRKCNN_FLAW_RUNTIME_BYTES = 512 };

typedef struct ZRKCNN_FLAW_RUNTIME {
  void* model_a;  // engine model handles; null for networks the kind does not use
  void* model_b;
  void* model_c;
  void* model_d;
  void* inst_a;  // engine instances
  void* inst_b;
  void* inst_c;
  void* inst_d;
  uint8_t* host_a;  // engine entry-0 blocks in host part A
  uint8_t* host_b;
  uint8_t* host_c;
  uint8_t* host_d;
  void* gpu_context;
  float version;
  int32_t host_only;    // the model record's reserved value (always 0)
  int32_t work_height;  // max height + ps; candidate strip heights while planning
  int32_t work_width;   // max width + ps
  int32_t planes;       // 3
  int32_t ps;
  int32_t tile_rows;  // kinds 0..2: the model's; kind 4: the create's strip count
  int32_t overlap;    // (ps >> 1) & ~1
  int32_t tm;
  int32_t run_mode;  // 0 HpMode, 1 FastMode
  int32_t img_pad_type;
  int32_t border;  // ps; after a key push the networks' pooling patch size
  int32_t ch;
  int32_t cln;
  int32_t padszie;
  int32_t stride;            // 2^(SampleInterval - 1)
  int32_t strip_height;      // chosen by the runtime planning
  uint8_t* stage_work;       // host part B: stage work area
  uint8_t* device_work;      // device work memory
  uint8_t* image_buf;        // host part B: the strip copied from the input
  uint64_t stage_work_size;  // r(work need)
  uint64_t device_size;      // r(device need)
  uint8_t* strip_buf;
  uint8_t* strip_buf2;    // kind 2 only
  uint8_t* strip_result;  // host part A: (cln - 1) planes of W x H
  uint8_t* image_result;  // host part A: (cln - 1) planes of W x H
  ZRKCNN_FLAW_DESC desc;  // margin included
  ZRKCNN_FLAW_BANK bank;
  const uint8_t* desc_images;  // the description's reference images (kind 3)
  float* bank_data;            // the bank part of host part A (kind 3), == bank.data
} ZRKCNN_FLAW_RUNTIME;

// Addresses handed to the instance creation.
typedef struct ZRKCNN_FLAW_PLACE {
  uint8_t* host_a;
  uint8_t* host_b;
  uint8_t* host_c;
  uint8_t* host_d;
  uint8_t* work_end;  // end of the stage work area (start of the image buffer)
  uint8_t* device;
} ZRKCNN_FLAW_PLACE;

// Context values the planners, the instance creation and the strip runner
// hand to every stage.
typedef struct ZRKCNN_FLAW_STAGE_PARAM {
  int32_t host_only;  // passed on as the networks' host-only and skip flags
  int32_t border;     // ps; after a key push the value read back from the networks
  int32_t stride;     // sampling stride
  int32_t run_mode;
  int32_t cln;
  void* gpu_context;
  void* model_a;
  void* model_b;
  void* model_c;
  void* model_d;
  int32_t tm;
  int32_t pad_rows;  // rows and columns added by the strip padding
  int32_t pad_cols;
  ZRKCNN_FLAW_DESC desc;  // desc.margin is not used by the stages: read `margin`
  int64_t margin;         // the kind-3 margin
  ZRKCNN_FLAW_BANK bank;
} ZRKCNN_FLAW_STAGE_PARAM;

// The runtime's create record, filled by the entry points from
// ZRKCNN_FLAW_CREATE_PARAM.
typedef struct ZRKCNN_FLAW_RT_CREATE {
  uint32_t max_width;
  int32_t max_height;
  uint64_t gpu_budget;
  void* gpu_context;
  ZRKCNN_FLAW_MODEL* model;
} ZRKCNN_FLAW_RT_CREATE;

// Stage input (96 bytes): an image (format 1, or 200 with three planes) and
// the handle's ImgPadType; the remaining bytes are zero.
typedef struct ZRKCNN_FLAW_STAGE_IN {
  ZRK_IMAGE image;
  int32_t img_pad_type;  // 0 ZeroPad, 1 ReflectPad
  uint8_t reserved[28];
} ZRKCNN_FLAW_STAGE_IN;

// Stage result (104 bytes): `planes` planes of width x height bytes in the
// runtime's host memory.
typedef struct ZRKCNN_FLAW_STAGE_OUT {
  int32_t kind;  // 1
  int32_t width;
  int32_t height;
  int32_t pitch;
  uint8_t* data;
  int32_t planes;
  uint8_t reserved[76];
} ZRKCNN_FLAW_STAGE_OUT;

enum { ZRKCNN_FLAW_STAGE_IN_BYTES = 96, ZRKCNN_FLAW_STAGE_OUT_BYTES = 104 };

// Runtime key pair and list (count 1..30 for the runtime).
typedef struct ZRKCNN_FLAW_RT_KEY {
  int32_t key;
  int32_t value;
} ZRKCNN_FLAW_RT_KEY;

typedef struct ZRKCNN_FLAW_RT_KEY_LIST {
  int32_t count;
  ZRKCNN_FLAW_RT_KEY pairs[256];
} ZRKCNN_FLAW_RT_KEY_LIST;

enum { ZRKCNN_FLAW_RT_KEYS_MAX = 30 };

// ---- set-up, checks and planners ------------------------------------------
void ZRKCNN_FLAW_InitRuntime(const ZRKCNN_FLAW_RT_CREATE* create, ZRKCNN_FLAW_RUNTIME* rt);
int32_t ZRKCNN_FLAW_CheckRuntimeParams(const ZRKCNN_FLAW_RT_CREATE* create,
                                       const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_CheckAreas(const ZRKCNN_FLAW_MEM_TAB* areas, int32_t count, uint32_t alignment,
                               const ZRKCNN_FLAW_RT_CREATE* create);
int32_t ZRKCNN_FLAW_StageWorkSize(ZRKCNN_FLAW_RUNTIME* rt, uint64_t* work, uint64_t host[4],
                                  const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_DeviceSize(ZRKCNN_FLAW_RUNTIME* rt, uint64_t* need,
                               const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_PlanHostArea(ZRKCNN_FLAW_RUNTIME* rt, const ZRKCNN_FLAW_MEM_TAB* area,
                                 uint64_t* total, const uint64_t host[4],
                                 const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_PlanWorkArea(ZRKCNN_FLAW_RUNTIME* rt, const ZRKCNN_FLAW_MEM_TAB* area,
                                 uint64_t* total, uint64_t host[4], int32_t assign,
                                 const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_PlanDeviceArea(ZRKCNN_FLAW_RUNTIME* rt, const ZRKCNN_FLAW_MEM_TAB* area,
                                   uint64_t* total, int32_t assign, const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_CreateNetForImage(const ZRKCNN_FLAW_NET_REQ* req, const ZRKCNN_FLAW_PLACE* at,
                                      uint8_t* host0, void** instance,
                                      const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_CreateNetForTiles(const ZRKCNN_FLAW_NET_REQ* req, const ZRKCNN_FLAW_PLACE* at,
                                      uint8_t* host0, void** instance,
                                      const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_CreateNetworks(ZRKCNN_FLAW_RUNTIME* rt, const ZRKCNN_FLAW_TRACE* trace);
// Border margin of the segmentation kinds (from ps, at least 64).
int32_t ZRKCNN_FLAW_BorderMargin(int32_t ps);
int32_t ZRKCNN_FLAW_RuntimeMemSize(const ZRKCNN_FLAW_RT_CREATE* create, ZRKCNN_FLAW_MEM_TAB plan[3],
                                   const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_RuntimeCreate(const ZRKCNN_FLAW_RT_CREATE* create,
                                  const ZRKCNN_FLAW_MEM_TAB plan[3], ZRKCNN_FLAW_RUNTIME** out,
                                  const ZRKCNN_FLAW_TRACE* trace);

// ---- runtime keys and the feature bank -------------------------------------
int32_t ZRKCNN_FLAW_RuntimeModelType(const ZRKCNN_FLAW_RUNTIME* rt);
int32_t ZRKCNN_FLAW_RuntimeGetKind(const ZRKCNN_FLAW_RUNTIME* rt, ZRKCNN_FLAW_RT_KEY* kv,
                                   const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_RuntimeGetKindList(const ZRKCNN_FLAW_RUNTIME* rt, ZRKCNN_FLAW_RT_KEY_LIST* list,
                                       const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_RuntimeSetKey(ZRKCNN_FLAW_RUNTIME* rt, const ZRKCNN_FLAW_RT_KEY* kv,
                                  const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_RuntimeSetKeyList(ZRKCNN_FLAW_RUNTIME* rt, const ZRKCNN_FLAW_RT_KEY_LIST* list,
                                      const ZRKCNN_FLAW_TRACE* trace);
// The stride into the networks: fine scale into A, in FastMode with stride 2
// to 4 also the coarse scale into B; *border the pooling patch size reported.
int32_t ZRKCNN_FLAW_ConfigureFine(void* instance, int32_t stride, int32_t* border,
                                  const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_ConfigureCoarse(void* instance, int32_t stride, int32_t* border,
                                    const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_ApplyStride(int32_t stride, int32_t run_mode, void* const nets[2],
                                int32_t* border, const ZRKCNN_FLAW_TRACE* trace);
void ZRKCNN_FLAW_ResetRuntimeKeys(ZRKCNN_FLAW_RUNTIME* rt);
int32_t ZRKCNN_FLAW_BuildBank(ZRKCNN_FLAW_RUNTIME* rt, const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_RuntimeGetConfig(const ZRKCNN_FLAW_RUNTIME* rt, int32_t type, void* record,
                                     int32_t size, const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_RuntimeSetConfig(ZRKCNN_FLAW_RUNTIME* rt, int32_t type, void* record,
                                     int32_t size, const ZRKCNN_FLAW_TRACE* trace);

#ifdef __cplusplus
}
static_assert(sizeof(ZRKCNN_FLAW_RUNTIME) <= ZRKCNN_FLAW_RUNTIME_BYTES, "runtime fits its part");
static_assert(sizeof(ZRKCNN_FLAW_RT_KEY_LIST) == 2052, "ZRKCNN_FLAW_RT_KEY_LIST layout");
static_assert(sizeof(ZRKCNN_FLAW_STAGE_IN) == ZRKCNN_FLAW_STAGE_IN_BYTES, "ZRKCNN_FLAW_STAGE_IN");
static_assert(sizeof(ZRKCNN_FLAW_STAGE_OUT) == ZRKCNN_FLAW_STAGE_OUT_BYTES,
              "ZRKCNN_FLAW_STAGE_OUT");
static_assert(offsetof(ZRKCNN_FLAW_STAGE_OUT, data) == 16, "ZRKCNN_FLAW_STAGE_OUT layout");
#endif
