// Packed forms of the filters that callers keep unchanged (host_keep_filter),
// made once and shared by every convolution that reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qdev {
namespace host_dnn {

typedef std::shared_ptr<const std::vector<float>> KeptPacked;

// Writes the packed form of the filter, groups * M * K floats, to dst.
typedef void (*PackFilterFn)(void* ctx, float* dst);

// The packed form of the filter at w as `groups` filters of M x K, packed by
// `pack` at the first call for that shape. Null when those floats do not lie
// inside one kept filter, or when its room cannot be had: the caller packs
// for itself then. What the pointer holds stays valid while it is held, even
// when the filter is forgotten meanwhile.
KeptPacked kept_packed_filter(const float* w, int64_t groups, int64_t M, int64_t K,
                              PackFilterFn pack, void* ctx);

}  // namespace host_dnn
}  // namespace qdev
