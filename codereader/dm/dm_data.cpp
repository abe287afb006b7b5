/*
 * Decodes corrected codewords into message bytes by switching between the Data Matrix encodation
 * schemes. dm_decode_data consumes a latch codeword, hands the rest to the matching decoder and
 * advances by the count that decoder reports; whatever is not a latch goes to ASCII. The decoders
 * share only the output buffer, so shift states end with their segment. Text is appended at
 * out->length, and bytes written before a failure stay there.
 */
#include "codereader/dm/dm_data.h"

namespace {

bool put(DmTextOut* out, int32_t byte) {
  // A full buffer refuses the byte, and the decoders turn that into status -1 instead of cutting
  // the message short unnoticed.
  if (out->length < 0 || out->length >= out->capacity) return false;
  out->text[out->length++] = (uint8_t)byte;
  return true;
}

bool is_latch(uint8_t c) { return c == 230 || c == 231 || c == 238 || c == 239 || c == 240; }

void finish(int32_t* consumed, int32_t n, int32_t* status, int32_t st) {
  if (consumed != nullptr) *consumed = n;
  if (status != nullptr) *status = st;
}

// Number of codewords an ECI designator starting with `first` takes.
int32_t eci_length(uint8_t first) { return first < 128 ? 1 : (first < 192 ? 2 : 3); }

}  // namespace

void dm_decode_ascii(const uint8_t* pos, const uint8_t* end, int32_t* consumed, DmTextOut* out,
                     int32_t* status) {
  const int32_t n = (int32_t)(end - pos);
  bool upper = false;
  int32_t i = 0;
  while (i < n) {
    const uint8_t c = pos[i];
    if (upper) {
      // Upper shift adds 128 to the next ASCII value: codeword 66 stands for 65 and gives 66 + 127
      // = 193. This test comes before the latch test, so a latch right after the shift is an
      // error.
      if (c < 1 || c > 128 || !put(out, c + 127)) return finish(consumed, i, status, -1);
      upper = false;
      ++i;
      continue;
    }
    // The latch is left unconsumed, because dm_decode_data has to see it to choose the next
    // decoder.
    if (is_latch(c)) break;
    ++i;
    bool ok = true;
    if (c == 0) {
      ok = false;
    } else if (c <= 128) {
      ok = put(out, c - 1);
    } else if (c == 129) {
      return finish(consumed, n, status, 0);  // pad: the rest is filler
    } else if (c <= 229) {
      // Codewords 130 to 229 carry two digits: 142 gives 12, written as '1' and '2', with the
      // leading zero kept for values below 10.
      ok = put(out, '0' + (c - 130) / 10) && put(out, '0' + (c - 130) % 10);
    } else if (c == 232) {
      // FNC1 becomes the group separator, byte 29, once at least two bytes are written; before
      // that it is dropped.
      if (out->length >= 2) ok = put(out, 29);
    } else if (c == 235) {
      upper = true;
    } else if (c == 241) {
      // The designator selects a character set; it is not message data.
      if (i >= n) {
        ok = false;
      } else {
        const int32_t len = eci_length(pos[i]);
        // The designator must end within the input; i still moves past it, but the failure status
        // stops the caller from using that position.
        ok = i + len <= n;
        i += len;
      }
    }
    if (!ok) return finish(consumed, i, status, -1);
  }
  finish(consumed, i, status, 0);
}

void dm_decode_c40_text(const uint8_t* pos, const uint8_t* end, int32_t set, int32_t* consumed,
                        DmTextOut* out, int32_t* status) {
  const int32_t n = (int32_t)(end - pos);
  // The shift lives outside the loop because a shift value may end one pair and apply to the first
  // value of the next.
  int32_t i = 0, shift = 0;
  bool upper = false;
  auto emit = [&](int32_t ch) {
    if (upper) ch += 128;
    upper = false;
    return put(out, ch & 0xFF);
  };
  while (i < n) {
    if (pos[i] == 254) {
      ++i;
      break;
    }
    if (n - i < 2) break;  // a lone codeword is ASCII
    // Two codewords pack three base-40 values as 1600 * a + 40 * b + c + 1. The pair 89, 233 gives
    // 23016, hence 14, 15 and 16: "ABC" in C40, "abc" in Text.
    const int32_t v = pos[i] * 256 + pos[i + 1] - 1;
    i += 2;
    // A pair beyond the three-value range (a zero pair, or above 63999) is
    // no valid triplet.
    if (v < 0 || v > 63999) return finish(consumed, i, status, -1);
    const int32_t vals[3] = {v / 1600, (v / 40) % 40, v % 40};
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t x = vals[k];
      bool ok = true;
      const int32_t s = shift;
      shift = 0;
      if (s == 0) {
        // Values 0, 1 and 2 select shift sets 1, 2 and 3 for one following value only; the reset
        // above returns to the basic set.
        if (x <= 2) shift = x + 1;
        else if (x == 3) ok = emit(32);
        else if (x <= 13) ok = emit(x + 44);
        else if (x <= 39) ok = emit(set == 2 ? x + 83 : x + 51);
      } else if (s == 1) {
        ok = emit(x);
      } else if (s == 2) {
        if (x <= 14) ok = emit(x + 33);
        else if (x <= 21) ok = emit(x + 43);
        else if (x <= 26) ok = emit(x + 69);
        else if (x == 27) ok = emit(29);
        else if (x == 30) upper = true;
      } else {
        // The two sets mirror each other here: value 1 is 'A' in Text but 'a' in C40.
        if (set == 2) ok = emit(x == 0 ? 96 : (x <= 26 ? x + 64 : x + 96));
        else ok = emit(x + 96);
      }
      if (!ok) return finish(consumed, i, status, -1);
    }
  }
  finish(consumed, i, status, 0);
}

void dm_decode_x12(const uint8_t* pos, const uint8_t* end, int32_t* consumed, DmTextOut* out,
                   int32_t* status) {
  const int32_t n = (int32_t)(end - pos);
  int32_t i = 0;
  while (i < n) {
    if (pos[i] == 254) {
      ++i;
      break;
    }
    // A single codeword left over cannot form a pair; it stays unconsumed and dm_decode_data
    // interprets it next.
    if (n - i < 2) break;
    const int32_t v = pos[i] * 256 + pos[i + 1] - 1;
    i += 2;
    // A pair beyond the three-value range (a zero pair, or above 63999) is
    // no valid triplet.
    if (v < 0 || v > 63999) return finish(consumed, i, status, -1);
    const int32_t vals[3] = {v / 1600, (v / 40) % 40, v % 40};
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t x = vals[k];
      static const uint8_t kLow[4] = {13, 42, 62, 32};
      bool ok = true;
      // X12 has no shifts, so each value maps directly: 0 to 3 through the table, 4 to 13 to
      // digits, 14 to 39 to capitals.
      if (x <= 3) ok = put(out, kLow[x]);
      else if (x <= 13) ok = put(out, x + 44);
      else if (x <= 39) ok = put(out, x + 51);
      if (!ok) return finish(consumed, i, status, -1);
    }
  }
  finish(consumed, i, status, 0);
}

void dm_decode_edifact(const uint8_t* pos, const uint8_t* end, int32_t* consumed, DmTextOut* out,
                       int32_t* status) {
  const int32_t n = (int32_t)(end - pos);
  // Codewords touched once value k has been read: six bits need one, twelve need two, and eighteen
  // or twenty-four need three. An unlatch therefore drops the rest of its codeword, and decoding
  // resumes at the next.
  static const int32_t kUsed[4] = {1, 2, 3, 3};
  int32_t i = 0;
  while (n - i >= 3) {
    const uint32_t bits = (uint32_t)pos[i] << 16 | (uint32_t)pos[i + 1] << 8 | pos[i + 2];
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t v = (int32_t)(bits >> (18 - 6 * k)) & 63;
      if (v == 31) return finish(consumed, i + kUsed[k], status, 0);
      // The sixth bit decides the range: value 1 becomes 65, 'A', while 48 stays 48, '0'.
      if (!put(out, v < 32 ? v + 64 : v)) return finish(consumed, i, status, -1);
    }
    i += 3;
  }
  finish(consumed, i, status, 0);
}

void dm_decode_base256(const uint8_t* pos, const uint8_t* end, const uint8_t* start,
                       int32_t* consumed, DmTextOut* out, int32_t* status) {
  auto unrandom = [&](const uint8_t* p) {
    // The position counts from 1 at the start of the whole codeword stream, not of this segment.
    // At position 2 the mask is 298 % 255 + 1 = 44, so codeword 47 decodes to 3.
    const int32_t k = (int32_t)(p - start) + 1;
    const int32_t d = *p - ((149 * k) % 255) - 1;
    return d < 0 ? d + 256 : d;
  };
  const int32_t n = (int32_t)(end - pos);
  if (n < 1) return finish(consumed, 0, status, -1);
  int32_t head = 1, len;
  const int32_t d1 = unrandom(pos);
  // Length zero means the segment runs to the end of the input.
  if (d1 == 0) {
    len = n - 1;
  } else if (d1 <= 249) {
    len = d1;
  } else {
    if (n < 2) return finish(consumed, 1, status, -1);
    head = 2;
    // Lengths from 250 up take two codewords: 250 followed by 10 gives 1 * 250 + 10 = 260.
    len = (d1 - 249) * 250 + unrandom(pos + 1);
  }
  // Checked before any byte is written, so a length beyond the input produces no output and no
  // read past the end.
  if (len > n - head) return finish(consumed, head, status, -1);
  for (int32_t j = 0; j < len; ++j)
    if (!put(out, unrandom(pos + head + j))) return finish(consumed, head + j, status, -1);
  finish(consumed, head + len, status, 0);
}

int32_t dm_decode_data(const uint8_t* codewords, int32_t count, DmTextOut* out,
                       int32_t* status) {
  int32_t st = -1;
  if (codewords != nullptr && out != nullptr && out->text != nullptr && count >= 0 &&
      count < 4096) {
    const uint8_t* end = codewords + count;
    const uint8_t* p = codewords;
    st = 0;
    // Each round moves forward, by the latch or by at least one ASCII codeword, so the loop ends.
    // An empty input returns 0 with nothing written.
    while (p < end && st == 0) {
      const uint8_t c = *p;
      int32_t used = 0;
      if (is_latch(c)) ++p;
      if (c == 230 || c == 239) dm_decode_c40_text(p, end, c == 230 ? 1 : 2, &used, out, &st);
      else if (c == 231) dm_decode_base256(p, end, codewords, &used, out, &st);
      else if (c == 238) dm_decode_x12(p, end, &used, out, &st);
      else if (c == 240) dm_decode_edifact(p, end, &used, out, &st);
      else dm_decode_ascii(p, end, &used, out, &st);
      p += used;
    }
  }
  if (status != nullptr) *status = st;
  return st;
}
