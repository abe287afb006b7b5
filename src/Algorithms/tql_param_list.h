#pragma once
// An algorithm's run parameters, held as its parameter description (CXmlUtil).
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "src/Tools/XmlUtil.h"

class CTQL_ParamList {
 public:
  // The compiled-in description 101..110; null for an id without one.
  static std::unique_ptr<CTQL_ParamList> FromDescription(int32_t id);
  // Null (and *status set) when the text is no description.
  static std::unique_ptr<CTQL_ParamList> FromXml(const char* xml, size_t length, int32_t* status);

  // The export semantics: unknown names give 0x80100006 on get, 0x80100008 on set.
  int32_t Get(const char* name, int32_t size, char* value) const;
  int32_t Set(const char* name, const char* value);
  int32_t Save(char* buffer, int32_t size, int32_t* length) const;

  size_t Count() const { return params_.size(); }
  int32_t Id() const { return id_; }
  // Current values for the run; `fallback` when the name is not in the list.
  int32_t Int(const char* name, int32_t fallback) const;
  float Float(const char* name, float fallback) const;
  bool Bool(const char* name, bool fallback) const;

 private:
  const CXmlParam* Find(const char* name) const;
  int32_t id_ = 0;
  std::vector<CXmlParam> params_;
};

// The compiled-in description text of id 101..110; null for another id.
const char* TQL_ParamDescriptionXml(int32_t id);
