/*
 * Builds the row and column run profiles of a region from one of its two planes, once the
 * arguments and then the extents have passed. Bad arguments come back as an error code, while
 * unusable extents show only in p->status with a return value of 0, so a caller has to look at
 * both.
 */
#include "codereader/qr/qr_run_profile.h"

#include <algorithm>

#include "codereader/code2d/code2d_carve.h"
#include "codereader/code2d/code2d_status.h"

namespace {

bool usable(Code2dSize s) {
  return s.width >= 64 && s.width <= 750 && s.height >= 64 && s.height <= 750;
}

}  // namespace

// One int32 per pixel of the longer side; the 16 added bytes cover the 8 that qr_run_profiles
// skips before its labels. For 750 x 600, 3000 rounds up to 3072 and gives 3088.
int32_t qr_run_profiles_mem_size(Code2dSize size, int64_t* bytes) {
  if (bytes == nullptr) return CR_ERR_NULL;
  if (size.width < 0 || size.height < 0) return CR_ERR_SIZE;
  *bytes = code2d_align128(4 * (int64_t)std::max(size.width, size.height)) + 16;
  return 0;
}

int32_t qr_run_profiles_check(const QrImagePair* img, int32_t kind, const QrRunProfiles* p,
                              const void* work, const CodeRecgTraceWord* trace) {
  if (img == nullptr || img->grey == nullptr || img->binary == nullptr || p == nullptr ||
      work == nullptr || trace == nullptr)
    return CR_ERR_NULL;
  for (int s = 0; s < 2; ++s)
    if (p->row_counts[s] == nullptr || p->row_runs[s] == nullptr ||
        p->col_counts[s] == nullptr || p->col_runs[s] == nullptr)
      return CR_ERR_NULL;
  if (img->stride < img->width) return CR_ERR_STRIDE;
  if (kind < 0 || kind > 1) return CR_ERR_PARAM;
  return 0;
}

int32_t qr_run_profiles(const QrImagePair* img, int32_t kind, QrRunProfiles* p, void* work,
                        CodeRecgTraceWord* trace) {
  const int32_t rc = qr_run_profiles_check(img, kind, p, work, trace);
  if (rc != 0) return rc;
  code2d_trace(trace, 132001);
  // Cleared first so that a reused record does not keep the -1 of an earlier region.
  p->status = 0;
  const Code2dSize size{img->width, img->height};
  if (!usable(size)) {
    p->status = -1;
    return 0;
  }
  int64_t bytes = 0;
  if (qr_run_profiles_mem_size(size, &bytes) != 0) return CR_ERR_OVERFLOW;
  int32_t* labels = (int32_t*)((uint8_t*)work + 8);
  code2d_trace(trace, 132002);
  if (kind == 0)
    return qr_profile_rows_cols_merged(img->binary, img->stride, size, p, labels);
  return qr_profile_rows_cols_extended(img->grey, img->stride, size, p);
}
