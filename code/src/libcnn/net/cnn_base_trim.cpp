// Blob-level int8 conversions: pick the launcher from the blob's type and
// packing, then update the record. The launchers touch only data.
#include <cstring>

#include "libcnn/layers_cuda/trim_fixed_point.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// N, C, H, W of a blob; the axes after the channels fold into H and W
// (5-D: H = l * h).
bool blob_nchw(const cnn_blob* b, int32_t* N, int32_t* C, int32_t* H, int32_t* W) {
  // Axes the blob lacks count as 1, so a blob without dimensions becomes 1x1x1x1.
  const int nd = b->ndims;
  if (nd > 5) return false;
  int64_t d[4] = {1, 1, 1, 1};
  if (nd > 0) d[0] = b->shape[0];
  if (nd > 1) d[1] = b->shape[1];
  // The last axis becomes W only from four axes on; with three, the third is H and W stays 1. A
  // 5-D shape 2x16x3x10x20 gives N 2, C 16, H 3 * 10 = 30 and W 20.
  if (nd > 2) {
    d[3] = nd > 3 ? b->shape[nd - 1] : 1;
    // At most two 32-bit factors are multiplied, which fits in 64 bits; the range check below then
    // guards the narrowing to int32_t.
    for (int i = 2; i < (nd > 3 ? nd - 1 : nd); ++i) d[2] *= b->shape[i];
  }
  for (int64_t v : d)
    if (v < 0 || v > INT32_MAX) return false;
  *N = (int32_t)d[0];
  *C = (int32_t)d[1];
  *H = (int32_t)d[2];
  *W = (int32_t)d[3];
  return true;
}

// The 17-word group record of a blob. A single group without an end covers
// every channel.
void fl_record(const cnn_blob* b, int32_t C, int32_t rec[CNN_FL_RECORD_WORDS]) {
  // Word 0 holds the group count, the lengths start at word 1 and the channel ends at word 9. This
  // layout is what the launchers receive, so the offsets must stay in step with them.
  rec[0] = b->fl_num;
  std::memcpy(rec + 1, b->fl, sizeof b->fl);
  std::memcpy(rec + 9, b->fl_end, sizeof b->fl_end);
  // C is the channel count taken from shape[1], which for a packed blob already includes the
  // padding channels.
  if (b->fl_num == 1 && rec[9] <= 0) rec[9] = C;
}

// Rewrites only the record, so it may run only once the data conversion has been launched
// successfully. The lengths and ends are cleared along with the type so that no later reader
// applies them to float data.
void mark_float(cnn_blob* b) {
  b->type = CNN_DT_FLT32;
  b->format = CNN_FORMAT_NCHW;
  b->fl_num = 0;
  std::memset(b->fl, 0, sizeof b->fl);
  std::memset(b->fl_end, 0, sizeof b->fl_end);
  b->real_channels = 0;
  b->reserved = 0;
}

int32_t bad_blob() {
  CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
  return CNN_STATUS_BAD_ARG;
}

// The two casts choose how the untyped device pointer is viewed without looking at blob->type;
// each caller must pick the one that fits the data.
int8_t* data8(const cnn_blob* b) { return static_cast<int8_t*>(b->gpu_data); }
float* data32(const cnn_blob* b) { return static_cast<float*>(b->gpu_data); }

// The alpha values of a bias/alpha blob: its second half when it has two
// channels, else all of it; *count receives how many there are.
const float* alpha_of(const cnn_blob* b, int32_t* count) {
  // The count is -1 for a shape that cannot be sized. On that path and on null data *count is left
  // unwritten, so callers must test the pointer first.
  const int32_t n = cnn_blob_count(b);
  if (b->gpu_data == nullptr || n < 0) return nullptr;
  // A 1x2x1x64 blob has n = 128, so the alphas start at element 64 and *count is 64. With any
  // other channel count all n values are alphas.
  if (b->ndims > 1 && b->shape[1] == 2) {
    *count = n / 2;
    return data32(b) + n / 2;
  }
  *count = n;
  return data32(b);
}

}  // namespace

extern "C" {

// Packs into tmp, then copies the result over gpu_data. Both buffers need cnn_blob_int8_size
// bytes, which can exceed the unpadded count because the channels are rounded up. The record
// changes only after both steps were queued without error.
int32_t CNN_BASE_zip_nchw_vec(cnn_blob* blob, void* tmp, qdev::cudaStream_t stream,
                              int32_t packing) {
  int32_t N, C, H, W;
  if (blob == nullptr || tmp == nullptr || blob->gpu_data == nullptr ||
      !blob_nchw(blob, &N, &C, &H, &W))
    return bad_blob();
  if (packing != CNN_VEC_ALIGN_4 && packing != CNN_VEC_ALIGN_32) {
    CNN_LOG_STEP("CNN_BASE_zip_nchw_vec", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  int32_t r = cnn_trim_zip_nchw_vec(data8(blob), static_cast<int8_t*>(tmp), N, C, H, W, blob->type,
                                    stream, packing);
  if (r != CNN_STATUS_OK) {
    CNN_LOG_STEP("CNN_BASE_zip_nchw_vec", r);
    return r;
  }
  // The packed data, padding channels included, goes back over the blob.
  const uint64_t bytes = cnn_blob_int8_size(blob, packing);
  // The copy goes on the same stream as the packing launch, so it reads tmp only after the packing
  // is done. It is asynchronous: tmp must stay allocated and untouched until the stream has passed
  // this point.
  const qdev::cudaError_t e = qdev::cudaMemcpyAsync(blob->gpu_data, tmp, (size_t)bytes,
                                                    qdev::cudaMemcpyDeviceToDevice, stream);
  if (e != qdev::cudaSuccess) {
    r = cnn_error_from_cuda(e);
    CNN_LOG_STEP("CNN_BASE_zip_nchw_vec", r);
    return r;
  }
  const int32_t step = packing == CNN_VEC_ALIGN_32 ? 32 : 4;
  // The true channel count is saved before shape[1] is overwritten with the rounded one. For C =
  // 33, vec4 stores 36 and vec32 stores 64, while real_channels keeps 33.
  blob->real_channels = C;
  blob->shape[1] = (C + step - 1) / step * step;
  blob->format = CNN_FORMAT_NCHW_VEC;
  blob->vec_align = packing;
  return CNN_STATUS_OK;
}

// Decodes by the packing argument and not by blob->vec_align, so the caller must pass the packing
// the data really has; anything but CNN_VEC_ALIGN_32 is read as vec4. The blob is left unchanged.
int32_t CNN_BASE_unzip_nchw_vec(const cnn_blob* blob, float* dst, qdev::cudaStream_t stream,
                                int32_t packing) {
  int32_t N, C, H, W;
  if (blob == nullptr || dst == nullptr || blob->gpu_data == nullptr ||
      !blob_nchw(blob, &N, &C, &H, &W))
    return bad_blob();
  int32_t rec[CNN_FL_RECORD_WORDS];
  // The whole group record is passed along, so blobs with several lengths can be decoded to float,
  // unlike in the int8 form below.
  fl_record(blob, C, rec);
  const int32_t r = packing == CNN_VEC_ALIGN_32
                        ? cnn_unzip_nchw_vec_tensor_core(data8(blob), dst, N, C, H, W, rec, stream)
                        : cnn_unzip_nchw_vec(data8(blob), dst, N, C, H, W, rec, stream);
  if (r != CNN_STATUS_OK) CNN_LOG_STEP("CNN_BASE_unzip_nchw_vec", r);
  return r;
}

int32_t CNN_BASE_unzip_nchw_vec_int8(const cnn_blob* blob, void* dst, int32_t target_fl,
                                     qdev::cudaStream_t stream, int32_t packing, int32_t ext) {
  int32_t N, C, H, W;
  if (blob == nullptr || dst == nullptr || blob->gpu_data == nullptr ||
      !blob_nchw(blob, &N, &C, &H, &W))
    return bad_blob();
  // A count of 0 is refused as well, since fl[0] is the one length used below.
  if (blob->fl_num != 1) {
    // Several lengths cannot become one plain int8 tensor here.
    CNN_LOG_STEP("CNN_BASE_unzip_nchw_vec_int8 fl_num > 1", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  // The difference is current minus target: going from 5 to 3 gives 2, and equal lengths give 0.
  const int32_t power = blob->fl[0] - target_fl;
  int8_t* out = static_cast<int8_t*>(dst);
  const int32_t r =
      packing == CNN_VEC_ALIGN_32
          ? cnn_unzip_nchw_vec_int8_tensor_core(data8(blob), out, N, C, H, W, power, stream, ext)
          : cnn_unzip_nchw_vec_int8(data8(blob), out, N, C, H, W, power, stream, ext);
  if (r != CNN_STATUS_OK) CNN_LOG_STEP("CNN_BASE_unzip_nchw_vec_int8", r);
  return r;
}

// Writes int8 codes with length fl to dst, choosing a launcher from the source type and the source
// and target packings. On success only blob->vec_align is updated; gpu_data, type and the lengths
// are left for the caller to handle.
int32_t CNN_BASE_Trim_int8_vec(cnn_blob* blob, void* dst, int32_t fl, qdev::cudaStream_t stream,
                               int32_t target_packing, int32_t ext) {
  int32_t N, C, H, W;
  if (blob == nullptr || dst == nullptr || blob->gpu_data == nullptr ||
      !blob_nchw(blob, &N, &C, &H, &W))
    return bad_blob();
  int8_t* out = static_cast<int8_t*>(dst);
  const bool to32 = target_packing == CNN_VEC_ALIGN_32;
  const bool to4 = target_packing == CNN_VEC_ALIGN_4;
  int32_t r;
  if (blob->type == CNN_DT_FLT32) {
    if (!to4 && !to32) {
      CNN_LOG_STEP("trans not implement", CNN_STATUS_NOT_SUPPORT);
      return CNN_STATUS_NOT_SUPPORT;
    }
    r = to32 ? cnn_trim_float2int8_vec_tensor_core(data32(blob), out, N, C, H, W, fl, stream, ext)
             : cnn_trim_float2int8_vec(data32(blob), out, N, C, H, W, fl, stream, ext);
  } else if (blob->type == CNN_DT_INT8) {
    const int32_t from = blob->vec_align;
    // With equal packings the launcher gets the full group record, so each group can have its own
    // length. The two repacking branches below pass just the difference fl[0] - fl, one value for
    // the whole blob; 7 to 5 gives 2.
    if ((to4 || to32) && from == target_packing) {
      int32_t rec[CNN_FL_RECORD_WORDS];
      fl_record(blob, C, rec);
      r = to32
              ? cnn_trim_fl_vec_tensor_core_cuda(data8(blob), out, N, C, H, W, rec, fl, stream, ext)
              : cnn_trim_reduce_fl_cuda(data8(blob), out, N, C, H, W, rec, fl, stream, ext);
    } else if (to4 && from == CNN_VEC_ALIGN_32) {
      r = cnn_trim_char_vec32_2_vec4(data8(blob), out, N, C, H, W, blob->fl[0] - fl, ext, stream);
      if (r != CNN_STATUS_OK) CNN_LOG_STEP("cnn_trim_char_vec32_2_vec4 error", r);
    } else if (to32 && from == CNN_VEC_ALIGN_4) {
      r = cnn_trim_char_vec4_2_vec32(data8(blob), out, N, C, H, W, blob->fl[0] - fl, ext, stream);
      if (r != CNN_STATUS_OK) CNN_LOG_STEP("cnn_trim_char_vec4_2_vec32 error", r);
    } else {
      CNN_LOG_STEP("trans not implement", CNN_STATUS_NOT_SUPPORT);
      return CNN_STATUS_NOT_SUPPORT;
    }
  } else {
    CNN_LOG_STEP("not implement", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  // A failed launch keeps the old packing on record, which still matches the source data.
  if (r == CNN_STATUS_OK) blob->vec_align = target_packing;
  return r;
}

// Converts the elements as one flat run, with no packing or channel rounding. The blob must hold
// fp32 data, as its type is not checked, and its record is not changed.
int32_t CNN_BASE_Trim_float2char(const cnn_blob* blob, void* dst, int32_t fl,
                                 qdev::cudaStream_t stream, int32_t ext) {
  if (blob == nullptr || dst == nullptr || blob->gpu_data == nullptr) return bad_blob();
  return cnn_trim_float2fixpt_vec_cuda(data32(blob), static_cast<int8_t*>(dst),
                                       cnn_blob_count(blob), fl, stream, ext);
}

int32_t CNN_BASE_Trim_char_fl(cnn_blob* blob, int32_t target_fl, qdev::cudaStream_t stream,
                              int32_t ext) {
  if (blob == nullptr || blob->gpu_data == nullptr) return bad_blob();
  // Source and destination are the same buffer, so the old codes are lost. The difference is
  // target minus current here, the reverse of CNN_BASE_unzip_nchw_vec_int8; keep each order with
  // its own launcher. The stored fl[0] is not updated, so that is left to the caller.
  return cnn_trim_char_fl_cuda(data8(blob), data8(blob), cnn_blob_count(blob),
                               target_fl - blob->fl[0], stream, ext);
}

int32_t CNN_BASE_trim_float2char_vec(cnn_blob* blob, void* dst, int32_t bits, int32_t fl,
                                     qdev::cudaStream_t stream) {
  if (bits != 8) {
    CNN_LOG_STEP("not implement", CNN_STATUS_NOT_SUPPORT);
    return CNN_STATUS_NOT_SUPPORT;
  }
  if (blob == nullptr || dst == nullptr || blob->gpu_data == nullptr) return bad_blob();
  const int32_t count = cnn_blob_count(blob);
  // The length fl is not passed to this launcher; it has no part in the conversion and is only
  // recorded at the end.
  int32_t r = cnn_trim_float2char_vec_cuda(data32(blob), static_cast<int8_t*>(dst), count, stream);
  if (r == CNN_STATUS_OK) {
    // One byte per element is copied back, so the codes fill the first quarter of what was the
    // fp32 data.
    const qdev::cudaError_t e = qdev::cudaMemcpyAsync(blob->gpu_data, dst, (size_t)count,
                                                      qdev::cudaMemcpyDeviceToDevice, stream);
    if (e != qdev::cudaSuccess) r = cnn_error_from_cuda(e);
  }
  if (r != CNN_STATUS_OK) {
    CNN_LOG_STEP("cnn_trim_float2char", r);
    return r;
  }
  // The record switches to a single int8 group covering all channels, and only after the copy was
  // queued; an earlier failure leaves it describing floats. The packing in vec_align is not set
  // here.
  blob->type = CNN_DT_INT8;
  blob->format = CNN_FORMAT_NCHW_VEC;
  blob->fl_num = 1;
  blob->fl[0] = fl;
  blob->fl_end[0] = blob->shape[1];
  blob->real_channels = blob->shape[1];
  return CNN_STATUS_OK;
}

int32_t CNN_BASE_trim_params_char2float(cnn_blob* blob, int32_t fl, qdev::cudaStream_t stream) {
  if (blob == nullptr || blob->gpu_data == nullptr) return bad_blob();
  // The conversion runs in place over 4-byte elements, so the buffer does not grow. The record is
  // marked float only on success, because a second conversion would scale the values again.
  const int32_t r = cnn_trim_fl_float_cuda(data32(blob), fl, cnn_blob_count(blob), stream);
  if (r != CNN_STATUS_OK) {
    CNN_LOG_STEP("CNN_BASE_trim_params_char2float", r);
    return r;
  }
  mark_float(blob);
  return CNN_STATUS_OK;
}

int32_t CNN_BASE_trim_params_char2float_plain(cnn_blob* blob, int32_t fl,
                                              qdev::cudaStream_t stream) {
  if (blob == nullptr || blob->gpu_data == nullptr) return bad_blob();
  const int32_t count = cnn_blob_count(blob);
  // The same two-channel test as in alpha_of, so both must agree on the layout. A 1x2x1x64 blob
  // passes 64 with flag 1, while a 1x64 blob passes 64 with flag 0.
  const bool halves = blob->ndims > 1 && blob->shape[1] == 2;
  const int32_t r = cnn_trim_splite_alpha_cuda(data32(blob), fl, halves ? count / 2 : count,
                                               halves ? 1 : 0, stream);
  if (r != CNN_STATUS_OK) {
    CNN_LOG_STEP("CNN_BASE_trim_params_char2float", r);
    return r;
  }
  mark_float(blob);
  return CNN_STATUS_OK;
}

int32_t CNN_BASE_trim_params_char2float_blob(cnn_blob* weights, const cnn_blob* bias_alpha,
                                             int32_t fl, qdev::cudaStream_t stream) {
  if (weights == nullptr || bias_alpha == nullptr || weights->gpu_data == nullptr)
    return bad_blob();
  int32_t alphas = 0;
  const float* alpha = alpha_of(bias_alpha, &alphas);
  const int32_t count = cnn_blob_count(weights);
  const int32_t filters = weights->ndims > 0 ? weights->shape[0] : 1;
  if (alpha == nullptr || count <= 0 || filters <= 0) return bad_blob();
  // The number of values that share one alpha. Weights of 64x3x3x3 have count 1728 and inner 27,
  // so the last value uses alpha 1727 / 27 = 63 and at least 64 alphas are needed.
  const int32_t inner = count / filters > 0 ? count / filters : 1;
  // One alpha per filter; the last value must not reach past the alpha values.
  if ((count - 1) / inner >= alphas) return bad_blob();
  const int32_t r = cnn_trim_fl_float_alpha_cuda(data32(weights), alpha, fl, count, inner, stream);
  if (r != CNN_STATUS_OK) {
    CNN_LOG_STEP("CNN_BASE_trim_params_char2float", r);
    return r;
  }
  mark_float(weights);
  return CNN_STATUS_OK;
}

int32_t CNN_BASE_trim_params_char2float_range(cnn_blob* weights, const cnn_blob* alpha_blob,
                                              int32_t fl, int32_t groups,
                                              qdev::cudaStream_t stream) {
  if (weights == nullptr || alpha_blob == nullptr || weights->gpu_data == nullptr ||
      weights->ndims < 4)
    return bad_blob();
  int32_t alphas = 0;
  const float* alpha = alpha_of(alpha_blob, &alphas);
  const int32_t count = cnn_blob_count(weights);
  const int64_t d1 = weights->shape[1];
  // Multiplied in 64 bits so that the INT32_MAX test below sees the true product before it is
  // narrowed for the launcher.
  const int64_t inner = (int64_t)weights->shape[2] * weights->shape[3];
  // Rejecting count / groups of 0 here also protects the bound below, which divides by it. Weights
  // of 64x32x3x3 in 2 groups have count 18432 and 9216 per group, so (18431 / 9216 + 1) * 32 = 64
  // alphas are needed.
  if (alpha == nullptr || count <= 0 || groups <= 0 || count / groups <= 0 || d1 <= 0 ||
      inner <= 0 || inner > INT32_MAX)
    return bad_blob();
  // The last value reads alpha[(count - 1) / (count / groups) * d1 + d1 - 1] at most.
  if (((count - 1) / (count / groups) + 1) * d1 > alphas) return bad_blob();
  const int32_t r = cnn_trim_fl_float_channel_alpha_cuda(
      data32(weights), alpha, fl, count, (int32_t)inner, (int32_t)d1, groups, stream);
  if (r != CNN_STATUS_OK) {
    CNN_LOG_STEP("CNN_BASE_trim_params_char2float", r);
    return r;
  }
  mark_float(weights);
  return CNN_STATUS_OK;
}

int32_t CNN_BASE_add_bias_alpha_trim_vec(const float* acc, const float* bias, const float* alpha,
                                         int8_t* out, int32_t n, int32_t c, int32_t h, int32_t w,
                                         int32_t bias_flag, int32_t relu_flag,
                                         qdev::cudaStream_t stream, int32_t vec_align,
                                         int32_t ext) {
  // The argument order differs from this function's own: out comes second, before bias and alpha,
  // and the stream comes before vec_align.
  return cnn_trim_fl_bias_cuda(acc, out, bias, alpha, n, c, h, w, bias_flag, relu_flag, stream,
                               vec_align, ext);
}

}  // extern "C"
