// The start of a live session refused at each of its checks, with models
// installed the way the start looks for them (scripted tiny ones): the
// sentence, the session left stopped, nothing running. Also the session's
// language switches and glossary copy.
#include <gtest/gtest.h>

#include <fstream>

#include "captions/live.hpp"
#include "captions/live_fixture.hpp"
#include "support/temp_dir.hpp"

namespace captions::live {
namespace {

struct Models {
  test_support::DataFolder data;
  Models() {
    captions_test::install_scripted_whisper(data / "models", "tiny.en");
    captions_test::install_scripted_whisper(data / "models", "base");
    captions_test::install_translation_files(data / "models", "fr", false);
  }
};

LiveCaptionSettings microphone_settings(const std::filesystem::path& out) {
  LiveCaptionSettings s;
  s.microphone = "kivo_null.monitor";
  s.outputDir = out.string();
  return s;
}

TEST(LiveStart, RefusalsLeaveTheSessionStopped) {
  Models models;
  std::ofstream(models.data / "a-file") << "x";
  struct Case {
    const char* name;
    std::function<void(LiveCaptionSettings&, FileCaptionSettings&)> change;
    std::string expected;
    bool application = false;
    bool use_obs = true;
  };
  const Case cases[] = {
      {"one text source for two languages",
       [](auto& s, auto&) { s.outputs = {{"", "Captions", false, true}, {"es", "Captions", false, true}}; },
       "\"Captions\" is chosen for two languages. Each OBS text source shows one language."},
      {"followed input of 257 bytes", [](auto& s, auto&) { s.obsInput = std::string(257, 'i'); },
       "Choose the OBS input to follow again"},
      {"followed input with a tab", [](auto& s, auto&) { s.obsInput = "Mic\t1"; }, "Choose the OBS input to follow again"},
      {"blank transcript folder", [](auto& s, auto&) { s.outputDir = "   "; s.outputs[0].screen = true; },
       "Choose a transcript folder"},
      {"no output with OBS", [](auto& s, auto&) { s.transcripts = false; },
       "Choose an output: an OBS text source or Screen for a language, or Save transcripts"},
      {"only OBS outputs without OBS",
       [](auto& s, auto&) { s.transcripts = false; s.outputs[0].textSource = "Captions"; },
       "Choose an output: Screen for a language, or Save transcripts", false, false},
      {"no microphone", [](auto& s, auto&) { s.microphone.clear(); }, "Select a microphone"},
      {"no application", [](auto&, auto&) {}, "Choose an application", true},
      {"unknown model", [](auto&, auto& f) { f.model = "large"; }, "Unknown Whisper model"},
      {"model not installed", [](auto&, auto& f) { f.model = "small.en"; }, "Download the selected model in Captions first"},
      {"translations of German speech",
       [](auto& s, auto& f) { f.model = "base"; f.language = "de"; s.outputs.push_back({"fr", "", false, true}); },
       "Live translations need English captions. Choose English or Translate to English in Captions."},
      {"translation model missing", [](auto& s, auto&) { s.outputs.push_back({"es", "", false, false}); },
       "Download the Spanish, Standard translation model in Captions first."},
      {"English with blanks passes the language check",
       [](auto& s, auto& f) { f.model = "base"; f.language = " en "; s.outputs.push_back({"es", "", false, true}); },
       "Download the Spanish, Standard translation model in Captions first."},
      {"translated output without a translation stage",
       [](auto& s, auto&) { s.outputs.push_back({"fr", "", false, true}); },
       "French captions need live translation, which this version of kivo-tools does not have yet. Turn the French "
       "output off."},
      // A blank name is not trimmed until the capture refuses it: the models
      // load, a disabled output's model is only checked, the folder is made.
      {"blank microphone", [](auto& s, auto&) { s.microphone = " "; s.outputs.push_back({"fr", "", false, false}); },
       "Select a microphone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir out;
    auto use = std::make_shared<core::obs_settings::ObsUse>(c.use_obs);
    auto session = std::make_shared<LiveSession>(
        c.application, Environment{models.data.path(), [] { return core::Result<obs::ConnectOptions>(core::fail("no OBS here")); }, use, nullptr});
    auto settings = microphone_settings(out.path());
    FileCaptionSettings file;
    file.model = "tiny.en";
    c.change(settings, file);
    auto job = core::blocking::JobState::create();
    auto started = start_session(settings, file, session, *job, {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.expected);
    EXPECT_EQ(session->message(), "Stopped");
    EXPECT_FALSE(session->is_running());
  }
}

TEST(LiveStart, CancelledBeforeAndFoldersThatCannotBeMade) {
  Models models;
  auto session = std::make_shared<LiveSession>(false, Environment{models.data.path(), {}, nullptr, nullptr});
  core::blocking::CancelToken cancel;
  cancel.cancel();
  auto job = core::blocking::JobState::create();
  auto cancelled = start_session(microphone_settings(models.data / "out"), {}, session, *job, cancel);
  EXPECT_TRUE(core::is_cancelled(cancelled));

  // A transcript folder under a file: the system's sentence naming the path.
  std::ofstream(models.data / "a-file") << "x";
  FileCaptionSettings file;
  file.model = "tiny.en";
  auto under_file = start_session(microphone_settings(models.data / "a-file" / "out"), file, session, *job, {});
  ASSERT_FALSE(under_file);
  EXPECT_NE(under_file.error().find("a-file"), std::string::npos) << under_file.error();
  EXPECT_EQ(session->message(), "Stopped");
}

TEST(LiveSessionState, SwitchesFollowTheOutputsAndGlossaryCopiesOnlyChanges) {
  auto session = std::make_shared<LiveSession>(true, Environment{});
  EXPECT_EQ(session->control_prefix(), "captions-app/");
  ASSERT_EQ(session->switches().size(), 1u);
  const Flag original = session->switch_flag("");
  session->retain_outputs({{"fr", "", false, false}, {"", "", false, true}, {"es", "", true, true}});
  const auto switches = session->switches();
  ASSERT_EQ(switches.size(), 3u);
  EXPECT_EQ(switches[0].language, "");
  EXPECT_EQ(switches[0].enabled, original);  // the same flag, kept
  EXPECT_EQ(switches[1].language, "fr");
  EXPECT_FALSE(switches[1].enabled->load());
  session->retain_outputs({{"es", "", false, false}});
  ASSERT_EQ(session->switches().size(), 1u);
  EXPECT_FALSE(session->switch_flag("es")->load());

  for (int i = 0; i < 7; ++i) session->push_notice("n" + std::to_string(i));
  EXPECT_EQ(session->notices(), (std::vector<std::string>{"n2", "n3", "n4", "n5", "n6"}));
  session->set_glossary(glossary::builtin_terms());
  EXPECT_EQ(session->glossary().size(), 22u);
}

}  // namespace
}  // namespace captions::live
