// Basic types shared by both back ends of the device layer: the host/device
// marker for per-thread rules, grid dimensions and a thread's coordinates.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef ZRK_WITH_CUDA
#define ZRK_WITH_CUDA 0
#endif

#if defined(__CUDACC__)
#define QDEV_HD __host__ __device__
#else
#define QDEV_HD
#endif

namespace qdev {

struct dim3 {
  unsigned int x, y, z;
  constexpr QDEV_HD dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1)
      : x(vx), y(vy), z(vz) {}
};

// What a kernel functor receives: the names of the CUDA built-ins.
struct thread_idx {
  dim3 blockIdx;
  dim3 threadIdx;
  dim3 blockDim;
  dim3 gridDim;
};

// Blocks needed to cover n items with `per_block` threads each.
inline QDEV_HD unsigned int blocks_for(int64_t n, unsigned int per_block) {
  return n <= 0 ? 0u : (unsigned int)((n + per_block - 1) / per_block);
}

}  // namespace qdev
