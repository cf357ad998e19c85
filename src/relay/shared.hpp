// The record one relay run shares between its threads (`Shared`), the owner
// of those threads (`RunningRelay`), the relay log and the destination
// outputs' records. A start builds them (start.hpp); the stop sets the stop
// flag, closes the ingest hub, waits a grace period, then shuts every
// registered connection down so blocked calls end.
//
// Locks: the ingest status lock, the registry lock and the log lock are
// leaves; an output's status lock is taken only for field copies. The log
// sink is never called under any of them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "relay/address.hpp"
#include "relay/config.hpp"
#include "relay/media_hub.hpp"
#include "relay/target.hpp"

namespace relay {

using Clock = std::chrono::steady_clock;

// The relay's recent events, at most 200 lines, oldest first; each line is
// the UTC time, a space and the text. Any thread.
class Log {
 public:
  static constexpr std::size_t kMaxLines = 200;
  void push(std::string_view text);
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

// Where a run's finished, masked lines go.
using LogSink = std::shared_ptr<const std::function<void(const std::string&)>>;
LogSink sink_into(std::shared_ptr<Log> log);

struct IngestStatus {
  std::optional<SocketAddress> publisher;
  std::optional<Clock::time_point> since;
  std::optional<Clock::time_point> rate_updated;
  std::uint64_t bytes = 0;
  std::uint64_t bits_per_second = 0;
  Clock::time_point sample_start = Clock::now();
};

class Shared : public std::enable_shared_from_this<Shared> {
 public:
  // `data_dir` is where a shared re-encoder locates FFmpeg (media.json).
  Shared(Config config, LogSink sink, std::filesystem::path data_dir = {});
  ~Shared();

  const Config config;  // the application name trimmed
  const std::filesystem::path data_dir;
  const std::vector<std::string> secrets;
  const std::shared_ptr<MediaHub> ingest_hub = std::make_shared<MediaHub>();
  const Clock::time_point started = Clock::now();
  std::atomic<bool> stop{false};

  // Masks every known key, then hands the line to the sink.
  void log(std::string_view text) const;
  std::string mask(std::string_view text) const;

  std::mutex ingest_mutex;
  IngestStatus ingest;

  // A connection the stop may shut down; released on every path.
  class Registration {
   public:
    Registration() = default;
    Registration(std::shared_ptr<Shared> shared, std::uint64_t id) : shared_(std::move(shared)), id_(id) {}
    Registration(Registration&& o) noexcept : shared_(std::move(o.shared_)), id_(o.id_) {}
    Registration& operator=(Registration&& o) noexcept;
    ~Registration() { release(); }
    void release();

   private:
    std::shared_ptr<Shared> shared_;
    std::uint64_t id_ = 0;
  };
  Registration register_connection(int fd);
  // Shuts every registered connection down in both directions.
  void shutdown_connections();

 private:
  LogSink sink_;
  std::mutex registry_mutex_;
  std::vector<std::pair<std::uint64_t, int>> registry_;  // id, duplicated descriptor
  std::atomic<std::uint64_t> next_id_{0};
};

enum class OutputPhase : std::uint8_t { waiting, connecting, live, retrying, stopped };

struct OutputStatus {
  OutputPhase phase = OutputPhase::waiting;
  Clock::time_point phase_at{};  // live: since; retrying: next attempt
  std::optional<std::string> last_error;
  std::optional<Clock::time_point> last_sample;
  std::uint64_t window_bytes = 0;
  std::uint64_t bitrate = 0;
  Clock::time_point window_start = Clock::now();
  std::uint64_t reconnects = 0;
};

// One enabled destination's output, shared by its thread and the status.
struct Output {
  std::string name;
  Target target;
  std::string key;
  std::shared_ptr<Subscriber> subscriber;
  std::shared_ptr<MediaHub> source;
  mutable std::mutex mutex;
  OutputStatus status;

  void set_phase(OutputPhase phase, Clock::time_point at = {});
};

// A thread the run started, with the flag it sets when it ends.
struct RelayThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

// Starts `body` on a named thread that sets its done flag on the way out;
// failure: "cannot start a thread: <reason>".
core::Result<RelayThread> start_thread(std::string name, std::function<void()> body);

class RunningRelay {
 public:
  RunningRelay(std::shared_ptr<Shared> shared, SocketAddress listen) : shared_(std::move(shared)), listen_(listen) {}
  RunningRelay(const RunningRelay&) = delete;
  RunningRelay& operator=(const RunningRelay&) = delete;
  // Stops with a 2-second grace when it was not stopped.
  ~RunningRelay();

  // Sets the stop flag, closes the ingest hub, wakes the outputs, waits up
  // to `grace`, shuts the connections down and waits 1 s more, joins what
  // ended, lets the rest go and logs "stopped". A second call does nothing.
  void stop(std::chrono::seconds grace);

  const std::shared_ptr<Shared>& shared() const { return shared_; }
  const SocketAddress& listen_address() const { return listen_; }
  const std::vector<std::shared_ptr<Output>>& outputs() const { return outputs_; }
  bool stopped() const { return threads_.empty(); }

  void add_output(std::shared_ptr<Output> output) { outputs_.push_back(std::move(output)); }
  void add_thread(RelayThread thread) { threads_.push_back(std::move(thread)); }

 private:
  std::shared_ptr<Shared> shared_;
  SocketAddress listen_;
  std::vector<std::shared_ptr<Output>> outputs_;
  std::vector<RelayThread> threads_;
};

}  // namespace relay
