#include "core/workload.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

namespace {

using core::blocking::CancelToken;
using core::blocking::JobState;
using core::workload::QueueEntry;
using core::workload::WorkloadGate;
using core::workload::WorkloadPermit;
using namespace std::chrono_literals;

constexpr auto patience = 20s;  // generous: only a hang should ever reach it

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return condition();
}

// Live work the test switches on and off; read by the gate from the waiters'
// threads.
struct LiveWork {
  std::mutex mutex;
  std::vector<std::string> names;
  void set(std::vector<std::string> now) {
    std::lock_guard lock(mutex);
    names = std::move(now);
  }
  core::workload::LiveWorkSource source() {
    return [this] {
      std::lock_guard lock(mutex);
      return names;
    };
  }
};

// One offline step waiting at the gate on its own thread.
struct Step {
  std::shared_ptr<JobState> job = JobState::create();
  CancelToken token;
  std::future<core::Result<WorkloadPermit>> result;
  std::thread thread;

  Step(const std::shared_ptr<WorkloadGate>& gate, std::string label, std::string text = "Rendering") {
    job->set_gate(gate);
    job->set_progress(std::nullopt, text);
    std::promise<core::Result<WorkloadPermit>> promise;
    result = promise.get_future();
    thread = std::thread([job = job, token = token, label = std::move(label), promise = std::move(promise)]() mutable {
      promise.set_value(WorkloadGate::acquire(job, label, token));
    });
  }
  ~Step() {
    token.cancel();
    if (thread.joinable()) thread.join();
  }
  bool done() const { return result.wait_for(0s) == std::future_status::ready; }
  // The permit once the step went; fails the test when it never does.
  WorkloadPermit permit() {
    EXPECT_EQ(result.wait_for(patience), std::future_status::ready);
    auto r = result.get();
    EXPECT_TRUE(r.has_value());
    return r ? std::move(*r) : WorkloadPermit{};
  }
};

std::optional<QueueEntry> entry_labelled(const WorkloadGate& gate, const std::string& label) {
  for (auto& e : gate.queue()) {
    if (e.label == label) return e;
  }
  return std::nullopt;
}

std::vector<std::string> labels(const WorkloadGate& gate) {
  std::vector<std::string> out;
  for (auto& e : gate.queue()) out.push_back(e.label);
  return out;
}

bool waits_with(const WorkloadGate& gate, const std::string& label, const std::string& reason) {
  auto e = entry_labelled(gate, label);
  return e && e->status == reason;
}

// Takes the gate on the test thread for a job of its own.
WorkloadPermit hold(const std::shared_ptr<WorkloadGate>& gate) {
  auto job = JobState::create();
  job->set_gate(gate);
  auto permit = WorkloadGate::acquire(job, "holder", CancelToken());
  EXPECT_TRUE(permit.has_value());
  EXPECT_TRUE(permit && permit->has_gate());
  return permit ? std::move(*permit) : WorkloadPermit{};
}

TEST(WorkloadGate, SecondStepWaitsForTheFirstAndGetsItsTextBack) {
  auto gate = WorkloadGate::create();
  WorkloadPermit first = hold(gate);

  Step second(gate, "clips: b.mkv");
  ASSERT_TRUE(eventually([&] { return waits_with(*gate, "clips: b.mkv", "Another offline file or step is running"); }));
  EXPECT_TRUE(eventually([&] {
    return second.job->status().text ==
           "Waiting: Another offline file or step is running. See Activity to run now.";
  }));
  EXPECT_TRUE(second.job->is_waiting());
  EXPECT_FALSE(second.done());

  first.release();
  WorkloadPermit permit = second.permit();
  EXPECT_TRUE(permit.has_gate());
  EXPECT_EQ(second.job->status().text, "Rendering");
  EXPECT_FALSE(second.job->is_waiting());
  EXPECT_TRUE(gate->queue().empty());
}

TEST(WorkloadGate, LiveWorkHoldsStepsUntilItStops) {
  LiveWork live;
  live.set({"Relay"});
  auto gate = WorkloadGate::create(live.source());
  Step step(gate, "leveler: a.wav");
  ASSERT_TRUE(eventually([&] { return waits_with(*gate, "leveler: a.wav", "Live work: Relay"); }));
  EXPECT_TRUE(eventually(
      [&] { return step.job->status().text == "Waiting: Live work: Relay. See Activity to run now."; }));

  // Nobody wakes the gate: live work is polled.
  live.set({"Relay", "Live captions"});
  ASSERT_TRUE(eventually([&] { return waits_with(*gate, "leveler: a.wav", "Live work: Relay, Live captions"); }));
  live.set({});
  step.permit();
}

TEST(WorkloadGate, StreamingModeHoldsStepsUntilAutomatic) {
  auto gate = WorkloadGate::create();
  gate->set_streaming(true);
  Step step(gate, "gif: a.mp4");
  ASSERT_TRUE(eventually([&] { return waits_with(*gate, "gif: a.mp4", "Streaming mode is holding offline work"); }));
  EXPECT_FALSE(step.done());
  gate->set_streaming(false);
  step.permit();
}

TEST(WorkloadGate, AllowedStepGoesNextEvenWhileHeld) {
  LiveWork live;
  auto gate = WorkloadGate::create(live.source());
  WorkloadPermit running = hold(gate);
  Step a(gate, "a");
  ASSERT_TRUE(eventually([&] { return gate->queue().size() == 1; }));
  Step b(gate, "b");
  ASSERT_TRUE(eventually([&] { return gate->queue().size() == 2; }));
  Step c(gate, "c");
  ASSERT_TRUE(eventually([&] { return gate->queue().size() == 3; }));

  gate->allow(entry_labelled(*gate, "b")->ticket);
  EXPECT_EQ(labels(*gate), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(gate->queue().front().allowed);
  gate->allow(987654);  // not queued: nothing moves
  EXPECT_EQ(labels(*gate), (std::vector<std::string>{"b", "a", "c"}));

  live.set({"Relay"});
  gate->set_streaming(true);
  ASSERT_TRUE(eventually([&] { return waits_with(*gate, "b", "Another offline file or step is running"); }));
  ASSERT_TRUE(eventually([&] { return waits_with(*gate, "a", "Streaming mode is holding offline work"); }));

  running.release();
  WorkloadPermit b_permit = b.permit();
  EXPECT_EQ(labels(*gate), (std::vector<std::string>{"a", "c"}));
  b_permit.release();
  // Still streaming: a and c stay held.
  ASSERT_TRUE(eventually([&] { return waits_with(*gate, "a", "Streaming mode is holding offline work"); }));
  EXPECT_FALSE(a.done());

  gate->set_streaming(false);
  ASSERT_TRUE(eventually([&] { return waits_with(*gate, "a", "Live work: Relay"); }));
  live.set({});
  a.permit();  // released at once: c may follow
  c.permit();
}

TEST(WorkloadGate, CancellingAWaitingStepRemovesOnlyItsEntry) {
  auto gate = WorkloadGate::create();
  WorkloadPermit running = hold(gate);
  Step a(gate, "a");
  ASSERT_TRUE(eventually([&] { return gate->queue().size() == 1; }));
  Step b(gate, "b");
  ASSERT_TRUE(eventually([&] { return gate->queue().size() == 2; }));
  Step c(gate, "c");
  ASSERT_TRUE(eventually([&] { return waits_with(*gate, "c", "Another offline file or step is running"); }));

  b.token.cancel();
  ASSERT_EQ(b.result.wait_for(patience), std::future_status::ready);
  auto refused = b.result.get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "cancelled");
  EXPECT_EQ(labels(*gate), (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(b.job->is_waiting());
  // The waiting text stays; the job runner shows the cancellation itself.
  EXPECT_EQ(b.job->status().text, "Waiting: Another offline file or step is running. See Activity to run now.");

  running.release();
  a.permit();
  c.permit();
}

TEST(WorkloadGate, CancelledTokenIsRefusedEvenWhenTheGateIsFree) {
  auto gate = WorkloadGate::create();
  auto job = JobState::create();
  job->set_gate(gate);
  CancelToken token;
  token.cancel();
  auto permit = WorkloadGate::acquire(job, "x", token);
  ASSERT_FALSE(permit.has_value());
  EXPECT_EQ(permit.error(), "cancelled");
  EXPECT_TRUE(gate->queue().empty());
  // Nothing was left holding the gate.
  EXPECT_TRUE(hold(gate).has_gate());
}

TEST(WorkloadGate, NestedAcquireOnTheHolderThreadDoesNotQueue) {
  auto gate = WorkloadGate::create();
  WorkloadPermit outer = hold(gate);
  auto job = JobState::create();
  job->set_gate(gate);
  auto inner = WorkloadGate::acquire(job, "inner", CancelToken());
  ASSERT_TRUE(inner.has_value());
  EXPECT_FALSE(inner->has_gate());
  EXPECT_TRUE(gate->queue().empty());
  inner->release();  // an empty permit releases nothing

  Step other(gate, "other");
  ASSERT_TRUE(eventually([&] { return gate->queue().size() == 1; }));
  EXPECT_FALSE(other.done());
  outer.release();
  other.permit();
}

TEST(WorkloadGate, JobWithoutGateNeverWaits) {
  auto job = JobState::create();
  auto permit = WorkloadGate::acquire(job, "x", CancelToken());
  ASSERT_TRUE(permit.has_value());
  EXPECT_FALSE(permit->has_gate());
  EXPECT_FALSE(job->is_waiting());
}

TEST(WorkloadGate, PermitReleasesOnceAndOnlyItsOwnHold) {
  auto gate = WorkloadGate::create();
  std::uint64_t stale_ticket = 0;
  {
    WorkloadPermit scoped = hold(gate);
    stale_ticket = scoped.ticket();
  }  // released by destruction
  WorkloadPermit current = hold(gate);
  EXPECT_NE(current.ticket(), stale_ticket);

  // A stale ticket clears nothing: a new step from another thread still waits.
  gate->notify(stale_ticket);
  WorkloadPermit moved = std::move(current);
  Step waiting(gate, "later");
  ASSERT_TRUE(eventually([&] { return waits_with(*gate, "later", "Another offline file or step is running"); }));
  EXPECT_FALSE(waiting.done());
  moved.release();
  moved.release();
  waiting.permit();
}

TEST(WorkloadGate, WaitingShowsOnTheParentJobToo) {
  auto gate = WorkloadGate::create();
  WorkloadPermit running = hold(gate);
  auto parent = JobState::create();
  parent->set_gate(gate);
  auto child = JobState::child(parent, "Render", 0.0f, 1.0f);
  auto token = CancelToken();
  auto result = std::async(std::launch::async, [&] { return WorkloadGate::acquire(child, "render: a.mkv", token); });
  ASSERT_TRUE(eventually([&] { return parent->is_waiting(); }));
  EXPECT_EQ(parent->status().text,
            "Render: Waiting: Another offline file or step is running. See Activity to run now.");
  running.release();
  ASSERT_EQ(result.wait_for(patience), std::future_status::ready);
  EXPECT_TRUE(result.get().has_value());
  EXPECT_FALSE(parent->is_waiting());
  EXPECT_EQ(parent->status().text, "Render");
}

}  // namespace
