// The model container's one parser, over a byte source that decodes a stored
// form byte by byte, so that sizing needs no memory and reading parses the
// same way over the decoded copy.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_model_crypt.h"
#include "libcnn/net/cnn_model_file.h"

// The plain image as the stored bytes give it.
struct cnn_model_source {
  const uint8_t* bytes;  // stored bytes of the image
  uint64_t size;         // bytes of the image
  int32_t form;          // cnn_model_form: how a stored byte decodes
  uint64_t mask_base;    // package: payload position of bytes[0]

  uint8_t at(uint64_t i) const {
    switch (form) {
      case CNN_MODEL_FORM_MARKED:
        return i < cnn_model_crypt::kMarkSize ? 0 : cnn_model_crypt::unmark_byte(bytes[i]);
      case CNN_MODEL_FORM_PACKAGE:
        return (uint8_t)(bytes[i] ^ cnn_model_crypt::package_mask(mask_base + i));
      default:
        return bytes[i];
    }
  }
};

struct cnn_model_parse_result {
  cnn_model_header header;  // mean_data left null
  uint64_t mean;            // offset of the mean values
  int32_t layer_num;
  uint64_t trailing;  // offset of the first byte after the last layer
};

// Reads the whole image. With layers (only for a plain source: the entries
// point into src.bytes) fills layers[0 .. layer_num), capacity permitting
// (capacity below layer_num: 0x80000003). 1, or 0x80000031 with *what naming
// the fault.
int32_t cnn_model_parse(const cnn_model_source& src, cnn_model_layer* layers, int32_t capacity,
                        cnn_model_parse_result* out, const char** what);
