#include "media/capture.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

#include "core/text.hpp"
#include "media/bounded_process.hpp"
#include "media/numbers.hpp"
#include "platform/sound.hpp"

namespace media::capture {

namespace proc = platform::process;

// ---------------------------------------------------------------------------
// CaptureHandle

std::shared_ptr<CaptureHandle> CaptureHandle::for_process(proc::Child child, std::optional<ffmpeg::ErrorReader> errors,
                                                          std::optional<std::string> watched_source) {
  std::shared_ptr<CaptureHandle> handle(new CaptureHandle(Process{std::move(child), std::move(errors), {}, {}}));
  if (!watched_source) return handle;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<CaptureHandle> weak = handle;
  auto& process = std::get<Process>(handle->state_);
  process.watcher_stop = stop;
  process.watcher = std::thread([weak, stop, name = std::move(*watched_source)] {
    const auto end = platform::sound::watch_source(name, *stop, device_list_timeout);
    if (end != platform::sound::SourceWatchEnd::gone) return;
    if (auto owner = weak.lock()) owner->end_child();
  });
  return handle;
}

std::shared_ptr<CaptureHandle> CaptureHandle::for_thread(std::shared_ptr<std::atomic<bool>> stop, std::thread thread) {
  return std::shared_ptr<CaptureHandle>(new CaptureHandle(Thread{std::move(stop), std::move(thread)}));
}

CaptureHandle::~CaptureHandle() { stop(); }

void CaptureHandle::end_child() {
  std::lock_guard lock(mutex_);
  auto& p = std::get<Process>(state_);
  p.child.terminate();
  (void)p.child.wait();
}

void CaptureHandle::stop() {
  std::unique_lock lock(mutex_);
  if (auto* p = std::get_if<Process>(&state_)) {
    p->child.terminate();
    (void)p->child.wait();
    std::thread watcher = std::move(p->watcher);
    if (p->watcher_stop) p->watcher_stop->store(true);
    lock.unlock();
    // Joined outside the lock: the watcher may be waiting for it to end the
    // child. When the watcher itself let go of the last holder, it is the
    // thread running this and finishes on its own.
    if (watcher.joinable()) {
      if (watcher.get_id() == std::this_thread::get_id()) {
        watcher.detach();
      } else {
        watcher.join();
      }
    }
    return;
  }
  auto& t = std::get<Thread>(state_);
  t.stop->store(true);
  if (t.thread.joinable()) t.thread.join();
}

bool CaptureHandle::is_running() {
  std::lock_guard lock(mutex_);
  if (auto* p = std::get_if<Process>(&state_)) {
    auto ended = p->child.try_wait();
    return ended && !*ended;
  }
  return std::get<Thread>(state_).thread.joinable();
}

// ---------------------------------------------------------------------------
// AudioCapture

AudioCapture::AudioCapture(std::shared_ptr<CaptureHandle> control, proc::Pipe output)
    : control_(std::move(control)), source_(std::move(output)) {}

AudioCapture::AudioCapture(std::shared_ptr<CaptureHandle> control, core::blocking::Receiver<BlockMessage> blocks)
    : control_(std::move(control)), source_(std::move(blocks)) {}

namespace {

constexpr std::size_t block_bytes = block_samples * sizeof(float);

float sample_at(const char* bytes) {
  const float value = detail::f32le(bytes);
  if (!std::isfinite(value)) return 0.0f;
  return std::clamp(value, -1.0f, 1.0f);
}

core::Result<std::optional<Block>> read_pipe(proc::Pipe& pipe) {
  char buffer[block_bytes];
  std::size_t filled = 0;
  while (filled < block_bytes) {
    auto n = pipe.read({buffer + filled, block_bytes - filled});
    if (!n) return core::fail("Microphone capture failed");
    if (*n == 0) break;
    filled += *n;
  }
  if (filled == 0) return std::optional<Block>();
  if (filled % sizeof(float) != 0) return core::fail("Incomplete microphone sample");
  Block block(filled / sizeof(float));
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = sample_at(buffer + i * sizeof(float));
  return std::optional<Block>(std::move(block));
}

}  // namespace

core::Result<std::optional<Block>> AudioCapture::read_block() {
  if (ended_) return std::optional<Block>();
  if (auto* pipe = std::get_if<proc::Pipe>(&source_)) {
    auto block = read_pipe(*pipe);
    if (block && !*block) ended_ = true;
    return block;
  }
  auto message = std::get<core::blocking::Receiver<BlockMessage>>(source_).recv();
  if (!message) {
    ended_ = true;
    return std::optional<Block>();
  }
  if (!*message) return core::fail(message->error());
  return std::optional<Block>(std::move(**message));
}

// ---------------------------------------------------------------------------
// Microphones

core::Result<std::vector<std::string>> list_dshow_devices(std::chrono::milliseconds limit) {
  auto sources = platform::sound::list_sources(limit);
  if (!sources) return core::fail("Cannot list microphones: " + sources.error());
  std::vector<std::string> names;
  for (auto& source : *sources) {
    if (!source.name.empty()) names.push_back(std::move(source.name));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

core::Status check_device_name(std::string_view name) {
  constexpr std::string_view refusal = "Select a microphone";
  if (name.size() > max_device_name_bytes || core::text::trim(name).empty()) return core::fail(std::string(refusal));
  const std::string text = core::text::lossy_utf8(name);
  const auto decoded = core::text::decode_utf8(text);
  if (!decoded) return core::fail(std::string(refusal));
  for (char32_t c : *decoded) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return core::fail(std::string(refusal));
  }
  return {};
}

core::Result<AudioCapture> start_microphone(const std::filesystem::path& ffmpeg, std::string_view device) {
  if (auto checked = check_device_name(device); !checked) return core::fail(checked.error());
  proc::Command c = ffmpeg::command(ffmpeg);
  // The name is one argument after "-i": it can never be read as an option.
  c.args.insert(c.args.end(), {"-f", "pulse", "-i", std::string(device), "-vn", "-ac", "1", "-ar", "16000", "-f",
                               "f32le", "pipe:1"});
  c.out = proc::Stream::pipe;
  c.err = proc::Stream::pipe;
  auto started = proc::spawn(std::move(c));
  if (!started) return core::fail("Cannot start microphone capture");
  proc::Child child = std::move(*started);
  proc::Pipe output = std::move(child.out);
  auto errors = ffmpeg::spawn_stderr_tail(std::move(child.err));
  if (!output.is_open()) {
    child.terminate();
    (void)child.wait();
    return core::fail("Microphone pipe unavailable");
  }
  return AudioCapture(CaptureHandle::for_process(std::move(child), std::move(errors), std::string(device)),
                      std::move(output));
}

// ---------------------------------------------------------------------------
// The source test

BlockLevel block_level(const Block& block) {
  BlockLevel level;
  if (block.empty()) return level;
  double sum = 0.0;
  float peak = 0.0f;
  for (float s : block) {
    sum += static_cast<double>(s) * s;
    peak = std::max(peak, std::fabs(s));
  }
  const double rms = std::sqrt(sum / static_cast<double>(block.size()));
  level.dbfs = 20.0 * std::log10(std::max(rms, 0.000001));
  level.clipping = peak > 0.98f;
  return level;
}

core::Status test_source(AudioCapture capture, core::blocking::JobState& job, const core::blocking::CancelToken& cancel,
                         std::string_view label, std::chrono::milliseconds length) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread watchdog(bounded_process::watchdog,
                       bounded_process::WatchdogInput{cancel, done, capture.control(), start, length});

  std::optional<core::Error> failure;
  std::uint64_t samples = 0;
  while (!cancel.is_cancelled() && Clock::now() - start < length) {
    auto block = capture.read_block();
    if (!block) {
      failure = block.error();
      break;
    }
    if (!*block) break;
    const BlockLevel level = block_level(**block);
    const double fraction = std::clamp((level.dbfs + 60.0) / 60.0, 0.0, 1.0);
    job.set_progress(static_cast<float>(fraction),
                     fmt::format("{} open: {:.0f} dBFS{}", label, level.dbfs, level.clipping ? ", clipping" : ""));
    samples += (*block)->size();
  }

  // The device is let go before the test says so.
  done->store(true);
  capture.control()->stop();
  watchdog.join();
  { AudioCapture closed = std::move(capture); }

  if (cancel.is_cancelled()) return core::cancelled();
  if (failure) return core::fail(*failure);
  if (samples > 0) {
    const std::string finished = std::string(label) + " test finished. Device released.";
    job.set_progress(1.0f, finished);
    job.set_detail(finished);
    return {};
  }
  return core::fail("No " + core::text::ascii_lower(label) +
                    " samples received. Check the selected device and the system's sound settings.");
}

}  // namespace media::capture
