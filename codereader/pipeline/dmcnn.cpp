// Data Matrix size estimate and the medium-size rectification.
#include "codereader/pipeline/dmcnn.h"

#include <math.h>
#include <string.h>

#include "codereader/code2d/code2d_homography.h"
#include "codereader/code2d/code2d_status.h"

namespace {

// Added to divisors so that a zero side or module gives a huge quotient instead of a division by
// zero.
constexpr float kEps = 1.1920929e-7f;

// Rows x columns of the ECC 200 sizes in size-index order.
constexpr int16_t kSizes[kDmcnnSizes][2] = {
    {10, 10},   {12, 12},   {14, 14},   {16, 16},   {18, 18},   {20, 20}, {22, 22},  {24, 24},
    {26, 26},   {32, 32},   {36, 36},   {40, 40},   {44, 44},   {48, 48}, {52, 52},  {64, 64},
    {72, 72},   {80, 80},   {88, 88},   {96, 96},   {104, 104}, {120, 120}, {132, 132},
    {144, 144}, {8, 18},    {8, 32},    {12, 26},   {12, 36},   {16, 36}, {16, 48}};
// Index where the rectangular sizes begin. Both functions below tell squares from rectangles by
// it, so the table must keep its squares first.
constexpr int32_t kSquareSizes = 24;

constexpr int64_t kPatchBytes = 256 * 256;
constexpr int64_t kFrameBytes = 160 * 160;
constexpr int64_t kLsqBytes = 1024;
// The work image takes what the other parts leave of the stage, so enlarging one of them lowers
// the largest image that can be rectified.
constexpr int64_t kWorkImageBytes = kDmcnnStageBytes - kPatchBytes - 3 * kFrameBytes - kLsqBytes;

float side(Code2dPoint a, Code2dPoint b) {
  const float dx = (float)(a.x - b.x), dy = (float)(a.y - b.y);
  return sqrtf(dx * dx + dy * dy);
}

// Mean lengths of the two pairs of opposite sides: p0p1 with p2p3, p1p2 with p0p3.
void side_means(const Code2dPoint p[4], float* s1, float* s2) {
  *s1 = (side(p[0], p[1]) + side(p[2], p[3])) / 2;
  *s2 = (side(p[1], p[2]) + side(p[0], p[3])) / 2;
}

}  // namespace

// An index outside the table returns false and writes nothing; either output pointer may be null.
bool dmcnn_size_of(int32_t index, int32_t* rows, int32_t* cols) {
  if (index < 0 || index >= kDmcnnSizes) return false;
  if (rows != nullptr) *rows = kSizes[index][0];
  if (cols != nullptr) *cols = kSizes[index][1];
  return true;
}

int32_t dmcnn_get_handle_size(int64_t* bytes) {
  if (bytes == nullptr) return CR_ERR_NULL;
  *bytes = kDmcnnHandleBytes;
  return 0;
}

// Splits one caller-owned block into consecutive parts. With a null base it only reports the size
// and leaves the handle as it was, so a caller can ask first, allocate, and call again.
int32_t dmcnn_layout(DmcnnHandle* handle, uint8_t* base, int64_t* bytes) {
  if (handle == nullptr || bytes == nullptr) return CR_ERR_NULL;
  *bytes = kDmcnnStageBytes;
  if (base == nullptr) return 0;
  handle->patch = base;
  handle->work_image = base + kPatchBytes;
  for (int i = 0; i < 3; ++i)
    handle->frame[i] = handle->work_image + kWorkImageBytes + i * kFrameBytes;
  // The last part ends exactly at kDmcnnStageBytes, because the work image was sized as the
  // remainder.
  handle->lsq = handle->frame[2] + kFrameBytes;
  return 0;
}

// Divides the side lengths by the module size and picks the nearest table entry. Needs refined
// corners and module_2d to be set; its size_index is what dmcnn_rectify_medium reads later.
int32_t dmcnn_estimate_size(CodeRecgCandidate* candidate, DmcnnHandle*,
                            CodeRecgTraceWord* trace) {
  if (candidate == nullptr) return CR_ERR_NULL;
  code2d_trace(trace, 23127);
  float s1, s2;
  side_means(candidate->refined, &s1, &s2);
  const float lo = fminf(s1, s2), hi = fmaxf(s1, s2);
  const float module = (float)candidate->module_2d + kEps;
  int32_t best = 0;
  int32_t uncertain = 0;
  // The rectangles in the table are at least 2.17 times as long as they are high (12 x 26), so 1.5
  // separates them from squares with room for distortion.
  if (hi / (lo + kEps) < 1.5f) {
    // The factor 10 matches a module given in tenths of a pixel: sides of 100 pixels with
    // module_2d 50 give 20, the 20 x 20 size.
    const float m = ((s1 + s2) / 2 * 10) / module;
    float dist = fabsf(m - kSizes[0][0]);
    for (int32_t i = 1; i < kSquareSizes; ++i) {
      const float d = fabsf(m - kSizes[i][0]);
      if (d < dist) dist = d, best = i;  // ties keep the smaller size
    }
    // Neighbouring sizes two modules apart never leave a distance above 1, so the flag marks wider
    // gaps or values beyond the table: 29 is 3 away from both 26 and 32, takes 26 and is flagged.
    uncertain = dist > 1.5f ? 1 : 0;
  } else {
    // Rectangles have fewer rows than columns, so the short side is matched with rows and the long
    // one with columns. Estimates of 12 and 35 pick 12 x 36 at distance 1. This branch never sets
    // the flag.
    const float a = lo * 10 / module, b = hi * 10 / module;
    best = kSquareSizes;
    float dist = fabsf(a - kSizes[best][0]) + fabsf(b - kSizes[best][1]);
    for (int32_t i = kSquareSizes + 1; i < kDmcnnSizes; ++i) {
      const float d = fabsf(a - kSizes[i][0]) + fabsf(b - kSizes[i][1]);
      if (d < dist) dist = d, best = i;
    }
  }
  candidate->size_index = best;
  candidate->module_count[0] = (float)kSizes[best][1];  // across: columns
  candidate->module_count[1] = (float)kSizes[best][0];  // down: rows
  candidate->size_flag = uncertain;
  return 0;
}

// Warps the symbol to 4 pixels per module and centres it on a black square of out_size. It relies
// on dmcnn_layout having set the work image and on a size_index from the estimate.
int32_t dmcnn_rectify_medium(const CodeRecgImage* image, CodeRecgCandidate* candidate,
                             int32_t out_size, uint8_t* out, DmcnnHandle* handle,
                             CodeRecgTraceWord* trace) {
  if (image == nullptr || candidate == nullptr || out == nullptr || handle == nullptr ||
      image->plane[0] == nullptr || handle->work_image == nullptr)
    return CR_ERR_NULL;
  if (image->stride[0] < image->width) return CR_ERR_STRIDE;
  if (out_size < 1 || out_size > 320) return CR_ERR_PARAM;
  code2d_trace(trace, 23128);
  int32_t rows = 0, cols = 0;
  if (!dmcnn_size_of(candidate->size_index, &rows, &cols)) return CR_ERR_PARAM;
  const Code2dPoint* p = candidate->refined;
  float s1, s2;
  side_means(p, &s1, &s2);
  // The destination's first side is its width, the longer one: start the
  // corner list where the long side begins.
  const int32_t first = (candidate->size_index >= kSquareSizes && s2 > 1.5f * s1) ? 1 : 0;
  // The mask wraps the corner index: starting at 1 gives corners 1, 2, 3, 0.
  const Code2dPoint c0 = p[first], c1 = p[(first + 1) & 3], c2 = p[(first + 2) & 3],
                    c3 = p[(first + 3) & 3];
  // The extra 16 pixels are a margin of 8 on each side: 12 x 36 becomes 160 x 64.
  const Code2dSize target{(int32_t)(fmaxf((float)rows, (float)cols) * 4) + 16,
                          (int32_t)(fminf((float)rows, (float)cols) * 4) + 16};
  // This is what bounds the symbol size: at out_size 320, 72 modules need 304 pixels and fit,
  // while 80 need 336 and are refused.
  if (target.width > out_size || target.height > out_size ||
      (int64_t)target.width * target.height > kWorkImageBytes)
    return CR_ERR_PARAM;
  Code2dQuad dst;
  code2d_inner_quad(target, 8, &dst);
  const Code2dQuad src{{c0, c1, c3, c2}};  // corner order of the quad record: TL, TR, BL, BR
  CodeHomography map;
  code2d_compute_homography(&dst, &src, &map, trace);
  code2d_warp_perspective_b(image->plane[0], image->stride[0],
                            Code2dSize{image->width, image->height}, &map, target,
                            handle->work_image);
  memset(out, 0, (size_t)out_size * out_size);
  // A 160 x 64 target in a 320 square is placed at column 80, row 128; the cleared pixels around
  // it stay 0.
  const int32_t ox = (out_size - target.width) / 2, oy = (out_size - target.height) / 2;
  for (int32_t y = 0; y < target.height; ++y)
    memcpy(out + (int64_t)(oy + y) * out_size + ox,
           handle->work_image + (int64_t)y * target.width, (size_t)target.width);
  // Records the full square and not the smaller warped area, so the dimensions agree with the row
  // length of out.
  candidate->work_width = out_size;
  candidate->work_height = out_size;
  return 0;
}
