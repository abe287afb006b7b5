#pragma once
// Model file: scramble, header keys, label map and the quick header readers.
// Every reader is bounded by the length it is given; nothing reads past it.
#include <stdint.h>

#include "zrkcnn/core/model_scramble.h"
#include "zrkcnn/core/zrkcnn.h"
#include "zrkcnn/core/zrkcnn_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRKCNN_LABEL_TABLE_BYTES = ZRKCNN_LABEL_SLOTS * ZRKCNN_LABEL_SLOT_BYTES,  // 1,279,872
  ZRKCNN_MAX_CLASSES = 9999,
  ZRKCNN_MODEL_FLAG_BYTES = 128,
  ZRKCNN_SUBTYPE_HEADER_MIN = 0x10001,  // header subtypes below this give way to the version digit
};

// Largest buffer the scramble step accepts (its byte counter is 32 bits).
#define ZRKCNN_MODEL_MAX_BYTES 0xFFFFFFFFull

// Key and version digit of a scramble head (8 bytes, only read). Returns 0
// with the version 1..9, or ZRKCNN_ERR_GRAPH (wrong magic or digit; key and
// version are still written, version 0). NULL → ZRKCNN_ERR_NULL.
int32_t zrkcnn_model_derive_key(const uint8_t* head, uint8_t key[8], int32_t* version);

// Unscrambles the whole buffer in place. length below 9 or of 4 GiB or more →
// ZRKCNN_ERR_VALUE; wrong magic or digit → ZRKCNN_ERR_GRAPH with the buffer
// untouched. On success: version 1..9, payload = buffer + 8, key.
// Any out pointer may be NULL.
int32_t zrkcnn_model_unscramble(uint8_t* buffer, uint64_t length, int32_t* version,
                                uint8_t** payload, uint8_t key[8]);

// The model builder's form (ZRKCNN_GetModelMemSize, ZRKCNN_CreateModel). It
// refuses a wrong magic or digit like the form above (ZRKCNN_ERR_GRAPH, buffer
// untouched), so that a buffer left unscrambled by an earlier CreateModel is
// never scrambled a second time. The key must be kept to scramble again.
int32_t zrkcnn_model_unscramble_builder(uint8_t* buffer, uint64_t length, int32_t* version,
                                        uint8_t** payload, uint8_t key[8]);

// Applies the byte step with the given key (scrambles an unscrambled buffer,
// and the reverse). NULL buffer or key → ZRKCNN_ERR_NULL; 4 GiB or more →
// ZRKCNN_ERR_VALUE.
int32_t zrkcnn_scramble_bytes(uint8_t* buffer, uint64_t length, const uint8_t key[8]);

// The header subtype when it is 0x10001 or more, else the file's version digit.
int32_t zrkcnn_effective_subtype(int32_t header_subtype, int32_t file_version);

// Reads the header keys of the unscrambled payload (the file from byte 8,
// payload_len bytes) into hdr. Every field is reset to its default first,
// except hdr->file_version, which the caller sets from the unscramble step and
// which gives hdr->effective_subtype. carve 1: the mean data (rounded up to
// 128) and the label table are carved from pool0 (zero-filled, alignment 128)
// and filled; carve 0 (sizing): shapes and counts only, hdr->labels and
// hdr->mean.host stay NULL, but every value is still checked against the bytes
// that remain (label map included). *position receives the offset of the
// layer section. NULL hdr/payload/position, or carve with no pool →
// ZRKCNN_ERR_NULL; pool too small → ZRKCNN_ERR_POOL; truncated value →
// ZRKCNN_ERR_GRAPH; see docs/formats.md for the other codes.
int32_t zrkcnn_parse_model_header(ZRKCNN_MODEL_HEADER* hdr, const uint8_t* payload,
                                  uint64_t payload_len, uint64_t* position, int32_t carve,
                                  ZRKCNN_POOL* pool0);

// Reads class_count entries "name:index\r\n" from the label_len bytes of text
// into the label table (ZRKCNN_LABEL_SLOTS slots of 128 bytes; NULL checks
// only). readable_len (>= label_len) is how many bytes may be read from text
// at all: a line end found only beyond the label text → ZRKCNN_ERR_VALUE, none
// at all → ZRKCNN_ERR_NULL. No ':' or bad index → ZRKCNN_ERR_LABEL_MAP; index
// of more than 9 characters, or text used up before every entry was read →
// ZRKCNN_ERR_VALUE; name of 128 bytes or more → ZRKCNN_ERR_LABEL_NAME.
int32_t zrkcnn_parse_label_map(char* labels, int32_t class_count, const uint8_t* text,
                               uint64_t label_len, uint64_t readable_len);

// Quick header reader: searches the first len bytes of the unscrambled
// payload for "input_width:", "input_height:" (both required, else
// ZRKCNN_ERR_VALUE), "resize_value:" (default 3), "subtype:" (default 0) and
// "model_flag:" (default none). Writes model_flag, input_width, input_height,
// resize_value and subtype of info only on success (header_size untouched).
int32_t zrkcnn_read_model_head(ZRKCNN_MODEL_INFO* info, uint64_t len, const uint8_t* payload);

// The i32 after "head_length:" when the len bytes of text start with that key,
// else 0. NULL → ZRKCNN_ERR_NULL; key present but its value cut off →
// ZRKCNN_ERR_GRAPH (value 0).
int32_t zrkcnn_read_head_length(int32_t* value, const uint8_t* text, uint64_t len);

// First position of the pattern inside the buffer; NULL when absent, when the
// pattern is longer than the buffer or empty.
const uint8_t* zrkcnn_find_bytes(const uint8_t* buffer, uint64_t buffer_len,
                                 const uint8_t* pattern, uint64_t pattern_len);

#ifdef __cplusplus
}
#endif
