#pragma once
// Records of the retrieval algorithm: matching (process code 1, input 160
// bytes, output 10,968 bytes) and gallery editing (process code 3, input
// 1,944 bytes, output 1,120 bytes). The gallery block itself is opaque to
// the callers; its layout is in docs/formats.md.
#include <stddef.h>
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  TQL_RETRIEVAL_MAX_MATCHES = 10,
  TQL_RETRIEVAL_LABEL_BYTES = 1024,
  TQL_GALLERY_MAX_IMAGES = 10,
  TQL_GALLERY_MAX_SAMPLES = 10,   // per class
  TQL_GALLERY_MAX_CLASSES = 200,
  TQL_GALLERY_SAMPLE_SIDE = 256,  // class sample image: 256 x 256, three planes
};

enum {
  TQL_GALLERY_OP_QUERY = 1,
  TQL_GALLERY_OP_DELETE = 2,
  TQL_GALLERY_OP_REGISTER = 3,
};

typedef struct TQL_RETRIEVAL_INPUT {
  ZRK_IMAGE image;
  ZRK_RECT region;  // always the whole image
  const uint8_t* gallery;
  int64_t gallery_size;
  uint8_t reserved[64];
} TQL_RETRIEVAL_INPUT;

typedef struct TQL_RETRIEVAL_MATCH {
  float similarity;
  int32_t sample_index;  // best sample within the class
  char label[TQL_RETRIEVAL_LABEL_BYTES];
  ZRK_IMAGE sample_image;  // caller's 256 x 256 planar RGB image, filled by the algorithm
} TQL_RETRIEVAL_MATCH;

typedef struct TQL_RETRIEVAL_OUTPUT {
  TQL_RETRIEVAL_MATCH match[TQL_RETRIEVAL_MAX_MATCHES];
  int32_t match_count;
  int32_t reserved;
} TQL_RETRIEVAL_OUTPUT;

// Block routines the algorithm writes into the gallery input before an
// operation; blocks it returns were made by the allocation routine.
typedef void* (*TQL_GALLERY_ALLOC_FN)(int64_t size);
typedef void (*TQL_GALLERY_FREE_FN)(void* block);

typedef struct TQL_GALLERY_INPUT {
  const uint8_t* gallery;  // current block, null when the size is 0
  int64_t gallery_size;
  TQL_GALLERY_ALLOC_FN alloc_block;
  TQL_GALLERY_FREE_FN free_block;
  uint8_t reserved0[72];
  int32_t operation;  // TQL_GALLERY_OP_*
  int32_t reserved1;
  ZRK_IMAGE images[TQL_GALLERY_MAX_IMAGES];
  int32_t image_count;  // 0..10
  ZRK_RECT regions[TQL_GALLERY_MAX_IMAGES];
  char label[TQL_RETRIEVAL_LABEL_BYTES];  // empty for a query by position
  int32_t class_index;                    // query by position, 0-based
} TQL_GALLERY_INPUT;

typedef struct TQL_GALLERY_OUTPUT {
  int32_t class_count;
  int32_t reserved0;
  ZRK_IMAGE sample_image;  // caller's 256 x 256 planar RGB image
  char label[TQL_RETRIEVAL_LABEL_BYTES];
  int32_t sample_count;  // registered samples of the queried class
  int32_t reserved1;
  const uint8_t* gallery;  // edited block (delete, register), owned by the handle
  int64_t gallery_size;
} TQL_GALLERY_OUTPUT;

#ifdef __cplusplus
}

static_assert(offsetof(TQL_RETRIEVAL_INPUT, region) == 64, "region at 64");
static_assert(offsetof(TQL_RETRIEVAL_INPUT, gallery) == 80, "gallery at 80");
static_assert(offsetof(TQL_RETRIEVAL_INPUT, gallery_size) == 88, "gallery size at 88");
static_assert(sizeof(TQL_RETRIEVAL_INPUT) == 160, "retrieval input is 160 bytes");
static_assert(offsetof(TQL_RETRIEVAL_MATCH, label) == 8, "label at 8");
static_assert(offsetof(TQL_RETRIEVAL_MATCH, sample_image) == 1032, "sample image at 1032");
static_assert(sizeof(TQL_RETRIEVAL_MATCH) == 1096, "match is 1096 bytes");
static_assert(offsetof(TQL_RETRIEVAL_OUTPUT, match_count) == 10960, "match count at 10960");
static_assert(sizeof(TQL_RETRIEVAL_OUTPUT) == 10968, "retrieval output is 10968 bytes");
static_assert(offsetof(TQL_GALLERY_INPUT, alloc_block) == 16, "alloc routine at 16");
static_assert(offsetof(TQL_GALLERY_INPUT, free_block) == 24, "release routine at 24");
static_assert(offsetof(TQL_GALLERY_INPUT, operation) == 104, "operation at 104");
static_assert(offsetof(TQL_GALLERY_INPUT, images) == 112, "images at 112");
static_assert(offsetof(TQL_GALLERY_INPUT, image_count) == 752, "image count at 752");
static_assert(offsetof(TQL_GALLERY_INPUT, regions) == 756, "regions at 756");
static_assert(offsetof(TQL_GALLERY_INPUT, label) == 916, "label at 916");
static_assert(offsetof(TQL_GALLERY_INPUT, class_index) == 1940, "class position at 1940");
static_assert(sizeof(TQL_GALLERY_INPUT) == 1944, "gallery input is 1944 bytes");
static_assert(offsetof(TQL_GALLERY_OUTPUT, sample_image) == 8, "sample image at 8");
static_assert(offsetof(TQL_GALLERY_OUTPUT, label) == 72, "label at 72");
static_assert(offsetof(TQL_GALLERY_OUTPUT, sample_count) == 1096, "sample count at 1096");
static_assert(offsetof(TQL_GALLERY_OUTPUT, gallery) == 1104, "edited block at 1104");
static_assert(offsetof(TQL_GALLERY_OUTPUT, gallery_size) == 1112, "edited size at 1112");
static_assert(sizeof(TQL_GALLERY_OUTPUT) == 1120, "gallery output is 1120 bytes");
#endif
