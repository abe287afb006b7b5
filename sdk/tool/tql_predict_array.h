#pragma once
// The prediction container of the detection-like tools: count and capacity
// with the prediction objects, which grow only and are reused by later runs.
#include <stdint.h>

#include <new>

#include "sdk/common/tql_exception.h"

namespace TQLInternal {

// Each tool words the container's failures its own way.
struct TQLPredictTexts {
  const char* negative;  // "Predict number can't be less than 0."
  const char* alloc;     // "Alloc buffer for predict info array fail."
};

template <class Pred>
class TQLPredictArray {
 public:
  TQLPredictArray() = default;
  // Duplicates every allocated prediction; the failure is thrown with text.
  TQLPredictArray(const TQLPredictArray& other, const char* text) {
    if (other.m_nCapacity == 0) return;
    m_ppPred = new (std::nothrow) Pred*[other.m_nCapacity]();
    if (m_ppPred == nullptr) Throw(Tessaly::TQL_ERR_RESOURCE, text);
    m_nCapacity = other.m_nCapacity;
    for (int32_t i = 0; i < m_nCapacity; ++i) {
      if (other.m_ppPred[i] == nullptr) {
        Free();
        Throw(Tessaly::TQL_ERR_ARG, text);
      }
      m_ppPred[i] = new (std::nothrow) Pred(*other.m_ppPred[i]);
      if (m_ppPred[i] == nullptr) {
        Free();
        Throw(Tessaly::TQL_ERR_RESOURCE, text);
      }
    }
    m_nCount = other.m_nCount;
  }
  TQLPredictArray& operator=(const TQLPredictArray&) = delete;
  ~TQLPredictArray() { Free(); }

  int32_t Count() const { return m_nCount; }
  int32_t Capacity() const { return m_nCapacity; }

  void SetNumber(int32_t n, const TQLPredictTexts& texts) {
    if (n < 0) Throw(Tessaly::TQL_ERR_ARG, texts.negative);
    if (n <= m_nCapacity) {
      m_nCount = n;
      return;
    }
    Free();
    m_ppPred = new (std::nothrow) Pred*[n]();
    if (m_ppPred == nullptr) Throw(Tessaly::TQL_ERR_RESOURCE, texts.alloc);
    m_nCapacity = n;
    for (int32_t i = 0; i < n; ++i) {
      m_ppPred[i] = new (std::nothrow) Pred;
      if (m_ppPred[i] == nullptr) {
        Free();
        Throw(Tessaly::TQL_ERR_RESOURCE, texts.alloc);
      }
    }
    m_nCount = n;
  }

  // Prediction index of the valid ones ("Index is out of range.").
  Pred* At(int32_t index) const {
    if (index < 0 || index >= m_nCount) Throw(Tessaly::TQL_ERR_RANGE, "Index is out of range.");
    return m_ppPred[index];
  }

 private:
  [[noreturn]] static void Throw(int32_t code, const char* text) {
    throw Tessaly::ITQLException(Tessaly::TQL_ERRTYPE_INTERNAL, code, text);
  }
  void Free() {
    for (int32_t i = 0; i < m_nCapacity; ++i) delete m_ppPred[i];
    delete[] m_ppPred;
    m_ppPred = nullptr;
    m_nCapacity = 0;
    m_nCount = 0;
  }

  int32_t m_nCount = 0;
  int32_t m_nCapacity = 0;
  Pred** m_ppPred = nullptr;
};

}  // namespace TQLInternal
