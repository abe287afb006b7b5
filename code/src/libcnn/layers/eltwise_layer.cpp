// Eltwise: two or more inputs of one shape combined element by element
// (product, weighted sum, maximum). Float inputs on the fp32 launchers;
// packed int8 inputs rescaled to the output's fixed-point length, with an
// int8 or a float result.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/layer_blob_desc.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers/layer_fail.h"
#include "libcnn/layers/layer_operation.h"
#include "libcnn/layers/layer_records.h"
#include "libcnn/layers/layer_stream_copy.h"
#include "libcnn/layers/layer_value_list.h"
#include "libcnn/layers_cuda/eltwise_layer_cuda.h"
#include "libcnn/layers_cuda/trim_kernel.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"

namespace {

// The coefficient block and the per-input layout buffers hold this many.
constexpr int32_t kMaxInputs = 32;

enum { OP_PROD = CNN_OP_PROD, OP_SUM = CNN_OP_SUM, OP_MAX = CNN_OP_MAX };

// Parsing fills the host side of this record and the finish step adds the device copies. The
// forwards only read it: forward_int8 takes the weights from coeff on the host, while the float
// sum takes them from device memory.
struct eltwise_model {
  int32_t operation;
  float coeff[kMaxInputs];
  void* coeff_device;
  void* coeff_device_half;
  // Meaningful only while has_fl is nonzero. Otherwise the shape step derives the output length
  // from the inputs.
  int32_t fl_layer_out;
  // Zero turns an int8 layer's result into fp32 in NCHW, and any other value keeps packed int8.
  // Float inputs ignore it.
  int32_t quanti_out;
  int32_t negative_expand;
  int32_t has_fl;  // fl_layer_out was read
};

// layout_buffer is filled by creation only for int8 inputs, one device buffer for each.
// forward_int8 writes an input there when it cannot be read as it stands.
struct eltwise_instance {
  eltwise_model* model;
  void* layout_buffer[kMaxInputs];
};

// Fixed sizes reserved for the two records and for one coefficient block. The assertions below
// stop the build if a record outgrows its reservation, so a new field may require a larger
// constant here.
constexpr uint64_t kModelBytes = 256;
constexpr uint64_t kInstanceBytes = 512;
constexpr uint64_t kCoeffBytes = 128;
static_assert(sizeof(eltwise_model) <= kModelBytes, "eltwise_model");
static_assert(sizeof(eltwise_instance) <= kInstanceBytes, "eltwise_instance");
static_assert(sizeof(float) * kMaxInputs == kCoeffBytes, "coefficient block");

// What the launchers run, by operation and element type: the input counts
// (bit k: k inputs) and whether the result must be int8. Model sizing and
// creation read it for any type, instance sizing, creation, reshape and
// process for the inputs' type, so a layer the engine cannot run is refused
// at once and with one status.
struct eltwise_limit {
  int32_t operation;
  bool int8;
  uint32_t counts;
  bool int8_out_only;
};
// Builds a mask with bits lo to hi set. For lo = 2 and hi = 4, (1 << 5) - 1 = 31 and clearing the
// bits below 2 leaves 28, which accepts 2, 3 or 4 inputs. The case hi >= 31 is separate because
// shifting a 32-bit value by 32 is undefined.
constexpr uint32_t counts_from(int32_t lo, int32_t hi) {
  return (hi >= 31 ? ~0u : (1u << (hi + 1)) - 1u) & ~((1u << lo) - 1u);
}
constexpr eltwise_limit kLimits[] = {
    {OP_PROD, false, (1u << 2) | (1u << 4), false},
    {OP_SUM, false, counts_from(2, kEltwiseMaxFloatInputs), false},
    {OP_MAX, false, 1u << 2, false},
    {OP_PROD, true, 1u << 2, true},
    {OP_SUM, true, counts_from(2, kEltwiseMaxInt8Inputs), false},
    {OP_MAX, true, 1u << 2, false},
};

// type < 0: any element type.
int32_t check_limits(const eltwise_model* m, int32_t inputs, int32_t type) {
  // One fitting row is enough, and each continue drops a row that does not fit. With type < 0 the
  // element type and the int8-result rule are skipped, so a product of 3 inputs is refused as
  // early as parsing, while a product of 4 passes there and is refused later if the inputs prove
  // to be int8.
  for (const eltwise_limit& l : kLimits) {
    if (l.operation != m->operation) continue;
    if (type >= 0 && l.int8 != (type == CNN_DT_INT8)) continue;
    // The range test has to come before the shift, which is undefined for a negative count or one
    // of 32 and more.
    if (inputs < 0 || inputs > 31 || (l.counts & (1u << inputs)) == 0) continue;
    if (type >= 0 && l.int8_out_only && m->quanti_out == 0) continue;
    return CNN_STATUS_OK;
  }
  return CNN_LAYER_STEP_FAIL("eltwise operation, inputs or type not support",
                             CNN_STATUS_NOT_SUPPORT);
}

// Elements per channel: the product of the dimensions after the second. A shape of 2 x 16 x 8 x 8
// gives 64, and a blob of one or two dimensions gives 1 because the loop does not run.
int64_t spatial(const cnn_blob* b) {
  int64_t s = 1;
  for (int32_t i = 2; i < b->ndims; ++i) s *= b->shape[i];
  return s;
}

// Runs one launcher chosen by operation. The output's type and format are copied from input 0 only
// after the launch succeeds, so a failure leaves the output's description alone.
int32_t forward_float(const eltwise_model* m, cnn_layer* layer, const void* const* in, void* out,
                      int32_t n, int32_t c, int32_t S) {
  const int32_t N = layer->input_blobs_num;
  const int32_t type = layer->output_blobs[0].type;
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  int32_t r;
  if (m->operation == OP_PROD) {
    r = cnn_eltwise_prod_forward_cuda(in, out, nullptr, 0, nullptr, nullptr, nullptr, n, c, S, N,
                                      type, stream);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_eltwise_prod_forward_cuda", r);
  } else if (m->operation == OP_SUM) {
    // The sum launcher is handed device memory, so the coefficients come from the buffers of the
    // finish step and not from m->coeff.
    const float* coeff =
        static_cast<const float*>(type == CNN_DT_FLT16 ? m->coeff_device_half : m->coeff_device);
    r = cnn_eltwise_sum_forward_cuda_fp32(in, out, coeff, 0, nullptr, nullptr, nullptr, n, c, S, N,
                                          type, stream);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_eltwise_sum_forward_cuda", r);
  } else {
    r = cnn_eltwise_max_forward_cuda(in, out, 0, nullptr, nullptr, nullptr, n, c, S, N, type,
                                     stream);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_eltwise_max_forward_cuda", r);
  }
  cnn_blob* o = &layer->output_blobs[0];
  o->type = layer->input_blobs[0]->type;
  o->format = layer->input_blobs[0]->format;
  return CNN_STATUS_OK;
}

// Brings the inputs into the layer's packing, works out a factor for each that moves its codes to
// the output length, then launches the kernel for the operation and result type. The array in is
// changed on the way, so the caller must pass one it can give up.
int32_t forward_int8(const eltwise_instance* inst, cnn_layer* layer, const void** in, void* out,
                     int32_t n, int32_t c, int32_t S) {
  const eltwise_model* m = inst->model;
  const int32_t N = layer->input_blobs_num;
  const int32_t vec = CNN_BASE_get_vec_align(layer->desc->hw_type);
  const qdev::cudaStream_t stream = cnn_layer_stream(layer);
  const int32_t ext = m->negative_expand;
  // The shape step stores this length in the output blob, so it has to run before any forward.
  const int32_t fl_out = layer->output_blobs[0].fl[0];
  float s[4];
  int32_t fl[4];
  for (int32_t i = 0; i < N; ++i) {
    cnn_blob* b = layer->input_blobs[i];
    fl[i] = b->fl[0];
    if (b->vec_align != vec || b->fl_num > 1) {
      // Into the layer's packing (and, for several lengths, to the output's
      // one); the producer's blob keeps describing its own data.
      const int32_t packing = b->vec_align;
      // An input with several lengths cannot be described by the single factor computed below, so
      // it is requantized to the output's length. An input that only has the wrong packing keeps
      // its own length, and the factor covers the difference.
      const int32_t target = b->fl_num > 1 ? fl_out : b->fl[0];
      const int32_t r = CNN_BASE_Trim_int8_vec(b, inst->layout_buffer[i], target, stream, vec, ext);
      // Restored before the status is looked at, so the producer's packing is right on the failure
      // path as well.
      b->vec_align = packing;
      if (r != CNN_STATUS_OK) return r;
      // From here on the kernel reads the repacked copy, and fl[i] has to follow the length that
      // copy was written with.
      in[i] = inst->layout_buffer[i];
      fl[i] = target;
    }
    // A code stands for value * 2^fl. With coefficient 0.5, input length 5 and output length 3 the
    // factor is 0.5 * 2^-2 = 0.125: code 64, meaning 2.0, becomes 8, which at length 3 means 1.0.
    // An input already at the output length is scaled by its coefficient alone.
    s[i] = m->coeff[i] * cnn_pow2f(fl_out - fl[i]);
  }
  const bool int8_out = m->quanti_out != 0;
  // Multiplying two codes adds their lengths, and this is the excess over the output's. Lengths 5
  // and 4 with an output length of 3 give 6. Two terms are enough because kLimits admits exactly
  // two inputs for an int8 product.
  const int32_t prod_shift = fl[0] + fl[1] - fl_out;
  int32_t r;
  if (m->operation == OP_PROD) {
    r = cnn_eltwise_prod_forward_cuda_vec(in, out, n, c, S, 1, N, prod_shift, stream, vec, ext);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_eltwise_prod_forward_cuda_vec", r);
  } else if (m->operation == OP_SUM) {
    // Both variants take the same factors. Since these already contain 2^fl_out, the float variant
    // is handed fl_out too.
    r = int8_out ? cnn_eltwise_sum_forward_cuda(in, out, s, n, c, S, 1, N, stream, vec, ext)
                 : cnn_eltwise_sum4_forward_cuda(in, static_cast<float*>(out), s, n, c, S, 1, N,
                                                 fl_out, stream, vec);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_eltwise_sum_forward_cuda_vec", r);
  } else {
    r = int8_out ? cnn_eltwise_max_forward_cuda_vec(in, out, s, n, c, S, 1, N, stream, vec, ext)
                 : cnn_eltwise_max_forward_cuda_vec_float_out(in, static_cast<float*>(out), s, n, c,
                                                              S, 1, N, fl_out, stream, vec);
    if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_eltwise_sum_forward_cuda_vec", r);
  }
  cnn_blob* o = &layer->output_blobs[0];
  o->type = int8_out ? CNN_DT_INT8 : CNN_DT_FLT32;
  o->format = int8_out ? CNN_FORMAT_NCHW_VEC : CNN_FORMAT_NCHW;
  return CNN_STATUS_OK;
}

}  // namespace

extern "C" {

// Fills the host part of the model and refuses operation and input count pairs that no element
// type supports. It allocates nothing, so it can serve both sizing and creation.
int32_t CNN_ELTWISE_parse_params(const char* hyperparams, const void*, cnn_layer_desc* desc,
                                 eltwise_model* model) {
  if (desc == nullptr || model == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  // The upper bound also keeps the coefficient read below within coeff, which has kMaxInputs
  // entries.
  if (desc->input_num < 2 || desc->input_num > kMaxInputs || desc->output_num != 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const char* t = hyperparams;
  // Defaults go in before the reads because only CNN_STATUS_MODEL_ERR counts as a failure there;
  // any other status lets parsing go on with what the field holds.
  model->negative_expand = 0;
  model->quanti_out = 1;
  model->fl_layer_out = 0;
  if (CNN_BASE_read_int(t, "negative_expand", &model->negative_expand) == CNN_STATUS_MODEL_ERR)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Failing to get a length is not an error; it clears has_fl and leaves the choice to the shape
  // step.
  model->has_fl =
      CNN_BASE_get_fl_params(t, nullptr, &model->fl_layer_out, nullptr) == CNN_STATUS_OK ? 1 : 0;
  if (CNN_BASE_read_int(t, "quanti_out", &model->quanti_out) == CNN_STATUS_MODEL_ERR ||
      cnn_layer_read_operation(t, &model->operation) != CNN_STATUS_OK)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // All 32 entries are set, not just the used ones, since the finish step uploads the whole block.
  // A layer without "coeff" thus gets a plain sum.
  for (int32_t i = 0; i < kMaxInputs; ++i) model->coeff[i] = 1.0f;
  // The list is optional, but when present it must cover every input: two values for three inputs
  // are refused.
  if (CNN_BASE_find_param(t, "coeff") != nullptr &&
      cnn_read_float_list(t, "coeff", model->coeff, desc->input_num) < desc->input_num)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The inputs' type is not known yet, so -1 asks only whether some type could run this layer.
  return check_limits(model, desc->input_num, -1);
}

// Validates the inputs against input 0 and describes the output. Both sizing and creation call it,
// so they work from the same output shape. Nothing is written to the output until every check has
// passed.
int32_t CNN_ELTWISE_compute_in_out_shape(void* priv, cnn_layer* layer) {
  eltwise_instance* inst = static_cast<eltwise_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  if (layer->input_blobs_num < 2 || layer->input_blobs_num > kMaxInputs ||
      layer->output_blobs_num != 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  const cnn_blob* in0 = layer->input_blobs[0];
  if (in0 == nullptr || in0->ndims < 1 || in0->ndims > 5)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (int32_t i = 1; i < layer->input_blobs_num; ++i) {
    const cnn_blob* in = layer->input_blobs[i];
    if (in == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
    if (in->type != in0->type || in->ndims != in0->ndims) return CNN_STATUS_MODEL_ERR;
    for (int32_t j = 0; j < in0->ndims; ++j)
      if (in->shape[j] != in0->shape[j]) return CNN_STATUS_MODEL_ERR;
  }
  // The forward's layout limits, known from the inputs: refused with the
  // instance, not first by a process.
  if (in0->format != CNN_FORMAT_NCHW && in0->format != CNN_FORMAT_NCHW_VEC)
    return CNN_LAYER_STEP_FAIL("format not support", CNN_STATUS_NOT_SUPPORT);
  // The two conditions must agree: int8 in plain NCHW and fp32 in the packed format are both
  // refused.
  if ((in0->format == CNN_FORMAT_NCHW_VEC) != (in0->type == CNN_DT_INT8))
    return CNN_LAYER_STEP_FAIL("format not support", CNN_STATUS_NOT_SUPPORT);
  // The unpacked kernels read fp32 only, with the launchers' statuses.
  if (in0->type == CNN_DT_FLT16) return CNN_LAYER_STEP_FAIL("not support fp16", CNN_STATUS_BAD_ARG);
  if (in0->type != CNN_DT_FLT32 && in0->type != CNN_DT_INT8)
    return CNN_LAYER_STEP_FAIL("not implement", CNN_STATUS_NOT_SUPPORT);
  // Now the type is known, so this applies the limits parsing had to leave open, such as an int8
  // product with quanti_out 0.
  const int32_t lim = check_limits(inst->model, layer->input_blobs_num, in0->type);
  if (lim != CNN_STATUS_OK) return lim;
  cnn_blob* out = &layer->output_blobs[0];
  out->ndims = in0->ndims;
  std::memcpy(out->shape, in0->shape, sizeof(out->shape));
  out->type = in0->type;
  out->format = in0->format;
  if (in0->type == CNN_DT_INT8) {
    const int32_t q = inst->model->quanti_out;
    out->type = q != 0 ? CNN_DT_INT8 : CNN_DT_FLT32;
    out->format = q != 0 ? CNN_FORMAT_NCHW_VEC : CNN_FORMAT_NCHW;
    if (q != 0) out->vec_align = CNN_BASE_get_vec_align(layer->desc->hw_type);
    // One length serves the whole output, and fl_end[0] marks it as reaching to the last channel.
    out->fl_num = 1;
    // Without a length of its own the output keeps the inputs' codes.
    out->fl[0] = inst->model->has_fl != 0
                     ? inst->model->fl_layer_out
                     : cnn_int8_inputs_fl(layer->input_blobs, layer->input_blobs_num);
    out->fl_end[0] = out->shape[1];
    out->real_channels = out->shape[1];
  }
  return CNN_STATUS_OK;
}

namespace {
// Supplies the steps that differ for this layer: parse reads the text, needs states the device
// memory and finish claims and fills it.
struct eltwise_record : cnn_defaults::Record<eltwise_model, kModelBytes> {
  static constexpr bool kSizeParses = true;
  static int32_t parse(const cnn_defaults::ModelArgs& a, eltwise_model* m) {
    return CNN_ELTWISE_parse_params(a.hyper, a.blobs, a.desc, m);
  }
  static int32_t needs(const eltwise_model& m, const cnn_defaults::ModelArgs& /*a*/, mem_tab* tab) {
    // Room for the two blocks that finish carves out of alloc[2], 2 * 128 = 256 bytes. The two
    // places must be changed together.
    if (m.operation < OP_MAX)
      CNN_BASE_set_mem_tab(&tab[2], 2 * kCoeffBytes, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
    return CNN_STATUS_OK;
  }
  static int32_t finish(eltwise_model* m, const cnn_defaults::ModelArgs& /*a*/,
                        cnn_allocator* alloc) {
    // Only the sum branch of forward_float reads the device coefficients, so the other operations
    // claim nothing.
    if (m->operation != OP_SUM) return CNN_STATUS_OK;
    m->coeff_device = CNN_alloc_buffer(&alloc[2], kCoeffBytes, CNN_ALIGN, 0);
    m->coeff_device_half = CNN_alloc_buffer(&alloc[2], kCoeffBytes, CNN_ALIGN, 0);
    if (m->coeff_device == nullptr || m->coeff_device_half == nullptr)
      return CNN_LAYER_STEP_FAIL("CNN_alloc_buffer for cpu blob data failed", CNN_STATUS_MEM_FAIL);
    // Copies all 32 floats from the host record, which must have been parsed before.
    const qdev::cudaError_t e =
        qdev::cudaMemcpy(m->coeff_device, m->coeff, kCoeffBytes, qdev::cudaMemcpyHostToDevice);
    if (e != qdev::cudaSuccess)
      return CNN_LAYER_STEP_FAIL("cudaMemcpy failed", cnn_error_from_cuda(e));
    return CNN_STATUS_OK;
  }
};
}  // namespace

CNN_RECORD_SLOTS(ELTWISE, eltwise_record)

int32_t CNN_ELTWISE_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  eltwise_instance* inst = cnn_layer_carve_instance<eltwise_instance>(alloc, kInstanceBytes, layer);
  if (inst == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  // Comes before the allocations because the output's shape and type decide how large its buffer
  // is.
  int32_t r = CNN_ELTWISE_compute_in_out_shape(inst, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  // Claimed for every int8 input, even one that matches the layer's packing, because whether a
  // repack is needed is only decided in each forward. The size is taken for the 32-wide packing
  // whatever the layer uses, and CNN_ELTWISE_get_memsize must add up the same terms.
  if (layer->input_blobs[0]->type == CNN_DT_INT8) {
    for (int32_t i = 0; i < layer->input_blobs_num; ++i) {
      inst->layout_buffer[i] = CNN_alloc_buffer(
          &alloc[2],
          cnn_layer_round128(cnn_blob_int8_size(layer->input_blobs[i], CNN_VEC_ALIGN_32)),
          CNN_ALIGN, 0);
      if (inst->layout_buffer[i] == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
    }
  }
  // priv is set only after this last allocation succeeds, so a failed creation never hands out a
  // partly built instance.
  r = cnn_alloc_blob_buffer(&layer->output_blobs[0], nullptr, &alloc[2], 0, CNN_ALIGN);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL("cnn_alloc_blob_buffer failed", r);
  *priv = inst;
  return CNN_STATUS_OK;
}

int32_t CNN_ELTWISE_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_layer_clear_tabs(tab);
  // No instance exists yet at sizing time, so a temporary one carries the model pointer into the
  // shape step. A missing model is caught there by its null check. The layer's output blob is
  // described as a side effect.
  eltwise_instance inst{};
  inst.model = static_cast<eltwise_model*>(layer->desc->model_priv);
  const int32_t r = CNN_ELTWISE_compute_in_out_shape(&inst, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(r);
  // The device total is the output plus, for int8, one repacking buffer for each input. Every part
  // is rounded by itself, as creation allocates them separately.
  uint64_t dev = cnn_layer_round128(cnn_blob_data_size(&layer->output_blobs[0]));
  if (layer->input_blobs[0]->type == CNN_DT_INT8)
    for (int32_t i = 0; i < layer->input_blobs_num; ++i)
      dev += cnn_layer_round128(cnn_blob_int8_size(layer->input_blobs[i], CNN_VEC_ALIGN_32));
  cnn_layer_record_tab(tab, kInstanceBytes);
  CNN_BASE_set_mem_tab(&tab[2], dev, CNN_ALIGN, 1, CNN_MEM_LOC_DEVICE);
  return CNN_STATUS_OK;
}

// Repeats the format and limit checks on the blobs of this call, collects the data pointers and
// passes them to the int8 or float path.
int32_t CNN_ELTWISE_forward(void* priv, cnn_layer* layer) {
  eltwise_instance* inst = static_cast<eltwise_instance*>(priv);
  if (inst == nullptr || inst->model == nullptr || layer == nullptr || layer->desc == nullptr ||
      layer->input_blobs_num < 2 || layer->input_blobs_num > kMaxInputs)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const eltwise_model* m = inst->model;
  const cnn_blob* in0 = layer->input_blobs[0];
  cnn_blob* out = &layer->output_blobs[0];
  if (in0->format != CNN_FORMAT_NCHW && in0->format != CNN_FORMAT_NCHW_VEC)
    return CNN_LAYER_STEP_FAIL("format not support", CNN_STATUS_NOT_SUPPORT);
  // Packed data is int8 and int8 data is packed: anything else has no kernel.
  if ((in0->format == CNN_FORMAT_NCHW_VEC) != (in0->type == CNN_DT_INT8))
    return CNN_LAYER_STEP_FAIL("format not support", CNN_STATUS_NOT_SUPPORT);
  const int32_t N = layer->input_blobs_num;
  // Besides refusing unsupported layers, this guarantees the two inputs that the int8 product
  // shift is computed from.
  const int32_t lim = check_limits(m, N, in0->type);
  if (lim != CNN_STATUS_OK) return lim;
  const bool half = out->type == CNN_DT_FLT16;
  // A local copy of the pointers, so forward_int8 can redirect entries to its own buffers without
  // touching the input blobs.
  const void* in[kMaxInputs];
  for (int32_t i = 0; i < N; ++i)
    in[i] = half ? layer->input_blobs[i]->gpu_half_data : layer->input_blobs[i]->gpu_data;
  void* o = half ? out->gpu_half_data : out->gpu_data;
  // A one-dimensional blob counts as a single channel with one element each.
  const int32_t n = out->shape[0], c = out->ndims > 1 ? out->shape[1] : 1;
  const int32_t S = (int32_t)spatial(out);
  const int32_t r = in0->format == CNN_FORMAT_NCHW_VEC ? forward_int8(inst, layer, in, o, n, c, S)
                                                       : forward_float(m, layer, in, o, n, c, S);
  if (r == CNN_STATUS_OK) out->vec_align = CNN_BASE_get_vec_align(layer->desc->hw_type);
  return r;
}

CNN_SHAPE_STEP_SLOT(ELTWISE)

}  // extern "C"
