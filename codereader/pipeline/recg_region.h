#pragma once
// Region-refinement nets: an upright, rescaled patch around a candidate box,
// a box-detection net on it, the best box mapped back into the image. The
// 1-D net (model 4, 336 x 80) serves wide-element 1-D candidates, the 2-D net
// (model 10, 192 x 192) the Data Matrix candidates, with the symbol's corner
// order and polarity.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/pipeline/orient_stage.h"
#include "codereader/pipeline/recg_blocks.h"
#include "codereader/pipeline/recg_types.h"

constexpr int32_t kRegionHandleBytes = 128;
constexpr int32_t kRegionPatchBytes = 192 * 192;
constexpr int32_t kRegion1dWidth = 336;
constexpr int32_t kRegion1dHeight = 80;
constexpr int32_t kRegion2dSide = 192;
constexpr int32_t kRegionBoxFloats = 10;

struct RegionStage {
  void* net_1d;    // model 4, when 1-D types are enabled
  void* net_2d;    // model 10, when Data Matrix is enabled
  uint8_t* patch;  // kRegionPatchBytes
};
static_assert(sizeof(RegionStage) <= kRegionHandleBytes, "region handle fits 128 bytes");

struct RegionInput {
  const uint8_t* image;
  int32_t stride;
  int32_t width;
  int32_t height;
  Code2dPoint corner[4];
  int32_t element_width;  // pixels (1-D net)
};

struct RegionResult {
  int32_t found;
  Code2dPoint corner[4];
  int32_t mirrored;  // 2-D: orientation class above 3
  int32_t flag;      // 2-D: 1 when a box was taken
};

// The patch geometry of one call: the window in the image, the patch angle
// and the upright frame, the crop in that frame, scales (1024 = 1.0), the
// patch size and the offset of a centred axis.
struct RegionGeometry {
  int32_t window[4];  // left, top, right, bottom (inclusive)
  int32_t angle;      // whole degrees
  int32_t frame_width;
  int32_t frame_height;
  int32_t crop[4];  // in the upright frame
  int32_t scale_x;
  int32_t scale_y;
  int32_t patch_width;
  int32_t patch_height;
  int32_t offset_x;
  int32_t offset_y;
  int32_t inverse_x;  // frame pixels per patch pixel, 1024 = 1.0
  int32_t inverse_y;
};

int32_t region_net_get_handle_size();
// Binds the 36864-byte patch buffer; -21 for missing pointers.
int32_t region_net_layout(RegionStage* stage, uint8_t* patch);
// The region stage in the blocks: handle, patch and, by the mask, the nets
// on models 4 and 10 (measuring or carving).
int32_t recg_region_layout(uint32_t mask, void* const models[kRecgModelCount],
                           void* const contexts[kRecgModelCount], RecgBlocks* b,
                           RegionStage** stage);
int32_t recg_region_release(RegionStage* stage);

// Geometry helpers.
void region_window(const Code2dPoint corner[4], int32_t width, int32_t height, int32_t num,
                   int32_t den, int32_t window[4]);
int32_t region_angle(const Code2dPoint corner[4]);
// Window-relative points rotated by `angle` into the upright frame, whose
// size goes to *frame_width / *frame_height.
void region_rotate_points(const Code2dPoint in[4], int32_t window_width, int32_t window_height,
                          int32_t angle, Code2dPoint out[4], int32_t* frame_width,
                          int32_t* frame_height);
void region_crop_1d(const Code2dPoint p[4], int32_t k, int32_t frame_width, int32_t frame_height,
                    int32_t crop[4]);
void region_crop_2d(const Code2dPoint p[4], int32_t k, int32_t frame_width, int32_t frame_height,
                    int32_t crop[4]);
int32_t region_setup_1d(const RegionInput* in, RegionGeometry* g);
int32_t region_setup_2d(const RegionInput* in, RegionGeometry* g);
// Nearest samples + 1 (255 stays 255), 0 outside the window, into a cleared
// patch of `patch_stride` x `patch_rows`.
void region_cut_patch(const RegionInput* in, const RegionGeometry* g, uint8_t* patch,
                      int32_t patch_stride, int32_t patch_rows);
void region_cut_patch_1d(const RegionInput* in, const RegionGeometry* g, uint8_t* patch);
void region_cut_patch_2d(const RegionInput* in, const RegionGeometry* g, uint8_t* patch);
// A point of the net (normalised to the patch buffer) back into the image.
Code2dPoint region_map_back(float x, float y, int32_t patch_stride, int32_t patch_rows,
                            const RegionGeometry* g);

// The two nets. params[0] is the score threshold in percent; both words
// receive the patch angle pair. 0, -21 (missing argument or net), -2 negative
// image size, or the engine's refusal.
int32_t recg_region_net_1d(const RegionInput* in, int32_t params[2], RegionResult* out,
                           RegionStage* stage, CodeRecgDebugRecord* debug);
int32_t recg_region_net_2d(const RegionInput* in, int32_t params[2], RegionResult* out,
                           RegionStage* stage, CodeRecgDebugRecord* debug);
// By the candidate kind: 0 the 1-D net, 1 the 2-D net, else -1.
int32_t recg_run_region_net(int32_t kind, const RegionInput* in, int32_t params[2],
                            RegionResult* out, RegionStage* stage, CodeRecgDebugRecord* debug);

// What the orientation sub-stage hands back to the region nets: the stage
// and the debug record of the current call (null: no debug entries).
struct RegionNetContext {
  RegionStage* stage;
  CodeRecgDebugRecord* debug;
};

// The orientation sub-stage's region-net call on a RegionNetContext: the 2-D
// net on the working image; its mirrored flag is the symbol's polarity there.
int32_t recg_region_orient_run(void* context, OrientNetRequest* request, OrientNetAnswer* answer);
