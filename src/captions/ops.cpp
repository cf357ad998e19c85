#include "captions/ops.hpp"

#include <cblas.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "captions/pool.hpp"

// Hot loops get an AVX2/FMA copy chosen at run time beside the baseline one.
#if defined(__x86_64__) && !defined(__clang__)
#define KIVO_VECTOR __attribute__((target_clones("default", "arch=x86-64-v3")))
#else
#define KIVO_VECTOR
#endif

namespace captions::ops {

void set_blas_threads(std::size_t threads) { openblas_set_num_threads(static_cast<int>(std::max<std::size_t>(threads, 1))); }

void gemm_nt(std::size_t m, std::size_t n, std::size_t k, const float* a, std::size_t lda, const float* b,
             std::size_t ldb, float* c, std::size_t ldc, float beta, float alpha) {
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(m), static_cast<int>(n), static_cast<int>(k),
              alpha, a, static_cast<int>(lda), b, static_cast<int>(ldb), beta, c, static_cast<int>(ldc));
}

void gemm_nn(std::size_t m, std::size_t n, std::size_t k, const float* a, std::size_t lda, const float* b,
             std::size_t ldb, float* c, std::size_t ldc, float beta) {
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(m), static_cast<int>(n),
              static_cast<int>(k), 1.0f, a, static_cast<int>(lda), b, static_cast<int>(ldb), beta, c,
              static_cast<int>(ldc));
}

void gemv(std::size_t n, std::size_t k, const float* w, std::size_t ldw, const float* x, float* y, float beta) {
  cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(n), static_cast<int>(k), 1.0f, w, static_cast<int>(ldw),
              x, 1, beta, y, 1);
}

namespace {

KIVO_VECTOR void add_bias_rows(float* y, std::size_t rows, std::size_t out, std::size_t ldy, const float* bias) {
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = y + r * ldy;
    for (std::size_t i = 0; i < out; ++i) row[i] += bias[i];
  }
}

KIVO_VECTOR void layer_norm_rows(const float* x, std::size_t begin, std::size_t end, std::size_t d,
                                 const float* weight, const float* bias, float* y) {
  for (std::size_t r = begin; r < end; ++r) {
    const float* in = x + r * d;
    float* out = y + r * d;
    float sum = 0.0f;
    for (std::size_t i = 0; i < d; ++i) sum += in[i];
    const float mean = sum / static_cast<float>(d);
    float var = 0.0f;
    for (std::size_t i = 0; i < d; ++i) {
      const float c = in[i] - mean;
      var += c * c;
    }
    const float inv = 1.0f / std::sqrt(var / static_cast<float>(d) + 1e-5f);
    for (std::size_t i = 0; i < d; ++i) out[i] = (in[i] - mean) * inv * weight[i] + bias[i];
  }
}

// exp by range reduction to [−ln2/2, ln2/2] and a degree-6 polynomial; the
// relative error stays near 2e-7, and it vectorises (no calls, no branches).
inline float exp_inline(float x) {
  const float clamped = std::min(std::max(x, -87.0f), 88.0f);
  const float n = (clamped * 1.44269504088896341f + 12582912.0f) - 12582912.0f;
  const float r = (clamped - n * 0.693145751953125f) - n * 1.428606765330187e-06f;
  float p = 1.3888889e-3f + r * 1.9841270e-4f;
  p = 8.3333333e-3f + r * p;
  p = 4.1666668e-2f + r * p;
  p = 1.6666667e-1f + r * p;
  p = 0.5f + r * p;
  p = 1.0f + r * p;
  p = 1.0f + r * p;
  const std::int32_t e = static_cast<std::int32_t>(n) + 127;
  const float scale = std::bit_cast<float>(static_cast<std::uint32_t>(e) << 23);
  return x < -87.0f ? 0.0f : p * scale;
}

// erf from Abramowitz and Stegun 7.1.26 (absolute error under 1.5e-7).
inline float erf_inline(float x) {
  const float a = std::fabs(x);
  const float t = 1.0f / (1.0f + 0.3275911f * a);
  const float poly = t * (0.254829592f + t * (-0.284496736f + t * (1.421413741f + t * (-1.453152027f + t * 1.061405429f))));
  const float y = 1.0f - poly * exp_inline(-a * a);
  return std::copysign(y, x);
}

KIVO_VECTOR void gelu_range(float* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] = 0.5f * x[i] * (1.0f + erf_inline(x[i] * 0.70710678118654752f));
}

KIVO_VECTOR float max_of(const float* x, std::size_t n) {
  float m = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < n; ++i) m = std::max(m, x[i]);
  return m;
}

KIVO_VECTOR float exp_shift_sum(float* x, std::size_t n, float shift) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = exp_inline(x[i] - shift);
    sum += x[i];
  }
  return sum;
}

KIVO_VECTOR void scale_range(float* x, std::size_t n, float s) {
  for (std::size_t i = 0; i < n; ++i) x[i] *= s;
}

KIVO_VECTOR float dot(const float* a, const float* b, std::size_t n) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

KIVO_VECTOR void axpy(float* y, const float* x, float a, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) y[i] += a * x[i];
}

}  // namespace

float exp_approx(float x) { return exp_inline(x); }
float erf_approx(float x) { return erf_inline(x); }

void linear(const float* x, std::size_t rows, std::size_t in, const float* w, const float* bias, std::size_t out,
            float* y, std::size_t ldy, Pool& pool, bool accumulate) {
  const float beta = accumulate ? 1.0f : 0.0f;
  if (rows == 1) {
    gemv(out, in, w, in, x, y, beta);
  } else {
    gemm_nt(rows, out, in, x, in, w, in, y, ldy, beta);
  }
  if (bias == nullptr) return;
  if (rows * out < 65536) {
    add_bias_rows(y, rows, out, ldy, bias);
  } else {
    pool.parallel_for(rows, 16, [&](std::size_t b, std::size_t e) { add_bias_rows(y + b * ldy, e - b, out, ldy, bias); });
  }
}

void layer_norm(const float* x, std::size_t rows, std::size_t d, const float* weight, const float* bias, float* y,
                Pool& pool) {
  if (rows < 8) {
    layer_norm_rows(x, 0, rows, d, weight, bias, y);
    return;
  }
  pool.parallel_for(rows, 8, [&](std::size_t b, std::size_t e) { layer_norm_rows(x, b, e, d, weight, bias, y); });
}

void gelu(float* x, std::size_t n, Pool& pool) {
  if (n < 65536) {
    gelu_range(x, n);
    return;
  }
  pool.parallel_for(n, 16384, [&](std::size_t b, std::size_t e) { gelu_range(x + b, e - b); });
}

void add(float* x, const float* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] += y[i];
}

void softmax(float* x, std::size_t n) {
  const float m = max_of(x, n);
  if (m == -std::numeric_limits<float>::infinity()) {
    std::fill(x, x + n, 0.0f);
    return;
  }
  const float sum = exp_shift_sum(x, n, m);
  scale_range(x, n, 1.0f / sum);
}

void softmax_rows(float* x, std::size_t rows, std::size_t n, std::size_t ld, Pool& pool) {
  pool.parallel_for(rows, 4, [&](std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r) softmax(x + r * ld, n);
  });
}

void attend(const float* q, std::size_t ldq, const float* k, std::size_t ldk, const float* v, std::size_t ldv,
            std::size_t rows, std::size_t length, std::size_t head_size, float scale, long causal_offset, float* out,
            std::size_t ldo, float* scratch) {
  for (std::size_t r = 0; r < rows; ++r) {
    const float* qr = q + r * ldq;
    std::size_t visible = length;
    if (causal_offset >= 0) visible = std::min(length, r + static_cast<std::size_t>(causal_offset) + 1);
    for (std::size_t j = 0; j < visible; ++j) scratch[j] = dot(qr, k + j * ldk, head_size) * scale;
    softmax(scratch, visible);
    float* o = out + r * ldo;
    std::fill(o, o + head_size, 0.0f);
    for (std::size_t j = 0; j < visible; ++j) axpy(o, v + j * ldv, scratch[j], head_size);
  }
}

}  // namespace captions::ops
