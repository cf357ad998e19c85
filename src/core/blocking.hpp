// Cancel tokens, the shared state of one background job, and waiting for
// a reader thread without losing sight of cancellation.
//
// `CancelToken` is a cheap value; all copies share one atomic flag, read and
// written from any thread without a lock. `JobState` is always held through a
// std::shared_ptr (the worker, the job list, the frame loop and child states
// share it) and every operation may be called from any thread: each takes the
// state's own mutex for its own work and forwards to the parent only after
// releasing it, so no call ever holds two job-state locks.
//
// `Sender` / `Receiver` form a minimal channel between one reader thread and
// the job that waits for it; `next_chunk` is that wait.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::workload {
class WorkloadGate;
}

namespace core::blocking {

// ---------------------------------------------------------------------------
// Cancel tokens

// Tells a worker whether it should stop. Copies share the flag; a token made
// by `join` also counts as cancelled when either of its sources is.
class CancelToken {
 public:
  // A fresh, unset flag and no sources.
  CancelToken();

  // A token with its own fresh flag that also follows `first` and `second`.
  // Cancelling the result leaves both sources untouched.
  static CancelToken join(const CancelToken& first, const CancelToken& second);

  // Sets this token's own flag (shared by its copies), never a source's.
  void cancel() const;

  // True when the own flag is set, else when a source (depth first, the first
  // source before the second) is cancelled.
  bool is_cancelled() const;

  // Clears the own flag again. Only the job runner's retry may call this,
  // right before it runs the same job once more; workers never do.
  void clear_for_retry() const;

 private:
  struct Sources;
  std::shared_ptr<std::atomic<bool>> flag_;
  std::shared_ptr<const Sources> sources_;
};

// ---------------------------------------------------------------------------
// Job state

// True when both paths are equal as paths: compared component by component,
// with "/" and "\" as separators alike, doubled and trailing separators and
// inner "." components making no difference; letter case matters, and a
// leading separator (an absolute path) differs from none.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

class JobState {
 public:
  using Clock = std::chrono::steady_clock;
  // Where the state reads "now"; tests pass a fake.
  using ClockFn = std::function<Clock::time_point()>;

  // Most outputs a job records; later ones are ignored here (but still
  // offered to the parent).
  static constexpr std::size_t max_outputs = 500;

  // One rate sample for `remaining`.
  struct Sample {
    Clock::time_point at;
    float fraction = 0.0f;
  };

  // The part of the parent's progress this state feeds.
  struct ParentLink {
    std::string label;
    std::shared_ptr<JobState> state;
    float from = 0.0f;
    float to = 0.0f;
  };

  // Everything the state's mutex guards; read it through `lock`.
  struct Fields {
    std::string text;
    float fraction = 0.0f;
    std::deque<Sample> samples;
    std::vector<std::filesystem::path> outputs;
    std::optional<std::string> detail;
    std::optional<std::string> summary;
    std::optional<ParentLink> parent;
    Clock::time_point started;
    Clock::time_point changed;
    std::shared_ptr<workload::WorkloadGate> gate;
    bool waiting = false;
  };

  // Read access to all fields at once; the state stays locked while it lives.
  class Locked {
   public:
    const Fields& operator*() const { return *fields_; }
    const Fields* operator->() const { return fields_; }

   private:
    friend class JobState;
    Locked(std::unique_lock<std::mutex> lock, const Fields& fields) : lock_(std::move(lock)), fields_(&fields) {}
    std::unique_lock<std::mutex> lock_;
    const Fields* fields_;
  };

 private:
  struct Key {
    explicit Key() = default;
  };

 public:
  // Use `create` or `child`; the key keeps states on the heap.
  JobState(Key, ClockFn clock);
  JobState(const JobState&) = delete;
  JobState& operator=(const JobState&) = delete;

  // A state with every field at its initial value. Without a clock the
  // monotonic system clock is used.
  static std::shared_ptr<JobState> create(ClockFn clock = {});

  // Moves `parent` to `from` with the text `label`, then makes a state that
  // feeds [from, to] of the parent's fraction under `label`. The child reads
  // the parent's clock and starts with the parent's gate.
  static std::shared_ptr<JobState> child(const std::shared_ptr<JobState>& parent, std::string_view label,
                                         float from, float to);

  // Stores the fraction (clamped to [0, 1]; a NaN is ignored as if none was
  // given) and the text, each only when it differs, then forwards the
  // resulting progress to the parent, whether or not anything changed.
  void set_progress(std::optional<float> fraction, std::optional<std::string_view> text);

  // Replaces the gate reference the offline-work gate's `acquire` uses.
  void set_gate(std::shared_ptr<workload::WorkloadGate> gate);
  std::shared_ptr<workload::WorkloadGate> gate() const;

  // Stores the waiting flag here and in every ancestor.
  void set_waiting(bool waiting);
  bool is_waiting() const;

  // Records an output file unless 500 are stored or an equal path is; the
  // path is offered to the parent either way.
  void add_output(const std::filesystem::path& path);
  void add_output(std::filesystem::path&& path);

  // Replaces the closing message here and in every ancestor.
  void set_detail(std::string_view detail);

  // Progress 1.0 with `text` (forwarded as usual), then `text` becomes this
  // state's own summary; the parent's summary is not touched.
  void complete(std::string_view text);

  // Back to the initial values with `started` and `changed` at now; the gate
  // and the parent link stay. Nothing is forwarded.
  void reset();

  struct Status {
    float fraction = 0.0f;
    std::string text;
  };
  Status status() const;

  // Time since creation or the last `reset`; zero if the clock reads earlier.
  Clock::duration elapsed() const;

  // Whole seconds since the fraction or the text last changed; zero if the
  // clock reads earlier.
  std::uint64_t seconds_since_change() const;

  // Estimated time left, from the oldest rate sample. None until that sample
  // is 15 s old, at fraction 1, or when progress has not risen since it.
  std::optional<std::chrono::duration<double>> remaining() const;

  std::vector<std::filesystem::path> outputs() const;
  std::optional<std::string> detail() const;
  std::optional<std::string> summary() const;

  // Locks the state for reading several fields consistently. Do not call any
  // other operation of this state while holding it.
  Locked lock() const;

 private:
  Clock::time_point now() const;
  void add_output_impl(const std::filesystem::path& path);

  ClockFn clock_;
  mutable std::mutex mutex_;
  Fields fields_;
};

// ---------------------------------------------------------------------------
// A minimal channel: any number of senders, one receiver, FIFO order.

enum class RecvError {
  timeout,       // nothing arrived before the deadline
  disconnected,  // every sender is gone and nothing is left to receive
};

namespace detail {
template <class T>
struct ChannelCore;
}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
// A channel with one sender (copy it for more) and its receiver. A capacity
// of 0 means unbounded; otherwise `send` waits while that many are queued.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0);

template <class T>
class Sender {
 public:
  Sender(const Sender& other);
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { close(); }

  // Queues `value`, waiting while a bounded channel is full. False (and the
  // value dropped) when the receiver is gone.
  bool send(T value);

  // Lets go of the channel now instead of at destruction.
  void close();

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept;
  ~Receiver() { close(); }

  // The next value; waits until `deadline`. Values sent before the last
  // sender left are still delivered before `disconnected`.
  std::expected<T, RecvError> recv_until(std::chrono::steady_clock::time_point deadline);

  // The next value, waiting as long as it takes.
  std::expected<T, RecvError> recv();

 private:
  std::expected<T, RecvError> take(std::unique_lock<std::mutex>& lock);
  // Senders see the channel gone: waiting ones wake and every send fails.
  void close();

  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// ---------------------------------------------------------------------------
// Waiting for a reader thread

// Bytes read from a body; an empty chunk marks the end of the body.
using Chunk = std::vector<std::uint8_t>;
// What the reader thread sends: a chunk, or its read error as a sentence.
using ChunkMessage = std::expected<Chunk, std::string>;

struct ChunkOutcome {
  enum class Kind { chunk, end, cancelled, timed_out, error };
  Kind kind = Kind::timed_out;
  Chunk data;         // the bytes when kind is chunk
  std::string error;  // the reader's error, or "the reader stopped", when kind is error
};

// Waits at most `limit` (counted from this call) for the reader's next
// message, looking at `token` at least every 200 ms. A limit of zero answers
// timed out at once unless the token is set. When every sender is gone
// without an end, the outcome is the error "the reader stopped".
ChunkOutcome next_chunk(Receiver<ChunkMessage>& receiver, std::chrono::steady_clock::duration limit,
                        const CancelToken& token);

}  // namespace core::blocking

#include "core/blocking_internal.hpp"  // IWYU pragma: export
