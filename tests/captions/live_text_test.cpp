// Caption text without peers: word timing and sentence ends, the caption
// line layout, the transcript formats and session.json, the cadences of
// translated captions, the screen's line cleaning and wrapping, and the
// records' defaults.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "captions/layout.hpp"
#include "captions/live_fixture.hpp"
#include "captions/live_output.hpp"
#include "captions/mute.hpp"
#include "captions/screen.hpp"
#include "captions/sentences.hpp"
#include "core/text.hpp"
#include "support/temp_dir.hpp"

namespace captions {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

TEST(SentenceEnds, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"today.", true},  {"J.", false},      {"a.", true},    {"2.", true},      {"(e.g.", false},
      {"etc.)", false},  {"end.\u201D", true}, {"Dr.", false}, {"p.m.", true},    {"U.S.", false},
      {"why?", true},    {"wow!\"", true},   {"so\u2026", true}, {"...", true},   {"\"\")", false},
      {"hello", false},  {"Mrs.", false},    {"\u00C9.", false}, {"word,", false},
  };
  for (const auto& [word, expected] : cases) EXPECT_EQ(translate::ends_sentence(word), expected) << word;
}

TEST(SentenceGroups, WordsShareTheBlockByLengthAndGroupAtEndsPausesAndSixtyWords) {
  const Segment block{"abcd efghi", 0, 10};
  const auto words = translate::timed_words(std::span(&block, 1));
  ASSERT_EQ(words.size(), 2u);
  EXPECT_DOUBLE_EQ(words[0].end, 50.0 / 11.0);
  EXPECT_DOUBLE_EQ(words[1].start, 50.0 / 11.0);
  EXPECT_DOUBLE_EQ(words[1].end, 10.0);

  const std::vector<Segment> two = {{"Hello there.", 0, 2}, {"How are you?", 2, 4}};
  const auto groups = translate::sentence_groups(two);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].text, "Hello there.");
  EXPECT_DOUBLE_EQ(groups[1].start, 2.0);

  const std::vector<Segment> pm = {{"we met Dr. Smith at 5 p.m. today", 0, 8}};
  const auto split = translate::sentence_groups(pm);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[1].text, "today");

  // A pause of 1.5 s splits; 1.49 s does not.
  const std::vector<translate::TimedWord> apart = {{0, 1, "a"}, {2.5, 3, "b"}, {4.49, 5, "c"}};
  const auto paused = translate::split_sentences(apart);
  ASSERT_EQ(paused.size(), 2u);
  EXPECT_EQ(paused[1].text, "b c");

  std::vector<translate::TimedWord> many;
  for (int i = 0; i < 61; ++i) many.push_back({i * 0.1, i * 0.1 + 0.1, "w"});
  const auto capped = translate::split_sentences(many);
  ASSERT_EQ(capped.size(), 2u);
  EXPECT_EQ(translate::split_words(capped[0].text).size(), 60u);
  EXPECT_TRUE(translate::sentence_groups(std::vector<Segment>{}).empty());
}

std::vector<std::string> flat(const std::vector<layout::Caption>& captions) {
  std::vector<std::string> out;
  for (const auto& c : captions) {
    std::string joined;
    for (const auto& line : c.lines) joined += (joined.empty() ? "" : "|") + line;
    out.push_back(joined);
  }
  return out;
}

TEST(CaptionLayout, LimitsAreClampedOnEntry) {
  const std::vector<Segment> words = {{"aaaa bbbb cccc dddd eeee ffff", 0, 3}};
  // maxChars 0, 5 and 8 all behave as 8; maxLines 0 as 1 and 3 as 2.
  for (std::uint64_t chars : {0u, 5u, 8u}) {
    EXPECT_EQ(flat(layout::layout_captions(words, {chars, 1, 0, 60})), flat(layout::layout_captions(words, {8, 1, 0, 60})));
  }
  EXPECT_EQ(flat(layout::layout_captions(words, {10, 0, 0, 60})), flat(layout::layout_captions(words, {10, 1, 0, 60})));
  EXPECT_EQ(flat(layout::layout_captions(words, {10, 3, 0, 60})), flat(layout::layout_captions(words, {10, 2, 0, 60})));
  // maxDuration 0.1 behaves as 0.5: one caption per token of 0.5 s.
  const auto short_ones = layout::layout_captions(words, {200, 2, 0, 0.1});
  EXPECT_EQ(short_ones.size(), 6u);
  EXPECT_TRUE(layout::layout_captions(std::vector<Segment>{{"   ", 0, 1}}, {}).empty());
}

TEST(CaptionLayout, PhrasesCaptionsLinesAndDurations) {
  // A full stop ends a phrase even with a closing quote; a 0.6 s pause too.
  const std::vector<Segment> phrases = {{"One two.\" three", 0, 3}, {"four", 3.6, 4}, {"five", 4.59, 5}};
  EXPECT_EQ(flat(layout::layout_captions(phrases, {24, 2, 0, 10})),
            (std::vector<std::string>{"One two.\"", "three", "four five"}));

  // A 25-character word with maxChars 10: pieces of 10, 10 and 5 that print as the word.
  const std::vector<Segment> long_word = {{"abcdefghijklmnopqrstuvwxy", 0, 2}};
  const auto cut = layout::layout_captions(long_word, {10, 2, 0, 10});
  ASSERT_EQ(cut.size(), 2u);
  // Two captions of 10 and 15 characters are more even than 20 and 5.
  EXPECT_EQ(flat(cut), (std::vector<std::string>{"abcdefghij", "klmnopqrst|uvwxy"}));

  // A comma at the end of the first line wins over a split up to 3 characters more even.
  const std::vector<Segment> comma = {{"aaaaa bbbbbbb, ccccccccc dd", 0, 2}};
  EXPECT_EQ(flat(layout::layout_captions(comma, {16, 2, 0, 10})),
            (std::vector<std::string>{"aaaaa bbbbbbb,|ccccccccc dd"}));

  // Minimum duration: lengthened, never past the next caption; the last by the full amount.
  const std::vector<Segment> quick = {{"a.", 0, 0.1}, {"b.", 0.3, 0.4}};
  const auto timed = layout::layout_captions(quick, {24, 2, 0.8, 4});
  ASSERT_EQ(timed.size(), 2u);
  EXPECT_DOUBLE_EQ(timed[0].end, 0.3);
  EXPECT_DOUBLE_EQ(timed[1].end, 0.3 + 0.8);
  // A reversed segment gives zero-length tokens at its start, then the minimum.
  const auto reversed = layout::layout_captions(std::vector<Segment>{{"x", 5, 4}}, {24, 2, 1, 4});
  ASSERT_EQ(reversed.size(), 1u);
  EXPECT_DOUBLE_EQ(reversed[0].start, 5);
  EXPECT_DOUBLE_EQ(reversed[0].end, 6);
}

TEST(CaptionLayout, LongUnpunctuatedSpeechStaysBoundedAndCoversEveryWord) {
  // 2,400 words without a sentence end or pause: cut into phrases, so the
  // balanced split's tables and work stay small (uncut, this one phrase would
  // need hundreds of captions times 2,400 tokens of tables and the work to
  // fill them); every word comes out once.
  std::string text;
  for (int i = 0; i < 2400; ++i) text += "word" + std::to_string(i % 10) + " ";
  const std::vector<Segment> speech = {{text, 0, 960}};
  const auto captions = layout::layout_captions(speech, {42, 2, 0.8, 60});
  std::size_t words = 0;
  for (const auto& c : captions) {
    for (const auto& line : c.lines) words += translate::split_words(line).size();
  }
  EXPECT_EQ(words, 2400u);
  for (std::size_t i = 1; i < captions.size(); ++i) EXPECT_LE(captions[i - 1].end, captions[i].start);
}

TEST(Transcripts, CueTimesAndLinesAsWritten) {
  EXPECT_EQ(live::cue_time(62.5, ','), "00:01:02,500");
  EXPECT_EQ(live::cue_time(-1, ','), "00:00:00,000");
  EXPECT_EQ(live::cue_time(360000, ','), "100:00:00,000");
  EXPECT_EQ(live::cue_time(65.25, '.'), "00:01:05.250");

  test_support::TempDir dir;
  auto out = live::CaptionOutput::open(dir.path(), "", std::make_shared<std::atomic<bool>>(true), std::nullopt,
                                       nullptr, 0);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->write_transcript(0.0004, 0.0004, "skipped"));
  ASSERT_TRUE(out->write_transcript(1, 2, "   "));
  ASSERT_TRUE(out->write_transcript(62.5, 65.25, " Hello there "));
  // A line break or tab inside a caption is written as a space, so the cue stays whole.
  ASSERT_TRUE(out->write_transcript(-1, 0.5, "two\nlines\r\tand\u2028more"));
  EXPECT_EQ(read_text(dir / "captions.srt"),
            "1\n00:01:02,500 --> 00:01:05,250\nHello there\n\n2\n00:00:00,000 --> 00:00:00,500\ntwo lines  and more\n\n");
  EXPECT_EQ(read_text(dir / "transcript.txt"), "00:01:02.500 Hello there\n00:00:00.000 two lines  and more\n");
  // The files exist already: a second output of the same language cannot make them.
  auto again = live::CaptionOutput::open(dir.path(), "", std::make_shared<std::atomic<bool>>(true), std::nullopt,
                                         nullptr, 0);
  EXPECT_FALSE(again);
}

TEST(Transcripts, SessionFolderAndItsDescription) {
  test_support::TempDir dir;
  LiveCaptionSettings settings;
  settings.microphone = "kivo_null.monitor";
  settings.outputs = {{"es", "", false, true}, {"fr", "Captions FR", true, false}};
  settings.outputDir = (dir / "out" / "deeper").string();
  settings.timing = TranslationTiming::Sentence;
  auto folder = live::create_session_folder(false, settings, "tiny.en", obs::Json{{"active", false}, {"elapsedMs", nullptr}},
                                            std::nullopt);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->parent_path(), dir / "out" / "deeper");
  EXPECT_EQ(folder->filename().string().rfind("live-", 0), 0u);
  const std::string json = read_text(*folder / "session.json");
  const auto at = [&](const char* key) { return json.find(std::string("\"") + key + "\""); };
  EXPECT_LT(at("application"), at("clock"));
  EXPECT_LT(at("clock"), at("followsObsMute"));
  EXPECT_LT(at("obsRecordingAtCaptureStart"), at("outputs"));
  EXPECT_LT(at("translation"), at("whisperModel"));
  EXPECT_NE(json.find("\"application\": null"), std::string::npos);
  EXPECT_NE(json.find("\"microphone\": \"kivo_null.monitor\""), std::string::npos);
  EXPECT_NE(json.find("\"timing\": \"sentence\""), std::string::npos);
  EXPECT_NE(json.find("\"onAtStart\": false"), std::string::npos);
  EXPECT_EQ(json.back(), '\n');
  EXPECT_EQ(json[json.size() - 2], '}');

  // Application captions: the window, no microphone; no translated output: no translation.
  LiveCaptionSettings app;
  const auto text = live::session_json(true, app, "base", std::nullopt,
                                       media::app_audio::AppWindow{"player", "Song", 42}, "2026-01-01T00:00:00Z");
  EXPECT_NE(text.find("\"executable\": \"player\""), std::string::npos);
  EXPECT_NE(text.find("\"processId\": 42"), std::string::npos);
  EXPECT_NE(text.find("\"microphone\": null"), std::string::npos);
  EXPECT_NE(text.find("\"translation\": null"), std::string::npos);
  EXPECT_NE(text.find("\"language\": \"original\""), std::string::npos);

  // An output folder under a file: the system's sentence, nothing made.
  std::ofstream(dir / "file") << "x";
  settings.outputDir = (dir / "file" / "sub").string();
  auto refused = live::create_session_folder(false, settings, "tiny.en", std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("file"), std::string::npos);
}

TEST(TranslatedCaptions, CadencesGiveCaptionsAtTheRightBlocks) {
  live::WordBuffer buffer;
  // Every block: one caption of the block's text; none without segments.
  live::BlockMessage block{{{"Hello there.", 10, 11}, {"And more", 11, 12}}, 14, true};
  auto every = live::block_captions(block, false, buffer);
  ASSERT_EQ(every.size(), 1u);
  EXPECT_EQ(every[0].text, "Hello there. And more");
  EXPECT_TRUE(live::block_captions(live::BlockMessage{{}, 18, true}, false, buffer).empty());

  // At sentence ends: the sentence at once, the last word after a block without speech.
  auto first = live::block_captions(live::BlockMessage{{{"It works. Then", 0, 3}}, 4, true}, true, buffer);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].text, "It works.");
  auto second = live::block_captions(live::BlockMessage{{}, 8, true}, true, buffer);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].text, "Then");

  // No sentence end for more than 10 seconds: the buffered words as one caption.
  buffer = {};
  EXPECT_TRUE(live::block_captions(live::BlockMessage{{{"one two", 0, 4}}, 4, true}, true, buffer).empty());
  EXPECT_TRUE(live::block_captions(live::BlockMessage{{{"three four", 4, 8}}, 8, true}, true, buffer).empty());
  auto late = live::block_captions(live::BlockMessage{{{"five", 8, 12}}, 12, true}, true, buffer);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].text, "one two three four five");
  // A block 1.5 s after the last buffered word flushes the buffer first.
  buffer = {};
  live::block_captions(live::BlockMessage{{{"left over", 0, 1}}, 4, true}, true, buffer);
  auto gap = live::block_captions(live::BlockMessage{{{"New one.", 4, 5}}, 8, true}, true, buffer);
  ASSERT_EQ(gap.size(), 2u);
  EXPECT_EQ(gap[0].text, "left over");
  EXPECT_EQ(gap[1].text, "New one.");
}

TEST(ScreenLines, CleaningAndWrapping) {
  EXPECT_EQ(screen::clean_line(" a\tb\nc\x7f "), "a b c");
  EXPECT_EQ(core::text::char_count(screen::clean_line(std::string(700, 'x'))), 600u);
  const auto measure = [](std::string_view s) { return static_cast<std::int32_t>(core::text::char_count(s)) * 10; };
  EXPECT_EQ(screen::wrap_to_width("aa bb cc dd", 50, 4, measure), (std::vector<std::string>{"aa bb", "cc dd"}));
  // Only the newest lines stay; a long word is broken between characters.
  EXPECT_EQ(screen::wrap_to_width("aa bb cc dd ee", 50, 2, measure), (std::vector<std::string>{"cc dd", "ee"}));
  EXPECT_EQ(screen::wrap_to_width("abcdefgh", 30, 4, measure), (std::vector<std::string>{"abc", "def", "gh"}));
  EXPECT_TRUE(screen::wrap_to_width("aa", 50, 0, measure).empty());
}

TEST(LiveRecords, DefaultsAndNormalizedScreenStyle) {
  const auto terms = glossary::builtin_terms();
  ASSERT_EQ(terms.size(), 22u);
  EXPECT_EQ(terms.front(), (Term{"es", "stream", "stream", "", false}));
  EXPECT_EQ(terms.back(), (Term{"fr", "GG", "GG", "", false}));
  EXPECT_EQ(terms[5], (Term{"es", "follower", "seguidor", "seguidores", false}));
  EXPECT_EQ(std::count_if(terms.begin(), terms.end(), [](const Term& t) { return t.feminine; }), 2);
  EXPECT_EQ(FileCaptionSettings{}.glossary, terms);
  EXPECT_EQ(LiveCaptionSettings{}.outputs, std::vector<Output>{Output{}});
  EXPECT_EQ(CaptionLayout{}, (CaptionLayout{24, 2, 0.8, 4.0}));

  ScreenStyle odd;
  odd.font = "\t  Mono\x01space  ";
  odd.size = std::numeric_limits<float>::infinity();
  odd.position = 95;
  odd.width = 5;
  odd.lines = 0;
  odd.background = std::nanf("");
  const auto n = odd.normalized();
  EXPECT_EQ(n.font, "Monospace");
  EXPECT_EQ(n.size, 36.0f);
  EXPECT_EQ(n.position, 90.0f);
  EXPECT_EQ(n.width, 20.0f);
  EXPECT_EQ(n.lines, 1u);
  EXPECT_EQ(n.background, 60.0f);
  ScreenStyle blank;
  blank.font = "   ";
  blank.lines = 9;
  EXPECT_EQ(blank.normalized().font, "Segoe UI");
  EXPECT_EQ(blank.normalized().lines, 4u);
}

}  // namespace
}  // namespace captions

namespace captions::live {
namespace {

struct WorkerRig {
  test_support::TempDir dir;
  std::shared_ptr<LiveSession> session = std::make_shared<LiveSession>(false, Environment{});
  Flag spanish = std::make_shared<std::atomic<bool>>(true);

  // Runs the worker over `blocks` (all queued before it wakes) to its end.
  void run(std::vector<BlockMessage> blocks, bool at_sentence_ends) {
    auto [tx, rx] = core::blocking::make_channel<BlockMessage>();
    for (auto& b : blocks) tx.send(std::move(b));
    tx.close();
    std::vector<CaptionOutput> outputs;
    auto es = CaptionOutput::open(dir.path(), "es", spanish, std::nullopt, nullptr, 0);
    ASSERT_TRUE(es) << es.error();
    outputs.push_back(std::move(*es));
    TranslationContext context;
    context.translators = std::make_unique<captions_test::TaggingTranslators>();
    caption_worker(std::move(rx), std::move(outputs), std::move(context), session, {}, at_sentence_ends);
  }
  std::string transcript() { return captions::read_text(dir / "transcript.es.txt"); }
};

TEST(CaptionWorker, BacklogKeepsTheNewestBlockAndCountsTheSkippedTime) {
  WorkerRig rig;
  std::vector<BlockMessage> blocks;
  for (int i = 0; i < 5; ++i) {
    const double start = i * 4.0;
    blocks.push_back({{{"block " + std::to_string(i), start, start + 1}}, start + 4, true});
  }
  rig.run(std::move(blocks), false);
  EXPECT_EQ(rig.transcript(), "00:00:16.000 [es] block 4\n");
  const auto status = rig.session->translation_status();
  EXPECT_EQ(status.rfind("Translations: last ", 0), 0u) << status;
  EXPECT_NE(status.find("s. Skipped 16s of backlog."), std::string::npos) << status;
  EXPECT_EQ(rig.session->current_texts(), (std::vector<std::pair<std::string, std::string>>{{"es", "[es] block 4"}}));
}

TEST(CaptionWorker, NonEnglishBlocksAreNotTranslatedAndTheLastSentenceReachesOnlyTheTranscript) {
  WorkerRig rig;
  rig.run({{{{"It works. Then", 0, 3}}, 4, true}, {{{"Bonjour", 4, 5}}, 8, false}}, true);
  // The sentence at once; "Then" and the French block wait; at the end the
  // buffer is written, not shown.
  EXPECT_EQ(rig.transcript(), "00:00:00.000 [es] It works.\n00:00:02.000 [es] Then Bonjour\n");
  EXPECT_EQ(rig.session->current_texts(), (std::vector<std::pair<std::string, std::string>>{{"es", "[es] It works."}}));

  // A language switched off gets nothing.
  WorkerRig off;
  off.spanish->store(false);
  off.run({{{{"Hello.", 0, 1}}, 4, true}}, false);
  EXPECT_EQ(off.transcript(), "");
}

TEST(CaptionWorker, WithoutATranslationStageTheLanguageStopsWithANotice) {
  test_support::TempDir dir;
  auto session = std::make_shared<LiveSession>(false, Environment{});
  auto [tx, rx] = core::blocking::make_channel<BlockMessage>();
  tx.send({{{"Hello.", 0, 1}}, 4, true});
  tx.close();
  Flag flag = std::make_shared<std::atomic<bool>>(true);
  std::vector<CaptionOutput> outputs;
  outputs.push_back(*CaptionOutput::open(std::nullopt, "fr", flag, std::nullopt, nullptr, 0));
  caption_worker(std::move(rx), std::move(outputs), TranslationContext{}, session, {}, false);
  EXPECT_FALSE(flag->load());
  ASSERT_EQ(session->notices().size(), 1u);
  EXPECT_EQ(session->notices()[0].rfind("French output stopped: ", 0), 0u) << session->notices()[0];
}

}  // namespace
}  // namespace captions::live

namespace captions::mute {
namespace {

TEST(InputGateEvents, EventsOnlyCloseTheGateAndAnOverlappingAllClearPollIsIgnored) {
  struct Case {
    const char* type;
    obs::Json data;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"InputMuteStateChanged", {{"inputName", "Mic"}, {"inputMuted", true}}, "\"Mic\" is muted in OBS."},
      {"InputMuteStateChanged", {{"inputName", "Mic"}, {"inputMuted", false}}, std::nullopt},
      {"InputMuteStateChanged", {{"inputName", "Other"}, {"inputMuted", true}}, std::nullopt},
      {"InputVolumeChanged", {{"inputName", "Mic"}, {"inputVolumeMul", 0}}, "\"Mic\" volume is at zero in OBS."},
      {"InputVolumeChanged", {{"inputName", "Mic"}}, "\"Mic\" volume is at zero in OBS."},
      {"InputActiveStateChanged", {{"inputName", "Mic"}, {"videoActive", false}},
       "\"Mic\" is hidden or not in the OBS program scene."},
      {"InputRemoved", {{"inputName", "Mic"}}, "OBS has no input named \"Mic\"."},
      {"InputNameChanged", {{"oldInputName", "Mic"}, {"inputName", "Mic 2"}}, "OBS has no input named \"Mic\"."},
      {"InputNameChanged", {{"oldInputName", "Other"}, {"inputName", "Mic"}}, std::nullopt},
      {"InputCreated", {{"inputName", "Mic"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    InputGate gate;
    on_obs_event(gate, "Mic", c.type, c.data);
    EXPECT_EQ(gate.reason(), c.reason) << c.type << " " << c.data.dump();
    EXPECT_EQ(gate.muted(), c.reason.has_value());
    EXPECT_EQ(gate.generation(), 1u) << c.type;
  }
  InputGate ignored;
  on_obs_event(ignored, "Mic", "SceneCreated", {{"inputName", "Mic"}});
  EXPECT_EQ(ignored.generation(), 0u);

  // A poll that began before a mute event cannot open the gate; a later one can.
  InputGate gate;
  const auto seen = gate.generation();
  on_obs_event(gate, "Mic", "InputMuteStateChanged", {{"inputName", "Mic"}, {"inputMuted", true}});
  gate.store_poll(std::nullopt, seen);
  EXPECT_TRUE(gate.muted());
  gate.store_poll(std::nullopt, gate.generation());
  EXPECT_FALSE(gate.muted());
}

}  // namespace
}  // namespace captions::mute
