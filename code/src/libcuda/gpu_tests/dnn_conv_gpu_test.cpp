// The cuda back end's convolution, fused-ops and activation forwards link
// against cuDNN. cuDNN itself does not guard every null argument, so without
// a device they are only taken, not called.
#include <gtest/gtest.h>

#include "libcuda/qdev.h"

namespace {

using namespace qdev;

TEST(CudaBackEndDnn, ConvolutionForwardsLink) {
  const void* fns[] = {
      reinterpret_cast<const void*>(&cudnnSetConvolutionReorderType),
      reinterpret_cast<const void*>(&cudnnGetConvolutionNdForwardOutputDim),
      reinterpret_cast<const void*>(&cudnnGetConvolutionForwardAlgorithm_v7),
      reinterpret_cast<const void*>(&cudnnGetConvolutionForwardWorkspaceSize),
      reinterpret_cast<const void*>(&cudnnConvolutionForward),
      reinterpret_cast<const void*>(&cudnnConvolutionBiasActivationForward),
      reinterpret_cast<const void*>(&cudnnActivationForward),
      reinterpret_cast<const void*>(&cudnnSetFusedOpsConstParamPackAttribute),
      reinterpret_cast<const void*>(&cudnnSetFusedOpsVariantParamPackAttribute),
      reinterpret_cast<const void*>(&cudnnMakeFusedOpsPlan),
      reinterpret_cast<const void*>(&cudnnFusedOpsExecute),
  };
  for (const void* f : fns) EXPECT_NE(f, nullptr);
  cudnn_call_record_clear();
  EXPECT_EQ(cudnn_call_record_size(), 0);
}

}  // namespace
