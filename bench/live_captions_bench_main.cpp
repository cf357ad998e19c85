// kivo_live_captions_bench: a microphone session of live captions on a
// private sound server's monitor, with the scripted tiny speech model, beside
// the sound server's own recorder and FFmpeg's pulse input in the same run.
//
// Onset: tone bursts at random times into the null output. Ours is the time
// from the burst to its caption in the transcript, less the wait for its
// block (the audio from the burst to the end of the 4-second block it falls
// in); parec's is the time from the same kind of burst to its first loud
// sample. Goal: ours ≤ parec + inference + 0.2 s.
// CPU: CPU seconds (this process and its children) per audio second of a
// session on a steady tone, once with the model and once with a transcriber
// that does nothing (the difference is the model's own time, its worker
// pool's included), beside FFmpeg's pulse input to /dev/null for the same
// length. Goal: the session without the model ≤ 1.5 × FFmpeg.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>

#include "captions/live_audio.hpp"
#include "captions/live_fixture.hpp"
#include "captions/whisper.hpp"
#include "media/ffmpeg.hpp"
#include "support/sound_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace captions;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double all_cpu() { return cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN); }

std::size_t first_loud(const std::vector<float>& samples, std::size_t limit) {
  for (std::size_t i = 0; i < std::min(limit, samples.size()); ++i) {
    if (std::fabs(samples[i]) > 0.05f) return i;
  }
  return SIZE_MAX;
}

// What the session's transcriber saw: per loud block, where its sound began
// and how long the model took.
struct Seen {
  std::mutex mutex;
  std::vector<std::pair<std::size_t, double>> loud_blocks;  // onset sample, inference seconds
};

struct Session {
  std::shared_ptr<live::LiveSession> session = std::make_shared<live::LiveSession>(false, live::Environment{});
  std::filesystem::path transcript;
};

// A microphone session on the monitor, built as the live start builds it.
bool start(Session& s, const std::filesystem::path& ffmpeg, const std::filesystem::path& folder,
           std::shared_ptr<whisper::Model> model, std::shared_ptr<Seen> seen) {
  // Without a model: every block is taken and answered with nothing.
  auto capture = media::capture::start_microphone(ffmpeg, test_support::SoundServer::monitor);
  if (!capture) {
    std::fprintf(stderr, "capture: %s\n", capture.error().c_str());
    return false;
  }
  core::blocking::CancelToken stop;
  live::RunningSession running;
  running.stop = stop;
  running.source = capture->control();
  auto buffer = std::make_shared<live::CaptureBuffer>();
  live::LoopInputs in;
  in.pump = std::thread(live::capture_pump, std::move(*capture), stop, s.session->pause_flag(), s.session->gate(), buffer);
  in.transcriber = [model, seen](std::vector<float> samples, const core::blocking::CancelToken& token) {
    const std::size_t onset = first_loud(samples, samples.size());
    const auto t0 = Clock::now();
    auto source = audio::SampleSource::from_samples(std::move(samples));
    core::Result<transcribe::Transcription> result = transcribe::Transcription{};
    if (model) result = transcribe::transcribe(*model, source, {}, [](double) {}, token);
    std::lock_guard lock(seen->mutex);
    if (onset != SIZE_MAX) seen->loud_blocks.emplace_back(onset, seconds(Clock::now() - t0));
    return result;
  };
  auto spoken = live::CaptionOutput::open(folder, "", std::make_shared<std::atomic<bool>>(true), std::nullopt, nullptr, 0);
  if (!spoken) return false;
  in.spoken = std::move(*spoken);
  in.session = s.session;
  in.stop = stop;
  in.buffer = buffer;
  in.source = running.source;
  in.ended = running.ended;
  running.transcription = std::thread(live::transcription_loop, std::move(in));
  s.session->set_running(std::move(running));
  s.transcript = folder / "transcript.txt";
  return true;
}

std::uintmax_t size_of(const std::filesystem::path& p) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

}  // namespace

int main() {
  test_support::SoundServer sound;
  if (!sound.available()) {
    std::printf("skipped: no sound server: %s\n", sound.why_not().c_str());
    return 0;
  }
  auto tools = media::ffmpeg::auto_search();
  if (!tools) {
    std::printf("skipped: %s\n", tools.error().c_str());
    return 0;
  }
  test_support::TempDir dir;
  captions_test::install_scripted_whisper(dir / "models", "tiny.en");
  auto loaded = whisper::load_model(dir / "models" / "whisper-tiny.en", {.threads = 4});
  if (!loaded) {
    std::printf("model: %s\n", loaded.error().c_str());
    return 1;
  }
  auto model = std::make_shared<whisper::Model>(std::move(*loaded));
  if (!test_support::make_tone(dir / "burst.wav", 1000, 0.6) || !test_support::make_tone(dir / "steady.wav", 1000, 40)) {
    std::printf("FFmpeg could not make the tones\n");
    return 1;
  }
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> gap(4.5, 8.5);
  constexpr int kBursts = 6;

  // parec's onset delay: from starting a burst to its first loud sample.
  std::vector<double> parec;
  {
    platform::process::Command c;
    c.program = "parec";
    c.args = {"-d", test_support::SoundServer::monitor, "--raw", "--format=float32le", "--rate=16000", "--channels=1",
              "--latency-msec=10"};
    c.out = platform::process::Stream::pipe;
    auto rec = platform::process::spawn(c);
    if (!rec) {
      std::printf("parec: %s\n", rec.error().message().c_str());
      return 1;
    }
    std::vector<char> bytes(3200);
    const auto drain_until = [&](Clock::time_point until) {
      while (Clock::now() < until) (void)rec->out.read_for(bytes, 50ms);
    };
    drain_until(Clock::now() + 1s);
    for (int i = 0; i < kBursts; ++i) {
      const auto spawned = Clock::now();
      auto player = sound.play(dir / "burst.wav");
      bool heard = false;
      while (!heard && Clock::now() - spawned < 5s) {
        auto n = rec->out.read_for(bytes, 100ms);
        if (!n || *n == 0) continue;
        const auto* f = reinterpret_cast<const float*>(bytes.data());
        for (std::size_t k = 0; k < *n / 4; ++k) heard = heard || std::fabs(f[k]) > 0.05f;
        if (heard) parec.push_back(seconds(Clock::now() - spawned));
      }
      (void)player.wait();
      drain_until(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gap(rng) / 4)));
    }
    rec->terminate();
  }

  // Ours: bursts into a running session; the caption's arrival in the transcript.
  std::vector<double> ours, inference;
  {
    auto seen = std::make_shared<Seen>();
    Session s;
    std::filesystem::create_directories(dir / "onset");
    if (!start(s, tools->ffmpeg_path, dir / "onset", model, seen)) return 1;
    std::this_thread::sleep_for(1500ms);
    for (int i = 0; i < kBursts; ++i) {
      std::this_thread::sleep_for(std::chrono::duration<double>(gap(rng)));
      const std::size_t lines_before = [&] {
        std::lock_guard lock(seen->mutex);
        return seen->loud_blocks.size();
      }();
      const auto before = size_of(s.transcript);
      const auto spawned = Clock::now();
      auto player = sound.play(dir / "burst.wav");
      while (size_of(s.transcript) == before && Clock::now() - spawned < 30s) std::this_thread::sleep_for(2ms);
      const double arrived = seconds(Clock::now() - spawned);
      (void)player.wait();
      std::lock_guard lock(seen->mutex);
      if (seen->loud_blocks.size() <= lines_before) continue;
      const auto [onset, took] = seen->loud_blocks[lines_before];
      const double wait_for_block = static_cast<double>(live::block_samples - onset) / 16000.0;
      ours.push_back(arrived - wait_for_block);
      inference.push_back(took);
    }
    s.session->stop();
  }

  // CPU per audio second on a steady tone: the session with and without the model, then FFmpeg.
  constexpr double kSeconds = 24;
  auto player = sound.play(dir / "steady.wav");
  const auto session_cpu = [&](std::shared_ptr<whisper::Model> with, const char* name) {
    auto seen = std::make_shared<Seen>();
    Session s;
    std::filesystem::create_directories(dir / name);
    const double before = all_cpu();
    if (!start(s, tools->ffmpeg_path, dir / name, std::move(with), seen)) return std::nan("");
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    s.session->stop();
    return all_cpu() - before;
  };
  const double with_model = session_cpu(model, "cpu-model");
  const double pipeline = session_cpu(nullptr, "cpu-pipeline");
  platform::process::Command c;
  c.program = tools->ffmpeg_path;
  c.args = {"-hide_banner", "-nostdin", "-loglevel", "error", "-f", "pulse", "-i", test_support::SoundServer::monitor,
            "-t", std::to_string(static_cast<int>(kSeconds)), "-ac", "1", "-ar", "16000", "-f", "f32le", "-"};
  const double children_before = cpu_seconds(RUSAGE_CHILDREN);
  if (auto child = platform::process::spawn(c)) (void)child->wait();
  const double ffmpeg_cpu = cpu_seconds(RUSAGE_CHILDREN) - children_before;

  const double o = median(ours), p = median(parec), inf = median(inference);
  std::printf("onset to caption less the block wait: ours %.3f s (median of %zu), parec onset %.3f s (median of %zu), "
              "inference %.3f s\n",
              o, ours.size(), p, parec.size(), inf);
  std::printf("  goal: ours <= parec + inference + 0.2 s = %.3f s: %s\n", p + inf + 0.2,
              o <= p + inf + 0.2 ? "met" : "NOT met");
  const double ours_rate = pipeline / kSeconds, ffmpeg_rate = ffmpeg_cpu / kSeconds;
  std::printf("CPU per audio second: session %.4f s with the model, %.4f s without it (model %.4f s), "
              "ffmpeg -f pulse %.4f s, ratio %.2f\n",
              with_model / kSeconds, ours_rate, (with_model - pipeline) / kSeconds, ffmpeg_rate,
              ours_rate / ffmpeg_rate);
  std::printf("  goal: ratio <= 1.5: %s\n", ours_rate <= 1.5 * ffmpeg_rate ? "met" : "NOT met");
  return 0;
}
