// The background job runner: every long piece of work of the window runs on
// a worker thread of its own through a `JobHandle`.
//
// A tool keeps one `JobHandle<T>` per kind of work (T is the success value of
// that work; `void` for work that only succeeds or fails). `spawn` starts a
// run: a fresh `core::blocking::JobState` and `CancelToken`, a `JobEntry`
// filed in the window's `JobList` (the Activity list reads it), and a
// detached worker that runs the work, turns its outcome into a `JobStatus`,
// leaves the outcome in the handle's result slot and wakes the window.
//
// Threads: handles, `spawn`, `spawn_retryable` and retry actions belong to the
// UI thread. `JobList`, `JobEntry` and the result slot may be used from any
// thread; each keeps its own short locks and never holds one while taking
// another, and no lock is held while work runs. The running and cancel flags
// are atomics. A worker stores the final elapsed time, the status and the
// outcome before it clears the running flag, so whoever sees the flag clear
// finds them in place.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/blocking.hpp"
#include "core/result.hpp"
#include "ui/current_tool.hpp"

namespace core::workload {
class WorkloadGate;
}

namespace ui {
class Context;
}

namespace ui::job {

// The outcome text of work that threw instead of returning.
inline constexpr std::string_view internal_worker_error = "Internal worker error";

// Where a job stands. A failure carries its message; the other kinds carry none.
struct JobStatus {
  enum class Kind { running, finished, cancelled, failed };
  Kind kind = Kind::running;
  std::string message;  // failed only

  static JobStatus running() { return {}; }
  static JobStatus finished() { return {Kind::finished, {}}; }
  static JobStatus cancelled() { return {Kind::cancelled, {}}; }
  static JobStatus failed(std::string message) { return {Kind::failed, std::move(message)}; }

  // "Running", "Finished", "Cancelled" or "Failed", as the Activity list shows it.
  std::string_view label() const;

  bool operator==(const JobStatus&) const = default;
};

// Starts a fresh run of a retryable job; see `spawn_retryable`.
using RetryAction = std::function<void()>;

// One run of a job as the window lists it. Shared by the list, the handle,
// the worker and snapshots; the retry action refers to it weakly.
class JobEntry {
 public:
  using Duration = core::blocking::JobState::Clock::duration;

  struct Init {
    std::string tool;
    std::string title;
    std::shared_ptr<core::blocking::JobState> state;
    core::blocking::CancelToken cancel;
    std::shared_ptr<std::atomic<bool>> running;
    std::uint64_t id = 0;
    bool quiet = false;
  };
  explicit JobEntry(Init init);
  JobEntry(const JobEntry&) = delete;
  JobEntry& operator=(const JobEntry&) = delete;

  const std::string tool;   // title of the tool that owns the job ("Open tool" goes there)
  const std::string title;  // the job's title in the Activity list
  const std::shared_ptr<core::blocking::JobState> state;
  const core::blocking::CancelToken cancel;  // the Activity list's "Cancel" sets it
  const std::shared_ptr<std::atomic<bool>> running;
  const std::uint64_t id;  // process-wide sequence number, the first job is 1
  const bool quiet;        // listed only while it runs long, or when it failed

  // Set by the shell once it noticed the end of a job that is not quiet, and
  // once the user has seen the outcome.
  std::atomic<bool> noticed{false};
  std::atomic<bool> seen{false};

  bool is_running() const { return running->load(); }

  JobStatus status() const;
  void set_status(JobStatus status);

  // Whether the Activity list shows the entry: always when not quiet; when
  // quiet, once it failed, or while it runs after 3 whole seconds of elapsed
  // time; never once it finished or was cancelled.
  bool shows_status() const;

  // The job's elapsed time, frozen when its worker ended; none while it runs.
  std::optional<Duration> final_elapsed() const;
  void set_final_elapsed(std::optional<Duration> elapsed);

  // The retry action of a retryable job's newest run; null otherwise. Invoke
  // it on the UI thread; it does nothing while the job runs.
  std::shared_ptr<const RetryAction> retry() const;
  void set_retry(std::shared_ptr<const RetryAction> action);
  void clear_retry();

 private:
  mutable std::mutex status_mutex_;
  JobStatus status_;
  mutable std::mutex retry_mutex_;
  std::shared_ptr<const RetryAction> retry_;
  mutable std::mutex elapsed_mutex_;
  std::optional<Duration> final_elapsed_;
};

// The window's jobs, oldest start first. At most 99 ended entries are kept
// besides the running ones and the newest.
class JobList {
 public:
  // The window's list from the UI context's memory, created empty on first use.
  static std::shared_ptr<JobList> get(Context& ctx);

  // Drops the oldest ended entries until 99 remain (running ones are never
  // dropped), then appends `entry`.
  void push(std::shared_ptr<JobEntry> entry);
  // Removes this very entry (by identity) wherever it appears.
  void remove(const JobEntry* entry);
  // New references to the entries, oldest first.
  std::vector<std::shared_ptr<JobEntry>> snapshot() const;
  // Entries that run and are shown (`JobEntry::shows_status`); the Activity
  // count and the window-close guard read it.
  std::size_t active_count() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<JobEntry>> entries_;
};

// Stores the window's offline-work gate where new jobs find it. The shell
// calls it every frame; jobs started before the first call get no gate.
void publish_gate(Context& ctx, std::shared_ptr<core::workload::WorkloadGate> gate);
// The gate stored by `publish_gate`, or null.
std::shared_ptr<core::workload::WorkloadGate> published_gate(Context& ctx);

// Where the outcome of a handle's last run waits until the tool takes it.
template <class T>
class ResultSlot {
 public:
  void put(core::Result<T> outcome) {
    std::lock_guard lock(mutex_);
    value_ = std::move(outcome);
  }
  std::optional<core::Result<T>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }
  void clear() {
    std::optional<core::Result<T>> old;
    std::lock_guard lock(mutex_);
    old.swap(value_);
  }

 private:
  std::mutex mutex_;
  std::optional<core::Result<T>> value_;
};

// ---------------------------------------------------------------------------
// Worker threads

using WorkerBody = std::move_only_function<void()>;
// Starts `body` on a new detached thread; fails with the system's reason.
using WorkerStarter = core::Status (*)(WorkerBody body);

// The standard starter: a detached thread with a 2 MiB stack. An exception
// escaping `body` is swallowed there; it never ends the program.
core::Status start_detached_thread(WorkerBody body);

// Replaces how workers are started (null restores the standard starter) and
// gives the previous starter back. Tests use it to simulate a refusal.
WorkerStarter set_worker_starter(WorkerStarter starter);

}  // namespace ui::job

#include "ui/job_internal.hpp"  // IWYU pragma: export

namespace ui::job {

// Told about work that threw instead of returning (on the failing worker's
// thread, with the failure's text or "unknown error"), so the program can keep
// a note of it. Null: nobody is told.
using FailureReporter = void (*)(std::string_view message);
void set_failure_reporter(FailureReporter reporter);

// The worker body: runs `work` with the entry's token and reports its outcome.
// Exceptions from the work become the error "Internal worker error".
template <class T, class Work>
void run_job(const std::shared_ptr<JobEntry>& entry, const std::shared_ptr<ResultSlot<T>>& slot,
             const std::shared_ptr<Context>& ctx, Work& work) {
  std::optional<core::Result<T>> outcome;
  try {
    outcome.emplace(std::invoke(work, entry->cancel));
  } catch (...) {
    detail::report_failure();
    outcome.reset();
  }
  if (!outcome) outcome.emplace(core::fail(std::string(internal_worker_error)));
  detail::record_end(*entry, detail::decide_status(*entry, outcome->has_value() ? nullptr : &outcome->error()));
  slot->put(std::move(*outcome));
  detail::after_outcome(entry, *ctx);
}


// A tool's hold on one kind of work, reused for every run. Destroying it
// cancels the current run and withdraws its retry action; the entry stays
// listed with its final status.
template <class T>
class JobHandle {
 public:
  explicit JobHandle(std::string title)
      : title_(std::move(title)),
        slot_(std::make_shared<ResultSlot<T>>()),
        running_(std::make_shared<std::atomic<bool>>(false)),
        state_(core::blocking::JobState::create()) {}
  ~JobHandle() { release(); }
  JobHandle(const JobHandle&) = delete;
  JobHandle& operator=(const JobHandle&) = delete;
  JobHandle(JobHandle&&) noexcept = default;
  JobHandle& operator=(JobHandle&& other) noexcept {
    if (this != &other) {
      release();
      title_ = std::move(other.title_);
      tool_ = std::move(other.tool_);
      quiet_ = other.quiet_;
      clock_ = std::move(other.clock_);
      slot_ = std::move(other.slot_);
      running_ = std::move(other.running_);
      state_ = std::move(other.state_);
      cancel_ = std::move(other.cancel_);
      entry_ = std::move(other.entry_);
    }
    return *this;
  }

  const std::string& title() const { return title_; }

  // Files later runs under `tool` instead of the page being drawn.
  void set_tool(std::string tool) { tool_ = std::move(tool); }
  // A quiet job stays out of the Activity list unless it runs long or fails.
  void set_quiet(bool quiet) { quiet_ = quiet; }
  // Where the job states of later runs read "now"; tests pass a fake.
  void set_clock(core::blocking::JobState::ClockFn clock) { clock_ = std::move(clock); }

  bool is_running() const { return running_->load(); }
  // Asks the current run to stop; the work sees it through its token.
  void cancel() const { cancel_.cancel(); }
  // Progress of the current or last run.
  std::shared_ptr<core::blocking::JobState> state() const { return state_; }
  const core::blocking::CancelToken& token() const { return cancel_; }
  // The list entry of the current or last run; null before the first.
  std::shared_ptr<JobEntry> entry() const { return entry_; }
  // The outcome of the last run, once; empty while it runs or once taken.
  std::optional<core::Result<T>> take_result() { return slot_->take(); }
  // Shared with the workers; for the start functions.
  const std::shared_ptr<ResultSlot<T>>& result_slot() const { return slot_; }

  // While the job runs, asks for a repaint in 100 ms (1 s while it waits at
  // the offline-work gate). Tabs call it every frame while they show a job.
  void keep_repainting(Context& ctx) const;

  // Prepares a new run and files its entry: the previous run loses its retry
  // action, and the handle gets a fresh state (with the window's gate), token
  // and running flag (set), and an empty result slot.
  std::shared_ptr<JobEntry> begin(Context& ctx) {
    detail::Run run = detail::begin_run(ctx, entry_.get(), title_, tool_, quiet_, clock_);
    state_ = std::move(run.state);
    cancel_ = std::move(run.cancel);
    running_ = std::move(run.running);
    slot_->clear();
    entry_ = std::move(run.entry);
    return entry_;
  }

 private:
  void release() {
    if (!slot_) return;  // moved from
    cancel_.cancel();
    if (entry_) entry_->clear_retry();
  }

  std::string title_;
  std::optional<std::string> tool_;
  bool quiet_ = false;
  core::blocking::JobState::ClockFn clock_;
  std::shared_ptr<ResultSlot<T>> slot_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<core::blocking::JobState> state_;
  core::blocking::CancelToken cancel_;
  std::shared_ptr<JobEntry> entry_;
};


template <class T>
void JobHandle<T>::keep_repainting(Context& ctx) const {
  detail::keep_repainting(ctx, is_running(), *state_);
}

// Starts `work` on its own worker thread unless the handle's job runs already
// (then the work is dropped and the running job goes on). `work` is called
// once with the job's cancel token and returns `core::Result<T>`. When the
// system refuses a thread, the run ends at once as failed with the reason.
template <class T, class Work>
void spawn(JobHandle<T>& handle, Context& ctx, Work work) {
  if (handle.is_running()) return;
  std::shared_ptr<JobEntry> entry = handle.begin(ctx);
  detail::launch<T>(std::move(entry), handle.result_slot(), detail::shared_context(ctx), std::move(work));
}

// Like `spawn`, but `work(state, token)` also gets the run's own job state,
// which the worker keeps alive for as long as the work runs.
template <class T, class Work>
void spawn_with_state(JobHandle<T>& handle, Context& ctx, Work work) {
  if (handle.is_running()) return;
  std::shared_ptr<JobEntry> entry = handle.begin(ctx);
  auto state = entry->state;
  detail::launch<T>(std::move(entry), handle.result_slot(), detail::shared_context(ctx),
                    [state, work = std::move(work)](const core::blocking::CancelToken& token) mutable {
                      return work(state, token);
                    });
}

// Like `spawn`, but the run can be started again from the Activity list:
// every run, the first one included, calls `work(const Input&, token)` afresh
// with the same shared input. Only the newest run of a handle keeps its
// retry action, and the action does nothing once its entry or the window is
// gone, or while the job runs.
template <class T, class Input, class Work>
void spawn_retryable(JobHandle<T>& handle, Context& ctx, std::shared_ptr<Input> input, Work work) {
  if (handle.is_running()) return;
  std::shared_ptr<JobEntry> entry = handle.begin(ctx);
  auto shared_work = std::make_shared<Work>(std::move(work));
  // The window owns the list that owns this action: hold the window weakly.
  auto action = std::make_shared<const RetryAction>(
      [weak_entry = std::weak_ptr<JobEntry>(entry), slot = handle.result_slot(), input = std::move(input),
       shared_work, weak_ctx = detail::weak_context(ctx)] {
        std::shared_ptr<JobEntry> entry = weak_entry.lock();
        std::shared_ptr<Context> ctx = weak_ctx.lock();
        if (!entry || !ctx) return;
        if (!detail::restart(*entry)) return;
        slot->clear();
        detail::launch<T>(std::move(entry), slot, std::move(ctx),
                          [input, shared_work](const core::blocking::CancelToken& token) -> core::Result<T> {
                            return std::invoke(*shared_work, std::as_const(*input), token);
                          });
      });
  entry->set_retry(action);
  entry->running->store(false);
  (*action)();
}

}  // namespace ui::job
