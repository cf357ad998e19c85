// kivo_leveler_bench: the leveler's Process beside FFmpeg's two-pass loudnorm
// on a generated 10-minute stereo file, both measured by FFmpeg's ebur128;
// the chain's speed in samples per second per core (scalar and 8-lane); the
// peak memory of a run.
//
// `kivo_leveler_bench --level <file> <folder>` levels one file with the
// default options and prints the written path (a failure: its sentence on
// standard error, status 1).
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/paths.hpp"
#include "leveler/dsp.hpp"
#include "leveler/tasks.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path ffmpeg() { return platform::process::find_program("ffmpeg").value_or("/usr/bin/ffmpeg"); }

struct Ran {
  bool ok = false;
  std::string err;
};

Ran run_ffmpeg(std::vector<std::string> args) {
  platform::process::Command c;
  c.program = ffmpeg();
  c.args = {"-hide_banner", "-nostdin", "-nostats", "-y"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.err = platform::process::Stream::pipe;
  auto child = platform::process::spawn(c);
  if (!child) return {};
  auto err = platform::process::read_all(child->err);
  auto status = child->wait();
  return {status && status->success(), err.value_or("")};
}

struct Loudness {
  double i = NAN, tp = NAN;
};

Loudness ebur128(const fs::path& file) {
  auto r = run_ffmpeg({"-i", "file:" + file.string(), "-af", "ebur128=peak=true", "-f", "null", "-"});
  Loudness l;
  auto tail = r.err.substr(std::min(r.err.size(), r.err.rfind("Summary:")));
  std::smatch m;
  if (std::regex_search(tail, m, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)"))) l.i = std::stod(m[1]);
  if (std::regex_search(tail, m, std::regex(R"(Peak:\s+(-?[0-9.]+) dBFS)"))) l.tp = std::stod(m[1]);
  return l;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Pink noise whose level steps between loud, quiet and silent stretches.
bool make_source(const fs::path& file, int seconds) {
  const std::string source = "anoisesrc=c=pink:r=48000:a=0.4:d=" + std::to_string(seconds) +
                             ",volume='if(lt(mod(t,20),8),1,if(lt(mod(t,20),16),0.08,0))':eval=frame";
  return run_ffmpeg({"-loglevel", "error", "-f", "lavfi", "-i", source, "-ac", "2", "file:" + file.string()}).ok;
}

double chain_rate(bool vector) {
  const leveler::Settings s = leveler::Settings{}.normalized();
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> block(8192 * 2);
  for (float& x : block) x = d(gen);
  leveler::Chain chain(s, 48000, 2);
  leveler::limiter::Limiter limiter(48000, 2, s.ceilingDbtp, s.limiterReleaseMs, vector);
  std::vector<float> out, limited;
  const int blocks = 60 * 48000 / 8192;  // one minute
  const auto start = Clock::now();
  for (int b = 0; b < blocks; ++b) {
    out.clear();
    chain.process(block, out);
    for (float& x : out) x *= 1.5f;  // a gain that makes the limiter work
    limited.clear();
    limiter.process(out, limited);
  }
  return static_cast<double>(blocks) * 8192 * 2 / seconds_since(start);
}

int level(const fs::path& file, const fs::path& folder) {
  const fs::path data = core::paths::data_dir();
  auto written = leveler::tasks::level_file(data, file, folder, leveler::Settings{}.normalized(), nullptr, {});
  if (!written) {
    std::cerr << written.error() << "\n";
    return 1;
  }
  std::cout << written->string() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--level") return level(argv[2], argv[3]);
  const bool long_run = argc == 2 && std::string(argv[1]) == "--long";
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path() / ("kivo-leveler-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Remove {
    fs::path p;
    ~Remove() {
      std::error_code e;
      fs::remove_all(p, e);
    }
  } remove{dir};

  std::printf("chain + gain + limiter, one core: scalar %.1f M samples/s, 8-lane %.1f M samples/s%s\n",
              chain_rate(false) / 1e6, chain_rate(true) / 1e6,
              leveler::truepeak::cpu_has_vector_path() ? "" : " (no AVX2/FMA here: both scalar)");

  const fs::path source = dir / "program.wav";
  if (!make_source(source, 600)) {
    std::cerr << "could not make the source\n";
    return 1;
  }
  const double target = -14.0, ceiling = -1.0;
  leveler::Settings s;
  s.format = leveler::OutputFormat::wav;
  auto t0 = Clock::now();
  auto ours = leveler::tasks::level_file(dir, source, dir / "ours", s.normalized(), nullptr, {});
  const double ours_s = seconds_since(t0);
  if (!ours) {
    std::cerr << ours.error() << "\n";
    return 1;
  }
  const long rss10 = peak_rss_kib();

  t0 = Clock::now();
  auto pass1 = run_ffmpeg({"-i", "file:" + source.string(), "-af", "loudnorm=I=-14:TP=-1:LRA=11:print_format=json",
                           "-f", "null", "-"});
  const double pass1_s = seconds_since(t0);
  const auto brace = pass1.err.rfind('{');
  auto doc = core::json::parse(brace == std::string::npos ? "" : pass1.err.substr(brace));
  if (!doc) {
    std::cerr << "loudnorm pass 1 printed no figures\n";
    return 1;
  }
  const auto& j = doc->root();
  const std::string filter =
      "loudnorm=I=-14:TP=-1:LRA=11:linear=true:measured_I=" + j["input_i"].get<std::string>() +
      ":measured_TP=" + j["input_tp"].get<std::string>() + ":measured_LRA=" + j["input_lra"].get<std::string>() +
      ":measured_thresh=" + j["input_thresh"].get<std::string>() + ":offset=" + j["target_offset"].get<std::string>();
  const fs::path theirs = dir / "loudnorm.wav";
  run_ffmpeg({"-loglevel", "error", "-i", "file:" + source.string(), "-af", filter, "-ar", "48000", "-c:a", "pcm_s24le",
              "file:" + theirs.string()});
  const double loudnorm_s = seconds_since(t0);

  const Loudness a = ebur128(*ours), b = ebur128(theirs);
  std::printf("10-minute stereo 48 kHz, Process to WAV: %.1f s; loudnorm two passes: %.1f s (pass 1 %.1f s); "
              "ratio %.2f\n",
              ours_s, loudnorm_s, pass1_s, ours_s / loudnorm_s);
  std::printf("|I - target|: ours %.2f LU, loudnorm %.2f LU; peak over ceiling: ours %.2f dB, loudnorm %.2f dB\n",
              std::abs(a.i - target), std::abs(b.i - target), std::max(a.tp - ceiling, 0.0),
              std::max(b.tp - ceiling, 0.0));
  std::printf("peak RSS after the 10-minute run: %ld KiB\n", rss10);
  if (long_run) {
    const fs::path hour = dir / "hour.wav";
    if (make_source(hour, 3600)) {
      auto r = leveler::tasks::level_file(dir, hour, dir / "ours", s.normalized(), nullptr, {});
      std::printf("peak RSS after the 60-minute run: %ld KiB%s\n", peak_rss_kib(), r ? "" : " (the run failed)");
    }
  }
  return 0;
}
