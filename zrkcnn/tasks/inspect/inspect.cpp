// The inspection task module's entry points: model and instance in the
// caller's four blocks, and one run (resize to the net, rebuild, grey, SSIM
// map, stretch back, 255 outside the region).
#include <string.h>

#include <algorithm>

#include "support/geometry/zrk_geometry.h"
#include "support/image/zrk_image.h"
#include "support/resize/zrk_resize.h"
#include "zrkcnn/core/input_prep.h"
#include "zrkcnn/tasks/inspect/zrkcnn_inspect.h"
#include "support/resize/resize_scales.h"

namespace {

// Compares an image with a model's rebuilt version of it and returns an 8-bit map of the image's
// size. The caller asks for block sizes, supplies four blocks, and Create lays out the instance,
// the engine net and one shared work area in them. Process then validates its records, settles the
// region and the three source planes, and hands over to run, which does the resizing, inference,
// grey conversion, comparison and masking. The work layout is not stored: plan_work derives it
// again from the same maxima and net shape on each call, so sizing, creation and processing must
// keep using the same inputs. An instance has one work area, so its Process calls must not
// overlap.
constexpr char kTag[] = "ZRKCNN_INSPECT";
constexpr int32_t kErrRecord = 0x10000001;
constexpr int32_t kErrBlock = 0x10000004;
constexpr int32_t kErrAlign = 0x10000005;
constexpr int32_t kErrFormat = 0x10000007;
constexpr int32_t kErrSize = 0x10000008;
constexpr int32_t kErrPlane = 0x1000000a;
constexpr int32_t kErrType = 0x1000000d;
constexpr int32_t kErrRecSize = 0x1000000e;
constexpr int32_t kErrNull = 0x10000014;
constexpr int32_t kErrOverflow = 0x10000015;
constexpr int32_t kErrValue = 0x10000019;
constexpr int32_t kErrRegion = 0x1000002d;
// The engine's blocks 0 to 3 are the ones this module can place; engine_sizes refuses a net that
// asks for more.
constexpr int32_t kNetBlocks = 4;
constexpr int32_t kScratchTaps = 11;

// Passed as the acceptance test to the shared model functions, so sizing and creating a model
// accept the same two subtypes.
bool subtype_ok(int32_t t) { return t == 6 || t == 0x60001; }

uint64_t r128(uint64_t v) { return zrk_round128_sat(v); }

}  // namespace

// The first bytes of block 0; creation clears the first 200.
struct ZRKCNN_INSPECT {
  // Written as the last step of creation and cleared by Destroy, so Process and Destroy can refuse
  // a record that is half built or already destroyed.
  char tag[16];
  int32_t max_height;
  int32_t max_width;
  int32_t flags;
  int32_t resize_mode;
  int32_t fill;
  int32_t threads;
  ZRKCNN_NET* net;
  // Borrowed from the caller and queried again in every Process call for its input shape, so the
  // model must outlive the instance.
  ZRKCNN_MODEL* model;
  uint8_t* work;
  // What remains of the caller's block 1 after the planes and the net's part. Process compares
  // each fresh plan with it.
  uint64_t work_bytes;
  uint8_t* planes;  // three planes of the largest image (interleaved input split here)
  ZRKTHREAD_HANDLE pool;
};
static_assert(sizeof(ZRKCNN_INSPECT) <= 200, "context fits the cleared part of block 0");

namespace {

// Offsets of the work area's parts, each rounded up to 128 bytes.
struct WorkPlan {
  // sq and f[0] to f[4] are working buffers for the SSIM step, and f[5] receives its float map.
  // Because each part's size is rounded up to 128, every part keeps the alignment of the work
  // base, which the float and uint16_t casts in run depend on.
  uint64_t resized, input, grey_in, rebuilt, grey_re, sq[3], f[6], map8, residual, scratch,
      scratch_bytes, total;
};

struct NetShape {
  int32_t n, c, h, w;
};

// Three planes (or the net's n c planes, if more) of the net size are
// resized and rebuilt, because the grey conversion reads three planes even
// for one-channel nets. The scratch also holds the stretch back to the image.
bool plan_work(int32_t max_w, int32_t max_h, const NetShape& s, WorkPlan* p) {
  const uint64_t P = (uint64_t)s.w * (uint64_t)s.h;
  const uint64_t N = zrk_mul_sat(zrk_mul_sat((uint64_t)s.n, (uint64_t)s.c), P);
  // With a 256 x 256 net, n = 1 and c = 1, P and N are 65536 and planes is 196608. The input then
  // starts at 196608, grey_in at 458752, rebuilt at 524288 and grey_re at 720896.
  const uint64_t planes = std::max(N, zrk_mul_sat(3, P));
  const uint64_t S = (uint64_t)max_w * (uint64_t)max_h;
  const ZRK_SIZE img{max_w, max_h}, net{s.w, s.h};
  uint64_t a = 0, b = 0, c = 0, g = 0, back = 0;
  zrkutil_resize_mem_size_u8(img, net, &a);
  if (zrkcnn_letterbox_u8_mem_size(img, net, &b) != 0 ||
      zrkcnn_square_u8_mem_size(img, net, &c) != 0 ||
      ZRKCNN_INSPECT_GaussMemSize(net, kScratchTaps, &g) != 0) {
    return false;
  }
  zrkutil_resize_mem_size_u8(net, img, &back);
  const uint64_t parts[] = {planes, zrk_mul_sat(4, N), P, planes, P};
  uint64_t at = 0;
  uint64_t* slots[] = {&p->resized, &p->input, &p->grey_in, &p->rebuilt, &p->grey_re};
  for (int i = 0; i < 5; ++i) {
    *slots[i] = at;
    at = zrk_add_sat(at, r128(parts[i]));
  }
  // Two bytes per pixel here and four in the next loop, matching the uint16_t and float pointers
  // that run makes from these offsets.
  for (int i = 0; i < 3; ++i) {
    p->sq[i] = at;
    at = zrk_add_sat(at, r128(zrk_mul_sat(2, P)));
  }
  for (int i = 0; i < 6; ++i) {
    p->f[i] = at;
    at = zrk_add_sat(at, r128(zrk_mul_sat(4, P)));
  }
  p->map8 = at;
  at = zrk_add_sat(at, r128(P));
  p->residual = at;
  // The one part sized by the largest image and not by the net, since it holds the map after the
  // stretch back.
  at = zrk_add_sat(at, r128(S));
  p->scratch = at;
  // The resizes, the SSIM filter and the stretch back run one after another, so they share one
  // scratch area as large as the greediest of them. All three resize modes are counted, whichever
  // the model uses.
  p->scratch_bytes = r128(std::max(std::max(std::max(a, b), std::max(c, g)), back));
  p->total = zrk_add_sat(at, p->scratch_bytes);
  // The sums saturate instead of wrapping, so this single test at the end catches an overflow in
  // any earlier step.
  return p->total <= (uint64_t)INT64_MAX;
}

// Shared by GetMemSize and Create, so a parameter record is judged by the same rules both times.
// The one difference is the GPU context, which CUDA builds demand only when creating; sizes can be
// asked for without it.
int32_t check_create(const ZRKCNN_INSPECT_CREATE_PARAM* p, bool creating) {
  if (!p) return kErrNull;
  if (p->max_width < ZRKCNN_INSPECT_MIN_SIDE || p->max_height < ZRKCNN_INSPECT_MIN_SIDE ||
      p->process_flags != ZRKCNN_INSPECT_FLAG_RUN) {
    return kErrRecord;
  }
  if (!p->model) return kErrNull;
#if ZRK_WITH_CUDA
  if (creating && !p->gpu_context) return kErrNull;
#else
  (void)creating;
#endif
  if (p->thread_count < 1) return kErrRecord;
  // A pool is looked at only for more than one thread, and its thread count must then equal
  // thread_count exactly. With one thread the pool may be null.
  if (p->thread_count > 1) {
    int32_t n = 0;
    if (!p->pool || ZRKTHREAD_GetThreadNum(p->pool, &n) != 0 || n != p->thread_count)
      return kErrRecord;
  }
  return 0;
}

ZRKCNN_CREATE_PARAM net_param(const ZRKCNN_INSPECT_CREATE_PARAM& p) {
  return zrkcnn_task_net_param(p.gpu_context, p.model, p.thread_count, p.pool);
}

// The model's first input and its data type.
int32_t read_shape(ZRKCNN_MODEL* model, NetShape* out) {
  ZRKCNN_SHAPE_QUERY q;
  memset(&q, 0, sizeof(q));
  int32_t s = ZRKCNN_GetConfig(model, ZRKCNN_CFG_MODEL_INPUTS, &q, sizeof(q));
  if (s != 0) return s;
  int32_t dtype = 0;
  if ((s = zrkcnn_model_config_i32(model, ZRKCNN_CFG_BLOB_TYPE, &dtype)) != 0) return s;
  // The blob carries no data; it exists only so that the shape check can vet the dimensions before
  // plan_work multiplies them.
  const ZRKCNN_IO_BLOB b{q.shapes[0].n, q.shapes[0].c, q.shapes[0].h, q.shapes[0].w, dtype, 0,
                         nullptr};
  if ((s = zrkcnn_check_blob_shape(&b)) != 0) return s;
  *out = NetShape{b.n, b.c, b.h, b.w};
  return 0;
}

// Fills net with the engine's own memory needs. The caller's table has four entries, so a net that
// wants anything in a later block is refused here instead of being created with a block it never
// received.
int32_t engine_sizes(const ZRKCNN_INSPECT_CREATE_PARAM& p, ZRK_MEM_TAB net[ZRK_MEM_TAB_COUNT]) {
  ZRKCNN_CREATE_PARAM np = net_param(p);
  memset(net, 0, sizeof(ZRK_MEM_TAB) * ZRK_MEM_TAB_COUNT);
  const int32_t s = ZRKCNN_GetMemSize(&np, net);
  if (s != 0) return s;
  for (int32_t i = kNetBlocks; i < ZRK_MEM_TAB_COUNT; ++i)
    if (net[i].size != 0) return ZRKCNN_ERR_GRAPH;
  return 0;
}

struct BlockNeeds {
  uint64_t size[ZRKCNN_INSPECT_BLOCKS];
  uint64_t image_bytes;
};

// Computes the size of each caller block, and leaves the engine's table in net for the caller of
// this function. Block 0 is the context followed by the net's block 0; block 1 is the split
// planes, the net's block 1 and the work area, in that order. Create places its pointers by the
// same order, so the two must change together.
int32_t block_needs(const ZRKCNN_INSPECT_CREATE_PARAM& p, ZRK_MEM_TAB net[ZRK_MEM_TAB_COUNT],
                    BlockNeeds* need) {
  int32_t s = engine_sizes(p, net);
  if (s != 0) return s;
  NetShape shape;
  if ((s = read_shape(p.model, &shape)) != 0) return s;
  WorkPlan plan;
  if (!plan_work(p.max_width, p.max_height, shape, &plan)) return kErrOverflow;
  // Room for three full planes of the largest image. At 1000 x 750 that is 2250000 bytes, rounded
  // up to 2250112.
  need->image_bytes = r128(zrk_mul_sat(3, (uint64_t)p.max_width * (uint64_t)p.max_height));
  need->size[0] = zrk_add_sat(ZRKCNN_INSPECT_CONTEXT_BYTES, net[0].size);
  need->size[1] = zrk_add_sat(zrk_add_sat(need->image_bytes, net[1].size), plan.total);
  need->size[2] = net[2].size;
  need->size[3] = net[3].size;
  for (int32_t i = 0; i < ZRKCNN_INSPECT_BLOCKS; ++i) {
    // A block the net leaves empty still gets 128 bytes, because Create refuses smaller entries
    // and sizes that are not multiples of 128.
    need->size[i] = r128(std::max<uint64_t>(need->size[i], 128));
    if (need->size[i] > (uint64_t)INT64_MAX) return kErrOverflow;
  }
  return 0;
}

// The region the residual keeps: the ROI clipped to the image, or the mask's
// bounding box. `rect` is unrotated.
int32_t clip_region(ZRK_RECT roi, int32_t W, int32_t H, ZRK_RECT* out) {
  // An empty rectangle is refused before the overlap is computed.
  if (roi.width < 1 || roi.height < 1) return kErrRegion;
  float overlap = 0.0f;
  const ZRK_ROTATED_RECT a{(float)roi.x + (float)roi.width * 0.5f,
                           (float)roi.y + (float)roi.height * 0.5f, (float)roi.width,
                           (float)roi.height, 0.0f};
  const ZRK_ROTATED_RECT b{(float)W * 0.5f, (float)H * 0.5f, (float)W, (float)H, 0.0f};
  zrkutil_rotated_rect_overlap(a, b, &overlap);
  // This has to come before the clamping. A rectangle at x = 700 in a 640 wide image would
  // otherwise clamp to x0 = x1 = 639 and pass as a one-pixel region. The negated comparison also
  // refuses a NaN overlap.
  if (!(overlap >= 1.1920929e-7f)) return kErrRegion;
  const int64_t x0 = std::min<int64_t>(std::max<int64_t>(roi.x, 0), W - 1);
  // The addition is done in 64 bits so that a large x plus width cannot overflow. For x = -20 and
  // width 100 in a 640 wide image, x0 is 0 and x1 is 79, which gives a width of 80.
  const int64_t x1 = std::min<int64_t>(std::max<int64_t>((int64_t)roi.x + roi.width - 1, 0), W - 1);
  const int64_t y0 = std::min<int64_t>(std::max<int64_t>(roi.y, 0), H - 1);
  const int64_t y1 =
      std::min<int64_t>(std::max<int64_t>((int64_t)roi.y + roi.height - 1, 0), H - 1);
  *out = ZRK_RECT{(int32_t)x0, (int32_t)y0, (int32_t)(x1 - x0 + 1), (int32_t)(y1 - y0 + 1)};
  return 0;
}

// Used for both the image and the mask. The upper limits matter for memory: the plane and residual
// areas were sized for max_width x max_height.
int32_t check_image(const ZRKCNN_INSPECT* d, const ZRK_IMAGE* im) {
  if (!im) return kErrNull;
  const int32_t s = zrkutil_image_status(zrkutil_check_image(im));
  if (s != 0) return s;
  if (im->width < ZRKCNN_INSPECT_MIN_SIDE || im->height < ZRKCNN_INSPECT_MIN_SIDE ||
      im->width > d->max_width || im->height > d->max_height) {
    return kErrSize;
  }
  return 0;
}

struct Planes {
  const uint8_t* p[3];
  int32_t pitch[3];
};

// Gives run three planes whatever the input format, so the later steps need no format cases. Mono
// and planar images are referenced in place; only packed ones are copied.
int32_t image_planes(ZRKCNN_INSPECT* d, const ZRK_IMAGE& im, Planes* out) {
  const ZRK_SIZE size{im.width, im.height};
  switch (im.format) {
    case ZRK_IMG_MONO8:
      // One grey plane stands in for all three channels, without a copy.
      for (int k = 0; k < 3; ++k) {
        out->p[k] = im.plane[0];
        out->pitch[k] = im.pitch[0];
      }
      break;
    case ZRK_IMG_RGB_PLANAR:
      if (!im.plane[1] || !im.plane[2]) return kErrPlane;
      for (int k = 0; k < 3; ++k) {
        out->p[k] = im.plane[k];
        out->pitch[k] = im.pitch[k];
      }
      break;
    case ZRK_IMG_RGB_PACKED: {
      // The split planes lie back to back with no row padding. At 640 x 480 a plane is 307200
      // bytes, and the third starts at 614400.
      const size_t plane = (size_t)im.width * (size_t)im.height;
      ZRK_PLANES3 dst{{d->planes, d->planes + plane, d->planes + 2 * plane}};
      zrkutil_split_c3_u8(im.plane[0], im.pitch[0], &dst, im.width, size);
      for (int k = 0; k < 3; ++k) {
        out->p[k] = d->planes + (size_t)k * plane;
        out->pitch[k] = im.width;
      }
      break;
    }
    default:
      return kErrFormat;
  }
  for (int k = 0; k < 3; ++k) {
    const int32_t s = zrkcnn_check_plane_u8(out->p[k], out->pitch[k], size);
    if (s != 0) return s;
  }
  return 0;
}

// Scratch that the resize of this image size needs, by mode.
uint64_t resize_need(int32_t mode, ZRK_SIZE img, ZRK_SIZE net) {
  uint64_t a = 0, back = 0;
  if (mode == ZRKUTIL_RESIZE_STRETCH) zrkutil_resize_mem_size_u8(img, net, &a);
  else if (mode == ZRKUTIL_RESIZE_LETTERBOX) zrkcnn_letterbox_u8_size(img, net, &a);
  else zrkcnn_square_u8_size(img, net, &a);
  // The stretch back is needed in every mode, so it always takes part in the maximum.
  zrkutil_resize_mem_size_u8(net, img, &back);
  return std::max(a, back);
}

// Carries out one inspection inside the work area and points result at the residual there. Process
// has already checked the image, the region, the resize mode and the total work size, and none of
// that is repeated here.
int32_t run(ZRKCNN_INSPECT* d, const Planes& src, ZRK_SIZE img, const NetShape& shape,
            const WorkPlan& plan, const ZRK_RECT& keep, const ZRK_IMAGE* mask, uint8_t** result) {
  uint8_t* w = d->work;
  const ZRK_SIZE net{shape.w, shape.h};
  const size_t P = (size_t)shape.w * (size_t)shape.h;
  // The plan sized the scratch for the largest image. A smaller one may resize in the other
  // direction and have different needs, so the actual size is checked before anything is written.
  if (resize_need(d->resize_mode, img, net) > plan.scratch_bytes) return kErrBlock;
  void* scratch = w + plan.scratch;
  uint8_t* resized = w + plan.resized;
  ZRKCNN_PREP_SCALE scale{1, 1, 0, 0};
  for (int k = 0; k < 3; ++k) {
    uint8_t* o = resized + (size_t)k * P;
    if (d->resize_mode == ZRKUTIL_RESIZE_STRETCH) {
      zrkcnn_plane_resize_mt(src.p[k], src.pitch[k], img, o, shape.w, net, scratch, d->threads,
                             d->pool);
    } else if (d->resize_mode == ZRKUTIL_RESIZE_LETTERBOX) {
      zrkcnn_plane_letterbox_u8_mt(src.p[k], src.pitch[k], img, o, shape.w, net, &scale, d->fill,
                                   scratch, d->threads, d->pool);
    } else {
      zrkcnn_plane_square_resize_u8_mt(src.p[k], src.pitch[k], img, o, shape.w, net, &scale,
                                       d->fill, scratch, d->threads, d->pool);
    }
  }
  float* input = reinterpret_cast<float*>(w + plan.input);
  const size_t batch = (size_t)shape.c * P;
  for (int32_t c = 0; c < shape.c; ++c) {
    // A net with more than three channels gets the third plane again: c = 4 reads planes 0, 1, 2,
    // 2. A one-channel net sees plane 0 only. Values go in as floats from 0 to 255, without
    // scaling.
    const uint8_t* p = resized + (size_t)std::min(c, 2) * P;
    float* o = input + (size_t)c * P;
    for (size_t i = 0; i < P; ++i) o[i] = (float)p[i];
  }
  // Every further batch entry is a copy of the first, and only the first entry's output is read
  // below.
  for (int32_t n = 1; n < shape.n; ++n) memcpy(input + n * batch, input, batch * sizeof(float));

  ZRKCNN_PROC_IN pin;
  ZRKCNN_PROC_OUT pout;
  memset(&pin, 0, sizeof(pin));
  memset(&pout, 0, sizeof(pout));
  pin.count = 1;
  pin.inputs[0] = ZRKCNN_IO_BLOB{shape.n, shape.c, shape.h, shape.w, 1, 0, input};
  pin.last_layer = -1;
  int32_t s = ZRKCNN_Process(d->net, 1, &pin, sizeof(pin), &pout, sizeof(pout));
  if (s != 0) return s;
  const ZRKCNN_IO_BLOB& rb = pout.outputs[0];
  // A rebuilt image of another size or plane count cannot be compared.
  if (pout.count < 1 || !rb.data || rb.h != shape.h || rb.w != shape.w || (rb.c != 1 && rb.c != 3))
    return kErrValue;

  // The comparison uses the resized image and not the original, so both grey planes have the net's
  // size and match pixel by pixel.
  const ZRK_PLANES3 in3{{resized, resized + P, resized + 2 * P}};
  uint8_t* grey_in = w + plan.grey_in;
  if ((s = ZRKCNN_INSPECT_ConvertPlanes(&in3, shape.w, grey_in, shape.w, net,
                                        ZRKCNN_INSPECT_GREY_WEIGHTED)) != 0) {
    return s;
  }
  uint8_t* rebuilt = w + plan.rebuilt;
  for (int32_t c = 0; c < rb.c; ++c) {
    const float* f = rb.data + (size_t)c * P;
    uint8_t* o = rebuilt + (size_t)c * P;
    for (size_t i = 0; i < P; ++i) {
      const float v = f[i] * 255.0f;
      // The output is scaled by 255, clamped and truncated: 0.5 gives 127.5 and is stored as 127.
      // The negated test sends NaN to 0, where a direct cast would be undefined.
      o[i] = !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : (uint8_t)(int32_t)v;
    }
  }
  // For a one-channel output the offset is 0, so all three plane pointers name the same plane and
  // the grey conversion still has three to read.
  const size_t second = rb.c == 3 ? P : 0;
  const ZRK_PLANES3 re3{{rebuilt, rebuilt + second, rebuilt + 2 * second}};
  uint8_t* grey_re = w + plan.grey_re;
  if ((s = ZRKCNN_INSPECT_ConvertPlanes(&re3, shape.w, grey_re, shape.w, net,
                                        ZRKCNN_INSPECT_GREY_WEIGHTED)) != 0) {
    return s;
  }

  const ZRKCNN_INSPECT_SSIM_WORK sw{reinterpret_cast<uint16_t*>(w + plan.sq[0]),
                                    reinterpret_cast<uint16_t*>(w + plan.sq[1]),
                                    reinterpret_cast<uint16_t*>(w + plan.sq[2]),
                                    reinterpret_cast<float*>(w + plan.f[0]),
                                    reinterpret_cast<float*>(w + plan.f[1]),
                                    reinterpret_cast<float*>(w + plan.f[2]),
                                    reinterpret_cast<float*>(w + plan.f[3]),
                                    reinterpret_cast<float*>(w + plan.f[4]),
                                    scratch};
  float* map = reinterpret_cast<float*>(w + plan.f[5]);
  if ((s = ZRKCNN_INSPECT_SsimMap(grey_in, grey_re, map, &net, &sw)) != 0) return s;
  uint8_t* map8 = w + plan.map8;
  // Truncates as well. A map value of 1.0 becomes 255, the same value that is later written
  // outside the region.
  for (size_t i = 0; i < P; ++i) map8[i] = (uint8_t)(int32_t)(map[i] * 255.0f);

  uint8_t* residual = w + plan.residual;
  // The SSIM step has finished with the scratch, so it can be reused here. Rows of the residual
  // are packed at the image's width, which is the pitch Process reports.
  zrkcnn_plane_resize_mt(map8, shape.w, net, residual, img.width, img, scratch, d->threads,
                         d->pool);
  // Both ends x + width and y + height count as inside.
  for (int32_t y = 0; y < img.height; ++y) {
    uint8_t* row = residual + (size_t)y * img.width;
    // With a mask the decision is made per pixel and keep is not consulted, so holes inside the
    // mask's bounding box become 255 too.
    if (mask) {
      const uint8_t* m = mask->plane[0] + (size_t)y * mask->pitch[0];
      for (int32_t x = 0; x < img.width; ++x)
        if (m[x] == 0) row[x] = 255;
      continue;
    }
    const bool inside_row = y >= keep.y && y <= keep.y + keep.height;
    for (int32_t x = 0; x < img.width; ++x)
      if (!inside_row || x < keep.x || x > keep.x + keep.width) row[x] = 255;
  }
  *result = residual;
  return 0;
}

}  // namespace

extern "C" {

int32_t ZRKCNN_INSPECT_GetModelMemSize(ZRKCNN_MODEL_BUF* buf, ZRK_MEM_TAB tab[8]) {
  if (!buf || !tab) return kErrNull;
  memset(tab, 0, sizeof(ZRK_MEM_TAB) * ZRK_MEM_TAB_COUNT);
  return zrkcnn_task_model_mem_size(buf, tab, subtype_ok);
}

int32_t ZRKCNN_INSPECT_CreateModel(ZRKCNN_MODEL_BUF* buf, ZRK_MEM_TAB tab[8],
                                   ZRKCNN_MODEL** model) {
  return zrkcnn_task_create_model(buf, tab, model, subtype_ok);
}

// Tells the caller what to allocate for Create. Nothing is kept from this call; Create works the
// sizes out again and compares them with the table it is given.
int32_t ZRKCNN_INSPECT_GetMemSize(const ZRKCNN_INSPECT_CREATE_PARAM* param, ZRK_MEM_TAB tab[4]) {
  if (!tab) return kErrNull;
  int32_t s = check_create(param, false);
  if (s != 0) return s;
  // The values themselves are not used. Reading them makes a model without these settings fail
  // now, as it would in Create.
  int32_t mode = 0, fill = 0;
  if ((s = zrkcnn_model_config_i32(param->model, ZRKCNN_CFG_RESIZE_MODE, &mode)) != 0 ||
      (s = zrkcnn_model_config_i32(param->model, ZRKCNN_CFG_RESIZE_VALUE, &fill)) != 0) {
    return s;
  }
  ZRK_MEM_TAB net[ZRK_MEM_TAB_COUNT];
  BlockNeeds need;
  if ((s = block_needs(*param, net, &need)) != 0) return s;
  memset(tab, 0, sizeof(ZRK_MEM_TAB) * ZRKCNN_INSPECT_BLOCKS);
  for (int32_t i = 0; i < ZRKCNN_INSPECT_BLOCKS; ++i) {
    tab[i].size = need.size[i];
    tab[i].alignment = ZRK_MEM_ALIGN;
    tab[i].lifetime = 1;
    // The CPU writes the context, the planes and the work area directly, so blocks 0 and 1 must be
    // host memory. Blocks 2 and 3 belong to the net alone and keep the space it asked for.
    tab[i].space = i < 2 ? (uint32_t)ZRK_MEM_HOST : net[i].space;
  }
  return 0;
}

// Builds the instance inside the caller's blocks, which must stay in place until Destroy. On any
// failure instance is left unset and the tag is never written.
int32_t ZRKCNN_INSPECT_Create(const ZRKCNN_INSPECT_CREATE_PARAM* param, ZRK_MEM_TAB tab[4],
                              ZRKCNN_INSPECT** instance) {
  if (!tab || !instance) return kErrNull;
  for (int32_t i = 0; i < ZRKCNN_INSPECT_BLOCKS; ++i) {
    if (tab[i].size < 128 || !tab[i].base) return kErrBlock;
    if (tab[i].size % 128 != 0) return kErrAlign;
  }
  int32_t s = check_create(param, true);
  if (s != 0) return s;
  if (tab[0].size < ZRKCNN_INSPECT_CONTEXT_BYTES) return kErrBlock;
  ZRKCNN_INSPECT* d = static_cast<ZRKCNN_INSPECT*>(tab[0].base);
  // Clears an old tag as well, so a failure further down leaves a record that Process and Destroy
  // refuse.
  memset(static_cast<void*>(d), 0, 200);
  if ((s = zrkcnn_model_config_i32(param->model, ZRKCNN_CFG_RESIZE_MODE, &d->resize_mode)) != 0 ||
      (s = zrkcnn_model_config_i32(param->model, ZRKCNN_CFG_RESIZE_VALUE, &d->fill)) != 0) {
    return s;
  }
  d->max_height = param->max_height;
  d->max_width = param->max_width;
  d->flags = param->process_flags;
  d->threads = param->thread_count;
  d->pool = param->pool;
  d->model = param->model;
  ZRK_MEM_TAB net[ZRK_MEM_TAB_COUNT];
  BlockNeeds need;
  if ((s = block_needs(*param, net, &need)) != 0) return s;
  for (int32_t i = 0; i < ZRKCNN_INSPECT_BLOCKS; ++i)
    if (tab[i].size < need.size[i]) return kErrBlock;
  uint8_t* b0 = static_cast<uint8_t*>(tab[0].base);
  uint8_t* b1 = static_cast<uint8_t*>(tab[1].base);
  d->planes = b1;
  // The net's first two blocks sit behind this module's own data in blocks 0 and 1, in the order
  // block_needs added them up.
  net[0].base = b0 + ZRKCNN_INSPECT_CONTEXT_BYTES;
  net[1].base = b1 + need.image_bytes;
  net[2].base = tab[2].base;
  net[3].base = tab[3].base;
  ZRKCNN_CREATE_PARAM np = net_param(*param);
  if ((s = ZRKCNN_Create(&np, net, &d->net)) != 0) return s;
  d->work = b1 + need.image_bytes + net[1].size;
  // Cannot wrap, because the block was just checked to hold all three parts. If the caller
  // supplied more than was asked for, the surplus counts as work space.
  d->work_bytes = tab[1].size - need.image_bytes - net[1].size;
  memcpy(d->tag, kTag, sizeof(kTag));
  *instance = d;
  return 0;
}

// Releases the engine net only; the blocks and the model stay with the caller. Clearing the tag
// makes a second call on the same memory return an error instead of destroying the net twice.
int32_t ZRKCNN_INSPECT_Destroy(ZRKCNN_INSPECT* d) {
  if (!d) return kErrNull;
  if (memcmp(d->tag, kTag, sizeof(kTag)) != 0) return kErrRecord;
  if (d->net) ZRKCNN_Destroy(d->net);
  d->net = nullptr;
  memset(d->tag, 0, sizeof(d->tag));
  return 0;
}

// Validates everything, then calls run and describes its residual in the caller's result image.
// That image's fields are written only on success.
int32_t ZRKCNN_INSPECT_Process(ZRKCNN_INSPECT* d, int32_t type, const void* in_rec,
                               uint64_t in_size, void* out_rec, uint64_t out_size) {
  if (!d || !in_rec || !out_rec) return kErrNull;
  if (memcmp(d->tag, kTag, sizeof(kTag)) != 0) return kErrRecord;
  if ((type != ZRKCNN_INSPECT_PROC_ROI && type != ZRKCNN_INSPECT_PROC_MASK) ||
      !(d->flags & ZRKCNN_INSPECT_FLAG_RUN)) {
    return kErrType;
  }
  const uint64_t want_in = type == ZRKCNN_INSPECT_PROC_ROI ? sizeof(ZRKCNN_INSPECT_PROC_IN1)
                                                            : sizeof(ZRKCNN_INSPECT_PROC_IN2);
  if (in_size != want_in || out_size != sizeof(ZRKCNN_INSPECT_PROC_OUT)) return kErrRecSize;
  // Both request types are brought into the larger record. Its zeroing leaves mask_flag at 0 for
  // the rectangle type, so the code below needs no separate path.
  ZRKCNN_INSPECT_PROC_IN2 in;
  memset(&in, 0, sizeof(in));
  if (type == ZRKCNN_INSPECT_PROC_ROI) {
    const auto* r = static_cast<const ZRKCNN_INSPECT_PROC_IN1*>(in_rec);
    in.image = r->image;
    in.roi = r->roi;
  } else {
    memcpy(&in, in_rec, sizeof(in));
    if (in.mask_flag < 0 || in.mask_flag > 1) return kErrValue;
  }
  ZRK_IMAGE* result = static_cast<ZRKCNN_INSPECT_PROC_OUT*>(out_rec)->result;
  if (!result) return kErrNull;
  int32_t s = check_image(d, in.image);
  if (s != 0) return s;
  const ZRK_IMAGE& im = *in.image;
  if (type == ZRKCNN_INSPECT_PROC_MASK && (!im.plane[0] || !result->plane[0])) return kErrPlane;
  const ZRK_IMAGE* mask = nullptr;
  if (in.mask_flag == 1) {
    mask = in.mask;
    if ((s = check_image(d, mask)) != 0) return s;
    if (mask->format != ZRK_IMG_MONO8) return kErrFormat;
    if (mask->width != im.width || mask->height != im.height) return kErrSize;
    int32_t found = 0;
    // The box replaces whatever rectangle the caller passed. A mask with no non-zero pixel has no
    // box and is refused.
    zrkutil_mask_bounding_box(mask->plane[0], mask->pitch[0], ZRK_SIZE{mask->width, mask->height},
                              &in.roi, &found);
    if (!found) return kErrValue;
  }
  ZRK_RECT keep;
  if ((s = clip_region(in.roi, im.width, im.height, &keep)) != 0) return s;
  Planes planes;
  if ((s = image_planes(d, im, &planes)) != 0) return s;
  // run and resize_need treat any mode that is neither stretch nor letterbox as square, so an
  // unknown mode has to be stopped here.
  if (d->resize_mode < ZRKUTIL_RESIZE_STRETCH || d->resize_mode > ZRKUTIL_RESIZE_SQUARE ||
      d->fill < 0 || d->fill > 255) {
    return kErrValue;
  }
  NetShape shape;
  if ((s = read_shape(d->model, &shape)) != 0) return s;
  WorkPlan plan;
  if (!plan_work(d->max_width, d->max_height, shape, &plan)) return kErrOverflow;
  if (plan.total > d->work_bytes) return kErrBlock;
  uint8_t* residual = nullptr;
  if ((s = run(d, planes, ZRK_SIZE{im.width, im.height}, shape, plan, keep, mask, &residual)) != 0)
    return s;
  result->format = ZRK_IMG_MONO8;
  result->width = im.width;
  result->height = im.height;
  result->pitch[0] = im.width;
  // The result points into the instance's work area. The next Process call overwrites it, so the
  // caller must copy the pixels to keep them and must not free the pointer.
  result->plane[0] = residual;
  return 0;
}

}  // extern "C"
