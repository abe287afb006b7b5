#pragma once
// Second-engine nets for the algorithm tests whose heads are 1 x 1
// convolutions with planted biases, so that what they decode is known:
// - a classification net: every input gives softmax(logits);
// - a detection net: every net pixel of the value p in channel k scores
//   sigmoid(p - 250) for class k, so only the brightest pass, with a box of
//   planted size (net pixels) centred on that pixel: a bright block of the
//   image decodes to a box around its place in the net input.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "testkit/zrkcnn_model_writer.h"

namespace zrk_test {

struct HeadNetInput {
  int32_t channels = 1;
  int32_t width = 32, height = 32;
  int32_t resize_mode = 1;  // 1 stretch, 2 letterbox, 3 square
  int32_t fill = 0;
  int32_t subtype = 0;  // 0: the net's own kind (kClassifyKind, kDetectKind)
};

// Header subtypes of the kinds: what a module reads to tell the nets apart.
constexpr int32_t kClassifyKind = 0x10001;
constexpr int32_t kDetectKind = 0x20001;

inline void head_net_header(ModelWriter& mw, const HeadNetInput& in, int32_t classes,
                            const std::vector<std::string>& labels, int32_t kind) {
  mw.subtype(in.subtype != 0 ? in.subtype : kind)
      .input_width(in.width)
      .input_height(in.height)
      .class_number(classes);
  std::vector<std::pair<std::string, int32_t>> entries;
  for (int32_t i = 0; i < classes; ++i) {
    entries.emplace_back(i < (int32_t)labels.size() ? labels[(size_t)i] : std::to_string(i), i);
  }
  mw.label_map(entries).resize_mode(in.resize_mode).resize_value(in.fill);
  mw.blob_num(1).blob_shape({Shape4{1, in.channels, in.height, in.width}});
  mw.layer(input_layer("data"));
}

inline LayerSpec head_conv(const std::string& name, const std::string& bottom,
                           const std::string& top, int32_t in_channels, int32_t kernel_w,
                           int32_t kernel_h, const std::vector<float>& weights,
                           const std::vector<float>& bias) {
  LayerSpec l;
  l.name = name;
  l.type = "Convolution";
  l.bottoms = {bottom};
  l.tops = {top};
  l.hyper = "kernel_w:" + std::to_string(kernel_w) + " kernel_h:" + std::to_string(kernel_h) +
            " num_output:" + std::to_string(bias.size());
  l.blobs = {ParamBlob{(int32_t)bias.size(), in_channels, kernel_h, kernel_w, weights},
             ParamBlob{1, 1, 1, (int32_t)bias.size(), bias}};
  return l;
}

// Scores softmax(logits) for every input.
inline Bytes classify_head_net(const HeadNetInput& in, const std::vector<float>& logits,
                               const std::vector<std::string>& labels = {}) {
  ModelWriter mw;
  const int32_t k = (int32_t)logits.size();
  head_net_header(mw, in, k, labels, kClassifyKind);
  const size_t w = (size_t)k * in.channels * in.width * in.height;
  mw.layer(head_conv("logits", "data", "logits", in.channels, in.width, in.height,
                     std::vector<float>(w, 0.0f), logits));
  LayerSpec soft;
  soft.name = "prob";
  soft.type = "Softmax";
  soft.bottoms = {"logits"};
  soft.tops = {"prob"};
  soft.hyper = "axis:1";
  mw.layer(soft);
  return mw.build();
}

// Anchor-free head without objectness (mode 2), upright boxes: class k reads
// channel k (channel 0 for every class of a 1-channel net).
struct DetectHead {
  int32_t classes = 1;
  float box_w = 4, box_h = 4;  // net pixels
  float confidence = 0.01f, overlap = 0.5f;
};

inline LayerSpec detect_head_output(const DetectHead& h, const std::string& bottom,
                                    const std::string& top) {
  LayerSpec out;
  out.name = "boxes";
  out.type = "AnchorFreeDetectionOutput";
  out.bottoms = {bottom};
  out.tops = {top};
  out.hyper = "num_class:" + std::to_string(h.classes) +
              " mode:2 ignore_angle:1 confidence_threshold:" + std::to_string(h.confidence) +
              " nms_threshold:" + std::to_string(h.overlap);
  return out;
}

inline LayerSpec detect_head_conv(const HeadNetInput& in, const DetectHead& h,
                                  const std::string& top) {
  const int32_t n = h.classes + 13;
  std::vector<float> w((size_t)n * in.channels, 0.0f), b((size_t)n, 0.0f);
  b[3] = h.box_w;
  b[4] = h.box_h;
  for (int32_t k = 0; k < h.classes; ++k) {
    const int32_t ch = in.channels == 1 ? 0 : k % in.channels;
    w[(size_t)(10 + k) * in.channels + ch] = 1.0f;
    b[(size_t)(10 + k)] = -250.0f;
  }
  return head_conv("head", "data", top, in.channels, 1, 1, w, b);
}

inline Bytes detect_head_net(const HeadNetInput& in, const DetectHead& h,
                             const std::vector<std::string>& labels = {}) {
  ModelWriter mw;
  head_net_header(mw, in, h.classes, labels, kDetectKind);
  mw.layer(detect_head_conv(in, h, "head"));
  mw.layer(detect_head_output(h, "head", "rows"));
  return mw.build();
}

// The score a net pixel of value p gives its class.
inline double detect_head_score(double p) { return 1.0 / (1.0 + std::exp(-(p - 250.0))); }

// An instance net on a 1-channel input: a pixel of the value 255 marks an
// instance (score sigmoid(p - 250)), with an upright box of box x box net
// pixels around it; its mask over the box is sigmoid(p - 128) of the pixels
// it covers, sampled on mask_side x mask_side bins.
inline Bytes instance_head_net(const HeadNetInput& in, float box, int32_t mask_side,
                               const std::vector<std::string>& labels = {}) {
  ModelWriter mw;
  HeadNetInput one = in;
  one.channels = 1;
  head_net_header(mw, one, 1, labels, kDetectKind);
  // tx, ty, tw, th, angle, objectness, class 0.
  std::vector<float> w(7, 0.0f), b(7, 0.0f);
  w[5] = 1.0f;
  b[5] = -250.0f;
  mw.layer(head_conv("head", "data", "head", 1, 1, 1, w, b));
  LayerSpec det;
  det.name = "det";
  det.type = "ObjectDetectionOutput";
  det.bottoms = {"head"};
  det.tops = {"rows"};
  det.hyper =
      "num_class:1 num_box:1 confidence_threshold:0.5 nms_threshold:0.5 ignore_angle:1 "
      "biases:" +
      std::to_string(box) + " biases:" + std::to_string(box) + " rotations:0";
  mw.layer(det);
  LayerSpec rois;
  rois.name = "rois";
  rois.type = "InstanceSegGenerateRois";
  rois.bottoms = {"rows"};
  rois.tops = {"rois", "pairs"};
  rois.hyper = "mode:0";
  mw.layer(rois);
  LayerSpec align;
  align.name = "align";
  align.type = "ROIAlignment";
  align.bottoms = {"data", "rois"};
  align.tops = {"cells"};
  align.hyper = "pooled_w:" + std::to_string(mask_side) + " pooled_h:" + std::to_string(mask_side);
  mw.layer(align);
  mw.layer(head_conv("mask_logit", "cells", "logit", 1, 1, 1, {1.0f}, {-128.0f}));
  LayerSpec sig;
  sig.name = "mask";
  sig.type = "Sigmoid";
  sig.bottoms = {"logit"};
  sig.tops = {"logit"};
  sig.hyper = "";
  mw.layer(sig);
  LayerSpec out;
  out.name = "out";
  out.type = "InstanceSegOutput";
  out.bottoms = {"logit", "rois", "pairs"};
  out.tops = {"masks", "records"};
  out.hyper = "";
  mw.layer(out);
  return mw.build();
}

}  // namespace zrk_test
