// Input stage: each caller input becomes an fp32 output of the Input layer
// in the device room planned for it. 8-bit data is converted on the device
// (from the caller's device data, or from a copy of host data in the 8-bit
// room); the first input also gets the model's mean or scale. A YUV first
// input is first turned into three 8-bit planes B, G, R.
#include <cstddef>
#include <cstring>

#include "libcnn/layers_cuda/cnn_basic_kernel.h"
#include "libcnn/layers_cuda/cnn_color_convert_cuda.h"
#include "libcnn/net/cnn_base.h"
#include "libcnn/net/cnn_log.h"
#include "libcnn/net/cnn_net_internal.h"

namespace {

bool is_yuv(int32_t format) {
  return format == CNN_PIXEL_NV12 || format == CNN_PIXEL_I420 || format == CNN_PIXEL_NV21;
}

int32_t check_input(const cnn_net* net, int32_t i, const cnn_lib_input_desc& d, uint64_t* count) {
  if (d.ndims != net->input_ndims[i]) {
    CNN_LOG_STEP("input dimensions differ from create", CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  uint64_t c = 1;
  for (int32_t k = 0; k < d.ndims; ++k) {
    if (d.shape[k] < 0) {
      CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
      return CNN_STATUS_BAD_ARG;
    }
    c *= (uint64_t)d.shape[k];
    if (c > (uint64_t)INT32_MAX) {
      CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
      return CNN_STATUS_BAD_ARG;
    }
  }
  if (c * 4 > net->input_f32_bytes[i]) {
    CNN_LOG_STEP("input larger than create", CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  if ((d.data_type != CNN_INPUT_U8 && d.data_type != CNN_INPUT_FLT32) ||
      (d.mem_location != CNN_INPUT_MEM_HOST && d.mem_location != CNN_INPUT_MEM_DEVICE)) {
    CNN_LOG_CODE(CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  if (d.pixel_format != CNN_PIXEL_PLANAR) {
    // YUV only for an 8-bit first input of an instance created for it.
    if (!is_yuv(d.pixel_format) || i != 0 || !net->yuv || d.data_type != CNN_INPUT_U8 ||
        d.shape[1] != 3) {
      CNN_LOG_STEP("input pixel format", CNN_STATUS_BAD_ARG);
      return CNN_STATUS_BAD_ARG;
    }
  }
  if (c != 0 && d.data == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  *count = c;
  return CNN_STATUS_OK;
}

// The Input layer's output i as the process call gives it.
void describe_input(cnn_net* net, int32_t i, const cnn_lib_input_desc& d) {
  cnn_blob& b = net->layers[0].output_blobs[i];
  b.ndims = (int16_t)d.ndims;
  for (int32_t k = 0; k < 5; ++k) b.shape[k] = k < d.ndims ? d.shape[k] : 0;
  b.type = CNN_DT_FLT32;
  b.format = CNN_FORMAT_NCHW;
  b.pad = cnn_blob_pad{0, 0, 0};
  // The caller's host data stands for the blob only when it holds the blob's
  // floats: 8-bit samples are a quarter of its bytes and would be read past.
  b.host_data = d.mem_location == CNN_INPUT_MEM_HOST && d.data_type == CNN_INPUT_FLT32 &&
                        d.pixel_format == CNN_PIXEL_PLANAR
                    ? d.data
                    : nullptr;
  b.gpu_data = net->input_f32[i];
  b.gpu_half_data = nullptr;
  constexpr size_t tail = offsetof(cnn_blob, fl_num);
  std::memset(reinterpret_cast<char*>(&b) + tail, 0, sizeof(cnn_blob) - tail);
}

int32_t prepare_input(cnn_net* net, int32_t i, const cnn_lib_input_desc& given, uint64_t count) {
  const cnn_net_model* m = net->model;
  qdev::cudaStream_t stream = cnn_net_stream(net);
  cnn_lib_input_desc d = given;
  if (is_yuv(d.pixel_format)) {
    cnn_lib_input_desc planes = d;
    planes.pixel_format = CNN_PIXEL_PLANAR;
    planes.data = nullptr;
    int32_t st = CNN_color_convert_cuda(net, &d, &planes);
    if (st != CNN_STATUS_OK) {
      CNN_LOG_STEP("CNN_color_convert_cuda", st);
      return st;
    }
    d = planes;
  }
  cnn_blob& out = net->layers[0].output_blobs[i];
  cnn_blob work = out;  // the launchers read the source type from the record
  const bool first = i == 0;
  const bool mean = first && (m->mean_kind == 1 || m->mean_kind == 2);
  const bool scale = first && m->scale != 1.0f;
  int32_t st = CNN_STATUS_OK;
  if (d.data_type == CNN_INPUT_U8) {
    const uint8_t* src = static_cast<const uint8_t*>(d.data);
    if (d.mem_location == CNN_INPUT_MEM_HOST) {
      st = cnn_net_copy(net, net->input_u8[i], d.data, count, qdev::cudaMemcpyHostToDevice);
      if (st != CNN_STATUS_OK) return st;
      src = static_cast<const uint8_t*>(net->input_u8[i]);
    }
    work.type = CNN_DT_INT8;
    if (mean) {
      st = CNN_sub_mean_cuda(&work, src, &m->mean, m->mean_kind, m->scale, stream);
    } else if (scale) {
      st = CNN_data_scale_cuda(&work, src, m->scale, stream);
    } else {
      st = CNN_data_uchar2float_cuda(&work, src, stream);
    }
  } else {
    st = cnn_net_copy(net, net->input_f32[i], d.data, count * 4,
                      d.mem_location == CNN_INPUT_MEM_HOST ? qdev::cudaMemcpyHostToDevice
                                                           : qdev::cudaMemcpyDeviceToDevice);
    if (st != CNN_STATUS_OK) return st;
    work.type = CNN_DT_FLT32;
    if (mean) {
      st = CNN_sub_mean_cuda(&work, nullptr, &m->mean, m->mean_kind, m->scale, stream);
    } else if (scale) {
      st = CNN_data_scale_cuda(&work, nullptr, m->scale, stream);
    }
  }
  if (st != CNN_STATUS_OK) {
    CNN_LOG_STEP("input preparation", st);
    return st;
  }
  return CNN_STATUS_OK;
}

}  // namespace

int32_t cnn_net_input_stage(cnn_net* net, const cnn_lib_input_desc* inputs, int32_t input_num) {
  if (net == nullptr || inputs == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  if (input_num != net->input_num) {
    CNN_LOG_STEP("input count differs from create", CNN_STATUS_BAD_ARG);
    return CNN_STATUS_BAD_ARG;
  }
  uint64_t counts[CNN_NET_MAX_INPUTS] = {};
  for (int32_t i = 0; i < input_num; ++i) {
    int32_t st = check_input(net, i, inputs[i], &counts[i]);
    if (st != CNN_STATUS_OK) return st;
  }
  for (int32_t i = 0; i < input_num; ++i) {
    describe_input(net, i, inputs[i]);
    if (counts[i] == 0) continue;
    int32_t st = prepare_input(net, i, inputs[i], counts[i]);
    if (st != CNN_STATUS_OK) return st;
  }
  return CNN_STATUS_OK;
}
