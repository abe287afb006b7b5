#include "grading/datamatrix/symverify_dm_data.h"

#if __has_include("grading/datamatrix/symverify_dm_decode.h")
#include "grading/datamatrix/symverify_dm_decode.h"
#endif

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;

enum : uint8_t {
  kPad = 129,
  kLatchC40 = 230,
  kLatchBase256 = 231,
  kUpperShift = 235,
  kMacro05 = 236,
  kMacro06 = 237,
  kLatchX12 = 238,
  kLatchText = 239,
  kLatchEdifact = 240,
  kUnlatch = 254,
};

struct Decoder {
  const uint8_t* cw;
  int32_t p;
  int32_t end;
  uint8_t* text;
  uint32_t* length;
  uint32_t capacity;
  bool upper;

  bool raw(uint32_t byte) {
    if (*length >= capacity) return false;
    text[(*length)++] = (uint8_t)byte;
    return true;
  }
  // Output byte with a pending upper shift applied.
  bool put(uint32_t byte) {
    if (upper) {
      byte += 128;
      upper = false;
    }
    return raw(byte);
  }
};

bool is_latch(uint8_t c) {
  return c == kLatchC40 || c == kLatchBase256 || c == kLatchX12 || c == kLatchText ||
         c == kLatchEdifact;
}

bool ascii_segment(Decoder& d) {
  while (d.p < d.end) {
    const uint8_t c = d.cw[d.p];
    if (is_latch(c)) return true;
    ++d.p;
    if (d.upper) {
      d.upper = false;
      if (!d.raw(c + 127u)) return false;
    } else if (c == kUpperShift) {
      d.upper = true;
    } else if (c == kPad) {
      d.p = d.end;
    } else if (c >= 1 && c <= 128) {
      if (!d.raw(c - 1u)) return false;
    } else if (c >= 130 && c <= 229) {
      if (!d.raw('0' + (c - 130u) / 10) || !d.raw('0' + (c - 130u) % 10)) return false;
    } else {
      // 0, FNC1, structured append, reader programming, a late macro, ECI and
      // the unassigned values.
      return false;
    }
  }
  return true;
}

// One value of a C40 or Text triple; `shift` is 0 for the basic set, else the
// shift (1 .. 3) that applies to this value.
bool c40_value(Decoder& d, bool text_set, uint32_t v, uint32_t* shift) {
  const uint32_t s = *shift;
  *shift = 0;
  switch (s) {
    case 0:
      if (v <= 2) {
        *shift = v + 1;
        return true;
      }
      if (v == 3) return d.put(' ');
      if (v <= 13) return d.put(v + 44);
      if (v <= 39) return d.put(v + (text_set ? 83 : 51));
      return false;
    case 1:
      return v <= 31 && d.put(v);
    case 2:
      if (v <= 14) return d.put(v + 33);
      if (v <= 21) return d.put(v + 43);
      if (v <= 26) return d.put(v + 69);
      if (v == 27) return d.put(29);  // FNC1 as GS
      if (v == 30) {
        d.upper = true;
        return true;
      }
      return false;
    default:
      if (v > 31) return false;
      if (!text_set) return d.put(v + 96);
      if (v == 0) return d.put(96);
      return d.put(v <= 26 ? v + 64 : v + 96);
  }
}

bool x12_value(Decoder& d, uint32_t v) {
  if (v == 0) return d.put(13);
  if (v == 1) return d.put('*');
  if (v == 2) return d.put('>');
  if (v == 3) return d.put(' ');
  if (v <= 13) return d.put(v + 44);
  if (v <= 39) return d.put(v + 51);
  return false;
}

// C40, Text (text_set) and X12 (x12): pairs of codewords carrying three values.
bool triple_segment(Decoder& d, bool text_set, bool x12) {
  uint32_t shift = 0;
  while (d.p < d.end) {
    // The unlatch may stand wherever a pair could start, right after the latch
    // too (encoders write "latch, unlatch" for a segment with nothing in it).
    if (d.cw[d.p] == kUnlatch) {
      ++d.p;
      return true;
    }
    if (d.end - d.p < 2) return true;
    const int32_t packed = 256 * d.cw[d.p] + d.cw[d.p + 1] - 1;
    d.p += 2;
    if (packed < 0) return false;  // the pair 0, 0 encodes nothing
    const uint32_t v = (uint32_t)packed;
    const uint32_t values[3] = {v / 1600, v / 40 % 40, v % 40};
    for (uint32_t value : values) {
      const bool ok = x12 ? x12_value(d, value) : c40_value(d, text_set, value, &shift);
      if (!ok) return false;
    }
  }
  return true;
}

bool edifact_segment(Decoder& d) {
  while (d.end - d.p >= 3) {
    const uint32_t bits = (uint32_t)d.cw[d.p] << 16 | (uint32_t)d.cw[d.p + 1] << 8 | d.cw[d.p + 2];
    for (int32_t k = 0; k < 4; ++k) {
      // ASCII resumes after the codeword that holds the unlatch's last bit.
      if (k < 3) ++d.p;
      const uint32_t v = (bits >> (18 - 6 * k)) & 63u;
      if (v == 31) return true;
      if (!d.put(v >= 32 ? v : v + 64)) return false;
    }
  }
  return true;
}

// Codeword at 0-based index i with the 255-state randomising removed.
uint32_t unrandomise(uint8_t c, int32_t i) {
  const uint32_t r = (uint32_t)(149 * (int64_t)(i + 1) % 255) + 1;
  return (c + 256u - r) & 0xFFu;
}

bool base256_segment(Decoder& d) {
  if (d.p >= d.end) return false;  // no length codeword
  const uint32_t d1 = unrandomise(d.cw[d.p], d.p);
  ++d.p;
  int32_t count;
  if (d1 == 0) {
    count = d.end - d.p;
  } else if (d1 <= 249) {
    count = (int32_t)d1;
  } else {
    if (d.p >= d.end) return false;  // the second length codeword is missing
    count = 250 * (int32_t)(d1 - 249) + (int32_t)unrandomise(d.cw[d.p], d.p);
    ++d.p;
  }
  if (count > d.end - d.p) return false;
  for (int32_t i = 0; i < count; ++i, ++d.p)
    if (!d.put(unrandomise(d.cw[d.p], d.p))) return false;
  return true;
}

}  // namespace

extern "C" {

uint32_t symverify_dm_decode_data(const uint8_t* codewords, int32_t d,
                                  ZRKSYMBOLVERIFY_DM_RESULT* result) {
  if (result == nullptr) return kFail;
  result->decoded = 0;
  result->length = 0;
  if (codewords == nullptr || result->text == nullptr || d < 0 || d > 0x3FFFFFFF) return kFail;
  Decoder dec{codewords, 0, d, result->text, &result->length, 2u * (uint32_t)d + 9u, false};
  bool macro = false;
  if (d > 0 && (codewords[0] == kMacro05 || codewords[0] == kMacro06)) {
    const uint8_t header[7] = {'[', ')', '>', 0x1E, '0',
                               (uint8_t)(codewords[0] == kMacro05 ? '5' : '6'), 0x1D};
    for (uint8_t b : header) dec.raw(b);
    dec.p = 1;
    macro = true;
  }
  while (dec.p < dec.end) {
    bool ok;
    switch (codewords[dec.p]) {
      case kLatchC40: ++dec.p; ok = triple_segment(dec, false, false); break;
      case kLatchText: ++dec.p; ok = triple_segment(dec, true, false); break;
      case kLatchX12: ++dec.p; ok = triple_segment(dec, false, true); break;
      case kLatchEdifact: ++dec.p; ok = edifact_segment(dec); break;
      case kLatchBase256: ++dec.p; ok = base256_segment(dec); break;
      default: ok = ascii_segment(dec); break;
    }
    if (!ok) return kFail;
  }
  if (macro && !(dec.raw(0x1E) && dec.raw(0x04))) return kFail;
  return 0;
}

}  // extern "C"
