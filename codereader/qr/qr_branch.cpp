/*
 * Works out how much memory the QR branch needs, divides it into blocks and checks the arguments
 * before decoding. qr_layout_work lists the block lengths, adds them up with overflow checks and,
 * given memory, points the plan's fields into it. qr_get_mem_size runs the same routine without
 * memory, so the reported size and the later carving follow one list, provided both get the same
 * region size and version limit. qr_check_params stands apart: it only reads its arguments and
 * returns the first failure it meets.
 */
#include "codereader/qr/qr_branch.h"

#include <math.h>
#include <stddef.h>

#include "codereader/code2d/code2d_carve.h"
#include "codereader/code2d/code2d_morph.h"
#include "codereader/code2d/code2d_status.h"
#include "codereader/qr/qr_binarize_choice.h"
#include "codereader/qr/qr_blob.h"
#include "codereader/qr/qr_cluster.h"
#include "codereader/qr/qr_decode_symbol.h"
#include "codereader/qr/qr_grid_family1.h"
#include "codereader/qr/qr_grid_family3.h"
#include "codereader/qr/qr_rectify.h"

namespace {

constexpr uint64_t kGap = 8;
constexpr uint64_t kLimit = (uint64_t)INT64_MAX;

// Checked arithmetic below 2^63.
struct Sum {
  uint64_t v = 0;
  bool over = false;
  void add(uint64_t x) {
    // The tests run in this order so that kLimit - x is formed only once x is known to fit. After
    // a failure, over stays set, so one check at the end covers the whole sum.
    if (over || x > kLimit || v > kLimit - x) over = true;
    else v += x;
  }
};

// The product is formed in 128 bits and can't wrap before the comparison. On failure *out keeps
// its old value.
bool mul(uint64_t a, uint64_t b, uint64_t* out) {
  unsigned __int128 p = (unsigned __int128)a * b;
  if (p > kLimit) return false;
  *out = (uint64_t)p;
  return true;
}

// Rounds up to a multiple of 128: 0 stays 0, 1 gives 128 and 4248 gives 4352.
bool align128(uint64_t x, uint64_t* out) {
  if (x > kLimit - 127) return false;
  *out = (x + 127) & ~uint64_t{127};
  return true;
}

// Rounds down, so 8 gives 2. The floating-point root is only an estimate; the loops move it to the
// exact integer from either side.
uint64_t isqrt64(uint64_t n) {
  uint64_t r = (uint64_t)sqrtl((long double)n);
  while (r > 0 && (unsigned __int128)r * r > n) --r;
  while ((unsigned __int128)(r + 1) * (r + 1) <= n) ++r;
  return r;
}

// Shared scratch: the largest of the work queries.
int32_t scratch_bytes(Code2dSize size, uint64_t d, int32_t version_limit, uint64_t* out) {
  int64_t image_buf = 0;
  if (!code2d_morph_scratch_bytes(size.width, size.height, &image_buf)) return CR_ERR_OVERFLOW;
  uint64_t best = (uint64_t)image_buf;
  if (d > (uint64_t)INT32_MAX) return CR_ERR_OVERFLOW;
  const Code2dSize sq{(int32_t)d, (int32_t)d};
  // The location and grid steps, each asked for a d x d image.
  QrLocateWork lw;
  int64_t q[7] = {};
  const int32_t st7[7] = {
      qr_find_clusters_mem_size(sq, &q[0]),      qr_find_clusters_2p_mem_size(sq, &q[1]),
      qr_get_mem_size_b(sq, &q[2], &lw, nullptr), qr_get_mem_size_c(sq, nullptr, nullptr, &q[3]),
      qr_choose_binarisation_mem_size(sq, &q[4]), qr_rectify_mem_size(sq, &q[5]),
      qr_find_blob_mem_size(sq, &q[6])};
  for (int k = 0; k < 7; ++k) {
    // All seven queries have run by now. The first failure in list order decides the status, and
    // no size is used before its status is checked.
    if (st7[k] != 0) return st7[k];
    best = (uint64_t)q[k] > best ? (uint64_t)q[k] : best;
  }
  int32_t st = 0;
  uint64_t decoder = 0;
  st = qr_decode_work_size(version_limit, &decoder);
  if (st != 0) return st;
  best = decoder > best ? decoder : best;
  if (!align128(best, out)) return CR_ERR_OVERFLOW;
  return 0;
}

}  // namespace

int32_t qr_layout_work(Code2dSize size, int32_t version_limit, QrWorkPlan* plan, uint64_t* bytes,
                       uint8_t* work) {
  if (plan == nullptr || bytes == nullptr) return CR_ERR_NULL;
  if (version_limit < 1 || version_limit > 40) return CR_ERR_PARAM;
  if (size.width < 0 || size.height < 0) return CR_ERR_IMAGE_SIZE;
  const uint64_t w = (uint64_t)size.width, h = (uint64_t)size.height;
  // Each square is below 2^62, so the sum can't overflow. A 640 x 480 region gives d = 800.
  const uint64_t d = isqrt64(w * w + h * h);
  const uint64_t n = 4 * (uint64_t)version_limit + 17;
  uint64_t d2 = 0, sq8 = 0, sq1 = 0, sq2 = 0, l4 = 0, l16 = 0, l800 = 0, l80 = 0, bits = 0;
  if (!mul(d, d, &d2)) return CR_ERR_OVERFLOW;
  uint64_t t = 0;
  if (!mul(d2, 8, &t) || !align128(t, &sq8)) return CR_ERR_OVERFLOW;
  if (!align128(d2, &sq1)) return CR_ERR_OVERFLOW;
  if (!mul(d2, 2, &t) || !align128(t, &sq2)) return CR_ERR_OVERFLOW;
  if (!mul(d, 4, &t) || !align128(t, &l4)) return CR_ERR_OVERFLOW;
  if (!mul(d, 16, &t) || !align128(t, &l16)) return CR_ERR_OVERFLOW;
  if (!mul(d, 800, &t) || !align128(t, &l800)) return CR_ERR_OVERFLOW;
  if (!mul(d, 80, &t) || !align128(t, &l80)) return CR_ERR_OVERFLOW;
  // A row of n modules takes (n + 31) / 32 words of four bytes. Limit 40 gives n = 177, six words
  // a row and 4248 bytes, rounded up to 4352.
  if (!align128(4 * n * ((n + 31) / 32), &bits)) return CR_ERR_OVERFLOW;
  uint64_t scratch = 0;
  const int32_t st = scratch_bytes(size, d, version_limit, &scratch);
  if (st != 0) return st;

  uint8_t** slot[kQrPlanBlocks];
  uint64_t len[kQrPlanBlocks];
  int32_t k = 0;
  // There is no bounds check here: the calls below must add up to exactly kQrPlanBlocks, and their
  // order fixes the indices of plan->gap and plan->bytes.
  auto put = [&](uint8_t** p, uint64_t bytes_each) {
    slot[k] = p;
    len[k] = bytes_each;
    ++k;
  };
  for (auto& p : plan->frame) put(&p, sq8);
  for (auto& p : plan->line) put(&p, l4);
  put(&plan->line16, l16);
  put(&plan->small512, 512);
  put(&plan->small256, 256);
  put(&plan->plane, sq1);
  put(&plan->block1024, 1024);
  put(&plan->hits, l800);
  put(&plan->hit_copies, l80);
  put(&plan->records, 1920);
  put(reinterpret_cast<uint8_t**>(&plan->modules), bits);
  put(&plan->block2048, 2048);
  for (auto& p : plan->image) put(&p, sq1);
  const uint64_t fixed[5] = {41728, 2048, 83328, 41728, 41728};
  for (int i = 0; i < 5; ++i) put(&plan->fixed[i], fixed[i]);
  // Twenty-eight blocks come before these, which is the value of kQrWideFirst. Adding or moving a
  // block above changes it.
  for (auto& p : plan->wide) put(&p, sq2);
  put(&plan->line16b, l16);
  put(&plan->block1664, 1664);
  put(&plan->scratch, scratch);

  Sum total;
  for (int32_t i = 0; i < k; ++i) {
    total.add(kGap);
    total.add(len[i]);
  }
  // A closing gap follows the last block, which makes 39 gaps or 312 bytes. The alignment lead
  // isn't counted in the total; it shifts the blocks into this last gap.
  total.add(kGap);
  if (total.over) return CR_ERR_OVERFLOW;
  *bytes = total.v;
  plan->scratch_bytes = scratch;
  plan->diagonal = (int32_t)(d > (uint64_t)INT32_MAX ? INT32_MAX : d);
  plan->version_limit = version_limit;
  uint64_t at = (uint64_t)code2d_align8_lead(work);
  // The lengths are multiples of 128 and the gaps are 8 bytes, so every block starts with the same
  // alignment modulo 8 as the first gap.
  for (int32_t i = 0; i < k; ++i) {
    plan->gap[i] = work != nullptr ? work + at : nullptr;
    at += kGap;
    *slot[i] = work != nullptr ? work + at : nullptr;
    plan->bytes[i] = len[i];
    at += len[i];
  }
  return 0;
}

int32_t qr_get_mem_size(Code2dSize size, int32_t version_limit, uint64_t* bytes) {
  if (bytes == nullptr) return CR_ERR_NULL;
  if (version_limit < 1 || version_limit > 40) return CR_ERR_PARAM;
  if (size.width < 0 || size.height < 0) return CR_ERR_IMAGE_SIZE;
  QrWorkPlan plan;
  return qr_layout_work(size, version_limit, &plan, bytes, nullptr);
}

int32_t qr_check_params(const Code2dImage* image, const Code2dRegion* region,
                        const QrBranchConfig* config, const CodeRecgResult2D* result,
                        const QrDispatchFlags* flags, const uint8_t* work,
                        const CodeRecgTraceWord* trace) {
  if (image == nullptr || image->pixels == nullptr || region == nullptr || config == nullptr ||
      result == nullptr || flags == nullptr || work == nullptr || trace == nullptr ||
      trace->word == nullptr) {
    return CR_ERR_NULL;
  }
  if (image->stride < image->width) return CR_ERR_STRIDE;
  const Code2dRegion& r = *region;
  // Bounds are inclusive: right may be at most width - 1, and a region of one pixel passes.
  if (r.left < 0 || r.bottom >= image->height || r.right >= image->width || r.top < 0 ||
      r.top > r.bottom || r.left > r.right) {
    return CR_ERR_PARAM;
  }
  if (r.centre_x < r.left || r.centre_x > r.right || r.centre_y < r.top || r.centre_y > r.bottom) {
    return CR_ERR_PARAM;
  }
  if (r.angle > 180) return CR_ERR_PARAM;
  for (const Code2dPoint& p : r.corner) {
    if (p.x < r.left || p.x > r.right || p.y < r.top || p.y > r.bottom) return CR_ERR_PARAM;
  }
  const QrBranchConfig& c = *config;
  if (c.version_limit < 1 || c.version_limit > 40) return CR_ERR_PARAM;
  if (c.mirror > 2) return CR_ERR_PARAM;
  if (c.mode == 2 || c.mode > 3) return CR_ERR_PARAM;
  if (c.discrete > 2 || c.distortion > 1 || c.polarity > 1) return CR_ERR_PARAM;
  if (c.morphology > 4 || c.outline_search > 1 || c.extra_pass > 1) return CR_ERR_PARAM;
  // Mode 3 accepts neither an undecided discrete setting nor an open polarity, though modes 0 and
  // 1 take both.
  if (c.mode == 3 && (c.discrete == 2 || c.polarity == 1)) return CR_ERR_PARAM;
  return 0;
}
