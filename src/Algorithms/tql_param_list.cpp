/*
 * Keeps a parsed parameter description and serves its values as text through Get, Set and Save, or
 * as numbers through Int, Float and Bool. Both factories go through CXmlUtil::ReadParams, and the
 * other methods search the resulting list by exact name. Nothing here locks, so a Set during a
 * read on another thread needs outside ordering.
 */
#include "src/Algorithms/tql_param_list.h"

#include <string.h>

#include <new>
#include <string>

#include "dispatcher/tql_algorithm.h"

namespace {

int32_t copy_text(const std::string& text, char* buffer, int32_t size) {
  if (size <= 0) return TQL_ALGO_E_ARG;
  // The terminator counts: "0.5" needs a size of 4.
  if (text.size() + 1 > (size_t)size) return TQL_ALGO_E_BUFFER;
  memcpy(buffer, text.c_str(), text.size() + 1);
  return TQL_ALGO_OK;
}

}  // namespace

std::unique_ptr<CTQL_ParamList> CTQL_ParamList::FromDescription(int32_t id) {
  const char* xml = TQL_ParamDescriptionXml(id);
  if (!xml) return nullptr;
  int32_t status = 0;
  return FromXml(xml, strlen(xml), &status);
}

std::unique_ptr<CTQL_ParamList> CTQL_ParamList::FromXml(const char* xml, size_t length,
                                                         int32_t* status) {
  std::unique_ptr<CTQL_ParamList> list(new (std::nothrow) CTQL_ParamList());
  if (!list) {
    *status = TQL_ALGO_E_NOMEM;
    return nullptr;
  }
  // The strings and vectors filled while reading can throw; the exception is turned into a status
  // here.
  try {
    *status = CXmlUtil::ReadParams(xml, length, &list->id_, &list->params_);
  } catch (const std::bad_alloc&) {
    *status = TQL_ALGO_E_NOMEM;
  }
  if (*status != TQL_ALGO_OK) return nullptr;
  return list;
}

const CXmlParam* CTQL_ParamList::Find(const char* name) const {
  for (const CXmlParam& p : params_)
    if (p.name == name) return &p;
  return nullptr;
}

int32_t CTQL_ParamList::Get(const char* name, int32_t size, char* value) const {
  const CXmlParam* p = Find(name);
  if (!p) return TQL_ALGO_E_ARG;
  return copy_text(CXmlUtil::FormatValue(*p, p->value), value, size);
}

int32_t CTQL_ParamList::Set(const char* name, const char* value) {
  CXmlParam* p = const_cast<CXmlParam*>(Find(name));
  if (!p) return TQL_ALGO_E_UNKNOWN_NAME;
  double v = 0;
  // Parsed into a local first, so a refused text leaves the current value in place.
  const int32_t status = CXmlUtil::ParseValue(*p, value, &v);
  if (status != TQL_ALGO_OK) return status;
  p->value = v;
  return TQL_ALGO_OK;
}

int32_t CTQL_ParamList::Save(char* buffer, int32_t size, int32_t* length) const {
  if (!buffer || !length) return TQL_ALGO_E_ARG;
  const std::string xml = CXmlUtil::WriteParams(id_, params_);
  // On success *length leaves out the terminator, on failure it includes it: a 300-character text
  // reports 300 when it fits and 301, the size to allocate, when it does not.
  const int32_t status = copy_text(xml, buffer, size);
  *length = status == TQL_ALGO_OK ? (int32_t)xml.size() : (int32_t)(xml.size() + 1);
  return status;
}

int32_t CTQL_ParamList::Int(const char* name, int32_t fallback) const {
  const CXmlParam* p = Find(name);
  // The cast drops any fraction, so a stored 2.7 gives 2.
  return p ? (int32_t)p->value : fallback;
}

float CTQL_ParamList::Float(const char* name, float fallback) const {
  const CXmlParam* p = Find(name);
  return p ? (float)p->value : fallback;
}

bool CTQL_ParamList::Bool(const char* name, bool fallback) const {
  const CXmlParam* p = Find(name);
  return p ? p->value != 0 : fallback;
}
