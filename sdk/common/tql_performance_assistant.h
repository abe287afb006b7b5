#pragma once
// Thread count and core mask of a tool's algorithm runs.
#include <stdint.h>

#include "sdk/common/tql_exception.h"

namespace Tessaly {

class TQL_SDK_API ITQLPerformanceAssistant {
 public:
  virtual ~ITQLPerformanceAssistant() {}
  virtual int32_t GetThreadNum() = 0;
  virtual void SetThreadNum(int32_t threadNum) = 0;
  virtual uint64_t GetCoreMask() = 0;
  virtual void SetCoreMask(uint64_t coreMask) = 0;
};

}  // namespace Tessaly

namespace TQLInternal {
namespace PerformanceAssistantImpl {

// Values are stored as given; the algorithm layer judges them.
class CTQLPerformanceAssistantImpl : public Tessaly::ITQLPerformanceAssistant {
 public:
  int32_t GetThreadNum() override { return m_nThreadNum; }
  void SetThreadNum(int32_t threadNum) override { m_nThreadNum = threadNum; }
  uint64_t GetCoreMask() override { return m_nCoreMask; }
  void SetCoreMask(uint64_t coreMask) override { m_nCoreMask = coreMask; }

 private:
  int32_t m_nThreadNum = 1;
  uint64_t m_nCoreMask = 0;
};

}  // namespace PerformanceAssistantImpl
}  // namespace TQLInternal
