/*
 * Ranks gallery classes against an image region, and queries or edits gallery blocks. Both entry
 * points check the record sizes, clear their result fields and parse the gallery before acting on
 * it. Match and Register get descriptors from the shared net_, while Query and Delete don't touch
 * the model. Edited galleries go out through Keep, which stores the new block in kept_; the task
 * owns it until the next successful edit or its own destruction.
 */
#include "src/Algorithms/retrieval/retrieval_task.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "src/Algorithms/include/tql_algo_status.h"

namespace {

constexpr int32_t kNoMemory = TQL_ALGO_E_NOMEM;

// One sample's score with its class and sample positions, so the origin survives sorting.
struct Rating {
  float value;
  int32_t cls;
  int32_t sample;
};

// A label of 1..1,023 bytes with its NUL inside the field.
bool label_ok(const char* label) {
  const void* nul = memchr(label, 0, TQL_RETRIEVAL_LABEL_BYTES);
  return nul && nul != label;
}

int32_t read_gallery(const uint8_t* data, int64_t size, bool empty_ok, ZrkGalleryView* view) {
  view->dim = 0;
  view->classes.clear();
  if (size < 0) return TQL_ALGO_ST_GALLERY;
  // Size is tested before the pointer, so null data with size 0 is a valid empty gallery where
  // empty_ok is set. Edit allows that to start a new gallery; Match doesn't.
  if (size == 0) return empty_ok ? 0 : TQL_ALGO_ST_GALLERY;
  if (!data) return TQL_ALGO_ST_NULL;
  return zrk_gallery_read(data, (uint64_t)size, view);
}

float dot(const float* a, const float* b, int32_t n) {
  // Summed in double to keep rounding small over descriptors of up to 65,536 floats.
  double s = 0.0;
  for (int32_t i = 0; i < n; ++i) s += (double)a[i] * b[i];
  return (float)s;
}

}  // namespace

void* zrk_gallery_alloc_block(int64_t size) {
  // The SIZE_MAX test matters where size_t is 32 bits: a larger size would be cut by the cast and
  // yield too small a block.
  if (size <= 0 || (uint64_t)size > SIZE_MAX) return nullptr;
  return malloc((size_t)size);
}

void zrk_gallery_free_block(void* block) { free(block); }

// The gallery pointer handed out by the last edit becomes invalid here.
ZrkRetrievalTask::~ZrkRetrievalTask() { zrk_gallery_free_block(kept_); }

int32_t ZrkRetrievalTask::Match(const ZrkRetrievalModel* model, const ZrkRetrievalSettings& settings,
                                const void* input, uint64_t input_size, void* output,
                                uint64_t output_size) {
  if (!input || !output) return TQL_ALGO_ST_NULL;
  // An exact size match is required before any field is read, so a record of another layout is
  // refused.
  if (input_size != sizeof(TQL_RETRIEVAL_INPUT) || output_size != sizeof(TQL_RETRIEVAL_OUTPUT))
    return TQL_ALGO_ST_RECORD;
  const TQL_RETRIEVAL_INPUT& in = *static_cast<const TQL_RETRIEVAL_INPUT*>(input);
  TQL_RETRIEVAL_OUTPUT* out = static_cast<TQL_RETRIEVAL_OUTPUT*>(output);
  // The match entries' image records are the caller's: everything else is cleared.
  for (TQL_RETRIEVAL_MATCH& m : out->match) {
    m.similarity = 0.0f;
    m.sample_index = 0;
    memset(m.label, 0, sizeof(m.label));
  }
  out->match_count = 0;
  out->reserved = 0;

  int32_t st = zrk_retrieval_check_image(&in.image, in.region);
  if (st != 0) return st;
  if (!in.gallery) return TQL_ALGO_ST_NULL;
  if (in.gallery_size == 0) return TQL_ALGO_ST_GALLERY;
  ZrkGalleryView view;
  try {
    st = read_gallery(in.gallery, in.gallery_size, false, &view);
    if (st != 0) return st;
    st = net_.Describe(model, settings.threads, settings.pool, settings.device, in.image, in.region,
                       &descriptor_);
    if (st != 0) return st;
    // A gallery without classes passes whatever its stored length, and the call then succeeds with
    // no matches.
    if (!view.classes.empty() && view.dim != (int32_t)descriptor_.size())
      return TQL_ALGO_ST_GALLERY;

    std::vector<Rating> ratings;
    std::vector<float> sample((size_t)view.dim);
    for (size_t c = 0; c < view.classes.size(); ++c) {
      for (int32_t j = 0; j < view.classes[c].sample_count; ++j) {
        zrk_gallery_descriptor(view.classes[c], view.dim, j, sample.data());
        const float cosine = dot(descriptor_.data(), sample.data(), view.dim);
        // Negative cosines become 0, so a sample at -0.3 is still eligible when min_similarity is
        // 0.
        ratings.push_back(Rating{cosine > 0.0f ? cosine : 0.0f, (int32_t)c, j});
      }
    }
    // A stable sort, so equal scores keep gallery order: the earlier class first, then the earlier
    // sample.
    std::stable_sort(ratings.begin(), ratings.end(),
                     [](const Rating& a, const Rating& b) { return a.value > b.value; });

    // Brought into 1..TQL_RETRIEVAL_MAX_MATCHES, so a top_num of 0 still reports one match and the
    // match array isn't overrun.
    const int32_t top = std::min(std::max(settings.top_num, 1), (int32_t)TQL_RETRIEVAL_MAX_MATCHES);
    std::vector<bool> reported(view.classes.size(), false);
    int32_t n = 0;
    for (const Rating& r : ratings) {
      if (n >= top) break;
      // Scores descend from here, so no later rating can reach the threshold either.
      if (r.value < settings.min_similarity) break;
      // The first rating met for a class is its best. With A 0.9, A 0.8, B 0.7 and top 2, the
      // matches are A 0.9 and B 0.7.
      if (reported[(size_t)r.cls]) continue;
      reported[(size_t)r.cls] = true;
      TQL_RETRIEVAL_MATCH& m = out->match[n];
      const ZrkGalleryClassView& c = view.classes[(size_t)r.cls];
      // May fail on the caller's image record; match_count then covers the matches completed
      // before this one.
      st = zrk_retrieval_copy_sample(c.image, &m.sample_image);
      if (st != 0) return st;
      m.similarity = r.value;
      m.sample_index = r.sample;
      // The field was zeroed at the start and its last byte isn't written, so the label stays
      // terminated.
      strncpy(m.label, c.label, sizeof(m.label) - 1);
      out->match_count = ++n;
    }
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return 0;
}

int32_t ZrkRetrievalTask::Edit(const ZrkRetrievalModel* model, const ZrkRetrievalSettings& settings,
                               void* input, uint64_t input_size, void* output,
                               uint64_t output_size) {
  if (!input || !output) return TQL_ALGO_ST_NULL;
  if (input_size != sizeof(TQL_GALLERY_INPUT) || output_size != sizeof(TQL_GALLERY_OUTPUT))
    return TQL_ALGO_ST_RECORD;
  TQL_GALLERY_INPUT& in = *static_cast<TQL_GALLERY_INPUT*>(input);
  TQL_GALLERY_OUTPUT* out = static_cast<TQL_GALLERY_OUTPUT*>(output);
  // The input record is written too: the caller gets the matching allocate and free functions,
  // even if the gallery is then refused.
  in.alloc_block = &zrk_gallery_alloc_block;
  in.free_block = &zrk_gallery_free_block;
  out->class_count = 0;
  out->reserved0 = 0;
  memset(out->label, 0, sizeof(out->label));
  out->sample_count = 0;
  out->reserved1 = 0;
  out->gallery = nullptr;
  out->gallery_size = 0;

  try {
    ZrkGalleryView view;
    int32_t st = read_gallery(in.gallery, in.gallery_size, true, &view);
    if (st != 0) return st;
    switch (in.operation) {
      case TQL_GALLERY_OP_QUERY: return Query(in, view, out);
      case TQL_GALLERY_OP_DELETE: return Delete(in, view, out);
      case TQL_GALLERY_OP_REGISTER: return Register(model, settings, in, view, out);
      default: return TQL_ALGO_ST_PARAM;
    }
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

namespace {

// Position of the class the input names: by label over the whole field, or
// with an empty label by position; -1 when there is none.
int32_t find_class(const TQL_GALLERY_INPUT& in, const ZrkGalleryView& view) {
  if (in.label[0] == '\0') {
    return in.class_index >= 0 && (size_t)in.class_index < view.classes.size() ? in.class_index
                                                                              : -1;
  }
  for (size_t c = 0; c < view.classes.size(); ++c) {
    // Bytes after the NUL count as well, so callers must zero the rest of the field: "cat" with
    // leftover bytes behind it doesn't match a zero-padded "cat".
    if (memcmp(view.classes[c].label, in.label, TQL_RETRIEVAL_LABEL_BYTES) == 0) return (int32_t)c;
  }
  return -1;
}

}  // namespace

int32_t ZrkRetrievalTask::Query(const TQL_GALLERY_INPUT& in, const ZrkGalleryView& view,
                                TQL_GALLERY_OUTPUT* out) {
  out->class_count = (int32_t)view.classes.size();
  const int32_t c = find_class(in, view);
  // No such class is a success here: class_count is set, while the label stays empty and
  // sample_count 0.
  if (c < 0) return 0;
  const ZrkGalleryClassView& v = view.classes[(size_t)c];
  // Done before the other fields, so a refused image record leaves label and sample_count cleared.
  const int32_t st = zrk_retrieval_copy_sample(v.image, &out->sample_image);
  if (st != 0) return st;
  memcpy(out->label, v.label, TQL_RETRIEVAL_LABEL_BYTES);
  out->sample_count = v.sample_count;
  return 0;
}

int32_t ZrkRetrievalTask::Delete(const TQL_GALLERY_INPUT& in, const ZrkGalleryView& view,
                                 TQL_GALLERY_OUTPUT* out) {
  const int32_t c = find_class(in, view);
  if (c < 0) return TQL_ALGO_ST_PARAM;
  std::vector<ZrkGalleryClass> classes = zrk_gallery_classes(view);
  // Later classes move down one position, so a class_index the caller remembers may now name
  // another class.
  classes.erase(classes.begin() + c);
  return Keep(classes, view.dim, out);
}

int32_t ZrkRetrievalTask::Register(const ZrkRetrievalModel* model,
                                   const ZrkRetrievalSettings& settings,
                                   const TQL_GALLERY_INPUT& in, const ZrkGalleryView& view,
                                   TQL_GALLERY_OUTPUT* out) {
  // An empty label would make find_class choose by position, so registering demands a real one.
  if (!label_ok(in.label)) return TQL_ALGO_ST_PARAM;
  if (in.image_count < 1 || in.image_count > TQL_GALLERY_MAX_IMAGES) return TQL_ALGO_ST_PARAM;
  // All images are checked before the net runs on the first, so a bad one is reported without that
  // work.
  for (int32_t i = 0; i < in.image_count; ++i) {
    const int32_t st = zrk_retrieval_check_image(&in.images[i], in.regions[i]);
    if (st != 0) return st;
  }
  const int32_t c = find_class(in, view);
  const int32_t have = c < 0 ? 0 : view.classes[(size_t)c].sample_count;
  // The new images count together with the stored samples: under a limit of 10, 8 stored plus 3
  // new is refused as a whole.
  if (have + in.image_count > TQL_GALLERY_MAX_SAMPLES) return TQL_ALGO_ST_LIMIT;
  if (c < 0 && view.classes.size() >= TQL_GALLERY_MAX_CLASSES) return TQL_ALGO_ST_LIMIT;

  std::vector<float> added;
  // Existing classes fix the descriptor length. Without any, 0 means that the first descriptor
  // sets it, and the length stored in an empty block is ignored.
  int32_t dim = view.classes.empty() ? 0 : view.dim;
  for (int32_t i = 0; i < in.image_count; ++i) {
    const int32_t st =
        net_.Describe(model, settings.threads, settings.pool, settings.device, in.images[i],
                      in.regions[i], &descriptor_);
    if (st != 0) return st;
    if (dim == 0) dim = (int32_t)descriptor_.size();
    if ((int32_t)descriptor_.size() != dim) return TQL_ALGO_ST_GALLERY;
    added.insert(added.end(), descriptor_.begin(), descriptor_.end());
  }
  // Copied after all descriptors have succeeded, so a failing image leads to no partial gallery.
  std::vector<ZrkGalleryClass> classes = zrk_gallery_classes(view);
  if (c < 0) {
    ZrkGalleryClass fresh;
    fresh.label = in.label;
    // The first image becomes the class's sample image; later registrations add descriptors and
    // leave it as it is.
    zrk_retrieval_sample_image(in.images[0], in.regions[0], &fresh.image);
    fresh.descriptors = std::move(added);
    classes.push_back(std::move(fresh));
  } else {
    std::vector<float>& d = classes[(size_t)c].descriptors;
    d.insert(d.end(), added.begin(), added.end());
  }
  return Keep(classes, dim, out);
}

int32_t ZrkRetrievalTask::Keep(const std::vector<ZrkGalleryClass>& classes, int32_t dim,
                               TQL_GALLERY_OUTPUT* out) {
  // A gallery emptied before any descriptor was known keeps a length of 1.
  if (dim < 1) dim = 1;
  // A length of at least 1 keeps the division in zrk_gallery_block_size defined and the block
  // readable, since the reader refuses 0.
  const uint64_t size = zrk_gallery_block_size(classes, dim);
  uint8_t* block = static_cast<uint8_t*>(zrk_gallery_alloc_block((int64_t)size));
  if (!block) return kNoMemory;
  zrk_gallery_write(classes, dim, block);
  // Freed once the new block is complete, so a failed allocation leaves the old one valid. After
  // success, pointers from the previous edit are dead, including in.gallery if it was that block.
  zrk_gallery_free_block(kept_);
  kept_ = block;
  out->class_count = (int32_t)classes.size();
  out->gallery = block;
  out->gallery_size = (int64_t)size;
  return 0;
}
