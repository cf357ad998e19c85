// The filter stages against a plain numpy reference written from their
// definitions: same length, same alignment, same samples within 1e-6.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <random>

#include "leveler/dsp.hpp"
#include "platform/process.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

std::vector<float> signal(std::size_t frames, std::size_t channels) {
  // A swelling tone over noise, with loud bursts and a silent stretch: every branch of the gate and limiter.
  std::mt19937 gen(5);
  std::normal_distribution<float> noise(0.0f, 0.003f);
  std::vector<float> out;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    const double swell = (i / 700) % 3 == 0 ? 1.4 : ((i / 700) % 3 == 1 ? 0.001 : 0.2);
    for (std::size_t c = 0; c < channels; ++c)
      out.push_back(static_cast<float>(swell * std::sin(2 * M_PI * (3000 + 500 * c) * t)) + (swell > 0.01 ? noise(gen) : 0));
  }
  return out;
}

std::vector<float> reference(const std::string& stage, std::size_t channels, const std::vector<float>& in) {
  test_support::TempDir dir;
  {
    std::ofstream out(dir / "in.f32", std::ios::binary);
    out.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size() * 4));
  }
  platform::process::Command cmd;
  cmd.program = "/usr/bin/python3";  // Debian's, with python3-numpy
  cmd.args = {(test_support::source_dir() / "tests/leveler/reference.py").string(), stage, std::to_string(channels),
              "48000", (dir / "in.f32").string(), (dir / "out.f32").string()};
  cmd.err = platform::process::Stream::pipe;
  auto child = platform::process::spawn(std::move(cmd));
  EXPECT_TRUE(child) << child.error().message();
  if (!child) return {};
  auto errors = platform::process::read_all(child->err);
  auto status = child->wait_for(100s);
  EXPECT_TRUE(status && *status && (*status)->success())
      << "the numpy reference failed or ran past 100 s: " << errors.value_or("");
  std::ifstream file(dir / "out.f32", std::ios::binary);
  std::vector<float> out(in.size() + 1024);
  file.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * 4));
  out.resize(static_cast<std::size_t>(file.gcount()) / 4);
  return out;
}

std::vector<float> ours(const std::string& stage, std::size_t channels, const std::vector<float>& in) {
  leveler::Settings s;
  std::vector<float> out;
  const std::vector<float> zero(channels, 0.0f);
  if (stage == "highpass") {
    out = in;
    auto hp = leveler::biquad::Biquad::highpass(80, 48000, channels);
    for (std::size_t i = 0; i < out.size(); i += 4096 * channels)
      hp.process(std::span(out).subspan(i, std::min(4096 * channels, out.size() - i)));
  } else if (stage == "lowpass") {
    leveler::lowpass::Lowpass lp(48000, channels);
    for (std::size_t i = 0; i < in.size(); i += channels) {
      ++lp.frames_fed;
      lp.process_frame(std::span(in).subspan(i, channels), out);
    }
    while (lp.frames_out < lp.frames_fed) lp.process_frame(zero, out);
  } else if (stage == "gate") {
    leveler::gate::Gate g(s, 48000, channels);
    for (std::size_t i = 0; i < in.size(); i += channels) {
      ++g.frames_fed;
      g.process_frame(std::span(in).subspan(i, channels), out);
    }
    while (g.frames_out < g.frames_fed) g.process_frame(zero, out);
  } else {
    leveler::limiter::Limiter l(48000, channels, -1.0, 100.0, false);
    l.process(in, out);
    l.flush(out);
  }
  return out;
}

TEST(LevelerReference, StagesMatchNumpy) {
  for (const std::string stage : {"highpass", "lowpass", "gate", "limiter"}) {
    for (std::size_t channels : {1u, 2u}) {
      for (std::size_t frames : {0u, 1u, 63u, 64u, 2100u}) {
        SCOPED_TRACE(stage + ", " + std::to_string(channels) + " channels, " + std::to_string(frames) + " frames");
        const auto in = signal(frames, channels);
        const auto want = reference(stage, channels, in);
        const auto got = ours(stage, channels, in);
        ASSERT_EQ(got.size(), in.size());
        ASSERT_EQ(want.size(), in.size());
        double worst = 0;
        // 1e-6 of full scale; the limiter's box sum is kept in another order.
        for (std::size_t i = 0; i < got.size(); ++i)
          worst = std::max(worst, std::fabs(double(got[i]) - want[i]) / std::max(1.0, std::fabs(double(want[i]))));
        // The limiter divides by an envelope whose box sum is kept in another order: a few more ulps.
        EXPECT_LE(worst, stage == "limiter" ? 2e-6 : 1e-6);
      }
    }
  }
}

}  // namespace
