// kivo_whisper_bench: the speech engine's encoder window and decoder token
// on base.en shapes (random f32 weights in a real model folder), beside the
// OpenBLAS floor of the same products measured in the same run.
//
// Figures: medians of at least five rounds after a warm-up, each round
// measuring ours and the floors in turn. The reference times of an earlier
// host are scaled by this host's floors, so the ratios compare like with like.
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "captions/model_fixture.hpp"
#include "captions/whisper.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;
constexpr double kReferenceEncoderMs = 176.0, kReferenceEncoderFloorMs = 64.8;
constexpr double kReferenceTokenMs = 1.90, kReferenceTokenFloorMs = 0.89;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<float> uniform(std::size_t n, std::mt19937_64& rng) {
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  std::vector<float> v(n);
  for (auto& x : v) x = dist(rng);
  return v;
}

// The median time of one M×K · K×N product over 100 calls after 5 warm-ups.
double sgemm_ms(int m, int k, int n, std::mt19937_64& rng) {
  const auto a = uniform(static_cast<std::size_t>(m) * k, rng), b = uniform(static_cast<std::size_t>(k) * n, rng);
  std::vector<float> c(static_cast<std::size_t>(m) * n);
  std::vector<double> times;
  for (int i = 0; i < 105; ++i) {
    const auto t = Clock::now();
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1.0f, a.data(), k, b.data(), n, 0.0f, c.data(), n);
    if (i >= 5) times.push_back(ms_since(t));
  }
  return median(times);
}

// The median time of one M×K matrix times a vector over 200 calls after 5
// warm-ups, on one repeated matrix.
double sgemv_ms(int m, int k, std::mt19937_64& rng) {
  const auto a = uniform(static_cast<std::size_t>(m) * k, rng), x = uniform(static_cast<std::size_t>(k), rng);
  std::vector<float> y(static_cast<std::size_t>(m));
  std::vector<double> times;
  for (int i = 0; i < 205; ++i) {
    const auto t = Clock::now();
    cblas_sgemv(CblasRowMajor, CblasNoTrans, m, k, 1.0f, a.data(), k, x.data(), 1, 0.0f, y.data(), 1);
    if (i >= 5) times.push_back(ms_since(t));
  }
  return median(times);
}

double encoder_floor(std::mt19937_64& rng) {
  return 6 * (4 * sgemm_ms(1500, 512, 512, rng) + sgemm_ms(1500, 512, 2048, rng) + sgemm_ms(1500, 2048, 512, rng)) +
         sgemm_ms(3000, 240, 512, rng) + sgemm_ms(1500, 1536, 512, rng);
}

double token_floor(std::mt19937_64& rng) {
  return 6 * (6 * sgemv_ms(512, 512, rng) + sgemv_ms(2048, 512, rng) + sgemv_ms(512, 2048, rng)) +
         sgemv_ms(51864, 512, rng);
}

int stop(const std::string& what) {
  std::fprintf(stderr, "kivo_whisper_bench: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // 15 threads unless a count is given (for comparing counts on one host).
  const int kThreads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "kivo-whisper-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return stop("no temporary folder");
  const fs::path dir = pattern;
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};

  // base.en: 80 mels, width 512, 8 heads, 6 + 6 layers, 51,864 tokens.
  captions_test::Spec spec;
  spec.mels = 80;
  spec.d = 512;
  spec.encoder_heads = spec.decoder_heads = 8;
  spec.encoder_layers = spec.decoder_layers = 6;
  spec.english_text_tokens = 51864 - 1510;
  captions_test::write_model(dir / "base.en", spec, captions_test::random_weights(spec, 1));
  auto model = captions::whisper::load_model(dir / "base.en", {.threads = static_cast<std::size_t>(kThreads)});
  if (!model) return stop(model.error());
  if (model->config.vocab_size != 51864) return stop("the model does not have base.en's vocabulary");

  std::mt19937_64 rng(2);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> audio(480000);
  for (auto& s : audio) s = noise(rng);
  auto features = model->mel.log_mel(audio, model->runner());
  if (!features) return stop(features.error());

  const auto encoder_ms = [&]() -> double {
    const auto t = Clock::now();
    auto encoded = model->encode(*features);
    if (!encoded || !model->set_cross_kv(*encoded)) std::exit(stop("the encoder failed"));
    return ms_since(t);
  };
  const auto token_ms = [&]() -> double {
    model->clear_kv_cache();
    const auto t = Clock::now();
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::uint32_t token[] = {i * 97 % 50000};
      auto hidden = model->decode(token);
      if (!hidden) std::exit(stop(hidden.error()));
      auto logits = model->logits_at(*hidden, 0);
      if (!logits) std::exit(stop(logits.error()));
    }
    return ms_since(t) / 256;
  };

  // "encoder" or "token" as a second argument: only ours, repeated, for a profiler.
  if (argc > 2) {
    const std::string only = argv[2];
    for (int i = 0; i < 10; ++i) std::printf("%s %.3f ms\n", only.c_str(), only == "token" ? token_ms() : encoder_ms());
    return 0;
  }

  // Warm-up, then rounds alternating ours and the floors.
  encoder_ms();
  token_ms();
  encoder_floor(rng);
  token_floor(rng);
  std::vector<double> ours_e, ours_t, floor_e, floor_t;
  for (int round = 0; round < kRounds; ++round) {
    ours_e.push_back(encoder_ms());
    ours_t.push_back(token_ms());
    floor_e.push_back(encoder_floor(rng));
    floor_t.push_back(token_floor(rng));
  }
  const double e = median(floor_e), t = median(floor_t), x_e = median(ours_e), x_t = median(ours_t);
  const double ref_e = kReferenceEncoderMs * e / kReferenceEncoderFloorMs;
  const double ref_t = kReferenceTokenMs * t / kReferenceTokenFloorMs;
  std::printf("whisper encoder: ours %.1f ms, floor %.1f ms, reference %.1f ms, ratio %.2f\n", x_e, e, ref_e, x_e / ref_e);
  std::printf("whisper token: ours %.3f ms, floor %.3f ms, reference %.3f ms, ratio %.2f\n", x_t, t, ref_t, x_t / ref_t);
  std::printf("whisper raw ratios: encoder %.2f (to %.0f ms), token %.2f (to %.2f ms)\n", x_e / kReferenceEncoderMs,
              kReferenceEncoderMs, x_t / kReferenceTokenMs, kReferenceTokenMs);
  std::printf("threads %d, rounds %d; goals: encoder ratio <= 0.8, token ratio <= 1.0\n", kThreads, kRounds);
  return 0;
}
