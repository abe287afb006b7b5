// 1-D reading of a prepared candidate: Code 128 first, then the Code 39 /
// EAN / ITF family, then Codabar / Code 93, each first reading confirmed by
// its acceptance test; the accepted reading fills the result.
#include <string.h>

#include "codereader/code2d/code2d_status.h"
#include "codereader/oned/code1d_accept.h"
#include "codereader/pipeline/recg_decode.h"

int32_t code1d_kind_enabled(uint32_t type_1d, int32_t kind) {
  uint32_t bit = 0;
  switch (kind) {
    case kCode1dEan8:
    case kCode1dUpcE:
    case kCode1dUpcA:
    case kCode1dEan13: bit = kRecgEan; break;
    case kCode1dCodabar: bit = kRecgCodabar; break;
    case kCode1dItf: bit = kRecgItf25; break;
    case kCode1dCode39: bit = kRecgCode39; break;
    case kCode1dCode93: bit = kRecgCode93; break;
    case kCode1dCode128: bit = kRecgCode128; break;
    default: return 0;
  }
  return (type_1d & bit) != 0 ? 1 : 0;
}

namespace {

// Acceptance of the first Code 128 reading: the check of a decoded one, one
// more chance for a failed check character with steady ends. A non-zero
// return ends the candidate (not an error).
int32_t accept_code128(const uint8_t* strip, Code2dSize size, CodeRecg1DRecord* rec,
                       Code1dReader* reader, CodeRecgTraceWord* trace) {
  if (rec->status == 1) return code1d_verify_code128(strip, size, rec, reader, trace);
  const int32_t n = rec->symbol_count;
  if (rec->status == 2 && n > 0 && rec->confidences[0] >= 20 && rec->confidences[n - 1] >= 20)
    return code1d_retry_code128(strip, size, rec, reader, trace);
  return 0;
}

}  // namespace

int32_t code1d_read_candidate(const CodeRecgCandidate* c, int32_t* success, CodeRecgResult* r,
                              CodeRecgDecodeStage* s, CodeRecgTraceWord* trace) {
  if (c == nullptr || success == nullptr || r == nullptr || r->text == nullptr || s == nullptr ||
      s->setup == nullptr)
    return CR_ERR_NULL;
  CodeRecg1DRecord* rec = s->record_1d;
  const Code2dSize size = {s->strip_width, s->strip_height};
  const int32_t st = code1d_reader_check(&size, s->reader_1d, rec);
  if (st != 0) return st;
  Code1dReader* reader = s->reader_1d;
  const uint32_t mask = s->setup->type_1d;
  memset(rec, 0, sizeof(*rec));
  code2d_trace(trace, 43);
  // Failed readings and rejections give no result; they are not errors.
  // A first reading of status 1 counts as found even when its acceptance test
  // then rejects it: no further family is tried on the candidate.
  bool found = false;
  if (mask & kRecgCode128) {
    const int32_t st128 = code1d_read_code128(s->strip, size, 0, 1, rec, reader, trace);
    if (st128 != 0) return 0;
    found = rec->status == 1;
    if (accept_code128(s->strip, size, rec, reader, trace) != 0) return 0;
  }
  if (!found && rec->status != 1 && (mask & (kRecgCode39 | kRecgEan | kRecgItf25))) {
    memset(rec, 0, sizeof(*rec));
    if (code1d_read_multi(s->strip, size, 0, 1, 1, rec, reader, trace) != 0) return 0;
    found = rec->status == 1;
    if (found && code1d_verify_multi(s->strip, size, rec, r->module_10, reader, trace) != 0)
      return 0;
  }
  if (!found && rec->status != 1 && (mask & (kRecgCodabar | kRecgCode93))) {
    memset(rec, 0, sizeof(*rec));
    if (code1d_read_multi(s->strip, size, 0, 0, 4, rec, reader, trace) != 0) return 0;
    if (rec->status == 1 && code1d_verify_codabar93(s->strip, size, rec, reader, trace) != 0)
      return 0;
  }
  code2d_trace(trace, 44);
  if (rec->status != 1 || code1d_kind_enabled(mask, rec->kind) == 0) {
    r->text_length = 0;
    r->kind = 0;
    return 0;
  }
  const int32_t length = rec->text_length;  // at most 255, the text buffer holds 256
  memcpy(r->text, rec->text, (size_t)length);
  r->text[length] = 0;
  r->text_length = length;
  r->kind = rec->kind;
  r->symbol_count = rec->symbol_count;
  if (r->symbols != nullptr)
    for (int32_t k = 0; k < rec->symbol_count; ++k) r->symbols[k] = (int32_t)rec->classes[k];
  *success = 1;
  return 0;
}
