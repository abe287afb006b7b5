/*
 * Recognises which of three stored forms a model has, checks its framing and hands the plain image
 * to cnn_model_parse. The measuring call parses the stored bytes directly, decoding through the
 * source's at(), and reports the sizes the caller must provide. The reading call repeats the same
 * checks, decodes marked and packaged models into the caller's copy and parses there, so that the
 * view and the layer table can hold direct pointers. Nothing is allocated or kept between the two
 * calls.
 */
#include "libcnn/net/cnn_model_file.h"

#include <cstring>

#include "libcnn/net/cnn_log.h"
#include "libcnn/net/cnn_model_file_parse.h"

namespace crypt = cnn_model_crypt;

namespace {

// Builds the value byte by byte, so p needs no alignment and the host's byte order does not
// matter: the hex bytes 44 00 00 00 give 68.
uint32_t load_u32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Where the plain image lies in the stored bytes, and how it decodes.
struct Layout {
  cnn_model_source image;    // over the stored bytes
  cnn_model_source info;     // package: the information block, else size 0
  uint64_t copy_size;        // decoded bytes the model's copy holds
  uint32_t package_version;  // package only
};

// Tries the mark, then the package tag, and takes whatever is left as plain; bytes of no known
// form are turned away later, by the parser. On failure *what is set for the caller to log.
int32_t locate(const uint8_t* d, uint64_t n, Layout* l, const char** what) {
  // The plain form relies on this: its copy_size and info.size stay 0.
  std::memset(l, 0, sizeof(*l));
  if (n >= crypt::kMarkSize && d[0] == crypt::kMarkByte && d[1] == crypt::kMarkByte &&
      d[2] == crypt::kMarkByte && d[3] == crypt::kMarkByte) {
    l->image = {d, n, CNN_MODEL_FORM_MARKED, 0};
    l->copy_size = n;
    return CNN_STATUS_OK;
  }
  if (n >= crypt::kPackageTagOffset + 4 &&
      load_u32(d + crypt::kPackageTagOffset) == crypt::kPackageTag) {
    const uint64_t info = load_u32(d + crypt::kPackageInfoSizeOffset);
    const uint64_t model = load_u32(d + crypt::kPackageModelSizeOffset);
    // Both sizes are held in 64 bits, so the sum cannot wrap. Equality also rules out data that
    // ends inside the header: parts of 68 and 1000 bytes need exactly 1212.
    if (n != crypt::kPackageHeaderSize + info + model) {
      *what = "package length differs from its parts";
      return CNN_STATUS_MODEL_ERR;
    }
    l->package_version = load_u32(d + crypt::kPackageVersionOffset);
    if (l->package_version != crypt::kPackageVersion) {
      *what = "package header version not supported";
      return CNN_STATUS_MODEL_VERSION;
    }
    // read_info reads kInfoSize bytes whatever size the block has, so any other size must stop
    // here.
    if (info != crypt::kInfoSize) {
      *what = "bad package information block size";
      return CNN_STATUS_MODEL_ERR;
    }
    const uint8_t* payload = d + crypt::kPackageHeaderSize;
    l->info = {payload, info, CNN_MODEL_FORM_PACKAGE, 0};
    // The mask index runs on across both parts, so the image starts at index info (68), not at 0.
    l->image = {payload + info, model, CNN_MODEL_FORM_PACKAGE, info};
    l->copy_size = info + model;
    return CNN_STATUS_OK;
  }
  l->image = {d, n, CNN_MODEL_FORM_PLAIN, 0};
  return CNN_STATUS_OK;
}

// The information block must describe the model it travels with.
const char* read_info(const cnn_model_source& s, const cnn_model_parse_result& model,
                      cnn_model_package_info* info) {
  // Going through at() lets the same code read the stored block when measuring and the decoded
  // copy when reading.
  uint8_t b[crypt::kInfoSize];
  for (uint32_t i = 0; i < crypt::kInfoSize; ++i) b[i] = s.at(i);
  std::memset(info, 0, sizeof(*info));
  info->size = load_u32(b);
  info->version = load_u32(b + 4);
  const uint32_t layers = load_u32(b + 8), inputs = load_u32(b + 12);
  // A stored count above INT32_MAX turns negative here and then fails the comparison with the
  // parsed counts, which are at least 1.
  std::memcpy(&info->layer_num, &layers, 4);
  std::memcpy(&info->input_num, &inputs, 4);
  static_assert(crypt::kInfoNameOffset + CNN_MODEL_PACKAGE_NAME_LEN == crypt::kInfoSize,
                "information block layout");
  std::memcpy(info->name, b + crypt::kInfoNameOffset, CNN_MODEL_PACKAGE_NAME_LEN);
  if (info->size != crypt::kInfoSize || info->version != crypt::kInfoVersion) {
    return "bad package information block";
  }
  if (info->layer_num != model.layer_num || info->input_num != model.header.input_num) {
    return "package information block does not match its model";
  }
  if (!std::memchr(info->name, 0, CNN_MODEL_PACKAGE_NAME_LEN)) return "package name not terminated";
  return nullptr;
}

// Logs the failing step at the calling line and gives its code.
#define fail(what, code) (CNN_LOG_STEP((what), (code)), (int32_t)(code))

int32_t check_type_and_size(int32_t model_type, uint64_t size) {
  if (!cnn_model_type_supported(model_type))
    return fail("model type not supported", CNN_STATUS_MODEL_ERR);
  if (size == 0) return fail("empty model", CNN_STATUS_MODEL_ERR);
  return CNN_STATUS_OK;
}

void decode(const cnn_model_source& s, uint8_t* dst) {
  for (uint64_t i = 0; i < s.size; ++i) dst[i] = s.at(i);
}

// Both ranges are half open, so buffers that merely touch do not overlap: [100, 110) and [110,
// 120) give false.
bool overlaps(const void* a, uint64_t an, const void* b, uint64_t bn) {
  const uintptr_t x = (uintptr_t)a, y = (uintptr_t)b;
  return x < y + bn && y < x + an;
}

}  // namespace

extern "C" {

bool cnn_model_type_supported(int32_t model_type) {
  return model_type == 1 || model_type == 3 || model_type == 11 || model_type == 30;
}

int32_t cnn_model_file_measure(const void* data, uint64_t size, int32_t model_type,
                               cnn_model_file_info* info) {
  if (!data || !info) return fail("NULL == data || NULL == info", CNN_STATUS_NULL_PTR);
  // Filled again only after the last check, so a failure leaves *info all zero.
  std::memset(info, 0, sizeof(*info));
  int32_t st = check_type_and_size(model_type, size);
  if (st != CNN_STATUS_OK) return st;
  const char* what = nullptr;
  Layout l;
  st = locate((const uint8_t*)data, size, &l, &what);
  if (st != CNN_STATUS_OK) return fail(what, st);
  cnn_model_parse_result model;
  // With no table the parser still checks every layer and resolves its bottoms, so measuring finds
  // the same format errors as reading.
  st = cnn_model_parse(l.image, nullptr, 0, &model, &what);
  if (st != CNN_STATUS_OK) return fail(what, st);
  if (l.image.form == CNN_MODEL_FORM_PACKAGE) {
    cnn_model_package_info pi;
    if ((what = read_info(l.info, model, &pi))) return fail(what, CNN_STATUS_MODEL_ERR);
  }
  info->form = l.image.form;
  info->layer_num = model.layer_num;
  info->copy_size = l.copy_size;
  return CNN_STATUS_OK;
}

int32_t cnn_model_file_read(const void* data, uint64_t size, int32_t model_type, void* copy,
                            uint64_t copy_size, cnn_model_layer* layers, int32_t layer_capacity,
                            cnn_model_view* view) {
  if (!data || !view || !layers) {
    return fail("NULL == data || NULL == view || NULL == layers", CNN_STATUS_NULL_PTR);
  }
  std::memset(view, 0, sizeof(*view));
  int32_t st = check_type_and_size(model_type, size);
  if (st != CNN_STATUS_OK) return st;
  const char* what = nullptr;
  Layout l;
  st = locate((const uint8_t*)data, size, &l, &what);
  if (st != CNN_STATUS_OK) return fail(what, st);

  // The decoded image (and information block) in the model's copy.
  cnn_model_source image = l.image;
  cnn_model_source info = l.info;
  // Only the plain form has copy_size 0; it is parsed in place and copy is not looked at.
  if (l.copy_size > 0) {
    if (!copy) return fail("NULL == copy", CNN_STATUS_NULL_PTR);
    if (copy_size < l.copy_size) return fail("model copy too small", CNN_STATUS_BAD_ARG);
    if (overlaps(copy, l.copy_size, data, size))
      return fail("model copy overlaps the model", CNN_STATUS_BAD_ARG);
    uint8_t* c = (uint8_t*)copy;
    decode(info, c);
    // The copy holds the information block, then the image. For a marked model info.size is 0, so
    // the image starts at c.
    decode(image, c + info.size);
    // From here on both sources are plain bytes in the copy; keeping the old form would decode
    // them a second time.
    info = {c, info.size, CNN_MODEL_FORM_PLAIN, 0};
    image = {c + info.size, image.size, CNN_MODEL_FORM_PLAIN, 0};
  }

  cnn_model_parse_result model;
  st = cnn_model_parse(image, layers, layer_capacity, &model, &what);
  if (st != CNN_STATUS_OK) return fail(what, st);
  cnn_model_view v;
  std::memset(&v, 0, sizeof(v));
  // Asks the layout, since the local image may have been relabelled as plain above.
  if (l.image.form == CNN_MODEL_FORM_PACKAGE) {
    if ((what = read_info(info, model, &v.package_info))) return fail(what, CNN_STATUS_MODEL_ERR);
    v.is_package = 1;
    v.package_version = l.package_version;
  }
  v.form = l.image.form;
  v.model_type = model_type;
  v.image = image.bytes;
  v.image_size = image.size;
  v.header = model.header;
  // The parser gives the mean as an offset; it becomes a pointer only here, where the image's
  // final place is known.
  if (v.header.mean_count > 0) v.header.mean_data = image.bytes + model.mean;
  v.layer_num = model.layer_num;
  v.layers = layers;
  if (model.trailing < image.size) {
    v.trailing = image.bytes + model.trailing;
    v.trailing_size = image.size - model.trailing;
  }
  *view = v;
  return CNN_STATUS_OK;
}

}  // extern "C"
