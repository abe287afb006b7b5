/*
 * Converts a module's saved parameters and data blocks to and from one checksummed byte string.
 * The writer builds the string in memory from length-prefixed fields and writes it out after the
 * last check. The parser verifies the checksum first, then takes the same fields in the same order
 * through Reader, so a change to one side needs the same change in the other. Parsed block
 * pointers refer to the caller's storage, which must outlive the record's use.
 */
#include "tools/ovhost/ovhost_solution.h"

#include <string.h>
#include <zlib.h>

#include "tools/ovhost/ovhost_files.h"

namespace {

const char kMagic1[] = "OVSOL1\n";
const char kMagic2[] = "OVSOL2\n";
// Seven bytes, without the closing NUL; the parser uses this length for both magics, so they must
// stay equally long.
constexpr size_t kMagicLength = sizeof(kMagic2) - 1;
constexpr uint32_t kKindMax = 255;

void put_u32(std::string* out, uint32_t v) {
  // Shifting makes the order independent of the host: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_bytes(std::string* out, const void* data, uint32_t n) {
  put_u32(out, n);
  out->append(static_cast<const char*>(data), n);
}

uint32_t checksum(const std::string& s, size_t n) {
  uLong crc = crc32(0L, Z_NULL, 0);
  for (size_t at = 0; at < n;) {
    // zlib takes the length as uInt, so longer data go in pieces of at most 2^30 bytes with the
    // CRC carried along.
    const uInt part = static_cast<uInt>(n - at > (1u << 30) ? (1u << 30) : n - at);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(s.data() + at), part);
    at += part;
  }
  return static_cast<uint32_t>(crc);
}

// Reads from a bounded buffer; every read checks what is left.
struct Reader {
  const std::string& s;
  // at must never pass end, or the unsigned end - at would wrap and let reads through.
  size_t end;
  size_t at = 0;
  bool u32(uint32_t* v) {
    if (end - at < 4) return false;
    *v = 0;
    // The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher
    // bits.
    for (int i = 0; i < 4; ++i) *v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
    at += 4;
    return true;
  }
  bool bytes(uint32_t max, std::string* out) {
    uint32_t n = 0;
    // Comparing n with what is left, not at + n with end, avoids an overflow.
    if (!u32(&n) || n > max || end - at < n) return false;
    out->assign(s, at, n);
    at += n;
    return true;
  }
};

}  // namespace

std::string OvHostModuleKind(const std::string& library_path) {
  // Without a slash rfind gives npos, and npos + 1 is 0, so the whole text is the name.
  // "/a/libFooModuC.so" ends as "FooModu".
  std::string name = library_path.substr(library_path.rfind('/') + 1);
  if (name.compare(0, 3, "lib") == 0) name.erase(0, 3);
  for (size_t at; (at = name.find(".so")) != std::string::npos;) name.erase(at, 3);
  if (name.size() > 5 && name.compare(name.size() - 5, 5, "ModuC") == 0) name.pop_back();
  return name;
}

bool OvHostWriteSolution(const std::string& path, const SAVE_MODULE_DATA_PARAM& r,
                         const std::string& kind, std::string* error) {
  std::string out(kMagic2);
  if (kind.size() > kKindMax) {
    *error = "module kind too long";
    return false;
  }
  put_bytes(&out, kind.data(), static_cast<uint32_t>(kind.size()));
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
  // The block count is written even when it is 0, since the parser expects it.
  const int32_t nb = r.bHasData == 1 ? r.nDataNum : 0;
  if (nb < 0 || nb > OV_MODULE_DATA_BLOCK_MAX) {
    *error = "block count out of range";
    return false;
  }
  put_u32(&out, static_cast<uint32_t>(nb));
  for (int32_t i = 0; i < nb; ++i) {
    const OvModuleDataBlock& b = r.stData[i];
    put_bytes(&out, b.szName, static_cast<uint32_t>(strnlen(b.szName, sizeof(b.szName))));
    // A null pointer is accepted only with length 0 and is saved as an empty block.
    if (b.pData == nullptr && b.nDataLen != 0) {
      *error = "block without data";
      return false;
    }
    put_bytes(&out, b.pData ? b.pData : "", b.nDataLen);
  }
  // The CRC is computed before put_u32 appends, so it does not cover itself.
  put_u32(&out, checksum(out, out.size()));
  if (out.size() > kOvHostMaxSolutionBytes) {
    *error = "solution longer than " + OvHostSizeText(kOvHostMaxSolutionBytes);
    return false;
  }
  return OvHostWriteFile(path, out, error);
}

bool OvHostParseSolution(const std::string& s, SAVE_MODULE_DATA_PARAM* r,
                         std::vector<std::vector<char>>* storage, std::string* kind,
                         std::string* why) {
  std::string unused_kind, unused_why;
  if (kind == nullptr) kind = &unused_kind;
  if (why == nullptr) why = &unused_why;
  // The general reason is set here for the plain false returns below and cleared on success.
  kind->clear();
  *why = "malformed solution file";
  const bool second = s.compare(0, kMagicLength, kMagic2) == 0;
  if (!second && s.compare(0, kMagicLength, kMagic1) != 0) {
    *why = "not a solution file";
    return false;
  }
  // The zeros also end each name and value, as the reads below leave at least one byte of every
  // field unwritten.
  memset(r, 0, sizeof(*r));
  Reader in{s, s.size(), kMagicLength};
  if (second) {
    uint32_t stored = 0;
    Reader tail{s, s.size(), s.size() < 4 ? s.size() : s.size() - 4};
    // Fewer than 7 + 4 bytes would put in.end before in.at.
    if (s.size() < kMagicLength + 4 || !tail.u32(&stored)) return false;
    in.end = s.size() - 4;
    if (checksum(s, in.end) != stored) {
      *why = "solution file damaged (checksum differs)";
      return false;
    }
    if (!in.bytes(kKindMax, kind)) return false;
  }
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
  // Sized once before the loop, so the vectors whose data pointers go into the record are not
  // moved later.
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
  // Bytes left over after the last block make the file malformed.
  if (in.at != in.end) return false;
  why->clear();
  return true;
}
