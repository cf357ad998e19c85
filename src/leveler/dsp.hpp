// The leveler's filter stages on interleaved 32-bit float frames: the
// high-pass and K-weighting biquads, the linear-phase 20 kHz low-pass, the
// frame delay line, the noise gate, the slow leveler, the true-peak detector
// and the look-ahead limiter with its analysis, and the chain that strings
// them together. Every stage links its channels (one detector and one gain per
// frame) and compensates its own delay, so a flushed pass yields exactly as
// many frames as it was given, aligned with its input.
//
// Each object belongs to one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "leveler/settings.hpp"

namespace leveler {

// I0, the modified Bessel function of the first kind, as a power series.
double bessel_i0(double x);

// Replaces NaN and infinities by 0: decoded blocks pass through it before any
// stage sees them, so one bad sample cannot poison a filter's state.
void zero_non_finite(std::span<float> samples);

}  // namespace leveler

namespace leveler::biquad {

struct Coefficients {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// A second-order section, direct form II transposed, 64-bit state.
class Biquad {
 public:
  Biquad(Coefficients c, std::size_t channels) : c_(c), state_(channels, {0.0, 0.0}) {}
  static Biquad highpass(double cutoff_hz, std::uint32_t sample_rate, std::size_t channels);

  // Filters whole frames in place, then flushes tiny state values.
  void process(std::span<float> samples);
  double step(std::size_t channel, double x) {
    auto& s = state_[channel];
    double y = c_.b0 * x + s[0];
    s[0] = c_.b1 * x - c_.a1 * y + s[1];
    s[1] = c_.b2 * x - c_.a2 * y;
    return y;
  }
  void flush_denormals();
  const Coefficients& coefficients() const { return c_; }
  std::span<const std::array<double, 2>> state() const { return state_; }

 private:
  Coefficients c_;
  std::vector<std::array<double, 2>> state_;
};

// The K-weighting of loudness meters: a high shelf, then a high-pass.
class KWeighting {
 public:
  KWeighting(std::uint32_t sample_rate, std::size_t channels);
  // Sum over channels of the squared weighted samples.
  double weigh_frame(std::span<const float> frame);
  void flush_denormals() {
    shelf_.flush_denormals();
    highpass_.flush_denormals();
  }

 private:
  Biquad shelf_;
  Biquad highpass_;
};

}  // namespace leveler::biquad

namespace leveler::lowpass {

inline constexpr std::size_t TAPS = 128;
inline constexpr std::uint64_t DELAY = 63;

// Linear-phase FIR low-pass at 20.5 kHz (at most 0.45 of the rate).
class Lowpass {
 public:
  Lowpass(std::uint32_t sample_rate, std::size_t channels);
  // Appends one filtered frame once more than 63 frames came in.
  void process_frame(std::span<const float> frame, std::vector<float>& out);
  const std::array<float, TAPS>& taps() const { return taps_; }

  std::uint64_t frames_fed = 0;  // counted by the owner
  std::uint64_t frames_seen = 0;
  std::uint64_t frames_out = 0;

 private:
  std::array<float, TAPS> taps_{};
  std::vector<float> history_;
  std::size_t channels_;
  std::size_t position_ = 0;
};

}  // namespace leveler::lowpass

namespace leveler::delay {

class DelayLine {
 public:
  DelayLine(std::size_t length, std::size_t channels)
      : length_(length), channels_(channels), ring_(length * channels, 0.0f), output_(channels, 0.0f) {}
  // Stores the frame and hands back the one from `length` pushes earlier;
  // true when that frame is real audio.
  bool push(std::span<const float> frame);
  std::span<const float> output() const { return output_; }
  std::size_t length() const { return length_; }

 private:
  std::size_t length_;
  std::size_t channels_;
  std::vector<float> ring_;
  std::vector<float> output_;
  std::size_t position_ = 0;
  std::uint64_t frames_in_ = 0;
};

}  // namespace leveler::delay

namespace leveler::gate {

// Downward expander with a floor, with look-ahead of three attack times.
class Gate {
 public:
  Gate(const Settings& settings, std::uint32_t sample_rate, std::size_t channels);
  void process_frame(std::span<const float> frame, std::vector<float>& out);
  std::size_t look_ahead() const { return delay_.length(); }
  std::uint32_t hold_frames() const { return hold_frames_; }

  std::uint64_t frames_fed = 0;  // counted by the owner
  std::uint64_t frames_out = 0;

 private:
  double threshold_;
  double expansion_;
  double floor_;
  double detector_;
  double attack_;
  double release_;
  std::uint32_t hold_frames_;
  delay::DelayLine delay_;
  double level_ = 0;
  double gain_ = 0;
  std::uint32_t hold_ = 0;
  float linear_ = 1.0f;
};

}  // namespace leveler::gate

namespace leveler::leveler {

// Slow leveler: one gain per 100 ms block from a window 1.5 s back and ahead,
// smoothed over 1 s, bounded around the file-wide correction.
class Leveler {
 public:
  Leveler(const Settings& settings, std::uint32_t sample_rate, std::size_t channels);
  void process(std::span<const float> samples, std::vector<float>& out);
  void finish(std::vector<float>& out);
  std::uint64_t block_length() const { return block_length_; }

 private:
  void end_block(std::vector<float>& out);
  void push_momentary(double x, std::vector<float>& out);
  void step(std::uint64_t a, std::vector<float>& out);

  double target_, boost_, cut_, hold_below_;
  std::size_t channels_;
  biquad::KWeighting weighting_;
  std::uint64_t block_length_;
  double block_energy_ = 0;
  std::uint64_t block_frames_ = 0;
  std::deque<double> last_blocks_;
  std::uint64_t blocks_done_ = 0;
  std::deque<double> history_;
  std::uint64_t history_front_ = 0;
  std::array<std::uint32_t, 900> counts_{};
  std::array<double, 900> energies_{};
  std::vector<float> audio_;
  std::size_t audio_head_ = 0;
  std::deque<std::uint64_t> pending_;
  std::uint64_t steps_done_ = 0;
  std::optional<double> gain_;
  double smoothing_;
  float previous_ = 1.0f;
};

}  // namespace leveler::leveler

namespace leveler::truepeak {

inline constexpr std::size_t TAPS = 48;
inline constexpr std::size_t PHASES = 8;
inline constexpr std::size_t RING = 49;

// Inter-sample peak estimate per frame by 8x polyphase oversampling with a
// parabolic refinement; where a cheap bound lies below `threshold` the bound
// is returned instead. Lags 24 frames.
class TruePeakDetector {
 public:
  explicit TruePeakDetector(std::size_t channels, bool allow_vector = true);
  float process_frame(std::span<const float> frame, float threshold);
  // Feeds 25 zero frames and folds their estimates into `running_max`.
  float finish(float running_max);
  bool vector_path() const { return vector_; }

 private:
  void phases(const float* window, float* y) const;
  std::array<float, TAPS * PHASES> coefficients_{};
  float bound_factor_ = 1.0f;
  std::vector<float> history_;
  std::vector<float> previous_last_;
  std::vector<float> zeros_;
  std::size_t channels_;
  std::size_t position_ = 0;
  bool vector_ = false;
};

// Whether this processor runs the 8-lane path (AVX2 with FMA).
bool cpu_has_vector_path();

}  // namespace leveler::truepeak

namespace leveler::limiter {

class Limiter {
 public:
  // `exact` asks the detector for its estimate on every frame, never the
  // cheaper bound (the analysis needs levels below the ceiling too).
  Limiter(std::uint32_t sample_rate, std::size_t channels, double ceiling_db, double release_ms,
          bool allow_vector = true, bool exact = false);
  // One frame through detector, envelope and delay: (ready, envelope); the
  // delayed frame is left in `delayed()`.
  std::pair<bool, float> step(std::span<const float> frame);
  std::span<const float> delayed() const { return delay_.output(); }
  void process(std::span<const float> samples, std::vector<float>& out);
  void flush(std::vector<float>& out);
  std::size_t attack_frames() const { return attack_; }
  std::size_t latency() const { return delay_.length(); }

 private:
  void emit(bool ready, float envelope, std::vector<float>& out);
  truepeak::TruePeakDetector detector_;
  std::size_t channels_;
  std::size_t attack_;
  std::size_t window_;
  std::deque<std::pair<std::uint64_t, float>> maxima_;
  std::vector<float> box_;
  std::size_t box_position_ = 0;
  double box_sum_ = 0;
  float envelope_ = 0;
  float release_;
  float ceiling_;
  float threshold_;
  delay::DelayLine delay_;
  std::vector<float> zero_;
  std::uint64_t detector_frames_ = 0;
  std::uint64_t frames_fed_ = 0;
  std::uint64_t frames_out_ = 0;
};

inline constexpr std::size_t ANALYSIS_BINS = 3000;

// The limiter at a 0 dBFS ceiling, recording K-weighted energy per envelope level.
class LimiterAnalysis {
 public:
  LimiterAnalysis(std::uint32_t sample_rate, std::size_t channels, double release_ms);
  void process(std::span<const float> samples);
  void record(std::span<const float> frame, float envelope);
  LimiterAnalysis finish() &&;
  const std::vector<double>& histogram() const { return histogram_; }
  double total() const { return total_; }

 private:
  Limiter limiter_;
  biquad::KWeighting weighting_;
  std::size_t channels_;
  std::vector<double> histogram_;
  double total_ = 0;
  std::uint64_t frames_fed_ = 0;
  std::uint64_t frames_out_ = 0;
};

}  // namespace leveler::limiter

namespace leveler {

// High-pass, gate, slow leveler and the 20 kHz low-pass, in that order.
class Chain {
 public:
  Chain(const Settings& settings, std::uint32_t sample_rate, std::size_t channels);
  // Appends processed whole frames to `out` (never clears it).
  void process(std::span<const float> samples, std::vector<float>& out);
  // Appends everything still held; once, at the end of the input.
  void flush(std::vector<float>& out);

 private:
  void through_lowpass(std::span<const float> data, std::vector<float>& out);
  std::size_t channels_;
  std::optional<biquad::Biquad> highpass_;
  std::optional<gate::Gate> gate_;
  std::optional<leveler::Leveler> leveler_;
  lowpass::Lowpass lowpass_;
  std::vector<float> input_, gate_buffer_, leveler_buffer_;
};

}  // namespace leveler
