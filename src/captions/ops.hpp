// The numeric kernels of the speech engine: products through OpenBLAS, the
// rest by hand. Internal to src/captions; callers pass raw row-major buffers
// with their leading dimensions.
#pragma once

#include <cstddef>

namespace captions {
class Pool;
}

namespace captions::ops {

// The process-wide BLAS thread count (OpenBLAS keeps one pool per process).
void set_blas_threads(std::size_t threads);

// C (m×n, ldc) = A (m×k, lda) · Bᵀ, B being n×k (ldb); plus beta·C.
void gemm_nt(std::size_t m, std::size_t n, std::size_t k, const float* a, std::size_t lda, const float* b,
             std::size_t ldb, float* c, std::size_t ldc, float beta = 0.0f, float alpha = 1.0f);
// C (m×n, ldc) = A (m×k, lda) · B, B being k×n (ldb); plus beta·C.
void gemm_nn(std::size_t m, std::size_t n, std::size_t k, const float* a, std::size_t lda, const float* b,
             std::size_t ldb, float* c, std::size_t ldc, float beta = 0.0f);
// y (n) = W (n×k, ldw) · x (k), plus beta·y.
void gemv(std::size_t n, std::size_t k, const float* w, std::size_t ldw, const float* x, float* y, float beta = 0.0f);

// y (rows×out, ldy) = x (rows×in) · Wᵀ + bias (when not null), W being out×in;
// with `accumulate` the result is added to y instead.
void linear(const float* x, std::size_t rows, std::size_t in, const float* w, const float* bias, std::size_t out,
            float* y, std::size_t ldy, Pool& pool, bool accumulate = false);

// Softmax of each of `rows` rows of n values (leading dimension ld), in place, on the pool.
void softmax_rows(float* x, std::size_t rows, std::size_t n, std::size_t ld, Pool& pool);

// Normalises each row of d values (ε = 1e-5), then weight and bias.
void layer_norm(const float* x, std::size_t rows, std::size_t d, const float* weight, const float* bias, float* y,
                Pool& pool);

// x = 0.5·x·(1 + erf(x/√2)), element-wise.
void gelu(float* x, std::size_t n, Pool& pool);

// x += y.
void add(float* x, const float* y, std::size_t n);

// x_i = exp(x_i − max) / Σ, in place; −∞ gives 0.
void softmax(float* x, std::size_t n);

// One attention head for `rows` queries: out_r = softmax(scale · q_r·K ᵀ + mask_r)·V over
// `length` keys, with q, k, v, out addressed through their leading dimensions.
// `causal_offset` ≥ 0 masks key j > r + causal_offset; a negative value masks nothing.
// `scratch` holds at least `length` floats.
void attend(const float* q, std::size_t ldq, const float* k, std::size_t ldk, const float* v, std::size_t ldv,
            std::size_t rows, std::size_t length, std::size_t head_size, float scale, long causal_offset,
            float* out, std::size_t ldo, float* scratch);

// Scalar helpers the kernels vectorise (exposed for tests).
float exp_approx(float x);
float erf_approx(float x);

}  // namespace captions::ops
