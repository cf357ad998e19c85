// Live audio for captions: a microphone (one of the sound server's sources,
// captured by an FFmpeg child) or one application's sound (media/app_audio.hpp),
// both read alike as blocks of 16 kHz mono 32-bit float samples in -1..1.
//
// `CaptureHandle` is the shared control of one running source: whoever holds
// it may stop the source from any thread, and the last holder to let go stops
// it. An `AudioCapture` (the control plus where the blocks come from) is read
// by one thread at a time; a test's watchdog may stop it meanwhile, which ends
// a read that waits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "core/blocking.hpp"
#include "core/result.hpp"
#include "media/ffmpeg.hpp"
#include "platform/process.hpp"

namespace media::capture {

inline constexpr std::uint32_t sample_rate = 16'000;
// Samples in a block read from the microphone pipe (0.1 s).
inline constexpr std::size_t block_samples = 1'600;
// Longest device name a capture accepts, in bytes.
inline constexpr std::size_t max_device_name_bytes = 512;
// How long the sound server may take to list its sources.
inline constexpr std::chrono::seconds device_list_timeout{5};
// How long a source test listens.
inline constexpr std::chrono::seconds source_test_length{5};

using Block = std::vector<float>;
// What a capture thread sends: a block, or its final failure.
using BlockMessage = std::expected<Block, std::string>;

// ---------------------------------------------------------------------------
// The shared control of a running source

class CaptureHandle {
 public:
  // An FFmpeg capture child whose output a reader has taken; `errors` drains
  // its error output. With a source name, a watcher ends the child as soon
  // as that source leaves the sound server.
  static std::shared_ptr<CaptureHandle> for_process(platform::process::Child child,
                                                    std::optional<ffmpeg::ErrorReader> errors,
                                                    std::optional<std::string> watched_source = std::nullopt);
  // A capture thread that ends soon after `stop` is set.
  static std::shared_ptr<CaptureHandle> for_thread(std::shared_ptr<std::atomic<bool>> stop, std::thread thread);

  CaptureHandle(const CaptureHandle&) = delete;
  CaptureHandle& operator=(const CaptureHandle&) = delete;
  // The last holder letting go: stops the source, then frees it.
  ~CaptureHandle();

  // Ends the FFmpeg child's whole tree and waits for it, or sets the thread's
  // stop flag and joins it. Stopping again, or from two threads at once, is
  // harmless: the later stop finds the work done.
  void stop();

  // Whether the source still runs (the child has not ended, the thread has
  // not been joined).
  bool is_running();

 private:
  struct Process {
    platform::process::Child child;
    std::optional<ffmpeg::ErrorReader> errors;
    std::shared_ptr<std::atomic<bool>> watcher_stop;
    std::thread watcher;
  };
  // Ends the child without touching its watcher (the watcher calls it).
  void end_child();
  struct Thread {
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread thread;
  };
  explicit CaptureHandle(std::variant<Process, Thread> state) : state_(std::move(state)) {}

  std::mutex mutex_;
  std::variant<Process, Thread> state_;
};

// ---------------------------------------------------------------------------
// One running capture

class AudioCapture {
 public:
  // A microphone: the FFmpeg child's output pipe.
  AudioCapture(std::shared_ptr<CaptureHandle> control, platform::process::Pipe output);
  // An application: the capture thread's block channel.
  AudioCapture(std::shared_ptr<CaptureHandle> control, core::blocking::Receiver<BlockMessage> blocks);
  AudioCapture(AudioCapture&&) noexcept = default;
  AudioCapture& operator=(AudioCapture&&) noexcept = default;

  // The next block, waiting as long as it takes; nullopt once the source has
  // ended (stopped, or FFmpeg or the thread ended by itself). From the pipe:
  // at most 1,600 samples, non-finite ones read as 0 and the rest clamped to
  // -1..1; "Microphone capture failed" when reading fails, "Incomplete
  // microphone sample" when the stream ends inside a sample. From a channel:
  // the blocks as sent, and the thread's failure as the failure.
  core::Result<std::optional<Block>> read_block();

  const std::shared_ptr<CaptureHandle>& control() const { return control_; }

 private:
  std::shared_ptr<CaptureHandle> control_;
  std::variant<platform::process::Pipe, core::blocking::Receiver<BlockMessage>> source_;
  bool ended_ = false;
};

// ---------------------------------------------------------------------------
// Microphones

// The sound server's source names (monitors of its outputs included), sorted
// by their bytes, each once. Fails with "Cannot list microphones: <reason>",
// also when the server does not answer within `limit`.
core::Result<std::vector<std::string>> list_dshow_devices(
    std::chrono::milliseconds limit = device_list_timeout);

// "Select a microphone" for a name that is blank, longer than 512 bytes or
// holds a control character; the name is otherwise used as it is.
core::Status check_device_name(std::string_view name);

// Starts FFmpeg's "pulse" input on the source `device` at 16 kHz mono float.
// Failures: "Select a microphone", "Cannot start microphone capture",
// "Microphone pipe unavailable". A source FFmpeg cannot open, or one that
// goes away, ends the stream.
core::Result<AudioCapture> start_microphone(const std::filesystem::path& ffmpeg, std::string_view device);

// ---------------------------------------------------------------------------
// The source test

// Listens for 5 seconds, showing the level of each block in the job's
// progress ("Microphone open: -23 dBFS", ", clipping" above 0.98), then stops
// the source. Success: "<label> test finished. Device released." (also the
// job's detail); failures: "cancelled", a read's failure, or "No <label in
// lower case> samples received. Check the selected device and the system's
// sound settings.". A watchdog stops the source at the end of the 5 seconds
// or on cancelling, so a silent device cannot hold the test.
core::Status test_source(AudioCapture capture, core::blocking::JobState& job,
                         const core::blocking::CancelToken& cancel, std::string_view label,
                         std::chrono::milliseconds length = source_test_length);

// The level of a block in dBFS (-120 for an empty or silent one) and whether
// it clips.
struct BlockLevel {
  double dbfs = -120.0;
  bool clipping = false;
};
BlockLevel block_level(const Block& block);

}  // namespace media::capture
