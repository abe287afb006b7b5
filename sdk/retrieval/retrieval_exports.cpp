// The factory pairs of the retrieval tool library.
#include "sdk/retrieval/gallery_impl.h"
#include "sdk/retrieval/retrieval_impl.h"
#include "sdk/tool/tql_tool_factory.h"

using namespace Tessaly::CNNRetrieval;
using namespace TQLInternal::CNNRetrievalImpl;

extern "C" {

// The concrete class is named only here. Callers hold the interface and give the object back
// through the matching destroy function.
int32_t CreateCNNRetrievalToolInstance(ICNNRetrievalTool** tool, int32_t deviceType) {
  return TQLInternal::TQLFactoryCreate<CCNNRetrievalToolImpl>(tool, deviceType);
}

int32_t DestroyCNNRetrievalToolInstance(ICNNRetrievalTool* tool) {
  return TQLInternal::TQLFactoryDestroy(tool);
}

int32_t CreateCNNGalleryManagerInstance(ICNNGalleryManager** manager, int32_t deviceType) {
  return TQLInternal::TQLFactoryCreate<CCNNGalleryManagerImpl>(manager, deviceType);
}

int32_t DestroyCNNGalleryManagerInstance(ICNNGalleryManager* manager) {
  return TQLInternal::TQLFactoryDestroy(manager);
}

// Takes no device type, since a sample just carries a label and an image.
int32_t CreateCNNGallerySampleInstance(ICNNGallerySample** sample) {
  return TQLInternal::TQLFactoryCreate<CCNNGallerySampleImpl>(sample);
}

// A sample set keeps only the pointer, so remove the sample or clear the set before destroying it.
int32_t DestroyCNNGallerySampleInstance(ICNNGallerySample* sample) {
  return TQLInternal::TQLFactoryDestroy(sample);
}

}
