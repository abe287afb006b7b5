#pragma once
// Binarisation choice for symbols with discrete (dot) modules: dark modules
// grown by repeated 3 x 3 grey erosions, each variant binarised with a box
// mean and scored by its finder-width histogram; optionally the polarity is
// decided first. The winner's images and run profiles go to the caller.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/qr/qr_run_profile.h"

struct QrChoiceParams {
  Code2dPoint centre;    // candidate centre in the region
  int32_t profile_flag;  // 1: profiles of the run-flattened grey image
  int32_t polarity_flag; // 1: the polarity is open
  int32_t prepared_flag; // 1: the eroded images are handed in
};

// Eroded image (and eroded inverted image), rows `stride` apart.
struct QrPreparedErosion {
  const uint8_t* image[2];
  int32_t stride;
};

struct QrChoiceOutput {
  uint8_t* grey;    // width x height, rows `stride` apart (set to width)
  uint8_t* binary;  // dark 255, light 0
  int32_t stride;
  int32_t width;
  int32_t height;
  QrRunProfiles profiles;  // set 0 filled
  int32_t module_px;       // written with profile flag 0
  int32_t module_q[2];
  int32_t kind;      // 1, 2 or 3 erosions
  int32_t inverted;  // 1 when the caller's images were inverted
  int32_t status;    // 0, or -1: outside 64..750 or no finder widths
};

// The chooser's buffers in the caller's work, in carving order.
struct QrChoiceWork {
  uint8_t* scratch;   // erosion rows
  uint32_t* colsum;
  uint8_t* window;    // polarity window, later the flattened copy
  uint8_t* e1;
  uint8_t* ei;
  uint8_t* e2;
  uint8_t* ei2;
  uint8_t* e3;
  uint8_t* opened;
  uint8_t* bin;
  uint32_t* integral;  // also the run bounds of the flattening
  uint32_t* hist;
  QrRun* row_runs;
  QrRun* col_runs;
  int32_t* col_counts;
  int32_t* row_counts;
  uint8_t* values;
};

// Carves `base` (only measures with base null): each buffer after an 8-byte
// gap, rounded up to 128 bytes; *total the bytes walked. -22 when a size
// leaves the signed 64-bit range (or an extent is negative).
int32_t qr_choose_binarisation_layout(Code2dSize size, void* base, QrChoiceWork* work,
                                      int64_t* total);
// -21 null, -27 negative extents, -22 beyond the signed 64-bit range.
int32_t qr_choose_binarisation_mem_size(Code2dSize size, int64_t* bytes);
// -21 nulls (also a missing prepared image), -28 stride below width,
// -27 negative extents, -26 a flag outside 0..1.
int32_t qr_choose_binarisation_check(const QrImagePair* img, const QrPreparedErosion* prepared,
                                     const QrChoiceParams* params, const QrChoiceOutput* out,
                                     const void* work, const CodeRecgTraceWord* trace);
// With the polarity open and the inverted images winning, img's grey and
// binary planes are inverted in place.
int32_t qr_choose_binarisation(const QrImagePair* img, const QrPreparedErosion* prepared,
                               const QrChoiceParams* params, QrChoiceOutput* out, void* work,
                               CodeRecgTraceWord* trace);
