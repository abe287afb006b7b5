// Layout, memory query, input checks and configuration of the 2-D sub-stage.
#include "codereader/pipeline/recg2d.h"

#include <string.h>

#include "codereader/code2d/code2d_image_buf.h"
#include "codereader/code2d/code2d_status.h"

namespace {

constexpr int64_t kInt64Max = INT64_MAX;

// x rounded up to 128; false past the signed 64-bit range.
bool round128(int64_t x, int64_t* out) {
  // The upper bound leaves room for the 127 added before masking; without it the sum could
  // overflow.
  if (x < 0 || x > kInt64Max - 127) return false;
  *out = (x + 127) & ~(int64_t)127;
  return true;
}

// Compares against the remaining room, so the test itself cannot overflow while the total is not
// negative. On false the total is unchanged.
bool add(int64_t* total, int64_t part) {
  if (part > kInt64Max - *total) return false;
  *total += part;
  return true;
}

}  // namespace

int32_t recg2d_get_handle_size(int64_t* bytes) {
  if (bytes == nullptr) return CR_ERR_NULL;
  *bytes = kRecg2dHandleBytes;
  return 0;
}

// Splits base into the down-sampling plane, the inversion plane and the result list, in that
// order. With a null base only bytes is written and the handle is left alone, though it must still
// be given.
int32_t recg2d_layout(Recg2dHandle* handle, int32_t width, int32_t height, uint8_t* base,
                      uint8_t* work, int64_t work_bytes, CodeRecgTraceWord* trace,
                      int64_t* bytes) {
  if (handle == nullptr || bytes == nullptr) return CR_ERR_NULL;
  if (width < 0 || height < 0 || work_bytes < 0) return CR_ERR_SIZE;
  code2d_trace(trace, 25100);
  int64_t plane = 0, list = 0, total = 0;
  // Each part is rounded separately, so both planes and the list start at multiples of 128 from
  // base. At 320 x 320 a plane is 102400 bytes, already a multiple, and the list starts at 204800.
  if (!round128((int64_t)width * height, &plane) ||
      !round128((int64_t)sizeof(CodeRecgResult2D) * kRecg2dMaxResults, &list) ||
      !add(&total, plane) || !add(&total, plane) || !add(&total, list))
    return CR_ERR_OVERFLOW;
  *bytes = total;
  if (base == nullptr) return 0;
  // The result list sits at the end of the areas, which have no spare bytes
  // to realign in; the branch work may lie anywhere (its carving aligns).
  if ((reinterpret_cast<uintptr_t>(base) & 7u) != 0) return CR_ERR_MISALIGNED;
  // Clears the configuration too, so recg2d_load_config and then recg2d_unpack_config have to run
  // after every binding.
  memset(handle, 0, sizeof(*handle));
  handle->max_width = width;
  handle->max_height = height;
  handle->downsampled = base;
  handle->inverted = base + plane;
  handle->results = reinterpret_cast<CodeRecgResult2D*>(base + 2 * plane);
  // Stored without a check; a null work is turned down later by recg2d_check_input.
  handle->work = work;
  handle->work_bytes = work_bytes;
  handle->trace = trace;
  return 0;
}

// Reports the largest single need, not the sum, so the users of this work must not hold it at the
// same time. bytes is written only on success.
int32_t recg2d_get_work_size(const Recg2dHandle*, int32_t width, int32_t height, uint32_t mask,
                             int64_t* bytes) {
  if (bytes == nullptr) return CR_ERR_NULL;
  const Code2dSize image{width, height};
  int64_t need = 0;
  // The image buffer sets the minimum, which applies even when the mask has neither 2-D bit.
  int32_t st = code2d_image_buf_size(&image, &need);
  if (st != 0) return st;
  const Code2dSize big{kRecg2dMaxRegion, kRecg2dMaxRegion};
  if (mask & kRecgDm) {
    // The largest Data Matrix need: a box that halves to the full side, read
    // from its shrunk copy (every larger box shrinks to no more).
    const Code2dSize twice{2 * kRecg2dMaxRegion, 2 * kRecg2dMaxRegion};
    int64_t dm = 0;
    st = dm_get_mem_size(&twice, &dm);
    if (st != 0) return st;
    if (dm > need) need = dm;
  }
  if (mask & kRecgQr) {
    uint64_t qr = 0;
    // 40 is the highest QR version and matches the version_limit set in recg2d_unpack_config.
    st = qr_get_mem_size(big, 40, &qr);
    if (st != 0) return st;
    // The QR size is unsigned, so it is checked before the cast to keep it from turning negative.
    if (qr > (uint64_t)kInt64Max) return CR_ERR_OVERFLOW;
    if ((int64_t)qr > need) need = (int64_t)qr;
  }
  *bytes = need;
  return 0;
}

// The candidate list must be non-null even if it is empty, as no count is passed here. Width and
// height of zero are accepted; negative ones are refused.
int32_t recg2d_check_input(const CodeRecgImage* image, const CodeRecgCandidate* candidates,
                           const int32_t* result_count, const Recg2dHandle* handle,
                           const CodeRecgResult2D* results) {
  if (image == nullptr || candidates == nullptr || result_count == nullptr ||
      handle == nullptr || results == nullptr || image->plane[0] == nullptr ||
      handle->downsampled == nullptr || handle->work == nullptr)
    return CR_ERR_NULL;
  if (image->format != 1) return CR_ERR_FORMAT;
  if (image->width > handle->max_width || image->height > handle->max_height)
    return CR_ERR_IMAGE_SIZE;
  if (image->width < 0 || image->height < 0) return CR_ERR_IMAGE_SIZE;
  if (image->stride[0] < image->width) return CR_ERR_STRIDE;
  return 0;
}

// Copies the raw values only. The branch settings stay as they were until recg2d_unpack_config
// derives them from this copy.
void recg2d_load_config(Recg2dHandle* handle, const uint32_t config[kRecgConfigKeys]) {
  if (handle == nullptr || config == nullptr) return;
  Recg2dConfig& c = handle->config;
  // Keys start at 1 while the array starts at 0.
  auto key = [config](uint32_t k) { return config[k - 1]; };
  c.waiting_time = key(kRecgKeyWaitingTime);
  c.type_mask = key(kRecgKeyType2d);
  c.app_mode = key(kRecgKeyAppMode);
  c.max_code_size = key(kRecgKeyMaxCodeSize);
  c.loc_code_num = key(kRecgKeyLocCodeNum);
  c.advance = key(kRecgKeyAdvanceParam);
  c.mirror = key(kRecgKeyMirrorMode);
  c.sample_level = key(kRecgKeySampleLevel);
  c.polarity = key(kRecgKeyCodePolarity);
  c.discrete = key(kRecgKeyDiscreteFlag);
  c.distortion = key(kRecgKeyDistortionFlag);
  c.rectangle = key(kRecgKeyRectangle);
}

// Splits the advance word into expert fields, then builds the Data Matrix and QR settings from
// them and the plain keys.
void recg2d_unpack_config(Recg2dHandle* handle) {
  if (handle == nullptr) return;
  const Recg2dConfig& c = handle->config;
  const uint32_t a = c.advance;
  Recg2dExpert e{};
  // Bit 0 is the master switch: without it every expert field stays 0, whatever the other bits
  // say. Example: 0x191 has bits 0, 4, 7 and 8 set, so qr_on is 1, dm_on is 0 and value is 3.
  if (a & 1u) {
    e.enabled = 1;
    e.field_a = (uint8_t)((a >> 1) & 3u);
    e.field_b = (uint8_t)((a >> 3) & 1u);
    e.qr_on = (uint8_t)((a >> 4) & 1u);
    e.dm_on = (uint8_t)((a >> 5) & 1u);
    e.value = (uint8_t)((a >> 7) & 7u);
    e.qr_word6 = (uint8_t)((a >> 18) & 1u);
    e.qr_word7 = (uint8_t)((a >> 19) & 1u);
    e.qr_word8 = (uint8_t)((a >> 20) & 3u);
    e.qr_word9 = (uint8_t)((a >> 22) & 1u);
    e.dm_rect = (uint8_t)((a >> 23) & 3u);
  }
  handle->expert = e;
  // Guards the division below against a sample level of 0.
  const uint32_t level = c.sample_level > 0 ? c.sample_level : 1;

  DmBranchConfig dm{};
  dm.app_mode = c.app_mode;
  dm.mirror_mode = c.mirror;
  dm.discrete = c.discrete;
  // Brought to down-sampled pixels: 1000 at level 3 becomes 333.
  dm.max_code_size = c.max_code_size / level;
  dm.polarity = c.polarity;
  // Both branches share the one expert value, each behind its own switch. With 0x191 the QR
  // morphology is 3 and this option stays 0.
  dm.option5 = e.dm_on ? e.value : 0;
  dm.rectangle = c.rectangle;  // the expert bits 23-24 are overwritten here
  handle->dm = dm;

  QrBranchConfig qr{};
  // Mode 2 is passed to the QR branch as 3; other modes go through unchanged.
  qr.mode = c.app_mode == 2 ? 3 : c.app_mode;
  qr.mirror = c.mirror;
  qr.version_limit = 40;
  qr.discrete = c.discrete;
  qr.distortion = c.distortion;
  // Only these two depend on qr_on. The three fields after the block need just the master switch.
  if (e.qr_on) {
    qr.morphology = e.value;
    qr.outline_search = e.qr_word6;
  }
  qr.option7 = e.qr_word7;
  qr.option8 = e.qr_word8;
  qr.extra_pass = e.qr_word9;
  // Only polarity 2 sets the QR flag; 0 and 1 both give 0, whereas the Data Matrix branch receives
  // the raw value.
  qr.polarity = c.polarity == 2 ? 1 : 0;
  handle->qr = qr;
}
