/*
 * Turns an image region into a unit-length descriptor, and makes and copies the 256 x 256 class
 * sample images. Describe splits the region into planes, scales them to the net's input size, runs
 * the net and normalises its output. Ensure keeps one engine instance between calls and rebuilds
 * it when the model, thread count, pool or device changes. The pixel code does no bounds checks of
 * its own, so zrk_retrieval_check_image must have accepted the image and region first. Buffers are
 * members reused across calls, so one object serves one call at a time.
 */
#include "src/Algorithms/retrieval/retrieval_net.h"

#include <math.h>
#include <string.h>

#include <new>

#include "dispatcher/tql_algorithm.h"
#include "src/Algorithms/include/tql_algo_status.h"
#include "src/Algorithms/ocr/ocr_line.h"
#include "support/image/zrk_image.h"
#include "support/resize/zrk_resize.h"

namespace {

constexpr int32_t kMinSide = 16;
constexpr int32_t kSide = 256;

// The region as planes of region size: 1 for a grey image, else 3 (R, G, B).
int32_t region_planes(const ZRK_IMAGE& image, const ZRK_RECT& r, std::vector<uint8_t>* out) {
  const size_t plane = (size_t)r.width * (size_t)r.height;
  const int32_t n = image.format == ZRK_IMG_MONO8 ? 1 : 3;
  // The planes are packed without row padding: plane k starts at k * width * height, whatever the
  // source pitch.
  out->resize(plane * (size_t)n);
  for (int32_t y = 0; y < r.height; ++y) {
    for (int32_t k = 0; k < n; ++k) {
      uint8_t* d = out->data() + (size_t)k * plane + (size_t)y * (size_t)r.width;
      if (image.format == ZRK_IMG_RGB_PACKED) {
        // Points at channel k of the region's first pixel; the loop then steps 3 bytes per pixel.
        // With r.x = 2 and k = 1 it starts at byte 7 of the row.
        const uint8_t* s = image.plane[0] + (size_t)(r.y + y) * (size_t)image.pitch[0] +
                           (size_t)r.x * 3 + (size_t)k;
        for (int32_t x = 0; x < r.width; ++x) d[x] = s[3 * x];
      } else {
        const uint8_t* s =
            image.plane[k] + (size_t)(r.y + y) * (size_t)image.pitch[k] + (size_t)r.x;
        memcpy(d, s, (size_t)r.width);
      }
    }
  }
  return n;
}

// Scales one plane whose pitch equals its width. The scratch size depends on both sizes, so it is
// asked for on each call, while work keeps its capacity between calls.
void resize_plane(const uint8_t* src, ZRK_SIZE from, uint8_t* dst, ZRK_SIZE to,
                  std::vector<uint8_t>* work) {
  uint64_t bytes = 0;
  zrkutil_resize_mem_size_u8(from, to, &bytes);
  work->resize((size_t)bytes);
  zrkutil_resize_u8(src, from.width, from, dst, to.width, to, ZRK_RESIZE_LINEAR, work->data());
}


}  // namespace

int32_t zrk_retrieval_check_image(const ZRK_IMAGE* image, const ZRK_RECT& r) {
  if (!image) return TQL_ALGO_ST_NULL;
  if (image->format != ZRK_IMG_MONO8 && image->format != ZRK_IMG_RGB_PLANAR &&
      image->format != ZRK_IMG_RGB_PACKED) {
    return TQL_ALGO_ST_FORMAT;
  }
  if (image->width < kMinSide || image->height < kMinSide) return TQL_ALGO_ST_SIZE;
  const int32_t st = zrkutil_image_status(zrkutil_check_image(image));
  if (st != 0) return st;
  // The sums are 64-bit: x = 2,147,483,647 with width 1 gives 2,147,483,648 and is refused, where
  // a 32-bit sum would overflow.
  if (r.x < 0 || r.y < 0 || r.width < 1 || r.height < 1 ||
      (int64_t)r.x + r.width > image->width || (int64_t)r.y + r.height > image->height) {
    return TQL_ALGO_ST_ROI;
  }
  return 0;
}

void zrk_retrieval_sample_image(const ZRK_IMAGE& image, const ZRK_RECT& region,
                                std::vector<uint8_t>* planes) {
  std::vector<uint8_t> src, work;
  const int32_t n = region_planes(image, region, &src);
  const size_t plane = (size_t)kSide * kSide;
  planes->resize(3 * plane);
  const ZRK_SIZE from{region.width, region.height}, to{kSide, kSide};
  for (int32_t k = 0; k < 3; ++k) {
    const uint8_t* s = src.data() + (size_t)(n == 1 ? 0 : k) * (size_t)region.width * region.height;
    // A grey region has one source plane, so it is scaled once for k = 0 and that result is copied
    // to the other two.
    if (k > 0 && n == 1) {
      memcpy(planes->data() + (size_t)k * plane, planes->data(), plane);
    } else {
      resize_plane(s, from, planes->data() + (size_t)k * plane, to, &work);
    }
  }
}

int32_t zrk_retrieval_copy_sample(const uint8_t* planes, const ZRK_IMAGE* dst) {
  if (!dst) return TQL_ALGO_ST_NULL;
  if (dst->format != ZRK_IMG_RGB_PLANAR) return TQL_ALGO_ST_FORMAT;
  if (dst->width != kSide || dst->height != kSide) return TQL_ALGO_ST_SIZE;
  const int32_t st = zrkutil_image_status(zrkutil_check_image(dst));
  if (st != 0) return st;
  for (int32_t k = 0; k < 3; ++k) {
    for (int32_t y = 0; y < kSide; ++y) {
      // Row by row, because the caller's pitch may be larger than 256.
      memcpy(dst->plane[k] + (size_t)y * (size_t)dst->pitch[k],
             planes + ((size_t)k * kSide + (size_t)y) * kSide, kSide);
    }
  }
  return 0;
}

ZrkRetrievalNet::ZrkRetrievalNet() { memset(tab_, 0, sizeof(tab_)); }

ZrkRetrievalNet::~ZrkRetrievalNet() { Reset(); }

void ZrkRetrievalNet::Reset() {
  // The order matters: the net goes before the tables it was created with, and device_ is cleared
  // last because releasing the tables needs device_.memory.
  if (net_) ZRKCNN_Destroy(net_);
  net_ = nullptr;
  TQL_ResetEngineTable(tab_, ZRK_MEM_TAB_COUNT, device_.memory, &granted_);
  made_on_ = nullptr;
  device_ = ZrkEngineDevice{};
  made_with_ = nullptr;
  made_threads_ = 0;
}

int32_t ZrkRetrievalNet::Ensure(const ZrkRetrievalModel* model, int32_t threads,
                                ZRKTHREAD_HANDLE pool, const ZrkEngineDevice& device) {
  // Models are compared by address, so a new model at a freed one's address would pass for the old
  // one. The owner must call Reset when the model changes.
  if (net_ && made_on_ == model && made_with_ == pool && made_threads_ == threads &&
      device_.context == device.context && device_.memory == device.memory) {
    return 0;
  }
  Reset();
  // Set before creation because a failure below goes through Reset, which needs this device's
  // memory to release the tables.
  device_ = device;
  const ZRKCNN_OUTPUT_REQ first{-1, 0};  // the net's first output blob
  int32_t st = zrk_engine_create_net(model->Engine(), &first, 1, threads, pool, device_, tab_,
                                     &granted_, &net_, &shape_);
  // Describe sizes its buffers from this shape, so a zero or negative side is refused here.
  if (st == 0 && (shape_.c < 1 || shape_.width < 1 || shape_.height < 1)) st = TQL_ALGO_ST_PARAM;
  if (st != 0) {
    Reset();
    return st;
  }
  made_on_ = model;
  made_with_ = pool;
  made_threads_ = threads;
  return 0;
}

int32_t ZrkRetrievalNet::Describe(const ZrkRetrievalModel* model, int32_t threads,
                                  ZRKTHREAD_HANDLE pool, const ZrkEngineDevice& device,
                                  const ZRK_IMAGE& image, const ZRK_RECT& region,
                                  std::vector<float>* descriptor) {
  if (!model || !model->Engine()) return TQL_ALGO_ST_NULL;
  if (device.status != 0) return device.status;
  int32_t st = Ensure(model, threads, pool, device);
  if (st != 0) return st;
  const int32_t n = region_planes(image, region, &planes_);
  const ZRK_SIZE from{region.width, region.height}, to{shape_.width, shape_.height};
  const size_t from_plane = (size_t)region.width * (size_t)region.height;
  const size_t to_plane = (size_t)to.width * (size_t)to.height;
  if (n == 3 && shape_.c == 1) {
    // A grey net reads the grey value of a colour region.
    for (size_t i = 0; i < from_plane; ++i) {
      // Works in place: the three values at i are read before plane 0 is overwritten at i, and
      // planes 1 and 2 stay unchanged.
      planes_[i] = zrk_ocr_grey(planes_[i], planes_[from_plane + i], planes_[2 * from_plane + i]);
    }
  }
  resized_.resize(to_plane);
  input_.resize(to_plane * (size_t)shape_.c);
  for (int32_t k = 0; k < shape_.c; ++k) {
    const int32_t from_k = (n == 3 && shape_.c == 3) ? k : 0;
    // When a channel reuses plane 0, resized_ still holds it from k = 0. A grey region fed to a
    // three-channel net is thus scaled once and converted three times.
    if (k == 0 || from_k != 0) {
      resize_plane(planes_.data() + (size_t)from_k * from_plane, from, resized_.data(), to, &work_);
    }
    float* d = input_.data() + (size_t)k * to_plane;
    // Pixel values go in unscaled, as 0 to 255.
    for (size_t i = 0; i < to_plane; ++i) d[i] = (float)resized_[i];
  }

  ZRKCNN_PROC_IN in;
  ZRKCNN_PROC_OUT out;
  memset(&in, 0, sizeof(in));
  memset(&out, 0, sizeof(out));
  in.count = 1;
  in.inputs[0] = ZRKCNN_IO_BLOB{1, shape_.c, shape_.height, shape_.width, 1, 0, input_.data()};
  in.last_layer = -1;
  st = ZRKCNN_Process(net_, 1, &in, sizeof(in), &out, sizeof(out));
  if (st != 0) return st;
  if (out.count < 1 || !out.outputs[0].data) return TQL_ALGO_ST_PARAM;
  const ZRKCNN_IO_BLOB& b = out.outputs[0];
  const int64_t len = (int64_t)b.c * b.h * b.w;  // one image
  // The upper limit equals ZRK_GALLERY_MAX_DIM, so an accepted descriptor also fits a gallery
  // block.
  if (len < 1 || len > 65536) return TQL_ALGO_ST_PARAM;
  descriptor->assign(b.data, b.data + len);
  double norm = 0.0;
  for (float v : *descriptor) norm += (double)v * v;
  norm = sqrt(norm);
  // Written as a negated comparison so that NaN fails too; a zero norm would divide by zero below.
  if (!(norm > 0.0) || !isfinite(norm)) return TQL_ALGO_ST_PARAM;
  // Unit length lets Match use a plain dot product as the cosine: (3, 4) has norm 5 and becomes
  // (0.6, 0.8).
  for (float& v : *descriptor) v = (float)(v / norm);
  return 0;
}
