/*
 * Runs one of five nets on a strip of at most 512 x 32 pixels and turns its output into a decoded
 * record. The caller first binds the handle and buffers in one block with code1d_reader_layout,
 * then creates the nets in its own memory, sized by code1d_reader_mem_size, and releases them at
 * the end. A reading copies the strip into the shared input buffer, runs the net, fills classes,
 * scores and (for lists) rows, and hands these to the decoder. Readings overwrite these buffers,
 * so a reader serves one reading at a time.
 */
#include "codereader/oned/code1d_reader.h"

#include <math.h>
#include <string.h>

#include "codereader/code2d/code2d_status.h"
#include "codereader/oned/code1d_code128.h"
#include "codereader/oned/code1d_reading_strip.h"
#include "codereader/oned/code1d_symbology.h"
#include "libcnn/interface/znann_lib_interface.h"

namespace {

constexpr int32_t kStripBytes = kCode1dStripWidth * kCode1dStripHeight;
// 219 ends a list but only separates runs in the column output; 873 ends both kinds of output.
constexpr uint32_t kEnd128 = 219;
constexpr uint32_t kEndMulti = 873;

int64_t align128(int64_t v) { return (v + 127) / 128 * 128; }

void describe_input(ZNANN_BLOB_DESC* d, void* data) {
  memset(d, 0, sizeof(*d));
  d->ndims = 4;
  const int32_t dims[4] = {1, 1, kCode1dStripHeight, kCode1dStripWidth};
  for (int k = 0; k < 4; ++k) d->dims[k] = d->size[k] = dims[k];
  d->data_type = ZNANN_TYPE_U8;
  d->mem_kind = ZNANN_MEM_HOST;
  d->format = ZNANN_FORMAT_PLANE;
  d->data = data;
}

void create_record(ZNANN_CREATE_PARAM* p, void* model, void* context) {
  memset(p, 0, sizeof(*p));
  p->input_num = 1;
  describe_input(&p->inputs[0], nullptr);
  p->items[p->item_num].kind = ZNANN_ITEM_MODEL;
  p->items[p->item_num++].ptr = model;
  if (context != nullptr) {
    p->items[p->item_num].kind = ZNANN_ITEM_GPU_CONTEXT;
    p->items[p->item_num++].ptr = context;
  }
}

// Checks the used entries and sums them per space.
int32_t table_needs(const mem_tab* tab, int64_t* host, int64_t* device) {
  for (int i = 0; i < ZNANN_MEM_TAB_NUM; ++i) {
    if (tab[i].size == 0) continue;
    if (tab[i].alignment != ZNANN_ALIGN) return CR_ERR_ALIGN;
    if (tab[i].location != ZNANN_SPACE_HOST && tab[i].location != ZNANN_SPACE_DEVICE)
      return CR_ERR_GENERIC;
    // The limit keeps the rounding in align128 from overflowing. The totals are added to, not
    // reset, so code1d_reader_mem_size can sum over several nets.
    if (tab[i].size > (uint64_t)INT64_MAX / 2) return CR_ERR_OVERFLOW;
    (tab[i].location == ZNANN_SPACE_HOST ? *host : *device) += align128((int64_t)tab[i].size);
  }
  return 0;
}

int32_t code1d_net_mem_size(void* model, void* context, int64_t* host, int64_t* device,
                            mem_tab* tab) {
  ZNANN_CREATE_PARAM p;
  create_record(&p, model, context);
  memset(tab, 0, sizeof(mem_tab) * ZNANN_MEM_TAB_NUM);
  if (ZNANN_GetMemSize(&p, tab) != 1) return (int32_t)kCode1dEngineFailure;
  return table_needs(tab, host, device);
}

int32_t code1d_net_create(void* model, void* context, uint8_t* host, int64_t host_bytes,
                          int64_t* host_used, uint8_t* device, int64_t device_bytes,
                          int64_t* device_used, void** net) {
  mem_tab tab[ZNANN_MEM_TAB_NUM];
  int64_t h = 0, d = 0;
  const int32_t st = code1d_net_mem_size(model, context, &h, &d, tab);
  if (st != 0) return st;
  for (int i = 0; i < ZNANN_MEM_TAB_NUM; ++i) {
    if (tab[i].size == 0) continue;
    const int64_t n = align128((int64_t)tab[i].size);
    const bool on_host = tab[i].location == ZNANN_SPACE_HOST;
    int64_t* used = on_host ? host_used : device_used;
    uint8_t* base = on_host ? host : device;
    // Tested only for an entry that needs this space, so the device area may be null when the
    // entries all lie in host memory.
    if (base == nullptr) return CR_ERR_NULL;
    // The engine's entries must stay 128-byte aligned.
    if (((uintptr_t)base & 127u) != 0) return CR_ERR_PARAM;
    if (*used + n > (on_host ? host_bytes : device_bytes)) return CR_ERR_MEM_SMALL;
    tab[i].base = base + *used;
    *used += n;
  }
  ZNANN_CREATE_PARAM p;
  create_record(&p, model, context);
  if (ZNANN_Create(&p, tab, net) != 1 || *net == nullptr) return (int32_t)kCode1dEngineFailure;
  return 0;
}

// NaN fails the first test and gives 0; 2.55 and above gives 255, so the result fits a byte. The
// fraction is cut off: 0.509 gives 50.
int32_t percent(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 2.55f) return 255;
  return (int32_t)(v * 100.0f);
}

// Class of a float output; NaN and out-of-range values become a class above
// every end class.
uint32_t class_of(float v) {
  if (!(v >= 0.0f && v < 1.0e6f)) return 1000000u;
  return (uint32_t)v;
}

// Runs one net on the (mirrored) strip; the output blob in *out.
int32_t run_net(Code1dReader* r, int32_t slot, const uint8_t* strip, Code2dSize size,
                int32_t mirror, const float** data, int32_t* columns, int32_t* classes,
                int64_t* total) {
  // The input buffer is shared by the nets; clearing it leaves zeros to the right of and below a
  // smaller strip. The copy itself checks no bounds and relies on code1d_reader_check having
  // passed.
  memset(r->strip, 0, kStripBytes);
  if (mirror) {
    code1d_mirror_rows(strip, r->strip, size, kCode1dStripWidth);
  } else {
    for (int32_t y = 0; y < size.height; ++y)
      memcpy(r->strip + (int64_t)y * kCode1dStripWidth, strip + (int64_t)y * size.width,
             (size_t)size.width);
  }
  ZNANN_PROC_IN in;
  memset(&in, 0, sizeof in);
  in.blob_num = 1;
  describe_input(&in.blobs[0], r->strip);
  in.last_layer = -1;
  ZNANN_PROC_OUT out;
  memset(&out, 0, sizeof out);
  if (ZNANN_Process(r->nets[slot], 0, &in, ZNANN_PROC_IN_SIZE, &out, ZNANN_PROC_OUT_SIZE) != 1)
    return (int32_t)kCode1dEngineFailure;
  const ZNANN_OUT_DESC& d = out.blobs[0];
  if (out.blob_num < 1 || d.data == nullptr || d.data_type != ZNANN_TYPE_F32 || d.ndims < 1 ||
      d.ndims > ZNANN_MAX_DIMS)
    return (int32_t)kCode1dEngineFailure;
  int64_t n = 1;
  for (int k = 0; k < d.ndims; ++k) {
    // A dimension is at most 2^20 and the product is tested after each step, so it never exceeds
    // 2^48 and cannot overflow 64 bits.
    if (d.dims[k] < 0 || d.dims[k] > (1 << 20)) return (int32_t)kCode1dEngineFailure;
    n *= d.dims[k];
    if (n > (1LL << 28)) return (int32_t)kCode1dEngineFailure;
  }
  // Columns by classes: the last dimension above 1 holds the classes, the
  // ones before it the columns (T x 1 x C x 1 and 1 x 1 x T x C alike).
  int32_t last = -1;
  // 128 x 1 x 220 x 1 and 1 x 1 x 128 x 220 both give 220 classes and 128 columns. With every
  // dimension 1 there is one column of one class; a zero dimension leaves no columns.
  for (int k = 0; k < d.ndims; ++k)
    if (d.dims[k] > 1) last = k;
  *data = static_cast<const float*>(d.data);
  *classes = last >= 0 ? d.dims[last] : (n > 0 ? 1 : 0);
  *columns = *classes > 0 ? (int32_t)(n / *classes) : 0;
  *total = n;
  return 0;
}

// List read-out; false rejects the reading.
bool read_list(Code1dReader* r, const float* v, int64_t total, uint32_t end, bool mod256,
               int32_t* count) {
  int32_t n = 0;
  const int64_t entries = total / 66;
  // The rows buffer has room for kCode1dListEntries rows, which caps the loop. A list that runs to
  // the cap without an end class is still accepted.
  for (int64_t e = 0; e < entries && e < kCode1dListEntries; ++e) {
    const float* x = v + e * 66;
    uint32_t c = class_of(x[0]);
    // The marker 1000000 must skip the modulo: 1000000 mod 256 is 64, which would pass as a
    // symbol, while unreduced it exceeds the end class and rejects the list. Of real classes, 300
    // becomes 44 and 475 becomes the end class 219.
    if (mod256 && c < 1000000u) c %= 256;
    if (c == end) break;
    if (c > end) return false;
    r->classes[n] = c;
    r->scores[n] = (uint8_t)percent(x[1]);
    for (int k = 0; k < 64; ++k) r->rows[n * 64 + k] = (uint8_t)percent(x[2 + k]);
    ++n;
  }
  *count = n;
  return true;
}

// Greedy collapse of the Code 128 column output; false when too many symbols.
bool read_columns_128(Code1dReader* r, const float* v, int32_t t, int32_t c, int32_t* count) {
  code1d_argmax_words(v, t, c, r->argmax);
  int32_t n = 0;
  uint32_t run_class = 0;
  float run_best = 0.0f;
  bool in_run = false;
  // The extra step at col == t acts as a 219 column and closes the last run. Classes 5 5 219 5
  // give two symbols 5, the first with the better confidence of its two columns; without the 219
  // they would merge into one.
  for (int32_t col = 0; col <= t; ++col) {
    const uint32_t k = col < t ? r->argmax[col] : kEnd128;
    const float s = col < t ? v[(int64_t)col * c + k] : 1.0f;
    if (in_run && k == run_class) {
      if (s > run_best) run_best = s;
      continue;
    }
    if (in_run && run_class != kEnd128) {
      if (n >= kCode1dMaxSymbols) return false;
      r->classes[n] = run_class;
      r->scores[n++] = (uint8_t)percent(run_best);
    }
    run_class = k;
    run_best = s;
    in_run = true;
  }
  *count = n;
  return true;
}

// Column read-out of multi net B and the Codabar/Code 93 net: 0 ok, 1
// rejected, 2 too many symbols.
int32_t read_columns_multi(Code1dReader* r, const float* v, int32_t t, int32_t c, int32_t* count) {
  code1d_argmax_words(v, t, c, r->argmax);
  int32_t n = 0;
  // No runs are merged here: each column before the end class is one symbol, so equal neighbours
  // both stay.
  for (int32_t col = 0; col < t; ++col) {
    const uint32_t k = r->argmax[col];
    if (k == kEndMulti) break;
    if (k > kEndMulti) return 1;
    if (n >= kCode1dMaxSymbols) return 2;
    r->classes[n] = k;
    r->scores[n++] = (uint8_t)percent(v[(int64_t)col * c + k]);
  }
  *count = n;
  return 0;
}

// The text is emptied and the count set; kind, classes and confidences keep what the record held
// before.
void reject(CodeRecg1DRecord* rec, int32_t status, int32_t count) {
  rec->status = status;
  rec->text_length = 0;
  rec->text[0] = 0;
  rec->symbol_count = (uint8_t)(count > 255 ? 255 : count);
}

int32_t net_output(Code1dReader* r, int32_t slot, const uint8_t* strip, Code2dSize size,
                   int32_t mirror, const float** v, int32_t* t, int32_t* c, int64_t* total) {
  if (r->nets[slot] == nullptr) return CR_ERR_NULL;
  return run_net(r, slot, strip, size, mirror, v, t, c, total);
}

}  // namespace

// Mask 6 enables slots 0, 1 and 4. Mask 64 or 128 alone passes the range test of the callers but
// enables no net.
int32_t code1d_net_enabled(int32_t mask, int32_t slot) {
  switch (slot) {
    case kNetCode128List:
    case kNetCode128Columns: return (mask & 2) != 0;
    case kNetMultiList:
    case kNetMultiColumns: return (mask & (1 | 8 | 16)) != 0;
    case kNetCodabar93: return (mask & (4 | 32)) != 0;
    default: return 0;
  }
}

int32_t code1d_reader_get_handle_size() { return kCode1dReaderHandleBytes; }

// Has to list the same buffers with the same rounding as the take calls in code1d_reader_layout,
// which tests the block size only once, against this sum.
int64_t code1d_reader_work_size() {
  return align128(kStripBytes) + align128(4LL * kCode1dMaxColumns) +
         align128(4LL * kCode1dMaxSymbols) + align128(kCode1dMaxSymbols) +
         align128(64LL * kCode1dListEntries) + align128(4LL * kCode1dMaxSymbols);
}

int32_t code1d_reader_layout(void* block, int64_t bytes, Code1dReader** reader) {
  if (block == nullptr || reader == nullptr) return CR_ERR_NULL;
  if (bytes < kCode1dReaderHandleBytes + code1d_reader_work_size()) return CR_ERR_MEM_SMALL;
  // Eight bytes suffice: the handle takes 384 and each buffer a multiple of 128, so every buffer
  // keeps the block's alignment for its 32-bit words.
  if (((uintptr_t)block & 7) != 0) return CR_ERR_PARAM;
  uint8_t* base = static_cast<uint8_t*>(block);
  Code1dReader* r = reinterpret_cast<Code1dReader*>(base);
  // Null net slots let code1d_reader_release run before any net exists. The work buffers are not
  // cleared.
  memset(r, 0, kCode1dReaderHandleBytes);
  int64_t at = kCode1dReaderHandleBytes;
  auto take = [&](int64_t n) {
    uint8_t* p = base + at;
    at += align128(n);
    return p;
  };
  r->strip = take(kStripBytes);
  r->argmax = reinterpret_cast<uint32_t*>(take(4LL * kCode1dMaxColumns));
  r->classes = reinterpret_cast<uint32_t*>(take(4LL * kCode1dMaxSymbols));
  r->scores = take(kCode1dMaxSymbols);
  r->rows = take(64LL * kCode1dListEntries);
  r->positions = reinterpret_cast<int32_t*>(take(4LL * kCode1dMaxSymbols));
  *reader = r;
  return 0;
}

int32_t code1d_reader_mem_size(int32_t width, int32_t height, int32_t mask,
                               void* const models[kCode1dNets], int64_t* host, int64_t* device) {
  if (host == nullptr || device == nullptr) return CR_ERR_NULL;
  if (width != kCode1dStripWidth || height != kCode1dStripHeight || mask < 1 || mask > 255)
    return CR_ERR_PARAM;
  *host = 0;
  *device = 0;
  mem_tab tab[ZNANN_MEM_TAB_NUM];
  for (int32_t slot = 0; slot < kCode1dNets; ++slot) {
    if (!code1d_net_enabled(mask, slot)) continue;
    // Null is passed on when no models are given. Creation asks for the sizes again with the real
    // context and checks them against the areas.
    void* model = models != nullptr ? models[slot] : nullptr;
    const int32_t st = code1d_net_mem_size(model, nullptr, host, device, tab);
    if (st != 0) return st;
  }
  return 0;
}

int32_t code1d_reader_create(int32_t width, int32_t height, Code1dReader* r, int32_t mask,
                             void* const models[kCode1dNets], void* const contexts[kCode1dNets],
                             uint8_t* host, int64_t host_bytes, uint8_t* device,
                             int64_t device_bytes) {
  if (r == nullptr || models == nullptr) return CR_ERR_NULL;
  if (width != kCode1dStripWidth || height != kCode1dStripHeight || mask < 1 || mask > 255)
    return CR_ERR_PARAM;
  int64_t host_used = 0, device_used = 0;
  for (int32_t slot = 0; slot < kCode1dNets; ++slot) {
    // The old handle is overwritten without a release, so a reader in use must be released before
    // its nets are created anew.
    r->nets[slot] = nullptr;
    if (!code1d_net_enabled(mask, slot)) continue;
    if (models[slot] == nullptr) return CR_ERR_NULL;
    void* context = contexts != nullptr ? contexts[slot] : nullptr;
    const int32_t st = code1d_net_create(models[slot], context, host, host_bytes, &host_used,
                                         device, device_bytes, &device_used, &r->nets[slot]);
    if (st != 0) {
      // Nets created in earlier slots stay alive until code1d_reader_release is called.
      r->nets[slot] = nullptr;
      return st;
    }
  }
  return 0;
}

void code1d_reader_release(Code1dReader* r) {
  if (r == nullptr) return;
  // Each slot is nulled after its release, so a second call does nothing. The memory the nets were
  // created in stays with the caller.
  for (void*& net : r->nets) {
    if (net != nullptr) ZNANN_Release(net);
    net = nullptr;
  }
}

int32_t code1d_reader_check(const Code2dSize* size, const Code1dReader* reader,
                            const CodeRecg1DRecord* record) {
  if (size == nullptr || reader == nullptr || record == nullptr) return CR_ERR_NULL;
  if (size->width > kCode1dStripWidth || size->height > kCode1dStripHeight)
    return CR_ERR_IMAGE_SIZE;
  return 0;
}

// With width 300 and stride 512, source column 0 goes to column 299, so the zero padding stays on
// the right as in the unmirrored case. Target must not be source, since pixels would be
// overwritten before they are read.
void code1d_mirror_rows(const uint8_t* source, uint8_t* target, Code2dSize size, int32_t stride) {
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = source + (int64_t)y * size.width;
    uint8_t* t = target + (int64_t)y * stride;
    for (int32_t x = 0; x < size.width; ++x) t[x] = s[size.width - 1 - x];
  }
}

void code1d_argmax_words(const float* scores, int32_t columns, int32_t classes, uint32_t* out) {
  for (int32_t t = 0; t < columns; ++t) {
    const float* s = scores + (int64_t)t * classes;
    int32_t best = 0;
    // A NaN never wins a comparison, but one in class 0 is never displaced either; its confidence
    // then becomes 0 through percent.
    for (int32_t k = 1; k < classes; ++k)
      if (s[k] > s[best]) best = k;
    out[t] = (uint32_t)best;
  }
}

void code1d_argmax_bytes(const float* scores, int32_t columns, int32_t classes, uint8_t* out) {
  for (int32_t t = 0; t < columns; ++t) {
    const float* s = scores + (int64_t)t * classes;
    int32_t best = 0;
    for (int32_t k = 1; k < classes && k < 256; ++k)
      if (s[k] > s[best]) best = k;
    out[t] = (uint8_t)best;
  }
}

int32_t code1d_read_code128(const uint8_t* strip, Code2dSize size, int32_t mirror, int32_t net,
                            CodeRecg1DRecord* rec, Code1dReader* r, CodeRecgTraceWord* trace) {
  if (strip == nullptr || rec == nullptr || r == nullptr) return CR_ERR_NULL;
  if (net != 1 && net != 2) return CR_ERR_PARAM;
  const int32_t chk = code1d_reader_check(&size, r, rec);
  if (chk != 0) return chk;
  code2d_trace(trace, 1);
  const int32_t slot = net == 1 ? kNetCode128List : kNetCode128Columns;
  const float* v = nullptr;
  int32_t t = 0, c = 0;
  int64_t total = 0;
  const int32_t st = net_output(r, slot, strip, size, mirror, &v, &t, &c, &total);
  // On an error here the record is left as it was, so its status does not describe this strip.
  if (st != 0) return st;
  code2d_trace(trace, 2);
  int32_t n = 0;
  const bool ok = net == 1 ? read_list(r, v, total, kEnd128, true, &n)
                           : (t <= kCode1dMaxColumns && read_columns_128(r, v, t, c, &n));
  if (!ok) {
    reject(rec, 0, n);
    return 0;
  }
  int32_t status = 0;
  // Mode 2 turns off the peak check, because the column read-out does not fill rows and they may
  // still hold an earlier list.
  code1d_code128_decode(r->classes, r->scores, n, r->rows, 64, net == 1 ? 1 : 2, rec, &status);
  // A wrong checksum (-9) gives 2. -1, -4 and -8 give 0, and the rest, such as an empty reading
  // (-2) or a missing stop (-6), give 3.
  rec->status = status == 1 ? 1 : (status == -9 ? 2 : ((status == -1 || status == -4 || status == -8) ? 0 : 3));
  rec->kind = kCode1dCode128;
  rec->symbol_count = (uint8_t)n;
  if (status != 1) {
    rec->text_length = 0;
    rec->text[0] = 0;
  }
  return 0;
}

int32_t code1d_read_multi(const uint8_t* strip, Code2dSize size, int32_t mirror,
                          int32_t net_choice, int32_t mode, CodeRecg1DRecord* rec,
                          Code1dReader* r, CodeRecgTraceWord* trace) {
  if (strip == nullptr || rec == nullptr || r == nullptr) return CR_ERR_NULL;
  if (mode != 1 && mode != 4) return CR_ERR_GENERIC;
  const int32_t chk = code1d_reader_check(&size, r, rec);
  if (chk != 0) return chk;
  code2d_trace(trace, 1);
  // net_choice counts only in mode 4. A slot the mask did not enable is null and ends in -21.
  const int32_t slot = mode == 1 ? kNetMultiList : (net_choice == 1 ? kNetMultiColumns : kNetCodabar93);
  const float* v = nullptr;
  int32_t t = 0, c = 0;
  int64_t total = 0;
  const int32_t st = net_output(r, slot, strip, size, mirror, &v, &t, &c, &total);
  if (st != 0) return st;
  code2d_trace(trace, 2);
  int32_t n = 0;
  if (mode == 1) {
    if (!read_list(r, v, total, kEndMulti, false, &n)) {
      reject(rec, 0, n);
      return 0;
    }
  } else {
    const int32_t got = t <= kCode1dMaxColumns ? read_columns_multi(r, v, t, c, &n) : 2;
    if (got != 0) {
      reject(rec, got == 1 ? 0 : 3, n);
      return 0;
    }
  }
  int32_t status = 0;
  code1d_decode_classes(r->classes, r->scores, n, r->rows, 64, mode, rec, &status, r->positions);
  // These codes are not those of Code 128: -5 gives 2 here but 3 there, so the two mappings cannot
  // be merged.
  rec->status = status == 1 ? 1 : (status == -5 ? 2 : ((status == -2 || status == -4) ? 3 : 0));
  rec->symbol_count = (uint8_t)n;
  if (status != 1) {
    rec->text_length = 0;
    rec->text[0] = 0;
  }
  return 0;
}
