// DenseposePostProcess: per detection box, the dense-pose head maps are
// resized and labelled (segment, part, body part index, U and V) into an
// image-sized map at the box's place, a fixed-size slot per box, or both.
// The forward is the launchers' work; this unit holds the keys, the channel
// bookkeeping, the buffers and the shapes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "libcnn/layers/cnn_layers.h"
#include "libcnn/layers/detection_layer_common.h"
#include "libcnn/layers/layer_defaults.h"
#include "libcnn/layers_cuda/densepose_post_process_layer_cuda.h"
#include "libcnn/net/cnn_log.h"

namespace {

constexpr uint64_t kModelBytes = 896;
constexpr uint64_t kStateBytes = 128;
// Capacity of each word buffer, handed to the reader as its limit.
constexpr int32_t kWord = 256;
constexpr const char* kShapeError = "CNN_DENSEPOSE_POST_PROCESS_compute_in_out_shape error";

// The member p must stay first. The state keeps only a pointer to it, and reshape casts that
// pointer back to the whole record.
struct densepose_param {
  cnn_densepose_params p;
  char input_mode[kWord];
  char output_mode[kWord];
  char top_type[kWord];
};
static_assert(sizeof(densepose_param) <= kModelBytes, "densepose_param fits its record");
static_assert(sizeof(cnn_densepose_state) <= kStateBytes, "densepose state fits its record");

// A case-insensitive prefix test: text after the name is ignored, so "iuv_x" counts as "IUV".
// Where one name is the start of another, the longer one has to be tried first.
bool begins_with(const char* word, const char* name) {
  return strncasecmp(word, name, std::strlen(name)) == 0;
}

int32_t read_word(const char* text, const char* key, char* word) {
  const int32_t r = CNN_BASE_read_word(text, key, word, kWord);
  return r < 0 ? CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR) : CNN_STATUS_OK;
}

// Channel offsets of the input groups and label planes of the output.
void set_layout(densepose_param* m) {
  cnn_densepose_params& p = m->p;
  // -1 marks a group that the mode does not contain. An unknown input mode leaves in_i at -1,
  // which the range check in shape then refuses.
  p.in_s = p.in_p = p.in_i = p.in_u = p.in_v = -1;
  p.input_has_s = p.input_has_p = 0;
  const char* in = m->input_mode;
  int32_t at = -1;
  if (begins_with(in, "IUV")) {
    at = 0;
  } else if (begins_with(in, "SIUV")) {
    p.input_has_s = 1, p.in_s = 0, at = p.ch_s;
  } else if (begins_with(in, "PIUV")) {
    p.input_has_p = 1, p.in_p = 0, at = p.ch_p;
  } else if (begins_with(in, "SPIUV")) {
    // The groups lie in the head in the order of the mode's letters. With channel counts S 15, P
    // 25, I 25 and U 25, in_p is 15, in_i is 40, in_u is 65 and in_v is 90.
    p.input_has_s = p.input_has_p = 1, p.in_s = 0, p.in_p = p.ch_s, at = p.ch_s + p.ch_p;
  }
  if (at >= 0) {
    p.in_i = at;
    p.in_u = at + p.ch_i;
    p.in_v = at + p.ch_i + p.ch_u;
  }
  p.out_s = p.out_p = p.out_i = p.out_u = p.out_v = -1;
  p.output_has_s = p.output_has_p = 0;
  const char* out = m->output_mode;
  int32_t first = -1;
  if (begins_with(out, "IUV")) {
    first = 0;
  } else if (begins_with(out, "SIUV")) {
    p.output_has_s = 1, p.out_s = 0, first = 1;
  } else if (begins_with(out, "PIUV")) {
    p.output_has_p = 1, p.out_p = 0, first = 1;
  } else if (begins_with(out, "SPIUV")) {
    p.output_has_s = p.output_has_p = 1, p.out_s = 0, p.out_p = 1, first = 2;
  }
  // On the output side each label takes one plane, however many channels its input group has:
  // SPIUV gives planes 0 to 4 and out_channels 5, IUV gives 3. An unknown mode leaves out_channels
  // at the zero set by parse, and shape refuses it.
  if (first >= 0) {
    p.out_i = first;
    p.out_u = first + 1;
    p.out_v = first + 2;
    p.out_channels = first + 3;
  }
  // The longer name first: every "image_and_box" also begins with "image".
  const char* t = m->top_type;
  // An unknown word gives -1, for which shape leaves the tops alone, no top is planned and the
  // forward does nothing.
  p.top_type = begins_with(t, "image_and_box") ? CNN_DENSEPOSE_TOP_IMAGE_AND_BOX
               : begins_with(t, "image")       ? CNN_DENSEPOSE_TOP_IMAGE
               : begins_with(t, "box")         ? CNN_DENSEPOSE_TOP_BOX
                                               : -1;
}

// Defaults are written before the text is read, and a null text keeps them all. Fields without an
// explicit default, such as box_score_thresh and uint8_out, start at zero from the memset.
int32_t parse(const char* text, densepose_param* m) {
  std::memset(m, 0, sizeof(*m));
  cnn_densepose_params& p = m->p;
  std::strcpy(m->input_mode, "SPIUV");
  std::strcpy(m->output_mode, "SPIUV");
  std::strcpy(m->top_type, "image");
  p.ch_s = p.ch_p = p.ch_i = p.ch_u = p.ch_v = 1;
  p.is_p_refine_i = 1;
  p.max_height = p.max_width = 1;
  p.box_height = p.box_width = 1;
  p.max_num_person = 1;
  if (text != nullptr) {
    int32_t r = CNN_DET_FLOAT(text, "box_score_thresh", &p.box_score_thresh);
    if (r == CNN_STATUS_OK) r = read_word(text, "input_mode", m->input_mode);
    if (r == CNN_STATUS_OK) r = read_word(text, "output_mode", m->output_mode);
    const struct {
      const char* key;
      int32_t* field;
    } ints[] = {{"channel_s", &p.ch_s},         {"channel_p", &p.ch_p},
                {"channel_i", &p.ch_i},         {"channel_u", &p.ch_u},
                {"channel_v", &p.ch_v},         {"is_p_refine_i", &p.is_p_refine_i},
                {"max_height", &p.max_height},  {"max_width", &p.max_width},
                {"box_height", &p.box_height},  {"box_width", &p.box_width},
                {"max_num_person", &p.max_num_person}, {"uint8_out", &p.uint8_out}};
    // The first failing key stops the reading: r keeps its error, the remaining keys are skipped
    // and the error is returned.
    for (const auto& k : ints)
      if (r == CNN_STATUS_OK) r = CNN_DET_INT(text, k.key, k.field);
    if (r == CNN_STATUS_OK) r = read_word(text, "top_type", m->top_type);
    if (r != CNN_STATUS_OK) return r;
  }
  p.is_p_refine_i = p.is_p_refine_i != 0;
  // Must come after all keys are read, since the offsets are sums of the channel counts and depend
  // on the mode words.
  set_layout(m);
  return CNN_STATUS_OK;
}

void set_top(cnn_blob* b, int64_t n, int32_t c, int32_t h, int32_t w, int32_t type) {
  b->ndims = 4;
  b->shape[0] = (int32_t)n;
  b->shape[1] = c;
  b->shape[2] = h;
  b->shape[3] = w;
  b->shape[4] = 1;
  b->type = type;
  b->format = CNN_FORMAT_NCHW;
}

// The sum is formed in 64 bits, so large configured counts cannot wrap into range. A group at
// offset 90 with 25 channels just fits a head of 115; an absent group at -1 fails.
bool inside(int32_t at, int32_t count, int32_t C0) {
  return at >= 0 && count >= 0 && (int64_t)at + count <= C0;
}

// Sizing, creation and reshape all come through here, so they apply the same checks and get the
// same top shapes.
int32_t shape(const densepose_param* m, cnn_layer* layer) {
  if (m == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_densepose_params& p = m->p;
  if (layer->input_blobs_num != 4) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  for (int i = 0; i < 4; ++i)
    if (layer->input_blobs[i] == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_blob* head = layer->input_blobs[0];
  if (head->ndims != 4 || head->type != CNN_DT_FLT32) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The box rows and the image information are read as fp32 too.
  if (layer->input_blobs[1]->type != CNN_DT_FLT32 || layer->input_blobs[2]->type != CNN_DT_FLT32)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Every group the labels read lies inside the head's channels, and a top
  // in use has label planes.
  const int32_t C0 = head->shape[1];
  // S and P are checked only when the input mode has them, as their offsets are otherwise -1.
  if (!inside(p.in_i, p.ch_i, C0) || p.ch_i < 1 || !inside(p.in_u, p.ch_u, C0) ||
      !inside(p.in_v, p.ch_v, C0) || (p.input_has_s && !inside(p.in_s, p.ch_s, C0)) ||
      (p.input_has_p && !inside(p.in_p, p.ch_p, C0)) || p.out_channels < 1)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // Negative extents are refused before the products below, where they could make a negative total
  // that passes the upper limit. Zero is allowed.
  if (p.max_height < 0 || p.max_width < 0 || p.box_height < 0 || p.box_width < 0 ||
      p.max_num_person < 0)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  // The image count comes from the first dimension of the fourth input, with a negative value
  // taken as zero. The box top reserves max_num_person slots for each image: 2 images with 20
  // persons make 40 slots.
  const int64_t n = std::max(layer->input_blobs[3]->shape[0], 0);
  const int64_t slots = n * p.max_num_person;
  // Both element counts are limited whatever the top type, so an oversized box setting is refused
  // even when only the image top is used. The 64-bit n and slots carry the products past the
  // 32-bit range.
  if (n * p.out_channels * p.max_height * (int64_t)p.max_width > INT32_MAX ||
      slots * p.out_channels * p.box_height * (int64_t)p.box_width > INT32_MAX)
    return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  cnn_blob* top = layer->output_blobs;
  switch (p.top_type) {
    case CNN_DENSEPOSE_TOP_IMAGE:
      if (layer->output_blobs_num < 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
      // The image top takes the largest extent here, so its block has room for any image the
      // forward accepts.
      set_top(&top[0], n, p.out_channels, p.max_height, p.max_width, head->type);
      break;
    case CNN_DENSEPOSE_TOP_BOX:
      if (layer->output_blobs_num < 1) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
      set_top(&top[0], slots, p.out_channels, p.box_height, p.box_width, head->type);
      break;
    case CNN_DENSEPOSE_TOP_IMAGE_AND_BOX:
      // The pair sets the blob count itself, while the single tops require that at least one blob
      // is already there.
      layer->output_blobs_num = 2;
      set_top(&top[0], n, p.out_channels, p.max_height, p.max_width, head->type);
      set_top(&top[1], slots, p.out_channels, p.box_height, p.box_width, head->type);
      break;
    default:
      break;
  }
  return CNN_STATUS_OK;
}

// Pixels of one box's work buffers: the larger of the maps the paths fill.
int64_t work_pixels(const cnn_densepose_params& p) {
  // An 800 x 1333 image has 1066400 pixels and a 256 x 256 box 65536, so the pair takes 1066400.
  const int64_t image = (int64_t)p.max_height * p.max_width;
  const int64_t box = (int64_t)p.box_height * p.box_width;
  return p.top_type == CNN_DENSEPOSE_TOP_BOX               ? box
         : p.top_type == CNN_DENSEPOSE_TOP_IMAGE_AND_BOX ? std::max(image, box)
                                                          : image;
}

int32_t top_count(const cnn_densepose_params& p) {
  return p.top_type == CNN_DENSEPOSE_TOP_IMAGE_AND_BOX ? 2 : p.top_type >= 0 ? 1 : 0;
}

// Runs once with a sizing plan and once with a carving plan, so blocks are requested and carved in
// the same order and sizes. The tops must already have been shaped, because their block sizes are
// computed from the blobs.
void plan_blocks(cnn_densepose_state* s, const densepose_param* m, cnn_layer* layer,
                 cnn_det_plan& plan) {
  const cnn_densepose_params& p = m->p;
  for (int32_t t = 0; t < top_count(p); ++t) {
    cnn_blob* b = &layer->output_blobs[t];
    b->host_data = nullptr;
    b->gpu_half_data = nullptr;
    b->gpu_data = CNN_DET_BLOCK(plan, 2, cnn_blob_data_size(b));
  }
  s->capacity = work_pixels(p);
  // Room for all head channels of one box at the work size, not for all boxes at once.
  s->resized_maps = CNN_DET_ARRAY(float, plan, 2,
                                  (int64_t)layer->input_blobs[0]->shape[1] * s->capacity);
  // Label planes of floats hold the byte form as well.
  s->pixel_labels = CNN_DET_ARRAY(float, plan, 2, (int64_t)p.out_channels * s->capacity);
  // Points into the model record instead of copying it, so that record must outlive the state.
  s->params = &m->p;
}

}  // namespace

extern "C" {

CNN_RECORD_SLOTS(DENSEPOSE_POST_PROCESS,
                 cnn_defaults::Parsed<densepose_param, kModelBytes, parse, cnn_defaults::kNeedDesc>)

int32_t CNN_DENSEPOSE_POST_PROCESS_get_memsize(cnn_layer* layer, mem_tab* tab) {
  if (layer == nullptr || tab == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const densepose_param* m = cnn_det_model<densepose_param>(layer);
  const int32_t r = shape(m, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL(kShapeError, r);
  // A throwaway state: the sizing run needs somewhere to store its results, but only the plan's
  // totals are kept.
  cnn_densepose_state s{};
  cnn_det_plan plan = cnn_det_plan::sizing();
  plan_blocks(&s, m, layer, plan);
  plan.to_tabs(tab, kStateBytes);
  return CNN_STATUS_OK;
}

// The state record is carved first, then the blocks. The plan's status is read once after all
// blocks have been requested, and priv is written only when everything has succeeded.
int32_t CNN_DENSEPOSE_POST_PROCESS_create(cnn_layer* layer, cnn_allocator* alloc, void** priv) {
  if (layer == nullptr || alloc == nullptr || priv == nullptr || layer->desc == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  cnn_densepose_state* s = cnn_layer_carve_record<cnn_densepose_state>(alloc, kStateBytes);
  if (s == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_MEM_FAIL);
  const densepose_param* m = cnn_det_model<densepose_param>(layer);
  const int32_t r = shape(m, layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL(kShapeError, r);
  cnn_det_plan plan = cnn_det_plan::carving(alloc);
  plan_blocks(s, m, layer, plan);
  if (plan.status() != CNN_STATUS_OK) return plan.status();
  *priv = s;
  return CNN_STATUS_OK;
}

// Carves nothing: the buffers stay those of creation. It also puts back the largest extent on the
// image top, which a forward may have reduced.
int32_t CNN_DENSEPOSE_POST_PROCESS_reshape(void* priv, cnn_layer* layer) {
  if (priv == nullptr || layer == nullptr) return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_densepose_state* s = static_cast<const cnn_densepose_state*>(priv);
  // Valid because params points at the first member of the model record.
  const int32_t r = shape(reinterpret_cast<const densepose_param*>(s->params), layer);
  if (r != CNN_STATUS_OK) return CNN_LAYER_STEP_FAIL(kShapeError, r);
  return CNN_STATUS_OK;
}

int32_t CNN_DENSEPOSE_POST_PROCESS_forward(void* priv, cnn_layer* layer) {
  cnn_densepose_state* s = static_cast<cnn_densepose_state*>(priv);
  if (s == nullptr || layer == nullptr || s->params == nullptr)
    return CNN_LAYER_FAIL(CNN_STATUS_NULL_PTR);
  const cnn_densepose_params& p = *s->params;
  // For the combined top type both flags are true, and the image pass runs before the box pass.
  const bool image = p.top_type == CNN_DENSEPOSE_TOP_IMAGE ||
                     p.top_type == CNN_DENSEPOSE_TOP_IMAGE_AND_BOX;
  const bool box =
      p.top_type == CNN_DENSEPOSE_TOP_BOX || p.top_type == CNN_DENSEPOSE_TOP_IMAGE_AND_BOX;
  if (image) {
    // The maps are written packed at the image's extent, which must fit the
    // room of the largest one.
    cnn_im_info info{};
    int32_t r = CNN_DET_READ_IM_INFO(layer->input_blobs[2], &info);
    if (r != CNN_STATUS_OK) return r;
    const double h = std::floor((double)info.height), w = std::floor((double)info.width);
    // Written as a negated test so that a NaN extent, which fails every comparison, is refused
    // too. Only the area is limited: with a maximum of 800 x 1333, an image of 1333 x 800 also
    // passes.
    if (!(h >= 0.0 && w >= 0.0) || h * w > (double)p.max_height * p.max_width)
      return CNN_LAYER_FAIL(CNN_STATUS_BAD_ARG);
    cnn_blob* top = &layer->output_blobs[0];
    // Set before the launcher runs, because the maps are packed at this extent and not at the
    // largest one.
    top->shape[2] = (int32_t)h;
    top->shape[3] = (int32_t)w;
    r = cnn_densepose_post_process_forward_type_image(s, layer);
    if (r != CNN_STATUS_OK)
      return CNN_LAYER_STEP_FAIL("cnn_densepose_post_process_forward_type_image failed", r);
  }
  if (box) {
    // Receives the same state as the image pass, with its single set of work buffers, so the two
    // passes follow one another and a failed image pass returns before this one starts.
    const int32_t r = cnn_densepose_post_process_forward_type_box(s, layer);
    if (r != CNN_STATUS_OK)
      return CNN_LAYER_STEP_FAIL(image ? "cnn_densepose_post_process_forward_type_image_box failed"
                                       : "cnn_densepose_post_process_forward_type_box failed",
                                 r);
  }
  return CNN_STATUS_OK;
}

}  // extern "C"
