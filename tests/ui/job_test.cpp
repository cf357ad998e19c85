#include "ui/job.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/workload.hpp"
#include "support/clock.hpp"
#include "ui/context.hpp"

namespace {

using namespace std::chrono_literals;
using core::blocking::CancelToken;
using core::blocking::JobState;
using test_support::FakeClock;
using ui::job::JobEntry;
using ui::job::JobHandle;
using ui::job::JobList;
using ui::job::JobStatus;

// Polls `done` until it holds or a generous limit passes; workers are real threads.
bool eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Blocks a worker until the test lets it go or its job is cancelled.
struct Hold {
  std::atomic<bool> open{false};
  void wait(const CancelToken& token) const {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!open.load() && !token.is_cancelled() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(1ms);
    }
  }
};

class Jobs : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_->set_waker([wakes = wakes_] { wakes->fetch_add(1); });
  }

  ui::Context& ctx() { return *ctx_; }
  std::shared_ptr<JobList> list() { return JobList::get(*ctx_); }

  template <class T>
  void wait_idle(const JobHandle<T>& handle) {
    ASSERT_TRUE(eventually([&] { return !handle.is_running(); }));
  }

  std::shared_ptr<ui::Context> ctx_ = ui::Context::create();
  std::shared_ptr<std::atomic<int>> wakes_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(Jobs, OutcomesBecomeStatuses) {
  using Work = std::function<core::Result<int>(const CancelToken&, JobState&)>;
  struct Case {
    std::string name;
    Work work;
    JobStatus status;
    core::Result<int> outcome;
  };
  const Case cases[] = {
      {"success", [](auto&, auto&) -> core::Result<int> { return 7; }, JobStatus::finished(), 7},
      {"error", [](auto&, auto&) -> core::Result<int> { return core::fail("Disk full."); },
       JobStatus::failed("Disk full."), core::fail("Disk full.")},
      {"cancellation without the token", [](auto&, auto&) -> core::Result<int> { return core::cancelled(); },
       JobStatus::cancelled(), core::cancelled()},
      {"cancelled text without the token",
       [](auto&, auto&) -> core::Result<int> { return core::fail("cancelled"); }, JobStatus::cancelled(),
       core::fail("cancelled")},
      {"success after cancel",
       [](const CancelToken& t, auto&) -> core::Result<int> {
         t.cancel();
         return 7;
       },
       JobStatus::cancelled(), 7},
      {"error after cancel",
       [](const CancelToken& t, auto&) -> core::Result<int> {
         t.cancel();
         return core::fail("Disk full.");
       },
       JobStatus::cancelled(), core::fail("Disk full.")},
      {"exception", [](auto&, auto&) -> core::Result<int> { throw std::runtime_error("boom"); },
       JobStatus::failed("Internal worker error"), core::fail("Internal worker error")},
      {"non-standard exception", [](auto&, auto&) -> core::Result<int> { throw 42; },
       JobStatus::failed("Internal worker error"), core::fail("Internal worker error")},
      {"exception after cancel",
       [](const CancelToken& t, auto&) -> core::Result<int> {
         t.cancel();
         throw std::runtime_error("boom");
       },
       JobStatus::cancelled(), core::fail("Internal worker error")},
      {"success with a closing message",
       [](auto&, JobState& state) -> core::Result<int> {
         state.set_detail("2 of 5 files failed.");
         return 3;
       },
       JobStatus::failed("2 of 5 files failed."), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobHandle<int> handle("Render clips");
    const int wakes_before = wakes_->load();
    ui::job::spawn(handle, ctx(), [&handle, &c](const CancelToken& token) { return c.work(token, *handle.state()); });
    const auto entry = handle.entry();
    ASSERT_TRUE(entry);
    wait_idle(handle);
    EXPECT_EQ(entry->status(), c.status);
    EXPECT_TRUE(entry->final_elapsed().has_value());
    EXPECT_EQ(handle.take_result(), std::optional<core::Result<int>>(c.outcome));
    EXPECT_FALSE(handle.take_result().has_value()) << "an outcome is taken once";
    EXPECT_TRUE(eventually([&] { return wakes_->load() > wakes_before; })) << "the end wakes the window";
  }
}

TEST_F(Jobs, VoidWorkReportsSuccessAndFailure) {
  JobHandle<void> handle("Save settings");
  ui::job::spawn(handle, ctx(), [](const CancelToken&) -> core::Status { return {}; });
  wait_idle(handle);
  EXPECT_EQ(handle.entry()->status(), JobStatus::finished());
  EXPECT_EQ(handle.take_result(), std::optional<core::Status>(core::Status{}));

  ui::job::spawn(handle, ctx(), [](const CancelToken&) -> core::Status { return core::fail("Cannot write."); });
  wait_idle(handle);
  EXPECT_EQ(handle.entry()->status(), JobStatus::failed("Cannot write."));
}

TEST_F(Jobs, SecondStartWhileRunningIsIgnored) {
  Hold gate;
  std::atomic<bool> second_ran{false};
  JobHandle<int> handle("Find audio devices");
  ui::job::spawn(handle, ctx(), [&](const CancelToken& token) -> core::Result<int> {
    gate.wait(token);
    return 1;
  });
  const auto first = handle.entry();
  ui::job::spawn(handle, ctx(), [&](const CancelToken&) -> core::Result<int> {
    second_ran = true;
    return 2;
  });
  EXPECT_EQ(handle.entry(), first);
  EXPECT_EQ(list()->snapshot().size(), 1u);
  EXPECT_FALSE(handle.token().is_cancelled()) << "the running job goes on";
  gate.open = true;
  wait_idle(handle);
  EXPECT_EQ(handle.take_result(), std::optional<core::Result<int>>(1));
  EXPECT_FALSE(second_ran.load());
}

TEST_F(Jobs, EntriesGetConsecutiveIdsAndTheirTool) {
  JobHandle<int> a("First");
  JobHandle<int> b("Second");
  auto quick = [](const CancelToken&) -> core::Result<int> { return 0; };
  ui::job::spawn(a, ctx(), quick);
  ui::job::set_current_tool(ctx(), "Clips");
  ui::job::spawn(b, ctx(), quick);
  ASSERT_GE(a.entry()->id, 1u);
  EXPECT_EQ(b.entry()->id, a.entry()->id + 1);
  EXPECT_EQ(a.entry()->tool, "Settings") << "nothing stored yet";
  EXPECT_EQ(b.entry()->tool, "Clips");
  EXPECT_EQ(b.entry()->title, "Second");

  wait_idle(a);
  a.set_tool("Captions");
  ui::job::spawn(a, ctx(), quick);
  EXPECT_EQ(a.entry()->tool, "Captions");
  EXPECT_EQ(a.entry()->id, b.entry()->id + 1);
  wait_idle(a);
  wait_idle(b);
  const auto entries = list()->snapshot();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]->title, "First");
  EXPECT_EQ(entries[2]->tool, "Captions");
}

TEST_F(Jobs, PushKeeps99EndedEntriesAndEveryRunningOne) {
  auto make = [](std::uint64_t id, bool running) {
    return std::make_shared<JobEntry>(JobEntry::Init{.tool = "Clips",
                                                     .title = "Job",
                                                     .state = JobState::create(),
                                                     .cancel = CancelToken(),
                                                     .running = std::make_shared<std::atomic<bool>>(running),
                                                     .id = id,
                                                     .quiet = false});
  };
  // Running entries first, so the oldest entries of all are running ones.
  list()->push(make(1000, true));
  list()->push(make(1001, true));
  for (std::uint64_t i = 0; i < 100; ++i) list()->push(make(i, false));
  ASSERT_EQ(list()->snapshot().size(), 102u);

  Hold gate;
  JobHandle<int> handle("Render");
  ui::job::spawn(handle, ctx(), [&](const CancelToken& token) -> core::Result<int> {
    gate.wait(token);
    return 0;
  });
  const auto entries = list()->snapshot();
  ASSERT_EQ(entries.size(), 102u);
  int running = 0;
  for (const auto& e : entries) running += e->is_running() ? 1 : 0;
  EXPECT_EQ(running, 3);
  EXPECT_EQ(entries[0]->id, 1000u);
  EXPECT_EQ(entries[1]->id, 1001u);
  EXPECT_EQ(entries[2]->id, 1u) << "the oldest ended entry went";
  EXPECT_EQ(entries.back(), handle.entry());
  EXPECT_EQ(list()->active_count(), 3u);
  gate.open = true;
  wait_idle(handle);
}

TEST_F(Jobs, RemoveTakesTheEntryByIdentity) {
  auto make = [] {
    return std::make_shared<JobEntry>(JobEntry::Init{.tool = "Clips",
                                                     .title = "Same",
                                                     .state = JobState::create(),
                                                     .cancel = CancelToken(),
                                                     .running = std::make_shared<std::atomic<bool>>(false),
                                                     .id = 5,
                                                     .quiet = false});
  };
  const auto a = make(), b = make(), c = make();
  list()->push(a);
  list()->push(b);
  list()->push(c);
  list()->remove(b.get());
  const auto entries = list()->snapshot();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], a);
  EXPECT_EQ(entries[1], c);
}

TEST_F(Jobs, QuietJobsShowOnlyWhenLongOrFailed) {
  FakeClock clock;

  // Ends well quickly: leaves the list and was never counted.
  JobHandle<int> quick("OBS caption preview");
  quick.set_quiet(true);
  quick.set_clock(clock.fn());
  ui::job::spawn(quick, ctx(), [](const CancelToken&) -> core::Result<int> { return 1; });
  wait_idle(quick);
  EXPECT_TRUE(eventually([&] { return list()->snapshot().empty(); }));

  // Runs long: shown from 3 whole seconds on, gone once it ends well.
  Hold gate;
  JobHandle<int> slow("Find audio devices");
  slow.set_quiet(true);
  slow.set_clock(clock.fn());
  ui::job::spawn(slow, ctx(), [&](const CancelToken& token) -> core::Result<int> {
    gate.wait(token);
    return 1;
  });
  const auto entry = slow.entry();
  clock.advance(2999ms);
  EXPECT_FALSE(entry->shows_status());
  EXPECT_EQ(list()->active_count(), 0u);
  clock.advance(1ms);
  EXPECT_TRUE(entry->shows_status());
  EXPECT_EQ(list()->active_count(), 1u);
  gate.open = true;
  wait_idle(slow);
  EXPECT_FALSE(entry->shows_status());
  EXPECT_TRUE(eventually([&] { return list()->snapshot().empty(); }));

  // Cancelled: gone as well.
  JobHandle<int> cancelled("OBS text sources");
  cancelled.set_quiet(true);
  ui::job::spawn(cancelled, ctx(), [](const CancelToken&) -> core::Result<int> { return core::fail("cancelled"); });
  wait_idle(cancelled);
  EXPECT_TRUE(eventually([&] { return list()->snapshot().empty(); }));

  // Fails: stays listed and shown, but no longer counts as active.
  JobHandle<int> failing("OBS audio inputs");
  failing.set_quiet(true);
  ui::job::spawn(failing, ctx(), [](const CancelToken&) -> core::Result<int> { return core::fail("No OBS."); });
  wait_idle(failing);
  const auto entries = list()->snapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]->status(), JobStatus::failed("No OBS."));
  EXPECT_TRUE(entries[0]->shows_status());
  EXPECT_EQ(list()->active_count(), 0u);
}

TEST_F(Jobs, LoudJobsAlwaysShow) {
  FakeClock clock;
  Hold gate;
  JobHandle<int> handle("Render");
  handle.set_clock(clock.fn());
  ui::job::spawn(handle, ctx(), [&](const CancelToken& token) -> core::Result<int> {
    gate.wait(token);
    return 1;
  });
  EXPECT_TRUE(handle.entry()->shows_status());
  EXPECT_EQ(list()->active_count(), 1u);
  gate.open = true;
  wait_idle(handle);
  EXPECT_TRUE(handle.entry()->shows_status());
  EXPECT_EQ(list()->active_count(), 0u);
  EXPECT_EQ(list()->snapshot().size(), 1u);
}

TEST_F(Jobs, DestroyingTheHandleCancelsAndWithdrawsRetry) {
  Hold never;
  auto handle = std::make_unique<JobHandle<int>>("Caption file");
  ui::job::spawn_retryable(*handle, ctx(), std::make_shared<std::string>("talk.mp4"),
                           [&](const std::string&, const CancelToken& token) -> core::Result<int> {
                             never.wait(token);
                             return 1;  // success after the cancel still counts as cancelled
                           });
  const auto entry = handle->entry();
  ASSERT_TRUE(entry->retry());
  handle.reset();
  EXPECT_TRUE(entry->cancel.is_cancelled());
  EXPECT_FALSE(entry->retry());
  ASSERT_TRUE(eventually([&] { return !entry->is_running(); }));
  EXPECT_EQ(entry->status(), JobStatus::cancelled());
  ASSERT_EQ(list()->snapshot().size(), 1u) << "the entry stays listed";
}

TEST_F(Jobs, RetryRunsAgainInPlace) {
  auto attempts = std::make_shared<std::atomic<int>>(0);
  Hold second_run;
  JobHandle<std::size_t> handle("Level audio");
  ui::job::spawn_retryable(handle, ctx(), std::make_shared<std::string>("voice.wav"),
                           [&, attempts](const std::string& input, const CancelToken& token) -> core::Result<std::size_t> {
                             if (attempts->fetch_add(1) == 0) {
                               Hold().wait(token);  // the first run waits to be cancelled
                               return core::fail("cancelled");
                             }
                             second_run.wait(token);
                             if (token.is_cancelled()) return core::fail("still cancelled");
                             return input.size();
                           });
  const auto entry = handle.entry();
  handle.cancel();
  wait_idle(handle);
  EXPECT_EQ(entry->status(), JobStatus::cancelled());
  EXPECT_EQ(attempts->load(), 1);

  JobHandle<int> later("Something else");
  ui::job::spawn(later, ctx(), [](const CancelToken&) -> core::Result<int> { return 0; });
  wait_idle(later);
  entry->noticed = true;
  entry->seen = true;
  const std::uint64_t id = entry->id;

  const auto retry = entry->retry();
  ASSERT_TRUE(retry);
  (*retry)();
  EXPECT_TRUE(handle.is_running()) << "the handle shares the entry's running flag";
  EXPECT_EQ(entry->status(), JobStatus::running());
  EXPECT_FALSE(entry->final_elapsed().has_value());
  EXPECT_FALSE(entry->noticed.load());
  EXPECT_FALSE(entry->seen.load());
  EXPECT_FALSE(entry->cancel.is_cancelled()) << "the retry clears the cancel flag";
  EXPECT_FALSE(handle.take_result().has_value()) << "the old outcome is gone";
  (*retry)();  // ignored while running
  second_run.open = true;
  wait_idle(handle);
  EXPECT_EQ(attempts->load(), 2);
  EXPECT_EQ(entry->status(), JobStatus::finished());
  EXPECT_EQ(handle.take_result(), std::optional<core::Result<std::size_t>>(9u));
  const auto entries = list()->snapshot();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], entry);
  EXPECT_EQ(entries[0]->id, id);

  // A new run of the handle takes the retry away from the old one.
  ui::job::spawn_retryable(handle, ctx(), std::make_shared<std::string>("x"),
                           [](const std::string&, const CancelToken&) -> core::Result<std::size_t> { return 0u; });
  wait_idle(handle);
  EXPECT_FALSE(entry->retry());
  EXPECT_TRUE(handle.entry()->retry());
}

TEST_F(Jobs, RetryDoesNothingOnceTheWindowIsGone) {
  JobHandle<int> handle("Finish");
  ui::job::spawn_retryable(handle, ctx(), std::make_shared<int>(1),
                           [](const int&, const CancelToken&) -> core::Result<int> { return core::fail("No."); });
  wait_idle(handle);
  const auto entry = handle.entry();
  const auto retry = entry->retry();
  ASSERT_TRUE(retry);
  const std::weak_ptr<ui::Context> weak = ctx_;
  ctx_.reset();
  // The worker lets go of the window right after it ends.
  ASSERT_TRUE(eventually([&] { return weak.expired(); })) << "no job keeps the window alive";
  (*retry)();
  EXPECT_FALSE(entry->is_running());
  EXPECT_EQ(entry->status(), JobStatus::failed("No."));
}

// A starter that refuses every thread, as the system does when out of resources.
core::Status refuse(ui::job::WorkerBody) { return core::fail("Resource temporarily unavailable"); }

struct RefuseThreads {
  RefuseThreads() : previous(ui::job::set_worker_starter(&refuse)) {}
  ~RefuseThreads() { ui::job::set_worker_starter(previous); }
  ui::job::WorkerStarter previous;
};

TEST_F(Jobs, RefusedWorkerThreadEndsTheJobAsFailed) {
  const std::string message = "Cannot start a worker thread: Resource temporarily unavailable.";
  std::atomic<int> runs{0};
  JobHandle<int> handle("Render");
  JobHandle<int> retryable("Caption file");
  {
    RefuseThreads refused;
    const int wakes_before = wakes_->load();
    ui::job::spawn(handle, ctx(), [&](const CancelToken&) -> core::Result<int> { return ++runs; });
    EXPECT_FALSE(handle.is_running()) << "a job that never started must not block quitting";
    EXPECT_EQ(handle.entry()->status(), JobStatus::failed(message));
    EXPECT_TRUE(handle.entry()->final_elapsed().has_value());
    EXPECT_EQ(handle.take_result(), std::optional<core::Result<int>>(core::fail(message)));
    EXPECT_GT(wakes_->load(), wakes_before);

    ui::job::spawn_retryable(retryable, ctx(), std::make_shared<int>(5),
                             [&](const int& n, const CancelToken&) -> core::Result<int> {
                               ++runs;
                               return n;
                             });
    EXPECT_FALSE(retryable.is_running());
    EXPECT_EQ(retryable.entry()->status(), JobStatus::failed(message));
    EXPECT_EQ(list()->active_count(), 0u);
    EXPECT_EQ(runs.load(), 0);
  }
  // Once threads can be had again, the failed job can be retried.
  (*retryable.entry()->retry())();
  wait_idle(retryable);
  EXPECT_EQ(retryable.entry()->status(), JobStatus::finished());
  EXPECT_EQ(retryable.take_result(), std::optional<core::Result<int>>(5));
}

TEST_F(Jobs, PublishedGateReachesTheJobAndWaitingSlowsRepaints) {
  JobHandle<int> handle("Render");
  auto quick = [](const CancelToken&) -> core::Result<int> { return 0; };
  ui::job::spawn(handle, ctx(), quick);
  EXPECT_FALSE(handle.state()->gate()) << "nothing published yet";
  wait_idle(handle);

  auto gate = core::workload::WorkloadGate::create();
  gate->set_streaming(true);  // holds every step
  ui::job::publish_gate(ctx(), gate);
  ui::job::spawn(handle, ctx(), [&handle](const CancelToken& token) -> core::Result<int> {
    auto permit = core::workload::WorkloadGate::acquire(handle.state(), "clips: stream.mkv", token);
    if (!permit) return core::fail(permit.error());
    return 1;
  });
  EXPECT_EQ(handle.state()->gate(), gate);

  // A fresh context for each probe, since a context keeps only its earliest request.
  auto repaint_delay = [&] {
    auto probe = ui::Context::create();
    const auto before = std::chrono::steady_clock::now();
    handle.keep_repainting(*probe);
    const auto deadline = probe->repaint_deadline();
    return deadline ? std::optional(*deadline - before) : std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return handle.state()->is_waiting(); }));
  const auto waiting = repaint_delay();
  ASSERT_TRUE(waiting);
  EXPECT_GE(*waiting, 900ms);

  handle.cancel();
  wait_idle(handle);
  EXPECT_EQ(handle.entry()->status(), JobStatus::cancelled());
  EXPECT_FALSE(repaint_delay()) << "no repaints for a job that ended";

  Hold hold;
  ui::job::publish_gate(ctx(), nullptr);
  ui::job::spawn(handle, ctx(), [&](const CancelToken& token) -> core::Result<int> {
    hold.wait(token);
    return 0;
  });
  const auto running = repaint_delay();
  ASSERT_TRUE(running);
  EXPECT_LE(*running, 150ms);
  hold.open = true;
  wait_idle(handle);
}

TEST(JobStatusLabel, NamesTheFourKinds) {
  EXPECT_EQ(JobStatus::running().label(), "Running");
  EXPECT_EQ(JobStatus::finished().label(), "Finished");
  EXPECT_EQ(JobStatus::cancelled().label(), "Cancelled");
  EXPECT_EQ(JobStatus::failed("x").label(), "Failed");
}

}  // namespace
