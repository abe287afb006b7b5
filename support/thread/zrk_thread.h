/*
 * Declares the C interface of a fork-join pool that lives in one block owned by the caller.
 * GetMemSize tells the size and alignment, Create lays the pool in that block, and the handle then
 * serves the job entries until Destroy. Each job entry ends in zrkthread_publish, which returns
 * once every index has run, so `ctx` need only outlive the call.
 */
#pragma once
// Worker pool laid in caller memory: the only source of threads in the C libraries.
#include <stdint.h>

#include "support/zrk_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZRKTHREAD_POOL ZRKTHREAD_POOL;
// The pool: a pointer to the start of the caller's block.
typedef ZRKTHREAD_POOL* ZRKTHREAD_HANDLE;

// Calls run at the same time and share `ctx`, but a `worker` value serves one thread at a time, so
// it can pick per-worker scratch without a lock.
typedef void (*ZRKTHREAD_INDEX_FN)(void* ctx, int32_t index, int32_t worker);
typedef void (*ZRKTHREAD_RANGE_FN)(void* ctx, int32_t first, int32_t count, int32_t worker);
typedef void (*ZRKTHREAD_2D_FN)(void* ctx, int32_t row, int32_t column, int32_t worker);
typedef void (*ZRKTHREAD_TILE_FN)(void* ctx, int32_t x, int32_t y, int32_t width, int32_t height,
                                  int32_t worker);

enum { ZRKTHREAD_MAX_THREADS = 64 };
enum { ZRKTHREAD_AFFINITY_SHARED = 1, ZRKTHREAD_AFFINITY_ROUND_ROBIN = 2 };

// The header and slots for 8 threads take 256 + 8 * 64 = 768 bytes.
int32_t ZRKTHREAD_GetMemSize(int32_t threads, int32_t* size, int32_t* alignment);
int32_t ZRKTHREAD_Create(int32_t threads, void* memory, int32_t size, int32_t alignment,
                         ZRKTHREAD_HANDLE* handle);
int32_t ZRKTHREAD_Destroy(ZRKTHREAD_HANDLE handle);
int32_t ZRKTHREAD_GetThreadNum(ZRKTHREAD_HANDLE handle, int32_t* count);
int32_t ZRKTHREAD_GetProcessorCount(void);
int32_t ZRKTHREAD_Run(ZRKTHREAD_HANDLE handle, ZRKTHREAD_INDEX_FN fn, void* ctx, int32_t n);
int32_t ZRKTHREAD_ParallelFor(ZRKTHREAD_HANDLE handle, ZRKTHREAD_RANGE_FN fn, void* ctx,
                              int32_t total, int32_t chunk);
int32_t ZRKTHREAD_ParallelFor2D(ZRKTHREAD_HANDLE handle, ZRKTHREAD_2D_FN fn, void* ctx,
                                int32_t rows, int32_t cols);
int32_t ZRKTHREAD_ParallelForTiles(ZRKTHREAD_HANDLE handle, ZRKTHREAD_TILE_FN fn, void* ctx,
                                   int32_t width, int32_t height, int32_t tile_width,
                                   int32_t tile_height);
int32_t ZRKTHREAD_SetAffinity(ZRKTHREAD_HANDLE handle, uint64_t mask, int32_t mode);

#ifdef __cplusplus
}
#endif
