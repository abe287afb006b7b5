/*
 * Sizes, binds and runs the orientation stage for the decode stage. The size query and the create
 * step must lay out the work area alike: planes first, then the estimator work at the next
 * multiple of 128. Processing needs a handle that the create step has bound.
 */
#include "codereader/pipeline/recg2d_orient.h"

#include <string.h>

#include "codereader/code2d/code2d_status.h"

namespace {

// The upper bound keeps x + 127 from overflowing; 129 becomes 256.
bool round128(int64_t x, int64_t* out) {
  if (x < 0 || x > INT64_MAX - 127) return false;
  *out = (x + 127) & ~(int64_t)127;
  return true;
}

}  // namespace

int32_t recg_orient_mem_size(int32_t width, int32_t height, int64_t* handle_bytes,
                             int64_t* work_bytes) {
  if (handle_bytes == nullptr || work_bytes == nullptr) return CR_ERR_NULL;
  if (width < 0 || height < 0) return CR_ERR_SIZE;
  // A throwaway handle with a null base is enough to measure, so the query needs no memory from
  // the caller.
  OrientHandle probe{};
  int64_t h = 0, planes = 0, est = 0;
  orient_get_handle_size(&h);
  int32_t st = orient_create(&probe, width, height, nullptr, &planes);
  if (st != 0) return st;
  st = orient_get_mem_size(&probe, width, height, nullptr, &est, nullptr);
  if (st != 0) return st;
  int64_t a = 0, b = 0, c = 0;
  if (!round128(h, &a) || !round128(planes, &b) || !round128(est, &c) || b > INT64_MAX - c)
    return CR_ERR_OVERFLOW;
  *handle_bytes = a;
  *work_bytes = b + c;
  return 0;
}

int32_t recg_orient_create(OrientHandle* handle, int32_t width, int32_t height, uint8_t* work,
                           int64_t* handle_bytes, int64_t* work_bytes) {
  if (handle == nullptr || work == nullptr) return CR_ERR_NULL;
  // Rejects bad or overflowing sizes before the handle is cleared, which is why the rounding below
  // needs no check of its own.
  const int32_t st = recg_orient_mem_size(width, height, handle_bytes, work_bytes);
  if (st != 0) return st;
  memset(handle, 0, sizeof(*handle));
  int64_t planes = 0, est = 0;
  orient_create(handle, width, height, work, &planes);
  planes = (planes + 127) & ~(int64_t)127;
  // The offset has to match the measured layout: planes of 1000 bytes put the estimator work at
  // 1024.
  return orient_get_mem_size(handle, width, height, work + planes, &est, nullptr);
}

int32_t recg_orient_process(const CodeRecgImage* image, CodeRecgCandidate* candidate,
                            const OrientConfig* config, OrientHandle* handle,
                            CodeRecgTraceWord* trace) {
  code2d_trace(trace, 25000);
  int32_t st = orient_check_params(image, candidate, config, handle, trace);
  if (st != 0) return st;
  code2d_trace(trace, 25001);
  handle->trace = trace;
  orient_set_config(config, handle);
  code2d_trace(trace, 25002);
  st = orient_process(image, candidate, handle);
  code2d_trace(trace, 25016);
  // A result of 1 is not an error and is reported as 0; negative values and those above 1 pass
  // through.
  return st > 1 ? st : (st < 0 ? st : 0);
}
