// One application's sound for live captions: the applications whose windows
// are open, the saved choice resolved to a running process, and the capture
// of what that process and its descendants play, as 16 kHz mono blocks of
// 1,600 samples (0.1 s) read through the same `AudioCapture` as a microphone.
//
// The capture runs on a thread named "app-audio": it takes the sound server's
// 48 kHz stereo float of the process tree, mixes it to mono, low-passes it
// (63 taps, 7 kHz) and keeps every third sample, and fills gaps with silence
// so that the samples keep pace with the clock, also while the application
// plays nothing. Listing and resolving run on the caller's thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/blocking.hpp"
#include "core/result.hpp"
#include "media/capture.hpp"
#include "platform/app_windows.hpp"

namespace media::app_audio {

// Most applications listed.
inline constexpr std::size_t max_applications = 200;
// Longest window title kept, in characters.
inline constexpr std::size_t max_title_chars = 160;
// How long the sound server may take to open the capture, and how long the
// starter waits for the capture thread's answer.
inline constexpr std::chrono::seconds open_timeout{5};
inline constexpr std::chrono::seconds start_timeout{10};

// One application offered for capture.
struct AppWindow {
  std::string exe;         // the file name of the process's program
  std::string title;       // the window title, cleaned
  std::uint32_t pid = 0;
  bool operator==(const AppWindow&) const = default;
};

// The applications with an open window, at most 200, sorted by the program
// name in lower case, then by the title's bytes. Fails with "Cannot list
// windows: <reason>".
core::Result<std::vector<AppWindow>> list_applications();

// The window of the saved program with the saved title, else the first one
// of that program. Failures: "Choose an application" (no name saved), "No
// <exe> window is open. Start the application, then refresh the list.", and
// those of `list_applications`.
core::Result<AppWindow> find_application(std::string_view exe, std::string_view title);

// Starts the capture of what the process (and its descendants, also those
// started later) plays. Failures: "The application is no longer running",
// "Cannot capture application audio (<reason>). It needs a running sound
// server (PulseAudio or PipeWire).", "The sound server did not open the
// application audio in time", or the system's reason when the thread cannot
// start. A running capture ends with "The application closed" when the
// application exits, or "Application audio stopped: <reason>" when the sound
// server goes away.
core::Result<capture::AudioCapture> start_application_capture(std::uint32_t pid);

// The program's file name of a process, or empty when it cannot be read.
std::string process_image_name(std::uint32_t pid);

// ---------------------------------------------------------------------------
// The pieces, exposed for their tests

// A title as listed: invalid UTF-8 replaced, control characters dropped, at
// most 160 characters, white space trimmed at both ends.
std::string clean_title(std::string_view raw);

// Listing steps after the windows are read: windows with an empty title, no
// or the program's own process id, or no program name are left out; the
// first 200 are kept and sorted.
std::vector<AppWindow> select_applications(const std::vector<platform::app_windows::TopWindow>& windows,
                                           std::uint32_t own_pid,
                                           const std::function<std::string(std::uint32_t)>& image_name);

// Resolving steps after the list is read.
core::Result<AppWindow> pick_application(const std::vector<AppWindow>& apps, std::string_view exe,
                                         std::string_view title);

// 48 kHz mono to 16 kHz: a Blackman-windowed sinc low-pass at 7 kHz (63 taps,
// adding up to 1) and every third sample kept, clamped to -1..1.
class Resampler {
 public:
  static constexpr std::size_t taps = 63;
  static const std::array<float, taps>& coefficients();

  void push(float sample);
  std::vector<float>& output() { return output_; }

 private:
  std::array<float, taps> ring_{};
  std::size_t position_ = 0;
  int phase_ = 0;
  std::vector<float> output_ = std::vector<float>();
};

// Zero frames to add so that the frames accounted for keep pace with the
// clock: none while they are at most 0.3 s behind, else enough to be 0.1 s
// behind.
std::uint64_t gap_frames(std::chrono::steady_clock::duration elapsed, std::uint64_t accounted);

// What the starter gives the capture thread.
using ReadyMessage = std::expected<void, std::string>;
struct ThreadInput {
  core::blocking::Sender<ReadyMessage> ready;
  core::blocking::Sender<capture::BlockMessage> blocks;
  std::shared_ptr<std::atomic<bool>> stop;
  std::uint32_t pid = 0;
};

// The body of the "app-audio" thread: one message on `ready` (success or the
// failure to open), then blocks until the stop flag, and a final failure when
// the capture ended by itself.
void capture_thread(ThreadInput input);

}  // namespace media::app_audio
