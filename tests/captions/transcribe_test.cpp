// Transcription with models whose decoder weights script the chosen tokens:
// timestamps and segments, seeking, silence, languages, cancellation, the
// live in-memory use (one model, many calls; two models on two threads) and
// a file decoded by the real FFmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <thread>

#include "captions/file_source.hpp"
#include "captions/model_fixture.hpp"
#include "captions/transcribe.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace captions {
namespace {

using captions_test::Spec;
using transcribe::Segment;
using transcribe::Transcription;

// Noise loud enough to pass the energy gate.
std::vector<float> speech(double seconds, std::uint64_t seed = 1) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
  for (auto& v : out) v = noise(rng);
  return out;
}

struct Scripted {
  test_support::TempDir dir;
  Spec spec;
  captions_test::Ids ids;
  whisper::Model model;

  Scripted(Spec s, const std::function<std::vector<std::vector<std::uint32_t>>(const captions_test::Ids&)>& script)
      : spec(std::move(s)), ids(captions_test::ids_of(spec)) {
    captions_test::write_model(dir / "model", spec, captions_test::scripted_weights(spec, script(ids)));
    auto loaded = whisper::load_model(dir / "model", {.threads = 2});
    if (!loaded) throw std::runtime_error(loaded.error());
    model = std::move(*loaded);
  }
};

Spec english() {
  Spec spec;
  spec.d = 32;
  return spec;
}

struct Run {
  core::Result<Transcription> result;
  std::vector<double> progress;
};

Run run(whisper::Model& model, std::vector<float> samples, const transcribe::TranscribeOptions& options = {},
        const core::blocking::CancelToken& cancel = {}) {
  auto source = audio::SampleSource::from_samples(std::move(samples));
  std::vector<double> progress;
  auto result = transcribe::transcribe(model, source, options, [&](double s) { progress.push_back(s); }, cancel);
  return {std::move(result), std::move(progress)};
}

void expect_segments(const std::vector<Segment>& got, const std::vector<Segment>& want) {
  ASSERT_EQ(got.size(), want.size()) << (got.empty() ? "" : got[0].text + " " + std::to_string(got[0].start) + " " + std::to_string(got[0].end));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].text, want[i].text) << "segment " << i;
    EXPECT_NEAR(got[i].start, want[i].start, 1e-9) << "segment " << i;
    EXPECT_NEAR(got[i].end, want[i].end, 1e-9) << "segment " << i;
  }
}

TEST(SplitSegments, TimestampPairsSingleEndsAndSeek) {
  const std::uint64_t T = 100;
  struct Case {
    std::vector<std::uint32_t> tokens;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> spans;
    std::optional<std::uint64_t> seek;
  };
  const Case cases[] = {
      // An unfinished segment after a pair: cut at the pair, seek to its end.
      {{100, 1, 350, 350, 2}, {{0, 250}}, 250},
      // A single timestamp at the end closes the last slice: no seek.
      {{100, 1, 300, 300, 2, 400}, {{0, 200}, {200, 300}}, std::nullopt},
      // No pair: one segment, its end the last timestamp.
      {{100, 1, 300}, {{0, 200}}, std::nullopt},
      // No timestamp at all, or only a start at 0.
      {{1, 2}, {{0, std::nullopt}}, std::nullopt},
      {{100, 1}, {{0, std::nullopt}}, std::nullopt},
      {{}, {{0, std::nullopt}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto split = transcribe::split_segments(c.tokens, T);
    ASSERT_EQ(split.segments.size(), c.spans.size()) << ::testing::PrintToString(c.tokens);
    for (std::size_t i = 0; i < c.spans.size(); ++i) {
      EXPECT_EQ(split.segments[i].start_step, c.spans[i].first) << ::testing::PrintToString(c.tokens);
      EXPECT_EQ(split.segments[i].end_step, c.spans[i].second) << ::testing::PrintToString(c.tokens);
    }
    EXPECT_EQ(split.seek_step, c.seek) << ::testing::PrintToString(c.tokens);
  }
}

// One greedy attempt after [sot] under the logit rules: each case scripts
// forbidden choices first, so the token chosen shows which rule held.
TEST(DecodeWindow, LogitRules) {
  using Script = std::vector<std::vector<std::uint32_t>>;
  struct Case {
    const char* name;
    std::function<Script(const captions_test::Ids&)> script;
    std::function<std::vector<std::uint32_t>(const captions_test::Ids&)> tokens;
  };
  const Case cases[] = {
      {"the first token is a timestamp of at most 1 s",
       [](const auto& ids) { return Script{{5, ids.eot, ids.timestamp(51), ids.timestamp(50)}, {ids.eot}}; },
       [](const auto& ids) { return std::vector<std::uint32_t>{ids.timestamp(50)}; }},
      {"special and suppressed tokens are never chosen",
       [](const auto& ids) { return Script{{ids.timestamp(0)}, {ids.sot, ids.no_speech, 1, 2, 9}, {ids.eot}}; },
       [](const auto& ids) { return std::vector<std::uint32_t>{ids.timestamp(0), 9}; }},
      {"after text, timestamps must grow",
       [](const auto& ids) {
         return Script{{ids.timestamp(10)}, {5}, {ids.timestamp(10), ids.timestamp(11)}, {ids.eot}};
       },
       [](const auto& ids) { return std::vector<std::uint32_t>{ids.timestamp(10), 5, ids.timestamp(11)}; }},
      {"a closing timestamp allows only the end or a timestamp from it on",
       [](const auto& ids) {
         return Script{{ids.timestamp(0)}, {5}, {ids.timestamp(100)}, {6, ids.timestamp(99), ids.timestamp(100)}, {ids.eot}};
       },
       [](const auto& ids) {
         return std::vector<std::uint32_t>{ids.timestamp(0), 5, ids.timestamp(100), ids.timestamp(100)};
       }},
      {"after a pair of timestamps comes text",
       [](const auto& ids) {
         return Script{{ids.timestamp(0)}, {5}, {ids.timestamp(100)}, {ids.timestamp(100)},
                       {ids.timestamp(120), 7}, {ids.eot}};
       },
       [](const auto& ids) {
         return std::vector<std::uint32_t>{ids.timestamp(0), 5, ids.timestamp(100), ids.timestamp(100), 7};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s(english(), c.script);
    auto features = s.model.mel.log_mel(speech(1));
    ASSERT_TRUE(features);
    auto audio = s.model.encode(*features);
    ASSERT_TRUE(audio);
    ASSERT_TRUE(s.model.set_cross_kv(*audio));
    std::uint64_t sampler = 24301;
    const std::uint32_t prompt[] = {s.ids.sot};
    auto attempt = transcribe::decode_window(s.model, prompt, 0, 0.0, sampler, {});
    ASSERT_TRUE(attempt) << attempt.error();
    EXPECT_EQ(attempt->tokens, c.tokens(s.ids));
    EXPECT_GT(attempt->avg_logprob, -1.0);
    EXPECT_LT(attempt->no_speech_prob, 0.6);
  }
}

TEST(Transcribe, TimestampsMakeSegmentsAndMoveTheWindow) {
  struct Case {
    const char* name;
    double seconds;
    std::function<std::vector<std::vector<std::uint32_t>>(const captions_test::Ids&)> script;
    std::vector<Segment> segments;
    std::vector<double> progress;
  };
  const Case cases[] = {
      {"closed segment: the window advances by all of its frames", 10,
       [](const auto& ids) { return std::vector<std::vector<std::uint32_t>>{{ids.timestamp(0)}, {5}, {ids.timestamp(200)}, {ids.eot}}; },
       {{"w5", 0.0, 4.0}},
       {10.0}},
      {"an end beyond the audio is cut to the window's end", 12,
       [](const auto& ids) { return std::vector<std::vector<std::uint32_t>>{{ids.timestamp(0)}, {5}, {ids.timestamp(650)}, {ids.eot}}; },
       {{"w5", 0.0, 12.0}},
       {12.0}},
      // The next window starts at 5 s with the first segment as its prompt
      // ([start_of_prev, <0.00>, w5, <5.00>], so its own tokens come from
      // position 4 on): there the rules allow only a timestamp, then the end.
      {"an unfinished segment is decoded again in the next window", 7,
       [](const auto& ids) {
         return std::vector<std::vector<std::uint32_t>>{
             {ids.timestamp(0)}, {5}, {ids.timestamp(250)}, {ids.timestamp(250)}, {6, ids.timestamp(0)}, {ids.eot}};
       },
       {{"w5", 0.0, 5.0}},
       {5.0, 7.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s(english(), c.script);
    auto r = run(s.model, speech(c.seconds));
    ASSERT_TRUE(r.result) << r.result.error();
    expect_segments(r.result->segments, c.segments);
    EXPECT_EQ(r.progress, c.progress);
    EXPECT_FALSE(r.result->language);
  }
}

// Each window's segment goes into the next window's prompt, which moves its
// start-of-transcript 3 positions on; the script answers at every such
// start. After 120 s the prompt starts empty again: the fifth window reads
// from position 0, where a kept prompt would have led it to "w9".
TEST(Transcribe, PromptCarriesSegmentsAndStartsAgainAfter120Seconds) {
  Scripted s(english(), [](const auto& ids) {
    // Window k ≥ 2 starts at position 3k − 2 ([start_of_prev] and 3 tokens per
    // earlier window); its tokens follow at the next three positions.
    const std::uint32_t t0 = ids.timestamp(0), t2 = ids.timestamp(100), end = ids.eot;
    const std::vector<std::vector<std::uint32_t>> script = {
        {t0}, {5}, {t2}, {end},                     // window 1 (0 s)
        {t0}, {5}, {t2}, {end, t0},                 // window 2 (30 s), window 3 starts at 7
        {5}, {t2}, {end, t0},                       // window 3 (60 s), window 4 starts at 10
        {5}, {t2}, {end, t0},                       // window 4 (90 s), a kept prompt would start at 13
        {9}, {t2}, {end}};
    return script;
  });
  auto r = run(s.model, speech(150));
  ASSERT_TRUE(r.result) << r.result.error();
  expect_segments(r.result->segments,
                  {{"w5", 0, 2}, {"w5", 30, 32}, {"w5", 60, 62}, {"w5", 90, 92}, {"w5", 120, 122}});
  EXPECT_EQ(r.progress, (std::vector<double>{30, 60, 90, 120, 150}));
}

TEST(Transcribe, SilenceAndTooShortAudio) {
  Scripted s(english(), [](const auto& ids) {
    return std::vector<std::vector<std::uint32_t>>{{ids.timestamp(0)}, {5}, {ids.timestamp(100)}, {ids.eot}};
  });
  // 90 s of digital silence: three windows skipped by the gate.
  auto silent = run(s.model, std::vector<float>(90 * 16000, 0.0f));
  ASSERT_TRUE(silent.result) << silent.result.error();
  EXPECT_TRUE(silent.result->segments.empty());
  EXPECT_EQ(silent.progress, (std::vector<double>{30.0, 60.0, 90.0}));
  EXPECT_FALSE(silent.result->language);

  // Under 0.1 s, and nothing at all: no segments, no progress.
  for (std::size_t n : {0u, 1599u}) {
    auto r = run(s.model, speech(static_cast<double>(n) / 16000));
    ASSERT_TRUE(r.result) << r.result.error();
    EXPECT_TRUE(r.result->segments.empty());
    EXPECT_TRUE(r.progress.empty());
  }

  // Samples that are not numbers never crash the call: they are loud enough
  // for the gate and whatever the features become, the call ends.
  std::vector<float> odd = speech(2);
  odd[100] = NAN;
  odd[200] = INFINITY;
  auto r = run(s.model, std::move(odd));
  EXPECT_TRUE(r.result || !r.result.error().empty());
}

TEST(Transcribe, LanguagesOfMultilingualAndEnglishOnlyModels) {
  Spec spec = english();
  spec.multilingual = true;
  spec.languages = {"en", "de", "fr"};
  // Detection reads position 0 after [sot]; the transcript's own tokens
  // come after [sot, language, task], from position 2 on.
  Scripted multi(spec, [](const auto& ids) {
    return std::vector<std::vector<std::uint32_t>>{
        {ids.language(1)}, {}, {ids.timestamp(0)}, {5}, {ids.timestamp(100)}, {ids.eot}};
  });
  auto detected = run(multi.model, speech(3));
  ASSERT_TRUE(detected.result) << detected.result.error();
  EXPECT_EQ(detected.result->language, "de");
  expect_segments(detected.result->segments, {{"w5", 0.0, 2.0}});

  auto given = run(multi.model, speech(3), {.language = "fr"});
  ASSERT_TRUE(given.result) << given.result.error();
  EXPECT_EQ(given.result->language, "fr");

  auto unknown = run(multi.model, speech(3), {.language = "xx"});
  ASSERT_FALSE(unknown.result);
  EXPECT_EQ(unknown.result.error(), "This model does not know the language `xx`. Choose another language or Detect.");
  EXPECT_TRUE(unknown.progress.empty());

  // An English-only model ignores a given language and names none.
  Scripted en(english(), [](const auto& ids) {
    return std::vector<std::vector<std::uint32_t>>{{ids.timestamp(0)}, {5}, {ids.timestamp(100)}, {ids.eot}};
  });
  auto ignored = run(en.model, speech(3), {.language = "de"});
  ASSERT_TRUE(ignored.result) << ignored.result.error();
  EXPECT_FALSE(ignored.result->language);
  expect_segments(ignored.result->segments, {{"w5", 0.0, 2.0}});
}

// A decoder that never ends a window by itself: every step is text, up to
// the position limit, so a call runs long enough to be cancelled in a step.
std::vector<std::vector<std::uint32_t>> endless(const captions_test::Ids& ids) {
  std::vector<std::vector<std::uint32_t>> script{{ids.timestamp(0)}};
  for (int i = 0; i < 400; ++i) script.push_back({static_cast<std::uint32_t>(5 + i % 8)});
  return script;
}

TEST(Transcribe, CancelledCallsEndWithoutSegments) {
  Scripted s(english(), [](const auto& ids) {
    return std::vector<std::vector<std::uint32_t>>{{ids.timestamp(0)}, {5}, {ids.timestamp(100)}, {ids.eot}};
  });
  core::blocking::CancelToken before;
  before.cancel();
  auto r = run(s.model, speech(5), {}, before);
  ASSERT_FALSE(r.result);
  EXPECT_TRUE(core::is_cancelled(r.result.error()));
  EXPECT_TRUE(r.progress.empty());

  // Cancelled after a first window produced a segment: nothing is returned.
  core::blocking::CancelToken later;
  auto source = audio::SampleSource::from_samples(speech(40));
  auto result = transcribe::transcribe(s.model, source, {}, [&](double) { later.cancel(); }, later);
  ASSERT_FALSE(result);
  EXPECT_TRUE(core::is_cancelled(result.error()));
}

TEST(Transcribe, CancelStopsWithinADecodingStep) {
  Scripted s(english(), endless);
  // Uncancelled, the window runs all of its steps.
  auto full = run(s.model, speech(2));
  ASSERT_TRUE(full.result) << full.result.error();
  ASSERT_EQ(full.result->segments.size(), 1u);

  // Cancelled from another thread while it decodes: the call ends with
  // "cancelled" and no segments, well before a window's steps could finish.
  core::blocking::CancelToken cancel;
  std::atomic<bool> running{false};
  std::thread canceller([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!running.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    cancel.cancel();
  });
  auto source = audio::SampleSource::from_samples(speech(2));
  running = true;
  auto result = transcribe::transcribe(s.model, source, {}, {}, cancel);
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(core::is_cancelled(result.error()));

  // A token set between two steps ends the attempt at the next step.
  core::blocking::CancelToken step_token;
  std::uint64_t sampler = 1;
  ASSERT_TRUE(s.model.set_cross_kv(*s.model.encode(*s.model.mel.log_mel(speech(2)))));
  const std::uint32_t prompt[] = {s.ids.sot};
  step_token.cancel();
  auto attempt = transcribe::decode_window(s.model, prompt, 0, 0.0, sampler, step_token);
  ASSERT_FALSE(attempt);
  EXPECT_TRUE(core::is_cancelled(attempt.error()));
}

TEST(Transcribe, OneModelServesManyLiveBlocksAndTwoModelsRunAtOnce) {
  const auto script = [](const auto& ids) {
    return std::vector<std::vector<std::uint32_t>>{{ids.timestamp(0)}, {7}, {8}, {ids.timestamp(150)}, {ids.eot}};
  };
  Scripted first(english(), script);
  Scripted second(english(), script);
  const std::vector<Segment> want = {{"w7 w8", 0.0, 3.0}};

  // Live blocks of 64,000 samples (4 s), moved in: each call starts afresh.
  for (int call = 0; call < 3; ++call) {
    auto r = run(first.model, speech(4, static_cast<std::uint64_t>(call)));
    ASSERT_TRUE(r.result) << r.result.error();
    expect_segments(r.result->segments, want);
    EXPECT_EQ(r.progress, (std::vector<double>{4.0}));
  }

  std::vector<Segment> a, b;
  std::string error_a, error_b;
  const auto work = [](Scripted& s, std::vector<Segment>& out, std::string& error) {
    for (int call = 0; call < 3; ++call) {
      auto r = run(s.model, speech(4, 10 + static_cast<std::uint64_t>(call)));
      if (!r.result) {
        error = r.result.error();
        return;
      }
      out.insert(out.end(), r.result->segments.begin(), r.result->segments.end());
    }
  };
  std::thread ta([&] { work(first, a, error_a); });
  std::thread tb([&] { work(second, b, error_b); });
  ta.join();
  tb.join();
  EXPECT_EQ(error_a, "");
  EXPECT_EQ(error_b, "");
  expect_segments(a, {want[0], want[0], want[0]});
  expect_segments(b, {want[0], want[0], want[0]});
}

TEST(Transcribe, SameThreadCountSameResults) {
  Spec spec = english();
  test_support::TempDir dir;
  captions_test::write_model(dir / "model", spec, captions_test::random_weights(spec, 3));
  auto one = whisper::load_model(dir / "model", {.threads = 3});
  auto two = whisper::load_model(dir / "model", {.threads = 3});
  ASSERT_TRUE(one && two);
  const auto audio = speech(6, 4);
  auto f1 = one->mel.log_mel(audio, one->runner());
  auto f2 = two->mel.log_mel(audio, two->runner());
  ASSERT_TRUE(f1 && f2);
  auto e1 = one->encode(*f1);
  auto e2 = two->encode(*f2);
  ASSERT_TRUE(e1 && e2);
  EXPECT_TRUE(std::equal(e1->values().begin(), e1->values().end(), e2->values().begin()));
}

void write_wav(const std::filesystem::path& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  for (float v : samples) u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32000)));
}

TEST(Transcribe, FileDecodedByFfmpeg) {
  const auto ffmpeg = platform::process::find_program("ffmpeg").value_or("/usr/bin/ffmpeg");
  // The second window's prompt holds the first's segment and [start_of_prev]:
  // its own tokens come from position 4 on, scripted the same way.
  Scripted s(english(), [](const auto& ids) {
    return std::vector<std::vector<std::uint32_t>>{{ids.timestamp(0)}, {5}, {ids.timestamp(100)}, {ids.eot},
                                                   {ids.timestamp(0)}, {5}, {ids.timestamp(100)}, {ids.eot}};
  });
  // 35 s: two windows, the second read lazily from the decoder.
  write_wav(s.dir / "talk.wav", speech(35));
  auto source = audio::decode_file(ffmpeg, s.dir / "talk.wav");
  ASSERT_TRUE(source) << source.error();
  std::vector<double> progress;
  auto result = transcribe::transcribe(s.model, *source, {}, [&](double p) { progress.push_back(p); }, {});
  ASSERT_TRUE(result) << result.error();
  expect_segments(result->segments, {{"w5", 0.0, 2.0}, {"w5", 30.0, 32.0}});
  EXPECT_EQ(progress, (std::vector<double>{30.0, 35.0}));

  // A decoder that fails after 35 s of good audio: the first window had a
  // segment, but the call gives only the decoder's error.
  {
    const auto samples = speech(35, 8);
    std::ofstream(s.dir / "samples.f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    test_support::write_script(s.dir / "failing-ffmpeg",
                               "cat '" + (s.dir / "samples.f32").string() + "'\necho 'Error while decoding stream #0:0' >&2\nexit 1");
    auto failing = audio::decode_file(s.dir / "failing-ffmpeg", s.dir / "talk.wav");
    ASSERT_TRUE(failing) << failing.error();
    std::vector<double> seen;
    auto mid = transcribe::transcribe(s.model, *failing, {}, [&](double p) { seen.push_back(p); }, {});
    ASSERT_FALSE(mid);
    EXPECT_NE(mid.error().find("Error while decoding stream"), std::string::npos) << mid.error();
    EXPECT_EQ(seen, (std::vector<double>{30.0}));
  }

  // A file FFmpeg cannot read: the decoder's error, no segments.
  std::ofstream(s.dir / "broken.wav") << "RIFF not really";
  auto broken = audio::decode_file(ffmpeg, s.dir / "broken.wav");
  ASSERT_TRUE(broken) << broken.error();
  auto failed = transcribe::transcribe(s.model, *broken, {}, {}, {});
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_FALSE(core::is_cancelled(failed.error()));
}

}  // namespace
}  // namespace captions
