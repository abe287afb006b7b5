/*
 * Builds unmasked bit matrices and deals their codewords into blocks. Sampling and unmasking both
 * start by filling the output with the data mask and then flip the bit of each dark module outside
 * the function mask, so mask and data combine by exclusive or. In the layout that
 * qr_read_codewords expects, a matrix row holds a symbol column and the bit index is the symbol
 * row. The function mask must use the same words per row as the matrix.
 */
#include "codereader/qr/qr_matrix.h"

#include "codereader/qr/qr_map.h"
#include "codereader/qr/qr_tables.h"

namespace {

// i is the symbol row and j the symbol column. Only the low three bits of mask count, so a whole
// format value may be passed. For mask 5, i = 2 and j = 3 give the product 6, both remainders are
// 0 and the module is inverted.
bool mask_bit(int32_t mask, int32_t i, int32_t j) {
  switch (mask & 7) {
    case 0: return (i + j) % 2 == 0;
    case 1: return i % 2 == 0;
    case 2: return j % 3 == 0;
    case 3: return (i + j) % 3 == 0;
    case 4: return (i / 2 + j / 3) % 2 == 0;
    case 5: return (i * j) % 2 + (i * j) % 3 == 0;
    case 6: return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    default: return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
  }
}

// Bit 37 of a row lies in its word 1 at bit 5, counting from the least significant bit.
inline bool test_bit(const uint32_t* m, int32_t w, int32_t row, int32_t bit) {
  return (m[row * w + (bit >> 5)] >> (bit & 31)) & 1u;
}
inline void flip_bit(uint32_t* m, int32_t w, int32_t row, int32_t bit) {
  m[row * w + (bit >> 5)] ^= 1u << (bit & 31);
}

// Both samplers; `by_b` selects where position (a, b) lands.
void sample_grid(const uint8_t* image, int32_t stride, Code2dSize size, const QrSamplingGrid* grid,
                 int32_t n, int32_t format, QrBitMatrix* out, bool by_b, uint32_t first_trace,
                 uint32_t last_trace, CodeRecgTraceWord* trace) {
  if (out == nullptr || n < 1) return;
  // The fill comes before the input checks below, so an unreadable image or grid still leaves a
  // defined matrix, the bare mask pattern.
  qr_fill_mask_pattern(n, format, out);
  code2d_trace(trace, first_trace);
  const int32_t w = qr_words_per_row(n);
  const int32_t k = grid == nullptr ? 0 : qr_clamp(grid->regions, 0, 6);
  const bool readable = image != nullptr && size.width > 0 && size.height > 0 &&
                        grid != nullptr && grid->function_mask != nullptr;
  for (int32_t r = 0; readable && r < k; ++r) {
    // Region r covers grid rows from the previous end up to its own. Clamping to a0..n makes ends
    // that run backwards or past the symbol give an empty or shortened region instead of an access
    // outside the matrix.
    const int32_t a0 = r == 0 ? 0 : qr_clamp(grid->ends[r - 1], 0, n);
    const int32_t a1 = qr_clamp(grid->ends[r], a0, n);
    for (int32_t c = 0; c < k; ++c) {
      if (grid->cells[c] == nullptr) continue;
      // Cells are addressed by the region along b first and the region along a second.
      const QrRegionTransform* t = &grid->cells[c][r];
      const int32_t b0 = c == 0 ? 0 : qr_clamp(grid->ends[c - 1], 0, n);
      const int32_t b1 = qr_clamp(grid->ends[c], b0, n);
      const int32_t* tw = t->w;
      for (int32_t a = a0; a < a1; ++a) {
        // X, Y, W at (a, b0), then stepped along b.
        const int32_t da = qr_wrap_sub(a, tw[11]);
        const int32_t db = qr_wrap_sub(b0, tw[12]);
        int32_t X = qr_wrap_add(qr_wrap_add(qr_wrap_mul(tw[0], da), qr_wrap_mul(tw[1], db)), tw[2]);
        int32_t Y = qr_wrap_add(qr_wrap_add(qr_wrap_mul(tw[3], da), qr_wrap_mul(tw[4], db)), tw[5]);
        int32_t W = qr_wrap_add(qr_wrap_add(qr_wrap_mul(tw[6], da), qr_wrap_mul(tw[7], db)), tw[8]);
        for (int32_t b = b0; b < b1; ++b) {
          if (!test_bit(grid->function_mask, w, a, b)) {
            int32_t x = 0, y = 0;
            // The result flag can be ignored: for W = 0 the coordinates are extreme values, and
            // the clamps below bring them to an image border.
            qr_transform_divide(t, X, Y, W, &x, &y);
            // Positions are in quarter pixels, so x = 43 reads pixel column 10.
            const int32_t px = qr_clamp(x >> 2, 0, size.width - 1);
            const int32_t py = qr_clamp(y >> 2, 0, size.height - 1);
            if (image[static_cast<int64_t>(py) * stride + px] != 0) {
              if (by_b)
                flip_bit(out, w, b, a);
              else
                flip_bit(out, w, a, b);
            }
          }
          // The step must also run for function modules, or later positions in the row would
          // shift. Wrapping addition gives exactly the values that evaluating each b afresh would
          // give.
          X = qr_wrap_add(X, tw[1]);
          Y = qr_wrap_add(Y, tw[4]);
          W = qr_wrap_add(W, tw[7]);
        }
      }
    }
  }
  code2d_trace(trace, last_trace);
}

void unmask(int32_t n, int32_t format, const QrSamplingGrid* grid, const int32_t* m,
            QrBitMatrix* out, bool transposed) {
  if (out == nullptr || n < 1) return;
  qr_fill_mask_pattern(n, format, out);
  // Without a grid or modules the output stays the bare mask pattern.
  if (grid == nullptr || grid->function_mask == nullptr || m == nullptr) return;
  const int32_t w = qr_words_per_row(n);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) {
      // Only the lowest bit of a module value counts as dark.
      if (test_bit(grid->function_mask, w, i, j) || (m[i * n + j] & 1) == 0) continue;
      if (transposed)
        flip_bit(out, w, i, j);
      else
        flip_bit(out, w, j, i);
    }
}

}  // namespace

void qr_fill_mask_pattern(int32_t n, int32_t mask, QrBitMatrix* bits) {
  if (bits == nullptr || n < 1) return;
  const int32_t w = qr_words_per_row(n);
  for (int32_t j = 0; j < n; ++j)
    for (int32_t k = 0; k < w; ++k) {
      // Whole words are filled, so bits past the last module carry the pattern too and mean
      // nothing.
      uint32_t word = 0;
      for (int32_t b = 0; b < 32; ++b)
        if (mask_bit(mask, k * 32 + b, j)) word |= 1u << b;
      bits[j * w + k] = word;
    }
}

void qr_sample_grid_a(const uint8_t* image, int32_t stride, Code2dSize size,
                      const QrSamplingGrid* grid, int32_t n, int32_t format, QrBitMatrix* out,
                      CodeRecgTraceWord* trace) {
  sample_grid(image, stride, size, grid, n, format, out, true, 142001, 142005, trace);
}

void qr_sample_grid_b(const uint8_t* image, int32_t stride, Code2dSize size,
                      const QrSamplingGrid* grid, int32_t n, int32_t format, QrBitMatrix* out,
                      CodeRecgTraceWord* trace) {
  sample_grid(image, stride, size, grid, n, format, out, false, 142010, 142015, trace);
}

void qr_unmask_module_matrix(int32_t n, int32_t format, const QrSamplingGrid* grid,
                             const int32_t* modules, QrBitMatrix* out) {
  unmask(n, format, grid, modules, out, false);
}

void qr_unmask_module_matrix_t(int32_t n, int32_t format, const QrSamplingGrid* grid,
                               const int32_t* modules, QrBitMatrix* out) {
  unmask(n, format, grid, modules, out, true);
}

void qr_read_codewords(const QrBitMatrix* bits, const uint32_t* function_mask, int32_t n,
                       int32_t short_data, int32_t short_blocks, uint8_t** block_ptrs,
                       int32_t blocks) {
  if (bits == nullptr || function_mask == nullptr || block_ptrs == nullptr) return;
  if ((n - 17) % 4 != 0) return;
  // The total stays 0 unless the version lookup sets it, and a zero total ends the call before
  // anything is written.
  int32_t total = 0;
  qr_total_codewords((n - 17) / 4, &total);
  if (total == 0 || blocks < 1 || short_data < 0 || short_blocks < 0 || short_blocks > blocks)
    return;
  const int32_t w = qr_words_per_row(n);
  const int32_t long_blocks = blocks - short_blocks;

  int32_t written = 0, pass = 0, block = 0;
  uint32_t acc = 0;
  int32_t nbits = 0;
  // Hands the next codeword to the block whose turn it is.
  auto deal = [&](uint8_t cw) {
    // The column loop checks the total only between column pairs, so this guard stops codewords
    // completed later within the last pair.
    if (written >= total) return;
    *block_ptrs[block]++ = cw;
    ++written;
    // Codewords go round the blocks one at a time, and short blocks must come first in block_ptrs.
    // With short_data 15 and 2 short of 4 blocks, passes 0 to 14 serve all four, pass 15 serves
    // blocks 2 and 3 only, and later passes serve all four again.
    if (++block == blocks) {
      ++pass;
      block = (pass == short_data && long_blocks > 0) ? short_blocks : 0;
    }
  };
  // With no short data the very first pass is already the one for long blocks alone.
  if (short_data == 0 && long_blocks > 0) block = short_blocks;

  bool upward = true;
  for (int32_t right = n - 1; right > 0 && written < total; right -= 2) {
    // Column 6 belongs to no pair. For n = 21 the right columns run 20, 18, ..., 8, 5, 3, 1, so
    // the last pair ends at column 0.
    if (right == 6) right = 5;
    for (int32_t step = 0; step < n; ++step) {
      const int32_t row = upward ? n - 1 - step : step;
      for (int32_t col = right; col >= right - 1; --col) {
        if (test_bit(function_mask, w, col, row)) continue;
        // Bits enter most significant first. Function modules are skipped without breaking a
        // codeword, which may therefore span them or two column pairs; fewer than 8 bits left at
        // the end are dropped.
        acc = (acc << 1) | (test_bit(bits, w, col, row) ? 1u : 0u);
        if (++nbits == 8) {
          deal(static_cast<uint8_t>(acc & 0xFFu));
          acc = 0;
          nbits = 0;
        }
      }
    }
    upward = !upward;
  }
}
