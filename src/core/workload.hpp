// The offline-work gate: one heavy offline step (rendering, captioning a file,
// levelling, re-encoding, uploading ...) runs at a time, and new steps wait
// while live work runs (mode Automatic) or until the user leaves mode
// Streaming. The user can let a waiting step through; it still waits for the
// step that is running.
//
// One gate per window, shared through std::shared_ptr by the window, the tools
// and every permit. Every operation may be called from any thread: workers
// call `acquire` (which may sleep) and release their permits; the frame loop
// calls `allow`, `set_streaming` and `queue`. The gate's mutex is never held
// while the live-work source runs, and job-state operations are the only
// other locks taken under it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/blocking.hpp"
#include "core/result.hpp"

namespace core::workload {

// Names of live work running now (for example "Relay"); called without the
// gate's lock, from the waiting worker's thread.
using LiveWorkSource = std::function<std::vector<std::string>()>;

// One waiting step, as the Activity list shows it.
struct QueueEntry {
  std::string label;         // names the step, e.g. "clips: stream.mkv"
  std::string status;        // why it waits; empty until it first waits
  std::uint64_t ticket = 0;  // identifies the step for `allow`
  bool allowed = false;      // the user let it through

  bool operator==(const QueueEntry&) const = default;
};

class WorkloadGate;

// The right to run one offline step. Releasing it (explicitly or by
// destruction) lets the next step go; a permit without a gate does nothing.
class WorkloadPermit {
 public:
  WorkloadPermit() = default;
  WorkloadPermit(std::shared_ptr<WorkloadGate> gate, std::uint64_t ticket);
  WorkloadPermit(WorkloadPermit&& other) noexcept;
  WorkloadPermit& operator=(WorkloadPermit&& other) noexcept;
  WorkloadPermit(const WorkloadPermit&) = delete;
  WorkloadPermit& operator=(const WorkloadPermit&) = delete;
  ~WorkloadPermit();

  // Gives the gate back; later calls do nothing.
  void release();

  // False for the empty permit given to jobs without a gate and to nested
  // steps of the holder.
  bool has_gate() const { return gate_ != nullptr; }
  std::uint64_t ticket() const { return ticket_; }

 private:
  std::shared_ptr<WorkloadGate> gate_;
  std::uint64_t ticket_ = 0;
};

class WorkloadGate : public std::enable_shared_from_this<WorkloadGate> {
  struct Key {
    explicit Key() = default;
  };

 public:
  // How often a waiting step looks again without being woken: live work is
  // polled, not signalled.
  static constexpr std::chrono::milliseconds poll_interval{100};

  WorkloadGate(Key, LiveWorkSource live_work);
  WorkloadGate(const WorkloadGate&) = delete;
  WorkloadGate& operator=(const WorkloadGate&) = delete;

  // A gate in mode Automatic with an empty queue. Without a source, no live
  // work ever runs.
  static std::shared_ptr<WorkloadGate> create(LiveWorkSource live_work = {});

  // Waits until the job's step may run, using the gate stored in `job`
  // (`JobState::set_gate`); a job without a gate gets an empty permit at
  // once, and so does a step on the thread that already holds the permit.
  // While it waits the job's progress text reads "Waiting: <reason>. See
  // Activity to run now." and the job shows as waiting; the earlier text is
  // put back when it goes. Fails only with "cancelled", when `token` is set
  // before the step could go (the waiting text then stays).
  static Result<WorkloadPermit> acquire(const std::shared_ptr<blocking::JobState>& job, std::string_view label,
                                        const blocking::CancelToken& token);

  // Moves the queued step with `ticket` to the front and marks it allowed, so
  // it goes as soon as no step runs, whatever the mode or live work. An
  // unknown ticket changes nothing; waiters are woken either way.
  void allow(std::uint64_t ticket);

  // Mode Streaming (true) holds every step not allowed; Automatic (false)
  // holds them only while live work runs. Wakes waiters when the mode changes.
  void set_streaming(bool streaming);
  bool is_streaming() const;

  // The waiting steps, front first.
  std::vector<QueueEntry> queue() const;

  // Ends the hold of the step with `ticket` (when it is the holder) and wakes
  // all waiters; what a permit's release does.
  void notify(std::uint64_t ticket);

 private:
  struct Holder {
    std::uint64_t ticket = 0;
    std::thread::id thread;
  };

  Result<WorkloadPermit> wait_for_turn(blocking::JobState& job, std::string_view label,
                                       const blocking::CancelToken& token);
  void wake_all_locked();

  const LiveWorkSource live_work_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<QueueEntry> queue_;
  std::uint64_t last_ticket_ = 0;
  std::optional<Holder> holder_;
  bool streaming_ = false;
  // Bumped by every change; waiters sleep until it moves.
  std::uint32_t generation_ = 0;
};

}  // namespace core::workload
