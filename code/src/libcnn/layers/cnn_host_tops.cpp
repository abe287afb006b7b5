// The types whose results stay in their tops' host buffers, the tops that
// hold 32-bit integers, and the types that hand their input's data on.
#include <cstring>

#include "libcnn/layers/cnn_layers.h"

namespace {

// Some of these carve a device twin of a top and never write it; others
// write it only when a later layer reads the top. Their host buffers always
// hold the rows.
const char* const kHostTopTypes[] = {
    "SeqMask",
    "FrcnOutput",
    "FrcnOutputSdp",
    "FrcnOutputMultitask",
    "KpnProposal",
    "NmsAttribute",
    "YoloOutput",
    "YoloParkOutput",
    "YoloOutputMultitask",
    "YoloPolyOutput",
    "Nms",
    "EastOutput",
    "EastSplitout",
    "CTWOutboxCornerShow",
    "SegPost",
    "SegMultiClsPost",
    "BoxOutput",
};

}  // namespace

int32_t cnn_layer_tops_on_host(const char* type) {
  if (type == nullptr) return 0;
  for (const char* t : kHostTopTypes) {
    if (std::strcmp(t, type) == 0) return 1;
  }
  return 0;
}

int32_t cnn_layer_top_holds_int32(const char* type, int32_t output) {
  if (type == nullptr || output != 0) return 0;
  // Their instance maps, under data type code 0.
  return std::strcmp(type, "SegPost") == 0 || std::strcmp(type, "SegMultiClsPost") == 0 ? 1 : 0;
}

int32_t cnn_layer_passes_storage(const char* type) {
  if (type == nullptr) return 0;
  return std::strcmp(type, "Dropout") == 0 ? 1 : 0;
}
