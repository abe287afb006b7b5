// cuBLAS on the host back end: float products on the blocked SGEMM of
// cpukernels/ where the processor has AVX2 and FMA, else on OpenBLAS held at
// one thread (column-major, as cuBLAS); a product of one row or one column
// on the matrix-vector product; int8 products as a reference loop with exact
// int32 sums. The arguments are checked as cuBLAS checks them.
#include <cblas.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "cpukernels/gemm/zrk_gemm.h"
#include "cpukernels/gemm/zrk_gemm_few.h"
#include "libcuda/host/host_internal.h"
#include "libcuda/qdev.h"

namespace qdev {

namespace detail {
namespace {

// Tile of C one worker multiplies; fixed, so that the cut (and with it every
// sum) is the same whatever the workers.
constexpr int kTileRows = 128, kTileCols = 256;
// Tiles of the blocked road: whole row groups of packed A and whole column
// panels of packed B, so a tile's values are the whole product's bits. The
// size follows the shape alone (never the workers): each row tile packs its
// own blocks of B, 1/48 of the multiply-adds; products of one row tile take
// narrower columns so that they still make several tiles.
constexpr int kPackedTileRows = 8 * ZRKCNN_GEMM_ROW_GROUP;
constexpr int kPackedTileCols = 256, kPackedNarrowCols = 64;

struct gemm_job {
  bool row_major, trans_a, trans_b;
  int m, n, k;
  float alpha, beta;
  const float* A;
  const float* B;
  float* C;
  int lda, ldb, ldc;
  int tiles_m;
};

void gemm_tiles(const void* p, uint64_t first, uint64_t count) {
  const gemm_job& j = *static_cast<const gemm_job*>(p);
  for (uint64_t t = first; t < first + count; ++t) {
    const int i0 = (int)(t % (uint64_t)j.tiles_m) * kTileRows;
    const int j0 = (int)(t / (uint64_t)j.tiles_m) * kTileCols;
    const int mt = j.m - i0 < kTileRows ? j.m - i0 : kTileRows;
    const int nt = j.n - j0 < kTileCols ? j.n - j0 : kTileCols;
    // Row i of op(A) and column c of op(B) in either storage order.
    const bool a_rows = j.row_major != j.trans_a;   // rows of op(A) are rows of storage
    const bool b_cols = j.row_major == j.trans_b;   // columns of op(B) are storage rows
    const float* a = j.A + (a_rows ? (size_t)i0 * j.lda : (size_t)i0);
    const float* b = j.B + (b_cols ? (size_t)j0 * j.ldb : (size_t)j0);
    float* c = j.C + (j.row_major ? (size_t)i0 * j.ldc + j0 : (size_t)j0 * j.ldc + i0);
    cblas_sgemm(j.row_major ? CblasRowMajor : CblasColMajor, j.trans_a ? CblasTrans : CblasNoTrans,
                j.trans_b ? CblasTrans : CblasNoTrans, mt, nt, j.k, j.alpha, a, j.lda, b, j.ldb,
                j.beta, c, j.ldc);
  }
}

// Row-major C (M x N, row stride ldc) = packed A (alpha folded in) times B
// (K x N; element (k, j) at b[j*ldb + k] when b_t).
struct packed_job {
  int M, N, K;
  int tile_cols;
  const float* packed_a;
  const float* b;
  int ldb;
  bool b_t;
  float* c;
  int ldc;
  int tiles_m;
};

// Per-thread buffers, kept for the thread's next product.
thread_local std::vector<float> t_packed_a, t_pack_b;

// Products of at most this many rows (row-major view) against a B stored
// row by row read B where it lies: packing B for so few rows costs more
// than the product (1000 x 8 x 1024 from the batch of an inner product, one
// thread: packed 652 us, OpenBLAS 351, read in place 314 under load 23).
// Column blocks of a fixed width, so the cut does not follow the workers
// (each output's bits do not follow the cut anyway).
constexpr int kFewRows = 8;
constexpr int kFewCols = 128;

struct few_job {
  int M, K;
  const float* a;  // M x K, row stride K, alpha folded in
  const float* b;
  int ldb;
  float* c;
  int ldc, N;
};

void few_blocks(const void* p, uint64_t first, uint64_t count) {
  const few_job& j = *static_cast<const few_job*>(p);
  const int64_t c0 = (int64_t)first * kFewCols;
  const int64_t c1 = std::min<int64_t>((int64_t)(first + count) * kFewCols, j.N);
  zrkcnn_sgemm_few_rows_fma(j.M, j.K, j.a, j.K, j.b, j.ldb, j.c, j.ldc, (int32_t)c0,
                            (int32_t)(c1 - c0));
}

void packed_tiles(const void* p, uint64_t first, uint64_t count) {
  const packed_job& j = *static_cast<const packed_job*>(p);
  int32_t mb = 0, nb = 0, kb = 0;
  zrkcnn_sgemm_block_sizes(j.M, j.tile_cols, j.K, &mb, &nb, &kb);
  const size_t ws = (size_t)kb * (size_t)nb;
  if (t_pack_b.size() < ws) t_pack_b.resize(ws);
  for (uint64_t t = first; t < first + count; ++t) {
    const int i0 = (int)(t % (uint64_t)j.tiles_m) * kPackedTileRows;
    const int j0 = (int)(t / (uint64_t)j.tiles_m) * j.tile_cols;
    const int mt = j.M - i0 < kPackedTileRows ? j.M - i0 : kPackedTileRows;
    const int nt = j.N - j0 < j.tile_cols ? j.N - j0 : j.tile_cols;
    const float* b = j.b + (j.b_t ? (size_t)j0 * j.ldb : (size_t)j0);
    zrkcnn_sgemm_blocked_rows(j.M, i0, mt, nt, j.K, j.packed_a, b, j.ldb, j.b_t ? 1 : 0, j.c + j0,
                              j.ldc, nullptr, 0.0f, 1, t_pack_b.data());
  }
}

void packed_sgemm(bool row_major, bool trans_a, bool trans_b, int m, int n, int k, float alpha,
                  const float* A, int lda, const float* B, int ldb, float beta, float* C,
                  int ldc) {
  // As row-major C' = A'·B': row-major C is op(A)·op(B); column-major C is
  // stored as its transpose, op(B)^T·op(A)^T.
  const int M = row_major ? m : n, N = row_major ? n : m;
  const float* a_src = row_major ? A : B;
  const int a_ld = row_major ? lda : ldb;
  const bool a_t = row_major ? trans_a : trans_b;
  const float* b_src = row_major ? B : A;
  const int b_ld = row_major ? ldb : lda;
  const bool b_t = row_major ? trans_b : trans_a;
  const size_t packed = (size_t)M * (size_t)k;
  if (t_packed_a.size() < packed) t_packed_a.resize(packed);
  float* pa = t_packed_a.data();
  const bool few = M <= kFewRows && !b_t;
  if (few) {
    // op(A) row by row, alpha folded in as the packing folds it.
    for (int r = 0; r < M; ++r)
      for (int q = 0; q < k; ++q)
        pa[(size_t)r * k + q] = a_t ? a_src[(size_t)q * a_ld + r] : a_src[(size_t)r * a_ld + q];
  } else {
    zrkcnn_sgemm_pack_a(M, k, a_src, a_ld, a_t ? 1 : 0, pa);
  }
  if (alpha != 1.0f)
    for (size_t i = 0; i < packed; ++i) pa[i] *= alpha;
  // With beta the product goes to a scratch C first: the kernels store C
  // without reading it.
  std::vector<float> scratch;
  float* out = C;
  int out_ld = ldc;
  if (beta != 0.0f) {
    scratch.resize((size_t)M * (size_t)N);
    out = scratch.data();
    out_ld = N;
  }
  if (few) {
    const few_job f{M, k, pa, b_src, b_ld, out, out_ld, N};
    const uint64_t blocks = (uint64_t)((N + kFewCols - 1) / kFewCols);
    if ((int64_t)M * N * k < ZRKCNN_GEMM_SPLIT_WORK || launch_workers() <= 1)
      few_blocks(&f, 0, blocks);
    else
      run_blocks(nullptr, blocks, &few_blocks, &f);
  } else {
    const int tiles_m = (M + kPackedTileRows - 1) / kPackedTileRows;
    const int tile_cols = tiles_m == 1 ? kPackedNarrowCols : kPackedTileCols;
    const packed_job j{M, N, k, tile_cols, pa, b_src, b_ld, b_t, out, out_ld, tiles_m};
    const uint64_t tiles = (uint64_t)tiles_m * (uint64_t)((N + tile_cols - 1) / tile_cols);
    // Below the blocked SGEMM's measured split size the workers' wake-up costs
    // more than they save.
    if ((int64_t)M * N * k < ZRKCNN_GEMM_SPLIT_WORK || launch_workers() <= 1) {
      // Whole on this thread, B packed once per block: the tiles' bits.
      int32_t mb = 0, nb = 0, kb = 0;
      zrkcnn_sgemm_block_sizes(M, N, k, &mb, &nb, &kb);
      const size_t ws = (size_t)kb * (size_t)nb;
      if (t_pack_b.size() < ws) t_pack_b.resize(ws);
      zrkcnn_sgemm_blocked_rows(M, 0, M, N, k, pa, b_src, b_ld, b_t ? 1 : 0, out, out_ld, nullptr,
                                0.0f, 1, t_pack_b.data());
    } else {
      run_blocks(nullptr, tiles, &packed_tiles, &j);
    }
  }
  if (beta != 0.0f)
    for (int r = 0; r < M; ++r) {
      float* c = C + (size_t)r * ldc;
      const float* s = out + (size_t)r * N;
      for (int q = 0; q < N; ++q) c[q] = s[q] + beta * c[q];
    }
}
}  // namespace

blas_one_thread::blas_one_thread() : previous_(openblas_get_num_threads()) {
  if (previous_ != 1) openblas_set_num_threads(1);
}

blas_one_thread::~blas_one_thread() {
  if (previous_ != 1 && openblas_get_num_threads() == 1) openblas_set_num_threads(previous_);
}

void host_sgemm(bool row_major, bool trans_a, bool trans_b, int m, int n, int k, float alpha,
                const float* A, int lda, const float* B, int ldb, float beta, float* C, int ldc) {
  host_sgemm_on(current_road(), row_major, trans_a, trans_b, m, n, k, alpha, A, lda, B, ldb, beta,
                C, ldc);
}

void host_sgemm_on(host_road road, bool row_major, bool trans_a, bool trans_b, int m, int n, int k,
                   float alpha, const float* A, int lda, const float* B, int ldb, float beta,
                   float* C, int ldc) {
  if (m <= 0 || n <= 0) return;
  if (road == host_road::avx2_fma) {
    packed_sgemm(row_major, trans_a, trans_b, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc);
    return;
  }
  const gemm_job j{row_major, trans_a, trans_b, m,  n,   k,   alpha, beta,
                   A,         B,       C,       lda, ldb, ldc, (m + kTileRows - 1) / kTileRows};
  const uint64_t tiles = (uint64_t)j.tiles_m * (uint64_t)((n + kTileCols - 1) / kTileCols);
  blas_one_thread one;
  run_blocks(nullptr, tiles, &gemm_tiles, &j);
}

}  // namespace detail

namespace {

bool op_ok(cublasOperation_t op) { return op == CUBLAS_OP_N || op == CUBLAS_OP_T || op == CUBLAS_OP_C; }

int max1(int v) { return v > 1 ? v : 1; }

// The shape checks cuBLAS makes for C = op(A) op(B).
cublasStatus_t check_gemm(cublasHandle_t handle, cublasOperation_t ta, cublasOperation_t tb,
                          int m, int n, int k, const void* alpha, const void* beta, int lda,
                          int ldb, int ldc) {
  if (!handle) return CUBLAS_STATUS_NOT_INITIALIZED;
  if (!op_ok(ta) || !op_ok(tb) || m < 0 || n < 0 || k < 0) return CUBLAS_STATUS_INVALID_VALUE;
  const int a_rows = ta == CUBLAS_OP_N ? m : k;
  const int b_rows = tb == CUBLAS_OP_N ? k : n;
  if (lda < max1(a_rows) || ldb < max1(b_rows) || ldc < max1(m)) return CUBLAS_STATUS_INVALID_VALUE;
  if (!alpha || !beta) return CUBLAS_STATUS_INVALID_VALUE;
  return CUBLAS_STATUS_SUCCESS;
}

// op(X)[r][c] of a column-major X with leading dimension ld.
template <class T>
T at(const T* x, cublasOperation_t op, int ld, int r, int c) {
  return op == CUBLAS_OP_N ? x[(size_t)c * ld + r] : x[(size_t)r * ld + c];
}

int64_t dot_int8(const int8_t* A, const int8_t* B, cublasOperation_t ta, cublasOperation_t tb,
                 int lda, int ldb, int k, int i, int j) {
  int64_t acc = 0;
  for (int p = 0; p < k; ++p) acc += (int32_t)at(A, ta, lda, i, p) * (int32_t)at(B, tb, ldb, p, j);
  return acc;
}

}  // namespace

cublasStatus_t cublasCreate(cublasHandle_t* handle) {
  if (!handle) return CUBLAS_STATUS_INVALID_VALUE;
  cublas_st* h = new (std::nothrow) cublas_st{nullptr, detail::current_road()};
  if (!h) return CUBLAS_STATUS_ALLOC_FAILED;
  *handle = h;
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasDestroy(cublasHandle_t handle) {
  if (!handle) return CUBLAS_STATUS_NOT_INITIALIZED;
  delete handle;
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasSetStream(cublasHandle_t handle, cudaStream_t stream) {
  if (!handle) return CUBLAS_STATUS_NOT_INITIALIZED;
  handle->stream = stream;
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasGetStream(cublasHandle_t handle, cudaStream_t* stream) {
  if (!handle) return CUBLAS_STATUS_NOT_INITIALIZED;
  if (!stream) return CUBLAS_STATUS_INVALID_VALUE;
  *stream = handle->stream;
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasSgemm(cublasHandle_t handle, cublasOperation_t transa,
                           cublasOperation_t transb, int m, int n, int k, const float* alpha,
                           const float* A, int lda, const float* B, int ldb, const float* beta,
                           float* C, int ldc) {
  const cublasStatus_t s = check_gemm(handle, transa, transb, m, n, k, alpha, beta, lda, ldb, ldc);
  if (s != CUBLAS_STATUS_SUCCESS || m == 0 || n == 0) return s;
  if (k == 0 || *alpha == 0.0f) {
    // C = beta * C; with beta 0 C is not read, as in cuBLAS.
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) {
        float& c = C[(size_t)j * ldc + i];
        c = *beta == 0.0f ? 0.0f : *beta * c;
      }
    return CUBLAS_STATUS_SUCCESS;
  }
  const bool ta = transa != CUBLAS_OP_N, tb = transb != CUBLAS_OP_N;
  // One row or one column of C is a matrix-vector product: C^T = op(B)^T
  // op(A)^T for a row, op(A) times B's column for a column.
  if (m == 1) {
    detail::host_sgemv(handle->road, !tb, tb ? n : k, tb ? k : n, *alpha, B, ldb, A, ta ? 1 : lda,
                       *beta, C, ldc);
    return CUBLAS_STATUS_SUCCESS;
  }
  if (n == 1) {
    detail::host_sgemv(handle->road, ta, ta ? k : m, ta ? m : k, *alpha, A, lda, B, tb ? ldb : 1,
                       *beta, C, 1);
    return CUBLAS_STATUS_SUCCESS;
  }
  if (*beta == 0.0f && handle->road != detail::host_road::avx2_fma)
    for (int j = 0; j < n; ++j) std::memset(C + (size_t)j * ldc, 0, sizeof(float) * (size_t)m);
  detail::host_sgemm_on(handle->road, false, ta, tb, m, n, k, *alpha, A, lda, B, ldb, *beta, C,
                        ldc);
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasGemmEx(cublasHandle_t handle, cublasOperation_t transa,
                            cublasOperation_t transb, int m, int n, int k, const void* alpha,
                            const void* A, cudaDataType Atype, int lda, const void* B,
                            cudaDataType Btype, int ldb, const void* beta, void* C,
                            cudaDataType Ctype, int ldc, cublasComputeType_t computeType,
                            cublasGemmAlgo_t algo) {
  const cublasStatus_t s = check_gemm(handle, transa, transb, m, n, k, alpha, beta, lda, ldb, ldc);
  if (s != CUBLAS_STATUS_SUCCESS) return s;
  if (algo != CUBLAS_GEMM_DEFAULT && algo != CUBLAS_GEMM_DEFAULT_TENSOR_OP)
    return CUBLAS_STATUS_INVALID_VALUE;
  const bool f32 = computeType == CUBLAS_COMPUTE_32F || computeType == CUBLAS_COMPUTE_32F_PEDANTIC;
  const bool i32 = computeType == CUBLAS_COMPUTE_32I || computeType == CUBLAS_COMPUTE_32I_PEDANTIC;
  if (f32 && Atype == CUDA_R_32F && Btype == CUDA_R_32F && Ctype == CUDA_R_32F)
    return cublasSgemm(handle, transa, transb, m, n, k, static_cast<const float*>(alpha),
                       static_cast<const float*>(A), lda, static_cast<const float*>(B), ldb,
                       static_cast<const float*>(beta), static_cast<float*>(C), ldc);
  if (Atype != CUDA_R_8I || Btype != CUDA_R_8I) return CUBLAS_STATUS_NOT_SUPPORTED;
  const int8_t* a = static_cast<const int8_t*>(A);
  const int8_t* b = static_cast<const int8_t*>(B);
  if (f32 && Ctype == CUDA_R_32F) {
    const float al = *static_cast<const float*>(alpha), be = *static_cast<const float*>(beta);
    float* c = static_cast<float*>(C);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) {
        float& out = c[(size_t)j * ldc + i];
        const float prod = al * (float)dot_int8(a, b, transa, transb, lda, ldb, k, i, j);
        out = be == 0.0f ? prod : prod + be * out;
      }
    return CUBLAS_STATUS_SUCCESS;
  }
  if (i32 && Ctype == CUDA_R_32I) {
    const int32_t al = *static_cast<const int32_t*>(alpha), be = *static_cast<const int32_t*>(beta);
    int32_t* c = static_cast<int32_t*>(C);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) {
        int32_t& out = c[(size_t)j * ldc + i];
        // Wraps as the device's int32 arithmetic does.
        uint32_t v = (uint32_t)al * (uint32_t)(uint64_t)dot_int8(a, b, transa, transb, lda, ldb, k, i, j);
        if (be != 0) v += (uint32_t)be * (uint32_t)out;
        out = (int32_t)v;
      }
    return CUBLAS_STATUS_SUCCESS;
  }
  return CUBLAS_STATUS_NOT_SUPPORTED;
}

}  // namespace qdev
