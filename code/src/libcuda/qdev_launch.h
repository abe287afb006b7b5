// Kernel launches, one source for both back ends. A kernel is a functor with
//   inline QDEV_HD void operator()(const qdev::thread_idx& t) const;
// qdev::launch(grid, block, stream, kernel) returns the launch's CUDA error
// and records it as the last error (0 blocks, over 1024 threads per block or
// a dimension over the device's limits: cudaErrorInvalidConfiguration).
#pragma once

#include <type_traits>
#include <utility>

#include "libcuda/qdev_defs.h"
#include "libcuda/qdev_runtime.h"

namespace qdev {
namespace detail {

// The device limits both back ends check against.
constexpr unsigned int kMaxThreadsPerBlock = 1024;
constexpr unsigned int kMaxBlockDimZ = 64;
constexpr unsigned int kMaxGridDimX = 0x7FFFFFFFu;
constexpr unsigned int kMaxGridDimYZ = 65535;

inline QDEV_HD bool launch_config_ok(const dim3& grid, const dim3& block) {
  if (grid.x == 0 || grid.y == 0 || grid.z == 0) return false;
  if (block.x == 0 || block.y == 0 || block.z == 0) return false;
  if (grid.x > kMaxGridDimX || grid.y > kMaxGridDimYZ || grid.z > kMaxGridDimYZ) return false;
  if (block.x > kMaxThreadsPerBlock || block.y > kMaxThreadsPerBlock || block.z > kMaxBlockDimZ)
    return false;
  return (uint64_t)block.x * block.y * block.z <= kMaxThreadsPerBlock;
}

#if !ZRK_WITH_CUDA
// Records `e` as the calling thread's last error (success leaves it alone).
void record_error(cudaError_t e);

// Runs fn(ctx, first, count) over the linear block range [0, blocks) in
// chunks on the calling thread's workers, in stream order, and returns when
// all have run.
typedef void (*block_range_fn)(const void* ctx, uint64_t first, uint64_t count);
cudaError_t run_blocks(cudaStream_t stream, uint64_t blocks, block_range_fn fn, const void* ctx);
// The same for a launch of `values` element-wise values: on the calling
// thread alone below the element-wise maps' split size.
cudaError_t run_blocks_sized(cudaStream_t stream, uint64_t blocks, uint64_t values,
                             block_range_fn fn, const void* ctx);
// Its split without the launch's checks, for host work that is no launch
// (large copies).
void split_blocks(uint64_t blocks, uint64_t values, block_range_fn fn, const void* ctx);

// A kernel whose per-thread rule is element-wise may run a range of its
// blocks itself on the host (host_blocks(grid, block, first, count)), over
// vectors; it must write what its threads would write, bit for bit.
template <class K, class = void>
struct has_host_blocks : std::false_type {};
template <class K>
struct has_host_blocks<K, decltype((void)std::declval<const K&>().host_blocks(
                              std::declval<dim3>(), std::declval<dim3>(), uint64_t(), uint64_t()))>
    : std::true_type {};

template <class K>
struct host_grid {
  const K* kernel;
  dim3 grid;
  dim3 block;

  static void run(const void* p, uint64_t first, uint64_t count) {
    const host_grid& g = *static_cast<const host_grid*>(p);
    if constexpr (has_host_blocks<K>::value)
      g.kernel->host_blocks(g.grid, g.block, first, count);
    else
      threads(*g.kernel, g.grid, g.block, first, count);
  }

  // Every thread of blocks [first, first + count), one after another.
  static void threads(const K& kernel, const dim3& grid, const dim3& block, uint64_t first,
                      uint64_t count) {
    const host_grid g{&kernel, grid, block};
    thread_idx t;
    t.gridDim = g.grid;
    t.blockDim = g.block;
    const uint64_t gx = g.grid.x, gxy = gx * g.grid.y;
    for (uint64_t b = first; b < first + count; ++b) {
      t.blockIdx = dim3((unsigned int)(b % gx), (unsigned int)(b % gxy / gx),
                        (unsigned int)(b / gxy));
      for (unsigned int z = 0; z < g.block.z; ++z)
        for (unsigned int y = 0; y < g.block.y; ++y)
          for (unsigned int x = 0; x < g.block.x; ++x) {
            t.threadIdx = dim3(x, y, z);
            (*g.kernel)(t);
          }
    }
  }
};
#elif defined(__CUDACC__)
template <class K>
__global__ void kernel_entry(K kernel) {
  thread_idx t;
  t.blockIdx = qdev::dim3(blockIdx.x, blockIdx.y, blockIdx.z);
  t.threadIdx = qdev::dim3(threadIdx.x, threadIdx.y, threadIdx.z);
  t.blockDim = qdev::dim3(blockDim.x, blockDim.y, blockDim.z);
  t.gridDim = qdev::dim3(gridDim.x, gridDim.y, gridDim.z);
  kernel(t);
}
#endif

template <class K>
struct always_false {
  static constexpr bool value = false;
};

}  // namespace detail

#if !ZRK_WITH_CUDA
template <class K>
cudaError_t launch(dim3 grid, dim3 block, cudaStream_t stream, const K& kernel) {
  if (!detail::launch_config_ok(grid, block)) {
    detail::record_error(cudaErrorInvalidConfiguration);
    return cudaErrorInvalidConfiguration;
  }
  const detail::host_grid<K> g{&kernel, grid, block};
  const uint64_t blocks = (uint64_t)grid.x * grid.y * grid.z;
  if constexpr (detail::has_host_blocks<K>::value)  // a value per thread
    return detail::run_blocks_sized(stream, blocks, blocks * block.x * block.y * block.z,
                                    &detail::host_grid<K>::run, &g);
  else
    return detail::run_blocks(stream, blocks, &detail::host_grid<K>::run, &g);
}
#elif defined(__CUDACC__)
template <class K>
cudaError_t launch(dim3 grid, dim3 block, cudaStream_t stream, const K& kernel) {
  detail::kernel_entry<K><<<::dim3(grid.x, grid.y, grid.z), ::dim3(block.x, block.y, block.z), 0,
                            reinterpret_cast<::cudaStream_t>(stream)>>>(kernel);
  return static_cast<cudaError_t>(::cudaPeekAtLastError());
}
#else
// The cuda back end launches only from files that nvcc compiles.
template <class K>
cudaError_t launch(dim3, dim3, cudaStream_t, const K&) {
  static_assert(detail::always_false<K>::value, "kernels are launched from .cu files");
  return cudaErrorInvalidConfiguration;
}
#endif

}  // namespace qdev
