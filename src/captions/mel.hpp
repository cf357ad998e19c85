// Log-mel features: one 30-second window of 16 kHz mono audio becomes the
// (1, n_mels, 3000) input of the encoder (400-sample periodic Hann window,
// hop 160, Slaney mel filters up to 8 kHz, log10 with a floor, a range of 8
// below the window's maximum, rescaled).
//
// A MelFrontEnd is immutable once built and may be read from any thread.
#pragma once

#include <complex>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "captions/tensor.hpp"
#include "core/result.hpp"

namespace captions::mel {

inline constexpr std::size_t kSampleRate = 16000;
inline constexpr std::size_t kFftSize = 400;
inline constexpr std::size_t kHop = 160;
inline constexpr std::size_t kBins = 201;
inline constexpr std::size_t kFrames = 3000;
inline constexpr std::size_t kWindowSamples = 480000;

// Runs `task(i)` for i in [0, count) and returns when all have run; how is
// the runner's choice (fresh threads, or a model's pool).
using Runner = std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)>;

// Up to eight scoped threads, one per chunk: the default runner.
Runner thread_runner();

class MelFrontEnd {
 public:
  MelFrontEnd() = default;
  explicit MelFrontEnd(std::size_t n_mels);

  // The features of one window (at most 480,000 samples; fewer are padded
  // with zeros), split over `workers` chunks (0: the processors, at most 8).
  core::Result<tensor::Tensor> log_mel(std::span<const float> samples, const Runner& runner = {},
                                       std::size_t workers = 0) const;

  std::size_t n_mels() const { return n_mels_; }
  const std::vector<float>& mel_filters() const { return mel_filters_; }
  const std::vector<float>& window() const { return window_; }
  const std::vector<std::complex<float>>& twiddles() const { return twiddles_; }

 private:
  friend std::vector<float> compute_frames(const MelFrontEnd&, std::span<const float>, std::size_t, std::size_t);
  std::vector<float> mel_filters_;  // n_mels × 201, row-major
  std::vector<float> window_;
  std::vector<std::complex<float>> twiddles_;
  std::size_t n_mels_ = 0;
};

// The log10 energies (before normalisation) of frames [first, end), n_mels per frame.
std::vector<float> compute_frames(const MelFrontEnd& front, std::span<const float> samples, std::size_t first,
                                  std::size_t end);

// The 400-point transform of one windowed frame.
void dft(const std::vector<std::complex<float>>& twiddles, std::span<const float> input,
         std::span<std::complex<float>> output);

}  // namespace captions::mel
