#include "core/blocking.hpp"

#include "core/workload.hpp"
#include "support/clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace {

using core::blocking::CancelToken;
using core::blocking::Chunk;
using core::blocking::ChunkMessage;
using core::blocking::ChunkOutcome;
using core::blocking::JobState;
using core::blocking::make_channel;
using core::blocking::next_chunk;
using core::blocking::RecvError;
using core::blocking::same_path;
using namespace std::chrono_literals;
using test_support::FakeClock;

std::size_t sample_count(const JobState& job) { return job.lock()->samples.size(); }

// ---------------------------------------------------------------------------
// Tokens

TEST(CancelToken, CopiesShareTheFlagAndJoinedTokensFollowTheirSources) {
  CancelToken a;
  CancelToken copy = a;
  EXPECT_FALSE(a.is_cancelled());
  copy.cancel();
  EXPECT_TRUE(a.is_cancelled());

  CancelToken first;
  CancelToken second;
  CancelToken joined = CancelToken::join(first, second);
  EXPECT_FALSE(joined.is_cancelled());
  second.cancel();  // after the join
  EXPECT_TRUE(joined.is_cancelled());
  EXPECT_FALSE(first.is_cancelled());

  // Cancelling the joined token leaves its sources alone; nesting works.
  CancelToken x;
  CancelToken y;
  CancelToken inner = CancelToken::join(x, y);
  CancelToken outer = CancelToken::join(CancelToken(), inner);
  inner.cancel();
  EXPECT_FALSE(x.is_cancelled());
  EXPECT_FALSE(y.is_cancelled());
  EXPECT_TRUE(outer.is_cancelled());

  inner.clear_for_retry();
  EXPECT_FALSE(outer.is_cancelled());
}

// ---------------------------------------------------------------------------
// Path equality

TEST(SamePath, ComparesComponentsWithEitherSeparator) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"C:\\a\\b.mp4", "C:/a//b.mp4", true},
      {"C:\\a\\b.mp4", "C:\\A\\b.mp4", false},
      {"/rec/out.mp4", "/rec//out.mp4/", true},
      {"/rec/./out.mp4", "/rec/out.mp4", true},
      {"/rec/out.mp4", "rec/out.mp4", false},
      {"/rec/../out.mp4", "/out.mp4", false},
      {"./out.mp4", "out.mp4", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

// ---------------------------------------------------------------------------
// Progress and samples

TEST(JobState, FractionIsClampedAndNaNIgnored) {
  struct Case {
    float given;
    float stored;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {{1.7f, 1.0f}, {-0.2f, 0.0f}, {0.25f, 0.25f}, {inf, 1.0f}, {-inf, 0.0f}};
  for (const auto& c : cases) {
    auto job = JobState::create();
    job->set_progress(c.given, std::nullopt);
    EXPECT_EQ(job->status().fraction, c.stored) << c.given;
  }
  auto job = JobState::create();
  job->set_progress(0.4f, "step");
  job->set_progress(std::nanf(""), "next");
  EXPECT_EQ(job->status().fraction, 0.4f);
  EXPECT_EQ(job->status().text, "next");
}

TEST(JobState, SamplesOnePerSecondClearedWhenWorkGoesBack) {
  FakeClock clock;
  auto job = JobState::create(clock.fn());
  job->set_progress(0.1f, std::nullopt);
  clock.advance(500ms);
  job->set_progress(0.2f, std::nullopt);  // same second: no new sample
  EXPECT_EQ(sample_count(*job), 1u);
  clock.advance(500ms);
  job->set_progress(0.3f, std::nullopt);  // one whole second after the first
  EXPECT_EQ(sample_count(*job), 2u);
  job->set_progress(0.3f, std::nullopt);  // unchanged: nothing
  EXPECT_EQ(sample_count(*job), 2u);
  job->set_progress(0.05f, std::nullopt);  // went back: only the new sample
  auto locked = job->lock();
  ASSERT_EQ(locked->samples.size(), 1u);
  EXPECT_EQ(locked->samples.front().fraction, 0.05f);
}

TEST(JobState, SamplesKeepAboutTwoMinutes) {
  FakeClock clock;
  auto job = JobState::create(clock.fn());
  const auto t0 = clock.now();
  for (int i = 1; i <= 130; ++i) {  // one sample per second at t0 .. t0+129
    job->set_progress(static_cast<float>(i) / 1000.0f, std::nullopt);
    clock.advance(1s);
  }
  // The last sample was stored at t0+129 s: samples at or before t0+9 s are
  // 120 s old or older, and only the newest of them stays.
  auto locked = job->lock();
  EXPECT_EQ(locked->samples.front().at, t0 + 9s);
  EXPECT_EQ(locked->samples.back().at, t0 + 129s);
}

TEST(JobState, RemainingNeedsFifteenSecondsAndRisingProgress) {
  FakeClock clock;
  auto job = JobState::create(clock.fn());
  EXPECT_FALSE(job->remaining().has_value());  // no sample yet
  job->set_progress(0.25f, std::nullopt);
  clock.advance(14s);
  job->set_progress(0.5f, std::nullopt);
  EXPECT_FALSE(job->remaining().has_value());  // 14 s since the oldest sample
  clock.advance(1s);
  auto left = job->remaining();
  ASSERT_TRUE(left.has_value());
  EXPECT_NEAR(left->count(), 15.0 * 0.5 / 0.25, 1e-6);

  job->set_progress(1.0f, std::nullopt);
  EXPECT_FALSE(job->remaining().has_value());  // done

  auto flat = JobState::create(clock.fn());
  flat->set_progress(0.3f, std::nullopt);
  clock.advance(30s);
  flat->set_progress(0.3f, "still");
  EXPECT_FALSE(flat->remaining().has_value());  // no rise since the oldest sample

  auto rising = JobState::create(clock.fn());
  rising->set_progress(0.2f, std::nullopt);
  clock.advance(20s);
  rising->set_progress(0.4f, std::nullopt);
  EXPECT_TRUE(rising->remaining().has_value());
  clock.advance(-25s);  // the clock now reads earlier than the oldest sample
  EXPECT_FALSE(rising->remaining().has_value());
}

TEST(JobState, ElapsedAndSecondsSinceChange) {
  FakeClock clock;
  auto job = JobState::create(clock.fn());
  clock.advance(2500ms);
  EXPECT_EQ(job->elapsed(), 2500ms);
  EXPECT_EQ(job->seconds_since_change(), 2u);
  job->set_progress(std::nullopt, "same");
  clock.advance(3s);
  job->set_progress(std::nullopt, "same");  // equal text changes nothing
  EXPECT_EQ(job->seconds_since_change(), 3u);
  job->set_progress(std::nullopt, "other");
  EXPECT_EQ(job->seconds_since_change(), 0u);
  clock.advance(-1h);
  EXPECT_EQ(job->elapsed(), JobState::Clock::duration::zero());
  EXPECT_EQ(job->seconds_since_change(), 0u);
}

// ---------------------------------------------------------------------------
// Parents and children

TEST(JobState, ChildForwardsScaledProgressAndLabelledText) {
  struct Case {
    const char* label;
    const char* text;
    const char* parent_text;
  };
  const Case cases[] = {
      {"Captions", "Decoding", "Captions: Decoding"},
      {"Captions", "", "Captions"},
      {"", "Decoding", "Decoding"},
  };
  for (const auto& c : cases) {
    auto parent = JobState::create();
    auto child = JobState::child(parent, c.label, 0.5f, 0.75f);
    child->set_progress(0.5f, c.text);
    EXPECT_FLOAT_EQ(parent->status().fraction, 0.625f) << c.label;
    EXPECT_EQ(parent->status().text, c.parent_text);
  }
}

TEST(JobState, ChildStartsTheParentAtItsRangeAndInheritsTheClock) {
  FakeClock clock;
  auto parent = JobState::create(clock.fn());
  auto child = JobState::child(parent, "Render", 0.2f, 0.4f);
  EXPECT_FLOAT_EQ(parent->status().fraction, 0.2f);
  EXPECT_EQ(parent->status().text, "Render");
  clock.advance(5s);
  EXPECT_EQ(child->elapsed(), 5s);

  // A grandchild climbs through every level, even on a call that changes nothing.
  auto grandchild = JobState::child(child, "Pass", 0.0f, 1.0f);
  grandchild->set_progress(0.5f, "two");
  EXPECT_FLOAT_EQ(parent->status().fraction, 0.3f);
  EXPECT_EQ(parent->status().text, "Render: Pass: two");
  parent->set_progress(0.0f, "moved");
  grandchild->set_progress(std::nullopt, std::nullopt);
  EXPECT_EQ(parent->status().text, "Render: Pass: two");
}

TEST(JobState, OutputsAreCappedDeduplicatedAndStillOfferedUpward) {
  auto parent = JobState::create();
  auto child = JobState::child(parent, "Export", 0.0f, 1.0f);
  child->add_output(std::filesystem::path("C:\\a\\b.mp4"));
  child->add_output(std::filesystem::path("C:/a//b.mp4"));  // same path
  child->add_output(std::filesystem::path("C:\\A\\b.mp4"));  // case differs
  EXPECT_EQ(child->outputs().size(), 2u);
  EXPECT_EQ(parent->outputs().size(), 2u);

  for (int i = 0; i < 600; ++i) child->add_output(std::filesystem::path("/out/" + std::to_string(i) + ".mp4"));
  EXPECT_EQ(child->outputs().size(), JobState::max_outputs);
  EXPECT_EQ(parent->outputs().size(), JobState::max_outputs);

  // Paths refused by a full child, or already present there, still reach a
  // parent with room.
  parent->reset();
  child->add_output(std::filesystem::path("/out/late.mp4"));
  const std::filesystem::path known("C:\\a\\b.mp4");
  child->add_output(known);
  EXPECT_EQ(child->outputs().size(), JobState::max_outputs);
  EXPECT_EQ(parent->outputs(), (std::vector<std::filesystem::path>{"/out/late.mp4", known}));
}

TEST(JobState, DetailAndWaitingClimbSummaryStaysLocal) {
  auto root = JobState::create();
  auto child = JobState::child(root, "Step", 0.25f, 0.5f);
  auto grandchild = JobState::child(child, "Inner", 0.0f, 1.0f);
  grandchild->set_detail("Saved 3 clips");
  EXPECT_EQ(child->detail(), "Saved 3 clips");
  EXPECT_EQ(root->detail(), "Saved 3 clips");

  grandchild->set_waiting(true);
  EXPECT_TRUE(root->is_waiting());
  grandchild->set_waiting(false);
  EXPECT_FALSE(child->is_waiting());

  child->complete("Rendered");
  EXPECT_EQ(child->summary(), "Rendered");
  EXPECT_FALSE(root->summary().has_value());
  EXPECT_FLOAT_EQ(root->status().fraction, 0.5f);
  EXPECT_EQ(root->status().text, "Step: Rendered");
}

TEST(JobState, ResetKeepsLinkAndGateOnly) {
  FakeClock clock;
  auto parent = JobState::create(clock.fn());
  auto gate = core::workload::WorkloadGate::create();
  parent->set_gate(gate);
  auto child = JobState::child(parent, "Level", 0.0f, 0.5f);
  EXPECT_EQ(child->gate(), gate);
  child->set_progress(0.6f, "pass 1");
  child->add_output(std::filesystem::path("/out/a.wav"));
  child->set_detail("done");
  child->complete("ok");
  child->set_waiting(true);
  clock.advance(10s);
  child->reset();
  {
    auto f = child->lock();
    EXPECT_TRUE(f->text.empty());
    EXPECT_EQ(f->fraction, 0.0f);
    EXPECT_TRUE(f->samples.empty());
    EXPECT_TRUE(f->outputs.empty());
    EXPECT_FALSE(f->detail || f->summary || f->waiting);
    EXPECT_EQ(f->started, clock.now());
    EXPECT_EQ(f->changed, clock.now());
    ASSERT_TRUE(f->parent.has_value());
    EXPECT_EQ(f->parent->label, "Level");
    EXPECT_EQ(f->gate, gate);
  }
  EXPECT_TRUE(parent->is_waiting());  // nothing forwarded by the reset
  child->set_progress(0.5f, "pass 2");
  EXPECT_FLOAT_EQ(parent->status().fraction, 0.25f);
  EXPECT_EQ(parent->status().text, "Level: pass 2");
}

// ---------------------------------------------------------------------------
// Channel and next_chunk

TEST(Channel, DeliversQueuedValuesBeforeReportingDisconnection) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now()).error(), RecvError::timeout);
  auto second = tx;
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(second.send(2));
  tx.close();
  EXPECT_EQ(rx.recv().value(), 1);
  second.close();
  EXPECT_EQ(rx.recv().value(), 2);
  EXPECT_EQ(rx.recv().error(), RecvError::disconnected);
}

TEST(Channel, BoundedSenderWaitsAndFailsOnceTheReceiverIsGone) {
  auto channel = make_channel<int>(1);
  auto tx = std::move(channel.first);
  auto rx = std::make_unique<core::blocking::Receiver<int>>(std::move(channel.second));
  ASSERT_TRUE(tx.send(1));
  std::thread blocked([&tx] { EXPECT_FALSE(tx.send(2)); });  // full until the receiver goes
  std::this_thread::sleep_for(20ms);
  rx.reset();
  blocked.join();
  EXPECT_FALSE(tx.send(3));

  // A receiver replaced by another lets go of its old channel.
  auto [old_tx, old_rx] = make_channel<int>();
  auto [new_tx, new_rx] = make_channel<int>();
  old_rx = std::move(new_rx);
  EXPECT_FALSE(old_tx.send(1));
  EXPECT_TRUE(new_tx.send(2));
  EXPECT_EQ(old_rx.recv().value(), 2);
}

TEST(NextChunk, ZeroLimitTimesOutAtOnceUnlessCancelled) {
  auto [tx, rx] = make_channel<ChunkMessage>();
  ASSERT_TRUE(tx.send(Chunk{1}));  // even a waiting chunk is not taken
  CancelToken token;
  EXPECT_EQ(next_chunk(rx, 0s, token).kind, ChunkOutcome::Kind::timed_out);
  token.cancel();
  EXPECT_EQ(next_chunk(rx, 0s, token).kind, ChunkOutcome::Kind::cancelled);
  EXPECT_EQ(next_chunk(rx, 10s, token).kind, ChunkOutcome::Kind::cancelled);
}

TEST(NextChunk, ChunksThenEndOfBody) {
  auto [tx, rx] = make_channel<ChunkMessage>(4);
  std::thread reader([tx = std::move(tx)]() mutable {
    tx.send(Chunk{1, 2, 3});
    tx.send(Chunk{});
  });
  CancelToken token;
  auto first = next_chunk(rx, 30s, token);
  ASSERT_EQ(first.kind, ChunkOutcome::Kind::chunk);
  EXPECT_EQ(first.data, (Chunk{1, 2, 3}));
  EXPECT_EQ(next_chunk(rx, 30s, token).kind, ChunkOutcome::Kind::end);
  reader.join();
}

TEST(NextChunk, ReaderErrorThenReaderStopped) {
  auto [tx, rx] = make_channel<ChunkMessage>();
  std::thread reader([tx = std::move(tx)]() mutable { tx.send(std::unexpected(std::string("Connection reset"))); });
  reader.join();
  CancelToken token;
  auto first = next_chunk(rx, 30s, token);
  EXPECT_EQ(first.kind, ChunkOutcome::Kind::error);
  EXPECT_EQ(first.error, "Connection reset");
  auto second = next_chunk(rx, 30s, token);
  EXPECT_EQ(second.kind, ChunkOutcome::Kind::error);
  EXPECT_EQ(second.error, "the reader stopped");
}

TEST(NextChunk, SilentReaderTimesOutOrIsCancelled) {
  auto [tx, rx] = make_channel<ChunkMessage>();
  CancelToken token;
  EXPECT_EQ(next_chunk(rx, 50ms, token).kind, ChunkOutcome::Kind::timed_out);

  std::thread canceller([token] {
    std::this_thread::sleep_for(50ms);
    token.cancel();
  });
  // The reader stays silent but alive: only the token can end this wait.
  EXPECT_EQ(next_chunk(rx, 600s, token).kind, ChunkOutcome::Kind::cancelled);
  canceller.join();
}

}  // namespace
