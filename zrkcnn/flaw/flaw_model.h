#pragma once
// The flaw model description that a flaw model buffer carries after its
// first-engine model, and the model record built from it (docs/formats.md,
// "Flaw model description"). The caller's buffer is never written: a marked
// buffer is read through its rotation.
#include <stddef.h>
#include <stdint.h>

#include "zrkcnn/flaw/flaw_net.h"
#include "zrkcnn/flaw/zrkcnn_flaw.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZRKCNN_FLAW_DESC {
  int32_t gtype;
  int32_t gn;
  const uint8_t* ref_images;  // after ":gd_im:"; after the create, in model block 0
  int32_t gh;                 // padded when the version rule applies
  int32_t gw;
  int32_t ch;
  int32_t pad_h;
  int32_t pad_w;
  const uint8_t* bank;  // stored bank (gtype 1); after the create, in model block 0
  int32_t fh;
  int32_t fw;
  int32_t fc;
  int32_t ds;
  int32_t gn_copy;
  int32_t strip_count;
  int32_t strip_step;
  int32_t strip_width;
  int32_t margin;
} ZRKCNN_FLAW_DESC;

typedef struct ZRKCNN_FLAW_BANK {
  float* data;
  int32_t entries;
  int32_t fc;
  int32_t fh;
  int32_t fw;
  int32_t remaining;
  float scale;
  int32_t strips;
  int32_t current_strip;
  int32_t tile_fh;
  int32_t tile_fw;
} ZRKCNN_FLAW_BANK;

// Laid at the base of model block 0; the model handle is its address.
typedef struct ZRKCNN_FLAW_MODEL {
  void* net_b;
  void* net_a;
  void* net_c;
  void* net_d;
  float version;
  int32_t reserved;
  int32_t ps;
  int32_t strip_rows;  // the runtime memory query's, not the model create's
  int32_t ch;
  int32_t tm;
  int32_t cln;
  int32_t padszie;
  ZRKCNN_FLAW_DESC desc;
  ZRKCNN_FLAW_BANK bank;
} ZRKCNN_FLAW_MODEL;

// The results of the description scan.
typedef struct ZRKCNN_FLAW_SCAN {
  int32_t ps;
  int32_t ch;
  int32_t tm;
  int32_t cln;
  int32_t padszie;
  float version;
  ZRKCNN_FLAW_DESC desc;
  ZRKCNN_FLAW_BANK bank;
  int32_t marked;   // the buffer is in the marked (rotated) form
  uint64_t ref_bytes;  // reference data the model create copies (kind 3)
} ZRKCNN_FLAW_SCAN;

// The engine's model adapters' record; skip set: nothing asked of the engine.
typedef struct ZRKCNN_FLAW_ENGINE_MODEL {
  const void* data;
  uint32_t length;
  int32_t skip;
} ZRKCNN_FLAW_ENGINE_MODEL;

int32_t ZRKCNN_FLAW_ParseModelDesc(const ZRKCNN_FLAW_MODEL_PARAM* model, ZRKCNN_FLAW_SCAN* out);
int32_t ZRKCNN_FLAW_ParseModelInfo(const ZRKCNN_FLAW_MODEL_PARAM* model, int32_t* kind,
                                   int32_t* gtype, int32_t* class_count, char* class_names);
void ZRKCNN_FLAW_HalveSize(int32_t h, int32_t w, int32_t stride, int32_t* out_h, int32_t* out_w);
int32_t ZRKCNN_FLAW_RewriteLegacyModel(const uint8_t* src, uint32_t length, int32_t* ch,
                                       uint8_t* dst, uint32_t* out_length);
int32_t ZRKCNN_FLAW_ModelMemSize(const ZRKCNN_FLAW_MODEL_PARAM* model, ZRKCNN_FLAW_MEM_TAB tab[3],
                                 const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_CreateModelInner(const ZRKCNN_FLAW_MODEL_PARAM* model,
                                     const ZRKCNN_FLAW_MEM_TAB tab[3], ZRKCNN_FLAW_MODEL** out,
                                     const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_ModelInfoInner(const ZRKCNN_FLAW_MODEL_PARAM* model,
                                   ZRKCNN_FLAW_MODEL_INFO* info, const ZRKCNN_FLAW_TRACE* trace);
int32_t ZRKCNN_FLAW_EngineModelMemSize(const ZRKCNN_FLAW_ENGINE_MODEL* m,
                                       ZRKCNN_FLAW_MEM_TAB tab[3]);
int32_t ZRKCNN_FLAW_EngineCreateModel(const ZRKCNN_FLAW_ENGINE_MODEL* m,
                                      const ZRKCNN_FLAW_MEM_TAB tab[3], void** handle);

#ifdef __cplusplus
}
#endif
