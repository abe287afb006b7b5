/*
 * Carves a work plan into the typed buffers of a QrStrategyBuffers and provides the steps around a
 * grid attempt. qr_setup_strategy has to run first, because the other steps use the pointers it
 * binds. An attempt then goes through qr_take_triple, qr_clear_grid, a grid builder and
 * qr_decode_with_grid, which share the finders, the grid and the scratch area. The plan keeps
 * ownership of the memory, so the struct is valid only as long as the plan. The remaining helpers
 * map clusters between frames and re-estimate the module size.
 */
#include "codereader/qr/qr_strategy_setup.h"

#include <math.h>
#include <string.h>

#include "codereader/qr/qr_prepare.h"
#include "codereader/qr/qr_run_profile.h"
#include "codereader/qr/qr_triple.h"

namespace {

int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Fills a finder header that points at the copied hits, not at the cluster's own. Hits beyond the
// limit are dropped and count is lowered to match; an empty cluster gives a count of 0 and skips
// the copy.
void copy_cluster(const QrFinderCluster* src, QrEdgePoint* hits, int32_t limit,
                  QrFinderCenter* out) {
  const int32_t n = src->point_count < limit ? src->point_count : limit;
  if (n > 0) memcpy(hits, src->points, sizeof(QrEdgePoint) * (size_t)n);
  out->x = src->x;
  out->y = src->y;
  out->points = hits;
  out->count = n;
  out->spare = 0;
}

}  // namespace

void qr_setup_strategy(Code2dSize size, QrWorkPlan* plan, QrStrategyBuffers* b,
                       CodeRecgTraceWord* trace) {
  code2d_trace(trace, 131000);
  // Zeroing comes before any binding, as it would wipe the pointers. It also sets count to 0 for a
  // caller that stops before detection.
  memset(b, 0, sizeof(*b));
  b->slots = reinterpret_cast<QrFinderCluster*>(plan->block1024);
  // The hit limit depends on the region size and also spaces the working copies below, so the
  // plan's hit buffers must have been sized for the same region.
  b->hit_limit = qr_cluster_hit_limit(size);
  qr_bind_cluster_slots(size, b->slots, reinterpret_cast<QrEdgePoint*>(plan->hits));
  for (int k = 0; k < 3; ++k) {
    // Copies lie back to back, counted in hits: with a limit of 100 they start at hits 0, 100 and
    // 200.
    b->copies[k] = reinterpret_cast<QrEdgePoint*>(plan->hit_copies) + (int64_t)k * b->hit_limit;
  }
  memset(plan->records, 0, 1920);
  uint32_t* rng_words = reinterpret_cast<uint32_t*>(plan->block2048);
  // The block is split into two runs of 256 words, results first and memory second, the same order
  // in which qr_take_triple passes them again.
  qr_isaac_init(&b->rng, rng_words, rng_words + 256);
  b->field.exp = plan->small512;
  b->field.log = plan->small256;
  // Both table pointers must be set before this call, since the tables are written through them.
  gf256_build_tables(&b->field, kGf256PolyQr);
  b->field.corrected = 0;
  for (int s = 0; s < 2; ++s) {
    // Row and column buffers alternate: s = 0 takes line[0] and line[1], s = 1 takes line[2] and
    // line[3]. The run buffers follow the same pattern in frame.
    b->profiles.row_counts[s] = reinterpret_cast<int32_t*>(plan->line[2 * s]);
    b->profiles.col_counts[s] = reinterpret_cast<int32_t*>(plan->line[2 * s + 1]);
    b->profiles.row_runs[s] = reinterpret_cast<QrRun*>(plan->frame[2 * s]);
    b->profiles.col_runs[s] = reinterpret_cast<QrRun*>(plan->frame[2 * s + 1]);
  }
  b->profile_work = plan->line16b;
  QrRegionTransform* cells = reinterpret_cast<QrRegionTransform*>(plan->fixed[1]);
  // One block of 36 transforms viewed as a table of 6 rows, with cells[i] pointing at the start of
  // row i.
  for (int i = 0; i < 6; ++i) b->grid.cells[i] = cells + 6 * i;
  b->grid.function_mask = plan->modules;
  b->scratch = plan->scratch;
  b->scratch_bytes = (int64_t)plan->scratch_bytes;
  code2d_trace(trace, 131001);
}

void qr_take_triple(QrStrategyBuffers* b, const QrFinderCluster* c0, const QrFinderCluster* c1,
                    const QrFinderCluster* c2) {
  const QrFinderCluster* c[3] = {c0, c1, c2};
  for (int k = 0; k < 3; ++k) copy_cluster(c[k], b->copies[k], b->hit_limit, &b->finders[k]);
  // Restarts the generator in its own two buffers, which qr_setup_strategy must have bound before.
  qr_isaac_init(&b->rng, b->rng.results, b->rng.memory);
}

void qr_clear_grid(QrStrategyBuffers* b) {
  memset(b->corners, 0, sizeof(b->corners));
  memset(b->corners_fit, 0, sizeof(b->corners_fit));
  memset(b->fit, 0, sizeof(b->fit));
  // Version 0 and format -1 both fail the transposed-read test in qr_sampling_mode, so that path
  // opens only if the builder fills them in.
  b->grid.version = 0;
  b->grid.format_a = -1;
  b->grid.format_b = -1;
  b->grid.status = 0;  // the builders mark a rejected triple, and leave a built grid as it is
}

int64_t qr_fit_y_sum(const QrStrategyBuffers* b, int32_t points) {
  int64_t s = 0;
  // Stops at four even if more are asked for, because fit[4] is not part of the corner quad. The
  // 64-bit sum cannot overflow.
  for (int k = 0; k < points && k < 4; ++k) s += b->fit[k].y;
  return s;
}

QrDecodeImage qr_decode_images(const uint8_t* binary, const uint8_t* grey, int32_t stride,
                               Code2dSize size, const uint8_t* alt_binary, const uint8_t* alt_grey,
                               int32_t discrete) {
  // Slots 2 and 3 fall back to the main pair, so the decoder finds an image there whichever
  // selector is set.
  QrDecodeImage img{};
  img.image[0] = binary;
  img.image[1] = grey;
  img.image[2] = alt_binary != nullptr ? alt_binary : binary;
  img.image[3] = alt_grey != nullptr ? alt_grey : grey;
  img.stride = stride;
  img.width = size.width;
  img.height = size.height;
  // The decoder knows one alternate pair; an undecided flag reads the pass's pair.
  img.selector = discrete == 1 ? 1 : 0;
  return img;
}

int32_t qr_decode_with_grid(QrStrategyBuffers* b, const QrDecodeImage* images,
                            int32_t sampling_mode, int32_t version_limit,
                            const Code2dPoint quad[4], Code2dPoint reference,
                            const Code2dPoint result_corners[4], CodeRecgResult2D* result,
                            int32_t* decoded, CodeRecgTraceWord* trace) {
  *decoded = 0;
  Code2dPoint q0[4], q1[4];
  // The decoder options take two corner quads by pointer. Separate copies keep the caller's quad
  // unchanged and the two independent of each other.
  memcpy(q0, quad, sizeof(q0));
  memcpy(q1, quad, sizeof(q1));
  QrDecodeOptions opt{};
  opt.flag_a = 0;
  opt.flag_b = 1;
  opt.version_limit = version_limit;
  opt.sampling_mode = sampling_mode;
  opt.corners[0] = q0;
  opt.corners[1] = q1;
  opt.reference = reference;
  // A local copy, so changes to the grid's own fields do not carry over into the next decode. The
  // cells and the function mask are still reached through the same pointers.
  QrSamplingGrid grid = b->grid;
  result->symbol_size = b->grid.version;
  // Cleared so that the correction count stored on success belongs to this decode and not to an
  // earlier one.
  b->field.corrected = 0;
  int32_t count = 0;
  const int32_t st = qr_decode_symbol(images, &opt, &grid, &b->field, result->data, &count,
                                      b->scratch, trace);
  if (st != 0) return st;
  // Length is stored even when nothing was read, and symbol_size is already set by then. *decoded
  // is what tells the caller whether the corners and the correction count are valid.
  result->length = count;
  if (count >= 1) {
    result->branch[1] = b->field.corrected;
    memcpy(result->corner, result_corners, sizeof(result->corner));
    *decoded = 1;
  }
  return 0;
}

// Positions are in quarter pixels, hence the factors of 4. Each point is taken relative to the
// rotated frame's centre, turned, and put back around the region's centre. Without rotation, x =
// 200 in a box at origin 10 of a frame 100 wide gives dx = 40, and in a region 80 wide lands on 40
// + 160 = 200.
void qr_rotate_clusters(int32_t degrees, Code2dSize rotated, Code2dSize unrotated,
                        Code2dPoint origin, QrFinderCluster* clusters, int32_t count) {
  int32_t s, c;
  qr_sin_cos_4096((float)degrees, &s, &c);
  auto move = [&](int32_t* x, int32_t* y) {
    // dx and dy are both computed before *x is written, because the second output needs the old x
    // as well. The sine and cosine are scaled by 4096, which the shift by 12 removes. Results are
    // clamped into the region, to 0..319 for a width of 80.
    const int32_t dx = *x + 4 * origin.x - 4 * (rotated.width / 2);
    const int32_t dy = *y + 4 * origin.y - 4 * (rotated.height / 2);
    *x = clampi(((dx * c - dy * s) >> 12) + 4 * (unrotated.width / 2), 0,
                4 * unrotated.width - 1);
    *y = clampi(((dx * s + dy * c) >> 12) + 4 * (unrotated.height / 2), 0,
                4 * unrotated.height - 1);
  };
  for (int32_t i = 0; i < count; ++i) {
    move(&clusters[i].x, &clusters[i].y);
    for (int32_t k = 0; k < clusters[i].point_count; ++k) {
      move(&clusters[i].points[k].x, &clusters[i].points[k].y);
    }
  }
}

int32_t qr_module_from_clusters(const QrFinderCluster triple[3], const QrFinderCluster* list,
                                int32_t count, int32_t estimate) {
  int32_t s[3] = {triple[0].mean_reach, triple[1].mean_reach, triple[2].mean_reach};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2 - i; ++j) {
      if (s[j] > s[j + 1]) {
        const int32_t t = s[j];
        s[j] = s[j + 1];
        s[j + 1] = t;
      }
    }
  }
  // One neighbouring pair within a fifth is enough to keep the estimate. Reaches 60, 70, 120 keep
  // it, since 10 * 5 <= 60; 60, 80, 120 do not, since 100 > 60 and 200 > 80.
  if ((s[2] - s[1]) * 5 <= s[1] || (s[1] - s[0]) * 5 <= s[0]) return estimate;
  int32_t cand[6];
  int32_t n = 0;
  for (int k = 0; k < 3; ++k) cand[n++] = triple[k].mean_reach;
  const int32_t first = count < 3 ? count : 3;
  for (int32_t k = 0; k < first; ++k) cand[n++] = list[k].mean_reach;
  if (n == 1) return cand[0] / 6;
  int64_t best = -1;
  int32_t value = 0;
  // Picks the candidate with the smallest mean distance to the others, which a single outlier
  // hardly moves; ties keep the earlier one. With 60, 80, 120 from both the triple and the list,
  // the means are 26, 20 and 33, so 80 wins and the module is 80 / 6 = 13.
  for (int32_t i = 0; i < n; ++i) {
    int64_t sum = 0;
    for (int32_t j = 0; j < n; ++j) sum += cand[i] > cand[j] ? cand[i] - cand[j] : cand[j] - cand[i];
    const int64_t mean = sum / n;
    if (best < 0 || mean < best) {
      best = mean;
      value = cand[i];
    }
  }
  return value / 6;
}

int32_t qr_open_strategy(const QrPreparedImage* image, QrWorkPlan* plan, QrStrategyBuffers* b,
                         QrFinderCluster triple[3], int32_t* triples, int32_t* module,
                         int32_t* polarity, int32_t* usable, CodeRecgTraceWord* trace) {
  *usable = 0;
  *triples = 0;
  const Code2dSize size{image->width, image->height};
  qr_setup_strategy(size, plan, b, trace);
  QrImagePair pair{image->grey, image->binary, image->stride, image->width, image->height};
  int32_t st = qr_run_profiles(&pair, 0, &b->profiles, b->profile_work, trace);
  // A profile status without an error returns 0 with *usable still 0, so the caller has to check
  // both.
  if (st != 0 || b->profiles.status != 0) return st;
  st = qr_find_clusters(&size, &b->profiles, 1, b->slots, &b->count, b->scratch, trace);
  if (st != 0) return st;
  // qr_pick_triple leaves the triple untouched when it finds none, so it is cleared here. *usable
  // becomes 1 even then, and *triples stays 0.
  memset(triple, 0, 3 * sizeof(QrFinderCluster));
  qr_pick_triple(b->slots, b->count, triple, triples, image->grey, image->stride, size, module,
                 polarity, trace);
  *usable = 1;
  return 0;
}
