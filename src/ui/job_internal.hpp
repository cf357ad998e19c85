// The job runner's internals: the steps every start shares and the launch
// that the templates of ui/job.hpp expand to. Not part of the runner's API;
// included by ui/job.hpp only.
#pragma once

namespace ui::job {

// The worker body (ui/job.hpp).
template <class T, class Work>
void run_job(const std::shared_ptr<JobEntry>& entry, const std::shared_ptr<ResultSlot<T>>& slot,
             const std::shared_ptr<Context>& ctx, Work& work);

namespace detail {

core::Status start_worker(WorkerBody body);

// Steps of a start that do not depend on the work's type.
struct Run {
  std::shared_ptr<core::blocking::JobState> state;
  core::blocking::CancelToken cancel;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<JobEntry> entry;
};
Run begin_run(Context& ctx, JobEntry* previous, const std::string& title, const std::optional<std::string>& tool,
              bool quiet, const core::blocking::JobState::ClockFn& clock);

// The status of a run that ended with `error` (null on success).
JobStatus decide_status(const JobEntry& entry, const core::Error* error);
// Freezes the elapsed time and stores the status.
void record_end(JobEntry& entry, JobStatus status);
// After the outcome is stored: clears the running flag, drops a quiet entry
// that ended well from the list and wakes the window.
void after_outcome(const std::shared_ptr<JobEntry>& entry, Context& ctx);
// Makes an ended entry run again (false when it already runs).
bool restart(JobEntry& entry);
// The failure of a run whose worker thread could not be started.
std::string thread_failure(std::string_view reason);


void report_failure();

void keep_repainting(Context& ctx, bool running, const core::blocking::JobState& state);
std::shared_ptr<Context> shared_context(Context& ctx);
std::weak_ptr<Context> weak_context(Context& ctx);

// Runs `work` on a new worker; when no thread can be started, the run ends at
// once as failed with the reason instead of staying marked running.
template <class T, class Work>
void launch(std::shared_ptr<JobEntry> entry, std::shared_ptr<ResultSlot<T>> slot, std::shared_ptr<Context> ctx,
            Work work) {
  auto started = start_worker([entry, slot, ctx, work = std::move(work)]() mutable { run_job<T>(entry, slot, ctx, work); });
  if (started) return;
  auto refused = [message = thread_failure(started.error())](const core::blocking::CancelToken&) -> core::Result<T> {
    return core::fail(message);
  };
  run_job<T>(entry, slot, ctx, refused);
}

}  // namespace detail

}  // namespace ui::job
