// The description scans, read from the buffer's end towards its start, and
// the legacy rewrite. Every read stays inside the buffer and goes through
// the stored rotation of a marked buffer; the buffer itself is not written.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "libcnn/net/cnn_model_crypt.h"
#include "support/zrk_memtab.h"
#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/flaw_model.h"
#include "zrkcnn/flaw/flaw_model_view.h"

using namespace zrkcnn_flaw;

namespace {

namespace crypt = cnn_model_crypt;

int64_t ceil_div(int64_t a, int64_t b) { return (int64_t)ceil((double)a / (double)b); }

// The kind-3 values, checked against the buffer in 64 bits.
int32_t finish_feature(const model_view& v, uint64_t ps_pos, uint64_t gd_im_pos,
                       ZRKCNN_FLAW_SCAN* s) {
  ZRKCNN_FLAW_DESC& d = s->desc;
  if (d.gn < 1 || d.gh < 1 || d.gw < 1 || d.fc < 1 || d.ds < 1 || d.ch < 0 || s->padszie < 0)
    return FLAW_MODEL;
  if (s->padszie == 0) s->padszie = 8;
  if (s->version >= 1.8f) {
    const int64_t gh = ceil_div(d.gh, s->padszie) * s->padszie;
    const int64_t gw = ceil_div(d.gw, s->padszie) * s->padszie;
    if (gh > INT32_MAX || gw > INT32_MAX) return FLAW_MODEL;
    d.pad_h = (int32_t)(gh - d.gh);
    d.pad_w = (int32_t)(gw - d.gw);
    d.gh = (int32_t)gh;
    d.gw = (int32_t)gw;
  }
  d.gn_copy = d.gn;
  s->ch = d.ch;
  s->ref_bytes = 0;
  if (d.gtype == 0) {
    d.fh = (int32_t)(ceil_div(d.gh, d.ds) + 1);
    d.fw = (int32_t)(ceil_div(d.gw, d.ds) + 1);
    // The reference images as stored, before any padding.
    uint64_t bytes = zrk_mul_sat((uint64_t)(d.gh - d.pad_h), (uint64_t)(d.gw - d.pad_w));
    bytes = zrk_mul_sat(zrk_mul_sat(bytes, (uint64_t)d.gn), (uint64_t)d.ch);
    if (gd_im_pos == UINT64_MAX || bytes > v.n - gd_im_pos) return FLAW_MODEL;
    d.ref_images = v.p + gd_im_pos;
    s->ref_bytes = bytes;
  } else if (d.gtype == 1) {
    ZRKCNN_FLAW_HalveSize(d.gh, d.gw, d.ds, &d.fh, &d.fw);
    if (s->cln < 1 || ps_pos < 4) return FLAW_MODEL;
    const int32_t g = v.i32(ps_pos - 4);
    uint64_t bytes = zrk_mul_sat((uint64_t)d.fh, (uint64_t)d.fw);
    bytes = zrk_mul_sat(bytes, (uint64_t)d.fc);
    bytes = zrk_mul_sat(bytes, (uint64_t)s->cln);
    bytes = zrk_mul_sat(bytes, (uint64_t)d.gn);
    bytes = zrk_mul_sat(bytes, 4);
    if (g < 0 || (uint64_t)g > ps_pos || bytes > ps_pos - (uint64_t)g) return FLAW_MODEL;
    d.bank = v.p + (ps_pos - (uint64_t)g - bytes);
    s->ref_bytes = bytes;
  }
  ZRKCNN_FLAW_BANK& b = s->bank;
  b.data = nullptr;
  b.entries = d.gn;
  b.remaining = d.gn;
  b.fc = d.fc;
  b.fh = d.fh;
  b.fw = d.fw;
  b.strips = 1;
  b.current_strip = 0;
  b.tile_fh = d.fh;
  b.tile_fw = d.fw;
  d.strip_count = 1;
  d.strip_step = d.gh;
  d.strip_width = d.gw;
  d.margin = 128;
  return 0;
}

}  // namespace

extern "C" {

void ZRKCNN_FLAW_HalveSize(int32_t h, int32_t w, int32_t stride, int32_t* out_h,
                           int32_t* out_w) {
  double dh = h, dw = w;
  while (stride > 1) {
    dh = floor((dh - 1) / 2) + 1;
    dw = floor((dw - 1) / 2) + 1;
    stride /= 2;
  }
  *out_h = (int32_t)dh;
  *out_w = (int32_t)dw;
}

int32_t ZRKCNN_FLAW_ParseModelDesc(const ZRKCNN_FLAW_MODEL_PARAM* model, ZRKCNN_FLAW_SCAN* s) {
  if (model->length < 5) return FLAW_MODEL;  // a negative length too
  const model_view v = model_view::of(model->data, (uint64_t)model->length);
  memset(s, 0, sizeof(*s));
  s->ps = -1;
  s->cln = 2;
  s->marked = v.marked ? 1 : 0;
  ZRKCNN_FLAW_DESC& d = s->desc;
  bool tm_seen = false;
  uint64_t gd_im_pos = UINT64_MAX;
  for (uint64_t i = v.n; i-- > 0;) {
    if (v.match(i, ":gtype:")) d.gtype = v.int_after(i, ":gtype:");
    else if (v.match(i, ":gn:")) d.gn = v.int_after(i, ":gn:");
    else if (v.match(i, ":gh:")) d.gh = v.int_after(i, ":gh:");
    else if (v.match(i, ":gw:")) d.gw = v.int_after(i, ":gw:");
    else if (v.match(i, ":ds:")) d.ds = v.int_after(i, ":ds:");
    else if (v.match(i, ":fc:")) d.fc = v.int_after(i, ":fc:");
    else if (v.match(i, ":scale:")) s->bank.scale = v.real_after(i, ":scale:");
    else if (v.match(i, ":gd_im:")) gd_im_pos = i + 7;
    else if (v.match(i, ":version:")) s->version = v.real_after(i, ":version:");
    else if (v.match(i, ":padszie:")) s->padszie = v.int_after(i, ":padszie:");
    else if (v.match(i, ":cln:")) s->cln = v.int_after(i, ":cln:");
    else if (v.match(i, "tm:")) {
      s->tm = v.int_after(i, "tm:");
      tm_seen = true;
    } else if (v.match(i, "ch:")) d.ch = v.int_after(i, "ch:");
    else if (v.match(i, "ps:")) {
      s->ps = v.int_after(i, "ps:");
      if (s->cln > ZRKCNN_FLAW_CLASS_TABLE) return FLAW_MODEL;
      if (s->ps < 0) {
        s->tm = -1;
        return 0;
      }
      if (!tm_seen) s->tm = 0;
      s->ch = d.ch;
      if (s->tm == 4) {
        s->ps = 32;
        if (s->padszie == 0) s->padszie = 32;
      } else if (s->tm == 3) {
        s->ps = 32;
        return finish_feature(v, i, gd_im_pos, s);
      }
      return 0;
    }
  }
  s->tm = -1;
  return 0;
}

int32_t ZRKCNN_FLAW_ParseModelInfo(const ZRKCNN_FLAW_MODEL_PARAM* model, int32_t* kind,
                                   int32_t* gtype, int32_t* class_count, char* class_names) {
  if (model->length < 5) return FLAW_MODEL;
  const model_view v = model_view::of(model->data, (uint64_t)model->length);
  uint64_t names = UINT64_MAX;
  int32_t k = -1, g = -1, count = 1;
  bool found = false, tm_seen = false;
  for (uint64_t i = v.n; i-- > 0;) {
    if (v.match(i, ":class_name:")) names = i + 12;
    else if (v.match(i, ":cln:")) count = v.int_after(i, ":cln:") - 1;
    else if (v.match(i, ":gtype:")) g = v.int_after(i, ":gtype:");
    else if (v.match(i, "tm:")) {
      k = v.int_after(i, "tm:");
      tm_seen = true;
    } else if (v.match(i, "ps:")) {
      if (v.int_after(i, "ps:") < 0) k = -1;
      else if (!tm_seen) k = 0;
      found = true;
      break;
    }
  }
  if (!found) k = -1;
  // The text ends at its zero (the writer puts one) or else at the buffer's
  // end: bytes after the zero are no part of any name.
  uint64_t len = 0;
  if (names != UINT64_MAX)
    while (names + len < v.n && v.at(names + len) != 0) ++len;
  // The algorithm layer's buffer holds 32,768 bytes: the text and its zero.
  if (names != UINT64_MAX && len > ZRKCNN_FLAW_CLASS_TEXT_MAX) return FLAW_GENERIC;
  if (names != UINT64_MAX) {
    for (uint64_t j = 0; j < len; ++j) class_names[j] = (char)v.at(names + j);
    class_names[len] = 0;
  }
  *kind = k;
  *gtype = g;
  *class_count = count;
  return 0;
}

int32_t ZRKCNN_FLAW_RewriteLegacyModel(const uint8_t* src, uint32_t length, int32_t* ch,
                                       uint8_t* dst, uint32_t* out_length) {
  const model_view v = model_view::of(src, length);
  for (uint64_t i = 0; i < length; ++i) dst[i] = v.at(i);
  const model_view plain = model_view::of(dst, length);
  static const char kMean[] = "mean_value:";
  static const char kInterval[] = "sample_interval:";
  for (uint64_t i = 0; i < length; ++i)
    if (plain.match(i, kMean)) {
      if (length - i - (sizeof(kMean) - 1) >= 4) *ch = plain.i32(i + sizeof(kMean) - 1);
      break;
    }
  for (uint64_t i = 0; i < length; ++i)
    if (plain.match(i, kInterval)) {
      const uint64_t at = i + sizeof(kInterval) - 1;
      if (at < length) dst[at] = '2';
      break;
    }
  for (uint64_t i = 0; i < length; ++i)
    dst[i] = i < crypt::kMarkSize ? crypt::kMarkByte : crypt::mark_byte(dst[i]);
  *out_length = length;
  return 0;
}

}  // extern "C"
