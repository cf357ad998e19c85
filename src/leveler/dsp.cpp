#include "leveler/dsp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace leveler {

double bessel_i0(double x) {
  const double quarter = x * x / 4.0;
  double sum = 1.0, term = 1.0;
  for (int k = 1; k <= 63; ++k) {
    term *= quarter / (static_cast<double>(k) * k);
    if (term < 1e-15 * sum) break;
    sum += term;
  }
  return sum;
}

void zero_non_finite(std::span<float> samples) {
  for (float& s : samples)
    if (!std::isfinite(s)) s = 0.0f;
}

}  // namespace leveler

namespace leveler::biquad {

Biquad Biquad::highpass(double cutoff_hz, std::uint32_t sample_rate, std::size_t channels) {
  const double w0 = 2.0 * std::numbers::pi * std::min(cutoff_hz / sample_rate, 0.49);
  const double alpha = std::sin(w0) * 0.7071067811865476;
  const double cw = std::cos(w0);
  const double a0 = 1.0 + alpha;
  Coefficients c;
  c.b0 = (1.0 + cw) / 2.0 / a0;
  c.b1 = -(1.0 + cw) / a0;
  c.b2 = c.b0;
  c.a1 = -2.0 * cw / a0;
  c.a2 = (1.0 - alpha) / a0;
  return Biquad(c, channels);
}

void Biquad::process(std::span<float> samples) {
  const std::size_t ch = state_.size();
  if (ch == 0) return;
  const std::size_t n = samples.size() - samples.size() % ch;
  for (std::size_t i = 0; i < n; i += ch)
    for (std::size_t c = 0; c < ch; ++c) samples[i + c] = static_cast<float>(step(c, samples[i + c]));
  flush_denormals();
}

void Biquad::flush_denormals() {
  for (auto& s : state_)
    for (double& v : s)
      if (std::abs(v) < 1e-30) v = 0.0;
}

namespace {
Biquad k_shelf(std::uint32_t fs, std::size_t channels) {
  const double K = std::tan(5284.078578647628 / fs);
  const double Vh = 1.5848647011308556, Vb = 1.2587209302325617, Q = 0.7071752369554196;
  const double a0 = 1.0 + K / Q + K * K;
  Coefficients c;
  c.b0 = (Vh + Vb * K / Q + K * K) / a0;
  c.b1 = 2.0 * (K * K - Vh) / a0;
  c.b2 = (Vh - Vb * K / Q + K * K) / a0;
  c.a1 = 2.0 * (K * K - 1.0) / a0;
  c.a2 = (1.0 - K / Q + K * K) / a0;
  return Biquad(c, channels);
}
Biquad k_highpass(std::uint32_t fs, std::size_t channels) {
  const double K = std::tan(119.8061151453059 / fs);
  const double Q = 0.5003270373238773;
  const double a0 = 1.0 + K / Q + K * K;
  Coefficients c;
  c.b0 = 1.0;
  c.b1 = -2.0;
  c.b2 = 1.0;
  c.a1 = 2.0 * (K * K - 1.0) / a0;
  c.a2 = (1.0 - K / Q + K * K) / a0;
  return Biquad(c, channels);
}
}  // namespace

KWeighting::KWeighting(std::uint32_t sample_rate, std::size_t channels)
    : shelf_(k_shelf(sample_rate, channels)), highpass_(k_highpass(sample_rate, channels)) {}

double KWeighting::weigh_frame(std::span<const float> frame) {
  double sum = 0.0;
  for (std::size_t c = 0; c < frame.size(); ++c) {
    const double y = highpass_.step(c, shelf_.step(c, frame[c]));
    sum += y * y;
  }
  return sum;
}

}  // namespace leveler::biquad

namespace leveler::lowpass {

Lowpass::Lowpass(std::uint32_t sample_rate, std::size_t channels)
    : history_(channels * 2 * TAPS, 0.0f), channels_(channels) {
  const double M = 2.0 * std::min(20500.0 / sample_rate, 0.45);
  const double i0b = bessel_i0(7.0);
  std::array<double, TAPS> taps{};
  double sum = 0.0;
  for (int k = 1; k < static_cast<int>(TAPS); ++k) {
    const double t = k - 64;
    const double x = M * t;
    const double h = std::abs(x) < 1e-12 ? M : M * std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    const double r = t / 63.0;
    const double w = bessel_i0(7.0 * std::sqrt(std::max(1.0 - r * r, 0.0))) / i0b;
    taps[k] = h * w;
    sum += taps[k];
  }
  for (std::size_t k = 0; k < TAPS; ++k) taps_[k] = static_cast<float>(taps[k] / sum);
}

void Lowpass::process_frame(std::span<const float> frame, std::vector<float>& out) {
  const std::size_t p = position_;
  position_ = (p + 1) % TAPS;
  ++frames_seen;
  const bool emit = frames_seen > DELAY;
  if (emit) ++frames_out;
  for (std::size_t c = 0; c < channels_; ++c) {
    float* ring = history_.data() + c * 2 * TAPS;
    ring[p] = frame[c];
    ring[p + TAPS] = frame[c];
    if (!emit) continue;
    const float* window = ring + p + 1;
    // Four lanes, summed at the end.
    float acc[4] = {0, 0, 0, 0};
    for (std::size_t k = 0; k < TAPS; k += 4) {
      acc[0] += taps_[k] * window[k];
      acc[1] += taps_[k + 1] * window[k + 1];
      acc[2] += taps_[k + 2] * window[k + 2];
      acc[3] += taps_[k + 3] * window[k + 3];
    }
    out.push_back((acc[0] + acc[1]) + (acc[2] + acc[3]));
  }
}

}  // namespace leveler::lowpass

namespace leveler::delay {

bool DelayLine::push(std::span<const float> frame) {
  ++frames_in_;
  if (length_ == 0) {
    std::copy(frame.begin(), frame.end(), output_.begin());
    return true;
  }
  float* slot = ring_.data() + position_ * channels_;
  std::copy(slot, slot + channels_, output_.begin());
  std::copy(frame.begin(), frame.end(), slot);
  position_ = (position_ + 1) % length_;
  return frames_in_ > length_;
}

}  // namespace leveler::delay

namespace leveler::gate {

namespace {
std::size_t look_ahead_frames(double attack_ms, std::uint32_t fs) {
  const double v = std::round(3.0 * attack_ms * fs / 1000.0);
  if (!(v > 0)) return 0;
  return static_cast<std::size_t>(v);
}
double coefficient(double ms, std::uint32_t fs) { return ms > 0 ? 1.0 - std::exp(-1000.0 / (ms * fs)) : 1.0; }
// The larger side; a NaN side yields the other.
double max_number(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}
}  // namespace

Gate::Gate(const Settings& s, std::uint32_t fs, std::size_t channels)
    : threshold_(std::pow(10.0, s.gateThresholdDb / 10.0)),
      expansion_(std::max(s.gateRatio - 1.0, 0.0)),
      floor_(-std::max(s.gateRangeDb, 0.0)),
      detector_(1.0 - std::exp(-1000.0 / (fs * 10.0))),
      attack_(coefficient(s.gateAttackMs, fs)),
      release_(coefficient(s.gateReleaseMs, fs)),
      hold_frames_([&] {
        const double h = std::round(fs * s.gateHoldMs / 1000.0);
        if (!(h > 0)) return std::uint32_t{0};
        return h >= 4294967295.0 ? std::uint32_t{4294967295u} : static_cast<std::uint32_t>(h);
      }()),
      delay_(look_ahead_frames(s.gateAttackMs, fs), channels) {}

void Gate::process_frame(std::span<const float> frame, std::vector<float>& out) {
  double peak = 0.0;
  for (float x : frame) {
    const double sq = static_cast<double>(x) * x;
    if (!std::isnan(sq)) peak = std::max(peak, sq);
  }
  level_ += (peak - level_) * detector_;
  double target = 0.0;
  if (!(level_ >= threshold_))
    target = max_number(expansion_ * 10.0 * std::log10(std::max(level_ / threshold_, 1e-30)), floor_);
  const double before = gain_;
  if (target >= gain_) {
    if (target == 0.0) hold_ = hold_frames_;
    gain_ += (target - gain_) * attack_;
  } else if (hold_ > 0) {
    --hold_;
  } else {
    gain_ += (target - gain_) * release_;
  }
  if (std::abs(gain_ - target) < 1e-4) gain_ = target;
  if (gain_ != before) linear_ = static_cast<float>(std::pow(10.0, gain_ / 20.0));
  if (delay_.push(frame)) {
    for (float x : delay_.output()) out.push_back(x * linear_);
    ++frames_out;
  }
}

}  // namespace leveler::gate

namespace leveler::leveler {

namespace {
double loudness(double energy) { return 10.0 * std::log10(energy) - 0.691; }
}  // namespace

Leveler::Leveler(const Settings& s, std::uint32_t fs, std::size_t channels)
    : target_(s.targetLufs),
      boost_(s.levelerMaxBoostDb),
      cut_(s.levelerMaxCutDb),
      hold_below_(s.levelerGateLufs),
      channels_(channels),
      weighting_(fs, channels),
      block_length_(static_cast<std::uint64_t>(std::max(std::round(fs * 0.1), 1.0))),
      smoothing_(1.0 - std::exp(-0.1)) {}

void Leveler::process(std::span<const float> samples, std::vector<float>& out) {
  if (channels_ == 0) return;
  const std::size_t n = samples.size() - samples.size() % channels_;
  for (std::size_t i = 0; i < n; i += channels_) {
    auto frame = samples.subspan(i, channels_);
    block_energy_ += weighting_.weigh_frame(frame);
    ++block_frames_;
    audio_.insert(audio_.end(), frame.begin(), frame.end());
    if (block_frames_ == block_length_) end_block(out);
  }
  weighting_.flush_denormals();
}

void Leveler::end_block(std::vector<float>& out) {
  const double mean = block_energy_ / static_cast<double>(block_frames_);
  pending_.push_back(block_frames_);
  block_energy_ = 0;
  block_frames_ = 0;
  last_blocks_.push_back(mean);
  if (last_blocks_.size() > 4) last_blocks_.pop_front();
  ++blocks_done_;
  if (blocks_done_ >= 2) {
    double sum = 0;
    for (double v : last_blocks_) sum += v;
    push_momentary(sum / static_cast<double>(last_blocks_.size()), out);
  }
}

void Leveler::push_momentary(double x, std::vector<float>& out) {
  const std::uint64_t i = history_front_ + history_.size();
  history_.push_back(x);
  const double L = loudness(x);
  if (!std::isnan(L) && L >= -70.0) {
    const auto bin = static_cast<std::size_t>(std::min(std::floor((L + 70.0) * 10.0), 899.0));
    counts_[bin] += 1;
    energies_[bin] += x;
  }
  while (steps_done_ + 15 <= i) step(i, out);
}

void Leveler::step(std::uint64_t a, std::vector<float>& out) {
  const std::uint64_t n = steps_done_;
  const std::uint64_t lo = n >= 15 ? n - 15 : 0;
  const std::uint64_t hi = std::min(a, n + 15);
  while (history_front_ < lo && !history_.empty()) {
    history_.pop_front();
    ++history_front_;
  }
  std::optional<double> integrated;
  double S = 0, E = 0;
  for (std::size_t b = 0; b < 900; ++b) {
    S += counts_[b];
    E += energies_[b];
  }
  if (S > 0) {
    const auto g = static_cast<std::size_t>(
        std::min(std::floor(std::max((loudness(E / S) - 10.0 + 70.0) * 10.0, 0.0)), 899.0));
    double Sg = 0, Eg = 0;
    for (std::size_t b = g; b < 900; ++b) {
      Sg += counts_[b];
      Eg += energies_[b];
    }
    integrated = loudness(Eg / std::max(Sg, 1.0));
  }
  auto qualifies = [&](double L) { return L >= hold_below_ && (!integrated || L >= *integrated - 20.0); };
  if (n >= history_front_ && n - history_front_ < history_.size() && qualifies(loudness(history_[n - history_front_]))) {
    double sum = 0;
    std::size_t count = 0;
    for (std::uint64_t m = lo; m <= hi; ++m) {
      if (m < history_front_ || m - history_front_ >= history_.size()) continue;
      const double x = history_[m - history_front_];
      if (qualifies(loudness(x))) {
        sum += x;
        ++count;
      }
    }
    const double W = loudness(sum / static_cast<double>(count));
    const double I = integrated.value_or(W);
    const double lower = (target_ - I) - cut_;
    const double upper = (target_ - I) + boost_;
    const double desired = std::clamp(target_ - W, lower, upper);
    gain_ = gain_ ? *gain_ + (desired - *gain_) * smoothing_ : desired;
  }
  const std::uint64_t F = pending_.front();
  pending_.pop_front();
  const float fresh = gain_ ? static_cast<float>(std::pow(10.0, *gain_ / 20.0)) : 1.0f;
  const float prev = previous_;
  for (std::uint64_t j = 0; j < F; ++j) {
    const float factor = prev + (fresh - prev) * (static_cast<float>(j + 1) / static_cast<float>(F));
    for (std::size_t c = 0; c < channels_; ++c) out.push_back(audio_[audio_head_++] * factor);
  }
  if (audio_head_ > 65536 && audio_head_ * 2 > audio_.size()) {
    audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(audio_head_));
    audio_head_ = 0;
  }
  previous_ = fresh;
  ++steps_done_;
}

void Leveler::finish(std::vector<float>& out) {
  if (block_frames_ > 0) end_block(out);
  if (blocks_done_ >= 1) {
    const std::size_t k = std::min<std::size_t>(last_blocks_.size(), 3);
    double sum = 0;
    for (std::size_t i = last_blocks_.size() - k; i < last_blocks_.size(); ++i) sum += last_blocks_[i];
    push_momentary(sum / static_cast<double>(k), out);
  }
  while (steps_done_ < blocks_done_) step(blocks_done_ - 1, out);
}

}  // namespace leveler::leveler

namespace leveler::truepeak {

bool cpu_has_vector_path() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

TruePeakDetector::TruePeakDetector(std::size_t channels, bool allow_vector)
    : history_(channels * 2 * RING, 0.0f),
      previous_last_(channels, std::numeric_limits<float>::quiet_NaN()),
      zeros_(channels, 0.0f),
      channels_(channels),
      vector_(allow_vector && cpu_has_vector_path()) {
  const double i0b = bessel_i0(6.0);
  coefficients_[23 * PHASES + 0] = 1.0f;
  for (std::size_t i = 1; i < PHASES; ++i) {
    std::array<double, TAPS> h{};
    double sum = 0;
    for (std::size_t j = 0; j < TAPS; ++j) {
      const double t = 23.0 - static_cast<double>(j) + static_cast<double>(i) / 8.0;
      const double s = std::abs(t) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
      const double r = t / 24.0;
      const double w = bessel_i0(6.0 * std::sqrt(std::max(1.0 - r * r, 0.0))) / i0b;
      h[j] = s * w;
      sum += h[j];
    }
    for (std::size_t j = 0; j < TAPS; ++j) coefficients_[j * PHASES + i] = static_cast<float>(h[j] / sum);
  }
  float largest = 0;
  for (std::size_t i = 0; i < PHASES; ++i) {
    float s = 0;
    for (std::size_t j = 0; j < TAPS; ++j) s += std::abs(coefficients_[j * PHASES + i]);
    largest = std::max(largest, s);
  }
  bound_factor_ = largest * 1.001f;
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) static void phases_avx2(const float* coef, const float* window, float* y) {
  typedef float v8 __attribute__((vector_size(32)));
  v8 acc = {0, 0, 0, 0, 0, 0, 0, 0};
  for (std::size_t j = 0; j < TAPS; ++j) {
    v8 c;
    __builtin_memcpy(&c, coef + j * PHASES, sizeof c);
    acc += c * window[j];
  }
  __builtin_memcpy(y, &acc, sizeof acc);
}
#endif

void TruePeakDetector::phases(const float* window, float* y) const {
#if defined(__x86_64__)
  if (vector_) {
    phases_avx2(coefficients_.data(), window, y);
    return;
  }
#endif
  // Two 4-lane halves.
  float lo[4] = {0, 0, 0, 0}, hi[4] = {0, 0, 0, 0};
  for (std::size_t j = 0; j < TAPS; ++j) {
    const float* c = coefficients_.data() + j * PHASES;
    const float w = window[j];
    for (int k = 0; k < 4; ++k) {
      lo[k] += c[k] * w;
      hi[k] += c[4 + k] * w;
    }
  }
  for (int k = 0; k < 4; ++k) {
    y[k] = lo[k];
    y[4 + k] = hi[k];
  }
}

float TruePeakDetector::process_frame(std::span<const float> frame, float threshold) {
  const std::size_t p = position_;
  float result = 0.0f;
  for (std::size_t ch = 0; ch < channels_ && ch < frame.size(); ++ch) {
    float* ring = history_.data() + ch * 2 * RING;
    ring[p] = frame[ch];
    ring[p + RING] = frame[ch];
    const float* window = ring + p + 2;
    float largest = 0;
    for (std::size_t j = 0; j < TAPS; ++j) largest = std::max(largest, std::abs(window[j]));
    const float bound = largest * bound_factor_;
    float value;
    if (threshold > bound) {
      value = bound;
      previous_last_[ch] = std::numeric_limits<float>::quiet_NaN();
    } else {
      float y[PHASES];
      phases(window, y);
      std::size_t c = 0;
      for (std::size_t i = 1; i < PHASES; ++i)
        if (std::abs(y[i]) > std::abs(y[c])) c = i;
      const float D = std::abs(y[c]);
      float left;
      if (c > 0) {
        left = y[c - 1];
      } else if (!std::isnan(previous_last_[ch])) {
        left = previous_last_[ch];
      } else {
        const float* prev = ring + p + 1;
        left = 0;
        for (std::size_t j = 0; j < TAPS; ++j) left += coefficients_[j * PHASES + 7] * prev[j];
      }
      const float right = c < 7 ? y[c + 1] : window[24];
      const float s = y[c] < 0 ? -1.0f : 1.0f;
      const float l = left * s, r = right * s;
      const float J = 2.0f * D - l - r;
      value = J > 0 ? D + std::min((l - r) * (l - r) / (8.0f * J), 0.05f * D) : D;
      previous_last_[ch] = y[7];
    }
    if (!std::isnan(value)) result = std::max(result, value);
  }
  position_ = (p + 1) % RING;
  return result;
}

float TruePeakDetector::finish(float running_max) {
  for (int i = 0; i < 25; ++i) {
    const float v = process_frame(zeros_, running_max);
    if (!std::isnan(v)) running_max = std::max(running_max, v);
  }
  return running_max;
}

}  // namespace leveler::truepeak

namespace leveler::limiter {

Limiter::Limiter(std::uint32_t fs, std::size_t channels, double ceiling_db, double release_ms, bool allow_vector,
                 bool exact)
    : detector_(channels, allow_vector),
      channels_(channels),
      attack_(std::max<std::size_t>(static_cast<std::size_t>(std::round(0.0015 * fs)), 1)),
      window_(attack_ + 48),
      box_(attack_, 0.0f),
      release_(static_cast<float>(std::exp(-1000.0 / (std::max(release_ms, 1.0) * fs)))),
      ceiling_(static_cast<float>(std::pow(10.0, ceiling_db / 20.0))),
      threshold_(exact ? 0.0f : ceiling_),
      delay_(attack_ + 47, channels),
      zero_(channels, 0.0f) {}

std::pair<bool, float> Limiter::step(std::span<const float> frame) {
  const float p = detector_.process_frame(frame, threshold_);
  const std::uint64_t k = detector_frames_++;
  while (!maxima_.empty() && maxima_.back().second <= p) maxima_.pop_back();
  maxima_.emplace_back(k, p);
  while (!maxima_.empty() && maxima_.front().first + window_ <= k) maxima_.pop_front();
  const float m = maxima_.front().second;
  box_sum_ += static_cast<double>(m - box_[box_position_]);
  box_[box_position_] = m;
  if (++box_position_ == attack_) {
    box_position_ = 0;
    box_sum_ = 0;
    for (float v : box_) box_sum_ += v;
  }
  const float avg = static_cast<float>(box_sum_ / static_cast<double>(attack_));
  const float decayed = envelope_ * release_;
  envelope_ = std::isnan(decayed) ? avg : std::max(avg, decayed);
  return {delay_.push(frame), envelope_};
}

void Limiter::emit(bool ready, float envelope, std::vector<float>& out) {
  if (!ready) return;
  const float gain = envelope > ceiling_ ? ceiling_ / envelope : 1.0f;
  for (float x : delay_.output()) out.push_back(x * gain);
  ++frames_out_;
}

void Limiter::process(std::span<const float> samples, std::vector<float>& out) {
  if (channels_ == 0) return;
  const std::size_t n = samples.size() - samples.size() % channels_;
  for (std::size_t i = 0; i < n; i += channels_) {
    ++frames_fed_;
    auto [ready, envelope] = step(samples.subspan(i, channels_));
    emit(ready, envelope, out);
  }
}

void Limiter::flush(std::vector<float>& out) {
  while (frames_out_ < frames_fed_) {
    auto [ready, envelope] = step(zero_);
    emit(ready, envelope, out);
  }
}

LimiterAnalysis::LimiterAnalysis(std::uint32_t fs, std::size_t channels, double release_ms)
    : limiter_(fs, channels, 0.0, release_ms, true, true),
      weighting_(fs, channels),
      channels_(channels),
      histogram_(ANALYSIS_BINS, 0.0) {}

void LimiterAnalysis::record(std::span<const float> frame, float envelope) {
  const double e = weighting_.weigh_frame(frame);
  ++frames_out_;
  std::size_t bin = 0;
  if (envelope > 0) {
    const double b = std::floor((20.0 * std::log10(envelope) + 120.0) / 0.05);
    bin = static_cast<std::size_t>(std::min(std::max(b, 0.0), static_cast<double>(ANALYSIS_BINS - 1)));
  }
  histogram_[bin] += e;
  total_ += e;
}

void LimiterAnalysis::process(std::span<const float> samples) {
  if (channels_ == 0) return;
  const std::size_t n = samples.size() - samples.size() % channels_;
  for (std::size_t i = 0; i < n; i += channels_) {
    ++frames_fed_;
    auto [ready, envelope] = limiter_.step(samples.subspan(i, channels_));
    if (ready) record(limiter_.delayed(), envelope);
  }
  weighting_.flush_denormals();
}

LimiterAnalysis LimiterAnalysis::finish() && {
  const std::vector<float> zero(channels_, 0.0f);
  while (frames_out_ < frames_fed_) {
    auto [ready, envelope] = limiter_.step(zero);
    if (ready) record(limiter_.delayed(), envelope);
  }
  weighting_.flush_denormals();
  return std::move(*this);
}

}  // namespace leveler::limiter

namespace leveler {

Chain::Chain(const Settings& s, std::uint32_t fs, std::size_t channels)
    : channels_(channels), lowpass_(fs, channels) {
  if (s.highpass) highpass_.emplace(biquad::Biquad::highpass(s.highpassHz, fs, channels));
  if (s.gate) gate_.emplace(s, fs, channels);
  if (s.leveler) leveler_.emplace(s, fs, channels);
}

void Chain::through_lowpass(std::span<const float> data, std::vector<float>& out) {
  const std::size_t n = data.size() - data.size() % channels_;
  for (std::size_t i = 0; i < n; i += channels_) {
    ++lowpass_.frames_fed;
    lowpass_.process_frame(data.subspan(i, channels_), out);
  }
}

void Chain::process(std::span<const float> samples, std::vector<float>& out) {
  if (channels_ == 0) return;
  const std::size_t n = samples.size() - samples.size() % channels_;
  input_.assign(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
  std::span<const float> current = input_;
  if (highpass_) highpass_->process(input_);
  if (gate_) {
    gate_buffer_.clear();
    for (std::size_t i = 0; i < n; i += channels_) {
      ++gate_->frames_fed;
      gate_->process_frame(current.subspan(i, channels_), gate_buffer_);
    }
    current = gate_buffer_;
  }
  if (leveler_) {
    leveler_buffer_.clear();
    leveler_->process(current, leveler_buffer_);
    current = leveler_buffer_;
  }
  through_lowpass(current, out);
}

void Chain::flush(std::vector<float>& out) {
  if (channels_ == 0) return;
  gate_buffer_.clear();
  if (gate_) {
    const std::vector<float> zero(channels_, 0.0f);
    while (gate_->frames_out < gate_->frames_fed) gate_->process_frame(zero, gate_buffer_);
  }
  leveler_buffer_.clear();
  if (leveler_) {
    leveler_->process(gate_buffer_, leveler_buffer_);
    leveler_->finish(leveler_buffer_);
  } else {
    leveler_buffer_ = gate_buffer_;
  }
  through_lowpass(leveler_buffer_, out);
  const std::vector<float> zero(channels_, 0.0f);
  while (lowpass_.frames_out < lowpass_.frames_fed) lowpass_.process_frame(zero, out);
}

}  // namespace leveler
