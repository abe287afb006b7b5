// Template statistics (operation 23): per-pixel running sums of good images,
// finished into mean and deviation, and the mean and tolerance images.
#include <math.h>
#include <string.h>

#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_op_point.h"
#include "support/image/zrk_image.h"
#include "support/plane/zrk_plane.h"

namespace zrkprepro {

namespace {

// Builds a per-pixel model from a series of good images and renders it as 8-bit mean, lower and
// upper images. One call checks its arguments, lays out a new model if a series is starting, then
// adds the image, finishes the series or resets it, and last writes the images asked for. The
// handle keeps the model and the state between calls. The state's stage decides how the two
// numeric planes are read: as running sums during training, as mean and deviation once finished.
// Stage and planes must therefore change together.
constexpr uint64_t kMaxSize = (uint64_t)INT64_MAX;

// 64 + round128(4 n) + round128(8 n) + round128(n); false when it overflows.
bool model_total(uint64_t n, uint64_t* total, uint64_t* off_sq, uint64_t* off_mask) {
  // The block holds a 64-byte head, the float sums, the double sums of squares and the mask bytes,
  // in that order. For an 8 x 8 image the parts are 64, 256, 512 and 128 bytes, so the squares
  // start at 320, the mask at 832 and the total is 960. The outputs are written only on success.
  uint64_t n4, n8, a, b, c;
  if (!zrk_mul_u64(n, 4, &n4) || !zrk_mul_u64(n, 8, &n8) || !zrk_round128(n4, &a) ||
      !zrk_round128(n8, &b) || !zrk_round128(n, &c))
    return false;
  uint64_t t = 64;
  if (!zrk_add_u64(t, a, &t) || !zrk_add_u64(t, b, &t) || !zrk_add_u64(t, c, &t)) return false;
  *total = t;
  *off_sq = 64 + a;
  *off_mask = 64 + a + b;
  return true;
}

// Element index of a ROI pixel in a model plane; all three planes are image_w elements wide with
// no padding. With image_w 100 and the ROI at (10, 20), pixel (0, 1) is at 21 * 100 + 10 = 2110.
// The row is widened before the multiplication so that large images do not overflow 32 bits.
inline ptrdiff_t model_at(const ZRKPREPRO_TEMPLATE_MODEL* m, int32_t x, int32_t y) {
  return (ptrdiff_t)(m->roi_y + y) * m->image_w + m->roi_x + x;
}

inline ZRK_SIZE model_roi(const ZRKPREPRO_TEMPLATE_MODEL* m) {
  return ZRK_SIZE{m->roi_w, m->roi_h};
}

int32_t check_state(const ZRKPREPRO_TEMPLATE_STATE* st) {
  if (st == nullptr || st->pipeline_scratch == nullptr || st->gradient_buffer == nullptr)
    return ZRK_ERR_NULL;
  if (st->stage < 1 || st->stage > 3 || st->count < 0) return ZRK_ERR_PARAM;
  return ZRK_OK;
}

// The model's ROI inside its image and its planes addressable at that ROI.
int32_t check_model(const ZRKPREPRO_TEMPLATE_MODEL* m) {
  if (m == nullptr) return ZRK_ERR_NULL;
  if (m->roi_x < 0 || m->roi_y < 0 || m->roi_w < 1 || m->roi_h < 1 ||
      (int64_t)m->roi_x + m->roi_w > m->image_w || (int64_t)m->roi_y + m->roi_h > m->image_h)
    return ZRK_ERR_PARAM;
  const ZRK_SIZE roi = model_roi(m);
  int32_t s;
  if ((s = check_view(m->sum_plane, m->image_w, roi)) != ZRK_OK ||
      (s = check_view(m->sumsq_plane, m->image_w, roi)) != ZRK_OK)
    return s;
  // The mask plane matters only once a mask has been stored.
  if (m->mask_stored == 1 && (s = check_view(m->mask_plane, m->image_w, roi)) != ZRK_OK) return s;
  return ZRK_OK;
}

// Mean and deviation of a pixel from the running sums of count >= 2 images;
// a radicand that rounding made negative counts as 0.
inline void mean_dev(float sum, double sumsq, int32_t count, float* mean, double* dev) {
  const float n = (float)count, r = 1.0f / n;
  const float m = r * sum;
  // The spread is divided by the count itself, not by count - 1. Values 100 and 110 give sum 210
  // and squares 22100; the mean is 105, the radicand (22100 - 22050) / 2 = 25 and the deviation 5.
  const double rad = (sumsq - (double)(n * m * m)) * (double)r;
  *mean = m;
  *dev = rad > 0.0 ? sqrt(rad) : 0.0;
}

// Truncates, so callers that want rounding add 0.5 first. The first test is negated to send NaN to
// 0 as well.
inline uint8_t clamp_byte(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return (uint8_t)(int32_t)v;
}

// Works from the mask kept in the model, not from the mask of the current call, and does nothing
// if none was stored.
void zero_unmasked(const ZRKPREPRO_TEMPLATE_MODEL* m, uint8_t* img, int32_t pitch) {
  if (m->mask_stored != 1) return;
  zrkutil_fill_unmasked_u8(img, pitch, m->mask_plane + model_at(m, 0, 0), m->image_w, model_roi(m),
                           0);
}

// Also used for the input mask, which must be 8-bit mono and as large as the source too.
int32_t check_out_image(const ZRK_IMAGE* img, ZRK_SIZE image) {
  int32_t s = check_image(img);
  if (s != ZRK_OK) return s;
  if (img->format != ZRK_IMG_MONO8) return ZRK_ERR_IMG_FORMAT;
  if (img->width != image.width || img->height != image.height) return ZRK_ERR_IMG_SIZE;
  return ZRK_OK;
}

// Zero sums and no stored mask over the model's whole image.
void clear_planes(ZRKPREPRO_TEMPLATE_MODEL* m) {
  const ZRK_SIZE image = {m->image_w, m->image_h};
  zrkutil_set_f32(0.0f, m->sum_plane, m->image_w, image);
  zrkutil_set_f64(0.0, m->sumsq_plane, m->image_w, image);
  zrkutil_set_u8(0, m->mask_plane, m->image_w, image);
  m->mask_stored = 0;
}

// The model keeps its ROI and image size; only its contents and the training progress are dropped.
void reset(ZRKPREPRO_TEMPLATE_MODEL* m, ZRKPREPRO_TEMPLATE_STATE* st) {
  clear_planes(m);
  st->count = 0;
  st->stage = TEMPLATE_RESET;
}

// Zeroes plane pixels (pitch in elements) wherever the mask is 0.
template <typename T>
void zero_outside_mask(T* plane, int32_t pitch, const uint8_t* mask, int32_t mask_pitch,
                       ZRK_SIZE size) {
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* mk = mask + (ptrdiff_t)y * mask_pitch;
    T* p = plane + (ptrdiff_t)y * pitch;
    for (int32_t x = 0; x < size.width; ++x)
      if (mk[x] == 0) p[x] = T(0);
  }
}

}  // namespace

// The minimum of 8 also rules out negative sizes before they are cast to unsigned.
int32_t zrkprepro_template_model_mem_size(ZRK_SIZE planning, uint64_t* bytes) {
  if (bytes == nullptr) return ZRK_ERR_NULL;
  if (planning.width < 8 || planning.height < 8) return ZRK_ERR_PLANE_SIZE;
  uint64_t total, a, b;
  if (!model_total((uint64_t)planning.width * (uint64_t)planning.height, &total, &a, &b) ||
      total > kMaxSize)
    return ZRKPREPRO_ERR_MEM_PLAN;
  *bytes = total;
  return ZRK_OK;
}

// Size of the block that zrkprepro_template_state_init splits: one float per planned pixel for the
// gradient, then the pipeline's own scratch.
int32_t zrkprepro_template_scratch_mem_size(ZRK_SIZE planning, uint64_t* bytes) {
  if (bytes == nullptr) return ZRK_ERR_NULL;
  if (planning.width < 8 || planning.height < 8) return ZRK_ERR_PLANE_SIZE;
  uint64_t grad, pipe, total;
  zrkprepro_f32_pipeline_mem_size(planning, ZRK_SIZE{3, 3}, &pipe);
  // UINT64_MAX from the pipeline means that no size could be given, so it has to be caught before
  // rounding and adding.
  if (pipe == UINT64_MAX ||
      !zrk_round128((uint64_t)planning.width * (uint64_t)planning.height * 4, &grad) ||
      !zrk_round128(pipe, &pipe) || !zrk_add_u64(grad, pipe, &total) || total > kMaxSize)
    return ZRKPREPRO_ERR_MEM_PLAN;
  *bytes = total;
  return ZRK_OK;
}

// Places the state in caller-owned memory and divides block1 into its two buffers. The gradient
// part must be rounded exactly as in the size query, or the scratch would run past the block. For
// 100 x 100 pixels it takes 40000 bytes rounded to 40064.
int32_t zrkprepro_template_state_init(ZRK_SIZE planning, void* state, void* block1,
                                      void** out_state) {
  if (state == nullptr || block1 == nullptr || out_state == nullptr) return ZRK_ERR_NULL;
  if (planning.width < 8 || planning.height < 8) return ZRK_ERR_PLANE_SIZE;
  uint64_t grad = 0;
  if (!zrk_round128((uint64_t)planning.width * (uint64_t)planning.height * 4, &grad))
    return ZRKPREPRO_ERR_MEM_PLAN;
  ZRKPREPRO_TEMPLATE_STATE* st = static_cast<ZRKPREPRO_TEMPLATE_STATE*>(state);
  memset(st, 0, sizeof(*st));
  st->stage = TEMPLATE_RESET;
  st->count = 0;
  st->gradient_buffer = static_cast<float*>(block1);
  st->pipeline_scratch = static_cast<uint8_t*>(block1) + grad;
  *out_state = st;
  return ZRK_OK;
}

// Writes the head at m and points the planes into the same block, so the block must not be moved
// or copied afterwards without laying it out again. The result of the size calculation is not
// looked at here: the caller must already know that it succeeds and that the block is large
// enough.
void zrkprepro_template_model_init(ZRKPREPRO_TEMPLATE_MODEL* m, ZRK_SIZE image, ZRK_RECT roi) {
  uint64_t total = 0, off_sq = 0, off_mask = 0;
  model_total((uint64_t)image.width * (uint64_t)image.height, &total, &off_sq, &off_mask);
  uint8_t* base = reinterpret_cast<uint8_t*>(m);
  m->roi_x = roi.x;
  m->roi_y = roi.y;
  m->roi_w = roi.width;
  m->roi_h = roi.height;
  m->image_w = image.width;
  m->image_h = image.height;
  m->sum_plane = reinterpret_cast<float*>(base + 64);
  m->sumsq_plane = reinterpret_cast<double*>(base + off_sq);
  m->mask_plane = base + off_mask;
  m->total_size = total;
  // Must come last, since it reads the plane pointers and image size set above.
  clear_planes(m);
}

// Lays out a new model when nothing has been added since a reset, or when an image is added after
// a finish. In all other cases it returns without touching the model, so images added mid-series
// keep the first image's geometry, and finishing twice does not wipe the result.
int32_t zrkprepro_template_prepare(ZRKPREPRO_HANDLE* h, ZRK_SIZE image, ZRK_RECT roi,
                                   uint32_t mode) {
  if (image.width < 8 || image.height < 8) return ZRK_ERR_PLANE_SIZE;
  if (roi.x < 0 || roi.y < 0 || roi.width < 1 || roi.height < 1 ||
      (int64_t)roi.x + roi.width > image.width || (int64_t)roi.y + roi.height > image.height)
    return ZRK_ERR_PARAM;
  ZRKPREPRO_TEMPLATE_STATE* st = static_cast<ZRKPREPRO_TEMPLATE_STATE*>(h->template_state);
  ZRKPREPRO_TEMPLATE_MODEL* m = static_cast<ZRKPREPRO_TEMPLATE_MODEL*>(h->template_model);
  if (m == nullptr) return ZRK_ERR_NULL;
  int32_t s = check_state(st);
  if (s != ZRK_OK) return s;
  // A finished model is not trained further: a new series lays a new model.
  if (!((st->stage == TEMPLATE_RESET && st->count == 0) ||
        (st->stage == TEMPLATE_FINISHED && mode == ZRKPREPRO_TEMPLATE_ADD)))
    return ZRK_OK;
  Plan plan;
  // The model area ends where the state begins. The order is tested so that the subtraction below
  // cannot wrap.
  if (!handle_plan(h, &plan) || plan.template_state < plan.template_model) return ZRK_ERR_MEM_SIZE;
  uint64_t total, off_sq, off_mask;
  // The area was planned for the planning size; a larger image is refused.
  if (!model_total((uint64_t)image.width * (uint64_t)image.height, &total, &off_sq, &off_mask) ||
      total > plan.template_state - plan.template_model)
    return ZRK_ERR_IMG_SIZE;
  zrkprepro_template_model_init(m, image, roi);
  st->stage = TEMPLATE_RESET;
  st->count = 0;
  return ZRK_OK;
}

// Adds one image to the sums over the model's ROI; src and mask point at the ROI's first pixel,
// not at the image's.
void zrkprepro_template_accumulate(ZRKPREPRO_TEMPLATE_MODEL* m, ZRKPREPRO_TEMPLATE_STATE* st,
                                   const uint8_t* src, int32_t sp, const uint8_t* mask,
                                   int32_t mp) {
  for (int32_t y = 0; y < m->roi_h; ++y) {
    const uint8_t* s = src + (ptrdiff_t)y * sp;
    float* sum = m->sum_plane + model_at(m, 0, y);
    double* sq = m->sumsq_plane + model_at(m, 0, y);
    for (int32_t x = 0; x < m->roi_w; ++x) {
      // A float holds whole numbers exactly up to 16777216, which is 65793 images at value 255.
      sum[x] += (float)s[x];
      sq[x] += (double)(s[x] * s[x]);
    }
  }
  ++st->count;
  st->stage = TEMPLATE_TRAINING;
  // Only the first image's mask is kept; masks passed later in the series have no effect on the
  // model. Pixels outside it are still summed and are cleared at the finish.
  if (st->count == 1 && mask != nullptr) {
    zrkutil_copy_u8(mask, mp, m->mask_plane + model_at(m, 0, 0), m->image_w, model_roi(m));
    m->mask_stored = 1;
  }
}

// Needs a count of at least 2 and may run once per series, because it replaces the sums in place:
// a second run would take means for sums.
void zrkprepro_template_finish(ZRKPREPRO_TEMPLATE_MODEL* m, ZRKPREPRO_TEMPLATE_STATE* st) {
  for (int32_t y = 0; y < m->roi_h; ++y) {
    float* sum = m->sum_plane + model_at(m, 0, y);
    double* sq = m->sumsq_plane + model_at(m, 0, y);
    // The sums go in by value, so their own places can receive the results.
    for (int32_t x = 0; x < m->roi_w; ++x) mean_dev(sum[x], sq[x], st->count, &sum[x], &sq[x]);
  }
}

// A single image has no spread, so the 3 x 3 pipeline's output over it is stored as the deviation.
// The sum plane needs no work: with one image the sum is already the mean.
int32_t zrkprepro_template_finish_single(ZRKPREPRO_TEMPLATE_MODEL* m,
                                         ZRKPREPRO_TEMPLATE_STATE* st, uint64_t scratch_bytes) {
  const ZRK_SIZE roi = model_roi(m);
  uint64_t need = 0;
  zrkprepro_f32_pipeline_mem_size(roi, ZRK_SIZE{3, 3}, &need);
  // The two buffers are adjacent, so their distance is the room available for the gradient.
  const uint64_t used = (uint64_t)(static_cast<uint8_t*>(st->pipeline_scratch) -
                                   reinterpret_cast<uint8_t*>(st->gradient_buffer));
  // The need is compared with the whole first, so that scratch_bytes - need cannot wrap. The last
  // test makes sure that the ROI's floats end before the pipeline scratch begins.
  if (need == UINT64_MAX || need > scratch_bytes || used > scratch_bytes - need ||
      (uint64_t)roi.width * roi.height * 4 > used)
    return ZRK_ERR_MEM_SIZE;
  const int32_t s = zrkprepro_f32_pipeline(m->sum_plane + model_at(m, 0, 0), m->image_w,
                                           st->gradient_buffer, roi.width, roi, ZRK_SIZE{3, 3}, 0,
                                           st->pipeline_scratch);
  if (s != ZRK_OK) return s;
  for (int32_t y = 0; y < roi.height; ++y) {
    // Gradient rows are packed at the ROI's width, while the model's rows are image_w apart.
    const float* g = st->gradient_buffer + (ptrdiff_t)y * roi.width;
    double* d = m->sumsq_plane + model_at(m, 0, y);
    for (int32_t x = 0; x < roi.width; ++x) d[x] = (double)g[x];
  }
  return ZRK_OK;
}

void zrkprepro_zero_outside_mask_f32(float* plane, int32_t pitch, const uint8_t* mask,
                                     int32_t mask_pitch, ZRK_SIZE size) {
  zero_outside_mask(plane, pitch, mask, mask_pitch, size);
}

void zrkprepro_zero_outside_mask_f64(double* plane, int32_t pitch, const uint8_t* mask,
                                     int32_t mask_pitch, ZRK_SIZE size) {
  zero_outside_mask(plane, pitch, mask, mask_pitch, size);
}

// Runs one mode on a model that zrkprepro_template_prepare has already accepted. All checks come
// before the first write, so a refused call leaves sums and count unchanged.
int32_t zrkprepro_template_step(ZRKPREPRO_HANDLE* h, uint32_t mode, const uint8_t* src,
                                int32_t sp, const uint8_t* mask, int32_t mp, ZRK_SIZE size) {
  ZRKPREPRO_TEMPLATE_STATE* st = static_cast<ZRKPREPRO_TEMPLATE_STATE*>(h->template_state);
  ZRKPREPRO_TEMPLATE_MODEL* m = static_cast<ZRKPREPRO_TEMPLATE_MODEL*>(h->template_model);
  int32_t s;
  if ((s = check_view(src, sp, size)) != ZRK_OK || (s = check_state(st)) != ZRK_OK) return s;
  if (mask != nullptr) {
    if ((s = check_view(mask, mp, size)) != ZRK_OK) return s;
    if (mp != sp) return ZRK_ERR_PLANE_PITCH;
  }
  if (m == nullptr) return ZRK_ERR_NULL;
  // Only the ROI's size is compared, not its position. A reset ignores the pixels, so any size
  // will do there.
  if ((mode == ZRKPREPRO_TEMPLATE_ADD || mode == ZRKPREPRO_TEMPLATE_FINISH) &&
      (size.width != m->roi_w || size.height != m->roi_h))
    return ZRK_ERR_PARAM;
  if ((s = check_model(m)) != ZRK_OK) return s;

  if (mode == ZRKPREPRO_TEMPLATE_ADD) {
    zrkprepro_template_accumulate(m, st, src, sp, mask, mp);
    return ZRK_OK;
  }
  if (mode != ZRKPREPRO_TEMPLATE_FINISH) {
    reset(m, st);
    return ZRK_OK;
  }
  // True for an untrained model and also for one already finished, whose mean and deviation stay
  // as they are.
  if (st->count == 0) return ZRK_OK;
  if (st->count == 1) {
    if ((s = zrkprepro_template_finish_single(m, st, scratch_capacity(h))) != ZRK_OK) return s;
  } else {
    zrkprepro_template_finish(m, st);
  }
  // Done after the statistics, so in the single-image case the pipeline still saw the real pixels
  // around the mask's edge instead of zeros.
  if (m->mask_stored == 1) {
    const uint8_t* mk = m->mask_plane + model_at(m, 0, 0);
    zrkprepro_zero_outside_mask_f32(m->sum_plane + model_at(m, 0, 0), m->image_w, mk, m->image_w,
                                    model_roi(m));
    zrkprepro_zero_outside_mask_f64(m->sumsq_plane + model_at(m, 0, 0), m->image_w, mk,
                                    m->image_w, model_roi(m));
  }
  // The zero count is what turns a repeated finish into a no-op; the stage tells readers that the
  // planes now hold mean and deviation.
  st->count = 0;
  st->stage = TEMPLATE_FINISHED;
  return ZRK_OK;
}

// Can be called mid-series, since it leaves the model unchanged. A model with nothing added yields
// a black image.
int32_t zrkprepro_template_mean_image(const ZRKPREPRO_TEMPLATE_MODEL* m,
                                      const ZRKPREPRO_TEMPLATE_STATE* st, uint8_t* img,
                                      int32_t pitch) {
  int32_t s;
  if ((s = check_model(m)) != ZRK_OK || (s = check_view(img, pitch, model_roi(m))) != ZRK_OK ||
      (s = check_state(st)) != ZRK_OK)
    return s;
  if (st->stage == TEMPLATE_FINISHED) {
    zrkutil_convert_f32_u8(m->sum_plane + model_at(m, 0, 0), m->image_w, img, pitch, model_roi(m));
  } else if (st->stage == TEMPLATE_TRAINING && st->count > 0) {
    const float r = 1.0f / (float)st->count;  // the running mean, rounded
    for (int32_t y = 0; y < m->roi_h; ++y) {
      const float* sum = m->sum_plane + model_at(m, 0, y);
      uint8_t* d = img + (ptrdiff_t)y * pitch;
      // A sum of 301 over two images is 150.5, which rounds to 151.
      for (int32_t x = 0; x < m->roi_w; ++x) d[x] = clamp_byte(sum[x] * r + 0.5f);
    }
  } else {
    zrkutil_set_u8(0, img, pitch, model_roi(m));
  }
  // Needed during training in particular, when the sums outside the mask have not been cleared
  // yet.
  zero_unmasked(m, img, pitch);
  return ZRK_OK;
}

// Writes mean minus and mean plus a scaled deviation and offset. Images too early in the series
// return success with nothing written, so the caller has to clear both beforehand.
int32_t zrkprepro_template_limit_images(const ZRKPREPRO_TEMPLATE_MODEL* m,
                                        const ZRKPREPRO_TEMPLATE_STATE* st,
                                        const ZRKPREPRO_TEMPLATE_BLOCK* p, uint8_t* lo,
                                        int32_t lp, uint8_t* hi, int32_t hp) {
  if (p == nullptr) return ZRK_ERR_NULL;
  int32_t s;
  if ((s = check_state(st)) != ZRK_OK || (s = check_model(m)) != ZRK_OK ||
      (s = check_view(lo, lp, model_roi(m))) != ZRK_OK ||
      (s = check_view(hi, hp, model_roi(m))) != ZRK_OK)
    return s;
  // Factors and offsets are stored in hundredths: 300 is a factor of 3.
  const float f_lo = (float)p->low_factor * 0.01f, o_lo = (float)p->low_offset * 0.01f;
  const float f_hi = (float)p->high_factor * 0.01f, o_hi = (float)p->high_offset * 0.01f;
  const bool finished = st->stage == TEMPLATE_FINISHED;
  if (!finished && !(st->stage == TEMPLATE_TRAINING && st->count >= 2)) return ZRK_OK;  // stay 0
  for (int32_t y = 0; y < m->roi_h; ++y) {
    const float* sum = m->sum_plane + model_at(m, 0, y);
    const double* sq = m->sumsq_plane + model_at(m, 0, y);
    uint8_t* l = lo + (ptrdiff_t)y * lp;
    uint8_t* u = hi + (ptrdiff_t)y * hp;
    for (int32_t x = 0; x < m->roi_w; ++x) {
      float mean;
      double dev;
      if (finished) {
        mean = sum[x];
        dev = sq[x];
      } else {
        mean_dev(sum[x], sq[x], st->count, &mean, &dev);
      }
      // Both ends saturate: a negative upper or a lower above 255 would wrap.
      u[x] = clamp_byte(f_hi * dev + o_hi + mean + 0.5);
      // With mean 100, deviation 5, factor 3 and offset 2 the margin is 17, so the lower limit is
      // 83 and, with equal high settings, the upper 117.
      l[x] = clamp_byte(mean - (f_lo * dev + o_lo) + 0.5);
    }
  }
  zero_unmasked(m, lo, lp);
  zero_unmasked(m, hi, hp);
  return ZRK_OK;
}

int32_t zrkprepro_template_stats(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                                 ZRKPREPRO_HANDLE* h) {
  if (in_size != sizeof(ZRKPREPRO_TEMPLATE_IN) || out_size != sizeof(ZRKPREPRO_TEMPLATE_OUT))
    return ZRK_ERR_IO_SIZE;
  if (in == nullptr || out == nullptr || h == nullptr) return ZRK_ERR_NULL;
  const ZRKPREPRO_TEMPLATE_IN* r = static_cast<const ZRKPREPRO_TEMPLATE_IN*>(in);
  ZRKPREPRO_TEMPLATE_OUT* o = static_cast<ZRKPREPRO_TEMPLATE_OUT*>(out);
  int32_t s = check_image(r->src);
  if (s != ZRK_OK) return s;
  if (r->use_mask > 1 || r->want_mean > 1 || r->want_limits > 1 ||
      r->mode < ZRKPREPRO_TEMPLATE_ADD || r->mode > ZRKPREPRO_TEMPLATE_RESET)
    return ZRK_ERR_PARAM;
  if (r->src->format != ZRK_IMG_MONO8) return ZRK_ERR_IMG_FORMAT;
  const ZRK_SIZE image = {r->src->width, r->src->height};
  if (image.width < 8 || image.height < 8 || image.width > h->max_w || image.height > h->max_h)
    return ZRK_ERR_IMG_SIZE;
  ZRK_RECT roi = {r->roi_x, r->roi_y, r->roi_w, r->roi_h};
  if (r->use_mask == 1) {
    // With a mask, its bounding box replaces the ROI given in the call; a mask without one is
    // refused.
    if ((s = check_out_image(r->mask, image)) != ZRK_OK) return s;
    int32_t found = 0;
    zrkutil_mask_bounding_box(r->mask->plane[0], r->mask->pitch[0], image, &roi, &found);
    if (!found) return ZRK_ERR_PARAM;
  }
  // Output images are checked before training, so a bad one is reported without the source having
  // been counted.
  if (r->want_mean == 1 && (s = check_out_image(o->mean, image)) != ZRK_OK) return s;
  if (r->want_limits == 1 && ((s = check_out_image(o->lower, image)) != ZRK_OK ||
                              (s = check_out_image(o->upper, image)) != ZRK_OK))
    return s;
  if (roi.x < 0 || roi.y < 0 || roi.width < 1 || roi.height < 1 ||
      (int64_t)roi.x + roi.width > image.width || (int64_t)roi.y + roi.height > image.height)
    return ZRK_ERR_PARAM;
  if (h->roi_limit_on == 1 && (roi.height > h->roi_limit_h || roi.width > h->roi_limit_w))
    return ZRK_ERR_PARAM;

  if ((s = zrkprepro_template_prepare(h, image, roi, r->mode)) != ZRK_OK) return s;
  ZRKPREPRO_TEMPLATE_STATE* st = static_cast<ZRKPREPRO_TEMPLATE_STATE*>(h->template_state);
  ZRKPREPRO_TEMPLATE_MODEL* m = static_cast<ZRKPREPRO_TEMPLATE_MODEL*>(h->template_model);
  const int32_t sp = r->src->pitch[0];
  const uint8_t* src = r->src->plane[0] + (ptrdiff_t)roi.y * sp + roi.x;
  const uint8_t* mask = nullptr;
  const int32_t mp = r->use_mask == 1 ? r->mask->pitch[0] : 0;
  if (r->use_mask == 1) mask = r->mask->plane[0] + (ptrdiff_t)roi.y * mp + roi.x;
  // Must be read before the step, because a successful finish sets the count to 0 and would look
  // empty afterwards. A second finish in a row counts as empty too and reports a model size of 0.
  const bool empty_finish = r->mode == ZRKPREPRO_TEMPLATE_FINISH && st->count == 0;
  if ((s = zrkprepro_template_step(h, r->mode, src, sp, mask, mp,
                                   ZRK_SIZE{roi.width, roi.height})) != ZRK_OK)
    return s;
  o->model = m;
  o->model_size = empty_finish ? 0 : m->total_size;

  // The images are written at the call's ROI from the model's ROI.
  const bool same_size = roi.width == m->roi_w && roi.height == m->roi_h;
  if (r->want_mean == 1) {
    ZRK_IMAGE* mi = o->mean;
    // The whole image is cleared, so everything outside the ROI is 0, and so is the full image if
    // the size test below fails.
    zrkutil_set_u8(0, mi->plane[0], mi->pitch[0], image);
    // Adding and finishing have already required equal sizes, so this can only fail after a reset.
    if (!same_size) return ZRK_ERR_PARAM;
    uint8_t* v = mi->plane[0] + (ptrdiff_t)roi.y * mi->pitch[0] + roi.x;
    if ((s = zrkprepro_template_mean_image(m, st, v, mi->pitch[0])) != ZRK_OK) return s;
  }
  if (r->want_limits == 1) {
    ZRK_IMAGE *lo = o->lower, *hi = o->upper;
    // Both images are cleared here because zrkprepro_template_limit_images may return without
    // writing them.
    zrkutil_set_u8(0, lo->plane[0], lo->pitch[0], image);
    zrkutil_set_u8(0, hi->plane[0], hi->pitch[0], image);
    if (!same_size) return ZRK_ERR_PARAM;
    return zrkprepro_template_limit_images(
        m, st, &h->params.template_stats, lo->plane[0] + (ptrdiff_t)roi.y * lo->pitch[0] + roi.x,
        lo->pitch[0], hi->plane[0] + (ptrdiff_t)roi.y * hi->pitch[0] + roi.x, hi->pitch[0]);
  }
  return ZRK_OK;
}

}  // namespace zrkprepro
