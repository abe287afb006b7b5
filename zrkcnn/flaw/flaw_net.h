#pragma once
// The network engine adapters: the module's only calls into an engine. Each
// fills the engine's record from the module's smaller one, calls one engine
// entry and turns the engine's success 1 into 0; other engine statuses pass
// through unchanged. They keep no state and write no step cell.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One memory entry as the module's inner layers exchange them (arrays of 3:
// host, second host, device).
typedef struct ZRKCNN_FLAW_MEM_TAB {
  uint64_t size;
  uint32_t alignment;
  void* base;
} ZRKCNN_FLAW_MEM_TAB;

typedef struct ZRKCNN_FLAW_NET_REQ {
  int32_t width;         // >= 30
  int32_t height;        // >= 30
  int32_t channels;      // 1..4
  int32_t batch;         // >= 1
  int32_t output_layer;  // 0 = the network's default output (sent as -1)
  void* gpu_context;
  void* model;
  uint32_t host_only;  // 1: the query and the create do nothing
} ZRKCNN_FLAW_NET_REQ;

enum { ZRKCNN_FLAW_NET_IN_BYTES = 80, ZRKCNN_FLAW_NET_OUT_BYTES = 72 };

typedef struct ZRKCNN_FLAW_NET_IN {
  int32_t skip;
  int32_t n, c, h, w;
  int32_t reserved0;
  const uint8_t* data;  // c planes of h x w bytes
  uint8_t reserved1[48];
} ZRKCNN_FLAW_NET_IN;

typedef struct ZRKCNN_FLAW_NET_OUT {
  uint32_t n, c, h, w;
  const float* data;  // in the instance's memory until its next forward pass
  uint8_t reserved[48];
} ZRKCNN_FLAW_NET_OUT;

int32_t ZRKCNN_FLAW_NetCheckRequest(const ZRKCNN_FLAW_NET_REQ* req);
int32_t ZRKCNN_FLAW_NetGetMemSize(const ZRKCNN_FLAW_NET_REQ* req, ZRKCNN_FLAW_MEM_TAB tab[3]);
int32_t ZRKCNN_FLAW_NetCreate(const ZRKCNN_FLAW_NET_REQ* req, const ZRKCNN_FLAW_MEM_TAB tab[3],
                              void** instance);
int32_t ZRKCNN_FLAW_NetProcessTo(void* instance, int32_t type, const ZRKCNN_FLAW_NET_IN* in,
                                 int32_t in_size, ZRKCNN_FLAW_NET_OUT* out, int32_t out_size,
                                 int32_t last_layer);
int32_t ZRKCNN_FLAW_NetProcess(void* instance, int32_t type, const ZRKCNN_FLAW_NET_IN* in,
                               int32_t in_size, ZRKCNN_FLAW_NET_OUT* out, int32_t out_size);
int32_t ZRKCNN_FLAW_NetGetConfig(void* instance, int32_t unused, void* list, int32_t size);
int32_t ZRKCNN_FLAW_NetSetConfig(void* instance, int32_t unused, void* list, int32_t size);
int32_t ZRKCNN_FLAW_NetRelease(void* model, void* instance);

#ifdef __cplusplus
}
static_assert(sizeof(ZRKCNN_FLAW_NET_IN) == ZRKCNN_FLAW_NET_IN_BYTES, "ZRKCNN_FLAW_NET_IN");
static_assert(offsetof(ZRKCNN_FLAW_NET_IN, data) == 24, "ZRKCNN_FLAW_NET_IN layout");
static_assert(sizeof(ZRKCNN_FLAW_NET_OUT) == ZRKCNN_FLAW_NET_OUT_BYTES, "ZRKCNN_FLAW_NET_OUT");

namespace zrkcnn_flaw {

// One engine's calls on the module's records; every result is the engine's
// own status (1 success). The twins differ only in this table.
struct engine_ops {
  const char* name;
  bool needs_context;  // false: the engine lays its own GPU context
  int32_t (*model_mem_size)(const void* data, uint32_t length, ZRKCNN_FLAW_MEM_TAB tab[3]);
  int32_t (*create_model)(const void* data, uint32_t length, const ZRKCNN_FLAW_MEM_TAB tab[3],
                          void** model);
  int32_t (*mem_size)(const ZRKCNN_FLAW_NET_REQ* req, ZRKCNN_FLAW_MEM_TAB tab[3]);
  int32_t (*create)(const ZRKCNN_FLAW_NET_REQ* req, const ZRKCNN_FLAW_MEM_TAB tab[3],
                    void** instance);
  int32_t (*process)(void* instance, const ZRKCNN_FLAW_NET_IN* in, int32_t last_layer,
                     ZRKCNN_FLAW_NET_OUT* out);
  int32_t (*get_config)(void* instance, void* list, int32_t size);
  int32_t (*set_config)(void* instance, void* list, int32_t size);
  int32_t (*release_instance)(void* instance);
  int32_t (*release_model)(void* model);
};

// The engine this build runs on; tests may put another table in its place
// (the previous one is returned).
const engine_ops* engine();
const engine_ops* engine_replace(const engine_ops* ops);

// The engine's output selector for a request's output layer.
inline int32_t engine_output_layer(int32_t output_layer) {
  return output_layer == 0 ? -1 : output_layer;
}

}  // namespace zrkcnn_flaw
#endif
