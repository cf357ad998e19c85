#include "media/app_audio.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <system_error>

#include "core/text.hpp"
#include "platform/sound.hpp"
#include "platform/system.hpp"

namespace media::app_audio {

namespace {

using Clock = std::chrono::steady_clock;

// 0.3 s and 0.1 s of 48 kHz frames: how far behind the clock the samples may
// fall before silence is added, and how far behind the filling leaves them.
constexpr std::uint64_t gap_allowed = 14'400;
constexpr std::uint64_t gap_slack = 4'800;
// How long one wait for the sound server lasts, so the stop flag is seen soon.
constexpr std::chrono::milliseconds wake_step{100};

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_space(char32_t c) {
  switch (c) {
    case U' ':
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool same_exe(std::string_view a, std::string_view b) { return core::text::ascii_lower(a) == core::text::ascii_lower(b); }

}  // namespace

// ---------------------------------------------------------------------------
// Listing and resolving

std::string clean_title(std::string_view raw) {
  const auto decoded = core::text::decode_utf8(core::text::lossy_utf8(raw));
  if (!decoded) return {};
  std::u32string kept;
  for (char32_t c : *decoded) {
    if (is_control(c)) continue;
    if (kept.size() == max_title_chars) break;
    kept += c;
  }
  std::size_t first = 0;
  std::size_t last = kept.size();
  while (first < last && is_space(kept[first])) ++first;
  while (last > first && is_space(kept[last - 1])) --last;
  return core::text::encode_utf8(std::u32string_view(kept).substr(first, last - first));
}

std::vector<AppWindow> select_applications(const std::vector<platform::app_windows::TopWindow>& windows,
                                           std::uint32_t own_pid,
                                           const std::function<std::string(std::uint32_t)>& image_name) {
  std::vector<AppWindow> apps;
  for (const auto& window : windows) {
    if (apps.size() == max_applications) break;
    if (window.pid == 0 || window.pid == own_pid) continue;
    std::string title = clean_title(window.title);
    if (title.empty()) continue;
    std::string exe = image_name(window.pid);
    if (exe.empty()) continue;
    apps.push_back(AppWindow{std::move(exe), std::move(title), window.pid});
  }
  std::stable_sort(apps.begin(), apps.end(), [](const AppWindow& a, const AppWindow& b) {
    const std::string la = core::text::ascii_lower(a.exe);
    const std::string lb = core::text::ascii_lower(b.exe);
    if (la != lb) return la < lb;
    return a.title < b.title;
  });
  return apps;
}

std::string process_image_name(std::uint32_t pid) {
  return core::text::lossy_utf8(platform::system::process_image_name(pid));
}

core::Result<std::vector<AppWindow>> list_applications() {
  auto windows = platform::app_windows::list_top_windows();
  if (!windows) return core::fail("Cannot list windows: " + windows.error());
  return select_applications(*windows, platform::system::process_id(), process_image_name);
}

core::Result<AppWindow> pick_application(const std::vector<AppWindow>& apps, std::string_view exe,
                                         std::string_view title) {
  for (const auto& app : apps) {
    if (same_exe(app.exe, exe) && app.title == title) return app;
  }
  for (const auto& app : apps) {
    if (same_exe(app.exe, exe)) return app;
  }
  return core::fail("No " + std::string(exe) + " window is open. Start the application, then refresh the list.");
}

core::Result<AppWindow> find_application(std::string_view exe, std::string_view title) {
  if (core::text::trim(exe).empty()) return core::fail("Choose an application");
  auto apps = list_applications();
  if (!apps) return core::fail(apps.error());
  return pick_application(*apps, exe, title);
}

// ---------------------------------------------------------------------------
// 48 kHz to 16 kHz

const std::array<float, Resampler::taps>& Resampler::coefficients() {
  static const std::array<float, taps> table = [] {
    std::array<double, taps> wide{};
    double sum = 0.0;
    constexpr double cutoff = 7.0 / 24.0;  // 7 kHz of 24 kHz
    for (std::size_t n = 0; n < taps; ++n) {
      const double x = static_cast<double>(n) - 31.0;
      const double sinc = x == 0.0 ? cutoff : std::sin(x * std::numbers::pi * cutoff) / (x * std::numbers::pi);
      const double phase = 2.0 * std::numbers::pi * static_cast<double>(n) / 62.0;
      const double window = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase);
      wide[n] = window * sinc;
      sum += wide[n];
    }
    std::array<float, taps> out{};
    for (std::size_t n = 0; n < taps; ++n) out[n] = static_cast<float>(wide[n] / sum);
    return out;
  }();
  return table;
}

void Resampler::push(float sample) {
  ring_[position_] = sample;
  position_ = (position_ + 1) % taps;
  phase_ = (phase_ + 1) % 3;
  if (phase_ != 0) return;
  const auto& c = coefficients();
  float sum = -0.0f;
  for (std::size_t k = 0; k < taps; ++k) sum += ring_[(position_ + k) % taps] * c[taps - 1 - k];
  output_.push_back(std::clamp(sum, -1.0f, 1.0f));
}

std::uint64_t gap_frames(std::chrono::steady_clock::duration elapsed, std::uint64_t accounted) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (!(seconds > 0.0)) return 0;
  const double frames = seconds * platform::sound::ProcessLoopback::rate;
  const std::uint64_t expected =
      frames >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(frames);  // saturating
  if (accounted >= expected || expected - accounted <= gap_allowed) return 0;
  return expected - accounted - gap_slack;
}

// ---------------------------------------------------------------------------
// The capture thread

void capture_thread(ThreadInput input) {
  using Failure = platform::sound::ProcessLoopback::OpenFailure::Kind;
  auto opened = platform::sound::ProcessLoopback::open(input.pid, open_timeout);
  if (!opened) {
    std::string text;
    switch (opened.error().kind) {
      case Failure::no_process:
        text = "The application is no longer running";
        break;
      case Failure::no_server:
        text = "Cannot capture application audio (" + opened.error().detail +
               "). It needs a running sound server (PulseAudio or PipeWire).";
        break;
      case Failure::timed_out:
        text = "The sound server did not open the application audio in time";
        break;
    }
    input.ready.send(std::unexpected(std::move(text)));
    return;
  }
  // A starter that gave up no longer listens; the capture still runs until
  // the stop flag is set.
  input.ready.send(ReadyMessage{});
  input.ready.close();

  platform::sound::ProcessLoopback loopback = std::move(*opened);
  Resampler resampler;
  resampler.output().reserve(2 * capture::block_samples);
  const auto start = Clock::now();
  std::uint64_t accounted = 0;
  std::vector<float> frames;
  std::optional<std::string> failure;

  while (!input.stop->load()) {
    frames.clear();
    auto woke = loopback.wait(frames, wake_step);
    const std::size_t count = frames.size() / platform::sound::ProcessLoopback::channels;
    for (std::size_t i = 0; i < count; ++i) {
      const float mono = (frames[2 * i] + frames[2 * i + 1]) * 0.5f;
      resampler.push(std::isfinite(mono) ? mono : 0.0f);
    }
    accounted += count;
    if (!woke) {
      failure = "Application audio stopped: " + woke.error();
      break;
    }
    if (woke->process_ended) {
      failure = "The application closed";
      break;
    }
    const std::uint64_t gap = gap_frames(Clock::now() - start, accounted);
    for (std::uint64_t i = 0; i < gap; ++i) resampler.push(0.0f);
    accounted += gap;

    auto& out = resampler.output();
    std::size_t taken = 0;
    while (out.size() - taken >= capture::block_samples) {
      const auto first = out.begin() + static_cast<std::ptrdiff_t>(taken);
      // A reader that has gone away drops the block; the owner ends the loop.
      (void)input.blocks.send(capture::Block(first, first + capture::block_samples));
      taken += capture::block_samples;
    }
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(taken));
  }
  if (failure) (void)input.blocks.send(std::unexpected(std::move(*failure)));
}

core::Result<capture::AudioCapture> start_application_capture(std::uint32_t pid) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [block_tx, block_rx] = core::blocking::make_channel<capture::BlockMessage>();
  auto [ready_tx, ready_rx] = core::blocking::make_channel<ReadyMessage>();
  std::thread thread;
  try {
    thread = std::thread([input = ThreadInput{std::move(ready_tx), std::move(block_tx), stop, pid}]() mutable {
      ::pthread_setname_np(::pthread_self(), "app-audio");
      capture_thread(std::move(input));
    });
  } catch (const std::system_error& e) {
    return core::fail(e.code().message());
  }

  auto ready = ready_rx.recv_until(Clock::now() + start_timeout);
  if (ready && *ready) {
    return capture::AudioCapture(capture::CaptureHandle::for_thread(stop, std::move(thread)), std::move(block_rx));
  }
  if (ready) {
    thread.join();
    return core::fail(ready->error());
  }
  if (ready.error() == core::blocking::RecvError::disconnected) {
    thread.join();  // it ended without a word
    return core::fail("The sound server did not open the application audio in time");
  }
  // No answer: the thread notices the flag once the server call it waits on
  // returns (each has its own limit), and ends by itself.
  stop->store(true);
  thread.detach();
  return core::fail("The sound server did not open the application audio in time");
}

}  // namespace media::app_audio
