// The sound server (PulseAudio, or PipeWire through its PulseAudio service)
// as live captions use it: the list of its sources, and what one process and
// its descendants play.
//
// Nothing here starts a server: when none runs, calls fail with a sentence.
// Every call that waits for the server has a limit. Nothing is moved, muted or
// changed on the server; a capture only adds its own record streams.
//
// `list_sources` may be called from any thread. A `ProcessLoopback` belongs to
// one thread at a time (the capture thread that opened it).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace platform::sound {

// One place sound can be recorded from.
struct Source {
  std::string name;         // the server's name, as FFmpeg's "pulse" input takes it
  std::string description;  // the name people see in the sound settings
  bool monitor = false;     // the monitor of an output (what it plays)
  bool operator==(const Source&) const = default;
};

// The sources, monitors included, in the server's order. Fails with "no
// sound server is running (<reason>)" or "the sound server did not answer
// within <n> seconds".
std::expected<std::vector<Source>, std::string> list_sources(std::chrono::milliseconds limit);

// How a watch of one source ended.
enum class SourceWatchEnd {
  gone,       // the source is not (or no longer) on the server
  stopped,    // the caller's flag was set
  no_server,  // the server could not be reached, or went away
};

// Waits until the source named `name` leaves the server (its device was
// unplugged, its module unloaded) or `stop` is set, which is looked at every
// 100 ms. The server would move a recording of a vanished source to another
// one without a word; this lets a capture end instead of hearing a device
// nobody chose.
SourceWatchEnd watch_source(const std::string& name, const std::atomic<bool>& stop,
                            std::chrono::milliseconds connect_limit);

// What one process and its descendants play, taken from the server's monitor
// of each of their playback streams (also of streams they open later), as
// 48 kHz stereo 32-bit float frames. When several of their streams play at
// once, their frames are added together.
class ProcessLoopback {
 public:
  static constexpr std::uint32_t rate = 48'000;
  static constexpr std::uint32_t channels = 2;

  struct OpenFailure {
    enum class Kind { no_process, no_server, timed_out };
    Kind kind = Kind::no_server;
    std::string detail;  // the server's reason, for no_server
  };

  // Connects to the server and starts monitoring the process's playback.
  // No such process: no_process; the server refuses or is absent: no_server;
  // no answer before `limit`: timed_out.
  static std::expected<ProcessLoopback, OpenFailure> open(std::uint32_t pid, std::chrono::milliseconds limit);

  ProcessLoopback(ProcessLoopback&&) noexcept;
  ProcessLoopback& operator=(ProcessLoopback&&) noexcept;
  ~ProcessLoopback();

  struct Wake {
    bool process_ended = false;  // the process is gone
  };

  // Waits until frames are ready, the process ends or `limit` passes, and
  // appends the ready frames (interleaved left, right) to `frames`. A stream
  // that pauses holds the others back for at most 150 ms. Fails with the
  // server's reason when the connection to it breaks.
  std::expected<Wake, std::string> wait(std::vector<float>& frames, std::chrono::milliseconds limit);

  // How many of the process tree's playback streams are monitored now.
  std::size_t stream_count() const;

 private:
  struct State;
  explicit ProcessLoopback(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::sound
