// The audio decoder pipe beside the same FFmpeg command writing to
// /dev/null: one hour of AAC to 16 kHz mono float, median of five runs of
// each, taken in turn, and their ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "media/ffmpeg.hpp"
#include "media/stream.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string program(const char* name) { return platform::process::find_program(name).value_or(name).string(); }

bool run(const std::vector<std::string>& args) {
  platform::process::Command c;
  c.program = program("ffmpeg");
  c.args = args;
  auto child = platform::process::spawn(c);
  return child && child->wait().value_or(platform::process::ExitStatus{1, 0}).success();
}

struct HourOfAac {
  fs::path dir;
  fs::path file;
  bool made = false;
  HourOfAac() {
    std::string pattern = (fs::temp_directory_path() / "kivo-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    file = dir / "hour.m4a";
    made = run({"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000:duration=3600", "-ac", "2", "-c:a", "aac", "-b:a", "128k",
                file.string()});
  }
  ~HourOfAac() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_AudioDecoderHourBesideFfmpeg(benchmark::State& state) {
  static HourOfAac hour;
  if (!hour.made) {
    state.SkipWithError("FFmpeg could not make the hour of AAC");
    return;
  }
  const fs::path ffmpeg = program("ffmpeg");
  for (auto _ : state) {
    std::vector<double> ours, plain;
    for (int round = 0; round < 5; ++round) {
      auto start = Clock::now();
      auto decoder = media::stream::AudioDecoder::spawn(ffmpeg, hour.file, 16000, 1, 0, false, std::nullopt);
      if (!decoder) {
        state.SkipWithError(decoder.error().c_str());
        return;
      }
      std::vector<float> samples;
      std::size_t total = 0;
      while (true) {
        auto got = decoder->read(samples, 16000);
        if (!got || !*got) break;
        total += samples.size();
      }
      benchmark::DoNotOptimize(total);
      (void)std::move(*decoder).finish();
      ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());

      start = Clock::now();
      std::vector<std::string> args = {"-hide_banner", "-nostdin", "-y", "-loglevel", "error"};
      auto rest = media::stream::AudioDecoder::arguments(hour.file, 16000, 1, 0, false, std::nullopt);
      rest.back() = "/dev/null";
      args.insert(args.end(), rest.begin(), rest.end());
      run(args);
      plain.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["decoder_s"] = median(ours);
    state.counters["ffmpeg_s"] = median(plain);
    state.counters["ratio"] = median(ours) / median(plain);
  }
}
BENCHMARK(BM_AudioDecoderHourBesideFfmpeg)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
