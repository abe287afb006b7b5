/*
 * Turns the callers' segmentation records into calls on the flaw module and looks after the
 * module's model and instance. A model is built from a kept copy of its bytes. A run checks the
 * record, clips the ROI, makes or reuses a fitting instance, sets the current parameters and hands
 * the record over. The instance is tied to its model, worker pool, device context and memory
 * source, so a change in one of them makes a new one. The class map query works on the instance of
 * an earlier run and never remakes it.
 */
#include "src/Algorithms/segment/zrk_segment.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "src/Algorithms/include/tql_algo_status.h"
#include "zrkcnn/flaw/zrkcnn_flaw.h"
#if TQL_SEGMENT_GPU
#include "zrkcnn/flaw/twin/cuda_helpers.h"
#endif

// Records go to the module by address with no conversion, so sizes that drift apart have to stop
// the build.
static_assert(sizeof(TQL_SEGMENT_INPUT) == sizeof(ZRKCNN_FLAW_MASKED_IN), "code 2 input");
static_assert(sizeof(TQL_SEGMENT_OUTPUT) == sizeof(ZRKCNN_FLAW_MASK_OUT), "code 2 output");
static_assert(sizeof(TQL_SEGMENTV2_INPUT) == sizeof(ZRKCNN_FLAW_MASKED_CLASS_IN), "code 4 input");
// Equal sizes would not reveal a field that moved inside the record, so the table's place is
// pinned as well.
static_assert(offsetof(TQL_SEGMENTV2_INPUT, class_table) ==
                  offsetof(ZRKCNN_FLAW_MASKED_CLASS_IN, class_table),
              "code 4 class table");
static_assert(sizeof(TQL_SEGMENTV2_OUTPUT) == sizeof(ZRKCNN_FLAW_CLASS_OUT), "code 4 output");
static_assert(sizeof(TQL_SEGMENTV2_CLASS_INPUT) == sizeof(ZRKCNN_FLAW_PLANE_IN), "code 5 input");
static_assert(sizeof(TQL_SEGMENTV2_CLASS_OUTPUT) == sizeof(ZRKCNN_FLAW_PLANE_OUT), "code 5 output");

namespace {

// Both limits are themselves accepted: 50 and 20000 pass, 49 and 20001 give TQL_ALGO_ST_SIZE.
constexpr int32_t kMinSide = 50;
constexpr int32_t kMaxSide = 20000;
constexpr int32_t kSegmentParams = 105;
constexpr int32_t kSegmentV2Params = 108;
constexpr int32_t kOneClass = 1;
constexpr int32_t kNoMemory = TQL_ALGO_E_NOMEM;

// A trace of its own for the model-level calls, which keep nothing.
struct Trace {
  // The trace record below holds the addresses of step and scratch, so a copied Trace would still
  // point into the original. Use it in place.
  int32_t step = 0;
  alignas(8) uint8_t scratch[64] = {};  // the module keeps a pointer in it
  ZRKCNN_FLAW_TRACE t{&step, scratch, sizeof(scratch)};
};

#if TQL_SEGMENT_GPU
// The GPU twin runs on the first engine's context, one per handle, laid in a
// host block of the holder.
int32_t flaw_context_size(uint64_t* bytes, uint32_t* alignment) {
  // The outputs are written on success alone.
  ZRKCNN_FLAW_MEM_TAB e{};
  const int32_t st = ZRKCNN_FLAW_CudaGetMemSize(&e);
  if (st != 0) return st;
  *bytes = e.size;
  *alignment = e.alignment;
  return 0;
}

int32_t flaw_context_create(void* block, uint64_t bytes, void** context) {
  // The query is repeated to have the entry's other fields filled by the module; size and base are
  // then replaced with those of the holder's block.
  ZRKCNN_FLAW_MEM_TAB e{};
  const int32_t st = ZRKCNN_FLAW_CudaGetMemSize(&e);
  if (st != 0) return st;
  e.size = bytes;
  e.base = block;
  return ZRKCNN_FLAW_CudaCreate(&e, context);
}

void flaw_context_release(void* context) { ZRKCNN_FLAW_CudaRelease(context); }

const TQL_DeviceContextKind kFlawContext = {flaw_context_size, flaw_context_create,
                                            flaw_context_release};
#else
// The CPU twin asks for a context it does not use.
int g_no_context;
#endif

}  // namespace

// The flaw model built from the handle's copy of the bytes.
class ZrkSegmentModel : public CTQL_AlgorithmModel {
 public:
  // The table goes back to the allocator it was granted from, and before bytes_ is destroyed,
  // since a destructor's body runs ahead of its members' destruction.
  ~ZrkSegmentModel() override {
    if (granted_) TQL_FreeEngineTable(tab_, ZRK_MEM_TAB_COUNT, memory_);
  }
  // memory: device blocks for the device-space entries (GPU build), null
  // for host only.
  static int32_t Load(const std::vector<uint8_t>& bytes, std::unique_ptr<ZrkSegmentModel>* out,
                      const TQL_DeviceAllocator* memory) {
    // Every early return below destroys m and, through its destructor, whatever was granted; the
    // caller's pointer is set on success alone.
    std::unique_ptr<ZrkSegmentModel> m(new (std::nothrow) ZrkSegmentModel);
    if (!m) return kNoMemory;
    m->memory_ = memory;
    // The module is given the address of this copy, so it is kept for the life of the model and
    // not resized.
    if (TQL_KeepModelBytes(bytes, &m->bytes_) != 0) return kNoMemory;
    // The module takes the size as int32_t, so a larger one must stop before the cast.
    if (m->bytes_.size() > (size_t)INT32_MAX) return TQL_ALGO_ST_PARAM;
    ZRKCNN_FLAW_MODEL_PARAM p{m->bytes_.data(), (int32_t)m->bytes_.size()};
    Trace tr;
    memset(m->tab_, 0, sizeof(m->tab_));
    int32_t st = ZRKCNN_FLAW_GetModelMemSize(&p, m->tab_, &tr.t);
    if (st != 0) return st;
    if (TQL_GrantEngineTable(m->tab_, ZRK_MEM_TAB_COUNT, memory) != 0) return kNoMemory;
    // Set ahead of the create call, so that a failing create still gives the table back.
    m->granted_ = true;
    if ((st = ZRKCNN_FLAW_CreateModel(&p, m->tab_, &m->handle_, &tr.t)) != 0) return st;
    *out = std::move(m);
    return 0;
  }
  void* Handle() const { return handle_; }

 private:
  const TQL_DeviceAllocator* memory_ = nullptr;
  std::vector<uint8_t> bytes_;
  ZRK_MEM_TAB tab_[ZRK_MEM_TAB_COUNT];
  bool granted_ = false;
  void* handle_ = nullptr;
};

CZRKSegment::CZRKSegment(int32_t type, int32_t device_type)
    : CTQL_BaseAlgorithm(type, device_type) {
  // A zeroed table lets Release run on a handle that never made an instance.
  memset(tab_, 0, sizeof(tab_));
}

// Runs before the base class is destroyed, while the things the instance was made on can still be
// there.
CZRKSegment::~CZRKSegment() { Release(); }

int32_t CZRKSegment::ParamDescriptionId() const {
  return Type() == TQL_ALGORITHM_SEGMENT_V2 ? kSegmentV2Params : kSegmentParams;
}

int32_t CZRKSegment::BuildModel(const std::vector<uint8_t>& bytes, int32_t /*model_type*/,
                                std::unique_ptr<CTQL_AlgorithmModel>* model) {
  const TQL_DeviceAllocator* memory = nullptr;
#if TQL_SEGMENT_GPU
  CTQL_DeviceContext* holder = DeviceContext();
  if (!holder) return TQL_ALGO_E_NO_DEVICE;
  memory = holder->Allocator();
#endif
  std::unique_ptr<ZrkSegmentModel> m;
  const int32_t st = ZrkSegmentModel::Load(bytes, &m, memory);
  if (st != 0) return st;
  *model = std::move(m);
  return 0;
}

// Clearing made_on_ matters as much as freeing: a new model may be allocated at the old one's
// address, and Ensure, which compares pointers, would then take the stale instance for a fit.
void CZRKSegment::OnModelChanged() { Release(); }

void CZRKSegment::Release() {
  // The instance is destroyed while its blocks are still granted. The table is then returned
  // through memory_, which is why memory_ is cleared after it. A second call finds flaw_ null and
  // granted_ false and frees nothing.
  if (flaw_) ZRKCNN_FLAW_Destroy(flaw_, &trace_);
  flaw_ = nullptr;
  TQL_ResetEngineTable(tab_, ZRK_MEM_TAB_COUNT, memory_, &granted_);
  memory_ = nullptr;
  context_ = nullptr;
  made_on_ = nullptr;
  made_with_ = nullptr;
  made_width_ = made_height_ = made_channels_ = 0;
}

// Leaves flaw_ ready for the given size. An instance made for 90 x 70 also serves 64 x 64; a
// request for 60 x 100 on the same model then remakes it at 90 x 100, so alternating sizes soon
// stop causing remakes.
int32_t CZRKSegment::Ensure(const ZrkSegmentModel* model, int32_t width, int32_t height,
                            int32_t channels) {
  if (!model || !model->Handle()) return TQL_ALGO_ST_NULL;
  ZRKTHREAD_HANDLE pool = WorkerPool();
  const int32_t threads = pool ? std::max(1, ThreadCount()) : 1;
  const TQL_DeviceAllocator* memory = nullptr;
  void* context = nullptr;
#if TQL_SEGMENT_GPU
  CTQL_DeviceContext* holder = DeviceContext();
  if (!holder) return TQL_ALGO_E_NO_DEVICE;
  const int32_t made = holder->Context(&kFlawContext, &context);
  if (made != 0) return made;
  memory = holder->Allocator();
#else
  // A fixed address, so in this build the context comparison below does not by itself force a
  // remake.
  context = &g_no_context;
#endif
  if (flaw_ && made_on_ == model && made_with_ == pool && made_channels_ == channels &&
      context_ == context && memory_ == memory && width <= made_width_ &&
      height <= made_height_) {
    return 0;
  }
  // Taken before Release, which zeroes the made sizes. Sizes reached on another model are not
  // carried over.
  const int32_t w = std::max(width, made_on_ == model ? made_width_ : 0);
  const int32_t h = std::max(height, made_on_ == model ? made_height_ : 0);
  Release();
  memory_ = memory;
  context_ = context;
  ZRKCNN_FLAW_CREATE_PARAM p;
  memset(&p, 0, sizeof(p));
  p.max_height = h;
  p.max_width = w;
  p.channels = channels;
  p.flags = 1;
  p.gpu_context = context;
  p.model = model->Handle();
  p.gpu_budget = 1ull << 30;
  p.threads = (uint32_t)(threads > 1 ? threads : 1);
  p.pool = threads > 1 ? pool : nullptr;
  // If the query fails, flaw_ is still null and granted_ false, so the next call starts over and
  // its Release clears the table.
  int32_t st = ZRKCNN_FLAW_GetMemSize(&p, tab_, &trace_);
  if (st != 0) return st;
  if (TQL_GrantEngineTable(tab_, ZRK_MEM_TAB_COUNT, memory_) != 0) {
    Release();
    return kNoMemory;
  }
  // Set before the create, so that Release returns the blocks if it fails.
  granted_ = true;
  // A local handle keeps flaw_ null until the create has succeeded, so Release has no half-made
  // instance to destroy.
  void* handle = nullptr;
  if ((st = ZRKCNN_FLAW_Create(&p, tab_, &handle, &trace_)) != 0) {
    Release();
    return st;
  }
  flaw_ = handle;
  made_on_ = model;
  made_with_ = pool;
  made_width_ = w;
  made_height_ = h;
  made_channels_ = channels;
  return 0;
}

// Needs the instance from Ensure. It runs before each image, so changed parameters take effect
// without a remake. The count grows with each pair and ends at 3, or at 4 for V2, which adds
// MinScore.
int32_t CZRKSegment::ApplyKeys() {
  const CTQL_ParamList* p = Params();
  if (!p) return 0;
  ZRKCNN_FLAW_KEY_CONFIG keys;
  memset(&keys, 0, sizeof(keys));
  keys.pairs[keys.count++] = {ZRKCNN_FLAW_KEY_SAMPLE_INTERVAL, p->Int("SampleInterval", 2)};
  keys.pairs[keys.count++] = {ZRKCNN_FLAW_KEY_IMG_PAD_TYPE, p->Int("ImgPadType", 0)};
  keys.pairs[keys.count++] = {ZRKCNN_FLAW_KEY_ALG_RUN_MODE, p->Int("AlgRunMode", 1)};
  if (Type() == TQL_ALGORITHM_SEGMENT_V2) {
    keys.pairs[keys.count++] = {ZRKCNN_FLAW_KEY_MIN_SCORE, p->Int("MinScore", 60)};
  }
  return ZRKCNN_FLAW_SetConfig(flaw_, ZRKCNN_FLAW_CFG_KEY_LIST, &keys, (int32_t)sizeof(keys));
}

// Both callers pass the same rectangle as roi and clipped, so roi must be read in full before
// clipped is written. With flag 1 the region selects the pixels and the ROI passes through
// unclipped; with flag 0 the region is not looked at.
int32_t CZRKSegment::CheckRun(const ZRK_IMAGE* image, const ZRK_RECT& roi, const ZRK_IMAGE* region,
                              int32_t flag, ZRK_RECT* clipped) {
  if (!image) return TQL_ALGO_ST_NULL;
  if (image->width < kMinSide || image->height < kMinSide || image->width > kMaxSide ||
      image->height > kMaxSide) {
    return TQL_ALGO_ST_SIZE;
  }
  if (flag != 0 && flag != 1) return TQL_ALGO_ST_PARAM;
  if (flag == 1) {
    if (!region) return TQL_ALGO_ST_NULL;
    if (region->format != ZRK_IMG_MONO8) return TQL_ALGO_ST_FORMAT;
    if (region->width != image->width || region->height != image->height) return TQL_ALGO_ST_SIZE;
    *clipped = roi;
    return 0;
  }
  // The sums are 64-bit, so a large x plus width cannot overflow, and a negative width or height
  // counts as 0. On a 90 x 70 image {-10, 20, 60, 100} gives l = 0, t = 20, r = 50, b = 70, which
  // is stored as {0, 20, 50, 50}.
  const int64_t l = std::max<int64_t>(0, roi.x), t = std::max<int64_t>(0, roi.y);
  const int64_t r = std::min<int64_t>(image->width, (int64_t)roi.x + std::max(0, roi.width));
  const int64_t b = std::min<int64_t>(image->height, (int64_t)roi.y + std::max(0, roi.height));
  if (r <= l || b <= t) return TQL_ALGO_ST_ROI;
  *clipped = ZRK_RECT{(int32_t)l, (int32_t)t, (int32_t)(r - l), (int32_t)(b - t)};
  return 0;
}

// Works without a loaded model. The returned text belongs to the handle: the next query overwrites
// it, and it goes with the handle.
int32_t CZRKSegment::ModelInfo(const TQL_SEGMENT_MODEL_INFO_INPUT& in,
                               TQL_SEGMENT_MODEL_INFO_OUTPUT* out) {
  try {
    class_text_.assign(TQL_SEGMENT_CLASS_TEXT_BYTES, '\0');
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  // Set before the input is checked, so a refused query still leaves an empty string and a count
  // of 0.
  out->model_kind = -1;
  out->class_names = class_text_.data();
  out->class_count = 0;
  if (!in.model || in.model_size < 1 || in.model_size > INT32_MAX) return TQL_ALGO_ST_NULL;
  ZRKCNN_FLAW_MODEL_PARAM p{const_cast<uint8_t*>(in.model), (int32_t)in.model_size};
  ZRKCNN_FLAW_MODEL_INFO info{-1, class_text_.data(), 0};
  Trace tr;
  const int32_t st = ZRKCNN_FLAW_GetModelInfo(&p, &info, &tr.t);
  // Ends the text even if the module filled the whole buffer.
  class_text_.back() = '\0';
  // The kind is taken on failure too, where it stays -1 unless the module wrote it; the count is
  // not.
  out->model_kind = info.model_type;
  out->class_count = st == 0 ? info.class_count : 0;
  return st;
}

int32_t CZRKSegment::RunProcess(int32_t code, void* input, void* output) {
  const ZrkSegmentModel* model = ModelAs<ZrkSegmentModel>();
  switch (code) {
    case TQL_SEGMENT_CODE_ONE_CLASS: {
      // A copy, so that clipping leaves the caller's ROI as it was given.
      TQL_SEGMENT_INPUT in = *static_cast<const TQL_SEGMENT_INPUT*>(input);
      TQL_SEGMENT_OUTPUT* out = static_cast<TQL_SEGMENT_OUTPUT*>(output);
      // Checked ahead of Ensure, so a refused record does not cost a remake of the instance.
      int32_t st = CheckRun(in.image, in.roi, in.region, in.region_flag, &in.roi);
      if (st != 0) return st;
      // A model of several classes is refused by the module itself (0x10206000).
      const int32_t channels = in.image->format == ZRK_IMG_MONO8 ? 1 : 3;
      if ((st = Ensure(model, in.image->width, in.image->height, channels)) != 0) return st;
      if ((st = ApplyKeys()) != 0) return st;
      st = ZRKCNN_FLAW_Process(flaw_, code, &in, (int32_t)sizeof(in), out, (int32_t)sizeof(*out),
                               &trace_);
      if (st != 0) return st;
      out->class_count = kOneClass;
      return 0;
    }
    case TQL_SEGMENT_CODE_CLASSES: {
      TQL_SEGMENTV2_INPUT in = *static_cast<const TQL_SEGMENTV2_INPUT*>(input);
      int32_t st = CheckRun(in.image, in.roi, in.region, in.region_flag, &in.roi);
      if (st != 0) return st;
      const int32_t channels = in.image->format == ZRK_IMG_MONO8 ? 1 : 3;
      if ((st = Ensure(model, in.image->width, in.image->height, channels)) != 0) return st;
      if ((st = ApplyKeys()) != 0) return st;
      return ZRKCNN_FLAW_Process(flaw_, code, &in, (int32_t)sizeof(in), output,
                                 (int32_t)sizeof(TQL_SEGMENTV2_OUTPUT), &trace_);
    }
    case TQL_SEGMENT_CODE_CLASS_MAP:
      // Ensure is left out on purpose: a remake would destroy the instance that the class run
      // used.
      if (!flaw_) return TQL_ALGO_ST_NULL;  // no class run yet
      return ZRKCNN_FLAW_Process(flaw_, code, input, (int32_t)sizeof(TQL_SEGMENTV2_CLASS_INPUT),
                                 output, (int32_t)sizeof(TQL_SEGMENTV2_CLASS_OUTPUT), &trace_);
    case TQL_SEGMENT_CODE_MODEL_INFO:
      return ModelInfo(*static_cast<const TQL_SEGMENT_MODEL_INFO_INPUT*>(input),
                       static_cast<TQL_SEGMENT_MODEL_INFO_OUTPUT*>(output));
    default:
      return TQL_ALGO_E_UNSUPPORTED;
  }
}

// Gives null when memory runs out; otherwise the caller owns the object.
CTQL_BaseAlgorithm* CreateZRKSegment(int32_t algorithm_type, int32_t device_type) {
  return new (std::nothrow) CZRKSegment(algorithm_type, device_type);
}
