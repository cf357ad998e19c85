// The engine's numerics against a reference written with numpy from the same
// algorithm descriptions: log-mel features, the encoder and the logits after
// a prompt, for random-weight models stored in each float width.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "captions/model_fixture.hpp"
#include "captions/whisper.hpp"
#include "platform/process.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

namespace captions {
namespace {

using namespace std::chrono_literals;
using captions_test::Dtype;
using captions_test::Spec;

std::vector<float> read_floats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

void write_floats(const std::filesystem::path& path, const std::vector<float>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
}

// Speech-like audio: a few tones with a slow swell, and noise.
std::vector<float> test_audio(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    out[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 0.5 * t)) +
                                0.1 * std::sin(2 * M_PI * 1870 * t)) +
             noise(rng);
  }
  return out;
}

// Runs the reference; fails the test (with its output) when it does not end well within 100 s.
void run_reference(const std::filesystem::path& folder, const std::filesystem::path& audio,
                   const std::filesystem::path& out, const std::vector<std::uint32_t>& tokens) {
  platform::process::Command cmd;
  cmd.program = "/usr/bin/python3";  // Debian's, with python3-numpy
  cmd.args = {(test_support::source_dir() / "tests/captions/reference.py").string(), folder.string(), audio.string(),
              out.string()};
  for (auto t : tokens) cmd.args.push_back(std::to_string(t));
  cmd.err = platform::process::Stream::pipe;
  auto child = platform::process::spawn(std::move(cmd));
  ASSERT_TRUE(child) << child.error().message();
  auto errors = platform::process::read_all(child->err);
  auto status = child->wait_for(100s);
  ASSERT_TRUE(status && *status) << "the numpy reference did not end within 100 s";
  ASSERT_TRUE((*status)->success()) << "the numpy reference failed: " << (errors ? *errors : "");
}

double max_abs_diff(std::span<const float> a, std::span<const float> b) {
  EXPECT_EQ(a.size(), b.size());
  double worst = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - b[i]));
  return worst;
}

class Numerics : public ::testing::TestWithParam<Dtype> {};

TEST_P(Numerics, FeaturesEncoderAndLogitsMatchTheReference) {
  test_support::TempDir dir;
  Spec spec;
  spec.d = 32;
  spec.encoder_heads = 4;
  spec.decoder_heads = 4;
  spec.encoder_layers = 2;
  spec.decoder_layers = 2;
  captions_test::write_model(dir / "model", spec, captions_test::random_weights(spec, 11), GetParam());
  auto model = whisper::load_model(dir / "model", {.threads = 3});
  ASSERT_TRUE(model) << model.error();

  const auto ids = captions_test::ids_of(spec);
  const std::vector<std::uint32_t> prompt = {ids.sot, ids.timestamp(0), 5, 17, 40};
  for (const std::size_t seconds : {30u, 12u}) {
    SCOPED_TRACE(std::to_string(seconds) + " s window");
    const auto audio = test_audio(seconds * 16000, seconds);
    write_floats(dir / "audio.f32", audio);
    std::filesystem::create_directories(dir / "out");
    run_reference(dir / "model", dir / "audio.f32", dir / "out", prompt);
    if (HasFatalFailure()) return;

    auto features = model->mel.log_mel(audio, model->runner());
    ASSERT_TRUE(features);
    EXPECT_LT(max_abs_diff(features->values(), read_floats(dir / "out/mel.f32")), 2e-4);

    auto encoded = model->encode(*features);
    ASSERT_TRUE(encoded) << encoded.error();
    EXPECT_LT(max_abs_diff(encoded->values(), read_floats(dir / "out/encoder.f32")), 5e-3);

    ASSERT_TRUE(model->set_cross_kv(*encoded));
    model->clear_kv_cache();
    auto hidden = model->decode(prompt);
    ASSERT_TRUE(hidden) << hidden.error();
    auto logits = model->logits_at(*hidden, prompt.size() - 1);
    ASSERT_TRUE(logits);
    EXPECT_EQ(logits->size(), ids.vocab);
    EXPECT_LT(max_abs_diff(*logits, read_floats(dir / "out/logits.f32")), 5e-3);
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, Numerics, ::testing::Values(Dtype::f32, Dtype::f16, Dtype::bf16),
                         [](const auto& info) {
                           return std::string(info.param == Dtype::f32 ? "F32" : info.param == Dtype::f16 ? "F16" : "BF16");
                         });

TEST(Decoder, FourTokensAtOnceMatchFourOneAtATime) {
  test_support::TempDir dir;
  Spec spec;
  spec.d = 32;
  spec.decoder_layers = 2;
  captions_test::write_model(dir / "model", spec, captions_test::random_weights(spec, 5));
  auto model = whisper::load_model(dir / "model", {.threads = 2});
  ASSERT_TRUE(model) << model.error();
  auto features = model->mel.log_mel(test_audio(16000 * 5, 3));
  ASSERT_TRUE(features);
  auto audio = model->encode(*features);
  ASSERT_TRUE(audio);
  ASSERT_TRUE(model->set_cross_kv(*audio));

  const std::vector<std::uint32_t> tokens = {captions_test::ids_of(spec).sot, 7, 8, 9};
  model->clear_kv_cache();
  auto together = model->decode(tokens);
  ASSERT_TRUE(together);
  EXPECT_EQ(model->cached_length(), 4u);
  model->clear_kv_cache();
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    auto one = model->decode(std::span(tokens).subspan(i, 1));
    ASSERT_TRUE(one);
    EXPECT_EQ(model->cached_length(), i + 1);
    for (std::size_t j = 0; j < spec.d; ++j)
      EXPECT_NEAR(one->values()[j], together->values()[i * spec.d + j], 1e-4) << "token " << i << " value " << j;
  }
  // Another single token continues at position 4.
  const std::uint32_t next[] = {10};
  ASSERT_TRUE(model->decode(next));
  EXPECT_EQ(model->cached_length(), 5u);
}

TEST(Mel, SilenceAndWorkerCounts) {
  mel::MelFrontEnd front(80);
  auto silent = front.log_mel(std::vector<float>(480000, 0.0f));
  ASSERT_TRUE(silent);
  for (float v : silent->values()) ASSERT_EQ(v, -1.5f);

  const auto audio = test_audio(16000 * 17, 9);
  auto reference = front.log_mel(audio, mel::thread_runner(), 1);
  ASSERT_TRUE(reference);
  for (std::size_t workers : {3u, 7u, 8u}) {
    auto other = front.log_mel(audio, mel::thread_runner(), workers);
    ASSERT_TRUE(other);
    EXPECT_TRUE(std::equal(reference->values().begin(), reference->values().end(), other->values().begin()))
        << workers << " workers";
  }
  const auto& filters = front.mel_filters();
  ASSERT_EQ(filters.size(), 80u * 201u);
  for (std::size_t b = 0; b < 80; ++b) {
    EXPECT_EQ(filters[b * 201], 0.0f);
    for (std::size_t k = 0; k < 201; ++k) EXPECT_GE(filters[b * 201 + k], 0.0f);
  }
}

TEST(Network, PositionsAndMasks) {
  auto table = whisper::sinusoids(1500, 384);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->shape(), (tensor::Shape{1500, 384}));
  for (std::size_t j = 0; j < 192; ++j) {
    EXPECT_EQ(table->values()[j], 0.0f);
    EXPECT_EQ(table->values()[192 + j], 1.0f);
  }
  EXPECT_NEAR(table->values()[7 * 384 + 0], std::sin(7.0f), 1e-6);
  EXPECT_NEAR(table->values()[7 * 384 + 192], std::cos(7.0f), 1e-6);

  const float inf = INFINITY;
  EXPECT_EQ(whisper::causal_mask(3, 0), (std::vector<float>{0, -inf, -inf, 0, 0, -inf, 0, 0, 0}));
  EXPECT_EQ(whisper::causal_mask(2, 3), (std::vector<float>{0, 0, 0, 0, -inf, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace captions
