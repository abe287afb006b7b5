/*
 * Looks for the three finders of a QR symbol as blobs of a known module size. The grey image is
 * packed, halved for large modules and searched for candidates by box response; those on light
 * pixels are dropped, the rest are formed into triples, verified on the binary image and built
 * into clusters in the caller's array. Triples refer to candidates by index, so the list must stay
 * unchanged once they are chosen. The scratch buffers come from one caller block, which
 * qr_find_blob_mem_size measures with the same layout function that carves it.
 */
#include "codereader/qr/qr_blob.h"

#include <algorithm>
#include <cstring>

#include "codereader/code2d/code2d_boxsum.h"
#include "codereader/code2d/code2d_carve.h"
#include "codereader/code2d/code2d_status.h"
#include "codereader/qr/qr_box_finder.h"
#include "codereader/qr/qr_finder_verify.h"
#include "codereader/qr/qr_triple.h"

namespace {

struct Work {
  uint32_t* integral;
  uint32_t* response;
  uint32_t* map;
  uint32_t* decimated;
  uint32_t* colsum;
  uint8_t* packed;  // the search image, stride = width
  uint32_t* hist;
  int32_t* hits;
  int32_t hit_capacity;
  int32_t* row_counts;
  int32_t* col_counts;
  QrRun* row_runs;
  QrRun* col_runs;
  QrVerifyOutput* verify;
};

// With a null base only the total is of use; with the work block the pointers are. Sharing the
// code keeps the reported size and the carving in step, so a buffer added here is counted too.
// Sides are cut to 1000, the largest that usable accepts.
Work layout(Code2dSize s, void* base, int64_t* total) {
  const int64_t w = std::min(s.width, 1000), h = std::min(s.height, 1000);
  const int64_t a = std::min<int64_t>(w * h, 1000000), l = std::max(w, h);
  Code2dCarver c{(uint8_t*)base};
  Work k{};
  k.integral = (uint32_t*)c.take(4 * a);
  k.response = (uint32_t*)c.take(4 * a);
  k.map = (uint32_t*)c.take(4 * a);
  // One byte per pixel is enough for these 32-bit values: the decimated grid has at most half the
  // width and half the height, so a quarter as many values of 4 bytes each.
  k.decimated = (uint32_t*)c.take(a);
  k.colsum = (uint32_t*)c.take(4 * w);
  k.packed = c.take(a);
  k.hist = (uint32_t*)c.take(6 * 4 * 4 * l);
  k.hit_capacity = (int32_t)(8 * l);
  k.hits = (int32_t*)c.take(4 * kQrHitWords * (int64_t)k.hit_capacity);
  k.row_counts = (int32_t*)c.take(4 * h);
  k.col_counts = (int32_t*)c.take(4 * w);
  k.row_runs = (QrRun*)c.take(8 * a);
  k.col_runs = (QrRun*)c.take(8 * a);
  k.verify = (QrVerifyOutput*)c.take((int64_t)sizeof(QrVerifyOutput));
  *total = c.at + 8;
  return k;
}

// The upper bound must not rise above the cap in layout, or the buffers would be too short for the
// image.
bool usable(Code2dSize s) {
  return s.width >= 64 && s.width <= 1000 && s.height >= 64 && s.height <= 1000;
}

// Candidates on light pixels of the binary image are dropped, order kept.
void drop_light(QrBoxCandidateList* list, const QrBlobParams* p) {
  int32_t n = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    // Quarter pixels become pixels and are clamped, so a candidate past the border is judged by
    // the nearest edge pixel.
    const int32_t x = std::min(std::max(list->entry[i][0] >> 2, 0), p->width - 1);
    const int32_t y = std::min(std::max(list->entry[i][1] >> 2, 0), p->height - 1);
    if (p->binary[(int64_t)y * p->stride + x] == 0) continue;
    // n never passes i, so entries only move towards the front. Until one is dropped, source and
    // target are the same row, which memmove allows.
    std::memmove(list->entry[n++], list->entry[i], sizeof(list->entry[i]));
  }
  list->count = n;
}

}  // namespace

int32_t qr_find_blob_mem_size(Code2dSize size, int64_t* bytes) {
  if (bytes == nullptr) return CR_ERR_NULL;
  if (size.width < 0 || size.height < 0) return CR_ERR_SIZE;
  layout(size, nullptr, bytes);
  return 0;
}

int32_t qr_find_blob_check(const QrImagePair* img, const QrBlobParams* p, int32_t mode,
                           const void* work, const QrFinderCluster* clusters, const int32_t* count,
                           const QrBlobResult* result, const CodeRecgTraceWord* trace) {
  if (img == nullptr || img->grey == nullptr || img->binary == nullptr || p == nullptr ||
      p->binary == nullptr || p->grey == nullptr || p->profiles.row_counts == nullptr ||
      p->profiles.row_runs == nullptr || p->profiles.col_counts == nullptr ||
      p->profiles.col_runs == nullptr || result == nullptr || work == nullptr ||
      clusters == nullptr || count == nullptr || trace == nullptr)
    return CR_ERR_NULL;
  // Six cluster slots are read whatever the image holds, so the caller must supply at least six,
  // each with its hit buffer.
  for (int i = 0; i < 6; ++i)
    if (clusters[i].points == nullptr) return CR_ERR_NULL;
  if (p->stride < p->width || img->stride < img->width) return CR_ERR_STRIDE;
  if (p->width < 0 || p->height < 0 || img->width < 0 || img->height < 0) return CR_ERR_SIZE;
  if (mode < 0 || mode > 2) return CR_ERR_PARAM;
  // A width or height of 0 passes the size test but fails here, since no centre can lie inside
  // such an image.
  if (p->centre.x < 0 || p->centre.x >= p->width || p->centre.y < 0 || p->centre.y >= p->height)
    return CR_ERR_PARAM;
  return 0;
}

int32_t qr_find_blob_clusters(const QrImagePair* img, const QrBlobParams* p, int32_t mode,
                              void* work, QrFinderCluster* clusters, int32_t* count,
                              QrBlobResult* result, CodeRecgTraceWord* trace) {
  const int32_t rc = qr_find_blob_check(img, p, mode, work, clusters, count, result, trace);
  if (rc != 0) return rc;
  code2d_trace(trace, 135100);
  result->word = 0;
  const Code2dSize s{p->width, p->height};
  const int32_t m = p->module, ref = p->reference;
  // Outside these ranges the call succeeds with a count of 0. Later exits for lack of candidates
  // or triples also return 0 but do not write *count, so the caller should set it beforehand.
  if (!usable(s) || m < 1 || m > 20 || ((ref < 8 || ref > 80) && ref != 1020)) {
    *count = 0;
    return 0;
  }
  int64_t total = 0;
  const Work k = layout(s, work, &total);
  // Module record: the search's multiples, then the verification's words.
  const int32_t ms = m < 6 ? m : (m + 1) / 2;
  int32_t record[kQrModuleRecordWords] = {};
  qr_box_module_multiples(ms, record);
  record[kQrModModule] = m;
  record[kQrModHint] = ref;
  record[kQrModSet2] = p->extra == 1 ? 1 : 0;
  record[kQrModSizeLimit] = std::min(s.width, s.height) * 4 / 3;

  Code2dSize search = s;
  for (int32_t y = 0; y < s.height; ++y)
    std::memcpy(k.packed + (int64_t)y * s.width, p->grey + (int64_t)y * p->stride,
                (size_t)s.width);
  if (m >= 6) {
    // Halved from the packed copy (rows of width / 2), then moved back.
    search = {s.width / 2, s.height / 2};
    // The response buffer is free as scratch at this point, because the search fills it only
    // afterwards.
    uint8_t* half = (uint8_t*)k.response;
    code2d_halve_image(k.packed, s.width, s, half, trace);
    std::memcpy(k.packed, half, (size_t)search.width * search.height);
  }
  const QrBoxFinderWork bw{k.integral, k.response, k.map, k.decimated, k.colsum};
  QrBoxCandidateList list{};
  // An error from the search is treated like an empty list: the call returns 0 with the word still
  // 0.
  if (qr_search_finder_candidates(k.packed, search, search.width, record, &bw, &list, trace) != 0 ||
      list.count == 0)
    return 0;
  if (m >= 6)
    for (int32_t i = 0; i < list.count; ++i) {
      // Positions must be back at full size before drop_light, which samples the full-size binary
      // image.
      list.entry[i][0] *= 2;
      list.entry[i][1] *= 2;
    }
  qr_box_module_multiples(m, record);  // the verification scans at full size
  drop_light(&list, p);
  QrBoxTripleList triples{};
  qr_choose_triple(&list, m, &triples, trace);
  if (triples.count < 1) return 0;
  int32_t member[kQrBoxCandidates] = {};
  // Candidates of every recorded triple are marked, not just those of the chosen one in record 0.
  for (int32_t t = 0; t < triples.count; ++t)
    for (int j = 0; j < 3; ++j) member[triples.rec[t][j]] = 1;
  code2d_trace(trace, 135101);

  const QrRunProfiles own{{k.row_counts, nullptr}, {k.row_runs, nullptr},
                          {k.col_counts, nullptr}, {k.col_runs, nullptr}, 0, 0};
  if (qr_profile_rows_cols_dup(p->binary, p->stride, s, &own) != 0) return 1;
  const QrRunTables own_tables = qr_run_tables_of(&own, 0);
  const QrVerifyImage vi{p->binary, p->grey, &own_tables, &p->profiles, p->stride, s.width,
                         s.height};
  const QrVerifyWork vw{&list, &triples, k.hist, k.hits, k.hit_capacity};
  int32_t vr = qr_verify_candidates(&vi, record, &vw, member, k.verify, trace);
  if (vr != 0) return vr;
  const int32_t room = qr_cluster_hit_limit(s);
  QrFinderEntriesOut eo{clusters, room, 0};
  int32_t found = qr_build_finder_entries(record, &vw, k.verify, &eo, trace);
  // The second pass appends behind the first, and runs only while three more clusters still fit in
  // the slots.
  if (p->extra == 1 && found + 3 <= kQrClusterSlots) {
    QrFinderEntriesOut eb{clusters + found, room, 0};
    found += qr_build_finder_entries_b(record, &vw, k.verify, &eb, trace);
  }
  code2d_trace(trace, 135102);
  if (found < 3) return 0;
  // The hits' edge kind follows the class the entries were built with.
  for (int32_t i = 0; i < found; ++i)
    for (int32_t h = 0; h < clusters[i].point_count; ++h)
      clusters[i].points[h].side = clusters[i].points[h].word2;
  *count = found;
  // Polarity from the grey samples across the finders (size word 1.5 modules).
  int32_t votes = 0;
  for (int i = 0; i < 3; ++i) {
    // A copy, so that the reach set for the vote does not end up in the caller's cluster.
    QrFinderCluster c = clusters[i];
    c.mean_reach = clusters[i].seed / 2;
    int32_t v = 0;
    qr_cluster_polarity_vote(p->grey, p->stride, s, &c, &v, nullptr);
    // Negative votes count as 0, so one finder cannot cancel the others: votes of 1, 1 and -1 add
    // up to 2 and set the polarity.
    votes += v > 0 ? v : 0;
  }
  result->polarity = votes > 1 ? 1 : 0;
  // Strong scan-line hits: the three centres must also lie along the axes.
  const int32_t kind = record[kQrModHitClass];
  if (kind == 1 || kind == 2 || kind == -1) {
    const Code2dPoint c3[3] = {{clusters[0].x, clusters[0].y},
                               {clusters[1].x, clusters[1].y},
                               {clusters[2].x, clusters[2].y}};
    int32_t aligned = 0;
    qr_check_axis_aligned(c3, &aligned, trace);
    result->word = aligned;
    // The clusters and *count are already delivered at this point; the centres in the result are
    // left unwritten.
    if (aligned == 0) return 0;
  }
  for (int i = 0; i < std::min(found, 3); ++i) result->centre[i] = {clusters[i].x, clusters[i].y};
  *count = found;
  code2d_trace(trace, 135103);
  return 0;
}
