// Host reference of the dnn library's RNN inference: LSTM cells, stacked
// layers, one or two directions, sequence-major data. Computed on the
// calling thread; the work space holds the outputs of the layers below the
// top one.
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "libcuda/host/host_dnn_desc.h"
#include "libcuda/qdev.h"

namespace qdev {

// Shape and lengths of one batch of sequences. Nothing here may be used until set is true, which
// happens only once every argument check in cudnnSetRNNDataDescriptor has passed; from then on
// lengths holds batchSize entries, each between 1 and maxSeqLength.
struct cudnnRNNDataStruct {
  bool set;
  cudnnDataType_t dataType;
  cudnnRNNDataLayout_t layout;
  int maxSeqLength, batchSize, vectorSize;
  std::vector<int> lengths;
  // Read only from the output's descriptor, for the steps past a sequence's end.
  float fill;
};

namespace {

constexpr cudnnStatus_t kOk = CUDNN_STATUS_SUCCESS;
constexpr cudnnStatus_t kBad = CUDNN_STATUS_BAD_PARAM;
constexpr cudnnStatus_t kUnsupported = CUDNN_STATUS_NOT_SUPPORTED;

// Sizes of one RNN configuration, in floats.
struct rnn_shape {
  // Directions (1 or 2), layers, hidden size and input size, in the order shape_of() fills them.
  int D, L, H, I;
  // Layers above the first read the outputs of every direction side by side, hence D * H.
  int in_size(int layer) const { return layer == 0 ? I : D * H; }
  // Ids 0 to 3 multiply the layer's input, ids 4 to 7 the previous hidden state. With I = 3 and H
  // = 2, an input matrix of layer 0 has 6 floats and a recurrent one 4.
  int64_t matrix_floats(int layer, int id) const {
    return (int64_t)H * (id < 4 ? in_size(layer) : H);
  }
  // Must equal the sum of matrix_floats() over the eight ids, since offsets mix both. With I = 3
  // and H = 2: 4 * 2 * (3 + 2) = 40, which is 4 * 6 + 4 * 4.
  int64_t layer_weights(int layer) const { return 4 * (int64_t)H * (in_size(layer) + H); }
  bool has_bias(cudnnRNNBiasMode_t m, int id) const {
    return m == CUDNN_RNN_DOUBLE_BIAS || (m == CUDNN_RNN_SINGLE_INP_BIAS && id < 4) ||
           (m == CUDNN_RNN_SINGLE_REC_BIAS && id >= 4);
  }
  // Has to agree with the number of ids that has_bias() accepts for the same mode.
  int biases_per_pseudo(cudnnRNNBiasMode_t m) const {
    return m == CUDNN_RNN_NO_BIAS ? 0 : m == CUDNN_RNN_DOUBLE_BIAS ? 8 : 4;
  }
};

rnn_shape shape_of(const cudnnRNNStruct* r) {
  return {r->dirMode == CUDNN_BIDIRECTIONAL ? 2 : 1, r->numLayers, r->hiddenSize, r->inputSize};
}

// What the reference computes: a set float LSTM without projection.
cudnnStatus_t supported(const cudnnRNNStruct* r) {
  // Callers pass the descriptor on unchecked, so null is caught here, before shape_of() reads it.
  if (r == nullptr || !r->set) return kBad;
  if (r->cellMode != CUDNN_LSTM || r->dataType != CUDNN_DATA_FLOAT ||
      r->projSize != r->hiddenSize || r->inputMode != CUDNN_LINEAR_INPUT)
    return kUnsupported;
  return kOk;
}

// Size of the whole weight space: the matrices of all layers, then all biases. With I = 3, H = 2,
// two layers, one direction and double bias: 40 + 32 matrix floats and 2 * 8 * 2 = 32 bias floats,
// 104 in all.
int64_t weight_floats(const cudnnRNNStruct* r) {
  const rnn_shape s = shape_of(r);
  int64_t n = 0;
  for (int l = 0; l < s.L; ++l) n += s.D * s.layer_weights(l);
  return n + (int64_t)s.L * s.D * s.biases_per_pseudo(r->biasMode) * s.H;
}

// Float offsets of matrix id of a pseudo-layer, and of its bias (-1: none).
int64_t matrix_offset(const rnn_shape& s, int pseudo, int id) {
  // A pseudo-layer is layer * D + direction, so p / D gives back the layer whose size counts. With
  // I = 3, H = 2 and one direction, id 4 of pseudo-layer 1 starts at 40 + 4 * 4 = 56.
  int64_t off = 0;
  for (int p = 0; p < pseudo; ++p) off += s.layer_weights(p / s.D);
  for (int k = 0; k < id; ++k) off += s.matrix_floats(pseudo / s.D, k);
  return off;
}

int64_t bias_offset(const cudnnRNNStruct* r, const rnn_shape& s, int pseudo, int id) {
  if (!s.has_bias(r->biasMode, id)) return -1;
  // Biases start after the matrices of every layer, not after those of their own layer.
  int64_t off = 0;
  for (int l = 0; l < s.L; ++l) off += s.D * s.layer_weights(l);
  const int per = s.biases_per_pseudo(r->biasMode);
  // With recurrent biases only, ids 4 to 7 take slots 0 to 3, as each pseudo-layer then stores
  // just four vectors.
  const int slot = r->biasMode == CUDNN_RNN_SINGLE_REC_BIAS ? id - 4 : id;
  return off + ((int64_t)pseudo * per + slot) * s.H;
}

double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// One direction of one layer over the sequences: in is T x B x in_size
// (row stride in_stride), out receives h at column offset col of rows of
// out_stride floats.
void run_direction(const cudnnRNNStruct* r, const rnn_shape& s, int pseudo, const float* w,
                   const float* in, int64_t in_stride, float* out, int64_t out_stride, int col,
                   const cudnnRNNDataStruct* xd, const float* hx, const float* cx, float* hy,
                   float* cy) {
  const int H = s.H, B = xd->batchSize, layer = pseudo / s.D;
  const int in_size = s.in_size(layer);
  // With one direction the remainder is always 0, so only the second of two directions runs
  // backwards.
  const bool reverse = pseudo % s.D == 1;
  const float* Wm[8];
  const float* bm[8];
  for (int id = 0; id < 8; ++id) {
    Wm[id] = w + matrix_offset(s, pseudo, id);
    const int64_t bo = bias_offset(r, s, pseudo, id);
    bm[id] = bo < 0 ? nullptr : w + bo;
  }
  // State stays in double between steps and is rounded to float only when stored. hn collects the
  // new hidden state because every row of a step must still read the old h.
  std::vector<double> h(H), c(H), hn(H);
  for (int b = 0; b < B; ++b) {
    const int len = xd->lengths[(size_t)b];
    for (int k = 0; k < H; ++k) {
      // States are laid out as pseudo-layer, batch, hidden unit, the dense order state_desc_ok()
      // insists on.
      const int64_t at = ((int64_t)pseudo * B + b) * H + k;
      // A null initial state stands for zeros.
      h[k] = hx != nullptr ? hx[at] : 0.0;
      c[k] = cx != nullptr ? cx[at] : 0.0;
    }
    for (int step = 0; step < len; ++step) {
      // The backward pass starts at the sequence's own last step, not in its padding: a length of
      // 3 visits t = 2, 1, 0. Results are stored at t, so both directions line up in the output.
      const int t = reverse ? len - 1 - step : step;
      const float* xt = in + ((int64_t)t * B + b) * in_stride;
      for (int k = 0; k < H; ++k) {
        double z[4];
        // Each g sums input matrix g and recurrent matrix g + 4 with whichever biases exist; z[2]
        // is the candidate value that goes through tanh, the others are gates.
        for (int g = 0; g < 4; ++g) {
          double acc = 0.0;
          if (bm[g] != nullptr) acc += bm[g][k];
          if (bm[g + 4] != nullptr) acc += bm[g + 4][k];
          const float* wi = Wm[g] + (int64_t)k * in_size;
          for (int q = 0; q < in_size; ++q) acc += (double)wi[q] * xt[q];
          const float* wr = Wm[g + 4] + (int64_t)k * H;
          for (int q = 0; q < H; ++q) acc += (double)wr[q] * h[q];
          z[g] = acc;
        }
        // Gates i, f, g, o.
        c[k] = sigmoid(z[1]) * c[k] + sigmoid(z[0]) * std::tanh(z[2]);
        // Uses the cell value just updated, so it has to follow that line. Updating c in place is
        // fine because no z reads it.
        hn[k] = sigmoid(z[3]) * std::tanh(c[k]);
      }
      h = hn;
      float* ot = out + ((int64_t)t * B + b) * out_stride + col;
      for (int k = 0; k < H; ++k) ot[k] = (float)h[k];
    }
    // The state after the last step taken, which for the backward direction is the one at t = 0. A
    // slot is written only after its own initial value was read, so hy may be the same memory as
    // hx, and cy as cx.
    for (int k = 0; k < H; ++k) {
      const int64_t at = ((int64_t)pseudo * B + b) * H + k;
      if (hy != nullptr) hy[at] = (float)h[k];
      if (cy != nullptr) cy[at] = (float)c[k];
    }
  }
}

bool state_desc_ok(const cudnnTensorStruct* d, const rnn_shape& s, int B) {
  return d != nullptr && d->nbDims == 3 && d->dataType == CUDNN_DATA_FLOAT &&
         d->dims[0] == s.L * s.D && d->dims[1] == B && d->dims[2] == s.H &&
         d->strides[2] == 1 && d->strides[1] == s.H && d->strides[0] == B * s.H;
}

// Room for two full layer outputs, or none for a single layer, which writes straight to y. With T
// = 5, B = 2, D = 1 and H = 2: 2 * 5 * 2 * 2 floats, 160 bytes.
size_t work_bytes(const rnn_shape& s, const cudnnRNNDataStruct* x) {
  if (s.L < 2) return 0;
  return 2 * (size_t)x->maxSeqLength * (size_t)x->batchSize * (size_t)(s.D * s.H) * sizeof(float);
}

}  // namespace

cudnnStatus_t cudnnCreateRNNDataDescriptor(cudnnRNNDataDescriptor_t* desc) {
  if (!desc) return kBad;
  // The parentheses zero the plain members, so a new descriptor starts with set false.
  cudnnRNNDataStruct* p = new (std::nothrow) cudnnRNNDataStruct();
  if (!p) return CUDNN_STATUS_INTERNAL_ERROR_HOST_ALLOCATION_FAILED;
  *desc = p;
  return kOk;
}

cudnnStatus_t cudnnDestroyRNNDataDescriptor(cudnnRNNDataDescriptor_t desc) {
  delete desc;
  return kOk;
}

cudnnStatus_t cudnnSetRNNDataDescriptor(cudnnRNNDataDescriptor_t desc, cudnnDataType_t dataType,
                                        cudnnRNNDataLayout_t layout, int maxSeqLength,
                                        int batchSize, int vectorSize,
                                        const int seqLengthArray[], void* paddingFill) {
  if (!desc || !seqLengthArray || maxSeqLength <= 0 || batchSize <= 0 || vectorSize <= 0)
    return kBad;
  if (layout < CUDNN_RNN_DATA_LAYOUT_SEQ_MAJOR_UNPACKED ||
      layout > CUDNN_RNN_DATA_LAYOUT_BATCH_MAJOR_UNPACKED)
    return kBad;
  for (int b = 0; b < batchSize; ++b)
    if (seqLengthArray[b] <= 0 || seqLengthArray[b] > maxSeqLength) return kBad;
  if ((int64_t)maxSeqLength * batchSize * vectorSize > 0x7FFFFFFF) return kBad;
  desc->set = true;
  desc->dataType = dataType;
  desc->layout = layout;
  desc->maxSeqLength = maxSeqLength;
  desc->batchSize = batchSize;
  desc->vectorSize = vectorSize;
  // The lengths are copied; the caller's array is not needed after the call.
  desc->lengths.assign(seqLengthArray, seqLengthArray + batchSize);
  desc->fill = paddingFill != nullptr ? *static_cast<const float*>(paddingFill) : 0.0f;
  return kOk;
}

cudnnStatus_t cudnnGetRNNWeightSpaceSize(cudnnHandle_t handle, cudnnRNNDescriptor_t rnnDesc,
                                         size_t* weightSpaceSize) {
  if (!handle || !weightSpaceSize) return kBad;
  const cudnnStatus_t st = supported(rnnDesc);
  if (st != kOk) return st;
  *weightSpaceSize = (size_t)weight_floats(rnnDesc) * sizeof(float);
  return kOk;
}

cudnnStatus_t cudnnGetRNNTempSpaceSizes(cudnnHandle_t handle, cudnnRNNDescriptor_t rnnDesc,
                                        cudnnForwardMode_t fwdMode,
                                        cudnnRNNDataDescriptor_t xDesc, size_t* workSpaceSize,
                                        size_t* reserveSpaceSize) {
  if (!handle || !xDesc || !xDesc->set || !workSpaceSize) return kBad;
  const cudnnStatus_t st = supported(rnnDesc);
  if (st != kOk) return st;
  if (fwdMode != CUDNN_FWD_MODE_INFERENCE) return kUnsupported;
  *workSpaceSize = work_bytes(shape_of(rnnDesc), xDesc);
  // Inference keeps nothing for a later pass, and the caller may leave this pointer null.
  if (reserveSpaceSize) *reserveSpaceSize = 0;
  return kOk;
}

cudnnStatus_t cudnnGetRNNWeightParams(cudnnHandle_t handle, cudnnRNNDescriptor_t rnnDesc,
                                      int32_t pseudoLayer, size_t weightSpaceSize,
                                      const void* weightSpace, int32_t linLayerID,
                                      cudnnTensorDescriptor_t mDesc, void** mAddr,
                                      cudnnTensorDescriptor_t bDesc, void** bAddr) {
  if (!handle) return kBad;
  const cudnnStatus_t st = supported(rnnDesc);
  if (st != kOk) return st;
  const rnn_shape s = shape_of(rnnDesc);
  if (pseudoLayer < 0 || pseudoLayer >= s.L * s.D || linLayerID < 0 || linLayerID > 7)
    return kBad;
  if (weightSpaceSize < (size_t)weight_floats(rnnDesc) * sizeof(float)) return kBad;
  // A null weight space is accepted: the addresses come back null while the descriptors are still
  // filled in.
  float* base = static_cast<float*>(const_cast<void*>(weightSpace));
  const int rows = s.H;
  const int cols = linLayerID < 4 ? s.in_size(pseudoLayer / s.D) : s.H;
  if (mAddr) *mAddr = base != nullptr ? base + matrix_offset(s, pseudoLayer, linLayerID) : nullptr;
  if (mDesc) {
    // Rows are contiguous with stride cols, matching how run_direction() steps through a matrix.
    const int d[3] = {1, rows, cols}, str[3] = {rows * cols, cols, 1};
    const cudnnStatus_t r = cudnnSetTensorNdDescriptor(mDesc, CUDNN_DATA_FLOAT, 3, d, str);
    if (r != kOk) return r;
  }
  const int64_t bo = bias_offset(rnnDesc, s, pseudoLayer, linLayerID);
  if (bAddr) *bAddr = bo >= 0 && base != nullptr ? base + bo : nullptr;
  // Without a bias for this id the address is null and bDesc is left untouched.
  if (bDesc && bo >= 0) {
    const int d[3] = {1, rows, 1}, str[3] = {rows, 1, 1};
    const cudnnStatus_t r = cudnnSetTensorNdDescriptor(bDesc, CUDNN_DATA_FLOAT, 3, d, str);
    if (r != kOk) return r;
  }
  return kOk;
}

// Runs the layers bottom to top, each layer's output becoming the next one's input. All arguments
// are checked before the first write to y, the states or the work space.
cudnnStatus_t cudnnRNNForward(cudnnHandle_t handle, cudnnRNNDescriptor_t rnnDesc,
                              cudnnForwardMode_t fwdMode, const int32_t devSeqLengths[],
                              cudnnRNNDataDescriptor_t xDesc, const void* x,
                              cudnnRNNDataDescriptor_t yDesc, void* y,
                              cudnnTensorDescriptor_t hDesc, const void* hx, void* hy,
                              cudnnTensorDescriptor_t cDesc, const void* cx, void* cy,
                              size_t weightSpaceSize, const void* weightSpace,
                              size_t workSpaceSize, void* workSpace, size_t reserveSpaceSize,
                              void* reserveSpace) {
  (void)reserveSpaceSize;
  (void)reserveSpace;
  if (!handle || !xDesc || !yDesc || !x || !y || !weightSpace || !devSeqLengths) return kBad;
  const cudnnStatus_t st = supported(rnnDesc);
  if (st != kOk) return st;
  if (fwdMode != CUDNN_FWD_MODE_INFERENCE) return kUnsupported;
  const rnn_shape s = shape_of(rnnDesc);
  const int T = xDesc->maxSeqLength, B = xDesc->batchSize;
  if (!xDesc->set || !yDesc->set || xDesc->dataType != CUDNN_DATA_FLOAT ||
      yDesc->dataType != CUDNN_DATA_FLOAT || xDesc->vectorSize != s.I ||
      yDesc->vectorSize != s.D * s.H || yDesc->maxSeqLength != T || yDesc->batchSize != B ||
      yDesc->lengths != xDesc->lengths)
    return kBad;
  if (xDesc->layout != CUDNN_RNN_DATA_LAYOUT_SEQ_MAJOR_UNPACKED ||
      yDesc->layout != CUDNN_RNN_DATA_LAYOUT_SEQ_MAJOR_UNPACKED)
    return kUnsupported;
  // The lengths are given twice and must agree; the computation reads those of the descriptor.
  for (int b = 0; b < B; ++b)
    if (devSeqLengths[b] != xDesc->lengths[(size_t)b]) return kBad;
  if ((hx || hy) && !state_desc_ok(hDesc, s, B)) return kBad;
  if ((cx || cy) && !state_desc_ok(cDesc, s, B)) return kBad;
  if (weightSpaceSize < (size_t)weight_floats(rnnDesc) * sizeof(float)) return kBad;
  const size_t need = work_bytes(s, xDesc);
  if (need > 0 && (workSpace == nullptr || workSpaceSize < need))
    return kBad;  // too small a work space
  const float* w = static_cast<const float*>(weightSpace);
  const int64_t out_row = (int64_t)s.D * s.H;
  const int64_t plane = (int64_t)T * B * out_row;
  // Layers below the top alternate between two halves of the work space, so none overwrites the
  // input it is reading. With four layers, 0 and 2 write the first half, 1 the second, and 3
  // writes y.
  float* buffers[2] = {static_cast<float*>(workSpace),
                       workSpace != nullptr ? static_cast<float*>(workSpace) + plane : nullptr};
  const float* in = static_cast<const float*>(x);
  int64_t in_stride = s.I;
  for (int l = 0; l < s.L; ++l) {
    float* out = l == s.L - 1 ? static_cast<float*>(y) : buffers[l % 2];
    // Padding positions of the output carry the fill value.
    for (int t = 0; t < T; ++t)
      for (int b = 0; b < B; ++b)
        if (t >= xDesc->lengths[(size_t)b])
          for (int64_t k = 0; k < out_row; ++k)
            out[((int64_t)t * B + b) * out_row + k] = l == s.L - 1 ? yDesc->fill : 0.0f;
    // Both directions read the same input and fill separate columns, 0 to H - 1 and H to 2H - 1,
    // of the same output rows.
    for (int d = 0; d < s.D; ++d)
      run_direction(rnnDesc, s, l * s.D + d, w, in, in_stride, out, out_row, d * s.H, xDesc,
                    static_cast<const float*>(hx), static_cast<const float*>(cx),
                    static_cast<float*>(hy), static_cast<float*>(cy));
    in = out;
    // Only the first layer reads rows of inputSize floats; from here on rows are D * H wide.
    in_stride = out_row;
  }
  return kOk;
}

}  // namespace qdev
