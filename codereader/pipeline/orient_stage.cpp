// Orientation sub-stage: handle and planes, checks, and the per-candidate work.
#include "codereader/pipeline/orient_stage.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "codereader/code2d/code2d_morph.h"
#include "codereader/code2d/code2d_status.h"
#include "codereader/pipeline/recg2d_geom.h"

namespace {

// Rounds up to a multiple of 128: 100 gives 128, and 128 stays 128. x must not be negative.
int64_t align128(int64_t x) { return (x + 127) & ~(int64_t)127; }
int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

int32_t orient_get_handle_size(int64_t* bytes) {
  if (bytes == nullptr) return CR_ERR_NULL;
  *bytes = kOrientHandleBytes;
  return 0;
}

// Lays the two planes back to back in memory. For 100 x 50, each plane is 5000 bytes rounded to
// 5120, so bytes is 10240. With null memory the size is reported and the handle keeps its earlier
// planes, but the handle itself is still required.
int32_t orient_create(OrientHandle* handle, int32_t width, int32_t height, uint8_t* memory,
                      int64_t* bytes) {
  if (handle == nullptr || bytes == nullptr) return CR_ERR_NULL;
  if (width < 0 || height < 0) return CR_ERR_SIZE;
  // Widened before the product, which could otherwise overflow 32 bits.
  const int64_t plane = align128((int64_t)width * height);
  *bytes = 2 * plane;
  if (memory == nullptr) return 0;
  handle->plane_a = memory;
  handle->plane_b = memory + plane;
  handle->plane_bytes = plane;
  return 0;
}

// The two dimensions are ignored because the estimator's blocks have fixed sizes. The work pointer
// is stored on every call, null included, so a measuring call has to come before the binding one.
int32_t orient_get_mem_size(OrientHandle* handle, int32_t, int32_t, uint8_t* memory,
                            int64_t* bytes, CodeRecgTraceWord* trace) {
  if (handle == nullptr || bytes == nullptr) return CR_ERR_NULL;
  code2d_trace(trace, 24210);
  handle->estimator_work = memory;
  return orient_get_work_size(Code2dSize{512, 512}, bytes);
}

// Stricter than orient_process about the trace, which is mandatory here. Dimensions, stride and
// plane pointer are left to orient_process.
int32_t orient_check_params(const CodeRecgImage* image, const CodeRecgCandidate* candidate,
                            const OrientConfig* config, const OrientHandle* handle,
                            const CodeRecgTraceWord* trace) {
  if (image == nullptr || candidate == nullptr || config == nullptr || handle == nullptr ||
      trace == nullptr || trace->word == nullptr)
    return CR_ERR_NULL;
  if (image->format != 1) return CR_ERR_FORMAT;
  return 0;
}

// Copies the values but keeps only the pointer to the net context, so that context must outlive
// the processing calls. Planes, estimator work and trace stay as they were.
void orient_set_config(const OrientConfig* config, OrientHandle* handle) {
  if (config == nullptr || handle == nullptr) return;
  handle->size_limit = config->size_limit;
  handle->kind_mask = config->kind_mask;
  handle->sample_level = config->sample_level;
  handle->polarity = config->polarity;
  handle->net = config->net;
}

// Builds the working image, maps the corners into it, then takes either the net path or the
// gradient path. The candidate is written only after the chosen path has succeeded, so an error
// leaves its fields as they came.
int32_t orient_process(const CodeRecgImage* image, CodeRecgCandidate* candidate,
                       OrientHandle* handle) {
  if (image == nullptr || candidate == nullptr || handle == nullptr) return CR_ERR_NULL;
  if (image->plane[0] == nullptr) return CR_ERR_NULL;
  if (image->width < 1 || image->height < 1) return CR_ERR_SIZE;
  if (image->stride[0] < image->width) return CR_ERR_STRIDE;
  CodeRecgTraceWord* trace = handle->trace;
  code2d_trace(trace, 24220);
  const int64_t pixels = (int64_t)image->width * image->height;
  const uint8_t* data = image->plane[0];
  int32_t stride = image->stride[0];
  Code2dSize size{image->width, image->height};
  // Level 0 counts as 1, which also keeps the divisions below from dividing by zero.
  const int32_t level = (int32_t)std::max<uint32_t>(handle->sample_level, 1);
  // Planes are needed only for inversion or down-sampling. Otherwise the caller's pixels are read
  // in place and the plane size does not matter.
  if (handle->polarity == 1 || level > 1) {
    if (handle->plane_a == nullptr || handle->plane_b == nullptr) return CR_ERR_NULL;
    if (pixels > handle->plane_bytes) return CR_ERR_IMAGE_SIZE;
  }
  if (handle->polarity == 1) {
    // Rows packed: the plane holds width x height bytes, not stride x height.
    for (int32_t y = 0; y < size.height; ++y)
      code2d_invert_image(data + (int64_t)y * stride, stride, Code2dSize{size.width, 1},
                          handle->plane_b + (int64_t)y * size.width, trace);
    data = handle->plane_b;
    stride = size.width;
  }
  // Runs after the inversion and may read plane_b, hence the separate target plane_a. From here on
  // size and stride describe the packed, smaller image.
  if (level > 1) {
    size = code2d_downsample(data, stride, size, level, handle->plane_a);
    data = handle->plane_a;
    stride = size.width;
    if (size.width < 1 || size.height < 1) return 0;
  }
  // Division comes first, then the clamp. At level 2 with a working width of 320, x 700 becomes
  // 350 and then 319, while x -5 becomes -2 and then 0.
  Code2dPoint p[4];
  for (int k = 0; k < 4; ++k)
    p[k] = {clampi(candidate->corner[k].x / level, 0, size.width - 1),
            clampi(candidate->corner[k].y / level, 0, size.height - 1)};
  // Corners on a single column or row span no area. Clamping can cause this as well: a candidate
  // wholly left of the image ends up with every x at 0.
  if ((p[0].x == p[1].x && p[0].x == p[2].x && p[0].x == p[3].x) ||
      (p[0].y == p[1].y && p[0].y == p[2].y && p[0].y == p[3].y))
    return 0;
  // The clamped corners are not negative, so the shift is a plain division by four and the centre
  // lies inside the image, as the estimator demands.
  const Code2dPoint centre{(p[0].x + p[1].x + p[2].x + p[3].x) >> 2,
                           (p[0].y + p[1].y + p[2].y + p[3].y) >> 2};
  // The limit follows the corners into working pixels: 1000 at level 3 becomes 333.
  const int32_t limit = (int32_t)(handle->size_limit / (uint32_t)level);

  // Any mask other than exactly kRecgQr goes to the net, including one that has the QR bit among
  // others.
  if (handle->kind_mask != kRecgQr) {
    const OrientNetContext* net = handle->net;
    if (net == nullptr || net->run == nullptr) return CR_ERR_NULL;
    OrientNetRequest req{data, stride, size.width, size.height, candidate, {}, {20, 1}};
    for (int k = 0; k < 4; ++k) req.corner[k] = p[k];
    OrientNetAnswer ans{};
    const int32_t st = net->run(net->stage, &req, &ans);
    if (st != 0) return st;
    if (ans.found) {
      // Input-image pixels, like the detection corners, for the readers and the result.
      for (int k = 0; k < 4; ++k)
        candidate->refined[k] = {ans.corner[k].x * level, ans.corner[k].y * level};
      candidate->region_word[0] = ans.polarity;
      candidate->region_word[1] = ans.corner_order;
    } else {
      // No box: keep the detection corners; the image is already inverted
      // for polarity 1, so only "both" carries over.
      for (int k = 0; k < 4; ++k) candidate->refined[k] = candidate->corner[k];
      candidate->region_word[0] = handle->polarity == 2 ? 2 : 0;
      candidate->region_word[1] = 0;
    }
    candidate->region_boxes = ans.boxes;
    candidate->edge_angle[0] = req.params[0];
    candidate->edge_angle[1] = req.params[1];
    code2d_trace(trace, 24221);
    return 0;
  }

  // With flags 0 the estimator takes the limit as the code size and ignores the two zero sizes.
  OrientSizeInfo info{limit, 0, 0, 0};
  OrientAngles a{};
  uint32_t word = 0;
  CodeRecgTraceWord local{&word};
  const int32_t st = orient_estimate_qr_angles(data, stride, size, &centre, &a, &info,
                                               handle->estimator_work,
                                               trace != nullptr && trace->word ? trace : &local);
  if (st != 0) return st;
  // Cuts the fraction toward zero, so 44.9 is stored as 44.
  candidate->edge_angle[0] = (int32_t)truncf(a.angle1);
  candidate->edge_angle[1] = (int32_t)truncf(a.angle2);
  code2d_trace(trace, 24222);
  return 0;
}
