#pragma once
// Records of the code-reading algorithm's flat interface: memory tables,
// model and create parameters, the instance record, configuration, process
// input/output, results, the trace argument and the debug record.
#include <stddef.h>
#include <stdint.h>

#include "codereader/code2d/code2d_status.h"
#include "codereader/code2d/code2d_types.h"

constexpr int32_t kRecgModelCount = 15;
constexpr int32_t kRecgMaxResults = 200;
constexpr int32_t kRecgMaxCandidates = 200;
constexpr int32_t kRecgRawCandidates = 1024;
constexpr int32_t kRecgConfigKeys = 15;
constexpr int32_t kRecgDebugEntries = 100;
constexpr int32_t kRecgDebugBoxes = 64;
constexpr int32_t kRecgInputSize = 152;
constexpr int32_t kRecgTextRoom = 255;  // text bytes a result's buffer takes
constexpr uint32_t kRecgProcessKey = 0x10000;
constexpr int32_t kRecgEngineRefused = CR_ERR_ENGINE;

// Code type bits of the masks.
enum : uint32_t {
  kRecgCode39 = 1,
  kRecgCode128 = 2,
  kRecgCodabar = 4,
  kRecgEan = 8,
  kRecgItf25 = 16,
  kRecgCode93 = 32,
  kRecgQr = 64,
  kRecgDm = 128,
  kRecgMask1d = 0x3F,
  kRecgMask2d = 0xC0,
};

// Configuration keys 1..15.
enum : uint32_t {
  kRecgKeyWaitingTime = 1,
  kRecgKeyDebugFlag,
  kRecgKeyBarCodeNum,
  kRecgKeyType1d,
  kRecgKeyLocCodeNum,
  kRecgKeyMaxCodeSize,
  kRecgKeyMirrorMode,
  kRecgKeySampleLevel,
  kRecgKeyCodePolarity,
  kRecgKeyDiscreteFlag,
  kRecgKeyDistortionFlag,
  kRecgKeyRectangle,
  kRecgKeyAdvanceParam,
  kRecgKeyAppMode,
  kRecgKeyType2d,
};

// Entry order: 0 host/usage 0, 1 host/usage 1, 2 device/usage 0, 3 device/usage 1.
struct CodeRecgMemEntry {
  uint64_t size;
  uint32_t alignment;
  uint32_t usage;
  uint32_t space;
  void* base;
};
struct CodeRecgMemTab {
  CodeRecgMemEntry entry[4];
};

struct CodeRecgModelBuffer {
  const void* data;
  int32_t size;
  int32_t reserved[3];
};

struct CodeRecgModelParam {
  uint32_t mask;
};

// One engine model and its GPU context per model number (null when not made).
struct CodeRecgModelInstance {
  void* model[kRecgModelCount];
  void* context[kRecgModelCount];
  uint32_t mask;
};
static_assert(sizeof(CodeRecgModelInstance) <= 256, "model instance fits its 256 bytes");

struct CodeRecgCreateParam {
  int32_t max_width;
  int32_t max_height;
  int32_t mask;
  uint8_t extra;
  CodeRecgModelInstance* model;
};

// One detection, extended by every stage.
struct CodeRecgCandidate {
  int32_t centre_x;
  int32_t centre_y;
  int32_t kind;  // 0 1-D, 1 2-D
  Code2dPoint corner[4];
  int32_t box[4];  // search box: left, top, right, bottom
  float score;
  float angle;
  float angle2;
  int32_t module_1d;  // tenths of a pixel
  int32_t module_2d;
  int32_t background;
  Code2dPoint rotated[4];
  int32_t region_word[2];
  Code2dPoint refined[4];
  int32_t edge_angle[2];
  int32_t region_boxes;
  int32_t too_large;
  int32_t size_index;
  float module_count[2];
  int32_t size_flag;
  int32_t work_width;
  int32_t work_height;
};
constexpr int64_t kRecgCandidateArea = 45696;
static_assert(sizeof(CodeRecgCandidate) * kRecgMaxCandidates <= kRecgCandidateArea,
              "candidate array fits its area");

struct CodeRecgDetectStage;
struct CodeRecgPatchStage;
struct CodeRecgKindNetStage;
struct CodeRecgDecodeStage;

struct CodeRecgInstance {
  CodeRecgInstance* working;
  int32_t max_width;
  int32_t max_height;
  uint32_t mask;
  uint8_t extra;
  uint32_t config[kRecgConfigKeys];  // keys 1..15 in key order
  uint32_t frame;
  CodeRecgModelInstance* model;
  CodeRecgCandidate* candidates;
  uint8_t* patches;
  uint8_t* padded;
  uint32_t timeout;
  int64_t remaining_ms;  // signed: a spent budget stays spent
  int32_t result_count;
  int32_t found_1d;
  int32_t found_2d;
  CodeRecgDetectStage* detect;
  CodeRecgPatchStage* patch;
  CodeRecgKindNetStage* kindnet;
  CodeRecgDecodeStage* decode;
};
static_assert(sizeof(CodeRecgInstance) <= 256, "instance record fits its 256 bytes");

inline uint32_t recg_config(const CodeRecgInstance* in, uint32_t key) {
  return in->config[key - 1];
}

struct CodeRecgConfigPair {
  uint32_t key;
  uint32_t value;
};
struct CodeRecgConfigList {
  uint32_t count;
  CodeRecgConfigPair pair[256];
};
static_assert(sizeof(CodeRecgConfigList) == 2052, "configuration list is 2052 bytes");

// Image descriptor in the field order of the support library's image.
struct CodeRecgImage {
  int32_t format;  // 1: 8-bit grey
  int32_t width;
  int32_t height;
  int32_t stride[4];
  uint8_t* plane[4];
};

struct CodeRecgInput {
  uint32_t tag;
  CodeRecgImage image;
  // Bytes every result's text buffer holds, NUL included; 0 means the
  // guaranteed 256. A text that fits arrives whole.
  int32_t text_room;
  uint8_t reserved[kRecgInputSize - 8 - sizeof(CodeRecgImage) - 4];
};
static_assert(sizeof(CodeRecgInput) == kRecgInputSize, "process input is 152 bytes");
static_assert(offsetof(CodeRecgInput, text_room) == 72, "text room follows the image");

struct CodeRecgResult {
  Code2dPoint corner[4];
  int32_t angle;
  int32_t kind;
  char* text;  // >= 256 bytes (or the input's text_room): the text and a NUL
  // Bytes of the decoded text. At or above the buffer's room the text did not
  // fit: the buffer holds its first room - 1 bytes, this field its true length.
  int32_t text_length;
  int32_t* symbols;  // >= 1024 bytes
  int32_t symbol_count;
  int32_t module_10;
  int32_t errors;
  int32_t roots;
  int32_t symbol_size;
  int32_t polarity;
};

struct CodeRecgOutput {
  uint32_t tag;
  int32_t count;
  CodeRecgResult* results;  // exactly 200 records
};

struct CodeRecgDebugRecord {
  CodeRecgTraceWord* trace;
  uint32_t entry_index;
  int32_t boxes[kRecgDebugEntries][kRecgDebugBoxes][8];
  uint32_t counts[kRecgDebugEntries];
  uint32_t stats[50];
  uint32_t debug_flag;
};

struct CodeRecgTrace {
  uint32_t tag;
  CodeRecgTraceWord* trace;
  CodeRecgDebugRecord* debug;
};
