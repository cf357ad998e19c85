#include "captions/mel.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

namespace captions::mel {
namespace {

double hz_to_mel(double f) { return f < 1000.0 ? f / (200.0 / 3.0) : 15.0 + std::log(f / 1000.0) * 27.0 / std::log(6.4); }
double mel_to_hz(double m) { return m < 15.0 ? m * 200.0 / 3.0 : 1000.0 * std::exp((m - 15.0) * std::log(6.4) / 27.0); }

// Mixed-radix transform over the twiddle table: halves while the length is
// even, then the odd remainder (25) directly.
void transform(const std::complex<float>* tw, const float* in, std::size_t stride, std::size_t len,
               std::complex<float>* out, std::complex<float>* scratch) {
  if (len % 2 == 0) {
    const std::size_t half = len / 2;
    transform(tw, in, stride * 2, half, scratch, out);
    transform(tw, in + stride, stride * 2, half, scratch + half, out + half);
    const std::size_t step = kFftSize / len;
    for (std::size_t i = 0; i < half; ++i) {
      const std::complex<float> a = scratch[i];
      const std::complex<float> b = tw[i * step] * scratch[half + i];
      out[i] = a + b;
      out[i + half] = a - b;
    }
    return;
  }
  const std::size_t step = kFftSize / len;
  for (std::size_t k = 0; k < len; ++k) {
    std::complex<float> sum = 0.0f;
    for (std::size_t m = 0; m < len; ++m) sum += in[m * stride] * tw[((m * k) % len) * step];
    out[k] = sum;
  }
}

}  // namespace

Runner thread_runner() {
  return [](std::size_t count, const std::function<void(std::size_t)>& task) {
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back([&task, i] { task(i); });
  };
}

MelFrontEnd::MelFrontEnd(std::size_t n_mels) : n_mels_(n_mels) {
  const double pi = std::numbers::pi;
  window_.resize(kFftSize);
  twiddles_.resize(kFftSize);
  for (std::size_t i = 0; i < kFftSize; ++i) {
    window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / kFftSize));
    const double angle = 2.0 * pi * static_cast<double>(i) / kFftSize;
    twiddles_[i] = {static_cast<float>(std::cos(angle)), static_cast<float>(-std::sin(angle))};
  }
  std::vector<double> edges(n_mels + 2);
  const double top = hz_to_mel(8000.0);
  for (std::size_t i = 0; i < edges.size(); ++i)
    edges[i] = mel_to_hz(static_cast<double>(i) * top / static_cast<double>(n_mels + 1));
  mel_filters_.assign(n_mels * kBins, 0.0f);
  for (std::size_t b = 0; b < n_mels; ++b) {
    for (std::size_t k = 0; k < kBins; ++k) {
      const double f = 40.0 * static_cast<double>(k);
      const double lower = (f - edges[b]) / (edges[b + 1] - edges[b]);
      const double upper = (edges[b + 2] - f) / (edges[b + 2] - edges[b + 1]);
      const double weight = std::max(0.0, std::min(lower, upper)) * 2.0 / (edges[b + 2] - edges[b]);
      mel_filters_[b * kBins + k] = static_cast<float>(weight);
    }
  }
}

void dft(const std::vector<std::complex<float>>& twiddles, std::span<const float> input,
         std::span<std::complex<float>> output) {
  std::complex<float> scratch[kFftSize];
  transform(twiddles.data(), input.data(), 1, kFftSize, output.data(), scratch);
}

std::vector<float> compute_frames(const MelFrontEnd& front, std::span<const float> samples, std::size_t first,
                                  std::size_t end) {
  const std::size_t n = std::min(samples.size(), kWindowSamples);
  const std::size_t n_mels = front.n_mels_;
  std::vector<float> out;
  out.reserve((end - first) * n_mels);
  float windowed[kFftSize];
  std::complex<float> spectrum[kFftSize];
  float power[kBins];
  for (std::size_t t = first; t < end; ++t) {
    for (std::size_t j = 0; j < kFftSize; ++j) {
      const long p = static_cast<long>(kHop * t + j) - 200;
      long index = p < 0 ? -p : p >= static_cast<long>(kWindowSamples) ? 959998 - p : p;
      const float value = index < static_cast<long>(n) ? samples[static_cast<std::size_t>(index)] : 0.0f;
      windowed[j] = value * front.window_[j];
    }
    dft(front.twiddles_, windowed, spectrum);
    for (std::size_t k = 0; k < kBins; ++k) power[k] = std::norm(spectrum[k]);
    for (std::size_t b = 0; b < n_mels; ++b) {
      const float* filter = front.mel_filters_.data() + b * kBins;
      float energy = 0.0f;
      for (std::size_t k = 0; k < kBins; ++k) energy += filter[k] * power[k];
      out.push_back(std::log10(std::max(energy, 1e-10f)));
    }
  }
  return out;
}

core::Result<tensor::Tensor> MelFrontEnd::log_mel(std::span<const float> samples, const Runner& runner,
                                                  std::size_t workers) const {
  if (workers == 0) {
    workers = std::max(1u, std::thread::hardware_concurrency());
    workers = std::min<std::size_t>(workers, 8);
  }
  const std::size_t chunk = (kFrames + workers - 1) / workers;
  std::vector<std::vector<float>> parts(workers);
  const auto task = [&](std::size_t w) {
    const std::size_t begin = std::min(kFrames, w * chunk);
    const std::size_t end = std::min(kFrames, (w + 1) * chunk);
    if (begin < end) parts[w] = compute_frames(*this, samples, begin, end);
  };
  (runner ? runner : thread_runner())(workers, task);

  auto out = tensor::Tensor::zeros({1, n_mels_, kFrames});
  if (!out) return out;
  float* values = out->data();
  float g = -INFINITY;
  for (std::size_t w = 0; w < workers; ++w) {
    const std::size_t begin = std::min(kFrames, w * chunk);
    const auto& part = parts[w];
    for (std::size_t i = 0; i < part.size(); ++i) {
      const std::size_t t = begin + i / n_mels_;
      const std::size_t b = i % n_mels_;
      const float v = part[i];
      if (!std::isnan(v)) g = std::max(g, v);
      values[b * kFrames + t] = v;
    }
    std::vector<float>().swap(parts[w]);
  }
  const float floor = g - 8.0f;
  for (std::size_t i = 0; i < out->size(); ++i) values[i] = (std::max(values[i], floor) + 4.0f) * 0.25f;
  return out;
}

}  // namespace captions::mel
