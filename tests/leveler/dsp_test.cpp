#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "leveler/dsp.hpp"

namespace {

using leveler::Chain;
using leveler::Settings;

std::vector<float> tone(std::size_t frames, std::size_t channels, double hz, double amplitude, std::uint32_t rate) {
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::size_t c = 0; c < channels; ++c)
      out[i * channels + c] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate + c));
  return out;
}

std::vector<float> noise(std::size_t samples, float amplitude, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  std::vector<float> out(samples);
  for (float& s : out) s = d(gen);
  return out;
}

std::vector<float> run_chain(const Settings& s, std::span<const float> in, std::size_t channels, std::size_t split) {
  Chain chain(s, 48000, channels);
  std::vector<float> out;
  for (std::size_t i = 0; i < in.size(); i += split) chain.process(in.subspan(i, std::min(split, in.size() - i)), out);
  chain.flush(out);
  return out;
}

TEST(LevelerDsp, ChainGivesAsManyFramesAsItGets) {
  Settings all;  // every stage on
  Settings none;
  none.highpass = none.gate = none.leveler = false;
  Settings gate_only = none;
  gate_only.gate = true;
  for (const Settings& s : {all, none, gate_only}) {
    for (std::size_t frames : {0u, 1u, 63u, 64u, 4799u, 4800u, 200000u}) {
      for (std::size_t channels : {1u, 2u}) {
        auto in = noise(frames * channels, 0.3f);
        for (std::size_t split : {std::size_t{1000}, std::size_t{8192 * 2 + 2}}) {
          auto out = run_chain(s, in, channels, split);
          EXPECT_EQ(out.size(), in.size()) << frames << " frames, " << channels << " channels, split " << split;
        }
      }
    }
  }
}

TEST(LevelerDsp, ChainSplitsDoNotChangeTheResult) {
  Settings s;
  auto in = noise(2 * 60000, 0.2f);
  auto whole = run_chain(s, in, 2, in.size());
  auto even = run_chain(s, in, 2, 778);
  EXPECT_EQ(whole, even);
}

TEST(LevelerDsp, LowpassAloneIsAlignedAndPassesDc) {
  Settings none;
  none.highpass = none.gate = none.leveler = false;
  for (std::uint32_t rate : {44100u, 48000u, 96000u}) {
    leveler::lowpass::Lowpass lp(rate, 1);
    double sum = 0;
    for (float t : lp.taps()) sum += t;
    EXPECT_NEAR(sum, 1.0, 1e-5) << rate;
    EXPECT_EQ(lp.taps()[0], 0.0f);
  }
  // DC in, DC out, frame for frame once the filter is full.
  std::vector<float> dc(1000, 0.5f);
  auto out = run_chain(none, dc, 1, dc.size());
  ASSERT_EQ(out.size(), dc.size());
  EXPECT_NEAR(out[500], 0.5f, 1e-5);
  // An impulse comes out centred at its own frame.
  std::vector<float> impulse(300, 0.0f);
  impulse[100] = 1.0f;
  out = run_chain(none, impulse, 1, 300);
  auto peak = std::max_element(out.begin(), out.end()) - out.begin();
  EXPECT_EQ(peak, 100);
  // Ten frames give nothing until drained, then ten.
  leveler::lowpass::Lowpass lp(48000, 1);
  std::vector<float> sink;
  for (int i = 0; i < 10; ++i) {
    float x = 1.0f;
    ++lp.frames_fed;
    lp.process_frame({&x, 1}, sink);
  }
  EXPECT_TRUE(sink.empty());
}

TEST(LevelerDsp, HighpassClampsBelowNyquistAndSettles) {
  auto hp = leveler::biquad::Biquad::highpass(4000, 8000, 1);
  auto ref = leveler::biquad::Biquad::highpass(3920, 8000, 1);
  EXPECT_DOUBLE_EQ(hp.coefficients().b0, ref.coefficients().b0);
  EXPECT_DOUBLE_EQ(hp.coefficients().a1, ref.coefficients().a1);
  auto step = leveler::biquad::Biquad::highpass(80, 48000, 1);
  std::vector<float> ones(48000, 1.0f);
  step.process(ones);
  EXPECT_LT(std::abs(ones.back()), 1e-3);
  std::vector<float> silence(48000 * 20, 0.0f);
  step.process(silence);
  for (const auto& s : step.state()) {
    EXPECT_EQ(s[0], 0.0);
    EXPECT_EQ(s[1], 0.0);
  }
}

TEST(LevelerDsp, DelayLineHandsBackOlderFrames) {
  leveler::delay::DelayLine none(0, 1);
  float x = 3.0f;
  EXPECT_TRUE(none.push({&x, 1}));
  EXPECT_EQ(none.output()[0], 3.0f);
  leveler::delay::DelayLine three(3, 1);
  for (float v : {1.0f, 2.0f, 3.0f}) {
    EXPECT_FALSE(three.push({&v, 1}));
    EXPECT_EQ(three.output()[0], 0.0f);
  }
  float v = 4.0f;
  EXPECT_TRUE(three.push({&v, 1}));
  EXPECT_EQ(three.output()[0], 1.0f);
}

TEST(LevelerDsp, GateWithoutExpansionIsTransparentAndLinksChannels) {
  Settings s;
  s.gateRatio = 1.0;
  leveler::gate::Gate gate(s, 48000, 2);
  EXPECT_EQ(gate.look_ahead(), 720u);
  EXPECT_EQ(gate.hold_frames(), 7200u);
  auto in = noise(2 * 5000, 0.001f);
  std::vector<float> out;
  for (std::size_t i = 0; i < in.size(); i += 2) {
    ++gate.frames_fed;
    gate.process_frame(std::span<const float>(in).subspan(i, 2), out);
  }
  const std::vector<float> zero(2, 0.0f);
  while (gate.frames_out < gate.frames_fed) gate.process_frame(zero, out);
  EXPECT_EQ(out, in);

  // One loud channel and one silent: a quiet stretch is lowered in both by the same gain.
  Settings d;
  leveler::gate::Gate linked(d, 48000, 2);
  std::vector<float> frames;
  for (int i = 0; i < 48000; ++i) frames.insert(frames.end(), {i < 4800 ? 0.5f : 0.001f, i < 4800 ? 0.0f : 0.001f});
  out.clear();
  for (std::size_t i = 0; i < frames.size(); i += 2) {
    ++linked.frames_fed;
    linked.process_frame(std::span<const float>(frames).subspan(i, 2), out);
  }
  while (linked.frames_out < linked.frames_fed) linked.process_frame(zero, out);
  ASSERT_EQ(out.size(), frames.size());
  const std::size_t late = out.size() - 2;
  EXPECT_NEAR(out[late] / frames[late], out[late + 1] / frames[late + 1], 1e-6);
  EXPECT_NEAR(20 * std::log10(out[late] / frames[late]), -10.0, 0.5);  // 10 dB under, 2:1
}

TEST(LevelerDsp, LevelerRaisesAQuietTalkTowardsTheTarget) {
  Settings s;
  s.highpass = s.gate = false;
  // Quiet then loud stretches: the output's stretches end up closer together.
  std::vector<float> in;
  auto quiet = tone(48000 * 4, 1, 440, 0.02, 48000);
  auto loud = tone(48000 * 4, 1, 440, 0.4, 48000);
  in.insert(in.end(), quiet.begin(), quiet.end());
  in.insert(in.end(), loud.begin(), loud.end());
  auto out = run_chain(s, in, 1, 8192);
  ASSERT_EQ(out.size(), in.size());
  auto rms = [](std::span<const float> x) {
    double e = 0;
    for (float v : x) e += double(v) * v;
    return std::sqrt(e / x.size());
  };
  const double in_ratio = rms(std::span(in).subspan(48000 * 6, 48000)) / rms(std::span(in).subspan(48000 * 1, 48000));
  const double out_ratio =
      rms(std::span(out).subspan(48000 * 6, 48000)) / rms(std::span(out).subspan(48000 * 1, 48000));
  EXPECT_LT(out_ratio, in_ratio / 2);

  // Shorter than one block: whole after the finish.
  auto tiny = tone(100, 2, 440, 0.1, 48000);
  EXPECT_EQ(run_chain(s, tiny, 2, 100).size(), tiny.size());
}

TEST(LevelerDsp, LimiterHoldsTheCeilingAndIsTransparentBelowIt) {
  const double ceiling = std::pow(10.0, -1.0 / 20.0);
  for (bool vector : {false, true}) {
    leveler::limiter::Limiter limiter(48000, 2, -1.0, 100.0, vector);
    EXPECT_EQ(limiter.attack_frames(), 72u);
    auto in = tone(48000, 2, 997, 1.5, 48000);
    in[2 * 20000] = 4.0f;
    std::vector<float> out;
    limiter.process(in, out);
    limiter.flush(out);
    ASSERT_EQ(out.size(), in.size());
    leveler::truepeak::TruePeakDetector detector(2, false);
    float peak = 0;
    for (std::size_t i = 0; i < out.size(); i += 2) peak = std::max(peak, detector.process_frame({&out[i], 2}, 0.0f));
    peak = detector.finish(peak);
    EXPECT_LE(peak, ceiling * 1.01) << "vector path " << vector;
  }
  // Half the ceiling passes unchanged, aligned.
  leveler::limiter::Limiter gentle(48000, 1, -1.0, 100.0);
  auto soft = tone(10000, 1, 440, 0.4, 48000);
  std::vector<float> out;
  gentle.process(soft, out);
  gentle.flush(out);
  EXPECT_EQ(out, soft);
  leveler::limiter::Limiter slow(8000, 1, -1.0, 0.0);
  EXPECT_EQ(slow.attack_frames(), 12u);
  EXPECT_EQ(slow.latency(), 59u);
}

TEST(LevelerDsp, TruePeakPathsAgreeAndSeeInterSamplePeaks) {
  // A quarter-rate sine at 45 degrees has samples at 0.707 and true peaks at 1.0.
  std::vector<float> in;
  for (int i = 0; i < 4800; ++i) in.push_back(static_cast<float>(std::sin(std::numbers::pi / 2 * i + std::numbers::pi / 4)));
  leveler::truepeak::TruePeakDetector scalar(1, false), vec(1, true);
  float a = 0, b = 0;
  for (float x : in) {
    const float va = scalar.process_frame({&x, 1}, 0.0f);
    const float vb = vec.process_frame({&x, 1}, 0.0f);
    EXPECT_NEAR(va, vb, 1e-5);
    a = std::max(a, va);
    b = std::max(b, vb);
  }
  EXPECT_NEAR(a, 1.0, 0.02);
  EXPECT_NEAR(b, 1.0, 0.02);
  leveler::truepeak::TruePeakDetector silent(2);
  EXPECT_EQ(silent.finish(0.0f), 0.0f);
}

TEST(LevelerDsp, AnalysisFilesEnvelopesByLevel) {
  leveler::limiter::LimiterAnalysis analysis(48000, 1, 100.0);
  std::vector<float> silence(4800, 0.0f);
  analysis.process(silence);
  auto done = std::move(analysis).finish();
  EXPECT_EQ(done.total(), 0.0);
  leveler::limiter::LimiterAnalysis loud(48000, 1, 100.0);
  auto t = tone(48000, 1, 1000, 1.0, 48000);
  loud.process(t);
  auto finished = std::move(loud).finish();
  EXPECT_GT(finished.total(), 0.0);
  double near_full = 0;
  for (std::size_t b = 2390; b < 2410; ++b) near_full += finished.histogram()[b];
  EXPECT_GT(near_full, finished.total() * 0.9);
}

TEST(LevelerDsp, NonFiniteSamplesBecomeSilence) {
  std::vector<float> s = {1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), -0.5f};
  leveler::zero_non_finite(s);
  EXPECT_EQ(s, (std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f, -0.5f}));
}

}  // namespace
