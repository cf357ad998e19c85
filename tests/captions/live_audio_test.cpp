// The audio half of a live session with a stand-in source (a thread that
// sends scripted blocks, as the application capture does) and a stand-in
// transcriber: blocks, the capture clock across discarded audio, the bounded
// buffer, how a session ends and what it says, and a stop during a
// transcription.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "captions/live_audio.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace captions::live {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CaptureBlocks, BlockBoundariesAndTheShortTail) {
  struct Case {
    std::size_t buffered;
    bool ended;
    bool block;
    std::size_t left;
  };
  const Case cases[] = {
      {64000, false, true, 0}, {63999, false, false, 63999}, {70000, false, true, 6000},
      {3999, true, false, 0},  {4000, true, true, 0},        {0, true, false, 0},
  };
  for (const auto& c : cases) {
    CaptureBuffer buffer;
    buffer.samples.assign(c.buffered, 0.5f);
    buffer.total_samples = c.buffered + 16000;
    buffer.dropped_samples = 7;
    buffer.ended = c.ended;
    auto block = take_block(buffer);
    EXPECT_EQ(block.has_value(), c.block) << c.buffered;
    EXPECT_EQ(buffer.samples.size(), c.left) << c.buffered;
    if (!block) continue;
    ASSERT_EQ(block->samples.size(), 64000u);
    EXPECT_DOUBLE_EQ(block->start, 1.0);
    EXPECT_EQ(block->dropped, 7u);
    EXPECT_EQ(buffer.dropped_samples, 0u);
    if (c.buffered == 4000) {
      EXPECT_EQ(block->samples[3999], 0.5f);
      EXPECT_EQ(block->samples[4000], 0.0f);
    }
  }
}

TEST(CaptureBlocks, DiscardedAudioKeepsTheClockAndTheResumeGuardHoldsOneSecond) {
  CaptureBuffer buffer;
  PumpState state;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  // Two seconds paused, then kept: the first second after it is discarded too.
  for (int i = 0; i < 70; ++i) {
    pump_chunk(buffer, state, std::vector<float>(1600, 0.25f), i < 20, t0 + i * 100ms);
    if (i == 29) EXPECT_TRUE(buffer.samples.empty());
  }
  auto block = take_block(buffer);
  ASSERT_TRUE(block);
  EXPECT_DOUBLE_EQ(block->start, 3.0);

  // More than 12 seconds buffered: the oldest go, and are counted.
  CaptureBuffer full;
  PumpState keep;
  for (int i = 0; i < 200; ++i) pump_chunk(full, keep, std::vector<float>(1600, 0.1f), false, t0);
  EXPECT_EQ(full.samples.size(), buffer_limit);
  EXPECT_EQ(full.dropped_samples, 320000u - buffer_limit);
  EXPECT_EQ(full.total_samples, 320000u);
}

// A stand-in source: sends its blocks, then (unless it ends by itself) waits
// for its stop flag; a failure as the last message when asked.
media::capture::AudioCapture scripted_source(std::vector<std::vector<float>> blocks, bool end_by_itself,
                                             std::optional<std::string> failure = std::nullopt) {
  auto [tx, rx] = core::blocking::make_channel<media::capture::BlockMessage>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([tx = std::move(tx), stop, blocks = std::move(blocks), end_by_itself, failure]() mutable {
    for (auto& block : blocks) tx.send(std::move(block));
    if (failure) tx.send(std::unexpected(*failure));
    if (end_by_itself) return;
    while (!stop->load()) std::this_thread::sleep_for(5ms);
  });
  return media::capture::AudioCapture(media::capture::CaptureHandle::for_thread(stop, std::move(thread)), std::move(rx));
}

struct Rig {
  test_support::TempDir dir;
  std::shared_ptr<LiveSession> session = std::make_shared<LiveSession>(false, Environment{});
  std::shared_ptr<CaptureBuffer> buffer = std::make_shared<CaptureBuffer>();

  void start(media::capture::AudioCapture source, Transcriber transcriber, bool application = false) {
    core::blocking::CancelToken stop;
    RunningSession running;
    running.stop = stop;
    running.source = source.control();
    LoopInputs in;
    in.pump = std::thread(capture_pump, std::move(source), stop, session->pause_flag(), session->gate(), buffer);
    in.transcriber = std::move(transcriber);
    auto spoken = CaptionOutput::open(dir.path(), "", std::make_shared<std::atomic<bool>>(true), std::nullopt,
                                      nullptr, 0);
    EXPECT_TRUE(spoken);
    in.spoken = std::move(*spoken);
    in.session = session;
    in.stop = stop;
    in.buffer = buffer;
    in.source = running.source;
    in.application = application;
    in.ended = running.ended;
    running.transcription = std::thread(transcription_loop, std::move(in));
    session->set_running(std::move(running));
  }
  bool ended() {
    return eventually([&] { return !session->is_running(); }, 20s);
  }
};

// Answers every block with one segment naming the call and the block's first sample.
Transcriber counting(std::shared_ptr<std::atomic<int>> calls, std::vector<float>* last = nullptr) {
  return [calls, last](std::vector<float> samples, const core::blocking::CancelToken&) -> core::Result<transcribe::Transcription> {
    const int n = ++*calls;
    if (last != nullptr) *last = samples;
    transcribe::Transcription t;
    t.segments.push_back({"block " + std::to_string(n), 0.5, 1.5});
    return t;
  };
}

TEST(LiveAudio, EndedSourcesAreTranscribedToTheirEndAndSayWhy) {
  struct Case {
    bool application;
    std::optional<std::string> failure;
    const char* message;
  };
  const Case cases[] = {
      {false, std::nullopt, "Microphone disconnected"},
      {true, std::nullopt, "The application stopped its audio"},
      {false, "Incomplete microphone sample", "Incomplete microphone sample"},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto calls = std::make_shared<std::atomic<int>>(0);
    std::vector<float> last;
    // 4.25 seconds: one whole block and a tail of 0.25 s, padded.
    std::vector<std::vector<float>> blocks(42, std::vector<float>(1600, 0.1f));
    blocks.push_back(std::vector<float>(800, 0.2f));
    rig.start(scripted_source(blocks, true, c.failure), counting(calls, &last), c.application);
    ASSERT_TRUE(rig.ended()) << c.message;
    EXPECT_EQ(rig.session->message(), c.message);
    EXPECT_EQ(*calls, 2);
    ASSERT_EQ(last.size(), 64000u);
    EXPECT_EQ(last[3999], 0.2f);
    EXPECT_EQ(last[4000], 0.0f);
    EXPECT_EQ(read_text(rig.dir / "transcript.txt"), "00:00:00.500 block 1\n00:00:04.500 block 2\n");
    rig.session->stop();
    EXPECT_EQ(rig.session->message(), "Stopped");
  }
  // A tail under a quarter second is not transcribed.
  Rig rig;
  auto calls = std::make_shared<std::atomic<int>>(0);
  std::vector<std::vector<float>> blocks(40, std::vector<float>(1600, 0.1f));
  blocks.push_back(std::vector<float>(3999, 0.1f));
  rig.start(scripted_source(blocks, true), counting(calls));
  ASSERT_TRUE(rig.ended());
  EXPECT_EQ(*calls, 1);
}

// A stand-in source fed by the test while it runs.
struct Feed {
  std::mutex mutex;
  std::vector<std::vector<float>> pending;
  void push(std::size_t chunks) {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < chunks; ++i) pending.emplace_back(1600, 0.1f);
  }
};

media::capture::AudioCapture fed_source(std::shared_ptr<Feed> feed) {
  auto [tx, rx] = core::blocking::make_channel<media::capture::BlockMessage>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([tx = std::move(tx), stop, feed]() mutable {
    while (!stop->load()) {
      std::vector<std::vector<float>> now;
      {
        std::lock_guard lock(feed->mutex);
        now.swap(feed->pending);
      }
      for (auto& block : now) tx.send(std::move(block));
      std::this_thread::sleep_for(5ms);
    }
  });
  return media::capture::AudioCapture(media::capture::CaptureHandle::for_thread(stop, std::move(thread)), std::move(rx));
}

TEST(LiveAudio, BacklogIsCutToTwelveSecondsAndReported) {
  Rig rig;
  auto feed = std::make_shared<Feed>();
  auto gate = std::make_shared<std::promise<void>>();
  auto released = gate->get_future().share();
  auto entered = std::make_shared<std::atomic<int>>(0);
  // The status each call finds: the one set after the block before it.
  auto seen = std::make_shared<std::vector<std::string>>();
  LiveSession* session = rig.session.get();
  rig.start(fed_source(feed),
            [entered, released, seen, session](std::vector<float>, const core::blocking::CancelToken&)
                -> core::Result<transcribe::Transcription> {
              if (++*entered == 1) released.wait();
              if (*entered == 3) seen->push_back(session->message());
              return transcribe::Transcription{};
            });
  feed->push(40);
  ASSERT_TRUE(eventually([&] { return *entered == 1; }));
  // 20 seconds arrive while the first block is being transcribed.
  feed->push(200);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(rig.buffer->mutex);
    return rig.buffer->total_samples == 384000;
  }));
  gate->set_value();
  ASSERT_TRUE(eventually([&] { return *entered >= 3; }));
  rig.session->stop();
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0].rfind("Listening. Last inference ", 0), 0u) << (*seen)[0];
  EXPECT_NE((*seen)[0].find(". Skipped 8.0s of backlog."), std::string::npos) << (*seen)[0];
  EXPECT_EQ(rig.session->message(), "Stopped");
}

TEST(LiveAudio, StopDuringATranscriptionPublishesNothing) {
  Rig rig;
  std::vector<std::vector<float>> blocks(40, std::vector<float>(1600, 0.1f));
  auto started = std::make_shared<std::atomic<bool>>(false);
  rig.start(scripted_source(blocks, false),
            [started](std::vector<float>, const core::blocking::CancelToken& stop) -> core::Result<transcribe::Transcription> {
              started->store(true);
              while (!stop.is_cancelled()) std::this_thread::sleep_for(5ms);
              transcribe::Transcription t;
              t.segments.push_back({"late", 0, 1});
              return t;
            });
  ASSERT_TRUE(eventually([&] { return started->load(); }));
  EXPECT_TRUE(rig.session->is_running());
  rig.session->stop();
  EXPECT_FALSE(rig.session->is_running());
  EXPECT_EQ(rig.session->message(), "Stopped");
  EXPECT_EQ(read_text(rig.dir / "transcript.txt"), "");
  EXPECT_TRUE(rig.session->current_texts().empty());
}

TEST(LiveAudio, PausedAudioIsThrownAwayAndTheCaptionCleared) {
  Rig rig;
  auto calls = std::make_shared<std::atomic<int>>(0);
  rig.session->set_paused(true);
  std::vector<std::vector<float>> blocks(80, std::vector<float>(1600, 0.1f));
  rig.start(scripted_source(blocks, false), counting(calls));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(rig.buffer->mutex);
    return rig.buffer->total_samples == 128000;
  }));
  EXPECT_EQ(*calls, 0);
  {
    std::lock_guard lock(rig.buffer->mutex);
    EXPECT_TRUE(rig.buffer->samples.empty());
  }
  rig.session->stop();
}

}  // namespace
}  // namespace captions::live
