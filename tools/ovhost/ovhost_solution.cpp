#include "tools/ovhost/ovhost_solution.h"

#include <string.h>

#include <fstream>
#include <sstream>

namespace {

const char kMagic[] = "OVSOL1\n";

void put_u32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_bytes(std::string* out, const void* data, uint32_t n) {
  put_u32(out, n);
  out->append(static_cast<const char*>(data), n);
}

// Reads from a bounded buffer; every read checks what is left.
struct Reader {
  const std::string& s;
  size_t at = 0;
  bool u32(uint32_t* v) {
    if (s.size() - at < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
    at += 4;
    return true;
  }
  bool bytes(uint32_t max, std::string* out) {
    uint32_t n = 0;
    if (!u32(&n) || n > max || s.size() - at < n) return false;
    out->assign(s, at, n);
    at += n;
    return true;
  }
};

}  // namespace

bool OvHostWriteSolution(const std::string& path, const SAVE_MODULE_DATA_PARAM& r,
                         std::string* error) {
  std::string out(kMagic);
  const int32_t np = r.stParamList.nNum;
  if (np < 0 || np > 256) {
    *error = "parameter count out of range";
    return false;
  }
  put_u32(&out, static_cast<uint32_t>(np));
  for (int32_t i = 0; i < np; ++i) {
    const OvParamValue& p = r.stParamList.stParam[i];
    put_bytes(&out, p.szName, static_cast<uint32_t>(strnlen(p.szName, sizeof(p.szName))));
    put_bytes(&out, p.szValue, static_cast<uint32_t>(strnlen(p.szValue, sizeof(p.szValue))));
  }
  const int32_t nb = r.bHasData == 1 ? r.nDataNum : 0;
  if (nb < 0 || nb > OV_MODULE_DATA_BLOCK_MAX) {
    *error = "block count out of range";
    return false;
  }
  put_u32(&out, static_cast<uint32_t>(nb));
  for (int32_t i = 0; i < nb; ++i) {
    const OvModuleDataBlock& b = r.stData[i];
    put_bytes(&out, b.szName, static_cast<uint32_t>(strnlen(b.szName, sizeof(b.szName))));
    if (b.pData == nullptr && b.nDataLen != 0) {
      *error = "block without data";
      return false;
    }
    put_bytes(&out, b.pData ? b.pData : "", b.nDataLen);
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!f) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

bool OvHostReadSolution(const std::string& path, SAVE_MODULE_DATA_PARAM* r,
                        std::vector<std::vector<char>>* storage, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  if (!f || !OvHostParseSolution(ss.str(), r, storage)) {
    *error = "malformed solution file " + path;
    return false;
  }
  error->clear();
  return true;
}

bool OvHostParseSolution(const std::string& s, SAVE_MODULE_DATA_PARAM* r,
                         std::vector<std::vector<char>>* storage) {
  if (s.compare(0, sizeof(kMagic) - 1, kMagic) != 0) return false;
  memset(r, 0, sizeof(*r));
  Reader in{s, sizeof(kMagic) - 1};
  uint32_t np = 0;
  if (!in.u32(&np) || np > 256) return false;
  for (uint32_t i = 0; i < np; ++i) {
    std::string name, value;
    OvParamValue& p = r->stParamList.stParam[i];
    if (!in.bytes(sizeof(p.szName) - 1, &name) || !in.bytes(sizeof(p.szValue) - 1, &value))
      return false;
    memcpy(p.szName, name.data(), name.size());
    memcpy(p.szValue, value.data(), value.size());
  }
  r->stParamList.nNum = static_cast<int32_t>(np);
  uint32_t nb = 0;
  if (!in.u32(&nb) || nb > OV_MODULE_DATA_BLOCK_MAX) return false;
  storage->assign(nb, std::vector<char>());
  for (uint32_t i = 0; i < nb; ++i) {
    std::string name, data;
    OvModuleDataBlock& b = r->stData[i];
    if (!in.bytes(sizeof(b.szName) - 1, &name) || !in.bytes(0x7FFFFFFF, &data)) return false;
    memcpy(b.szName, name.data(), name.size());
    (*storage)[i].assign(data.begin(), data.end());
    b.pData = (*storage)[i].empty() ? nullptr : (*storage)[i].data();
    b.nDataLen = static_cast<uint32_t>(data.size());
  }
  r->nDataNum = static_cast<int32_t>(nb);
  r->bHasData = nb > 0 ? 1 : 0;
  return in.at == s.size();
}
