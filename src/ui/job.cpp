#include "ui/job.hpp"

#include <atomic>
#include <exception>

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "core/workload.hpp"
#include "ui/context.hpp"

namespace ui::job {
namespace {

using core::blocking::CancelToken;
using core::blocking::JobState;

// Ended entries kept in the list besides the running ones.
constexpr std::size_t kKeptInactive = 99;
constexpr std::size_t kWorkerStack = 2 * 1024 * 1024;
// A quiet job that runs this long shows in the Activity list.
constexpr std::chrono::seconds kQuietVisibleAfter{3};

std::atomic<std::uint64_t> g_job_counter{1};
std::atomic<WorkerStarter> g_starter{nullptr};

Id job_list_id() { return fixed_id("kivo-job-list"); }
Id gate_id() { return fixed_id("kivo-workload-gate"); }

void* worker_main(void* arg) {
  std::unique_ptr<WorkerBody> body(static_cast<WorkerBody*>(arg));
  try {
    (*body)();
  } catch (...) {
    // The job already reported what it could; the process goes on.
  }
  return nullptr;
}

std::string reason_of(int code) { return std::system_category().message(code); }

}  // namespace

// ---------------------------------------------------------------------------
// JobStatus

std::string_view JobStatus::label() const {
  switch (kind) {
    case Kind::running:
      return "Running";
    case Kind::finished:
      return "Finished";
    case Kind::cancelled:
      return "Cancelled";
    case Kind::failed:
      return "Failed";
  }
  return "Running";
}

// ---------------------------------------------------------------------------
// JobEntry

JobEntry::JobEntry(Init init)
    : tool(std::move(init.tool)),
      title(std::move(init.title)),
      state(std::move(init.state)),
      cancel(std::move(init.cancel)),
      running(std::move(init.running)),
      id(init.id),
      quiet(init.quiet) {}

JobStatus JobEntry::status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

void JobEntry::set_status(JobStatus status) {
  std::lock_guard lock(status_mutex_);
  status_ = std::move(status);
}

bool JobEntry::shows_status() const {
  if (!quiet) return true;
  switch (status().kind) {
    case JobStatus::Kind::failed:
      return true;
    case JobStatus::Kind::finished:
    case JobStatus::Kind::cancelled:
      return false;
    case JobStatus::Kind::running:
      break;
  }
  return std::chrono::duration_cast<std::chrono::seconds>(state->elapsed()) >= kQuietVisibleAfter;
}

std::optional<JobEntry::Duration> JobEntry::final_elapsed() const {
  std::lock_guard lock(elapsed_mutex_);
  return final_elapsed_;
}

void JobEntry::set_final_elapsed(std::optional<Duration> elapsed) {
  std::lock_guard lock(elapsed_mutex_);
  final_elapsed_ = elapsed;
}

std::shared_ptr<const RetryAction> JobEntry::retry() const {
  std::lock_guard lock(retry_mutex_);
  return retry_;
}

void JobEntry::set_retry(std::shared_ptr<const RetryAction> action) {
  std::lock_guard lock(retry_mutex_);
  retry_.swap(action);
  // The replaced action is let go after unlocking.
}

void JobEntry::clear_retry() { set_retry(nullptr); }

// ---------------------------------------------------------------------------
// JobList

std::shared_ptr<JobList> JobList::get(Context& ctx) {
  return ctx.get_or_insert<std::shared_ptr<JobList>>(job_list_id(), [] { return std::make_shared<JobList>(); });
}

void JobList::push(std::shared_ptr<JobEntry> entry) {
  // Dropped entries are released after unlocking: their retry actions own
  // tools' inputs, whose destructors must not run under the list's lock.
  std::vector<std::shared_ptr<JobEntry>> dropped;
  std::lock_guard lock(mutex_);
  const auto inactive = static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return !e->is_running(); }));
  if (inactive > kKeptInactive) {
    std::size_t excess = inactive - kKeptInactive;
    std::vector<std::shared_ptr<JobEntry>> kept;
    kept.reserve(entries_.size() - excess + 1);
    for (auto& e : entries_) {
      if (excess > 0 && !e->is_running()) {
        dropped.push_back(std::move(e));
        --excess;
      } else {
        kept.push_back(std::move(e));
      }
    }
    entries_.swap(kept);
  }
  entries_.push_back(std::move(entry));
}

void JobList::remove(const JobEntry* entry) {
  std::vector<std::shared_ptr<JobEntry>> dropped;
  std::lock_guard lock(mutex_);
  auto keep_end = std::stable_partition(entries_.begin(), entries_.end(),
                                        [entry](const auto& e) { return e.get() != entry; });
  std::move(keep_end, entries_.end(), std::back_inserter(dropped));
  entries_.erase(keep_end, entries_.end());
}

std::vector<std::shared_ptr<JobEntry>> JobList::snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::size_t JobList::active_count() const {
  // The entries' own locks are taken only after the list's is released.
  const auto entries = snapshot();
  return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const auto& e) {
    return e->is_running() && e->shows_status();
  }));
}

// ---------------------------------------------------------------------------
// The offline-work gate

void publish_gate(Context& ctx, std::shared_ptr<core::workload::WorkloadGate> gate) {
  ctx.set(gate_id(), std::move(gate));
}

std::shared_ptr<core::workload::WorkloadGate> published_gate(Context& ctx) {
  return ctx.get<std::shared_ptr<core::workload::WorkloadGate>>(gate_id()).value_or(nullptr);
}

// ---------------------------------------------------------------------------
// Worker threads

core::Status start_detached_thread(WorkerBody body) {
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) return core::fail(reason_of(rc));
  int rc = pthread_attr_setstacksize(&attr, kWorkerStack);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc == 0) {
    auto heap = std::make_unique<WorkerBody>(std::move(body));
    pthread_t thread;
    rc = pthread_create(&thread, &attr, worker_main, heap.get());
    if (rc == 0) heap.release();  // the thread owns it now
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return core::fail(reason_of(rc));
  return {};
}

WorkerStarter set_worker_starter(WorkerStarter starter) { return g_starter.exchange(starter); }

namespace detail {

core::Status start_worker(WorkerBody body) {
  const WorkerStarter starter = g_starter.load();
  return starter != nullptr ? starter(std::move(body)) : start_detached_thread(std::move(body));
}

Run begin_run(Context& ctx, JobEntry* previous, const std::string& title, const std::optional<std::string>& tool,
              bool quiet, const JobState::ClockFn& clock) {
  // Only the newest run of a handle can be retried.
  if (previous != nullptr) previous->clear_retry();

  Run run;
  run.state = JobState::create(clock);
  if (auto gate = published_gate(ctx)) run.state->set_gate(std::move(gate));
  run.running = std::make_shared<std::atomic<bool>>(true);
  const std::uint64_t id = g_job_counter.fetch_add(1);
  run.entry = std::make_shared<JobEntry>(JobEntry::Init{
      .tool = tool ? *tool : current_tool(ctx),
      .title = title,
      .state = run.state,
      .cancel = run.cancel,
      .running = run.running,
      .id = id,
      .quiet = quiet,
  });
  JobList::get(ctx)->push(run.entry);
  return run;
}

JobStatus decide_status(const JobEntry& entry, const core::Error* error) {
  const bool cancelled = entry.cancel.is_cancelled();
  if (error != nullptr) {
    // Work that reports a cancellation is Cancelled even without its token; so
    // is work whose sentence is the word itself, as outside callers may give it.
    if (cancelled || error->cancelled() || *error == "cancelled") return JobStatus::cancelled();
    return JobStatus::failed(*error);
  }
  if (cancelled) return JobStatus::cancelled();
  // A run that succeeded but left a closing message (some items of a batch
  // failed) is reported as failed with it.
  if (auto detail = entry.state->detail()) return JobStatus::failed(std::move(*detail));
  return JobStatus::finished();
}

void record_end(JobEntry& entry, JobStatus status) {
  entry.set_final_elapsed(entry.state->elapsed());
  entry.set_status(std::move(status));
}

void after_outcome(const std::shared_ptr<JobEntry>& entry, Context& ctx) {
  entry->running->store(false);
  if (entry->quiet) {
    const auto kind = entry->status().kind;
    if (kind == JobStatus::Kind::finished || kind == JobStatus::Kind::cancelled) JobList::get(ctx)->remove(entry.get());
  }
  ctx.request_repaint();
}

bool restart(JobEntry& entry) {
  bool expected = false;
  if (!entry.running->compare_exchange_strong(expected, true)) return false;
  entry.cancel.clear_for_retry();
  entry.state->reset();
  entry.set_status(JobStatus::running());
  entry.set_final_elapsed(std::nullopt);
  entry.noticed.store(false);
  entry.seen.store(false);
  return true;
}

std::string thread_failure(std::string_view reason) {
  std::string message = "Cannot start a worker thread: ";
  message += reason;
  if (!message.ends_with('.')) message += '.';
  return message;
}

void keep_repainting(Context& ctx, bool running, const JobState& state) {
  if (!running) return;
  ctx.request_repaint_after(state.is_waiting() ? 1.0 : 0.1);
}

std::shared_ptr<Context> shared_context(Context& ctx) { return ctx.shared_from_this(); }
std::weak_ptr<Context> weak_context(Context& ctx) { return ctx.weak_from_this(); }

}  // namespace detail
namespace {
std::atomic<FailureReporter> failure_reporter{nullptr};
}  // namespace

void set_failure_reporter(FailureReporter reporter) { failure_reporter.store(reporter); }

void detail::report_failure() {
  const FailureReporter reporter = failure_reporter.load();
  if (reporter == nullptr) return;
  std::string message = "unknown error";
  try {
    throw;
  } catch (const std::exception& e) {
    if (*e.what() != '\0') message = e.what();
  } catch (...) {
  }
  reporter(message);
}

}  // namespace ui::job
