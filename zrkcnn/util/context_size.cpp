// Context block size rule of the task modules.
#include "support/zrk_status.h"
#include "zrkcnn/util/zrkcnn_util.h"

extern "C" int32_t zrkcnn_context_size_256(const void* /*base*/, uint64_t block_size,
                                           uint64_t* required) {
  if (block_size < 256) return ZRK_ERR_MEM_SIZE;
  if (required == nullptr) return ZRK_ERR_NULL;
  *required = 256;
  return ZRK_OK;
}
