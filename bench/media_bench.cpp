// FFmpeg layer costs: probing many small files, and what the progress runner
// adds to an encode compared with the same plain FFmpeg command line.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media/ffmpeg.hpp"
#include "media/probe.hpp"
#include "platform/desktop.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;

std::string program(const char* name) { return platform::process::find_program(name).value_or(name).string(); }

bool run(const std::string& prog, const std::vector<std::string>& args) {
  platform::process::Command c;
  c.program = prog;
  c.args = args;
  auto child = platform::process::spawn(c);
  return child && child->wait().value_or(platform::process::ExitStatus{1, 0}).success();
}

// 100 copies of a one-second clip with sound, made once.
struct Corpus {
  fs::path dir;
  std::vector<fs::path> files;
  Corpus() {
    std::string pattern = (fs::temp_directory_path() / "kivo-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    const fs::path first = dir / "clip-0.mp4";
    run(program("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=160x120:d=1:r=25",
                            "-f", "lavfi", "-i", "sine=d=1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                            "-shortest", first.string()});
    files.push_back(first);
    for (int i = 1; i < 100; ++i) {
      files.push_back(dir / ("clip-" + std::to_string(i) + ".mp4"));
      fs::copy_file(first, files.back(), fs::copy_options::overwrite_existing);
    }
  }
  ~Corpus() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_Probe100Files(benchmark::State& state) {
  const fs::path ffprobe = program("ffprobe");
  for (auto _ : state) {
    for (const auto& f : corpus().files) {
      auto s = media::ffmpeg::probe(ffprobe, f);
      if (!s) state.SkipWithError(s.error().c_str());
      benchmark::DoNotOptimize(s);
    }
  }
  state.counters["files/s"] = benchmark::Counter(100.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Probe100Files)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same ffprobe command line, started and read plainly.
void BM_Probe100FilesPlain(benchmark::State& state) {
  const std::string ffprobe = program("ffprobe");
  for (auto _ : state) {
    for (const auto& f : corpus().files) {
      platform::process::Command c;
      c.program = ffprobe;
      c.args = {"-hide_banner", "-loglevel", "error", "-print_format", "json", "-show_format", "-show_streams", f.string()};
      c.out = platform::process::Stream::pipe;
      auto child = platform::process::spawn(c);
      auto text = platform::process::read_all(child->out);
      benchmark::DoNotOptimize(text);
      (void)child->wait();
    }
  }
  state.counters["files/s"] = benchmark::Counter(100.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Probe100FilesPlain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

const std::vector<std::string> encode_args = {"-f", "lavfi", "-i", "testsrc=s=640x360:d=10:r=30", "-c:v", "libx264",
                                              "-preset", "ultrafast", "out.mkv"};

void BM_EncodeWithProgress(benchmark::State& state) {
  const fs::path ffmpeg = program("ffmpeg");
  std::size_t events = 0;
  for (auto _ : state) {
    auto r = media::ffmpeg::run_with_progress(ffmpeg, corpus().dir, encode_args, true, 10.0,
                                              [&](const media::ffmpeg::ProgressEvent&) { ++events; }, {});
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EncodeWithProgress)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_EncodePlain(benchmark::State& state) {
  const std::string ffmpeg = program("ffmpeg");
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-y", "-loglevel", "error"};
  args.insert(args.end(), encode_args.begin(), encode_args.end());
  args.back() = (corpus().dir / "plain.mkv").string();
  for (auto _ : state) {
    if (!run(ffmpeg, args)) state.SkipWithError("ffmpeg failed");
  }
}
BENCHMARK(BM_EncodePlain)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
