// Anchor table and the host decoder of the rotated-box proposals.
#include "libcnn/layers_cuda/rbox_proposal.h"

#include <cmath>
#include <cstring>

#include "libcnn/net/cnn_log.h"

extern "C" {

cnn_rbox_anchor* rbox_anchor_table_at(int32_t row, int32_t col, cnn_rbox_anchor_table* table) {
  if (table == nullptr || row < 0 || col < 0 || row >= table->rows || col >= table->cols)
    return nullptr;
  // The anchors must sit directly behind the header in the same allocation, since table + 1 is the
  // first of them. With 6 columns, row 2, column 1 is anchor 13.
  return reinterpret_cast<cnn_rbox_anchor*>(table + 1) + (int64_t)row * table->cols + col;
}

int32_t rbox_anchor_table_set(int32_t row, int32_t col, float w, float h, float angle,
                              cnn_rbox_anchor_table* table) {
  cnn_rbox_anchor* a = rbox_anchor_table_at(row, col, table);
  if (a == nullptr) {
    CNN_LOG_CODE(CNN_STATUS_NULL_PTR);
    return CNN_STATUS_NULL_PTR;
  }
  *a = cnn_rbox_anchor{w, h, angle};
  return CNN_STATUS_OK;
}

// Fills floats 0 to 4 only; score, class and image are left to the caller. Nothing is checked, so
// anchor must not be null. With stride 16, column 3 and an offset of 0.5 give cx = 56, and a tw of
// 0 with anchor width 2 gives w = 32.
void rbox_proposal_decode_box(const cnn_rbox_anchor* anchor, const cnn_rbox_proposal_record* st,
                              const float* head, float* record, int32_t row, int32_t col,
                              int64_t e) {
  const int64_t hw = st->HW;
  const float k = st->stride;
  record[0] = ((float)col + head[e]) * k;
  record[1] = ((float)row + head[e + hw]) * k;
  record[2] = (float)std::exp((double)head[e + 2 * hw]) * anchor->w * k;
  record[3] = (float)std::exp((double)head[e + 3 * hw]) * anchor->h * k;
  record[4] = head[e + 4 * hw] * st->orie_gap + anchor->angle;
}

void rbox_proposal_decode(const cnn_blob* input, cnn_rbox_anchor_table* table,
                          const cnn_rbox_proposal_record* st, const cnn_rbox_thresholds* th,
                          cnn_rbox_output* out, float silent_factor, const int32_t* silent) {
  // Even an empty result needs one record, so without room for it nothing is written, not even the
  // count.
  if (out == nullptr || out->records == nullptr || out->capacity < 1) return;
  out->count = 0;
  const float* data = input != nullptr ? static_cast<const float*>(input->host_data) : nullptr;
  // The null tests come first because the later terms read through those pointers. A failed test
  // does not return: it falls through to the all-zero record below.
  const bool usable = data != nullptr && table != nullptr && st != nullptr && th != nullptr &&
                      st->H >= 0 && st->W >= 0 && st->HW == st->H * st->W &&
                      st->channels == st->num_classes + 6 && table->rows >= 0 &&
                      table->cols >= 0 && input->shape[0] >= 0 &&
                      (int64_t)input->shape[1] * input->shape[2] * input->shape[3] ==
                          (int64_t)st->channels * table->rows * table->cols * st->HW;
  if (usable) {
    const int32_t S = table->rows, O = table->cols, E = st->channels, d = st->num_classes;
    const int64_t hw = st->HW, per_image = (int64_t)E * S * O * hw;
    for (int32_t j = 0; j < input->shape[0]; ++j)
      for (int32_t row = 0; row < st->H; ++row)
        for (int32_t col = 0; col < st->W; ++col)
          for (int32_t size = 0; size < S; ++size)
            for (int32_t ori = 0; ori < O; ++ori) {
              const int32_t a = size * O + ori;
              // Index of the anchor's channel 0 at this cell; channel k lies k * hw further on.
              // For a 10 x 10 map with E = 7, anchor 1 at row 2, column 3 of image 0 starts at 700
              // + 23 = 723, and its objectness is at 1223.
              const int64_t e = j * per_image + (int64_t)a * E * hw + (int64_t)row * st->W + col;
              const float B = data[e + 5 * hw];
              // Written as a negated comparison so that a NaN objectness is skipped too.
              if (!(B >= th->objectness)) continue;
              for (int32_t D = 0; D < d; ++D) {
                const float r = data[e + (6 + D) * hw];
                // Modes other than 0 and 1 let nothing pass.
                const bool pass =
                    th->output_mod == 1 ? r >= th->conf : th->output_mod == 0 && th->conf <= B * r;
                // Once the output is full, the records kept are the first in scan order, not the
                // best scored.
                if (!pass || out->count >= out->capacity) continue;
                float* rec = out->records + (int64_t)out->count * 8;
                rbox_proposal_decode_box(rbox_anchor_table_at(size, ori, table), st, data, rec,
                                         row, col, e);
                rec[5] = th->output_mod == 1 ? r : B * r;
                rec[6] = (float)D;
                rec[7] = (float)j;
                // Damping follows the threshold test, so a kept score may end below conf: 0.6
                // against 0.5 with a factor of 0.8 is stored as 0.48.
                if (silent != nullptr && silent[D]) rec[5] *= silent_factor;
                ++out->count;
              }
            }
  }
  if (out->count == 0) {
    std::memset(out->records, 0, 8 * sizeof(float));
    out->count = 1;
  }
}

}  // extern "C"
