/*
 * Estimates the module size of each candidate patch and flags patches that look like background.
 * Creation makes one net per kind present in the mask, and processing runs patches one at a time,
 * first the 1-D ones and then the 2-D ones, through the net of their kind. A net's answer is a row
 * of class scores; the read functions pick the two best classes and convert the class number to
 * pixels with the patch's scale. The patch, scale and output arrays share one index.
 */
#include "codereader/pipeline/recg_kindnet.h"

#include <string.h>

#include "codereader/code2d/code2d_status.h"
#include "codereader/pipeline/recg_patch.h"

namespace {

// Class 0 means background, and the other numbers are proportional to the module size, so these
// counts set the largest readable size: class 100 here and 65 for 2-D.
constexpr int32_t kClasses1d = 101;
constexpr int32_t kClasses2d = 66;

// Best and second class with their scores; class 0 competes with its own
// score, the second starts empty; earlier classes win ties.
void best_two(const float* s, int32_t n, int32_t* best, int32_t* second, float* pb, float* ps) {
  int32_t b = 0, c = 0;
  float sb = s[0], sc = 0.0f;
  for (int32_t k = 1; k < n; ++k) {
    if (s[k] > sb) {
      // The old best moves down to second place. Scores 0.1, 0.5, 0.3 give class 1 as best; class
      // 0 is second at first, and then class 2 replaces it.
      c = b;
      sc = sb;
      b = k;
      sb = s[k];
    } else if (s[k] > sc) {
      c = k;
      sc = s[k];
    }
  }
  *best = b;
  *second = c;
  *pb = sb;
  *ps = sc;
}

int32_t round_size(double v) { return (int32_t)(v + 0.5); }

}  // namespace

void recg_kindnet_read_1d(const float* s, int32_t n, float scale, CodeRecgKindNetOut* out) {
  int32_t best = 0, second = 0;
  float pb = 0.0f, ps = 0.0f;
  best_two(s, n, &best, &second, &pb, &ps);
  out->background = best == 0 ? 1 : 0;
  // A background patch still gets a size, from the runner-up: second class 12 at scale 0.5 gives 6
  // with the background flag set.
  const int32_t cls = best == 0 ? second : best;
  out->module_1d = round_size((double)((float)cls * scale));
}

void recg_kindnet_read_2d(const float* s, int32_t n, float scale, CodeRecgKindNetOut* out) {
  int32_t best = 0, second = 0;
  float pb = 0.0f, ps = 0.0f;
  best_two(s, n, &best, &second, &pb, &ps);
  // The answer is uncertain when the best score is under 0.2 and the second is above 80 percent of
  // it. Background at 0.15 then yields to class 8 at 0.13, since 0.13 is above 0.12.
  const bool close = pb < 0.2f && ps > 0.8f * pb;
  const int32_t cls = best == 0 && close ? second : best;
  if (cls == 0) {
    out->background = 1;
    out->module_2d = round_size(2.0 * second * scale);
    return;
  }
  out->background = 0;
  out->module_2d = round_size(2.0 * cls * scale);
  if (best >= 1 && second >= 1 && close) {
    // Two uncertain sizes are blended by score. Class 10 at 0.16 and class 12 at 0.14, at scale 1,
    // give sizes 20 and 24 and a weight of 0.533, so 21.87 rounds to 22.
    const float w = pb / (pb + ps);
    const int32_t sb = round_size(2.0 * best * scale), ss = round_size(2.0 * second * scale);
    out->module_2d = (int32_t)((float)ss * (1.0f - w) + (float)sb * w + 0.5f);
  }
}

int32_t recg_kindnet_mem_size(uint32_t mask, void* const models[2], void* const contexts[2],
                              CodeRecgMemTab* tab) {
  if (tab == nullptr) return CR_ERR_NULL;
  RecgBlocks b;
  recg_blocks_measure(&b);
  return recg_blocks_measure_stage(&b, recg_kindnet_create(mask, models, contexts, &b, nullptr),
                                   tab);
}

int32_t recg_kindnet_create(uint32_t mask, void* const models[2], void* const contexts[2],
                            RecgBlocks* b, CodeRecgKindNetStage** stage) {
  auto* s = static_cast<CodeRecgKindNetStage*>(recg_take(b, kRecgHost0, sizeof(CodeRecgKindNetStage)));
  if (b->carve && b->overflow) return CR_ERR_OVERFLOW;
  void* nets[2] = {nullptr, nullptr};
  const RecgNetInput in[2] = {{32, 96, ZNANN_TYPE_U8, nullptr}, {96, 96, ZNANN_TYPE_U8, nullptr}};
  const uint32_t bits[2] = {kRecgMask1d, kRecgMask2d};
  for (int k = 0; k < 2; ++k) {
    // A kind outside the mask keeps a null net, and recg_kindnet_process answers CR_ERR_NULL if it
    // is given patches of that kind.
    if ((mask & bits[k]) == 0) continue;
    const int32_t st = recg_net_create(b, models[k], contexts[k], 1, &in[k], &nets[k]);
    if (st != 0) {
      // If the 2-D net fails, the 1-D net may already exist, and no stage record holds it yet, so
      // it has to be released here.
      recg_net_release(&nets[0]);
      return st;
    }
  }
  if (s != nullptr) {
    s->net_1d = nets[0];
    s->net_2d = nets[1];
  }
  if (stage != nullptr) *stage = s;
  return 0;
}

int32_t recg_kindnet_process(const uint8_t* patches, const float* scales, int32_t count_1d,
                             int32_t count_2d, CodeRecgKindNetOut* out,
                             CodeRecgKindNetStage* stage, CodeRecgTraceWord* trace) {
  if (patches == nullptr || scales == nullptr || out == nullptr || stage == nullptr)
    return CR_ERR_NULL;
  // Each count is limited on its own first, so the sum cannot overflow.
  if (count_1d < 0 || count_2d < 0 || count_1d > kRecgMaxCandidates ||
      count_2d > kRecgMaxCandidates || count_1d + count_2d > kRecgMaxCandidates)
    return CR_ERR_SIZE;
  const int32_t counts[2] = {count_1d, count_2d};
  void* nets[2] = {stage->net_1d, stage->net_2d};
  const int32_t classes[2] = {kClasses1d, kClasses2d};
  const int32_t heights[2] = {32, 96};
  int32_t first = 0;
  for (int k = 0; k < 2; ++k) {
    for (int32_t i = first; i < first + counts[k]; ++i) {
      memset(&out[i], 0, sizeof(out[i]));
      if (nets[k] == nullptr) return CR_ERR_NULL;
      code2d_trace(trace, 10 + (uint32_t)k);
      // Patches of both kinds sit at the same spacing, although a 1-D net reads 32 rows and a 2-D
      // net 96.
      const RecgNetInput in = {heights[k], 96, ZNANN_TYPE_U8,
                               patches + (int64_t)i * kRecgPatchBytes};
      RecgNetOutput o;
      const int32_t st = recg_net_process(nets[k], 1, &in, &o);
      if (st != 0) return st;
      // A short answer reads as background of module size 0.
      float row[kClasses1d] = {};
      // Copies at most the expected number of classes; missing scores stay 0.
      if (o.blobs > 0 && o.data[0] != nullptr)
        memcpy(row, o.data[0], sizeof(float) * (size_t)(o.count[0] < classes[k] ? o.count[0] : classes[k]));
      for (float& v : row)
        if (!(v == v)) v = 0.0f;  // NaN scores rank nowhere
      if (k == 0) recg_kindnet_read_1d(row, classes[k], scales[i], &out[i]);
      else recg_kindnet_read_2d(row, classes[k], scales[i], &out[i]);
    }
    first += counts[k];
  }
  return 0;
}

int32_t recg_kindnet_release(CodeRecgKindNetStage* stage) {
  if (stage == nullptr) return 0;
  const int32_t a = recg_net_release(&stage->net_1d);
  // Both nets are released even if the first release fails, and the first error is the one
  // returned.
  const int32_t b = recg_net_release(&stage->net_2d);
  return a != 0 ? a : b;
}
