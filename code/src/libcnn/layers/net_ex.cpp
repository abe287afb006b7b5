// Whether a net may run on the zipped input layout: never in this build, so
// the zipped paths of the input stage and the forward loop stay unused.
#include "libcnn/net/cnn_log.h"
#include "libcnn/net/cnn_net.h"

int32_t CNN_NET_EX_support_zip(cnn_net_model* net, int32_t* ret) {
  if (net == nullptr) {
    CNN_LOG_MSG("net == NULL");
    return CNN_STATUS_NULL_PTR;
  }
  if (ret == nullptr) {
    CNN_LOG_MSG("ret == NULL");
    return CNN_STATUS_NULL_PTR;
  }
  *ret = 0;
  return CNN_STATUS_OK;
}
