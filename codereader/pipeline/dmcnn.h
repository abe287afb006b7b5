#pragma once
// Data Matrix size estimate of a 2-D candidate and its upright resampling at
// 4 pixels per module for the module-reading net.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"
#include "codereader/pipeline/recg_types.h"

constexpr int32_t kDmcnnHandleBytes = 128;
constexpr int64_t kDmcnnStageBytes = 513152;
constexpr int32_t kDmcnnSizes = 30;      // size index 0..23 square, 24..29 rectangular
constexpr int32_t kDmcnnSmallLimit = 26;  // modules a side for the corner-net path
constexpr int32_t kDmcnnLargeLimit = 52;  // above: left to the classic branch

struct DmcnnHandle {
  uint8_t* patch;       // 256 x 256
  uint8_t* work_image;  // rotated cut and the medium warp
  uint8_t* frame[3];    // 160 x 160 each
  uint8_t* lsq;         // least-squares work
  CodeRecgTraceWord* trace;
};
static_assert(sizeof(DmcnnHandle) <= kDmcnnHandleBytes, "size-stage handle fits 128 bytes");

// Rows and columns of size index 0..29 (false outside).
bool dmcnn_size_of(int32_t index, int32_t* rows, int32_t* cols);

int32_t dmcnn_get_handle_size(int64_t* bytes);
// Places the stage buffers at base (null: measure only); kDmcnnStageBytes.
int32_t dmcnn_layout(DmcnnHandle* handle, uint8_t* base, int64_t* bytes);

// From the refined corners and the 2-D module size: size index, module
// counts (across, down) and the uncertain flag into the candidate.
int32_t dmcnn_estimate_size(CodeRecgCandidate* candidate, DmcnnHandle* handle,
                            CodeRecgTraceWord* trace);

// The refined quad resampled upright at 4 pixels per module (8-pixel margin)
// and centred in an out_size x out_size output (rest 0); the output size goes
// into the candidate. -21 missing pointer, -28 stride, -26 a size that does
// not fit the output or the work image.
int32_t dmcnn_rectify_medium(const CodeRecgImage* image, CodeRecgCandidate* candidate,
                             int32_t out_size, uint8_t* out, DmcnnHandle* handle,
                             CodeRecgTraceWord* trace);

// Small-symbol path (corner net on a 256 x 256 patch at 4 pixels per module).
constexpr int32_t kDmcnnPatch = 256;
constexpr int32_t kDmcnnFrame = 160;

// Mean of two directions whose difference is folded to at most 90 degrees;
// a result below -90 gets +180.
float dmcnn_mean_angle(float a, float b);
// Direction of the longer pair of opposite sides, degrees in (-90, 90].
float dmcnn_box_angle(const Code2dPoint p[4]);
// Corners turned by -angle about the image centre into the upright frame of
// size |w cos| + |h sin| by |w sin| + |h cos| (out), pushed outward by margin
// pixels and clamped to that frame.
void dmcnn_rotate_box(const Code2dPoint in[4], Code2dSize image, float angle, int32_t margin,
                      Code2dPoint out[4], Code2dSize* frame);
// Patch pixel (u, v) is the bilinear image value (12-bit positions, 0 outside)
// at the upright-frame point origin + (u sx, v sy) turned back by angle.
void dmcnn_cut_rotated(const uint8_t* image, int32_t stride, Code2dSize size, float angle,
                       Code2dSize frame, float origin_x, float origin_y, float sx, float sy,
                       uint8_t* patch, Code2dSize patch_size);

// The rotated, scaled cut centred in the 256 x 256 patch (rest 0); the quad's
// corners in patch pixels (clamped to 0..256) in `corners`. -21, -28, -26.
int32_t dmcnn_cut_patch_small(const CodeRecgImage* image, const CodeRecgCandidate* candidate,
                              uint8_t* patch, Code2dSize* patch_size, Code2dPoint corners[4],
                              DmcnnHandle* handle, CodeRecgTraceWord* trace);

// Least-squares affine map (x = a0 u + a1 v + a2, y = a3 u + a4 v + a5) from
// three point pairs; false when singular.
bool dmcnn_fit_affine(const float from[3][2], const float to[3][2], float map[6],
                      DmcnnHandle* handle, CodeRecgTraceWord* trace);
// out (size) pixel (x, y) = bilinear image value at map(origin + (x, y)),
// 11-bit positions, 0 outside.
void dmcnn_warp_affine(const uint8_t* image, int32_t stride, Code2dSize size, const float map[6],
                       Code2dPoint origin, Code2dSize out_size, uint8_t* out);

// From the corner net's six values (affine map in -1..1 patch coordinates):
// the symbol resampled into the 160 x 160 output (rest 0). *status 0 done,
// -1 singular map or fit. Returns -21 for missing pointers.
int32_t dmcnn_apply_corner_net(const CodeRecgImage* image, CodeRecgCandidate* candidate,
                               uint8_t* out, const float net[6], const Code2dPoint corners[4],
                               int32_t* status, DmcnnHandle* handle, CodeRecgTraceWord* trace);

// Corner net on model 11, input 1 x 1 x 256 x 256 bytes.
struct RecgBlocks;
int32_t dmcnn_net_get_handle_size(int64_t* bytes);  // 512
int32_t dmcnn_net_mem_size(int64_t* bytes);         // 0: the engine's needs go to the blocks
// Measures (b measuring) or creates (b carving) the net into *net.
int32_t dmcnn_net_create(RecgBlocks* blocks, void* model, void* context, void** net);
// One pass on the patch; the first six output values into out. 0x80000031 on
// a refusal, -1 when the net gives fewer than six values.
int32_t dmcnn_run_corner_net(void* net, const uint8_t* patch, float out[6]);
// The whole small path: cut, corner net, resampling into out (160 x 160).
// 0 done, -1 singular map or short output, or an error.
int32_t dmcnn_rectify_small(const CodeRecgImage* image, CodeRecgCandidate* candidate,
                            uint8_t* out, void* net, DmcnnHandle* handle,
                            CodeRecgTraceWord* trace);
