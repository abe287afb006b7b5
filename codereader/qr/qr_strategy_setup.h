#pragma once
// Buffers the QR strategies bind from the branch's work plan, and the grid
// attempt they share: copy a triple, reseed, build, pick the sampling mode,
// decode.
#include <stdint.h>

#include "codereader/code2d/code2d_random.h"
#include "codereader/code2d/code2d_region.h"
#include "codereader/qr/qr_branch.h"
#include "codereader/qr/qr_cluster.h"
#include "codereader/qr/qr_decode_symbol.h"
#include "codereader/qr/qr_grid_types.h"
#include "codereader/qr/qr_line_profile.h"

struct QrStrategyBuffers {
  QrFinderCluster* slots;  // 30 bound slots
  int32_t count;
  int32_t hit_limit;         // hits per slot and per working copy
  QrEdgePoint* copies[3];    // working copies of a triple's hits
  QrFinderCenter finders[3]; // the triple as the grid builders take it
  QrRandomState rng;
  QrGfTables field;
  QrRunProfiles profiles;
  uint8_t* profile_work;
  QrSamplingGrid grid;
  Code2dPoint corners[4];      // grid builder's corner quad (pixels)
  Code2dPoint corners_fit[4];
  Code2dPoint fit[5];
  uint8_t* scratch;            // detector, grid builder and decoder work, in turn
  int64_t scratch_bytes;
};

// Binds every buffer for a region of that size; builds the field tables.
void qr_setup_strategy(Code2dSize size, QrWorkPlan* plan, QrStrategyBuffers* b,
                       CodeRecgTraceWord* trace);

// The opening of the alternative and fallback strategies: buffers bound, run
// profiles of the prepared pair, variant-1 clusters and the first triple.
// Returns a step's error or 0; *usable is 0 when the profiles gave nothing.
int32_t qr_open_strategy(const QrPreparedImage* image, QrWorkPlan* plan, QrStrategyBuffers* b,
                         QrFinderCluster triple[3], int32_t* triples, int32_t* module,
                         int32_t* polarity, int32_t* usable, CodeRecgTraceWord* trace);

// Copies three clusters (headers and hits) into the working copies and
// reseeds the generator.
void qr_take_triple(QrStrategyBuffers* b, const QrFinderCluster* c0, const QrFinderCluster* c1,
                    const QrFinderCluster* c2);

// Clears the grid outputs before a builder call.
void qr_clear_grid(QrStrategyBuffers* b);

// Sum of the y of the fitted corner quad (0 while none was fitted).
int64_t qr_fit_y_sum(const QrStrategyBuffers* b, int32_t points);

// Decodes with the grid; on success fills corners, version and the correction
// count. Returns the decoder status; *decoded is 1 on success.
int32_t qr_decode_with_grid(QrStrategyBuffers* b, const QrDecodeImage* images,
                            int32_t sampling_mode, int32_t version_limit,
                            const Code2dPoint quad[4], Code2dPoint reference,
                            const Code2dPoint result_corners[4], CodeRecgResult2D* result,
                            int32_t* decoded, CodeRecgTraceWord* trace);

// Region image pair as the decoder takes it (alternates = the same pair
// unless given).
QrDecodeImage qr_decode_images(const uint8_t* binary, const uint8_t* grey, int32_t stride,
                               Code2dSize size, const uint8_t* alt_binary, const uint8_t* alt_grey,
                               int32_t discrete);

// Cluster centres and hits from the rotated frame (Wr x Hr, box origin ox, oy)
// into the unrotated w x h region.
void qr_rotate_clusters(int32_t degrees, Code2dSize rotated, Code2dSize unrotated,
                        Code2dPoint origin, QrFinderCluster* clusters, int32_t count);

// Module size in pixels re-estimated from the finder sizes (the triple's, then
// the first clusters of the list); `estimate` is kept when the triple agrees.
int32_t qr_module_from_clusters(const QrFinderCluster triple[3], const QrFinderCluster* list,
                                int32_t count, int32_t estimate);
